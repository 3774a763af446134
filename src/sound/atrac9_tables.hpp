#pragma once
// The fixed tables of the ATRAC9 format: band layout, Huffman codebooks, scale-factor weights and
// band-extension gains. Shared by the decoder and by the test writer that makes ATRAC9 streams.

#include <array>
#include <cstdint>

namespace ksn::atrac9 {

struct HuffmanCode {
  std::uint16_t code;    // most significant bit is read first
  std::uint8_t length;   // 0: the symbol does not occur
};

struct HuffmanTable {
  const HuffmanCode* codes;
  int count;
};

// Indexed by the value width n (1 to 6 unsigned, 2 to 5 signed); other slots are empty.
extern const HuffmanTable kScaleFactorUnsigned[7];
extern const HuffmanTable kScaleFactorSigned[6];
// [codebook set][precision 2 to 7][codebook 0 to 3]; set 1 has no codebook 0.
extern const HuffmanTable kSpectrum[2][8][4];
extern const double kBexMode0Band3[5][32];
extern const double kBexMode0Band4[5][16];
extern const double kBexMode0Band5[3][32];

// Spectrum codebooks: values per symbol and bits per value, by precision 2 to 7.
constexpr int spectrum_values_per_symbol(int precision, int codebook) {
  return precision == 2 ? (codebook == 0 ? 2 : 4) : precision <= 4 ? 2 : 1;
}
constexpr int spectrum_bits_per_value(int precision) { return precision; }

struct RateRow {
  int sample_rate;
  int frame_samples_power;
  int highest_band_count;
};
inline constexpr std::array<RateRow, 16> kRates{{
    {11025, 6, 8},   {12000, 6, 8},   {16000, 7, 12},  {22050, 7, 12},
    {24000, 7, 12},  {32000, 8, 18},  {44100, 8, 18},  {48000, 8, 18},
    {44100, 6, 8},   {48000, 6, 8},   {64000, 7, 12},  {88200, 7, 12},
    {96000, 7, 12},  {128000, 8, 16}, {176400, 8, 16}, {192000, 8, 16},
}};

enum class BlockType : std::uint8_t { mono, stereo, lfe };

struct ChannelConfigRow {
  int block_count;
  int channel_count;
  std::array<BlockType, 5> types;
};
inline constexpr std::array<ChannelConfigRow, 6> kChannelConfigs{{
    {1, 1, {BlockType::mono}},
    {2, 2, {BlockType::mono, BlockType::mono}},
    {1, 2, {BlockType::stereo}},
    {4, 6, {BlockType::stereo, BlockType::mono, BlockType::lfe, BlockType::stereo}},
    {5, 8, {BlockType::stereo, BlockType::mono, BlockType::lfe, BlockType::stereo, BlockType::stereo}},
    {2, 4, {BlockType::stereo, BlockType::stereo}},
}};

inline constexpr std::array<int, 19> kUnitsPerBandCount{0,  4,  8,  10, 12, 13, 14, 15, 16, 18,
                                                        20, 21, 22, 23, 24, 25, 26, 28, 30};
inline constexpr std::array<int, 31> kUnitFirstCoefficient{
    0,  2,  4,  6,  8,  10, 12, 14, 16,  20,  24,  28,  32,  40,  48, 56,
    64, 72, 80, 88, 96, 112, 128, 144, 160, 176, 192, 208, 224, 240, 256};
constexpr int unit_coefficients(int unit) {
  return kUnitFirstCoefficient[unit + 1] - kUnitFirstCoefficient[unit];
}
constexpr int unit_codebook(int unit) { return unit < 8 ? 0 : unit < 12 ? 1 : unit < 20 ? 2 : 3; }

inline constexpr std::array<int, 48> kGradientBase{
    1,  1,  1,  1,  2,  2,  2,  2,  3,  3,  3,  4,  4,  5,  5,  6,  7,  8,  9,  10, 11, 12, 13, 15,
    16, 18, 19, 20, 21, 22, 23, 24, 25, 26, 26, 27, 27, 28, 28, 28, 29, 29, 29, 29, 30, 30, 30, 30};

inline constexpr int kScaleFactorWeights[8][32] = {
    {0, 0, 0, 1, 1, 2, 2, 2, 2, 2, 2, 3, 2, 3, 3, 4, 4, 4, 4, 4, 4, 5, 5, 6, 6, 7, 7, 8, 10, 12, 12, 12},
    {3, 2, 2, 1, 1, 1, 1, 1, 0, 1, 1, 1, 0, 0, 0, 1, 0, 1, 1, 1, 1, 1, 1, 2, 3, 3, 4, 5, 7, 10, 10, 10},
    {0, 2, 4, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 8, 9, 12, 12, 12},
    {0, 1, 1, 2, 2, 2, 3, 3, 3, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 6, 6, 7, 8, 8, 10, 11, 11, 12, 13, 13, 13, 13},
    {0, 2, 2, 3, 3, 4, 4, 5, 4, 5, 5, 5, 5, 6, 7, 8, 8, 8, 8, 9, 9, 9, 10, 10, 11, 12, 12, 13, 13, 14, 14, 14},
    {1, 1, 0, 0, 0, 0, 1, 0, 0, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 4, 4, 5, 6, 7, 7, 9, 11, 11, 11},
    {0, 5, 8, 10, 11, 11, 12, 12, 12, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 12, 12, 12, 12, 13, 15, 15, 15},
    {0, 2, 3, 4, 5, 6, 6, 7, 7, 8, 8, 8, 9, 9, 10, 10, 10, 11, 11, 11, 11, 11, 11, 12, 12, 12, 12, 13, 13, 15, 15, 15},
};

// Band-extension groups by unit count 13 to 20: first units of groups B and C, and the bex band.
struct BexGroupRow {
  int unit_b;
  int unit_c;
  int bex_band;
};
inline constexpr std::array<BexGroupRow, 8> kBexGroups{{
    {16, 21, 0}, {18, 22, 1}, {20, 22, 2}, {21, 22, 3}, {21, 22, 3}, {23, 24, 4}, {23, 24, 4}, {24, 24, 5},
}};
inline constexpr int kBexFirstGroupUnitCount = 13;
inline constexpr int kBexLastGroupUnitCount = 20;

// Value counts by mode 0 to 4 and bex band 0 to 5, and the bit length of each value.
inline constexpr int kBexValueCounts[5][6] = {
    {0, 0, 0, 4, 4, 2}, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 2, 2, 1}, {0, 0, 0, 2, 2, 2}, {1, 1, 1, 0, 0, 0}};
inline constexpr int kBexValueBits[5][6][4] = {
    {{0}, {0}, {0}, {5, 4, 3, 3}, {4, 4, 3, 4}, {4, 5}},
    {{0}, {0}, {0}, {0}, {0}, {0}},
    {{0}, {0}, {0}, {6, 6}, {6, 6}, {6}},
    {{0}, {0}, {0}, {4, 4}, {4, 4}, {4, 4}},
    {{3}, {3}, {3}, {0}, {0}, {0}},
};

}  // namespace ksn::atrac9
