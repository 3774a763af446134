#include "render/layout_ui.hpp"

// The layout pass has three stages.
//
// The view transform takes every item from game units to frame pixels. Pictures keep one texel
// per frame pixel (their zoom follows only the script's screen scale); plain rectangles are sized
// in game units, so their zoom takes the whole factor.
//
// The interface grouping runs only when the player chose an interface scale below 100 %. Items on
// the interface layers become boxes; a new visible box swallows every box it overlaps by half,
// every text box within a character height and every neighbour less than 4 pixels away, until no
// more merge. Each group is then scaled about a fixed point placed so that a group against a frame
// edge stays against it: the point divides the group in the ratio of its margins to the edges.
//
// The hold keeps groups from jumping when their largest member changes. Every item's last box and
// its group's placement are kept by owner for one frame; a group with a member that has not moved
// reuses the placement it had, and a group whose anchor changed, or that has come out of a larger
// group, glides from where it was shown to its own point in eighths over seven frames. The hold maps, the frame they belong to and the
// statistics are the only state that outlives a pass; they sit behind one mutex, held only while
// the maps are read and written, because the present thread and the game host thread both lay
// scenes out.
//
// Frames can arrive out of order (the present thread may still be laying out an older scene when
// the tick has already laid out a newer one for the mouse, or a screenshot lays out an old one).
// Only a frame newer than the last one advances the maps; the same frame again is computed from
// the same previous map and so writes what it wrote before; an older frame is laid out against the
// previous map without writing and without stepping the glides, which for the frame that wrote
// that map gives back exactly the placement it was shown with.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <mutex>
#include <numbers>
#include <unordered_map>
#include <vector>

#include "render/display_values.hpp"
#include "render/render_switches.hpp"
#include "vm/script_view.hpp"

