#pragma once
// The base of every display object that the scripts can address, and the draw items that objects
// describe themselves with. The engine owns the objects by uid and destroys them through this base.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "graphics/animation.hpp"
#include "graphics/image.hpp"

namespace ksn {

// One quad of a frame's draw list. The scene builder sorts the list stably by (layer, order).
struct DrawItem {
  std::int64_t layer = 0;
  std::int64_t order = 0;
  Picture picture;  // empty: a plain rectangle of src_w x src_h game units
  double src_x = 0, src_y = 0, src_w = 0, src_h = 0;
  double alpha = 1;
  double light_r = 1, light_g = 1, light_b = 1;
  double x = 0, y = 0;  // centre, game units from the screen centre, y downwards
  double zoom_x = 1, zoom_y = 1;
  double rotation = 0;  // half-turns
  bool screen_axes_zoom = false;
  double scroll_weight = 0;
  bool unscaled = false;
  bool keep_place = false;
  bool additive = false;
  bool clip = false;
  double clip_x0 = 0, clip_y0 = 0, clip_x1 = 0, clip_y1 = 0;  // 480 / 272 plus offsets
  bool ui_grouped = false;
  double group_origin_x = 0, group_origin_y = 0;
  bool not_char = false;
  bool scene_picture = false;
  std::int64_t owner = 0;
};

using DrawList = std::vector<DrawItem>;

struct ScreenObject {
  ScreenObject() = default;
  ScreenObject(const ScreenObject&) = default;
  ScreenObject& operator=(const ScreenObject&) = default;
  virtual ~ScreenObject() = default;

  // A new object of the same kind with every field copied (pictures shared).
  virtual std::unique_ptr<ScreenObject> clone() const;
  // Advances the animation; a paused object keeps still.
  virtual void tick(double frames);
  // The on-screen centre and scale.
  virtual void placement(double pos[2], double zoom[2]) const;
  // Fills layer through unscaled of one item.
  void describe(DrawItem& item) const;
  // Appends this object's items; the base appends one while its alpha is above 0.
  virtual void emit(DrawList& list) const;

  // The base tick, for kinds that add to it.
  void tick_base(double frames);

  std::int64_t uid = 0;  // given by Graphics::add_object; 0 until then
  std::int64_t layer = 0;
  Picture picture;
  double src_x = 0, src_y = 0, src_w = 0, src_h = 0;
  Track alpha{{1.0}, false, false};
  Track light{{1.0, 1.0, 1.0}, false, false};
  Track position{{0.0, 0.0}, false, true};
  Track zoom{{1.0, 1.0}, true, false};
  Spin spin;
  bool paused = false;
  double bob_timer = -1;  // the hop timer; negative is off
  std::int64_t sequence = 0;  // order key within a layer, given by Graphics::add_object
  std::string name;
  bool screen_axes_zoom = false;
  double scroll_weight = 0;
  bool unscaled = false;
  std::int32_t glyph_font = 0;
  std::int32_t glyph_style = 0;
};

// The value that a phase index 0 .. 3 selects: open, half, closed, half.
int phase_value(int phase);

// Plans a change of an eye or mouth phase towards a type (0 open, 1 half, 2 closed; any other a
// cycle, a blink when cycle is set): the phase to start from and the steps to take.
std::pair<int, int> plan_phase_change(int type, int phase, bool cycle, int steps);

// The software renderer's timing record; report_render_bench prints it when on.
struct RenderBench {
  bool on = false;
  std::chrono::steady_clock::time_point start;
  std::size_t items = 0;
};
void report_render_bench(const RenderBench& bench);

}  // namespace ksn
