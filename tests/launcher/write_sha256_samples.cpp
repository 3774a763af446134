// Writes the digest samples into a folder, for make_sha256_reference.sh.

#include <fstream>
#include <iostream>

#include "sha256_samples.hpp"

// Exits with 2 on a wrong argument count, 1 at the first sample that fails, leaving earlier files
// in place, and 0 otherwise.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: write_sha256_samples FOLDER\n";
    return 2;
  }
  for (const auto& sample : ksn::test::sha256_samples()) {
    // Binary mode stops newline translation, which would change the digests; the folder must
    // already exist, since ofstream creates none.
    std::ofstream out(std::string(argv[1]) + "/" + sample.name, std::ios::binary);
    out.write(sample.bytes.data(), static_cast<std::streamsize>(sample.bytes.size()));
    // A failed open also ends here, because the stream stays in its failed state through the
    // write.
    if (!out) return 1;
  }
  return 0;
}
