#include "graphics/graphics.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "data/folders.hpp"
#include "data/process.hpp"
#include "graphics/png_writer.hpp"

namespace ksn {

namespace {

// Read once per process: the profiling switch is meant for a whole run.
bool profile_prims() {
  static const bool on = env_value("KSN_PROFILE_PRIMS").has_value();
  return on;
}

bool is_scene_picture(std::string_view name) { return name.starts_with("bg/") || name.starts_with("epi/"); }

std::uint64_t picture_bytes(const Picture& picture) { return picture ? picture->byte_size() : 0; }

// The six regions of the executable that the engine's own code names by fixed numbers.
struct EngineRegion {
  std::uint32_t engine;
  std::uint32_t executable;
  std::uint32_t length;
};
constexpr std::array<EngineRegion, 6> engine_regions = {{
    {0x28B398, 0x810ADEA4, 56},
    {0x28A8D8, 0x810AD964, 96},
    {0x28A938, 0x810AD9C4, 96},
    {0x28A998, 0x810ADA24, 96},
    {0x28A9F8, 0x810ADA84, 416},
    {0x28AB98, 0x810ADC24, 416},
}};

constexpr std::uint32_t texture_table = 0x810DDF94;
constexpr std::int64_t texture_indices = 337;
constexpr std::uint32_t texture_records = 0x810AC158;
constexpr std::uint32_t texture_record_count = 762;
constexpr std::uint32_t texture_sizes = 0x810ADF44;
constexpr std::uint32_t character_table = 0x810AC0B2;
constexpr std::uint32_t character_count = 0xA6 / 2;
constexpr std::uint32_t character_entries = 0x810CA9CC;
constexpr std::uint32_t expression_count = 2112 / 96;
constexpr std::uint32_t costume_count = 96 / 8;

struct ButtonPlaceholder {
  std::int64_t index;
  std::int64_t sub;
  std::int32_t kind;
};
constexpr std::array<ButtonPlaceholder, 8> button_placeholders = {{
    {15, 0, 1}, {16, 0, 2}, {17, 0, 3}, {18, 0, 4}, {19, 0, 5}, {23, 0, 6}, {24, 0, 7}, {61, 10, 8},
}};

std::int32_t placeholder_kind(std::int64_t index, std::int64_t sub) {
  for (const ButtonPlaceholder& row : button_placeholders) {
    if (row.index == index && row.sub == sub) return row.kind;
  }
  return 0;
}

// A 32-bit value of the executable at an address computed in 64 bits: a sum beyond the 32-bit
// address space is an address that no segment holds.
std::uint32_t table_u32(const ExecutableImage& image, std::uint64_t address, std::string_view what) {
  check(address <= std::numeric_limits<std::uint32_t>::max(),
        "vita: " + std::string(what) + " address " + std::to_string(address) + " is not in a known eboot.bin segment");
  return read_u32(image, image_offset(image, static_cast<std::uint32_t>(address), what));
}

void dump_ui_picture(const Image& picture, std::int64_t index, std::int64_t sub) {
  const std::optional<std::string> folder = env_value("KSN_DUMP_UI");
  if (!folder) return;
  std::vector<std::uint8_t> rgba(picture.pixels);
  for (std::size_t i = 3; i < rgba.size(); i += 4) {
    rgba[i] = rgba[i] >= 128 ? 255 : static_cast<std::uint8_t>(rgba[i] * 255 / 128);
  }
  write_png_rgba(*folder + "/ui_" + std::to_string(index) + "_" + std::to_string(sub) + ".png", rgba,
                 picture.width, picture.height);
}

// The picture with its light lettering, and the dark outline around it, repainted from the nearest
// unmarked pixels to the left and right on the same row.
Picture without_lettering(const Image& source) {
  auto copy = std::make_shared<Image>(source);
  const int w = source.width;
  const int h = source.height;
  const auto at = [&](int x, int y) { return &source.pixels[(static_cast<std::size_t>(y) * w + x) * 4]; };
  const auto opaque = [&](int x, int y) { return at(x, y)[3] >= 120; };
  const auto dark = [&](int x, int y) {
    const std::uint8_t* p = at(x, y);
    return (3 * p[0] + 6 * p[1] + p[2]) / 10 < 110;
  };
  const auto inside = [&](int x, int y) { return x >= 0 && x < w && y >= 0 && y < h; };

  std::vector<char> seed(static_cast<std::size_t>(w) * h, 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (!opaque(x, y)) continue;
      if (!inside(x - 6, y) || !inside(x + 6, y) || !inside(x, y - 3) || !inside(x, y + 3)) continue;
      if (!opaque(x - 6, y) || !opaque(x + 6, y) || !opaque(x, y - 3) || !opaque(x, y + 3)) continue;
      const std::uint8_t* p = at(x, y);
      if (std::min({p[0], p[1], p[2]}) > 150) seed[static_cast<std::size_t>(y) * w + x] = 1;
    }
  }
  std::vector<char> mask(seed);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (!seed[static_cast<std::size_t>(y) * w + x]) continue;
      for (int yy = y - 3; yy <= y + 3; ++yy) {
        if (yy < 0 || yy >= h) continue;
        for (int xx = x - 3; xx <= x + 3; ++xx) {
          if (xx < 0 || xx >= w || !opaque(xx, yy)) continue;
          const bool near = xx >= x - 1 && xx <= x + 1;
          if (dark(xx, yy) || (near && yy >= y - 1 && yy <= y + 1)) {
            mask[static_cast<std::size_t>(yy) * w + xx] = 1;
          }
        }
      }
    }
  }
  for (int y = 0; y < h; ++y) {
    const char* row = &mask[static_cast<std::size_t>(y) * w];
    for (int x = 0; x < w; ++x) {
      if (!row[x]) continue;
      int left = x - 1;
      while (left >= 0 && row[left]) --left;
      int right = x + 1;
      while (right < w && row[right]) ++right;
      const bool left_ok = left >= 0 && opaque(left, y);
      const bool right_ok = right < w && opaque(right, y);
      std::uint8_t* out = &copy->pixels[(static_cast<std::size_t>(y) * w + x) * 4];
      if (left_ok && right_ok) {
        const double t = static_cast<double>(x - left) / (right - left);
        for (int c = 0; c < 3; ++c) {
          const double l = at(left, y)[c];
          const double r = at(right, y)[c];
          out[c] = static_cast<std::uint8_t>((r - l) * t + l + 0.5);
        }
      } else if (left_ok || right_ok) {
        const std::uint8_t* from = left_ok ? at(left, y) : at(right, y);
        for (int c = 0; c < 3; ++c) out[c] = from[c];
      }
    }
  }
  return copy;
}


