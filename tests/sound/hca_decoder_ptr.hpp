#pragma once
// The block API's decoder, freed when a test is done with it.

#include <memory>

#include "sound/hca_decoder.hpp"

namespace ksn::test {

struct DecoderDeleter {
  void operator()(HcaDecoder* d) const { hca_destroy(d); }
};
using DecoderPtr = std::unique_ptr<HcaDecoder, DecoderDeleter>;

}  // namespace ksn::test
