#include "host/sampler.hpp"

namespace ksn {

struct Sampler::Platform {};

// Only the Windows build can suspend a thread and read its registers.
std::unique_ptr<Sampler> Sampler::start(const std::string&) { return nullptr; }

void Sampler::stop() {}

Sampler::~Sampler() = default;

}  // namespace ksn
