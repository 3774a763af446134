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

// Whether the entry at path is itself a link, a junction or another reparse point (not followed).
bool is_link_entry(const std::filesystem::path& path);

enum class Nesting {
  apart,           // neither lies within the other
  same,            // one entry under two spellings
  first_inside,    // the first lies somewhere below the second
  second_inside,   // the second lies somewhere below the first
};

// How two folders lie to each other, by the identities of each one and of every folder above it,
// both by the way the path is written and by the way it resolves. A path that does not exist yet
// counts by its nearest existing folder above it: a folder to be made below another lies within it.
// Nothing when an identity on the way cannot be read (no access, a device that does not answer):
// the caller then removes nothing.
std::optional<Nesting> folder_nesting(const std::filesystem::path& first, const std::filesystem::path& second);

}  // namespace ksn