namespace ksn {

namespace {

constexpr double half_width = 480;
constexpr double half_height = 272;
constexpr double frame_width = 2 * half_width;
constexpr double frame_height = 2 * half_height;
// Two game units: the gap below which neighbours merge, and the margin pad of the fixed point.
constexpr double pad = 2 * view_scale;

enum class BoxState : std::uint8_t { active, passive, merged };

// An interface group while it is being formed; frame pixels about the centre.
struct GroupBox {
  double x0, y0, x1, y1;
  double area;         // sum of the members' own areas
  double char_height;  // 0 unless every member is a text character
  std::int64_t lowest, highest;
  BoxState state;
};

struct ItemBox {
  double x0, y0, x1, y1, area;
};

struct MajorRecord {
  std::int64_t owner;
  double x0, y0, x1, y1;
};

struct HoldEntry {
  double x0, y0, x1, y1;  // the item's box when it was laid out
  double px, py;          // its group's point
  double ox, oy;          // the remaining glide, in eighths times steps
  std::int32_t steps;
  std::int64_t key;
};

using HoldMap = std::unordered_map<std::int64_t, HoldEntry>;

struct LayoutState {
  std::mutex mutex;
  HoldMap previous, current;
  std::int64_t last_frame = -1;
  ViewStat stat;
};

LayoutState& layout_state() {
  static LayoutState state;
  return state;
}

bool hold_on() {
  const auto& value = render_switches().ui_hold;
  return !(value && *value == "0");
}

// --- The view transform ---------------------------------------------------------------------

void to_frame_pixels(DrawItem& item, double screen_scale, double origin_y) {
  if (item.screen_axes_zoom) {
    // Background pictures were drawn for the handheld's narrower pixel grid.
    item.x *= 0.75;
    item.y *= 0.8035714285714286;
    if (item.rotation != 0) {
      const double s = std::sin(item.rotation * std::numbers::pi), c = std::cos(item.rotation * std::numbers::pi);
      item.zoom_x *= std::sqrt(s * s * (14.0 / 15.0) * (14.0 / 15.0) + c * c);
      item.zoom_y *= std::sqrt(s * s * (15.0 / 14.0) * (15.0 / 14.0) + c * c);
    }
    item.screen_axes_zoom = false;
  }
  const double h = item.unscaled || (item.picture && item.scroll_weight == 0) ? 1.0 : screen_scale;
  const double e = h * view_scale;
  item.x *= e;
  item.y = (origin_y * item.scroll_weight + h * item.y) * view_scale;
  const double z = item.picture ? h : e;
  item.zoom_x *= z;
  item.zoom_y *= z;
  if (item.clip) {
    item.clip_x0 = (item.clip_x0 - half_width) * e + half_width;
    item.clip_x1 = (item.clip_x1 - half_width) * e + half_width;
    item.clip_y0 = (item.clip_y0 - half_height) * e + half_height;
    item.clip_y1 = (item.clip_y1 - half_height) * e + half_height;
  }
}

// --- Boxes and merging ----------------------------------------------------------------------

bool is_interface_candidate(const DrawItem& item, int layer) {
  if (item.keep_place || item.scene_picture || item.layer < layer) return false;
  // Sizes without their sign: a picture mirrored by a negative zoom covers the screen all the same.
  const double height = std::abs(item.src_h * item.zoom_y);
  const double width = std::abs(item.src_w * item.zoom_x);
  if (height >= frame_height * 0.9) return false;
  return !(width >= frame_width * 0.9 && height >= frame_height * 0.6);
}

ItemBox box_of(const DrawItem& item) {
  const double hw = std::abs(item.zoom_x * item.src_w) / 2, hh = std::abs(item.zoom_y * item.src_h) / 2;
  return {item.x - hw, item.y - hh, item.x + hw, item.y + hh, 4 * hw * hh};
}

bool overlaps_frame(double x0, double y0, double x1, double y1) {
  return x1 > -half_width && x0 < half_width && y1 > -half_height && y0 < half_height;
}

// Whether the layer ranges touch: a.highest + 1 >= b.lowest, written so that it cannot overflow.
bool layers_reach(std::int64_t highest, std::int64_t lowest) { return highest >= lowest || highest + 1 == lowest; }

bool should_merge(const GroupBox& c, const GroupBox& j) {
  const double ow = std::min(c.x1, j.x1) - std::max(c.x0, j.x0);
  const double oh = std::min(c.y1, j.y1) - std::max(c.y0, j.y0);
  const double rect_c = (c.x1 - c.x0) * (c.y1 - c.y0), rect_j = (j.x1 - j.x0) * (j.y1 - j.y0);
  if (ow > 0 && oh > 0 && ow * oh >= 0.5 * std::min(rect_c, rect_j)) return true;
  if (c.char_height > 0 && j.char_height > 0) {
    // Text characters within a character height of each other, and never less than 4 pixels.
    const double p = std::max(pad, std::min(c.char_height, j.char_height));
    if (ow > -p && oh > -p) return true;
  }
  const double narrow = frame_width * 0.9;
  return layers_reach(c.highest, j.lowest) && layers_reach(j.highest, c.lowest) && c.x1 - c.x0 < narrow &&
         j.x1 - j.x0 < narrow && ow > -pad && oh > -pad;
}

void absorb(std::vector<GroupBox>& boxes, std::vector<std::vector<std::size_t>>& members, std::size_t c,
            std::size_t j, std::vector<std::ptrdiff_t>& box_of_item) {
  GroupBox& to = boxes[c];
  GroupBox& from = boxes[j];
  for (std::size_t item : members[j]) box_of_item[item] = static_cast<std::ptrdiff_t>(c);
  members[c].insert(members[c].end(), members[j].begin(), members[j].end());
  members[j].clear();
  to.x0 = std::min(to.x0, from.x0);
  to.y0 = std::min(to.y0, from.y0);
  to.x1 = std::max(to.x1, from.x1);
  to.y1 = std::max(to.y1, from.y1);
  to.area += from.area;
  to.char_height = to.char_height > 0 && from.char_height > 0 ? std::min(to.char_height, from.char_height) : 0;
  to.lowest = std::min(to.lowest, from.lowest);
  to.highest = std::max(to.highest, from.highest);
  from.state = BoxState::merged;
}

// Merges into the new active box c until a pass over all boxes merges nothing. Every merging pass
// retires at least one box, so there can be no more passes than boxes, whatever the coordinates.
void merge_new_box(std::vector<GroupBox>& boxes, std::vector<std::vector<std::size_t>>& members, std::size_t c,
                   std::vector<std::ptrdiff_t>& box_of_item) {
  for (std::size_t pass = 0; pass < boxes.size(); ++pass) {
    bool merged = false;
    for (std::size_t j = 0; j < boxes.size(); ++j) {
      if (j == c || boxes[j].state != BoxState::active || !should_merge(boxes[c], boxes[j])) continue;
      absorb(boxes, members, c, j, box_of_item);
      merged = true;
    }
    if (!merged) return;
  }
}

// --- Fixed points ---------------------------------------------------------------------------

// The records of the members whose own area is at least 0.9 of the largest, by owner.
std::vector<MajorRecord> major_records(const std::vector<std::size_t>& members, const DrawList& items,
                                       const std::vector<ItemBox>& item_boxes) {
  double largest = -std::numeric_limits<double>::infinity();
  for (std::size_t i : members) largest = std::max(largest, item_boxes[i].area);
  std::vector<MajorRecord> records;
  for (std::size_t i : members) {
    const ItemBox& b = item_boxes[i];
    if (b.area >= 0.9 * largest) records.push_back({items[i].owner, b.x0, b.y0, b.x1, b.y1});
  }
  std::stable_sort(records.begin(), records.end(),
                   [](const MajorRecord& a, const MajorRecord& b) { return a.owner < b.owner; });
  return records;
}

// The record whose leading edge agrees (within half a pixel) with the most others; the first of
// them on a tie.
template <typename Edge>
const MajorRecord& most_shared(const std::vector<MajorRecord>& records, Edge edge) {
  std::size_t best = 0;
  std::size_t best_count = 0;
  for (std::size_t r = 0; r < records.size(); ++r) {
    std::size_t count = 0;
    for (const MajorRecord& other : records) count += std::abs(edge(other) - edge(records[r])) <= 0.5 ? 1 : 0;
    if (r == 0 || count > best_count) {
      best = r;
      best_count = count;
    }
  }
  return records[best];
}

// The point on one axis that divides the anchor in the ratio of its margins to the frame's edges.
double fixed_coordinate(double a0, double a1, double half) {
  if (a1 > -half && a0 < half) {
    a0 = std::max(a0, -half);
    a1 = std::min(a1, half);
  }
  const double lead = std::max(a0 + half, 0.0), trail = std::max(half - a1, 0.0);
  return a0 + (pad + lead) * (a1 - a0) / (lead + trail + 2 * pad);
}

struct FixedPoint {
  double x = 0, y = 0;
};

FixedPoint fixed_point(const std::vector<MajorRecord>& records) {
  if (records.empty()) return {};
  const MajorRecord& ax = most_shared(records, [](const MajorRecord& r) { return r.x0; });
  const MajorRecord& ay = most_shared(records, [](const MajorRecord& r) { return r.y0; });
  return {fixed_coordinate(ax.x0, ax.x1, half_width), fixed_coordinate(ay.y0, ay.y1, half_height)};
}

// --- Hold -----------------------------------------------------------------------------------

struct Placement {
  double px, py, ox, oy;
  std::int32_t steps;
  std::int64_t key;
};

bool same_box(const ItemBox& b, const HoldEntry& e) {
  return std::abs(b.x0 - e.x0) <= 0.25 && std::abs(b.y0 - e.y0) <= 0.25 && std::abs(b.x1 - e.x1) <= 0.25 &&
         std::abs(b.y1 - e.y1) <= 0.25;
}

// The group's placement from the previous frame's entries of its members. With advance off (an
// older frame read again) glides keep their step, so the placement is the one last shown.
Placement hold_placement(const std::vector<std::size_t>& members, const DrawList& items,
                         const std::vector<ItemBox>& item_boxes, std::int64_t key0, FixedPoint point,
                         const HoldMap& previous, bool advance) {
  const HoldEntry* chosen = nullptr;
  std::int64_t chosen_owner = 0;
  int best_q = -1;
  for (std::size_t i : members) {
    const std::int64_t owner = items[i].owner;
    const auto found = previous.find(owner);
    if (found == previous.end()) continue;
    const HoldEntry& e = found->second;
    const bool same = e.key == owner;
    const int q = same_box(item_boxes[i], e) ? 2 + (same ? 1 : 0) : (same && owner == key0 ? 1 : 0);
    if (q > best_q) {
      best_q = q;
      chosen = &e;
      chosen_owner = owner;
    }
  }
  const auto next_step = [advance](std::int32_t steps) { return advance ? std::max(steps - 1, 0) : steps; };
  if (!chosen) return {point.x, point.y, 0, 0, 0, key0};
  // The entry was placed with a group keyed by an item that is no member now: this group has come
  // out of a larger one (an overlay that covered a menu has gone). Keeping that group's point would
  // go on scaling it about a point that belonged to the other, so it glides to its own instead.
  const bool split = std::none_of(members.begin(), members.end(),
                                  [&](std::size_t i) { return items[i].owner == chosen->key; });
  if (best_q >= 2 && !split) {
    // A member has not moved: keep the group where it was. A glide under way still finishes, or
    // the group would stay stuck part of the way between two points.
    return {chosen->px, chosen->py, chosen->ox, chosen->oy, next_step(chosen->steps), chosen_owner};
  }
  if (chosen_owner == key0 && !split) {
    return {point.x, point.y, chosen->ox, chosen->oy, next_step(chosen->steps), key0};
  }
  // The anchor changed, or the group split off: start from where the group was last shown.
  return {point.x,
          point.y,
          chosen->steps * chosen->ox / 8 + chosen->px - point.x,
          chosen->steps * chosen->oy / 8 + chosen->py - point.y,
          7,
          key0};
}

// --- Statistics -----------------------------------------------------------------------------

}  // namespace

void count_view_items(const DrawList& items, ViewStat& stat) {
  for (const DrawItem& item : items) {
    if (item.keep_place) continue;
    if (!item.picture) {
      ++stat.rect;
      continue;
    }
    const double f = std::abs(item.src_w * item.zoom_x) / 2;
    if (2 * f >= frame_width * 0.9) {
      ++stat.full;
    } else if (item.x - f <= -half_width * 0.8) {
      ++stat.left;
    } else if (item.x + f >= half_width * 0.8) {
      ++stat.right;
    } else {
      ++stat.centre;
    }
  }
}

namespace {

void record_view_stat(const DrawList& items) {
  ViewStat counted;
  count_view_items(items, counted);
  ViewStat shown;
  bool print = false;
  {
    LayoutState& state = layout_state();
    const std::lock_guard lock(state.mutex);
    ViewStat& stat = state.stat;
    if (const std::uint64_t generation = render_switches_generation(); stat.switches_generation != generation) {
      stat = ViewStat();
      stat.switches_generation = generation;
    }
    ++stat.frames;
    const std::int64_t total = stat.full + stat.left + stat.right + stat.centre + stat.rect;
    print = (stat.frames % 600 == 0 || stat.frames <= 5) && total != 0;
    shown = stat;
    stat.full += counted.full;
    stat.left += counted.left;
    stat.right += counted.right;
    stat.centre += counted.centre;
    stat.rect += counted.rect;
  }
  if (!print) return;
  const double total = static_cast<double>(shown.full + shown.left + shown.right + shown.centre + shown.rect);
  const auto share = [total](std::int64_t n) { return static_cast<double>(n) * 100 / total; };
  std::fprintf(stderr,
               "VIEWSTAT frames=%lld items/frame=%.1f full=%.1f%% left=%.1f%% right=%.1f%% centre=%.1f%% "
               "rect=%.1f%%\n",
               static_cast<long long>(shown.frames), total / static_cast<double>(shown.frames), share(shown.full),
               share(shown.left), share(shown.right), share(shown.centre), share(shown.rect));
}

// --- The grouping ---------------------------------------------------------------------------

void group_interface(Scene& out, double scale, int layer) {
  DrawList& items = out.items;
  std::vector<GroupBox> boxes;
  std::vector<std::vector<std::size_t>> members;
  std::vector<ItemBox> item_boxes(items.size());
  std::vector<std::ptrdiff_t> box_of_item(items.size(), -1);

  for (std::size_t i = 0; i < items.size(); ++i) {
    const DrawItem& item = items[i];
    if (!is_interface_candidate(item, layer)) continue;
    const ItemBox b = box_of(item);
    item_boxes[i] = b;
    const bool active = item.alpha > 0.01 && overlaps_frame(b.x0, b.y0, b.x1, b.y1);
    const double char_height = item.not_char ? 0 : b.y1 - b.y0;
    boxes.push_back({b.x0, b.y0, b.x1, b.y1, b.area, char_height, item.layer, item.layer,
                     active ? BoxState::active : BoxState::passive});
    members.push_back({i});
    box_of_item[i] = static_cast<std::ptrdiff_t>(boxes.size() - 1);
    if (active) merge_new_box(boxes, members, boxes.size() - 1, box_of_item);
  }

  // Members back in item order, for the hold's first-on-a-tie rule.
  for (auto& list : members) list.clear();
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (box_of_item[i] >= 0) members[static_cast<std::size_t>(box_of_item[i])].push_back(i);
  }

