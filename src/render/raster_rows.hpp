#pragma once
// Internal to the software rasterizer: the light and blend of filtered pixels, and the bilinear
// loop for rows along which the texel row stays the same (pictures that are not turned), in SSE2
// and in AVX2, with the choice between them made once from what the processor has.
//
// Such a row filters in two passes. The vertical pass blends the two texel rows into one row of
// columns, col = top (256 - fy) + bottom fy, for every texel column the row reaches (each held to
// the texel box, as the four-texel sample holds its neighbours); the horizontal pass blends two
// neighbouring columns per pixel, (col_x (256 - fx) + col_x+1 fx + 32768) >> 16. Expanded, that is
// term for term the four-texel sum, and nothing is rounded in between, so both passes give
// exactly the bytes of the four-texel sample while reading each texel once per row.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include <emmintrin.h>

namespace ksn {

// Which inner loops draw filtered pictures: the four-texel sample two pixels at a time for every
// item (general), or the two passes for rows that are not turned, two pixels at a time (sse2) or
// eight (avx2, and avx512 with its byte permutes). All of them give the same bytes.
enum class RasterKernels { general, sse2, avx2, avx512 };

// The kernels in use: the widest the processor has, unless set_raster_kernels chose others.
RasterKernels raster_kernels();

// For tests: uses the given kernels from now on; false, changing nothing, when the processor
// cannot run them. Not to be called while another thread draws.
bool set_raster_kernels(RasterKernels kernels);

// Every instruction set raster_rows_avx512.cpp is built for, as its target attribute lists them:
// the AVX-512 kernels are chosen only where the processor has each one.
#define KSN_AVX512_TARGET "avx2,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vnni"

// Whether has answers true for every name of a comma-separated target list (an empty name, and so
// an empty list, counts as missing).
bool has_every_feature(std::string_view targets, const std::function<bool(std::string_view)>& has);
// Whether the processor (and the system, for the wide registers' state) has one instruction set;
// nothing for a name this check cannot ask about, which the kernels' choice takes as missing.
std::optional<bool> processor_has(std::string_view feature);

// The light's multipliers and limits as word pairs, one 32-bit value each for the wide kernels to
// spread over their lanes, as their column planes pair the channels (see ColumnPairs): the even
// pair's (red, blue), the odd pair's (green, alpha), and the alpha's twice. Each multiplier is
// whole: (v m) >> 8 is the high half of (v << 8) m.
struct PairLight {
  std::int32_t m_even = 0, m_odd = 0, m_alpha = 0, limit_even = 0, limit_odd = 0;
};

// The light and coverage of a filtered item as 16-bit lanes for two pixels (red, green, blue,
// alpha twice), and their blend onto the band. Per channel, for a filtered value v (0 .. 255):
//
//   colour = min((v m) >> 8, 255) for m the light multiplier (0 .. 65536)
//   k      = min((alpha v * la) >> 7, 256) for la the item's alpha (0 .. 256)
//   out    = p + ((colour k) >> 8) saturated, when additive
//            (colour k + p (256 - k)) >> 8, otherwise
//
// Multiplies stay in 16-bit lanes: m is split into its high and low bytes ((v m) >> 8 == v mh +
// ((v ml) >> 8)), and m = 65536 acts as 65535, which saturates every non-zero value alike.
struct RowLight {
  __m128i mh{}, ml{}, limit{};
  PairLight pairs;
  bool neutral = false;  // every colour multiplier is 256, which leaves the colours as they are

  RowLight() = default;
  RowLight(const int m[3], int la) : neutral(m[0] == 256 && m[1] == 256 && m[2] == 256) {
    const int mc[4] = {m[0] < 65535 ? m[0] : 65535, m[1] < 65535 ? m[1] : 65535, m[2] < 65535 ? m[2] : 65535, 2 * la};
    alignas(16) std::int16_t hi[8], lo[8], lim[8];
    for (int i = 0; i < 8; ++i) {
      hi[i] = static_cast<std::int16_t>(mc[i % 4] >> 8);
      lo[i] = static_cast<std::int16_t>(mc[i % 4] & 255);
      lim[i] = static_cast<std::int16_t>(i % 4 == 3 ? 256 : 255);
    }
    const auto pair = [](int a, int b) {
      return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b) << 16);
    };
    pairs = {pair(mc[0], mc[2]), pair(mc[1], mc[3]), pair(mc[3], mc[3]), pair(255, 255), pair(255, 256)};
    mh = _mm_load_si128(reinterpret_cast<const __m128i*>(hi));
    ml = _mm_load_si128(reinterpret_cast<const __m128i*>(lo));
    limit = _mm_load_si128(reinterpret_cast<const __m128i*>(lim));
  }

  // The lit colours with the coverage in the alpha lanes, and the coverage spread over each pixel.
  void light(__m128i values, __m128i& lit, __m128i& k) const {
    lit = _mm_add_epi16(_mm_mullo_epi16(values, mh), _mm_srli_epi16(_mm_mullo_epi16(values, ml), 8));
    lit = _mm_sub_epi16(lit, _mm_subs_epu16(lit, limit));
    k = _mm_shufflehi_epi16(_mm_shufflelo_epi16(lit, 0xFF), 0xFF);
  }

  // Lights two pixels' values (eight 16-bit lanes) and blends them onto the eight bytes at p, or
  // onto the first four only.
  template <bool additive>
  void blend(std::uint8_t* p, __m128i values, bool two) const {
    const __m128i zero = _mm_setzero_si128();
    __m128i lit, k;
    light(values, lit, k);
    std::uint64_t bytes = 0;
    __builtin_memcpy(&bytes, p, two ? 8 : 4);
    const __m128i dst = _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(bytes)), zero);
    __m128i out;
    if constexpr (additive) {
      out = _mm_adds_epu16(dst, _mm_srli_epi16(_mm_mullo_epi16(lit, k), 8));
    } else {
      const __m128i rest = _mm_sub_epi16(_mm_set1_epi16(256), k);
      out = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(lit, k), _mm_mullo_epi16(dst, rest)), 8);
    }
    bytes = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(out, zero)));
    __builtin_memcpy(p, &bytes, two ? 8 : 4);
  }
};

