// Picture decoding from a packed archive entry, split into its stages: reading the stored bytes
// from the archive, CRILAYLA unpacking, palette decoding, and the whole load; each beside a memcpy
// of the bytes it writes (the stored bytes, the unpacked bytes on as many threads as the unpacking
// runs on, the decoded picture), all timed in turn. Absolute times are noise on these machines;
// read the ratios.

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

// Whether the unpacker splits the picture's stream over the task pool's threads.
bool unpacks_on_pool(const Stages& s) {
  ksn::CrilaylaSplitTrace trace;
  ksn::crilayla_decompress_split(s.stored, ksn::CrilaylaSplit{}, &trace);
  return trace.split && !trace.rerun;
}

// Copies src into dst (memory used before), on the task pool's threads or on this one.
void copy_into(Bytes& dst, const char* src, bool pool) {
  if (pool) {
    ksn::bench::pool_copy(dst.data(), src, dst.size());
  } else {
    std::memcpy(dst.data(), src, dst.size());
  }
  benchmark::DoNotOptimize(dst.data());
  benchmark::ClobberMemory();
}

// Every stage of one picture and its reference, in turn. The stages: the stored bytes read from
// the archive file, CRILAYLA unpacking, palette decoding, and the whole load as the engine does it
// (read_cpk_file with its stream cache and unpacking, then decoding). The references copy the bytes
// each stage writes, the least it must do, into memory used before: the stored bytes, the unpacked
// bytes (on the task pool's threads when the unpacking runs there: the body picture; the background
// is below the size the unpacker splits at), and the decoded picture.
void BM_Stages(benchmark::State& state) {
  ksn::Graphics& g = *setup().engine;
  const std::string name = picture_name(state);
  const ksn::PictureFormat format = ksn::picture_format(name);
  const Stages s = stages(name);
  const ksn::Picture check = g.load_picture(name, 0);
  if (!check || check->pixels != s.picture->pixels) {
    state.SkipWithError("the loaded picture differs from the stages' result");
    return;
  }
  const ksn::CpkEntry entry = g.archive_index.at(name + format.extension);
  const bool pool = unpacks_on_pool(s);
  Bytes stored(s.stored.size(), '\0');
  Bytes unpacked(s.unpacked.size(), '\0');
  Bytes picture(s.picture->pixels.size(), '\0');
  ksn::bench::InTurn sides;
  sides.add("archive_read", [&] { benchmark::DoNotOptimize(read_stored(g.archive_path, entry).data()); });
  sides.add("crilayla", [&] { benchmark::DoNotOptimize(ksn::crilayla_decompress(s.stored).data()); });
  sides.add("palette_decode", [&] {
    benchmark::DoNotOptimize(ksn::decode_paletted(s.unpacked, format.row_width, format.swap).get());
  });
  sides.add("load_picture", [&] { benchmark::DoNotOptimize(g.load_picture(name, 0).get()); });
  sides.add("memcpy_stored", [&] { copy_into(stored, s.stored.data(), false); });
  sides.add("memcpy_unpacked", [&] { copy_into(unpacked, s.unpacked.data(), pool); });
  sides.add("memcpy_picture",
            [&] { copy_into(picture, reinterpret_cast<const char*>(s.picture->pixels.data()), false); });
  sides.run(state);
  state.counters["packed_fraction"] = static_cast<double>(s.stored.size()) / static_cast<double>(s.unpacked.size());
  state.counters["unpack_threads"] = pool ? ksn::bench::pool_threads() : 1;
}

// Argument 0: the 960 x 544 background; 1: the 1024 x 1536 body picture.
BENCHMARK(BM_Stages)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseManualTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  // Each stage and the whole load as a multiple of copying the bytes it writes, all wall times of
  // sides timed in turn.
  using ksn::bench::RatioPair;
  std::vector<RatioPair> pairs;
  for (const std::string arg : {"0", "1"}) {
    const std::string run = "BM_Stages/" + arg + "/min_time:2.000/manual_time";
    pairs.push_back(RatioPair::in_turn(run, "archive_read", "memcpy_stored",
                                       "wall time against a memcpy of the stored bytes the read writes, on one "
                                       "thread, timed in turn"));
    pairs.push_back(RatioPair::in_turn(run, "crilayla", "memcpy_unpacked",
                                       "wall time against a memcpy of the unpacked bytes the stage writes, on as "
                                       "many threads as the unpacking runs on (unpack_threads), timed in turn"));
    pairs.push_back(RatioPair::in_turn(run, "palette_decode", "memcpy_picture"));
    pairs.push_back(RatioPair::in_turn(run, "load_picture", "memcpy_picture"));
  }
  ksn::bench::RatioReporter reporter(std::move(pairs), "wall time against a memcpy of the decoded picture's bytes "
                                                      "on one thread, timed in turn");
  return ksn::bench::run_with_ratios(argc, argv, reporter);
}
