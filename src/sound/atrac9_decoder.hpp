#pragma once
// ATRAC9 decoder: turns one frame of an ATRAC9 stream into 64, 128 or 256 signed 16-bit samples per
// channel. A handle holds one stream's configuration and the state carried from frame to frame
// (band parameters for reuse, previous scale factors, transform overlap, noise generators).
//
// Integer status codes: 0 for success, the negative codes below for a bad configuration or frame.
// A frame call never reads outside the bytes it is given: a frame that would need more fails with
// kAtrac9FrameOverrun and leaves the output untouched.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "sound/atrac9_tables.hpp"

namespace ksn {

inline constexpr int kAtrac9BadConfig = static_cast<int>(0x81000000u);
inline constexpr int kAtrac9UnexpectedFirstFrame = static_cast<int>(0x82000000u);
inline constexpr int kAtrac9ReuseInFirstFrame = static_cast<int>(0x82000001u);
inline constexpr int kAtrac9BadBandParameters = static_cast<int>(0x82000002u);
// The frame's reads would run past the end of its superframe.
inline constexpr int kAtrac9FrameOverrun = static_cast<int>(0x82000003u);
inline constexpr int kAtrac9GradientBoundary = static_cast<int>(0x82100000u);
inline constexpr int kAtrac9GradientStartUnit = static_cast<int>(0x82100001u);
inline constexpr int kAtrac9GradientEndUnit = static_cast<int>(0x82100002u);
inline constexpr int kAtrac9GradientStartValue = static_cast<int>(0x82100003u);
inline constexpr int kAtrac9GradientEndValue = static_cast<int>(0x82100004u);
inline constexpr int kAtrac9GradientOrder = static_cast<int>(0x82100005u);
inline constexpr int kAtrac9ScaleFactorNeedsPrevious = static_cast<int>(0x82100006u);
inline constexpr int kAtrac9ScaleFactorRange = static_cast<int>(0x82100007u);
inline constexpr int kAtrac9BexDataTooLong = static_cast<int>(0x82100008u);

struct Atrac9Config {
  std::array<std::uint8_t, 4> bytes{};
  int sample_rate_index = 0;
  int channel_config_index = 0;
  int frame_bytes = 0;
  int superframe_index = 0;
  atrac9::ChannelConfigRow channel_config{};
  int channel_count = 0;
  int sample_rate = 0;
  bool high_rate = false;
  int frames_per_superframe = 0;
  int frame_samples_power = 0;
  int frame_samples = 0;
  int superframe_bytes = 0;
  int superframe_samples = 0;
};

struct Atrac9Info {
  int channel_count = 0;
  int channel_config_index = 0;
  int sample_rate = 0;
  int superframe_bytes = 0;
  int frames_per_superframe = 0;
  int frame_samples = 0;
  int sample_width = 0;
  std::array<std::uint8_t, 4> config_bytes{};
};

struct Atrac9Channel {
  int index_in_block = 0;
  int transform_power = 0;
  // Reconstruction runs in single precision, well inside a 16-bit sample's step.
  alignas(16) std::array<float, 256> overlap{};
  alignas(16) std::array<float, 256> output{};
  alignas(16) std::array<float, 256> spectrum{};
  int coded_units = 0;
  int scale_factor_mode = 0;
  std::array<int, 31> scale_factors{};
  std::array<int, 31> previous_scale_factors{};
  std::array<int, 30> precisions{};
  std::array<int, 30> fine_precisions{};
  std::array<int, 30> precision_mask{};
  std::array<int, 30> codebook_sets{};
  std::array<int, 256> quantised{};
  std::array<int, 256> fine_quantised{};
  int bex_mode = 0;
  int bex_value_count = 0;
  std::array<int, 4> bex_values{};
  bool noise_initialised = false;
  std::array<std::uint16_t, 4> noise{};  // A, B, C, D
};

// The band layout a frame states. A block keeps the last one accepted whole: a frame refused
// half-way must not leave, say, a unit count beside a band-extension flag or a stereo unit that
// belong to another frame, since a later frame may reuse them.
struct Atrac9BandParameters {
  int band_count = 0;
  int stereo_band = 0;
  int extension_band = 0;
  int unit_count = 0;
  int stereo_unit = 0;
  int extension_unit = 0;
  bool band_extension = false;
};

struct Atrac9Block : Atrac9BandParameters {
  atrac9::BlockType type = atrac9::BlockType::mono;
  int index = 0;
  std::array<Atrac9Channel*, 2> channels{};
  int channel_count = 0;
  bool first_in_superframe = false;
  bool reuse_band_parameters = false;
  int previous_unit_count = 0;
  // Set when the band parameters came from an accepted read and no frame has been refused
  // since; a frame that reuses them without it is refused.
  bool band_parameters_valid = false;
  std::array<int, 48> gradient{};
  int gradient_mode = 0;
  int gradient_start_unit = 0;
  int gradient_start_value = 0;
  int gradient_end_unit = 0;
  int gradient_end_value = 0;
  int gradient_boundary = 0;
  int primary_channel = 0;
  bool joint_sign = false;
  std::array<int, 30> joint_signs{};
  bool extension_data = false;
  int extension_data_length = 0;
};

// Not copyable: its blocks point at its own channels.
struct Atrac9Decoder {
  Atrac9Decoder() = default;
  Atrac9Decoder(const Atrac9Decoder&) = delete;
  Atrac9Decoder& operator=(const Atrac9Decoder&) = delete;

  bool initialised = false;
  int sample_width = 0;
  Atrac9Config config;
  int frame_index = 0;
  std::array<Atrac9Block, 5> blocks{};
  std::array<Atrac9Channel, 8> channels{};
};

// A zeroed handle; released by its unique_ptr.
std::unique_ptr<Atrac9Decoder> atrac9_create();

// Reads the 4 configuration bytes and sets up blocks, channels and tables. 0 or kAtrac9BadConfig
// (wrong sync byte, non-zero reserved bit, channel configuration without a row).
int atrac9_init(Atrac9Decoder& decoder, const std::uint8_t config[4]);

// 0, or kAtrac9BadConfig when the handle was never initialised.
int atrac9_get_info(const Atrac9Decoder& decoder, Atrac9Info& info);

// Decodes the frame at frame[0..available) into frame samples x channel count interleaved samples.
// 0 and bytes_used set, or a negative code with out untouched and the frame index unchanged.
// A block that reuses its band parameters fails with kAtrac9BadBandParameters when it has none
// to reuse: none read yet, or a frame refused since they were read.
int atrac9_decode(Atrac9Decoder& decoder, const std::uint8_t* frame, std::size_t available, std::int16_t* out,
                  int* bytes_used);

// Puts the decoder at the first frame of a superframe. The reader calls it before each superframe so
// that a frame rejected in the middle of one does not make every later superframe fail.
void atrac9_start_superframe(Atrac9Decoder& decoder);

}  // namespace ksn
