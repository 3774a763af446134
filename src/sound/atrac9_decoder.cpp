// ATRAC9 frame decoding.
//
// A frame is a sequence of blocks (mono, stereo or LFE), each aligned to a byte. A standard block
// carries its band parameters (how many quantisation units are coded, where intensity stereo and
// band extension begin), a gradient that together with the scale factors gives every unit its
// precision, and then per channel the scale factors, the quantised spectrum (Huffman codes for low
// precisions, fixed-width numbers otherwise) and fine values for precisions past 15. Reconstruction
// dequantises, copies the intensity-stereo units, scales, synthesises the band-extension units and
// runs an inverse MDCT with overlap.
//
// The bit reader is told where the frame's superframe ends. Reads past that point return zero bits
// and mark the reader exhausted; the frame is then rejected as a whole, so damaged input costs a
// frame and never a read outside the buffer.

#include "sound/atrac9_decoder.hpp"

#include "sound/atrac9_transform.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <cmath>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <new>

namespace ksn {
namespace {

using namespace atrac9;

// ---------------------------------------------------------------------------------------------
// Bit reader: most significant bit first, bounded by the byte count it was given.

inline std::uint64_t load_big_endian(std::uint64_t little) {
  // Putting the first byte of the stream at the top of the word lets peek shift out the bits
  // already used and take its answer from the most significant end.
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(little);
  return little;
}

// It does not own the buffer, which must outlive the reader. Positions count bits from the start
// of the data and only grow; callers test exhausted() after a run of reads instead of checking
// each one.
class BitReader {
 public:
  BitReader(const std::uint8_t* data, std::size_t size) : data_(data), size_bits_(std::uint64_t{size} * 8) {}

  // The next n bits (n up to 32) without advancing; bits past the end read as zero.
  std::uint32_t peek(int n) const {
    // The shift at the end would be by 64 for n = 0, which is undefined in C++, so that width
    // returns early.
    if (n == 0) return 0;
    std::uint64_t window = 0;
    const std::uint64_t byte = pos_ >> 3;
    const std::uint64_t size_bytes = size_bits_ >> 3;
    // The eight-byte load is used only when all eight bytes lie inside the buffer. Nearer the end
    // the window is built byte by byte, with zeros in place of the bytes that do not exist.
    if (byte + 8 <= size_bytes) {
      std::memcpy(&window, data_ + byte, 8);
      window = load_big_endian(window);
    } else {
      for (int i = 0; i < 8; ++i) window = (window << 8) | (byte + i < size_bytes ? data_[byte + i] : 0u);
    }
    // Dropping the 0 to 7 bits already used of the first byte leaves at least 57 valid bits,
    // enough for the 32 that one call may ask for.
    window <<= (pos_ & 7);
    return static_cast<std::uint32_t>(window >> (64 - n));
  }
  void skip(std::uint64_t n) {
    pos_ += n;
    // The mark is never taken back, so one check after a whole block catches an overrun at any
    // read within it. Ending exactly on the last bit is not an overrun.
    if (pos_ > size_bits_) exhausted_ = true;
  }
  std::uint32_t read(int n) {
    const std::uint32_t v = peek(n);
    skip(static_cast<std::uint64_t>(n));
    return v;
  }
  // Two's complement of n bits: flipping the sign bit and subtracting its weight extends the sign.
  // For n = 3 the bits 101 are 5, 5 ^ 4 = 1, and 1 - 4 = -3.
  int read_signed(int n) {
    const std::uint32_t v = read(n);
    if (n == 0) return 0;
    const std::uint32_t sign = 1u << (n - 1);
    return static_cast<int>((v ^ sign)) - static_cast<int>(sign);
  }
  // An offset code, not two's complement: n = 5 maps 0 to 31 onto -16 to 15.
  int read_offset(int n) { return static_cast<int>(read(n)) - (1 << (n - 1)); }
  // The outer mask makes a position that is already aligned skip nothing: at bit 13 it skips 3, at
  // bit 16 it computes 8 & 7 = 0.
  void align8() { skip((8 - (pos_ & 7)) & 7); }
  std::uint64_t position() const { return pos_; }
  bool exhausted() const { return exhausted_; }

