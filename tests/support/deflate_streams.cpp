/*
 * Two independent sources of DEFLATE data sit here: wrappers that run zlib in one pass over
 * buffers sized up front, and a bit writer that lets a caller spell out a block field by field. In
 * the writer, everything funnels through bits(), which fills a pending byte from its low end and
 * moves it to the output once eight bits are in. Symbol, header and alignment methods only choose
 * values and widths, so the order of calls is the order of the stream. canonical_codes() supplies
 * the codes that code() then writes for a dynamic block's symbols. The zlib wrappers throw when
 * zlib does not reach the expected state.
 */
#include "support/deflate_streams.hpp"

#include <stdexcept>

#include <zlib.h>

namespace ksn::test {

namespace {

// The sign and size of window_bits pick the wrapping: -15 gives raw DEFLATE and 15 adds the zlib
// header and checksum, both with a 32 KiB window.
Bytes deflate_with(std::string_view bytes, int level, int window_bits, int strategy) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, window_bits, 9, strategy) != Z_OK) throw std::runtime_error("deflateInit2");
  // deflateBound covers the worst case for this level and window, so a single Z_FINISH call can
  // end the stream without a loop that grows the buffer.
  Bytes out(deflateBound(&z, static_cast<uLong>(bytes.size())) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  // The state is released before rc is tested, so the throw below does not leak it.
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
  return out;
}

// Length symbols 257..285 and distance codes 0..29 as RFC 1951 section 3.2.5 lists them.
constexpr unsigned length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr int length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr unsigned dist_base[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                    33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr int dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

}  // namespace

Bytes raw_deflate(std::string_view bytes, int level, int strategy) { return deflate_with(bytes, level, -15, strategy); }

