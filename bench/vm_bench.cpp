// The interpreter against Lua 5.4 on the same loops, side by side in one process: each loop runs in
// both machines in turn (the order swapped every round), with the same timer and the same iteration
// count, and every answer is checked against the other machine's and the expected one. A loop's
// time is the median of its rounds; the ratio reporter prints ours over Lua's (below 1: faster).
// Also the cost of a fiber switch.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "ratio_reporter.hpp"
#include "support/script_machine.hpp"
#include "vm/fiber.hpp"
#include "vm/natives.hpp"
#include "vm/vm.hpp"

namespace {

using namespace ksn;

constexpr std::int64_t iterations = 2000000;
constexpr int rounds = 7;

constexpr std::string_view script = R"(
class Object
class Nil : Object
class Integer : Object
class Float : Object
class Class : Object
class Array : Object
class String : Object
class Bench : Object
classmethod id(x)
  push_local x
  ret_top
classmethod ints(n)
  locals i s
  push_int 0
  pop_local i
  push_int 0
  pop_local s
loop:
  push_local i
  push_local n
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
classmethod floats(n)
  locals i s
  push_int 0
  pop_local i
  push_const 0.0
  pop_local s
loop:
  push_local i
  push_local n
  arith <
  jump_false done
  push_local s
  push_const 0.5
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
classmethod sends(n)
  locals i
  push_int 0
  pop_local i
loop:
  push_local i
  push_local n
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
classmethod natives(n)
  locals i
  push_int 0
  pop_local i
loop:
  push_local i
  push_local n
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
classmethod index(n)
  locals i s a
  push_const [1, 2, 3, 4, 5, 6, 7, 8]
  pop_local a
  push_int 0
  pop_local i
  push_int 0
  pop_local s
loop:
  push_local i
  push_local n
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
classmethod chars(n, text)
  locals i s
  push_int 0
  pop_local i
  push_int 0
  pop_local s
loop:
  push_local i
  push_local text
  send length/0
  arith <
  jump_false done
  push_local s
  push_local text
  push_local i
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
classmethod poly(n, receivers)
  locals i s
  push_int 0
  pop_local i
  push_int 0
  pop_local s
loop:
  push_local i
  push_local n
  arith <
  jump_false done
  push_local s
  push_local receivers
  push_local i
  push_int 3
  arith %
  index_get
  push_local i
  send val/1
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
class One : Object
method val(x)
  push_local x
  push_int 1
  arith +
  ret_top
class Two : Object
method val(x)
  push_local x
  push_int 2
  arith +
  ret_top
class Three : Object
method val(x)
  push_local x
  push_int 3
  arith +
  ret_top
)";

// The same loops in Lua, written as a Lua programmer would: locals, while loops, plain calls.
constexpr const char* lua_script = R"(
local function id(x) return x end
local nid = nid
function ints(n) local s = 0 local i = 0 while i < n do s = s + i i = i + 1 end return s end
function floats(n) local s = 0.0 local i = 0 while i < n do s = s + 0.5 i = i + 1 end return s end
function sends(n) local i = 0 while i < n do i = id(i) + 1 end return i end
function natives(n) local i = 0 while i < n do i = nid(i) + 1 end return i end
function index(n) local a = {1,2,3,4,5,6,7,8} local s = 0 local i = 0
  while i < n do s = s + a[(i & 7) + 1] i = i + 1 end return s end
function chars(n, text) local s = 0 local i = 0
  while i < #text do s = s + text:byte(i + 1) i = i + 1 end return s end
local One = {} One.__index = One function One:val(x) return x + 1 end
local Two = {} Two.__index = Two function Two:val(x) return x + 2 end
local Three = {} Three.__index = Three function Three:val(x) return x + 3 end
receivers = {setmetatable({}, One), setmetatable({}, Two), setmetatable({}, Three)}
function poly(n, r) local s = 0 local i = 0
  while i < n do s = s + r[i % 3 + 1]:val(i) i = i + 1 end return s end
)";

int lua_nid(lua_State* L) {
  lua_settop(L, 1);
  return 1;
}

