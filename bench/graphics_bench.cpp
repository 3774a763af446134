// Picture decoding from a packed archive entry, split into its stages: reading the stored bytes
// from the archive, CRILAYLA unpacking, palette decoding, and the whole load; each beside a memcpy
// of the bytes it writes (the stored bytes, the unpacked bytes on as many threads as the unpacking
// runs on, the decoded picture). Absolute times are noise on these machines; read the ratios.

#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "pool_copy.hpp"
#include "ratio_reporter.hpp"
#include "data/cpk.hpp"
#include "data/crilayla.hpp"
#include "data/text_path.hpp"
#include "graphics/graphics.hpp"
#include "support/picture_writer.hpp"
#include "support/temp_dir.hpp"

namespace {

using ksn::Bytes;

// Soft gradients with some grain, packing about as well as painted backgrounds do.
ksn::test::ArchiveFile bench_picture(std::string_view name, int rows) {
  std::vector<ksn::test::Rgba> palette(256);
  for (int i = 0; i < 256; ++i) {
    const auto v = static_cast<std::uint8_t>(i);
    palette[i] = {v, static_cast<std::uint8_t>(v / 2), static_cast<std::uint8_t>(255 - v), static_cast<std::uint8_t>(i < 8 ? 0 : 255)};
  }
  std::uint32_t seed = 7;
  auto file = ksn::test::picture_file(name, palette, rows, [&seed](int x, int y) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<std::uint8_t>((x / 6 + y / 4) + ((seed >> 29) & 3));
  });
  file.pack = true;
  return file;
}

struct Setup {
  ksn::test::TempDir dir{"graphics_bench"};
  std::unique_ptr<ksn::Graphics> engine;

