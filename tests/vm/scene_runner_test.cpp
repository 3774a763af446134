// The start-up switches as the game meets them: KSN_SKIP_PROLOGUE forcing GameParam.isSkip inside
// the prologue's event chain only, and KSN_SCENE running one event directly, chained or not, and
// ending the scripts when it is done. The game's classes are small stand-ins that record what
// their compiled methods see.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "engine_machine.hpp"
#include "vm/scene_runner.hpp"

namespace ksn {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;

constexpr std::string_view game_classes = R"(
class GameParam : Object
classmethod isSkip
  push_false
  ret_top

class R7Q_Script : Object
method execEvent(name)
  push_self
  push_local name
  send record/1
  pop
  push_self
  push_const @GameParam
  send isSkip/0
  send record/1
  pop
  push_const "game answer"
  ret_top
method execEventChain(name)
  push_self
  push_const @GameParam
  send isSkip/0
  send record/1
  pop
  push_self
  send step/0
  pop
  push_self
  push_local name
  send execEvent/1
  pop
  push_self
  push_const "Next"
  send execEvent/1
  pop
  push_const "chain answer"
  ret_top
method findEvent(name) primitive 2

class TitleLogo : Object
method scriptMain(x)
  push_int 5
  ret_top
class MainMenu : Object
method scriptMain
  push_false
  ret_top
class NodeMapMain : Object
method selectProlog
  push_const "first event"
  ret_top

; The chosen event: records its step and isSkip, asks for another event once, and ends with a
; String after two steps.
class EvScene : R7Q_Script
method scriptMain(step)
  push_self
  push_local step
  send record/1
  pop
  push_self
  push_const @GameParam
  send isSkip/0
  send record/1
  pop
  push_local step
  push_int 1
  arith <
  jump_false finish
  push_self
  push_const "EvOther"
  send execEvent/1
  pop
  push_local step
  push_int 1
  arith +
  ret_top
finish:
  push_const "done"
  ret_top

class Heroine : Object
ivars name level star
classmethod getObj(i)
  push_self
  push_local i
  send record/1
  pop
  push_const @Heroine
  send new/0
  ret_top
method setXmas
  push_self
  push_ivar level
  send record/1
  pop
  push_self
  push_ivar star
  send record/1
  pop
  ret
)";

// What the game does at its start: the title logo, the main menu, the prologue's name, then its
// first event request; whatever runs after that request is recorded as "after".
constexpr std::string_view startup_run = R"(
class SystemStartup : Object
method run
  push_self
  push_const @TitleLogo
  send new/0
  push_int 0
  send scriptMain/1
  send record/1
  pop
  push_self
  push_const @MainMenu
  send new/0
  send scriptMain/0
  send record/1
  pop
  push_self
  push_const @NodeMapMain
  send new/0
  send selectProlog/0
  send record/1
  pop
  push_self
  push_const @R7Q_Script
  send new/0
  push_const "EvFirst"
  send execEvent/1
  send record/1
  pop
  push_self
  push_const "after"
  send record/1
  pop
  ret
)";

constexpr std::string_view chain_run = R"(
class SystemStartup : Object
method run
  push_self
  push_const @R7Q_Script
  send new/0
  push_const "EvFirst"
  send execEventChain/1
  send record/1
  pop
  push_self
  push_const "after"
  send record/1
  pop
  ret
)";

struct Switches {
  std::optional<std::string> skip_prologue{}, scene{}, boot{}, state{}, chain{};
};

// The switches are read when the machine is built; they stay set for its life.
class SwitchedMachine {
 public:
  SwitchedMachine(const Switches& s, std::string_view extra)
      : skip_("KSN_SKIP_PROLOGUE", opt(s.skip_prologue)),
        scene_("KSN_SCENE", opt(s.scene)),
        boot_("KSN_SCENE_BOOT", opt(s.boot)),
        state_("KSN_SCENE_STATE", opt(s.state)),
        chain_("KSN_SCENE_CHAIN", opt(s.chain)),
        image_(std::string(game_classes) + std::string(extra)),
        machine_({.image = image_}) {
    // The game's event chain calls step: a point where a test can make the chain fail.
    bind_method(vm(), "Object", "step", 0, MethodSide::instance, 0,
                [this](VM& v, Thread&, const Value& self, NativeArgs) {
                  if (fail_step) v.raise_error("step failed");
                  return self;
                });
  }

