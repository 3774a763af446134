/*
 * Builds random bitstreams for a decoder to be tested on, and wraps them as WAV files.
 * atrac9_stream draws each superframe frame by frame: Writer draws a value, writes its bits at
 * once, and derives later field widths from what it has already written. BlockState carries what a
 * later frame may refer back to. A draw that finds no usable symbol, or frames too large for the
 * superframe, cause the whole superframe to be thrown away and drawn again from the state before
 * it. atrac9_repack regroups the finished frames into other superframes without recoding them, and
 * atrac9_wav puts a stream into a RIFF container.
 */
#include "support/atrac9_writer.hpp"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "sound/atrac9_tables.hpp"

namespace ksn::test {
namespace {

using namespace ksn::atrac9;

// A SplitMix64 generator, used in place of the standard distributions, whose results differ
// between libraries. One instance feeds a whole stream, so adding, removing or reordering a single
// draw changes everything drawn after it for the same seed.
class Random {
 public:
  explicit Random(std::uint32_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  std::uint32_t next() {
    state_ += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<std::uint32_t>((z ^ (z >> 31)) >> 32);
  }
  // Both ends are included. hi must not be below lo: hi = lo - 1 would make the divisor zero.
  int in(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<std::uint32_t>(hi - lo + 1)); }
  bool chance(int percent) { return in(0, 99) < percent; }

 private:
  std::uint64_t state_;
};

// Packs bits from the highest bit of each byte down: put(5, 3) on an empty writer leaves the byte
// 0xA0. A byte is added, zero-filled, only when its first bit arrives.
class BitWriter {
 public:
  void put(std::uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (bits_ % 8 == 0) bytes_.push_back('\0');
      if ((value >> i) & 1) bytes_.back() = static_cast<char>(bytes_.back() | (0x80 >> (bits_ % 8)));
      ++bits_;
    }
  }
  // Keeps the low n bits of the two's complement form, so -7 in 5 bits is written as 25. n must be
  // below 32 for the mask to be valid.
  void put_signed(int value, int n) { put(static_cast<std::uint32_t>(value) & ((1u << n) - 1), n); }
  void put_code(const HuffmanTable& table, int symbol) { put(table.codes[symbol].code, table.codes[symbol].length); }
  // Only the count moves, say from 13 to 16: the partly filled byte already holds zeros in its
  // unused bits, and the next put sees a multiple of 8 and adds a new byte.
  void align() { bits_ = (bits_ + 7) / 8 * 8; }
  std::size_t bits() const { return bits_; }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  std::size_t bits_ = 0;
};

// A symbol of the codebook that occurs and satisfies keep, or -1.
template <typename Keep>
int pick_symbol(Random& rng, const HuffmanTable& table, Keep keep) {
  // Symbols of code length 0 have no code and cannot be written. With no candidate left, -1 is
  // returned without using up a random number.
  std::vector<int> candidates;
  for (int s = 0; s < table.count; ++s)
    if (table.codes[s].length > 0 && keep(s)) candidates.push_back(s);
  if (candidates.empty()) return -1;
  return candidates[rng.next() % candidates.size()];
}

// Reads the low bits of a symbol as a signed number: twos(25, 5) is 25 - 32 = -7, twos(15, 5)
// stays 15.
int twos(int value, int bits) { return value >= (1 << (bits - 1)) ? value - (1 << bits) : value; }

// The channel's scale factors in the frame before, the baseline for the modes that code only
// differences.
struct ChannelState {
  std::array<int, 31> previous{};
};

// What one block keeps from frame to frame. The band and unit counts stay when a frame reuses its
// parameters. previous_unit_count is separate from them because a frame draws its new bands before
// its scale factors, which may still refer to the units of the frame before.
struct BlockState {
  BlockType type = BlockType::mono;
  int channels = 1;
  int band_count = 0, stereo_band = 0, extension_band = 0;
  int unit_count = 0, stereo_unit = 0, extension_unit = 0;
  bool band_extension = false;
  int previous_unit_count = 0;
  std::array<ChannelState, 2> ch;
};

// The curve between start and end unit; flat before and after.
std::array<int, 48> gradient(const std::array<int, 48>& base, int su, int eu, int sv, int ev, bool flat_rises) {
  // Every unit gets the start or end value first, then those from su to eu are overwritten by the
  // curve, whose 48 entries are stretched over eu - su units. With su 0, eu 16, unit 8 reads entry
  // 24. For sv 10, ev 20, an entry of 6 gives 11 + int(9 / 31.0 * 6) = 12. With flat_rises, equal
  // values take the rising branch, where the small negative term is cut to 0 for entries below 31
  // and leaves sv + 1.
  std::array<int, 48> values{};
  for (int i = 0; i < 48; ++i) values[i] = i < eu ? sv : ev;
  if (eu > su && (ev != sv || flat_rises)) {
    const int length = eu - su;
    for (int i = su; i < eu; ++i) {
      const double c = base[(i - su) * 48 / length];
      values[i] = ev >= sv ? sv + 1 + static_cast<int>((ev - sv - 1) / 31.0 * c)
                           : sv - 1 - static_cast<int>((sv - ev - 1) / 31.0 * c);
    }
  }
  return values;
}

// Draws and writes in one pass, so a method that returns false has already put bits into the
// BitWriter and perhaps changed the BlockState; the caller must discard both. It is built as an
// aggregate, so the order of its first four members matters. lo is the smallest band count, which
// is subtracted before a count is written.
struct Writer {
  const Atrac9StreamOptions& o;
  Random& rng;
  bool high_rate;
  int lo;
  // Scale factors stay at or below this so that the output is loud but not clipped throughout.
  static constexpr int kTop = 25;
  // Scale factors of units whose band-extension noise should stay below one unit of the output.
  static constexpr int kQuiet = 6;
  // The highest scale factor of each unit for the channel being written.
  std::array<int, 31> top{};

