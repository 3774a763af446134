#include "data/inflate.hpp"

// How this decoder is fast and still exact.
//
// Codes are decoded through tables, not bit by bit: the next main_bits input bits index a table
// whose entry says what the code means and how many bits it takes; codes longer than main_bits go
// through a second lookup in a subtable. Length and distance entries carry their extra-bit count,
// so a code and its extra bits are taken from the bit buffer in one step.
//
// The bit buffer is a 64-bit word holding `bitsleft` unread bits at its low end, least significant
// first. Above them it may hold more bits, but only ones equal to the input bits that follow: a
// refill ORs the next input bytes in at `bitsleft`, so such bits are rewritten with themselves.
//
// Decoding runs in two loops. The fast loop runs while at least fast_in_room input bytes and
// fast_out_room bytes of output room remain. Each of its refills loads eight bytes at once and
// leaves at least 56 real bits, enough for a literal/length code with its extra bits plus a distance
// code with its extra bits (15 + 5 + 15 + 13 = 48), so no check on the input is needed inside;
// matches are copied eight bytes at a time, which may write up to seven bytes past the match into
// the spare room. Near the end of the input or of the output room, the careful loop decodes one
// symbol at a time: it refills byte by byte and, past the end of the input, with zero bytes that it
// counts (`overrun`), and before taking any bits it checks that they are real input. It also grows
// the output, within the caller's limit.
//
// A canonical code that is incomplete or over-subscribed is not rejected: its table holds exactly
// the codes that reading it one bit at a time would resolve, and the patterns that resolve to no
// code within 15 bits are marked unresolved. Such a pattern fails as "bad compressed data" when 15
// real bits were there to read and as "compressed data ends early" otherwise, as a bit-at-a-time
// reader would; likewise a code that the zero padding completes is a read past the input.

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace ksn {

namespace {

// Table entry layout:
//   bits 0-7    bits to take for this entry: its code length plus its extra bits
//               (a subtable pointer: the main table's bits)
//   bits 8-11   the code length alone; extra bits sit above it (a subtable pointer: its index bits)
//   bits 12-14  kind
//   bits 16-31  value: literal byte, base of a length or distance, symbol, or subtable start
constexpr std::uint32_t kind_literal = 0;     // a literal byte (or a code-length symbol)
constexpr std::uint32_t kind_base = 1;        // a length or a distance: base plus extra bits
constexpr std::uint32_t kind_end = 2;         // end of block
constexpr std::uint32_t kind_subtable = 3;    // look the next bits up in a subtable
constexpr std::uint32_t kind_bad_symbol = 4;  // a code that exists but names no valid symbol
constexpr std::uint32_t kind_unresolved = 5;  // no code has this bit pattern

constexpr std::uint32_t make_entry(std::uint32_t kind, std::uint32_t value, std::uint32_t extra_bits) {
  return (value << 16) | (kind << 12) | extra_bits;
}
constexpr unsigned entry_take(std::uint32_t e) { return e & 0xFF; }
constexpr unsigned entry_code_bits(std::uint32_t e) { return (e >> 8) & 0xF; }
constexpr std::uint32_t entry_kind(std::uint32_t e) { return (e >> 12) & 0x7; }
constexpr unsigned entry_value(std::uint32_t e) { return e >> 16; }
constexpr std::uint32_t unresolved_entry = make_entry(kind_unresolved, 0, 0);

constexpr int max_code_bits = 15;
constexpr int litlen_main_bits = 11;
constexpr int dist_main_bits = 8;
constexpr int codelen_main_bits = 7;  // code-length codes are at most 7 bits: no subtables
constexpr int max_litlen_symbols = 288;
constexpr int max_dist_symbols = 30;
constexpr int max_match = 258;

constexpr std::array<std::uint32_t, max_litlen_symbols> litlen_symbol_entries = [] {
  constexpr std::uint16_t base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
  constexpr std::uint8_t extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  std::array<std::uint32_t, max_litlen_symbols> e{};
  for (std::uint32_t s = 0; s < 256; ++s) e[s] = make_entry(kind_literal, s, 0);
  e[256] = make_entry(kind_end, 0, 0);
  for (int i = 0; i < 29; ++i) e[257 + i] = make_entry(kind_base, base[i], extra[i]);
  e[286] = e[287] = make_entry(kind_bad_symbol, 0, 0);
  return e;
}();

constexpr std::array<std::uint32_t, max_dist_symbols> dist_symbol_entries = [] {
  constexpr std::uint16_t base[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                      193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
  std::array<std::uint32_t, max_dist_symbols> e{};
  for (int i = 0; i < 30; ++i) e[i] = make_entry(kind_base, base[i], i < 4 ? 0 : static_cast<std::uint32_t>(i / 2 - 1));
  return e;
}();

constexpr std::array<std::uint32_t, 19> codelen_symbol_entries = [] {
  std::array<std::uint32_t, 19> e{};
  for (std::uint32_t s = 0; s < 19; ++s) e[s] = make_entry(kind_literal, s, 0);
  return e;
}();

// The order in which a dynamic block lists the code-length code lengths.
constexpr std::uint8_t codelen_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

constexpr std::uint64_t low_bits(unsigned n) { return (std::uint64_t{1} << n) - 1; }

std::uint32_t reverse_bits(std::uint32_t code, int length) {
  std::uint32_t r = 0;
  for (int i = 0; i < length; ++i) {
    r = (r << 1) | (code & 1);
    code >>= 1;
  }
  return r;
}

inline std::uint64_t load_le64(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

[[noreturn]] void bad_data() { fail("bad compressed data"); }
[[noreturn]] void ends_early() { fail("compressed data ends early"); }

// Input bytes and the bit buffer (see the top of the file).
struct BitStream {
  const unsigned char* in;
  const unsigned char* in_end;
  std::uint64_t bitbuf = 0;
  unsigned bitsleft = 0;
  unsigned overrun = 0;  // zero bytes added past the end of the input, at the top of the buffer

  // Real input bits in the buffer.
  int available() const { return static_cast<int>(bitsleft) - 8 * static_cast<int>(overrun); }

  // Leaves 56 to 63 bits; the fast refill needs bitsleft below 64.
  void refill_careful() {
    while (bitsleft < 56) {
      if (in != in_end) {
        bitbuf |= std::uint64_t{*in++} << bitsleft;
      } else {
        ++overrun;
      }
      bitsleft += 8;
    }
  }

  std::uint32_t bits(unsigned n) {
    if (bitsleft < n) refill_careful();
    if (available() < static_cast<int>(n)) ends_early();
    const auto v = static_cast<std::uint32_t>(bitbuf & low_bits(n));
    bitbuf >>= n;
    bitsleft -= n;
    return v;
  }

  // Drops the bits left in the current byte and hands the whole bytes still in the buffer back to
  // the input, for a stored block's bytes to be read directly.
  void align_to_byte() {
    const unsigned whole = bitsleft / 8 - overrun;
    in -= whole;
    bitbuf = 0;
    bitsleft = 0;
    overrun = 0;
  }

  // One symbol, every bit checked against the input; returns its entry with the subtable resolved
  // and leaves the buffer unchanged. The caller takes entry_take bits plus *pre.
  std::uint32_t peek_careful(const HuffmanTable& t, unsigned* pre) {
    refill_careful();
    std::uint32_t e = t.entries[bitbuf & low_bits(static_cast<unsigned>(t.main_bits))];
    *pre = 0;
    if (entry_kind(e) == kind_subtable) {
      *pre = static_cast<unsigned>(t.main_bits);
      e = t.entries[entry_value(e) + ((bitbuf >> *pre) & low_bits(entry_code_bits(e)))];
    }
    const int have = available();
    if (entry_kind(e) == kind_unresolved) {
      if (have >= max_code_bits) bad_data();
      ends_early();
    }
    if (static_cast<int>(*pre + entry_code_bits(e)) > have) ends_early();
    if (entry_kind(e) == kind_bad_symbol) bad_data();
    if (static_cast<int>(*pre + entry_take(e)) > have) ends_early();
    return e;
  }

  // Takes the entry's bits and returns its value plus its extra bits.
  unsigned take(std::uint32_t e, unsigned pre) {
    bitbuf >>= pre;
    const unsigned n = entry_take(e);
    const auto extra = static_cast<unsigned>((bitbuf & low_bits(n)) >> entry_code_bits(e));
    bitbuf >>= n;
    bitsleft -= pre + n;
    return entry_value(e) + extra;
  }
};

// The output: one byte string used as the window, with room beyond the bytes produced so far.
struct Output {
  Bytes buf;
  std::uint64_t limit;

  // Makes room for at least `needed` bytes after the first `produced` ones.
  void grow(std::size_t produced, std::size_t needed) {
    if (needed > limit - produced) throw InflateLimitError();
    std::uint64_t size = std::max<std::uint64_t>(buf.size() * 2, 4096);
    size = std::min<std::uint64_t>(size, limit);
    size = std::max<std::uint64_t>(size, produced + needed);
    buf.resize(static_cast<std::size_t>(size));
  }
};

constexpr std::ptrdiff_t fast_in_room = 16;  // two eight-byte refills in one step
constexpr std::ptrdiff_t fast_out_room = max_match + 8;

// Copies a match whose source lies dist bytes back; may write up to seven bytes past dst + len,
// and reads only bytes before dst + len + 7.
inline void copy_match_fast(unsigned char* dst, unsigned len, unsigned dist) {
  const unsigned char* src = dst - dist;
  unsigned char* const end = dst + len;
  if (dist >= 8) {
    do {
      std::memcpy(dst, src, 8);
      dst += 8;
      src += 8;
    } while (dst < end);
  } else if (dist == 1) {
    std::uint64_t word = 0x0101010101010101ull * *src;
    do {
      std::memcpy(dst, &word, 8);
      dst += 8;
    } while (dst < end);
  } else {
    // Eight bytes at a time, stepping by the distance: the first dist bytes of each store are
    // final, the rest are rewritten by the next store or lie in the spare room.
    do {
      std::uint64_t word;
      std::memcpy(&word, src, 8);
      std::memcpy(dst, &word, 8);
      dst += dist;
      src += dist;
    } while (dst < end);
  }
}

// Decodes one block of Huffman codes up to and including its end code.
void decode_codes(BitStream& s, Output& o, std::size_t& produced, const HuffmanTable& lit,
                  const HuffmanTable& dist) {
  const unsigned char* in = s.in;
  const unsigned char* const in_end = s.in_end;
  std::uint64_t bitbuf = s.bitbuf;
  unsigned bitsleft = s.bitsleft;
  auto* out_begin = reinterpret_cast<unsigned char*>(o.buf.data());
  unsigned char* out = out_begin + produced;
  unsigned char* out_end = out_begin + o.buf.size();
  const std::uint64_t lit_mask = low_bits(static_cast<unsigned>(lit.main_bits));
  const std::uint64_t dist_mask = low_bits(static_cast<unsigned>(dist.main_bits));

  const auto refill_fast = [&] {
    bitbuf |= load_le64(in) << bitsleft;
    in += (63 - bitsleft) >> 3;
    bitsleft |= 56;
  };

  for (;;) {
    if (s.overrun == 0) {
      while (in_end - in >= fast_in_room && out_end - out >= fast_out_room) {
        refill_fast();
        std::uint32_t e = lit.entries[bitbuf & lit_mask];
        if (entry_kind(e) == kind_literal) {
          bitbuf >>= entry_take(e);
          bitsleft -= entry_take(e);
          *out++ = static_cast<unsigned char>(entry_value(e));
          e = lit.entries[bitbuf & lit_mask];
          if (entry_kind(e) == kind_literal) {
            bitbuf >>= entry_take(e);
            bitsleft -= entry_take(e);
            *out++ = static_cast<unsigned char>(entry_value(e));
            continue;
          }
          refill_fast();
        }
        if (entry_kind(e) == kind_subtable) {
          const unsigned main = static_cast<unsigned>(lit.main_bits);
          bitbuf >>= main;
          bitsleft -= main;
          e = lit.entries[entry_value(e) + (bitbuf & low_bits(entry_code_bits(e)))];
          if (entry_kind(e) == kind_literal) {
            bitbuf >>= entry_take(e);
            bitsleft -= entry_take(e);
            *out++ = static_cast<unsigned char>(entry_value(e));
            continue;
          }
        }
        if (entry_kind(e) != kind_base) [[unlikely]] {
          if (entry_kind(e) == kind_end) {
            bitbuf >>= entry_take(e);
            bitsleft -= entry_take(e);
            s.in = in;
            s.bitbuf = bitbuf;
            s.bitsleft = bitsleft;
            produced = static_cast<std::size_t>(out - out_begin);
            return;
          }
          bad_data();
        }
        unsigned n = entry_take(e);
        const auto length =
            entry_value(e) + static_cast<unsigned>((bitbuf & low_bits(n)) >> entry_code_bits(e));
        bitbuf >>= n;
        bitsleft -= n;

        e = dist.entries[bitbuf & dist_mask];
        if (entry_kind(e) == kind_subtable) {
          const unsigned main = static_cast<unsigned>(dist.main_bits);
          bitbuf >>= main;
          bitsleft -= main;
          e = dist.entries[entry_value(e) + (bitbuf & low_bits(entry_code_bits(e)))];
        }
        if (entry_kind(e) != kind_base) [[unlikely]] bad_data();
        n = entry_take(e);
        const auto distance =
            entry_value(e) + static_cast<unsigned>((bitbuf & low_bits(n)) >> entry_code_bits(e));
        bitbuf >>= n;
        bitsleft -= n;
        if (distance > static_cast<std::size_t>(out - out_begin)) [[unlikely]] bad_data();
        copy_match_fast(out, length, distance);
        out += length;
      }
    }

    // Careful step: one symbol with every bit checked, and the output grown when it is full.
    s.in = in;
    s.bitbuf = bitbuf;
    s.bitsleft = bitsleft;
    unsigned pre = 0;
    const std::uint32_t e = s.peek_careful(lit, &pre);
    const unsigned value = s.take(e, pre);
    const auto kind = entry_kind(e);
    std::size_t done = static_cast<std::size_t>(out - out_begin);
    if (kind == kind_end) {
      produced = done;
      return;
    }
    unsigned length = 1;
    unsigned distance = 0;
    if (kind == kind_base) {
      length = value;
      const std::uint32_t d = s.peek_careful(dist, &pre);
      distance = s.take(d, pre);
      if (distance > done) bad_data();
    }
    if (static_cast<std::size_t>(out_end - out) < length) {
      o.grow(done, length);
      out_begin = reinterpret_cast<unsigned char*>(o.buf.data());
      out = out_begin + done;
      out_end = out_begin + o.buf.size();
    }
    if (kind == kind_literal) {
      *out++ = static_cast<unsigned char>(value);
    } else {
      const unsigned char* src = out - distance;
      for (unsigned i = 0; i < length; ++i) out[i] = src[i];
      out += length;
    }
    in = s.in;
    bitbuf = s.bitbuf;
    bitsleft = s.bitsleft;
  }
}

struct Decoder {
  HuffmanTable litlen;
  HuffmanTable dist;
  HuffmanTable codelen;
  std::uint8_t lengths[286 + 30];
  bool fixed_tables = false;  // litlen and dist hold the fixed code
};

void build_fixed_tables(Decoder& d) {
  std::uint8_t lengths[max_litlen_symbols];
  std::fill(lengths, lengths + 144, 8);
  std::fill(lengths + 144, lengths + 256, 9);
  std::fill(lengths + 256, lengths + 280, 7);
  std::fill(lengths + 280, lengths + 288, 8);
  huffman_build(d.litlen, litlen_main_bits, lengths, max_litlen_symbols, litlen_symbol_entries.data());
  std::fill(lengths, lengths + max_dist_symbols, 5);
  huffman_build(d.dist, dist_main_bits, lengths, max_dist_symbols, dist_symbol_entries.data());
  d.fixed_tables = true;
}

void build_dynamic_tables(Decoder& d, BitStream& s) {
  const unsigned litlen_count = s.bits(5) + 257;
  const unsigned dist_count = s.bits(5) + 1;
  const unsigned codelen_count = s.bits(4) + 4;
  if (litlen_count > 286 || dist_count > 30) bad_data();

  std::uint8_t codelen_lengths[19] = {};
  for (unsigned i = 0; i < codelen_count; ++i) codelen_lengths[codelen_order[i]] = static_cast<std::uint8_t>(s.bits(3));
  huffman_build(d.codelen, codelen_main_bits, codelen_lengths, 19, codelen_symbol_entries.data());

  const unsigned total = litlen_count + dist_count;
  unsigned i = 0;
  while (i < total) {
    unsigned pre = 0;
    const std::uint32_t e = s.peek_careful(d.codelen, &pre);
    const unsigned symbol = s.take(e, pre);
    if (symbol < 16) {
      d.lengths[i++] = static_cast<std::uint8_t>(symbol);
      continue;
    }
    std::uint8_t value = 0;
    unsigned run = 0;
    if (symbol == 16) {
      if (i == 0) bad_data();
      value = d.lengths[i - 1];
      run = 3 + s.bits(2);
    } else if (symbol == 17) {
      run = 3 + s.bits(3);
    } else {
      run = 11 + s.bits(7);
    }
    if (run > total - i) bad_data();
    std::fill(d.lengths + i, d.lengths + i + run, value);
    i += run;
  }
  huffman_build(d.litlen, litlen_main_bits, d.lengths, static_cast<int>(litlen_count), litlen_symbol_entries.data());
  huffman_build(d.dist, dist_main_bits, d.lengths + litlen_count, static_cast<int>(dist_count),
                dist_symbol_entries.data());
  d.fixed_tables = false;
}

void copy_stored(BitStream& s, Output& o, std::size_t& produced) {
  s.align_to_byte();
  if (s.in_end - s.in < 4) ends_early();
  const std::size_t length = static_cast<std::size_t>(s.in[0]) | static_cast<std::size_t>(s.in[1]) << 8;
  s.in += 4;  // the length's complement is not compared
  if (static_cast<std::size_t>(s.in_end - s.in) < length) ends_early();
  if (o.buf.size() - produced < length) o.grow(produced, length);
  std::memcpy(o.buf.data() + produced, s.in, length);
  produced += length;
  s.in += length;
}

}  // namespace

void huffman_build(HuffmanTable& table, int main_bits, const std::uint8_t* lengths, int count,
                   const std::uint32_t* symbol_entries) {
  check(main_bits >= 1 && main_bits <= 11 && count >= 0 && count <= max_litlen_symbols, "bad huffman table shape");
  unsigned length_count[max_code_bits + 1] = {};
  for (int s = 0; s < count; ++s) {
    check(lengths[s] <= max_code_bits, "bad compressed data");
    ++length_count[lengths[s]];
  }
  // Symbols ordered by code length, equal lengths by symbol.
  unsigned next[max_code_bits + 2] = {};
  for (int len = 1; len <= max_code_bits; ++len) next[len + 1] = next[len] + length_count[len];
  std::uint16_t sorted[max_litlen_symbols];
  for (int s = 0; s < count; ++s) {
    if (lengths[s] != 0) sorted[next[lengths[s]]++] = static_cast<std::uint16_t>(s);
  }

  const std::uint32_t main_size = 1u << main_bits;
  std::uint32_t* const entries = table.entries;
  table.main_bits = main_bits;
  std::fill(entries, entries + main_size, unresolved_entry);

  // Codes longer than main_bits, in canonical order; their main-table prefixes never decrease in
  // that order, so the codes that share a subtable come one after another.
  struct LongCode {
    std::uint32_t code;
    std::uint8_t length;
    std::uint16_t symbol;
  };
  LongCode long_codes[max_litlen_symbols];
  int long_count = 0;

  std::uint32_t first = 0;  // first code of the current length
  unsigned index = 0;       // position in sorted of the current length's first symbol
  for (int len = 1; len <= max_code_bits; ++len) {
    if (len > 1) first = (first + length_count[len - 1]) << 1;
    const std::uint32_t room = 1u << len;
    for (unsigned j = 0; j < length_count[len]; ++j) {
      const std::uint32_t code = first + j;
      if (code >= room) break;  // over-subscribed: a bit-by-bit reader never reaches it
      const std::uint16_t symbol = sorted[index + j];
      if (len <= main_bits) {
        const std::uint32_t e = symbol_entries[symbol] + static_cast<std::uint32_t>(len) +
                                (static_cast<std::uint32_t>(len) << 8);
        for (std::uint32_t k = reverse_bits(code, len); k < main_size; k += room) entries[k] = e;
      } else {
        long_codes[long_count++] = {code, static_cast<std::uint8_t>(len), symbol};
      }
    }
    index += length_count[len];
  }

  std::uint32_t next_free = main_size;
  for (int i = 0; i < long_count;) {
    const std::uint32_t prefix = long_codes[i].code >> (long_codes[i].length - main_bits);
    int end = i;
    while (end < long_count && (long_codes[end].code >> (long_codes[end].length - main_bits)) == prefix) ++end;
    const int sub_bits = long_codes[end - 1].length - main_bits;
    const std::uint32_t sub_size = 1u << sub_bits;
    check(next_free + sub_size <= static_cast<std::uint32_t>(HuffmanTable::max_entries), "bad huffman table shape");
    std::uint32_t* const sub = entries + next_free;
    std::fill(sub, sub + sub_size, unresolved_entry);
    entries[reverse_bits(prefix, main_bits)] =
        make_entry(kind_subtable, next_free, static_cast<std::uint32_t>(main_bits)) |
        (static_cast<std::uint32_t>(sub_bits) << 8);
    for (; i < end; ++i) {
      const int rest = long_codes[i].length - main_bits;
      const std::uint32_t e = symbol_entries[long_codes[i].symbol] + static_cast<std::uint32_t>(rest) +
                              (static_cast<std::uint32_t>(rest) << 8);
      const std::uint32_t step = 1u << rest;
      for (std::uint32_t k = reverse_bits(long_codes[i].code & (step - 1), rest); k < sub_size; k += step) sub[k] = e;
    }
    next_free += sub_size;
  }
}

Bytes inflate_raw(std::string_view input, std::uint64_t expected_size, std::uint64_t limit) {
  auto decoder = std::make_unique<Decoder>();
  BitStream s;
  s.in = reinterpret_cast<const unsigned char*>(input.data());
  s.in_end = s.in + input.size();
  Output o{Bytes(), limit};
  o.buf.resize(static_cast<std::size_t>(std::min(expected_size, limit)));
  std::size_t produced = 0;

  for (;;) {
    const std::uint32_t final_block = s.bits(1);
    const std::uint32_t type = s.bits(2);
    if (type == 0) {
      copy_stored(s, o, produced);
    } else if (type == 1) {
      if (!decoder->fixed_tables) build_fixed_tables(*decoder);
      decode_codes(s, o, produced, decoder->litlen, decoder->dist);
    } else if (type == 2) {
      build_dynamic_tables(*decoder, s);
      decode_codes(s, o, produced, decoder->litlen, decoder->dist);
    } else {
      bad_data();
    }
    if (final_block) break;
  }
  o.buf.resize(produced);
  return std::move(o.buf);
}

}  // namespace ksn
