#pragma once
// What a file system entry is, apart from the text of any path that reaches it. One folder can be
// reached by many spellings (another drive letter for the same disk, subst or a mapped drive, a
// short name, a junction or link on the way, case, "..") and a comparison of texts, or of what the
// standard library calls equivalent, can take two spellings of one folder for two folders. Before the
// program removes anything in a folder it asks these instead: the volume's serial number and the
// file index of a handle on Windows, the device and inode elsewhere.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace ksn {

struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index_high = 0;
  std::uint64_t index_low = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of what path leads to, following links at its name and on the way. Nothing when it
// cannot be read; error then says why (no_such_file_or_directory when nothing stands there).
std::optional<FileIdentity> file_identity(const std::filesystem::path& path, std::error_code& error);

// Hex digits only, the same for every spelling of the entry: a name for a file kept about it (a lock).
std::string identity_text(const FileIdentity& identity);

// The entry's own path with every link and junction on the way resolved, as the system reports it
// for an open handle. Nothing when the entry cannot be opened.
std::optional<std::filesystem::path> resolved_path(const std::filesystem::path& path);

// The path made whole the way the system itself makes it, with the root it was written with: a
// \\?\ path stays exactly as written (the system takes it literally), and \\.\C:\x or
// \\server\share\x keep their device or share root, where the standard library's absolute() on
// Windows reads them as folders of the current drive. "." and ".." are resolved by the text, as
// the system does for a path it opens. Empty, with error set, when the system cannot make one.
std::filesystem::path absolute_path(const std::filesystem::path& path, std::error_code& error);

// Whether the entry at path is itself a link, a junction or another reparse point (not followed).
bool is_link_entry(const std::filesystem::path& path);

enum class Nesting {
  apart,           // neither lies within the other
  same,            // one entry under two spellings
  first_inside,    // the first lies somewhere below the second
  second_inside,   // the second lies somewhere below the first
};

// How two folders lie to each other, by each one and every folder above it, both by the way the
// path is written and by the way it resolves. Two entries are one only when their identities match
// and their resolved paths agree: under Wine a folder off a drive's root has the volume serial 0 and
// its inode for an index, so two folders on two file systems can share an identity. A path that does not exist yet
// counts by its nearest existing folder above it: a folder to be made below another lies within it.
// Nothing when an identity on the way cannot be read (no access, a device that does not answer):
// the caller then removes nothing.
std::optional<Nesting> folder_nesting(const std::filesystem::path& first, const std::filesystem::path& second);

}  // namespace ksn
