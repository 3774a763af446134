// The natives that create and re-picture the plain screen objects: sprites and stand pictures of
// system pictures, backgrounds, single text characters and event pictures with their mouths.

#include <cstdio>
#include <string>

#include "graphics/graphics.hpp"
#include "graphics/natives/graphics_natives.hpp"

namespace ksn {

namespace {

constexpr double view_scale = 2.0;  // pixels per game unit

std::int64_t int_arg(const NativeCall& c, std::int64_t k) { return integer_or(c.arg(k), 0); }

// Creation natives check receiver field 0 before they create, so that a receiver without fields
// fails with nothing made.
Value store_uid(const NativeCall& c, Value& slot, std::int64_t uid) {
  slot = make_integer(uid);
  return c.receiver();
}

Value sprite_create(const NativeCall& c) {
  Value& slot = c.field(0);
  const std::int64_t index = int_arg(c, 1), sub = int_arg(c, 2), layer = int_arg(c, 3);
  return store_uid(c, slot, c.graphics.create_system_object(index, sub, layer));
}

Value stand_ext_create(const NativeCall& c) {
  Value& slot = c.field(0);
  const std::int64_t index = int_arg(c, 1), sub = int_arg(c, 2), layer = int_arg(c, 3);
  const std::int64_t uid = c.graphics.create_system_object(index, sub, layer);
  // Drawn before everything else of its layer, whose sequence numbers start at 1.
  c.graphics.find_object(uid)->sequence = 0;
  return store_uid(c, slot, uid);
}

Value bg_create(const NativeCall& c) {
  Value& slot = c.field(0);
  const std::int64_t place = int_arg(c, 1), a = int_arg(c, 2), b = int_arg(c, 3), layer = int_arg(c, 4);
  return store_uid(c, slot, c.graphics.create_bg(place, a, b, layer));
}

Value font_char_create(const NativeCall& c) {
  Value& slot = c.field(0);
  // Last argument first: a short call fails before anything is made.
  const double zoom_y = real_of(c.arg(7)), zoom_x = real_of(c.arg(6));
  const double y = real_of(c.arg(5)), x = real_of(c.arg(4));
  const std::int64_t layer = int_arg(c, 3);
  const auto style = static_cast<std::int32_t>(static_cast<std::uint32_t>(int_arg(c, 2)));
  const std::int64_t code = int_arg(c, 1);
  return store_uid(c, slot, c.graphics.create_char(c.binding.font, code, style, layer, x, y, zoom_x, zoom_y));
}

Value event_picture_create(const NativeCall& c) {
  Value& slot = c.field(0);
  const std::int64_t event = int_arg(c, 1), number = int_arg(c, 2), letter = int_arg(c, 3) & 0xFF;
  const std::int64_t layer = int_arg(c, 4);
  return store_uid(c, slot, c.graphics.create_event_picture(event, number, letter, layer));
}

Value preload_named(const NativeCall& c, const char* name) {
  c.graphics.preload(name, 0);
  return make_bool(c.graphics.picture_exists(name));
}

Value bg_preload(const NativeCall& c) {
  char name[96];
  std::snprintf(name, sizeof name, "bg/%03lld_%lld%lld", static_cast<long long>(int_arg(c, 1)),
                static_cast<long long>(int_arg(c, 2)), static_cast<long long>(int_arg(c, 3)));
  return preload_named(c, name);
}

Value event_picture_preload(const NativeCall& c) {
  const std::int64_t event = int_arg(c, 1), number = int_arg(c, 2);
  // Only the low byte of the sum names the letter; it is taken before adding so that no script
  // value can overflow the addition.
  const char letter = static_cast<char>(static_cast<unsigned char>(97 + (int_arg(c, 3) & 0xFF)));
  char name[96];
  std::snprintf(name, sizeof name, "epi/e%llx_%02lld%c0", static_cast<unsigned long long>(event),
                static_cast<long long>(number), letter);
  return preload_named(c, name);
}

// Takes the picture, source rectangle and name of a temporary object into the receiver's object
// and removes the temporary one; everything else of the object stays.
void take_picture(Graphics& graphics, ScreenObject& object, std::int64_t temporary) {
  const auto found = graphics.objects.find(temporary);
  const ScreenObject& from = *found->second;
  object.picture = from.picture;
  object.src_x = from.src_x;
  object.src_y = from.src_y;
  object.src_w = from.src_w;
  object.src_h = from.src_h;
  object.name = from.name;
  graphics.objects.erase(found);
}

Value sprite_set_picture(const NativeCall& c) {
  if (ScreenObject* object = c.object()) {
    const std::int64_t index = int_arg(c, 1), sub = int_arg(c, 2);
    take_picture(c.graphics, *object, c.graphics.create_system_object(index, sub, object->layer));
  }
  return c.receiver();
}

Value bg_set_picture(const NativeCall& c) {
  if (ScreenObject* object = c.object()) {
    const std::int64_t place = int_arg(c, 1), a = int_arg(c, 2), b = int_arg(c, 3);
    take_picture(c.graphics, *object, c.graphics.create_bg(place, a, b, object->layer));
  }
  return c.receiver();
}

Value sprite_set_source_rect(const NativeCall& c) {
  if (ScreenObject* object = c.object()) {
    const double scale = object->picture ? view_scale : 1.0;
    object->src_x = real_of(c.arg(1)) * scale;
    object->src_y = real_of(c.arg(2)) * scale;
    object->src_w = real_of(c.arg(3)) * scale;
    object->src_h = real_of(c.arg(4)) * scale;
  }
  return c.receiver();
}

Value font_char_set_code(const NativeCall& c) {
  if (ScreenObject* object = c.object()) c.graphics.set_char_code(*object, int_arg(c, 1));
  return c.receiver();
}

Value event_picture_set_mouth(const NativeCall& c) {
  ScreenObject* object = c.object();
  if (object == nullptr || !is_talking_event_picture(*object)) return c.receiver();
  const std::int64_t speaker = int_arg(c, 1), type = int_arg(c, 2);
  set_event_picture_mouth(*object, speaker, type, real_of(c.arg(3)));
  return c.receiver();
}

Value event_picture_set_lip_sync(const NativeCall& c) {
  ScreenObject* object = c.object();
  if (object == nullptr || !is_talking_event_picture(*object)) return c.receiver();
  const std::int64_t speaker = int_arg(c, 1);
  set_event_picture_lip_sync(*object, speaker, flag_of(c.arg(2)));
  return c.receiver();
}

constexpr NamedBody bodies[] = {
    {"sprite_create", sprite_create},
    {"stand_ext_create", stand_ext_create},
    {"bg_create", bg_create},
    {"font_char_create", font_char_create},
    {"event_picture_create", event_picture_create},
    {"bg_preload", bg_preload},
    {"event_picture_preload", event_picture_preload},
    {"sprite_set_picture", sprite_set_picture},
    {"bg_set_picture", bg_set_picture},
    {"sprite_set_source_rect", sprite_set_source_rect},
    {"font_char_set_code", font_char_set_code},
    {"event_picture_set_mouth", event_picture_set_mouth},
    {"event_picture_set_lip_sync", event_picture_set_lip_sync},
};

}  // namespace

std::span<const NamedBody> picture_native_bodies() { return bodies; }

}  // namespace ksn
