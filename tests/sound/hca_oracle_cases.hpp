#pragma once
// The files decoded by ffmpeg for the oracle comparison: a few blocks each, mono to four
// channels, sample rates from 8000 to 48000, both compression chunks, hearing-threshold curves 0
// and 1, short and long codes, high-frequency groups, intensity stereo and both cipher types.
//
// ffmpeg 5.1 (Debian 12) agrees with the format only on part of it, and the cases keep to that
// part. It reads version 3 files like version 2 ones (no in-line high-frequency scales, no coded
// intensities, all groups mirrored downwards, no resolution 0 and so no noise fill); it gives a stereo secondary channel the negated
// intensity bands; it does not limit resolutions to a maximum below 15; it reads the curve type
// of a hearing-threshold chunk differently; it refuses tags stored with their top bits set; it
// shifts a negative noise-level sum (noise level 0 below the boundary) arithmetically; and it
// does not decipher cipher type 1. So the version 3 cases have no high-frequency groups, no
// stereo bands and the full resolution range from 1; the writer's noise levels start at 1; the intensity
// cases use intensity 0 (the secondary band is then 0 either way); curve type 1 comes from an
// older version's default, not from a chunk; and the type 1 file is compared with ffmpeg's output
// for its plain twin. The tests outside the oracle cover the rest.

#include <string>
#include <vector>

#include "support/hca_writer.hpp"

namespace ksn::test {

struct HcaOracleCase {
  std::string name;
  HcaWriterOptions options;
  std::string reference;  // the case whose ffmpeg output this one must match
};

inline std::vector<HcaOracleCase> hca_oracle_cases() {
  std::vector<HcaOracleCase> cases;
  auto add = [&](std::string name, auto&& edit) {
    HcaWriterOptions o;
    o.seed = static_cast<std::uint32_t>(cases.size() + 1);
    edit(o);
    cases.push_back({name, o, name});
  };
  add("mono_44100_v200", [](HcaWriterOptions& o) {
    o.noise_level = 150;  // mostly short codes
    o.block_count = 4;
    o.total_bands = o.base_bands = 96;
  });
  add("mono_22050_v103_ath", [](HcaWriterOptions& o) {  // older versions default to curve type 1
    o.noise_level = 110;
    o.version = 0x103;
    o.sample_rate = 22050;
    o.total_bands = o.base_bands = 72;
  });
  add("mono_44100_v200_hfr", [](HcaWriterOptions& o) {
    o.total_bands = 128;
    o.base_bands = 64;
    o.bands_per_hfr_group = 8;
  });
  add("stereo_48000_v200_discrete", [](HcaWriterOptions& o) {
    o.noise_level = 160;
    o.channels = 2;
    o.block_count = 2;
    o.sample_rate = 48000;
    o.total_bands = o.base_bands = 100;
  });
  add("stereo_44100_v200_intensity_hfr", [](HcaWriterOptions& o) {
    o.channels = 2;
    o.block_count = 2;
    o.total_bands = 128;
    o.base_bands = 40;
    o.stereo_bands = 24;
    o.bands_per_hfr_group = 8;
    o.intensity = 0;
  });
  add("mono_24000_v300_coarse", [](HcaWriterOptions& o) {
    o.version = 0x300;
    o.sample_rate = 24000;
    o.noise_level = 170;  // coarse codes, many at resolution 1
    o.total_bands = o.base_bands = 110;
  });
  add("stereo_32000_v300_discrete", [](HcaWriterOptions& o) {
    o.version = 0x300;
    o.channels = 2;
    o.sample_rate = 32000;
    o.block_count = 2;
    o.total_bands = o.base_bands = 128;
  });
  add("quad_16000_v200_intensity", [](HcaWriterOptions& o) {  // two stereo pairs in one track
    o.noise_level = 140;
    o.channels = 4;
    o.sample_rate = 16000;
    o.block_count = 2;
    o.total_bands = 64;
    o.base_bands = 40;
    o.stereo_bands = 24;
    o.intensity = 0;
  });
  add("three_11025_v102_dec", [](HcaWriterOptions& o) {  // form 2 chunk: a pair and a discrete channel
    o.noise_level = 130;
    o.version = 0x102;
    o.channels = 3;
    o.sample_rate = 11025;
    o.block_count = 2;
    o.form2 = true;
    o.total_bands = 64;
    o.base_bands = 48;
    o.stereo_type = 1;
    o.intensity = 0;
  });
  add("mono_8000_v200_delay_tail", [](HcaWriterOptions& o) {
    o.sample_rate = 8000;
    o.encoder_delay = 128;
    o.encoder_tail = 300;
    o.total_bands = o.base_bands = 48;
  });
  add("stereo_44100_v200_cipher0", [](HcaWriterOptions& o) {
    o.noise_level = 145;
    o.channels = 2;
    o.block_count = 2;
    o.cipher_type = 0;
    o.total_bands = o.base_bands = 110;
  });
  // The same content enciphered with type 1.
  HcaOracleCase twin = cases.back();
  twin.name = "stereo_44100_v200_cipher1";
  twin.options.cipher_type = 1;
  cases.push_back(twin);
  return cases;
}

}  // namespace ksn::test