// Read once per process.
bool no_preload() {
  static const bool off = env_value("KSN_NO_PRELOAD").has_value();
  return off;
}

float read_float(std::string_view bytes, std::uint64_t offset) {
  const std::uint32_t bits = read_le32(bytes, offset);
  float value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// The record that is number n among those of the kind, or null.
const ZbRecord* nth_of_kind(const std::vector<ZbRecord>& records, std::int32_t kind, int n) {
  if (n < 0) return nullptr;
  for (const ZbRecord& r : records) {
    if (r.kind == kind && n-- == 0) return &r;
  }
  return nullptr;
}

// A warm-up's unit of work: the picture to load and the promise that picture() waits on.
struct Job {
  std::string name;
  std::promise<Picture> promise;
};

}  // namespace

Graphics::Graphics(std::string_view game_root) {
  archive_path = resolve_game_file(game_root, "graph/GRAPH.CPK");
  archive_index = open_cpk_index(archive_path);
  executable = load_executable(game_root);
  // Both fonts must be there before the game starts; the glyphs stay in the cache.
  glyph_picture(0, 0, 0x8140);
  glyph_picture(1, 0, 0x8140);
}

Graphics::~Graphics() {
  closing.exchange(true);
  tasks.wait();
}

bool Graphics::picture_exists(std::string_view name) const {
  const PictureFormat format = picture_format(name);
  return format.found && archive_index.contains(std::string(name) + format.extension);
}

Picture Graphics::load_picture(std::string_view name, int /*variant*/) const {
  const PictureFormat format = picture_format(name);
  if (!format.found) return {};
  Bytes bytes;
  if (!read_cpk_file(archive_path, archive_index, std::string(name) + format.extension, bytes)) return {};
  return decode_paletted(bytes, format.row_width, format.swap);
}

Picture Graphics::picture(std::string_view name, int variant) {
  const std::string key = std::string(name) + "#" + std::to_string(variant);
  if (const auto hit = cache.find(key); hit != cache.end()) return hit->second;

  const auto start = std::chrono::steady_clock::now();
  Picture result;
  bool preloaded = false;
  if (const auto pending = preloads.find(key); pending != preloads.end()) {
    result = pending->second.get();
    preloads.erase(pending);
    preloaded = true;
  } else {
    result = load_picture(name, variant);
  }
  const double elapsed =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

  if (!preloaded && elapsed > 2.0 && result && is_scene_picture(name)) {
    if (std::find(slow_pictures.begin(), slow_pictures.end(), name) == slow_pictures.end()) {
      slow_pictures.emplace_back(name);
      if (warm_list_hook) warm_list_hook(slow_pictures);
    }
  }
  if (profile_prims() && elapsed > 1.0) {
    std::fprintf(stderr, "SLOWPICTURE %s %.1f ms (%s)\n", std::string(name).c_str(), elapsed,
                 preloaded ? "preload not finished" : "not preloaded");
  }
  store_picture(key, result);
  return result;
}

