// Start-up cost of the script machine: unpacking, parsing and decoding a synthetic script image of
// about 10 MB with a few thousand classes. Each benchmark also reports its time per byte as a
// multiple of memcpy over the same unpacked size, measured in the same run ("x_memcpy").

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>

#include "scriptasm/assembler.hpp"
#include "scriptasm/script_writer.hpp"
#include "vm/vm.hpp"

namespace ksn {
namespace {

constexpr int class_count = 2000;

std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out += p;
  return out;
}

// One class of the kind the game has: a superclass, variables, a dozen methods with sends, jumps
// and constants, and a constant table with strings, symbols, numbers and a nested list.
std::string class_text(int i) {
  const std::string self = cat({"C", std::to_string(i)});
  std::string t = cat({"class ", self});
  if (i > 0) t += cat({" : C", std::to_string(i / 8)});
  t += cat({"\nivar ", std::to_string(i % 40), " v", std::to_string(i), "\nivars a b c d\ncvars shared\n"});
  t += "const [1, [2.5, \"nested\"], #sym]\n";
  for (int m = 0; m < 12; ++m) {
    t += cat({"method step", std::to_string(m), "(x, y)\n  locals t u\n  line ", std::to_string(m), "\n"});
    for (int k = 0; k < 6; ++k) {
      const std::string n = std::to_string(k);
      t += cat({"top", n, ":\n  push_local x\n  push_int ", n, "\n  arith <\n  jump_false next", n, "\n",
                "  push_self\n  push_const \"text of the message number ", std::to_string(i * 100 + m * 10 + k), "\"\n",
                "  push_ivar a\n  send show", n, "/2\n  pop_local t\n",
                "  push_const #key", n, "\n  push_local y\n  index_get\n  pop_ivar b\n",
                "  push_cvar @", self, " shared\n  push_int 1\n  arith +\n",
                "  pop_cvar @", self, " shared\n  jump top", n, "\n",
                "next", n, ":\n"});
    }
    t += "  push_local t\n  ret_top\n";
  }
  return t;
}

struct Fixture {
  Bytes packed;
  Bytes unpacked;
  double memcpy_seconds = 0;  // one copy of the unpacked size

  Fixture() {
    std::vector<Bytes> records;
    for (int i = 0; i < class_count; ++i) records.push_back(write_class_record(assemble_script(class_text(i)).at(0)));
    unpacked = write_script_image(records);
    packed = lzss_pack(unpacked);

    Bytes target(unpacked.size(), '\0');
    constexpr int reps = 50;
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < reps; ++r) {
      std::memcpy(target.data(), unpacked.data(), unpacked.size());
      benchmark::ClobberMemory();
    }
    memcpy_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / reps;
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

template <typename F>
void timed(benchmark::State& state, F&& body) {
  const Fixture& f = fixture();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) body(f);
  const double per_iteration =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(f.unpacked.size()));
  state.counters["x_memcpy"] = per_iteration / f.memcpy_seconds;
  state.counters["image_MB"] = static_cast<double>(f.unpacked.size()) / 1e6;
}

void BM_Memcpy(benchmark::State& state) {
  Bytes target(fixture().unpacked.size(), '\0');
  timed(state, [&](const Fixture& f) {
    std::memcpy(target.data(), f.unpacked.data(), f.unpacked.size());
    benchmark::ClobberMemory();
  });
}

void BM_LzssUnpack(benchmark::State& state) {
  if (lzss_unpack(fixture().packed) != fixture().unpacked) {
    state.SkipWithError("unpacked image differs");
    return;
  }
  timed(state, [](const Fixture& f) { benchmark::DoNotOptimize(lzss_unpack(f.packed)); });
}

void BM_ParseImage(benchmark::State& state) {
  timed(state, [](const Fixture& f) { benchmark::DoNotOptimize(parse_script_image(f.unpacked)); });
}

// The whole start-up path: unpack, parse, enter the sources and build every class.
void BM_LoadAndDecodeAll(benchmark::State& state) {
  timed(state, [](const Fixture& f) {
    VM vm;
    std::set<Bytes> game_classes;
    add_image_sources(f.packed, vm.sources, game_classes);
    for (int i = 0; i < class_count; ++i) benchmark::DoNotOptimize(vm.find_class(cat({"C", std::to_string(i)})));
  });
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzssUnpack)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadAndDecodeAll)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ksn

BENCHMARK_MAIN();
