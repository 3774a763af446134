// The two-pass bilinear row in AVX2, eight pixels at a time. Only flat_row_avx2 and what it
// inlines use AVX2 instructions; the rasterizer calls it only where the processor has them.

#include "render/raster_rows.hpp"

#include <immintrin.h>

#define KSN_AVX2 __attribute__((target("avx2")))
#define KSN_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace ksn {

namespace {

// The vertical pass over n columns from j, whose texels x .. x + n - 1 lie inside the box. As
// in AVX-512, one byte multiply-add per channel: the upper and lower texels side by side, less 128
// each, at the weights 256 - fy and fy (128 and 128 on the upper row twice at fy = 0), sum to the
// biased column col - 32768 without saturating.
KSN_AVX2_INLINE void columns_avx2(const FlatRow& row, std::int16_t* cols, int j, std::int64_t x, int n) {
  const int fy = row.fy;
  const std::uint8_t* top = row.top + x * 4;
  const std::uint8_t* bottom = (fy == 0 ? row.top : row.bottom) + x * 4;
  const __m256i weights = _mm256_set1_epi16(static_cast<std::int16_t>(fy == 0 ? 0x8080 : (fy << 8) | (256 - fy)));
  const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
  // The row below the lower one is the next row's, asked for now so that it is in the cache by
  // then (a hint: it may lie past the picture, and is never read here).
  const std::uintptr_t ahead = reinterpret_cast<std::uintptr_t>(row.bottom + x * 4) + row.stride;
  std::int16_t* out = cols + 4 * j;
  int done = 0;
  for (; done + 8 <= n; done += 8) {
    _mm_prefetch(reinterpret_cast<const char*>(ahead + static_cast<std::uintptr_t>(done) * 4), _MM_HINT_T0);
    // Columns 0 1 4 5 | 2 3 6 7, so that each half's interleaving keeps them in order.
    const __m256i t = _mm256_xor_si256(
        _mm256_permute4x64_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + done * 4)), 0xD8), flip);
    const __m256i b = _mm256_xor_si256(
        _mm256_permute4x64_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom + done * 4)), 0xD8), flip);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * done),
                        _mm256_maddubs_epi16(weights, _mm256_unpacklo_epi8(t, b)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * done + 16),
                        _mm256_maddubs_epi16(weights, _mm256_unpackhi_epi8(t, b)));
  }
  for (; done < n; ++done) column_at(row, x + done, out + 4 * done);
}

// Two pixels' filtered values as eight 32-bit lanes: the columns at byte offsets a (low lane) and
// b (high lane), at the weights w, each spread over its pixel's four lanes.
KSN_AVX2_INLINE __m256i pair_avx2(const std::uint8_t* cols, std::int32_t a, std::int32_t b, const std::int32_t* w) {
  const __m256i interleave = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15,  //
                                              0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
  const __m256i v = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cols + a))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(cols + b)), 1);
  const __m256i weights = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w));
  const __m256i sum = _mm256_madd_epi16(_mm256_shuffle_epi8(v, interleave), weights);
  return _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(32768 * 256 + 32768)), 16);
}

// Four pixels' values (sixteen 16-bit lanes) lit and blended onto the four pixels below them.
// The light is RowLight's: (v m) >> 8 is the high half of (v << 8) m, which AVX2 multiplies in one
// step, and the coverage is spread over each pixel by one shuffle. Under a neutral light the
// colours are lit as they are, and only the coverage is multiplied: the alpha value is spread
// over each pixel as a << 8 by the shuffle itself (the pixel's fourth byte, which the frame drops,
// then takes another value).
template <bool additive, bool neutral>
KSN_AVX2_INLINE __m256i blend_avx2(__m256i values, __m256i dst, __m256i m, __m256i limit) {
  __m256i lit, k;
  if constexpr (neutral) {
    const __m256i alpha_spread = _mm256_setr_epi8(-1, 6, -1, 6, -1, 6, -1, 6, -1, 14, -1, 14, -1, 14, -1, 14,  //
                                                  -1, 6, -1, 6, -1, 6, -1, 6, -1, 14, -1, 14, -1, 14, -1, 14);
    lit = values;
    k = _mm256_min_epu16(_mm256_mulhi_epu16(_mm256_shuffle_epi8(values, alpha_spread), m), limit);
  } else {
    const __m256i spread = _mm256_setr_epi8(6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15,  //
                                            6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15);
    lit = _mm256_min_epu16(_mm256_mulhi_epu16(_mm256_slli_epi16(values, 8), m), limit);
    k = _mm256_shuffle_epi8(lit, spread);
  }
  if constexpr (additive) {
    return _mm256_adds_epu16(dst, _mm256_srli_epi16(_mm256_mullo_epi16(lit, k), 8));
  } else {
    const __m256i rest = _mm256_sub_epi16(_mm256_set1_epi16(256), k);
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(lit, k), _mm256_mullo_epi16(dst, rest)), 8);
  }
}

