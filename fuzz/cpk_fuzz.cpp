// CPK archives by name (the TOC index) and by position (TOC or ITOC listing, and one level of
// archives nested in their entries).
#include <stdexcept>

#include "data/cpk.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ksn::fuzz::AllocationBound bound(size);
  const std::string path = ksn::fuzz::write_scratch("archive.cpk", ksn::fuzz::as_view(data, size));
  try {
    (void)ksn::open_cpk_index(path);
  } catch (const std::runtime_error&) {
  }
  try {
    const std::vector<ksn::CpkEntry> entries = ksn::list_cpk_files(path, 0);
    for (std::size_t i = 0; i < entries.size() && i < 4; ++i) {
      if (entries[i].offset <= 0) continue;
      try {
        (void)ksn::list_cpk_files(path, static_cast<std::uint64_t>(entries[i].offset));
      } catch (const std::runtime_error&) {
      }
    }
  } catch (const std::runtime_error&) {
  }
  return 0;
}