  std::vector<FixedPoint> points(boxes.size());
  std::vector<std::vector<MajorRecord>> majors(boxes.size());
  for (std::size_t b = 0; b < boxes.size(); ++b) {
    if (boxes[b].state == BoxState::merged) continue;
    majors[b] = major_records(members[b], items, item_boxes);
    points[b] = fixed_point(majors[b]);
  }

  if (hold_on() && out.frame != 0) {
    LayoutState& state = layout_state();
    const std::lock_guard lock(state.mutex);
    if (out.frame > state.last_frame) {
      state.previous.swap(state.current);
      state.current.clear();
      state.last_frame = out.frame;
    }
    const bool advance = out.frame == state.last_frame;
    for (std::size_t b = 0; b < boxes.size(); ++b) {
      if (boxes[b].state != BoxState::active || majors[b].empty()) continue;
      const std::int64_t key0 = majors[b].front().owner;
      const Placement p = hold_placement(members[b], items, item_boxes, key0, points[b], state.previous, advance);
      if (advance) {
        for (std::size_t i : members[b]) {
          const ItemBox& ib = item_boxes[i];
          state.current[items[i].owner] = {ib.x0, ib.y0, ib.x1, ib.y1, p.px, p.py, p.ox, p.oy, p.steps, p.key};
        }
      }
      points[b] = {p.px + p.steps * p.ox / 8, p.py + p.steps * p.oy / 8};
    }
  }

