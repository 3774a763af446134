#pragma once
// The files whose digests sha256sum computed once for sha256sum_reference.txt (see
// make_sha256_reference.sh): sizes around the block and the 1 MiB piece boundaries.

#include <string>
#include <vector>

#include "support/sample_data.hpp"

namespace ksn::test {

struct Sha256Sample {
  std::string name;
  Bytes bytes;
};

inline std::vector<Sha256Sample> sha256_samples() {
  return {
      {"text-55", sample_text(55, 1)},
      {"text-64", sample_text(64, 2)},
      {"text-1000", sample_text(1000, 3)},
      {"random-1mib", random_bytes(1 << 20, 4)},
      {"random-3mib-17", random_bytes((3 << 20) + 17, 5)},
  };
}

}  // namespace ksn::test
