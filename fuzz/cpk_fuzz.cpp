// CPK archives by name (the TOC index) and by position (TOC or ITOC listing, and one level of
// archives nested in their entries).
#include <stdexcept>

#include "data/cpk.hpp"
#include "fuzz_input.hpp"

namespace {

// The reader's refusals are its own errors and an out-of-range error for a header or ITOC table
// without rows, which its callers take as a damaged archive; anything else is a finding.
template <typename Read>
void read_or_refuse(const Read& read) {
  try {
    read();
  } catch (const std::runtime_error&) {
  } catch (const std::out_of_range&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ksn::fuzz::AllocationBound bound(size);
  const std::string path = ksn::fuzz::write_scratch("archive.cpk", ksn::fuzz::as_view(data, size));
  read_or_refuse([&] { (void)ksn::open_cpk_index(path); });
  read_or_refuse([&] {
    const std::vector<ksn::CpkEntry> entries = ksn::list_cpk_files(path, 0);
    for (std::size_t i = 0; i < entries.size() && i < 4; ++i) {
      if (entries[i].offset <= 0) continue;
      read_or_refuse([&] { (void)ksn::list_cpk_files(path, static_cast<std::uint64_t>(entries[i].offset)); });
    }
  });
  return 0;
}
