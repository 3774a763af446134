#pragma once
// The game window's Direct3D 11 output as the present thread, the window procedure and the
// display settings see it. Only the Windows program includes this header.

#include <windows.h>

#include <memory>
#include <string>

#include "host/display_settings.hpp"
#include "host/present_thread.hpp"

namespace ksn {

class D3D11Renderer;
struct D3D11Options;

class D3D11Presenter final : public ScenePresenter, public DisplayRenderer {
 public:
  // gpu_scene: the GPU draws the laid-out scenes; false (--renderer present): the software frame
  // is shown through Direct3D.
  D3D11Presenter(std::unique_ptr<D3D11Renderer> renderer, bool gpu_scene);
  ~D3D11Presenter() override;

  bool draws_scenes() const override;
  // False once the device was lost and could not be made again; the window then paints the
  // software frames with GDI.
  bool shows_frames() const override;
  // Draws the list, then takes the KSN_GPU_SHOT picture and the KSN_GPU_COMPARE figures of it.
  void present_items(const Scene& laid_out) override;
  void present_pixels(const std::vector<std::uint8_t>& bgr) override;
  void run_posted_work() override;

  // The window thread's calls; neither waits for a frame.
  void resize(int width, int height);
  void repaint();

  void set_filter(int filter) override;
  void set_vsync(bool on) override;
  void set_tone(float brightness, float gamma) override;
  void set_aspect(int aspect) override;
  void set_render_scale(int scale) override;

 private:
  void take_shot(const Scene& drawn);
  void compare(const Scene& drawn);

  std::unique_ptr<D3D11Renderer> renderer_;
  bool gpu_scene_;
  std::optional<GpuShotRequest> shot_;  // read once; reset when written
  bool compare_ = false;
  std::uint64_t compare_frames_ = 0;
};

// The presenter of window, made on the window's thread; empty, with failure saying why, when
// Direct3D 11 cannot be used.
std::shared_ptr<D3D11Presenter> make_d3d11_presenter(HWND window, bool gpu_scene, std::string* failure);
// The same with the renderer's options (tests: its seams over the device's results).
std::shared_ptr<D3D11Presenter> make_d3d11_presenter(HWND window, bool gpu_scene, std::string* failure,
                                                     const D3D11Options& options);

}  // namespace ksn