struct Loop {
  const char* name;      // the benchmark's name
  const char* selector;  // the method (and Lua function) that runs it
  std::int64_t n;        // iterations, or characters of the text
  bool text;             // passes a text of n characters
  bool receivers;        // passes the three receivers
};

constexpr Loop loops[] = {
    {"integer_sum", "ints", iterations, false, false},  {"float_sum", "floats", iterations, false, false},
    {"sends", "sends", iterations, false, false},       {"native_calls", "natives", iterations, false, false},
    {"array_index", "index", iterations, false, false}, {"string_200", "chars", 200, true, false},
    {"string_10k", "chars", 10000, true, false},        {"string_50k", "chars", 50000, true, false},
    {"three_classes", "poly", iterations, false, true},
};

// ASCII, so that character k is byte k in both machines and both sums agree.
std::string text_of(std::int64_t n) {
  std::string s;
  for (std::int64_t k = 0; k < n; ++k) s.push_back(static_cast<char>('a' + k % 26));
  return s;
}

// The loop's answer, worked out here.
double expected(const Loop& loop) {
  const auto n = static_cast<double>(loop.n);
  const std::string_view sel = loop.selector;
  if (sel == "ints") return n * (n - 1) / 2;
  if (sel == "floats") return n * 0.5;
  if (sel == "index") return static_cast<double>(loop.n / 8) * 36;
  if (sel == "chars") {
    double s = 0;
    for (char c : text_of(loop.n)) s += static_cast<unsigned char>(c);
    return s;
  }
  if (sel == "poly") {
    double s = 0;
    for (std::int64_t i = 0; i < loop.n; ++i) s += static_cast<double>(i + i % 3 + 1);
    return s;
  }
  return n;
}

class Machines {
 public:
  Machines() {
    vm_ = std::make_unique<VM>();
    test::load_script_machine(*vm_, {test::builtin_class_sources, script});
    bind_method(*vm_, "Class", "nid", 1, MethodSide::instance, 0,
                [](VM&, Thread&, const Value&, NativeArgs a) { return a[0]; });
    thread_ = vm_->spawn(Value{}, "x", {}, "bench");
    vm_->current_thread = thread_;
    std::vector<Value> three;
    for (const char* name : {"One", "Two", "Three"}) three.push_back(vm_->make_object(vm_->find_class(name)));
    receivers_ = vm_->make_array(vm_->find_class("Array"), std::move(three));

    lua_ = luaL_newstate();
    luaL_openlibs(lua_);
    lua_pushcfunction(lua_, lua_nid);
    lua_setglobal(lua_, "nid");
    if (luaL_dostring(lua_, lua_script) != LUA_OK) std::fprintf(stderr, "lua: %s\n", lua_tostring(lua_, -1));
  }
  ~Machines() { lua_close(lua_); }
  Machines(const Machines&) = delete;
  Machines& operator=(const Machines&) = delete;

  double run_ours(const Loop& loop, const std::string& text) {
    std::vector<Value> args{make_integer(loop.n)};
    if (loop.text) args.push_back(vm_->make_string(text));
    if (loop.receivers) args.push_back(receivers_);
    const Value answer = vm_->send(thread_, vm_->class_value(vm_->find_class("Bench")), loop.selector, std::move(args));
    return answer.kind == ValueKind::Float ? answer.payload.real : static_cast<double>(answer.payload.integer);
  }

  double run_lua(const Loop& loop, const std::string& text) {
    lua_getglobal(lua_, loop.selector);
    lua_pushinteger(lua_, loop.n);
    int argc = 1;
    if (loop.text) lua_pushlstring(lua_, text.data(), text.size()), ++argc;
    if (loop.receivers) lua_getglobal(lua_, "receivers"), ++argc;
    if (lua_pcall(lua_, argc, 1, 0) != LUA_OK) {
      std::fprintf(stderr, "lua: %s\n", lua_tostring(lua_, -1));
      lua_pop(lua_, 1);
      return -1;
    }
    const double answer = lua_tonumber(lua_, -1);
    lua_pop(lua_, 1);
    return answer;
  }

 private:
  std::unique_ptr<VM> vm_;
  Thread* thread_ = nullptr;
  Value receivers_;
  lua_State* lua_ = nullptr;
};

