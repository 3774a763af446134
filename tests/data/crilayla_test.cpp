// CRILAYLA: hand-made streams, the length-field sequence, round trips through the project's
// compressor, and damaged input that must fail without leaving the buffers.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "data/crilayla.hpp"
#include "data/task_pool.hpp"
#include "support/crilayla_writer.hpp"
#include "support/sample_data.hpp"
#include "support/exact_buffer.hpp"
#include "support/expect_error.hpp"

namespace ksn {
namespace {

using test::random_bytes;

using test::CrilaylaCommands;
using test::ExactBuffer;

constexpr std::array<CrilaylaLoop, 3> every_loop = {CrilaylaLoop::portable, CrilaylaLoop::bmi2, CrilaylaLoop::avx2};

// Puts the loop in use back when it goes out of scope, also when a failed assertion returns early.
class KeepLoop {
 public:
  KeepLoop() : before_(crilayla_loop()) {}
  ~KeepLoop() { set_crilayla_loop(before_); }
  KeepLoop(const KeepLoop&) = delete;
  KeepLoop& operator=(const KeepLoop&) = delete;
  CrilaylaLoop before() const { return before_; }

 private:
  CrilaylaLoop before_;
};

// Unpacks with every inner loop the processor has; they must agree on the bytes or on failing.
// Returns the bytes, or throws the first loop's error.
Bytes unpack(std::string_view packed) {
  const ExactBuffer buffer(packed);
  const KeepLoop keep;
  std::optional<Bytes> first;
  std::optional<std::string> first_error;
  bool any = false;
  for (const CrilaylaLoop loop : every_loop) {
    if (!set_crilayla_loop(loop)) continue;
    std::optional<Bytes> got;
    std::optional<std::string> error;
    try {
      got = crilayla_decompress(buffer.view());
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    if (!any) {
      first = std::move(got);
      first_error = std::move(error);
      any = true;
    } else {
      EXPECT_EQ(got.has_value(), first.has_value()) << "the loops disagree on failing";
      if (got && first) {
        EXPECT_TRUE(*got == *first) << "the loops give different bytes";
      }
    }
  }
  if (first_error) throw std::runtime_error(*first_error);
  return *first;
}

// 256 bytes 00 01 02 ... FF: the raw prefix of the hand-made inputs.
Bytes counting_prefix() {
  Bytes p(256, '\0');
  for (int i = 0; i < 256; ++i) p[i] = static_cast<char>(i);
  return p;
}

// ---- hand-made inputs: every bit worked out from the format's description ----

// Reading order of the bits (the stream read from its last byte, each byte from the top bit):
//   0 01100001   literal 'a' -> position 264
//   0 01100010   literal 'b' -> 263
//   0 01100011   literal 'c' -> 262
//   0 01100100   literal 'd' -> 261
//   1 0000000000001 10   copy, d = 1 (source 4 above), length 3 + 2 = 5 -> 260..256
//   0000         padding
// In reading order the bytes are 30 98 8C 66 48 00 60; stored backwards.
const Bytes hand_distance_one = Bytes(
    "CRILAYLA"
    "\x09\x00\x00\x00"  // n = 9
    "\x07\x00\x00\x00"  // c = 7
    "\x60\x00\x48\x66\x8C\x98\x30",  // stream
    23) + counting_prefix();

// Reading order:
//   0 01100011, 0 01100010, 0 01100001   literals 'c' 'b' 'a' -> positions 271, 270, 269
//   1 0000000000000 11 111 00000          copy, d = 0, length 3 + 3 + 7 + 0 = 13 -> 268..256
//   0                                     padding
// In reading order 31 98 8C 30 00 7C 00.
const Bytes hand_length_fields = Bytes(
    "CRILAYLA"
    "\x10\x00\x00\x00"  // n = 16
    "\x07\x00\x00\x00"  // c = 7
    "\x00\x7C\x00\x30\x8C\x98\x31",
    23) + counting_prefix();

TEST(CrilaylaHandMade, CopyFromFourAbove) {
  EXPECT_EQ(unpack(hand_distance_one), counting_prefix() + "adcbadcba");
  EXPECT_EQ(crilayla_unpacked_size(hand_distance_one), 256u + 9u);
}

TEST(CrilaylaHandMade, LengthFieldsThreeSevenZero) {
  EXPECT_EQ(unpack(hand_length_fields), counting_prefix() + "cabcabcabcabcabc");
}

// The writer's own command encoding must give the same bytes as the hand-made streams.
TEST(CrilaylaHandMade, WriterAgreesWithTheHandMadeStreams) {
  const Bytes one = CrilaylaCommands().text("dcba").copy(1, 5).stream();
  EXPECT_EQ(test::crilayla_assemble(counting_prefix(), 9, one), hand_distance_one);
  const Bytes fields = CrilaylaCommands().text("abc").copy(0, 13).stream();
  EXPECT_EQ(test::crilayla_assemble(counting_prefix(), 16, fields), hand_length_fields);
  EXPECT_EQ(test::crilayla_length_fields(13), (std::vector<std::uint32_t>{3, 7, 0}));
}

// ---- passthrough and empty ----

TEST(CrilaylaPassthrough, NotPackedComesBackUnchanged) {
  const Bytes cases[] = {
      "", "C", "CRILAYL", Bytes("\0\0\0\0\0\0\0\0\0", 9), "crilayla-lower-case-is-not-the-magic",
      "CRILAYLB" + Bytes(300, 'x'), "XCRILAYLA" + Bytes(300, 'x'),
  };
  for (const Bytes& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c));
    EXPECT_EQ(unpack(c), c);
    EXPECT_FALSE(crilayla_unpacked_size(c).has_value());
  }
}

TEST(CrilaylaPassthrough, ZeroCountGivesThePrefixAndReadsNoBit) {
  EXPECT_EQ(unpack(test::crilayla_assemble(counting_prefix(), 0, "")), counting_prefix());
  // A stream is there but nothing asks for it.
  EXPECT_EQ(unpack(test::crilayla_assemble(counting_prefix(), 0, "\xFF\xFF\xFF")), counting_prefix());
}

// ---- length fields: every boundary where another field starts ----

class CrilaylaLengths : public testing::TestWithParam<std::uint64_t> {};

TEST_P(CrilaylaLengths, RunOfOnePatternFromOneCopy) {
  const std::uint64_t length = GetParam();
  const Bytes stream = CrilaylaCommands().text("xyz").copy(0, length).stream();
  const auto n = static_cast<std::uint32_t>(3 + length);
  Bytes expected_tail;
  for (std::uint64_t i = 0; i < n; ++i) expected_tail.push_back("xyz"[(i + 3 - n % 3) % 3]);
  const Bytes got = unpack(test::crilayla_assemble(counting_prefix(), n, stream));
  ASSERT_EQ(got.size(), 256 + n);
  EXPECT_EQ(got.substr(0, 256), counting_prefix());
  EXPECT_EQ(got.substr(256), expected_tail);
}

// 3, then 2 bits up to 6, 3 bits up to 13, 5 bits up to 44, 8 bits up to 299, then 8 bits again.
INSTANTIATE_TEST_SUITE_P(FieldBoundaries, CrilaylaLengths,
                         testing::Values(3, 4, 5, 6, 7, 12, 13, 14, 43, 44, 45, 298, 299, 300, 553, 554,
                                         555, 4000));

// d = 8191, the largest 13-bit value: the source is 8194 positions above.
TEST(CrilaylaCommandsTest, FarthestBackReference) {
  const Bytes block = random_bytes(8194, 7);
  const Bytes stream = CrilaylaCommands().text(block).copy(8191, 50).stream();
  const Bytes got = unpack(test::crilayla_assemble(counting_prefix(), 8194 + 50, stream));
  EXPECT_EQ(got, counting_prefix() + block.substr(8144, 50) + block);
}

// Literal runs of every length from 0 to 14 between back-references near and far, overlapping
// and not: a run ends at every place in the unpacker's groups of literals, and the last commands
// fall where the stream and the result run out. The expected bytes come from the format's own
// rule, applied one byte at a time.
TEST(CrilaylaCommandsTest, LiteralRunsOfEveryLengthBetweenCopies) {
  const Bytes opening = random_bytes(48, 21);
  const Bytes literals = random_bytes(400, 22);
  const std::uint32_t distances[] = {0, 2, 5, 13, 29, 44};
  const std::uint64_t lengths[] = {3, 5, 8, 12, 19, 40};
  for (int rounds = 1; rounds <= 3; ++rounds) {
    CrilaylaCommands commands;
    commands.text(opening);
    std::vector<std::pair<int, std::pair<std::uint32_t, std::uint64_t>>> steps;  // run, then copy
    std::size_t next = 0;
    std::uint64_t n = opening.size();
    for (int round = 0; round < rounds; ++round) {
      for (int run = 0; run <= 14; ++run) {
        const std::uint32_t d = distances[(run + round) % 6];
        const std::uint64_t length = lengths[(run * 5 + round) % 6];
        for (int k = 0; k < run; ++k) commands.literal(static_cast<std::uint8_t>(literals[next + k]));
        commands.copy(d, length);
        steps.push_back({run, {d, length}});
        next += static_cast<std::size_t>(run);
        n += static_cast<std::uint64_t>(run) + length;
      }
    }
    // The format's rule: literals and copies fill the result from its end downwards.
    Bytes expected = counting_prefix() + Bytes(n, '\0');
    std::size_t at = expected.size();
    for (std::size_t i = opening.size(); i-- > 0;) expected[--at] = opening[i];
    next = 0;
    for (const auto& [run, copy] : steps) {
      for (int k = 0; k < run; ++k) expected[--at] = literals[next++];
      for (std::uint64_t k = 0; k < copy.second; ++k, --at) expected[at - 1] = expected[at - 1 + copy.first + 3];
    }
    ASSERT_EQ(at, 256u);
    const Bytes got = unpack(test::crilayla_assemble(counting_prefix(), static_cast<std::uint32_t>(n), commands.stream()));
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << rounds << " rounds: first difference at "
                                 << std::mismatch(got.begin(), got.end(), expected.begin()).first - got.begin();
  }
}

// Copies from near above, which overlap the bytes they write, for every length up to the 8-bit
// length fields, followed by literals and a far copy so that bytes written below a copy are seen.
// The expected bytes come from the one-bit-at-a-time unpacker of the test support.
TEST(CrilaylaCommandsTest, OverlappingCopiesMatchTheByteRule) {
  const Bytes opening = random_bytes(40, 31);
  for (std::uint32_t distance = 3; distance <= 20; ++distance) {
    for (std::uint64_t length = 3; length <= 300; ++length) {
      const Bytes stream = CrilaylaCommands()
                               .text(opening)
                               .copy(distance - 3, length)
                               .text("xy")
                               .copy(30, 7)
                               .stream();
      const auto n = static_cast<std::uint32_t>(opening.size() + length + 2 + 7);
      const Bytes packed = test::crilayla_assemble(counting_prefix(), n, stream);
      const std::optional<Bytes> expected = test::crilayla_unpack_bit_by_bit(packed);
      ASSERT_TRUE(expected.has_value());
      const Bytes got = unpack(packed);
      ASSERT_TRUE(got == *expected) << "distance " << distance << ", length " << length << ": first difference at "
                                    << std::mismatch(got.begin(), got.end(), expected->begin()).first - got.begin();
    }
  }
}

// Unpacks the commands, which produce n bytes, and compares the result with the one-bit-at-a-time
// unpacker of the test support.
void expect_byte_rule(const CrilaylaCommands& commands, std::uint64_t n) {
  const Bytes packed = test::crilayla_assemble(counting_prefix(), static_cast<std::uint32_t>(n), commands.stream());
  const std::optional<Bytes> expected = test::crilayla_unpack_bit_by_bit(packed);
  ASSERT_TRUE(expected.has_value());
  const Bytes got = unpack(packed);
  ASSERT_EQ(got.size(), expected->size());
  EXPECT_TRUE(got == *expected) << "first difference at "
                                << std::mismatch(got.begin(), got.end(), expected->begin()).first - got.begin();
}

// The same copies and literal runs after an opening longer than the farthest back-reference, where
// the unpacker stops checking each command against the bytes written; and a copy of each length at
// every distance up to 20, each followed by a literal, so that every store of a copy is overwritten
// or seen.
TEST(CrilaylaCommandsTest, CommandsAfterTheFarthestReferenceMatchTheByteRule) {
  const Bytes opening = test::sample_text(9000, 32) + random_bytes(300, 33);
  CrilaylaCommands commands;
  commands.text(opening);
  std::uint64_t n = opening.size();
  for (std::uint32_t distance = 3; distance <= 20; ++distance) {
    for (std::uint64_t length = 3; length <= 60; ++length) {
      commands.copy(distance - 3, length).literal(static_cast<std::uint8_t>(distance * 31 + length));
      n += length + 1;
    }
  }
  const Bytes literals = random_bytes(40, 34);
  for (int run = 0; run <= 14; ++run) {
    for (int k = 0; k < run; ++k) commands.literal(static_cast<std::uint8_t>(literals[(run + k) % 40]));
    commands.copy(static_cast<std::uint32_t>(run * 593), static_cast<std::uint64_t>(3 + run % 11));
    commands.copy(8191, 300 + static_cast<std::uint64_t>(run));
    n += static_cast<std::uint64_t>(run) + 3 + run % 11 + 300 + run;
  }
  expect_byte_rule(commands, n);
}

// Every command kind followed by every kind, past the farthest reference. The unpacker runs two
// short commands at once by their bits together; a copy with an 8-bit length field makes the next
// command start a pair, so each pair of kinds comes once as a pair and once split by a literal.
TEST(CrilaylaCommandsTest, EveryPairOfCommandKindsMatchesTheByteRule) {
  struct Kind {
    std::uint32_t d;  // 0xFFFF: a literal
    std::uint64_t length;
  };
  const Kind literal{0xFFFF, 1};
  const Kind long_copy{90, 50};
  const Kind kinds[] = {literal, {700, 3}, {6000, 5}, {31, 6}, {8191, 12}, {450, 13}, {2, 9}, long_copy};
  const Bytes opening = test::sample_text(9000, 35);
  CrilaylaCommands commands;
  commands.text(opening);
  std::uint64_t n = opening.size();
  std::uint8_t next = 0;
  const auto add = [&](const Kind& k) {
    if (k.d == literal.d) {
      commands.literal(next += 37);
    } else {
      commands.copy(k.d, k.length);
    }
    n += k.length;
  };
  for (const bool split : {false, true}) {
    for (const Kind& first : kinds) {
      for (const Kind& second : kinds) {
        add(long_copy);
        if (split) add(literal);
        add(first);
        add(second);
      }
    }
  }
  expect_byte_rule(commands, n);
}

// A copy from the farthest distance once nearly or just enough bytes are written: short of 8194 its
// source lies beyond the end, and the unpacker must fail as the byte rule does, however many
// commands follow.
TEST(CrilaylaCommandsTest, FarthestReferenceAtTheEdgeOfTheWrittenPart) {
  const Bytes block = random_bytes(8200, 35);
  for (const std::size_t written : {std::size_t{8100}, std::size_t{8170}, std::size_t{8193}, std::size_t{8194},
                                    std::size_t{8195}}) {
    SCOPED_TRACE(written);
    CrilaylaCommands commands;
    commands.text(block.substr(0, written)).copy(8191, 5);
    for (int k = 0; k < 60; ++k) commands.literal(static_cast<std::uint8_t>(k)).copy(20, 4);
    const auto n = static_cast<std::uint32_t>(written + 5 + 60 * 5);
    const Bytes packed = test::crilayla_assemble(counting_prefix(), n, commands.stream());
    const std::optional<Bytes> expected = test::crilayla_unpack_bit_by_bit(packed);
    ASSERT_EQ(expected.has_value(), written >= 8194);
    if (expected) {
      EXPECT_TRUE(unpack(packed) == *expected);
    } else {
      KSN_EXPECT_RUNTIME_ERROR(unpack(packed));
    }
  }
}

// ---- round trips through the compressor ----

// Inputs are made when a test runs, not when the tests are registered.
struct RoundTrip {
  const char* label;
  Bytes (*make)();
};

std::ostream& operator<<(std::ostream& os, const RoundTrip& c) { return os << c.label; }

Bytes runs_and_periods() {
  Bytes runs;
  for (int k = 0; k < 40; ++k) {
    runs += random_bytes(97 + k, static_cast<std::uint32_t>(k));
    runs += Bytes(static_cast<std::size_t>(k * 211), static_cast<char>(k));
    runs += Bytes(static_cast<std::size_t>(k * 5), 'a') + "bcbcbcbcbc";
  }
  return runs;
}

const RoundTrip round_trips[] = {
    {"exactly the prefix", [] { return test::sample_text(256, 3); }},
    {"one byte after the prefix", [] { return test::sample_text(257, 4); }},
    {"short text", [] { return test::sample_text(300, 5); }},
    {"64 KiB of text", [] { return test::sample_text(64 << 10, 6); }},
    {"incompressible", [] { return random_bytes(150000, 8); }},
    {"zeros", [] { return Bytes(100000, '\0'); }},
    {"runs and periods", runs_and_periods},
};

class CrilaylaRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(CrilaylaRoundTrip, UnpacksToTheInput) {
  const Bytes data = GetParam().make();
  const Bytes packed = test::crilayla_pack(data);
  EXPECT_EQ(crilayla_unpacked_size(packed), data.size());
  const Bytes got = unpack(packed);
  ASSERT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data) << "first difference at "
                           << std::mismatch(got.begin(), got.end(), data.begin()).first - got.begin();
}

