// Region files (the 32-byte rectangles beside a face picture) applied to a picture on a canvas, as
// a character's face is put together: the input is a count n, n records, then the picture file.
#include <cstring>
#include <vector>

#include "data/bytes.hpp"
#include "fuzz_input.hpp"
#include "graphics/canvas.hpp"

namespace {

float record_float(std::string_view bytes, std::uint64_t at) {
  const std::uint32_t bits = ksn::read_le32(bytes, at);
  float value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view input = ksn::fuzz::as_view(data + 1, size - 1);
  const std::size_t count = data[0] % 9;
  if (input.size() < count * 32) return 0;
  std::vector<ksn::ZbRecord> records;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t at = i * 32;
    records.push_back({record_float(input, at), record_float(input, at + 4), record_float(input, at + 8),
                       record_float(input, at + 12), record_float(input, at + 16), record_float(input, at + 20),
                       static_cast<std::int32_t>(ksn::read_le32(input, at + 24))});
  }
  const ksn::Picture picture = ksn::decode_paletted(input.substr(count * 32), 16, false);
  static ksn::Image canvas = [] {
    ksn::Image image;
    image.width = 64;
    image.height = 48;
    image.pixels.assign(64 * 48 * 4, 0);
    return image;
  }();
  const double offset = static_cast<double>(static_cast<std::int8_t>(data[0])) * 3.5;
  ksn::blit_regions(canvas, picture, records, offset, -offset, (data[0] * 7) % 257);
  return 0;
}