  VM& vm() { return machine_.vm(); }
  std::vector<std::string>& log() { return machine_.log; }
  test::EngineMachine& machine() { return machine_; }
  Value script_object() { return vm().make_object(vm().find_class("R7Q_Script")); }
  Value chain(std::string_view name) {
    return machine_.call_on(script_object(), "execEventChain", {vm().make_string(Bytes(name))});
  }
  bool is_skip() { return is_true(machine_.call("GameParam", "isSkip")); }

  bool fail_step = false;

 private:
  static std::optional<std::string_view> opt(const std::optional<std::string>& v) {
    return v ? std::optional<std::string_view>(*v) : std::nullopt;
  }
  test::ScopedEnv skip_, scene_, boot_, state_, chain_;
  std::string image_;
  test::EngineMachine machine_;
};

Bytes thrown_message(const std::function<void()>& f) {
  try {
    f();
  } catch (const ScriptThrow& thrown) {
    return thrown.value.kind == ValueKind::Object ? thrown.value.as<ObjObj>()->message : Bytes("(not an object)");
  }
  return "(no error)";
}

TEST(SkipPrologue, IsSkipForcedOnlyInsideThePrologueChain) {
  SwitchedMachine m({.skip_prologue = ""}, "");
  m.chain("n0dea_ev01A");
  EXPECT_THAT(m.log(), ElementsAre("true", "n0dea_ev01A", "true", "Next", "true"));
  m.log().clear();
  m.chain("n0dea_ev02A");
  EXPECT_THAT(m.log(), ElementsAre("false", "n0dea_ev02A", "false", "Next", "false"));
  EXPECT_FALSE(m.is_skip());

  // Before the fix a prologue chain that failed left the flag set, forcing isSkip ever after.
  m.fail_step = true;
  EXPECT_EQ(thrown_message([&] { m.chain("n0dea_ev01A"); }), "step failed");
  EXPECT_FALSE(prologue_running);
  EXPECT_FALSE(m.is_skip());
}

TEST(SkipPrologue, WithoutTheSwitchNothingIsForced) {
  SwitchedMachine m({}, "");
  m.chain("n0dea_ev01A");
  EXPECT_THAT(m.log(), ElementsAre("false", "n0dea_ev01A", "false", "Next", "false"));
}

struct SceneCase {
  const char* what;
  Switches switches;
  std::string_view extra;  // classes beside the game's stand-ins
  std::vector<std::string> log;
};

const std::vector<std::string> scene_log = {"0", "true", "EvOther", "true", "1", "true"};

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class DirectScene : public testing::TestWithParam<SceneCase> {};

// The run ends right after the scene: neither the scene's answer nor "after" is recorded.
TEST_P(DirectScene, RunsTheChosenEventAndEndsTheScripts) {
  const SceneCase& c = GetParam();
  SwitchedMachine m(c.switches, std::string(startup_run) + std::string(c.extra));
  EXPECT_EQ(m.vm().run(), "");
  EXPECT_THAT(m.log(), ElementsAreArray(c.log));
  EXPECT_TRUE(m.vm().scene_started);
  EXPECT_FALSE(scene_running);
  EXPECT_EQ(m.vm().budget, 0);
}

const std::vector<std::string> skipped_start = {"nil", "true", "n0dea_ev01A"};

INSTANTIATE_TEST_SUITE_P(
    Cases, DirectScene,
    testing::Values(
        SceneCase{"EventClass", {.scene = "EvScene"}, "", joined(skipped_start, scene_log)},
        SceneCase{"UnknownNode", {.scene = "EvScene"}, "class EventNode : Object\nclassmethod getNode(n)\n  push_nil\n  ret_top\n",
                  joined(skipped_start, scene_log)},
        // A node the game knows runs through the game's own execEvent, under the chosen name.
        SceneCase{"KnownNode", {.scene = "EvScene"}, "class EventNode : Object\nclassmethod getNode(n)\n  push_true\n  ret_top\n",
                  joined(skipped_start, {"EvScene", "true"})},
        // With KSN_SCENE_BOOT the title and the menu run as usual.
        SceneCase{"Boot", {.scene = "EvScene", .boot = ""}, "", joined({"5", "false", "first event"}, scene_log)},
        // The fan state gives the eight heroines their levels and stars before the scene.
        SceneCase{"FanState", {.scene = "EvScene", .state = "fan"}, "",
                  joined(joined(skipped_start, {"0", "2", "2", "1", "2", "1", "2", "3", "4", "5", "6", "7"}), scene_log)},
        SceneCase{"OtherState", {.scene = "EvScene", .state = "fans"}, "", joined(skipped_start, scene_log)}),
    [](const testing::TestParamInfo<SceneCase>& info) { return info.param.what; });