  // Band parameters: the count of units coded and where stereo and band extension begin.
  void draw_bands(BlockState& b) {
    // Band counts go out as 4-bit offsets from lo, which is why no draw goes beyond lo + 15.
    const int highest = kRates[o.sample_rate_index].highest_band_count;
    const int highest_ext = high_rate ? 16 : 18;
    b.band_extension = false;
    if (o.band_extension) {
      std::vector<int> covered;  // band counts whose unit count has a band-extension group
      for (int band = lo; band <= std::min(highest, lo + 15); ++band)
        if (kUnitsPerBandCount[band] >= 13 && kUnitsPerBandCount[band] <= 20) covered.push_back(band);
      // If no band count of this rate reaches the 13 to 20 units wanted here, band extension stays
      // off even though the options ask for it.
      if (!covered.empty()) {
        b.band_count = covered[rng.next() % covered.size()];
        b.band_extension = true;
      }
    }
    if (!b.band_extension) b.band_count = rng.in(lo, std::min(highest, lo + 15));
    b.unit_count = kUnitsPerBandCount[b.band_count];
    // For a block that is not stereo this equals band_count, so no unit lies above the stereo
    // part.
    b.stereo_band = b.type == BlockType::stereo ? rng.in(lo, b.band_count) : b.band_count;
    b.stereo_unit = kUnitsPerBandCount[b.stereo_band];
    if (b.band_extension) {
      // May come out equal to band_count; the extension then adds no units but its header is still
      // written.
      b.extension_band = rng.in(b.band_count, std::min(highest_ext, lo + 15));
      b.extension_unit = kUnitsPerBandCount[b.extension_band];
    } else {
      b.extension_band = b.band_count;
      b.extension_unit = b.unit_count;
    }
  }

  void write_bands(BitWriter& w, const BlockState& b) {
    w.put(b.band_count - lo, 4);
    if (b.type == BlockType::stereo) w.put(b.stereo_band - lo, 4);
    w.put(b.band_extension ? 1 : 0, 1);
    if (b.band_extension) w.put(b.extension_band - lo, 4);
  }

  struct Gradient {
    int mode = 0, boundary = 0;
    std::array<int, 48> values{};
  };

  Gradient write_gradient(BitWriter& w, const BlockState& b) {
    // Nothing is written until a draw is accepted, so repeating the loop leaves no stray bits.
    for (;;) {
      Gradient g;
      g.mode = rng.in(0, 3);
      int su, eu, sv, ev;
      if (g.mode == 0) {
        // ffmpeg refuses end units past 31 and an end unit equal to the start unit.
        const bool all = o.full_range && !o.avoid_ffmpeg_differences;
        su = all ? rng.in(0, 47) : rng.in(0, 30);
        // The end unit is written as eu - 1, so it must be at least 1 even when the start unit is
        // 0.
        eu = all ? rng.in(std::max(su, 1), 47) : rng.in(su + 1, 31);
        sv = rng.in(0, 31);
        ev = rng.in(0, 31);
      } else {
        su = o.full_range && !o.avoid_ffmpeg_differences ? rng.in(0, 31) : rng.in(0, 30);
        sv = rng.in(0, 31);
        // The other modes send no end unit or end value; both are fixed at 31, and a reader has to
        // assume the same.
        eu = 31;
        ev = 31;
      }
      g.boundary = rng.in(0, std::min(15, b.unit_count));
      g.values = gradient(kGradientBase, su, eu, sv, ev, false);
      if (o.avoid_ffmpeg_differences) {
        // Only the units this block codes are compared. A flat gradient with start unit 20 passes
        // for a block of 13 units, since the two versions differ only from unit 20 on.
        const std::array<int, 48> theirs = atrac9_independent_gradient(su, eu, sv, ev);
        if (!std::equal(theirs.begin(), theirs.begin() + b.unit_count, g.values.begin())) continue;
      }
      w.put(g.mode, 2);
      if (g.mode == 0) {
        w.put(su, 6);
        w.put(eu - 1, 6);
        w.put(sv, 5);
        w.put(ev, 5);
      } else {
        w.put(su, 5);
        w.put(sv, 5);
      }
      w.put(g.boundary, 4);
      return g;
    }
  }

