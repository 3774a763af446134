#include <system_error>

#include "support/unshared_file.hpp"

namespace ksn::test {

UnsharedFile::UnsharedFile(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_hard_link(std::filesystem::read_symlink("/proc/self/exe", ec), path, ec);
  held_ = !ec;
}

// The link stays with the test's folder, which the test removes.
UnsharedFile::~UnsharedFile() = default;

}  // namespace ksn::test