void Graphics::store_picture(const std::string& key, Picture picture) {
  const std::uint64_t bytes = picture_bytes(picture);
  auto slot = cache.find(key);
  if (bytes > large_picture_bytes && slot == cache.end()) {
    big_keys.push_back(key);
    big_bytes += bytes;
  }
  if (slot == cache.end()) {
    cache.emplace(key, std::move(picture));
  } else {
    slot->second = std::move(picture);
  }
  while (big_bytes > large_pictures_budget && !big_keys.empty()) {
    if (const auto oldest = cache.find(big_keys.front()); oldest != cache.end()) {
      big_bytes -= std::min(big_bytes, picture_bytes(oldest->second));
      Picture dropped = std::move(oldest->second);
      if (dropped.use_count() > 1) {
        std::erase_if(dropped_in_use, [](const auto& entry) { return entry.second.expired(); });
        dropped_in_use[oldest->first] = dropped;
      }
      cache.erase(oldest);
      keep_spare(std::move(dropped));
    }
    big_keys.pop_front();
  }
  release_dropped();
}

void Graphics::keep_spare(Picture picture) {
  constexpr std::size_t canvas_bytes = std::size_t{canvas_width} * canvas_height * 4;
  // Held once: nothing else can see it change. Pictures are made as mutable Images and only shared
  // as const, so writing into one again is sound.
  if (picture.use_count() == 1 && picture->pixels.size() == canvas_bytes &&
      spare_canvases.size() < spare_canvases_limit) {
    // A weak name does not count in use_count: forget it, or compose_actor would hand this canvas
    // back under its old key after another actor has been painted into it.
    std::erase_if(dropped_in_use, [&](const auto& entry) {
      return entry.second.expired() || (!entry.second.owner_before(picture) && !picture.owner_before(entry.second));
    });
    spare_canvases.push_back(std::const_pointer_cast<Image>(std::move(picture)));
  } else if (picture.use_count() == 1 && picture_bytes(picture) > large_picture_bytes) {
    // Giving a large block back to the system can take milliseconds; a task does it.
    released.push_back(std::move(picture));
  }
}

void Graphics::release_dropped() {
  if (released.empty()) return;
  tasks.submit([batch = std::move(released)] {});
  released.clear();
}

Picture Graphics::glyph_picture(int font, int palette, std::int64_t code) {
  palette = ((palette % 4) + 4) % 4;
  const std::string key =
      "glyph#" + std::to_string(font) + "#" + std::to_string(palette) + "#" + std::to_string(code);
  if (const auto hit = cache.find(key); hit != cache.end()) return hit->second;

  FontRecord& record = fonts[static_cast<std::size_t>(font & 1)];
  if (!record.loaded) {
    Bytes file;
    check(read_cpk_file(archive_path, archive_index, font_file_name(font), file), "font missing");
    load_font_record(record, file);
  }
  Picture glyph = cut_glyph(record, palette, glyph_index(code));
  cache.emplace(key, glyph);
  return glyph;
}

std::int64_t Graphics::add_object(std::unique_ptr<ScreenObject> object) {
  const std::int64_t uid = next_uid++;
  object->uid = uid;
  object->sequence = ++sequence;
  objects[uid] = std::move(object);
  return uid;
}

ScreenObject* Graphics::find_object(std::int64_t uid) const {
  const auto found = objects.find(uid);
  return found == objects.end() ? nullptr : found->second.get();
}

std::uint32_t Graphics::read_engine_u32(std::uint32_t address) const {
  for (const EngineRegion& row : engine_regions) {
    if (row.engine <= address && std::uint64_t{address} + 4 <= std::uint64_t{row.engine} + row.length) {
      const std::uint32_t target = adjust_address(executable, row.executable + (address - row.engine));
      return read_u32(executable, image_offset(executable, target, "engine table"));
    }
  }
  return 0;
}

std::string Graphics::read_engine_string(std::uint32_t address) const {
  const std::uint64_t offset = image_offset(executable, address, "string");
  const std::size_t end = executable.find('\0', offset);
  return executable.substr(offset, end == std::string::npos ? std::string::npos : end - offset);
}

