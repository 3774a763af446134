// ATRAC9 inverse MDCT.
//
// The transform is a DCT-IV of n coefficients followed by the window and overlap. The DCT-IV is
// computed through a complex FFT of m = n/2 points:
//   z(j) = (X(2j) + i X(n-1-2j)) e^(-i pi j / n),  Z = FFT_m(z),  u(p) = Z(p) e^(-i pi (p + 1/4) / n),
//   d(2p) = Re u(p),  d(n-1-2p) = -Im u(p).
// (Expanding u(p) gives the sum over X(2j) cos(t) + X(n-1-2j) sin(t) with t = pi/n (2j+1/2)(2p+1/2),
// which is the DCT-IV at 2p, and its imaginary part is minus the DCT-IV at n-1-2p.)
//
// The FFT is radix 2, decimation in frequency, on separate real and imaginary arrays so that four
// butterflies run side by side in 128-bit vectors. The last two stages are done as one 4-point
// transform per group after a 4x4 transpose, and their results are left in the transposed order:
// the post-rotation table is laid out in that same order and carries each slot's frequency, so no
// separate reordering pass is needed. Tables are computed in double precision once and rounded.
//
// The vectors are the compiler's generic vector types (GCC and clang), which lower to SSE on x86-64
// and to plain code elsewhere.

