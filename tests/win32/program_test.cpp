// kestrin.exe end to end, on the fixture game: started with --root and the software renderer (one
// case with the default Direct3D 11 one), from
// a game folder and a data folder whose names the ANSI code page cannot hold. Every message box of
// the program is answered by its test hook (KSN_TEST_DIALOGS), which also records it.

#include <windows.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "data/memory_card.hpp"
#include "data/text_convert.hpp"
#include "data/text_path.hpp"
#include "graphics/png_writer.hpp"
#include "input/button_pictures.hpp"
#include "render/d3d11_renderer.hpp"
#include "render/viewport.hpp"
#include "render/software_renderer.hpp"
#include "support/fixture_game.hpp"
#include "support/scoped_env.hpp"
#include "support/start_process_win32.hpp"
#include "own_window.hpp"
#include "support/temp_dir.hpp"

namespace ksn {
namespace {

namespace fs = std::filesystem;

// A path of the build as Windows names it: under Wine the build's own paths are Unix ones, and
// drive Z: is the Unix root.
std::wstring build_path(const char* text) {
  std::wstring path = to_wide(text);
  if (!path.empty() && path[0] == L'/') {
    for (wchar_t& c : path) c = c == L'/' ? L'\\' : c;
    path = L"Z:" + path;
  }
  return path;
}

// The build's kestrin.exe, or the one KSN_TEST_PROGRAM names (such as a packaged release unpacked
// alone), so that these cases can be run on the program a player gets.
std::wstring program_path() {
  const char* other = std::getenv("KSN_TEST_PROGRAM");
  return build_path(other != nullptr && *other != '\0' ? other : KSN_PROGRAM);
}

std::uint32_t crc_of(const std::string& bytes) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

using test::read_text;

// How long a test waits for the program to get somewhere before it fails, saying what it awaited:
// far beyond what a loaded machine takes, since each wait ends as soon as the state is there.
constexpr auto patience = std::chrono::seconds(60);

// Looks at done() until it holds or patience runs out; whether it held.
bool becomes(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + patience;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() > give_up) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the other process's time
  }
}

// The process's top window of the class once it exists; null when the process ended first or it
// never came.
HWND window_when_there(const PROCESS_INFORMATION& process, const wchar_t* window_class) {
  HWND window = nullptr;
  becomes([&] {
    window = test::window_of(process.dwProcessId, window_class);
    return window != nullptr || WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0;
  });
  return window;
}

// Whether the file is a whole PNG: the program writes its shots in place, so one that exists may
// still be being written.
bool whole_png(const fs::path& path) {
  RawPicture picture;
  std::error_code ec;
  return fs::is_regular_file(path, ec) && decode_png_rgba(test::read_file(path), picture);
}

// The message handed to the window's own procedure, which has handled it when this returns: what
// it sets (a key held, a click latched, the pointer's place) is there for the game's next tick.
void send(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  DWORD_PTR result = 0;
  if (SendMessageTimeoutW(window, message, wparam, lparam, SMTO_NORMAL, 30000, &result) == 0) {
    ADD_FAILURE() << "the game window did not take message " << message;
  }
}

// The game's own clock, seen from outside: KSN_SHOTS takes a shot every ten ticks into a folder of
// its own, and two whole shots newer than a moment mean that a whole tick has run after it, however
// slowly a loaded machine lets the game tick. own is the test's own shot list, kept in the same
// variable; the clock's shots take the ticks it leaves free.
class GameClock {
 public:
  GameClock(const test::TempDir& out, int first_tick, const std::string& own = "")
      : folder_(out.path() / "clock"), shots_("KSN_SHOTS", list(out, first_tick, own)) {}

  // Waits until the game has run a tick after this moment, or has ended (its window is gone: a
  // step ended the game); false when neither came.
  bool tick_after(HWND window) const {
    const std::set<fs::path> before = names();
    bool ran = false;
    const bool came = becomes([&] {
      int fresh = 0;
      for (const fs::path& f : names()) fresh += !before.contains(f) && whole_png(f) ? 1 : 0;
      ran = fresh >= 2;
      return ran || !IsWindow(window);
    });
    EXPECT_TRUE(came) << "the game did not tick on";
    return ran;
  }
  // Waits until the game has reached its first tick of the clock.
  bool started() const {
    const bool ran = becomes([&] { return !names().empty() && whole_png(*names().begin()); });
    EXPECT_TRUE(ran) << "the game did not reach its first shot";
    return ran;
  }

 private:
  std::string list(const test::TempDir& out, int first_tick, const std::string& own) const {
    fs::create_directories(folder_);
    std::set<long long> taken;
    for (std::size_t at = 0; at < own.size();) {
      taken.insert(std::atoll(own.c_str() + at));
      const std::size_t end = own.find(';', at);
      at = end == std::string::npos ? own.size() : end + 1;
    }
    std::string text = own;
    // As many shots as a variable holds (Windows keeps at most 32,767 characters in one): minutes
    // of the game's ticks, more than any case runs.
    for (int tick = first_tick;; tick += 10) {
      if (taken.contains(tick)) continue;
      char name[16];
      std::snprintf(name, sizeof name, "%06d.png", tick);
      const std::string item = std::to_string(tick) + ":" + out.file("clock/" + std::string(name));
      if (text.size() + item.size() + 1 > 32000) break;
      text += (text.empty() ? "" : ";") + item;
    }
    return text;
  }
  std::set<fs::path> names() const {
    std::set<fs::path> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder_, ec)) out.insert(entry.path());
    return out;
  }

  fs::path folder_;
  test::ScopedEnv shots_;
};

void send_key(HWND window, WPARAM key) {
  send(window, WM_KEYDOWN, key, 1);
  send(window, WM_KEYUP, key, 1 | (1u << 30) | (1u << 31));
}

struct Program {
  test::TempDir game_dir{"game-\xC3\xA9\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0"};  // "game-é" and "ゲーム"
  test::TempDir data{"data-\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF"};              // "データ"
  test::TempDir out{"out"};
  std::string game = test::write_fixture_game(game_dir);
  test::ScopedEnv appdata{"APPDATA", data.text()};
  test::ScopedEnv local{"LOCALAPPDATA", data.file("local")};
  test::ScopedEnv dialogs{"KSN_TEST_DIALOGS", out.file("dialogs.txt")};
  test::ScopedEnv no_splash{"KSN_NO_SPLASH", "1"};
  test::ScopedEnv no_audio{"KSN_NO_AUDIO", "1"};
  std::string renderer = "software";  // empty: the program's default
  // Started as a user starts it: no folder given, in the game's folder, so that the launcher opens
  // on it; before_game gets the launcher window once it exists.
  bool from_the_game_folder = false;
  std::function<void(HWND)> before_game;