  // Deltas of width n through the unsigned codebook, choosing each so that the final value
  // (raw + offset[i]) lies in 0..kTop. False when no such choice exists.
  bool draw_deltas(BitWriter& w, int n, int count, const std::array<int, 32>& offset, std::array<int, 31>& sf) {
    // The raw values run modulo 2^n and the offset is added only afterwards: with n = 3, a raw
    // value of 6 and symbol 5 give 11 & 7 = 3. The upper limit is top[i], which may be lower than
    // kTop for some units. The first value is written plainly, so count must be at least 1.
    const int mask = (1 << n) - 1;
    std::vector<int> firsts;
    for (int v = 0; v <= mask; ++v)
      if (v + offset[0] >= 0 && v + offset[0] <= top[0]) firsts.push_back(v);
    if (firsts.empty()) return false;
    int raw = firsts[rng.next() % firsts.size()];
    w.put(raw, n);
    sf[0] = raw + offset[0];
    for (int i = 1; i < count; ++i) {
      const int prev = raw;
      const int s = pick_symbol(rng, kScaleFactorUnsigned[n], [&](int sym) {
        const int v = ((prev + sym) & mask) + offset[i];
        return v >= 0 && v <= top[i];
      });
      if (s < 0) return false;
      w.put_code(kScaleFactorUnsigned[n], s);
      raw = (prev + s) & mask;
      sf[i] = raw + offset[i];
    }
    return true;
  }

  // Values of signed codebook n added to the baseline (wrapping at 32), kept in 0..top.
  bool draw_distance(BitWriter& w, const std::array<int, 31>& baseline, int e, int l, std::array<int, 31>& sf) {
    const int n = rng.in(2, 5);
    w.put(n - 2, 2);
    // Only units that have a baseline value are coded as differences; units beyond it are written
    // as plain 5-bit values.
    const int shared = std::min(e, l);
    for (int i = 0; i < shared; ++i) {
      const int s = pick_symbol(rng, kScaleFactorSigned[n], [&](int sym) {
        // A baseline of 25 and a value of 15 make 40, which wraps to 8. That is a legal draw
        // unless ffmpeg's differences are to be avoided, when the sum must already lie in range.
        const int v = (baseline[i] + twos(sym, n)) & 31;
        return v <= top[i] && (!o.avoid_ffmpeg_differences || baseline[i] + twos(sym, n) == v);
      });
      if (s < 0) return false;
      w.put_code(kScaleFactorSigned[n], s);
      sf[i] = (baseline[i] + twos(s, n)) & 31;
    }
    for (int i = shared; i < e; ++i) {
      sf[i] = rng.in(0, top[i]);
      w.put(sf[i], 5);
    }
    return true;
  }

  bool draw_delta(BitWriter& w, const std::array<int, 31>& baseline, int e, int l, std::array<int, 31>& sf) {
    const int base = rng.in(-6, 6);
    const int n = rng.in(1, 4);
    // The shift by 16 makes the signed base fit an unsigned 5-bit field: -6 is written as 10.
    w.put(base + 16, 5);
    w.put(n - 1, 2);
    const int shared = std::min(e, l);
    std::array<int, 32> offset{};
    for (int i = 0; i < shared; ++i) offset[i] = base + baseline[i];
    if (shared == 0) {
      // The first value is still coded, then replaced by the plain values below.
      w.put(0, n);
    } else if (!draw_deltas(w, n, shared, offset, sf)) {
      return false;
    }
    for (int i = shared; i < e; ++i) {
      sf[i] = rng.in(0, top[i]);
      w.put(sf[i], 5);
    }
    return true;
  }

