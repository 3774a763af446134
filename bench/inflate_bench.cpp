// Raw DEFLATE decoding beside zlib's raw inflate on the same 4 MiB inputs, and loading an
// executable container with compressed segments beside zlib unpacking the same segments, each pair
// timed in turn on the processor clock of the one thread that runs both. Absolute times are noise
// on these machines; the ratios printed at the end are the figure.

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <string>

#include "ratio_reporter.hpp"
#include "data/executable.hpp"
#include "data/inflate.hpp"
#include "support/costly_ranges.hpp"
#include "support/deflate_streams.hpp"
#include "support/elf_writer.hpp"
#include "support/sample_data.hpp"
#include "support/temp_dir.hpp"

namespace {

using ksn::Bytes;

constexpr std::size_t input_size = 4u << 20;

// Text-like bytes, the same as the other data benchmarks use.
Bytes text_like(std::size_t size) { return ksn::test::sample_text(size, 42); }

// RGBA pixels: smooth gradients, soft shapes and a little noise, like the game's artwork.
Bytes picture_like(std::size_t size) {
  const int width = 1024;
  std::mt19937 rng(7);
  Bytes out;
  out.reserve(size);
  for (int y = 0; out.size() < size; ++y) {
    for (int x = 0; x < width && out.size() < size; ++x) {
      const double d = std::hypot(x - 512.0, (y % 1024) - 400.0);
      const int shade = static_cast<int>(128 + 100 * std::sin(d / 40.0));
      const int n = static_cast<int>(rng() % 4);
      out.push_back(static_cast<char>((x / 4 + n) & 0xFF));
      out.push_back(static_cast<char>(shade & 0xFF));
      out.push_back(static_cast<char>((y / 4 + shade / 2) & 0xFF));
      out.push_back(static_cast<char>(d < 300 ? 255 : 0));
    }
  }
  return out;
}

struct Sample {
  Bytes plain;
  Bytes stream;
};

const Sample& sample(int kind) {
  static const Sample text{text_like(input_size), ksn::test::raw_deflate(text_like(input_size), 6)};
  static const Sample picture{picture_like(input_size), ksn::test::raw_deflate(picture_like(input_size), 6)};
  return kind == 0 ? text : picture;
}

// Our raw inflate and zlib's in turn, each on this thread's processor clock, so that the machine's
// load falls on neither alone.
void BM_InflateInTurn(benchmark::State& state, int kind) {
  const Sample& s = sample(kind);
  Bytes out(s.plain.size(), '\0');
  if (ksn::inflate_raw(s.stream, s.plain.size(), s.plain.size()) != s.plain) {
    state.SkipWithError("decoded bytes differ from the input");
    return;
  }
  if (ksn::test::zlib_inflate_raw(s.stream, out.data(), out.size()) != s.plain.size() || out != s.plain) {
    state.SkipWithError("zlib decoded something else");
    return;
  }
  ksn::bench::InTurn sides;
  sides.add_on_thread("inflate_raw", [&] {
    Bytes decoded = ksn::inflate_raw(s.stream, s.plain.size(), s.plain.size());
    benchmark::DoNotOptimize(decoded.data());
    benchmark::ClobberMemory();
  });
  sides.add_on_thread("zlib_inflate_raw", [&] {
    // A new buffer each time, as inflate_raw makes one.
    Bytes buffer(s.plain.size(), '\0');
    benchmark::DoNotOptimize(ksn::test::zlib_inflate_raw(s.stream, buffer.data(), buffer.size()));
    benchmark::ClobberMemory();
  });
  sides.run(state);
  state.counters["compressed_fraction"] = static_cast<double>(s.stream.size()) / static_cast<double>(s.plain.size());
}
BENCHMARK_CAPTURE(BM_InflateInTurn, text, 0)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);
BENCHMARK_CAPTURE(BM_InflateInTurn, picture, 1)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);

// A 4 MiB executable in a container with zlib-compressed segments, in a folder of its own. The
// segments are picture-like: the reader refuses a container less than half its image's size, which
// text-like segments would compress to.
struct ExecutableSample {
  ksn::test::TempDir dir{"bench"};
  Bytes elf;
  ksn::test::SceContainer container;
  ExecutableSample() {
    elf = ksn::test::build_elf32({
        {.type = 1, .vaddr = 0x81000000, .data = picture_like(input_size / 2)},
        {.type = 1, .vaddr = 0x81400000, .data = picture_like(input_size / 2)},
    });
    container = ksn::test::sce_from_elf(elf, 6);
    dir.write("eboot.bin", ksn::test::build_sce(container));
  }
};

const ExecutableSample& executable_sample() {
  static const ExecutableSample s;
  return s;
}

// Loading the executable and the reference, reading the file and unpacking its segments with zlib
// into an image, in turn on this thread's processor clock (the file's reads are the kernel's work on
// this thread, counted as its system time).
void BM_LoadInTurn(benchmark::State& state) {
  const ExecutableSample& s = executable_sample();
  if (ksn::load_executable(s.dir.text()) != s.elf) {
    state.SkipWithError("loaded image differs from the ELF");
    return;
  }
  ksn::bench::InTurn sides;
  sides.add_on_thread("load_executable", [&] {
    ksn::ExecutableImage image = ksn::load_executable(s.dir.text());
    benchmark::DoNotOptimize(image.data());
  });
  sides.add_on_thread("zlib_load_segments", [&] {
    const Bytes file = ksn::read_file_or_empty(s.dir.file("eboot.bin"));
    Bytes image(s.elf.size(), '\0');
    std::size_t at = 52 + 2 * 32;
    for (const auto& segment : s.container.segments) {
      at += ksn::test::zlib_inflate_raw(std::string_view(segment.stored).substr(2), image.data() + at, image.size() - at);
    }
    benchmark::DoNotOptimize(file.data());
    benchmark::DoNotOptimize(image.data());
  });
  sides.run(state);
}
BENCHMARK(BM_LoadInTurn)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);

// A megabyte of segment records that all name one stream of about 1.5 MB of text: its time is the
// time to the refusal. Its peak memory is the process's (run it alone under /usr/bin/time -v).
void BM_LoadContainerNamingOneStream(benchmark::State& state) {
  const ksn::test::TempDir dir{"bench"};
  const Bytes file = ksn::test::container_naming_one_stream(1 << 20);
  dir.write("eboot.bin", file);
  bool refused = false;
  for (auto _ : state) {
    try {
      benchmark::DoNotOptimize(ksn::load_executable(dir.text()));
    } catch (const std::runtime_error&) {
      refused = true;
    }
  }
  state.counters["file_MB"] = static_cast<double>(file.size()) / 1e6;
  state.counters["refused"] = refused ? 1 : 0;
}
BENCHMARK(BM_LoadContainerNamingOneStream)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  using ksn::bench::RatioPair;
  ksn::bench::RatioReporter reporter(
      {RatioPair::in_turn("BM_InflateInTurn/text/min_time:1.000/manual_time", "inflate_raw", "zlib_inflate_raw"),
       RatioPair::in_turn("BM_InflateInTurn/picture/min_time:1.000/manual_time", "inflate_raw", "zlib_inflate_raw"),
       RatioPair::in_turn("BM_LoadInTurn/min_time:1.000/manual_time", "load_executable", "zlib_load_segments")},
      "processor time against zlib unpacking the same bytes, timed in turn; below 1: faster than zlib");
  return ksn::bench::run_with_ratios(argc, argv, reporter);
}
