// The Direct3D 11 presenter.
//
// Two render targets stand between the game and the window. A draw list is drawn into the scene
// target (960 x 544 times the scene scale) one item at a time: the vertex shader makes one triangle
// over the whole target, the scissor box cuts it to the item's pixel box, and the item shader maps
// each pixel back into the picture (the software rasterizer's arithmetic in floats) and discards
// the pixels outside the source rectangle. A software frame goes into the upload texture instead.
// The letterbox pass then draws whichever of the two was filled last into the back buffer, in the
// aspect mode's rectangle, through the chosen filter and the tone curve.
//
// Pictures become immutable textures once and stay while they live and fit the texture budget;
// the cache is keyed by the picture's address and checked against a weak reference, because a new
// picture may be allocated where a freed one was.
//
// A device that is removed or reset is noticed wherever a call reports it (Present, a creation, a
// map) and dealt with at the end of the operation that met it, still under the lock: everything is
// released and made again from the same steps as at creation, the last software frame is uploaded
// again or the last draw list drawn again (its pictures becoming textures again), and that picture
// is presented. Only the frames' thread does this: a loss that a round on the window's thread met
// waits for the frames' thread's next call, so that no message handler builds a device or compiles
// shaders. When it fails the renderer gives up for good and its caller falls back to the software
// output.
//
// All device work happens under one lock. The window thread and the settings applier never wait
// for it: resize and repaint are posted as pending work and run by whichever thread holds or next
// takes the lock, one round at a time (see run_pending).

#include "render/d3d11_renderer.hpp"

#include <windows.h>

#include <d3d11.h>
#include <d3dcompiler.h>
#include <dxgi1_2.h>
#include <wrl/client.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <numbers>
#include <unordered_map>

#include "data/hresult_text.hpp"
#include "graphics/image.hpp"
#include "render/d3d11_shaders.hpp"
#include "render/item_texels.hpp"
#include "render/scene.hpp"
#include "render/viewport.hpp"

namespace ksn {

using Microsoft::WRL::ComPtr;

namespace {

enum Slot { slot_ps, slot_sharp, slot_item, slot_bicubic, slot_lanczos, slot_cas, slot_blur, slot_count };

// FNV-1a over the eight bytes of a picture's address.
struct AddressHash {
  std::size_t operator()(const Image* key) const {
    auto value = reinterpret_cast<std::uintptr_t>(key);
    std::uint64_t h = 14695981039346656037ull;
    for (int i = 0; i < 8; ++i) {
      h ^= (static_cast<std::uint64_t>(value) >> (8 * i)) & 0xff;
      h *= 1099511628211ull;
    }
    return static_cast<std::size_t>(h);
  }
};

struct CachedTexture {
  std::weak_ptr<const Image> picture;
  ComPtr<ID3D11ShaderResourceView> view;
  std::uint64_t bytes = 0;
  std::uint64_t last_frame = 0;
};

bool compile(const char* entry, const char* target, ComPtr<ID3DBlob>& code, std::string* error) {
  const std::string text = presenter_shader_text(entry);
  ComPtr<ID3DBlob> errors;
  const HRESULT hr = D3DCompile(text.data(), text.size(), nullptr, nullptr, nullptr, entry, target, 0, 0,
                                code.ReleaseAndGetAddressOf(), errors.GetAddressOf());
  if (SUCCEEDED(hr) && code) return true;
  if (error) {
    if (errors && errors->GetBufferSize() > 0) {
      error->assign(static_cast<const char*>(errors->GetBufferPointer()), errors->GetBufferSize());
      while (!error->empty() && (error->back() == '\0' || error->back() == '\n')) error->pop_back();
    } else {
      char line[64];
      std::snprintf(line, sizeof line, "compiler failed (0x%08lx) without a message", static_cast<unsigned long>(hr));
      *error = line;
    }
  }
  return false;
}

}  // namespace

bool compile_presenter_shader(const char* entry, const char* target, std::string* error) {
  ComPtr<ID3DBlob> code;
  return compile(entry, target, code, error);
}

struct D3D11Renderer::impl {
  std::mutex mutex;
  HWND window = nullptr;
  int frame_w = 0, frame_h = 0;
  int back_w = 0, back_h = 0;
  D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_10_0;

  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> context;
  ComPtr<IDXGISwapChain1> swap_chain;
  ComPtr<ID3D11RenderTargetView> back_view;
  ComPtr<ID3D11Texture2D> upload_texture;
  ComPtr<ID3D11ShaderResourceView> upload_view;
  ComPtr<ID3D11Texture2D> scene_texture;
  ComPtr<ID3D11ShaderResourceView> scene_view;
  ComPtr<ID3D11RenderTargetView> scene_target;
  ComPtr<ID3D11VertexShader> vs;
  ComPtr<ID3D11PixelShader> pixel[slot_count];
  std::vector<std::string> shader_failures;

  std::atomic<int> aspect{0};
  std::atomic<int> render_scale{0};
  int present_scale = 1;
  std::atomic<bool> vsync{true};
  std::atomic<float> brightness{1.0f}, gamma{1.0f};
  ComPtr<ID3D11Buffer> tone_buffer;
  std::atomic<int> filter{0};
  ComPtr<ID3D11SamplerState> point_sampler, linear_sampler;
  ComPtr<ID3D11Buffer> item_buffer;
  ComPtr<ID3D11RasterizerState> rasterizer;
  ComPtr<ID3D11BlendState> alpha_blend, additive_blend;

