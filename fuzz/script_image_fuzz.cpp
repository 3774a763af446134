// The packed script image and the class records inside it. The first byte chooses between the
// packed image and one bare record, so that records are reached without a valid packing around them.
#include <stdexcept>

#include "fuzz_input.hpp"
#include "vm/sources.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view input = ksn::fuzz::as_view(data + 1, size - 1);
  try {
    if (data[0] & 1) {
      std::uint64_t position = 0;
      ksn::ClassSource source;
      while (position < input.size() && ksn::parse_class_record(input, position, source)) source = {};
    } else {
      (void)ksn::parse_script_image(ksn::lzss_unpack(input));
    }
  } catch (const std::runtime_error&) {
  }
  return 0;
}
