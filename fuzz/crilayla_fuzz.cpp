// CRILAYLA packed streams, checked against the one-bit-at-a-time unpacker: the same bytes, or a
// failure from both.
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "data/crilayla.hpp"
#include "fuzz_input.hpp"
#include "support/crilayla_writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = ksn::fuzz::as_view(data, size);
  (void)ksn::crilayla_unpacked_size(input);
  const bool packed = size >= 8 && input.substr(0, 8) == "CRILAYLA";
  const std::optional<ksn::Bytes> expected = ksn::test::crilayla_unpack_bit_by_bit(input);
  try {
    const ksn::Bytes got = ksn::crilayla_decompress(input);
    if (packed && (!expected || got != *expected)) std::abort();
  } catch (const std::runtime_error&) {
    if (expected) std::abort();
  }
  return 0;
}
