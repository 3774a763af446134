#include "data/inflate.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/deflate_streams.hpp"
#include "support/exact_buffer.hpp"
#include "support/expect_error.hpp"
#include "support/sample_data.hpp"

namespace ksn {
namespace {

using test::BitWriter;

constexpr std::uint64_t no_limit = std::numeric_limits<std::uint64_t>::max();

// Decodes from a heap copy with nothing after it, so that a read one byte past the input is an
// AddressSanitizer report rather than a read of the string's terminator.
Bytes inflate_exact(std::string_view stream, std::uint64_t expected = 0, std::uint64_t limit = no_limit) {
  const test::ExactBuffer input(stream);
  return inflate_raw(input.view(), expected, limit);
}

#define EXPECT_INFLATE_ERROR(stream, text) KSN_EXPECT_ERROR(inflate_exact(stream), text)

constexpr const char* bad = "bad compressed data";
constexpr const char* early = "compressed data ends early";

// Inputs of the kinds the executable's segments hold: text, tables of small numbers, noise, runs.
Bytes text_like(std::size_t size) { return test::sample_text(size, 7); }

Bytes table_like(std::size_t size) {
  std::mt19937 rng(11);
  Bytes out;
  for (std::size_t i = 0; out.size() < size; ++i) {
    const std::uint32_t v = static_cast<std::uint32_t>(i * 16 + (rng() % 3));
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>(v >> (8 * k)));
  }
  out.resize(size);
  return out;
}

Bytes noise(std::size_t size) { return test::random_bytes(size, 3); }

Bytes runs(std::size_t size) {
  std::mt19937 rng(5);
  Bytes out;
  while (out.size() < size) out.append(1 + rng() % 600, static_cast<char>('a' + rng() % 3));
  out.resize(size);
  return out;
}

// Text with repeats from the far end of the 32 KiB window.
Bytes far_repeats(std::size_t size) {
  const Bytes block = noise(32768);
  Bytes out;
  while (out.size() < size) out += block;
  out.resize(size);
  return out;
}

struct ZlibCase {
  const char* name;
  Bytes (*make)(std::size_t);
  std::size_t size;
};

const ZlibCase zlib_inputs[] = {
    {"text", text_like, 200000}, {"table", table_like, 100000}, {"noise", noise, 70000},
    {"runs", runs, 150000},      {"far", far_repeats, 120000},  {"tiny", text_like, 1},
    {"empty", text_like, 0},
};

// zlib's encoder at every level and strategy, so stored, fixed and dynamic blocks, long and short
// codes, and every distance range are all produced by an encoder that is not ours.
class InflateZlib : public testing::TestWithParam<std::tuple<int, int, int>> {};

TEST_P(InflateZlib, DecodesWhatZlibEncodes) {
  const auto [input, level, strategy] = GetParam();
  const ZlibCase& c = zlib_inputs[input];
  const Bytes plain = c.make(c.size);
  const Bytes stream = test::raw_deflate(plain, level, strategy);
  EXPECT_EQ(inflate_exact(stream, plain.size()), plain) << c.name;
  // The expected size only reserves: too small, none or too large give the same bytes.
  EXPECT_EQ(inflate_exact(stream, plain.size() / 3), plain) << c.name;
  EXPECT_EQ(inflate_exact(stream, 0), plain) << c.name;
  EXPECT_EQ(inflate_exact(stream, plain.size() * 2 + 1000), plain) << c.name;
}

std::string zlib_case_name(const testing::TestParamInfo<std::tuple<int, int, int>>& info) {
  static const char* strategies[] = {"default", "filtered", "huffman", "rle", "fixed"};
  return std::string(zlib_inputs[std::get<0>(info.param)].name) + "_level" + std::to_string(std::get<1>(info.param)) +
         "_" + strategies[std::get<2>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Levels, InflateZlib,
                         testing::Combine(testing::Range(0, 7), testing::Values(0, 1, 6, 9), testing::Values(0)),
                         zlib_case_name);
INSTANTIATE_TEST_SUITE_P(Strategies, InflateZlib,
                         testing::Combine(testing::Range(0, 7), testing::Values(6), testing::Values(1, 2, 3, 4)),
                         zlib_case_name);

// Streams made bit by bit for the cases an encoder never writes.
struct HandCase {
  const char* name;
  Bytes (*stream)();
  const char* output;  // nullptr when the stream must fail
  const char* error;
};

void PrintTo(const HandCase& c, std::ostream* os) { *os << c.name; }

Bytes stored(std::uint16_t length, std::uint16_t complement, std::string_view data, bool final = true) {
  BitWriter w;
  w.bits(final ? 1 : 0, 1);
  w.bits(0, 2);
  w.align();
  w.bits(length, 16);
  w.bits(complement, 16);
  for (const char c : data) w.byte(static_cast<std::uint8_t>(c));
  return w.finish();
}

Bytes fixed_with(void (*body)(BitWriter&)) {
  BitWriter w;
  w.bits(1, 1);  // final
  w.bits(1, 2);  // fixed code
  body(w);
  return w.finish();
}

void literals(BitWriter& w, std::string_view text) {
  for (const char c : text) w.fixed_literal(static_cast<unsigned char>(c));
}

const HandCase hand_cases[] = {
    {"EmptyInput", [] { return Bytes(); }, nullptr, early},
    {"StoredEmpty", [] { return stored(0, 0xFFFF, ""); }, "", nullptr},
    {"StoredComplementNotCompared", [] { return stored(3, 0x1234, "abc"); }, "abc", nullptr},
    {"StoredRunsPastInput", [] { return stored(5, 0xFFFA, "abc"); }, nullptr, early},
    {"StoredHeaderCut", [] { return stored(3, 0xFFFC, "abc").substr(0, 3); }, nullptr, early},
    {"FixedOnlyEndOfBlock", [] { return fixed_with([](BitWriter& w) { w.fixed_literal(256); }); }, "", nullptr},
    {"DistanceEqualToOutput",
     [] {
       return fixed_with([](BitWriter& w) {
         literals(w, "abc");
         w.fixed_length(4);
         w.fixed_distance(3);
         w.fixed_literal(256);
       });
     },
     "abcabca", nullptr},
    {"DistanceBeyondOutput",
     [] {
       return fixed_with([](BitWriter& w) {
         literals(w, "abc");
         w.fixed_length(3);
         w.fixed_distance(4);
         w.fixed_literal(256);
       });
     },
     nullptr, bad},
    {"BlockType3",
     [] {
       BitWriter w;
       w.bits(1, 1);
       w.bits(3, 2);
       w.bits(0, 16);
       return w.finish();
     },
     nullptr, bad},
    {"FixedSymbol286", [] { return fixed_with([](BitWriter& w) { w.fixed_literal(286); w.bits(0, 16); }); }, nullptr, bad},
    {"FixedSymbol287", [] { return fixed_with([](BitWriter& w) { w.fixed_literal(287); w.bits(0, 16); }); }, nullptr, bad},
    {"FixedDistanceCode30",
     [] {
       return fixed_with([](BitWriter& w) {
         literals(w, "a");
         w.fixed_length(3);
         w.fixed_distance_code(30);
         w.bits(0, 16);
       });
     },
     nullptr, bad},
    // A bit-at-a-time reader would look for a longer code and run out of input first.
    {"FixedDistanceCode31AtTheEnd",
     [] {
       return fixed_with([](BitWriter& w) {
         literals(w, "a");
         w.fixed_length(3);
         w.fixed_distance_code(31);
       });
     },
     nullptr, early},
    {"MissingEndOfBlock", [] { return fixed_with([](BitWriter& w) { literals(w, "abc"); }); }, nullptr, early},
    {"NoFinalBlock", [] { return stored(2, 0xFFFD, "ab", false); }, nullptr, early},
    {"DataAfterFinalBlockIgnored", [] { return stored(2, 0xFFFD, "ab") + Bytes("\xFF\x00garbage", 9); }, "ab", nullptr},
    {"MatchReachesIntoEarlierBlock",
     [] {
       Bytes s = stored(4, 0xFFFB, "wxyz", false);
       BitWriter w;
       w.bits(1, 1);
       w.bits(1, 2);
       w.fixed_length(6);
       w.fixed_distance(4);
       w.fixed_literal(256);
       return s + w.finish();
     },
     "wxyzwxyzwx", nullptr},
};

class InflateHandMade : public testing::TestWithParam<HandCase> {};

TEST_P(InflateHandMade, DecodesOrFails) {
  const HandCase& c = GetParam();
  const Bytes stream = c.stream();
  if (c.error != nullptr) {
    EXPECT_INFLATE_ERROR(stream, c.error);
  } else if (c.output != nullptr) {
    EXPECT_EQ(inflate_exact(stream), c.output);
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, InflateHandMade, testing::ValuesIn(hand_cases),
                         [](const testing::TestParamInfo<HandCase>& info) { return std::string(info.param.name); });

TEST(Inflate, Length258AtDistance1RepeatsTheLastByte) {
  const Bytes stream = fixed_with([](BitWriter& w) {
    literals(w, "qx");
    w.fixed_length(258);
    w.fixed_distance(1);
    w.fixed_literal(256);
  });
  EXPECT_EQ(inflate_exact(stream), "q" + Bytes(259, 'x'));
}

// Many matches in one fixed block, long enough for the fast loop, covering every distance below 9
// (the short-distance copies) and lengths across a copy word.
TEST(Inflate, OverlappingMatchesAtEveryShortDistance) {
  BitWriter w;
  w.bits(1, 1);
  w.bits(1, 2);
  Bytes expected;
  for (int round = 0; round < 40; ++round) {
    for (unsigned dist = 1; dist <= 9; ++dist) {
      const Bytes seed = "0123456789abcdefghij";
      literals(w, seed);
      expected += seed;
      const unsigned length = 3 + (round * 7 + dist * 13) % 40;
      w.fixed_length(length);
      w.fixed_distance(dist);
      for (unsigned i = 0; i < length; ++i) expected.push_back(expected[expected.size() - dist]);
    }
  }
  w.fixed_literal(256);
  EXPECT_EQ(inflate_exact(w.finish()), expected);
}

// Dynamic header limits: 286 literal/length and 30 distance codes are the most allowed.
struct HeaderCase {
  const char* name;
  unsigned litlen_count;
  unsigned dist_count;
  const char* error;  // nullptr: decodes to "A"
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class InflateDynamicCounts : public testing::TestWithParam<HeaderCase> {};

TEST_P(InflateDynamicCounts, LimitsOnTheCounts) {
  const HeaderCase& c = GetParam();
  // Every literal/length symbol and every distance gets a nine- or five-bit code.
  std::vector<std::uint8_t> litlen(c.litlen_count, 9);
  std::vector<std::uint8_t> dist(c.dist_count, 5);
  BitWriter w;
  w.dynamic_header(true, litlen, dist);
  const auto codes = test::canonical_codes(litlen);
  w.code(codes['A'], 9);
  w.code(codes[256], 9);
  w.bits(0, 16);
  if (c.error == nullptr) {
    EXPECT_EQ(inflate_exact(w.finish()), "A");
  } else {
    EXPECT_INFLATE_ERROR(w.finish(), c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, InflateDynamicCounts,
                         testing::Values(HeaderCase{"Least", 257, 1, nullptr}, HeaderCase{"Most", 286, 30, nullptr},
                                         HeaderCase{"Litlen287", 287, 30, bad}, HeaderCase{"Litlen288", 288, 1, bad},
                                         HeaderCase{"Dist31", 286, 31, bad}, HeaderCase{"Dist32", 257, 32, bad}),
                         [](const testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

// Code-length runs: 16 repeats the previous length, 17 and 18 write zeros; none may pass the total.
TEST(InflateCodeLengths, RunsFillTheLengths) {
  // 65 zeros, 'A' = 3, three repeats of it for 'B' 'C' 'D', 138 + 49 zeros up to 255, 256 = 2, and
  // one distance length of 0.
  BitWriter w;
  w.dynamic_header(true, 257, 1, {{18, 65 - 11}, {3}, {16, 0}, {18, 138 - 11}, {18, 49 - 11}, {2}, {0}});
  std::vector<std::uint8_t> litlen(257, 0);
  litlen['A'] = litlen['B'] = litlen['C'] = litlen['D'] = 3;
  litlen[256] = 2;
  const auto codes = test::canonical_codes(litlen);
  for (const char c : std::string("DCBA")) w.code(codes[static_cast<unsigned char>(c)], 3);
  w.code(codes[256], 2);
  EXPECT_EQ(inflate_exact(w.finish()), "DCBA");
}

TEST(InflateCodeLengths, RepeatWithoutPreviousLengthFails) {
  BitWriter w;
  w.dynamic_header(true, 257, 1, {{16, 0}});
  w.bits(0, 32);
  EXPECT_INFLATE_ERROR(w.finish(), bad);
}

TEST(InflateCodeLengths, RunPastTheTotalFails) {
  for (const unsigned symbol : {16u, 17u, 18u}) {
    BitWriter w;
    std::vector<BitWriter::CodeLengthItem> items(256, {8});
    items.push_back({symbol, 0});  // 3 (or 11) lengths where only 2 remain
    w.dynamic_header(true, 257, 1, items);
    w.bits(0, 32);
    EXPECT_INFLATE_ERROR(w.finish(), bad) << symbol;
  }
}

// Canonical codes that are not complete are decoded as a bit-by-bit reader would decode them.
TEST(InflateCodes, OverSubscribedCodeKeepsTheCodesThatFit) {
  // 'A' and 256 have length 1, 'B' length 2: 'A' is 0, 256 is 1, and 'B' (code 4 in two bits) does
  // not exist.
  std::vector<std::uint8_t> litlen(257, 0);
  litlen['A'] = 1;
  litlen['B'] = 2;
  litlen[256] = 1;
  BitWriter w;
  w.dynamic_header(true, litlen, {5});
  w.code(0, 1);
  w.code(0, 1);
  w.code(1, 1);
  EXPECT_EQ(inflate_exact(w.finish()), "AA");
}

TEST(InflateCodes, IncompleteCodeFailsOnAMissingPattern) {
  // 'A' is 00, 256 is 01; patterns starting with 1 belong to no code.
  std::vector<std::uint8_t> litlen(257, 0);
  litlen['A'] = 2;
  litlen[256] = 2;
  BitWriter w;
  w.dynamic_header(true, litlen, {5});
  w.code(0, 2);
  const Bytes prefix = w.finish();
  w.code(1, 1);
  w.bits(0, 15);  // fifteen more bits: a bit-by-bit reader gives up within them
  EXPECT_INFLATE_ERROR(w.finish(), bad);
  // Without those bits a bit-by-bit reader runs out of input before it gives up.
  BitWriter cut;
  cut.dynamic_header(true, litlen, {5});
  cut.code(0, 2);
  cut.code(1, 1);
  EXPECT_INFLATE_ERROR(cut.finish(), early);
  EXPECT_INFLATE_ERROR(prefix, early);
}

TEST(InflateCodes, MatchWithNoDistanceCodesFails) {
  std::vector<std::uint8_t> litlen(258, 0);
  litlen['A'] = 1;
  litlen[257] = 1;  // length 3
  BitWriter w;
  w.dynamic_header(true, litlen, {0});
  w.code(0, 1);
  w.code(1, 1);
  w.bits(0, 20);
  EXPECT_INFLATE_ERROR(w.finish(), bad);
}

// Codes of every length from 1 to 15, so that the longest go through the second-level tables, in a
// block long enough for the fast loop and ending in the careful one.
TEST(InflateCodes, CodesOfEveryLength) {
  // Symbols 'a'..'n' get lengths 1..14, 'o' and 256 length 15: a complete code.
  std::vector<std::uint8_t> litlen(257, 0);
  for (int i = 0; i < 14; ++i) litlen['a' + i] = static_cast<std::uint8_t>(i + 1);
  litlen['o'] = 15;
  litlen[256] = 15;
  const auto codes = test::canonical_codes(litlen);
  BitWriter w;
  w.dynamic_header(true, litlen, {5});
  Bytes expected;
  std::mt19937 rng(9);
  for (int i = 0; i < 5000; ++i) {
    const char c = static_cast<char>('a' + rng() % 15);
    expected.push_back(c);
    w.code(codes[static_cast<unsigned char>(c)], litlen[static_cast<unsigned char>(c)]);
  }
  w.code(codes[256], 15);
  EXPECT_EQ(inflate_exact(w.finish()), expected);
}

// Stored blocks right after Huffman blocks decoded by the fast loop, whose bit buffer then holds
// bytes read ahead that the stored block must get back, and Huffman blocks after stored ones.
TEST(InflateBlocks, StoredAndHuffmanBlocksInTurn) {
  const std::vector<std::pair<Bytes, int>> pieces = {
      {text_like(50000), 6}, {noise(3000), 0}, {runs(20000), 1}, {Bytes(), 0},
      {text_like(777), 9},   {noise(70000), 0}, {table_like(40000), 6},
  };
  Bytes plain;
  for (const auto& piece : pieces) plain += piece.first;
  const Bytes stream = test::raw_deflate_pieces(pieces);
  EXPECT_EQ(inflate_exact(stream, plain.size()), plain);
  EXPECT_EQ(inflate_exact(stream, 0), plain);
}

// Every proper prefix of a valid stream ends early: the decoder never takes a missing bit for a zero.
TEST(InflateTruncation, EveryPrefixEndsEarly) {
  const Bytes plain = text_like(3000) + noise(300) + runs(2000);
  for (const Bytes& stream : {test::raw_deflate(plain, 6), test::raw_deflate(plain, 0), test::raw_deflate(plain, 6, 4)}) {
    ASSERT_EQ(inflate_exact(stream), plain);
    for (std::size_t n = 0; n < stream.size(); ++n) {
      EXPECT_INFLATE_ERROR(stream.substr(0, n), early) << "prefix of " << n << " bytes";
    }
  }
}

// Damaged streams fail with one of the two errors or decode to something; never anything else,
// and never outside the buffers (the sanitizers watch).
TEST(InflateDamage, FlippedBytesFailCleanly) {
  const Bytes plain = text_like(20000) + table_like(5000);
  const Bytes stream = test::raw_deflate(plain, 9);
  std::mt19937 rng(1);
  for (int i = 0; i < 1500; ++i) {
    Bytes damaged = stream;
    for (int k = 0; k < 1 + i % 3; ++k) damaged[rng() % damaged.size()] ^= static_cast<char>(1 + rng() % 255);
    try {
      inflate_exact(damaged, plain.size(), plain.size() * 4);
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      EXPECT_TRUE(what == bad || what == early || dynamic_cast<const InflateLimitError*>(&e) != nullptr) << what;
    }
  }
}

TEST(InflateLimit, OutputUpToTheLimitIsAllowed) {
  const Bytes plain = runs(100000);
  const Bytes stream = test::raw_deflate(plain, 6);
  EXPECT_EQ(inflate_exact(stream, 0, plain.size()), plain);
  EXPECT_THROW(inflate_exact(stream, 0, plain.size() - 1), InflateLimitError);
  EXPECT_THROW(inflate_exact(stream, plain.size(), plain.size() - 1), InflateLimitError);
  // A stored block past the limit fails too.
  EXPECT_THROW(inflate_exact(stored(3, 0, "abc"), 0, 2), InflateLimitError);
  EXPECT_EQ(inflate_exact(stored(3, 0, "abc"), 0, 3), "abc");
}

TEST(InflateLimit, ExpectedSizeNeverReservesBeyondTheLimit) {
  // An expected size no machine could reserve: only the limit is reserved.
  EXPECT_EQ(inflate_exact(stored(3, 0, "abc"), std::uint64_t{1} << 62, 16), "abc");
}

TEST(InflateLimit, BombStopsAtTheLimit) {
  const Bytes stream = test::raw_deflate(Bytes(20 << 20, '\0'), 9);  // about 20 KiB
  EXPECT_THROW(inflate_exact(stream, 1 << 20, 1 << 20), InflateLimitError);
}

}  // namespace
}  // namespace ksn
