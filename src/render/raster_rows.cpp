/*
 * Chooses the inner loops for filtered pictures and supplies the SSE2 one for rows that are not
 * turned. The choice starts as the widest set the processor supports and sits in one atomic that
 * raster_kernels reads and set_raster_kernels replaces after the same processor tests. flat_row
 * works out which texel columns a row reaches, writes the repeated edge columns, fills the inner
 * ones from two texel rows, then hands them to horizontal_sse2 for lighting and blending.
 */
#include "render/raster_rows.hpp"

#include <atomic>

namespace ksn {

namespace {

bool has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

// Everything the AVX-512 file is built with: a processor that lacks any one of them (a virtual
// machine may pass on some AVX-512 sets and not others) would stop at the first such instruction.
bool has_avx512() {
  return has_every_feature(KSN_AVX512_TARGET,
                           [](std::string_view feature) { return processor_has(feature).value_or(false); });
}

RasterKernels widest() {
  if (has_avx512()) return RasterKernels::avx512;
  return has_avx2() ? RasterKernels::avx2 : RasterKernels::sse2;
}

// The static is set up on the first call, so the processor is probed once. Relaxed access is
// enough because no other data is published through the value.
std::atomic<RasterKernels>& chosen() {
  static std::atomic<RasterKernels> kernels{widest()};
  return kernels;
}

template <bool additive>
void flat_row(const FlatRow& row) {
  alignas(16) std::int16_t cols[4 * flat_row_max_columns];
  const RowColumns span = row_columns(row);
  const InnerColumns inner = edge_columns(row, span, cols);
  {
    const int j = inner.j;
    const std::int64_t x = inner.x;
    const int n = inner.n;
    const __m128i zero = _mm_setzero_si128();
    const __m128i w0 = _mm_set1_epi16(static_cast<std::int16_t>(256 - row.fy));
    // The 16-bit products wrap as signed but stay exact as unsigned: 255 at fy = 64 gives 255 x
    // 192 + 255 x 64 = 65280, and the flip stores 32512.
    const __m128i w1 = _mm_set1_epi16(static_cast<std::int16_t>(row.fy));
    const __m128i flip = _mm_set1_epi16(static_cast<std::int16_t>(0x8000));
    int done = 0;
    // Each load takes four whole texels, so the loop stops before one would reach past the inner
    // columns; column_at finishes the rest.
    for (; done + 4 <= n; done += 4) {
      const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row.top + (x + done) * 4));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row.bottom + (x + done) * 4));
      const __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(t, zero), w0),
                                       _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), w1));
      const __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(t, zero), w0),
                                       _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), w1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(cols + 4 * (j + done)), _mm_xor_si128(lo, flip));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(cols + 4 * (j + done) + 8), _mm_xor_si128(hi, flip));
    }
    for (; done < n; ++done) column_at(row, x + done, cols + 4 * (j + done));
  }
  // Measured from the leftmost column, the start stays non-negative even when the row steps
  // backwards: from 5.5 by -1 over three pixels, first is 3 and the start is 2.5 x 65536.
  horizontal_sse2<additive>(row, cols, 0, static_cast<std::int32_t>(row.fu - span.first * 65536));
}

}  // namespace

// A trailing comma fails too, since it leaves an empty name for the next turn.
bool has_every_feature(std::string_view targets, const std::function<bool(std::string_view)>& has) {
  while (true) {
    const std::size_t comma = targets.find(',');
    const std::string_view feature = targets.substr(0, comma);
    if (feature.empty() || !has(feature)) return false;
    if (comma == std::string_view::npos) return true;
    targets.remove_prefix(comma + 1);
  }
}

std::optional<bool> processor_has(std::string_view feature) {
  __builtin_cpu_init();
  // The builtin takes only a literal name.
  if (feature == "avx2") return __builtin_cpu_supports("avx2") != 0;
  // A name added to KSN_AVX512_TARGET needs its own branch here, or has_avx512 turns false
  // everywhere.
  if (feature == "avx512f") return __builtin_cpu_supports("avx512f") != 0;
  if (feature == "avx512bw") return __builtin_cpu_supports("avx512bw") != 0;
  if (feature == "avx512vl") return __builtin_cpu_supports("avx512vl") != 0;
  if (feature == "avx512vbmi") return __builtin_cpu_supports("avx512vbmi") != 0;
  if (feature == "avx512vnni") return __builtin_cpu_supports("avx512vnni") != 0;
  return std::nullopt;
}

RasterKernels raster_kernels() { return chosen().load(std::memory_order_relaxed); }

bool set_raster_kernels(RasterKernels kernels) {
  if (kernels == RasterKernels::avx2 && !has_avx2()) return false;
  if (kernels == RasterKernels::avx512 && !has_avx512()) return false;
  chosen().store(kernels, std::memory_order_relaxed);
  return true;
}

void flat_row_sse2(const FlatRow& row, bool additive) {
  if (additive) {
    flat_row<true>(row);
  } else {
    flat_row<false>(row);
  }
}

}  // namespace ksn