  bool draw_weighted(BitWriter& w, int e, std::array<int, 31>& sf) {
    const int row = rng.in(0, 7);
    const int n = rng.in(3, 6);
    int heaviest = 0;
    for (int i = 0; i < e; ++i) heaviest = std::max(heaviest, kScaleFactorWeights[row][i]);
    // The lower limit lets the most heavily weighted unit still reach 0. With a weight of 10 and n
    // = 3 the base is at least 3, so the offset is -7 and the largest raw value, 7, gives exactly
    // 0.
    const int base = rng.in(std::max(0, heaviest - (1 << n) + 1), kTop);
    w.put(row, 3);
    w.put(base, 5);
    w.put(n - 3, 2);
    std::array<int, 32> offset{};
    for (int i = 0; i < 32; ++i) offset[i] = base - kScaleFactorWeights[row][i];
    return draw_deltas(w, n, e, offset, sf);
  }

  bool draw_fixed(BitWriter& w, int e, std::array<int, 31>& sf) {
    const int n = rng.in(2, 5);
    w.put(n - 2, 2);
    // The base leaves room for the largest n-bit value: n = 4 allows up to 10, and 10 + 15 = 25 =
    // kTop. At n = 5 the values cover the whole range alone, so no base is written.
    const int base = n < 5 ? rng.in(0, kTop - (1 << n) + 1 > 0 ? kTop - (1 << n) + 1 : 0) : 0;
    if (n < 5) w.put(base, 5);
    for (int i = 0; i < e; ++i) {
      // Values only add to the base, so a unit capped below it cannot be written and the draw
      // fails.
      if (top[i] < base) return false;
      const int v = n < 5 ? rng.in(0, std::min((1 << n) - 1, top[i] - base)) : rng.in(0, top[i]);
      w.put(v, n);
      sf[i] = v + base;
    }
    return true;
  }

  // One channel's scale factors in a mode the frame allows. False when the draw failed.
  bool write_scale_factors(BitWriter& w, const BlockState& b, int index, bool first, const std::array<int, 31>& primary,
                           std::array<int, 31>& sf) {
    // Scale factors are written for the units of the band extension too, not just for those with a
    // spectrum.
    const int e = b.extension_unit;
    sf.fill(0);
    const std::array<int, 31>& previous = b.ch[index].previous;
    int mode = rng.in(0, 3);
    // A first frame may not lean on the frame before, so modes that read previous are drawn again.
    // The mode numbers mean different things per channel: 2 and 3 refer back for channel 0, only 3
    // does for channel 1, whose modes 1 and 2 build on channel 0 of the same frame.
    if (index == 0 && first && mode >= 2) mode = rng.in(0, 1);
    if (index == 1 && first && mode == 3) mode = rng.in(0, 2);
    w.put(mode, 2);
    if (mode == 0) return draw_weighted(w, e, sf);
    if (index == 0) {
      if (mode == 1) return draw_fixed(w, e, sf);
      if (mode == 2) return draw_distance(w, previous, e, b.previous_unit_count, sf);
      return draw_delta(w, previous, e, b.previous_unit_count, sf);
    }
    if (mode == 1) return draw_distance(w, primary, e, e, sf);
    if (mode == 2) return draw_delta(w, primary, e, e, sf);
    return draw_distance(w, previous, e, b.previous_unit_count, sf);
  }

