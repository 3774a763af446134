// The two-pass bilinear row in AVX2, eight pixels at a time. Only flat_row_avx2 and what it
// inlines use AVX2 instructions; the rasterizer calls it only where the processor has them.

#include "render/raster_rows.hpp"

#include <immintrin.h>

#define KSN_AVX2 __attribute__((target("avx2")))
#define KSN_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline
#define KSN_AVX2_INLINE_LAMBDA __attribute__((target("avx2"), always_inline))

namespace ksn {

namespace {

// Room for the columns of any row, and for those past its last that a group's windows may load
// (they are made defined, and never stored for a pixel). A group reads both planes at the same
// index, its first column.
constexpr int plane_room = flat_row_max_columns + 16;

struct Planes {
  alignas(32) std::uint32_t even[plane_room];
  alignas(32) std::uint32_t odd[plane_room];
};

// The vertical pass into the two planes, eight columns at a time. As in AVX-512, one byte
// multiply-add per pair: the upper and lower texels of a channel side by side, less 128 each, at
// the weights 256 - fy and fy (128 and 128 on the upper row twice at fy = 0), sum to the biased
// column col - 32768 without saturating.
KSN_AVX2_INLINE void planes_avx2(const FlatRow& row, RowColumns span, std::uint32_t* even, std::uint32_t* odd) {
  const InnerColumns inner = inner_columns(row, span);
  if (inner.n > 0) {
    const int fy = row.fy;
    const std::uint8_t* top = row.top + inner.x * 4;
    const std::uint8_t* bottom = (fy == 0 ? row.top : row.bottom) + inner.x * 4;
    const __m256i weights = _mm256_set1_epi16(static_cast<std::int16_t>(fy == 0 ? 0x8080 : (fy << 8) | (256 - fy)));
    const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
    const __m256i low_bytes = _mm256_set1_epi16(0x00FF);
    // The row below the lower one is the next row's, asked for now so that it is in the cache by
    // then (a hint: it may lie past the picture, and is never read here).
    const std::uintptr_t ahead = reinterpret_cast<std::uintptr_t>(row.bottom + inner.x * 4) + row.stride;
    std::uint32_t* const e_out = even + inner.j;
    std::uint32_t* const o_out = odd + inner.j;
    const auto columns = [&](int done, __m256i t, __m256i b) KSN_AVX2_INLINE_LAMBDA {
      t = _mm256_xor_si256(t, flip);
      b = _mm256_xor_si256(b, flip);
      // Even bytes: upper red, lower red, upper blue, lower blue; odd ones the same of green and
      // alpha.
      const __m256i e = _mm256_or_si256(_mm256_and_si256(t, low_bytes), _mm256_slli_epi16(b, 8));
      const __m256i o = _mm256_or_si256(_mm256_srli_epi16(t, 8), _mm256_andnot_si256(low_bytes, b));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(e_out + done), _mm256_maddubs_epi16(weights, e));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o_out + done), _mm256_maddubs_epi16(weights, o));
    };
    int done = 0;
    for (; done + 8 <= inner.n; done += 8) {
      _mm_prefetch(reinterpret_cast<const char*>(ahead + static_cast<std::uintptr_t>(done) * 4), _MM_HINT_T0);
      columns(done, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + done * 4)),
              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom + done * 4)));
    }
    // The last few columns load only the texels inside the box; all eight are stored, and the
    // edge columns after them are written next.
    if (done < inner.n) {
      const __m256i lanes =
          _mm256_cmpgt_epi32(_mm256_set1_epi32(inner.n - done), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
      columns(done, _mm256_maskload_epi32(reinterpret_cast<const int*>(top + done * 4), lanes),
              _mm256_maskload_epi32(reinterpret_cast<const int*>(bottom + done * 4), lanes));
    }
  }
  edge_planes(row, span, inner, even, odd);
  const __m256i zero = _mm256_setzero_si256();
  for (int k = 0; k < 16; k += 8) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(even + span.count + k), zero);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(odd + span.count + k), zero);
  }
}

// How a group of eight pixels finds its columns from its leftmost one, base: at base + i for
// pixel i (in a row), anywhere in the eight from base (one window: steps of a texel or less), or
// in the sixteen (two windows: steps of up to two texels). The plan gives each group one value,
// base plus the mark of its kind, so that the common group costs one load and one test.
enum GroupKind : std::int32_t { in_a_row = 0, one_window = 1 << 16, two_windows = 2 << 16 };

// Per group the plan holds each pixel's weight, then its pick (its left column's place in
// the window, with the top bit set where that lies in the second eight; its right column is at the
// same place in the window one column on), then the group's base and kind.
constexpr int picks_at = 8;
constexpr int base_at = 16;

