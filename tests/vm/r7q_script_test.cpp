// The R7Q_Script primitives as the game's event scripts call them: the tick, the local calendar
// through the machine's clock hook, classes by name and the two view values.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine_machine.hpp"
#include "vm/script_view.hpp"

namespace ksn {
namespace {

// setScrScl and setScrSclShort share primitive 6, but the short one declares no parameter, so the
// same native also gets tried with nothing passed to it.
constexpr std::string_view script_classes = R"(
class R7Q_Script : Object
classmethod graphics primitive 0
classmethod one primitive 1
classmethod findClass(name) primitive 2
classmethod three primitive 3
classmethod tick primitive 4
classmethod date primitive 5
classmethod setScrScl(scale) primitive 6
classmethod setScrOrgY(y) primitive 7
classmethod setScrSclShort primitive 6
classmethod eight(x) primitive 8
)";

// Handed over as folder source, not image source, so the class is absent from the machine's class
// table until something asks for it by name.
constexpr std::string_view folder_class = R"(
class PortOnly : Object
)";

// The view values are process-wide; each test leaves them as a fresh process has them.
class R7QScript : public testing::Test {
 protected:
  // A new machine per test does not reset these two, since they live outside it; a scale of 1.5
  // left by ViewValues would otherwise reach the next test.
  void TearDown() override {
    script_screen_scale = 1.0;
    script_screen_origin_y = 0.0;
  }
  test::EngineMachine m{{.image = script_classes, .folder = folder_class}};
};

TEST_F(R7QScript, ConstantAnswersAndTheTick) {
  // In a class method the receiver is the class itself, so this is the value to expect from a
  // primitive that answers its receiver.
  const Value self = m.vm().class_value(m.vm().find_class("R7Q_Script"));
  EXPECT_TRUE(same_value(m.call("R7Q_Script", "graphics"), self));  // until the graphics binder runs
  EXPECT_EQ(m.call("R7Q_Script", "one").kind, ValueKind::False);
  EXPECT_EQ(m.call("R7Q_Script", "three").kind, ValueKind::True);
  EXPECT_TRUE(same_value(m.call("R7Q_Script", "eight", {make_integer(4)}), self));

  m.vm().advance_to(7);
  EXPECT_EQ(m.call("R7Q_Script", "tick").as_integer(), 7);
}

TEST_F(R7QScript, LocalDateComesFromTheClock) {
  // std::tm counts months from 0, so 11 here must come back as 12, while day, hour and minute pass
  // through unchanged.
  m.vm().local_time_hook = [] {
    std::tm t{};
    t.tm_year = 126;
    t.tm_mon = 11;
    t.tm_mday = 31;
    t.tm_hour = 23;
    t.tm_min = 59;
    t.tm_sec = 59;
    return t;
  };
  const Value date = m.call("R7Q_Script", "date");
  ASSERT_EQ(date.kind, ValueKind::Array);
  EXPECT_EQ(date.as<ArrObj>()->cls, m.vm().find_class("Array"));
  // The answer holds month, day, hour and minute in that order; year and seconds are left out.
  EXPECT_EQ(test::text_of_value(date), "[12 31 23 59]");

  // The machine's own clock gives a plausible date as well.
  m.vm().local_time_hook = nullptr;
  const Value today = m.call("R7Q_Script", "date");
  const std::vector<Value>& now = today.as<ArrObj>()->items;
  // The size must hold before the four elements are indexed, hence ASSERT and not EXPECT.
  ASSERT_EQ(now.size(), 4u);
  EXPECT_THAT(now[0].as_integer(), testing::AllOf(testing::Ge(1), testing::Le(12)));
  EXPECT_THAT(now[1].as_integer(), testing::AllOf(testing::Ge(1), testing::Le(31)));
  EXPECT_THAT(now[2].as_integer(), testing::AllOf(testing::Ge(0), testing::Le(23)));
  EXPECT_THAT(now[3].as_integer(), testing::AllOf(testing::Ge(0), testing::Le(59)));
}

TEST_F(R7QScript, FindClassByName) {
  // A class of the program's script folder is built on demand.
  ASSERT_EQ(m.vm().classes.find("PortOnly"), m.vm().classes.end());
  const Value found = m.call("R7Q_Script", "findClass", {m.vm().make_string("PortOnly")});
  ASSERT_EQ(found.kind, ValueKind::Class);
  EXPECT_EQ(found.as<ClassObj>()->name, "PortOnly");
  EXPECT_NE(m.vm().classes.find("PortOnly"), m.vm().classes.end());

  // A symbol names a class as well as a String does; an unknown name or a value that is no name
  // gives Nil instead of an error.
  EXPECT_EQ(m.call("R7Q_Script", "findClass", {m.vm().intern_symbol("Error")}).as<ClassObj>()->name, "Error");
  EXPECT_EQ(m.call("R7Q_Script", "findClass", {m.vm().make_string("Nowhere")}).kind, ValueKind::Nil);
  EXPECT_EQ(m.call("R7Q_Script", "findClass", {make_integer(3)}).kind, ValueKind::Nil);
}

TEST_F(R7QScript, ViewValues) {
  const Value self = m.vm().class_value(m.vm().find_class("R7Q_Script"));
  // The order matters, as each case starts from the scale the one before left: 2 stores 2.0, 1.5
  // replaces it, then the empty Value and the String "3" change nothing, so 1.5 stays.
  const struct {
    Value arg;
    double stored;
  } cases[] = {{make_integer(2), 2.0}, {make_float(1.5), 1.5}, {Value{}, 1.5}, {m.vm().make_string("3"), 1.5}};
  for (const auto& c : cases) {
    EXPECT_TRUE(same_value(m.call("R7Q_Script", "setScrScl", {c.arg}), self));
    EXPECT_EQ(script_screen_scale.load(), c.stored) << test::text_of_value(c.arg);
  }
  EXPECT_TRUE(same_value(m.call("R7Q_Script", "setScrSclShort"), self));  // no argument on the stack
  EXPECT_EQ(script_screen_scale.load(), 1.5);

  // An Integer is stored as a double, and setting the origin leaves the scale alone.
  m.call("R7Q_Script", "setScrOrgY", {make_integer(-40)});
  EXPECT_EQ(script_screen_origin_y.load(), -40.0);
  EXPECT_EQ(script_screen_scale.load(), 1.5);
}

TEST_F(R7QScript, ViewTraceLines) {
  m.vm().tick = 12;
  {
    test::ScopedEnv quiet("KSN_TRACE_VIEW", std::nullopt);
    testing::internal::CaptureStderr();
    m.call("R7Q_Script", "setScrScl", {make_integer(2)});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
  {
    // The machine has already run setScrScl with the variable unset, so this passes only if the
    // switch is looked up again on later calls.
    test::ScopedEnv trace("KSN_TRACE_VIEW", "1");
    testing::internal::CaptureStderr();
    m.call("R7Q_Script", "setScrScl", {make_float(0.75)});
    // An argument that is not a number is still traced, and the line shows the value in force,
    // here the initial origin 0.
    m.call("R7Q_Script", "setScrOrgY", {Value{}});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "VIEW tick 12 setScrScl 0.75\nVIEW tick 12 setScrOrgY 0\n");
  }
}

}  // namespace
}  // namespace ksn