std::uint32_t Graphics::texture_number(std::int64_t index, std::int64_t sub) const {
  if (index < 0 || index >= texture_indices) return 0;
  const std::uint32_t list =
      table_u32(executable, std::uint64_t{adjust_address(executable, texture_table)} + 4 * index, "texture table");
  // Indices that the game never uses hold no list.
  if (list == 0) return 0;
  const std::uint64_t base = adjust_address(executable, texture_records);
  const auto valid = [base](std::uint64_t entry) {
    return entry >= base && entry < base + texture_record_count * 8 && (entry - base) % 8 == 0;
  };
  std::uint64_t entry = 0;
  if (sub >= 0 && sub <= 255) {
    entry = table_u32(executable, std::uint64_t{list} + 4 * static_cast<std::uint64_t>(sub), "texture table");
    if (!valid(entry)) entry = 0;
  }
  if (entry == 0) {
    entry = table_u32(executable, list, "texture table");
    if (!valid(entry)) return 0;
  }
  const std::uint32_t number = table_u32(executable, entry, "texture table");
  return number < texture_record_count ? number : 0;
}

std::optional<SysgraphBitmap> Graphics::sysgraph_bitmap(std::uint32_t texture) {
  if (texture == 0 || texture >= texture_record_count) return std::nullopt;
  if (sysgraph.empty() && !read_cpk_file(archive_path, archive_index, "system/sysgraph.tm2", sysgraph)) {
    sysgraph.clear();
    return std::nullopt;
  }
  SysgraphBitmap bitmap;
  bitmap.offset = read_u32(sysgraph, 4 * std::uint64_t{texture});
  const std::uint64_t sizes = std::uint64_t{adjust_address(executable, texture_sizes)} + 16 * std::uint64_t{texture};
  bitmap.width = table_u32(executable, sizes + 4, "texture sizes");
  bitmap.height = table_u32(executable, sizes + 8, "texture sizes");
  bitmap.stride = table_u32(executable, sizes + 12, "texture sizes");
  if (bitmap.width == 0 || bitmap.height == 0 || bitmap.width > 4096 || bitmap.height > 4096) return std::nullopt;
  if (bitmap.stride < bitmap.width) return std::nullopt;
  if (!fits(bitmap.offset, 1024 + std::uint64_t{bitmap.height} * bitmap.stride, sysgraph.size())) return std::nullopt;
  return bitmap;
}

Picture Graphics::system_picture(std::int64_t index, std::int64_t sub) {
  if (sub >= 1000) return blank_picture(index, sub - 1000);
  const std::int32_t kind = placeholder_kind(index, sub);
  const std::string glyph_key = "glyph#" + std::to_string(kind);
  if (kind != 0) {
    if (const auto hit = cache.find(glyph_key); hit != cache.end()) return hit->second;
  }
  const std::uint32_t number = texture_number(index, sub);
  if (number == 0) return {};

  Picture plain;
  const std::string key = "sysgraph#" + std::to_string(number);
  if (const auto hit = cache.find(key); hit != cache.end()) {
    plain = hit->second;
  } else {
    const std::optional<SysgraphBitmap> bitmap = sysgraph_bitmap(number);
    if (!bitmap) return {};
    auto image = std::make_shared<Image>();
    image->width = static_cast<std::int32_t>(bitmap->width);
    image->height = static_cast<std::int32_t>(bitmap->height);
    image->pixels.resize(std::size_t{bitmap->width} * bitmap->height * 4);
    const auto* palette = reinterpret_cast<const std::uint8_t*>(sysgraph.data() + bitmap->offset);
    const std::uint8_t* rows = palette + 1024;
    std::uint8_t* out = image->pixels.data();
    for (std::uint32_t y = 0; y < bitmap->height; ++y) {
      for (std::uint32_t x = 0; x < bitmap->width; ++x, out += 4) {
        const std::uint8_t* colour = palette + 4 * rows[std::size_t{y} * bitmap->stride + x];
        out[0] = colour[0];
        out[1] = colour[1];
        out[2] = colour[2];
        out[3] = picture_alpha(colour[3]);
      }
    }
    cache.emplace(key, image);
    dump_ui_picture(*image, index, sub);
    plain = std::move(image);
  }
  // The texture may have been decoded first for another (index, sub): the button's kind is added
  // here either way.
  if (kind == 0) return plain;
  auto copy = std::make_shared<Image>(*plain);
  copy->kind = kind;
  cache[glyph_key] = copy;
  return copy;
}

