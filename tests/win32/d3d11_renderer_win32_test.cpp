// The Direct3D 11 presenter on a hidden window (under Wine: its Direct3D on the virtual display).
// The software rasterizer is the oracle for drawn lists; the letterbox pass is read back from an
// offscreen target and checked against viewport_rect. Every comparison also writes its pictures
// to gpu_shots/ in the tests' output folder (test::output_file).

#include "render/d3d11_renderer.hpp"

#include <windows.h>

// The reflection interface's identifier is defined here: the platform's headers declare no
// __uuidof for it.
#include <initguid.h>
#include <d3d11shader.h>
#include <d3dcompiler.h>
#include <dxgi.h>
#include <gtest/gtest.h>
#include <wrl/client.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "graphics/png_writer.hpp"
#include "render/d3d11_shaders.hpp"
#include "render/scene.hpp"
#include "render/software_renderer.hpp"
#include "render/viewport.hpp"
#include "support/render_fixture.hpp"

namespace ksn {
namespace {

using Microsoft::WRL::ComPtr;
using test::Texel;

// A hidden window whose client area is width x height.
class HiddenWindow {
 public:
  HiddenWindow(int width, int height) {
    static const wchar_t* const class_name = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = DefWindowProcW;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = L"ksn_d3d11_test";
      RegisterClassW(&wc);
      return L"ksn_d3d11_test";
    }();
    RECT r{0, 0, width, height};
    AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
    window_ = CreateWindowExW(0, class_name, L"", WS_OVERLAPPEDWINDOW, 0, 0, r.right - r.left, r.bottom - r.top,
                              nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  }
  ~HiddenWindow() {
    if (window_) DestroyWindow(window_);
  }
  HWND get() const { return window_; }