  // Runs the program to its end; while_open gets the game window once it exists.
  DWORD run(const std::function<void(HWND)>& while_open = {}) {
    const std::wstring exe = program_path();
    std::wstring command = L"\"" + exe + L"\"";
    if (!from_the_game_folder) command += L" --root \"" + to_wide(game) + L"\"";
    if (!renderer.empty()) command += L" --renderer " + to_wide(renderer);
    command += L" --save-dir \"" + to_wide(out.file("saves")) + L"\"";
    const std::wstring folder = to_wide(game);
    PROCESS_INFORMATION process{};
    if (!test::start_process(exe, command, 0, from_the_game_folder ? folder.c_str() : nullptr, process)) {
      ADD_FAILURE() << "kestrin.exe did not start: " << GetLastError();
      return 0xFFFFFFFF;
    }
    if (before_game) {
      HWND launcher = window_when_there(process, L"KestrinLauncher");
      if (launcher) {
        before_game(launcher);
      } else {
        ADD_FAILURE() << "no launcher window";
      }
    }
    if (while_open) {
      HWND window = window_when_there(process, L"KestrinPort");
      if (window) {
        while_open(window);
      } else {
        ADD_FAILURE() << "no game window";
      }
    }
    if (WaitForSingleObject(process.hProcess, 120000) != WAIT_OBJECT_0) {
      ADD_FAILURE() << "kestrin.exe still runs two minutes after the test's last step";
      TerminateProcess(process.hProcess, 0xFFFFFFFF);
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
  }

  std::string boxes() const { return read_text(out.path() / "dialogs.txt"); }
};

TEST(Program, ItsShotsEqualTheHeadlessFrames) {
  Program p;
  test::ScopedEnv shots("KSN_SHOTS", "10:" + p.out.file("early.png") + ";100:" + p.out.file("late.png"));
  test::ScopedEnv presses("KSN_PRESSES", "20:0x20:1");
  EXPECT_EQ(p.run(), 0u);
  EXPECT_EQ(p.boxes(), "");
  test::keep_output(p.out.path() / "late.png", "program_late.png");
  EXPECT_EQ(crc_of(test::read_file(p.out.path() / "early.png")), 0xC1C69852u);
  EXPECT_EQ(crc_of(test::read_file(p.out.path() / "late.png")), 0x902F51ADu);
}

// The fixture's prompt, as the shot at tick 140 shows it: a box of colour (24, 28, 48) centred at
// (480, 432), the confirm button 48 pixels left of its centre and the cancel button 48 right.
constexpr int prompt_y = 432;
constexpr int confirm_x = 480 - 48, cancel_x = 480 + 48;
constexpr std::uint8_t box_colour[3] = {24, 28, 48};

RawPicture prompt_shot(Program& p, const std::string& name) {
  test::ScopedEnv shots("KSN_SHOTS", "140:" + p.out.file("prompt.png"));
  EXPECT_EQ(p.run(), 0u);
  EXPECT_EQ(p.boxes(), "");
  test::keep_output(p.out.path() / "prompt.png", name);
  RawPicture shot;
  EXPECT_TRUE(decode_png_rgba(test::read_file(p.out.path() / "prompt.png"), shot));
  return shot;
}

// The largest colour difference between the shot and the picture drawn over the box with its
// centre at (cx, cy), at the best placement within two pixels of the centre.
int closest_difference(const RawPicture& shot, const Image& picture, int cx, int cy) {
  int best = 256;
  for (int oy = -2; oy <= 2; ++oy) {
    for (int ox = -2; ox <= 2; ++ox) {
      const int left = cx - picture.width / 2 + ox, top = cy - picture.height / 2 + oy;
      int worst = 0;
      for (int y = 0; y < picture.height && worst < best; ++y) {
        for (int x = 0; x < picture.width; ++x) {
          const std::uint8_t* in = &picture.pixels[4 * (std::size_t(y) * picture.width + x)];
          const std::uint8_t* out = &shot.pixels[4 * (std::size_t(top + y) * shot.width + left + x)];
          for (int c = 0; c < 3; ++c) {
            const int expected = (in[c] * in[3] + box_colour[c] * (128 - in[3]) + 64) / 128;
            worst = std::max(worst, std::abs(expected - out[c]));
          }
        }
      }
      best = std::min(best, worst);
    }
  }
  return best;
}

// Whether the placeholder's magenta bar shows within 14 pixels of (cx, cy).
bool shows_placeholder(const RawPicture& shot, int cx, int cy) {
  for (int y = cy - 14; y < cy + 14; ++y) {
    for (int x = cx - 14; x < cx + 14; ++x) {
      const std::uint8_t* px = &shot.pixels[4 * (std::size_t(y) * shot.width + x)];
      if (px[0] == 230 && px[1] == 0 && px[2] == 200) return true;
    }
  }
  return false;
}

TEST(Program, ThePromptShowsTheKeyCapsOfTheSkinsBesideTheProgram) {
  Program p;
  const RawPicture shot = prompt_shot(p, "program_prompt.png");
  ASSERT_EQ(shot.width, 960);
  ASSERT_EQ(shot.height, 544);
  GlyphStore store;
  ASSERT_GT(load_skins(store, to_utf8(build_path(KSN_PROGRAM_SKINS))), 0u);
  // No pad under Wine: the keyboard's caps, Z for confirm (kind 2) and X for cancel (kind 1).
  for (const auto& [kind, x] : {std::pair{2, confirm_x}, std::pair{1, cancel_x}}) {
    const Picture cap = button_picture(store, kind, x);
    ASSERT_TRUE(cap) << kind;
    EXPECT_FALSE(shows_placeholder(shot, x, prompt_y)) << kind;
    EXPECT_LE(closest_difference(shot, *cap, x, prompt_y), 8) << kind;
  }
}

TEST(Program, WithoutSkinsThePromptKeepsTheGamesPlaceholders) {
  Program p;
  test::ScopedEnv skins("KSN_SKINS", p.out.file("no-skins"));
  const RawPicture shot = prompt_shot(p, "program_prompt_placeholders.png");
  ASSERT_EQ(shot.width, 960);
  ASSERT_EQ(shot.height, 544);
  EXPECT_TRUE(shows_placeholder(shot, confirm_x, prompt_y));
  EXPECT_TRUE(shows_placeholder(shot, cancel_x, prompt_y));
}

// The pixels of a PNG as red, green, blue; empty when it cannot be decoded.
std::vector<std::uint8_t> read_png_rgb(const fs::path& path, int& width, int& height) {
  RawPicture picture;
  width = height = 0;
  if (!decode_png_rgba(test::read_file(path), picture)) return {};
  width = picture.width;
  height = picture.height;
  std::vector<std::uint8_t> rgb;
  rgb.reserve(picture.pixels.size() / 4 * 3);
  for (std::size_t i = 0; i + 3 < picture.pixels.size(); i += 4) rgb.insert(rgb.end(), &picture.pixels[i], &picture.pixels[i + 3]);
  return rgb;
}

// Empty when a Direct3D 11 renderer can be made here, else why not.
std::string direct3d_11_missing() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"ksn_program_probe";
  RegisterClassW(&wc);
  HWND window = CreateWindowExW(0, wc.lpszClassName, L"", WS_OVERLAPPEDWINDOW, 0, 0, 200, 200, nullptr, nullptr,
                                wc.hInstance, nullptr);
  std::string failure = "no window";
  if (window && D3D11Renderer::create(window, frame_width, frame_height, {}, &failure)) failure.clear();
  if (window) DestroyWindow(window);
  return failure;
}