  std::vector<std::uint8_t> staging_bgra;
  ID3D11ShaderResourceView* srv_to_present = nullptr;  // upload_view or scene_view, not owning
  std::unordered_map<const Image*, CachedTexture, AddressHash> texture_cache{8};
  // The list last drawn into the scene target, kept (its pictures with it) to draw it again on a
  // device made anew.
  DrawList last_items;
  std::uint64_t texture_budget = 0;
  std::uint64_t cached_bytes = 0;
  std::uint64_t frame_number = 0;
  std::uint64_t uploaded_bytes = 0;

  // Work posted by threads that do not wait for the lock: a new back-buffer size (width in the
  // high half, 0 = none) and a repaint.
  std::atomic<std::uint64_t> pending_size{0};
  std::atomic<bool> pending_repaint{false};
  std::function<void()> posted_work_probe;

  // What creation asked for, kept to make the device again, and the seams over results.
  unsigned max_feature_level = 0xb000;
  std::function<long(long)> present_result, device_result;
  std::function<void(const std::string&)> log;
  // A removal or reset that a call reported and no recovery has dealt with yet. Atomic, since a
  // frames' thread's look for posted work reads it without the lock: a loss that a round on the
  // window's side met waits for that thread's next call.
  std::atomic<HRESULT> lost{S_OK};
  // The last Present said the window is covered or minimised: frames wait for Present's test.
  bool occluded = false;
  std::atomic<bool> given_up{false};
  std::atomic<int> recoveries{0};

  bool make_back_buffer_view();
  bool make_scene_target(int scale);
  bool create_pixel_shader(const char* entry, Slot slot, bool required, std::string* failure);
  void upload_tone(float show_w, float show_h, const D3D11_VIEWPORT& viewport);
  void draw_letterbox(ID3D11RenderTargetView* target, int bw, int bh);
  void present_target(bool vsync_allowed);
  void draw_items(const DrawList& items);
  ID3D11ShaderResourceView* texture_for(const Picture& picture, ComPtr<ID3D11ShaderResourceView>& uncached);
  void purge_dead_textures();
  bool read_texture(ID3D11Texture2D* texture, std::vector<std::uint8_t>& out, int& width, int& height);
  void do_resize(int width, int height);
  void run_pending_locked(bool frames_thread);
  void run_pending(bool frames_thread);
  void show_with_recovery(bool vsync_allowed);
  void recover_and_show();

