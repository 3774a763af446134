// The R7Q_Script primitives: the tick, the local calendar, classes by name and the two view values
// that the game sets for its screen (kept for the layout pass and the mouse support).

#include <cstdio>
#include <ctime>

#include "data/process.hpp"
#include "vm/core_natives.hpp"
#include "vm/local_time.hpp"
#include "vm/natives.hpp"
#include "vm/primitive_args.hpp"
#include "vm/script_view.hpp"

namespace ksn {

namespace {

Value find_class_value(VM& vm, const Value& name) {
  const Bytes* text = nullptr;
  if (name.kind == ValueKind::String) text = &name.as<StrObj>()->text;
  if (name.kind == ValueKind::Symbol) text = &name.as<SymObj>()->name;
  if (!text) return Value{};
  ClassObj* cls = vm.find_class(*text);
  return cls ? vm.class_value(cls) : Value{};
}

Value local_date(VM& vm) {
  const std::tm now = vm.local_time_hook ? vm.local_time_hook() : local_time_now();
  return vm.make_array(vm.find_class("Array"), {make_integer(now.tm_mon + 1), make_integer(now.tm_mday),
                                                make_integer(now.tm_hour), make_integer(now.tm_min)});
}

// A Float, or an Integer converted, replaces the value; any other argument leaves it. The trace
// line (KSN_TRACE_VIEW, looked at on every call) shows what the value is afterwards either way.
PrimitiveNative view_setter(std::atomic<double>& target, const char* selector) {
  return [&target, selector](VM& v, Thread&, ValueStack& s, std::int64_t base, const Method&) {
    const Value arg = primitive_arg(s, base, 1);
    if (arg.kind == ValueKind::Float) target.store(arg.as_float(), std::memory_order_relaxed);
    if (arg.kind == ValueKind::Integer) target.store(static_cast<double>(arg.as_integer()), std::memory_order_relaxed);
    if (env_value("KSN_TRACE_VIEW")) {
      std::fprintf(stderr, "VIEW tick %lld %s %g%c", static_cast<long long>(v.tick), selector,
                   target.load(std::memory_order_relaxed), '\n');
    }
    return s[static_cast<std::size_t>(base)];
  };
}

}  // namespace

void bind_r7q_script_primitives(VM& vm) {
  bind_primitive(vm, "R7Q_Script", 1, [](VM&, Thread&, ValueStack&, std::int64_t, const Method&) {
    return make_bool(false);
  });
  bind_primitive(vm, "R7Q_Script", 2, [](VM& v, Thread&, ValueStack& s, std::int64_t base, const Method&) {
    return find_class_value(v, primitive_arg(s, base, 1));
  });
  bind_primitive(vm, "R7Q_Script", 4, [](VM& v, Thread&, ValueStack&, std::int64_t, const Method&) {
    return make_integer(v.tick);
  });
  bind_primitive(vm, "R7Q_Script", 3, [](VM&, Thread&, ValueStack&, std::int64_t, const Method&) {
    return make_bool(true);
  });
  bind_primitive(vm, "R7Q_Script", 5, [](VM& v, Thread&, ValueStack&, std::int64_t, const Method&) {
    return local_date(v);
  });
  bind_primitive(vm, "R7Q_Script", 6, view_setter(script_screen_scale, "setScrScl"));
  bind_primitive(vm, "R7Q_Script", 7, view_setter(script_screen_origin_y, "setScrOrgY"));
  bind_primitive(vm, "R7Q_Script", 8, [](VM&, Thread&, ValueStack& s, std::int64_t base, const Method&) {
    return s[static_cast<std::size_t>(base)];
  });
}

}  // namespace ksn