TEST(Program, TheDefaultRendererIsDirect3DAndItsShotMatchesTheSoftwareFrame) {
  if (const std::string missing = direct3d_11_missing(); !missing.empty()) {
    GTEST_SKIP() << "no Direct3D 11 renderer on this machine: " << missing;
  }
  // The title menu, which stays until it is answered: the game runs until both shots are written,
  // however long a loaded machine takes to present the GPU's frame. The pointer rests away from
  // the window, so that the menu stands still from the software shot's tick on.
  Program p;
  test::write_title_menu_game(p.game_dir);
  p.renderer.clear();
  SetCursorPos(GetSystemMetrics(SM_CXSCREEN) - 1, GetSystemMetrics(SM_CYSCREEN) - 1);
  test::ScopedEnv render("KSN_RENDER", "1");
  test::ScopedEnv shots("KSN_SHOTS", "100:" + p.out.file("software.png"));
  test::ScopedEnv gpu("KSN_GPU_SHOT", "100:" + p.out.file("gpu.png"));
  bool written = false;
  EXPECT_EQ(p.run([&](HWND window) {
    written = becomes([&] { return whole_png(p.out.path() / "software.png") && whole_png(p.out.path() / "gpu.png"); });
    send_key(window, 'Z');  // "start" ends the title
  }), 0u);
  EXPECT_TRUE(written) << "the shots were not written";
  EXPECT_EQ(p.boxes(), "");
  test::keep_output(p.out.path() / "gpu.png", "program_gpu.png");
  int gw = 0, gh = 0, sw = 0, sh = 0;
  const std::vector<std::uint8_t> shot = read_png_rgb(p.out.path() / "gpu.png", gw, gh);
  const std::vector<std::uint8_t> software = read_png_rgb(p.out.path() / "software.png", sw, sh);
  ASSERT_EQ(gw, frame_width);
  ASSERT_EQ(gh, frame_height);
  ASSERT_EQ(shot.size(), software.size());
  EXPECT_NE(std::count(shot.begin(), shot.end(), 0), static_cast<std::ptrdiff_t>(shot.size()));
  // The loosest bounds of the presenter's own agreement cases.
  std::uint64_t sum = 0;
  int max = 0;
  for (std::size_t i = 0; i < shot.size(); ++i) {
    const int d = std::abs(int{shot[i]} - int{software[i]});
    sum += static_cast<std::uint64_t>(d);
    max = std::max(max, d);
  }
  const double mean = static_cast<double>(sum) / static_cast<double>(shot.size());
  std::printf("Direct3D shot against the software frame: mean %.3f max %d\n", mean, max);
  EXPECT_LE(mean, 1.0);
  EXPECT_LE(max, 3);
}

TEST(Program, KeysReachTheGameAndAltEnterStoresFullscreen) {
  Program p;
  const GameClock clock(p.out, 40);
  const DWORD code = p.run([&](HWND window) {
    clock.started();  // the game runs and reads the buttons
    send_key(window, 'Z');
    send(window, WM_SYSKEYDOWN, VK_RETURN, 1 | (1 << 29));
    send(window, WM_SYSKEYUP, VK_RETURN, 1 | (1 << 29) | (1u << 30) | (1u << 31));
  });
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(p.boxes(), "");
  // Z is the confirm key: the fixture saves on confirm.
  EXPECT_TRUE(fs::is_regular_file(p.out.path() / "saves" / "vita_system.bin"));
  EXPECT_NE(read_text(p.data.path() / "tidewell" / "config.ini").find("window=fullscreen\n"), std::string::npos);
}