  Setup() {
    std::vector<ksn::test::ArchiveFile> files = {bench_picture("bg/001_01", 544), bench_picture("body/b01x", 1536)};
    files.push_back({std::string(ksn::test::font0_file), ksn::test::FontTexture(42).file()});
    files.push_back({std::string(ksn::test::font1_file), ksn::test::FontTexture(42).file()});
    const std::string root =
        ksn::test::write_game_folder(dir, ksn::test::graph_archive(files), ksn::test::minimal_executable());
    engine = std::make_unique<ksn::Graphics>(root);
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

const char* picture_name(const benchmark::State& state) { return state.range(0) == 0 ? "bg/001_01" : "body/b01x"; }

struct Stages {
  Bytes stored;
  Bytes unpacked;
  ksn::Picture picture;
};

// The stored bytes straight from the archive file, as the reader finds them.
Bytes read_stored(const std::string& path, const ksn::CpkEntry& entry) {
  std::ifstream in(ksn::path_from_text(path), std::ios::binary);
  Bytes out(static_cast<std::size_t>(entry.stored_size), '\0');
  in.seekg(entry.offset);
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  return out;
}

Stages stages(const std::string& name) {
  ksn::Graphics& g = *setup().engine;
  const ksn::PictureFormat format = ksn::picture_format(name);
  Stages s;
  s.stored = read_stored(g.archive_path, g.archive_index.at(name + format.extension));
  s.unpacked = ksn::crilayla_decompress(s.stored);
  s.picture = ksn::decode_paletted(s.unpacked, format.row_width, format.swap);
  return s;
}

// The byte rate counts the bytes that the stage itself produces: the stored bytes read, the
// unpacked bytes, or the decoded picture.
void report(benchmark::State& state, const Stages& s, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
  state.counters["packed_fraction"] = static_cast<double>(s.stored.size()) / static_cast<double>(s.unpacked.size());
}

void BM_ArchiveRead(benchmark::State& state) {
  ksn::Graphics& g = *setup().engine;
  const std::string name = picture_name(state);
  const Stages s = stages(name);
  const ksn::CpkEntry entry = g.archive_index.at(name + ksn::picture_format(name).extension);
  for (auto _ : state) {
    Bytes bytes = read_stored(g.archive_path, entry);
    benchmark::DoNotOptimize(bytes.data());
  }
  report(state, s, s.stored.size());
}

void BM_Crilayla(benchmark::State& state) {
  const Stages s = stages(picture_name(state));
  for (auto _ : state) {
    Bytes out = ksn::crilayla_decompress(s.stored);
    benchmark::DoNotOptimize(out.data());
  }
  report(state, s, s.unpacked.size());
}

void BM_PaletteDecode(benchmark::State& state) {
  const std::string name = picture_name(state);
  const ksn::PictureFormat format = ksn::picture_format(name);
  const Stages s = stages(name);
  for (auto _ : state) {
    ksn::Picture p = ksn::decode_paletted(s.unpacked, format.row_width, format.swap);
    benchmark::DoNotOptimize(p.get());
  }
  report(state, s, s.picture->byte_size());
}

// The whole load as the engine does it: read_cpk_file (stream cache, unpacking) and decoding.
void BM_LoadPicture(benchmark::State& state) {
  const std::string name = picture_name(state);
  const Stages s = stages(name);
  const ksn::Picture check = setup().engine->load_picture(name, 0);
  if (!check || check->pixels != s.picture->pixels) {
    state.SkipWithError("the loaded picture differs from the stages' result");
    return;
  }
  for (auto _ : state) {
    ksn::Picture p = setup().engine->load_picture(name, 0);
    benchmark::DoNotOptimize(p.get());
  }
  report(state, s, s.picture->byte_size());
}

// The references: copying the bytes a stage writes, the least it must do, into memory used before.
// The decoded picture's bytes for the decoding and the whole load; the stored bytes for the read.
void BM_MemcpyPicture(benchmark::State& state) {
  const Stages s = stages(picture_name(state));
  std::vector<std::uint8_t> dst(s.picture->pixels.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), s.picture->pixels.data(), dst.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  report(state, s, s.picture->byte_size());
}

void BM_MemcpyStored(benchmark::State& state) {
  const Stages s = stages(picture_name(state));
  Bytes dst(s.stored.size(), '\0');
  for (auto _ : state) {
    std::memcpy(dst.data(), s.stored.data(), dst.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  report(state, s, s.stored.size());
}

// Whether the unpacker splits the picture's stream over the task pool's threads.
bool unpacks_on_pool(const Stages& s) {
  ksn::CrilaylaSplitTrace trace;
  ksn::crilayla_decompress_split(s.stored, ksn::CrilaylaSplit{}, &trace);
  return trace.split && !trace.rerun;
}

// The unpacked bytes, on the task pool's threads when the unpacking runs there (the body picture),
// else on one (the background, below the size the unpacker splits at).
void BM_MemcpyUnpacked(benchmark::State& state) {
  const Stages s = stages(picture_name(state));
  const bool pool = unpacks_on_pool(s);
  Bytes dst(s.unpacked.size(), '\0');
  for (auto _ : state) {
    if (pool) {
      ksn::bench::pool_copy(dst.data(), s.unpacked.data(), dst.size());
    } else {
      std::memcpy(dst.data(), s.unpacked.data(), dst.size());
    }
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  report(state, s, s.unpacked.size());
  state.counters["threads"] = pool ? ksn::bench::pool_threads() : 1;
}

// Argument 0: the 960 x 544 background; 1: the 1024 x 1536 body picture.
BENCHMARK(BM_ArchiveRead)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Crilayla)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PaletteDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadPicture)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyPicture)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyStored)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyUnpacked)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Each stage and the whole load as a multiple of copying the bytes it writes, all wall times.
  std::vector<ksn::bench::RatioPair> pairs;
  for (const std::string arg : {"0", "1"}) {
    pairs.push_back({"BM_ArchiveRead/" + arg, "BM_MemcpyStored/" + arg,
                     "memcpy of the stored bytes the read writes, on one thread, wall time in this run"});
    pairs.push_back({"BM_Crilayla/" + arg, "BM_MemcpyUnpacked/" + arg,
                     "memcpy of the unpacked bytes the stage writes, on as many threads as the unpacking runs on "
                     "(BM_MemcpyUnpacked's threads), wall time in this run"});
    pairs.push_back({"BM_PaletteDecode/" + arg, "BM_MemcpyPicture/" + arg});
    pairs.push_back({"BM_LoadPicture/" + arg, "BM_MemcpyPicture/" + arg});
  }
  ksn::bench::RatioReporter reporter(std::move(pairs), "memcpy of the decoded picture's bytes on one thread, wall "
                                                      "time in this run");
  return ksn::bench::run_with_ratios(argc, argv, reporter);
}
