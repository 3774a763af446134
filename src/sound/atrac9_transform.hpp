#pragma once
// The ATRAC9 synthesis transform: an inverse MDCT of 64, 128 or 256 coefficients with the codec's
// window and overlap, in single precision. Internal to the decoder; its own header so that a test
// can hold it against the plain formula.

namespace ksn::atrac9 {

// spectrum: 2^power coefficients; overlap: 2^power values carried from the frame before and
// replaced by this frame's; output: 2^power samples. power is 6, 7 or 8. The three arrays are
// distinct. Output and overlap follow the double-precision reference
//   d(i) = sum over k of spectrum(k) cos(pi / n (i + 1/2) (k + 1/2)),
//   output(i) = w(i) d(n/2 + i) + P(i), output(n/2 + i) = -w(n/2 + i) d(n - 1 - i) - P(n/2 + i),
//   new P(i) = -w(n - 1 - i) d(n/2 - 1 - i), new P(n/2 + i) = w(n/2 - 1 - i) d(i),
// with w the synthesis window, to within float rounding (about 1e-6 of the spectrum's size).
void inverse_mdct(int power, const float* spectrum, float* overlap, float* output);

// The synthesis window w(i) for a frame of 2^power samples, as the transform uses it.
double synthesis_window(int power, int i);

}  // namespace ksn::atrac9
