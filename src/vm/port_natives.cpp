// Natives of the program's own classes PortMessage, PortMouse and PortSettings.
//
// These classes are written for this program and added to the game's scripts; their natives are
// bound only when their sources are present. PortSettings draws the in-game options menu with the
// game's own menu code: its natives read and change the settings table, hand over labels as the
// game's Shift-JIS menu text, and read or write any object's instance variable by name.
// PortMessage.fallback gives the message box the game's own texts from the MemoryCard class.

#include <cmath>
#include <cstdint>
#include <memory>

#include "data/options_menu_text.hpp"
#include "data/settings_table.hpp"
#include "vm/core_natives.hpp"
#include "vm/natives.hpp"
#include "vm/port_mouse_hook.hpp"

namespace ksn {

namespace {

using Args = NativeArgs;

const Value& arg(const Args& args, std::size_t i) {
  static const Value nil;
  return i < args.size() ? args[i] : nil;
}

// Script integers reach the settings as signed 32-bit numbers (the low 32 bits); anything that is
// no Integer counts as 0.
std::int32_t int32_of(const Value& v) {
  if (!v.is(ValueKind::Integer)) return 0;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(v.as_integer() & 0xFFFFFFFF));
}

constexpr std::uint8_t tag_float = 3;
constexpr std::uint8_t tag_string = 5;
constexpr std::uint8_t tag_list = 8;

// The game's message texts sit in a list constant of MemoryCard whose first element is a String.
Value port_message_fallback(VM& vm, const Value& which) {
  std::size_t index = 19;
  if (which.is(ValueKind::Integer) && which.as_integer() == 1) index = 15;
  if (which.is(ValueKind::Integer) && which.as_integer() == 2) index = 11;
  const ClassObj* card = vm.find_class("MemoryCard");
  if (card && card->source) {
    for (const ClassConstant& c : card->source->constants) {
      if (c.tag != tag_list || c.elements.size() <= index) continue;
      if (c.elements.front().tag != tag_string || c.elements[index].tag != tag_string) continue;
      return vm.make_string(c.elements[index].text);
    }
  }
  return vm.make_string({});
}

// Whether a menu text holds Japanese: any Shift-JIS character whose lead byte is 0x88 or above
// (the kanji rows), except 0xFF. The last byte is not looked at, as it cannot start a character
// of two bytes.
bool holds_kanji(const Bytes& text) {
  for (std::size_t i = 0; i + 1 < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b >= 0x88 && b != 0xFF) return true;
    i += b >= 0x81 ? 2 : 1;
  }
  return false;
}

// The game's ConfigSwitch class holds its menu texts in lists of Strings, and the layout of its
// options menu in lists of six elements whose second is a list starting with the line pitch in
// units of 18. From these the options menu learns whether to speak Japanese and its pitch.
void learn_menu_style(VM& vm) {
  const ClassObj* config = vm.find_class("ConfigSwitch");
  if (!config || !config->source) return;
  bool japanese = false;
  int pitch = 18;
  for (const ClassConstant& c : config->source->constants) {
    if (c.tag != tag_list || c.elements.empty()) continue;
    if (c.elements.front().tag == tag_string) {
      for (const ClassConstant& e : c.elements) {
        if (e.text.size() > 1 && holds_kanji(e.text)) japanese = true;
      }
    } else if (c.elements.size() == 6 && c.elements[1].tag == tag_list && !c.elements[1].elements.empty() &&
               c.elements[1].elements.front().tag == tag_float) {
      const float scaled = c.elements[1].elements.front().float_value * 18.0f;
      // A pitch that no int can hold (or NaN) is no layout; converting it would be undefined.
      if (std::isfinite(scaled) && scaled > -2147483648.0f && scaled < 2147483648.0f) pitch = static_cast<int>(scaled);
    }
  }
  set_options_menu_style(japanese, pitch);
}

// The instance variable of object named by name, searched from the object's class up through its
// superclasses; null when the object is no Object, the name no String or Symbol, or no class
// declares a variable of that name that the object holds.
Value* field_by_name(const Value& object, const Value& name) {
  if (!object.is(ValueKind::Object)) return nullptr;
  const Bytes* text = nullptr;
  if (name.is(ValueKind::String)) text = &name.as<StrObj>()->text;
  if (name.is(ValueKind::Symbol)) text = &name.as<SymObj>()->name;
  if (!text) return nullptr;
  ObjObj* obj = object.as<ObjObj>();
  for (const ClassObj* c = obj->cls; c; c = c->superclass) {
    if (!c->source) continue;
    for (const VarName& var : c->source->ivar_names) {
      if (var.name != *text) continue;
      if (var.index >= 0 && static_cast<std::size_t>(var.index) < obj->ivars.size()) {
        return &obj->ivars[static_cast<std::size_t>(var.index)];
      }
    }
  }
  return nullptr;
}

