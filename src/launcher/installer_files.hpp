#pragma once
// The two file calls an install needs from the platform (internal to the launcher's updater).

#include <filesystem>
#include <string_view>

namespace ksn::update_detail {

// Moves from over to in one call, replacing a file there; on Windows MoveFileExW with
// MOVEFILE_REPLACE_EXISTING, which may move the running program's own file aside.
bool rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) noexcept;

// Creates or truncates path, writes all bytes and flushes them to the disk.
bool write_to_disk(const std::filesystem::path& path, std::string_view bytes) noexcept;

}  // namespace ksn::update_detail