// Full screen at 1920 x 1080 with the software output, whose paint (the frame's stretch into the
// window) then takes longer than a tick under Wine: the game's ticks never wait for it. The window's
// own thread, which paints, is stopped outright for a while, and the game ticks on meanwhile (its
// shots come); the titles, which give the game's rate, still come once it runs again. The window
// is made exactly 1920 x 1080 whatever the monitor; the tests' display has that size, so all of it
// is drawn. How fast the output keeps up is the host benchmark's to measure, not this test's.
TEST(Program, FullScreenAt1920x1080TheGameTicksWhileItsWindowCannotPaint) {
  Program p;
  test::write_title_menu_game(p.game_dir);
  SetCursorPos(GetSystemMetrics(SM_CXSCREEN) - 1, GetSystemMetrics(SM_CYSCREEN) - 1);
  test::ScopedEnv stats("KSN_STATS", "1");  // the title's figures, also in a release
  const GameClock clock(p.out, 20);
  std::vector<std::wstring> titles;
  RECT client{};
  bool ticked_while_stopped = false, rate_shown = false;
  const DWORD code = p.run([&](HWND window) {
    clock.started();
    send_key(window, VK_F11);
    EXPECT_TRUE(becomes([&] { return (GetWindowLongPtrW(window, GWL_STYLE) & WS_POPUP) != 0; })) << "no full screen";
    SetWindowPos(window, nullptr, 0, 0, 1920, 1080, SWP_NOZORDER | SWP_NOACTIVATE);
    GetClientRect(window, &client);
    clock.tick_after(window);  // a frame painted at the full size
    HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, GetWindowThreadProcessId(window, nullptr));
    EXPECT_NE(thread, nullptr);
    if (thread != nullptr && SuspendThread(thread) != static_cast<DWORD>(-1)) {
      ticked_while_stopped = clock.tick_after(window);
      ResumeThread(thread);
    }
    if (thread != nullptr) CloseHandle(thread);
    // The titles, each as it comes, until one gives the game's rate.
    rate_shown = becomes([&] {
      wchar_t text[300];
      if (GetWindowTextW(window, text, 300) > 0 && (titles.empty() || titles.back() != text)) titles.push_back(text);
      return !titles.empty() && titles.back().find(L" - game ") != std::wstring::npos;
    });
    send_key(window, 'Z');  // "start" ends the title
  });
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(p.boxes(), "");
  EXPECT_EQ(client.right, 1920);
  EXPECT_EQ(client.bottom, 1080);
  EXPECT_TRUE(ticked_while_stopped) << "the game stopped while its window could not paint";
  for (const std::wstring& title : titles) std::printf("%s\n", to_utf8(title).c_str());
  EXPECT_TRUE(rate_shown) << "no title gave the game's rate";
}

// The fixture draws no menu and none of the pointer screens' system pictures, so the pointer
// mapping answers a left click with confirm (which the fixture saves on) and a right click with
// cancel (which it only prints).
TEST(Program, AClickOnAScreenWithoutMenuIsConfirmAndARightClickIsNot) {
  for (const bool left : {true, false}) {
    SCOPED_TRACE(left ? "left click" : "right click");
    Program p;
    const GameClock clock(p.out, 40);
    const DWORD code = p.run([&](HWND window) {
      // A press counts only once the game has published its first picture.
      clock.started();
      RECT client{};
      GetClientRect(window, &client);
      POINT middle{client.right / 2, client.bottom / 2};
      const LPARAM centre = MAKELPARAM(middle.x, middle.y);
      // The system's own pointer goes there too, so the moves it reports agree with the click.
      ClientToScreen(window, &middle);
      SetCursorPos(middle.x, middle.y);
      send(window, WM_MOUSEMOVE, 0, centre);
      clock.tick_after(window);
      send(window, left ? WM_LBUTTONDOWN : WM_RBUTTONDOWN, left ? MK_LBUTTON : MK_RBUTTON, centre);
      send(window, left ? WM_LBUTTONUP : WM_RBUTTONUP, 0, centre);
      clock.tick_after(window);
    });
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(p.boxes(), "");
    EXPECT_EQ(fs::is_regular_file(p.out.path() / "saves" / "vita_system.bin"), left);
  }
}

// The window pixel of a point in game units about the picture's centre (x to the right, y down).
POINT window_point(HWND window, double x, double y) {
  RECT client{};
  GetClientRect(window, &client);
  const PixelRect v = viewport_rect(client.right, client.bottom);
  return {static_cast<LONG>(v.x + (x * 2 / 960 + 0.5) * v.width), static_cast<LONG>(v.y + (y * 2 / 544 + 0.5) * v.height)};
}

// A click: the pointer comes to the place and the game ticks with it there; then the button goes
// down and up at once (the window latches the press, so the next tick sees it, as it sees a quick
// tap of a touchpad), and the game ticks on after it (or ends). A button held over many ticks
// would be a hold, which a menu may repeat.
void click_at(HWND window, const GameClock& clock, POINT at) {
  const LPARAM where = MAKELPARAM(at.x, at.y);
  send(window, WM_MOUSEMOVE, 0, where);
  clock.tick_after(window);
  send(window, WM_LBUTTONDOWN, MK_LBUTTON, where);
  send(window, WM_LBUTTONUP, 0, where);
  clock.tick_after(window);
}

// A key tapped (latched like the click), then the game ticks on after it.
void press_key(HWND window, const GameClock& clock, WPARAM key) {
  send_key(window, key);
  clock.tick_after(window);
}

// Whether the program's settings file comes to hold the line: a file being replaced may not open
// for a moment.
bool setting_becomes(const Program& p, const std::string& line) {
  const fs::path config = p.data.path() / "tidewell" / "config.ini";
  return becomes([&] {
    try {
      return read_text(config).find(line) != std::string::npos;
    } catch (const std::exception&) {
      return false;
    }
  });
}