void bind_port_message(VM& vm) {
  bind_method(vm, "PortMessage", "fallback", 1, MethodSide::class_side, 0,
              [](VM& v, Thread&, const Value&, const Args& a) { return port_message_fallback(v, arg(a, 0)); });
}

void bind_port_mouse(VM& vm) {
  bind_method(vm, "PortMouse", "mirror", 1, MethodSide::class_side, 0,
              [](VM& v, Thread&, const Value&, const Args& a) {
                if (mirror_cursor_hook) mirror_cursor_hook(v, arg(a, 0));
                return Value{};
              });
}

void bind_port_settings(VM& vm) {
  const auto bind = [&vm](std::string_view selector, std::int32_t arity, MethodNative native) {
    bind_method(vm, "PortSettings", selector, arity, MethodSide::class_side, 0, std::move(native));
  };
  // The style is learnt once, before the first text or pitch is handed out. The flag is set before
  // the work, so a failed attempt is not repeated. One machine runs per process, so the flag lives
  // with the machine's natives.
  auto style_learnt = std::make_shared<bool>(false);
  const auto with_style = [style_learnt](VM& v) {
    if (*style_learnt) return;
    *style_learnt = true;
    learn_menu_style(v);
  };

  bind("tabs", 0, [](VM&, Thread&, const Value&, const Args&) { return make_integer(tab_count()); });
  bind("tabRows", 1, [](VM&, Thread&, const Value&, const Args& a) {
    return make_integer(tab_row_count(int32_of(arg(a, 0))));
  });
  bind("tabRow", 2, [](VM&, Thread&, const Value&, const Args& a) {
    return make_integer(tab_row(int32_of(arg(a, 0)), int32_of(arg(a, 1))));
  });
  bind("tabTitle", 1, [with_style](VM& v, Thread&, const Value&, const Args& a) {
    with_style(v);
    return v.make_string(tab_title(int32_of(arg(a, 0))));
  });
  bind("menuLabel", 0, [with_style](VM& v, Thread&, const Value&, const Args&) {
    with_style(v);
    return v.make_string(options_menu_title());
  });
  bind("label", 1, [with_style](VM& v, Thread&, const Value&, const Args& a) {
    with_style(v);
    return v.make_string(setting_label(int32_of(arg(a, 0))));
  });
  bind("text", 1, [with_style](VM& v, Thread&, const Value&, const Args& a) {
    with_style(v);
    return v.make_string(setting_value_text(int32_of(arg(a, 0))));
  });
  bind("pitch", 0, [with_style](VM& v, Thread&, const Value&, const Args&) {
    with_style(v);
    return make_integer(options_menu_pitch());
  });
  bind("step", 2, [](VM&, Thread&, const Value&, const Args& a) {
    step_setting(int32_of(arg(a, 0)), int32_of(arg(a, 1)));
    return Value{};
  });
  bind("reset", 1, [](VM&, Thread&, const Value&, const Args& a) {
    reset_setting(int32_of(arg(a, 0)));
    return Value{};
  });
  // The options menu's pad: this tick's new presses with key repeat, in the program's own bits
  // whatever layout the game's classes read.
  bind("buttons", 0, [](VM& v, Thread&, const Value&, const Args&) { return make_integer(v.pad_repeat(true)); });
  bind("field", 2, [](VM&, Thread&, const Value&, const Args& a) {
    const Value* slot = field_by_name(arg(a, 0), arg(a, 1));
    return slot ? *slot : Value{};
  });
  bind("setField", 3, [](VM&, Thread&, const Value&, const Args& a) {
    if (Value* slot = field_by_name(arg(a, 0), arg(a, 1))) *slot = arg(a, 2);
    return Value{};
  });
}

}  // namespace

void bind_port_natives(VM& vm) {
  if (vm.has_source("PortMessage")) bind_port_message(vm);
  if (vm.has_source("PortMouse")) bind_port_mouse(vm);
  if (vm.has_source("PortSettings")) bind_port_settings(vm);
}

}  // namespace ksn
