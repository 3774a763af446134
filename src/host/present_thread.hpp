#pragma once
// The present thread: waits for the newest scene of the slot, draws it and keeps the window
// title's statistics. Two ways to show a frame:
//   - a ScenePresenter (the Direct3D 11 presenter, chosen by --renderer) that either draws the
//     laid-out scene itself or takes the software frame;
//   - none: the software frame goes into the SoftwareFrame slot and the window is asked to
//     repaint, which paints it with GDI.
// The loop and its title rules are portable; the window and the presenter are seams.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/host_state.hpp"
#include "render/scene.hpp"

namespace ksn {

// The latest software frame: 960 x 544 pixels, blue, green, red, rows from the top; empty before
// the first frame. The present thread swaps its buffer in; the window paint copies it out.
struct SoftwareFrame {
  std::mutex mutex;
  std::vector<std::uint8_t> pixels;
  double draw_ms_sum = 0;  // draw time since the last title, under the mutex
};

// Where the Direct3D 11 presenter plugs in.
class ScenePresenter {
 public:
  virtual ~ScenePresenter() = default;
  // True: the GPU draws the scenes (present_items); false: the software frame is handed over.
  virtual bool draws_scenes() const = 0;
  // False once the presenter can show nothing more (its device was lost and could not be made
  // again): the software frames are then painted by the window, as without a presenter.
  virtual bool shows_frames() const { return true; }
  virtual void present_items(const Scene& laid_out) = 0;
  virtual void present_pixels(const std::vector<std::uint8_t>& bgr) = 0;
  // Work the window posted (a resize, a repaint) that the presenter's last round left, and a lost
  // device that such work met, made again here (the presenter may give up in it); the loop calls
  // it whenever it has no frame to draw, since frames are what otherwise carry it.
  virtual void run_posted_work() {}
};

// The window as the present thread sees it.
class PresentWindow {
 public:
  virtual ~PresentWindow() = default;
  virtual bool minimized() = 0;
  // Asks for a repaint of the whole window (the GDI paint of the software frame).
  virtual void invalidate() = 0;
  virtual void set_title(const std::string& title) = 0;
};

struct PresentParts {
  std::shared_ptr<HostState> state;
  std::shared_ptr<PresentWindow> window;
  std::shared_ptr<ScenePresenter> presenter;  // empty: software frames painted by the window
  std::shared_ptr<SoftwareFrame> frame;
  bool show_title = false;                     // stats_enabled()
  std::function<std::string()> input_source;   // the input source's text for the GPU title
};

// The loop; returns when the quit flag is set. Catches nothing: present_thread_body does.
void present_loop(const PresentParts& parts);

// The present thread's body: present_loop, with an error out of it handed to fail with its text
// ("the present thread stopped: " and the error's own text; on Windows fail writes the crash
// report and ends the program with code 3). A present thread that ended quietly would leave the
// game and its sound running behind a frozen picture.
void present_thread_body(const PresentParts& parts, const std::function<void(const std::string&)>& fail);

// Frames of red, green, blue become blue, green, red into out (resized to the same length); a
// last partial pixel is left out of the conversion.
void rgb_to_bgr(const std::vector<std::uint8_t>& rgb, std::vector<std::uint8_t>& out);

// KSN_GPU_SHOT's text: a frame number, a colon and a file path. Without a colon there is no shot.
struct GpuShotRequest {
  std::int64_t frame = 0;
  std::string path;
};
std::optional<GpuShotRequest> parse_gpu_shot(const std::string& text);

// KSN_GPU_COMPARE's line for a software and a GPU frame of the same list; empty when their lengths
// differ or they are empty.
std::string gpu_compare_line(const std::vector<std::uint8_t>& software, const std::vector<std::uint8_t>& gpu,
                             std::size_t items, std::uint64_t uploaded_bytes);

// The title texts, cut to their limits (159 and 259 characters).
std::string software_title(double game_fps, double shown_fps, double draw_ms, double worst_ms, std::int64_t frame);
std::string gpu_title(double game_fps, double shown_fps, const std::string& input, std::int64_t frame);

}  // namespace ksn