INSTANTIATE_TEST_SUITE_P(Inputs, CrilaylaRoundTrip, testing::ValuesIn(round_trips));

// The round trips only test back-references if the compressor makes them.
TEST(CrilaylaRoundTripWriter, TextPacksWell) {
  const Bytes text = test::sample_text(1 << 20, 9);
  const Bytes packed = test::crilayla_pack(text);
  EXPECT_LT(packed.size(), text.size() / 2);
  EXPECT_EQ(unpack(packed), text);
}

// ---- damaged input ----

struct Damaged {
  const char* label;
  Bytes packed;
};

std::ostream& operator<<(std::ostream& os, const Damaged& c) { return os << c.label; }

std::vector<Damaged> damaged_inputs() {
  const Bytes prefix = counting_prefix();
  const Bytes good = test::crilayla_pack(test::sample_text(2000, 11));
  const Bytes good_stream = good.substr(16, good.size() - 16 - 256);
  const auto good_n = static_cast<std::uint32_t>(2000 - 256);
  return {
      {"magic only", "CRILAYLA"},
      {"header cut", Bytes("CRILAYLA\x10\x00\x00\x00\x07\x00\x00", 15)},
      {"stream length beyond the input",
       test::crilayla_assemble(prefix, good_n, good_stream, 0xFFFFFFF0)},
      {"stream length one past the input",
       test::crilayla_assemble(prefix, good_n, good_stream, static_cast<std::uint32_t>(good_stream.size() + 257))},
      {"prefix cut by one byte", good.substr(0, good.size() - 1)},
      {"count far beyond what the stream holds", test::crilayla_assemble(prefix, 0xFFFFFFFF, "\x00\x00")},
      {"stream runs out", test::crilayla_assemble(prefix, good_n + 1, good_stream)},
      {"stream runs out inside a literal", test::crilayla_assemble(prefix, 10, hand_distance_one.substr(16, 7))},
      {"empty stream", test::crilayla_assemble(prefix, 1, "")},
      {"first command copies from above the end",
       test::crilayla_assemble(prefix, 3, CrilaylaCommands().copy(0, 3).stream())},
      {"copy from beyond the end after some literals",
       test::crilayla_assemble(prefix, 3 + 3, CrilaylaCommands().text("abc").copy(8191, 3).stream())},
      {"copy runs below position 256",
       test::crilayla_assemble(prefix, 5, CrilaylaCommands().text("abc").copy(0, 3).stream())},
      {"copy runs below the start of the buffer",
       test::crilayla_assemble(prefix, 4, CrilaylaCommands().text("abc").copy(0, 600).stream())},
  };
}

