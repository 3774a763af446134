// The tabbed list: a settings page of rows under the game's pointer sprite, with a strip of tabs
// above. The game moves its cursor row by row with up and down, steps a row's value with left and
// right, and changes the page with the shoulder buttons; the active tab is the brightest one and a
// slider's value is the count of its bright notches. A click, a wheel notch or a hover sets an
// action; the action is carried out over the following ticks by pressing those buttons until what
// is drawn shows it done.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "mouse/pointer_pad_common.hpp"
#include "mouse/pointer_to_pad.hpp"

namespace ksn {

namespace {

enum Action : std::int32_t {
  no_action = 0,
  action_slider = 1,
  action_side_press = 2,
  action_confirm_row = 3,
  action_change_tab = 4,
  action_hover_row = 5,
};

struct Row {
  double y = 0;
  std::vector<double> notches;  // x positions
  std::int32_t bright = 0;      // notches lit red
  double pitch = 0;             // half spacing for reading a slider value
  std::int32_t wide = 0;        // a wide notch is in the row
  bool right = false;           // something of the row lies right of the value column
  bool confirm = false;
};

// Index of the row whose y is nearest; ties keep the earlier. rows is not empty.
std::size_t nearest_row(const std::vector<Row>& rows, double y) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    if (std::fabs(rows[i].y - y) < std::fabs(rows[best].y - y)) best = i;
  }
  return best;
}

enum class StripHit { none, tab, before, after };

}  // namespace

