/*
 * Keeps one process-wide set of switches, filled from the environment on first access, so later
 * changes to the variables go unnoticed; replacing the set also raises a counter.
 */
#include "render/render_switches.hpp"

#include <atomic>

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

std::atomic<std::uint64_t> generation{0};

}  // namespace

const RenderSwitches& render_switches() { return switches(); }

void set_render_switches(const RenderSwitches& s) {
  switches() = s;
  // Raised after the assignment, so a reader that sees the new count finds the new values.
  generation.fetch_add(1);
}

std::uint64_t render_switches_generation() { return generation.load(); }

}  // namespace ksn