// The fixture's title menu: boxes ("start", "save", and "Port options" added by the program) at
// y -70, 0 and 70 with a mark left of the cursor's box. The pointer over "save" moves the cursor
// there (the shot shows the mark beside it), a click on "Port options" opens the options menu on
// its Display page (rows from y -68, 18 apart). There a click right of x 141 on vertical sync's
// value (row 7) steps it forward to off, and one left of it on brightness's (row 5) steps it back
// to 90%, each through the menu's own left and right once the cursor stands on the row; the
// pointer over the first row's label takes the cursor there. The keyboard moves to its second row
// (interface size) and steps it back from 100% to 50%, cancel returns to the title, and a click on
// "save" saves and ends the game.
TEST(Program, TheMouseDrivesTheTitleMenuAndOpensThePortOptions) {
  Program p;
  test::write_title_menu_game(p.game_dir);
  const fs::path shot_file = p.out.path() / "program_title_menu.png";
  // The second shot says that the game has run 120 ticks past the first, so that the options menu
  // has had its ticks to open.
  const fs::path menu_open = p.out.path() / "menu_open.png";
  bool vsync = false, brightness = false, uiscale = false;
  // Late enough that the resting pointer has moved the cursor; the pointer itself is drawn in.
  const GameClock clock(p.out, 20, "240:" + p.out.file("program_title_menu.png") + ";360:" + p.out.file("menu_open.png"));
  test::ScopedEnv pointer("KSN_MOUSE_CURSOR_IN_SHOTS", "1");
  const DWORD code = p.run([&](HWND window) {
    clock.started();
    const POINT save = window_point(window, 0, 0), options = window_point(window, 0, 70);
    // The pointer wanders over "save" as a hand's does, a move each tick: a pointer that only rests
    // is not followed after the window has reported a focus change.
    for (int i = 0; !whole_png(shot_file); ++i) {
      send(window, WM_MOUSEMOVE, 0, MAKELPARAM(save.x + (i % 2) * 4, save.y));
      if (!clock.tick_after(window)) break;
    }
    click_at(window, clock, options);
    EXPECT_TRUE(becomes([&] { return whole_png(menu_open); })) << "the options menu's shot was not written";
    click_at(window, clock, window_point(window, 160, 58));
    vsync = setting_becomes(p, "vsync=off\n");
    click_at(window, clock, window_point(window, 120, 22));
    brightness = setting_becomes(p, "brightness=90\n");
    const POINT first_row = window_point(window, 0, -68);
    send(window, WM_MOUSEMOVE, 0, MAKELPARAM(first_row.x, first_row.y));
    clock.tick_after(window);
    press_key(window, clock, VK_DOWN);
    press_key(window, clock, VK_LEFT);
    // Cancel and the click that ends the game wait for the stored size.
    uiscale = setting_becomes(p, "uiscale=50\n");
    press_key(window, clock, 'X');
    click_at(window, clock, save);
  });
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(p.boxes(), "");
  EXPECT_TRUE(fs::is_regular_file(p.out.path() / "saves" / "vita_system.bin"));
  EXPECT_TRUE(vsync);
  EXPECT_TRUE(brightness);
  EXPECT_TRUE(uiscale);
  const std::string config = read_text(p.data.path() / "tidewell" / "config.ini");
  for (const char* line : {"uiscale=50\n", "vsync=off\n", "brightness=90\n"}) {
    EXPECT_NE(config.find(line), std::string::npos) << line << config;
  }
  test::keep_output(shot_file, "program_title_menu.png");

  // The shot: the mark beside the middle box, none beside the others; only the background's two
  // colours show where no mark is.
  int w = 0, h = 0;
  const std::vector<std::uint8_t> rgb = read_png_rgb(shot_file, w, h);
  ASSERT_EQ(w, 960);
  ASSERT_EQ(h, 544);
  const auto mark_at = [&](double y) {
    const int cx = static_cast<int>((-110 * 2.0 / 960 + 0.5) * w), cy = static_cast<int>((y * 2.0 / 544 + 0.5) * h);
    int marked = 0;
    for (int py = cy - 8; py <= cy + 8; ++py) {
      for (int px = cx - 8; px <= cx + 8; ++px) {
        const std::uint8_t* c = &rgb[(static_cast<std::size_t>(py) * w + px) * 3];
        const bool background = (c[0] == 0 && c[1] == 0 && c[2] == 0) || (c[0] == 40 && c[1] == 90 && c[2] == 160);
        marked += background ? 0 : 1;
      }
    }
    return marked > 100;
  };
  EXPECT_FALSE(mark_at(-70));
  EXPECT_TRUE(mark_at(0));
  EXPECT_FALSE(mark_at(70));
}

// The mouse in the game window: points given in game units about the screen's centre (two pixels
// each at 960 x 544) go to the picture as the program letterboxes it into the client area. The
// system's own pointer follows each move, so the moves it reports agree with the posted ones.
struct GameMouse {
  HWND window;
  const GameClock& clock;

  LPARAM at(double gx, double gy) const {
    RECT client{};
    GetClientRect(window, &client);
    const double w = client.right, h = client.bottom;
    const double scale = std::min(w / frame_width, h / frame_height);
    const double rw = frame_width * scale, rh = frame_height * scale;
    POINT point{static_cast<LONG>((w - rw) / 2 + (gx * 2 / frame_width + 0.5) * rw),
                static_cast<LONG>((h - rh) / 2 + (gy * 2 / frame_height + 0.5) * rh)};
    const LPARAM where = MAKELPARAM(point.x, point.y);
    ClientToScreen(window, &point);
    SetCursorPos(point.x, point.y);
    return where;
  }
  // The game has ticked on after the message.
  void settle() const { clock.tick_after(window); }
  void move(double gx, double gy, bool held) const {
    send(window, WM_MOUSEMOVE, held ? MK_LBUTTON : 0, at(gx, gy));
    settle();
  }
  void press(double gx, double gy) const {
    send(window, WM_LBUTTONDOWN, MK_LBUTTON, at(gx, gy));
    settle();
  }
  void release(double gx, double gy) const {
    send(window, WM_LBUTTONUP, 0, at(gx, gy));
    settle();
  }
  // Down and up at once, as click_at's.
  void click(double gx, double gy) const {
    move(gx, gy, false);
    const LPARAM where = at(gx, gy);
    send(window, WM_LBUTTONDOWN, MK_LBUTTON, where);
    send(window, WM_LBUTTONUP, 0, where);
    settle();
  }
  // Notches of the wheel, positive away from the user; the wheel acts wherever the pointer is.
  void wheel(int notches) const {
    send(window, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(static_cast<short>(notches * WHEEL_DELTA))), 0);
    settle();
  }
  void right_click(double gx, double gy) const {
    const LPARAM where = at(gx, gy);
    send(window, WM_RBUTTONDOWN, MK_RBUTTON, where);
    send(window, WM_RBUTTONUP, 0, where);
    settle();
  }
};

// The system data the fixture's menus save, as soon as it reads as expected: a file being replaced
// may not open for a moment, and a loaded machine ticks slowly.
bool system_data_becomes(const std::string& saves, const std::string& expected) {
  return becomes([&] {
    Bytes data;
    return load_system_data(saves, data) == 0 && data == expected;
  });
}

