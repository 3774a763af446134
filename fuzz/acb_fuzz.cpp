// Sound-effect banks: cue sheets with their embedded AFS2 archive of VAG waveforms, through
// SeBank::load_acb.
#include <cstdlib>

#include "fuzz_input.hpp"
#include "sound/sound_system.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ksn::fuzz::AllocationBound bound(size);
  const std::string path = ksn::fuzz::write_scratch("bank.acb", ksn::fuzz::as_view(data, size));
  ksn::SeBank bank;
  const bool ok = bank.load_acb(path);
  // The result and the bank must agree: a load that succeeds leaves at least one sample, and a
  // refused one leaves none.
  if (ok == bank.samples.empty()) std::abort();
  const std::size_t n = bank.samples.size();
  // These four lists run parallel to samples, so after a refusal they must be empty too.
  if (bank.ranges.size() != n || bank.range_cues.size() != n || bank.cue_samples.size() != n || bank.cue_volumes.size() != n)
    std::abort();
  for (const ksn::SeSample& sample : bank.samples)
    if (!sample.samples || sample.samples->empty()) std::abort();
  return 0;
}
