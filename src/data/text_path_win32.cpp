#include "data/text_path.hpp"

#include "data/text_convert.hpp"

namespace ksn {

// One conversion for the whole program: a path is read per character, as UTF-8 where the bytes
// are valid UTF-8 and in the ANSI code page elsewhere, so a name that mixes both survives.
std::filesystem::path path_from_text(std::string_view text) { return std::filesystem::path(to_wide(text)); }

std::string text_from_path(const std::filesystem::path& path) { return to_utf8(path.native()); }

}  // namespace ksn