  void write_spectrum(BitWriter& w, const BlockState& b, const Gradient& g, const std::array<int, 31>& sf_in,
                      int coded) {
    // A copy, because the entry after the last coded unit is overwritten below and may hold a real
    // scale factor of the extension.
    std::array<int, 31> sf = sf_in;
    const int u = b.unit_count;
    std::array<int, 30> mask{}, precision{}, fine{}, set{};
    // A jump between neighbours raises the higher unit by the jump less one, at most 5 per side.
    // Scale factors 10 then 14 add 3 to the second unit; 14 then 10 add 3 to the first. A decoder
    // has to repeat this sum exactly, as the widths are not sent.
    for (int i = 1; i < u; ++i) {
      const int d = sf[i] - sf[i - 1];
      if (d > 1) mask[i] += std::min(d - 1, 5);
      if (d < -1) mask[i - 1] += std::min(-d - 1, 5);
    }
    for (int i = 0; i < u; ++i) {
      // Mode 0 leaves the mask out and does not scale. With scale factor 20, mask 3 and gradient
      // 5, p is 18, which becomes 9 in mode 1, 6 in mode 2 and 4 in mode 3.
      int p = g.mode == 0 ? sf[i] - g.values[i] : sf[i] + mask[i] - g.values[i];
      if (g.mode != 0 && p > 0) p = g.mode == 1 ? p / 2 : g.mode == 2 ? p * 3 / 8 : p / 4;
      if (p < 1) p = 1;
      if (i < g.boundary) ++p;
      p = std::min(p, 30);  // at most 15 coarse and 15 fine bits
      // Bits beyond 15 go to the second pass: p = 20 gives 15 coarse and 5 fine bits.
      fine[i] = p > 15 ? p - 15 : 0;
      precision[i] = std::min(p, 15);
    }
    if (coded > 1 && !high_rate) {
      // Gives the last unit an upper neighbour equal to itself, so the comparisons below need no
      // special case at the edge.
      sf[coded] = sf[coded - 1];
      int avg = 0;
      if (coded > 12) {
        int sum = 0;
        for (int i = 0; i < 12; ++i) sum += sf[i];
        avg = (sum + 6) / 12;
      }
      // Units that stand out from their neighbours use the second set of codebooks. For 10, 12, 11
      // the step down to the lower neighbour is only 2, but 24 - 10 - 11 = 3 is enough.
      for (int i = 8; i < coded; ++i) {
        const int low = std::min(sf[i - 1], sf[i + 1]);
        if (sf[i] - low >= 3 || 2 * sf[i] - sf[i - 1] - sf[i + 1] >= 3) set[i] = 1;
      }
      // A weaker peak of 2 counts only where the unit is about as loud as the average of the first
      // twelve; units of 16 coefficients may be one below it.
      for (int i = 12; i < coded; ++i) {
        const int low = std::min(sf[i - 1], sf[i + 1]);
        const int need = unit_coefficients(i) == 16 ? avg - 1 : avg;
        if (set[i] == 0 && sf[i] - low >= 2 && sf[i] >= need) set[i] = 1;
      }
    }
    for (int i = 0; i < coded; ++i) {
      // One more bit than the precision, for the sign.
      const int p = precision[i] + 1;
      const int count = unit_coefficients(i);
      if (!high_rate && p <= 7) {
        const int book = unit_codebook(i);
        const HuffmanTable& table = kSpectrum[set[i]][p][book];
        // One symbol may carry several coefficients, so the loop advances by that many.
        const int per = spectrum_values_per_symbol(p, book);
        for (int k = 0; k < count; k += per) w.put_code(table, pick_symbol(rng, table, [](int) { return true; }));
      } else {
        for (int k = 0; k < count; ++k) w.put_signed(rng.in(-(1 << (p - 1)), (1 << (p - 1)) - 1), p);
      }
    }
    // The fine values follow only after the coarse values of all units, so this cannot be merged
    // into the loop above.
    for (int i = 0; i < coded; ++i) {
      if (fine[i] == 0) continue;
      const int bits = fine[i] + 1;
      for (int k = 0; k < unit_coefficients(i); ++k) w.put_signed(rng.in(-(1 << (bits - 1)), (1 << (bits - 1)) - 1), bits);
    }
  }

