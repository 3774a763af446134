// Characters standing on screen: the composed picture, the eye and mouth animation, the voice's
// lip-sync, the overlay fades and the actor's own layout factors.
//
// Everything that shapes the picture is kept as indices and levels; the engine caches a
// composition under those values, so recomposing an unchanged state costs one map lookup.
// Script values reach these fields as doubles and integers of any size: every conversion to an
// integer goes through a clamp, and no count taken from them drives a loop.

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <limits>

#include "graphics/graphics.hpp"
#include "graphics/object_kinds.hpp"

namespace ksn {

namespace {

int mod4(std::int64_t v) { return static_cast<int>(((v % 4) + 4) % 4); }

// A real cut towards zero into lo .. hi; NaN gives lo.
int cut_into(double v, int lo, int hi) {
  if (!(v > lo)) return lo;
  if (v >= hi) return hi;
  return static_cast<int>(v);
}

int clamp_index(std::int64_t v) {
  return static_cast<int>(std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// An overlay level 0 .. 1 as one of the 17 blending levels.
int overlay_level(double level) { return cut_into(level * 16 + 0.5, 0, 16); }

// The second overlay's slide in whole units, halves to the even neighbour.
int overlay_slide(double slide) {
  const double rounded = std::nearbyint(slide);
  return std::isnan(rounded) ? 0 : cut_into(rounded, -(1 << 20), 1 << 20);
}

// Frames of a tick as the tracks take them: anything but a finite positive count advances nothing.
double tick_frames(double frames) { return std::isfinite(frames) && frames > 0 ? frames : 0.0; }

}  // namespace

std::unique_ptr<ActorObject> make_actor_object(Graphics& graphics, std::int64_t layer) {
  auto actor = std::make_unique<ActorObject>(&graphics);
  actor->layer = layer;
  actor->scroll_weight = 1.0;
  actor->src_w = 1024;
  actor->src_h = 1536;
  return actor;
}

ActorObject* as_actor(ScreenObject* object) { return dynamic_cast<ActorObject*>(object); }

std::optional<ActorDrawInfo> actor_draw_info(const ScreenObject& object) {
  const auto* actor = dynamic_cast<const ActorObject*>(&object);
  if (actor == nullptr) return std::nullopt;
  return ActorDrawInfo{actor->hide_under, actor->zoom.base.current[0]};
}

void ActorObject::set_character(std::int64_t number, std::int64_t costume, std::int64_t expression, double ax,
                                double ay) {
  // The tables take 32-bit numbers; a larger one must not wrap around into a real entry.
  const auto fits32 = [](std::int64_t v) { return v >= 0 && v <= std::numeric_limits<std::uint32_t>::max(); };
  std::pair<std::string, std::string> names;
  if (fits32(number) && fits32(costume) && fits32(expression)) {
    names = graphics->character_picture_names(static_cast<std::uint32_t>(number), static_cast<std::uint32_t>(costume),
                                              static_cast<std::uint32_t>(expression));
  }
  body_name = std::move(names.first);
  face_name = std::move(names.second);
  character = number;
  has_body = !body_name.empty();
  has_face = !face_name.empty();
  anchor_x = ax;
  anchor_y = ay;
  name = "actor " + (body_name.empty() ? std::string("None") : body_name);
  compose_picture();
  if (has_face) {
    // The shapes this expression blinks and talks through are composed ahead on a task, so that
    // no tick after the actor's first composes a canvas.
    std::vector<int> eyes, mouths;
    for (int value = 0; value < 3; ++value) {
      eyes.push_back(clamp_index(3 * std::int64_t{eye_expression} + value));
      mouths.push_back(clamp_index(3 * std::int64_t{mouth_expression} + value));
    }
    graphics->precompose_actor(has_body ? body_name : std::string(), face_name, eyes, mouths, 0.0, 0.0,
                               overlay_level(overlay_a_level), overlay_level(overlay_b_level),
                               overlay_slide(overlay_b_slide), true);
  }
}

void ActorObject::set_body_set(bool small, int a, int b) {
  char text[64];
  std::snprintf(text, sizeof text, "body/x%s_%c%c", small ? "s" : "l", static_cast<char>('A' + (a & 0xFF)),
                static_cast<char>('a' + (b & 0xFF)));
  body_name = text;
  has_body = true;
  face_name.clear();
  has_face = false;
  name = "extra " + body_name;
  anchor_x = anchor_y = base_x = base_y = 0;
  scroll_weight = 1.0;
  body_set_layout = true;
  compose_picture();
}

void ActorObject::compose_picture() {
  assert(graphics != nullptr && "an actor is made by make_actor_object");
  const int eye = clamp_index(3 * std::int64_t{eye_expression} + phase_value(eye_phase));
  const int mouth_value = lip_level >= 0 ? 2 - lip_level : phase_value(mouth_phase);
  const int mouth = clamp_index(3 * std::int64_t{mouth_expression} + mouth_value);
  const int slide = overlay_slide(overlay_b_slide);
  picture = graphics->compose_actor(has_body ? body_name : std::string(), has_face ? face_name : std::string(), eye,
                                    mouth, 0.0, 0.0, overlay_level(overlay_a_level), overlay_level(overlay_b_level),
                                    slide);
}

void ActorObject::set_mouth(int type, double interval) {
  const auto [phase, steps] = plan_phase_change(type, mouth_phase, false, 0);
  mouth_phase = phase;
  mouth_steps = steps;
  if (!(interval > 0)) {
    mouth_phase = mod4(std::int64_t{mouth_phase} + mouth_steps);
    mouth_steps = 0;
    compose_picture();
  } else {
    mouth_interval = interval;
    mouth_timer = 0;
  }
}

void ActorObject::tick(double frames) {
  if (paused) return;
  tick_base(frames);
  const double n = tick_frames(frames);
  bool changed = false;

  if (overlay_a_remaining > 0) {
    overlay_a_remaining = std::max(0.0, overlay_a_remaining - n);
    overlay_a_level = overlay_a_target - overlay_a_remaining * overlay_a_remaining * overlay_a_rate;
    changed = true;
  }
  if (overlay_b_remaining > 0) {
    overlay_b_remaining = std::max(0.0, overlay_b_remaining - n);
    overlay_b_level = overlay_b_target - overlay_b_remaining * overlay_b_remaining * overlay_b_rate;
    if (overlay_b_slide_rate != 0) overlay_b_slide = overlay_b_remaining * overlay_b_remaining * overlay_b_slide_rate;
    changed = true;
  }

  // Blinking waits while the actor fades.
  if (blink_steps != 0 && alpha.value()[0] >= 1) {
    if (eye_interval > eye_timer) {
      eye_timer += n;
    } else {
      eye_phase = mod4(std::int64_t{eye_phase} + 1);
      blink_steps -= 1;
      eye_timer -= eye_interval;
      changed = true;
    }
  }

  int lip = -1;
  if (lip_sync && graphics->lip_sync_hook && character >= 0) {
    lip = std::min(graphics->lip_sync_hook(static_cast<std::int32_t>(character)), 2);
  }
  if (lip >= 0) {
    // The voice holds the mouth: a pending change lands at once, underneath it.
    mouth_phase = mod4(std::int64_t{mouth_phase} + mouth_steps);
    mouth_steps = 0;
    mouth_shown = 2 - lip;
    mouth_timer = 0;
  } else {
    if (mouth_steps == 0 && phase_value(mouth_phase) != mouth_shown) {
      // The voice has stopped with the mouth in its last shape: walk back to the shape before it.
      const int value = phase_value(mouth_phase);
      mouth_phase = mouth_shown;
      set_mouth(value, cut_into(mouth_interval, 0, 65535));
      changed = true;
    }
    if (mouth_steps != 0) {
      if (mouth_interval > mouth_timer) {
        mouth_timer += n;
      } else {
        mouth_phase = mod4(std::int64_t{mouth_phase} + 1);
        mouth_timer -= mouth_interval;
        mouth_shown = phase_value(mouth_phase);
        mouth_steps -= 1;
        changed = true;
      }
    }
  }

  if (lip != lip_level) {
    lip_level = lip;
    compose_picture();
  } else if (changed) {
    compose_picture();
  }
}

void ActorObject::placement(double pos[2], double z[2]) const {
  const std::vector<double> p = position.value();
  const std::vector<double> s = zoom.value();
  if (!body_set_layout) {
    const double k = 1.215 * s[0];
    const double m = 1.2757500000000002 * s[1];
    pos[0] = k * (p[0] * 0.75 / 1.25 + anchor_x);
    pos[1] = (p[1] * 0.75 * 1.05 / 1.25 + 48 + anchor_y + 22.5) * m - 22.5;
    z[0] = k * 2 / 3.2;
    z[1] = m * 2 / 3.2;
  } else {
    z[0] = s[0] * 0.75;
    z[1] = s[1] * 0.8035714285714286;
    pos[0] = (p[0] * 0.5 + anchor_x) * 1.5 * s[0];
    pos[1] = (p[1] * 0.5 - 8 + anchor_y + 22.5) * 1.6071428571428572 * s[1] - 22.5;
  }
}

std::array<double, 2> ActorObject::position_point() const {
  const std::vector<double> p = position.value();
  return {base_x + p[0], base_y + p[1]};
}

std::array<double, 2> ActorObject::face_point() const {
  double dx = 0;
  double dy = 0;
  const std::vector<ZbRecord>& records = graphics->zb_records(has_face ? face_name : std::string());
  const auto region = std::find_if(records.begin(), records.end(), [](const ZbRecord& r) { return r.kind >= 3; });
  if (region != records.end()) {
    // The region's centre, halved from canvas pixels to game units, about the canvas centre.
    dx = ((region->width - 1) * 0.5 + region->x) * 0.5 + anchor_x - 256;
    dy = ((region->height - 1) * 0.5 + region->y) * 0.5 + anchor_y - 384;
  }
  const std::array<double, 2> q = position_point();
  const std::vector<double> s = zoom.value();
  return {(q[0] + dx) * s[0], (q[1] + dy + 30) * s[1] - 30};
}

}  // namespace ksn