  out.ui_scale = scale;
  bool have_main = false;
  double main_area = 0;
  for (std::size_t b = 0; b < boxes.size(); ++b) {
    if (boxes[b].state != BoxState::active || (have_main && !(boxes[b].area > main_area))) continue;
    have_main = true;
    main_area = boxes[b].area;
    out.ui_origin_x = points[b].x;
    out.ui_origin_y = points[b].y;
  }

  for (std::size_t i = 0; i < items.size(); ++i) {
    if (box_of_item[i] < 0) continue;
    DrawItem& item = items[i];
    const FixedPoint p = points[static_cast<std::size_t>(box_of_item[i])];
    item.ui_grouped = true;
    item.group_origin_x = p.x;
    item.group_origin_y = p.y;
    item.x = (item.x - p.x) * scale + p.x;
    item.y = (item.y - p.y) * scale + p.y;
    item.zoom_x *= scale;
    item.zoom_y *= scale;
    if (item.clip) {
      const double cx = p.x + half_width, cy = p.y + half_height;
      item.clip_x0 = (item.clip_x0 - cx) * scale + cx;
      item.clip_x1 = (item.clip_x1 - cx) * scale + cx;
      item.clip_y0 = (item.clip_y0 - cy) * scale + cy;
      item.clip_y1 = (item.clip_y1 - cy) * scale + cy;
    }
  }
}

bool identity_view(double screen_scale, double scale) {
  return view_scale == 1.0 && screen_scale == 1.0 && scale == 1.0;
}

}  // namespace

