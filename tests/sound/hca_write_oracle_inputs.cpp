// Writes the oracle cases as .hca files into the folder named by the first argument and prints
// each case's name and the case whose ffmpeg output it must match; used by make_hca_oracle.sh.

#include <cstdio>
#include <string>

#include "hca_oracle_cases.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: hca_write_oracle_inputs FOLDER\n");
    return 2;
  }
  for (const auto& c : ksn::test::hca_oracle_cases()) {
    const ksn::Bytes bytes = ksn::test::write_hca(c.options);
    const std::string path = std::string(argv[1]) + "/" + c.name + ".hca";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    std::printf("%s %s\n", c.name.c_str(), c.reference.c_str());
  }
  return 0;
}