class CrilaylaDamaged : public testing::TestWithParam<Damaged> {};

TEST_P(CrilaylaDamaged, FailsWithARuntimeError) { KSN_EXPECT_RUNTIME_ERROR(unpack(GetParam().packed)); }

INSTANTIATE_TEST_SUITE_P(Inputs, CrilaylaDamaged, testing::ValuesIn(damaged_inputs()));

// Every cut of a packed input fails (or, below eight bytes, is no longer packed).
TEST(CrilaylaDamagedCuts, EveryTruncationFails) {
  const Bytes packed = test::crilayla_pack(test::sample_text(900, 12));
  for (std::size_t cut = 0; cut < packed.size(); ++cut) {
    SCOPED_TRACE(cut);
    const Bytes part = packed.substr(0, cut);
    if (cut < 8) {
      EXPECT_EQ(unpack(part), part);
    } else {
      KSN_EXPECT_RUNTIME_ERROR(unpack(part));
    }
  }
}

// The unpacker gives the bit-by-bit reference's bytes, or fails where the reference finds the
// stream damaged. Answers what the unpacker gave, if anything.
std::optional<Bytes> expect_as_the_byte_rule(const Bytes& packed) {
  const std::optional<Bytes> expected = test::crilayla_unpack_bit_by_bit(packed);
  try {
    Bytes got = unpack(packed);
    EXPECT_TRUE(expected.has_value());
    if (expected) {
      EXPECT_TRUE(got == *expected);
    }
    return got;
  } catch (const std::runtime_error&) {
    EXPECT_FALSE(expected.has_value());
  }
  return std::nullopt;
}