 private:
  HWND window_ = nullptr;
};

// A machine without a Direct3D 11 device skips these tests; any later step that fails is a fault.
std::unique_ptr<D3D11Renderer> make_renderer(const HiddenWindow& window, const D3D11Options& options = {}) {
  std::string failure;
  auto renderer = D3D11Renderer::create(window.get(), frame_width, frame_height, options, &failure);
  if (!renderer && failure.rfind("D3D11CreateDevice", 0) != 0) ADD_FAILURE() << "no renderer: " << failure;
  return renderer;
}

#define KSN_NEED_RENDERER(renderer) \
  if (!(renderer)) GTEST_SKIP() << "no Direct3D 11 renderer on this machine"

void save(const std::string& name, const Frame& pixels, int width, int height) {
  write_png(test::output_file("gpu_shots/" + name + ".png"), pixels, width, height);
}

// The software rasterizer's frame of a laid-out list (smooth pictures, one band).
Frame software_frame(const DrawList& items) {
  Frame frame(frame_bytes);
  for (const DrawItem& item : items) rasterize_item(frame, item, true, 0, frame_height);
  return frame;
}

Frame gpu_frame(D3D11Renderer& renderer, const DrawList& items) {
  Scene scene;
  scene.items = items;
  renderer.present_items(scene);
  Frame out;
  EXPECT_TRUE(renderer.read_back(out));
  return out;
}

struct Difference {
  double mean = 0;
  int max = 0;
  std::size_t coverage_mismatches = 0;  // pixels black in one frame and not in the other
};

Difference compare(const Frame& a, const Frame& b) {
  Difference d;
  if (a.size() != b.size()) {
    d.max = 256;
    return d;
  }
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const int e = std::abs(int{a[i]} - int{b[i]});
    sum += static_cast<std::uint64_t>(e);
    d.max = std::max(d.max, e);
  }
  for (std::size_t i = 0; i < a.size(); i += 3) {
    const bool lit_a = a[i] | a[i + 1] | a[i + 2];
    const bool lit_b = b[i] | b[i + 1] | b[i + 2];
    d.coverage_mismatches += lit_a != lit_b;
  }
  d.mean = static_cast<double>(sum) / static_cast<double>(a.size());
  return d;
}

Picture gradient(int width, int height, int seed, std::uint8_t alpha = 128) {
  return test::make_picture(width, height, [=](int x, int y) {
    return Texel{static_cast<std::uint8_t>((x * 255) / std::max(width - 1, 1)),
                 static_cast<std::uint8_t>((y * 255) / std::max(height - 1, 1)),
                 static_cast<std::uint8_t>((x * 7 + y * 13 + seed * 50) & 255), alpha};
  });
}

Picture checker(int width, int height, int cell) {
  return test::make_picture(width, height, [=](int x, int y) {
    const bool on = ((x / cell) + (y / cell)) % 2 == 0;
    return on ? Texel{250, 240, 20, 128} : Texel{20, 60, 230, 128};
  });
}

DrawItem picture_at(const Picture& p, double x, double y) { return test::picture_item(p, x, y); }

// ---- shaders -------------------------------------------------------------------------------------

TEST(D3D11Shaders, EveryEntryPointCompiles) {
  std::string error;
  EXPECT_TRUE(compile_presenter_shader(vertex_shader_entry.data(), "vs_4_0", &error)) << error;
  for (std::string_view entry : pixel_shader_entries) {
    error.clear();
    EXPECT_TRUE(compile_presenter_shader(entry.data(), "ps_4_0", &error)) << entry << ": " << error;
  }
}

TEST(D3D11Shaders, AFailedCompileGivesTheCompilersText) {
  std::string error;
  EXPECT_FALSE(compile_presenter_shader("no_such_entry", "ps_4_0", &error));
  EXPECT_FALSE(error.empty());
}

// The item buffer is as large as the fields the item shader declares: before, the shader text
// declared a sixth row that the 80-byte buffer did not hold.
TEST(D3D11Shaders, ItemBufferMatchesTheDeclaredFields) {
  const std::string text = presenter_shader_text("ps_item");
  ComPtr<ID3DBlob> code;
  ComPtr<ID3DBlob> errors;
  ASSERT_HRESULT_SUCCEEDED(D3DCompile(text.data(), text.size(), nullptr, nullptr, nullptr, "ps_item", "ps_4_0", 0, 0,
                                      code.GetAddressOf(), errors.GetAddressOf()));
  ComPtr<ID3D11ShaderReflection> reflection;
  if (FAILED(D3DReflect(code->GetBufferPointer(), code->GetBufferSize(), IID_ID3D11ShaderReflection,
                        reinterpret_cast<void**>(reflection.GetAddressOf())))) {
    GTEST_SKIP() << "no shader reflection here";
  }
  ID3D11ShaderReflectionConstantBuffer* item = reflection->GetConstantBufferByName("Item");
  D3D11_SHADER_BUFFER_DESC desc{};
  ASSERT_HRESULT_SUCCEEDED(item->GetDesc(&desc));
  EXPECT_EQ(desc.Size, sizeof(ItemConstants));
  EXPECT_EQ(desc.Variables, 5u);
}

// ---- creation ------------------------------------------------------------------------------------

TEST(D3D11Renderer, CreatesAtEachFeatureLevelWithTheSceneAtFrameSize) {
  const unsigned levels[] = {0xb000, 0xa100, 0xa000};
  HiddenWindow window(1000, 700);
  for (unsigned level : levels) {
    D3D11Options options;
    options.max_feature_level = level;
    auto renderer = make_renderer(window, options);
    KSN_NEED_RENDERER(renderer);
    EXPECT_EQ(renderer->feature_level(), level);
    EXPECT_TRUE(renderer->shader_failures().empty()) << renderer->shader_failures().front();
    EXPECT_EQ(renderer->present_scale(), 1);
    EXPECT_EQ(renderer->back_width(), 1000);
    EXPECT_EQ(renderer->back_height(), 700);
    Frame pixels;
    int width = 0, height = 0;
    ASSERT_TRUE(renderer->read_back_sized(pixels, width, height));
    EXPECT_EQ(width, 960);
    EXPECT_EQ(height, 544);
  }
}

TEST(D3D11Renderer, NothingIsShownBeforeTheFirstFrame) {
  HiddenWindow window(960, 544);
  auto renderer = make_renderer(window);
  KSN_NEED_RENDERER(renderer);
  Frame out;
  EXPECT_FALSE(renderer->read_back_window(960, 544, out));
  renderer->repaint();  // draws nothing and does not fail
}

// ---- the GPU against the software rasterizer ------------------------------------------------------

struct AgreementCase {
  const char* name;
  std::function<DrawList()> items;
  double mean;  // largest mean difference per byte
  int max;      // largest difference of one byte
  bool same_coverage;
};

class D3D11Agreement : public testing::TestWithParam<AgreementCase> {};

TEST_P(D3D11Agreement, GpuMatchesSoftware) {
  const AgreementCase& c = GetParam();
  HiddenWindow window(960, 544);
  auto renderer = make_renderer(window);
  KSN_NEED_RENDERER(renderer);
  renderer->set_render_scale(1);
  const DrawList items = c.items();
  const Frame software = software_frame(items);
  const Frame gpu = gpu_frame(*renderer, items);
  ASSERT_EQ(gpu.size(), frame_bytes);
  save(std::string(c.name) + "_gpu", gpu, frame_width, frame_height);
  save(std::string(c.name) + "_software", software, frame_width, frame_height);

  const Difference d = compare(software, gpu);
  std::printf("%s: mean %.3f max %d coverage mismatches %zu\n", c.name, d.mean, d.max, d.coverage_mismatches);
  EXPECT_LE(d.mean, c.mean) << c.name;
  EXPECT_LE(d.max, c.max) << c.name;
  if (c.same_coverage) {
    EXPECT_EQ(d.coverage_mismatches, 0u) << c.name;
  }
  // Nothing here is a black frame.
  EXPECT_NE(std::count(gpu.begin(), gpu.end(), 0), static_cast<std::ptrdiff_t>(gpu.size())) << c.name;
}

DrawList identity_items() {
  // Opaque pictures drawn 1:1 with texel centres on pixel centres, overlapping, one of odd size
  // (centred on a half pixel) and one cut from a larger picture.
  DrawList items;
  items.push_back(picture_at(gradient(400, 300, 1), -100, -50));
  items.push_back(picture_at(checker(64, 64, 8), 120, 40));
  items.push_back(picture_at(gradient(31, 17, 2), -300.5, 150.5));
  DrawItem cut = picture_at(gradient(128, 128, 3), 300, -150);
  cut.src_x = 32;
  cut.src_y = 16;
  cut.src_w = 64;
  cut.src_h = 48;
  items.push_back(cut);
  return items;
}

DrawList plain_items() {
  DrawList items;
  items.push_back(test::plain_item(500, 300, -100, 0, {1, 0.5, 0}));
  items.push_back(test::plain_item(200, 100, 150, 100, {0.2, 0.7, 0.9}));
  items.push_back(test::plain_item(33, 77, -400.5, -200.25, {0.33, 0.66, 0.99}));
  items.push_back(test::plain_item(960, 20, 0, 262, {1.5, -0.5, 0.25}));  // light out of range
  return items;
}

DrawList transformed_items() {
  DrawList items;
  DrawItem turned = picture_at(gradient(200, 150, 4), -180, -40);
  turned.rotation = 0.13;
  turned.zoom_x = 1.7;
  turned.zoom_y = 1.3;
  items.push_back(turned);
  DrawItem small = picture_at(checker(96, 96, 6), 230, 60);
  small.zoom_x = 0.61;
  small.zoom_y = 0.77;
  small.rotation = -0.4;
  items.push_back(small);
  DrawItem screen = picture_at(gradient(120, 60, 5), 250, -180);
  screen.rotation = 0.25;
  screen.zoom_x = 2.2;
  screen.zoom_y = 0.9;
  screen.screen_axes_zoom = true;
  items.push_back(screen);
  DrawItem mirrored = picture_at(checker(50, 40, 5), -380, 200);
  mirrored.zoom_x = -3.13;  // only the magnitude counts
  mirrored.zoom_y = 2.3;
  items.push_back(mirrored);
  return items;
}

DrawList translucent_items() {
  DrawList items;
  items.push_back(test::plain_item(960, 544, 0, 0, {0.3, 0.4, 0.5}));
  items.push_back(picture_at(gradient(300, 200, 6, 64), -150, -50));  // half-opaque texels
  DrawItem faded = picture_at(checker(200, 200, 20), 120, 40);
  faded.alpha = 0.45;
  faded.rotation = 0.05;
  items.push_back(faded);
  DrawItem glow = picture_at(gradient(250, 180, 7), 200, 100);
  glow.additive = true;
  glow.alpha = 0.7;
  items.push_back(glow);
  DrawItem lit = picture_at(gradient(150, 150, 8), -300, 150);
  lit.light_r = 1.8;
  lit.light_g = 0.5;
  lit.light_b = 0.25;
  items.push_back(lit);
  items.push_back(test::plain_item(180, 120, 0, 180, {1, 1, 1}, 0.3));
  DrawItem added = test::plain_item(100, 300, 380, 0, {0.5, 0.2, 0.1}, 0.8);
  added.additive = true;
  items.push_back(added);
  return items;
}

DrawList clipped_items() {
  DrawList items;
  DrawItem a = test::plain_item(400, 300, 0, 0, {0.9, 0.1, 0.4});
  a.clip = true;
  a.clip_x0 = 330.7;
  a.clip_y0 = 150.2;
  a.clip_x1 = 610.9;
  a.clip_y1 = 390.5;
  items.push_back(a);
  DrawItem b = picture_at(checker(300, 200, 10), -250, -100);
  b.clip = true;
  b.clip_x0 = 0;
  b.clip_y0 = 100;
  b.clip_x1 = 300;
  b.clip_y1 = 200;
  items.push_back(b);
  DrawItem turned = picture_at(gradient(120, 120, 9), 300, 150);
  turned.rotation = 0.2;
  turned.clip = true;
  turned.clip_x0 = 760;
  turned.clip_y0 = 380;
  turned.clip_x1 = 900;
  turned.clip_y1 = 500;
  items.push_back(turned);
  DrawItem outside = test::plain_item(100, 100, 0, 0, {1, 1, 1});
  outside.clip = true;
  outside.clip_x0 = 900;
  outside.clip_x1 = 800;  // an empty box
  outside.clip_y1 = 544;
  items.push_back(outside);
  return items;
}

DrawList nothing_drawn_items() {
  // Zoom 0, alpha 0, a picture short of its bytes, and a box off the frame; one plain item so
  // that the frame is not black.
  DrawList items;
  DrawItem flat = picture_at(gradient(50, 50, 1), 0, 0);
  flat.zoom_y = 0;
  items.push_back(flat);
  DrawItem clear = picture_at(gradient(50, 50, 1), 0, 0);
  clear.alpha = 0;
  items.push_back(clear);
  items.push_back(picture_at(test::make_picture(40, 40, test::coded_texel, 40 * 39 * 4), 100, 0));
  items.push_back(picture_at(gradient(50, 50, 1), 2000, 0));
  items.push_back(test::plain_item(20, 20, -300, -200, {0, 1, 0}));
  return items;
}

// Plain colours differ by the rounding of light x 255 (the software truncates); translucent layers
// and additive items stay within 3 of the software frame per byte and 1 on average, since the two
// blend in floats and in 8-bit integers, which round differently.
INSTANTIATE_TEST_SUITE_P(Scenes, D3D11Agreement,
                         testing::Values(AgreementCase{"identity", identity_items, 0.0, 0, true},
                                         AgreementCase{"plain", plain_items, 1.0, 1, true},
                                         AgreementCase{"transformed", transformed_items, 0.5, 3, false},
                                         AgreementCase{"translucent", translucent_items, 1.0, 3, false},
                                         AgreementCase{"clipped", clipped_items, 0.5, 3, true},
                                         AgreementCase{"nothing_drawn", nothing_drawn_items, 1.0, 1, true}),
                         [](const testing::TestParamInfo<AgreementCase>& info) { return std::string(info.param.name); });

// ---- scene scale, resize, read-back --------------------------------------------------------------

TEST(D3D11Renderer, AutomaticScaleFollowsTheBackBufferHeight) {
  HiddenWindow window(960, 544);
  auto renderer = make_renderer(window);
  KSN_NEED_RENDERER(renderer);
  const std::pair<int, int> cases[] = {{544, 1}, {300, 1}, {545, 2}, {1080, 2}, {1088, 2}, {1089, 3}, {1633, 4}, {2400, 4}};
  Scene scene;
  scene.items.push_back(test::plain_item(100, 100, 0, 0, {1, 1, 1}));
  for (const auto& [height, scale] : cases) {
    renderer->resize(1920, height);
    ASSERT_EQ(renderer->back_height(), height);
    renderer->present_items(scene);
    EXPECT_EQ(renderer->present_scale(), scale) << height;
  }
  // At scale 4 read_back refuses and leaves its argument alone; the sized one gives the target.
  Frame out(5, 7);
  EXPECT_FALSE(renderer->read_back(out));
  EXPECT_EQ(out, Frame(5, 7));
  int width = 0, height = 0;
  ASSERT_TRUE(renderer->read_back_sized(out, width, height));
  EXPECT_EQ(width, 3840);
  EXPECT_EQ(height, 2176);
  EXPECT_EQ(out.size(), std::size_t{3840} * 2176 * 3);
  // The centre pixel is white at any scale.
  EXPECT_EQ(out[(std::size_t{1088} * 3840 + 1920) * 3], 255);

  // A requested scale overrides the automatic one, taking effect with the next list.
  renderer->set_render_scale(2);
  EXPECT_EQ(renderer->present_scale(), 4);
  renderer->present_items(scene);
  EXPECT_EQ(renderer->present_scale(), 2);
  ASSERT_TRUE(renderer->read_back_sized(out, width, height));
  EXPECT_EQ(width, 1920);
  EXPECT_EQ(height, 1088);
}

// At scale 2 the items are drawn at twice the detail: the scaled-down read-back matches scale 1.
TEST(D3D11Renderer, ScaleTwoDrawsTheSameScene) {
  HiddenWindow window(960, 544);
  auto renderer = make_renderer(window);
  KSN_NEED_RENDERER(renderer);
  const DrawList items = clipped_items();
  renderer->set_render_scale(1);
  const Frame one = gpu_frame(*renderer, items);
  renderer->set_render_scale(2);
  Scene scene;
  scene.items = items;
  renderer->present_items(scene);
  Frame two;
  int width = 0, height = 0;
  ASSERT_TRUE(renderer->read_back_sized(two, width, height));
  ASSERT_EQ(width, 1920);
  // Inside the plain item's clip box every scale-2 pixel equals the scale-1 pixel it lies in.
  for (int y = 151; y < 390; y += 7) {
    for (int x = 331; x < 610; x += 7) {
      const std::size_t a = (static_cast<std::size_t>(y) * 960 + x) * 3;
      const std::size_t b = (static_cast<std::size_t>(2 * y + 1) * 1920 + 2 * x + 1) * 3;
      ASSERT_EQ(one[a], two[b]) << x << ", " << y;
    }
  }
}

// resize takes the size it is given; before, the new buffers took the window's client size.
TEST(D3D11Renderer, ResizeUsesTheGivenSizeAndIgnoresAMinimisedWindow) {
  HiddenWindow window(960, 544);
  auto renderer = make_renderer(window);
  KSN_NEED_RENDERER(renderer);
  renderer->resize(640, 360);
  EXPECT_EQ(renderer->back_width(), 640);
  EXPECT_EQ(renderer->back_height(), 360);
  renderer->resize(0, 600);
  renderer->resize(800, -1);
  EXPECT_EQ(renderer->back_width(), 640);
  EXPECT_EQ(renderer->back_height(), 360);
}

// present_pixels checks the length of what it is given: before, a short frame was read past its end.
TEST(D3D11Renderer, PresentPixelsShowsTheFrameAndRefusesAWrongLength) {
  HiddenWindow window(960, 544);
  auto renderer = make_renderer(window);
  KSN_NEED_RENDERER(renderer);
  Frame bgr(frame_bytes);
  for (std::size_t i = 0; i < bgr.size(); ++i) bgr[i] = static_cast<std::uint8_t>((i * 7) / 3);
  ASSERT_TRUE(renderer->present_pixels(bgr));
  Frame shown;
  ASSERT_TRUE(renderer->read_back_window(960, 544, shown));
  ASSERT_EQ(shown.size(), frame_bytes);
  // Blue, green, red in; red, green, blue out; 1:1 through the linear filter at texel centres.
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < bgr.size(); i += 3) {
    wrong += shown[i] != bgr[i + 2] || shown[i + 1] != bgr[i + 1] || shown[i + 2] != bgr[i];
  }
  EXPECT_EQ(wrong, 0u);