struct Sampled {
  double ours = 0;  // median seconds
  double lua = 0;
  bool agreed = true;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Both machines' rounds of one loop, measured once when the first of its two benchmarks runs.
const Sampled& sample(const Loop& loop) {
  static std::map<std::string, Sampled> done;
  const auto found = done.find(loop.name);
  if (found != done.end()) return found->second;
  static Machines machines;
  using Clock = std::chrono::steady_clock;
  const std::string text = loop.text ? text_of(loop.n) : std::string();
  const double want = expected(loop);
  std::vector<double> ours, lua;
  bool agreed = true;
  auto time = [&](bool our_side) {
    const auto start = Clock::now();
    const double answer = our_side ? machines.run_ours(loop, text) : machines.run_lua(loop, text);
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    if (answer != want) {
      std::fprintf(stderr, "%s: %s answered %.17g, expected %.17g\n", loop.name, our_side ? "ksn" : "lua", answer, want);
      agreed = false;
    }
    (our_side ? ours : lua).push_back(s);
  };
  time(true);  // warm-up of both: first touches, class building, caches
  time(false);
  ours.clear();
  lua.clear();
  for (int r = 0; r < rounds; ++r) {
    const bool ours_first = r % 2 == 0;
    time(ours_first);
    time(!ours_first);
  }
  return done[loop.name] = Sampled{median(ours), median(lua), agreed};
}

void side_by_side(benchmark::State& state, const Loop* loop, bool ours) {
  const Sampled& s = sample(*loop);
  if (!s.agreed) {
    state.SkipWithError("the machines' answers differ");
    return;
  }
  for (auto _ : state) state.SetIterationTime(ours ? s.ours : s.lua);
  state.counters["ns/iter"] = (ours ? s.ours : s.lua) * 1e9 / static_cast<double>(loop->n);
}

// What a heap value's reference count costs where push_local and pop copy and drop it: Value's own
// plain count against the shared (atomic) count of a std::shared_ptr in a value of the same fields
// (the 32-byte value this machine had before), on the same stack pattern. The barriers keep each
// count change in memory, as separate instructions of the loop would.
constexpr int copies = 1000;

struct SharedValue {
  ValueKind kind = ValueKind::Nil;
  std::int64_t payload = 0;
  std::shared_ptr<Heap> object;
};

void count_shared(benchmark::State& state) {
  SharedValue v;
  v.kind = ValueKind::String;
  v.object = std::make_shared<StrObj>();
  alignas(SharedValue) unsigned char slot[sizeof(SharedValue)];
  for (auto _ : state) {
    for (int k = 0; k < copies; ++k) {
      auto* top = ::new (static_cast<void*>(slot)) SharedValue(v);
      benchmark::ClobberMemory();
      top->~SharedValue();
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * copies);
}
BENCHMARK(count_shared);

void count_value(benchmark::State& state) {
  const Value v(ValueKind::String, new StrObj);
  alignas(Value) unsigned char slot[sizeof(Value)];
  for (auto _ : state) {
    for (int k = 0; k < copies; ++k) {
      auto* top = ::new (static_cast<void*>(slot)) Value(v);
      benchmark::ClobberMemory();
      top->~Value();
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * copies);
}
BENCHMARK(count_value);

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

}  // namespace

int main(int argc, char** argv) {
  std::vector<bench::RatioPair> pairs;
  for (const Loop& loop : loops) {
    const std::string ours = std::string("ksn/") + loop.name;
    const std::string lua = std::string("lua/") + loop.name;
    // Every iteration reports the median of the alternating rounds above.
    benchmark::RegisterBenchmark(ours.c_str(), side_by_side, &loop, true)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(lua.c_str(), side_by_side, &loop, false)->UseManualTime()->Unit(benchmark::kMillisecond);
    pairs.push_back({ours + "/manual_time", lua + "/manual_time"});
  }
  bench::RatioReporter reporter(std::move(pairs), "Lua 5.4 running the same loop in this process, rounds "
                                                  "taken in turn; below 1: faster than Lua 5.4");
  return bench::run_with_ratios(argc, argv, reporter);
}