  bool build(std::string* failure, int scale);
  void release_device();
  bool noted(HRESULT hr);
  bool recover_if_lost();
  bool skip_while_occluded();
  bool upload_staging();
  void say(const std::string& line);
};

// SUCCEEDED(hr); a removed or reset device is remembered for recover_if_lost.
bool D3D11Renderer::impl::noted(HRESULT hr) {
  if (hr == DXGI_ERROR_DEVICE_REMOVED || hr == DXGI_ERROR_DEVICE_RESET) lost = hr;
  return SUCCEEDED(hr);
}

void D3D11Renderer::impl::say(const std::string& line) {
  if (log) {
    log(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

// Releases every device object, so that the window is free for a new swap chain (a window has one
// flip-model chain at a time) or for GDI.
void D3D11Renderer::impl::release_device() {
  if (context) {
    context->ClearState();
    context->Flush();
  }
  texture_cache.clear();
  cached_bytes = 0;
  srv_to_present = nullptr;
  additive_blend.Reset();
  alpha_blend.Reset();
  rasterizer.Reset();
  item_buffer.Reset();
  linear_sampler.Reset();
  point_sampler.Reset();
  tone_buffer.Reset();
  for (ComPtr<ID3D11PixelShader>& shader : pixel) shader.Reset();
  vs.Reset();
  scene_target.Reset();
  scene_view.Reset();
  scene_texture.Reset();
  upload_view.Reset();
  upload_texture.Reset();
  back_view.Reset();
  swap_chain.Reset();
  context.Reset();
  device.Reset();
  back_w = back_h = 0;
  occluded = false;
}

// The last software frame into the upload texture; false when the map fails (the previous
// picture stays).
bool D3D11Renderer::impl::upload_staging() {
  D3D11_MAPPED_SUBRESOURCE mapped;
  if (!noted(context->Map(upload_texture.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped))) return false;
  const std::size_t row = std::size_t{static_cast<std::uint32_t>(frame_w)} * 4;
  for (int y = 0; y < frame_h; ++y) {
    std::memcpy(static_cast<std::uint8_t*>(mapped.pData) + std::size_t{static_cast<std::uint32_t>(y)} * mapped.RowPitch,
                staging_bgra.data() + static_cast<std::size_t>(y) * row, row);
  }
  context->Unmap(upload_texture.Get(), 0);
  return true;
}

// After an operation on the frames' thread: a device that a call reported removed or reset is made
// again, holding what it showed (the last software frame uploaded again, or the last list drawn
// again); the caller presents it. True when it was made again; false when nothing was lost or it
// could not be, and then the renderer has given up.
bool D3D11Renderer::impl::recover_if_lost() {
  if (lost == S_OK) return false;
  const HRESULT why = lost;
  std::string reason = hresult_text(static_cast<std::uint32_t>(why));
  if (device) {
    const HRESULT removed = device->GetDeviceRemovedReason();
    if (FAILED(removed) && removed != why) reason += ", reason " + hresult_text(static_cast<std::uint32_t>(removed));
  }
  const bool showed_upload = srv_to_present != nullptr && srv_to_present == upload_view.Get();
  const bool showed_scene = srv_to_present != nullptr && srv_to_present == scene_view.Get();
  const int scale = present_scale;
  release_device();
  lost = S_OK;
  std::string failure;
  if (build(&failure, scale) && lost == S_OK) {
    if (showed_upload && upload_staging()) srv_to_present = upload_view.Get();
    if (showed_scene) {
      draw_items(last_items);
      srv_to_present = scene_view.Get();
    }
    ++recoveries;
    say("Direct3D 11 device lost (" + reason + "): made again");
    return true;
  }
  if (failure.empty()) failure = "the new device was lost too";
  release_device();
  lost = S_OK;
  given_up = true;
  last_items.clear();  // nothing is drawn again: its pictures go
  say("Direct3D 11 device lost (" + reason + ") and could not be made again (" + failure +
      "): using the software output");
  return false;
}

// While the window is covered or minimised nothing is drawn: Present's test (which shows nothing)
// says when it shows again. True: skip this frame.
bool D3D11Renderer::impl::skip_while_occluded() {
  if (!occluded) return false;
  HRESULT hr = swap_chain->Present(0, DXGI_PRESENT_TEST);
  if (present_result) hr = static_cast<HRESULT>(present_result(hr));
  if (hr == DXGI_STATUS_OCCLUDED) return true;
  occluded = false;
  noted(hr);
  return false;
}

bool D3D11Renderer::impl::make_back_buffer_view() {
  ComPtr<ID3D11Texture2D> buffer;
  if (!noted(swap_chain->GetBuffer(0, IID_PPV_ARGS(buffer.GetAddressOf())))) return false;
  D3D11_TEXTURE2D_DESC desc;
  buffer->GetDesc(&desc);
  back_w = static_cast<int>(desc.Width);
  back_h = static_cast<int>(desc.Height);
  back_view.Reset();
  return noted(device->CreateRenderTargetView(buffer.Get(), nullptr, back_view.GetAddressOf()));
}

bool D3D11Renderer::impl::make_scene_target(int scale) {
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = static_cast<UINT>(frame_w * scale);
  desc.Height = static_cast<UINT>(frame_h * scale);
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  desc.SampleDesc.Count = 1;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
  ComPtr<ID3D11Texture2D> texture;
  ComPtr<ID3D11ShaderResourceView> view;
  ComPtr<ID3D11RenderTargetView> target;
  if (!noted(device->CreateTexture2D(&desc, nullptr, texture.GetAddressOf())) ||
      !noted(device->CreateShaderResourceView(texture.Get(), nullptr, view.GetAddressOf())) ||
      !noted(device->CreateRenderTargetView(texture.Get(), nullptr, target.GetAddressOf()))) {
    return false;
  }
  const bool shown = srv_to_present != nullptr && srv_to_present == scene_view.Get();
  scene_texture = texture;
  scene_view = view;
  scene_target = target;
  if (shown) srv_to_present = scene_view.Get();
  present_scale = scale;
  return true;
}

bool D3D11Renderer::impl::create_pixel_shader(const char* entry, Slot slot, bool required, std::string* failure) {
  ComPtr<ID3DBlob> code;
  std::string error;
  if (compile(entry, "ps_4_0", code, &error) &&
      SUCCEEDED(device->CreatePixelShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr,
                                          pixel[slot].ReleaseAndGetAddressOf()))) {
    return true;
  }
  if (error.empty()) error = "the device refused its code";
  const std::string line = "shader " + std::string(entry) + ": " + error;
  std::fprintf(stderr, "%s\n", line.c_str());
  if (required) {
    if (failure) *failure = line;
    return false;
  }
  // Filters and the blurred edges fall back to plain linear presenting.
  shader_failures.push_back(line);
  pixel[slot] = pixel[slot_ps];
  return true;
}

void D3D11Renderer::impl::upload_tone(float show_w, float show_h, const D3D11_VIEWPORT& viewport) {
  D3D11_MAPPED_SUBRESOURCE mapped;
  if (noted(context->Map(tone_buffer.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped))) {
    const bool scene = srv_to_present == scene_view.Get();
    const int scale = scene ? present_scale : 1;
    const ToneConstants tone{brightness.load(), 1.0f / std::max(gamma.load(), 0.1f), show_w, show_h,
                             static_cast<float>(frame_w * scale), static_cast<float>(frame_h * scale),
                             1.0f / std::max(viewport.Width, 1.0f), 1.0f / std::max(viewport.Height, 1.0f)};
    std::memcpy(mapped.pData, &tone, sizeof tone);
    context->Unmap(tone_buffer.Get(), 0);
  }
  ID3D11Buffer* buffers[] = {tone_buffer.Get()};
  context->PSSetConstantBuffers(1, 1, buffers);
}

void D3D11Renderer::impl::draw_letterbox(ID3D11RenderTargetView* target, int bw, int bh) {
  const int mode = aspect.load();
  const PixelRect r = viewport_rect(bw, bh, mode);
  const D3D11_VIEWPORT picture{static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.width),
                               static_cast<float>(r.height), 0.0f, 1.0f};
  context->OMSetRenderTargets(1, &target, nullptr);
  context->OMSetBlendState(nullptr, nullptr, 0xffffffff);
  context->RSSetState(nullptr);
  const float black[4] = {0, 0, 0, 1};
  context->ClearRenderTargetView(target, black);
  context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  context->IASetInputLayout(nullptr);
  context->VSSetShader(vs.Get(), nullptr, 0);
  context->PSSetShaderResources(0, 1, &srv_to_present);
  ID3D11SamplerState* linear = linear_sampler.Get();
  context->PSSetSamplers(0, 1, &linear);

  if (mode == 4 && (r.width < bw || r.height < bh)) {
    const D3D11_VIEWPORT whole{0.0f, 0.0f, static_cast<float>(bw), static_cast<float>(bh), 0.0f, 1.0f};
    context->RSSetViewports(1, &whole);
    const float a = static_cast<float>(bw) / static_cast<float>(bh);
    const float b = static_cast<float>(frame_w) / static_cast<float>(frame_h);
    upload_tone(a < b ? a / b : 1.0f, a > b ? b / a : 1.0f, whole);
    context->PSSetShader(pixel[slot_blur].Get(), nullptr, 0);
    context->Draw(3, 0);
  }
  context->RSSetViewports(1, &picture);
  upload_tone(1.0f, 1.0f, picture);
  const int f = filter.load();
  Slot slot = slot_ps;
  if (f == 1) slot = slot_sharp;
  if (f == 3) slot = slot_bicubic;
  if (f == 4) slot = slot_lanczos;
  if (f == 5) slot = slot_cas;
  context->PSSetShader(pixel[slot].Get(), nullptr, 0);
  ID3D11SamplerState* sampler = f == 2 ? point_sampler.Get() : linear_sampler.Get();
  context->PSSetSamplers(0, 1, &sampler);
  context->Draw(3, 0);

  ID3D11ShaderResourceView* none = nullptr;
  context->PSSetShaderResources(0, 1, &none);
}

void D3D11Renderer::impl::present_target(bool vsync_allowed) {
  if (srv_to_present == nullptr || back_w < 1 || back_h < 1 || !back_view) return;
  draw_letterbox(back_view.Get(), back_w, back_h);
  HRESULT hr = swap_chain->Present(vsync_allowed && vsync.load() ? 1 : 0, 0);
  if (present_result) hr = static_cast<HRESULT>(present_result(hr));
  // Occluded is no failure: the frame was not shown, and the next ones wait for the window.
  occluded = hr == DXGI_STATUS_OCCLUDED;
  noted(hr);
}

void D3D11Renderer::impl::purge_dead_textures() {
  for (auto it = texture_cache.begin(); it != texture_cache.end();) {
    if (it->second.picture.expired()) {
      cached_bytes -= it->second.bytes;
      it = texture_cache.erase(it);
    } else {
      ++it;
    }
  }
}

ID3D11ShaderResourceView* D3D11Renderer::impl::texture_for(const Picture& picture,
                                                          ComPtr<ID3D11ShaderResourceView>& uncached) {
  const Image* key = picture.get();
  if (auto it = texture_cache.find(key); it != texture_cache.end()) {
    if (it->second.picture.lock() == picture) {
      it->second.last_frame = frame_number;
      return it->second.view.Get();
    }
    // The picture it was made for is gone and another lives at its address.
    cached_bytes -= it->second.bytes;
    texture_cache.erase(it);
  }
  const Image& image = *picture;
  if (image.width <= 0 || image.height <= 0) return nullptr;
  const std::uint64_t bytes = std::uint64_t{static_cast<std::uint32_t>(image.width)} *
                              static_cast<std::uint32_t>(image.height) * 4;
  if (image.pixels.size() < bytes) return nullptr;

  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = static_cast<UINT>(image.width);
  desc.Height = static_cast<UINT>(image.height);
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.SampleDesc.Count = 1;
  desc.Usage = D3D11_USAGE_IMMUTABLE;
  desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  const D3D11_SUBRESOURCE_DATA data{image.pixels.data(), static_cast<UINT>(image.width) * 4, 0};
  ComPtr<ID3D11Texture2D> texture;
  ComPtr<ID3D11ShaderResourceView> view;
  if (!noted(device->CreateTexture2D(&desc, &data, texture.GetAddressOf())) ||
      !noted(device->CreateShaderResourceView(texture.Get(), nullptr, view.GetAddressOf()))) {
    return nullptr;
  }
  uploaded_bytes += image.pixels.size();

  if (bytes > texture_budget) {
    // Larger than the whole budget: drawn from a texture that is not kept, and nothing cached
    // goes for it, since no room made would ever hold it.
    uncached = view;
    return uncached.Get();
  }
  // Make room: the least recently drawn textures go first. Those already drawn this frame may go
  // too, since the context keeps what its recorded draws use.
  while (cached_bytes + bytes > texture_budget && !texture_cache.empty()) {
    auto oldest = texture_cache.begin();
    for (auto it = texture_cache.begin(); it != texture_cache.end(); ++it) {
      if (it->second.picture.expired() || it->second.last_frame < oldest->second.last_frame) oldest = it;
      if (oldest->second.picture.expired()) break;
    }
    cached_bytes -= oldest->second.bytes;
    texture_cache.erase(oldest);
  }
  texture_cache[key] = CachedTexture{picture, view, bytes, frame_number};
  cached_bytes += bytes;
  return view.Get();
}

void D3D11Renderer::impl::draw_items(const DrawList& items) {
  ++frame_number;
  const int requested = render_scale.load();
  int scale = requested >= 1 ? requested : (back_h + frame_h - 1) / frame_h;
  scale = std::clamp(scale, 1, 4);
  if (scale != present_scale) make_scene_target(scale);  // a failure keeps the old target and scale
  const int s = present_scale;

  ID3D11RenderTargetView* target = scene_target.Get();
  context->OMSetRenderTargets(1, &target, nullptr);
  const float black[4] = {0, 0, 0, 1};
  context->ClearRenderTargetView(target, black);
  const D3D11_VIEWPORT viewport{0.0f, 0.0f, static_cast<float>(frame_w * s), static_cast<float>(frame_h * s), 0.0f, 1.0f};
  context->RSSetViewports(1, &viewport);
  context->RSSetState(rasterizer.Get());
  context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  context->IASetInputLayout(nullptr);
  context->VSSetShader(vs.Get(), nullptr, 0);
  ID3D11Buffer* item_buffers[] = {item_buffer.Get()};
  context->VSSetConstantBuffers(0, 1, item_buffers);
  context->PSSetConstantBuffers(0, 1, item_buffers);
  context->PSSetShader(pixel[slot_item].Get(), nullptr, 0);

  const double half_w = frame_w / 2.0;
  const double half_h = frame_h / 2.0;
  for (const DrawItem& item : items) {
    if (lost != S_OK) break;  // the list is drawn again on the device made anew
    const double a = std::min(item.alpha, 1.0);
    if (!(a > 0)) continue;
    const double zx = std::fabs(item.zoom_x);
    const double zy = std::fabs(item.zoom_y);
    const double width = zx * item.src_w;
    const double height = zy * item.src_h;
    if (!(width > 0) || !(height > 0)) continue;

    const double angle = item.rotation * std::numbers::pi;
    const double c = std::cos(angle);
    const double n = std::sin(angle);
    const double cx = item.x + half_w;
    const double cy = item.y + half_h;
    double g = 0, f = 0, ux = 0, uy = 0, vx = 0, vy = 0;
    if (item.screen_axes_zoom) {
      g = (std::fabs(n * item.src_h) + std::fabs(c * item.src_w)) / 2 * zx;
      f = (std::fabs(c * item.src_h) + std::fabs(n * item.src_w)) / 2 * zy;
      ux = c / zx;
      uy = -n / zy;
      vx = n / zx;
      vy = c / zy;
    } else {
      g = (std::fabs(n * height) + std::fabs(c * width)) / 2;
      f = (std::fabs(c * height) + std::fabs(n * width)) / 2;
      ux = c / zx;
      uy = -n / zx;
      vx = n / zy;
      vy = c / zy;
    }
    double x0 = std::clamp(std::floor(cx - g + 0.5), 0.0, static_cast<double>(frame_w));
    double x1 = std::clamp(std::floor(cx + g + 0.5), 0.0, static_cast<double>(frame_w));
    double y0 = std::clamp(std::floor(cy - f + 0.5), 0.0, static_cast<double>(frame_h));
    double y1 = std::clamp(std::floor(cy + f + 0.5), 0.0, static_cast<double>(frame_h));
    if (item.clip) {
      if (std::isnan(item.clip_x0) || std::isnan(item.clip_y0) || std::isnan(item.clip_x1) || std::isnan(item.clip_y1)) {
        continue;
      }
      x0 = std::max(x0, std::trunc(item.clip_x0));
      y0 = std::max(y0, std::trunc(item.clip_y0));
      x1 = std::min(x1, std::trunc(item.clip_x1));
      y1 = std::min(y1, std::trunc(item.clip_y1));
    }
    if (!(x0 < x1) || !(y0 < y1)) continue;  // NaN too

    ItemConstants record{};
    record.geo[0] = static_cast<float>(cx * s);
    record.geo[1] = static_cast<float>(cy * s);
    record.geo[2] = static_cast<float>(item.src_w);
    record.geo[3] = static_cast<float>(item.src_h);
    record.axes[0] = static_cast<float>(ux / s);
    record.axes[1] = static_cast<float>(uy / s);
    record.axes[2] = static_cast<float>(vx / s);
    record.axes[3] = static_cast<float>(vy / s);
    record.origin[0] = static_cast<float>(item.src_x);
    record.origin[1] = static_cast<float>(item.src_y);
    record.light[0] = static_cast<float>(item.light_r);
    record.light[1] = static_cast<float>(item.light_g);
    record.light[2] = static_cast<float>(item.light_b);
    record.light[3] = static_cast<float>(a);
    ID3D11ShaderResourceView* view = nullptr;
    ComPtr<ID3D11ShaderResourceView> uncached;
    if (item.picture) {
      view = texture_for(item.picture, uncached);
      if (view == nullptr) continue;
      const TexelLimits lim = item_texel_limits(item.src_x, item.src_y, item.src_w, item.src_h,
                                                item.picture->width, item.picture->height);
      record.lim[0] = lim.first_x;
      record.lim[1] = lim.last_x;
      record.lim[2] = lim.first_y;
      record.lim[3] = lim.last_y;
    } else {
      record.origin[2] = 1.0f;
    }

    D3D11_MAPPED_SUBRESOURCE mapped;
    if (!noted(context->Map(item_buffer.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped))) continue;
    std::memcpy(mapped.pData, &record, sizeof record);
    context->Unmap(item_buffer.Get(), 0);
    const D3D11_RECT box{static_cast<LONG>(x0) * s, static_cast<LONG>(y0) * s, static_cast<LONG>(x1) * s,
                         static_cast<LONG>(y1) * s};
    context->RSSetScissorRects(1, &box);
    context->OMSetBlendState(item.additive ? additive_blend.Get() : alpha_blend.Get(), nullptr, 0xffffffff);
    context->PSSetShaderResources(1, 1, &view);
    context->Draw(3, 0);
  }
  ID3D11ShaderResourceView* none = nullptr;
  context->PSSetShaderResources(1, 1, &none);
}

bool D3D11Renderer::impl::read_texture(ID3D11Texture2D* texture, std::vector<std::uint8_t>& out, int& width,
                                       int& height) {
  D3D11_TEXTURE2D_DESC desc;
  texture->GetDesc(&desc);
  desc.Usage = D3D11_USAGE_STAGING;
  desc.BindFlags = 0;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  desc.MiscFlags = 0;
  ComPtr<ID3D11Texture2D> staging;
  if (!noted(device->CreateTexture2D(&desc, nullptr, staging.GetAddressOf()))) return false;
  context->CopyResource(staging.Get(), texture);
  D3D11_MAPPED_SUBRESOURCE mapped;
  if (!noted(context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped))) return false;
  out.resize(std::size_t{desc.Width} * desc.Height * 3);
  std::uint8_t* to = out.data();
  for (UINT y = 0; y < desc.Height; ++y) {
    const auto* row = static_cast<const std::uint8_t*>(mapped.pData) + std::size_t{y} * mapped.RowPitch;
    for (UINT x = 0; x < desc.Width; ++x, row += 4, to += 3) {
      to[0] = row[2];
      to[1] = row[1];
      to[2] = row[0];
    }
  }
  context->Unmap(staging.Get(), 0);
  width = static_cast<int>(desc.Width);
  height = static_cast<int>(desc.Height);
  return true;
}

void D3D11Renderer::impl::do_resize(int width, int height) {
  context->OMSetRenderTargets(0, nullptr, nullptr);
  back_view.Reset();
  back_w = back_h = 0;
  if (noted(swap_chain->ResizeBuffers(0, static_cast<UINT>(width), static_cast<UINT>(height),
                                      DXGI_FORMAT_UNKNOWN, 0))) {
    make_back_buffer_view();
  }
  present_target(false);
}

// Presents what srv_to_present shows; a loss met on the way is made again and the picture, held
// again by the new device, presented once more (a second loss gets one more try).
void D3D11Renderer::impl::show_with_recovery(bool vsync_allowed) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    present_target(vsync_allowed);
    if (!recover_if_lost()) return;
  }
}