  const std::size_t sizes[] = {0, frame_bytes - 1, frame_bytes - 3, frame_bytes + 3};
  for (std::size_t size : sizes) {
    Frame other(size, 9);
    EXPECT_FALSE(renderer->present_pixels(other)) << size;
  }
  Frame again;
  ASSERT_TRUE(renderer->read_back_window(960, 544, again));
  EXPECT_EQ(again, shown);
}

// Resizes and repaints from another thread while frames are presented: none waits for the frame
// in flight, and none is lost (the last size asked for is the one in place at the end).
TEST(D3D11Renderer, WorkPostedDuringFramesIsDoneByTheFramesThread) {
  HiddenWindow window(960, 544);
  auto renderer = make_renderer(window);
  KSN_NEED_RENDERER(renderer);
  renderer->set_vsync(false);
  Scene scene;
  scene.items = transformed_items();
  std::atomic<bool> done{false}, window_stopped{false}, finished{false};
  std::thread frames([&] {
    for (int i = 0; i < 12; ++i) renderer->present_items(scene);
    done = true;
    // What the last frame's rounds left (posted while they ran) waits for the next round: the
    // present thread runs one whenever it has no frame to draw.
    while (!window_stopped) std::this_thread::yield();
    renderer->run_posted_work();
    finished = true;
  });
  // This is the window's thread: it answers what DXGI may send the window meanwhile.
  const auto pump = [] {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  };
  int last = 0;
  for (int i = 0; !done; ++i) {
    last = 500 + i % 300;
    renderer->resize(last, 400);
    renderer->set_aspect(i % 5);
    renderer->repaint();
    pump();
  }
  window_stopped = true;
  while (!finished) {
    pump();
    std::this_thread::yield();
  }
  frames.join();
  EXPECT_EQ(renderer->back_width(), last);
  EXPECT_EQ(renderer->back_height(), 400);
}