// Flipped stream bytes give the result the byte rule gives, or a runtime error where it finds the
// stream damaged; never a read outside the input.
TEST(CrilaylaDamagedCuts, CorruptedStreamsStayInside) {
  const Bytes packed = test::crilayla_pack(test::sample_text(1500, 13) + random_bytes(500, 14));
  for (std::size_t at = 16; at < packed.size() - 256; ++at) {
    for (const char flip : {'\x01', '\x80', '\xFF'}) {
      SCOPED_TRACE(testing::Message() << "byte " << at << " flipped by " << int(static_cast<unsigned char>(flip)));
      Bytes bad = packed;
      bad[at] = static_cast<char>(bad[at] ^ flip);
      if (const std::optional<Bytes> got = expect_as_the_byte_rule(bad)) {
        EXPECT_EQ(got->size(), 2000u);
      }
    }
  }
}

// The same past the farthest back-reference, where damage must be found by the same rule: the
// stream is read from its end, so its first bytes hold the commands that follow the first 8 KiB.
TEST(CrilaylaDamagedCuts, CorruptedStreamsPastTheFarthestReferenceStayInside) {
  const Bytes data = test::sample_text(12000, 15) + random_bytes(3000, 16) + test::sample_text(3000, 17);
  const Bytes packed = test::crilayla_pack(data);
  const std::size_t stream_end = packed.size() - 256;
  const char flips[] = {'\x01', '\x80', '\xFF', '\x10'};
  for (std::size_t at = 16, k = 0; at < stream_end; at += 5, ++k) {
    const char flip = flips[k % 4];
    SCOPED_TRACE(testing::Message() << "byte " << at << " flipped by " << int(static_cast<unsigned char>(flip)));
    Bytes bad = packed;
    bad[at] = static_cast<char>(bad[at] ^ flip);
    expect_as_the_byte_rule(bad);
  }
}

