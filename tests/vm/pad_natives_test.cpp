// The ControlPad and TouchPanel primitives as the game's scripts call them: compiled methods that
// run "primitive N", called from classes of the image, the scenario archive and the program's own
// script folder, reading the input state that the host's tick leaves in the machine.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_machine.hpp"

namespace ksn {
namespace {

using testing::ElementsAre;

constexpr std::string_view pad_classes = R"(
class ControlPad : Object
classmethod held primitive 0
classmethod pressed primitive 1
classmethod repeat primitive 2
classmethod resetRepeat primitive 3
classmethod four primitive 4
classmethod stick(n) primitive 5
classmethod stickShort primitive 5
classmethod rumble(strength, on) primitive 6
classmethod rumbleShort(strength) primitive 6

class GameMenu : Object
classmethod held
  push_const @ControlPad
  send held/0
  ret_top
classmethod repeat
  push_const @ControlPad
  send repeat/0
  ret_top
)";

// The same caller, supplied by the scenario archive or the program's script folder.
std::string pad_caller(std::string_view name) {
  return "class " + std::string(name) + " : Object\nclassmethod held\n  push_const @ControlPad\n  send held/0\n  ret_top\n";
}

struct PadMachine : test::EngineMachine {
  std::int32_t bits = 0;

  PadMachine()
      : EngineMachine({.image = pad_classes,
                       .scenario = scenario_text(),
                       .folder = folder_text()}) {
    vm().input_hook = [this] { return bits; };
  }
  // Holds the bits from the next tick on.
  void hold(std::int32_t b) {
    bits = b;
    vm().advance_to(vm().tick + 1);
  }
  std::int64_t ask(std::string_view cls, std::string_view selector) { return call(cls, selector).as_integer(); }

