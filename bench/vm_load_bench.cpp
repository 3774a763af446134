// Start-up cost of the script machine: unpacking, parsing and decoding a synthetic script image of
// about 10 MB with a few thousand classes. The ratios printed at the end are each step's time as a
// multiple of a memcpy of the unpacked image, timed in turn with them on this thread's processor
// clock.
// BM_LoadFullRatioImage loads a packed megabyte of each costly shape (about 16 MB unpacked): the
// shapes past the budget are refused, and its time is the time to the refusal. Its peak memory is
// the process's (run it alone under /usr/bin/time -v, one shape per run). So are those of
// BM_LoadArchiveRowsNamingOneRecord, a megabyte of archive rows naming one class record.

#include <benchmark/benchmark.h>

#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>

#include "ratio_reporter.hpp"
#include "support/costly_images.hpp"
#include "support/costly_ranges.hpp"
#include "support/temp_dir.hpp"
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

  Fixture() {
    std::vector<Bytes> records;
    for (int i = 0; i < class_count; ++i) records.push_back(write_class_record(assemble_script(class_text(i)).at(0)));
    unpacked = write_script_image(records);
    packed = lzss_pack(unpacked);
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

// A memcpy of the unpacked image and each step of the start-up in turn, on this thread's processor
// clock: unpacking, parsing, and the whole path (unpack, parse, enter the sources and build every
// class).
void BM_LoadInTurn(benchmark::State& state) {
  const Fixture& f = fixture();
  if (lzss_unpack(f.packed) != f.unpacked) {
    state.SkipWithError("unpacked image differs");
    return;
  }
  Bytes target(f.unpacked.size(), '\0');
  bench::InTurn sides;
  sides.add_on_thread("memcpy", [&] {
    std::memcpy(target.data(), f.unpacked.data(), f.unpacked.size());
    benchmark::ClobberMemory();
  });
  sides.add_on_thread("lzss_unpack", [&] { benchmark::DoNotOptimize(lzss_unpack(f.packed)); });
  sides.add_on_thread("parse_image", [&] { benchmark::DoNotOptimize(parse_script_image(f.unpacked)); });
  sides.add_on_thread("load_and_decode_all", [&] {
    VM vm;
    std::set<Bytes> game_classes;
    add_image_sources(f.packed, vm.sources, game_classes);
    for (int i = 0; i < class_count; ++i) benchmark::DoNotOptimize(vm.find_class(cat({"C", std::to_string(i)})));
  });
  sides.run(state);
  state.counters["image_MB"] = static_cast<double>(f.unpacked.size()) / 1e6;
}

void BM_LoadFullRatioImage(benchmark::State& state) {
  const test::ImageShape& shape = test::image_shapes[state.range(0)];
  const Bytes packed = test::lzss_pack_runs(test::costly_image(shape, 1 << 20));
  bool refused = false;
  for (auto _ : state) {
    SourceTable sources;
    std::set<Bytes> game_classes;
    try {
      add_image_sources(packed, sources, game_classes);
    } catch (const std::runtime_error&) {
      refused = true;
    }
    benchmark::DoNotOptimize(sources);
  }
  state.SetLabel(shape.what);
  state.counters["packed_MB"] = static_cast<double>(packed.size()) / 1e6;
  state.counters["unpacked_MB"] = static_cast<double>(read_u32(packed, 0)) / 1e6;
  state.counters["refused"] = refused ? 1 : 0;
}

// A scenario archive of a megabyte whose rows all name one record of one-byte constants, as it is
// stored or packed, or name its bytes from one place after another (refused).
void BM_LoadArchiveRowsNamingOneRecord(benchmark::State& state) {
  const auto shape = static_cast<test::RowsShape>(state.range(0));
  const Bytes archive = test::archive_rows_naming_one_record(1 << 20, shape);
  const test::TempDir dir{"bench"};
  const CpkIndex index = open_cpk_index(dir.write("SCENARIO.CPK", archive));
  bool refused = false;
  for (auto _ : state) {
    SourceTable sources;
    try {
      add_archive_sources(index, archive, sources);
    } catch (const std::runtime_error&) {
      refused = true;
    }
    benchmark::DoNotOptimize(sources);
  }
  const char* labels[] = {"one record", "one packed record", "ranges a byte apart"};
  state.SetLabel(labels[state.range(0)]);
  state.counters["file_MB"] = static_cast<double>(archive.size()) / 1e6;
  state.counters["rows"] = static_cast<double>(index.size());
  state.counters["refused"] = refused ? 1 : 0;
}

BENCHMARK(BM_LoadInTurn)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_LoadFullRatioImage)->DenseRange(0, std::size(test::image_shapes) - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadArchiveRowsNamingOneRecord)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ksn

int main(int argc, char** argv) {
  using ksn::bench::RatioPair;
  const std::string run = "BM_LoadInTurn/min_time:2.000/manual_time";
  ksn::bench::RatioReporter reporter(
      {RatioPair::in_turn(run, "lzss_unpack", "memcpy"), RatioPair::in_turn(run, "parse_image", "memcpy"),
       RatioPair::in_turn(run, "load_and_decode_all", "memcpy")},
      "processor time against a memcpy of the unpacked image, timed in turn");
  return ksn::bench::run_with_ratios(argc, argv, reporter);
}
