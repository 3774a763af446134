/*
 * Turns the game's PNG picture into a one-image icon file in the local data folder, and decides
 * whether an existing shortcut may be re-pointed. make_game_icon leads the picture through size
 * limits, decoding and encode_ico, then compares the result with the stored file before writing. A
 * refused or undecodable picture gives an empty path, which callers take to mean that there is no
 * icon. The shortcut rule shares only the small path helpers with this and touches no disk.
 */
#include "launcher/game_icon.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "data/folders.hpp"
#include "data/png_reader.hpp"
#include "data/text_path.hpp"

namespace ksn {

namespace {

// Lowest byte first, as icon files need: 0x0120 is written as 20 01. put32 builds on this by
// writing its low half first.
void put16(Bytes& out, std::uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void put32(Bytes& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The part up to the last separator, and the part after it.
std::string folder_part(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string name_part(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Paths compared without regard to letter case or the kind of separator, as Windows names files.
std::string comparable(const std::string& path) {
  // "C:/Games/Kestrin/" becomes "c:\games\kestrin", so a trailing separator makes no difference
  // either. Letters are lowered byte by byte, so in the C locale those outside ASCII must match
  // exactly.
  std::string text = lower(path);
  std::replace(text.begin(), text.end(), '/', '\\');
  while (text.size() > 1 && text.back() == '\\') text.pop_back();
  return text;
}

}  // namespace

Bytes encode_ico(std::span<const std::uint8_t> rgba, int width, int height) {
  // These bounds come before any arithmetic, so the products below stay small and fit the 32-bit
  // fields.
  if (width <= 0 || height <= 0 || width > max_icon_side || height > max_icon_side) return {};
  const std::uint64_t w = static_cast<std::uint64_t>(width);
  const std::uint64_t h = static_cast<std::uint64_t>(height);
  if (rgba.size() < 4 * w * h) return {};
  // A mask row has one bit per pixel and is padded to whole groups of 4 bytes: a width of 32 takes
  // 4 bytes, a width of 48 takes 8.
  const std::uint64_t stride = ((w + 31) / 32) * 4;
  const std::uint64_t pixels = 4 * w * h;
  Bytes out;
  // 62 is the 6-byte directory, its 16-byte entry and the 40-byte bitmap header.
  out.reserve(static_cast<std::size_t>(62 + pixels + stride * h));
  put16(out, 0);
  put16(out, 1);
  put16(out, 1);
  // One byte cannot hold 256 or more, so such sides are written as 0; the bitmap header below
  // carries the true ones.
  out.push_back(static_cast<char>(w < 256 ? w : 0));
  out.push_back(static_cast<char>(h < 256 ? h : 0));
  out.push_back(0);
  out.push_back(0);
  put16(out, 1);
  put16(out, 32);
  // The image's length covers header, colour rows and mask: 32 by 32 gives 40 + (128 + 4) * 32 =
  // 4264. The next field, 22, is where the image starts, right after the directory and its entry.
  put32(out, static_cast<std::uint32_t>(40 + (4 * w + stride) * h));
  put32(out, 22);
  put32(out, 40);
  put32(out, static_cast<std::uint32_t>(w));
  // The height is doubled because an icon's bitmap header counts the colour rows and the mask rows
  // together.
  put32(out, static_cast<std::uint32_t>(2 * h));
  put16(out, 1);
  put16(out, 32);
  put32(out, 0);
  put32(out, static_cast<std::uint32_t>(pixels));
  for (int i = 0; i < 4; ++i) put32(out, 0);
  for (std::uint64_t row = h; row-- > 0;) {
    const std::uint8_t* line = rgba.data() + row * 4 * w;
    for (std::uint64_t x = 0; x < w; ++x) {
      const std::uint8_t* p = line + 4 * x;
      out.push_back(static_cast<char>(p[2]));
      out.push_back(static_cast<char>(p[1]));
      out.push_back(static_cast<char>(p[0]));
      out.push_back(static_cast<char>(p[3]));
    }
  }
  out.append(static_cast<std::size_t>(stride * h), '\0');
  return out;
}

std::string game_icon_path() {
  const std::string copy = game_copy_folder();
  if (copy.empty()) return {};
  // The icon lies beside the game copy, not in it: a copy at C:/data/game gives
  // C:/data/game-icon.ico before the separators are changed.
  std::string path = folder_part(copy);
  if (path.empty()) return {};
  path += "/game-icon.ico";
#ifdef _WIN32
  std::replace(path.begin(), path.end(), '/', '\\');
#endif
  return path;
}

Bytes read_file_bytes(const std::string& path) {
  std::ifstream in(path_from_text(path), std::ios::binary);
  if (!in) return {};
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string make_game_icon(const std::string& root) {
  if (root.empty()) return {};
  const std::string icon_path = game_icon_path();
  if (icon_path.empty()) return {};
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path png = path_from_text(root) / "sce_sys" / "icon0.png";
  if (!fs::exists(fs::symlink_status(png, ec)) || ec) return {};
  // The size is known before the file is read: a huge file is never read into memory.
  const std::uintmax_t length = fs::file_size(png, ec);
  if (ec || length == 0 || length > max_icon_file) return {};
  const Bytes file = read_file_bytes(text_from_path(png));
  // The limit is applied again because the file can change between asking its size and reading it.
  if (file.empty() || file.size() > max_icon_file) return {};
  // The sides are read first, so that a huge picture is refused before its pixels are allocated.
  const auto size = png_header_size(file);
  if (!size || size->first == 0 || size->second == 0 || size->first > max_icon_side || size->second > max_icon_side) {
    return {};
  }
  RawPicture picture;
  if (!decode_png_rgba(file, picture)) return {};
  const Bytes icon = encode_ico(picture.pixels, picture.width, picture.height);
  if (icon.empty()) return {};
  const fs::path target = path_from_text(icon_path);
  // A target that does not exist yet reads as empty and so differs from the icon, which is never
  // empty here.
  if (read_file_bytes(icon_path) != icon) {
    fs::create_directories(target.parent_path(), ec);
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(icon.data(), static_cast<std::streamsize>(icon.size()));
  }
  ec.clear();
  if (!fs::exists(fs::symlink_status(target, ec)) || ec) return {};
  return icon_path;
}

bool should_repoint_shortcut(const ShortcutInfo& link, const std::string& own_path) {
  if (link.target.empty() || own_path.empty()) return false;
  if (comparable(link.target) == comparable(own_path)) return false;
  if (!link.arguments.empty()) return false;
  // Only the file name must agree, so a link to D:\old\Kestrin.exe qualifies when the program now
  // runs as E:\new\kestrin.exe, provided its working folder is D:\old. An empty working folder
  // does not qualify.
  if (lower(name_part(link.target)) != lower(name_part(own_path))) return false;
  return comparable(link.working_folder) == comparable(folder_part(link.target));
}

}  // namespace ksn