// After an operation that presents nothing itself: a loss it met is made again and the picture
// shown again.
void D3D11Renderer::impl::recover_and_show() {
  if (recover_if_lost()) show_with_recovery(false);
}

// One round: the work posted before it began (the newest size and a repaint; what is posted
// meanwhile waits for the next round). On the window's side a lost device stops the round: the
// work stays posted, and the frames' thread makes the device again and then does it.
void D3D11Renderer::impl::run_pending_locked(bool frames_thread) {
  if (given_up) {
    pending_size = 0;
    pending_repaint = false;
    return;
  }
  if (lost != S_OK && !frames_thread) return;
  bool worked = false;
  bool show = false;
  if (lost != S_OK) {
    // Met by a round on the window's side: the picture comes back with the new device.
    if (!recover_if_lost()) return;
    show = worked = true;
  }
  if (const std::uint64_t size = pending_size.exchange(0); size != 0) {
    pending_repaint = false;  // the resize repaints
    do_resize(static_cast<int>(size >> 32), static_cast<int>(size & 0xffffffffu));
    worked = true;
    show = false;
  }
  if (pending_repaint.exchange(false)) show = worked = true;
  if (show) present_target(false);
  if (lost != S_OK && frames_thread) recover_and_show();
  if (worked && posted_work_probe) posted_work_probe();
}

