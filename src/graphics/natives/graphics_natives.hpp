#pragma once
// Internals of the graphics natives: the function object every binding holds, the argument and
// receiver readings they share, and the bodies by family. Only the natives' own files and their
// tests include this; the host knows install_graphics alone.
//
// A native finds its receiver at stack[base] and argument k at stack[base + k]. It reads only the
// arguments it needs, never pops or pushes, and answers the receiver unless it is a query. A read
// past the stack or past the receiver's instance variables throws std::out_of_range with the text
// "invalid vector subscript" (one text on every standard library), which ends the script run.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "vm/value.hpp"
#include "vm/value_stack.hpp"

namespace ksn {

class Graphics;
class VM;
struct ScreenObject;

// An icon of the node map: a record of its own that shows itself through up to eight system-picture
// objects (part 0 on top, part 6 at the bottom).
struct NodeIcon {
  std::int64_t layer = 0;
  std::array<std::int32_t, 8> pictures{};
  std::array<std::int32_t, 8> subs{};
  std::array<std::int64_t, 8> uids{};
  double x = 0, y = 0;
  double zoom = 1;
  double alpha = 1;
  bool dim_part2 = false;
  bool bob_part2 = false;
  bool shown = false;
  double light_level = 0;
};

// The two cells that the icon natives and the clock hour share: icons by id, and the hand value of
// the hour last announced.
struct NodeIconCells {
  std::map<std::int64_t, NodeIcon> icons;
  double clock_value = 0;
};

// What one binding fixes for a shared body.
struct NativeBinding {
  std::string_view body;  // the body's name, as the binding table gives it
  std::int32_t track = -1;  // object_tween / object_wobble: 0 alpha, 1 light, 2 position, 3 zoom
  std::int32_t values = 0;  // tween values, or wobble amplitude values
  std::int32_t rates = 0;   // wobble rate values
  bool part = false;        // object_tween reads a part argument
  std::int32_t font = -1;   // font_char_create
};

// One call of a native: the engine, the icon cells and the stack around the receiver.
struct NativeCall {
  VM& vm;
  Graphics& graphics;
  NodeIconCells& cells;
  ValueStack& stack;
  std::int64_t base;
  const NativeBinding& binding;

  Value& receiver() const { return stack[static_cast<std::size_t>(base)]; }
  // Argument k (from 1); throws "invalid vector subscript" beyond the stack.
  const Value& arg(std::int64_t k) const;
  // Receiver field k (an instance variable from 0); throws "invalid vector subscript" when the
  // receiver is no script object or has fewer variables.
  Value& field(std::int64_t k) const;
  // The screen object whose uid receiver field 0 holds; null when the field is no Integer or no
  // object has that uid.
  ScreenObject* object() const;
};

using NativeBody = Value (*)(const NativeCall& call);

// The PrimitiveNative of every graphics binding. The engine is the machine's own (VM owns it), so
// the plain pointer lives as long as the tables that hold this.
struct GraphicsNative {
  NativeBinding binding;
  NativeBody body = nullptr;
  Graphics* graphics = nullptr;
  std::shared_ptr<NodeIconCells> cells;

  Value operator()(VM& vm, Thread& thread, ValueStack& stack, std::int64_t base, const Method& caller) const;
};

// Argument readings: an Integer, else the default; a real from an Integer or a Float, else 0.0; a
// flag that is false only for Nil, False and the Integer 0.
std::int64_t integer_or(const Value& v, std::int64_t fallback);
double real_of(const Value& v);
bool flag_of(const Value& v);
// An easing argument (Integer, else -1) as Tween::start takes it: 1 decelerates, 2 accelerates,
// every other value is linear.
int easing_of(const Value& v);

// The bodies by name, each family in its own file. Returns null for a name that has no body.
NativeBody native_body(std::string_view name);

struct NamedBody {
  std::string_view name;
  NativeBody body;
};
std::span<const NamedBody> object_native_bodies();   // shared screen-object natives
std::span<const NamedBody> picture_native_bodies();  // sprites, backgrounds, text, event pictures
std::span<const NamedBody> effect_native_bodies();   // balloon, light ball, cut-in, snow, navigator, clock
std::span<const NamedBody> actor_native_bodies();    // character pictures
std::span<const NamedBody> icon_native_bodies();     // node-map icons and the clock hour

// One row of the binding table.
struct GraphicsBinding {
  std::string_view class_name;
  std::int32_t number;
  NativeBinding binding;
};
// Every binding made unconditionally, in binding order.
std::span<const GraphicsBinding> graphics_bindings();
// The bindings made only when their class is in the image (the GalleryPicture copies aside).
std::span<const GraphicsBinding> optional_graphics_bindings();

}  // namespace ksn