// A thread that posts a resize during every round of posted work (as a window being dragged posts
// one per mouse move) cannot keep a frame from ending: each call does at most the rounds it owes
// (a poster's one; a frame's one before drawing, one after and one once it has let go), and what
// is posted meanwhile is done by the next round, down to the last size posted.
TEST(D3D11Renderer, PostingThatNeverStopsCannotHoldAFrameAndAllOfItIsDone) {
  HiddenWindow window(960, 544);
  constexpr int posts = 40;
  std::atomic<int> rounds{0};
  std::mutex mutex;
  std::condition_variable changed;
  int asked = 0, answered = 0;
  D3D11Options options;
  // The round's thread holds the device lock here: the poster's post finds it taken and leaves
  // its size for a later round.
  options.posted_work_probe = [&] {
    if (++rounds > posts) return;
    std::unique_lock lock(mutex);
    ++asked;
    changed.notify_all();
    changed.wait(lock, [&] { return answered == asked; });
  };
  auto renderer = make_renderer(window, options);
  KSN_NEED_RENDERER(renderer);
  renderer->set_vsync(false);
  std::thread poster([&] {
    for (int n = 1; n <= posts; ++n) {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return asked == n; });
      renderer->resize(500 + n, 400);
      answered = n;
      changed.notify_all();
    }
  });
  Scene scene;
  scene.items = transformed_items();
  int before = rounds;
  renderer->resize(600, 400);
  EXPECT_EQ(rounds - before, 1);
  for (int i = 0; i < 6; ++i) {
    before = rounds;
    renderer->present_items(scene);
    EXPECT_LE(rounds - before, 3) << "frame " << i;
    EXPECT_GE(rounds - before, 1) << "frame " << i;
  }
  EXPECT_LT(rounds.load(), posts);  // the frames ended while the poster was still posting
  while (rounds < posts) renderer->run_posted_work();
  poster.join();
  renderer->run_posted_work();  // the last size, posted during the last probed round
  EXPECT_EQ(renderer->back_width(), 500 + posts);
  EXPECT_EQ(renderer->back_height(), 400);
}

// ---- letterbox -----------------------------------------------------------------------------------

