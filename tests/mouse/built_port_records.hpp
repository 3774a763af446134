#pragma once
// The program's own script classes as the build assembles them into port/script, one class record
// a file.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "data/bytes.hpp"
#include "data/executable.hpp"

namespace ksn::test {

// The records of the named classes; a record the build did not write fails the test and is left out.
inline std::vector<Bytes> built_port_records(const std::vector<std::string_view>& names) {
  std::vector<Bytes> records;
  for (std::string_view name : names) {
    Bytes record = read_file_or_empty(std::string(KSN_PORT_SCRIPT_DIR) + "/" + std::string(name) + ".scf");
    EXPECT_FALSE(record.empty()) << name;
    if (!record.empty()) records.push_back(std::move(record));
  }
  return records;
}

}  // namespace ksn::test