  static std::string_view scenario_text() {
    static const std::string text = pad_caller("ScenarioMenu");
    return text;
  }
  static std::string_view folder_text() {
    static const std::string text = pad_caller("PortMenu");
    return text;
  }
};

// The game's classes and the program's own script folder get the handheld layout (bytes swapped,
// l and r also at 0x100 and 0x200); a class that only the scenario archive supplies gets the
// program's own bits.
TEST(ControlPadPrimitives, LayoutDependsOnTheCallingClass) {
  PadMachine m;
  const struct {
    std::int32_t held;
    std::int64_t game;
  } cases[] = {
      {0x20, 0x2000},    // confirm
      {0x4, 0x500},      // l
      {0x8, 0xA00},      // r
      {0x100, 0x1},      // select
      {0x8000, 0x80},    // left
      {0x1021, 0x2110},  // up, confirm, l2
  };
  for (const auto& c : cases) {
    m.hold(c.held);
    EXPECT_EQ(m.ask("GameMenu", "held"), c.game) << std::hex << c.held;
    EXPECT_EQ(m.ask("PortMenu", "held"), c.game) << std::hex << c.held;
    EXPECT_EQ(m.ask("ScenarioMenu", "held"), c.held) << std::hex << c.held;
  }
  // Called with no compiled caller below it, the primitive gives the game layout too.
  EXPECT_EQ(m.ask("ControlPad", "held"), 0x2110);
}

TEST(ControlPadPrimitives, PressedAndRepeatFollowTheTicks) {
  PadMachine m;
  std::vector<std::int64_t> pressed_at, repeated_at;
  for (int i = 0; i < 31; ++i) {
    m.hold(0x20);
    if (m.ask("ControlPad", "pressed") != 0) pressed_at.push_back(m.vm().tick);
    if (m.ask("GameMenu", "repeat") == 0x2000) repeated_at.push_back(m.vm().tick);
  }
  EXPECT_THAT(pressed_at, ElementsAre(1));
  EXPECT_THAT(repeated_at, ElementsAre(1, 21, 26, 31));

  // Primitive 3 starts the count again: the next repeat is 20 ticks after the reset.
  EXPECT_EQ(m.call("ControlPad", "resetRepeat").kind, ValueKind::Class);
  repeated_at.clear();
  for (int i = 0; i < 25; ++i) {
    m.hold(0x20);
    if (m.ask("GameMenu", "repeat") != 0) repeated_at.push_back(m.vm().tick);
  }
  EXPECT_THAT(repeated_at, ElementsAre(51, 56));
  EXPECT_EQ(m.ask("ControlPad", "four"), 0);
}

TEST(ControlPadPrimitives, Sticks) {
  PadMachine m;
  m.vm().analog = {3, 4, -6, 8};
  const struct {
    Value selector;
    std::int64_t answer;
  } cases[] = {
      {make_integer(0), 3}, {make_integer(1), 4}, {make_integer(2), -6}, {make_integer(3), 8},
      {make_integer(4), 5}, {make_integer(5), 10}, {make_integer(7), 0}, {make_integer(-1), 0},
      {make_float(1.0), 3}, {Value{}, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(m.call("ControlPad", "stick", {c.selector}).as_integer(), c.answer) << test::text_of_value(c.selector);
  }
  // A method declared without the argument reads Nil instead of whatever lies past the stack.
  EXPECT_EQ(m.call("ControlPad", "stickShort").as_integer(), 3);
  // The length is computed in single precision and truncated.
  m.vm().analog = {1, 1, 0, 0};
  EXPECT_EQ(m.call("ControlPad", "stick", {make_integer(4)}).as_integer(), 1);
}

TEST(ControlPadPrimitives, RumbleNeedsBothArguments) {
  PadMachine m;
  std::vector<std::pair<double, bool>> calls;
  // Without a hook nothing is called and the receiver comes back.
  EXPECT_EQ(m.call("ControlPad", "rumble", {make_integer(255), make_integer(1)}).kind, ValueKind::Class);
  m.vm().rumble_hook = [&calls](double strength, bool on) { calls.emplace_back(strength, on); };
  m.call("ControlPad", "rumble", {make_integer(255), make_integer(1)});
  m.call("ControlPad", "rumble", {make_integer(51), make_integer(0)});
  m.call("ControlPad", "rumbleShort", {make_integer(255)});
  EXPECT_THAT(calls, ElementsAre(std::pair(1.0, true), std::pair(0.2, false)));
}

// Before the fix a Float strength rumbled at 0: each argument gives its integer value, a Float
// truncated, and anything that is no number 0.
TEST(ControlPadPrimitives, RumbleTakesTheIntegerValueOfAFloat) {
  PadMachine m;
  std::vector<std::pair<double, bool>> calls;
  m.vm().rumble_hook = [&calls](double strength, bool on) { calls.emplace_back(strength, on); };
  m.call("ControlPad", "rumble", {make_float(255.9), make_float(1.0)});
  m.call("ControlPad", "rumble", {make_float(-51.5), make_float(0.5)});
  m.call("ControlPad", "rumble", {Value{}, m.vm().make_string("1")});
  EXPECT_THAT(calls, ElementsAre(std::pair(1.0, true), std::pair(-0.2, false), std::pair(0.0, false)));
}

constexpr std::string_view touch_classes = R"(
class TouchPanel : Object
classmethod tap(x, y, w, h) primitive 0
classmethod tapShort primitive 0
classmethod dragIn(x, y, w, h) primitive 3
classmethod dragEnded(id) primitive 4
classmethod pressAt(axis) primitive 5
classmethod at(axis) primitive 6
classmethod moved(axis) primitive 7
)";

struct TouchMachine : test::EngineMachine {
  TouchMachine() : EngineMachine({.image = touch_classes}) {}