// The largest step along the row that the two passes take: two texels a pixel. Farther steps
// would make the vertical pass blend columns that no pixel reads.
inline constexpr std::int64_t flat_row_max_step = std::int64_t{2} << 16;

// Where the pixels of a row read their columns and at what weights, which depend only on where
// the row starts and how it steps: rows that start alike (every row of a picture that is not
// turned) share them. Kept per item and band by the caller, made by the kernels that use them.
// The caller gives it room for rows of up to some number of pixels: flat_row_plan_groups(pixels)
// times flat_row_plan_values values, starting on a cache line (each group's values then start on
// one too).
struct FlatRowPlan {
  std::int64_t fu = 0, du = 0;
  int count = -1;                  // none made yet
  std::int32_t* values = nullptr;  // per group of pixels, laid out by the kernels that made them
};

// Room that a plan needs for rows of up to this many pixels, in groups of values. The AVX2
// kernels take one group for eight pixels, the AVX-512 ones for sixteen; one group more holds the
// pixels left over.
inline constexpr std::size_t flat_row_plan_values = 64;
inline constexpr std::size_t flat_row_plan_groups(int pixels) { return static_cast<std::size_t>(pixels / 8) + 1; }

// One row of a filtered item whose texel row does not change along it.
struct FlatRow {
  const std::uint8_t* top = nullptr;     // texel row of the upper neighbours, held to the texel box
  const std::uint8_t* bottom = nullptr;  // of the lower ones
  std::size_t stride = 0;                // bytes from one texel row to the next
  int fy = 0;                            // their weight, 0 .. 255
  std::int64_t lo_u = 0, hi_u = 0;       // the texel columns that may be read
  std::int64_t fu = 0;                   // 16.16 texel position of the first pixel
  std::int64_t du = 0;                   // its step per pixel, at most flat_row_max_step either way
  int count = 0;                         // pixels, at most the frame's width
  std::uint8_t* dst = nullptr;           // the first pixel on the band, four bytes a pixel
  const RowLight* light = nullptr;
  FlatRowPlan* plan = nullptr;
};

void flat_row_sse2(const FlatRow& row, bool additive);
void flat_row_avx2(const FlatRow& row, bool additive);
void flat_row_avx512(const FlatRow& row, bool additive);

// A band's pixels from the frame's three bytes to four (the fourth zero) and back, in AVX2.
void widen_avx2(const std::uint8_t* frame, std::uint8_t* wide, std::size_t pixels);
void narrow_avx2(const std::uint8_t* wide, std::uint8_t* frame, std::size_t pixels);

// The texel columns that a row reaches, first (x of its leftmost pixel) and how many (through
// the right neighbour of its rightmost pixel).
struct RowColumns {
  std::int64_t first = 0;
  int count = 0;
};

inline RowColumns row_columns(const FlatRow& row) {
  const std::int64_t a = row.fu >> 16;
  const std::int64_t b = (row.fu + (row.count - 1) * row.du) >> 16;
  const std::int64_t lo = a < b ? a : b;
  const std::int64_t hi = a < b ? b : a;
  return {lo, static_cast<int>(hi - lo + 2)};
}

// Room for the columns of any row: 960 pixels two texels apart, and the right neighbour.
inline constexpr int flat_row_max_columns = 2 * 960 + 2;

// One column of the vertical pass, biased by -32768 into signed 16-bit lanes (col is at most
// 255 x 256, so col ^ 0x8000 is col - 32768), which the horizontal pass's signed pairs need.
inline void column_at(const FlatRow& row, std::int64_t x, std::int16_t* out) {
  const std::uint8_t* t = row.top + x * 4;
  const std::uint8_t* b = row.bottom + x * 4;
  for (int c = 0; c < 4; ++c) {
    const int col = t[c] * (256 - row.fy) + b[c] * row.fy;
    out[c] = static_cast<std::int16_t>(col ^ 0x8000);
  }
}

