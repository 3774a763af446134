/*
 * Turns script state into plain numbers, lists and screen boxes that can be tested against a
 * pointer. The named-field readers go through ivar_by_name and differ in how they convert what it
 * finds; uid_of reads slot 0 directly, and its result is the key that item_of_uid looks for in a
 * draw list. Both frame finders share one search with a different depth, and the match it fills
 * opens the method's stack slots. Returned pointers are borrowed from the VM or the list.
 */
#include "mouse/script_fields.hpp"

#include <algorithm>
#include <cmath>
#include <exception>

#include "render/display_values.hpp"
#include "vm/script_view.hpp"
#include "vm/sources.hpp"
#include "vm/vm.hpp"

namespace ksn {

Value* ivar_by_name(const Value& object, std::string_view name) {
  if (!object.is(ValueKind::Object) || !object.object()) return nullptr;
  ObjObj* obj = object.as<ObjObj>();
  for (const ClassObj* c = obj->cls; c; c = c->superclass) {
    if (!c->source) continue;
    for (const VarName& var : c->source->ivar_names) {
      if (var.name != name) continue;
      // An index outside the object does not end the search: a later entry or a superclass may
      // still supply the name.
      if (var.index >= 0 && static_cast<std::size_t>(var.index) < obj->ivars.size()) {
        return &obj->ivars[static_cast<std::size_t>(var.index)];
      }
    }
  }
  return nullptr;
}

namespace {

// Float to a 64-bit integer toward zero, saturating, so that a huge or NaN value stays defined.
std::int64_t truncate_float(double d) {
  if (std::isnan(d)) return 0;
  // The bounds sit just inside the 64-bit range (about 9.223e18), since casting a double beyond it
  // is undefined; 9.21e18 would fit but already saturates.
  if (d >= 9.2e18) return INT64_MAX;
  if (d <= -9.2e18) return INT64_MIN;
  return static_cast<std::int64_t>(d);
}

}  // namespace

std::int64_t field_int(const Value& object, std::string_view name, std::int64_t fallback) {
  const Value* v = ivar_by_name(object, name);
  if (!v) return fallback;
  if (v->is(ValueKind::Integer)) return v->as_integer();
  if (v->is(ValueKind::Float)) return truncate_float(v->as_float());
  return fallback;
}

double field_number(const Value& object, std::string_view name, double fallback) {
  const Value* v = ivar_by_name(object, name);
  if (!v) return fallback;
  if (v->is(ValueKind::Integer)) return static_cast<double>(v->as_integer());
  if (v->is(ValueKind::Float)) return v->as_float();
  return fallback;
}

bool field_flag(const Value& object, std::string_view name) {
  const Value* v = ivar_by_name(object, name);
  return v && is_true(*v);
}

Value field_value(const Value& object, std::string_view name) {
  const Value* v = ivar_by_name(object, name);
  return v ? *v : Value{};
}

std::int64_t uid_of(const Value& object) {
  if (!object.is(ValueKind::Object) || !object.object()) return 0;
  const ObjObj* obj = object.as<ObjObj>();
  if (obj->ivars.empty() || !obj->ivars[0].is(ValueKind::Integer)) return 0;
  return obj->ivars[0].as_integer();
}

std::vector<Value> collection_values(const Value& v) {
  if (v.is(ValueKind::Array) && v.object()) return v.as<ArrObj>()->items;
  if (!v.is(ValueKind::Object)) return {};
  const Value* items = ivar_by_name(v, "anArray");
  if (!items || !items->is(ValueKind::Array) || !items->object()) return {};
  const std::vector<Value>& all = items->as<ArrObj>()->items;
  // Clamped before the unsigned cast below, where -1 would become a huge count and select the
  // whole array. With 10 elements, a tailIndex of 3 gives 3, 12 gives 10, and a missing one gives
  // none.
  const std::int64_t tail = std::max<std::int64_t>(0, field_int(v, "tailIndex", 0));
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(tail), all.size()));
  return {all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n)};
}

