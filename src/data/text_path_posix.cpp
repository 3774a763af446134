#include "data/text_path.hpp"

// Outside Windows a path is its bytes; the program's narrow text is UTF-8 already.

namespace ksn {

std::filesystem::path path_from_text(std::string_view text) { return std::filesystem::path(std::string(text)); }

std::string text_from_path(const std::filesystem::path& path) { return path.string(); }

}  // namespace ksn