Picture Graphics::blank_picture(std::int64_t index, std::int64_t sub) {
  // Each 1000 of sub is one more blanking: walk up from the plain picture instead of recursing once
  // per thousand, and give nothing for chains deeper than any table uses.
  const std::int64_t depth = sub >= 0 ? sub / 1000 : 0;
  if (depth >= max_blank_depth) return {};
  const std::int64_t plain_sub = sub - 1000 * depth;
  const auto key_of = [index](std::int64_t s) { return "blank#" + std::to_string(index) + ":" + std::to_string(s); };
  if (const auto hit = cache.find(key_of(sub)); hit != cache.end()) return hit->second;

  // Find the deepest level already cached below this one, then blank from there up.
  std::int64_t level = depth;
  Picture source;
  while (level > 0) {
    if (const auto hit = cache.find(key_of(plain_sub + 1000 * (level - 1))); hit != cache.end()) {
      source = hit->second;
      break;
    }
    --level;
  }
  if (level == 0) source = system_picture(index, plain_sub);
  for (; level <= depth; ++level) {
    if (!source) return {};
    source = without_lettering(*source);
    cache.emplace(key_of(plain_sub + 1000 * level), source);
  }
  return source;
}

std::pair<std::string, std::string> Graphics::character_picture_names(std::uint32_t character, std::uint32_t costume,
                                                                      std::uint32_t expression) const {
  std::pair<std::string, std::string> names;
  // A number outside its table would read the entries of a neighbouring character or expression.
  if (character >= character_count || costume >= costume_count || expression >= expression_count) return names;
  const std::uint64_t at = image_offset(executable, adjust_address(executable, character_table + 2 * character),
                                        "character table");
  const std::uint32_t row = read_le16(executable, at);
  const std::uint64_t entry_address = std::uint64_t{adjust_address(executable, character_entries)} +
                                      std::uint64_t{row} * 2112 + expression * 96 + costume * 8;
  const std::uint32_t body = table_u32(executable, entry_address, "character entry");
  const std::uint32_t face = table_u32(executable, entry_address + 4, "character entry");
  if (body != 0) names.first = "body/" + read_engine_string(body);
  if (face != 0) names.second = "face/" + read_engine_string(face);
  return names;
}

const std::vector<ZbRecord>& Graphics::zb_records(const std::string& face) {
  if (const auto hit = zb_cache.find(face); hit != zb_cache.end()) return hit->second;
  std::vector<ZbRecord> records;
  Bytes file;
  if (!face.empty() && read_cpk_file(archive_path, archive_index, face + "z.zb", file)) {
    for (std::uint64_t at = 0; at + 32 <= file.size(); at += 32) {
      records.push_back({read_float(file, at), read_float(file, at + 4), read_float(file, at + 8),
                         read_float(file, at + 12), read_float(file, at + 16), read_float(file, at + 20),
                         static_cast<std::int32_t>(read_le32(file, at + 24))});
    }
  }
  return zb_cache.emplace(face, std::move(records)).first->second;
}

namespace {

// What picks and places a face's parts on the body: the eye and mouth rectangles, canvas offsets,
// the two overlay levels (0 .. 16) and the second overlay's slide.
struct FaceState {
  int eye = 0, mouth = 0;
  double ox = 0, oy = 0;
  int overlay_a = 0, overlay_b = 0, slide = 0;
};

void lay_face(Image& canvas, const Picture& parts, const std::vector<ZbRecord>& records, const FaceState& f) {
  if (!parts) return;
  const auto draw = [&](const ZbRecord* r, double y_offset, int level) {
    if (r) blit_regions(canvas, parts, {*r}, f.ox, y_offset, level);
  };
  if (f.overlay_a != 0) draw(nth_of_kind(records, 5, 0), f.oy, f.overlay_a * 16);
  draw(nth_of_kind(records, 1, f.eye), f.oy, 256);
  draw(nth_of_kind(records, 2, f.eye), f.oy, 256);
  draw(nth_of_kind(records, 3, f.mouth), f.oy, 256);
  if (f.overlay_b != 0) draw(nth_of_kind(records, 4, 0), f.oy - 2.0 * f.slide, f.overlay_b * 16);
}

std::string actor_key(const std::string& body, const std::string& face, int eye, int mouth, double dx, double dy,
                      int overlay_a, int overlay_b, int slide) {
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, "#%d#%d#%.17g#%.17g#%d#%d#%d", eye, mouth, dx, dy, overlay_a, overlay_b, slide);
  return "actor#" + body + "#" + face + numbers;
}

// A copy of the canvas, written into the spare's memory when there is one.
std::shared_ptr<Image> copy_canvas(std::shared_ptr<Image> spare, const Image& from) {
  if (!spare) return std::make_shared<Image>(from);
  spare->width = from.width;
  spare->height = from.height;
  spare->kind = from.kind;
  spare->pixels.assign(from.pixels.begin(), from.pixels.end());  // same size: no new memory
  return spare;
}

// Spare canvases that precompositions leave to the host thread.
constexpr std::size_t host_spare_canvases = 3;

// Compositions started ahead and not yet moved into the cache are held to this many (three
// expressions' worth), so that they cannot pile canvases up outside the cache's budget.
constexpr std::size_t actor_preloads_limit = 27;

}  // namespace