// ---- one large stream on several threads: pieces and the size threshold forced small ----

// Soft gradients with grain, as painted backgrounds are, behind a palette.
Bytes picture_like(std::size_t size) {
  Bytes out(size, '\0');
  std::uint32_t seed = 5;
  for (std::size_t i = 0; i < size; ++i) {
    seed = seed * 1664525u + 1013904223u;
    out[i] = static_cast<char>(i < 1024 ? i * 7 : (i % 512) / 6 + (i / 512) / 4 + ((seed >> 29) & 3));
  }
  return out;
}

// Blocks that come back 8 KiB later with a few bytes changed: copies from as far as the format
// reaches, across several small pieces.
Bytes far_repeats() {
  Bytes out = random_bytes(8150, 41);
  for (std::uint32_t k = 0; k < 10; ++k) {
    Bytes again = out.substr(out.size() - 8150);
    for (std::size_t i = 0; i < again.size(); i += 997) again[i] = static_cast<char>(again[i] ^ (k + 1));
    out += again;
  }
  return out;
}

// One short pattern over the whole result, broken twice: every piece's bytes come from copies of
// copies of bytes far above it.
Bytes one_long_pattern() {
  Bytes out;
  while (out.size() < 90000) out += "kestrin-";
  out[30000] = '#';
  out[61000] = '$';
  return out;
}

