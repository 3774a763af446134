// Writes the oracle streams as ATRAC9 RIFF files into a folder, for tests/sound/atrac9_oracle.sh.

#include <cstdio>
#include <string>

#include "support/atrac9_oracle_cases.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: atrac9_fixture_writer FOLDER\n");
    return 2;
  }
  for (const auto& c : ksn::test::kAtrac9OracleCases) {
    const std::string file = ksn::test::atrac9_wav(ksn::test::atrac9_stream(c.options));
    const std::string path = std::string(argv[1]) + "/" + c.name + ".at9";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(file.data(), 1, file.size(), f) != file.size()) return 1;
    std::fclose(f);
  }
  return 0;
}
