#pragma once
// The environment switches of the renderer, read once per process on first use. Tests replace
// them with set_render_switches before the code under test reads them.

#include <cstdint>
#include <optional>
#include <string>

namespace ksn {

// Each switch as its raw text; empty when the variable is not set.
struct RenderSwitches {
  std::optional<std::string> vita_draw_order;  // KSN_VITA_DRAW_ORDER
  std::optional<std::string> ui_hold;          // KSN_UI_HOLD
  std::optional<std::string> view_stat;        // KSN_VIEWSTAT
  std::optional<std::string> bands;            // KSN_BANDS
  std::optional<std::string> no_smooth;        // KSN_NO_SMOOTH
  std::optional<std::string> render_bench;     // KSN_RENDERBENCH
};

const RenderSwitches& render_switches();
// For tests: replaces the switches for the rest of the process (or until the next call). Not to
// be called while another thread renders.
void set_render_switches(const RenderSwitches& switches);
// How many times set_render_switches has run: state gathered under earlier switches (the VIEWSTAT
// counters) starts over when it changes.
std::uint64_t render_switches_generation();

}  // namespace ksn
