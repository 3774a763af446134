/*
 * Two read-only tests on a script's command menu: one judges its state fields, the other matches
 * its icons against the drawn items.
 */
#include "mouse/menu_driver_common.hpp"

#include <cmath>

namespace ksn {
namespace menu_driver {

bool menu_accepts_input(const Value& menu) {
  if (!menu.is(ValueKind::Object) || !field_flag(menu, "available")) return false;
  // The coming state counts as much as the present one, so a menu in state 0 with stateNext 2 is
  // already refused; the fallback -1 blocks nothing.
  for (const std::int64_t s : {field_int(menu, "state", -1), field_int(menu, "stateNext", -1)}) {
    if (s == 1 || s == 2 || s == 5) return false;
  }
  return true;
}

std::int32_t hit_icon(const Value& menu, const Scene& list, double x, double y) {
  if (!menu.is(ValueKind::Object)) return -1;
  const Value icons = field_value(menu, "icon");
  if (!icons.is(ValueKind::Array) || !icons.object()) return -1;
  const std::vector<Value>& items = icons.as<ArrObj>()->items;
  const std::int64_t n = std::min(field_int(menu, "nofCom", 0), list_cap);
  std::int32_t h = -1;
  double best = 0;
  for (std::int64_t i = 0; i < n && static_cast<std::size_t>(i) < items.size(); ++i) {
    const DrawItem* item = item_of_uid(list, uid_of(items[static_cast<std::size_t>(i)]));
    if (!item || !item_visible(*item) || !pointer_on(*item, x, y)) continue;
    // Absolute zooms keep a mirrored picture's area positive; a negative area would win every
    // comparison.
    const double area = std::fabs(item->zoom_x) * item->src_w * item->src_h * std::fabs(item->zoom_y);
    if (h < 0 || area < best) h = static_cast<std::int32_t>(i), best = area;
  }
  return h;
}

}  // namespace menu_driver

}  // namespace ksn