ClassObj* find_class_quietly(VM& vm, std::string_view name) {
  try {
    return vm.find_class(name);
  } catch (...) {
    // A class that cannot be built (a superclass loop, a damaged method) is no menu of ours.
    return nullptr;
  }
}

bool is_instance_of(VM& vm, const Value& v, std::string_view class_name) {
  if (!v.is(ValueKind::Object) || !v.object()) return false;
  const ClassObj* wanted = find_class_quietly(vm, class_name);
  if (!wanted) return false;
  for (const ClassObj* c = v.as<ObjObj>()->cls; c; c = c->superclass) {
    // Classes are compared by address, not by name.
    if (c == wanted) return true;
  }
  return false;
}

const Value* FrameMatch::slot(std::int64_t k) const {
  if (!thread || !frame || k < 0) return nullptr;
  const std::int64_t at = frame->base + k;
  // With base 10 and 12 values on the stack, k = 1 is the last slot and k = 2 gives null.
  if (at < 0 || static_cast<std::uint64_t>(at) >= thread->stack.size()) return nullptr;
  return &thread->stack[static_cast<std::size_t>(at)];
}

bool frame_runs(const CallFrame& frame, std::string_view class_name, std::string_view method_name) {
  // The name tested is that of the method's owner, not of the receiver's class.
  return frame.method && frame.method->owner && frame.method->owner->name == class_name &&
         frame.method->name == method_name;
}

namespace {

bool base_inside(const Thread& t, const CallFrame& f) {
  return f.base >= 0 && static_cast<std::uint64_t>(f.base) < t.stack.size();
}

bool search(VM& vm, std::string_view class_name, std::string_view method_name, std::size_t depth, FrameMatch& out) {
  for (Thread* t : vm.run_list) {
    if (!t || t->finished || t->frames.empty()) continue;
    const std::size_t n = t->frames.size();
    for (std::size_t k = 0; k < std::min(depth, n); ++k) {
      // Counts down from the top frame: 6 frames at depth 4 are tried as 5, 4, 3, 2. A deep match
      // in an earlier thread wins over a top frame in a later one.
      const std::size_t index = n - 1 - k;
      const CallFrame& f = t->frames[index];
      if (!frame_runs(f, class_name, method_name) || !base_inside(*t, f)) continue;
      out = FrameMatch{t, index, &f};
      return true;
    }
  }
  return false;
}

}  // namespace

bool find_frame(VM& vm, std::string_view class_name, std::string_view method_name, FrameMatch& out) {
  return search(vm, class_name, method_name, 4, out);
}

bool find_top_frame(VM& vm, std::string_view class_name, std::string_view method_name, FrameMatch& out) {
  return search(vm, class_name, method_name, 1, out);
}

const DrawItem* item_of_uid(const Scene& list, std::int64_t uid, bool last) {
  // uid_of returns 0 for an object without a uid, so 0 must not match an item whose owner is 0.
  if (uid == 0) return nullptr;
  const DrawItem* found = nullptr;
  for (const DrawItem& item : list.items) {
    if (item.owner != uid) continue;
    found = &item;
    if (!last) break;
  }
  return found;
}

HalfSize drawn_half_size(const DrawItem& item) {
  const double f = item.picture ? script_screen_scale.load() / view_scale : 1.0;
  // A negative zoom still gives a positive size: zoom -2, width 100 and f 0.5 make a half width of
  // 50.
  return {std::fabs(item.zoom_x) * item.src_w * f / 2, std::fabs(item.zoom_y) * item.src_h * f / 2};
}

bool pointer_on(const DrawItem& item, double x, double y) {
  const HalfSize half = drawn_half_size(item);
  // The box is upright, ignores the item's rotation and includes its edges.
  return std::fabs(x - item.x) <= half.w && std::fabs(y - item.y) <= half.h;
}

GroupMap group_map(const Scene& list, const DrawItem& reference) {
  // Otherwise the default map leaves coordinates unchanged. With scale 0.5 and origin 100, design
  // x 200 maps to 150.
  if (reference.ui_grouped && list.ui_scale > 0) return {list.ui_scale, reference.group_origin_x, reference.group_origin_y};
  return {};
}

}  // namespace ksn