// The texel columns of a row that lie inside the texel box: columns j .. j + n - 1 of the row,
// texels x .. x + n - 1. The j columns before them repeat the box's left edge column, and those
// after them its right edge column. n is 0 when the row lies wholly beside the box.
struct InnerColumns {
  int j = 0;
  std::int64_t x = 0;
  int n = 0;
};

inline InnerColumns inner_columns(const FlatRow& row, RowColumns cols) {
  const std::int64_t last = cols.first + cols.count - 1;
  const std::int64_t inner0 = cols.first > row.lo_u ? cols.first : row.lo_u;
  const std::int64_t inner1 = last < row.hi_u ? last : row.hi_u;
  InnerColumns inner;
  if (cols.first < row.lo_u)
    inner.j = static_cast<int>(row.lo_u - cols.first < cols.count ? row.lo_u - cols.first : cols.count);
  inner.x = inner0;
  if (inner0 <= inner1) inner.n = static_cast<int>(inner1 - inner0 + 1);
  return inner;
}

// Writes the columns before and after the texel box, which repeat its edge columns, and returns
// the ones inside, which the caller fills.
inline InnerColumns edge_columns(const FlatRow& row, RowColumns cols, std::int16_t* out) {
  const InnerColumns inner = inner_columns(row, cols);
  std::int16_t edge[4];
  if (inner.j > 0) column_at(row, row.lo_u, edge);
  for (int j = 0; j < inner.j; ++j) __builtin_memcpy(out + 4 * j, edge, 8);
  if (inner.j + inner.n < cols.count) column_at(row, row.hi_u, edge);
  for (int j = inner.j + inner.n; j < cols.count; ++j) __builtin_memcpy(out + 4 * j, edge, 8);
  return inner;
}

// The wide kernels keep their columns in two planes instead: per texel column, its red and blue
// as two words of one 32-bit value (the even pair), its green and alpha another (the odd pair), as
// the pixels' even and odd bytes lie in a 32-bit lane. Neither the texels nor the pixels below
// then need a shuffle to be widened or narrowed, only masks and shifts.
struct ColumnPairs {
  std::uint32_t even = 0, odd = 0;
};

inline ColumnPairs column_pairs_at(const FlatRow& row, std::int64_t x) {
  std::int16_t c[4];
  column_at(row, x, c);
  const auto word = [](std::int16_t v) { return static_cast<std::uint32_t>(static_cast<std::uint16_t>(v)); };
  return {word(c[0]) | word(c[2]) << 16, word(c[1]) | word(c[3]) << 16};
}

// The plane columns before and after the texel box, as edge_columns writes them.
inline void edge_planes(const FlatRow& row, RowColumns cols, InnerColumns inner, std::uint32_t* even,
                        std::uint32_t* odd) {
  ColumnPairs edge;
  if (inner.j > 0) edge = column_pairs_at(row, row.lo_u);
  for (int j = 0; j < inner.j; ++j) {
    even[j] = edge.even;
    odd[j] = edge.odd;
  }
  if (inner.j + inner.n < cols.count) edge = column_pairs_at(row, row.hi_u);
  for (int j = inner.j + inner.n; j < cols.count; ++j) {
    even[j] = edge.even;
    odd[j] = edge.odd;
  }
}

// One pixel of the horizontal pass: columns j and j + 1 at the weight fx, as four 32-bit values.
inline __m128i blend_columns(const std::int16_t* cols, int j, int fx) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cols + 4 * j));
  const __m128i pairs = _mm_unpacklo_epi16(v, _mm_srli_si128(v, 8));
  const __m128i w = _mm_set1_epi32((fx << 16) | (256 - fx));
  return _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(pairs, w), _mm_set1_epi32(32768 * 256 + 32768)), 16);
}

// Pixels from i to the end of the row by the SSE2 horizontal pass; rel is the first pixel's
// position relative to the first column, in 16.16.
template <bool additive>
inline void horizontal_sse2(const FlatRow& row, const std::int16_t* cols, int i, std::int32_t rel) {
  const auto du = static_cast<std::int32_t>(row.du);
  for (; i + 2 <= row.count; i += 2, rel += 2 * du) {
    const std::int32_t rel1 = rel + du;
    const __m128i p = blend_columns(cols, rel >> 16, (rel >> 8) & 255);
    const __m128i q = blend_columns(cols, rel1 >> 16, (rel1 >> 8) & 255);
    row.light->blend<additive>(row.dst + 4 * static_cast<std::size_t>(i), _mm_packs_epi32(p, q), true);
  }
  if (i < row.count) {
    const __m128i p = blend_columns(cols, rel >> 16, (rel >> 8) & 255);
    row.light->blend<additive>(row.dst + 4 * static_cast<std::size_t>(i), _mm_packs_epi32(p, p), false);
  }
}

}  // namespace ksn
