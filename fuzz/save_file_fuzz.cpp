// The save container, read as each of its kinds.
#include <stdexcept>

#include "data/save_file.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = ksn::fuzz::write_scratch("save.dat", ksn::fuzz::as_view(data, size));
  for (const ksn::SaveFileKind kind :
       {ksn::SaveFileKind::system_data, ksn::SaveFileKind::slot_headers, ksn::SaveFileKind::slot_body}) {
    // Each kind gets an empty payload and its own try, so a runtime_error from one kind still lets
    // the next be read from the same file.
    ksn::Bytes payload;
    try {
      (void)ksn::read_save_file(path, kind, payload);
    } catch (const std::runtime_error&) {
    }
  }
  return 0;
}