// One round of posted work unless another thread holds the lock; a frame's thread runs a round
// before it lets go and one after. It never loops until nothing is left: a window being resized
// posts as fast as a round resizes, and would hold the frames thread here for as long as the drag
// lasts. What a round leaves goes to the next one: the poster's next call, the next frame, or the
// present thread's call of run_posted_work when it has no frame to draw (which is also where a
// loss that the window's side met is dealt with while no frames come).
void D3D11Renderer::impl::run_pending(bool frames_thread) {
  const bool due = pending_size.load() != 0 || pending_repaint.load() || (frames_thread && lost.load() != S_OK);
  if (due && mutex.try_lock()) {
    run_pending_locked(frames_thread);
    mutex.unlock();
  }
}

D3D11Renderer::D3D11Renderer(std::unique_ptr<impl> state) : impl_(std::move(state)) {}

D3D11Renderer::~D3D11Renderer() {
  if (impl_ && impl_->context) impl_->context->ClearState();
}

std::unique_ptr<D3D11Renderer> D3D11Renderer::create(HWND__* window, int frame_width, int frame_height,
                                                     const D3D11Options& options, std::string* failure) {
  if (frame_width <= 0 || frame_height <= 0) {
    if (failure) *failure = "frame size failed: " + hresult_text(static_cast<std::uint32_t>(E_INVALIDARG));
    return nullptr;
  }
  auto s = std::make_unique<impl>();
  s->window = window;
  s->frame_w = frame_width;
  s->frame_h = frame_height;
  s->texture_budget = options.texture_budget;
  s->posted_work_probe = options.posted_work_probe;
  s->max_feature_level = options.max_feature_level;
  s->present_result = options.present_result;
  s->device_result = options.device_result;
  s->log = options.log;
  s->staging_bgra.assign(std::size_t{static_cast<std::uint32_t>(frame_width)} * static_cast<std::uint32_t>(frame_height) * 4, 255);
  if (!s->build(failure, 1)) return nullptr;
  return std::unique_ptr<D3D11Renderer>(new D3D11Renderer(std::move(s)));
}