// The config dialog's volume slider sits on the row at design y 12, its notches at x 105, 123,
// 141, 159 and 177 for levels 1 to 5, lit up to its level, which only its own left and right
// presses change. A press on the second notch sets level 2, dragging to the last sets 5 and back
// to the fourth sets 4. The stepped value on the row at y 32, at 2, goes forward by a click right
// of x 141 and back by one left of it: two forward and one back leave 3. The dialog saves both
// values each time it applies one, and cancel (a right click) ends it.
TEST(Program, TheConfigDialogsSliderAndSteppedValueChangeWithTheMouse) {
  Program p;
  test::write_fixture_menu_game(p.game_dir, test::FixtureMenu::config);
  const std::string saves = p.out.file("saves");
  bool slid = false;
  std::vector<bool> stepped;
  // The menus wait 20 s for the mouse; a second of the game's ticks is ample to reach them.
  const GameClock clock(p.out, 60);
  const DWORD code = p.run([&](HWND window) {
    const GameMouse mouse{window, clock};
    clock.started();
    mouse.move(0, 12, false);
    mouse.press(123, 12);
    for (const double x : {141.0, 159.0, 177.0, 200.0, 162.0}) mouse.move(x, 12, true);
    mouse.release(162, 12);
    // Moving on after the release drags nothing; the slider gets the time its presses take.
    mouse.move(105, 12, false);
    slid = system_data_becomes(saves, std::string("\x04\x02", 2));
    const std::pair<double, const char*> clicks[] = {{160, "\x04\x03"}, {170, "\x04\x04"}, {120, "\x04\x03"}};
    for (const auto& [x, after] : clicks) {
      mouse.click(x, 32);
      stepped.push_back(system_data_becomes(saves, std::string(after, 2)));
    }
    mouse.right_click(105, 12);
  });
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(p.boxes(), "");
  EXPECT_TRUE(slid);
  EXPECT_EQ(stepped, (std::vector<bool>{true, true, true}));
  Bytes values;
  EXPECT_EQ(load_system_data(saves, values), 0);
  EXPECT_EQ(values, std::string("\x04\x03", 2));
}

// The save menu's slot rows lie at y -40, 0 and 40, the cursor on the first. A click on the middle
// row saves there; the load menu that follows starts on the first row again, and a click on the
// middle row loads that slot back, which the fixture then saves as the system data.
TEST(Program, ASaveIsMadeAndLoadedWithTheMouseAlone) {
  Program p;
  test::write_fixture_menu_game(p.game_dir, test::FixtureMenu::save_slots);
  const GameClock clock(p.out, 60);
  const DWORD code = p.run([&](HWND window) {
    const GameMouse mouse{window, clock};
    clock.started();
    mouse.click(0, 0);
    // The load menu follows once the save is written.
    EXPECT_TRUE(becomes([&] { return fs::is_regular_file(path_from_text(save_file_path(p.out.file("saves"), slot_body_name(1)))); }));
    clock.tick_after(window);
    mouse.click(0, 0);
  });
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(p.boxes(), "");
  const std::string saves = p.out.file("saves");
  EXPECT_FALSE(fs::exists(path_from_text(save_file_path(saves, slot_body_name(0)))));
  EXPECT_TRUE(fs::is_regular_file(path_from_text(save_file_path(saves, slot_body_name(1)))));
  Bytes loaded;
  EXPECT_EQ(load_system_data(saves, loaded), 0);
  EXPECT_EQ(loaded, "S1");
}

// Five slots, three rows shown at y -40, 0 and 40. Turned towards the user, the wheel takes the
// cursor down the rows and then scrolls the list by two slots, so the middle row holds slot 3: a
// click there saves in it. The load menu starts at the top again; the same turns and click load
// slot 3 back, which the fixture saves as the system data.
TEST(Program, TheWheelScrollsTheSaveListToASlotNotShownAtFirst) {
  Program p;
  test::write_fixture_menu_game(p.game_dir, test::FixtureMenu::save_slots);
  const GameClock clock(p.out, 60);
  const DWORD code = p.run([&](HWND window) {
    const GameMouse mouse{window, clock};
    clock.started();
    for (int menu = 0; menu < 2; ++menu) {
      mouse.move(0, 0, false);
      for (int i = 0; i < 4; ++i) mouse.wheel(-1);
      mouse.click(0, 0);
      // The load menu follows once the save is written.
      if (menu == 0) {
        EXPECT_TRUE(becomes([&] { return fs::is_regular_file(path_from_text(save_file_path(p.out.file("saves"), slot_body_name(3)))); }));
      }
      clock.tick_after(window);
    }
  });
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(p.boxes(), "");
  const std::string saves = p.out.file("saves");
  for (const int slot : {0, 1, 2, 4}) EXPECT_FALSE(fs::exists(path_from_text(save_file_path(saves, slot_body_name(slot)))));
  EXPECT_TRUE(fs::is_regular_file(path_from_text(save_file_path(saves, slot_body_name(3)))));
  Bytes loaded;
  EXPECT_EQ(load_system_data(saves, loaded), 0);
  EXPECT_EQ(loaded, "S3");
}

// The name entry's grid holds "ABCDE" to "UVWXY" in five lines 21 apart from y -76, the cells 18
// apart from x 40, the cursor on "A". Clicking "K", "E" and "Y" types the name, which the fixture
// saves once three characters are in.
TEST(Program, ANameIsTypedWithTheMouse) {
  Program p;
  test::write_fixture_menu_game(p.game_dir, test::FixtureMenu::name_entry);
  const GameClock clock(p.out, 60);
  const DWORD code = p.run([&](HWND window) {
    const GameMouse mouse{window, clock};
    clock.started();
    const auto cell = [&](int column, int line) { mouse.click(40 + 18 * column, -76 + 21 * line); };
    cell(0, 2);
    cell(4, 0);
    cell(4, 4);
  });
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(p.boxes(), "");
  Bytes name;
  EXPECT_EQ(load_system_data(p.out.file("saves"), name), 0);
  EXPECT_EQ(name, "KEY");
}

