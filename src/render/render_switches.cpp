#include "render/render_switches.hpp"

#include "data/process.hpp"

namespace ksn {

namespace {

RenderSwitches read_switches() {
  RenderSwitches s;
  s.vita_draw_order = env_value("KSN_VITA_DRAW_ORDER");
  s.ui_hold = env_value("KSN_UI_HOLD");
  s.view_stat = env_value("KSN_VIEWSTAT");
  s.bands = env_value("KSN_BANDS");
  s.no_smooth = env_value("KSN_NO_SMOOTH");
  s.render_bench = env_value("KSN_RENDERBENCH");
  return s;
}

RenderSwitches& switches() {
  static RenderSwitches value = read_switches();  // thread-safe first read
  return value;
}

}  // namespace

const RenderSwitches& render_switches() { return switches(); }

void set_render_switches(const RenderSwitches& s) { switches() = s; }

}  // namespace ksn
