// CRILAYLA packed streams, checked against the one-bit-at-a-time unpacker: the same bytes, or a
// failure from both. The split over threads runs too, with pieces and candidate lists forced
// small and the walk's way through pieces chosen by the input's size, and must give the same bytes
// or the same error.
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include "data/crilayla.hpp"
#include "fuzz_input.hpp"
#include "support/crilayla_writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = ksn::fuzz::as_view(data, size);
  (void)ksn::crilayla_unpacked_size(input);
  const bool packed = size >= 8 && input.substr(0, 8) == "CRILAYLA";
  const std::optional<ksn::Bytes> expected = ksn::test::crilayla_unpack_bit_by_bit(input);
  std::optional<std::string> serial_error;
  try {
    const ksn::Bytes got = ksn::crilayla_decompress(input);
    if (packed && (!expected || got != *expected)) std::abort();
  } catch (const std::runtime_error& e) {
    if (expected) std::abort();
    serial_error = e.what();
  }

  ksn::CrilaylaSplit split;
  split.pieces = 2 + static_cast<unsigned>(size % 13);
  split.min_size = 0;
  split.candidates = 1 + static_cast<unsigned>((size / 13) % 16);
  split.threads = size % 3 == 0 ? 0 : 2;
  // The walk's three ways through a piece: going on, waiting, and waiting then catching up.
  split.walk = static_cast<ksn::CrilaylaWalk>((size / 7) % 3);
  try {
    const ksn::Bytes got = ksn::crilayla_decompress_split(input, split);
    if (serial_error || (packed && got != *expected)) std::abort();
  } catch (const std::runtime_error& e) {
    if (!serial_error || *serial_error != e.what()) std::abort();
  }
  return 0;
}
