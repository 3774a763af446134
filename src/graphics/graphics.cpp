#include "graphics/graphics.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "data/folders.hpp"
#include "data/process.hpp"

namespace ksn {

namespace {

// Read once per process: the profiling switch is meant for a whole run.
bool profile_prims() {
  static const bool on = env_value("KSN_PROFILE_PRIMS").has_value();
  return on;
}

bool is_scene_picture(std::string_view name) { return name.starts_with("bg/") || name.starts_with("epi/"); }

std::uint64_t picture_bytes(const Picture& picture) { return picture ? picture->byte_size() : 0; }

}  // namespace

Graphics::Graphics(std::string_view game_root) {
  archive_path = resolve_game_file(game_root, "graph/GRAPH.CPK");
  archive_index = open_cpk_index(archive_path);
  executable = load_executable(game_root);
  // Both fonts must be there before the game starts; the glyphs stay in the cache.
  glyph_picture(0, 0, 0x8140);
  glyph_picture(1, 0, 0x8140);
}

Graphics::~Graphics() { closing.exchange(true); }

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
      cache.erase(oldest);
    }
    big_keys.pop_front();
  }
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
  const std::optional<std::int64_t> index = glyph_index(code);
  Picture glyph = index ? cut_glyph(record, palette, *index) : Picture{};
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

}  // namespace ksn
