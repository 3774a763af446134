#pragma once
// The oracle files of tests/sound/atrac9_oracle, built into the test program.

#include <cstddef>
#include <vector>

namespace ksn::test {

struct OracleFile {
  const char* name;
  const unsigned char* bytes;
  std::size_t size;
};

const std::vector<OracleFile>& atrac9_oracle_files();

}  // namespace ksn::test
