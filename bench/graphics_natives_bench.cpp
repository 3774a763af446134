// Sixty game ticks of a script that creates 500 sprites, moves every one of them on each tick (an
// eased position change, through the interpreter and the Sprite natives) and deletes them all on
// the last: the natives' share of the tick, read against the objects' own tick in the same run.
//
//   script_natives_60_ticks  the script's sends alone, objects not ticked
//   object_ticks_60_ticks    the default tick hook alone, on 500 sprites in motion
//   whole_60_ticks           both, as a game tick runs them
// timed in turn on this thread's processor clock. "ratio ... script_natives_60_ticks /
// object_ticks_60_ticks" is what the natives cost next to the objects they drive.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "ratio_reporter.hpp"
#include "support/graphics_natives_machine.hpp"

namespace {

constexpr int object_count = 500;
constexpr int ticks = 60;

// create(items), move(items, t) and remove(items) over an Array of object_count slots.
constexpr std::string_view crowd_script = R"(
class Crowd : Object
classmethod create(items)
  locals i s
  push_int 0
  pop_local i
top:
  push_local i
  push_const 500
  arith <
  jump_false16 end
  push_const @Sprite
  send new/0
  pop_local s
  push_local s
  push_int 5
  push_int 0
  push_int 3
  send p1/3
  pop
  push_local items
  push_local i
  push_local s
  index_set
  pop
  push_local i
  push_int 1
  arith +
  pop_local i
  jump16 top
end:
  push_nil
  ret_top

classmethod move(items, t)
  locals i
  push_int 0
  pop_local i
top:
  push_local i
  push_const 500
  arith <
  jump_false16 end
  push_local items
  push_local i
  index_get
  push_local i
  push_local t
  arith +
  push_local t
  push_int 1
  push_const 30
  push_int 0
  send p10/5
  pop
  push_local i
  push_int 1
  arith +
  pop_local i
  jump16 top
end:
  push_nil
  ret_top

classmethod remove(items)
  locals i
  push_int 0
  pop_local i
top:
  push_local i
  push_const 500
  arith <
  jump_false16 end
  push_local items
  push_local i
  index_get
  send p3/0
  pop
  push_local i
  push_int 1
  arith +
  pop_local i
  jump16 top
end:
  push_nil
  ret_top
)";

struct Crowd {
  ksn::test::NativesMachine machine{[] {
    ksn::test::NativesGame game;
    game.scripts = crowd_script;
    return game;
  }()};
  ksn::Value items = machine.vm().make_array(machine.vm().find_class("Array"),
                                             std::vector<ksn::Value>(object_count));

  void call(std::string_view selector, std::vector<ksn::Value> args) {
    args.insert(args.begin(), items);
    ksn::test::call_class_method(machine.vm(), "Crowd", selector, std::move(args));
  }
  // One run of the scene; with_ticks runs the default tick hook after every tick's script.
  void run(bool with_script, bool with_ticks) {
    ksn::VM& vm = machine.vm();
    if (with_script) call("create", {});
    for (int t = 0; t < ticks; ++t) {
      if (with_script && t > 0 && t < ticks - 1) call("move", {ksn::make_integer(t)});
      if (with_ticks) vm.tick_hook(vm);
    }
    if (with_script) call("remove", {});
    // Plain threads of the sends pile up otherwise.
    vm.threads.clear();
    vm.run_list.clear();
    vm.current_thread = nullptr;
  }
};

void check_scene(Crowd& crowd) {
  crowd.call("create", {});
  crowd.call("move", {ksn::make_integer(1)});
  const std::size_t live = crowd.machine.engine().objects.size();
  crowd.call("remove", {});
  if (live != object_count || !crowd.machine.engine().objects.empty()) {
    std::fprintf(stderr, "the crowd script made %zu objects\n", live);
    std::abort();
  }
}

// The three runs in turn, each on the processor time of the thread that runs it (they all run on
// this one), so that the machine's load neither falls on one of them alone nor stretches a part
// past its whole.
void natives_in_turn(benchmark::State& state) {
  Crowd script;
  Crowd objects;
  Crowd whole;
  for (Crowd* crowd : {&script, &objects, &whole}) check_scene(*crowd);
  // The same 500 sprites, kept in motion by changes long enough to outlast every run.
  objects.call("create", {});
  for (const auto& [uid, object] : objects.machine.engine().objects) object->position.base.start({100, 50}, 1, 1e9);
  ksn::bench::InTurn sides;
  sides.add_on_thread("script_natives_60_ticks", [&] { script.run(true, false); });
  sides.add_on_thread("object_ticks_60_ticks", [&] { objects.run(false, true); });
  sides.add_on_thread("whole_60_ticks", [&] { whole.run(true, true); });
  sides.run(state);
}
BENCHMARK(natives_in_turn)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  using ksn::bench::RatioPair;
  const std::string run = "natives_in_turn/min_time:1.000/manual_time";
  ksn::bench::RatioReporter reporter(
      {RatioPair::in_turn(run, "script_natives_60_ticks", "object_ticks_60_ticks",
                          "processor time against the objects' own ticks on the same sprites, timed in turn"),
       RatioPair::in_turn(run, "script_natives_60_ticks", "whole_60_ticks",
                          "processor time against both together, as a game tick runs them, timed in turn")},
      "");
  return ksn::bench::run_with_ratios(argc, argv, reporter);
}
