/*
 * Advances a display object's animated values and turns their current state into a draw item. A
 * tick moves the tracks and the hop timer, and emit later reads them through describe without
 * changing the object. The phase helpers work apart from this, on a four-step loop of indices.
 */
#include "graphics/screen_object.hpp"

#include <cmath>
#include <cstdio>

namespace ksn {

// Copies only the base part, so a derived kind has to override this to keep its own type and
// fields.
std::unique_ptr<ScreenObject> ScreenObject::clone() const { return std::make_unique<ScreenObject>(*this); }

void ScreenObject::tick_base(double frames) {
  if (paused) return;
  alpha.step(frames);
  light.step(frames);
  position.step(frames);
  zoom.step(frames);
  spin.step(frames);
  if (bob_timer >= 0) {
    bob_timer += frames;
    if (bob_timer >= 60) bob_timer -= 60;
    // A huge or non-finite step must not leave the timer outside its period.
    if (!(bob_timer < 60)) bob_timer = bob_timer >= 0 && bob_timer < 1e300 ? std::fmod(bob_timer, 60.0) : 0;
  }
}

void ScreenObject::tick(double frames) { tick_base(frames); }

void ScreenObject::placement(double pos[2], double z[2]) const {
  const std::vector<double> p = position.value();
  const std::vector<double> s = zoom.value();
  pos[0] = p[0];
  pos[1] = p[1];
  z[0] = s[0];
  z[1] = s[1];
}

void ScreenObject::describe(DrawItem& item) const {
  item.layer = layer;
  item.order = sequence;
  item.picture = picture;
  item.src_x = src_x;
  item.src_y = src_y;
  item.src_w = src_w;
  item.src_h = src_h;
  item.alpha = alpha.value()[0];
  const std::vector<double> l = light.value();
  item.light_r = l[0];
  item.light_g = l[1];
  item.light_b = l[2];
  double pos[2];
  double z[2];
  // A virtual call, so a kind that overrides placement also changes where it is drawn.
  placement(pos, z);
  item.x = pos[0];
  item.y = pos[1];
  item.zoom_x = z[0];
  item.zoom_y = z[1];
  // The second half of the 60-frame period draws the object 3 units higher.
  if (bob_timer >= 30) item.y -= 3;
  item.rotation = spin.rotation();
  item.screen_axes_zoom = screen_axes_zoom;
  item.scroll_weight = scroll_weight;
  item.unscaled = unscaled;
}

void ScreenObject::emit(DrawList& list) const {
  DrawItem item;
  describe(item);
  if (item.alpha > 0) list.push_back(std::move(item));
}

int phase_value(int phase) {
  static constexpr int values[4] = {0, 1, 2, 1};
  // The second modulo keeps negative phases in range: -1 becomes 3.
  return values[((phase % 4) + 4) % 4];
}

namespace {
int mod4(int v) { return ((v % 4) + 4) % 4; }
}  // namespace

// Phases 1 and 3 look the same, so the start may be swapped for its twin to shorten the forward
// path. Towards type 0, phase 1 starts as 3 and needs 1 step instead of 3.
std::pair<int, int> plan_phase_change(int type, int phase, bool cycle, int steps) {
  if (type == 0) {
    const int p = phase == 1 ? 3 : phase;
    return {p, mod4(4 - p)};
  }
  if (type == 1) return {phase, mod4(phase) % 2 == 0 ? 1 : 0};
  if (type == 2) {
    const int p = phase == 3 ? 1 : phase;
    return {p, mod4(2 - p)};
  }
  if (!cycle) return {phase, 4};
  if (steps != 0) return {phase, steps};
  const int p = phase == 3 ? 1 : phase;
  return {p, 4 - 2 * p};
}

void report_render_bench(const RenderBench& bench) {
  if (!bench.on) return;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - bench.start);
  std::fprintf(stderr, "RENDERBENCH items=%zu ms=%.2f\n", bench.items, static_cast<double>(ns.count()) / 1000000.0);
}

}  // namespace ksn