TEST(D3D11Letterbox, ThePictureLandsInTheViewportBox) {
  HiddenWindow window(960, 544);
  auto renderer = make_renderer(window);
  KSN_NEED_RENDERER(renderer);
  const std::uint8_t colour[3] = {40, 160, 220};  // red, green, blue
  Frame bgr(frame_bytes);
  for (std::size_t i = 0; i < bgr.size(); i += 3) {
    bgr[i] = colour[2];
    bgr[i + 1] = colour[1];
    bgr[i + 2] = colour[0];
  }
  ASSERT_TRUE(renderer->present_pixels(bgr));
  const std::pair<int, int> sizes[] = {{1280, 600}, {700, 900}};
  for (int mode = 0; mode <= 4; ++mode) {
    renderer->set_aspect(mode);
    for (const auto& [w, h] : sizes) {
      Frame out;
      ASSERT_TRUE(renderer->read_back_window(w, h, out));
      save("letterbox_" + std::to_string(mode) + "_" + std::to_string(w) + "x" + std::to_string(h), out, w, h);
      const PixelRect box = viewport_rect(w, h, mode);
      std::size_t inside_wrong = 0, outside_wrong = 0;
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const std::uint8_t* p = &out[(static_cast<std::size_t>(y) * w + x) * 3];
          const bool inside = x >= box.x && x < box.x + box.width && y >= box.y && y < box.y + box.height;
          if (inside) {
            for (int i = 0; i < 3; ++i) inside_wrong += std::abs(p[i] - colour[i]) > 1;
          } else if (mode == 4) {
            // The blurred, darkened frame: 0.55 of the colour.
            for (int i = 0; i < 3; ++i) outside_wrong += std::abs(p[i] - colour[i] * 0.55) > 2;
          } else {
            outside_wrong += (p[0] | p[1] | p[2]) != 0;
          }
        }
      }
      EXPECT_EQ(inside_wrong, 0u) << "mode " << mode << " at " << w << " x " << h;
      EXPECT_EQ(outside_wrong, 0u) << "mode " << mode << " at " << w << " x " << h;
    }
  }
}

// Filters at twice the frame's size: "pixels" repeats each texel; a filter that does not exist
// presents like "smooth"; every filter keeps a flat area flat; the tone curve applies last.
TEST(D3D11Letterbox, FiltersAndTone) {
  HiddenWindow window(960, 544);
  auto renderer = make_renderer(window);
  KSN_NEED_RENDERER(renderer);
  Frame bgr(frame_bytes);
  for (int y = 0; y < frame_height; ++y) {
    for (int x = 0; x < frame_width; ++x) {
      std::uint8_t* p = &bgr[(static_cast<std::size_t>(y) * frame_width + x) * 3];
      const bool flat = x < 480;
      p[0] = flat ? 200 : static_cast<std::uint8_t>(x * 5 + y * 3);
      p[1] = flat ? 100 : static_cast<std::uint8_t>(x * 11);
      p[2] = flat ? 50 : static_cast<std::uint8_t>(y * 13);
    }
  }
  ASSERT_TRUE(renderer->present_pixels(bgr));
  auto shown = [&](int filter) {
    renderer->set_filter(filter);
    Frame out;
    EXPECT_TRUE(renderer->read_back_window(1920, 1088, out));
    save("filter_" + std::to_string(filter), out, 1920, 1088);
    return out;
  };
  auto at = [](const Frame& f, int x, int y) { return &f[(static_cast<std::size_t>(y) * 1920 + x) * 3]; };

  const Frame pixels = shown(2);
  std::size_t wrong = 0;
  for (int y = 0; y < 1088; y += 3) {
    for (int x = 960; x < 1920; x += 5) {
      const std::uint8_t* p = at(pixels, x, y);
      const std::uint8_t* t = &bgr[(static_cast<std::size_t>(y / 2) * frame_width + x / 2) * 3];
      wrong += p[0] != t[2] || p[1] != t[1] || p[2] != t[0];
    }
  }
  EXPECT_EQ(wrong, 0u);

  const Frame smooth = shown(0);
  EXPECT_EQ(shown(7), smooth);
  for (int filter : {1, 3, 4, 5}) {
    const Frame out = shown(filter);
    const std::uint8_t* p = at(out, 400, 500);
    EXPECT_NEAR(p[0], 50, 1) << filter;
    EXPECT_NEAR(p[1], 100, 1) << filter;
    EXPECT_NEAR(p[2], 200, 1) << filter;
    EXPECT_NE(out, smooth) << filter;
  }

  renderer->set_filter(0);
  renderer->set_tone(0.5f, 1.0f);
  Frame out;
  ASSERT_TRUE(renderer->read_back_window(1920, 1088, out));
  EXPECT_NEAR(at(out, 400, 500)[2], 100, 1);
  renderer->set_tone(1.0f, 2.0f);  // exponent 1 / 2
  ASSERT_TRUE(renderer->read_back_window(1920, 1088, out));
  EXPECT_NEAR(at(out, 400, 500)[0], std::sqrt(50 / 255.0) * 255, 1.5);
}

// ---- texture cache -------------------------------------------------------------------------------

TEST(D3D11TextureCache, APictureDrawnTwiceUploadsOnce) {
  HiddenWindow window(960, 544);
  auto renderer = make_renderer(window);
  KSN_NEED_RENDERER(renderer);
  const Picture picture = gradient(64, 32, 1);
  Scene scene;
  scene.items = {picture_at(picture, -100, 0), picture_at(picture, 100, 0)};
  renderer->present_items(scene);
  EXPECT_EQ(renderer->take_uploaded_bytes(), picture->pixels.size());
  renderer->present_items(scene);
  EXPECT_EQ(renderer->take_uploaded_bytes(), 0u);
  EXPECT_EQ(renderer->texture_cache_stats().textures, 1u);
}

TEST(D3D11TextureCache, AFreedPicturesTextureGoes) {
  HiddenWindow window(960, 544);
  auto renderer = make_renderer(window);
  KSN_NEED_RENDERER(renderer);
  renderer->set_render_scale(1);
  const Picture kept = gradient(16, 16, 2);
  {
    Scene scene;
    scene.items = {picture_at(kept, 0, 0), picture_at(gradient(32, 32, 3), 100, 0)};
    renderer->present_items(scene);
  }
  EXPECT_EQ(renderer->texture_cache_stats().textures, 2u);
  // The second picture died with the scene: the next frame's purge drops its texture.
  Scene scene;
  scene.items = {picture_at(kept, 0, 0)};
  renderer->present_items(scene);
  const TextureCacheStats stats = renderer->texture_cache_stats();
  EXPECT_EQ(stats.textures, 1u);
  EXPECT_EQ(stats.bytes, 16u * 16 * 4);

  // A new picture, maybe at a freed one's address, gets a texture of its own.
  for (int round = 0; round < 3; ++round) {
    const Picture fresh = test::make_picture(32, 32, [round](int, int) {
      return Texel{static_cast<std::uint8_t>(60 * round + 20), 0, 0, 128};
    });
    scene.items = {picture_at(fresh, 0, 0)};
    const Frame gpu = gpu_frame(*renderer, scene.items);
    ASSERT_EQ(gpu.size(), frame_bytes);
    EXPECT_EQ(test::pixel_at(gpu, 480, 272)[0], 60 * round + 20) << round;
  }
}