void Graphics::refill_spares() {
  for (auto it = spare_refills.begin(); it != spare_refills.end();) {
    if (it->wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
      std::shared_ptr<Image> made = it->get();
      it = spare_refills.erase(it);
      if (spare_canvases.size() < spare_canvases_limit) spare_canvases.push_back(std::move(made));
    } else {
      ++it;
    }
  }
  if (no_preload()) return;  // nothing is made ahead then
  while (spare_canvases.size() + spare_refills.size() < host_spare_canvases) {
    spare_refills.push_back(tasks.run([] {
      auto canvas = std::make_shared<Image>();
      canvas->width = canvas_width;
      canvas->height = canvas_height;
      canvas->pixels.assign(std::size_t{canvas_width} * canvas_height * 4, 0);  // writes every page in
      return canvas;
    }));
  }
}

std::shared_ptr<Image> Graphics::take_spare() {
  std::shared_ptr<Image> spare;
  if (!spare_canvases.empty()) {
    spare = std::move(spare_canvases.back());
    spare_canvases.pop_back();
  }
  refill_spares();
  return spare;
}

void Graphics::precompose_actor(const std::string& body, const std::string& face, const std::vector<int>& eyes,
                                const std::vector<int>& mouths, double dx, double dy, int overlay_a, int overlay_b,
                                int slide, bool shown) {
  if (face.empty() || no_preload()) return;
  refill_spares();
  take_in_composed({});  // what is done no longer counts against the limit below
  const double ox = 2 * dx;
  const double oy = 2 * dy;
  struct Variant {
    FaceState state;
    std::shared_ptr<std::promise<Picture>> promise;
    std::shared_ptr<std::atomic<bool>> begun;
  };
  std::vector<Variant> variants;
  for (const int eye : eyes) {
    for (const int mouth : mouths) {
      std::string key = actor_key(body, face, eye, mouth, dx, dy, overlay_a, overlay_b, slide);
      if (cache.contains(key) || actor_preloads.contains(key)) continue;
      if (actor_preloads.size() >= actor_preloads_limit) break;
      Variant& v = variants.emplace_back();
      v.state = {eye, mouth, ox, oy, overlay_a, overlay_b, slide};
      v.promise = std::make_shared<std::promise<Picture>>();
      v.begun = std::make_shared<std::atomic<bool>>(false);
      actor_preloads.emplace(std::move(key), PendingState{v.promise->get_future().share(), v.begun});
    }
  }
  if (variants.empty()) return;
  // The task reads only what it is handed: the base canvas and the parts picture (ready, or the
  // futures of their preloads, which it waits on) and a copy of the rectangles.
  const auto source = [](Picture ready) {
    std::promise<Picture> promise;
    promise.set_value(std::move(ready));
    return promise.get_future().share();
  };
  std::shared_future<Picture> base;
  const std::string base_key = "actor base#" + body + "#0#0";
  if (body.empty()) {
    base = source(blank_canvas());
  } else if (const auto pending = canvas_preloads.find(body); pending != canvas_preloads.end() && ox == 0 && oy == 0 &&
                                                               !kept_base(base_key)) {
    base = pending->second;
  } else {
    const Picture composed = actor_base(body, ox, oy);
    base = source(composed ? composed : blank_canvas());
  }
  std::shared_future<Picture> parts;
  if (const auto pending = preloads.find(face + "x#0"); pending != preloads.end() && !cache.contains(face + "x#0")) {
    parts = pending->second;
  } else {
    parts = source(picture(face + "x", 0));
  }
  // One job per state, so that each is ready after one composition instead of the last waiting for
  // all the others, which a tick that needs it soon would then compose itself.
  const auto records = std::make_shared<const std::vector<ZbRecord>>(zb_records(face));
  // A spare canvas goes with each, owned by its task from here on, but the last few stay for the
  // host thread: a tick that must compose a state itself has a deadline, a task has none.
  std::vector<std::function<void()>> jobs;
  for (Variant& v : variants) {
    std::shared_ptr<Image> spare;
    if (spare_canvases.size() > host_spare_canvases) spare = take_spare();
    jobs.emplace_back([v = std::move(v), spare = std::move(spare), base, parts, records, this]() mutable {
      if (v.begun->exchange(true)) return;  // the host thread took it on
      if (closing.load()) {
        v.promise->set_value(Picture{});
        return;
      }
      try {
        const Picture canvas = base.get();
        if (!canvas) throw std::runtime_error("no canvas");
        auto composed = copy_canvas(std::move(spare), *canvas);
        lay_face(*composed, parts.get(), *records, v.state);
        v.promise->set_value(std::move(composed));
      } catch (...) {
        // A failed load leaves the state to the host thread, which reports it.
        v.promise->set_value(Picture{});
      }
    });
  }
  composer.push(std::move(jobs), shown);
}

