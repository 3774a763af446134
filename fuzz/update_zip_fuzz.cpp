// The release archive and the install plan made from it. Whatever the archive says, the reader
// holds at most the unpacked cap, and every path the plan keeps is one the installer may write.
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>

#include "fuzz_input.hpp"
#include "launcher/update_install.hpp"
#include "launcher/update_zip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::map<std::string, ksn::Bytes> entries;
  std::string reason;
  if (!ksn::read_zip(ksn::fuzz::as_view(data, size), entries, reason)) {
    if (reason.empty()) std::abort();
    return 0;
  }
  std::uint64_t total = 0;
  for (const auto& [name, contents] : entries) total += contents.size();
  if (total > ksn::max_zip_unpacked) std::abort();
  const ksn::InstallPlan plan = ksn::make_install_plan(std::move(entries));
  for (const auto& [path, contents] : plan) {
    // A plan path is itself a safe install path: taken again as an entry below a top folder, it
    // comes back unchanged.
    if (path.empty() || ksn::update_entry_path("top/" + path) != path) std::abort();
  }
  return 0;
}
