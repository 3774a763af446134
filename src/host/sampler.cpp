#include "host/sampler.hpp"

#include <cstdio>

namespace ksn {

void SampleStore::make_room() {
  if (samples_.size() + 64 > samples_.capacity()) samples_.reserve(samples_.capacity() * 2 + 1024);
}

bool SampleStore::push(std::uint32_t offset) {
  if (samples_.size() == samples_.capacity()) return false;
  samples_.push_back(offset);
  return true;
}

void write_samples(const std::string& path, const std::vector<std::uint32_t>& samples) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (!file) return;
  for (std::uint32_t s : samples) std::fprintf(file, "%lx\n", static_cast<unsigned long>(s));
  std::fclose(file);
}

}  // namespace ksn
