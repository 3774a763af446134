// CRILAYLA packed streams.
#include <stdexcept>

#include "data/crilayla.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = ksn::fuzz::as_view(data, size);
  (void)ksn::crilayla_unpacked_size(input);
  try {
    (void)ksn::crilayla_decompress(input);
  } catch (const std::runtime_error&) {
  }
  return 0;
}