  bool write_standard_block(BitWriter& w, BlockState& b, bool first) {
    // The first frame of a superframe never reuses parameters, so that it can be read without the
    // one before. Its flag bit is 0, and 1 in the frames that follow.
    const bool reuse = !first && rng.chance(30);
    w.put(first ? 0 : 1, 1);
    w.put(reuse ? 1 : 0, 1);
    if (!reuse) {
      draw_bands(b);
      write_bands(w, b);
    }
    const Gradient g = write_gradient(w, b);
    // The primary channel gets a spectrum over all units, the other one only up to stereo_unit. It
    // is channel 0 unless a stereo block draws otherwise.
    int primary = 0;
    if (b.type == BlockType::stereo) {
      primary = rng.in(0, 1);
      const bool joint = rng.chance(50);
      w.put(primary, 1);
      w.put(joint ? 1 : 0, 1);
      if (joint)
        for (int u = b.stereo_unit; u < b.unit_count; ++u) w.put(rng.in(0, 1), 1);
    }
    std::array<int, 2> bex_modes{-1, -1};
    if (b.band_extension) {
      // The group is looked up by unit count, which is why draw_bands accepts only certain counts
      // when band extension is on.
      const int bex_band = kBexGroups[b.unit_count - kBexFirstGroupUnitCount].bex_band;
      std::array<int, 2>& modes = bex_modes;
      auto header = [&](int c) {
        // Mode 1 (noise shaped by the scale factors) is drawn only with the full range, which
        // streams written before it keep out.
        const int mode = o.full_range ? rng.in(0, 3) : rng.in(0, 2) == 1 ? 3 : rng.in(0, 1) * 2;
        w.put(mode, 2);
        // For the lowest groups the drawn mode is still written, but the value counts and widths
        // come from row 4 of the tables.
        modes[c] = bex_band < 3 ? 4 : mode;
      };
      // Channel 1's header comes before the flag bit and channel 0's after it, while the values
      // below are in channel order. A block that is not stereo has a single 0 bit in place of the
      // first header.
      if (b.type == BlockType::stereo) header(1);
      else w.put(0, 1);
      w.put(1, 1);  // extension data follows
      header(0);
      // The total is needed before any value is written, so the tables are walked twice, and both
      // walks must select the same entries.
      int length = 0;
      for (int c = 0; c < b.channels; ++c)
        for (int i = 0; i < kBexValueCounts[modes[c]][bex_band]; ++i) length += kBexValueBits[modes[c]][bex_band][i];
      w.put(length, 5);
      if (length > 0)
        for (int c = 0; c < b.channels; ++c)
          for (int i = 0; i < kBexValueCounts[modes[c]][bex_band]; ++i) {
            const int bits = kBexValueBits[modes[c]][bex_band][i];
            w.put(rng.in(0, (1 << bits) - 1), bits);
          }
    } else if (rng.chance(20)) {
      // Extension data that nothing uses: skipped by its length.
      const int length = rng.in(0, 31);
      w.put(1, 1);
      w.put(rng.in(0, 3), 2);
      w.put(length, 5);
      for (int i = 0; i < length; ++i) w.put(rng.in(0, 1), 1);
    } else {
      w.put(0, 1);
    }
    std::array<int, 31> sf0{};
    for (int c = 0; c < b.channels; ++c) {
      // Reset for each channel, as the one before may have lowered some limits.
      top.fill(kTop);
      if (o.avoid_ffmpeg_differences && b.band_extension) {
        // ffmpeg's band-extension noise is not this format's; keep the units it scales quiet.
        if (bex_modes[c] == 1)
          for (int u = b.unit_count; u < b.extension_unit; ++u) top[u] = kQuiet;
        // In mode 0 only the first unit above the coded ones is held down, whereas mode 1 holds
        // down every extension unit.
        if (bex_modes[c] == 0) top[b.unit_count] = kQuiet;
      }
      std::array<int, 31> sf{};
      if (!write_scale_factors(w, b, c, first, sf0, sf)) return false;
      const int coded = c == primary ? b.unit_count : b.stereo_unit;
      write_spectrum(w, b, g, sf, coded);
      b.ch[c].previous = sf;
      if (c == 0) sf0 = sf;
    }
    // Has to come after both channels, as the second may still code against the old count.
    // Extension units are counted because scale factors were written for them too.
    b.previous_unit_count = b.band_extension ? b.extension_unit : b.unit_count;
    return true;
  }

  void write_lfe_block(BitWriter& w, bool first) {
    // In this block the bit selects the width of the four values, 9 or 5 bits, and refers to
    // nothing earlier, so a first frame may set it as well.
    const bool reuse = rng.chance(50);
    w.put(first ? 0 : 1, 1);
    w.put(reuse ? 1 : 0, 1);
    w.put(rng.in(0, kTop), 5);
    w.put(rng.in(0, kTop), 5);
    const int bits = reuse ? 9 : 5;
    // ffmpeg reads these values as unsigned numbers.
    const int lowest = o.avoid_ffmpeg_differences ? 0 : -(1 << (bits - 1));
    for (int k = 0; k < 4; ++k) w.put_signed(rng.in(lowest, (1 << (bits - 1)) - 1), bits);
  }

  // Each block is padded to a whole byte, so the recorded sizes are exact and atrac9_repack can
  // cut the blocks out again. After a false return, blocks and sizes are only partly updated.
  bool write_frame(BitWriter& w, std::vector<BlockState>& blocks, bool first, std::vector<std::size_t>& sizes) {
    for (BlockState& b : blocks) {
      const std::size_t start = w.bits() / 8;
      if (b.type == BlockType::lfe) {
        write_lfe_block(w, first);
      } else if (!write_standard_block(w, b, first)) {
        return false;
      }
      w.align();
      sizes.push_back(w.bits() / 8 - start);
    }
    return true;
  }
};

}  // namespace

// Works out a gradient the way ffmpeg does, for comparison with the format's own: a different
// entry 24, and a flat gradient treated as rising.
std::array<int, 48> atrac9_independent_gradient(int start_unit, int end_unit, int start_value, int end_value) {
  std::array<int, 48> base = kGradientBase;
  base[24] = 6;
  return gradient(base, start_unit, end_unit, start_value, end_value, true);
}

std::array<std::uint8_t, 4> atrac9_config_word(int sample_rate_index, int channel_config_index, int frame_bytes,
                                               int superframe_index) {
  // Rate 7, channel configuration 2, 640-byte frames and superframe index 2 give FE 74 4F F0. The
  // frame size is stored less one in 11 bits, so it must lie in 1..2048; a larger one is cut off
  // silently.
  const std::uint32_t word = (0xFEu << 24) | (std::uint32_t(sample_rate_index & 15) << 20) |
                             (std::uint32_t(channel_config_index & 7) << 17) |
                             (std::uint32_t((frame_bytes - 1) & 0x7ff) << 5) | (std::uint32_t(superframe_index & 3) << 3);
  return {static_cast<std::uint8_t>(word >> 24), static_cast<std::uint8_t>(word >> 16),
          static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)};
}

