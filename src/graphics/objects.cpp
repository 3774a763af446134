// The engine's operations over its screen objects: ticking, cloning, the plain factories and the
// text dump.

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "graphics/graphics.hpp"

namespace ksn {

namespace {

constexpr std::uint32_t place_table_address = 0x810A8660;

// Where system pictures come from until the system sheet reader is in: the cache under this key.
Picture system_picture_of(Graphics& graphics, std::int64_t index, std::int64_t sub) {
  const std::string key = "system#" + std::to_string(index) + "#" + std::to_string(sub);
  const auto found = graphics.cache.find(key);
  return found == graphics.cache.end() ? Picture{} : found->second;
}

}  // namespace

void Graphics::tick_all(double frames) {
  ++frame_counter;
  for (auto& [uid, object] : objects) object->tick(frames);
}

void Graphics::emit_all(DrawList& list) const {
  for (const auto& [uid, object] : objects) object->emit(list);
}

std::int64_t Graphics::clone_object(std::int64_t uid) {
  const ScreenObject* object = find_object(uid);
  if (object == nullptr) return 0;
  return add_object(object->clone());
}

std::int64_t Graphics::create_system_object(std::int64_t index, std::int64_t sub, std::int64_t layer) {
  auto object = std::make_unique<ScreenObject>();
  object->layer = layer;
  object->unscaled = true;
  if (index != 0) {
    object->picture = system_picture_of(*this, index, sub);
    if (object->picture) {
      object->src_w = object->picture->width;
      object->src_h = object->picture->height;
    }
    object->name = std::to_string(index) + ":" + std::to_string(sub);
  } else {
    object->src_w = 960 / 2.0;
    object->src_h = 544 / 2.0;
  }
  return add_object(std::move(object));
}

std::int64_t Graphics::create_bg(std::int64_t place, std::int64_t a, std::int64_t b, std::int64_t layer) {
  char name[64];
  std::snprintf(name, sizeof name, "bg/%03lld_%lld%lld", static_cast<long long>(place), static_cast<long long>(a),
                static_cast<long long>(b));
  auto object = std::make_unique<ScreenObject>();
  object->layer = layer;
  object->picture = picture(name, 0);
  if (object->picture) {
    object->src_w = object->picture->width;
    object->src_h = object->picture->height;
  } else {
    // No picture: a plain rectangle of the screen's size would be drawn white over everything
    // behind it, and stay so through any fade. An empty rectangle draws nothing instead.
    object->src_w = 0;
    object->src_h = 0;
  }
  object->name = name;
  object->screen_axes_zoom = true;
  object->scroll_weight = 1.0;
  if (static_cast<std::uint64_t>(place) <= 399) {
    try {
      const std::uint32_t address =
          adjust_address(executable, place_table_address + static_cast<std::uint32_t>(place));
      const std::uint64_t offset = image_offset(executable, address, "place table");
      if (offset < executable.size() && executable[offset] != 0) object->scroll_weight = 0;
    } catch (const std::runtime_error&) {
      // An executable without the table leaves the background scrolling.
    }
  }
  return add_object(std::move(object));
}

std::string Graphics::dump_objects() const {
  std::vector<const ScreenObject*> order;
  order.reserve(objects.size());
  for (const auto& [uid, object] : objects) order.push_back(object.get());
  std::stable_sort(order.begin(), order.end(), [](const ScreenObject* l, const ScreenObject* r) {
    return l->layer != r->layer ? l->layer < r->layer : l->sequence < r->sequence;
  });
  std::string text;
  for (const ScreenObject* o : order) {
    const std::vector<double> al = o->alpha.value();
    const std::vector<double> li = o->light.value();
    const std::vector<double> po = o->position.value();
    const std::vector<double> zo = o->zoom.value();
    const auto cut = [](double v) { return std::isfinite(v) && v > -2147483648.0 && v < 2147483648.0 ? static_cast<int>(v) : 0; };
    char line[512];
    std::snprintf(line, sizeof line,
                  "layer %3lld uid %4lld %-28s alpha %.2f light %.2f/%.2f/%.2f pos (%.1f, %.1f) zoom (%.2f, %.2f) rect "
                  "(%d, %d, %d, %d)",
                  static_cast<long long>(o->layer), static_cast<long long>(o->uid),
                  o->name.empty() ? "(plain)" : o->name.c_str(), al[0], li[0], li[1], li[2], po[0], po[1], zo[0], zo[1],
                  cut(o->src_x), cut(o->src_y), cut(o->src_w), cut(o->src_h));
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

}  // namespace ksn
