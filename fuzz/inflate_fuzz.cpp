// Raw DEFLATE streams. The first byte picks the expected size and the output limit, so that
// streams that end early, run long and hit the limit are all reached.
#include <stdexcept>

#include "data/inflate.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint64_t expected = std::uint64_t{data[0]} << 6;
  const std::uint64_t limit = (data[0] & 1) ? expected : std::uint64_t{1} << 22;
  try {
    (void)ksn::inflate_raw(ksn::fuzz::as_view(data + 1, size - 1), expected, limit);
  } catch (const std::runtime_error&) {
  }
  return 0;
}
