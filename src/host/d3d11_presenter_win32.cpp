/*
 * Passes the drawing calls of the present thread and the calls of the window and the settings on
 * to the one D3D11Renderer it owns. Two diagnostics are switched on from the environment in the
 * constructor: a single picture of a drawn frame and a periodic comparison with the software
 * rasterizer. Both read back what the GPU drew, so present_items draws first and runs them
 * afterwards. The factory functions at the end return a presenter only when the renderer could be
 * created.
 */
#include "host/d3d11_presenter_win32.h"

#include <cstdio>
#include <thread>

#include "data/process.hpp"
#include "graphics/png_writer.hpp"
#include "render/d3d11_renderer.hpp"
#include "render/software_renderer.hpp"

namespace ksn {

D3D11Presenter::D3D11Presenter(std::unique_ptr<D3D11Renderer> renderer, bool gpu_scene)
    : renderer_(std::move(renderer)), gpu_scene_(gpu_scene) {
  if (const auto text = env_value("KSN_GPU_SHOT")) shot_ = parse_gpu_shot(*text);
  // Being set is enough; the variable's value is not looked at.
  compare_ = env_value("KSN_GPU_COMPARE").has_value();
}

// Defined here because the header only declares D3D11Renderer, and unique_ptr needs the complete
// type to delete it.
D3D11Presenter::~D3D11Presenter() = default;

// False in the mode that shows software frames, and also once the renderer has given up, even if
// gpu_scene_ is set.
bool D3D11Presenter::draws_scenes() const { return gpu_scene_ && shows_frames(); }
bool D3D11Presenter::shows_frames() const { return !renderer_->gave_up(); }

void D3D11Presenter::present_items(const Scene& laid_out) {
  renderer_->present_items(laid_out);
  if (shot_) take_shot(laid_out);
  if (compare_) compare(laid_out);
}

// Runs after each drawn scene while a request is pending. The first scene at or past the requested
// frame is taken, so a request for 100 is met by 101 when 100 was never drawn.
void D3D11Presenter::take_shot(const Scene& drawn) {
  // The frame the scene was built for, so that the picture is the one that frame drew even when
  // the host has published newer ones meanwhile.
  if (drawn.frame < shot_->frame) return;
  std::vector<std::uint8_t> pixels;
  int width = 0, height = 0;
  if (!renderer_->read_back_sized(pixels, width, height)) return;  // tried again next frame
  write_png(shot_->path, pixels, width, height);
  // Emptying the request keeps present_items from coming here again, so one picture is written per
  // presenter.
  shot_.reset();
}

void D3D11Presenter::compare(const Scene& drawn) {
  // The counter goes up before the test, so the first comparison falls on the 120th scene and the
  // next on the 240th; the scenes between cost only the count.
  if (++compare_frames_ % 120 != 0) return;
  // The software rasterizer draws the very list the GPU drew, overlay and all.
  const Frame software = draw_bands(std::make_shared<const Scene>(drawn), true, band_count(env_value("KSN_BANDS")),
                                    [](std::function<void()> body) { return std::thread(std::move(body)); });
  std::vector<std::uint8_t> gpu;
  // The counter has already moved on, so a failed read back skips this comparison until 120 scenes
  // later.
  if (!renderer_->read_back(gpu)) return;
  const std::string line = gpu_compare_line(software, gpu, drawn.items.size(), renderer_->take_uploaded_bytes());
  if (!line.empty()) std::fputs(line.c_str(), stderr);
}

void D3D11Presenter::present_pixels(const std::vector<std::uint8_t>& bgr) { renderer_->present_pixels(bgr); }
void D3D11Presenter::run_posted_work() { renderer_->run_posted_work(); }
void D3D11Presenter::resize(int width, int height) { renderer_->resize(width, height); }
void D3D11Presenter::repaint() { renderer_->repaint(); }
void D3D11Presenter::set_filter(int filter) { renderer_->set_filter(filter); }
void D3D11Presenter::set_vsync(bool on) { renderer_->set_vsync(on); }
void D3D11Presenter::set_tone(float brightness, float gamma) { renderer_->set_tone(brightness, gamma); }
void D3D11Presenter::set_aspect(int aspect) { renderer_->set_aspect(aspect); }
void D3D11Presenter::set_render_scale(int scale) { renderer_->set_render_scale(scale); }

// Fills in default options here, where D3D11Options is a complete type; the header only declares
// it.
std::shared_ptr<D3D11Presenter> make_d3d11_presenter(HWND window, bool gpu_scene, std::string* failure) {
  return make_d3d11_presenter(window, gpu_scene, failure, D3D11Options{});
}

std::shared_ptr<D3D11Presenter> make_d3d11_presenter(HWND window, bool gpu_scene, std::string* failure,
                                                     const D3D11Options& options) {
  auto renderer = D3D11Renderer::create(window, frame_width, frame_height, options, failure);
  // The reason was handed to create through failure, so the null result needs no text of its own.
  if (!renderer) return nullptr;
  return std::make_shared<D3D11Presenter>(std::move(renderer), gpu_scene);
}

}  // namespace ksn