// The options menu from the keyboard and the mouse, photographed while it runs: the program takes a
// shot every 20 ticks, each into a file of its own, and after each step the test waits for a shot
// taken after that step. Open, the menu shows its dark panel over the title with the highlight bar
// on the first row (interface size below it not lit), the first page's tab lit and the word of the
// back part written; a row down the bar has moved; a click on the second tab lights that one
// instead; once cancel has closed it, only the title's background shows where the panel was.
TEST(Program, TheOptionsMenuShowsItsPanelAndCursorAndGoesWhenClosed) {
  Program p;
  test::write_title_menu_game(p.game_dir);
  const fs::path shots_dir = p.out.path() / "shots";
  fs::create_directories(shots_dir);
  std::string shots;
  for (int tick = 60; tick <= 3600; tick += 20) {
    shots += (shots.empty() ? "" : ";") + std::to_string(tick) + ":" + p.out.file("shots/" + std::to_string(tick) + ".png");
  }
  const GameClock clock(p.out, 60, shots);
  // The first menu follows a pointer resting over it, as a player's hand would have it; this run
  // is the keyboard's, so the pointer rests in the screen's corner, away from the game's window.
  SetCursorPos(GetSystemMetrics(SM_CXSCREEN) - 1, GetSystemMetrics(SM_CYSCREEN) - 1);
  const auto shot_names = [&] {
    std::set<fs::path> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(shots_dir, ec)) names.insert(entry.path());
    return names;
  };
  // A shot taken after everything so far: the second file that was not there (the first may come
  // from a tick that read the input before the last step), once it is whole.
  const auto next_shot = [&](const char* name) {
    const std::set<fs::path> known = shot_names();
    std::vector<fs::path> fresh;
    const bool taken = becomes([&] {
      fresh.clear();
      for (const fs::path& f : shot_names()) {
        if (!known.contains(f)) fresh.push_back(f);
      }
      return fresh.size() >= 2 && whole_png(fresh[1]);
    });
    EXPECT_TRUE(taken) << "no shot came for " << name;
    if (!taken) return;
    std::error_code ec;
    fs::copy_file(fresh[1], p.out.path() / name, fs::copy_options::overwrite_existing, ec);
    test::keep_output(p.out.path() / name, name);
  };
  const DWORD code = p.run([&](HWND window) {
    next_shot("options_title.png");  // the title runs
    press_key(window, clock, VK_DOWN);
    press_key(window, clock, VK_DOWN);
    press_key(window, clock, 'Z');
    next_shot("options_open.png");
    press_key(window, clock, VK_DOWN);
    next_shot("options_row.png");
    // The second tab's centre on the tab line; then the pointer rests where the menus have nothing.
    const GameMouse mouse{window, clock};
    mouse.click(27, -90);
    next_shot("options_tab.png");
    mouse.move(-220, 120, false);
    press_key(window, clock, 'X');
    next_shot("options_closed.png");
    press_key(window, clock, VK_DOWN);
    send_key(window, 'Z');  // "start" ends the title
  });
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(p.boxes(), "");

  struct Shot {
    int w = 0, h = 0;
    std::vector<std::uint8_t> rgb;
    // Pixels of the design rectangle (units about the screen's centre) that pass the test.
    int count(double x0, double y0, double x1, double y1, const std::function<bool(const std::uint8_t*)>& test) const {
      int n = 0;
      for (int py = static_cast<int>((y0 * 2 / 544 + 0.5) * h); py < static_cast<int>((y1 * 2 / 544 + 0.5) * h); ++py) {
        for (int px = static_cast<int>((x0 * 2 / 960 + 0.5) * w); px < static_cast<int>((x1 * 2 / 960 + 0.5) * w); ++px) {
          n += test(&rgb[(static_cast<std::size_t>(py) * w + px) * 3]) ? 1 : 0;
        }
      }
      return n;
    }
  };
  const auto shot = [&](const char* name) {
    Shot s;
    s.rgb = read_png_rgb(p.out.path() / name, s.w, s.h);
    EXPECT_EQ(s.w, 960) << name;
    EXPECT_EQ(s.h, 544) << name;
    return s;
  };
  const auto background = [](const std::uint8_t* c) {
    return (c[0] == 0 && c[1] == 0 && c[2] == 0) || (c[0] == 40 && c[1] == 90 && c[2] == 160);
  };
  const auto panel = [](const std::uint8_t* c) { return c[0] < 40 && c[1] < 45 && c[2] < 70 && c[2] > 15; };
  const auto bar = [](const std::uint8_t* c) { return c[0] < 40 && c[1] > 50 && c[2] > 75; };
  // A strip between the title's boxes that rows 5 and 6 cross, right of the labels and left of the
  // values so that no text lies in it; the bar's strip on rows 0 and 1.
  const double x0 = 52, x1 = 96;
  const int strip = 88 * 60;  // pixels of the 44 x 30 unit strip
  const Shot open = shot("options_open.png"), row = shot("options_row.png"), tab = shot("options_tab.png"),
             closed = shot("options_closed.png");
  ASSERT_FALSE(open.rgb.empty() || row.rgb.empty() || tab.rgb.empty() || closed.rgb.empty());
  EXPECT_EQ(open.count(x0, 20, x1, 50, panel), strip);
  EXPECT_EQ(open.count(x0, 20, x1, 50, background), 0);
  const auto lit = [&](const Shot& s, double y) { return s.count(x0, y - 6, x1, y + 6, bar) > 88 * 24 * 9 / 10; };
  EXPECT_TRUE(lit(open, -68));
  EXPECT_FALSE(lit(open, -50));
  EXPECT_FALSE(lit(row, -68));
  EXPECT_TRUE(lit(row, -50));
  EXPECT_EQ(row.count(x0, 20, x1, 50, panel), strip);
  EXPECT_EQ(closed.count(x0, 20, x1, 50, background), strip);
  EXPECT_FALSE(lit(closed, -68));

  // The tabs (x -80 to -14 and -10 to 64 on the tab line, y -97 to -83): a strip along the top of
  // each, above its title, is all in the bar's colour when the tab is lit and none of it otherwise.
  const auto tab_lit = [&](const Shot& s, double left, double right) {
    const int pixels = static_cast<int>((right - left - 4) * 2);
    const int n = s.count(left + 2, -96.5, right - 2, -96, bar);
    EXPECT_TRUE(n == 0 || n == pixels) << n << " of " << pixels;
    return n == pixels;
  };
  EXPECT_TRUE(tab_lit(open, -80, -14));
  EXPECT_FALSE(tab_lit(open, -10, 64));
  EXPECT_FALSE(tab_lit(tab, -80, -14));
  EXPECT_TRUE(tab_lit(tab, -10, 64));
  // The back part's word: the font's yellow on its box, which is grey-blue without it.
  const auto written = [](const std::uint8_t* c) { return c[0] > 150 && c[1] > 120 && c[2] < 100; };
  EXPECT_GT(open.count(150, 80, 186, 92, written), 100);
  EXPECT_EQ(closed.count(150, 80, 186, 92, written), 0);
}

TEST(Program, AScriptErrorShowsTheCrashDialogAndEndsCleanly) {
  Program p;
  test::ScopedEnv presses("KSN_PRESSES", "20:0x80:1");
  EXPECT_EQ(p.run(), 0u);
  const std::string boxes = p.boxes();
  EXPECT_NE(boxes.find("The game stopped because of an error in its scripts"), std::string::npos) << boxes;
  EXPECT_NE(boxes.find("FixtureFailure.fail"), std::string::npos) << boxes;
  EXPECT_TRUE(fs::is_regular_file(p.data.path() / "tidewell" / "crash.txt"));
}