KSN_AVX2_INLINE void make_plan(const FlatRow& row, std::int32_t rel, int groups) {
  FlatRowPlan& plan = *row.plan;
  plan.fu = row.fu;
  plan.du = row.du;
  plan.count = row.count;
  const auto du = static_cast<std::int32_t>(row.du);
  for (int g = 0; g < groups; ++g) {
    // The last group's pixels past the row take the first column; nothing of them is stored.
    const int valid = row.count - 8 * g < 8 ? row.count - 8 * g : 8;
    std::int32_t x[8], fx[8];
    std::int32_t base = 0;
    bool in_row = true;
    for (int i = 0; i < valid; ++i) {
      const std::int32_t at = rel + (8 * g + i) * du;
      x[i] = at >> 16;
      fx[i] = (at >> 8) & 255;
      base = i == 0 || x[i] < base ? x[i] : base;
      in_row = in_row && x[i] == x[0] + i;
    }
    std::int32_t reach = 0;
    for (int i = 0; i < 8; ++i) {
      if (i >= valid) {
        x[i] = base;
        fx[i] = 0;
      }
      reach = x[i] - base > reach ? x[i] - base : reach;
    }
    std::int32_t* out = plan.values + static_cast<std::size_t>(g) * flat_row_plan_values;
    out[base_at] = base + (in_row ? in_a_row : reach < 8 ? one_window : two_windows);
    for (int i = 0; i < 8; ++i) {
      const std::int32_t at = x[i] - base;
      out[i] = (fx[i] << 16) | (256 - fx[i]);
      out[picks_at + i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(at & 7) | (at >= 8 ? 0x80000000u : 0u));
    }
  }
}

// A plane's left and right columns for each pixel of a group whose leftmost column is at.
template <int kind>
KSN_AVX2_INLINE void pick_columns(const std::uint32_t* at, __m256i picks, __m256i& left, __m256i& right) {
  left = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  right = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1));
  if constexpr (kind != in_a_row) {
    left = _mm256_permutevar8x32_epi32(left, picks);
    right = _mm256_permutevar8x32_epi32(right, picks);
  }
  if constexpr (kind == two_windows) {
    const __m256 second = _mm256_castsi256_ps(picks);
    const __m256i left2 =
        _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 8)), picks);
    const __m256i right2 =
        _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 9)), picks);
    left = _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(left), _mm256_castsi256_ps(left2), second));
    right = _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(right), _mm256_castsi256_ps(right2), second));
  }
}

// The constants of a row's horizontal pass, in registers.
struct RowConstants {
  __m256i m_even, m_odd, m_alpha, limit_even, limit_odd, bias, spread, alpha_spread, low_bytes, full, byte;
};

// One group of eight pixels, lit and blended onto the pixels below them, all eight or those that
// lanes holds. Per plane, each pixel's left and right words of one channel are put side by side
// for the multiply-add; the sums hold each value in their upper words, which go back into the
// pairs that the pixels below are read and written in.
template <bool additive, bool neutral, int kind, bool partial>
KSN_AVX2_INLINE void group_avx2(const RowConstants& c, const Planes& planes, std::int32_t base, const std::int32_t* w,
                                std::uint8_t* p, __m256i lanes) {
  const __m256i weights = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w));
  const __m256i picks = kind == in_a_row ? weights : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + picks_at));
  __m256i el, er, ol, orr;
  pick_columns<kind>(planes.even + base, picks, el, er);
  pick_columns<kind>(planes.odd + base, picks, ol, orr);
  const auto sum = [&](__m256i pairs) KSN_AVX2_INLINE_LAMBDA {
    const __m256i products = _mm256_madd_epi16(pairs, weights);
    return _mm256_add_epi32(products, c.bias);
  };
  // (left (256 - fx) + right fx + 32768) in each upper word.
  const __m256i red = sum(_mm256_blend_epi16(el, _mm256_slli_epi32(er, 16), 0xAA));
  const __m256i blue = sum(_mm256_blend_epi16(_mm256_srli_epi32(el, 16), er, 0xAA));
  const __m256i green = sum(_mm256_blend_epi16(ol, _mm256_slli_epi32(orr, 16), 0xAA));
  const __m256i alpha = sum(_mm256_blend_epi16(_mm256_srli_epi32(ol, 16), orr, 0xAA));
  const __m256i ve = _mm256_blend_epi16(_mm256_srli_epi32(red, 16), blue, 0xAA);
  // Under a neutral light red and blue are lit as they are, and so is green, whose neighbour in
  // the odd pair is left empty: the coverage comes from the alpha word directly, spread over both
  // words of each pixel (as a << 8) as it is multiplied.
  __m256i lit_e, lit_o, k;
  if constexpr (neutral) {
    lit_e = ve;
    lit_o = _mm256_srli_epi32(green, 16);
    k = _mm256_min_epu16(_mm256_mulhi_epu16(_mm256_shuffle_epi8(alpha, c.alpha_spread), c.m_alpha), c.full);
  } else {
    const __m256i vo = _mm256_blend_epi16(_mm256_srli_epi32(green, 16), alpha, 0xAA);
    lit_e = _mm256_min_epu16(_mm256_mulhi_epu16(_mm256_slli_epi16(ve, 8), c.m_even), c.limit_even);
    lit_o = _mm256_min_epu16(_mm256_mulhi_epu16(_mm256_slli_epi16(vo, 8), c.m_odd), c.limit_odd);
    k = _mm256_shuffle_epi8(lit_o, c.spread);
  }
  const __m256i under = partial ? _mm256_maskload_epi32(reinterpret_cast<const int*>(p), lanes)
                                : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i de = _mm256_and_si256(under, c.low_bytes);
  const __m256i dodd = _mm256_srli_epi16(under, 8);
  __m256i out;
  if constexpr (additive) {
    const __m256i oe =
        _mm256_min_epu16(_mm256_adds_epu16(de, _mm256_srli_epi16(_mm256_mullo_epi16(lit_e, k), 8)), c.byte);
    const __m256i oo =
        _mm256_min_epu16(_mm256_adds_epu16(dodd, _mm256_srli_epi16(_mm256_mullo_epi16(lit_o, k), 8)), c.byte);
    out = _mm256_or_si256(oe, _mm256_slli_epi16(oo, 8));
  } else {
    // Each sum is a byte's value times 256 at most, so the odd one's upper byte is its pixel's
    // byte and the even one's, shifted down, fills the rest.
    const __m256i rest = _mm256_sub_epi16(c.full, k);
    const __m256i se = _mm256_add_epi16(_mm256_mullo_epi16(lit_e, k), _mm256_mullo_epi16(de, rest));
    const __m256i so = _mm256_add_epi16(_mm256_mullo_epi16(lit_o, k), _mm256_mullo_epi16(dodd, rest));
    out = _mm256_or_si256(_mm256_andnot_si256(c.low_bytes, so), _mm256_srli_epi16(se, 8));
  }
  if constexpr (partial) {
    _mm256_maskstore_epi32(reinterpret_cast<int*>(p), lanes, out);
  } else {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), out);
  }
}