std::uint32_t map_tabbed_list(PointerPadState& s, const Scene& list, const PointerPictures& pictures,
                              const DrawItem& marker, const MenuPointer& p) {
  s.mode = 's';
  const GroupMap g = group_map(list, marker);
  store_group(s, g);
  const double sc = g.s;
  double bx = 1e9, by = 1e9;
  for (const DrawItem& item : list.items) {
    if (shows_picture(item, pictures[slot_cancel]) && item.alpha > 0.5) {
      bx = item.x;
      by = item.y;
    }
  }

  std::vector<Row> rows;
  for (const DrawItem& item : list.items) {
    if (&item == &marker || !item.picture || item.alpha <= 0.5 || item.layer != marker.layer) continue;
    if (item.x < g.x(-75) || item.y < g.y(-75) || item.y > g.y(95)) continue;
    if (std::fabs(item.x - bx) < 45 * sc && std::fabs(item.y - by) < 15 * sc) continue;
    auto row = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return std::fabs(r.y - item.y) < 4 * sc; });
    if (row == rows.end()) {
      rows.push_back(Row{item.y, {}, 0, 9 * sc, 0, false, false});
      row = rows.end() - 1;
    }
    const bool wide = shows_picture(item, pictures[slot_page]);
    if (wide || shows_picture(item, pictures[slot_notch])) {
      if (wide) {
        row->pitch = 6 * sc;
        row->wide = 1;
      }
      row->notches.push_back(item.x);
      if (item.light_r > 0.75) ++row->bright;
    } else if (item.x > g.x(90)) {
      row->right = true;
    }
  }
  if (rows.empty()) return 0;
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.y < b.y; });
  for (Row& r : rows) std::sort(r.notches.begin(), r.notches.end());
  Row& last = rows.back();
  last.confirm = last.y > g.y(80) && !last.right && last.notches.empty();
  const std::size_t current = nearest_row(rows, marker.y);

  std::vector<const DrawItem*> tabs;
  for (const DrawItem& item : list.items) {
    if (shows_picture(item, pictures[slot_tab]) && item.alpha > 0.5) tabs.push_back(&item);
  }
  std::stable_sort(tabs.begin(), tabs.end(), [](const DrawItem* a, const DrawItem* b) { return a->x < b->x; });
  std::int32_t active = 0;
  for (std::size_t i = 1; i < tabs.size(); ++i) {
    if (tabs[i]->light_r > tabs[static_cast<std::size_t>(active)]->light_r + 0.05)
      active = static_cast<std::int32_t>(i);
  }
  const auto tab_count = static_cast<std::int32_t>(tabs.size());

  StripHit strip = StripHit::none;
  std::int32_t tab_hit = -1;
  if (p.inside && !tabs.empty()) {
    const DrawItem& t0 = *tabs.front();
    const double half = t0.src_w / 4 * sc;
    if (std::fabs(p.y - t0.y) <= (t0.src_h / 4 + 4) * sc) {
      for (std::size_t i = 0; i < tabs.size(); ++i) {
        if (std::fabs(p.x - tabs[i]->x) <= half) tab_hit = static_cast<std::int32_t>(i);
      }
      const double last_x = tabs.back()->x;
      if (tab_hit >= 0) {
        strip = StripHit::tab;
      } else if (t0.x - half - 70 * sc < p.x && p.x < t0.x - half) {
        strip = StripHit::before;
      } else if (last_x + half < p.x && p.x < last_x + half + 70 * sc) {
        strip = StripHit::after;
      }
    }
  }
  const Row* row_hit = nullptr;
  if (p.inside && strip == StripHit::none && g.x(-80) < p.x && p.x < g.x(205)) {
    for (const Row& r : rows) {
      if (std::fabs(p.y - r.y) <= 9 * sc) row_hit = &r;
    }
  }

  const bool moved = pad_pointer_moved(s, p);
  count_tick(s.tick_count);
  if (s.tab_cooldown > 0) --s.tab_cooldown;
  const bool settled = pad_marker_settled(s, marker.x, marker.y);

  if (p.wheel != 0 && !pad_queue_active(s)) {
    s.action_ticks = 0;
    if (strip != StripHit::none) {
      s.action = action_change_tab;
      s.target_index = p.wheel > 0 ? active - 1 : active + 1;
    } else {
      s.action = no_action;
      pad_queue_run(s, p.wheel > 0 ? GameButton::up : GameButton::down, wheel_steps(p.wheel));
    }
  }
  if (p.click) {
    s.action = no_action;
    s.action_ticks = 0;
    if (strip == StripHit::tab) {
      s.target_index = tab_hit;
      s.action = action_change_tab;
    } else if (strip == StripHit::before) {
      s.target_index = active - 1;
      s.action = action_change_tab;
    } else if (strip == StripHit::after) {
      s.target_index = active + 1;
      s.action = action_change_tab;
    } else if (row_hit) {
      s.action_row_y = row_hit->y;
      if (row_hit->confirm) {
        s.action = action_confirm_row;
      } else if (!row_hit->notches.empty()) {
        s.action = action_slider;
        s.dragging = true;
      } else if (row_hit->right || p.x < g.x(100)) {
        s.action = action_side_press;
        s.side_bits = row_hit->right && g.x(100) <= p.x && p.x < g.x(140) ? GameButton::left : GameButton::right;
      }
    }
  }
  if (!p.down) s.dragging = false;
  if (s.action == action_slider && s.dragging) {
    for (const Row& r : rows) {
      if (std::fabs(r.y - s.action_row_y) >= 4 * sc || r.notches.empty()) continue;
      s.target_index = r.wide;
      for (std::size_t j = 0; j < r.notches.size(); ++j) {
        if (p.x >= r.notches[j] - r.pitch) s.target_index = static_cast<std::int32_t>(j) + 1;
      }
    }
  }
  if ((s.action == no_action || s.action == action_hover_row) && moved && row_hit) {
    if (s.action == action_hover_row && std::fabs(row_hit->y - s.action_row_y) > 4 * sc) s.step_count = 0;
    s.action = action_hover_row;
    s.action_row_y = row_hit->y;
    s.action_ticks = 0;
  }

  // An action the page never shows done (a tab that does not light, a row the cursor skips) ends.
  if (s.action != no_action && !s.dragging && ++s.action_ticks > walk_tick_limit) {
    s.action = no_action;
    s.action_ticks = 0;
    pad_drop_runs(s);
  }

  if (pad_queue_active(s)) return pad_spend_queue(s, s.action == action_slider ? 4 : 3);

  if (s.action == action_change_tab) {
    if (s.target_index == active || s.target_index < 0 || s.target_index >= tab_count) {
      s.action = no_action;
      return 0;
    }
    if (s.tick_count % 2 != 0 || s.tab_cooldown != 0) return 0;
    s.tab_cooldown = 12;
    return active < s.target_index ? GameButton::r : GameButton::l;
  }
  if (s.action == no_action) return 0;

  const std::size_t wanted = nearest_row(rows, s.action_row_y);
  if (wanted != current) {
    if (!settled) return 0;
    const std::int64_t difference = static_cast<std::int64_t>(wanted) - static_cast<std::int64_t>(current);
    pad_queue_run(s, difference < 0 ? GameButton::up : GameButton::down, press_count(static_cast<double>(difference)));
    return pad_press_step(s);
  }
  const Row& row = rows[wanted];
  switch (s.action) {
    case action_hover_row: s.action = no_action; return 0;
    case action_slider:
      if (s.target_index >= 0 && s.target_index != row.bright) {
        pad_queue_run(s, row.bright < s.target_index ? GameButton::right : GameButton::left,
                      press_count(static_cast<double>(s.target_index) - row.bright));
        return pad_press_step(s);
      }
      if (!s.dragging) s.action = no_action;
      return 0;
    case action_side_press:
      s.action = no_action;
      s.release_due = true;
      return s.side_bits;
    case action_confirm_row:
      s.action = no_action;
      s.release_due = true;
      return GameButton::confirm;
    default: s.action = no_action; return 0;
  }
}

}  // namespace ksn
