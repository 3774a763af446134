#pragma once
// The streams whose decode by an independent ATRAC9 decoder is kept in tests/sound/atrac9_oracle:
// mono and stereo, every frame-size family, high rates, band extension on and off. Changing a row
// means running tests/sound/atrac9_oracle.sh again.

#include <array>

#include "support/atrac9_writer.hpp"

namespace ksn::test {

struct Atrac9OracleCase {
  const char* name;
  Atrac9StreamOptions options;
};

inline const std::array<Atrac9OracleCase, 9> kAtrac9OracleCases{{
    {"mono_11025", {0, 0, 96, 2, 8, false, 411}},
    {"mono_16000_bex", {2, 0, 160, 2, 4, true, 412}},
    {"stereo_24000", {4, 2, 320, 2, 3, false, 2613}},
    {"stereo_48000", {7, 2, 640, 2, 2, false, 614}},
    {"stereo_48000_bex", {7, 2, 640, 2, 2, true, 1715}},
    {"mono_44100_bex", {6, 0, 384, 2, 3, true, 316}},
    {"dual_mono_32000", {5, 1, 640, 0, 8, false, 17}},
    {"stereo_48000_high", {9, 2, 320, 2, 4, false, 518}},
    {"stereo_96000_high", {12, 2, 640, 2, 2, false, 119}},
}};

}  // namespace ksn::test
