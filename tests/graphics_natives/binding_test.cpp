// install_graphics: every class and number bound to the body it must have (a wrong number would
// be answered silently by the default primitive), the optional classes, the "class missing"
// failure, the default tick hook and one engine per machine.

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <utility>

#include "graphics/natives/graphics_natives.hpp"
#include "support/expect_error.hpp"
#include "support/graphics_natives_machine.hpp"

namespace ksn {
namespace {

using test::integer;
using test::NativesGame;
using test::NativesMachine;

struct Expected {
  const char* body;
  std::int32_t track = -1, values = 0, rates = 0;
  bool part = false;
  std::int32_t font = -1;
};

Expected tw(std::int32_t track, std::int32_t values, bool part = false) { return {"object_tween", track, values, 0, part}; }
Expected wb(std::int32_t track, std::int32_t amplitudes, std::int32_t rates) {
  return {"object_wobble", track, amplitudes, rates};
}
Expected fc(std::int32_t font) { return {"font_char_create", -1, 0, 0, false, font}; }

// Written out from the class tables, not from the binding code: class, then its numbers in order.
const std::map<std::string, std::vector<Expected>>& expected_bindings() {
  static const std::map<std::string, std::vector<Expected>> table = {
      {"Sprite",
       {{"native_true"}, {"sprite_create"}, {"object_copy_from"}, {"object_delete"}, {"sprite_set_picture"},
        {"sprite_set_source_rect"}, {"object_set_layer"}, {"object_frames_left"}, tw(1, 3, true), tw(0, 1, true),
        tw(2, 2, true), tw(3, 2, true), {"object_spin"}, wb(0, 1, 1), wb(1, 3, 1), wb(2, 2, 2), wb(3, 2, 2),
        {"object_finish_tweens"}, {"object_set_paused"}}},
      {"FontChar",
       {fc(0), {"object_delete"}, {"object_frames_left"}, tw(0, 1), tw(2, 2), tw(3, 2), {"font_char_set_code"},
        wb(0, 1, 1), wb(2, 2, 2), wb(3, 2, 2), tw(1, 3)}},
      {"FontCharEx", {fc(0)}},
      {"FontChar2", {fc(1), {"object_set_layer"}}},
      {"BG_Picture",
       {{"bg_preload"}, {"bg_create"}, {"object_copy_from"}, {"object_delete"}, {"object_frames_left"},
        {"bg_set_picture"}, {"object_set_layer"}, tw(1, 3), tw(0, 1), tw(2, 2), tw(3, 2), wb(0, 1, 1), wb(2, 2, 2),
        wb(3, 2, 2), {"object_spin"}, {"object_finish_tweens"}, {"object_set_paused"}}},
      {"ActorPicture",
       {{"actor_preload"}, {"actor_create"}, {"object_delete"}, {"object_frames_left"}, {"actor_set_character"},
        {"object_set_layer"}, tw(1, 3), tw(0, 1), tw(2, 2), tw(3, 2), {"actor_set_expression"},
        {"actor_set_overlay_a"}, {"actor_overlay_a_frames_left"}, {"actor_set_overlay_b"},
        {"actor_overlay_b_frames_left"}, {"actor_blink"}, {"actor_set_mouth"}, {"actor_set_lip_sync"}, wb(0, 1, 1),
        wb(2, 2, 2), wb(3, 2, 2), {"object_finish_tweens"}, {"actor_face_point"}, {"object_get_zoom"},
        {"object_set_paused"}, {"actor_hide_under"}}},
      {"ExtraPicture",
       {{"extra_preload"}, {"extra_create"}, {"object_delete"}, {"object_frames_left"}, {"extra_set_body"},
        {"object_set_layer"}, tw(1, 3, true), tw(0, 1), tw(2, 2), tw(3, 2), wb(0, 1, 1), wb(2, 2, 2), wb(3, 2, 2),
        {"object_spin"}, {"object_finish_tweens"}, {"object_set_paused"}}},
      {"StructPicture", {{"extra_create"}, {"object_spin"}}},
      {"StandExt", {{"stand_ext_create"}}},
      {"EventPicture",
       {{"event_picture_preload"}, {"event_picture_create"}, {"event_picture_set_mouth"},
        {"event_picture_set_lip_sync"}}},
      {"CutInWindow", {{"cut_in_create"}, {"cut_in_set_frame"}}},
      {"Balloon", {{"native_true"}, {"balloon_create"}}},
      {"LightBall", {{"native_true"}, {"light_ball_create"}}},
      {"SnowEffect",
       {{"snow_create"}, {"object_delete"}, {"object_set_layer"}, {"snow_set_density"}, {"object_frames_left"},
        tw(0, 1), {"snow_set_angles"}, {"snow_set_view"}, {"object_finish_tweens"}}},
      {"NodeMapNaviBase", {{"native_true"}, {"navi_create"}, {"navi_paint_cell"}}},
      {"ClockIcon", {{"native_true"}, {"clock_create"}, {"clock_set_hour"}, {"clock_set_time"}}},
      {"NodeMapIcon",
       {{"node_icon_create"}, {"node_icon_delete"}, {"node_icon_set_code"}, {"node_icon_show"}, {"node_icon_hide"},
        {"node_icon_place"}, {"node_icon_hide_now"}, {"return_receiver"}}},
  };
  return table;
}

const GraphicsNative* graphics_native(const ClassObj* cls, std::int32_t number) {
  const auto found = cls->primitives.find(number);
  return found == cls->primitives.end() ? nullptr : found->second.target<GraphicsNative>();
}

void expect_bound(const ClassObj* cls, const std::vector<Expected>& numbers) {
  for (std::size_t n = 0; n < numbers.size(); ++n) {
    SCOPED_TRACE(cls->name + " " + std::to_string(n));
    const GraphicsNative* native = graphics_native(cls, static_cast<std::int32_t>(n));
    ASSERT_NE(native, nullptr) << "not a graphics native";
    const Expected& e = numbers[n];
    EXPECT_EQ(native->binding.body, e.body);
    EXPECT_EQ(native->body, native_body(e.body));
    EXPECT_EQ(native->binding.track, e.track);
    EXPECT_EQ(native->binding.values, e.values);
    EXPECT_EQ(native->binding.rates, e.rates);
    EXPECT_EQ(native->binding.part, e.part);
    EXPECT_EQ(native->binding.font, e.font);
  }
  // No number beyond the table holds a graphics native.
  for (const auto& [number, native] : cls->primitives) {
    if (number >= static_cast<std::int32_t>(numbers.size())) {
      EXPECT_EQ(native.target<GraphicsNative>(), nullptr) << cls->name << " " << number;
    }
  }
}

TEST(GraphicsBinding, EveryClassAndNumberHoldsItsBody) {
  NativesMachine m{NativesGame{}};
  for (const auto& [name, numbers] : expected_bindings()) expect_bound(m.vm().find_class(name), numbers);
  // GalleryPicture answers exactly like ExtraPicture; R7Q_Script 0 clears, its other numbers stay
  // the core natives'.
  expect_bound(m.vm().find_class("GalleryPicture"), expected_bindings().at("ExtraPicture"));
  const ClassObj* script = m.vm().find_class("R7Q_Script");
  ASSERT_NE(graphics_native(script, 0), nullptr);
  EXPECT_EQ(graphics_native(script, 0)->binding.body, "script_clear_objects");
  for (std::int32_t n = 1; n <= 8; ++n) EXPECT_EQ(graphics_native(script, n), nullptr) << n;
  // Every body has a name that the table knows, and all natives share the machine's engine.
  EXPECT_EQ(graphics_native(m.vm().find_class("Sprite"), 1)->graphics, m.vm().graphics);
}

// The default primitive answers the receiver: a number it still held would pass as a no-op.
TEST(GraphicsBinding, NoDefaultPrimitiveIsLeftInAGraphicsClass) {
  NativesMachine m{NativesGame{}};
  for (const DefaultPrimitiveRow& row : default_primitive_table) {
    const ClassObj* cls = m.vm().find_class(row.class_name);
    if (!expected_bindings().contains(std::string(row.class_name)) || cls == nullptr) continue;
    for (std::int32_t n = 0; n < row.count; ++n) {
      EXPECT_NE(graphics_native(cls, n), nullptr) << row.class_name << " " << n;
    }
  }
}

TEST(GraphicsBinding, OptionalClassesMayBeMissing) {
  NativesMachine m{test::game_without({"NodeMapIcon", "GalleryPicture", "R7Q_Script"})};
  EXPECT_EQ(m.vm().find_class("NodeMapIcon"), nullptr);
  EXPECT_EQ(m.vm().find_class("GalleryPicture"), nullptr);
  EXPECT_EQ(graphics_native(m.vm().find_class("ClockIcon"), 1)->binding.body, "clock_create");
  // ExtraPicture still spins, finishes and pauses.
  expect_bound(m.vm().find_class("ExtraPicture"), expected_bindings().at("ExtraPicture"));
}

TEST(GraphicsBinding, AMissingMandatoryClassStopsTheInstallation) {
  for (const auto& [name, numbers] : expected_bindings()) {
    if (name == "NodeMapIcon") continue;
    SCOPED_TRACE(name);
    NativesMachine m{test::game_without({name}), false};
    KSN_EXPECT_ERROR(install_graphics(m.vm()), "class missing: " + name);
    // The engine exists and the machine points at it even so.
    ASSERT_NE(m.vm().graphics, nullptr);
    EXPECT_EQ(m.vm().graphics_owner.get(), m.vm().graphics);
  }
}

// Before the fix every installation replaced one engine held for the whole process, so the first
// machine went on with a freed engine once a second one was installed.
TEST(GraphicsBinding, EveryMachineKeepsItsOwnEngine) {
  NativesMachine first{NativesGame{}};
  Graphics* first_engine = first.vm().graphics;
  NativesMachine second{NativesGame{}};
  EXPECT_NE(second.vm().graphics, first_engine);
  std::shared_ptr<Graphics> again = install_graphics(first.vm());
  const Value sprite = first.made("Sprite", 1, {integer(0), integer(0), integer(4)});
  EXPECT_EQ(first.vm().graphics, again.get());
  EXPECT_EQ(first.engine().objects.size(), 1u);
  EXPECT_TRUE(second.engine().objects.empty());
  EXPECT_NE(first.object(sprite), nullptr);
}

TEST(GraphicsBinding, TheDefaultTickHookTicksEveryObjectOneFrame) {
  NativesMachine m{NativesGame{}};
  const Value sprite = m.made("Sprite", 1, {integer(0), integer(0), integer(4)});
  m.call(sprite, 9, {test::real(0.0), integer(0), integer(4), integer(0)});  // fade out over 4 frames
  ASSERT_TRUE(m.vm().tick_hook);
  m.vm().tick_hook(m.vm());
  EXPECT_EQ(m.engine().frame_counter, 1);
  EXPECT_DOUBLE_EQ(m.object(sprite)->alpha.base.remaining, 3);
}

}  // namespace
}  // namespace ksn