// The plan for eight pixels at a time: each pixel's column offset, and its weight four times, in
// groups of eight pixels ordered 0 4, 1 5, 2 6, 3 7: packing works within each half of a register,
// and so gives those pixels back in order.
KSN_AVX2_INLINE void make_plan(const FlatRow& row, std::int32_t rel, int groups) {
  FlatRowPlan& plan = *row.plan;
  plan.fu = row.fu;
  plan.du = row.du;
  plan.count = row.count;
  const auto du = static_cast<std::int32_t>(row.du);
  static constexpr int order[8] = {0, 4, 1, 5, 2, 6, 3, 7};
  for (int g = 0; g < groups; ++g) {
    for (int k = 0; k < 8; ++k) {
      const std::int32_t at = rel + (8 * g + order[k]) * du;
      const std::int32_t fx = (at >> 8) & 255;
      plan.offsets[static_cast<std::size_t>(8 * g + k)] = (at >> 16) * 8;
      for (int c = 0; c < 4; ++c) plan.weights[static_cast<std::size_t>(32 * g + 4 * k + c)] = (fx << 16) | (256 - fx);
    }
  }
}

template <bool additive, bool neutral>
KSN_AVX2 void flat_row(const FlatRow& row) {
  alignas(16) std::int16_t cols[4 * flat_row_max_columns];
  const RowColumns span = row_columns(row);
  const InnerColumns inner = edge_columns(row, span, cols);
  columns_avx2(row, cols, inner.j, inner.x, inner.n);

  const auto* bytes = reinterpret_cast<const std::uint8_t*>(cols);
  const std::int32_t rel = static_cast<std::int32_t>(row.fu - span.first * 65536);
  const int groups = row.count / 8;
  const FlatRowPlan& plan = *row.plan;
  if (plan.fu != row.fu || plan.du != row.du || plan.count != row.count) make_plan(row, rel, groups);
  __m256i m = _mm256_add_epi16(_mm256_slli_epi16(_mm256_broadcastsi128_si256(row.light->mh), 8),
                               _mm256_broadcastsi128_si256(row.light->ml));
  __m256i limit = _mm256_broadcastsi128_si256(row.light->limit);
  if constexpr (neutral) {
    // Every lane takes the alpha lane's multiplier and limit.
    m = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(m, 0xFF), 0xFF);
    limit = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(limit, 0xFF), 0xFF);
  }
  const std::int32_t* off = plan.offsets;
  const std::int32_t* w = plan.weights;
  // Two groups a turn, as in AVX-512, measured a few per cent faster.
#pragma GCC unroll 2
  for (int g = 0; g < groups; ++g, off += 8, w += 32) {
    const __m256i v04 = pair_avx2(bytes, off[0], off[1], w);
    const __m256i v15 = pair_avx2(bytes, off[2], off[3], w + 8);
    const __m256i v26 = pair_avx2(bytes, off[4], off[5], w + 16);
    const __m256i v37 = pair_avx2(bytes, off[6], off[7], w + 24);
    std::uint8_t* p = row.dst + 32 * static_cast<std::size_t>(g);
    const __m256i under = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i zero = _mm256_setzero_si256();
    // Pixels 0 1 | 4 5 and 2 3 | 6 7, the halves' orders in which they are widened and packed.
    const __m256i lo =
        blend_avx2<additive, neutral>(_mm256_packs_epi32(v04, v15), _mm256_unpacklo_epi8(under, zero), m, limit);
    const __m256i hi =
        blend_avx2<additive, neutral>(_mm256_packs_epi32(v26, v37), _mm256_unpackhi_epi8(under, zero), m, limit);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_packus_epi16(lo, hi));
  }
  horizontal_sse2<additive>(row, cols, 8 * groups, rel + 8 * groups * static_cast<std::int32_t>(row.du));
}

}  // namespace

// Eight pixels at a time: twenty-four frame bytes are spread over two halves of twelve, and each
// half's four pixels get their fourth byte; the pixels left over take the plain loop.
KSN_AVX2 void widen_avx2(const std::uint8_t* frame, std::uint8_t* wide, std::size_t pixels) {
  const __m256i halves = _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 5);
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                          0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  std::size_t i = 0;
  for (; i + 8 <= pixels; i += 8, frame += 24, wide += 32) {
    const __m256i bytes = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(frame))),
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(frame + 16)), 1);
    const __m256i out = _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(bytes, halves), spread);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(wide), out);
  }
  for (; i < pixels; ++i, frame += 3, wide += 4) {
    wide[0] = frame[0];
    wide[1] = frame[1];
    wide[2] = frame[2];
    wide[3] = 0;
  }
}

KSN_AVX2 void narrow_avx2(const std::uint8_t* wide, std::uint8_t* frame, std::size_t pixels) {
  const __m256i gather = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                          0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i close = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  std::size_t i = 0;
  for (; i + 8 <= pixels; i += 8, wide += 32, frame += 24) {
    const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wide));
    const __m256i out = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(in, gather), close);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(frame), _mm256_castsi256_si128(out));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(frame + 16), _mm256_extracti128_si256(out, 1));
  }
  for (; i < pixels; ++i, wide += 4, frame += 3) {
    frame[0] = wide[0];
    frame[1] = wide[1];
    frame[2] = wide[2];
  }
}

KSN_AVX2 void flat_row_avx2(const FlatRow& row, bool additive) {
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
