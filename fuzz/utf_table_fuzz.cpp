// @UTF tables, masked or not, and the chunk wrapper around them.
#include <sstream>
#include <stdexcept>

#include "data/utf_table.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Declared before anything else so that it stays in scope for both readers.
  const ksn::fuzz::AllocationBound bound(size);
  const std::string_view input = ksn::fuzz::as_view(data, size);
  try {
    const ksn::UtfTable table = ksn::parse_utf_table(input);
    for (const ksn::UtfRow& row : table) (void)ksn::utf_int(row, "ID", 0);
  } catch (const std::runtime_error&) {
  }
  // A separate try, so that input which parse_utf_table rejects with a runtime_error still goes
  // through the chunk reader.
  try {
    std::istringstream stream{std::string(input)};
    (void)ksn::read_utf_chunk(stream, 0);
  } catch (const std::runtime_error&) {
  }
  return 0;
}