// The filters' values at twice the frame's size, worked out here from their formulas on a
// gradient whose bytes wrap (so that the taps cross hard edges): every output pixel sits a quarter
// texel from a texel centre, where the sharp filter shows the texel itself, the bicubic one the
// Catmull-Rom weights of f = 0.25 or 0.75, the Lanczos one the normalised lanczos2 weights, and
// the sharpening one its four bilinear neighbours half a texel away.
struct ShownFrame {
  const Frame& bgr;
  // Channel c (0 red, 1 green, 2 blue) of a texel, clamped to the frame, from 0 to 1.
  double texel(int x, int y, int c) const {
    x = std::clamp(x, 0, frame_width - 1);
    y = std::clamp(y, 0, frame_height - 1);
    return bgr[(static_cast<std::size_t>(y) * frame_width + x) * 3 + 2 - c] / 255.0;
  }
  // The linear sampler at texel-space (u, v), clamped.
  double bilinear(double u, double v, int c) const {
    const double au = u - 0.5, av = v - 0.5;
    const int bx = static_cast<int>(std::floor(au)), by = static_cast<int>(std::floor(av));
    const double fx = au - bx, fy = av - by;
    const double top = texel(bx, by, c) * (1 - fx) + texel(bx + 1, by, c) * fx;
    const double bottom = texel(bx, by + 1, c) * (1 - fx) + texel(bx + 1, by + 1, c) * fx;
    return top * (1 - fy) + bottom * fy;
  }
};

std::array<double, 4> catmull_rom(double t) {
  return {-0.5 * t * t * t + t * t - 0.5 * t, 1.5 * t * t * t - 2.5 * t * t + 1,
          -1.5 * t * t * t + 2 * t * t + 0.5 * t, 0.5 * t * t * t - 0.5 * t * t};
}

double lanczos2(double d) {
  if (d == 0) return 1;
  if (std::fabs(d) >= 2) return 0;
  const double pd = std::numbers::pi * d;
  return 2 * std::sin(pd) * std::sin(pd / 2) / (pd * pd);
}

std::array<double, 4> lanczos_weights(double f) {
  return {lanczos2(-1 - f), lanczos2(-f), lanczos2(1 - f), lanczos2(2 - f)};
}

// Filter 1, 3, 4 or 5 at output pixel (x, y) of 1920 x 1088, channel c, before the 8-bit store.
double filtered(const ShownFrame& shown, int filter, int x, int y, int c) {
  const double u = (x + 0.5) / 2, v = (y + 0.5) / 2;  // texel space
  if (filter == 1) return shown.texel(x / 2, y / 2, c);
  if (filter == 5) {
    const double centre = shown.bilinear(u, v, c);
    const double n = shown.bilinear(u, v - 0.5, c), so = shown.bilinear(u, v + 0.5, c);
    const double e = shown.bilinear(u + 0.5, v, c), w = shown.bilinear(u - 0.5, v, c);
    const double mn = std::min({centre, n, so, e, w}), mx = std::max({centre, n, so, e, w});
    const double amp = std::sqrt(std::clamp(std::min(mn, 1 - mx) / std::max(mx, 0.0001), 0.0, 1.0));
    const double k = -0.125 * amp;
    return std::clamp((k * (n + so + e + w) + centre) / (1 + 4 * k), 0.0, 1.0);
  }
  const double au = u - 0.5, av = v - 0.5;
  const int bx = static_cast<int>(std::floor(au)), by = static_cast<int>(std::floor(av));
  const double fx = au - bx, fy = av - by;
  const auto wx = filter == 3 ? catmull_rom(fx) : lanczos_weights(fx);
  const auto wy = filter == 3 ? catmull_rom(fy) : lanczos_weights(fy);
  double sum = 0, total = 0;
  for (int j = 0; j < 4; ++j) {
    for (int k = 0; k < 4; ++k) {
      sum += shown.texel(bx + k - 1, by + j - 1, c) * wx[k] * wy[j];
      total += wx[k] * wy[j];
    }
  }
  return std::clamp(filter == 3 ? sum : sum / total, 0.0, 1.0);
}

TEST(D3D11Letterbox, EachFilterGivesItsFormulasValues) {
  HiddenWindow window(960, 544);
  auto renderer = make_renderer(window);
  KSN_NEED_RENDERER(renderer);
  Frame bgr(frame_bytes);
  for (int y = 0; y < frame_height; ++y) {
    for (int x = 0; x < frame_width; ++x) {
      std::uint8_t* p = &bgr[(static_cast<std::size_t>(y) * frame_width + x) * 3];
      p[0] = static_cast<std::uint8_t>(x * 37 + y * 3);
      p[1] = static_cast<std::uint8_t>(x * 11 + y * 19);
      p[2] = static_cast<std::uint8_t>((x / 3) * 90 + y * 7);
    }
  }
  ASSERT_TRUE(renderer->present_pixels(bgr));
  const ShownFrame shown{bgr};
  for (const int filter : {1, 3, 4, 5}) {
    renderer->set_filter(filter);
    Frame out;
    ASSERT_TRUE(renderer->read_back_window(1920, 1088, out)) << filter;
    int worst = 0;
    for (int y = 0; y < 1088; y += 7) {
      for (int x = 0; x < 1920; x += 3) {
        for (int c = 0; c < 3; ++c) {
          const int want = static_cast<int>(std::lround(filtered(shown, filter, x, y, c) * 255));
          const int got = out[(static_cast<std::size_t>(y) * 1920 + x) * 3 + c];
          worst = std::max(worst, std::abs(got - want));
        }
      }
    }
    EXPECT_LE(worst, 1) << "filter " << filter;
  }
}

