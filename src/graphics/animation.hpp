#pragma once
// The animated values of a screen object: eased vectors, eased values with a sine wobble on top,
// and the turn of an object. Time runs in frames (one game tick is one frame); every step takes the
// frames to advance as a real.

#include <vector>

namespace ksn {

// One eased vector. Element i reads target - (remaining * velocity + remaining^2 * acceleration),
// which is the start value at the full duration and the target at 0.
struct Tween {
  Tween() = default;
  explicit Tween(std::vector<double> values);

  double remaining = 0;  // frames left; 0 when idle
  std::vector<double> target;
  std::vector<double> acceleration;
  std::vector<double> velocity;
  std::vector<double> current;

  // Eases from current to values: easing 1 decelerates, 2 accelerates, anything else is linear.
  // Frames not above 0 (or not a number) set the values at once. Throws "tween size" when values
  // has another length than the tween.
  void start(const std::vector<double>& values, int easing, double frames);
  // The same for a one-value tween, with the speed already under way at the start.
  void start_scalar(double value, int easing, double frames, double start_speed);
  void step(double frames);
  // Lands on the target at once.
  void finish();
};

// An eased value with a periodic wobble (amplitude and rate are tweens too; rate in cycles per 60
// frames, phase in frames).
struct Track {
  Track() = default;
  Track(std::vector<double> values, bool multiplicative, bool bob);

  Tween base;
  Tween amplitude;
  Tween rate;
  std::vector<double> phase;
  bool multiplicative = false;  // the wobble scales the base (zoom)
  bool bob = false;             // a two-element track wobbles only its second element (position)

  void step(double frames);
  std::vector<double> value() const;
};

// The turn of an object in half-turns: an eased angle plus what an eased speed (half-turns per 30
// frames) has turned, the latter kept within (-2, 2).
struct Spin {
  Tween angle{std::vector<double>{0.0}};
  Tween speed{std::vector<double>{0.0}};
  double turned = 0;

  // Mode 1 eases the speed; mode 0 eases the angle and drops the speed and what it turned.
  void start(int mode, double value, int easing, double frames);
  void step(double frames);
  double rotation() const { return turned + angle.current[0]; }
};

}  // namespace ksn
