// The whole road of a start: an assembled KESTRIN.IMG in a game folder is loaded by the machine,
// and SystemStartup.run spawns a thread, sleeps, sends to compiled methods, and raises and catches
// an error; what the scripts record, and the tick they end on, are the machine's observable result.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "support/script_fixtures.hpp"
#include "support/script_machine.hpp"
#include "support/temp_dir.hpp"
#include "vm/vm.hpp"

namespace ksn {
namespace {

using testing::ElementsAre;

constexpr std::string_view startup_image = R"(
class Object
class Nil : Object
class Integer : Object
class Class : Object
class Error : Object

class SystemStartup : Object
method initialize
  ret
method run
  push_self
  push_const #worker
  push_const "worker"
  send spawn/2
  pop
  push_self
  push_int 3
  send sleep/1
  pop
  push_self
  push_self
  push_int 20
  send twice/1
  send record/1
  pop
  push_self
  push_self
  send divide/0
  send record/1
  pop
  ret
method twice(n)
  push_local 0
  push_local 0
  arith +
  ret_top
method divide
  try caught
  push_int 1
  push_int 0
  arith /
  end_try
  ret_top
caught:
  push_caught
  ret_top
method worker
  push_self
  push_int 1
  send record/1
  pop
  push_self
  push_int 5
  send sleep/1
  pop
  push_self
  push_int 2
  send record/1
  pop
  ret
)";

TEST(StartupImage, SystemStartupRunsToItsEndFromAnAssembledImage) {
  test::TempDir game{"ゲーム"};
  game.write("extracted/KESTRIN.IMG", test::assemble_image(test::with_builtin_classes(startup_image)));

  VM vm(game.text());
  vm.budget = std::numeric_limits<std::int64_t>::max();
  std::vector<std::string> log;
  test::bind_record(vm, log, test::thread_tick_description);
  test::bind_sleep(vm);
  test::bind_spawn_and_kill(vm);
  int ticks = 0;
  vm.tick_hook = [&ticks](VM&) { ++ticks; };

  EXPECT_EQ(vm.run(), "");
  EXPECT_THAT(log, ElementsAre("worker@0:1", "main@3:40", "main@3:Error: division by zero", "worker@5:2"));
  EXPECT_EQ(vm.tick, 5);
  EXPECT_EQ(ticks, 5);
}

}  // namespace
}  // namespace ksn
