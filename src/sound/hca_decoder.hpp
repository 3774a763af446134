#pragma once
// HCA voice decoding. A file is a header of tagged chunks followed by fixed-size blocks of 1024
// samples per channel. decode_hca turns a whole file into interleaved signed 16-bit samples; the
// handle functions below are its steps, kept public so that tests can drive one block at a time.
//
// Bad data never throws here: the handle functions return negative status codes and decode_hca
// returns false, so a damaged voice line stays silent.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ksn {

struct HcaDecoder;

// What hca_get_info reports about an accepted header.
struct HcaInfo {
  std::uint32_t header_size = 0;
  std::uint32_t sample_rate = 0;
  std::uint32_t channels = 0;
  std::uint32_t block_size = 0;
  std::uint32_t block_count = 0;
  std::uint32_t encoder_delay = 0;
  std::uint32_t samples_per_block = 1024;
  bool encrypted = false;  // cipher type 56, which needs a key this program never has
  // block_count x 1024 - encoder_tail - encoder_delay, in unsigned 32-bit arithmetic.
  std::uint32_t playable_samples = 0;
};

// Status codes of the handle functions.
enum : int {
  hca_ok = 0,
  hca_error_arguments = -1,  // missing arguments, too few bytes, or no accepted header
  hca_error_header = -2,     // malformed header, or one that uses what the decoder refuses
  hca_error_checksum = -3,
  hca_error_sync = -4,
  hca_error_data = -5,  // scale factor or intensity out of range
};

constexpr int hca_samples_per_block = 1024;

// A new decoder with no header, or null when memory is exhausted. Free it with hca_destroy.
HcaDecoder* hca_create();
void hca_destroy(HcaDecoder* decoder);

// The header size field of the file chunk: -1 below 8 bytes, -2 for another tag or a size of 0.
int hca_header_size(const std::uint8_t* bytes, std::size_t size);

// Reads and checks the header held in the first size bytes; on failure the decoder has no header.
int hca_read_header(HcaDecoder* decoder, const std::uint8_t* bytes, std::size_t size);

int hca_get_info(const HcaDecoder* decoder, HcaInfo& info);

// Checks, deciphers (in place: pass a copy) and decodes one block of at least block_size bytes.
// Gives the bit position reached, or a negative status code.
int hca_decode_block(HcaDecoder* decoder, std::uint8_t* block, std::size_t size);

// The last decoded block as 1024 x channels interleaved samples.
void hca_read_samples(const HcaDecoder* decoder, std::int16_t* output);

// CRC-16 with polynomial 0x8005, initial value 0, no reflection, no final XOR. A header or block is
// intact when the checksum over all its bytes, the stored checksum included, is 0.
std::uint16_t hca_crc16(const std::uint8_t* bytes, std::size_t length);

// What one file may decode to. Each block gives 1024 samples per channel whatever its size, so a
// header of 16 channels and 8-byte blocks would turn 64 KB into 268 MB of samples. A real line
// takes far more than a byte for every 32 samples it gives, and none lasts half an hour.
inline constexpr std::uint64_t hca_most_samples_per_file_byte = 32;
inline constexpr std::uint64_t hca_most_seconds = 30 * 60;

struct HcaDecodeOptions {
  int channels = 0;               // when not 0, a file with another channel count is refused from its header
  std::string* error = nullptr;   // when given, why the file was refused (empty on success)
};

// Decodes a whole file. On success samples holds the interleaved samples, trimmed of the encoder's
// delay and tail, and the result is true; on failure samples is empty and the result false. A file
// that ends inside a block gives the whole blocks before it. A file whose blocks would give more
// than hca_most_samples_per_file_byte samples for each of its bytes, or last longer than
// hca_most_seconds, is refused before any block is decoded.
bool decode_hca(std::string_view file, std::vector<std::int16_t>& samples, int& sample_rate, int& channels,
                const HcaDecodeOptions& options);
inline bool decode_hca(std::string_view file, std::vector<std::int16_t>& samples, int& sample_rate, int& channels) {
  return decode_hca(file, samples, sample_rate, channels, HcaDecodeOptions{});
}

}  // namespace ksn