// All pieces share one z_stream, so later pieces can refer back to bytes of earlier ones. An empty
// list never enters the loop and gives empty bytes, not an empty DEFLATE block.
Bytes raw_deflate_pieces(const std::vector<std::pair<Bytes, int>>& pieces) {
  z_stream z{};
  if (deflateInit2(&z, pieces.empty() ? 6 : pieces[0].second, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  std::size_t total = 0;
  for (const auto& piece : pieces) total += piece.first.size();
  // The bound knows nothing of the flushes between pieces, so each piece gets 64 more bytes for
  // its flush marker and block headers.
  Bytes out(deflateBound(&z, static_cast<uLong>(total)) + 64 * (pieces.size() + 1), '\0');
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // The level changes while no input is waiting: the sync flush of the previous round has
    // already written everything out, so the new level applies from this piece on.
    if (i > 0 && deflateParams(&z, pieces[i].second, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateParams");
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(pieces[i].first.data()));
    z.avail_in = static_cast<uInt>(pieces[i].first.size());
    const bool last = i + 1 == pieces.size();
    const int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    // Z_STREAM_END is right only for the last piece; before that a completed flush returns Z_OK.
    // Leftover input would mean that the output buffer ran out.
    if (rc != (last ? Z_STREAM_END : Z_OK) || z.avail_in != 0) throw std::runtime_error("deflate did not take a piece");
  }
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Bytes zlib_compress(std::string_view bytes, int level) { return deflate_with(bytes, level, 15, Z_DEFAULT_STRATEGY); }

// One Z_FINISH call has to reach the end of the stream, so a buffer that is too small throws just
// as damaged data does. A stream that ends early is accepted, and the returned count is then less
// than size.
std::size_t zlib_inflate_raw(std::string_view compressed, char* out, std::size_t size) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) throw std::runtime_error("inflateInit2");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  z.avail_in = static_cast<uInt>(compressed.size());
  z.next_out = reinterpret_cast<Bytef*>(out);
  z.avail_out = static_cast<uInt>(size);
  const int rc = inflate(&z, Z_FINISH);
  const std::size_t produced = z.total_out;
  inflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("zlib inflate failed");
  return produced;
}

// Takes the low count bits of value and ignores those above. On an empty writer, bits(5, 3) leaves
// acc_ at 5 and used_ at 3; bits(1, 1) then makes acc_ 13. A count of 0 writes nothing, which
// symbols without extra bits rely on.
void BitWriter::bits(std::uint32_t value, int count) {
  for (int i = 0; i < count; ++i) {
    acc_ |= ((value >> i) & 1u) << used_;
    if (++used_ == 8) {
      out_.push_back(static_cast<char>(acc_));
      acc_ = 0;
      used_ = 0;
    }
  }
}

// Sends single bits from the top down, because bits() alone would reverse the code: code(1, 3)
// writes 0, 0, 1 and leaves 4 in an empty acc_.
void BitWriter::code(std::uint32_t code, int length) {
  for (int i = length - 1; i >= 0; --i) bits((code >> i) & 1u, 1);
}

void BitWriter::align() {
  if (used_ != 0) bits(0, 8 - used_);
}

// Does not align first: with bits pending, the value straddles two output bytes.
void BitWriter::byte(std::uint8_t value) { bits(value, 8); }

// The fixed literal/length code of RFC 1951 section 3.2.6.
void BitWriter::fixed_literal(unsigned symbol) {
  if (symbol <= 143) {
    code(0x30 + symbol, 8);
  } else if (symbol <= 255) {
    code(0x190 + (symbol - 144), 9);
  } else if (symbol <= 279) {
    // End of block, symbol 256, comes out as seven zero bits.
    code(symbol - 256, 7);
  } else {
    code(0xC0 + (symbol - 280), 8);
  }
}

// Searching from the top makes 258 use symbol 285 with no extra bits, although 284 with extra
// value 31 would also reach it. Length 257 gives symbol 284 and extra value 30 in five bits. The
// search needs a length of at least 3 to stop.
void BitWriter::fixed_length(unsigned length) {
  int i = 28;
  while (length_base[i] > length) --i;
  fixed_literal(257 + static_cast<unsigned>(i));
  bits(length - length_base[i], length_extra[i]);
}

// Distance 100 stops at base 97, so code 13 is written, then 3 in five extra bits. Distance 0 has
// no base to stop at.
void BitWriter::fixed_distance(unsigned distance) {
  int i = 29;
  while (dist_base[i] > distance) --i;
  fixed_distance_code(static_cast<unsigned>(i));
  bits(distance - dist_base[i], dist_extra[i]);
}

// Also writes codes 30 and 31, which have no distance and which fixed_distance never picks.
void BitWriter::fixed_distance_code(unsigned c) { code(c, 5); }

void BitWriter::dynamic_header(bool final, unsigned litlen_count, unsigned dist_count,
                               const std::vector<CodeLengthItem>& items) {
  bits(final ? 1 : 0, 1);
  bits(2, 2);                  // BTYPE: dynamic
  bits(litlen_count - 257, 5);  // HLIT
  bits(dist_count - 1, 5);      // HDIST
  bits(19 - 4, 4);              // HCLEN: all 19 code-length code lengths follow
  // The format sends these lengths in a shuffled order, but as all 19 are equal the order makes no
  // difference.
  for (int i = 0; i < 19; ++i) bits(5, 3);
  for (const CodeLengthItem& item : items) {
    code(item.symbol, 5);
    if (item.symbol == 16) bits(item.extra, 2);
    if (item.symbol == 17) bits(item.extra, 3);
    if (item.symbol == 18) bits(item.extra, 7);
  }
}

// Both lists form one run of symbols, as the format wants. Lengths must stay at 15 or less, since
// 16 to 18 would be written as repeat symbols with extra value 0.
void BitWriter::dynamic_header(bool final, const std::vector<std::uint8_t>& litlen, const std::vector<std::uint8_t>& dist) {
  std::vector<CodeLengthItem> items;
  for (const std::uint8_t len : litlen) items.push_back({len});
  for (const std::uint8_t len : dist) items.push_back({len});
  dynamic_header(final, static_cast<unsigned>(litlen.size()), static_cast<unsigned>(dist.size()), items);
}

// Lengths {2, 1, 3, 3} give first codes 0, 2 and 6 for one, two and three bits, so the result is
// {2, 0, 6, 7}. A length must not exceed 15, the last index of the arrays.
std::vector<std::uint32_t> canonical_codes(const std::vector<std::uint8_t>& lengths) {
  unsigned count[16] = {};
  for (const std::uint8_t len : lengths) ++count[len];
  // Symbols without a code must not count, or a single one would make the one-bit codes start at
  // 2.
  count[0] = 0;
  std::uint32_t next[16] = {};
  std::uint32_t code = 0;
  for (int bits = 1; bits < 16; ++bits) {
    code = (code + count[bits - 1]) << 1;
    next[bits] = code;
  }
  std::vector<std::uint32_t> codes(lengths.size(), 0);
  for (std::size_t s = 0; s < lengths.size(); ++s) {
    if (lengths[s] != 0) codes[s] = next[lengths[s]]++;
  }
  return codes;
}

// Works on a copy and leaves the pending bits alone, so writing can go on afterwards.
Bytes BitWriter::finish() {
  Bytes out = out_;
  if (used_ != 0) out.push_back(static_cast<char>(acc_));
  return out;
}

}  // namespace ksn::test