TEST(Program, AFaultEndsWithCode3AndTheCrashDialog) {
  Program p;
  // The splash holds the game for 4 s, past the crash-test thread's fault at 3 s.
  const std::vector<std::uint8_t> grey(64 * 32 * 3, 128);
  write_png(p.out.file("splash.png"), grey, 64, 32);
  test::ScopedEnv splash("KSN_SPLASH", p.out.file("splash.png"));
  test::ScopedEnv with_splash("KSN_NO_SPLASH", std::nullopt);
  test::ScopedEnv crash("KSN_TEST_CRASH", "1");
  EXPECT_EQ(p.run(), 3u);
  EXPECT_NE(p.boxes().find("crash.txt"), std::string::npos) << p.boxes();
  EXPECT_NE(read_text(p.data.path() / "tidewell" / "crash.txt").find("code 0xC0000005"), std::string::npos);
}

// The program as a user starts it in the game's folder: the launcher opens on that folder, and
// Start game, once the check has passed, starts the game, which runs to its end.
TEST(Program, WithoutAFolderTheLauncherOpensOnTheGameAndStartsIt) {
  Program p;
  p.data.write("tidewell/config.ini", "updates=off\n");
  test::ScopedEnv position("KSN_LAUNCHER_POS", "0,0");
  p.from_the_game_folder = true;
  bool ready = false;
  p.before_game = [&](HWND launcher) {
    // Shown, its check done (the check list holds the rows' text) and Start game enabled.
    ready = becomes([&] {
      HWND start = GetDlgItem(launcher, 1);
      wchar_t rows[64] = {};
      GetWindowTextW(GetDlgItem(launcher, 23), rows, 64);
      return IsWindowVisible(launcher) && start != nullptr && IsWindowEnabled(start) && rows[0] != 0;
    });
    PostMessageW(launcher, WM_COMMAND, 1, 0);
  };
  bool game_window = false;
  EXPECT_EQ(p.run([&](HWND) { game_window = true; }), 0u);
  EXPECT_TRUE(ready) << "Start game never became enabled";
  EXPECT_TRUE(game_window);
  EXPECT_EQ(p.boxes(), "");
}

// kestrin.exe carries the program's icon as resource 1, which its windows load.
TEST(Program, CarriesItsIcon) {
  HMODULE module = LoadLibraryExW(program_path().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr);
  HICON icon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, 32, 32, 0));
  EXPECT_NE(icon, nullptr);
  ICONINFO info{};
  if (icon != nullptr && GetIconInfo(icon, &info)) {
    BITMAP bitmap{};
    GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
    EXPECT_EQ(bitmap.bmWidth, 32);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
  }
  if (icon != nullptr) DestroyIcon(icon);
  FreeLibrary(module);
}

TEST(Program, AFolderThatIsNoGameIsRefusedAndNothingStarts) {
  Program p;
  p.game = p.out.file("missing");
  EXPECT_EQ(p.run(), 0u);
  const std::string boxes = p.boxes();
  EXPECT_NE(boxes.find("That folder does not exist."), std::string::npos) << boxes;
  EXPECT_NE(boxes.find("Choose another folder?"), std::string::npos) << boxes;
}

// What the program prints for a switch (standard output and error into one file), and its exit code.
struct Printed {
  DWORD code = 0xFFFFFFFF;
  std::string text;
};

Printed run_switch(Program& p, const std::wstring& option) {
  const std::string printed = p.out.file("printed.txt");
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE file = CreateFileW(to_wide(printed).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  Printed result;
  if (file == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "no output file";
    return result;
  }
  const std::wstring exe = program_path();
  std::wstring command = L"\"" + exe + L"\" " + option;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = file;
  startup.hStdError = file;
  PROCESS_INFORMATION process{};
  const BOOL started =
      CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  CloseHandle(file);
  if (!started) {
    ADD_FAILURE() << "kestrin.exe did not start: " << GetLastError();
    return result;
  }
  EXPECT_EQ(WaitForSingleObject(process.hProcess, 30000), static_cast<DWORD>(WAIT_OBJECT_0));
  GetExitCodeProcess(process.hProcess, &result.code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  result.text = read_text(path_from_text(printed));
  return result;
}

// --version prints the build's version and ends before anything else: no window, no box, no
// setting. This build is a development build; tools/package --check runs the same switch on the
// packaged release.
TEST(Program, TheVersionSwitchPrintsTheBuildsVersionAndDoesNothingElse) {
  if (std::getenv("KSN_TEST_PROGRAM") != nullptr) GTEST_SKIP() << "another program's version";
  Program p;
  const Printed printed = run_switch(p, L"--version");
  EXPECT_EQ(printed.code, 0u);
  EXPECT_EQ(printed.text, "dev\n");
  EXPECT_EQ(p.boxes(), "");
}

// The build lays every resource the program looks for beside it, as a release does, and
// --resources says where each was found: all in the program's own folder, none in the source tree.
TEST(Program, TheResourcesSwitchFindsEveryResourceBesideTheProgram) {
  Program p;
  const Printed printed = run_switch(p, L"--resources");
  EXPECT_EQ(printed.code, 0u) << printed.text;
  std::wstring folder = program_path();
  folder.resize(folder.find_last_of(L"/\\"));
  const std::string beside = to_utf8(folder);
  std::vector<std::string> names;
  std::size_t at = 0;
  while (at < printed.text.size()) {
    const std::size_t end = printed.text.find('\n', at);
    const std::string line = printed.text.substr(at, end - at);
    at = end == std::string::npos ? printed.text.size() : end + 1;
    const std::size_t colon = line.find(": ");
    ASSERT_NE(colon, std::string::npos) << line;
    names.push_back(line.substr(0, colon));
    const std::string where = line.substr(colon + 2);
    EXPECT_EQ(where.rfind(beside, 0), 0u) << line;
    EXPECT_EQ(where.find(".."), std::string::npos) << line;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"script", "skins", "splash", "known versions", "pad mappings"}));
  EXPECT_EQ(p.boxes(), "");
}

}  // namespace
}  // namespace ksn