// The device, the window's swap chain, the shaders and every resource, the scene target at scale;
// false, with failure saying which step failed, when any of them cannot be made.
bool D3D11Renderer::impl::build(std::string* failure, int scale) {
  auto fail = [failure](const char* step, HRESULT hr) {
    if (failure) *failure = std::string(step) + " failed: " + hresult_text(static_cast<std::uint32_t>(hr));
    return false;
  };
  impl* s = this;
  shader_failures.clear();
  const D3D_FEATURE_LEVEL all[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0};
  std::vector<D3D_FEATURE_LEVEL> levels;
  for (D3D_FEATURE_LEVEL level : all) {
    if (static_cast<unsigned>(level) <= max_feature_level) levels.push_back(level);
  }
  if (levels.empty()) levels.push_back(D3D_FEATURE_LEVEL_10_0);
  HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, levels.data(),
                                 static_cast<UINT>(levels.size()), D3D11_SDK_VERSION, s->device.GetAddressOf(),
                                 &s->level, s->context.GetAddressOf());
  if (device_result) hr = static_cast<HRESULT>(device_result(hr));
  if (FAILED(hr)) return fail("D3D11CreateDevice", hr);
  ComPtr<IDXGIDevice> dxgi_device;
  ComPtr<IDXGIAdapter> adapter;
  ComPtr<IDXGIFactory2> factory;
  if (FAILED(hr = s->device.As(&dxgi_device)) || FAILED(hr = dxgi_device->GetAdapter(adapter.GetAddressOf())) ||
      FAILED(hr = adapter->GetParent(IID_PPV_ARGS(factory.GetAddressOf())))) {
    return fail("the DXGI factory", hr);
  }
  DXGI_SWAP_CHAIN_DESC1 chain{};
  chain.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  chain.SampleDesc.Count = 1;
  chain.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  chain.BufferCount = 2;
  chain.Scaling = DXGI_SCALING_STRETCH;
  chain.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
  chain.AlphaMode = DXGI_ALPHA_MODE_UNSPECIFIED;
  if (FAILED(hr = factory->CreateSwapChainForHwnd(s->device.Get(), s->window, &chain, nullptr, nullptr,
                                                  s->swap_chain.GetAddressOf()))) {
    return fail("CreateSwapChainForHwnd", hr);
  }
  // The window procedure handles Alt+Enter itself.
  factory->MakeWindowAssociation(s->window, DXGI_MWA_NO_ALT_ENTER);
  if (!s->make_back_buffer_view()) return fail("the back buffer view", E_FAIL);

  ComPtr<ID3DBlob> code;
  std::string error;
  if (!compile("vs", "vs_4_0", code, &error)) {
    std::fprintf(stderr, "shader vs: %s\n", error.c_str());
    if (failure) *failure = "shader vs: " + error;
    return false;
  }
  if (FAILED(hr = s->device->CreateVertexShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr,
                                                s->vs.GetAddressOf()))) {
    return fail("CreateVertexShader", hr);
  }
  for (int slot = 0; slot < slot_count; ++slot) {
    const bool required = slot == slot_ps || slot == slot_sharp || slot == slot_item;
    if (!s->create_pixel_shader(pixel_shader_entries[slot].data(), static_cast<Slot>(slot), required, failure)) {
      return false;
    }
  }

  D3D11_TEXTURE2D_DESC upload{};
  upload.Width = static_cast<UINT>(frame_w);
  upload.Height = static_cast<UINT>(frame_h);
  upload.MipLevels = 1;
  upload.ArraySize = 1;
  upload.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  upload.SampleDesc.Count = 1;
  upload.Usage = D3D11_USAGE_DYNAMIC;
  upload.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  upload.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
  if (FAILED(hr = s->device->CreateTexture2D(&upload, nullptr, s->upload_texture.GetAddressOf())) ||
      FAILED(hr = s->device->CreateShaderResourceView(s->upload_texture.Get(), nullptr, s->upload_view.GetAddressOf()))) {
    return fail("the upload texture", hr);
  }
  s->present_scale = 0;
  if (!s->make_scene_target(std::clamp(scale, 1, 4))) return fail("the scene target", E_FAIL);

  D3D11_SAMPLER_DESC sampler{};
  sampler.AddressU = sampler.AddressV = sampler.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
  sampler.ComparisonFunc = D3D11_COMPARISON_NEVER;
  sampler.MaxLOD = D3D11_FLOAT32_MAX;
  sampler.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
  if (FAILED(hr = s->device->CreateSamplerState(&sampler, s->point_sampler.GetAddressOf()))) return fail("the point sampler", hr);
  sampler.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
  if (FAILED(hr = s->device->CreateSamplerState(&sampler, s->linear_sampler.GetAddressOf()))) return fail("the linear sampler", hr);

  D3D11_BUFFER_DESC buffer{};
  buffer.Usage = D3D11_USAGE_DYNAMIC;
  buffer.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
  buffer.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
  buffer.ByteWidth = sizeof(ItemConstants);
  if (FAILED(hr = s->device->CreateBuffer(&buffer, nullptr, s->item_buffer.GetAddressOf()))) return fail("the item buffer", hr);
  buffer.ByteWidth = sizeof(ToneConstants);
  if (FAILED(hr = s->device->CreateBuffer(&buffer, nullptr, s->tone_buffer.GetAddressOf()))) return fail("the tone buffer", hr);

  D3D11_RASTERIZER_DESC raster{};
  raster.FillMode = D3D11_FILL_SOLID;
  raster.CullMode = D3D11_CULL_NONE;
  raster.DepthClipEnable = TRUE;
  raster.ScissorEnable = TRUE;
  if (FAILED(hr = s->device->CreateRasterizerState(&raster, s->rasterizer.GetAddressOf()))) return fail("the rasterizer state", hr);

  D3D11_BLEND_DESC blend{};
  D3D11_RENDER_TARGET_BLEND_DESC& rt = blend.RenderTarget[0];
  rt.BlendEnable = TRUE;
  rt.SrcBlend = D3D11_BLEND_SRC_ALPHA;
  rt.DestBlend = D3D11_BLEND_INV_SRC_ALPHA;
  rt.BlendOp = D3D11_BLEND_OP_ADD;
  rt.SrcBlendAlpha = D3D11_BLEND_ONE;
  rt.DestBlendAlpha = D3D11_BLEND_ZERO;
  rt.BlendOpAlpha = D3D11_BLEND_OP_ADD;
  rt.RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
  if (FAILED(hr = s->device->CreateBlendState(&blend, s->alpha_blend.GetAddressOf()))) return fail("the alpha blend state", hr);
  rt.DestBlend = D3D11_BLEND_ONE;
  if (FAILED(hr = s->device->CreateBlendState(&blend, s->additive_blend.GetAddressOf()))) return fail("the additive blend state", hr);

  return true;
}

