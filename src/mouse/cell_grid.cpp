// The cell grid: a cursor of four corner pictures that the game moves one cell per press. A click
// or a move on the grid makes the pointer the pending target; the cursor is then stepped towards
// it until its cell holds the target, and a click confirms there.
//
// Without arrow buttons ('g') the grid answers every press promptly and waits for the cursor to
// stop before the next plan, through the press queue. With arrow buttons ('d') the game slides its
// cursor slowly and does not always follow, so one direction is pressed every 8 ticks and a target
// the cursor does not get closer to within three checks is given up.

#include <cmath>
#include <cstddef>

#include "mouse/pointer_pad_common.hpp"
#include "mouse/pointer_to_pad.hpp"

namespace ksn {

std::uint32_t map_cell_grid(PointerPadState& s, const Scene& list, const PointerPictures& pictures, double cx,
                            double cy, const MenuPointer& p, bool arrows) {
  const GroupMap g = stored_group(s);
  const double half_w = (arrows ? 21 : 25) * g.s, half_h = (arrows ? 22 : 25) * g.s;
  s.mode = arrows ? 'd' : 'g';
  // Presses on the arrow grid never go through the queue, so nothing would spend a release left
  // here; it would only swallow the first tick of the next screen.
  if (arrows) s.release_due = false;

  const auto clear_target = [&] { s.cell_pending = s.confirm_on_arrival = false; };
  const auto near_pointer = [&](const DrawItem& item) {
    return item.alpha > 0.5 && std::fabs(item.x - p.x) <= 14 * g.s && std::fabs(item.y - p.y) <= 14 * g.s;
  };
  if (p.inside && p.click) {
    if (!arrows) {
      for (const DrawItem& item : list.items) {
        if (!shows_picture(item, pictures[slot_page]) || !near_pointer(item)) continue;
        clear_target();
        return item.x < 0 ? GameButton::l : GameButton::r;
      }
    } else {
      static constexpr std::uint32_t arrow_bits[] = {GameButton::up, GameButton::down, GameButton::left,
                                                     GameButton::right};
      for (std::size_t i = 0; i < 4; ++i) {
        for (const DrawItem& item : list.items) {
          if (!shows_picture(item, pictures[slot_arrow_up + i]) || !near_pointer(item)) continue;
          clear_target();
          return arrow_bits[i];
        }
      }
      if (p.x > g.x(100) && p.y > g.y(45)) {
        clear_target();
        return GameButton::triangle;
      }
    }
  }

  bool hit = false;
  if (p.inside && !arrows) {
    hit = g.x(-200) < p.x && p.x < g.x(200) && g.y(-93) < p.y && p.y < g.y(106);
  } else if (p.inside) {
    hit = g.x(-273) < p.x && p.x < g.x(147) && g.y(-60) < p.y && p.y < g.y(110) &&
          !(p.x < g.x(-140) && p.y < g.y(-25)) && !(p.x > g.x(100) && p.y > g.y(45));
  }

  const bool moved = pad_pointer_moved(s, p);
  if ((moved || p.click) && hit) {
    s.pending_x = p.x;
    s.pending_y = p.y;
    s.best_distance = 1e9;
    s.stall_count = 0;
    s.walk_ticks = 0;
    s.cell_pending = true;
    if (p.click) s.confirm_on_arrival = true;
  } else if (p.click) {
    clear_target();
  }

  // A cell the cursor never reaches (outside the game's own grid) ends the walk.
  if (!arrows && s.cell_pending && ++s.walk_ticks > walk_tick_limit) {
    clear_target();
    s.walk_ticks = 0;
    pad_drop_runs(s);
  }

  if (!arrows && pad_queue_active(s)) {
    if ((moved || p.click) && hit &&
        (std::fabs(p.x - s.walk_target_x) > half_w || std::fabs(p.y - s.walk_target_y) > half_h)) {
      pad_drop_runs(s);
    }
    s.last_marker_x = cx;
    s.last_marker_y = cy;
    return pad_spend_queue(s);
  }

  if (!s.cell_pending) return 0;
  count_tick(s.tick_count);
  const double dx = s.pending_x - cx, dy = s.pending_y - cy;
  const bool settled = arrows || pad_marker_settled(s, cx, cy);

  if (std::fabs(dx) <= half_w && std::fabs(dy) <= half_h) {
    const bool confirm = s.confirm_on_arrival;
    clear_target();
    if (!confirm) return 0;
    if (!arrows) s.release_due = true;
    return GameButton::confirm;
  }

  if (!arrows) {
    if (!settled) return 0;
    s.walk_target_x = s.pending_x;
    s.walk_target_y = s.pending_y;
    pad_queue_run(s, dy > 0 ? GameButton::down : GameButton::up, press_count(dy / (2 * half_h)),
                  dx > 0 ? GameButton::right : GameButton::left, press_count(dx / (2 * half_w)));
    return pad_press_step(s);
  }

  if (s.tick_count % 8 != 0) return 0;
  const double distance = std::hypot(dx, dy);
  if (distance < s.best_distance - 1) {
    s.best_distance = distance;
    s.stall_count = 0;
  } else if (++s.stall_count >= 3) {
    clear_target();
    return 0;
  }
  const std::uint32_t vertical = dy > 0 ? GameButton::down : GameButton::up;
  if (std::fabs(dx) > half_w) {
    const std::uint32_t horizontal = dx > 0 ? GameButton::right : GameButton::left;
    return std::fabs(dy) >= 11 * g.s ? horizontal | vertical : horizontal;
  }
  return vertical;
}

}  // namespace ksn