struct SplitCase {
  const char* label;
  Bytes (*make)();
};

const SplitCase split_inputs[] = {
    {"text", [] { return test::sample_text(96 << 10, 51); }},
    {"picture", [] { return picture_like(96 << 10); }},
    {"long runs", runs_and_periods},
    {"far references", far_repeats},
    {"one long pattern", one_long_pattern},
    {"incompressible", [] { return random_bytes(40000, 52); }},
};

struct SplitShape {
  unsigned pieces;
  unsigned candidates;
  int threads;
};

// Few and many pieces (the smallest only a few hundred bytes of the result, so that references
// reach several pieces up), one thread and several, and candidate lists down to one, where most
// pieces go unmet.
constexpr SplitShape split_shapes[] = {
    {2, 32, -1}, {5, 32, 0}, {16, 32, 3}, {40, 32, -1}, {97, 6, 2}, {16, 1, -1}, {23, 2, 0},
};

std::ostream& operator<<(std::ostream& os, const SplitShape& s) {
  return os << s.pieces << " pieces, " << s.candidates << " candidates, " << s.threads << " threads";
}

// The split in that shape, for any result size, with the walk as given: the two that wait reach
// the stitch and the jump from inside a piece whatever the timing.
CrilaylaSplit forced(const SplitShape& shape, CrilaylaWalk walk) {
  CrilaylaSplit split;
  split.walk = walk;
  split.pieces = shape.pieces;
  split.min_size = 0;
  split.candidates = shape.candidates;
  split.threads = shape.threads;
  return split;
}

std::vector<std::pair<SplitShape, CrilaylaWalk>> shapes_and_walks() {
  std::vector<std::pair<SplitShape, CrilaylaWalk>> out;
  for (const SplitShape& shape : split_shapes) {
    for (const CrilaylaWalk walk : {CrilaylaWalk::waits, CrilaylaWalk::waits_then_catches_up,
                                    CrilaylaWalk::waits_for_a_cut_parse, CrilaylaWalk::goes_on}) {
      out.emplace_back(shape, walk);
    }
  }
  return out;
}

const char* walk_name(CrilaylaWalk walk) {
  switch (walk) {
    case CrilaylaWalk::waits: return "waiting";
    case CrilaylaWalk::goes_on: return "going on";
    case CrilaylaWalk::waits_then_catches_up: return "catching up";
    case CrilaylaWalk::waits_for_a_cut_parse: return "cutting parses short";
  }
  return "?";
}

