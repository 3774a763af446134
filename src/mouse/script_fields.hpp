#pragma once
// Reading the game's script objects by field name, and finding the menu methods that the script
// threads are running. Everything here tolerates any value: a missing field or one of the wrong
// kind gives the caller's default, and nothing throws.

#include <cstdint>
#include <string_view>
#include <vector>

#include "graphics/screen_object.hpp"
#include "render/scene.hpp"
#include "vm/thread.hpp"
#include "vm/value.hpp"

namespace ksn {

class VM;

// The field of that name inside the object (walking the class and its superclasses, in the order of
// each class source's variable table); null when the value is not an Object or has no such field.
// Only the first entry of the name whose index lies inside the object counts.
Value* ivar_by_name(const Value& object, std::string_view name);

// Integer value, Float truncated toward zero, else the default.
std::int64_t field_int(const Value& object, std::string_view name, std::int64_t fallback);
// Integer converted or Float, else the default.
double field_number(const Value& object, std::string_view name, double fallback);
// True unless the field is missing, Nil or False.
bool field_flag(const Value& object, std::string_view name);
// The field itself, Nil when missing.
Value field_value(const Value& object, std::string_view name);

// The uid of a script object: its first instance variable when that is an Integer, else 0.
std::int64_t uid_of(const Value& object);

// An Array's elements, or the first min(tailIndex, size) elements of a collection object's
// anArray (a negative tailIndex counts as 0); anything else gives nothing.
std::vector<Value> collection_values(const Value& v);

// Whether the value is an Object whose class, or one of its superclasses, is the named class.
bool is_instance_of(VM& vm, const Value& v, std::string_view class_name);

// The class that VM::find_class builds for the name, null when it is missing or cannot be built.
ClassObj* find_class_quietly(VM& vm, std::string_view name);

struct FrameMatch {
  Thread* thread = nullptr;
  std::size_t frame_index = 0;
  const CallFrame* frame = nullptr;
  // Value-stack slot base + k of the frame, null when it lies beyond the stack.
  const Value* slot(std::int64_t k) const;
};

// Whether the frame runs class_name.method_name.
bool frame_runs(const CallFrame& frame, std::string_view class_name, std::string_view method_name);
// The first live thread of the run list with a frame among its top four that runs the method and
// whose base lies inside the value stack.
bool find_frame(VM& vm, std::string_view class_name, std::string_view method_name, FrameMatch& out);
// The same with only each thread's top frame looked at.
bool find_top_frame(VM& vm, std::string_view class_name, std::string_view method_name, FrameMatch& out);

// The first (or, with last set, the last) item of the list with that owner; null for uid 0.
const DrawItem* item_of_uid(const Scene& list, std::int64_t uid, bool last = false);

// Half extents of an item as drawn. Items that show a picture are scaled by the script's screen
// scale over the view scale; plain rectangles (no picture) are already in game units. Every driver
// sizes items through this one rule.
struct HalfSize {
  double w = 0, h = 0;
};
HalfSize drawn_half_size(const DrawItem& item);
bool pointer_on(const DrawItem& item, double x, double y);
inline bool item_visible(const DrawItem& item) { return item.alpha > 0.5; }

// The design-to-picture mapping of an interface group, taken from a reference item.
struct GroupMap {
  double s = 1, ox = 0, oy = 0;
  double x(double design) const { return (design - ox) * s + ox; }
  double y(double design) const { return (design - oy) * s + oy; }
};
GroupMap group_map(const Scene& list, const DrawItem& reference);

}  // namespace ksn
