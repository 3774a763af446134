// Data formats: CRILAYLA unpacking beside a memcpy of the same size, and indexing a large CPK
// beside reading its bytes. Absolute times are noise on these machines; read the ratios.

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "data/cpk.hpp"
#include "data/crilayla.hpp"
#include "support/cpk_writer.hpp"
#include "support/crilayla_writer.hpp"
#include "support/sample_data.hpp"
#include "support/temp_dir.hpp"

namespace {

using ksn::Bytes;

constexpr std::size_t unpacked_size = 4u << 20;
constexpr int archive_entries = 50000;

// A 4 MiB text-like entry and its packed form, made once.
struct PackedEntry {
  Bytes data = ksn::test::sample_text(unpacked_size, 42);
  Bytes packed = ksn::test::crilayla_pack(data);
};

const PackedEntry& packed_entry() {
  static const PackedEntry entry;
  return entry;
}

void BM_CrilaylaUnpack(benchmark::State& state) {
  const PackedEntry& e = packed_entry();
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
BENCHMARK(BM_CrilaylaUnpack)->Unit(benchmark::kMillisecond);

// The reference: copying the unpacked size, the least any unpacker must do.
void BM_MemcpyUnpackedSize(benchmark::State& state) {
  const Bytes& src = packed_entry().data;
  Bytes dst(src.size(), '\0');
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(src.size()));
}
BENCHMARK(BM_MemcpyUnpackedSize)->Unit(benchmark::kMillisecond);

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
  for (auto _ : state) {
    ksn::CpkIndex index = ksn::open_cpk_index(a.path);
    benchmark::DoNotOptimize(index.size());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * archive_entries);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(a.image.bytes.size()));
}
BENCHMARK(BM_CpkIndex50k)->Unit(benchmark::kMillisecond);

// The reference: reading the whole archive file into memory.
void BM_ReadArchiveBytes(benchmark::State& state) {
  const LargeArchive& a = large_archive();
  for (auto _ : state) {
    Bytes bytes = ksn::test::read_file(a.dir.path() / "GRAPH.CPK");
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(a.image.bytes.size()));
}
BENCHMARK(BM_ReadArchiveBytes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
