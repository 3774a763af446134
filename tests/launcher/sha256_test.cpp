// SHA-256 against the standard test vectors, both through the portable implementation and through
// the platform's provider (CNG under Windows), and file digests against sha256sum's.

#include "launcher/sha256.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "sha256_samples.hpp"
#include "support/sample_data.hpp"
#include "support/temp_dir.hpp"

namespace ksn {
namespace {

// The message is a std::string because one of the vectors is built at run time from a million
// letters. Digests are lower-case hex.
struct Vector {
  std::string message;
  const char* digest;
};

// FIPS 180-4 examples and the usual long vectors.
const Vector vectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

// Feeds the hash in pieces of step bytes, the last one cut short by substr: 130 bytes at step 63
// go in as 63, 63 and 4. The step must not be zero, or the loop would never advance. Empty input
// skips the loop and is finished without any add.
std::string portable_digest(std::string_view bytes, std::size_t step) {
  Sha256 hash;
  for (std::size_t at = 0; at < bytes.size(); at += step) {
    const std::string_view piece = bytes.substr(at, step);
    hash.add(std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()));
  }
  const auto digest = hash.finish();
  return hex_digest(digest);
}

TEST(Sha256, StandardVectorsThroughEveryPath) {
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.message.substr(0, 20));
    // Whole, and in pieces that straddle block boundaries in different ways.
    for (const std::size_t step : {std::size_t{1} << 30, std::size_t{1}, std::size_t{63}, std::size_t{65}}) {
      EXPECT_EQ(portable_digest(v.message, step), v.digest) << "step " << step;
    }
    std::size_t position = 0;
    EXPECT_EQ(sha256_memory(v.message, position), v.digest);
    // The position is both input and output: hashing starts there and leaves it at the end of the
    // data.
    EXPECT_EQ(position, v.message.size());
    std::istringstream stream(v.message);
    EXPECT_EQ(sha256_stream(stream), v.digest);
  }
}

// The padding needs one marker byte and an eight-byte length, so 55 bytes still fit one block (55
// + 1 + 8 = 64) and 56 need a second. The same step returns at 119 and 120.
TEST(Sha256, EveryLengthAroundThePaddingBoundary) {
  // Lengths 0 to 130 cover the one-block and two-block paddings; the provider must agree with the
  // portable hash fed one byte at a time.
  const Bytes data = test::random_bytes(130, 9);
  for (std::size_t n = 0; n <= data.size(); ++n) {
    std::size_t position = 0;
    EXPECT_EQ(sha256_memory(std::string_view(data).substr(0, n), position), portable_digest(data.substr(0, n), 1))
        << n;
  }
}

TEST(Sha256, MemoryDigestStartsAtThePosition) {
  const Bytes data = test::random_bytes(5000, 3);
  // The digest must cover only the 3766 bytes from 1234 on, which the separate copy in tail
  // confirms.
  std::size_t position = 1234;
  std::size_t whole_position = 0;
  const std::string tail = data.substr(1234);
  EXPECT_EQ(sha256_memory(data, position), sha256_memory(tail, whole_position));
  EXPECT_EQ(position, data.size());
}

TEST(Sha256, FilesMatchSha256sum) {
  std::ifstream in(KSN_SHA256_REFERENCE);
  ASSERT_TRUE(in.is_open()) << KSN_SHA256_REFERENCE;
  std::map<std::string, std::string> expected;
  std::string digest, name;
  while (in >> digest >> name) expected[name] = digest;

  const test::TempDir dir("sha");
  const auto samples = test::sha256_samples();
  // Equal counts catch a reference file that no longer fits the sample list. A renamed sample
  // fails at expected.at, which throws for an unknown name.
  ASSERT_EQ(expected.size(), samples.size());
  for (const auto& sample : samples) {
    SCOPED_TRACE(sample.name);
    EXPECT_EQ(sha256_file(dir.write(sample.name, sample.bytes)), expected.at(sample.name));
    // Pieces of 1 MiB split the largest sample into three full ones and a rest of 17 bytes.
    EXPECT_EQ(portable_digest(sample.bytes, 1 << 20), expected.at(sample.name));
  }
}

// An empty result means the file could not be read, so it stays distinct from the digest of an
// empty file. Both paths contain characters outside ASCII.
TEST(Sha256, MissingFileHasNoDigestAndEmptyFileHasTheEmptyOne) {
  const test::TempDir dir("sha-ü");
  EXPECT_EQ(sha256_file(dir.file("missing.bin")), "");
  EXPECT_EQ(sha256_file(dir.write("leer/ファイル.bin", "")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace ksn