bool D3D11Renderer::present_pixels(std::span<const std::uint8_t> pixels) {
  impl& s = *impl_;
  {
    std::lock_guard lock(s.mutex);
    if (s.given_up ||
        pixels.size() != std::size_t{static_cast<std::uint32_t>(s.frame_w)} * static_cast<std::uint32_t>(s.frame_h) * 3) {
      return false;
    }
    s.run_pending_locked(true);
    if (s.given_up) return false;
    const std::uint8_t* from = pixels.data();
    std::uint8_t* to = s.staging_bgra.data();
    for (std::size_t i = 0, n = pixels.size() / 3; i < n; ++i, from += 3, to += 4) std::memcpy(to, from, 3);
    if (!s.skip_while_occluded()) {
      if (s.upload_staging()) {
        s.srv_to_present = s.upload_view.Get();
        s.last_items.clear();  // the software frame is what a recovery shows again now
      }
      s.show_with_recovery(true);
    }
    if (s.given_up) return false;
    s.run_pending_locked(true);
  }
  s.run_pending(true);
  return true;
}

void D3D11Renderer::present_items(const Scene& scene) {
  impl& s = *impl_;
  {
    std::lock_guard lock(s.mutex);
    if (s.given_up) return;
    s.run_pending_locked(true);
    if (!s.given_up && !s.skip_while_occluded()) {
      s.last_items = scene.items;
      s.draw_items(s.last_items);
      s.purge_dead_textures();
      s.srv_to_present = s.scene_view.Get();
      s.show_with_recovery(true);
    }
    s.run_pending_locked(true);
  }
  s.run_pending(true);
}

