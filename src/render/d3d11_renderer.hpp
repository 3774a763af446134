#pragma once
// The game window's Direct3D 11 output. A laid-out draw list is drawn item by item as textured quads
// into a scene render target (or a finished software frame is uploaded), and that picture is drawn
// into the window's back buffer with the aspect mode, filter, brightness and gamma, then presented.
//
// Threads. The present thread (the frames' thread) calls present_pixels, present_items,
// run_posted_work, the read-backs and take_uploaded_bytes; they take the device lock and may wait
// for a frame (Present with vertical sync). The window thread (repaint, resize) and the settings
// applier (the setters) never wait for that lock: their work is handed to whoever holds it, which
// does it before letting go. So a window thread is never blocked while DXGI, inside Present or
// ResizeBuffers on another thread, sends its window a message. Posted work is done in rounds, each
// taking what was posted before it began; what is posted during a round is done by the next (see
// run_posted_work).
//
// A device that is removed or reset (a driver update or crash, a GPU reset), as Present or any call
// that creates or maps reports it, is made again with its swap chain and every resource, the
// pictures' textures rebuilt from the pictures as they are drawn again, and the picture shown when
// the loss came (the last draw list drawn again, or the last software frame) is presented again,
// whether a frame or a repaint met the loss. The device is only ever made again on the frames' thread: a
// loss that a round on the window's side met waits for its next call. When it cannot be made again
// the renderer gives up: it releases the window and does nothing more (gave_up), and the caller
// shows the software frames in the same window.
// A covered or minimised window (occluded) is not drawn until Present's test says it shows again.
//
// Only the Windows build has this class; this header names no platform type but the window.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct HWND__;

namespace ksn {

struct Scene;

struct D3D11Options {
  // The highest feature level tried: 0xb000 (11_0), 0xa100 (10_1) or 0xa000 (10_0); the levels
  // from it down to 10_0 are asked for, best first.
  unsigned max_feature_level = 0xb000;
  // The GPU memory that pictures turned into textures may hold at once; the least recently drawn
  // go first when a new one would pass it.
  std::uint64_t texture_budget = std::uint64_t{256} << 20;
  // Called under the device lock at the end of every round that did posted work (tests post more
  // from another thread meanwhile); empty in the program.
  std::function<void()> posted_work_probe;
  // Seams over the results the device gives (Windows HRESULTs as numbers): every Present's, and
  // D3D11CreateDevice's at creation and whenever a lost device is made again. Each is given the
  // real result and returns the one the renderer acts on; empty in the program.
  std::function<long(long)> present_result;
  std::function<long(long)> device_result;
  // Where the renderer says that its device was lost, made again, or given up for the software
  // output; empty: the standard error stream.
  std::function<void(const std::string&)> log;
};

struct TextureCacheStats {
  std::size_t textures = 0;
  std::uint64_t bytes = 0;  // width x height x 4 of every cached texture
};

class D3D11Renderer {
 public:
  struct impl;

  // The renderer of window for frames of frame_width x frame_height, or empty when the device, the
  // swap chain, a required shader or any resource cannot be made; failure then holds one line
  // saying which step failed (for the error stream).
  static std::unique_ptr<D3D11Renderer> create(HWND__* window, int frame_width, int frame_height,
                                               const D3D11Options& options = {}, std::string* failure = nullptr);
  ~D3D11Renderer();
  D3D11Renderer(const D3D11Renderer&) = delete;
  D3D11Renderer& operator=(const D3D11Renderer&) = delete;

  // Presents a finished frame: frame width x height pixels of 3 bytes blue, green, red, rows from
  // the top. False, with nothing changed, when pixels is not exactly that long or the renderer
  // has given up.
  bool present_pixels(std::span<const std::uint8_t> pixels);
  // Draws a laid-out list (frame pixels about the frame's centre, the hidden items already gone)
  // into the scene target, drops the textures of pictures that are gone, and presents.
  void present_items(const Scene& scene);
  // Shows the last presented picture again without waiting for vertical sync.
  void repaint();
  // Rebuilds the back buffer at width x height (the new client size) and repaints; nothing when
  // either is 0 or less (a minimised window).
  void resize(int width, int height);
  // Does the posted work that no round has done yet, unless another thread holds the lock (it then
  // does it). A frame runs a round before and after drawing, and a poster one after posting; work
  // posted while a round runs waits for the next, so the present thread calls this whenever it
  // has no frame to draw, and no posted resize waits for a frame that does not come. It also makes
  // again a device that a repaint or a resize found lost; it may give up there.
  void run_posted_work();

  // Each stores its value for later frames; aspect, filter and tone also repaint.
  void set_aspect(int mode);           // 0 fit, 1 fill, 2 stretch, 3 whole multiples, 4 blurred edges
  void set_filter(int filter);         // 0 smooth, 1 sharp, 2 pixels, 3 bicubic, 4 lanczos, 5 sharpen
  void set_tone(float brightness, float gamma);
  void set_render_scale(int scale);    // 0 automatic, or 1 to 4
  void set_vsync(bool on);

  // The scene target as frame width x height x 3 bytes red, green, blue, rows from the top; false,
  // with out unchanged, unless the scene scale is 1 or when the copy fails.
  bool read_back(std::vector<std::uint8_t>& out);
  // The same at any scale, with the target's size.
  bool read_back_sized(std::vector<std::uint8_t>& out, int& width, int& height);
  // What the window would show at width x height: the letterbox pass drawn into an offscreen
  // target of that size and read back as red, green, blue. False when nothing has been presented
  // or the target cannot be made.
  bool read_back_window(int width, int height, std::vector<std::uint8_t>& out);
  // Bytes of pictures turned into textures since the last call.
  std::uint64_t take_uploaded_bytes();

  int present_scale();
  int back_width();
  int back_height();
  unsigned feature_level() const;
  // True once a lost device could not be made again: every call does nothing from then on.
  bool gave_up() const;
  // How many times a lost device has been made again.
  int recoveries() const;
  TextureCacheStats texture_cache_stats();
  // "shader <entry>: <compiler's text>" for every optional shader that failed and was replaced by
  // the plain one.
  std::vector<std::string> shader_failures() const;

 private:
  explicit D3D11Renderer(std::unique_ptr<impl> state);
  std::unique_ptr<impl> impl_;
};

// Compiles one entry point of the presenter's shader text for target ("vs_4_0", "ps_4_0"); on
// failure error holds the compiler's text (or a line saying there was none). Windows only.
bool compile_presenter_shader(const char* entry, const char* target, std::string* error);

}  // namespace ksn