// The cache holds no more than its budget; drawing more than fits still draws every item.
TEST(D3D11TextureCache, TheBudgetHolds) {
  HiddenWindow window(960, 544);
  D3D11Options options;
  const std::uint64_t one = 64 * 64 * 4;
  options.texture_budget = 3 * one;
  auto renderer = make_renderer(window, options);
  KSN_NEED_RENDERER(renderer);
  renderer->set_render_scale(1);
  std::vector<Picture> pictures;
  DrawList items;
  for (int i = 0; i < 5; ++i) {
    pictures.push_back(gradient(64, 64, i));
    items.push_back(picture_at(pictures.back(), -300 + 150 * i, 0));
  }
  DrawItem huge = picture_at(gradient(300, 200, 9), 0, 180);  // larger than the whole budget
  items.push_back(huge);
  for (int frame = 0; frame < 2; ++frame) {
    const Frame gpu = gpu_frame(*renderer, items);
    const TextureCacheStats stats = renderer->texture_cache_stats();
    EXPECT_LE(stats.bytes, options.texture_budget);
    EXPECT_LE(stats.textures, 3u);
    EXPECT_EQ(compare(software_frame(items), gpu).max, 0) << frame;
  }
}

// A picture larger than the whole budget is drawn from a texture of its own; the cached ones stay,
// since no room made for it could ever hold it.
TEST(D3D11TextureCache, APictureLargerThanTheBudgetEvictsNothing) {
  HiddenWindow window(960, 544);
  D3D11Options options;
  const std::uint64_t one = 64 * 64 * 4;
  options.texture_budget = 3 * one;
  auto renderer = make_renderer(window, options);
  KSN_NEED_RENDERER(renderer);
  renderer->set_render_scale(1);
  const Picture a = gradient(64, 64, 1), b = gradient(64, 64, 2);
  gpu_frame(*renderer, DrawList{picture_at(a, -100, 0), picture_at(b, 100, 0)});
  ASSERT_EQ(renderer->texture_cache_stats().textures, 2u);
  const Picture huge = gradient(300, 200, 9);
  const DrawList items{picture_at(huge, 0, 0)};
  const Frame gpu = gpu_frame(*renderer, items);
  EXPECT_EQ(compare(software_frame(items), gpu).max, 0);
  const TextureCacheStats stats = renderer->texture_cache_stats();
  EXPECT_EQ(stats.textures, 2u);
  EXPECT_EQ(stats.bytes, 2 * one);
}

// ---- a lost device ---------------------------------------------------------------------------------

// Seams over the device's results: the next Present reports a removed device (or, while covered,
// every Present says the window is occluded), and making the device fails while refused. The log
// lines are kept.
struct DeviceSeams {
  std::atomic<bool> remove_next{false}, covered{false}, refuse{false};
  std::atomic<int> presents{0};
  std::mutex mutex;
  std::vector<std::string> lines;
  D3D11Options options() {
    D3D11Options o;
    o.present_result = [this](long hr) -> long {
      ++presents;
      if (remove_next.exchange(false)) return DXGI_ERROR_DEVICE_REMOVED;
      return covered.load() ? DXGI_STATUS_OCCLUDED : hr;
    };
    o.device_result = [this](long hr) -> long { return refuse.load() ? DXGI_ERROR_UNSUPPORTED : hr; };
    o.log = [this](const std::string& line) {
      std::lock_guard lock(mutex);
      lines.push_back(line);
    };
    return o;
  }
};

// Two pictures at whole pixels and a plain box: the GPU draws them as the rasterizer does, the box's
// colour within one step of rounding.
DrawList loss_list(const Picture& a, const Picture& b, double shift) {
  return {picture_at(a, -200 + shift, -40), picture_at(b, 150, 60), test::plain_item(60, 40, 0, 200, {0.2, 0.9, 0.4})};
}

// A removed device is made again at once: the frame that met the loss is drawn again on the new
// device and so are the frames after it, every picture a texture again, the window's picture too;
// the log says so. A software frame shown through Direct3D comes back the same way.
TEST(D3D11DeviceLoss, ARemovedDeviceIsMadeAgainAndTheFramesAfterItAreDrawn) {
  HiddenWindow window(960, 544);
  DeviceSeams seams;
  auto renderer = make_renderer(window, seams.options());
  KSN_NEED_RENDERER(renderer);
  renderer->set_render_scale(1);
  const Picture a = gradient(120, 90, 1), b = checker(64, 64, 8);
  const DrawList first = loss_list(a, b, 0);
  ASSERT_LE(compare(software_frame(first), gpu_frame(*renderer, first)).max, 1);

  seams.remove_next = true;
  const Frame redrawn = gpu_frame(*renderer, first);
  EXPECT_EQ(renderer->recoveries(), 1);
  EXPECT_FALSE(renderer->gave_up());
  EXPECT_LE(compare(software_frame(first), redrawn).max, 1);
  save("device_loss_redrawn", redrawn, frame_width, frame_height);
  EXPECT_EQ(renderer->texture_cache_stats().textures, 2u);
  for (int frame = 1; frame <= 3; ++frame) {
    const DrawList later = loss_list(a, b, 40.0 * frame);
    const Frame gpu = gpu_frame(*renderer, later);
    EXPECT_LE(compare(software_frame(later), gpu).max, 1) << frame;
    if (frame == 3) save("device_loss_later", gpu, frame_width, frame_height);
  }
  Frame shown;
  ASSERT_TRUE(renderer->read_back_window(960, 544, shown));
  EXPECT_LE(compare(software_frame(loss_list(a, b, 120)), shown).max, 1);
  {
    std::lock_guard lock(seams.mutex);
    EXPECT_EQ(seams.lines, (std::vector<std::string>{"Direct3D 11 device lost (0x887A0005 DXGI_ERROR_DEVICE_REMOVED): made again"}));
  }

  Frame bgr(frame_bytes);
  for (std::size_t i = 0; i < bgr.size(); ++i) bgr[i] = static_cast<std::uint8_t>((i * 5) / 7);
  seams.remove_next = true;
  ASSERT_TRUE(renderer->present_pixels(bgr));
  EXPECT_EQ(renderer->recoveries(), 2);
  ASSERT_TRUE(renderer->read_back_window(960, 544, shown));
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < bgr.size(); i += 3) {
    wrong += shown[i] != bgr[i + 2] || shown[i + 1] != bgr[i + 1] || shown[i + 2] != bgr[i];
  }
  EXPECT_EQ(wrong, 0u);
}

