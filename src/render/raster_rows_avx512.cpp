// The two-pass bilinear row in AVX-512, sixteen pixels at a time. Only flat_row_avx512 and what it
// inlines use these instructions; the rasterizer calls it only where the processor has them.
//
// Channels travel in pairs, in the two planes of raster_rows.hpp: the even pair and the odd pair
// of each texel column.
//
// The horizontal pass does not load each pixel's columns apart: neighbouring pixels lie at most
// two texels apart, so sixteen of them reach at most the 32 columns that two registers hold, and
// one byte permute per channel picks every pixel's left and right column side by side, as the
// multiply-add wants them. The plan holds those picks.

#include "render/raster_rows.hpp"

#include <cstring>

// GCC's AVX-512 headers start some results from a deliberately undefined register, which its own
// warnings then take for an uninitialized variable wherever they are inlined.
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#define KSN_AVX512 __attribute__((target(KSN_AVX512_TARGET)))
#define KSN_AVX512_INLINE __attribute__((target(KSN_AVX512_TARGET), always_inline)) inline
#define KSN_AVX512_INLINE_LAMBDA __attribute__((target(KSN_AVX512_TARGET), always_inline))

namespace ksn {

namespace {

// Room for the columns of any row, and for the 32 columns that the last group loads from its
// leftmost one.
constexpr int column_room = flat_row_max_columns + 32;

// The vertical pass over the row's columns: those beside the texel box repeat its edge columns,
// those inside are blended here, sixteen at a time.
KSN_AVX512_INLINE void columns_avx512(const FlatRow& row, RowColumns span, std::uint32_t* even, std::uint32_t* odd) {
  const InnerColumns inner = inner_columns(row, span);
  edge_planes(row, span, inner, even, odd);
  if (inner.n > 0) {
    const int j = inner.j;
    const int n = inner.n;
    const std::int64_t inner0 = inner.x;
    // One byte multiply-add per pair: the upper and lower texels of a channel side by side, less
    // 128 each, at the weights 256 - fy and fy, sum to col - 32768, the biased column itself (it
    // lies within -32768 .. 32512, so nothing saturates). 256 is no byte: at fy = 0 the upper row
    // is taken twice at 128 and 128.
    const int fy = row.fy;
    const std::uint8_t* top = row.top + inner0 * 4;
    const std::uint8_t* bottom = (fy == 0 ? row.top : row.bottom) + inner0 * 4;
    const __m512i weights = _mm512_set1_epi16(static_cast<std::int16_t>(fy == 0 ? 0x8080 : (fy << 8) | (256 - fy)));
    const __m512i flip = _mm512_set1_epi8(static_cast<char>(0x80));
    const __m512i low_bytes = _mm512_set1_epi16(0x00FF);
    // The next row's texels are asked for now (a hint: they may lie past the picture, and are
    // never read here).
    const std::uintptr_t ahead = reinterpret_cast<std::uintptr_t>(row.bottom + inner0 * 4) + row.stride;
    const auto columns = [&](int done, __mmask16 lanes) KSN_AVX512_INLINE_LAMBDA {
      _mm_prefetch(reinterpret_cast<const char*>(ahead + static_cast<std::uintptr_t>(done) * 4), _MM_HINT_T0);
      const __m512i t = _mm512_xor_si512(_mm512_maskz_loadu_epi32(lanes, top + done * 4), flip);
      const __m512i b = _mm512_xor_si512(_mm512_maskz_loadu_epi32(lanes, bottom + done * 4), flip);
      // Even bytes: upper red, lower red, upper blue, lower blue; odd ones the same of green and
      // alpha.
      const __m512i e = _mm512_ternarylogic_epi32(low_bytes, t, _mm512_slli_epi16(b, 8), 0xCA);
      const __m512i o = _mm512_ternarylogic_epi32(low_bytes, _mm512_srli_epi16(t, 8), b, 0xCA);
      _mm512_mask_storeu_epi32(even + j + done, lanes, _mm512_maddubs_epi16(weights, e));
      _mm512_mask_storeu_epi32(odd + j + done, lanes, _mm512_maddubs_epi16(weights, o));
    };
    int done = 0;
    for (; done + 16 <= n; done += 16) columns(done, 0xFFFF);
    // The last few columns load only the texels inside the box.
    if (done < n) columns(done, static_cast<__mmask16>((1u << (n - done)) - 1));
  }
}

// Per group of sixteen pixels the plan holds 49 values: per pixel, the bytes that pick its left
// and right red (or green) words from a window of 32 columns, the same for blue (or alpha), and
// its weights; then the byte offset of the window's first column.
constexpr int window_at = 48;

KSN_AVX512_INLINE void make_plan(const FlatRow& row, std::int32_t rel, int groups) {
  FlatRowPlan& plan = *row.plan;
  plan.fu = row.fu;
  plan.du = row.du;
  plan.count = row.count;
  const auto du = static_cast<std::int32_t>(row.du);
  for (int g = 0; g < groups; ++g) {
    // The last group's pixels past the row pick the first column; nothing of them is stored.
    const int valid = row.count - 16 * g < 16 ? row.count - 16 * g : 16;
    std::int32_t x[16], fx[16];
    std::int32_t base = 0;
    for (int i = 0; i < valid; ++i) {
      const std::int32_t at = rel + (16 * g + i) * du;
      x[i] = at >> 16;
      fx[i] = (at >> 8) & 255;
      base = i == 0 || x[i] < base ? x[i] : base;
    }
    for (int i = valid; i < 16; ++i) {
      x[i] = base;
      fx[i] = 0;
    }
    // The window starts on a cache line where the group still fits in it (steps of a texel or
    // less), so that its loads do not split lines.
    std::int32_t last = base;
    for (int i = 0; i < valid; ++i) last = x[i] > last ? x[i] : last;
    if (last + 1 - (base & ~15) < 32) base &= ~15;
    std::int32_t* out = plan.values + static_cast<std::size_t>(g) * flat_row_plan_values;
    out[window_at] = base * 4;
    std::uint8_t picks[2][64];
    for (int i = 0; i < 16; ++i) {
      const int at = 4 * (x[i] - base);
      for (int pair = 0; pair < 2; ++pair) {
        std::uint8_t* lane = picks[pair] + 4 * i;
        lane[0] = static_cast<std::uint8_t>(at + 2 * pair);
        lane[1] = static_cast<std::uint8_t>(at + 2 * pair + 1);
        lane[2] = static_cast<std::uint8_t>(at + 4 + 2 * pair);
        lane[3] = static_cast<std::uint8_t>(at + 4 + 2 * pair + 1);
      }
      out[32 + i] = (fx[i] << 16) | (256 - fx[i]);
    }
    std::memcpy(out, picks, sizeof picks);
  }
}

// Each 32-bit lane's first byte number, in all four of its bytes: 0 0 0 0 4 4 4 4 ...
KSN_AVX512_INLINE __m512i lane_bytes() {
  return _mm512_mullo_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                            _mm512_set1_epi32(0x04040404));
}

template <bool additive, bool neutral>
KSN_AVX512 void flat_row(const FlatRow& row) {
  alignas(64) std::uint32_t even[column_room];
  alignas(64) std::uint32_t odd[column_room];
  const RowColumns span = row_columns(row);
  columns_avx512(row, span, even, odd);
  // The window of the last group reaches past the row's columns; those columns are never picked
  // for a pixel that is stored, but are made defined.
  const __mmask16 all = 0xFFFF;
  _mm512_mask_storeu_epi32(even + span.count, all, _mm512_setzero_si512());
  _mm512_mask_storeu_epi32(even + span.count + 16, all, _mm512_setzero_si512());
  _mm512_mask_storeu_epi32(odd + span.count, all, _mm512_setzero_si512());
  _mm512_mask_storeu_epi32(odd + span.count + 16, all, _mm512_setzero_si512());

  const std::int32_t rel = static_cast<std::int32_t>(row.fu - span.first * 65536);
  const int groups = (row.count + 15) / 16;
  const FlatRowPlan& plan = *row.plan;
  if (plan.fu != row.fu || plan.du != row.du || plan.count != row.count) make_plan(row, rel, groups);

  const PairLight& light = row.light->pairs;
  const __m512i m_even = _mm512_set1_epi32(light.m_even);
  const __m512i m_odd = _mm512_set1_epi32(light.m_odd);
  const __m512i limit_even = _mm512_set1_epi32(light.limit_even);
  const __m512i limit_odd = _mm512_set1_epi32(light.limit_odd);
  const __m512i bias = _mm512_set1_epi32(32768 * 256 + 32768);
  const __m512i spread = _mm512_broadcast_i32x4(_mm_setr_epi8(2, 3, 2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15));
  const __m512i alpha_spread =
      _mm512_broadcast_i32x4(_mm_setr_epi8(-1, 2, -1, 2, -1, 6, -1, 6, -1, 10, -1, 10, -1, 14, -1, 14));
  const __m512i m_alpha = _mm512_set1_epi32(light.m_alpha);
  const __m512i low_bytes = _mm512_set1_epi16(0x00FF);
  const __m512i high_bytes = _mm512_set1_epi16(static_cast<std::int16_t>(0xFF00));
  const __m512i full = _mm512_set1_epi16(256);

  const auto* even_bytes = reinterpret_cast<const std::uint8_t*>(even);
  const auto* odd_bytes = reinterpret_cast<const std::uint8_t*>(odd);
  // Byte picks that put two channels' values (the upper words of their sums) side by side as a
  // pair: words 1 of a's lanes and words 1 of b's.
  const __m512i upper_words = _mm512_add_epi8(_mm512_set1_epi32(0x43420302), lane_bytes());
  std::uint8_t* const dst = row.dst;
  const auto group = [&](int g, __mmask16 lanes) KSN_AVX512_INLINE_LAMBDA {
    const std::int32_t* w = plan.values + static_cast<std::size_t>(g) * flat_row_plan_values;
    const std::int32_t at = w[window_at];
    const __m512i pick_first = _mm512_loadu_si512(w);
    const __m512i pick_second = _mm512_loadu_si512(w + 16);
    const __m512i weights = _mm512_loadu_si512(w + 32);
    const __m512i e0 = _mm512_loadu_si512(even_bytes + at);
    const __m512i e1 = _mm512_loadu_si512(even_bytes + at + 64);
    const __m512i o0 = _mm512_loadu_si512(odd_bytes + at);
    const __m512i o1 = _mm512_loadu_si512(odd_bytes + at + 64);
    // Per channel and pixel, (left (256 - fx) + right fx + 32768) in the upper word.
    const __m512i red = _mm512_dpwssd_epi32(bias, _mm512_permutex2var_epi8(e0, pick_first, e1), weights);
    const __m512i blue = _mm512_dpwssd_epi32(bias, _mm512_permutex2var_epi8(e0, pick_second, e1), weights);
    const __m512i green = _mm512_dpwssd_epi32(bias, _mm512_permutex2var_epi8(o0, pick_first, o1), weights);
    const __m512i alpha = _mm512_dpwssd_epi32(bias, _mm512_permutex2var_epi8(o0, pick_second, o1), weights);
    const __m512i ve = _mm512_permutex2var_epi8(red, upper_words, blue);
    // Under a neutral light red and blue are lit as they are, and so is green, whose neighbour
    // in the odd pair is left empty: the coverage comes from the alpha word directly, spread
    // over both words of each pixel (as a << 8) as it is multiplied.
    __m512i lit_e, lit_o, k;
    if constexpr (neutral) {
      lit_e = ve;
      lit_o = _mm512_srli_epi32(green, 16);
      k = _mm512_min_epu16(_mm512_mulhi_epu16(_mm512_shuffle_epi8(alpha, alpha_spread), m_alpha), full);
    } else {
      const __m512i vo = _mm512_permutex2var_epi8(green, upper_words, alpha);
      lit_e = _mm512_min_epu16(_mm512_mulhi_epu16(_mm512_slli_epi16(ve, 8), m_even), limit_even);
      lit_o = _mm512_min_epu16(_mm512_mulhi_epu16(_mm512_slli_epi16(vo, 8), m_odd), limit_odd);
      k = _mm512_shuffle_epi8(lit_o, spread);
    }

    std::uint8_t* p = dst + 64 * static_cast<std::size_t>(g);
    const __m512i under = _mm512_maskz_loadu_epi32(lanes, p);
    const __m512i de = _mm512_and_si512(under, low_bytes);
    const __m512i dodd = _mm512_srli_epi16(under, 8);
    __m512i out;
    if constexpr (additive) {
      const __m512i byte = _mm512_set1_epi16(255);
      const __m512i oe =
          _mm512_min_epu16(_mm512_adds_epu16(de, _mm512_srli_epi16(_mm512_mullo_epi16(lit_e, k), 8)), byte);
      const __m512i oo =
          _mm512_min_epu16(_mm512_adds_epu16(dodd, _mm512_srli_epi16(_mm512_mullo_epi16(lit_o, k), 8)), byte);
      out = _mm512_or_si512(oe, _mm512_slli_epi16(oo, 8));
    } else {
      // Each sum is a byte's value times 256 at most, so the odd one's upper byte is its pixel's
      // byte and the even one's, shifted down, fills the rest.
      const __m512i rest = _mm512_sub_epi16(full, k);
      const __m512i se = _mm512_add_epi16(_mm512_mullo_epi16(lit_e, k), _mm512_mullo_epi16(de, rest));
      const __m512i so = _mm512_add_epi16(_mm512_mullo_epi16(lit_o, k), _mm512_mullo_epi16(dodd, rest));
      out = _mm512_ternarylogic_epi32(so, _mm512_srli_epi16(se, 8), high_bytes, 0xEC);  // (so & high) | se >> 8
    }
    _mm512_mask_storeu_epi32(p, lanes, out);
  };
  const int full_groups = row.count / 16;
  // Two groups a turn measured a few per cent faster (four, or unrolling the columns, slower).
#pragma GCC unroll 2
  for (int g = 0; g < full_groups; ++g) group(g, 0xFFFF);
  if (full_groups < groups) group(full_groups, static_cast<__mmask16>((1u << (row.count - 16 * full_groups)) - 1));
}

}  // namespace

KSN_AVX512 void flat_row_avx512(const FlatRow& row, bool additive) {
  if (row.light->neutral) {
    if (additive) {
      flat_row<true, true>(row);
    } else {
      flat_row<false, true>(row);
    }
  } else if (additive) {
    flat_row<true, false>(row);
  } else {
    flat_row<false, false>(row);
  }
}

}  // namespace ksn
