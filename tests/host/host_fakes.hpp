#pragma once
// Stand-ins for the game host's services: a clock that only moves when the host waits or a test
// moves it, a sound system that counts what it mixed and pushed, and pads that give what the test
// says.

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/game_tick.hpp"
#include "host/headless.hpp"
#include "host/host_seams.hpp"

namespace ksn::test {

class FakeClock final : public HostClock {
 public:
  HostTime now() override { return now_; }
  void wait_until(HostTime t) override {
    waits.push_back(t - now_);
    now_ = std::max(now_, t);
  }
  void sleep_for(HostTime d) override {
    now_ += d;
    ++sleeps;
    if (after_sleep) after_sleep();
  }
  void advance(HostTime d) { now_ += d; }

  std::vector<HostTime> waits;  // how long each wait_until waited (negative: it was late)
  int sleeps = 0;
  std::function<void()> after_sleep;  // what another thread does while this one sleeps

 private:
  HostTime now_{std::chrono::seconds(1000)};
};

class FakeSound final : public SoundSide {
 public:
  bool has_output() const override { return output; }
  void mix(std::int16_t* out, int frames) override {
    ++mixes;
    SoundSide::mix(out, frames);
  }
  void push_samples(const std::int16_t*, std::size_t count) override {
    ++pushes;
    queued += count;
  }
  std::size_t queued_samples() override { return queued; }
  std::size_t cushion() override { return cushion_samples; }

  bool output = true;
  int mixes = 0;
  int pushes = 0;
  std::size_t queued = 0;
  std::size_t cushion_samples = 4410;
};

class FakePads final : public PadSide {
 public:
  void start(const ControlsOptions&, const std::string& kind) override { started_with = kind; }
  std::uint32_t poll(std::array<int, 4>& s) override {
    s = sticks;
    return bits;
  }
  void rumble(double strength, int ms) override { rumbles.emplace_back(strength, ms); }

  std::uint32_t bits = 0;
  std::array<int, 4> sticks{};
  std::string started_with = "(not started)";
  std::vector<std::pair<double, int>> rumbles;
};

// A tick context over fakes, without a graphics engine, pacing from the clock's now.
struct TickRig {
  std::shared_ptr<HostState> state = std::make_shared<HostState>();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<HeadlessWindow> window = std::make_shared<HeadlessWindow>();
  std::shared_ptr<FakeSound> sound = std::make_shared<FakeSound>();
  std::shared_ptr<FakePads> pads = std::make_shared<FakePads>();
  TickContext context;

  TickRig() {
    context.state = state;
    context.clock = clock;
    context.window = window;
    context.sound = sound;
    context.pads = pads;
    context.mouse = std::make_shared<MouseSupport>();
    context.no_audio = false;
    restart_pacing(context);
  }
};

}  // namespace ksn::test
