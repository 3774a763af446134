// Data formats: CRILAYLA unpacking of text and of picture data beside a memcpy of the same size on
// as many threads, timed in turn, indexing a large CPK beside reading its bytes, parsing @UTF
// tables of several shapes at growing sizes, and a start's lookups of a long config.ini beside
// reading it. Absolute times are noise on these machines; read the ratios printed at the end, and
// for the tables how the time grows with the size.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/cpk.hpp"
#include "data/crilayla.hpp"
#include "data/settings_store.hpp"
#include "data/utf_table.hpp"
#include "pool_copy.hpp"
#include "ratio_reporter.hpp"
#include "support/costly_settings.hpp"
#include "support/cpk_writer.hpp"
#include "support/crilayla_writer.hpp"
#include "support/sample_data.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/utf_writer.hpp"

namespace {

using ksn::Bytes;

constexpr std::size_t unpacked_size = 4u << 20;
constexpr int archive_entries = 50000;

// A picture file as the picture archive holds it: a 1024-byte palette, then one index per pixel,
// soft gradients with some grain as painted backgrounds have.
Bytes sample_picture(std::size_t size) {
  Bytes out(size, '\0');
  for (std::size_t i = 0; i < 1024 && i < size; ++i) out[i] = static_cast<char>(i * 7);
  std::uint32_t seed = 7;
  for (std::size_t i = 1024; i < size; ++i) {
    const std::size_t x = (i - 1024) % 1024;
    const std::size_t y = (i - 1024) / 1024;
    seed = seed * 1664525u + 1013904223u;
    out[i] = static_cast<char>(x / 6 + y / 4 + ((seed >> 29) & 3));
  }
  return out;
}

// 4 MiB entries and their packed forms, made once: text (0) and a picture (1).
struct PackedEntry {
  Bytes data;
  Bytes packed;
  explicit PackedEntry(Bytes d) : data(std::move(d)), packed(ksn::test::crilayla_pack(data)) {}
};

const PackedEntry& packed_entry(std::int64_t kind) {
  static const PackedEntry text(ksn::test::sample_text(unpacked_size, 42));
  static const PackedEntry picture(sample_picture(unpacked_size));
  return kind == 0 ? text : picture;
}

void BM_CrilaylaUnpack(benchmark::State& state) {
  const PackedEntry& e = packed_entry(state.range(0));
  if (ksn::crilayla_decompress(e.packed) != e.data) {
    state.SkipWithError("unpacked bytes differ from the input");
    return;
  }
  for (auto _ : state) {
    Bytes out = ksn::crilayla_decompress(e.packed);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(e.data.size()));
  state.counters["packed_fraction"] = static_cast<double>(e.packed.size()) / static_cast<double>(e.data.size());
}
BENCHMARK(BM_CrilaylaUnpack)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same on one thread, as unpacking ran before large streams were split: the figure the split
// is measured against.
void BM_CrilaylaUnpackOneThread(benchmark::State& state) {
  const PackedEntry& e = packed_entry(state.range(0));
  ksn::CrilaylaSplit one;
  one.pieces = 1;
  if (ksn::crilayla_decompress_split(e.packed, one) != e.data) {
    state.SkipWithError("unpacked bytes differ from the input");
    return;
  }
  for (auto _ : state) {
    Bytes out = ksn::crilayla_decompress_split(e.packed, one);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(e.data.size()));
}
BENCHMARK(BM_CrilaylaUnpackOneThread)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Streams of long runs, which one thread writes at the speed of memory: 64 MiB of zeros from the
// writer (0) and a 1 MiB stream at the format's full ratio, one copy of 267 MB (1). working_bytes:
// what the split's symbol buffers held beside the result.
const PackedEntry& runs_entry(std::int64_t kind) {
  static const PackedEntry zeros(Bytes(64u << 20, '\0'));
  static const PackedEntry full = [] {
    PackedEntry e(Bytes(256, '\0'));
    e.packed = ksn::test::crilayla_zero_runs(44 + 255 * ((1u << 20) - 8), 1u << 20);
    e.data.assign(static_cast<std::size_t>(*ksn::crilayla_unpacked_size(e.packed)), '\0');
    return e;
  }();
  return kind == 0 ? zeros : full;
}

// The unpacker as the program calls it and the one-thread unpacker, timed in turn, since the load of
// the machine falls on the pool's threads far more than on one: both on the wall clock (one runs
// on several threads), the shorter repeated to last as long as the other.
void BM_CrilaylaUnpackRuns(benchmark::State& state) {
  const PackedEntry& e = runs_entry(state.range(0));
  ksn::CrilaylaSplit one;
  one.pieces = 1;
  ksn::CrilaylaSplitTrace trace;
  if (ksn::crilayla_decompress_split(e.packed, ksn::CrilaylaSplit{}, &trace) != e.data ||
      ksn::crilayla_decompress_split(e.packed, one) != e.data) {
    state.SkipWithError("unpacked bytes differ from the input");
    return;
  }
  ksn::bench::InTurn sides;
  sides.add_threaded("unpack", [&] {
    benchmark::DoNotOptimize(ksn::crilayla_decompress_split(e.packed, ksn::CrilaylaSplit{}).data());
  });
  sides.add_threaded("unpack_one_thread",
                     [&] { benchmark::DoNotOptimize(ksn::crilayla_decompress_split(e.packed, one).data()); });
  sides.run(state);
  state.counters["working_bytes"] = static_cast<double>(trace.working_bytes);
}
BENCHMARK(BM_CrilaylaUnpackRuns)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

// The references: copying the unpacked size, the least any unpacker must do, into a block made
// for the call as the unpacker makes its result, and into one buffer kept from call to call. glibc
// hands a block of this size the one the last call freed, its pages mapped, so the first differs
// from the second by the allocation alone, as the unpacker's result does.
void BM_MemcpyNew(benchmark::State& state) {
  const Bytes& src = packed_entry(0).data;
  for (auto _ : state) {
    const std::unique_ptr<char[]> dst(new char[src.size()]);
    std::memcpy(dst.get(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(src.size()));
}
BENCHMARK(BM_MemcpyNew)->Unit(benchmark::kMillisecond);

void BM_MemcpyWarm(benchmark::State& state) {
  const Bytes& src = packed_entry(0).data;
  Bytes dst(src.size(), '\0');
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(src.size()));
}
BENCHMARK(BM_MemcpyWarm)->Unit(benchmark::kMillisecond);

// The same copy of the text on one thread or on the task pool's threads, as the unpacker runs.
void copy_text(char* dst, bool pool) {
  const Bytes& src = packed_entry(0).data;
  if (pool) {
    ksn::bench::pool_copy(dst, src.data(), src.size());
  } else {
    std::memcpy(dst, src.data(), src.size());
  }
  benchmark::DoNotOptimize(dst);
  benchmark::ClobberMemory();
}

// The shares' figures: both unpackers and the four copies timed in turn, since the machine's load
// falls on threads of the pool far more than on one. The one-thread sides are timed by this
// thread's processor clock; the pool's sides on the wall clock, each repeated to last about as long
// as the longest of them.
void BM_CrilaylaInTurn(benchmark::State& state) {
  const PackedEntry& e = packed_entry(state.range(0));
  ksn::CrilaylaSplit one;
  one.pieces = 1;
  if (ksn::crilayla_decompress(e.packed) != e.data || ksn::crilayla_decompress_split(e.packed, one) != e.data) {
    state.SkipWithError("unpacked bytes differ from the input");
    return;
  }
  Bytes warm(packed_entry(0).data.size(), '\0');
  ksn::bench::InTurn sides;
  sides.add_threaded("unpack", [&] { benchmark::DoNotOptimize(ksn::crilayla_decompress(e.packed).data()); });
  sides.add_on_thread("unpack_one_thread",
                      [&] { benchmark::DoNotOptimize(ksn::crilayla_decompress_split(e.packed, one).data()); });
  const auto add = [&sides](std::string side, bool pool, std::function<void()> body) {
    pool ? sides.add_threaded(std::move(side), std::move(body)) : sides.add_on_thread(std::move(side), std::move(body));
  };
  for (const bool pool : {false, true}) {
    const std::string threads = pool ? "_pool" : "";
    add("memcpy_new" + threads, pool, [&warm, pool] {
      const std::unique_ptr<char[]> block(new char[warm.size()]);
      copy_text(block.get(), pool);
    });
    add("memcpy_warm" + threads, pool, [&warm, pool] { copy_text(warm.data(), pool); });
  }
  sides.run(state);
}
BENCHMARK(BM_CrilaylaInTurn)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

// An archive of 50,000 small named entries, written once.
struct LargeArchive {
  ksn::test::TempDir dir{"bench"};
  std::string path;
  ksn::test::CpkImage image;

  LargeArchive() {
    std::vector<ksn::test::CpkFileSpec> files(archive_entries);
    for (int i = 0; i < archive_entries; ++i) {
      auto& f = files[static_cast<std::size_t>(i)];
      f.dir = "graph/ev" + std::to_string(i % 37);
      f.name = "pic" + std::to_string(i) + ".bin";
      f.data = "entry " + std::to_string(i);
    }
    ksn::test::CpkOptions o;
    o.align = 16;
    image = ksn::test::write_cpk(files, o);
    path = dir.write("GRAPH.CPK", image.bytes);
  }
};

const LargeArchive& large_archive() {
  static const LargeArchive archive;
  return archive;
}

// Indexing the archive and the reference, reading the whole archive file into memory, in turn on
// this thread's processor clock (the reads are the kernel's work on this thread).
void BM_CpkIndex50k(benchmark::State& state) {
  const LargeArchive& a = large_archive();
  const ksn::CpkIndex check = ksn::open_cpk_index(a.path);
  const auto& last = a.image.files.back();
  const auto it = check.find(last.name);
  if (check.size() != static_cast<std::size_t>(archive_entries) || it == check.end() ||
      it->second.offset != last.offset) {
    state.SkipWithError("the index does not match the archive");
    return;
  }
  ksn::bench::InTurn sides;
  sides.add_on_thread("index", [&] {
    ksn::CpkIndex index = ksn::open_cpk_index(a.path);
    benchmark::DoNotOptimize(index.size());
  });
  sides.add_on_thread("read_archive_bytes", [&] {
    Bytes bytes = ksn::test::read_file(a.dir.path() / "GRAPH.CPK");
    benchmark::DoNotOptimize(bytes.data());
  });
  sides.run(state);
}
BENCHMARK(BM_CpkIndex50k)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);

// ---- @UTF tables: parse time against size, by shape ----

enum UtfShape : std::int64_t {
  toc_rows,            // an archive's TOC: named per-row strings and integers, the size in rows
  idle_columns,        // unnamed columns that store nothing, and rows near what the size allows
  constant_columns,    // the same with unnamed one-byte constants
  named_beside_idle,   // a named constant beside idle columns, rows near the budget
  rows_beside_idle,    // one named byte per row beside as many idle columns as rows
};

// The row count the reader allows a table of this size when each row costs it 64 bytes and a
// named cell about as much again: 16 MiB plus 32 bytes per input byte. Nine tenths of it, so that
// the damaged shapes parse as slowly as they can.
std::uint32_t rows_near_budget(std::size_t size, std::uint64_t per_row) {
  return static_cast<std::uint32_t>(((std::uint64_t{16} << 20) + 32 * std::uint64_t{size}) / per_row * 9 / 10);
}

Bytes utf_table_of(std::int64_t shape, std::size_t size) {
  namespace ut = ksn::test::utf_type;
  using ksn::test::UtfStorage;
  ksn::test::UtfWriter w;
  ksn::test::UtfOverrides o;
  switch (shape) {
    case toc_rows:
      w.per_row("FileName", ut::string).per_row("FileSize", ut::u32).per_row("FileOffset", ut::u64);
      // About 30 bytes a row: 16 of cells and a name of a dozen.
      for (std::size_t k = 0; k < size / 30; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "f%zu.bin", k);
        w.row({ksn::test::str_cell(name), ksn::test::int_cell(k), ksn::test::int_cell(16 * k)});
      }
      break;
    case idle_columns:
      w.idle_columns({size, UtfStorage::none});
      o.row_count = rows_near_budget(size, 64);
      break;
    case constant_columns:
      w.idle_columns({size / 2, UtfStorage::constant});
      o.row_count = rows_near_budget(size, 64);
      break;
    case named_beside_idle:
      w.constant("C", ut::u8, ksn::test::int_cell(1)).idle_columns({size, UtfStorage::none});
      o.row_count = rows_near_budget(size, 64 + 65);
      break;
    case rows_beside_idle:
      w.per_row("V", ut::u8).idle_columns({size / 2, UtfStorage::none});
      for (std::size_t k = 0; k < size / 2; ++k) w.row({ksn::test::int_cell(k & 0xFF)});
      break;
    default: break;
  }
  return w.build(o);
}

