// The game executable: a plain ELF or the console's container around it, then the table lookups
// every caller makes on the image.
#include <stdexcept>

#include "data/executable.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ksn::fuzz::write_scratch("eboot.bin", ksn::fuzz::as_view(data, size));
  try {
    const ksn::ExecutableImage image = ksn::load_executable(ksn::fuzz::scratch_folder());
    (void)ksn::is_shifted_build(image);
    for (const std::uint32_t address : {0x81000000u, 0x81000010u, 0x810CA000u, 0x81100000u}) {
      try {
        const std::uint64_t at = ksn::image_offset(image, ksn::adjust_address(image, address), "fuzz");
        (void)ksn::read_u32(image, at);
      } catch (const std::runtime_error&) {
      }
    }
  } catch (const std::runtime_error&) {
  }
  return 0;
}
