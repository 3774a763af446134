#include "data/crilayla.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>

#include <cpuid.h>

#include "data/crilayla_unpack.hpp"
#include "data/task_pool.hpp"

// The packed form, the bit reader, the commands and the fast loops are in crilayla_unpack.hpp,
// which the multi-core split (crilayla_split.cpp) shares. Here are the choice of loop, the
// one-thread unpacker, the choice between it and the split, and the public functions.

namespace ksn {

using namespace crilayla_detail;

namespace {

constexpr std::string_view magic = "CRILAYLA";

bool has_bmi2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("bmi2");
}

bool has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

// AMD's processors before family 19h (Zen 3), and Hygon's, run pext in microcode, many times
// slower than the shifts it stands for; the portable loop, whose shifts by a register are single
// operations there too, is then the faster one.
bool pext_is_slow() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(0, &a, &b, &c, &d) == 0) return false;
  char vendor[12];
  std::memcpy(vendor, &b, 4);
  std::memcpy(vendor + 4, &d, 4);
  std::memcpy(vendor + 8, &c, 4);
  const std::string_view name(vendor, sizeof vendor);
  if (name != "AuthenticAMD" && name != "HygonGenuine") return false;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return true;
  unsigned family = (a >> 8) & 0xF;
  if (family == 0xF) family += (a >> 20) & 0xFF;
  return family < 0x19;
}

}  // namespace

std::atomic<CrilaylaLoop>& crilayla_detail::chosen_loop() {
  static std::atomic<CrilaylaLoop> loop{!has_bmi2() || pext_is_slow() ? CrilaylaLoop::portable
                                        : has_avx2()                   ? CrilaylaLoop::avx2
                                                                       : CrilaylaLoop::bmi2};
  return loop;
}

namespace {

// Fills dst_base[0 .. 256 + n) from the stream of c bytes and the raw prefix after it; throws on a
// damaged stream.
void unpack(const unsigned char* stream, std::uint64_t c, std::uint64_t n, unsigned char* dst_base) {
  const Job job{stream, c, n, dst_base + crilayla_prefix_size + n, dst_base + crilayla_prefix_size,
                chosen_loop().load(std::memory_order_relaxed)};
  Cursor cur{BackwardBits(stream, c), job.end, 0};
  run_serial(job, cur, no_stop);
  // Last, because copies near the bottom store into its place.
  std::memcpy(dst_base, stream + c, crilayla_prefix_size);
}

// Unpacks on several threads when the plan splits the stream and the pool is free, else serially.
void unpack_any(const unsigned char* stream, std::uint64_t c, std::uint64_t n, unsigned char* dst_base,
                const CrilaylaSplit& split, CrilaylaSplitTrace* trace) {
  const SplitPlan plan = plan_split(c, n, split);
  if (plan.pieces >= 2) {
    TaskPool::Lease lease = TaskPool::instance().try_acquire();
    if (lease) {
      if (trace) trace->split = true;
      if (unpack_split(stream, c, n, dst_base, split, plan, lease, trace)) return;
      if (trace) trace->rerun = true;
    }
  }
  unpack(stream, c, n, dst_base);
}

}  // namespace

CrilaylaLoop crilayla_loop() { return chosen_loop().load(std::memory_order_relaxed); }

bool set_crilayla_loop(CrilaylaLoop loop) {
  if (loop != CrilaylaLoop::portable && !has_bmi2()) return false;
  if (loop == CrilaylaLoop::avx2 && !has_avx2()) return false;
  chosen_loop().store(loop, std::memory_order_relaxed);
  return true;
}

std::optional<std::uint64_t> crilayla_unpacked_size(std::string_view bytes) {
  if (bytes.size() < crilayla_header_size || bytes.substr(0, 8) != magic) return std::nullopt;
  return crilayla_prefix_size + read_le32(bytes, 8);
}

Bytes crilayla_decompress_split(std::string_view bytes, const CrilaylaSplit& split, CrilaylaSplitTrace* trace) {
  if (bytes.size() < 8 || bytes.substr(0, 8) != magic) return Bytes(bytes);
  check(bytes.size() >= crilayla_header_size, "crilayla: header cut short");
  const std::uint64_t n = read_le32(bytes, 8);
  const std::uint64_t c = read_le32(bytes, 12);
  check(fits(crilayla_header_size, c + crilayla_prefix_size, bytes.size()),
        "crilayla: data cut short");
  // Every stream bit yields at most 32 bytes (a maximal run costs 8 bits for 255 bytes), so a larger
  // count is damage; refusing it keeps the allocation proportional to the input.
  check(n <= c * 256 + 512, "crilayla: unpacked size too large for the data");

  const auto* stream = reinterpret_cast<const unsigned char*>(bytes.data()) + crilayla_header_size;
  const std::uint64_t total = crilayla_prefix_size + n;
  Bytes out;
#ifdef __cpp_lib_string_resize_and_overwrite
  // Every byte of the result is written below, so it is not cleared first. The writer must not
  // throw, so a damaged stream's error is carried out of it and thrown afterwards.
  std::exception_ptr failure;
  out.resize_and_overwrite(total, [&](char* data, std::size_t size) {
    try {
      unpack_any(stream, c, n, reinterpret_cast<unsigned char*>(data), split, trace);
    } catch (...) {
      failure = std::current_exception();
    }
    return size;
  });
  if (failure) std::rethrow_exception(failure);
#else
  // Made on this thread before the pool's threads wake: its memory is then this thread's, which
  // the allocator gives back warm on the next call.
  out.assign(total, '\0');
  unpack_any(stream, c, n, reinterpret_cast<unsigned char*>(out.data()), split, trace);
#endif
  return out;
}

Bytes crilayla_decompress(std::string_view bytes) { return crilayla_decompress_split(bytes, CrilaylaSplit{}); }

}  // namespace ksn