 private:
  const std::uint8_t* data_;
  std::uint64_t size_bits_;
  std::uint64_t pos_ = 0;
  bool exhausted_ = false;
};

// ---------------------------------------------------------------------------------------------
// Process-wide tables, built once.

struct Lookup {
  // Indexed by the next `longest` bits of the stream, whatever the length of the code they begin
  // with.
  std::vector<std::uint8_t> symbols;  // 2 to the longest code entries
  const HuffmanCode* codes = nullptr;
  int longest = 0;
  int values_per_symbol = 1;
  int bits_per_value = 0;
};

// Filled by build_tables and constant from then on, so decoders can share it. Array positions that
// build_tables passes over, such as sf_unsigned[0], keep an empty Lookup and must not be used for
// reading.
struct Tables {
  Lookup sf_unsigned[7];
  Lookup sf_signed[6];
  Lookup spectrum[2][8][4];
  std::array<std::array<int, 48>, 49> curves{};
  std::array<double, 16> step{};
  std::array<double, 16> fine_step{};
  std::array<double, 32> scale{};
};

// Each code fills every table entry that begins with its bits, so one lookup decodes a symbol.
// With a longest code of 4 bits, the 2-bit code 10 starts at 2 << 2 = 8 and fills the 4 entries 8
// to 11.
Lookup make_lookup(const HuffmanTable& table, int values_per_symbol, int bits_per_value) {
  Lookup l;
  l.codes = table.codes;
  l.values_per_symbol = values_per_symbol;
  l.bits_per_value = bits_per_value;
  for (int s = 0; s < table.count; ++s) l.longest = std::max<int>(l.longest, table.codes[s].length);
  l.symbols.assign(std::size_t{1} << l.longest, 0);
  for (int s = 0; s < table.count; ++s) {
    const int len = table.codes[s].length;
    // A length of 0 marks a symbol without a code. Entering it would overwrite the whole table,
    // since its count would be 1 << longest.
    if (len == 0) continue;
    const std::size_t first = std::size_t{table.codes[s].code} << (l.longest - len);
    const std::size_t count = std::size_t{1} << (l.longest - len);
    for (std::size_t i = 0; i < count; ++i) l.symbols[first + i] = static_cast<std::uint8_t>(s);
  }
  return l;
}

Tables build_tables() {
  Tables t;
  // The bounds match the widths the readers can form: read_delta uses 1 to 4 and the weighted mode
  // 3 to 6 of the unsigned books, read_distance uses 2 to 5 of the signed ones.
  for (int n = 1; n <= 6; ++n) t.sf_unsigned[n] = make_lookup(kScaleFactorUnsigned[n], 1, n);
  for (int n = 2; n <= 5; ++n) t.sf_signed[n] = make_lookup(kScaleFactorSigned[n], 1, n);
  // Set 1 starts at codebook 1, so it has no book for codebook 0. choose_codebook_sets selects set
  // 1 only from unit 8 on.
  for (int s = 0; s < 2; ++s)
    for (int p = 2; p <= 7; ++p)
      for (int c = s; c < 4; ++c)
        t.spectrum[s][p][c] =
            make_lookup(kSpectrum[s][p][c], spectrum_values_per_symbol(p, c), spectrum_bits_per_value(p));
  // Stretches or shrinks one 48-entry curve to each possible gradient length by picking entries at
  // even spacing: length 3 takes entries 0, 16 and 32.
  for (int len = 1; len <= 48; ++len)
    for (int j = 0; j < len; ++j) t.curves[len][j] = kGradientBase[j * 48 / len];
  // A precision of p bits gets a step of 2 / (2^(p+1) - 1): 2/3 for p = 1, 2/7 for p = 2, 2/65535
  // for p = 15.
  for (int p = 0; p < 16; ++p) t.step[p] = 2.0 / (std::ldexp(1.0, p + 1) - 1.0);
  // Fine values subdivide the step of precision 15, the only coarse precision they accompany.
  for (int f = 0; f < 16; ++f) t.fine_step[f] = t.step[15] * t.step[f] / 2.0;
  // Scale factor 15 is unity, and each step up doubles: 0 gives 2^-15 and 31 gives 2^16. Being
  // exact powers of two, the scales can be multiplied in or divided out without rounding.
  for (int s = 0; s < 32; ++s) t.scale[s] = std::ldexp(1.0, s - 15);
  return t;
}

// A function-local static is initialised once even when several threads arrive together, and the
// tables are only read after that.
const Tables& tables() {
  static const Tables t = build_tables();
  return t;
}

constexpr double kBexMode2Gains[64] = {
    0.0004272461, 0.001312256, 0.002441406, 0.003692627, 0.00491333, 0.006134033, 0.007507324, 0.008972168,
    0.01049805,   0.01223755,  0.0140686,   0.01599121,  0.01800537, 0.02026367,  0.02264404,  0.025177,
    0.02792358,   0.0307312,   0.03344727,  0.03631592,  0.03952026, 0.04275513,  0.04608154,  0.04968262,
    0.05355835,   0.05783081,  0.06195068,  0.06677246,  0.07196045, 0.07745361,  0.08319092,  0.0899353,
    0.09759521,   0.1056213,   0.1138916,   0.1236267,   0.1348267,  0.1470337,   0.1603394,   0.1755676,
    0.1905823,    0.2071228,   0.2245178,   0.2444153,   0.2658997,  0.2897644,   0.3146057,   0.3450012,
    0.3766174,    0.412262,    0.4505615,   0.4893799,   0.5305481,  0.5731201,   0.6157837,   0.6580811,
    0.6985168,    0.7435303,   0.7865906,   0.8302612,   0.8718567,  0.9125671,   0.9575806,   0.9996643};
constexpr double kBexMode3Start[16] = {0.3491211, 0.5371094, 0.6782227, 0.7910156, 0.9057617, 1.024902,
                                       1.15625,   1.290527,  1.458984,  1.664551,  1.929688,  2.27832,
                                       2.831543,  3.65918,   5.257813,  8.373047};
constexpr double kBexMode3Slope[16] = {-0.2913818, -0.2541504, -0.1664429, -0.147644,  -0.1342163, -0.1220703,
                                       -0.1117554, -0.1026611, -0.09436035, -0.08483887, -0.07476807,
                                       -0.06304932, -0.04492188, -0.0244751, 0.0001831055, 0.04174805};
constexpr double kBexMode4Gains[8] = {0.03610229, 0.1260681, 0.2227478, 0.3338318,
                                      0.466217,   0.6221313, 0.7989197, 0.9939575};

// One value of a Huffman codebook, as its symbol.
inline int read_symbol(BitReader& br, const Lookup& l) {
  // Looks ahead by the longest code but consumes only the length of the one found. The lookahead
  // may run past the end near the end of a frame without marking the reader exhausted; only the
  // skip counts.
  const int symbol = l.symbols[br.peek(l.longest)];
  br.skip(l.codes[symbol].length);
  return symbol;
}
inline int sign_extend(int value, int bits) {
  const int sign = 1 << (bits - 1);
  return (value ^ sign) - sign;
}

// ---------------------------------------------------------------------------------------------
// Unpacking.

struct FrameContext {
  // Holds references only, for the length of one unpack_frame call.
  const Atrac9Config& config;
  const Tables& t;
  BitReader& br;
};

// Compared with the coded width, which is the precision plus a sign bit and so at least 2. The
// value 1 therefore means that high-rate streams use no Huffman codes for the spectrum.
int highest_huffman_precision(const Atrac9Config& c) { return c.high_rate ? 1 : 7; }
// Added to a 4-bit field to give the band numbers: 3 to 18 at the normal rates, 1 to 16 at the
// high ones.
int lowest_band_count(const Atrac9Config& c) { return c.high_rate ? 1 : 3; }
int highest_extension_band(const Atrac9Config& c) { return c.high_rate ? 16 : 18; }

// Null means that no extension layout exists for this unit count. read_band_parameters turns that
// into an error, and the later callers dereference the result on the strength of that check.
const BexGroupRow* bex_group(int unit_count) {
  if (unit_count < kBexFirstGroupUnitCount || unit_count > kBexLastGroupUnitCount) return nullptr;
  return &kBexGroups[unit_count - kBexFirstGroupUnitCount];
}

// The fields are collected in a local and copied into the block only when all checks have passed,
// so the block never holds a half-read set. Each band number is checked before it is used as an
// index into the unit table.
int read_band_parameters(FrameContext& f, Atrac9Block& b) {
  const int lo = lowest_band_count(f.config);
  Atrac9BandParameters p;
  p.band_count = lo + static_cast<int>(f.br.read(4));
  if (p.band_count > kRates[f.config.sample_rate_index].highest_band_count) return kAtrac9BadBandParameters;
  p.unit_count = kUnitsPerBandCount[p.band_count];
  if (b.type == BlockType::stereo) {
    p.stereo_band = lo + static_cast<int>(f.br.read(4));
    // Intensity stereo starts inside the coded bands or right at their end. Equality means that
    // both channels are coded in full.
    if (p.stereo_band > p.band_count) return kAtrac9BadBandParameters;
  } else {
    // A block that is not stereo has no intensity range, so its stereo unit equals its unit count.
    p.stereo_band = p.band_count;
  }
  p.stereo_unit = kUnitsPerBandCount[p.stereo_band];
  p.band_extension = f.br.read(1) != 0;
  if (p.band_extension) {
    p.extension_band = lo + static_cast<int>(f.br.read(4));
    if (p.extension_band < p.band_count || p.extension_band > highest_extension_band(f.config))
      return kAtrac9BadBandParameters;
    p.extension_unit = kUnitsPerBandCount[p.extension_band];
    // Band extension is defined only for the unit counts that have a group row.
    if (bex_group(p.unit_count) == nullptr) return kAtrac9BadBandParameters;
  } else {
    // Without extension the extension unit equals the unit count, so read_scale_factors can use
    // extension_unit as its count in both cases.
    p.extension_band = p.band_count;
    p.extension_unit = p.unit_count;
  }
  static_cast<Atrac9BandParameters&>(b) = p;
  b.band_parameters_valid = true;
  return 0;
}

// Produces one gradient value per unit, which compute_precisions subtracts from the scale factor:
// the higher the gradient, the fewer bits the unit gets. It needs unit_count, so the band
// parameters have to be read or reused first.
int read_gradient(FrameContext& f, Atrac9Block& b) {
  BitReader& br = f.br;
  b.gradient_mode = static_cast<int>(br.read(2));
  if (b.gradient_mode == 0) {
    b.gradient_start_unit = static_cast<int>(br.read(6));
    b.gradient_end_unit = static_cast<int>(br.read(6)) + 1;
    b.gradient_start_value = static_cast<int>(br.read(5));
    b.gradient_end_value = static_cast<int>(br.read(5));
  } else {
    // The other modes code only the start; the end is fixed at unit 31 and value 31.
    b.gradient_end_unit = 31;
    b.gradient_end_value = 31;
    b.gradient_start_unit = static_cast<int>(br.read(5));
    b.gradient_start_value = static_cast<int>(br.read(5));
  }
  b.gradient_boundary = static_cast<int>(br.read(4));
  if (b.gradient_boundary > b.unit_count) return kAtrac9GradientBoundary;
  if (b.gradient_start_unit > 47) return kAtrac9GradientStartUnit;
  // The end is coded as 6 bits plus one and can reach 64. Limits of 47 on both ends and the order
  // check below keep the curve length within the table's 48.
  if (b.gradient_end_unit > 47) return kAtrac9GradientEndUnit;
  if (b.gradient_end_unit < b.gradient_start_unit) return kAtrac9GradientOrder;
  if (b.gradient_start_value > 31) return kAtrac9GradientStartValue;
  if (b.gradient_end_value > 31) return kAtrac9GradientEndValue;

  const int su = b.gradient_start_unit, eu = b.gradient_end_unit;
  const int sv = b.gradient_start_value, ev = b.gradient_end_value;
  // Units before the end take the start value and the rest, unit_count itself included, take the
  // end value. The curve then overwrites only the units from su to eu - 1.
  for (int i = 0; i < eu; ++i) b.gradient[i] = sv;
  for (int i = eu; i <= b.unit_count; ++i) b.gradient[i] = ev;
  if (eu > su && ev != sv) {
    const auto& curve = f.t.curves[eu - su];
    for (int i = su; i < eu; ++i) {
      // The ramp starts one step away from the start value and its truncated part moves towards
      // the end value. For sv = 5, ev = 20 and a table value of 16 it gives 5 + 1 + int(14 / 31 *
      // 16) = 5 + 1 + 7 = 13; falling from 20 to 5 gives 20 - 1 - 7 = 12.
      const double c = curve[i - su];
      if (ev > sv)
        b.gradient[i] = sv + 1 + static_cast<int>((ev - sv - 1) / 31.0 * c);
      else
        b.gradient[i] = sv - 1 - static_cast<int>((sv - ev - 1) / 31.0 * c);
    }
  }
  return 0;
}

// Call only for a block with band extension, whose unit count is then known to have a group row.
int bex_band_of(const Atrac9Block& b) { return bex_group(b.unit_count)->bex_band; }

// The values are cleared with each header: a frame whose extension data has length 0 reads no
// values, and values left from another mode could index past this mode's gain table.
void read_bex_header(BitReader& br, Atrac9Channel& ch, int bex_band) {
  ch.bex_mode = static_cast<int>(br.read(2));
  // The two mode bits are consumed in any case, but below band 3 their value is replaced by mode
  // 4, which two bits cannot express.
  if (bex_band < 3) ch.bex_mode = 4;
  ch.bex_value_count = kBexValueCounts[ch.bex_mode][bex_band];
  ch.bex_values.fill(0);
}

// Uses the mode and count left by read_bex_header, so that channel's header must have been read
// before. In a stereo block both headers come before the first value.
void read_bex_values(BitReader& br, Atrac9Channel& ch, int bex_band) {
  for (int i = 0; i < ch.bex_value_count; ++i)
    ch.bex_values[i] = static_cast<int>(br.read(kBexValueBits[ch.bex_mode][bex_band][i]));
}

// Scale factors coded as Huffman deltas of width n from a first value.
void read_delta_run(BitReader& br, const Tables& t, std::array<int, 31>& sf, int count, int n) {
  // The first value is plain, the others are differences modulo 2^n. With n = 3, a previous value
  // of 6 and a symbol of 5 give 11 & 7 = 3, so the run stays within 0 to 7.
  sf[0] = static_cast<int>(br.read(n));
  const Lookup& book = t.sf_unsigned[n];
  const int mask = (1 << n) - 1;
  for (int i = 1; i < count; ++i) sf[i] = (sf[i - 1] + read_symbol(br, book)) & mask;
}

// Codes each unit as a signed difference from the same unit of the baseline. Only the first l
// units have a baseline; units from there to e are plain 5-bit numbers.
void read_distance(BitReader& br, const Tables& t, std::array<int, 31>& sf, const std::array<int, 31>& baseline,
                   int e, int l) {
  const int n = static_cast<int>(br.read(2)) + 2;
  const int shared = std::min(e, l);
  const Lookup& book = t.sf_signed[n];
  // The sum wraps modulo 32. With n = 3, symbol 6 stands for -2, and over a baseline of 1 the
  // result is -1 & 31 = 31.
  for (int i = 0; i < shared; ++i) sf[i] = (baseline[i] + sign_extend(read_symbol(br, book), n)) & 31;
  for (int i = shared; i < e; ++i) sf[i] = static_cast<int>(br.read(5));
}

// Adds three parts for each unit that has a baseline: the baseline, a common offset of -16 to 15
// and a delta run. Nothing wraps here, so a sum can leave 0 to 31; the check at the end of
// read_scale_factors refuses it.
void read_delta(BitReader& br, const Tables& t, std::array<int, 31>& sf, const std::array<int, 31>& baseline,
                int e, int l) {
  const int base = br.read_offset(5);
  const int n = static_cast<int>(br.read(2)) + 1;
  const int shared = std::min(e, l);
  // The first value of the run is in the stream even when no unit is shared. Its slot is then
  // overwritten by the plain values below, but its bits must be consumed.
  read_delta_run(br, t, sf, std::max(shared, 1), n);
  for (int i = 0; i < shared; ++i) sf[i] += base + baseline[i];
  for (int i = shared; i < e; ++i) sf[i] = static_cast<int>(br.read(5));
}

// Reads extension_unit values, not unit_count, because band extension also uses scale factors
// above the coded units. Units past that stay 0. The meaning of the mode number depends on whether
// the channel is the first or the second of its block.
int read_scale_factors(FrameContext& f, const Atrac9Block& b, Atrac9Channel& ch) {
  BitReader& br = f.br;
  const int e = b.extension_unit;
  ch.scale_factors.fill(0);
  ch.scale_factor_mode = static_cast<int>(br.read(2));
  auto weighted = [&] {
    const int row = static_cast<int>(br.read(3));
    const int base = static_cast<int>(br.read(5));
    const int n = static_cast<int>(br.read(2)) + 3;
    read_delta_run(br, f.t, ch.scale_factors, e, n);
    // Each final value is the run's value plus a common base minus the chosen row's weight for
    // that unit. It can fall outside 0 to 31, which is tested below.
    for (int i = 0; i < e; ++i) ch.scale_factors[i] += base - kScaleFactorWeights[row][i];
  };
  if (ch.index_in_block == 0) {
    switch (ch.scale_factor_mode) {
      case 0:
        weighted();
        break;
      case 1: {
        const int n = static_cast<int>(br.read(2)) + 2;
        // Five bits already span the whole range, so no base is coded for n = 5.
        const int base = n < 5 ? static_cast<int>(br.read(5)) : 0;
        for (int i = 0; i < e; ++i) ch.scale_factors[i] = static_cast<int>(br.read(n)) + base;
        break;
      }
      case 2:
        // The first frame of a superframe may not refer to an earlier frame, which lets decoding
        // begin at any superframe.
        if (b.first_in_superframe) return kAtrac9ScaleFactorNeedsPrevious;
        read_distance(br, f.t, ch.scale_factors, ch.previous_scale_factors, e, b.previous_unit_count);
        break;
      default:
        if (b.first_in_superframe) return kAtrac9ScaleFactorNeedsPrevious;
        read_delta(br, f.t, ch.scale_factors, ch.previous_scale_factors, e, b.previous_unit_count);
        break;
    }
  } else {
    // The baseline is the block's first channel, whatever primary_channel says. Its scale factors
    // must belong to this frame, so the channels are read in index order.
    const auto& primary = b.channels[0]->scale_factors;
    switch (ch.scale_factor_mode) {
      case 0:
        weighted();
        break;
      case 1:
        // Both channels of a block have the same number of units, so every unit has a baseline and
        // no plain values follow.
        read_distance(br, f.t, ch.scale_factors, primary, e, e);
        break;
      case 2:
        read_delta(br, f.t, ch.scale_factors, primary, e, e);
        break;
      default:
        if (b.first_in_superframe) return kAtrac9ScaleFactorNeedsPrevious;
        read_distance(br, f.t, ch.scale_factors, ch.previous_scale_factors, e, b.previous_unit_count);
        break;
    }
  }
  for (int i = 0; i < e; ++i)
    if (ch.scale_factors[i] < 0 || ch.scale_factors[i] > 31) return kAtrac9ScaleFactorRange;
  // Stored only after the range check, as the baseline for the modes of the next frame that refer
  // back.
  ch.previous_scale_factors = ch.scale_factors;
  return 0;
}

// Derives the bits per coefficient from scale factors and gradient; nothing is read here. A wrong
// result would make read_spectrum take the wrong number of bits and lose its place for the rest of
// the frame.
void compute_precisions(const Atrac9Block& b, Atrac9Channel& ch) {
  const int u = b.unit_count;
  const auto& sf = ch.scale_factors;
  ch.precision_mask.fill(0);
  // A jump between neighbours raises the mask of the higher unit by up to 5 per side. Scale
  // factors 10, 14, 9 give the middle unit min(3, 5) from the left and min(4, 5) from the right, 7
  // in all.
  for (int i = 1; i < u; ++i) {
    const int d = sf[i] - sf[i - 1];
    if (d > 1) ch.precision_mask[i] += std::min(d - 1, 5);
    if (d < -1) ch.precision_mask[i - 1] += std::min(-d - 1, 5);
  }
  for (int i = 0; i < u; ++i) {
    int p;
    if (b.gradient_mode == 0) {
      p = sf[i] - b.gradient[i];
    } else {
      // With scale factor 20, mask 0 and gradient 10 the difference of 10 becomes 5 in mode 1, 30
      // / 8 = 3 in mode 2 and 2 in mode 3. Mode 0 uses the plain difference without a mask.
      p = sf[i] + ch.precision_mask[i] - b.gradient[i];
      if (p > 0) {
        if (b.gradient_mode == 1) p /= 2;
        else if (b.gradient_mode == 2) p = p * 3 / 8;
        else p /= 4;
      }
    }
    // Every coded unit has at least one bit of precision, and units below the gradient boundary
    // get one more.
    p = std::max(p, 1);
    if (i < b.gradient_boundary) ++p;
    // A scale factor of 31 over a gradient of 0 gives up to 32 (and the mask of modes 1 to 3 up
    // to 21), but the format codes at most 15 coarse and 15 fine bits: the fine step table ends
    // at 15.
    p = std::min(p, 30);
    // A total of 20 splits into 15 coarse and 5 fine bits. Fine precision is therefore non-zero
    // only where the coarse one is 15.
    if (p > 15) {
      ch.fine_precisions[i] = p - 15;
      p = 15;
    } else {
      ch.fine_precisions[i] = 0;
    }
    ch.precisions[i] = p;
  }
  // Clears what an earlier frame with more units left behind.
  for (int i = u; i < 30; ++i) ch.precisions[i] = ch.fine_precisions[i] = 0;
}

// Picks the second set of Huffman books for units that stand out from their neighbours. The choice
// is not in the stream but recomputed from the scale factors, so the integer arithmetic must stay
// exactly as it is or the wrong book is used.
void choose_codebook_sets(const Atrac9Config& config, Atrac9Channel& ch) {
  ch.codebook_sets.fill(0);
  const int c = ch.coded_units;
  if (c <= 1 || config.high_rate) return;
  auto& sf = ch.scale_factors;
  // The slot after the last coded unit is lent a copy of that unit, so the last unit has a right
  // neighbour to compare with. It is restored at the end, because with band extension it holds a
  // real scale factor.
  const int saved = sf[c];
  sf[c] = sf[c - 1];
  // The rounded mean of the first 12 units is needed only by the loop that starts at unit 12, so
  // it is not formed for shorter spectra.
  int avg = 0;
  if (c > 12) {
    int sum = 0;
    for (int i = 0; i < 12; ++i) sum += sf[i];
    avg = (sum + 6) / 12;
  }
  for (int i = 8; i < c; ++i) {
    const int lower = std::min(sf[i - 1], sf[i + 1]);
    // Either a rise of 3 over the lower neighbour or a peak against both will do: 5, 7, 5 rises
    // only 2, but 14 - 5 - 5 = 4 passes the second test.
    if (sf[i] - lower >= 3 || 2 * sf[i] - sf[i - 1] - sf[i + 1] >= 3) ch.codebook_sets[i] = 1;
  }
  // From unit 12 on a rise of 2 is enough if the unit is also near or above the mean; units of 16
  // coefficients may be one below it.
  for (int i = 12; i < c; ++i) {
    if (ch.codebook_sets[i] != 0) continue;
    const int lower = std::min(sf[i - 1], sf[i + 1]);
    const int threshold = unit_coefficients(i) == 16 ? avg - 1 : avg;
    if (sf[i] - lower >= 2 && sf[i] >= threshold) ch.codebook_sets[i] = 1;
  }
  sf[c] = saved;
}

// Reads the coarse values of all units first and the fine values of all units after them, in
// stream order. Both arrays are cleared, so units that are not coded contribute zeros.
void read_spectrum(FrameContext& f, Atrac9Channel& ch) {
  BitReader& br = f.br;
  ch.quantised.fill(0);
  const int highest = highest_huffman_precision(f.config);
  for (int u = 0; u < ch.coded_units; ++u) {
    const int first = kUnitFirstCoefficient[u];
    const int count = unit_coefficients(u);
    // The coded width includes the sign bit: precisions 1 to 15 give widths 2 to 16.
    const int p = ch.precisions[u] + 1;
    if (p <= highest) {
      const Lookup& book = f.t.spectrum[ch.codebook_sets[u]][p][unit_codebook(u)];
      const int per = book.values_per_symbol;
      const int bits = book.bits_per_value;
      const int mask = (1 << bits) - 1;
      // One symbol packs `per` values with the first in its lowest bits. With two values of 3
      // bits, symbol 110001 gives 001 = 1 and then 110 = -2. The coefficient count must be a
      // multiple of per, or the last symbol would spill into the next unit.
      for (int k = 0; k < count; k += per) {
        int symbol = read_symbol(br, book);
        for (int v = 0; v < per; ++v) {
          ch.quantised[first + k + v] = sign_extend(symbol & mask, bits);
          symbol >>= bits;
        }
      }
    } else {
      for (int k = 0; k < count; ++k) ch.quantised[first + k] = br.read_signed(p);
    }
  }
  ch.fine_quantised.fill(0);
  for (int u = 0; u < ch.coded_units; ++u) {
    const int fine = ch.fine_precisions[u];
    if (fine <= 0) continue;
    const int first = kUnitFirstCoefficient[u];
    for (int k = 0; k < unit_coefficients(u); ++k) ch.fine_quantised[first + k] = br.read_signed(fine + 1);
  }
}

// Each step feeds the next: scale factors give the precisions and the codebook sets, and those
// tell read_spectrum how to parse. The caller must have set coded_units and read the gradient.
int read_channel(FrameContext& f, const Atrac9Block& b, Atrac9Channel& ch) {
  if (int rc = read_scale_factors(f, b, ch); rc < 0) return rc;
  compute_precisions(b, ch);
  choose_codebook_sets(f.config, ch);
  read_spectrum(f, ch);
  return 0;
}

// This block has no band parameters, gradient or Huffman codes: two 5-bit scale factors, then two
// units of fixed-width values. Clearing band_extension and extension_data keeps reconstruct_block
// from extending it.
int read_lfe_block(FrameContext& f, Atrac9Block& b) {
  Atrac9Channel& ch = *b.channels[0];
  b.unit_count = 2;
  b.stereo_unit = 2;
  b.extension_unit = 2;
  b.band_extension = false;
  b.extension_data = false;
  ch.scale_factors.fill(0);
  ch.scale_factors[0] = static_cast<int>(f.br.read(5));
  ch.scale_factors[1] = static_cast<int>(f.br.read(5));
  ch.precisions.fill(0);
  ch.fine_precisions.fill(0);
  // Here the reuse bit selects the precision, 8 or 4, and nothing is reused. That is why
  // unpack_frame accepts it for this block type in a first frame.
  const int precision = b.reuse_band_parameters ? 8 : 4;
  ch.precisions[0] = ch.precisions[1] = precision;
  ch.coded_units = 2;
  ch.quantised.fill(0);
  ch.fine_quantised.fill(0);
  for (int u = 0; u < 2; ++u) {
    if (ch.precisions[u] <= 0) continue;
    for (int k = kUnitFirstCoefficient[u]; k < kUnitFirstCoefficient[u + 1]; ++k)
      ch.quantised[k] = f.br.read_signed(ch.precisions[u] + 1);
  }
  return 0;
}

// Parses the fields strictly in stream order, since many widths and counts depend on earlier ones.
// Any negative code aborts the frame.
int read_standard_block(FrameContext& f, Atrac9Block& b) {
  BitReader& br = f.br;
  if (!b.reuse_band_parameters) {
    if (int rc = read_band_parameters(f, b); rc < 0) return rc;
  } else if (!b.band_parameters_valid) {
    // Nothing to reuse: no frame has set them yet, or the last frame was refused and its
    // parameters, though consistent, belong to a frame whose samples were never made.
    return kAtrac9BadBandParameters;
  }
  if (int rc = read_gradient(f, b); rc < 0) return rc;
  if (b.type == BlockType::stereo) {
    // The primary channel is coded over all units, the other one only below the stereo unit. One
    // sign bit per shared unit follows if joint_sign is set.
    b.primary_channel = static_cast<int>(br.read(1));
    b.joint_sign = br.read(1) != 0;
    b.joint_signs.fill(0);
    if (b.joint_sign)
      for (int u = b.stereo_unit; u < b.unit_count; ++u) b.joint_signs[u] = static_cast<int>(br.read(1));
  } else {
    b.primary_channel = 0;
  }
  const int bex_band = b.band_extension ? bex_band_of(b) : 0;
  if (b.band_extension) {
    // The second channel's header comes before the extension-data bit and the first channel's
    // header after it. A block with one channel has a single bit in its place.
    if (b.type == BlockType::stereo)
      read_bex_header(br, *b.channels[1], bex_band);
    else
      br.skip(1);
  }
  b.extension_data = br.read(1) != 0;
  b.extension_data_length = 0;
  if (b.extension_data) {
    // Without band extension the payload is stepped over: 2 bits, a 5-bit length, then that many
    // bits.
    if (!b.band_extension) {
      br.skip(2);
      b.extension_data_length = static_cast<int>(br.read(5));
      br.skip(static_cast<std::uint64_t>(b.extension_data_length));
    } else {
      read_bex_header(br, *b.channels[0], bex_band);
      b.extension_data_length = static_cast<int>(br.read(5));
      if (b.extension_data_length > 0) {
        const std::uint64_t start = br.position();
        read_bex_values(br, *b.channels[0], bex_band);
        if (b.type == BlockType::stereo) read_bex_values(br, *b.channels[1], bex_band);
        // The coded length is in bits and is an upper limit for the values of both channels
        // together.
        if (br.position() - start > static_cast<std::uint64_t>(b.extension_data_length)) return kAtrac9BexDataTooLong;
      }
    }
  }
  for (int c = 0; c < b.channel_count; ++c) {
    Atrac9Channel& ch = *b.channels[c];
    // In a mono block the primary channel is 0 and so is the only channel, which therefore gets
    // all units.
    ch.coded_units = ch.index_in_block == b.primary_channel ? b.unit_count : b.stereo_unit;
    if (int rc = read_channel(f, b, ch); rc < 0) return rc;
  }
  // The next frame has baselines for this many units; its further units are coded as plain
  // numbers.
  b.previous_unit_count = b.band_extension ? b.extension_unit : b.unit_count;
  return 0;
}

// Parses all blocks before any sample is made, so a frame that fails here leaves the overlap
// buffers and the output alone.
int unpack_frame(Atrac9Decoder& d, BitReader& br) {
  FrameContext f{d.config, tables(), br};
  for (int i = 0; i < d.config.channel_config.block_count; ++i) {
    Atrac9Block& b = d.blocks[i];
    // The bit is inverted: 0 marks the first frame of a superframe.
    b.first_in_superframe = br.read(1) == 0;
    b.reuse_band_parameters = br.read(1) != 0;
    if (b.first_in_superframe && b.reuse_band_parameters && b.type != BlockType::lfe) return kAtrac9ReuseInFirstFrame;
    const int rc = b.type == BlockType::lfe ? read_lfe_block(f, b) : read_standard_block(f, b);
    if (rc < 0) return rc;
    // Past the end the reader supplies zeros, which can parse as a valid block, so success of the
    // block reader alone does not show that the data was there.
    if (br.exhausted()) return kAtrac9FrameOverrun;
    br.align8();
    if (br.exhausted()) return kAtrac9FrameOverrun;
    // A first-frame mark is accepted only where the decoder's own count is at the start of a
    // superframe.
    if (b.first_in_superframe && d.frame_index != 0) return kAtrac9UnexpectedFirstFrame;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Reconstruction.

typedef float v4f __attribute__((vector_size(16)));
// It has as many lanes as v4f, which __builtin_convertvector requires.
typedef int v4i __attribute__((vector_size(16)));

// Dequantisation and scaling in one pass. The scale is a power of two, so q x (step x scale) +
// f x (fine x scale) rounds exactly as (q x step + f x fine) x scale would: the result is the
// same float either way. Units from 8 on hold a multiple of 4 coefficients from a multiple of 4,
// and go four at a time.
void dequantise_scaled(const Tables& t, Atrac9Channel& ch) {
  float* s = ch.spectrum.data();
  const int* q = ch.quantised.data();
  const int* f = ch.fine_quantised.data();
  for (int u = 0; u < ch.coded_units; ++u) {
    // With scale factor 18 the scale is 2^3 = 8; precision 4 has a step of 2/31, so a quantised -5
    // becomes -5 * 2/31 * 8, about -2.58.
    const auto scale = static_cast<float>(t.scale[ch.scale_factors[u]]);
    const float step = static_cast<float>(t.step[ch.precisions[u]]) * scale;
    const float fine = static_cast<float>(t.fine_step[ch.fine_precisions[u]]) * scale;
    const int first = kUnitFirstCoefficient[u], end = kUnitFirstCoefficient[u + 1];
    if (u < 8) {
      for (int k = first; k < end; ++k) s[k] = static_cast<float>(q[k]) * step + static_cast<float>(f[k]) * fine;
      continue;
    }
    for (int k = first; k < end; k += 4) {
      v4i qv, fv;
      // memcpy loads the lanes without assuming 16-byte alignment of the arrays.
      std::memcpy(&qv, q + k, sizeof qv);
      std::memcpy(&fv, f + k, sizeof fv);
      const v4f value = __builtin_convertvector(qv, v4f) * step + __builtin_convertvector(fv, v4f) * fine;
      std::memcpy(s + k, &value, sizeof value);
    }
  }
  // Spectrum storage is reused from frame to frame. Everything above the coded units is zeroed
  // here, and the stereo and extension steps then fill in what they cover.
  std::fill(ch.spectrum.begin() + kUnitFirstCoefficient[ch.coded_units], ch.spectrum.end(), 0.0f);
}

// The secondary channel's units from the stereo unit on are the primary's coefficients, with the
// unit's joint sign, under the secondary's own scale factors. Both spectra are already scaled, so
// the copy takes the ratio of the two scales, a power of two and so exact.
void apply_intensity_stereo(const Tables& t, Atrac9Block& b) {
  if (b.type != BlockType::stereo || b.stereo_unit >= b.unit_count) return;
  const Atrac9Channel& source = *b.channels[b.primary_channel];
  Atrac9Channel& destination = *b.channels[b.primary_channel ^ 1];
  for (int u = b.stereo_unit; u < b.unit_count; ++u) {
    // With scale factor 12 here and 14 in the source the ratio is 2^-3 / 2^-1 = 0.25, or -0.25
    // when the unit's sign bit is set.
    const double ratio = t.scale[destination.scale_factors[u]] / t.scale[source.scale_factors[u]];
    const auto factor = static_cast<float>(b.joint_signs[u] ? -ratio : ratio);
    for (int k = kUnitFirstCoefficient[u]; k < kUnitFirstCoefficient[u + 1]; ++k)
      destination.spectrum[k] = source.spectrum[k] * factor;
  }
}

// Advances a generator of four 16-bit words, a the newest and d the oldest, and maps the new word
// onto -1 to 1: 0 gives -1 and 65535 gives 1.
double next_noise(Atrac9Channel& ch) {
  auto& [a, b, c, d] = ch.noise;
  const std::uint16_t t = static_cast<std::uint16_t>(d ^ (d << 5));
  d = c;
  c = b;
  b = a;
  a = static_cast<std::uint16_t>(t ^ a ^ ((t ^ (a >> 5)) >> 4));
  return a / 65535.0 * 2.0 - 1.0;
}

// The generator is seeded from the scale factors the first time a channel needs noise and then
// runs on across frames until atrac9_init resets the channel. The output thus depends on how many
// values earlier frames drew.
void fill_noise(Atrac9Channel& ch, int from, int to) {
  if (!ch.noise_initialised) {
    const auto& sf = ch.scale_factors;
    // Arithmetic is modulo 65536. Three scale factors summing to 30 give 543 * 30 + 543 = 16833,
    // and the fold below makes it 16833 ^ (16833 >> 14) = 16832.
    const auto seed = static_cast<std::uint16_t>(543 * (sf[8] + sf[12] + sf[15]) + 543);
    const auto x = static_cast<std::uint16_t>(seed ^ (seed >> 14));
    const auto e = static_cast<std::uint16_t>(x * 19859);
    ch.noise = {static_cast<std::uint16_t>(3 - e), static_cast<std::uint16_t>(2 - e),
                static_cast<std::uint16_t>(1 - e), static_cast<std::uint16_t>(0 - e)};
    ch.noise_initialised = true;
  }
  for (int i = from; i < to; ++i) ch.spectrum[i] = next_noise(ch);
}

// Fills the units above the coded ones by mirroring the spectrum below them and then shaping the
// copy by mode. It needs the spectrum scaled and complete up to unit_count, and a unit count that
// has a group row.
void apply_band_extension(const Tables& t, const Atrac9Block& b, Atrac9Channel& ch) {
  const BexGroupRow& row = *bex_group(b.unit_count);
  const int ua = b.unit_count, ub = row.unit_b, uc = row.unit_c, ut = std::max(uc, 22);
  // Gains are indexed from the first extended unit, so unit u uses gains[u - ua].
  const int units = ut - ua;
  const int a = kUnitFirstCoefficient[ua], bb = kUnitFirstCoefficient[ub], c = kUnitFirstCoefficient[uc],
            tt = kUnitFirstCoefficient[ut];
  auto& s = ch.spectrum;
  // Three reflections, each about the start of its range: s[a] = s[a - 1], s[a + 1] = s[a - 2] and
  // so on. They must run upwards, since a later one can read what an earlier one wrote.
  for (int i = 0; i < bb - a; ++i) s[a + i] = s[a - 1 - i];
  for (int i = 0; i < c - bb; ++i) s[bb + i] = s[bb - 1 - i];
  for (int i = 0; i < tt - c; ++i) s[c + i] = s[c - 1 - i];
  const auto& e = ch.bex_values;
  auto scale_units = [&](const std::array<double, 30>& gains) {
    for (int u = ua; u < ut; ++u)
      for (int k = kUnitFirstCoefficient[u]; k < kUnitFirstCoefficient[u + 1]; ++k) s[k] *= gains[u - ua];
  };
  switch (ch.bex_mode) {
    case 0: {
      // Units that receive no gain below keep 0 and are silenced by scale_units.
      std::array<double, 30> g{};
      const int band = row.bex_band;
      if (band == 3) {
        g[0] = kBexMode0Band3[0][e[0]];
        g[1] = kBexMode0Band3[1][e[0]];
        g[2] = kBexMode0Band3[2][e[1]];
        g[3] = kBexMode0Band3[3][e[2]];
        g[4] = kBexMode0Band3[4][e[3]];
      } else if (band == 4) {
        g[0] = kBexMode0Band4[0][e[0]];
        g[1] = kBexMode0Band4[1][e[0]];
        g[2] = kBexMode0Band4[2][e[1]];
        g[3] = kBexMode0Band4[3][e[2]];
        g[4] = kBexMode0Band4[4][e[3]];
      } else {
        g[0] = kBexMode0Band5[0][e[0]];
        g[1] = kBexMode0Band5[1][e[1]];
        g[2] = kBexMode0Band5[2][e[1]];
      }
      // The last unit is noise at the level of the first extended unit's scale factor. It is set
      // after the table gains, so it wins if they share an index.
      g[units - 1] = t.scale[ch.scale_factors[ua]];
      fill_noise(ch, kUnitFirstCoefficient[ut - 1], tt);
      scale_units(g);
      break;
    }
    case 1: {
      std::array<double, 30> g{};
      // Every extended unit is noise here, replacing the mirrored copy, each under its own scale
      // factor. Units past extension_unit have scale factor 0 and so a gain of 2^-15.
      for (int u = ua; u < ut; ++u) g[u - ua] = t.scale[ch.scale_factors[u]];
      fill_noise(ch, a, tt);
      scale_units(g);
      break;
    }
    case 2:
      for (int i = a; i < bb; ++i) s[i] *= kBexMode2Gains[e[0]];
      for (int i = bb; i < c; ++i) s[i] *= kBexMode2Gains[e[1]];
      break;
    case 3: {
      // The gain changes geometrically per coefficient and is stepped before its first use. With
      // both values 0 the rate is 2^-0.2913818, about 0.817, so the first coefficients get about
      // 0.285 and 0.233. The last two slopes are positive and make the gain grow.
      const double rate = std::pow(2.0, kBexMode3Slope[e[1]]);
      double gain = kBexMode3Start[e[0]];
      for (int i = a; i < tt; ++i) {
        gain *= rate;
        s[i] *= gain;
      }
      break;
    }
    default: {
      // One coded gain serves all three ranges, lowered by about 3, 6 and 9 dB in turn.
      const double m = kBexMode4Gains[e[0]];
      for (int i = a; i < bb; ++i) s[i] *= m * 0.7079468;
      for (int i = bb; i < c; ++i) s[i] *= m * 0.5011902;
      for (int i = c; i < tt; ++i) s[i] *= m * 0.3548279;
      break;
    }
  }
}

// The order matters: intensity stereo copies scaled coefficients, the extension mirrors what that
// copy filled in, and the transform needs the finished spectrum. The overlap buffer carries state
// into the next frame, so each accepted frame must pass through here once and in order.
void reconstruct_block(const Tables& t, const Atrac9Config& config, Atrac9Block& b) {
  for (int c = 0; c < b.channel_count; ++c) dequantise_scaled(t, *b.channels[c]);
  apply_intensity_stereo(t, b);
  // A block with extension bands but no extension data has no values to shape them with, so those
  // units stay zero.
  if (b.band_extension && b.extension_data)
    for (int c = 0; c < b.channel_count; ++c) apply_band_extension(t, b, *b.channels[c]);
  for (int c = 0; c < b.channel_count; ++c) {
    Atrac9Channel& ch = *b.channels[c];
    inverse_mdct(config.frame_samples_power, ch.spectrum.data(), ch.overlap.data(), ch.output.data());
  }
}

// floor(x + 0.5) limited to 16 bits. Once limited and lifted by 32768 the value is not negative,
// so truncation is the floor; the lift rounds away only fractions below 2^-37. The sample is
// widened to double first, so the rounding is that of the float value itself.
// The SSE2 form keeps the limits free of branches, which the compiler would otherwise emit.
inline std::int16_t to_sample(float sample) {
  const double x = sample;
#if defined(__SSE2__)
  // For a sample of -0.7 the sum is -0.2, lifted to 32767.8, truncated to 32767 and lowered to -1,
  // the floor of -0.2. A sample of 40000 is held at 32767.
  __m128d v = _mm_set_sd(x + 0.5);
  v = _mm_min_sd(_mm_max_sd(v, _mm_set_sd(-32768.0)), _mm_set_sd(32767.0));
  return static_cast<std::int16_t>(_mm_cvttsd_si32(_mm_add_sd(v, _mm_set_sd(32768.0))) - 32768);
#else
  const double y = std::min(std::max(x + 0.5, -32768.0), 32767.0) + 32768.0;
  return static_cast<std::int16_t>(static_cast<int>(y) - 32768);
#endif
}

#if defined(__SSE2__)
// to_sample of two floats at once, as two 32-bit integers in the low half.
inline __m128i to_samples(__m128 two) {
  __m128d v = _mm_add_pd(_mm_cvtps_pd(two), _mm_set1_pd(0.5));
  v = _mm_min_pd(_mm_max_pd(v, _mm_set1_pd(-32768.0)), _mm_set1_pd(32767.0));
  return _mm_sub_epi32(_mm_cvttpd_epi32(_mm_add_pd(v, _mm_set1_pd(32768.0))), _mm_set1_epi32(32768));
}
#endif

// Interleaves two channels of n samples (a multiple of 4) into out.
void write_stereo(const float* left, const float* right, int n, std::int16_t* out) {
#if defined(__SSE2__)
  for (int s = 0; s < n; s += 4) {
    const __m128 l = _mm_loadu_ps(left + s), r = _mm_loadu_ps(right + s);
    const __m128 low = _mm_unpacklo_ps(l, r), high = _mm_unpackhi_ps(l, r);  // l0 r0 l1 r1, l2 r2 l3 r3
    // to_samples converts only the two low floats, so movehl first brings the upper pair down; the
    // unpack then joins both pairs in order.
    const __m128i first = _mm_unpacklo_epi64(to_samples(low), to_samples(_mm_movehl_ps(low, low)));
    const __m128i second = _mm_unpacklo_epi64(to_samples(high), to_samples(_mm_movehl_ps(high, high)));
    // The values are already within 16 bits, so the saturating pack only narrows them.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * s), _mm_packs_epi32(first, second));
  }
#else
  for (int s = 0; s < n; ++s) {
    out[2 * s] = to_sample(left[s]);
    out[2 * s + 1] = to_sample(right[s]);
  }
#endif
}

}  // namespace

// Returns null when the decoder's storage cannot be allocated. The result must go through
// atrac9_init before it can decode.
std::unique_ptr<Atrac9Decoder> atrac9_create() { return std::unique_ptr<Atrac9Decoder>(new (std::nothrow) Atrac9Decoder()); }

// A refused configuration leaves the decoder as it was. An accepted one drops all decoding state,
// so it also serves to start a new stream.
int atrac9_init(Atrac9Decoder& d, const std::uint8_t config[4]) {
  const std::uint32_t word = (std::uint32_t{config[0]} << 24) | (std::uint32_t{config[1]} << 16) |
                             (std::uint32_t{config[2]} << 8) | config[3];
  const int sync = static_cast<int>(word >> 24);
  const int rate_index = static_cast<int>((word >> 20) & 15);
  const int channel_index = static_cast<int>((word >> 17) & 7);
  const int zero = static_cast<int>((word >> 16) & 1);
  // The field holds the size less one. The bytes FE 72 1F F0 give rate index 7, channel index 1,
  // 255 + 1 = 256 bytes per frame and superframe index 2, so 4 frames and 1024 bytes per
  // superframe.
  const int frame_bytes = static_cast<int>((word >> 5) & 0x7ff) + 1;
  const int superframe_index = static_cast<int>((word >> 3) & 3);
  if (sync != 0xFE || zero != 0 || channel_index > 5) return kAtrac9BadConfig;

  // The handle is reset in place: its blocks point at its own channels.
  Atrac9Config& c = d.config;
  c = Atrac9Config{};
  std::copy(config, config + 4, c.bytes.begin());
  c.sample_rate_index = rate_index;
  c.channel_config_index = channel_index;
  c.frame_bytes = frame_bytes;
  c.superframe_index = superframe_index;
  c.channel_config = kChannelConfigs[channel_index];
  c.channel_count = c.channel_config.channel_count;
  c.sample_rate = kRates[rate_index].sample_rate;
  c.high_rate = rate_index > 7;
  c.frames_per_superframe = 1 << superframe_index;
  c.frame_samples_power = kRates[rate_index].frame_samples_power;
  c.frame_samples = 1 << c.frame_samples_power;
  c.superframe_bytes = c.frame_bytes * c.frames_per_superframe;
  c.superframe_samples = c.frame_samples * c.frames_per_superframe;

  d.frame_index = 0;
  // Clears the overlap, the previous scale factors and the noise state along with everything else,
  // so nothing of an earlier stream is heard.
  for (Atrac9Channel& ch : d.channels) ch = Atrac9Channel{};
  for (Atrac9Block& b : d.blocks) b = Atrac9Block{};
  int next_channel = 0;
  for (int i = 0; i < c.channel_config.block_count; ++i) {
    Atrac9Block& b = d.blocks[i];
    b.type = c.channel_config.types[i];
    b.index = i;
    b.channel_count = b.type == BlockType::stereo ? 2 : 1;
    for (int k = 0; k < b.channel_count; ++k) {
      // Channels are handed out consecutively in block order, and this order is also the order of
      // the interleaved output.
      Atrac9Channel& ch = d.channels[next_channel++];
      ch.index_in_block = k;
      ch.transform_power = c.frame_samples_power;
      // The block points into this decoder's own channel array, so a copied decoder would have
      // blocks pointing at the original.
      b.channels[k] = &ch;
    }
  }
  (void)tables();
  d.sample_width = 16;
  d.initialised = true;
  return 0;
}

int atrac9_get_info(const Atrac9Decoder& d, Atrac9Info& info) {
  if (!d.initialised) return kAtrac9BadConfig;
  info.channel_count = d.config.channel_count;
  info.channel_config_index = d.config.channel_config_index;
  info.sample_rate = d.config.sample_rate;
  info.superframe_bytes = d.config.superframe_bytes;
  info.frames_per_superframe = d.config.frames_per_superframe;
  info.frame_samples = d.config.frame_samples;
  info.sample_width = d.sample_width;
  info.config_bytes = d.config.bytes;
  return 0;
}

// Decodes one frame. The out buffer must hold frame_samples times channel_count samples. On
// failure neither out nor bytes_used is written and the frame count does not advance.
int atrac9_decode(Atrac9Decoder& d, const std::uint8_t* frame, std::size_t available, std::int16_t* out,
                  int* bytes_used) {
  if (!d.initialised) return kAtrac9BadConfig;
  BitReader br(frame, available);
  if (int rc = unpack_frame(d, br); rc < 0) {
    // Applies to all blocks, also those that parsed well, so each needs fresh band parameters
    // before it may reuse any.
    for (Atrac9Block& b : d.blocks) b.band_parameters_valid = false;
    return rc;
  }
  const Tables& t = tables();
  for (int i = 0; i < d.config.channel_config.block_count; ++i) reconstruct_block(t, d.config, d.blocks[i]);
  const int channels = d.config.channel_count;
  const int n = d.config.frame_samples;
  if (channels == 2) {
    write_stereo(d.channels[0].output.data(), d.channels[1].output.data(), n, out);
  } else {
    for (int c = 0; c < channels; ++c) {
      const auto& samples = d.channels[c].output;
      for (int s = 0; s < n; ++s) out[s * channels + c] = to_sample(samples[s]);
    }
  }
  if (++d.frame_index >= d.config.frames_per_superframe) d.frame_index = 0;
  // unpack_frame aligns after each block, so the position is a whole number of bytes and the next
  // frame starts right there.
  if (bytes_used != nullptr) *bytes_used = static_cast<int>(br.position() / 8);
  return 0;
}

// Lets the caller go on at a superframe boundary after giving up one partway; otherwise the count
// would be off and the next first frame refused. The overlap and the previous scale factors are
// kept.
void atrac9_start_superframe(Atrac9Decoder& d) { d.frame_index = 0; }

}  // namespace ksn