Atrac9Stream atrac9_stream(const Atrac9StreamOptions& o) {
  Atrac9Stream stream;
  stream.config = atrac9_config_word(o.sample_rate_index, o.channel_config_index, o.frame_bytes, o.superframe_index);
  Random rng(o.seed);
  const bool high = o.sample_rate_index > 7;
  // The smallest band count is 1 at the high rates and 3 at the others.
  Writer writer{o, rng, high, high ? 1 : 3};
  std::vector<BlockState> blocks;
  const ChannelConfigRow& row = kChannelConfigs.at(o.channel_config_index);
  for (int i = 0; i < row.block_count; ++i) {
    BlockState b;
    b.type = row.types[i];
    b.channels = b.type == BlockType::stereo ? 2 : 1;
    blocks.push_back(b);
  }
  const int frames = 1 << o.superframe_index;
  const std::size_t superframe_bytes = static_cast<std::size_t>(o.frame_bytes) * frames;
  for (int k = 0; k < o.superframes; ++k) {
    // The generator is not rewound, so each attempt draws something new. The limit turns options
    // that leave too little room into an exception instead of an endless loop.
    for (int attempt = 0;; ++attempt) {
      if (attempt == 5000) throw std::runtime_error("atrac9 writer: frames do not fit the superframe");
      // Drawing on a copy keeps the state of the last accepted superframe intact for the next
      // attempt.
      std::vector<BlockState> trial = blocks;
      std::string bytes;
      std::vector<std::vector<std::size_t>> sizes(static_cast<std::size_t>(frames));
      bool ok = true;
      for (int f = 0; f < frames && ok; ++f) {
        BitWriter w;
        ok = writer.write_frame(w, trial, f == 0, sizes[static_cast<std::size_t>(f)]);
        // Frames follow one another without padding between them. Only their sum is limited, so
        // one frame may take more than frame_bytes if the others take less.
        bytes += w.bytes();
      }
      if (!ok || bytes.size() > superframe_bytes) continue;
      bytes.resize(superframe_bytes, '\0');
      stream.data += bytes;
      // One entry per frame, each listing its block sizes; atrac9_repack counts frames by these
      // entries.
      stream.block_bytes.insert(stream.block_bytes.end(), sizes.begin(), sizes.end());
      blocks = trial;
      break;
    }
  }
  return stream;
}

Atrac9Stream atrac9_repack(const Atrac9Stream& stream, int superframe_index, int frame_bytes) {
  // The new superframe must be no shorter than the old one, so that each still starts with a frame
  // written as a first frame. The number of frames should be a multiple of the new length, since
  // only a full group is put out.
  const std::uint32_t word = (std::uint32_t{stream.config[0]} << 24) | (std::uint32_t{stream.config[1]} << 16) |
                             (std::uint32_t{stream.config[2]} << 8) | stream.config[3];
  const std::size_t old_superframe = (static_cast<std::size_t>((word >> 5) & 0x7ff) + 1) << ((word >> 3) & 3);
  const int old_frames = 1 << ((word >> 3) & 3);
  const int frames = 1 << superframe_index;
  const std::size_t superframe_bytes = static_cast<std::size_t>(frame_bytes) * frames;
  Atrac9Stream out;
  out.config = atrac9_config_word((word >> 20) & 15, (word >> 17) & 7, frame_bytes, superframe_index);
  out.block_bytes = stream.block_bytes;
  std::string superframe;
  std::size_t at = 0;
  for (std::size_t f = 0; f < stream.block_bytes.size(); ++f) {
    // Jumps to the start of the next old superframe, past the zero padding that the block sizes do
    // not count. With 640-byte frames, four to a superframe, frame 4 starts at 2560.
    if (f % static_cast<std::size_t>(old_frames) == 0) at = f / static_cast<std::size_t>(old_frames) * old_superframe;
    const bool first_now = f % static_cast<std::size_t>(frames) == 0;
    for (std::size_t size : stream.block_bytes[f]) {
      std::string block = stream.data.substr(at, size);
      // A frame written first in its superframe that now follows others says so no longer;
      // nothing else in it depends on the flag, as it neither reuses nor refers back.
      if (!first_now) block[0] = static_cast<char>(block[0] | 0x80);
      superframe += block;
      at += size;
    }
    if ((f + 1) % static_cast<std::size_t>(frames) == 0) {
      if (superframe.size() > superframe_bytes) throw std::runtime_error("atrac9 repack: frames do not fit");
      superframe.resize(superframe_bytes, '\0');
      out.data += superframe;
      superframe.clear();
    }
  }
  return out;
}

