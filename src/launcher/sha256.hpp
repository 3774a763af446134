#pragma once
// SHA-256 digests of files, streams and byte strings as the known-versions table writes them: 64
// lower-case hexadecimal digits, or the empty text when hashing failed. On Windows the digest comes
// from the system's cryptography provider (CNG); elsewhere from the portable implementation below,
// which both builds also test against the standard vectors.

#include <array>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace ksn {

// The portable FIPS 180-4 SHA-256. add any number of times, then finish once.
class Sha256 {
 public:
  Sha256();
  void add(std::span<const std::uint8_t> bytes);
  std::array<std::uint8_t, 32> finish();

 private:
  void compress(const std::uint8_t* block);

  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> buffer_{};
  std::size_t buffered_ = 0;
  std::uint64_t length_ = 0;  // bytes added so far
};

// One digest computed by the platform's provider. add and finish return false when the provider
// failed; the digest is then not to be used.
class DigestSession {
 public:
  virtual ~DigestSession() = default;
  virtual bool add(std::span<const std::uint8_t> bytes) = 0;
  virtual bool finish(std::array<std::uint8_t, 32>& out) = 0;
};

// The platform's SHA-256 session (CNG on Windows, Sha256 elsewhere); null when the provider cannot be
// opened.
std::unique_ptr<DigestSession> open_platform_sha256();

// The piece size in which streams and byte strings are hashed: one buffer, whatever the file's size.
inline constexpr std::size_t sha256_piece = 1 << 20;

std::string hex_digest(std::span<const std::uint8_t> digest);

// Everything still readable from the stream.
std::string sha256_stream(std::istream& stream);
// The file's bytes in binary mode; empty when it cannot be opened. path is the program's narrow text.
std::string sha256_file(const std::string& path);
// bytes from position to the end; position ends at bytes.size().
std::string sha256_memory(std::string_view bytes, std::size_t& position);
// The executable image that load_executable makes for root; empty when it cannot be loaded.
std::string sha256_executable(std::string_view root);

}  // namespace ksn
