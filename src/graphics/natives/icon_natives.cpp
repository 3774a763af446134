// The node map's icons and the clock hour. An icon is no screen object: it is a record of the
// icon cells that shows itself through up to eight system-picture part objects, rebuilt whenever
// its code changes. A clock icon's hands and day and night pictures follow the hour that ClockIcon
// 2 announces, through the clock value that both share.
//
// The icon code, low 16 bits of the argument (the next 16 are the mark):
//   bit  15      B  top picture of the alternate row
//   bits 12..14  L  level; 0 is a number icon (low 12 bits) or, with those 0, a clock
//   bits  8..11  E  kind; picks the row of the layout table
//   bit   7         the second layout table and a top picture for every level
//   bits  5..6   F  column shift of kinds 1 and 3, badge of part 1
//   bits  2..4   C  column of the layout table; also dims (4, 5) and bobs (3, 5) part 2
//   bits  0..1   D  corner mark (part 3)
// Parts are made in the order 6, 5, 7, 4, 3, 2, 1, 0, so part 0 is drawn on top.

#include <bit>
#include <cmath>
#include <cstdio>

#include "data/process.hpp"
#include "graphics/graphics.hpp"
#include "graphics/natives/graphics_natives.hpp"

namespace ksn {

namespace {

constexpr std::uint32_t layout_table = 0x28A9F8;        // 13 rows of 8 signed entries
constexpr std::uint32_t marked_layout_table = 0x28AB98;  // the same, for codes with bit 7
constexpr std::uint32_t hour_hands_table = 0x28B398;     // 14 floats, one per hour
constexpr std::uint32_t light_levels_table = 0x28A8D8;   // 24 floats
constexpr std::uint32_t face_table = 0x28A938;           // 24 subs of picture 169, part 2
constexpr std::uint32_t second_face_table = 0x28A998;    // the same, part 7
constexpr std::int64_t clock_face = 169;
constexpr int build_order[8] = {6, 5, 7, 4, 3, 2, 1, 0};

// A table word read as a single float; a word that is no finite number reads as 0, so that one bad
// entry cannot turn every later value into NaN.
double table_float(const Graphics& graphics, std::uint32_t address) {
  const double v = std::bit_cast<float>(graphics.read_engine_u32(address));
  return std::isfinite(v) ? v : 0.0;
}

void set_now(Tween& tween, std::vector<double> values) { tween.start(values, 0, 0); }

ScreenObject* part_object(const NativeCall& c, const NodeIcon& icon, int part) {
  const std::int64_t uid = icon.uids[static_cast<std::size_t>(part)];
  return uid != 0 ? c.graphics.find_object(uid) : nullptr;
}

// The icon whose id receiver field 0 holds; null when there is none.
NodeIcon* icon_of(const NativeCall& c) {
  const Value& id = c.field(0);
  if (id.kind != ValueKind::Integer || id.as_integer() == 0) return nullptr;
  const auto found = c.cells.icons.find(id.as_integer());
  return found == c.cells.icons.end() ? nullptr : &found->second;
}

// Positions and alphas come in ten-thousandths.
double fraction_arg(const NativeCall& c, std::int64_t k) {
  const Value& v = c.arg(k);
  return v.kind == ValueKind::Integer || v.kind == ValueKind::Float ? real_of(v) / 10000 : 0.0;
}

void decode(const Graphics& graphics, NodeIcon& icon, const Value& argument) {
  std::uint32_t code = 0x1000;
  std::uint32_t mark = 0;
  if (argument.kind == ValueKind::Integer) {
    const auto bits = static_cast<std::uint64_t>(argument.as_integer());
    code = static_cast<std::uint32_t>(bits & 0xFFFF);
    mark = static_cast<std::uint32_t>((bits >> 16) & 0xFFFF);
  }
  const bool b = (code & 0x8000) != 0;
  const std::uint32_t l = (code >> 12) & 7, e = (code >> 8) & 15, c = (code >> 2) & 7, d = code & 3;
  std::uint32_t f = (code >> 5) & 3;
  icon.pictures.fill(0);
  icon.subs.fill(0);
  icon.dim_part2 = icon.bob_part2 = false;

  if (l == 0) {
    icon.pictures[0] = b ? 79 : 0;
    if ((code & 0xFFF) != 0) {
      icon.pictures[2] = 168;  // a number icon
      icon.subs[2] = static_cast<std::int32_t>(code & 0xFFF);
    } else {
      icon.pictures[2] = 169;  // a clock: face, hands, second face
      icon.pictures[5] = 170;
      icon.pictures[6] = 171;
      icon.pictures[7] = 169;
    }
    return;
  }
  if (e == 0) return;
  if (!(e == 3 || e == 4 || e == 11 || d == 1)) {
    icon.dim_part2 = c == 4 || c == 5;
    icon.bob_part2 = c == 3 || c == 5;
  }
  std::uint32_t g = 0;
  std::int64_t h = 0;
  if (e >= 13) {
    h = std::int64_t{f} + e - 13;
    f = 0;
    g = 8;
  } else if (e == 2) {
    g = 0;
  } else if (e == 1 || e == 3) {
    g = f + 1;
  } else {
    g = e;
  }
  std::uint32_t table = layout_table;
  if ((code & 0x80) != 0) {
    icon.pictures[0] = static_cast<std::int32_t>(b ? 79 + l : 86 + l);
    table = marked_layout_table;
    if (c < 6 && d != 1) {
      if (f == 2) icon.pictures[1] = 94;
      if (f == 1) icon.pictures[1] = 95;
    }
  }
  // g is at most 12 and c at most 7: the entry lies inside the table's 13 rows.
  std::int64_t o = static_cast<std::int32_t>(graphics.read_engine_u32(table + 4 * (8 * g + c)));
  if (o > 0) {
    if (g == 8) {
      o += h;
    } else if ((code & 0x18) != 0 && (g == 7 || g == 9 || g == 11)) {
      o += std::int64_t{l} - 1;
    }
    icon.pictures[2] = static_cast<std::int32_t>(o);
  }
  if (d != 0) icon.pictures[3] = static_cast<std::int32_t>(164 + d);
  if (mark != 0) icon.pictures[4] = static_cast<std::int32_t>(171 + mark % 4);
}

void apply(const NativeCall& c, NodeIcon& icon, double n, bool pop) {
  for (int part = 0; part < 8; ++part) {
    ScreenObject* object = part_object(c, icon, part);
    if (object == nullptr) continue;
    double target = 0;
    if (icon.shown) {
      const double factor = part == 1                    ? 0.5
                            : part == 7                  ? icon.light_level
                            : part == 2 && icon.dim_part2 ? 0.7
                                                          : 1.0;
      target = icon.alpha * factor;
    }
    const double lift = part == 3 && icon.pictures[3] > 165 ? 10 : 0;
    set_now(object->position.base, {icon.x, icon.y + lift});
    if (part == 2 && icon.bob_part2) {
      if (object->bob_timer < 0) object->bob_timer = 0;
    } else {
      object->bob_timer = -1;
    }
    if (pop && (part == 2 || part == 3)) {
      set_now(object->zoom.base, {0.0, 0.0});
      object->zoom.base.start({icon.zoom, icon.zoom}, 0, n);
    } else {
      set_now(object->zoom.base, {icon.zoom, icon.zoom});
    }
    if (pop && n > 0) set_now(object->alpha.base, {0.0});
    object->alpha.base.start({target}, 0, n);
  }
}

// Turns a clock icon's hands to the clock value over n frames and shows the faces of its hour.
void daylight(const NativeCall& c, NodeIcon& icon, double n) {
  if (icon.uids[5] == 0 && icon.uids[6] == 0) return;
  const double v = c.cells.clock_value;
  if (ScreenObject* hand = part_object(c, icon, 5)) hand->spin.start(0, v, 0, n);
  if (ScreenObject* hand = part_object(c, icon, 6)) hand->spin.start(0, v / 12, 0, n);
  const double h = -0.5 * v;
  const double whole = std::trunc(h);
  const double f = h - whole;
  // fmod keeps the hour inside the 24 entries of the tables, whatever the clock value.
  int e = static_cast<int>(std::fmod(whole, 24.0));
  if (e < 0) e += 24;
  const int parts[2] = {2, 7};
  const std::uint32_t tables[2] = {face_table, second_face_table};
  for (int k = 0; k < 2; ++k) {
    ScreenObject* object = part_object(c, icon, parts[k]);
    if (object == nullptr) continue;
    const auto sub = static_cast<std::int32_t>(c.graphics.read_engine_u32(tables[k] + 4 * static_cast<std::uint32_t>(e)));
    const std::int64_t temporary = c.graphics.create_system_object(clock_face, sub, object->layer);
    const auto found = c.graphics.objects.find(temporary);
    object->picture = found->second->picture;
    object->name = found->second->name;
    c.graphics.objects.erase(found);
    if (parts[k] == 7) set_now(object->light.base, {1.0, 1.0, 1.0});
  }
  const double now = table_float(c.graphics, light_levels_table + 4 * static_cast<std::uint32_t>(e));
  const double next = table_float(c.graphics, light_levels_table + 4 * static_cast<std::uint32_t>((e + 1) % 24));
  icon.light_level = (1 - f) * now + f * next;
  if (ScreenObject* face = part_object(c, icon, 7)) set_now(face->alpha.base, {icon.shown ? icon.light_level : 0.0});
}

void remove_parts(const NativeCall& c, NodeIcon& icon) {
  for (std::int64_t& uid : icon.uids) {
    if (uid != 0) c.graphics.objects.erase(uid);
    uid = 0;
  }
}

void rebuild(const NativeCall& c, NodeIcon& icon) {
  remove_parts(c, icon);
  for (int part : build_order) {
    const auto p = static_cast<std::size_t>(part);
    if (icon.pictures[p] <= 0) continue;
    icon.uids[p] = c.graphics.create_system_object(icon.pictures[p], icon.subs[p], icon.layer);
    set_now(c.graphics.find_object(icon.uids[p])->alpha.base, {0.0});
  }
  apply(c, icon, 0, false);
  daylight(c, icon, 0);
}

Value node_icon_create(const NativeCall& c) {
  if (icon_of(c) != nullptr) return c.receiver();
  NodeIcon icon;
  icon.layer = integer_or(c.field(1), 0);
  const std::int64_t id = c.graphics.next_uid++;
  c.cells.icons.emplace(id, icon);
  c.field(0) = make_integer(id);
  return c.receiver();
}

Value node_icon_delete(const NativeCall& c) {
  if (NodeIcon* icon = icon_of(c)) {
    remove_parts(c, *icon);
    c.cells.icons.erase(c.field(0).as_integer());
  }
  c.field(0) = make_integer(0);
  return c.receiver();
}

Value node_icon_set_code(const NativeCall& c) {
  NodeIcon* icon = icon_of(c);
  if (icon == nullptr) return c.receiver();
  const Value& argument = c.arg(1);
  decode(c.graphics, *icon, argument);
  if (env_value("KSN_ICON_LOG") && argument.kind == ValueKind::Integer && (argument.as_integer() & 0x7FFF) != 0x1000) {
    std::fprintf(stderr, "icon code %04llx -> %d %d %d %d %d\n", static_cast<unsigned long long>(argument.as_integer()),
                 icon->pictures[0], icon->pictures[1], icon->pictures[2], icon->pictures[3], icon->pictures[4]);
  }
  rebuild(c, *icon);
  return c.receiver();
}

Value node_icon_show(const NativeCall& c) {
  if (NodeIcon* icon = icon_of(c)) {
    icon->x = fraction_arg(c, 1);
    icon->y = fraction_arg(c, 2);
    icon->zoom = icon->alpha = 1;
    icon->shown = true;
    apply(c, *icon, 9, true);
  }
  return c.receiver();
}

Value node_icon_hide(const NativeCall& c) {
  if (NodeIcon* icon = icon_of(c)) {
    icon->shown = false;
    apply(c, *icon, 9, false);
    if (ScreenObject* corner = part_object(c, *icon, 3)) corner->zoom.base.start({0.0, 0.0}, 0, 9);
  }
  return c.receiver();
}

Value node_icon_place(const NativeCall& c) {
  if (NodeIcon* icon = icon_of(c)) {
    icon->x = fraction_arg(c, 1);
    icon->y = fraction_arg(c, 2);
    const double alpha = fraction_arg(c, 3);
    icon->zoom = 1;
    icon->alpha = alpha != alpha ? 1.0 : std::fmin(1.0, std::fmax(0.0, alpha));
    icon->shown = true;
    apply(c, *icon, 0, false);
  }
  return c.receiver();
}

Value node_icon_hide_now(const NativeCall& c) {
  if (NodeIcon* icon = icon_of(c)) {
    icon->shown = false;
    apply(c, *icon, 0, false);
  }
  return c.receiver();
}

Value clock_set_hour(const NativeCall& c) {
  const std::int64_t hour = integer_or(c.arg(1), 0);
  const double frames = real_of(c.arg(2));
  // Setting a clock makes and removes objects of its own, so the clocks are listed first.
  std::vector<std::int64_t> clocks;
  for (const auto& [uid, object] : c.graphics.objects) {
    if (is_clock_object(*object)) clocks.push_back(uid);
  }
  for (std::int64_t uid : clocks) c.graphics.set_clock_time(uid, hour, frames);
  if (hour < 0 || hour > 13) return c.receiver();
  c.cells.clock_value = table_float(c.graphics, hour_hands_table + 4 * static_cast<std::uint32_t>(hour));
  for (auto& [id, icon] : c.cells.icons) daylight(c, icon, frames);
  return c.receiver();
}

constexpr NamedBody bodies[] = {
    {"node_icon_create", node_icon_create},
    {"node_icon_delete", node_icon_delete},
    {"node_icon_set_code", node_icon_set_code},
    {"node_icon_show", node_icon_show},
    {"node_icon_hide", node_icon_hide},
    {"node_icon_place", node_icon_place},
    {"node_icon_hide_now", node_icon_hide_now},
    {"clock_set_hour", clock_set_hour},
};

}  // namespace

std::span<const NamedBody> icon_native_bodies() { return bodies; }

}  // namespace ksn
