#pragma once
// Deterministic test data: the same seed always gives the same bytes on every target.

#include <cstddef>
#include <cstdint>

#include "data/bytes.hpp"

namespace ksn::test {

// Text-like bytes (words, spaces, punctuation, line breaks) that pack well.
Bytes sample_text(std::size_t size, std::uint32_t seed = 1);

// Bytes from a linear congruential generator: incompressible in practice.
Bytes random_bytes(std::size_t size, std::uint32_t seed);

}  // namespace ksn::test
