// VAG and HEVAG decoding. Both variants share the frame walk; they differ in how a frame's
// predictor is chosen and how the prediction is formed. Standard frames predict from two earlier
// samples in fixed point and keep the limited sample as history; HEVAG frames predict from four in
// double precision and keep the unlimited value, which is why that value is bounded here before
// every conversion: a run of hostile frames could otherwise drive it past what an integer holds.

#include "sound/vag.hpp"

#include <algorithm>
#include <cmath>

namespace ksn {
namespace {

constexpr int vag_coefficients[5][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};

constexpr unsigned flag_end = 1;
constexpr unsigned flag_loops = 2;
constexpr unsigned flag_loop_start = 4;

// Bounds for the HEVAG history and prediction. Real data stays far inside them; they only keep
// the double-to-integer steps defined.
constexpr std::int64_t history_limit = 0x7FFFFFFF;

std::int16_t limit16(std::int64_t x) { return static_cast<std::int16_t>(std::clamp<std::int64_t>(x, -32768, 32767)); }

std::int64_t truncate_bounded(double p) {
  if (!(p == p)) return 0;  // never happens with bounded history; kept for the conversion's sake
  p = std::clamp(p, -static_cast<double>(history_limit), static_cast<double>(history_limit));
  return static_cast<std::int64_t>(p);  // toward zero
}

}  // namespace

VagWaveform decode_vag(std::string_view bytes, std::size_t first_frame, bool hevag) {
  VagWaveform out;
  bool have_mark = false;
  std::uint64_t mark = 0;
  std::int64_t h1 = 0, h2 = 0, h3 = 0, h4 = 0;

  for (std::uint64_t offset = first_frame; offset <= bytes.size() && bytes.size() - offset >= 16; offset += 16) {
    const auto* frame = reinterpret_cast<const unsigned char*>(bytes.data() + offset);
    const unsigned s = frame[0];
    const unsigned f = frame[1];
    const unsigned flags = hevag ? (f & 0x0F) : f;
    const int shift = static_cast<int>(s & 0x0F);
    if (flags & flag_loop_start) {
      have_mark = true;
      mark = out.samples.size();
    }

    unsigned predictor = hevag ? ((f & 0xF0) | (s >> 4)) : (s >> 4);
    if (hevag && predictor > 127) predictor = 0;
    if (!hevag && predictor > 4) predictor = 4;

    for (int k = 0; k < 28; ++k) {
      const unsigned byte = frame[2 + k / 2];
      const unsigned nibble = (k & 1) ? (byte >> 4) : (byte & 0x0F);
      const int v = static_cast<std::int16_t>(static_cast<std::uint16_t>(nibble << 12)) >> shift;
      if (!hevag) {
        const int* c = vag_coefficients[predictor];
        const std::int32_t x = v + ((static_cast<std::int32_t>(h1) * c[0] + static_cast<std::int32_t>(h2) * c[1] + 32) >> 6);
        const std::int16_t sample = limit16(x);
        out.samples.push_back(sample);
        h2 = h1;
        h1 = sample;
      } else {
        std::int64_t x = 0;
        if (flags < 7) {
          const double* c = hevag_coefficients[predictor];
          const double p = ((static_cast<double>(h2) * c[1] + static_cast<double>(h1) * c[0]) + static_cast<double>(h3) * c[2]) +
                           static_cast<double>(h4) * c[3];
          x = std::clamp<std::int64_t>(truncate_bounded(p) + v, -history_limit, history_limit);
        }
        out.samples.push_back(limit16(x));
        h4 = h3;
        h3 = h2;
        h2 = h1;
        h1 = x;
      }
    }

    if (flags & flag_end) {
      out.loop = (flags & flag_loops) != 0;
      if (out.loop) out.loop_start = have_mark ? mark : 0;
      return out;
    }
  }
  out.loop = false;
  out.loop_start = 0;
  return out;
}

}  // namespace ksn
