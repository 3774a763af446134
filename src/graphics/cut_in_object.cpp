// The cut-in window: a small square with a back and a main picture, the actors that hide under it
// drawn inside it and clipped to it, and a frame on top. Every item carries the window's layer and
// order key, so the stable sort keeps them in the order emitted.

#include <algorithm>

#include "graphics/graphics.hpp"
#include "graphics/object_kinds.hpp"

namespace ksn {

namespace {

constexpr double window_side = 268;  // picture pixels; 134 game units
constexpr double half_side = 134 / 2.0;

// A copy of p showing the whole picture, its zoom scaled so the picture fills the window.
DrawItem window_item(const DrawItem& p, const Picture& picture) {
  DrawItem item = p;
  item.picture = picture;
  item.src_x = item.src_y = 0;
  item.src_w = picture->width;
  item.src_h = picture->height;
  if (picture->width > 0) item.zoom_x *= window_side / picture->width;
  if (picture->height > 0) item.zoom_y *= window_side / picture->height;
  return item;
}

void set_light(DrawItem& item, const double light[3]) {
  item.light_r = light[0];
  item.light_g = light[1];
  item.light_b = light[2];
}

struct CutInWindowObject final : ScreenObject {
  explicit CutInWindowObject(const Graphics* owner) : graphics(owner) {}

  const Graphics* graphics;  // the owning engine, not owned
  Picture frame_picture;
  Picture back_picture;
  double tint[3] = {1, 1, 1};
  double back_tint[3] = {1, 1, 1};

  std::unique_ptr<ScreenObject> clone() const override { return std::make_unique<CutInWindowObject>(*this); }

  void emit(DrawList& list) const override {
    DrawItem p;
    describe(p);
    if (!(p.alpha > 0)) return;
    const double x0 = 480 + p.x - p.zoom_x * half_side;
    const double x1 = 480 + p.x + p.zoom_x * half_side;
    const double y0 = 272 + p.y - p.zoom_y * half_side;
    const double y1 = 272 + p.y + p.zoom_y * half_side;

    if (back_picture) {
      DrawItem back = window_item(p, back_picture);
      set_light(back, back_tint);
      list.push_back(std::move(back));
    }
    if (picture) {
      DrawItem main = window_item(p, picture);
      set_light(main, tint);
      list.push_back(std::move(main));
    }
    for (const auto& [uid, object] : graphics->objects) {
      const auto* actor = dynamic_cast<const ActorObject*>(object.get());
      if (actor == nullptr || actor->hide_under != this->uid) continue;
      emit_inside(*actor, p, {x0, y0, x1, y1}, list);
    }
    if (frame_picture) list.push_back(window_item(p, frame_picture));
  }

  // The actor's items moved from its own layout into the window's, scaled with it and clipped.
  void emit_inside(const ActorObject& actor, const DrawItem& p, const std::array<double, 4>& box,
                   DrawList& list) const {
    DrawList items;
    actor.emit(items);
    double pp[2];
    double pz[2];
    actor.placement(pp, pz);
    const std::vector<double> at = actor.position.value();
    const std::vector<double> z = actor.zoom.value();
    const double h = z[0] * 0.9072 * p.zoom_x;
    const double i = z[1] * 0.95256 * p.zoom_y;
    const double j = (at[0] * 0.6 + actor.anchor_x) * h + p.x;
    const double k = (at[1] * 0.63 + 48 + actor.anchor_y + 3) * i + p.y;
    const double sx = pz[0] != 0 ? (2 * h / 3.2) / pz[0] : 0;
    const double sy = pz[1] != 0 ? (2 * i / 3.2) / pz[1] : 0;
    for (DrawItem& q : items) {
      q.x = (q.x - pp[0]) * sx + j;
      q.zoom_x *= sx;
      q.y = (q.y - pp[1]) * sy + k;
      q.zoom_y *= sy;
      q.scroll_weight = p.scroll_weight;
      q.unscaled = p.unscaled;
      q.alpha = p.alpha * q.alpha;
      q.layer = layer;
      q.order = sequence;
      q.clip = true;
      q.clip_x0 = box[0];
      q.clip_y0 = box[1];
      q.clip_x1 = box[2];
      q.clip_y1 = box[3];
      list.push_back(std::move(q));
    }
  }
};

}  // namespace

std::int64_t Graphics::create_cut_in(std::int64_t layer) {
  auto window = std::make_unique<CutInWindowObject>(this);
  window->layer = layer;
  window->frame_picture = system_picture(321, 0);
  window->picture = system_picture(322, 0);
  window->back_picture = system_picture(322, 0);
  window->src_w = window_side;
  window->src_h = window_side;
  return add_object(std::move(window));
}

bool is_cut_in_object(const ScreenObject& object) {
  return dynamic_cast<const CutInWindowObject*>(&object) != nullptr;
}

bool Graphics::set_cut_in_frame(ScreenObject& object, const std::array<double, 6>& values) {
  auto* window = dynamic_cast<CutInWindowObject*>(&object);
  if (window == nullptr) return false;
  std::copy(values.begin(), values.begin() + 3, window->tint);
  std::copy(values.begin() + 3, values.end(), window->back_tint);
  return true;
}

}  // namespace ksn