// Every input in every shape gives the byte rule's bytes, with every walk. Across them, with the
// walk waiting, pieces are met at their first candidate, late in their list and not at all, and
// taken both whole in the careful pass and with a body long enough to be resolved on the threads;
// catching up, bodies are taken below a part the walk unpacked itself; and with parses cut short,
// the walk takes their bodies and unpacks the rest of their pieces itself.
TEST(CrilaylaSplit, GivesTheByteRulesBytesInEveryShape) {
  int met_first = 0;
  int met_late = 0;
  int unmet = 0;
  int taken_short = 0;
  int taken_long = 0;
  int jumped_in = 0;
  int cut_and_taken = 0;
  for (const SplitCase& input : split_inputs) {
    const Bytes data = input.make();
    const Bytes packed = test::crilayla_pack(data);
    const std::optional<Bytes> expected = test::crilayla_unpack_bit_by_bit(packed);
    ASSERT_TRUE(expected.has_value());
    ASSERT_TRUE(*expected == data);
    const ExactBuffer buffer(packed);
    const KeepLoop keep;
    std::size_t round = 0;
    for (const auto& [shape, walk] : shapes_and_walks()) {
      // The loops the processor has take turns, so that each parses pieces into symbols.
      if (!set_crilayla_loop(every_loop[round++ % every_loop.size()])) set_crilayla_loop(keep.before());
      SCOPED_TRACE(testing::Message() << input.label << ", " << shape << ", " << walk_name(walk) << ", loop "
                                      << static_cast<int>(crilayla_loop()));
      CrilaylaSplitTrace trace;
      const Bytes got = crilayla_decompress_split(buffer.view(), forced(shape, walk), &trace);
      EXPECT_TRUE(trace.split);
      EXPECT_FALSE(trace.rerun);
      ASSERT_EQ(got.size(), data.size());
      EXPECT_TRUE(got == data) << "first difference at "
                               << std::mismatch(got.begin(), got.end(), data.begin()).first - got.begin();
      for (std::size_t k = 0; walk == CrilaylaWalk::waits_then_catches_up && k < trace.meetings.size(); ++k) {
        jumped_in += trace.taken[k] > 0 && trace.unpacked_first[k] > 0;
      }
      for (std::size_t k = 0; walk == CrilaylaWalk::waits_for_a_cut_parse && k < trace.meetings.size(); ++k) {
        cut_and_taken += trace.cut_short[k] && trace.taken[k] > 0;
      }
      for (std::size_t k = 0; walk == CrilaylaWalk::waits && k < trace.meetings.size(); ++k) {
        const int met = trace.meetings[k];
        met_first += met == 0;
        met_late += met >= 3;
        unmet += met < 0;
        taken_short += trace.taken[k] > 0 && trace.taken[k] <= 8194;
        taken_long += trace.taken[k] > 8194;
      }
    }
  }
  EXPECT_GT(met_first, 0);
  EXPECT_GT(met_late, 0);
  EXPECT_GT(unmet, 0);
  EXPECT_GT(taken_short, 0);
  EXPECT_GT(taken_long, 0);
  EXPECT_GT(jumped_in, 0);
  EXPECT_GT(cut_and_taken, 0);
}

// A damaged stream fails with the error the one-thread unpacker gives, or gives its bytes, in every
// shape: flipped bits in every piece, cut streams, and counts that do not match the stream.
TEST(CrilaylaSplit, DamagedStreamsFailAsOnOneThread) {
  const Bytes data = test::sample_text(40000, 61) + picture_like(20000);
  const Bytes packed = test::crilayla_pack(data);
  const Bytes prefix = packed.substr(packed.size() - 256);
  const Bytes stream = packed.substr(16, packed.size() - 16 - 256);
  const auto n = static_cast<std::uint32_t>(data.size() - 256);
  std::vector<std::pair<std::string, Bytes>> damaged;
  for (std::size_t at = 16, k = 0; at < packed.size() - 256; at += 173, ++k) {
    Bytes bad = packed;
    bad[at] = static_cast<char>(bad[at] ^ (1 << (k % 8)));
    damaged.emplace_back("byte " + std::to_string(at) + " flipped", bad);
  }
  for (const std::size_t keep : {stream.size() - 1, stream.size() / 2, stream.size() / 7}) {
    damaged.emplace_back("stream cut to " + std::to_string(keep),
                         test::crilayla_assemble(prefix, n, stream.substr(stream.size() - keep)));
  }
  for (const std::uint32_t count : {n + 1, n + 5000, n - 1, n / 2}) {
    damaged.emplace_back("count " + std::to_string(count), test::crilayla_assemble(prefix, count, stream));
  }
  CrilaylaSplit one;
  one.pieces = 1;
  for (const auto& [label, bad] : damaged) {
    const ExactBuffer buffer(bad);
    std::optional<Bytes> serial;
    const std::string serial_error = test::error_of([&] { serial = crilayla_decompress_split(buffer.view(), one); });
    const std::optional<Bytes> expected = test::crilayla_unpack_bit_by_bit(bad);
    ASSERT_EQ(serial.has_value(), expected.has_value()) << label;
    for (const auto& shape_and_walk : shapes_and_walks()) {
      // Not a structured binding: the lambda below captures both, which clang 14 does not allow.
      const SplitShape& shape = shape_and_walk.first;
      const CrilaylaWalk walk = shape_and_walk.second;
      SCOPED_TRACE(testing::Message() << label << ", " << shape << ", " << walk_name(walk));
      std::optional<Bytes> got;
      const std::string error =
          test::error_of([&] { got = crilayla_decompress_split(buffer.view(), forced(shape, walk)); });
      EXPECT_EQ(error, serial_error);
      if (got && serial) {
        EXPECT_TRUE(*got == *serial);
      }
    }
  }
}