  bool tap(double x, double y, double w, double h) {
    return is_true(call("TouchPanel", "tap", {make_float(x), make_float(y), make_float(w), make_float(h)}));
  }
  void tap_at(double x, double y, std::int64_t tick) {
    vm().touch.tap_x = x;
    vm().touch.tap_y = y;
    vm().touch.tap_tick = tick;
  }
};

TEST(TouchPanelPrimitives, TapIsFoundOnceOnItsTickAndTheNext) {
  TouchMachine m;
  m.vm().tick = 50;
  m.tap_at(10, 20, 49);
  EXPECT_TRUE(m.tap(10, 20, 4, 4));
  EXPECT_FALSE(m.tap(10, 20, 4, 4));  // consumed
  EXPECT_EQ(m.vm().touch.tap_tick, -100);

  m.tap_at(10, 20, 50);
  EXPECT_FALSE(m.tap(100, 100, 4, 4));  // outside: not consumed
  EXPECT_TRUE(m.tap(10, 20, 4, 4));
  m.tap_at(10, 20, 48);
  EXPECT_FALSE(m.tap(10, 20, 4, 4));  // two ticks old

  // Integer arguments count as well.
  m.tap_at(10, 20, 50);
  EXPECT_TRUE(is_true(m.call("TouchPanel", "tap", {make_integer(10), make_integer(20), make_integer(4), make_integer(4)})));
  // A method declared without the rectangle reads Nil for it, an empty rectangle.
  m.tap_at(0, 0, 50);
  EXPECT_FALSE(is_true(m.call("TouchPanel", "tapShort")));
}

TEST(TouchPanelPrimitives, RectangleEdges) {
  TouchMachine m;
  m.vm().tick = 5;
  // Centre (100, 50), 40 x 20: x from 80 up to 120, y from 40 up to 60.
  const struct {
    double x, y;
    bool inside;
  } cases[] = {
      {80, 50, true},  {120, 50, false}, {119.999, 50, true}, {79.999, 50, false},
      {100, 40, true}, {100, 60, false}, {100, 59.999, true}, {100, 39.999, false},
  };
  for (const auto& c : cases) {
    m.tap_at(c.x, c.y, 5);
    EXPECT_EQ(m.tap(100, 50, 40, 20), c.inside) << c.x << "," << c.y;
  }
}

TEST(TouchPanelPrimitives, DragQueries) {
  TouchMachine m;
  TouchState& touch = m.vm().touch;
  touch.press_x = 10;
  touch.press_y = 20;
  touch.x = 15;
  touch.y = 27;
  touch.drag_id = 3;

  // Position queries: axis 0 (Integer or Float) is x, anything else y.
  const struct {
    const char* selector;
    Value axis;
    double answer;
  } positions[] = {
      {"pressAt", make_integer(0), 10}, {"pressAt", make_float(0.0), 10}, {"pressAt", make_integer(1), 20},
      {"pressAt", Value{}, 20},          {"at", make_integer(0), 15},      {"at", make_integer(1), 27},
      {"moved", make_integer(0), 5},     {"moved", make_integer(1), 7},
  };
  for (const auto& c : positions) {
    const Value answer = m.call("TouchPanel", c.selector, {c.axis});
    ASSERT_EQ(answer.kind, ValueKind::Float) << c.selector;
    EXPECT_EQ(answer.as_float(), c.answer) << c.selector << " " << test::text_of_value(c.axis);
  }

  const auto drag_in = [&m](double x, double y) {
    return m.call("TouchPanel", "dragIn", {make_float(x), make_float(y), make_float(10), make_float(10)}).as_float();
  };
  EXPECT_EQ(drag_in(10, 20), 0.0);  // not dragging
  touch.dragging = true;
  EXPECT_EQ(drag_in(10, 20), 3.0);
  EXPECT_EQ(drag_in(30, 20), 0.0);  // pressed outside

  const auto ended = [&m](const Value& id) { return is_true(m.call("TouchPanel", "dragEnded", {id})); };
  EXPECT_FALSE(ended(make_integer(0)));
  EXPECT_FALSE(ended(make_float(0.4)));
  EXPECT_FALSE(ended(m.vm().make_string("3")));
  EXPECT_FALSE(ended(make_integer(3)));  // still dragging
  EXPECT_FALSE(ended(make_float(3.7)));
  EXPECT_TRUE(ended(make_integer(2)));
  EXPECT_TRUE(ended(make_float(1e300)));
  touch.dragging = false;
  EXPECT_TRUE(ended(make_integer(3)));
}

TEST(TouchPanelPrimitives, UnusedNumbersAnswerFalseOrZero) {
  std::string text = "class TouchPanel : Object\n";
  for (int n = 0; n < 20; ++n) text += "classmethod p" + std::to_string(n) + " primitive " + std::to_string(n) + "\n";
  test::EngineMachine m({.image = text});
  for (int n : {1, 2, 8, 9, 14, 15}) EXPECT_EQ(m.call("TouchPanel", "p" + std::to_string(n)).kind, ValueKind::False) << n;
  for (int n : {10, 11, 12, 13, 16, 17, 18, 19}) {
    const Value answer = m.call("TouchPanel", "p" + std::to_string(n));
    EXPECT_TRUE(answer.kind == ValueKind::Integer && answer.as_integer() == 0) << n;
  }
}

}  // namespace
}  // namespace ksn
