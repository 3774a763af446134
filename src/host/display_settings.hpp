#pragma once
// The display settings applier: copies the display keys of the settings file (and their test
// overrides from the environment) into the values that the layout pass, the window and the
// renderer read. The window and the renderer are reached through the hooks below, so that the
// rules run the same in tests; the Windows shell fills them in.

#include <functional>
#include <string>
#include <string_view>

namespace ksn {

// What a Direct3D presenter takes from the settings; the software output has none.
class DisplayRenderer {
 public:
  virtual ~DisplayRenderer() = default;
  virtual void set_filter(int filter) = 0;
  virtual void set_vsync(bool on) = 0;
  virtual void set_tone(float brightness, float gamma) = 0;
  virtual void set_aspect(int aspect) = 0;
  virtual void set_render_scale(int scale) = 0;
};

struct DisplayTargets {
  // Whether a game window exists, whether it is fullscreen now, and the (posted, never waited
  // for) request to switch it.
  std::function<bool()> has_window;
  std::function<bool()> is_fullscreen;
  std::function<void(bool fullscreen)> request_fullscreen;
  DisplayRenderer* renderer = nullptr;  // none: only the interface values and the window mode apply
};

// Installed by the entry before the first call; later calls on any thread use it.
void set_display_targets(DisplayTargets targets);

// The value rules, each a whole function of its text.
double ui_scale_from_setting(std::string_view percent);  // 40 .. 100 -> / 100, else 1.0
int filter_number(std::string_view name);
int aspect_number(std::string_view name);
int render_scale_number(std::string_view text);
double brightness_factor(std::string_view text);  // 50 .. 200 -> / 100, else 1.0
double gamma_value(std::string_view text);        // 0.5 .. 2.0, else 1.0

void apply_display_settings();

// Before the window exists: KSN_UI_SCALE (a percentage, no range rule, but a scale at or below 0
// is ignored) and KSN_UI_LAYER.
void apply_ui_scale_env();

// Whether the present thread shows statistics in the window title: KSN_STATS starting with "1",
// or without it a development build. Decided at the first call.
bool stats_enabled();

}  // namespace ksn
