// The map screen's clock: a face, a second face whose opacity follows the time of day, and two
// hands, all system pictures drawn where the clock stands. The hour's angle, daylight level and face
// choices come from tables of the game's executable, read on the first time the clock is set.

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>

#include "graphics/graphics.hpp"

namespace ksn {

namespace {

constexpr std::uint32_t hour_angles_address = 0x28B398;   // 14 floats, half-turns of the long hand
constexpr std::uint32_t light_levels_address = 0x28A8D8;  // 24 floats
constexpr std::uint32_t face_choice_address = 0x28A938;   // 24 integers
constexpr std::uint32_t second_face_choice_address = 0x28A998;

constexpr std::int64_t face_index = 169;
constexpr std::int64_t long_hand_index = 170;
constexpr std::int64_t short_hand_index = 171;

// A table word read as an IEEE single. The tables are the user's file: a word that is no finite
// number would turn every value computed from it into NaN, so it reads as 0.
double table_float(const Graphics& graphics, std::uint32_t address) {
  const double value = std::bit_cast<float>(graphics.read_engine_u32(address));
  return std::isfinite(value) ? value : 0.0;
}

struct ClockObject final : ScreenObject {
  ScreenObject parts[4];  // face, second face, long hand, short hand
  double daylight = 1.0;
  bool tables_loaded = false;
  double hand_value = 0;  // the long hand's angle in half-turns; the hour is -hand_value / 2
  double hand_target = 0, hand_remaining = 0, hand_step = 0;
  double light_levels[24] = {};
  std::int32_t face_choice[24] = {};
  std::int32_t second_face_choice[24] = {};
  Picture face_pictures[3];
  std::string face_picture_names[3];

  std::unique_ptr<ScreenObject> clone() const override { return std::make_unique<ClockObject>(*this); }

  void update_daylight() {
    const double h = -hand_value * 0.5;
    // The whole hour and its fraction; fmod keeps a huge angle from a cast out of range.
    const double whole = std::trunc(h);
    const double f = h - whole;
    int i = static_cast<int>(std::fmod(whole, 24.0));
    if (i < 0) i += 24;
    daylight = (1 - f) * light_levels[i] + f * light_levels[(i + 1) % 24];
    show_face(parts[0], face_choice[i]);
    show_face(parts[1], second_face_choice[i]);
  }

  void show_face(ScreenObject& part, std::int32_t choice) const {
    if (choice < 0 || choice > 2 || !face_pictures[choice]) return;
    part.picture = face_pictures[choice];
    part.name = face_picture_names[choice];
  }

  void tick(double frames) override {
    tick_base(frames);
    parts[2].spin.step(frames);
    parts[3].spin.step(frames);
    if (tables_loaded && hand_remaining != 0) {
      // A step that is no positive number moves nothing, as for every other ramp.
      const double n = std::isfinite(frames) && frames > 0 ? frames : 0.0;
      hand_remaining = std::max(0.0, hand_remaining - n);
      // At the end the target itself, so that a step made huge by a tiny duration leaves no NaN.
      hand_value = hand_remaining > 0 ? hand_target - hand_remaining * hand_step : hand_target;
      update_daylight();
    }
  }

  void emit(DrawList& list) const override {
    DrawItem p;
    describe(p);
    if (!(p.alpha > 0)) return;
    for (int i = 0; i < 4; ++i) {
      const ScreenObject& part = parts[i];
      if (!part.picture) continue;
      DrawItem item;
      part.describe(item);
      item.layer = p.layer;
      item.order = p.order;
      item.x = p.x;
      item.y = p.y;
      item.zoom_x = p.zoom_x;
      item.zoom_y = p.zoom_y;
      item.alpha = p.alpha * (i == 1 ? daylight : 1.0);
      item.light_r = p.light_r;
      item.light_g = p.light_g;
      item.light_b = p.light_b;
      list.push_back(std::move(item));
    }
  }
};

// A system picture made through the engine's own factory and taken out of it again: the parts and
// face pictures of a clock are not objects of their own.
ScreenObject take_system_object(Graphics& graphics, std::int64_t index, std::int64_t sub, std::int64_t layer) {
  const std::int64_t uid = graphics.create_system_object(index, sub, layer);
  const auto found = graphics.objects.find(uid);
  ScreenObject copy = *found->second;
  graphics.objects.erase(found);
  return copy;
}

}  // namespace

bool is_clock_object(const ScreenObject& object) { return dynamic_cast<const ClockObject*>(&object) != nullptr; }

std::int64_t Graphics::create_clock(std::int64_t layer) {
  auto clock = std::make_unique<ClockObject>();
  clock->layer = layer;
  const std::int64_t indices[4] = {face_index, face_index, long_hand_index, short_hand_index};
  for (int i = 0; i < 4; ++i) clock->parts[i] = take_system_object(*this, indices[i], 0, layer);
  clock->src_w = clock->parts[0].src_w;
  clock->src_h = clock->parts[0].src_h;
  return add_object(std::move(clock));
}

void Graphics::set_clock_time(std::int64_t uid, std::int64_t hour, double frames) {
  auto* clock = dynamic_cast<ClockObject*>(find_object(uid));
  if (clock == nullptr || static_cast<std::uint64_t>(hour) > 13) return;
  const double a = table_float(*this, hour_angles_address + 4 * static_cast<std::uint32_t>(hour));
  clock->parts[2].spin.start(0, a, 0, frames);
  clock->parts[3].spin.start(0, a / 12, 0, frames);
  if (!clock->tables_loaded) {
    for (std::uint32_t h = 0; h < 24; ++h) {
      clock->light_levels[h] = table_float(*this, light_levels_address + 4 * h);
      clock->face_choice[h] = static_cast<std::int32_t>(read_engine_u32(face_choice_address + 4 * h));
      clock->second_face_choice[h] = static_cast<std::int32_t>(read_engine_u32(second_face_choice_address + 4 * h));
    }
    for (int s = 0; s < 3; ++s) {
      const ScreenObject face = take_system_object(*this, face_index, s, clock->layer);
      clock->face_pictures[s] = face.picture;
      clock->face_picture_names[s] = face.name;
    }
    clock->tables_loaded = true;
  }
  clock->hand_target = a;
  // The same rule as the hands' spins: a duration that is no finite positive number means at once
  // (an endless one would leave the ramp at infinity times nothing).
  if (std::isfinite(frames) && frames > 0) {
    clock->hand_step = (a - clock->hand_value) / frames;
    clock->hand_remaining = frames;
  } else {
    clock->hand_value = a;
    clock->hand_remaining = 0;
  }
  clock->update_daylight();
}

}  // namespace ksn
