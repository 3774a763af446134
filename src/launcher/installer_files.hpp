#pragma once
// The file calls of the two installers, the updater and the English patch (internal to the
// launcher). The user may keep files, or links, under any name beside the program's and the
// game's files, including the names the installers give their own copies. So each fresh copy is
// created exclusively (nothing that stands under its name is written through or replaced), each
// old file is moved aside only onto a name where nothing stands, and an installer removes or
// renames over only what it made itself.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "launcher/file_ops.hpp"

namespace ksn::install_detail {

// What stands under a name, a link counted as itself: a plain file (with its size), a folder (a
// link to a folder and a junction count as folders: they stand where a file would go), anything
// else (a link to a file or to nothing, a device), nothing, or unknown when the query failed.
struct Entry {
  enum class Kind { missing, file, folder, other, unknown };
  Kind kind = Kind::unknown;
  std::uint64_t size = 0;  // file only
};
Entry entry_at(const std::filesystem::path& path) noexcept;

// The names an installer gives its own copies of path (narrow text): path + suffix when nothing
// stands there ("kestrin.exe.old", the usual name), else path + ".1" + suffix, path + ".2" + suffix
// and so on; n counts from 0. At most installer_name_tries names are tried.
inline constexpr int installer_name_tries = 100;
std::string installer_name(std::string_view path, std::string_view suffix, int n);
// True when name is one of the installer's names for path with that suffix (compared as text).
bool is_installer_name(std::string_view path, std::string_view name, std::string_view suffix);
// The first of the installer's names for path that taken refuses; empty when it refuses them all.
// taken says whether anything at all stands under a name (a link that leads nowhere counts), or
// whether the name is reserved for another copy.
std::string first_free_name(std::string_view path, std::string_view suffix,
                            const std::function<bool(const std::string&)>& taken);

// A new file at path, opened for writing; the writer's close() flushes it to the disk. Null, with
// the system's error, when anything stands at path (a link included: it is never followed) or the
// file cannot be made.
std::unique_ptr<FileWriter> create_fresh_file(const std::filesystem::path& path, std::error_code& error);

// Creates path as a fresh file, writes all bytes and flushes them; false when any of it failed
// (a file made and then failed is removed again).
bool write_fresh_file(const std::filesystem::path& path, std::string_view bytes) noexcept;

// Moves from over to in one call, replacing a file there; on Windows MoveFileExW with
// MOVEFILE_REPLACE_EXISTING, which may move the running program's own file aside.
bool rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) noexcept;

// Moves from to to only when nothing stands at to; never replaces anything.
bool rename_keeping(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& error) noexcept;

// Clears the read-only attribute of the entry at path itself (a link is left as it is, and what it
// leads to is never touched), so that an installer can remove or replace a file it made. True when
// nothing read-only is left there.
bool clear_read_only(const std::filesystem::path& path) noexcept;

}  // namespace ksn::install_detail
