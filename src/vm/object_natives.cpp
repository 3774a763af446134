// Natives of Object, Nil, Class, Symbol, True and False.
//
// Arguments arrive evaluated: ifTrue and its kin choose between values, they run no code. Where a
// native needs a text (a selector, a class or symbol name) or an array and gets another kind, it
// never looks inside the value: a selector of the wrong kind raises a script Error, a name of the
// wrong kind answers Nil.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "data/process.hpp"
#include "vm/core_natives.hpp"
#include "vm/natives.hpp"
#include "vm/value_text.hpp"

namespace ksn {

namespace {

using Args = NativeArgs;

// Sends take at most this many arguments: the method key keeps the count in 8 bits, so a longer
// list would reach a method of another arity.
constexpr std::size_t max_send_arguments = 255;

// The bytes of a String or the name of a Symbol; nothing for any other kind.
std::optional<std::string_view> text_of(const Value& v) {
  // The view borrows the object's own bytes, so it stays valid just as long as that String or
  // Symbol lives and keeps its text.
  if (v.is(ValueKind::String)) return std::string_view(v.as<StrObj>()->text);
  if (v.is(ValueKind::Symbol)) return std::string_view(v.as<SymObj>()->name);
  return std::nullopt;
}

// The environment is read once, on the first call, and the answer is kept for the rest of the run;
// setting KSN_VOICE_LOG later has no effect.
bool voice_log_enabled() {
  static const bool enabled = env_value("KSN_VOICE_LOG").has_value();
  return enabled;
}

// All four perform natives end here. raise_error has to leave by throwing, since the selector is
// dereferenced right after the first check. The length check guards the 8-bit count in the method
// key: a list of 257 arguments would otherwise be looked up as one of 1.
Value perform(VM& vm, Thread& thread, const Value& receiver, const Value& selector_value, std::vector<Value> args) {
  const std::optional<std::string_view> selector = text_of(selector_value);
  if (!selector) vm.raise_error("perform needs a String or Symbol selector");
  if (args.size() > max_send_arguments) vm.raise_error("too many arguments for " + Bytes(*selector));
  // Logged ahead of the send, so a call that then fails has still left its line.
  if (voice_log_enabled() && selector->size() > 8 && selector->starts_with("inlineCom")) {
    // Just an Object carries a class pointer that can be read here; a receiver of another kind is
    // logged with "?" for its class.
    const ClassObj* cls = receiver.is(ValueKind::Object) ? receiver.as<ObjObj>()->cls : nullptr;
    const Bytes line = "inline " + Bytes(*selector) + " on " + (cls ? cls->name : Bytes("?")) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  return vm.send(&thread, receiver, *selector, std::move(args));
}

// The copy is one level deep: nothing here calls clone_value again, so an array held in an
// instance variable or in another array is not cloned along with its holder.
Value clone_value(VM& vm, const Value& receiver) {
  switch (receiver.kind) {
    case ValueKind::Object: {
      const ObjObj* source = receiver.as<ObjObj>();
      Value copy = vm.make_object(source->cls);
      ObjObj* target = copy.as<ObjObj>();
      // Replaces whatever instance variables make_object set up with those of the source.
      target->ivars = source->ivars;
      target->message = source->message;
      return copy;
    }
    case ValueKind::String:
      return vm.make_string(receiver.as<StrObj>()->text);
    case ValueKind::Array: {
      const ArrObj* source = receiver.as<ArrObj>();
      // The source's class is passed on, so the clone of an array keeps the class its source had.
      return vm.make_array(source->cls, source->items);
    }
    // Integers, Symbols, classes, Nil and the other kinds are their own clones.
    default:
      return receiver;
  }
}

// An Integer is its own hash, negative ones included. A heap object hashes by the low 30 bits of
// its id, giving 0 to 1073741823: an id of 0x40000005 gives 5. Contents play no part, so changing
// an object's variables leaves its hash alone. A value that is neither hashes to 0.
Value hash_code(const Value& receiver) {
  if (receiver.is(ValueKind::Integer)) return receiver;
  if (receiver.is_heap() && receiver.object()) return make_integer(receiver.object()->id & 0x3FFFFFFF);
  return make_integer(0);
}

// Walks from the receiver's own class up through the superclasses and compares addresses, not
// names. An argument that is not a class answers false, and so does a receiver for which class_of
// gives null, as the loop then ends at once.
bool is_kind_of(VM& vm, const Value& receiver, const Value& cls_value) {
  if (!cls_value.is(ValueKind::Class)) return false;
  const ClassObj* wanted = cls_value.as<ClassObj>();
  for (const ClassObj* c = vm.class_of(receiver); c; c = c->superclass) {
    if (c == wanted) return true;
  }
  return false;
}

Value sleep_ticks(Thread& thread, const Value& receiver, const Value& ticks) {
  // Any other kind sleeps one tick, even a Float: 2.5 gives 1, not 2. An Integer is passed on as
  // it is, zero and negatives included.
  thread.sleep(ticks.is(ValueKind::Integer) ? ticks.as_integer() : 1);
  return receiver;
}

// A class that is built already, or one that the game's own sources may build now.
Value find_class_named(VM& vm, const Value& name_value) {
  const std::optional<std::string_view> name = text_of(name_value);
  if (!name) return Value{};
  // Built classes come first, so one that is not among the game's sources is found too as long as
  // it exists already.
  const auto built = vm.classes.find(*name);
  if (built != vm.classes.end()) return vm.class_value(built->second.get());
  if (vm.game_classes.find(Bytes(*name)) == vm.game_classes.end()) return Value{};
  // A class whose source fails to build answers Nil as a missing one does, but says why: otherwise
  // a broken class in the game's sources would pass for an absent one without a trace.
  try {
    ClassObj* cls = vm.find_class(*name);
    return cls ? vm.class_value(cls) : Value{};
  } catch (const std::exception& e) {
    // The name is a view without a promised terminating zero, so its length is given to the
    // format.
    std::fprintf(stderr, "findClass %.*s: %s\n", static_cast<int>(name->size()), name->data(), e.what());
    return Value{};
  } catch (const ScriptThrow& thrown) {
    // A script throw carries a script value instead of a what() text, so it has to be described
    // before it can be printed.
    const Bytes text = describe_value(vm, thrown.value);
    std::fprintf(stderr, "findClass %.*s: %s\n", static_cast<int>(name->size()), name->data(), text.c_str());
    return Value{};
  }
}

// Shared by new and newWithArray. The limit matters for the second: new is bound for 0 to 8
// arguments, while an array can be of any length.
Value new_of(VM& vm, Thread& thread, const Value& receiver, const Args& args) {
  if (!receiver.is(ValueKind::Class)) vm.raise_error("new sent to a value that is not a class");
  if (args.size() > max_send_arguments) vm.raise_error("too many arguments for initialize");
  return vm.new_instance(receiver.as<ClassObj>(), args, &thread);
}

// Points into the array itself and owns nothing; null means the value is not an array, and callers
// must test for that before using it.
const std::vector<Value>* array_items(const Value& v) { return v.is(ValueKind::Array) ? &v.as<ArrObj>()->items : nullptr; }

// Binds with flag 0. Object's toString needs flag 1 and so goes to bind_method directly.
void bind_native(VM& vm, std::string_view cls, std::string_view selector, std::int32_t arity, MethodNative native,
          MethodSide side = MethodSide::instance) {
  bind_method(vm, cls, selector, arity, side, 0, std::move(native));
}

Value answer_receiver(VM&, Thread&, const Value& receiver, const Args&) { return receiver; }

// These natives index their arguments without checking the count, so the arity given at binding
// must cover the highest index used: performWith with arity 3 reads a[0] as the selector and a[1]
// and a[2] as its arguments.
void bind_object(VM& vm) {
  bind_native(vm, "Object", "initialize", 0, answer_receiver);
  bind_native(vm, "Object", "=", 1, [](VM&, Thread&, const Value& r, const Args& a) { return make_bool(same_value(r, a[0])); });
  bind_native(vm, "Object", "<>", 1,
       [](VM&, Thread&, const Value& r, const Args& a) { return make_bool(!same_value(r, a[0])); });
  bind_native(vm, "Object", "getClass", 0, [](VM& v, Thread&, const Value& r, const Args&) {
    ClassObj* cls = v.class_of(r);
    return cls ? v.class_value(cls) : Value{};
  });
  bind_native(vm, "Object", "clone", 0, [](VM& v, Thread&, const Value& r, const Args&) { return clone_value(v, r); });
  // Flag 1 tells value_to_text that a class has no toString of its own.
  bind_method(vm, "Object", "toString", 0, MethodSide::instance, 1, [](VM& v, Thread& t, const Value& r, const Args&) {
    return v.make_string(default_to_string_text(v, t, r));
  });
  bind_native(vm, "Object", "hashCode", 0, [](VM&, Thread&, const Value& r, const Args&) { return hash_code(r); });
  bind_native(vm, "Object", "sleep", 1, [](VM&, Thread& t, const Value& r, const Args& a) { return sleep_ticks(t, r, a[0]); });
  bind_native(vm, "Object", "isKindOf", 1,
       [](VM& v, Thread&, const Value& r, const Args& a) { return make_bool(is_kind_of(v, r, a[0])); });
  bind_native(vm, "Object", "perform", 1,
       [](VM& v, Thread& t, const Value& r, const Args& a) { return perform(v, t, r, a[0], {}); });
  bind_native(vm, "Object", "performWith", 2,
       [](VM& v, Thread& t, const Value& r, const Args& a) { return perform(v, t, r, a[0], {a[1]}); });
  bind_native(vm, "Object", "performWith", 3,
       [](VM& v, Thread& t, const Value& r, const Args& a) { return perform(v, t, r, a[0], {a[1], a[2]}); });
  bind_native(vm, "Object", "performWithArguments", 2, [](VM& v, Thread& t, const Value& r, const Args& a) {
    const std::vector<Value>* items = array_items(a[1]);
    if (!items) v.raise_error("performWithArguments needs an array of arguments");
    // perform takes its list by value, so the items are copied here and a method that changes the
    // array while it runs does not disturb its own arguments.
    return perform(v, t, r, a[0], *items);
  });
}

void bind_nil(VM& vm) {
  bind_native(vm, "Nil", "initialize", 0, answer_receiver);
  // Nil falls to the default case of clone_value and answers itself.
  bind_native(vm, "Nil", "clone", 0, [](VM& v, Thread&, const Value& r, const Args&) { return clone_value(v, r); });
  bind_native(vm, "Nil", "sleep", 1, [](VM&, Thread& t, const Value& r, const Args& a) { return sleep_ticks(t, r, a[0]); });
  bind_native(vm, "Nil", "toString", 0, [](VM& v, Thread&, const Value&, const Args&) { return v.make_string("nil"); });
}

void bind_class(VM& vm) {
  // The argument count is part of the method key, so each count needs a binding of its own; longer
  // lists go through newWithArray.
  for (std::int32_t arity = 0; arity <= 8; ++arity) {
    bind_native(vm, "Class", "new", arity, [](VM& v, Thread& t, const Value& r, const Args& a) { return new_of(v, t, r, a); });
  }
  bind_native(vm, "Class", "newWithArray", 1, [](VM& v, Thread& t, const Value& r, const Args& a) {
    const std::vector<Value>* items = array_items(a[0]);
    if (!items) v.raise_error("newWithArray needs an array of arguments");
    return new_of(v, t, r, *items);
  });
  bind_native(vm, "Class", "name", 0, [](VM& v, Thread&, const Value& r, const Args&) {
    // A receiver that is no class answers Nil here, where new raises an Error.
    return r.is(ValueKind::Class) ? v.make_string(r.as<ClassObj>()->name) : Value{};
  });
  bind_native(vm, "Class", "findClass", 1,
       [](VM& v, Thread&, const Value&, const Args& a) { return find_class_named(v, a[0]); }, MethodSide::class_side);
  bind_native(vm, "Class", "initialize", 0, answer_receiver);
}

void bind_symbol(VM& vm) {
  bind_native(vm, "Symbol", "new", 1, [](VM& v, Thread&, const Value&, const Args& a) {
    const std::optional<std::string_view> name = text_of(a[0]);
    return name ? v.intern_symbol(*name) : Value{};
  }, MethodSide::class_side);
  bind_native(vm, "Symbol", "getSymbolIfExist", 1, [](VM& v, Thread&, const Value&, const Args& a) {
    const std::optional<std::string_view> name = text_of(a[0]);
    // Only a lookup: asking must not add the name to the table.
    return name && v.symbols.find(*name) != v.symbols.end() ? v.intern_symbol(*name) : Value{};
  }, MethodSide::class_side);
  bind_native(vm, "Symbol", "toString", 0, [](VM& v, Thread&, const Value& r, const Args&) {
    return r.is(ValueKind::Symbol) ? v.make_string(r.as<SymObj>()->name) : Value{};
  });
}

// Just the True value counts as true. An Integer 1 or a String is false, so true && 1 answers
// false and false || 1 does too.
bool truth(const Value& v) { return v.is(ValueKind::True); }

// The natives go by the receiver's kind, not by cls, which is why True and False can share one
// set. Both operands are already evaluated, so && and & behave alike, as do || and |.
void bind_boolean(VM& vm, std::string_view cls) {
  const auto both = [](VM&, Thread&, const Value& r, const Args& a) { return make_bool(truth(r) && truth(a[0])); };
  const auto either = [](VM&, Thread&, const Value& r, const Args& a) { return make_bool(truth(r) || truth(a[0])); };
  bind_native(vm, cls, "&&", 1, both);
  bind_native(vm, cls, "&", 1, both);
  bind_native(vm, cls, "||", 1, either);
  bind_native(vm, cls, "|", 1, either);
  // Unequal truths make an exclusive or: true ^ 5 is true, because 5 counts as false.
  bind_native(vm, cls, "^", 1, [](VM&, Thread&, const Value& r, const Args& a) { return make_bool(truth(r) != truth(a[0])); });
  bind_native(vm, cls, "!U", 0, [](VM&, Thread&, const Value& r, const Args&) { return make_bool(!truth(r)); });
  // The branch not taken answers Nil: false ifTrue 7 gives Nil, and so does true ifFalse 7.
  bind_native(vm, cls, "ifTrue", 1, [](VM&, Thread&, const Value& r, const Args& a) { return truth(r) ? a[0] : Value{}; });
  bind_native(vm, cls, "ifFalse", 1, [](VM&, Thread&, const Value& r, const Args& a) { return truth(r) ? Value{} : a[0]; });
  bind_native(vm, cls, "ifTrueIfFalse", 2, [](VM&, Thread&, const Value& r, const Args& a) { return truth(r) ? a[0] : a[1]; });
  // The value for false comes first here, the reverse of ifTrueIfFalse.
  bind_native(vm, cls, "ifFalseIfTrue", 2, [](VM&, Thread&, const Value& r, const Args& a) { return truth(r) ? a[1] : a[0]; });
  bind_native(vm, cls, "toString", 0,
       [](VM& v, Thread&, const Value& r, const Args&) { return v.make_string(truth(r) ? "true" : "false"); });
  bind_native(vm, cls, "clone", 0, answer_receiver);
}

}  // namespace

void bind_object_natives(VM& vm) {
  bind_object(vm);
  bind_nil(vm);
  bind_class(vm);
  bind_symbol(vm);
}

void bind_boolean_natives(VM& vm) {
  bind_boolean(vm, "True");
  bind_boolean(vm, "False");
}

}  // namespace ksn
