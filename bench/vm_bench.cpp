// The interpreter's loops in millions of instructions per second, and the same loops in Lua 5.4
// (when lua5.4 is installed) timed in the same run, as a ratio. Also the cost of a fiber switch.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "support/script_machine.hpp"
#include "vm/fiber.hpp"
#include "vm/natives.hpp"
#include "vm/vm.hpp"

namespace {

using namespace ksn;

constexpr std::int64_t iterations = 2000000;

constexpr std::string_view script = R"(
class Object
class Nil : Object
class Integer : Object
class Class : Object
class Array : Object
class Bench : Object
classmethod id(x)
  push_local x
  ret_top
classmethod ints
  locals i s
  push_int 0
  pop_local i
  push_int 0
  pop_local s
loop:
  push_local i
  push_const 2000000
  arith <
  jump_false done
  push_local s
  push_local i
  arith +
  pop_local s
  push_local i
  push_int 1
  arith +
  pop_local i
  jump loop
done:
  push_local s
  ret_top
classmethod sends
  locals i
  push_int 0
  pop_local i
loop:
  push_local i
  push_const 2000000
  arith <
  jump_false done
  push_self
  push_local i
  send id/1
  push_int 1
  arith +
  pop_local i
  jump loop
done:
  push_local i
  ret_top
classmethod natives
  locals i
  push_int 0
  pop_local i
loop:
  push_local i
  push_const 2000000
  arith <
  jump_false done
  push_self
  push_local i
  send nid/1
  push_int 1
  arith +
  pop_local i
  jump loop
done:
  push_local i
  ret_top
classmethod index
  locals i s a
  push_const [1, 2, 3, 4, 5, 6, 7, 8]
  pop_local a
  push_int 0
  pop_local i
  push_int 0
  pop_local s
loop:
  push_local i
  push_const 2000000
  arith <
  jump_false done
  push_local s
  push_local a
  push_local i
  push_int 7
  arith &
  index_get
  arith +
  pop_local s
  push_local i
  push_int 1
  arith +
  pop_local i
  jump loop
done:
  push_local s
  ret_top
)";

constexpr const char* lua_script = R"(
local N = 2000000
local function id(x) return x end
local function nid(x) return x end
local function ints() local s = 0 local i = 0 while i < N do s = s + i i = i + 1 end return s end
local function sends() local i = 0 while i < N do i = id(i) + 1 end return i end
local function natives() local i = 0 local f = math.abs while i < N do i = f(i) + 1 end return i end
local function index() local a = {1,2,3,4,5,6,7,8} local s = 0 local i = 0
  while i < N do s = s + a[(i & 7) + 1] i = i + 1 end return s end
for _, p in ipairs({{"ints", ints}, {"sends", sends}, {"natives", natives}, {"index", index}}) do
  local best = math.huge
  for _ = 1, 3 do local t = os.clock() p[2]() t = os.clock() - t if t < best then best = t end end
  print(p[1] .. " " .. best)
end
)";

std::unique_ptr<VM> make_vm() {
  auto vm = std::make_unique<VM>();
  test::load_script_machine(*vm, {test::builtin_class_sources, script});
  bind_method(*vm, "Class", "nid", 1, MethodSide::instance, 0,
              [](VM&, Thread&, const Value&, const std::vector<Value>& a) { return a[0]; });
  return vm;
}

struct Run {
  double seconds;
  std::int64_t steps;
};

Run run_loop(VM& vm, const char* selector) {
  Thread* t = vm.threads.empty() ? vm.spawn(Value{}, "x", {}, "bench") : vm.threads.front().get();
  vm.current_thread = t;
  const std::int64_t before = vm.steps;
  const auto start = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(vm.send(t, vm.class_value(vm.find_class("Bench")), selector, {}));
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {s, vm.steps - before};
}

void loop_bench(benchmark::State& state, const char* selector) {
  auto vm = make_vm();
  std::int64_t steps = 0;
  for (auto _ : state) steps += run_loop(*vm, selector).steps;
  state.counters["Minstr/s"] = benchmark::Counter(static_cast<double>(steps) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(loop_bench, integer_loop, "ints")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(loop_bench, compiled_sends, "sends")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(loop_bench, native_sends, "natives")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(loop_bench, index_get, "index")->Unit(benchmark::kMillisecond);

Fiber* home = nullptr;
Fiber* other = nullptr;
void bounce(void*) {
  for (;;) fiber_switch(home);
}

void fiber_switch_bench(benchmark::State& state) {
  home = fiber_from_thread();
  other = fiber_create(524288, bounce, nullptr);
  for (auto _ : state) fiber_switch(other);  // two switches: there and back
  state.SetItemsProcessed(state.iterations() * 2);
  fiber_delete(other);
  fiber_to_thread(home);
}
BENCHMARK(fiber_switch_bench);

// The same loops in Lua in the same run; skipped when lua5.4 is absent.
void compare_with_lua() {
  FILE* probe = popen("command -v lua5.4 >/dev/null 2>&1 && echo yes", "r");
  char answer[8] = {};
  const bool have = probe && std::fgets(answer, sizeof answer, probe) != nullptr;
  if (probe) pclose(probe);
  if (!have) {
    std::printf("lua5.4 not installed: Lua comparison skipped\n");
    return;
  }
  const std::string command = "lua5.4 -e '" + std::string(lua_script) + "'";
  FILE* lua = popen(command.c_str(), "r");
  if (!lua) return;
  auto vm = make_vm();
  char line[128];
  std::printf("\n%-10s %10s %10s %10s %14s\n", "loop", "ksn ms", "lua ms", "lua/ksn", "ksn Minstr/s");
  while (std::fgets(line, sizeof line, lua)) {
    char name[32] = {};
    double lua_s = 0;
    if (std::sscanf(line, "%31s %lf", name, &lua_s) != 2) continue;
    Run best{1e9, 0};
    for (int k = 0; k < 3; ++k) {
      const Run r = run_loop(*vm, name);
      if (r.seconds < best.seconds) best = r;
    }
    std::printf("%-10s %10.1f %10.1f %10.2f %14.1f\n", name, best.seconds * 1e3, lua_s * 1e3, lua_s / best.seconds,
                static_cast<double>(best.steps) / best.seconds / 1e6);
  }
  pclose(lua);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  compare_with_lua();
  benchmark::Shutdown();
  return 0;
}
