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
#include <string>
#include <thread>

#include "data/text_convert.hpp"
#include "data/text_path.hpp"
#include "graphics/png_writer.hpp"
#include "render/d3d11_renderer.hpp"
#include "render/software_renderer.hpp"
#include "support/fixture_game.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace ksn {
namespace {

namespace fs = std::filesystem;

std::wstring program_path() {
  std::wstring path = to_wide(KSN_PROGRAM);
  // Under Wine the build's own path is a Unix one; drive Z: is the Unix root.
  if (!path.empty() && path[0] == L'/') {
    for (wchar_t& c : path) c = c == L'/' ? L'\\' : c;
    path = L"Z:" + path;
  }
  return path;
}

std::uint32_t crc_of(const std::string& bytes) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::string read_text(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return {};
  std::string text = test::read_file(path);
  std::erase(text, '\r');
  return text;
}

struct Program {
  test::TempDir game_dir{"game-\xC3\xA9\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0"};  // "game-é" and "ゲーム"
  test::TempDir data{"data-\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF"};              // "データ"
  test::TempDir out{"out"};
  std::string game = test::write_fixture_game(game_dir);
  test::ScopedEnv appdata{"APPDATA", data.text()};
  test::ScopedEnv dialogs{"KSN_TEST_DIALOGS", out.file("dialogs.txt")};
  test::ScopedEnv no_splash{"KSN_NO_SPLASH", "1"};
  test::ScopedEnv no_audio{"KSN_NO_AUDIO", "1"};
  std::string renderer = "software";  // empty: the program's default

  // Runs the program to its end (at most a minute); while_open gets the game window once it exists.
  DWORD run(const std::function<void(HWND)>& while_open = {}) {
    const std::wstring exe = program_path();
    std::wstring command = L"\"" + exe + L"\" --root \"" + to_wide(game) + L"\"";
    if (!renderer.empty()) command += L" --renderer " + to_wide(renderer);
    command += L" --save-dir \"" + to_wide(out.file("saves")) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
      ADD_FAILURE() << "kestrin.exe did not start: " << GetLastError();
      return 0xFFFFFFFF;
    }
    if (while_open) {
      HWND window = nullptr;
      for (int i = 0; i < 1000 && !window; ++i) {
        if (WaitForSingleObject(process.hProcess, 10) == WAIT_OBJECT_0) break;
        window = FindWindowW(L"KestrinPort", nullptr);
      }
      if (window) {
        while_open(window);
      } else {
        ADD_FAILURE() << "no game window";
      }
    }
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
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
  std::error_code ec;
  fs::copy_file(p.out.path() / "late.png", "program_late.png", fs::copy_options::overwrite_existing, ec);
  EXPECT_EQ(crc_of(test::read_file(p.out.path() / "early.png")), 0xC1C69852u);
  EXPECT_EQ(crc_of(test::read_file(p.out.path() / "late.png")), 0x902F51ADu);
}

// The pixels of a PNG from the project's own writer (stored deflate, filter 0 rows) as red, green,
// blue; empty when it is not one.
std::vector<std::uint8_t> read_own_png(const fs::path& path, int& width, int& height) {
  const std::string file = test::read_file(path);
  auto be32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(file[at]) << 24 |
                                      static_cast<unsigned char>(file[at + 1]) << 16 |
                                      static_cast<unsigned char>(file[at + 2]) << 8 |
                                      static_cast<unsigned char>(file[at + 3]));
  };
  std::string idat;
  width = height = 0;
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::uint32_t length = be32(at);
    if (length > file.size() - at - 12) return {};
    const std::string type = file.substr(at + 4, 4);
    if (type == "IHDR" && length >= 8) {
      width = static_cast<int>(be32(at + 8));
      height = static_cast<int>(be32(at + 12));
    }
    if (type == "IDAT") idat += file.substr(at + 8, length);
    at += 12 + length;
  }
  if (width <= 0 || height <= 0 || width > 8192 || height > 8192) return {};
  const std::size_t row = static_cast<std::size_t>(width) * 3 + 1;
  std::vector<std::uint8_t> raw(row * height + 1);
  uLongf size = static_cast<uLongf>(raw.size());
  if (uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(idat.data()), static_cast<uLong>(idat.size())) !=
          Z_OK ||
      size != row * height) {
    return {};
  }
  std::vector<std::uint8_t> pixels;
  for (int y = 0; y < height; ++y) {
    if (raw[y * row] != 0) return {};
    pixels.insert(pixels.end(), raw.begin() + y * row + 1, raw.begin() + (y + 1) * row);
  }
  return pixels;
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
  Program p;
  p.renderer.clear();
  test::ScopedEnv render("KSN_RENDER", "1");
  test::ScopedEnv shots("KSN_SHOTS", "100:" + p.out.file("software.png"));
  test::ScopedEnv gpu("KSN_GPU_SHOT", "100:" + p.out.file("gpu.png"));
  test::ScopedEnv presses("KSN_PRESSES", "20:0x20:1");
  EXPECT_EQ(p.run(), 0u);
  EXPECT_EQ(p.boxes(), "");
  std::error_code ec;
  fs::copy_file(p.out.path() / "gpu.png", "program_gpu.png", fs::copy_options::overwrite_existing, ec);
  int gw = 0, gh = 0, sw = 0, sh = 0;
  const std::vector<std::uint8_t> shot = read_own_png(p.out.path() / "gpu.png", gw, gh);
  const std::vector<std::uint8_t> software = read_own_png(p.out.path() / "software.png", sw, sh);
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
  const DWORD code = p.run([](HWND window) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    PostMessageW(window, WM_KEYDOWN, 'Z', 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    PostMessageW(window, WM_KEYUP, 'Z', 1 | (1u << 30) | (1u << 31));
    PostMessageW(window, WM_SYSKEYDOWN, VK_RETURN, 1 | (1 << 29));
    PostMessageW(window, WM_SYSKEYUP, VK_RETURN, 1 | (1 << 29) | (1u << 30) | (1u << 31));
  });
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(p.boxes(), "");
  // Z is the confirm key: the fixture saves on confirm.
  EXPECT_TRUE(fs::is_regular_file(p.out.path() / "saves" / "vita_system.bin"));
  EXPECT_NE(read_text(p.data.path() / "tidewell" / "config.ini").find("window=fullscreen\n"), std::string::npos);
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

TEST(Program, AFolderThatIsNoGameIsRefusedAndNothingStarts) {
  Program p;
  p.game = p.out.file("missing");
  EXPECT_EQ(p.run(), 0u);
  const std::string boxes = p.boxes();
  EXPECT_NE(boxes.find("That folder does not exist."), std::string::npos) << boxes;
  EXPECT_NE(boxes.find("Choose another folder?"), std::string::npos) << boxes;
}

}  // namespace
}  // namespace ksn