Scene layout_ui(const Scene& scene) {
  Scene out = scene;
  const double screen_scale = script_screen_scale.load(std::memory_order_relaxed);
  const double origin_y = script_screen_origin_y.load(std::memory_order_relaxed);
  const double scale = ui_scale.load(std::memory_order_relaxed);
  for (DrawItem& item : out.items) to_frame_pixels(item, screen_scale, origin_y);
  if (scale != 1.0) group_interface(out, scale, ui_layer.load(std::memory_order_relaxed));
  if (render_switches().view_stat) record_view_stat(out.items);
  return out;
}

Scene gpu_draw_list(const Scene& scene) {
  Scene out = identity_view(script_screen_scale.load(std::memory_order_relaxed),
                            ui_scale.load(std::memory_order_relaxed))
                  ? scene
                  : layout_ui(scene);
  out.drop_hidden_items();
  return out;
}

Scene pointer_draw_list(const Scene& scene) {
  if (identity_view(script_screen_scale.load(std::memory_order_relaxed), ui_scale.load(std::memory_order_relaxed))) {
    return scene;
  }
  const Scene laid = layout_ui(scene);
  Scene out = scene;
  for (std::size_t i = 0; i < out.items.size(); ++i) {
    const DrawItem& l = laid.items[i];
    DrawItem& p = out.items[i];
    p.x = l.x / view_scale;
    p.y = l.y / view_scale;
    p.ui_grouped = l.ui_grouped;
    p.group_origin_x = l.group_origin_x / view_scale;
    p.group_origin_y = l.group_origin_y / view_scale;
    const double hw = std::abs(l.zoom_x * l.src_w) / 2, hh = std::abs(l.zoom_y * l.src_h) / 2;
    if (l.ui_grouped) {
      if (l.x + hw <= -half_width || l.x - hw >= half_width || l.y + hh <= -half_height || l.y - hh >= half_height) {
        p.alpha = 0;  // a group moved it off the screen: it cannot be hit
      }
      p.zoom_x *= laid.ui_scale;
      p.zoom_y *= laid.ui_scale;
    }
    p.clip = l.clip;
    p.clip_x0 = l.clip_x0;
    p.clip_y0 = l.clip_y0;
    p.clip_x1 = l.clip_x1;
    p.clip_y1 = l.clip_y1;
    if (l.clip) {
      const double left = half_width + l.x - hw, right = half_width + l.x + hw;
      const double top = half_height + l.y - hh, bottom = half_height + l.y + hh;
      if (l.clip_x0 >= right || l.clip_x1 <= left || l.clip_y0 >= bottom || l.clip_y1 <= top) p.alpha = 0;
    }
  }
  out.ui_scale = laid.ui_scale;
  out.ui_origin_x = laid.ui_origin_x / view_scale;
  out.ui_origin_y = laid.ui_origin_y / view_scale;
  return out;
}

}  // namespace ksn
