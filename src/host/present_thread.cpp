/*
 * Takes scenes from the shared host state one at a time and shows each by one of three routes: the
 * presenter draws the laid-out scene, the presenter is handed software pixels, or the window is
 * asked to repaint from the shared frame. Both software routes also swap their pixels into that
 * shared frame under its mutex. Every sixtieth drawn frame yields the figures for a new title.
 * When the presenter stops showing frames, the loop first makes sure that the shared frame holds
 * the last picture, then has the window paint it.
 */
#include "host/present_thread.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>

#include "host/crash_report.hpp"
#include "render/display_values.hpp"
#include "render/layout_ui.hpp"
#include "render/software_renderer.hpp"

namespace ksn {

namespace {

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// The overlay's rate: frames counted over windows of at least one second.
struct FpsMeter {
  bool started = false;
  Clock::time_point window_start;
  int count = 0;
  double rate = 0;
  // The first call opens the window and counts its own frame. The rate keeps its last value, 0 at
  // the start, until a second has passed: 30 calls over 1.2 s give 25, then the count and the
  // window start afresh.
  double tick(Clock::time_point now) {
    if (!started) {
      started = true;
      window_start = now;
    }
    ++count;
    const double elapsed = std::chrono::duration<double>(now - window_start).count();
    if (elapsed >= 1.0) {
      rate = count / elapsed;
      count = 0;
      window_start = now;
    }
    return rate;
  }
};

std::string cut(const char* text, std::size_t limit) {
  std::string s(text);
  if (s.size() > limit) s.resize(limit);
  return s;
}

}  // namespace

void rgb_to_bgr(const std::vector<std::uint8_t>& rgb, std::vector<std::uint8_t>& out) {
  // The two vectors must be distinct: in place, the blue written to out[i] would destroy the red
  // that is read two lines later.
  out.resize(rgb.size());
  std::size_t i = 0;
  for (; i + 3 <= rgb.size(); i += 3) {
    out[i] = rgb[i + 2];
    out[i + 1] = rgb[i + 1];
    out[i + 2] = rgb[i];
  }
  // Copies the one or two bytes of a partial last pixel unswapped, so that a reused out keeps no
  // stale bytes: of 7 bytes, 0 to 5 are converted as two pixels and byte 6 is copied.
  for (; i < rgb.size(); ++i) out[i] = rgb[i];
}

std::optional<GpuShotRequest> parse_gpu_shot(const std::string& text) {
  // Splits at the first colon, so a drive letter's colon stays in the path: "100:C:/a.png" gives
  // frame 100 and path "C:/a.png".
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  GpuShotRequest shot;
  // The number as a signed decimal read from the front; no digits read as 0.
  shot.frame = std::strtoll(text.substr(0, colon).c_str(), nullptr, 10);
  shot.path = text.substr(colon + 1);
  return shot;
}

std::string gpu_compare_line(const std::vector<std::uint8_t>& software, const std::vector<std::uint8_t>& gpu,
                             std::size_t items, std::uint64_t uploaded_bytes) {
  if (software.empty() || software.size() != gpu.size()) return {};
  std::uint64_t sum = 0, over8 = 0;
  int max = 0;
  for (std::size_t i = 0; i < software.size(); ++i) {
    const int d = std::abs(int{software[i]} - int{gpu[i]});
    sum += static_cast<std::uint64_t>(d);
    // Counts bytes, not pixels, that differ by more than 8. Differences of 0, 2, 10 and 0 give
    // mean 3.000, max 10 and over8 25.000%.
    over8 += d > 8;
    max = std::max(max, d);
  }
  const double n = static_cast<double>(software.size());
  char line[200];
  std::snprintf(line, sizeof line, "GPUCMP items=%zu mean=%.3f max=%d over8=%.3f%% uploaded=%lluKB\n", items,
                static_cast<double>(sum) / n, max, static_cast<double>(over8) * 100 / n,
                static_cast<unsigned long long>(uploaded_bytes / 1024));
  return line;
}

std::string software_title(double game_fps, double shown_fps, double draw_ms, double worst_ms, std::int64_t frame) {
  char text[512];
  std::snprintf(text, sizeof text,
                "Kestrin (tidewell port) - game %.1f fps, shown %.1f fps, draw %.1f ms, worst %.1f ms, frame %lld",
                game_fps, shown_fps, draw_ms, worst_ms, static_cast<long long>(frame));
  return cut(text, 159);
}

std::string gpu_title(double game_fps, double shown_fps, const std::string& input, std::int64_t frame) {
  std::string text(600 + input.size(), '\0');
  const int n = std::snprintf(text.data(), text.size(),
                              "Kestrin (tidewell port) - game %.1f fps, shown %.1f fps, gpu scene, input: %s, frame %lld",
                              game_fps, shown_fps, input.c_str(), static_cast<long long>(frame));
  // The result of snprintf leaves out the terminator, so this drops the unused zero bytes behind
  // the text; a negative result, an error, gives an empty title.
  text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  if (text.size() > 259) text.resize(259);
  return text;
}

void present_loop(const PresentParts& parts) {
  HostState& state = *parts.state;
  PresentWindow& window = *parts.window;
  SoftwareFrame& shared = *parts.frame;
  int title_count = 0;
  Clock::time_point last_title = Clock::now();
  std::vector<std::uint8_t> mine;
  FpsMeter meter;
  // Whether the presenter showed the frames at the last look, and the last scene it drew itself
  // (none once a software frame was made after it).
  bool presenter_showing = parts.presenter && parts.presenter->shows_frames();
  ScenePtr drawn_by_presenter;

  // The first 59 calls only count and leave rate alone. The 60th divides 60 by the seconds since
  // the last title, so 2 s give 30 fps, and starts the next round.
  auto title_due = [&](Clock::time_point now, double& rate) {
    if (title_count < 59) {
      ++title_count;
      return false;
    }
    rate = 60 / std::chrono::duration<double>(now - last_title).count();
    last_title = now;
    title_count = 0;
    return true;
  };

  while (!state.quit_flag.load()) {
    ScenePtr scene = take_scene(state, std::chrono::milliseconds(100));
    if (!scene || window.minimized()) {
      if (parts.presenter) parts.presenter->run_posted_work();
    } else {
      const Clock::time_point t0 = Clock::now();
      // A presenter that gave up mid-run leaves the frames to the window, as if there were none.
      const bool presenter_shows = parts.presenter && parts.presenter->shows_frames();
      if (presenter_shows && parts.presenter->draws_scenes()) {
        Scene list = gpu_draw_list(*scene);
        // The overlay goes into this local list, so the scene kept below for a possible software
        // redraw does not carry it.
        if (show_fps.load()) Scene::add_fps_overlay(list.items, meter.tick(Clock::now()));
        parts.presenter->present_items(list);
        // Set after the presenter's turn, so a scene during which it gave up is still at hand for
        // the handover at the end of this same round.
        drawn_by_presenter = scene;
        double rate = 0;
        if (title_due(Clock::now(), rate) && parts.show_title) {
          window.set_title(gpu_title(state.game_fps.load(), rate, parts.input_source ? parts.input_source() : "",
                                     state.published_tick.load()));
        }
      } else {
        drawn_by_presenter.reset();
        const Frame rgb = render_software(*scene, state.smooth_software.load());
        rgb_to_bgr(rgb, mine);
        const Clock::time_point t1 = Clock::now();
        // Has to come before the swap below, after which mine holds an older buffer instead of
        // this frame.
        if (presenter_shows) parts.presenter->present_pixels(mine);
        double draw_sum = 0;
        {
          std::lock_guard lock(shared.mutex);
          shared.draw_ms_sum += ms_between(t0, t1);
          draw_sum = shared.draw_ms_sum;
          // Swapping moves no pixels, which keeps the lock short, and the buffer that comes back
          // lends its room to the next conversion.
          std::swap(mine, shared.pixels);
        }
        if (!presenter_shows) window.invalidate();
        double rate = 0;
        if (title_due(Clock::now(), rate)) {
          {
            std::lock_guard lock(shared.mutex);
            shared.draw_ms_sum = 0;
          }
          // Reads and clears the worst time in one step, so a value stored by another thread in
          // between is not lost. It is cleared even when no title is shown.
          const double worst = state.worst_frame_ms.exchange(0.0);
          if (parts.show_title) {
            window.set_title(
                software_title(state.game_fps.load(), rate, draw_sum / 60, worst, state.published_tick.load()));
          }
        }
      }
    }
    // The flag starts false without a presenter, so the pointer is followed only when there is
    // one. Clearing the flag makes this handover happen once.
    if (presenter_showing && !parts.presenter->shows_frames()) {
      // The presenter gave up (in a frame, or in posted work while no scene comes, as when the
      // settings window holds the game): the window paints the software frame from now on, and
      // at once, not at the next scene. When the presenter drew the last scene itself, the
      // software frame is made of it first.
      presenter_showing = false;
      // Without such a scene the shared frame already holds the newest software picture, if there
      // was one, and a repaint is enough.
      if (drawn_by_presenter) {
        rgb_to_bgr(render_software(*drawn_by_presenter, state.smooth_software.load()), mine);
        std::lock_guard lock(shared.mutex);
        std::swap(mine, shared.pixels);
      }
      drawn_by_presenter.reset();
      window.invalidate();
    }
    scene.reset();
  }
}

void present_thread_body(const PresentParts& parts, const std::function<void(const std::string&)>& fail) {
  try {
    present_loop(parts);
  } catch (...) {
    fail("the present thread stopped: " + error_text(std::current_exception()));
  }
}

}  // namespace ksn
