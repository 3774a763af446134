#pragma once
// A script machine with its graphics engine, built as the game host builds one: a game folder with
// a sheet of system pictures (graphics/sheet_fixture.hpp) and an assembled KESTRIN.IMG whose
// graphics classes declare their primitives as methods. Primitive N of a class is the method pN,
// declared with every arity from 0 to 8, so that a test passes exactly the arguments it means.
// Every graphics class has twelve instance variables (field 0 the uid).

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "graphics/graphics.hpp"
#include "graphics/natives/install_graphics.hpp"
#include "graphics/sheet_fixture.hpp"
#include "support/scoped_env.hpp"
#include "support/script_fixtures.hpp"
#include "support/script_machine.hpp"
#include "support/temp_dir.hpp"
#include "vm/natives.hpp"
#include "vm/vm.hpp"

namespace ksn::test {

struct GraphicsClass {
  std::string_view name;
  std::int32_t primitives;  // numbers 0 .. primitives - 1 are declared
};

inline constexpr GraphicsClass graphics_classes[] = {
    {"Sprite", 19},      {"FontChar", 11},     {"FontCharEx", 1},     {"FontChar2", 2},       {"BG_Picture", 17},
    {"ActorPicture", 26}, {"ExtraPicture", 16}, {"GalleryPicture", 16}, {"StructPicture", 2}, {"StandExt", 1},
    {"EventPicture", 4}, {"CutInWindow", 2},   {"Balloon", 2},        {"LightBall", 2},       {"SnowEffect", 9},
    {"NodeMapNaviBase", 3}, {"ClockIcon", 4},  {"NodeMapIcon", 8},    {"R7Q_Script", 9},
};

// The assembler text of one graphics class.
inline std::string graphics_class_text(const GraphicsClass& c) {
  std::string text = "class " + std::string(c.name) + " : Object\nivars uid f1 f2 f3 f4 f5 f6 f7 f8 f9 f10 f11\n";
  for (std::int32_t n = 0; n < c.primitives; ++n) {
    const std::string number = std::to_string(n);
    text += "method p" + number + " primitive " + number + "\n";
    std::string params;
    for (int k = 1; k <= 8; ++k) {
      params += (k > 1 ? ", a" : "a") + std::to_string(k);
      text += "method p" + number + "(" + params + ") primitive " + number + "\n";
    }
  }
  return text;
}

// Every graphics class but the left-out ones.
inline std::string graphics_classes_text(const std::set<std::string_view>& left_out = {}) {
  std::string text;
  for (const GraphicsClass& c : graphics_classes) {
    if (!left_out.contains(c.name)) text += graphics_class_text(c);
  }
  return text;
}

struct NativesGame {
  Sheet sheet;
  std::set<std::string_view> left_out;  // graphics classes the image does not have
  std::string scripts;                  // further classes
};

inline NativesGame game_without(std::set<std::string_view> classes) {
  NativesGame game;
  game.left_out = std::move(classes);
  return game;
}

class NativesMachine {
 public:
  // Builds the machine; install_graphics runs unless install is false.
  explicit NativesMachine(const NativesGame& game, bool install = true) {
    const std::string root = write_sheet_game(dir_, game.sheet);
    dir_.write("extracted/KESTRIN.IMG",
               assemble_image(std::string(builtin_class_sources) + graphics_classes_text(game.left_out) + game.scripts));
    vm_ = std::make_unique<VM>(root);
    vm_->budget = std::numeric_limits<std::int64_t>::max();
    bind_method(*vm_, "Class", "new", 0, MethodSide::instance, 0,
                [](VM& v, Thread&, const Value& self, const std::vector<Value>&) {
                  return v.make_object(self.as<ClassObj>());
                });
    if (install) engine_ = install_graphics(*vm_);
  }

  VM& vm() { return *vm_; }
  Graphics& engine() { return *vm_->graphics; }

  // A new script object of the class, all fields Nil.
  Value make(std::string_view class_name) { return vm_->make_object(vm_->find_class(class_name)); }
  // Calls primitive number of the receiver's class with exactly these arguments.
  Value call(const Value& receiver, std::int32_t number, std::vector<Value> args = {}) {
    return send_on_plain_thread(*vm_, receiver, "p" + std::to_string(number), std::move(args));
  }
  // A new object of the class after primitive number with these arguments (a creation native).
  Value made(std::string_view class_name, std::int32_t number, std::vector<Value> args) {
    const Value object = make(class_name);
    call(object, number, std::move(args));
    return object;
  }

  static Value& field(const Value& object, std::size_t k) { return object.as<ObjObj>()->ivars.at(k); }
  // The screen object whose uid field 0 holds, or null.
  ScreenObject* object(const Value& script_object) {
    const Value& uid = field(script_object, 0);
    return uid.is(ValueKind::Integer) ? engine().find_object(uid.as_integer()) : nullptr;
  }

  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_{"ゲーム"};
  ScopedEnv script_dir_{"KSN_SCRIPT_DIR", ""};
  ScopedEnv overlay_{"KSN_OVERLAY", std::nullopt};
  std::unique_ptr<VM> vm_;
  std::shared_ptr<Graphics> engine_;
};

inline Value integer(std::int64_t v) { return make_integer(v); }
inline Value real(double v) { return make_float(v); }
inline const Value nil{};

}  // namespace ksn::test