template <bool additive, bool neutral, bool partial>
KSN_AVX2_INLINE void any_group(const RowConstants& c, const Planes& planes, const std::int32_t* w, std::uint8_t* p,
                               __m256i lanes) {
  const std::int32_t at = w[base_at];
  if (__builtin_expect(at < one_window, 1)) {
    group_avx2<additive, neutral, in_a_row, partial>(c, planes, at, w, p, lanes);
  } else if (at < two_windows) {
    group_avx2<additive, neutral, one_window, partial>(c, planes, at - one_window, w, p, lanes);
  } else {
    group_avx2<additive, neutral, two_windows, partial>(c, planes, at - two_windows, w, p, lanes);
  }
}

template <bool additive, bool neutral>
KSN_AVX2 void flat_row(const FlatRow& row) {
  Planes planes;
  const RowColumns span = row_columns(row);
  planes_avx2(row, span, planes.even, planes.odd);

  const std::int32_t rel = static_cast<std::int32_t>(row.fu - span.first * 65536);
  const int groups = (row.count + 7) / 8;
  const FlatRowPlan& plan = *row.plan;
  if (plan.fu != row.fu || plan.du != row.du || plan.count != row.count) make_plan(row, rel, groups);

  const PairLight& light = row.light->pairs;
  RowConstants c;
  c.m_even = _mm256_set1_epi32(light.m_even);
  c.m_odd = _mm256_set1_epi32(light.m_odd);
  c.m_alpha = _mm256_set1_epi32(light.m_alpha);
  c.limit_even = _mm256_set1_epi32(light.limit_even);
  c.limit_odd = _mm256_set1_epi32(light.limit_odd);
  c.bias = _mm256_set1_epi32(32768 * 256 + 32768);
  c.spread = _mm256_setr_epi8(2, 3, 2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15,  //
                              2, 3, 2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15);
  c.alpha_spread = _mm256_setr_epi8(-1, 2, -1, 2, -1, 6, -1, 6, -1, 10, -1, 10, -1, 14, -1, 14,  //
                                    -1, 2, -1, 2, -1, 6, -1, 6, -1, 10, -1, 10, -1, 14, -1, 14);
  c.low_bytes = _mm256_set1_epi16(0x00FF);
  c.full = _mm256_set1_epi16(256);
  c.byte = _mm256_set1_epi16(255);

  const std::int32_t* w = plan.values;
  std::uint8_t* p = row.dst;
  const std::int32_t* const end = w + static_cast<std::size_t>(row.count / 8) * flat_row_plan_values;
  const __m256i all = _mm256_set1_epi32(-1);
  for (; w < end; w += flat_row_plan_values, p += 32) any_group<additive, neutral, false>(c, planes, w, p, all);
  if (row.count % 8 != 0) {
    const __m256i lanes =
        _mm256_cmpgt_epi32(_mm256_set1_epi32(row.count % 8), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    any_group<additive, neutral, true>(c, planes, w, p, lanes);
  }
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
    const __m256i bytes =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(frame))),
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