#include "sound/atrac9_transform.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace ksn::atrac9 {
namespace {

typedef float v4 __attribute__((vector_size(16)));

inline v4 load(const float* p) {
  v4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store(float* p, v4 v) { std::memcpy(p, &v, sizeof v); }
inline v4 reverse(v4 v) { return __builtin_shufflevector(v, v, 3, 2, 1, 0); }

constexpr double kPi = 3.14159265358979323846;
constexpr int kMostPoints = 128;  // FFT points for a frame of 256 samples

struct PowerTables {
  alignas(16) float pre_re[kMostPoints];
  alignas(16) float pre_im[kMostPoints];
  alignas(16) float post_re[kMostPoints];  // by storage slot
  alignas(16) float post_im[kMostPoints];
  std::uint8_t even[kMostPoints];  // 2p for the frequency p held in each storage slot
  alignas(16) float window[2 * kMostPoints];
  alignas(16) float window_top_reversed[kMostPoints];  // w(n - 1 - i)
  alignas(16) float window_low_reversed[kMostPoints];  // w(m - 1 - i)
};

struct Tables {
  // Twiddles of the stage whose butterflies span h (4 to 64): entry h + j = e^(-i pi j / h).
  alignas(16) float twiddle_re[kMostPoints];
  alignas(16) float twiddle_im[kMostPoints];
  PowerTables power[3];  // frame powers 6, 7, 8
};

double window_value(int power, int i) {
  const int n = 1 << power;
  auto analysis = [n](int k) { return (std::sin(((k + 0.5) / n - 0.5) * kPi) + 1.0) * 0.5; };
  const double m = analysis(i);
  const double mirror = analysis(n - 1 - i);
  return m / (mirror * mirror + m * m);
}

int reverse_bits(int value, int bits) {
  int r = 0;
  for (int k = 0; k < bits; ++k) r |= ((value >> k) & 1) << (bits - 1 - k);
  return r;
}

Tables build() {
  Tables t{};
  for (int h = 4; h < kMostPoints; h *= 2)
    for (int j = 0; j < h; ++j) {
      t.twiddle_re[h + j] = static_cast<float>(std::cos(kPi * j / h));
      t.twiddle_im[h + j] = static_cast<float>(-std::sin(kPi * j / h));
    }
  for (int power = 6; power <= 8; ++power) {
    PowerTables& p = t.power[power - 6];
    const int n = 1 << power, m = n / 2, bits = power - 1;
    for (int j = 0; j < m; ++j) {
      p.pre_re[j] = static_cast<float>(std::cos(kPi * j / n));
      p.pre_im[j] = static_cast<float>(-std::sin(kPi * j / n));
    }
    for (int slot = 0; slot < m; ++slot) {
      // The last stages leave lane g of vector q of each group of 16 at slot base + 4q + g; in
      // the FFT's natural output order that value sits at base + 4g + q, bit-reversed frequency.
      const int base = slot & ~15, q = (slot >> 2) & 3, g = slot & 3;
      const int frequency = reverse_bits(base + 4 * g + q, bits);
      const double angle = kPi * (frequency + 0.25) / n;
      p.post_re[slot] = static_cast<float>(std::cos(angle));
      p.post_im[slot] = static_cast<float>(-std::sin(angle));
      p.even[slot] = static_cast<std::uint8_t>(2 * frequency);
    }
    for (int i = 0; i < n; ++i) p.window[i] = static_cast<float>(window_value(power, i));
    for (int i = 0; i < m; ++i) {
      p.window_top_reversed[i] = p.window[n - 1 - i];
      p.window_low_reversed[i] = p.window[m - 1 - i];
    }
  }
  return t;
}

const Tables& tables() {
  static const Tables t = build();
  return t;
}

// Forward FFT of m points (16 to 128) in place; the result is in the slot order described above.
void fft(const Tables& t, int m, float* re, float* im) {
  for (int h = m / 2; h >= 4; h /= 2) {
    for (int s = 0; s < m; s += 2 * h) {
      for (int j = 0; j < h; j += 4) {
        float* ar = re + s + j;
        float* ai = im + s + j;
        const v4 xr = load(ar), xi = load(ai), yr = load(ar + h), yi = load(ai + h);
        store(ar, xr + yr);
        store(ai, xi + yi);
        const v4 dr = xr - yr, di = xi - yi;
        const v4 wr = load(t.twiddle_re + h + j), wi = load(t.twiddle_im + h + j);
        store(ar + h, dr * wr - di * wi);
        store(ai + h, dr * wi + di * wr);
      }
    }
  }
  auto transpose = [](v4& a, v4& b, v4& c, v4& d) {
    const v4 ab_low = __builtin_shufflevector(a, b, 0, 4, 1, 5), cd_low = __builtin_shufflevector(c, d, 0, 4, 1, 5);
    const v4 ab_high = __builtin_shufflevector(a, b, 2, 6, 3, 7), cd_high = __builtin_shufflevector(c, d, 2, 6, 3, 7);
    a = __builtin_shufflevector(ab_low, cd_low, 0, 1, 4, 5);
    b = __builtin_shufflevector(ab_low, cd_low, 2, 3, 6, 7);
    c = __builtin_shufflevector(ab_high, cd_high, 0, 1, 4, 5);
    d = __builtin_shufflevector(ab_high, cd_high, 2, 3, 6, 7);
  };
  for (int base = 0; base < m; base += 16) {
    float* r = re + base;
    float* i = im + base;
    v4 r0 = load(r), r1 = load(r + 4), r2 = load(r + 8), r3 = load(r + 12);
    v4 i0 = load(i), i1 = load(i + 4), i2 = load(i + 8), i3 = load(i + 12);
    transpose(r0, r1, r2, r3);
    transpose(i0, i1, i2, i3);
    // 4-point DFT of (x0, x1, x2, x3) in each lane: the span-2 stage, whose second twiddle is -i,
    // then the span-1 stage.
    const v4 sr02 = r0 + r2, si02 = i0 + i2, dr02 = r0 - r2, di02 = i0 - i2;
    const v4 sr13 = r1 + r3, si13 = i1 + i3, dr13 = r1 - r3, di13 = i1 - i3;
    store(r, sr02 + sr13);
    store(i, si02 + si13);
    store(r + 4, sr02 - sr13);
    store(i + 4, si02 - si13);
    store(r + 8, dr02 + di13);
    store(i + 8, di02 - dr13);
    store(r + 12, dr02 - di13);
    store(i + 12, di02 + dr13);
  }
}

}  // namespace

double synthesis_window(int power, int i) { return window_value(power, i); }

void inverse_mdct(int power, const float* spectrum, float* overlap, float* output) {
  const Tables& t = tables();
  const PowerTables& p = t.power[power - 6];
  const int n = 1 << power, m = n / 2;
  alignas(16) float re[kMostPoints];
  alignas(16) float im[kMostPoints];
  // z(j) for j = 4k .. 4k + 3: the even coefficients 8k, 8k + 2, ... and the odd ones counted
  // from the top, n - 1 - 8k, n - 3 - 8k, ...
  for (int j = 0; j < m; j += 4) {
    const v4 low = load(spectrum + 2 * j), high = load(spectrum + 2 * j + 4);
    const v4 top_low = load(spectrum + n - 8 - 2 * j), top_high = load(spectrum + n - 4 - 2 * j);
    const v4 x = __builtin_shufflevector(low, high, 0, 2, 4, 6);
    const v4 y = __builtin_shufflevector(top_high, top_low, 3, 1, 7, 5);
    const v4 cr = load(p.pre_re + j), ci = load(p.pre_im + j);
    store(re + j, x * cr - y * ci);
    store(im + j, x * ci + y * cr);
  }
  fft(t, m, re, im);
  alignas(16) float d[2 * kMostPoints];
  for (int slot = 0; slot < m; slot += 4) {
    const v4 zr = load(re + slot), zi = load(im + slot);
    const v4 cr = load(p.post_re + slot), ci = load(p.post_im + slot);
    const v4 ur = zr * cr - zi * ci;
    const v4 minus_ui = -(zr * ci + zi * cr);
    for (int k = 0; k < 4; ++k) {
      const int even = p.even[slot + k];
      d[even] = ur[k];
      d[n - 1 - even] = minus_ui[k];
    }
  }
  for (int i = 0; i < m; i += 4) {
    const v4 previous_low = load(overlap + i), previous_high = load(overlap + m + i);
    store(output + i, load(p.window + i) * load(d + m + i) + previous_low);
    store(output + m + i, -(load(p.window + m + i) * reverse(load(d + n - 4 - i))) - previous_high);
    store(overlap + i, -(load(p.window_top_reversed + i) * reverse(load(d + m - 4 - i))));
    store(overlap + m + i, load(p.window_low_reversed + i) * load(d + i));
  }
}

}  // namespace ksn::atrac9