void BM_UtfTableParse(benchmark::State& state) {
  const Bytes table = utf_table_of(state.range(0), static_cast<std::size_t>(state.range(1)));
  std::size_t rows = 0;
  try {
    rows = ksn::parse_utf_table(table).size();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  for (auto _ : state) {
    ksn::UtfTable parsed = ksn::parse_utf_table(table);
    benchmark::DoNotOptimize(parsed.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(table.size()));
  state.counters["table_bytes"] = static_cast<double>(table.size());
  state.counters["rows"] = static_cast<double>(rows);
}
// Sizes in steps of four up to the largest schema a table can have (its rows offset is 16-bit).
BENCHMARK(BM_UtfTableParse)
    ->ArgsProduct({{toc_rows, idle_columns, constant_columns, named_beside_idle, rows_beside_idle},
                   {3750, 15000, 60000}})
    ->Unit(benchmark::kMillisecond);

// Long names: a schema of as many name-only columns as a table can have, every name running into
// one text without a NUL that fills the table (equal names: one start for all; distinct names: one
// start each), beside an archive TOC of the same size. A damaged table is refused rather than
// parsed; either way its time should be that of the ordinary table or less.
enum UtfNamesShape : std::int64_t { ordinary_toc, long_equal_names, long_distinct_names };

void BM_UtfTableLongNames(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(1));
  const Bytes table = state.range(0) == ordinary_toc
                          ? utf_table_of(toc_rows, size)
                          : ksn::test::utf_long_names_table(size, state.range(0) == long_distinct_names);
  bool refused = false;
  for (auto _ : state) {
    try {
      ksn::UtfTable parsed = ksn::parse_utf_table(table);
      benchmark::DoNotOptimize(parsed.size());
    } catch (const std::runtime_error&) {
      refused = true;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(table.size()));
  state.counters["table_bytes"] = static_cast<double>(table.size());
  state.counters["refused"] = refused ? 1 : 0;
}
BENCHMARK(BM_UtfTableLongNames)
    ->ArgsProduct({{ordinary_toc, long_equal_names, long_distinct_names}, {1 << 20, 4 << 20, 16 << 20}})
    ->Unit(benchmark::kMillisecond);

// ---- config.ini: a start's lookups after the file changed, by shape ----

// The forty lookups a start makes of a 1 MB config.ini that changed since it was last read, beside
// reading the file's bytes once, timed in turn: the store parses a changed file once, so the
// lookups cost about one read and parse of it, not forty.
void BM_SettingsStartLookups(benchmark::State& state) {
  const ksn::test::SettingsShape& shape = ksn::test::settings_shapes[state.range(0)];
  const ksn::test::TempDir dir("settings");
  const ksn::test::ScopedEnv appdata("APPDATA", dir.text());
  const std::string file = shape.file(1'000'000);
  dir.write("tidewell/config.ini", file);
  const std::filesystem::path ini = dir.path() / "tidewell" / "config.ini";
  if (ksn::config_get("probe") != "found") {
    state.SkipWithError("the probe line was not found");
    return;
  }
  // Each change sets the file's time further back, an hour and more, where it is trusted at once.
  auto time = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  ksn::bench::InTurn sides;
  // Both sides run on this thread: each is timed by its processor clock, which a busy machine moves
  // little. The change of the file's time is left out of the lookups' figure.
  sides.add_timed("lookups", [&] {
    time -= std::chrono::seconds(1);
    std::filesystem::last_write_time(ini, time);
    const double start = ksn::bench::thread_processor_seconds();
    for (int i = 0; i < 40; ++i) benchmark::DoNotOptimize(ksn::config_get(i == 39 ? "probe" : std::string("k").append(std::to_string(i))));
    return ksn::bench::thread_processor_seconds() - start;
  });
  sides.add_on_thread("read", [&] { benchmark::DoNotOptimize(ksn::test::read_file(ini).size()); });
  sides.run(state);
  state.SetLabel(shape.what);
}
BENCHMARK(BM_SettingsStartLookups)
    ->DenseRange(0, std::size(ksn::test::settings_shapes) - 1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  // Each figure is the unpacker's speed as a share of memcpy's (memcpy's time over the unpacker's)
  // on as many threads, the index's speed as a share of reading the archive's bytes, and a start's
  // lookups of a changed config.ini as a share of reading it. A side on one thread is on its
  // processor clock, one on the pool's threads on the wall clock.
  using ksn::bench::RatioPair;
  std::vector<RatioPair> pairs;
  const std::string threads = std::to_string(ksn::bench::pool_threads());
  const std::string repeated = ", the shorter repeated to last as long as the other, timed in turn";
  for (const char* memory : {"new", "warm"}) {
    const std::string where = std::string(memory) == "new"
                                  ? "into a block new'd for the call, as the unpacker's result is, which glibc "
                                    "hands back warm"
                                  : "into one buffer kept from call to call";
    for (const char* kind : {"0", "1"}) {
      const std::string run = std::string("BM_CrilaylaInTurn/") + kind + "/min_time:2.000/manual_time";
      pairs.push_back(RatioPair::in_turn(run, "unpack", std::string("memcpy_") + memory + "_pool",
                                         "wall time, both on several threads, against a memcpy of the same size on " +
                                             threads + " threads of the task pool, as many as the unpacker uses, " +
                                             where + repeated));
      pairs.push_back(RatioPair::in_turn(run, "unpack_one_thread", std::string("memcpy_") + memory,
                                         "processor time against a memcpy of the same size on one thread " + where +
                                             ", timed in turn"));
    }
  }
  for (const char* kind : {"0", "1"}) {
    pairs.push_back(RatioPair::in_turn(std::string("BM_CrilaylaUnpackRuns/") + kind + "/min_time:2.000/manual_time",
                                       "unpack", "unpack_one_thread",
                                       "wall time, the unpacker on several threads, against the one-thread unpacker "
                                       "of the same stream" +
                                           repeated));
  }
  pairs.push_back(RatioPair::in_turn("BM_CpkIndex50k/min_time:1.000/manual_time", "index", "read_archive_bytes",
                                     "processor time against reading the archive's bytes, timed in turn"));
  for (std::size_t shape = 0; shape < std::size(ksn::test::settings_shapes); ++shape) {
    pairs.push_back(RatioPair::in_turn("BM_SettingsStartLookups/" + std::to_string(shape) + "/manual_time", "lookups",
                                       "read",
                                       std::string("processor time against one read of the same 1 MB config.ini (") +
                                           ksn::test::settings_shapes[shape].what + "), timed in turn"));
  }
  ksn::bench::RatioReporter reporter(std::move(pairs), "", ksn::bench::RatioForm::speed_share);
  return ksn::bench::run_with_ratios(argc, argv, reporter);
}