// ---- what the split holds beside its result, on inputs of about 1 MB ----

// A packed input and what it unpacks to: every byte of `data`, or `zeros` of them.
struct Generated {
  Bytes packed;
  Bytes data;
  std::size_t zeros = 0;
};

Generated packed_by_the_writer(Bytes data) {
  Bytes packed = test::crilayla_pack(data);
  return {std::move(packed), std::move(data)};
}

// Zeros at the ratio the writer's copies give, or at the format's full ratio.
Generated zero_runs(std::uint64_t length, std::size_t stream_bytes) {
  Bytes packed = test::crilayla_zero_runs(length, stream_bytes);
  const auto size = static_cast<std::size_t>(*crilayla_unpacked_size(packed));
  return {std::move(packed), {}, size};
}

struct BoundCase {
  const char* label;
  Generated (*make)();
  bool splits;  // where the pool has a thread beside the caller's
};

const BoundCase bound_cases[] = {
    {"text", [] { return packed_by_the_writer(test::sample_text(3400u << 10, 81)); }, true},
    {"picture", [] { return packed_by_the_writer(picture_like(1800u << 10)); }, true},
    {"text between runs of zeros",
     [] {
       const Bytes text = test::sample_text(2600u << 10, 82);
       Bytes data;
       for (std::size_t at = 0; at < text.size(); at += 4096) data += text.substr(at, 4096) + Bytes(8192, '\0');
       return packed_by_the_writer(std::move(data));
     },
     true},
    // Copies as long as the writer makes them, and one copy of the whole result, every length
    // field but the last all ones: 255 and 267 MB out of 1 MB, which one thread writes faster.
    {"runs of 64 KiB", [] { return zero_runs(1u << 16, 1u << 20); }, false},
    {"one run", [] { return zero_runs(44 + 255 * ((1u << 20) - 8), 1u << 20); }, false},
};

// Whatever the stream's shape, the symbol buffers of a split hold at most two fifths of the result
// (so that the unpacker holds under one and a half times its result); streams of long runs, which
// splitting cannot speed up, are not split.
TEST(CrilaylaSplit, HoldsLittleBesideItsResultInEveryShape) {
  for (const BoundCase& shape : bound_cases) {
    SCOPED_TRACE(shape.label);
    const Generated input = shape.make();
    ASSERT_GT(input.packed.size(), 900u << 10);
    ASSERT_LT(input.packed.size(), 1200u << 10);
    const ExactBuffer buffer(input.packed);
    CrilaylaSplitTrace trace;
    const Bytes got = crilayla_decompress_split(buffer.view(), CrilaylaSplit{}, &trace);
    if (input.zeros != 0) {
      ASSERT_EQ(got.size(), input.zeros);
      const Bytes none(1u << 16, '\0');
      for (std::size_t at = 0; at < got.size(); at += none.size()) {
        const std::size_t size = std::min(none.size(), got.size() - at);
        ASSERT_EQ(std::memcmp(got.data() + at, none.data(), size), 0) << "at " << at;
      }
    } else {
      EXPECT_TRUE(got == input.data);
    }
    EXPECT_EQ(trace.split, shape.splits && TaskPool::helper_limit() > 0);
    EXPECT_LE(trace.working_bytes * 5, got.size() * 2) << trace.working_bytes << " bytes beside " << got.size();
    EXPECT_FALSE(trace.rerun);
  }
}

}  // namespace
}  // namespace ksn
