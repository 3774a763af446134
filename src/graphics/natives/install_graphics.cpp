/*
 * Creates the graphics engine for a VM and fills the script classes' primitive tables with the
 * natives that drive it. Constant tables pair a class and number with a body name and its fixed
 * values; at install time each name is resolved to a function and packed with the engine pointer
 * and one shared set of icon cells. The engine is set up first, then the optional rows are bound,
 * then the required ones. The classes that copy another class's natives come last, since they need
 * its table filled. The classes must therefore be in the VM beforehand.
 */
#include "graphics/natives/install_graphics.hpp"

#include <stdexcept>
#include <string>
#include <utility>

#include "data/check.hpp"
#include "graphics/graphics.hpp"
#include "graphics/natives/graphics_natives.hpp"
#include "vm/vm.hpp"

namespace ksn {

namespace {

// Fixed values of the shared bodies: tracks 0 alpha (1 value), 1 light (3), 2 position (2), 3 zoom (2).
constexpr NativeBinding plain(std::string_view body) { return NativeBinding{body}; }
// Indexed by track number, so its order must match the track constants below and the numbering
// that NativeBinding describes.
constexpr std::int32_t track_values[4] = {1, 3, 2, 2};
// tween(position, with_part) gives track 2, two values, no rates and part true. The font keeps its
// default of -1.
constexpr NativeBinding tween(std::int32_t track, bool part = false) {
  return NativeBinding{"object_tween", track, track_values[track], 0, part};
}
// The light wobble takes one rate for its three colours.
constexpr NativeBinding wobble(std::int32_t track) {
  // wobble(light) gives three amplitude values and one rate, wobble(position) two of each.
  return NativeBinding{"object_wobble", track, track_values[track], track == 1 ? 1 : track_values[track]};
}
// The fields are filled by position, so the defaults before the font are written out to reach it.
// A field added to NativeBinding ahead of the font would shift these values.
constexpr NativeBinding font_char(std::int32_t font) { return NativeBinding{"font_char_create", -1, 0, 0, false, font}; }

// These double as track numbers and as indexes into track_values.
constexpr std::int32_t alpha = 0, light = 1, position = 2, zoom = 3;
constexpr bool with_part = true;

// The classes and numbers that every image of the game has.
constexpr GraphicsBinding bindings[] = {
    {"Sprite", 0, plain("native_true")},
    {"Sprite", 1, plain("sprite_create")},
    {"Sprite", 2, plain("object_copy_from")},
    {"Sprite", 3, plain("object_delete")},
    {"Sprite", 4, plain("sprite_set_picture")},
    {"Sprite", 5, plain("sprite_set_source_rect")},
    {"Sprite", 6, plain("object_set_layer")},
    {"Sprite", 7, plain("object_frames_left")},
    {"Sprite", 8, tween(light, with_part)},
    {"Sprite", 9, tween(alpha, with_part)},
    {"Sprite", 10, tween(position, with_part)},
    {"Sprite", 11, tween(zoom, with_part)},
    {"Sprite", 12, plain("object_spin")},
    {"Sprite", 13, wobble(alpha)},
    {"Sprite", 14, wobble(light)},
    {"Sprite", 15, wobble(position)},
    {"Sprite", 16, wobble(zoom)},
    {"Sprite", 17, plain("object_finish_tweens")},
    {"Sprite", 18, plain("object_set_paused")},

    {"FontChar", 0, font_char(0)},
    {"FontChar", 1, plain("object_delete")},
    {"FontChar", 2, plain("object_frames_left")},
    {"FontChar", 3, tween(alpha)},
    {"FontChar", 4, tween(position)},
    {"FontChar", 5, tween(zoom)},
    {"FontChar", 6, plain("font_char_set_code")},
    {"FontChar", 7, wobble(alpha)},
    {"FontChar", 8, wobble(position)},
    {"FontChar", 9, wobble(zoom)},
    {"FontChar", 10, tween(light)},
    {"FontCharEx", 0, font_char(0)},
    {"FontChar2", 0, font_char(1)},
    {"FontChar2", 1, plain("object_set_layer")},

    {"BG_Picture", 0, plain("bg_preload")},
    {"BG_Picture", 1, plain("bg_create")},
    {"BG_Picture", 2, plain("object_copy_from")},
    {"BG_Picture", 3, plain("object_delete")},
    {"BG_Picture", 4, plain("object_frames_left")},
    {"BG_Picture", 5, plain("bg_set_picture")},
    {"BG_Picture", 6, plain("object_set_layer")},
    {"BG_Picture", 7, tween(light)},
    {"BG_Picture", 8, tween(alpha)},
    {"BG_Picture", 9, tween(position)},
    {"BG_Picture", 10, tween(zoom)},
    {"BG_Picture", 11, wobble(alpha)},
    {"BG_Picture", 12, wobble(position)},
    {"BG_Picture", 13, wobble(zoom)},
    {"BG_Picture", 14, plain("object_spin")},
    {"BG_Picture", 15, plain("object_finish_tweens")},
    {"BG_Picture", 16, plain("object_set_paused")},

    {"ActorPicture", 0, plain("actor_preload")},
    {"ActorPicture", 1, plain("actor_create")},
    {"ActorPicture", 2, plain("object_delete")},
    {"ActorPicture", 3, plain("object_frames_left")},
    {"ActorPicture", 4, plain("actor_set_character")},
    {"ActorPicture", 5, plain("object_set_layer")},
    {"ActorPicture", 6, tween(light)},
    {"ActorPicture", 7, tween(alpha)},
    {"ActorPicture", 8, tween(position)},
    {"ActorPicture", 9, tween(zoom)},
    {"ActorPicture", 10, plain("actor_set_expression")},
    {"ActorPicture", 11, plain("actor_set_overlay_a")},
    {"ActorPicture", 12, plain("actor_overlay_a_frames_left")},
    {"ActorPicture", 13, plain("actor_set_overlay_b")},
    {"ActorPicture", 14, plain("actor_overlay_b_frames_left")},
    {"ActorPicture", 15, plain("actor_blink")},
    {"ActorPicture", 16, plain("actor_set_mouth")},
    {"ActorPicture", 17, plain("actor_set_lip_sync")},
    {"ActorPicture", 18, wobble(alpha)},
    {"ActorPicture", 19, wobble(position)},
    {"ActorPicture", 20, wobble(zoom)},
    {"ActorPicture", 21, plain("object_finish_tweens")},
    {"ActorPicture", 22, plain("actor_face_point")},
    {"ActorPicture", 23, plain("object_get_zoom")},
    {"ActorPicture", 24, plain("object_set_paused")},
    {"ActorPicture", 25, plain("actor_hide_under")},

    {"ExtraPicture", 0, plain("extra_preload")},
    {"ExtraPicture", 1, plain("extra_create")},
    {"ExtraPicture", 2, plain("object_delete")},
    {"ExtraPicture", 3, plain("object_frames_left")},
    {"ExtraPicture", 4, plain("extra_set_body")},
    {"ExtraPicture", 5, plain("object_set_layer")},
    {"ExtraPicture", 6, tween(light, with_part)},
    {"ExtraPicture", 7, tween(alpha)},
    {"ExtraPicture", 8, tween(position)},
    {"ExtraPicture", 9, tween(zoom)},
    {"ExtraPicture", 10, wobble(alpha)},
    {"ExtraPicture", 11, wobble(position)},
    {"ExtraPicture", 12, wobble(zoom)},
    {"ExtraPicture", 13, plain("object_spin")},
    {"ExtraPicture", 14, plain("object_finish_tweens")},
    {"ExtraPicture", 15, plain("object_set_paused")},

    {"StructPicture", 0, plain("extra_create")},
    {"StructPicture", 1, plain("object_spin")},
    {"StandExt", 0, plain("stand_ext_create")},

    {"CutInWindow", 0, plain("cut_in_create")},
    {"CutInWindow", 1, plain("cut_in_set_frame")},
    {"Balloon", 0, plain("native_true")},
    {"Balloon", 1, plain("balloon_create")},
    {"LightBall", 0, plain("native_true")},
    {"LightBall", 1, plain("light_ball_create")},
    {"NodeMapNaviBase", 0, plain("native_true")},
    {"NodeMapNaviBase", 1, plain("navi_create")},
    {"NodeMapNaviBase", 2, plain("navi_paint_cell")},
    {"ClockIcon", 0, plain("native_true")},
    {"ClockIcon", 1, plain("clock_create")},
    {"ClockIcon", 3, plain("clock_set_time")},

    {"SnowEffect", 0, plain("snow_create")},
    {"SnowEffect", 1, plain("object_delete")},
    {"SnowEffect", 2, plain("object_set_layer")},
    {"SnowEffect", 3, plain("snow_set_density")},
    {"SnowEffect", 4, plain("object_frames_left")},
    {"SnowEffect", 5, tween(alpha)},
    {"SnowEffect", 6, plain("snow_set_angles")},
    {"SnowEffect", 7, plain("snow_set_view")},
    {"SnowEffect", 8, plain("object_finish_tweens")},

    {"EventPicture", 0, plain("event_picture_preload")},
    {"EventPicture", 1, plain("event_picture_create")},
    {"EventPicture", 2, plain("event_picture_set_mouth")},
    {"EventPicture", 3, plain("event_picture_set_lip_sync")},
};

// Classes and numbers that only some images have; a missing class leaves them unbound.
constexpr GraphicsBinding optional_bindings[] = {
    {"NodeMapIcon", 0, plain("node_icon_create")},
    {"NodeMapIcon", 1, plain("node_icon_delete")},
    {"NodeMapIcon", 2, plain("node_icon_set_code")},
    {"NodeMapIcon", 3, plain("node_icon_show")},
    {"NodeMapIcon", 4, plain("node_icon_hide")},
    {"NodeMapIcon", 5, plain("node_icon_place")},
    {"NodeMapIcon", 6, plain("node_icon_hide_now")},
    {"NodeMapIcon", 7, plain("return_receiver")},
    {"ClockIcon", 2, plain("clock_set_hour")},
    {"R7Q_Script", 0, plain("script_clear_objects")},
};

// Turns a table row into a callable native. The row's binding is copied and the cells are held by
// shared pointer, but the engine is a plain pointer that relies on the VM keeping its owner.
GraphicsNative make_native(const GraphicsBinding& row, Graphics* graphics, const std::shared_ptr<NodeIconCells>& cells) {
  const NativeBody body = native_body(row.binding.body);
  // A misspelt body name is caught here, during installation, with the name in the message, rather
  // than when a script first calls the native.
  check(body != nullptr, "graphics native without a body: " + std::string(row.binding.body));
  return GraphicsNative{row.binding, body, graphics, cells};
}

// For required classes: a missing one throws, where the optional rows are just skipped. A native
// already bound under the number is replaced.
void bind_graphics_native(VM& vm, std::string_view class_name, std::int32_t number, PrimitiveNative native) {
  ClassObj* cls = vm.find_class(class_name);
  if (cls == nullptr) throw std::runtime_error("class missing: " + std::string(class_name));
  cls->primitives[number] = std::move(native);
}

}  // namespace

// Both tables have static storage, so the spans stay valid for the whole run.
std::span<const GraphicsBinding> graphics_bindings() { return bindings; }
std::span<const GraphicsBinding> optional_graphics_bindings() { return optional_bindings; }

// A linear search in family order, where the first match wins, so a name used in two families
// would reach only the earlier one. make_native stores the result, so calling a bound native needs
// no search.
NativeBody native_body(std::string_view name) {
  // The list holds the family functions themselves; each is called only when its turn comes.
  for (const auto family : {object_native_bodies, picture_native_bodies, effect_native_bodies, actor_native_bodies,
                            icon_native_bodies}) {
    for (const NamedBody& entry : family()) {
      if (entry.name == name) return entry.body;
    }
  }
  return nullptr;
}

// Returns a shared pointer to the engine that the VM also holds. If a required class is missing
// this throws partway, leaving the engine set and the rows before it bound.
std::shared_ptr<Graphics> install_graphics(VM& vm) {
  auto engine = std::make_shared<Graphics>(vm.game_root);
  // This share keeps the engine alive for vm.graphics and for the plain pointer inside each
  // native, so it must not be dropped while those can still be used.
  vm.graphics_owner = engine;
  vm.graphics = engine.get();
  // One set of cells serves every native made below. That is how the hour stored by clock_set_hour
  // reaches the icons that node_icon_create added; separate cells would cut the two apart.
  auto cells = std::make_shared<NodeIconCells>();

  // Each row is tested by itself. ClockIcon appears in both tables: number 2 is bound here, and 0,
  // 1 and 3 with the required rows.
  for (const GraphicsBinding& row : optional_bindings) {
    if (ClassObj* cls = vm.find_class(row.class_name)) cls->primitives[row.number] = make_native(row, engine.get(), cells);
  }
  // No test for a missing class here: the first one not found ends the installation with an
  // exception.
  for (const GraphicsBinding& row : bindings) {
    bind_graphics_native(vm, row.class_name, row.number, make_native(row, engine.get(), cells));
  }
  // This has to follow the loop above, which fills the ExtraPicture table being copied.
  if (ClassObj* gallery = vm.find_class("GalleryPicture")) {
    // Not tested for null, because the required rows include ExtraPicture and would have thrown
    // without it.
    const ClassObj* extra = vm.find_class("ExtraPicture");
    // Copied number by number, so a GalleryPicture primitive under a number that ExtraPicture
    // lacks is kept. The copies share the same icon cells and engine.
    for (const auto& [number, native] : extra->primitives) gallery->primitives[number] = native;
  }

  // The program's own options menu draws its boxes as sprites and its texts as characters of the
  // game's menu font: its classes take the engine's natives of those two classes, number for number.
  for (const auto& [own, engine_class] : {std::pair{"PortSprite", "Sprite"}, std::pair{"PortText", "FontChar"}}) {
    // Here the whole table is assigned, so anything bound to the class earlier is lost. Sprite and
    // FontChar are sure to exist, as their required rows have been bound by now.
    if (ClassObj* cls = vm.find_class(own)) cls->primitives = vm.find_class(engine_class)->primitives;
  }

  // The hook captures nothing and reaches the engine through the VM it is given, so it holds no
  // extra share of it. Each call advances the objects by a step of 1.0.
  vm.tick_hook = [](VM& v) { v.graphics->tick_all(1.0); };
  return engine;
}

}  // namespace ksn
