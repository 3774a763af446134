// HCA files: decode_hca whole, then the block functions on the same bytes, block after block past
// refused ones, so that the state a refused block leaves is decoded on as well.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "sound/hca_decoder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ksn::fuzz::AllocationBound bound(size);
  const std::string_view input = ksn::fuzz::as_view(data, size);
  std::vector<std::int16_t> samples;
  int rate = 0, channels = 0;
  std::string error;
  const bool ok = ksn::decode_hca(input, samples, rate, channels, {.error = &error});
  if (ok != !samples.empty() || ok != error.empty()) std::abort();
  if (ok && (channels < 1 || samples.size() % static_cast<std::size_t>(channels) != 0)) std::abort();
  if (samples.size() > ksn::hca_most_samples_per_file_byte * size) std::abort();

  const int h = ksn::hca_header_size(data, size);
  if (h < 0 || static_cast<std::size_t>(h) > size) return 0;
  const std::unique_ptr<ksn::HcaDecoder, void (*)(ksn::HcaDecoder*)> decoder(ksn::hca_create(), ksn::hca_destroy);
  if (!decoder || ksn::hca_read_header(decoder.get(), data, static_cast<std::size_t>(h)) != ksn::hca_ok) return 0;
  ksn::HcaInfo info;
  if (ksn::hca_get_info(decoder.get(), info) != ksn::hca_ok) std::abort();
  std::vector<std::int16_t> out(static_cast<std::size_t>(ksn::hca_samples_per_block) * info.channels);
  std::vector<std::uint8_t> block;
  int blocks = 0;
  for (std::size_t at = static_cast<std::size_t>(h); size - at >= info.block_size && blocks < 64; at += info.block_size, ++blocks) {
    block.assign(data + at, data + at + info.block_size);
    if (ksn::hca_decode_block(decoder.get(), block.data(), block.size()) >= 0) ksn::hca_read_samples(decoder.get(), out.data());
  }
  // A short block is refused without a read past its bytes.
  if (size > static_cast<std::size_t>(h)) {
    block.assign(data + h, data + size);
    if (block.size() < info.block_size && ksn::hca_decode_block(decoder.get(), block.data(), block.size()) >= 0)
      std::abort();
  }
  return 0;
}
