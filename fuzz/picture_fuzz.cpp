// Paletted picture files in each folder's layout.
#include "fuzz_input.hpp"
#include "graphics/image.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view input = ksn::fuzz::as_view(data + 1, size - 1);
  // The widths include zero and a negative one: a first byte of 0x83 (131) picks index 5, width
  // -1, with the flag set.
  const int widths[] = {960, 1024, 1, 7, 0, -1};
  const int width = widths[data[0] % 6];
  (void)ksn::decode_paletted(input, width, (data[0] & 0x80) != 0);
  return 0;
}
