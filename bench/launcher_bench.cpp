// The game-folder checker on a copy whose SCENARIO.CPK is a 2 GB sparse file: the time to its first
// row and to its last (which includes hashing every key file), and the program's SHA-256 of that
// file beside sha256sum (coreutils) hashing the same file, each pair timed in turn on the processor
// clock. The ratios printed at the end are the figure. Beside them, the installer's checks on a megabyte of journal and of release
// names in their costliest shapes.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <string>

#include "data/text_path.hpp"
#include "launcher/checker.hpp"
#include "launcher/install_journal.hpp"
#include "launcher/sha256.hpp"
#include "ratio_reporter.hpp"
#include "support/costly_paths.hpp"
#include "support/game_folder_writer.hpp"
#include "support/temp_dir.hpp"

namespace {

constexpr std::uint64_t archive_size = 2ull << 30;

struct Fixture {
  ksn::test::TempDir dir{"bench-checker"};
  std::string root;
  std::string archive;

  Fixture() {
    root = ksn::test::write_game_folder(dir, "Kestrin");
    archive = root + "/SCENARIO.CPK";
    // The archive's table stays whole at its start; the rest is a hole that reads as zeros.
    std::filesystem::resize_file(ksn::path_from_text(archive), archive_size);
    // One row, so that the version step hashes the key files as it does with the shipped table.
    const auto rows = ksn::check_game_folder_with(root, table);
    if (!ksn::rows_ready(rows)) throw std::runtime_error("the benchmark's game folder does not pass: " + rows.back().message);
    if (ksn::sha256_file(archive).empty()) throw std::runtime_error("cannot hash the archive");
  }

  static ksn::KnownVersions table() { return ksn::parse_known_versions("00 KESTRIN.IMG Japanese\n"); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

struct FirstRowSeen {};

// The checker's time to its first row and to its last, in turn on this thread's processor clock
// (the checker runs on the calling thread, and reading the file is the kernel's work on it).
void BM_CheckerInTurn(benchmark::State& state) {
  Fixture& f = fixture();
  ksn::bench::InTurn sides;
  sides.add_on_thread("first_row", [&] {
    try {
      ksn::check_game_folder_with(f.root, Fixture::table, [](const ksn::CheckRow&) { throw FirstRowSeen{}; });
    } catch (const FirstRowSeen&) {
    }
  });
  sides.add_on_thread("last_row", [&] { benchmark::DoNotOptimize(ksn::check_game_folder_with(f.root, Fixture::table)); });
  sides.run(state);
}
BENCHMARK(BM_CheckerInTurn)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The program's SHA-256 of the archive and sha256sum's in turn, both on the processor clock: ours
// the hashing thread's, sha256sum's its process's user and system time as the kernel counts it
// (its start-up is a few milliseconds beside hashing 2 GB).
void BM_Sha256InTurn(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string command = "sha256sum '" + f.archive + "' >/dev/null";
  if (std::system(command.c_str()) != 0) {
    state.SkipWithError("sha256sum failed");
    return;
  }
  ksn::bench::InTurn sides;
  sides.add_on_thread("sha256_file", [&] { benchmark::DoNotOptimize(ksn::sha256_file(f.archive)); });
  sides.add_timed("sha256sum", [&] {
    const double before = ksn::bench::children_processor_seconds();
    if (std::system(command.c_str()) != 0) state.SkipWithError("sha256sum failed");
    return ksn::bench::children_processor_seconds() - before;
  });
  sides.run(state);
}
BENCHMARK(BM_Sha256InTurn)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

const ksn::install_detail::JournalKind bench_journal{"tidewell update journal 1", "update-leftovers", ".txt",
                                                     [](std::string_view) { return true; }};

void BM_ParseJournal(benchmark::State& state) {
  const auto& shape = ksn::test::journal_shapes[state.range(0)];
  const std::string text = ksn::install_detail::journal_text(bench_journal, shape.journal(1 << 20));
  for (auto _ : state) {
    if (!ksn::install_detail::parse_journal(bench_journal, text)) state.SkipWithError("the journal is not read");
  }
  state.SetLabel(shape.what);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseJournal)->DenseRange(0, std::size(ksn::test::journal_shapes) - 1)->Unit(benchmark::kMillisecond);

void BM_FileAndFolderPath(benchmark::State& state) {
  const auto& shape = ksn::test::entry_shapes[state.range(0)];
  const ksn::InstallPlan plan = ksn::make_install_plan(shape.entries(1 << 20));
  for (auto _ : state) {
    if (ksn::file_and_folder_path(plan) != shape.file_and_folder) state.SkipWithError("a wrong path");
  }
  state.SetLabel(shape.what);
}
BENCHMARK(BM_FileAndFolderPath)->DenseRange(0, std::size(ksn::test::entry_shapes) - 1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  using ksn::bench::RatioPair;
  ksn::bench::RatioReporter reporter(
      {RatioPair::in_turn("BM_Sha256InTurn/iterations:3/manual_time", "sha256_file", "sha256sum",
                          "processor time against sha256sum hashing the same file, timed in turn; below 1: faster "
                          "than sha256sum"),
       RatioPair::in_turn("BM_CheckerInTurn/iterations:3/manual_time", "first_row", "last_row",
                          "processor time against the checker's time to its last row, with every key file hashed, "
                          "timed in turn")},
      "");
  return ksn::bench::run_with_ratios(argc, argv, reporter);
}