void D3D11Renderer::repaint() {
  impl_->pending_repaint = true;
  impl_->run_pending(false);
}

void D3D11Renderer::run_posted_work() { impl_->run_pending(true); }

void D3D11Renderer::resize(int width, int height) {
  if (width <= 0 || height <= 0) return;
  impl_->pending_size = (std::uint64_t{static_cast<std::uint32_t>(width)} << 32) | static_cast<std::uint32_t>(height);
  impl_->run_pending(false);
}

void D3D11Renderer::set_aspect(int mode) {
  impl_->aspect.exchange(mode);
  repaint();
}

void D3D11Renderer::set_filter(int filter) {
  impl_->filter.exchange(filter);
  repaint();
}

void D3D11Renderer::set_tone(float brightness, float gamma) {
  impl_->brightness.exchange(brightness);
  impl_->gamma.exchange(gamma);
  repaint();
}

void D3D11Renderer::set_render_scale(int scale) { impl_->render_scale.exchange(scale); }

void D3D11Renderer::set_vsync(bool on) { impl_->vsync.exchange(on); }

bool D3D11Renderer::read_back(std::vector<std::uint8_t>& out) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->given_up || impl_->present_scale != 1) return false;
  std::vector<std::uint8_t> pixels;
  int width = 0, height = 0;
  const bool read = impl_->read_texture(impl_->scene_texture.Get(), pixels, width, height);
  impl_->recover_and_show();
  if (!read) return false;
  out = std::move(pixels);
  return true;
}

bool D3D11Renderer::read_back_sized(std::vector<std::uint8_t>& out, int& width, int& height) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->given_up) return false;
  const bool read = impl_->read_texture(impl_->scene_texture.Get(), out, width, height);
  impl_->recover_and_show();
  return read;
}

bool D3D11Renderer::read_back_window(int width, int height, std::vector<std::uint8_t>& out) {
  impl& s = *impl_;
  std::lock_guard lock(s.mutex);
  if (s.given_up || s.srv_to_present == nullptr || width <= 0 || height <= 0) return false;
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = static_cast<UINT>(width);
  desc.Height = static_cast<UINT>(height);
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  desc.SampleDesc.Count = 1;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_RENDER_TARGET;
  ComPtr<ID3D11Texture2D> texture;
  ComPtr<ID3D11RenderTargetView> target;
  if (!s.noted(s.device->CreateTexture2D(&desc, nullptr, texture.GetAddressOf())) ||
      !s.noted(s.device->CreateRenderTargetView(texture.Get(), nullptr, target.GetAddressOf()))) {
    s.recover_and_show();
    return false;
  }
  s.draw_letterbox(target.Get(), width, height);
  int w = 0, h = 0;
  const bool read = s.read_texture(texture.Get(), out, w, h);
  s.recover_and_show();
  return read;
}

std::uint64_t D3D11Renderer::take_uploaded_bytes() {
  std::lock_guard lock(impl_->mutex);
  return std::exchange(impl_->uploaded_bytes, 0);
}

int D3D11Renderer::present_scale() {
  std::lock_guard lock(impl_->mutex);
  return impl_->present_scale;
}

int D3D11Renderer::back_width() {
  std::lock_guard lock(impl_->mutex);
  return impl_->back_w;
}

int D3D11Renderer::back_height() {
  std::lock_guard lock(impl_->mutex);
  return impl_->back_h;
}

// A recovery rewrites both, under the lock.
unsigned D3D11Renderer::feature_level() const {
  std::lock_guard lock(impl_->mutex);
  return static_cast<unsigned>(impl_->level);
}

bool D3D11Renderer::gave_up() const { return impl_->given_up.load(); }

int D3D11Renderer::recoveries() const { return impl_->recoveries.load(); }

TextureCacheStats D3D11Renderer::texture_cache_stats() {
  std::lock_guard lock(impl_->mutex);
  return {impl_->texture_cache.size(), impl_->cached_bytes};
}

std::vector<std::string> D3D11Renderer::shader_failures() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->shader_failures;
}

}  // namespace ksn
