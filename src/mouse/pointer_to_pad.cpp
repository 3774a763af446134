/*
 * Turns one tick's drawn items and pointer input into pad bits that bring the game's own cursor to
 * the item under the pointer. pointer_to_pad looks for a clicked cancel button, then for a marker,
 * and by what it finds hands over to the tabbed list, the cell grid or walk. walk reads the scene
 * afresh on each call: it notes hovering and clicks, spends a queued run before planning another,
 * and confirms once the item nearest the marker is the target. Queue, intent and time limits live
 * in the state, so the same object must be passed on every tick.
 */
#include "mouse/pointer_to_pad.hpp"

#include <cmath>
#include <cstddef>
#include <vector>

#include "mouse/pointer_pad_common.hpp"

namespace ksn {

void PointerPadState::reset() {
  step_count = next_count = 0;
  hovering = armed = false;
  action = 0;
  dragging = false;
  cell_pending = confirm_on_arrival = false;
  start_countdown = 0;
  walk_ticks = action_ticks = 0;
}

namespace {

// A place the walk can bring the game's cursor to: an item's position and the box that takes the
// pointer.
struct Candidate {
  double x = 0, y = 0, half_w = 0, half_h = 0;
};

// With no picture to compare, the bar is known by its tint: red above 0.9, green 0.4 to 0.6, blue
// 0.1 to 0.3.
bool is_highlight_bar(const DrawItem& item) {
  return !item.picture && item.alpha > 0.3 && item.light_r > 0.9 && std::fabs(item.light_g - 0.5) < 0.1 &&
         std::fabs(item.light_b - 0.2) < 0.1;
}

// Distinct positions (within 3 units of one another counting as one) strictly more than 3 beyond
// from towards to, and at most 3 beyond to: the rows or columns the cursor crosses on the way.
std::int32_t lines_between(const std::vector<double>& positions, double from, double to) {
  // From 100 to 140 with items at 100, 120, 121 and 140 the answer is 2: the start is left out,
  // 121 merges with 120, and the goal counts.
  std::vector<double> seen;
  for (const double v : positions) {
    const bool on_way = to > from ? (from + 3 < v && v <= to + 3) : (to - 3 <= v && v < from - 3);
    if (!on_way) continue;
    bool known = false;
    for (const double u : seen) known = known || std::fabs(u - v) <= 3;
    if (!known) seen.push_back(v);
  }
  return static_cast<std::int32_t>(seen.size());
}

std::uint32_t walk(PointerPadState& s, const Scene& list, const PointerPictures& pictures, const DrawItem& marker,
                   bool sprite, const MenuPointer& p) {
  const GroupMap g = stored_group(s);
  const DrawnSize bar = sprite ? DrawnSize{} : drawn_size(marker);

  std::vector<Candidate> candidates;
  for (const DrawItem& item : list.items) {
    if (&item == &marker || !item.picture || shows_picture(item, pictures[slot_pointer])) continue;
    if (item.alpha <= 0.5 || item.keep_place) continue;
    const DrawnSize size = drawn_size(item);
    if (!sprite) {
      if (item.layer != marker.layer && item.layer != marker.layer + 1) continue;
      if (item.y < g.y(-90)) continue;
      if (size.w < 6 * g.s || size.h < 6 * g.s || size.w > 3 * bar.w || size.h > 3 * bar.h) continue;
      candidates.push_back({item.x, item.y, bar.w / 2, bar.h / 2});
    } else {
      if (item.layer != marker.layer) continue;
      const double k = item_group_scale(list, item);
      if (size.w < 12 * k || size.h < 10 * k || size.w > 260 * k || size.h > 90 * k) continue;
      candidates.push_back({item.x, item.y, size.w / 2, size.h / 2});
    }
  }

  const Candidate* nearest = nullptr;
  double nearest_d = 0;
  for (const Candidate& c : candidates) {
    // Sideways distance counts for less with the sprite: 100 across weighs as 30 and so beats an
    // item 40 below.
    const double dx = (c.x - marker.x) * (sprite ? 0.3 : 1.0), dy = c.y - marker.y;
    const double d = dx * dx + dy * dy;
    if (!nearest || d < nearest_d) {
      nearest = &c;
      nearest_d = d;
    }
  }
  const Candidate* target = nullptr;
  if (p.inside) {
    for (const Candidate& c : candidates) {
      if (std::fabs(p.x - c.x) > c.half_w || std::fabs(p.y - c.y) > c.half_h) continue;
      // Where boxes overlap, the smallest one wins.
      if (!target || c.half_w * c.half_h < target->half_w * target->half_h) target = &c;
    }
  }

  s.mode = sprite ? 'm' : 'n';
  const bool moved = pad_pointer_moved(s, p);
  // Only movement starts a hover walk, so a pointer lying still does not pull the cursor back
  // after the pad has moved it. A new move or click also restarts the time limit.
  if (moved && target) {
    s.hovering = true;
    s.walk_ticks = 0;
  }
  if (!target && !s.armed) s.hovering = false;
  if (p.click && target) {
    s.armed = true;
    s.walk_ticks = 0;
  }
  const bool settled = pad_marker_settled(s, marker.x, marker.y);
  // Two items can share one position and be picked differently as nearest and target, so equal
  // coordinates count as arrival too.
  const bool at_target =
      target && nearest && (target == nearest || (target->x == nearest->x && target->y == nearest->y));

  // A cursor the game does not move (an item it cannot select) must not hold the walk for ever.
  if ((s.hovering || s.armed) && target && nearest && !at_target) {
    if (++s.walk_ticks > walk_tick_limit) {
      s.hovering = s.armed = false;
      s.walk_ticks = 0;
      pad_drop_runs(s);
    }
  } else {
    s.walk_ticks = 0;
  }

  if (p.right) {
    s.reset();
    return GameButton::cancel;
  }
  if (pad_queue_active(s)) {
    if (target && (std::fabs(target->x - s.walk_target_x) > 0.5 || std::fabs(target->y - s.walk_target_y) > 0.5)) {
      pad_drop_runs(s);
    }
    return pad_spend_queue(s);
  }
  if (p.wheel != 0) {
    // The pending walk is dropped, or it would bring the cursor back to the pointer after the
    // wheel moved it.
    s.hovering = s.armed = false;
    pad_queue_run(s, p.wheel > 0 ? GameButton::up : GameButton::down, wheel_steps(p.wheel));
    return pad_press_step(s);
  }
  if (!target || !nearest || !(s.hovering || s.armed)) return 0;
  // Hovering ends on arrival without a press; a click also sends confirm, once, because armed is
  // cleared first.
  if (at_target) {
    s.hovering = false;
    if (!s.armed) return 0;
    s.armed = false;
    s.release_due = true;
    return GameButton::confirm;
  }
  // Rows counted while the marker is still in motion could start from the wrong item.
  if (!settled) return 0;

  s.walk_target_x = target->x;
  s.walk_target_y = target->y;
  std::vector<double> xs, ys;
  for (const Candidate& c : candidates) {
    xs.push_back(c.x);
    ys.push_back(c.y);
  }
  const std::int32_t rows = lines_between(ys, nearest->y, target->y);
  const std::int32_t columns = lines_between(xs, nearest->x, target->x);
  const double dx = target->x - nearest->x, dy = target->y - nearest->y;
  const std::uint32_t vertical = dy < 0 ? GameButton::up : GameButton::down;
  const std::uint32_t horizontal = dx < 0 ? GameButton::left : GameButton::right;
  const bool mostly_vertical = std::fabs(dy) >= std::fabs(dx);
  if (!sprite) {
    // Both counts can be 0 when the target lies within 3 units of the nearest item; one press
    // along the longer axis still keeps the walk going.
    if (rows == 0 && columns == 0) {
      pad_queue_run(s, mostly_vertical ? vertical : horizontal, 1);
    } else {
      pad_queue_run(s, vertical, rows, horizontal, columns);
    }
  } else if (mostly_vertical) {
    // The sprite walk takes one axis at a time: 80 down and 30 across with two rows on the way
    // gives two downs, and the rest is planned afresh once the cursor has settled.
    pad_queue_run(s, vertical, std::max(rows, 1));
  } else {
    pad_queue_run(s, horizontal, std::max(columns, 1));
  }
  return pad_press_step(s);
}

}  // namespace

std::uint32_t pointer_to_pad(PointerPadState& s, const Scene& list, const PointerPictures& pictures,
                             const MenuPointer& p) {
  s.mode = '-';

  if (p.click && p.inside && pictures[slot_cancel]) {
    for (const DrawItem& item : list.items) {
      if (!shows_picture(item, pictures[slot_cancel]) || item.alpha <= 0.5) continue;
      const double k = item_group_scale(list, item);
      // The area lies mostly left of the item's position: at scale 1 and (200, 100) it spans x 146
      // to 226 and y 92 to 108.
      if (std::fabs(p.x - (item.x - 14 * k)) <= 40 * k && std::fabs(p.y - item.y) <= 8 * k) {
        // Whatever was queued belonged to the screen being left.
        s.reset();
        return GameButton::cancel;
      }
    }
  }

  const DrawItem* marker = nullptr;
  if (pictures[slot_pointer]) {
    for (const DrawItem& item : list.items) {
      if (shows_picture(item, pictures[slot_pointer]) && item.alpha > 0.5) marker = &item;
    }
  }
  const bool sprite = marker != nullptr;
  if (!marker) {
    for (const DrawItem& item : list.items) {
      if (is_highlight_bar(item)) marker = &item;
    }
  }
  const GroupMap g = marker ? group_map(list, *marker) : GroupMap{};
  // Stored before the branches below, since walk reads the mapping back from the state.
  store_group(s, g);

  if (sprite && pictures[slot_tab]) {
    int tabs = 0;
    for (const DrawItem& item : list.items) tabs += shows_picture(item, pictures[slot_tab]) && item.alpha > 0.5;
    if (tabs >= 2) {
      if (p.right) {
        s.reset();
        s.mode = 's';
        return GameButton::cancel;
      }
      return map_tabbed_list(s, list, pictures, *marker, p);
    }
  }

  if (marker && !sprite && p.click && p.inside && g.x(100) < p.x && p.x < g.x(172) && g.y(-137) < p.y &&
      p.y < g.y(-101)) {
    // Start is held for six calls in a row, this one included, and the walk and grid below wait
    // until the count is spent.
    s.start_countdown = 6;
  }
  if (s.start_countdown > 0) {
    --s.start_countdown;
    return GameButton::start;
  }

  if (!marker) {
    // A click left armed here could confirm an item once a marker came back.
    s.hovering = s.armed = false;
    std::vector<const DrawItem*> corners;
    if (pictures[slot_corner]) {
      for (const DrawItem& item : list.items) {
        if (shows_picture(item, pictures[slot_corner]) && item.alpha > 0.05) corners.push_back(&item);
      }
    }
    if (corners.size() == 4) {
      double cx = 0, cy = 0;
      for (const DrawItem* c : corners) {
        cx += c->x / 4;
        cy += c->y / 4;
      }
      // Replaces the default mapping stored above, because map_cell_grid expects the corners'
      // group.
      store_group(s, group_map(list, *corners.back()));
      bool arrows = false;
      for (const DrawItem& item : list.items) {
        if (item.alpha <= 0.05) continue;
        for (std::size_t slot = slot_arrow_up; slot <= slot_arrow_right; ++slot) {
          arrows = arrows || shows_picture(item, pictures[slot]);
        }
      }
      if (p.right) {
        s.reset();
        s.mode = arrows ? 'd' : 'g';
        return GameButton::cancel;
      }
      // A turn of several notches gives one press here; while a queue is running, the wheel is
      // left to map_cell_grid.
      if (p.wheel != 0 && !pad_queue_active(s)) {
        s.mode = arrows ? 'd' : 'g';
        if (arrows) return p.wheel > 0 ? GameButton::up : GameButton::down;
        return p.wheel > 0 ? GameButton::l : GameButton::r;
      }
      return map_cell_grid(s, list, pictures, cx, cy, p, arrows);
    }
    // Without a grid its unfinished target is dropped, so it cannot carry over to the next one.
    s.cell_pending = false;
    s.tick_count = 0;
    if (p.right) return GameButton::cancel;
    if (p.click) return GameButton::confirm;
    return 0;
  }

  return walk(s, list, pictures, *marker, sprite, p);
}

}  // namespace ksn
