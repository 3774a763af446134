#pragma once
// Committed reference files built into a test program (by embed_files.cmake), so that the test
// needs no path to the source tree on either target.

#include <map>
#include <string>
#include <string_view>

namespace ksn::test {

// Every embedded file under its file name.
const std::map<std::string, std::string_view>& embedded_files();

// The file of that name, or empty.
inline std::string_view embedded(const std::string& name) {
  const auto& files = embedded_files();
  const auto it = files.find(name);
  return it == files.end() ? std::string_view() : it->second;
}

}  // namespace ksn::test