Picture Graphics::blank_canvas() {
  if (!blank_actor_canvas) {
    auto canvas = std::make_shared<Image>();
    canvas->width = canvas_width;
    canvas->height = canvas_height;
    canvas->pixels.assign(std::size_t{canvas_width} * canvas_height * 4, 0);
    blank_actor_canvas = std::move(canvas);
  }
  return blank_actor_canvas;
}

Picture Graphics::actor_base(const std::string& body, double ox, double oy) {
  if (body.empty()) return {};
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, "#%.17g#%.17g", ox, oy);
  const std::string key = "actor base#" + body + numbers;
  if (const auto hit =
          std::find_if(actor_bases.begin(), actor_bases.end(), [&](const auto& entry) { return entry.first == key; });
      hit != actor_bases.end()) {
    std::rotate(actor_bases.begin(), hit, hit + 1);  // used last now
    return actor_bases.front().second;
  }
  Picture canvas;
  if (ox == 0 && oy == 0) {
    // A preload may have composed it on a task already.
    if (const auto pending = canvas_preloads.find(body); pending != canvas_preloads.end()) {
      const std::shared_future<Picture> future = pending->second;
      canvas_preloads.erase(pending);
      canvas = future.get();
    }
  }
  if (!canvas) {
    const Picture source = picture(body + "x", 0);
    if (!source) return {};
    canvas = canvas_from_picture(source, ox, oy);
  }
  actor_bases.emplace(actor_bases.begin(), key, canvas);
  if (actor_bases.size() > actor_bases_limit) {
    Picture dropped = std::move(actor_bases.back().second);
    actor_bases.pop_back();
    keep_spare(std::move(dropped));
  }
  return canvas;
}

Picture Graphics::kept_base(std::string_view key) const {
  for (const auto& [kept, canvas] : actor_bases) {
    if (kept == key) return canvas;
  }
  return {};
}

void Graphics::take_in_composed(std::string_view except) {
  for (auto it = actor_preloads.begin(); it != actor_preloads.end();) {
    if (it->first != except && it->second.result.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
      if (Picture done = it->second.result.get()) store_picture(it->first, std::move(done));
      it = actor_preloads.erase(it);
    } else {
      ++it;
    }
  }
}

Picture Graphics::compose_actor(const std::string& body, const std::string& face, int eye, int mouth, double dx,
                                double dy, int overlay_a, int overlay_b, int slide) {
  const std::string key = actor_key(body, face, eye, mouth, dx, dy, overlay_a, overlay_b, slide);
  if (const auto hit = cache.find(key); hit != cache.end()) return hit->second;
  settle_handed_on_preloads();
  // Dropped by the cache while an actor still shows it: the same pixels, and no memory that is not
  // held already.
  if (const auto dropped = dropped_in_use.find(key); dropped != dropped_in_use.end()) {
    Picture alive = dropped->second.lock();
    dropped_in_use.erase(dropped);
    if (alive) {
      store_picture(key, alive);
      return alive;
    }
  }
  const double ox = 2 * dx;
  const double oy = 2 * dy;

  // The body alone is composed once and kept; a face's parts are laid on a copy of it, so that no
  // composition clears and blits a whole canvas.
  const Picture base = actor_base(body, ox, oy);
  if (face.empty()) {
    const Picture alone = base ? base : blank_canvas();
    store_picture(key, alone);
    return alone;
  }
  // Compositions done ahead move into the cache, whose budget then bounds them. The one asked for
  // is composed here when its task has not begun, and when it has, while a spare canvas is in
  // hand, which costs less than waiting for it.
  const auto ready = [](const std::shared_future<Picture>& f) {
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  };
  take_in_composed(key);
  for (auto it = overtaken.begin(); it != overtaken.end();) {
    if (ready(*it)) {
      Picture done = it->get();
      it = overtaken.erase(it);  // the last hold on the result but this one
      keep_spare(std::move(done));
    } else {
      ++it;
    }
  }
  if (const auto pending = actor_preloads.find(key); pending != actor_preloads.end()) {
    const PendingState state = pending->second;
    actor_preloads.erase(pending);
    if (!state.begun->exchange(true)) {
      // Still queued: its task will see it taken.
    } else if (ready(state.result) || spare_canvases.empty()) {
      // Without a spare canvas in hand, composing here would first fault in fresh memory, which
      // costs more than the task has left.
      if (Picture done = state.result.get()) {
        store_picture(key, done);
        return done;
      }
    } else {
      overtaken.push_back(state.result);
    }
  }
  std::shared_ptr<Image> spare = take_spare();
  auto canvas = copy_canvas(std::move(spare), base ? *base : *blank_canvas());
  const Picture parts = picture(face + "x", 0);
  lay_face(*canvas, parts, zb_records(face), {eye, mouth, ox, oy, overlay_a, overlay_b, slide});
  store_picture(key, canvas);
  return canvas;
}

