#include "host/sampler.hpp"

#include <cstdio>
#include <fstream>

#include "data/text_path.hpp"

namespace ksn {

void SampleStore::make_room() {
  if (samples_.size() + 64 > samples_.capacity()) samples_.reserve(samples_.capacity() * 2 + 1024);
}

bool SampleStore::push(std::uint32_t offset) {
  if (samples_.size() == samples_.capacity()) return false;
  samples_.push_back(offset);
  return true;
}

// The path is the program's UTF-8 text: opened through path_from_text, since a narrow open on
// Windows would read it in the ANSI code page and miss a folder with other letters.
void write_samples(const std::string& path, const std::vector<std::uint32_t>& samples) {
  std::ofstream file(path_from_text(path), std::ios::trunc);
  if (!file) return;
  char line[16];
  for (std::uint32_t s : samples) {
    const int n = std::snprintf(line, sizeof line, "%lx\n", static_cast<unsigned long>(s));
    if (n > 0) file.write(line, n);
  }
}

}  // namespace ksn
