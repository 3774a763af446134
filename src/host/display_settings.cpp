/*
 * Turns the display settings' text into numbers and hands them to the layout values, the window
 * hooks and the renderer. The entry stores its targets once, and apply_display_settings works on a
 * copy of them each time it runs. The conversion functions map unknown or out-of-range text to a
 * default instead of reporting it.
 */
#include "host/display_settings.hpp"

#include <cstdlib>
#include <mutex>

#include "data/process.hpp"
#include "data/settings_store.hpp"
#include "host/crash_report.hpp"
#include "input/controls.hpp"
#include "launcher/update_check.hpp"
#include "render/display_values.hpp"

namespace ksn {

namespace {

std::mutex targets_mutex;
DisplayTargets targets;

}  // namespace

void set_display_targets(DisplayTargets t) {
  std::lock_guard lock(targets_mutex);
  targets = std::move(t);
}

double ui_scale_from_setting(std::string_view percent) {
  const int n = leading_number(percent);
  // 75 gives 0.75, while 30 and 120 both give 1.0 rather than the nearest limit.
  return n >= 40 && n <= 100 ? n / 100.0 : 1.0;
}

int filter_number(std::string_view name) {
  if (name == "sharp") return 1;
  if (name == "pixels") return 2;
  if (name == "bicubic") return 3;
  if (name == "lanczos") return 4;
  if (name == "sharpen") return 5;
  return 0;
}

int aspect_number(std::string_view name) {
  if (name == "fill") return 1;
  if (name == "stretch") return 2;
  if (name == "whole") return 3;
  if (name == "blur") return 4;
  return 0;
}

int render_scale_number(std::string_view text) {
  // Exactly one digit from 1 to 4 counts: "3" gives 3, but "12" and "5" give 0.
  return text.size() == 1 && text[0] >= '1' && text[0] <= '4' ? text[0] - '0' : 0;
}

double brightness_factor(std::string_view text) {
  const double v = std::atof(std::string(text).c_str());
  // atof returns 0 for text without a number, which falls outside the range and so gives 1.0;
  // "150" gives 1.5.
  return v >= 50 && v <= 200 ? v / 100 : 1.0;
}

double gamma_value(std::string_view text) {
  const double v = std::atof(std::string(text).c_str());
  return v >= 0.5 && v <= 2.0 ? v : 1.0;
}

void apply_display_settings() {
  DisplayTargets t;
  {
    std::lock_guard lock(targets_mutex);
    // The hooks are called on this copy after the lock is released, so they may take their time
    // without holding up set_display_targets.
    t = targets;
  }
  ui_scale = ui_scale_from_setting(env_or_config("KSN_UI_SCALE", "uiscale"));
  if (const auto layer = env_value("KSN_UI_LAYER")) ui_layer = leading_number(*layer);
  if (t.has_window && t.has_window() && t.is_fullscreen && t.request_fullscreen) {
    // Both ways: a window left fullscreen follows the setting back to windowed.
    const bool want = config_get("window") == "fullscreen";
    // Asked for only when the state differs, so applying settings again does not repeat the
    // switch.
    if (want != t.is_fullscreen()) t.request_fullscreen(want);
  }
  // Everything below, show_fps and aspect_mode included, keeps its earlier value when there is no
  // renderer.
  if (!t.renderer) return;
  DisplayRenderer& r = *t.renderer;
  const auto filter = env_value("KSN_FILTER");
  // A set variable wins even with an unknown name, which then selects filter 0 and not the
  // configured one.
  r.set_filter(filter_number(filter ? *filter : config_get("filter")));
  r.set_vsync(config_get("vsync") != "off");
  show_fps = config_get("fps") == "on";
  r.set_tone(static_cast<float>(brightness_factor(config_get("brightness"))),
             static_cast<float>(gamma_value(config_get("gamma"))));
  const int aspect = aspect_number(env_or_config("KSN_ASPECT", "aspect"));
  const int render = render_scale_number(env_or_config("KSN_RENDER", "render"));
  aspect_mode = aspect;
  r.set_aspect(aspect);
  r.set_render_scale(render);
}

void apply_ui_scale_env() {
  if (const auto scale = env_value("KSN_UI_SCALE")) {
    // 150 gives 1.5 here, where ui_scale_from_setting would fall back to 1.0.
    const double s = leading_number(*scale) / 100.0;
    if (s > 0) ui_scale = s;
  }
  if (const auto layer = env_value("KSN_UI_LAYER")) ui_layer = leading_number(*layer);
}

bool stats_enabled() {
  // A static local is initialised once even when threads race to it, so later changes of the
  // environment have no effect.
  static const bool enabled = [] {
    // A set variable decides alone: "0" turns statistics off in a development build too.
    if (const auto stats = env_value("KSN_STATS")) return !stats->empty() && (*stats)[0] == '1';
    return program_version() == "dev";
  }();
  return enabled;
}

}  // namespace ksn