void Graphics::preload(std::string_view name, int variant) {
  std::string key = std::string(name) + "#" + std::to_string(variant);
  if (no_preload()) return;
  if (cache.contains(key) || preloads.contains(key)) return;
  if (!picture_exists(name)) return;
  std::string owned(name);
  preloads.emplace(std::move(key),
                   tasks.run([this, owned, variant] { return load_picture(owned, variant); }).share());
}

void Graphics::hand_on_preload(const std::string& name) {
  if (preloads.contains(name + "#0") && std::find(handed_on.begin(), handed_on.end(), name) == handed_on.end()) {
    handed_on.push_back(name);
  }
}

void Graphics::settle_handed_on_preloads() {
  std::erase_if(handed_on, [this](const std::string& name) {
    const auto pending = preloads.find(name + "#0");
    if (pending == preloads.end()) return true;
    if (pending->second.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
    try {
      (void)picture(name, 0);  // takes the entry into the cache
    } catch (...) {
      // A later lookup loads it again and reports the error to whoever asks.
      preloads.erase(name + "#0");
    }
    return true;
  });
}

bool Graphics::preload_actor(std::uint32_t character, std::uint32_t costume, std::uint32_t expression) {
  settle_handed_on_preloads();
  const auto [body, face] = character_picture_names(character, costume, expression);
  if (!body.empty()) preload_body_canvas(body);
  if (!face.empty()) {
    preload(face + "x", 0);
    hand_on_preload(face + "x");
    // A new actor shows its first eye and mouth shapes; those it blinks and talks through come
    // ready when it appears.
    precompose_actor(body, face, {0, 1, 2}, {0, 1, 2}, 0.0, 0.0, 0, 0, 0, false);
  }
  return !body.empty() && picture_exists(body + "x");
}

void Graphics::preload_body_canvas(const std::string& body) {
  const std::string name = body + "x";
  if (!picture_exists(name) || no_preload()) return;
  if (canvas_preloads.contains(body) || kept_base("actor base#" + body + "#0#0")) return;
  // The picture itself may be loading already, or cached: the task takes it from there.
  Picture loaded;
  std::shared_future<Picture> loading;
  if (const auto hit = cache.find(name + "#0"); hit != cache.end()) {
    loaded = hit->second;
  } else if (const auto pending = preloads.find(name + "#0"); pending != preloads.end()) {
    loading = pending->second;
  } else {
    loading = tasks.run([this, name] { return load_picture(name, 0); }).share();
    preloads.emplace(name + "#0", loading);
  }
  hand_on_preload(name);
  canvas_preloads.emplace(body, tasks.run([loaded, loading]() -> Picture {
                                  return canvas_from_picture(loaded ? loaded : loading.get());
                                }).share());
}

bool Graphics::preload_body_set(bool small, int first, int second) {
  char text[32];
  std::snprintf(text, sizeof text, "body/x%s_%c%cx", small ? "s" : "l", static_cast<char>('A' + first),
                static_cast<char>('a' + second));
  const std::string name = text;
  const std::string short_name = name.substr(0, name.size() - 1);
  if (!picture_exists(name)) return false;
  if (canvas_preloads.contains(short_name) || cache.contains(name + "#0") || no_preload()) return true;
  canvas_preloads.emplace(short_name, tasks.run([this, name]() -> Picture {
                                                   return canvas_from_picture(load_picture(name, 0));
                                                 }).share());
  return true;
}

void Graphics::warm(const std::vector<std::string>& names) {
  auto jobs = std::make_shared<std::vector<Job>>();
  for (const std::string& name : names) {
    std::string key = name + "#0";
    if (!picture_exists(name) || cache.contains(key) || preloads.contains(key)) continue;
    Job& job = jobs->emplace_back();
    job.name = name;
    preloads.emplace(std::move(key), job.promise.get_future().share());
  }
  if (jobs->empty()) return;
  if (warm_task.valid()) warm_task.wait();
  warm_task = tasks.run([this, jobs] {
    for (Job& job : *jobs) {
      // A failed load keeps its error for the one who waits on it; the jobs after it still run.
      try {
        job.promise.set_value(closing.load() ? Picture{} : load_picture(job.name, 0));
      } catch (...) {
        job.promise.set_exception(std::current_exception());
      }
    }
  });
}

}  // namespace ksn
