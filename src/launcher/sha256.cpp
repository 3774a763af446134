/*
 * Computes SHA-256 digests and writes them as hexadecimal text. The file, stream, memory and
 * executable functions feed a DigestSession piece by piece and end in finish_digest, where a
 * failed session becomes the empty text. The Sha256 class does the arithmetic itself: add gathers
 * input into 64-byte blocks for compress, and finish pads the last block through the same add. Its
 * state carries over from call to call, so the bytes must arrive in order and finish must come
 * last.
 */
#include "launcher/sha256.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "data/executable.hpp"
#include "data/text_path.hpp"

namespace ksn {

namespace {

constexpr std::array<std::uint32_t, 64> round_constants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// n must be 1 to 31, since 0 would shift by the full 32 bits, which is undefined; the callers here
// pass 2 to 25.
constexpr std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

std::uint32_t load_be32(const std::uint8_t* p) {
  // Each byte is widened before its shift, as a promoted int could be shifted into its sign bit.
  // Bytes 61 62 63 80 give 0x61626380.
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::string finish_digest(DigestSession& session) {
  std::array<std::uint8_t, 32> digest{};
  if (!session.finish(digest)) return {};
  return hex_digest(digest);
}

// Hashes through a session in pieces read by next(buffer) until it delivers nothing.
template <typename Next>
std::string hash_pieces(Next next) {
  // Input with no bytes still yields the 64 digits of the empty message, so the empty text stands
  // for failure alone.
  std::unique_ptr<DigestSession> session = open_platform_sha256();
  if (!session) return {};
  std::vector<std::uint8_t> buffer(sha256_piece);
  for (;;) {
    const std::size_t n = next(buffer);
    if (n == 0) break;
    if (!session->add(std::span(buffer.data(), n))) return {};
  }
  return finish_digest(*session);
}

}  // namespace

Sha256::Sha256()
    : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

void Sha256::compress(const std::uint8_t* block) {
  std::array<std::uint32_t, 64> w;
  for (int i = 0; i < 16; ++i) w[i] = load_be32(block + 4 * i);
  // The 16 words of the block are stretched to 64, each from words 2, 7, 15 and 16 places back, so
  // the loop must run upwards. Sums wrap modulo 2^32, as the algorithm requires.
  for (int i = 16; i < 64; ++i) {
    const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  std::uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
  for (int i = 0; i < 64; ++i) {
    const std::uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + round_constants[i] + w[i];
    const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    // The variables move down one place starting from h, so that each takes its neighbour's old
    // value; t1 and t2 were computed beforehand because they need the values from before the move.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // The block's result is added to the state rather than replacing it, which chains each block to
  // the ones before.
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
  state_[4] += e;
  state_[5] += f;
  state_[6] += g;
  state_[7] += h;
}

void Sha256::add(std::span<const std::uint8_t> bytes) {
  length_ += bytes.size();
  std::size_t at = 0;
  // Between calls buffered_ stays below 64. With 40 bytes held and 100 added, 24 complete the
  // block, one block of 64 is compressed straight from the input, and the last 12 are kept.
  if (buffered_ > 0) {
    const std::size_t take = std::min(bytes.size(), buffer_.size() - buffered_);
    std::memcpy(buffer_.data() + buffered_, bytes.data(), take);
    buffered_ += take;
    at = take;
    // All of the input went into the buffer here; going on would overwrite the bytes held.
    if (buffered_ < buffer_.size()) return;
    compress(buffer_.data());
    buffered_ = 0;
  }
  for (; bytes.size() - at >= 64; at += 64) compress(bytes.data() + at);
  std::memcpy(buffer_.data(), bytes.data() + at, bytes.size() - at);
  buffered_ = bytes.size() - at;
}

std::array<std::uint8_t, 32> Sha256::finish() {
  // Taken before the padding goes through add, which raises length_ too.
  const std::uint64_t bits = length_ * 8;
  // Large enough for the longest tail: 56 bytes held need 64 of padding, and the length takes 8
  // more.
  std::array<std::uint8_t, 72> tail{};
  tail[0] = 0x80;
  // Pad to 56 bytes past a block boundary, then the bit length big-endian.
  const std::size_t pad = (buffered_ < 56 ? 56 - buffered_ : 120 - buffered_);
  for (int i = 0; i < 8; ++i) tail[pad + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  // The tail ends exactly on a block boundary, so add compresses everything and state_ is final.
  // For a 3-byte message pad is 53, and 3 + 53 + 8 = 64.
  add(std::span(tail.data(), pad + 8));
  std::array<std::uint8_t, 32> out;
  for (int i = 0; i < 8; ++i) {
    out[4 * i] = static_cast<std::uint8_t>(state_[i] >> 24);
    out[4 * i + 1] = static_cast<std::uint8_t>(state_[i] >> 16);
    out[4 * i + 2] = static_cast<std::uint8_t>(state_[i] >> 8);
    out[4 * i + 3] = static_cast<std::uint8_t>(state_[i]);
  }
  return out;
}

std::string hex_digest(std::span<const std::uint8_t> digest) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(digest.size() * 2);
  for (const std::uint8_t byte : digest) {
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

std::string sha256_stream(std::istream& stream) {
  return hash_pieces([&](std::vector<std::uint8_t>& buffer) -> std::size_t {
    // The last short read sets the stream's fail state but still reports its bytes through gcount;
    // the call after it ends the loop here.
    if (!stream) return 0;
    stream.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
    return static_cast<std::size_t>(stream.gcount());
  });
}

std::string sha256_file(const std::string& path) {
  // Binary mode keeps Windows from translating line ends, which would change the digest.
  std::ifstream in(path_from_text(path), std::ios::binary);
  if (!in.is_open()) return {};
  return sha256_stream(in);
}

// Bytes in memory are handed to the session where they lie, a piece at a time, with no buffer of a
// piece's size between: the digests of journals and records are of a few hundred bytes, and a
// megabyte made and cleared for each cost far more than the hashing.
std::string sha256_memory(std::string_view bytes, std::size_t& position) {
  std::unique_ptr<DigestSession> session = open_platform_sha256();
  if (!session) return {};
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  while (position < bytes.size()) {
    const std::size_t n = std::min(sha256_piece, bytes.size() - position);
    if (!session->add(std::span(data + position, n))) return {};
    // Moved on only once the session has taken the piece, so after a failure position marks the
    // first byte not hashed.
    position += n;
  }
  return finish_digest(*session);
}

std::string sha256_executable(std::string_view root) {
  // An image that cannot be loaded is reported like a failed hash, so callers have one case to
  // test and no exception derived from std::exception to catch.
  try {
    const ExecutableImage image = load_executable(root);
    std::size_t position = 0;
    return sha256_memory(image, position);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace ksn
