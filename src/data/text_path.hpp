#pragma once
// The one place where the program's narrow text becomes a filesystem path and back. On Windows a
// path made from a narrow string is read in the ANSI code page, so no other code may build a path
// from a std::string: it goes through path_from_text.

#include <filesystem>
#include <string>
#include <string_view>

namespace ksn {

// Narrow text is UTF-8; on Windows each character whose bytes are not valid UTF-8 is read in the
// ANSI code page instead (to_wide), since paths from older settings files may come in that form.
std::filesystem::path path_from_text(std::string_view text);
std::string text_from_path(const std::filesystem::path& path);

}  // namespace ksn
