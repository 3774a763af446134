#include "graphics/animation.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "data/check.hpp"

namespace ksn {

namespace {

constexpr double pi = 3.141592653589793;

// A frame count that a script handed over: anything not a finite positive number means "at once",
// and an infinite duration would freeze the value at its start, so it is treated the same way.
bool runs(double frames) { return std::isfinite(frames) && frames > 0; }

// A step of a non-finite or negative size would make the remaining time NaN or grow; such a step
// advances nothing.
double step_size(double frames) { return std::isfinite(frames) && frames > 0 ? frames : 0.0; }

}  // namespace

Tween::Tween(std::vector<double> values)
    : target(values), acceleration(values.size(), 0.0), velocity(values.size(), 0.0), current(std::move(values)) {}

void Tween::start(const std::vector<double>& values, int easing, double frames) {
  check(values.size() == current.size(), "tween size");
  target = values;
  if (!runs(frames)) {
    current = values;
    remaining = 0;
    return;
  }
  remaining = frames;
  const double t = frames;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double d = values[i] - current[i];
    if (easing == 1) {
      acceleration[i] = d / (t * t);
      velocity[i] = 0;
    } else if (easing == 2) {
      acceleration[i] = -d / (t * t);
      velocity[i] = 2 * d / t;
    } else {
      acceleration[i] = 0;
      velocity[i] = d / t;
    }
  }
}

void Tween::start_scalar(double value, int easing, double frames, double s) {
  check(current.size() == 1, "tween size");
  target = {value};
  if (!runs(frames)) {
    current = {value};
    remaining = 0;
    return;
  }
  remaining = frames;
  const double t = frames;
  const double d = value - current[0];
  if (easing == 1) {
    acceleration = {d / (t * t) - s / t};
    velocity = {0.0};
  } else if (easing == 2) {
    acceleration = {s / t - d / (t * t)};
    velocity = {2 * d / t};
  } else {
    acceleration = {0.0};
    velocity = {d / t};
  }
}

void Tween::step(double frames) {
  if (!(remaining > 0)) return;
  remaining = std::max(0.0, remaining - step_size(frames));
  if (remaining == 0) {
    current = target;
    return;
  }
  // Factored so that a duration past 1e154 (a script value) gives no infinite square times zero.
  for (std::size_t i = 0; i < current.size(); ++i) {
    current[i] = target[i] - remaining * (velocity[i] + remaining * acceleration[i]);
  }
}

void Tween::finish() {
  if (remaining > 0) {
    remaining = 0;
    current = target;
  }
}

Track::Track(std::vector<double> values, bool multiplicative_, bool bob_)
    : base(values),
      amplitude(std::vector<double>(values.size(), 0.0)),
      rate(std::vector<double>(values.size(), 0.0)),
      phase(values.size(), 0.0),
      multiplicative(multiplicative_),
      bob(bob_) {}

void Track::step(double frames) {
  base.step(frames);
  amplitude.step(frames);
  rate.step(frames);
  const double n = step_size(frames);
  for (std::size_t i = 0; i < phase.size(); ++i) {
    const double r = rate.current[i];
    if (r > 0 && std::isfinite(r)) {
      phase[i] += n;
      if (phase[i] * r >= 60) phase[i] -= 60 / r;
      // A step longer than a cycle would leave the phase growing without end; keep it in one cycle.
      if (phase[i] * r >= 60) phase[i] = std::fmod(phase[i], 60 / r);
    } else {
      phase[i] = 0;
    }
  }
}

std::vector<double> Track::value() const {
  std::vector<double> w(phase.size());
  for (std::size_t i = 0; i < phase.size(); ++i) {
    w[i] = amplitude.current[i] * std::sin(phase[i] * rate.current[i] * pi / 30);
  }
  const std::vector<double>& b = base.current;
  if (bob && b.size() == 2) return {b[0], b[1] + w[0] + w[1]};
  std::vector<double> out(b.size());
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (multiplicative) {
      out[i] = w[i] >= 0 ? b[i] * (1 + w[i]) : b[i] / (1 - w[i]);
    } else {
      out[i] = b[i] + w[i];
    }
  }
  return out;
}

void Spin::start(int mode, double value, int easing, double frames) {
  if (mode == 1) {
    speed.start_scalar(value, easing, frames, 0);
  } else if (mode == 0) {
    angle.start_scalar(value, easing, frames, speed.current[0] / 30);
    speed = Tween(std::vector<double>{0.0});
    turned = 0;
  }
}

void Spin::step(double frames) {
  speed.step(frames);
  const double s = speed.current[0];
  const double n = step_size(frames);
  if (s > 0) {
    turned += s * n / 30;
    if (turned >= 2) turned -= 2;
  } else if (s < 0) {
    turned += s * n / 30;
    if (turned <= -2) turned += 2;
  }
  // A speed of more than a full turn per step, or a non-finite one, must still leave the turn in
  // range (and a number).
  if (!std::isfinite(turned)) {
    turned = 0;
  } else if (turned >= 2 || turned <= -2) {
    turned = std::fmod(turned, 2.0);
  }
  angle.step(frames);
}

}  // namespace ksn