namespace {

// RIFF numbers are little-endian, unlike the config word: 0xFFFE becomes FE FF.
void put16(std::string& s, std::uint32_t v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}
// The tag must have four characters, hence the space in "fmt ". An odd body gets a padding byte
// that the stored size does not include.
void chunk(std::string& file, const char* tag, const std::string& body) {
  file.append(tag, 4);
  put32(file, static_cast<std::uint32_t>(body.size()));
  file += body;
  if (body.size() & 1) file += '\0';
}

}  // namespace

std::string atrac9_wav(const Atrac9Stream& stream, const Atrac9WavOptions& options) {
  const std::uint32_t word = (std::uint32_t{stream.config[0]} << 24) | (std::uint32_t{stream.config[1]} << 16) |
                             (std::uint32_t{stream.config[2]} << 8) | stream.config[3];
  const int rate_index = (word >> 20) & 15;
  const int channel_index = (word >> 17) & 7;
  const int frame_bytes = static_cast<int>((word >> 5) & 0x7ff) + 1;
  const int frames = 1 << ((word >> 3) & 3);
  // Indices 6 and 7 have no row in the table; a count of 1 still lets a file be made with such a
  // config word.
  const int channels = channel_index < 6 ? kChannelConfigs[channel_index].channel_count : 1;
  const int rate = kRates[rate_index].sample_rate;
  const int superframe_samples = (1 << kRates[rate_index].frame_samples_power) * frames;
  const std::uint32_t block_align = static_cast<std::uint32_t>(frame_bytes * frames);

  std::string fmt;
  put16(fmt, 0xFFFE);  // extensible format
  put16(fmt, static_cast<std::uint32_t>(channels));
  put32(fmt, static_cast<std::uint32_t>(rate));
  // Average bytes per second, rounded down: 2560 bytes for each 1024 samples at 48000 Hz is
  // 120000.
  put32(fmt, static_cast<std::uint32_t>(static_cast<std::uint64_t>(block_align) * rate / superframe_samples));
  put16(fmt, block_align);
  put16(fmt, 0);   // bits per sample
  // Counts the bytes that follow in this chunk: 2 + 4 + 16 + 4 + 4 + 4. Adding a field below means
  // changing it.
  put16(fmt, 34);  // extension size
  put16(fmt, static_cast<std::uint32_t>(superframe_samples));
  static constexpr std::uint32_t kMasks[6] = {0x4, 0x3, 0x3, 0x3F, 0x63F, 0x33};
  put32(fmt, channel_index < 6 ? kMasks[channel_index] : 0);
  static constexpr unsigned char kGuid[16] = {0xD2, 0x42, 0xE1, 0x47, 0xBA, 0x36, 0x8D, 0x4D,
                                              0x88, 0xFC, 0x61, 0x65, 0x4F, 0x8C, 0x83, 0x6C};
  fmt.append(reinterpret_cast<const char*>(kGuid), 16);
  put32(fmt, 1);  // version
  fmt.append(reinterpret_cast<const char*>(stream.config.data()), 4);
  put32(fmt, 0);

  std::string file = "RIFF";
  // Holds the place of the RIFF size, which is known only once all chunks are in.
  put32(file, 0);
  file += "WAVE";
  chunk(file, "fmt ", fmt);
  std::string fact;
  put32(fact, options.fact_samples);
  put32(fact, options.fact_delay);
  put32(fact, options.fact_delay);
  chunk(file, "fact", fact);
  if (options.loop) {
    std::string smpl;
    // The third of these seven words is the sample period in nanoseconds, 20833 at 48000 Hz; the
    // others stay 0.
    for (int i = 0; i < 7; ++i) put32(smpl, i == 2 ? 1000000000u / static_cast<std::uint32_t>(rate) : 0);
    put32(smpl, 1);  // loops
    put32(smpl, 0);  // sampler data
    put32(smpl, 0);  // cue id
    put32(smpl, 0);  // forward loop
    put32(smpl, options.loop->start);
    put32(smpl, options.loop->end);
    put32(smpl, 0);
    put32(smpl, 0);
    chunk(file, "smpl", smpl);
  }
  chunk(file, "data", stream.data);
  // The RIFF size leaves out the tag and the size field itself, 8 bytes together. Any further
  // chunk has to be added before this point.
  const auto riff = static_cast<std::uint32_t>(file.size() - 8);
  for (int i = 0; i < 4; ++i) file[4 + i] = static_cast<char>((riff >> (8 * i)) & 0xff);
  return file;
}

}  // namespace ksn::test
