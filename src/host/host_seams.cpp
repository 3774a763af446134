/*
 * Backs the host's clock and pad interfaces with the machine's steady clock and the free pad
 * functions, and gives the sound and mouse interfaces their default silence and cursor size.
 */
#include "host/host_seams.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

#include "input/gamepad.hpp"

namespace ksn {

namespace {

class SteadyClock final : public HostClock {
 public:
  HostTime now() override { return std::chrono::steady_clock::now().time_since_epoch(); }

  // Sleeping is coarse (the system timer runs at 1 ms at best), so the last 2 ms are spun.
  void wait_until(HostTime t) override {
    const HostTime margin = std::chrono::milliseconds(2);
    // A time 16 ms ahead sleeps about 14 ms; one under 2 ms away or already past skips the sleep.
    if (t - now() > margin) std::this_thread::sleep_for(t - margin - now());
    while (now() < t) {
    }
  }

  void sleep_for(HostTime d) override { std::this_thread::sleep_for(d); }
};

class SdlPads final : public PadSide {
 public:
  void start(const ControlsOptions& options, const std::string& test_pad_kind) override {
    start_pads(options, test_pad_kind);
  }
  std::uint32_t poll(std::array<int, 4>& sticks) override {
    PadSticks values{};
    const std::uint32_t bits = poll_pads(values);
    std::copy(values.begin(), values.end(), sticks.begin());
    return bits;
  }
  void rumble(double strength, int duration_ms) override { rumble_pad(strength, duration_ms); }
};

}  // namespace

std::shared_ptr<HostClock> steady_host_clock() { return std::make_shared<SteadyClock>(); }

std::shared_ptr<PadSide> sdl_pad_side() { return std::make_shared<SdlPads>(); }

// Two samples per frame; a negative count is taken as 0, since the fill's end must not precede its
// start.
void SoundSide::mix(std::int16_t* out, int frames) { std::fill(out, out + 2 * std::max(frames, 0), 0); }

int MouseSupport::cursor_size(int height) const {
  // Scales with the height, never under 16: 1080 gives 47.6, so 48; 272 gives 12, so 16.
  return std::max(16, static_cast<int>(std::lround(height * 24.0 / 544.0)));
}

}  // namespace ksn