// When the device cannot be made again the renderer gives up: it says so in the log, lets the
// window go and does nothing more, so that its caller shows the software frames.
TEST(D3D11DeviceLoss, ADeviceThatCannotBeMadeAgainIsGivenUp) {
  HiddenWindow window(960, 544);
  DeviceSeams seams;
  auto renderer = make_renderer(window, seams.options());
  KSN_NEED_RENDERER(renderer);
  const DrawList list = loss_list(gradient(40, 40, 2), checker(32, 32, 4), 0);
  gpu_frame(*renderer, list);
  seams.refuse = true;
  seams.remove_next = true;
  Scene scene;
  scene.items = list;
  renderer->present_items(scene);
  EXPECT_TRUE(renderer->gave_up());
  EXPECT_EQ(renderer->recoveries(), 0);
  {
    std::lock_guard lock(seams.mutex);
    EXPECT_EQ(seams.lines, (std::vector<std::string>{
                               "Direct3D 11 device lost (0x887A0005 DXGI_ERROR_DEVICE_REMOVED) and could not be made "
                               "again (D3D11CreateDevice failed: 0x887A0004 DXGI_ERROR_UNSUPPORTED): using the "
                               "software output"}));
  }
  const int presents = seams.presents.load();
  renderer->present_items(scene);
  renderer->repaint();
  renderer->resize(800, 600);
  EXPECT_FALSE(renderer->present_pixels(Frame(frame_bytes, 7)));
  Frame out;
  int width = 0, height = 0;
  EXPECT_FALSE(renderer->read_back(out));
  EXPECT_FALSE(renderer->read_back_sized(out, width, height));
  EXPECT_FALSE(renderer->read_back_window(960, 544, out));
  EXPECT_EQ(seams.presents.load(), presents);
}

// A repaint (WM_PAINT, or a setting's change) whose Present reports the device removed shows the
// last picture again, not the new device's empty target: the window's thread only finds the loss,
// and the present thread's next round makes the device again (no message handler builds a device
// or compiles shaders) and presents the list drawn again, or the software frame uploaded again.
TEST(D3D11DeviceLoss, ALossMetByARepaintShowsTheLastPictureAgainFromThePresentThread) {
  HiddenWindow window(960, 544);
  DeviceSeams seams;
  std::atomic<DWORD> made_on{0};
  D3D11Options options = seams.options();
  options.device_result = [&made_on, seams_result = options.device_result](long hr) -> long {
    made_on = GetCurrentThreadId();
    return seams_result(hr);
  };
  auto renderer = make_renderer(window, options);
  KSN_NEED_RENDERER(renderer);
  renderer->set_render_scale(1);
  const DrawList list = loss_list(gradient(120, 90, 5), checker(64, 64, 8), 0);
  Frame bgr(frame_bytes);
  for (std::size_t i = 0; i < bgr.size(); ++i) bgr[i] = static_cast<std::uint8_t>((i * 7) / 5);
  const auto pump = [] {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  };
  struct Case {
    const char* what;
    bool software_frame;
    bool by_setting;
  };
  for (const Case& c : {Case{"a drawn list, repainted", false, false},
                        Case{"a software frame, a setting changed", true, true}}) {
    SCOPED_TRACE(c.what);
    const int before = renderer->recoveries();
    std::atomic<bool> shown{false}, repainted{false}, finished{false};
    std::atomic<DWORD> present_thread{0};
    std::thread present([&] {
      present_thread = GetCurrentThreadId();
      if (c.software_frame) {
        renderer->present_pixels(bgr);
      } else {
        Scene scene;
        scene.items = list;
        renderer->present_items(scene);
      }
      shown = true;
      while (!repainted) std::this_thread::yield();
      while (renderer->recoveries() == before && !renderer->gave_up()) renderer->run_posted_work();
      finished = true;
    });
    while (!shown) {
      pump();
      std::this_thread::yield();
    }
    made_on = 0;
    seams.remove_next = true;
    // This is the window's thread.
    if (c.by_setting) {
      renderer->set_filter(0);
    } else {
      renderer->repaint();
    }
    EXPECT_FALSE(seams.remove_next.load()) << "the repaint did not present";
    EXPECT_EQ(renderer->recoveries(), before) << "made again on the window's thread";
    EXPECT_EQ(made_on.load(), 0u);
    repainted = true;
    while (!finished) {
      pump();
      std::this_thread::yield();
    }
    present.join();
    EXPECT_EQ(renderer->recoveries(), before + 1);
    EXPECT_FALSE(renderer->gave_up());
    EXPECT_EQ(made_on.load(), present_thread.load());

    Frame after;
    ASSERT_TRUE(renderer->read_back_window(960, 544, after));
    save(c.software_frame ? "repaint_loss_software_frame" : "repaint_loss_list", after, frame_width, frame_height);
    if (c.software_frame) {
      std::size_t wrong = 0;
      for (std::size_t i = 0; i < bgr.size(); i += 3) {
        wrong += after[i] != bgr[i + 2] || after[i + 1] != bgr[i + 1] || after[i + 2] != bgr[i];
      }
      EXPECT_EQ(wrong, 0u);
    } else {
      EXPECT_LE(compare(software_frame(list), after).max, 1);
      EXPECT_EQ(renderer->texture_cache_stats().textures, 2u);  // the pictures are textures again
    }
  }
}

// A covered or minimised window neither fails nor spins: once Present says the window is
// occluded, frames are not drawn (the picture keeps the last one) while Present's test says so,
// and are drawn again once it shows; nothing is lost or made again.
TEST(D3D11DeviceLoss, AnOccludedWindowWaitsWithoutDrawing) {
  HiddenWindow window(960, 544);
  DeviceSeams seams;
  auto renderer = make_renderer(window, seams.options());
  KSN_NEED_RENDERER(renderer);
  renderer->set_render_scale(1);
  const Picture a = gradient(80, 60, 3), b = checker(48, 48, 6);
  const DrawList first = loss_list(a, b, 0), second = loss_list(a, b, 100);
  seams.covered = true;
  const Frame drawn = gpu_frame(*renderer, first);  // drawn, then Present says occluded
  EXPECT_LE(compare(software_frame(first), drawn).max, 1);
  for (int frame = 0; frame < 3; ++frame) {
    const int presents = seams.presents.load();
    EXPECT_LE(compare(software_frame(first), gpu_frame(*renderer, second)).max, 1) << frame;
    EXPECT_EQ(seams.presents.load(), presents + 1) << "one test of the window per frame";
  }
  seams.covered = false;
  EXPECT_LE(compare(software_frame(second), gpu_frame(*renderer, second)).max, 1);
  EXPECT_EQ(renderer->recoveries(), 0);
  EXPECT_FALSE(renderer->gave_up());
  std::lock_guard lock(seams.mutex);
  EXPECT_TRUE(seams.lines.empty());
}

}  // namespace
}  // namespace ksn