TEST(ChainedScene, TheFirstRequestBecomesTheSceneAndTheChainEndsTheScripts) {
  SwitchedMachine m({.scene = "EvScene", .chain = ""}, chain_run);
  EXPECT_TRUE(m.vm().scene_chain);
  EXPECT_EQ(m.vm().run(), "");
  EXPECT_THAT(m.log(), ElementsAre("false", "EvScene", "true", "Next", "true"));
  EXPECT_FALSE(scene_running);
  EXPECT_EQ(m.vm().budget, 0);
}

TEST(ChainedScene, AFailingChainEndsTheScene) {
  SwitchedMachine m({.scene = "EvScene", .chain = ""}, "");
  m.machine().call_on(m.script_object(), "execEvent", {m.vm().make_string("EvFirst")});
  EXPECT_TRUE(scene_running);
  m.fail_step = true;
  EXPECT_EQ(thrown_message([&] { m.chain("EvFirst"); }), "step failed");
  EXPECT_FALSE(scene_running);
  EXPECT_NE(m.vm().budget, 0);
}

TEST(DirectSceneErrors, NoEventOfThatName) {
  SwitchedMachine m({.scene = "EvNowhere"}, "");
  const auto budget = m.vm().budget;
  EXPECT_EQ(thrown_message([&] { m.machine().call_on(m.script_object(), "execEvent", {m.vm().make_string("EvFirst")}); }),
            "no event class named EvNowhere");
  // Before the fix the failed start left the scene flag set, so isSkip stayed forced.
  EXPECT_FALSE(scene_running);
  EXPECT_FALSE(m.is_skip());
  EXPECT_EQ(m.vm().budget, budget);
  // The scene counts as started: a later request is the game's own.
  m.machine().call_on(m.script_object(), "execEvent", {m.vm().make_string("EvLater")});
  EXPECT_THAT(m.log(), ElementsAre("EvLater", "false"));
}

TEST(StartupOverrides, MissingClassesLeaveEverythingAsItWas) {
  // Only a GameParam: neither switch finds its entries, and the game's methods answer as compiled.
  test::ScopedEnv skip("KSN_SKIP_PROLOGUE", "");
  test::ScopedEnv scene("KSN_SCENE", "EvScene");
  test::EngineMachine m({.image = "class GameParam : Object\nclassmethod isSkip\n  push_false\n  ret_top\n"
                                  "class MainMenu : Object\nclassmethod other\n  push_int 1\n  ret_top\n"});
  EXPECT_EQ(m.vm().scene_name, "EvScene");
  EXPECT_EQ(m.call("GameParam", "isSkip").kind, ValueKind::False);
  EXPECT_FALSE(m.vm().scene_chain);
}

TEST(StartupOverrides, BothSwitchesWrapEachOther) {
  SwitchedMachine m({.skip_prologue = "", .scene = "EvScene", .chain = ""}, "");
  // The scene wrapper of execEventChain runs the prologue wrapper, which runs the game's chain.
  m.chain("n0dea_ev01A");
  EXPECT_THAT(m.log(), ElementsAre("true", "EvScene", "true", "Next", "true"));
  EXPECT_FALSE(prologue_running);
  EXPECT_FALSE(scene_running);
  EXPECT_EQ(m.vm().budget, 0);
}

// KSN_SCENE_NOSKIP is read once per process, so it is tried in a fresh process of its own.
TEST(SceneRunnerDeathTest, NoSkipLeavesIsSkipToTheGame) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        bool as_expected = false;
        {
          test::ScopedEnv no_skip("KSN_SCENE_NOSKIP", "");
          SwitchedMachine m({.scene = "EvScene"}, startup_run);
          m.vm().run();
          as_expected = m.log() == joined(skipped_start, {"0", "false", "EvOther", "false", "1", "false"});
        }
        std::exit(as_expected ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ksn
