// The ATRAC9 synthesis transform against its plain formula, worked in double precision term by
// term: the DCT-IV as a sum of cosines, then the window and overlap. The fast transform is a
// float FFT, so the two agree to float rounding, far inside a 16-bit sample's step.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "sound/atrac9_transform.hpp"

namespace ksn {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct Reference {
  int power;
  std::vector<double> overlap;

  // One frame: returns the output and carries the overlap, as the decoder's transform does.
  std::vector<double> frame(const std::vector<float>& spectrum) {
    const int n = 1 << power, half = n / 2;
    std::vector<double> d(n);
    for (int i = 0; i < n; ++i) {
      double sum = 0;
      for (int k = 0; k < n; ++k) sum += spectrum[k] * std::cos(kPi / n * (i + 0.5) * (k + 0.5));
      d[i] = sum;
    }
    auto w = [this](int i) { return atrac9::synthesis_window(power, i); };
    std::vector<double> out(n);
    for (int i = 0; i < half; ++i) {
      out[i] = w(i) * d[half + i] + overlap[i];
      out[half + i] = -w(half + i) * d[n - 1 - i] - overlap[half + i];
    }
    for (int i = 0; i < half; ++i) {
      overlap[i] = -w(n - 1 - i) * d[half - 1 - i];
      overlap[half + i] = w(half - 1 - i) * d[i];
    }
    return out;
  }
};

TEST(Atrac9Transform, SynthesisWindowFollowsItsFormula) {
  // w(i) = m(i) / (m(n-1-i)^2 + m(i)^2) with m(i) = (sin(((i + 0.5) / n - 0.5) pi) + 1) / 2, worked
  // here through m(n-1-i) = 1 - m(i).
  for (int power = 6; power <= 8; ++power) {
    const int n = 1 << power;
    for (int i : {0, 1, n / 4, n / 2 - 1, n / 2, n - 1}) {
      const double m = (std::sin(((i + 0.5) / n - 0.5) * kPi) + 1) * 0.5;
      EXPECT_NEAR(atrac9::synthesis_window(power, i), m / ((1 - m) * (1 - m) + m * m), 1e-12) << power << " " << i;
    }
  }
}

struct TransformCase {
  const char* name;
  int power;
  double size;  // largest spectrum value
  int impulse;  // -1: random values; else a single coefficient of that index
};

TEST(Atrac9Transform, MatchesTheFormulaOverSeveralFrames) {
  const TransformCase cases[] = {
      {"64, full scale", 6, 40000, -1}, {"128, full scale", 7, 40000, -1}, {"256, full scale", 8, 40000, -1},
      {"256, quiet", 8, 0.01, -1},      {"256, lowest bin", 8, 1000, 0},    {"256, highest bin", 8, 1000, 255},
      {"128, middle bin", 7, 1000, 63}, {"64, highest bin", 6, 1000, 63},
  };
  std::mt19937 random(46);
  for (const TransformCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = 1 << c.power;
    Reference reference{c.power, std::vector<double>(n, 0.0)};
    std::vector<float> overlap(n, 0.0f), output(n);
    std::uniform_real_distribution<double> value(-c.size, c.size);
    for (int frame = 0; frame < 3; ++frame) {
      std::vector<float> spectrum(n, 0.0f);
      if (c.impulse < 0) {
        for (float& v : spectrum) v = static_cast<float>(value(random));
      } else {
        spectrum[c.impulse] = static_cast<float>(c.size * (frame + 1));
      }
      const std::vector<float> input = spectrum;
      const std::vector<double> expected = reference.frame(spectrum);
      atrac9::inverse_mdct(c.power, spectrum.data(), overlap.data(), output.data());
      ASSERT_EQ(spectrum, input) << "the spectrum is left as it was";
      double largest = 0;
      for (double v : expected) largest = std::max(largest, std::abs(v));
      ASSERT_GT(largest, c.size * 0.1);
      const double tolerance = largest * 2e-6;
      for (int i = 0; i < n; ++i) {
        ASSERT_NEAR(output[i], expected[i], tolerance) << "frame " << frame << " sample " << i;
        ASSERT_NEAR(overlap[i], reference.overlap[i], tolerance) << "frame " << frame << " overlap " << i;
      }
    }
  }
}

}  // namespace
}  // namespace ksn
