// A program with the crash filter and the terminate handler installed, as the entry installs them:
// with KSN_TEST_CRASH its crash-test thread faults, or it calls the terminate handler, or a frame
// of the present thread that the program's own present side starts fails, and the process ends
// with code 3 after writing a report that names the code and an address inside the program's own
// file, and for the present thread the failure itself. A fault soon after the game host started
// also resets the launcher, and its box promises the launcher only when that setting was stored.
//
// The failing program is this test program itself, started again to run only the child test.

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "data/hresult_text.hpp"
#include "data/process.hpp"
#include "data/settings_store.hpp"
#include "data/text_convert.hpp"
#include "data/text_path.hpp"
#include "data/write_error.hpp"
#include "host/crash_report.hpp"
#include "host/dialogs.hpp"
#include "host/game_window_win32.h"
#include "host/host_platform.hpp"
#include "host/host_state.hpp"
#include "host/present_thread.hpp"
#include "support/scoped_env.hpp"
#include "support/start_process_win32.hpp"
#include "support/temp_dir.hpp"

namespace ksn {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

// A presenter whose frame fails with an exception's text, or with a failed call's result code.
class FailingPresenter final : public ScenePresenter {
 public:
  explicit FailingPresenter(bool with_code) : with_code_(with_code) {}
  bool draws_scenes() const override { return true; }
  void present_items(const Scene&) override {
    if (with_code_) throw HresultError("Present", 0x887A0006u);
    throw std::runtime_error("the device was removed");
  }
  void present_pixels(const std::vector<std::uint8_t>&) override {}

 private:
  bool with_code_;
};

// The program's own present side starts its thread over the failing presenter, with one scene.
void start_failing_present_side(bool with_code) {
  auto state = std::make_shared<HostState>();
  win32_present_side(std::make_shared<SoftwareFrame>(), std::make_shared<FailingPresenter>(with_code))->start(state);
  publish_scene(*state, std::make_shared<Scene>());
}

// KSN_CRASH_CHILD: "fault", "terminate", "present" or "present-code" (a failed frame of the
// present thread); KSN_CRASH_AGE: milliseconds since the game host started; KSN_CRASH_BOXES: the
// file every box's text is added to; KSN_CRASH_FULL_DISK: the settings file's disk is full.
TEST(CrashFilterChild, FailsOnRequest) {
  const auto mode = env_value("KSN_CRASH_CHILD");
  if (!mode) GTEST_SKIP() << "started by CrashFilter.EndsWithCode3AndAReport";
  install_crash_handlers();
  set_message_answerer([boxes = env_value("KSN_CRASH_BOXES").value_or("")](const std::string& text, unsigned) {
    std::ofstream(path_from_text(boxes), std::ios::app | std::ios::binary) << "box: " << text << "\n";
    return answer_no;
  });
  // As the entry shows the settings warning.
  set_settings_warning_box([](const std::string& text) { show_message(text, box_ok | box_icon_warning | box_topmost); });
  if (env_value("KSN_CRASH_FULL_DISK")) {
    set_write_fault_for_tests([](const std::filesystem::path& path) {
      return path.filename() == "config.ini" ? disk_full_error() : std::error_code();
    });
  }
  game_start_tick = system_tick_ms() - std::strtoull(env_value("KSN_CRASH_AGE").value_or("0").c_str(), nullptr, 10);
  if (*mode == "terminate") std::terminate();
  if (*mode == "present" || *mode == "present-code") {
    start_failing_present_side(*mode == "present-code");
    Sleep(30000);
    FAIL() << "the failed frame did not end the process";
  }
  if (env_value("KSN_TEST_CRASH")) start_crash_test_thread();
  Sleep(30000);
  FAIL() << "the crash test thread did not end the process";
}

struct CrashCase {
  const char* mode;
  const char* age_ms;
  const char* line;  // the report's second line up to the module's offset
  bool resets_launcher;
  bool full_disk = false;  // the settings file cannot be written
};

class CrashFilter : public testing::TestWithParam<CrashCase> {};

TEST_P(CrashFilter, EndsWithCode3AndAReport) {
  const CrashCase& c = GetParam();
  test::TempDir data;
  test::ScopedEnv appdata("APPDATA", data.text());
  config_set("launcher", "skip");
  test::ScopedEnv child("KSN_CRASH_CHILD", c.mode);
  test::ScopedEnv age("KSN_CRASH_AGE", c.age_ms);
  test::ScopedEnv crash("KSN_TEST_CRASH", "1");
  const std::string boxes = data.file("boxes.txt");
  test::ScopedEnv boxes_file("KSN_CRASH_BOXES", boxes);
  test::ScopedEnv full_disk("KSN_CRASH_FULL_DISK", c.full_disk ? std::optional<std::string_view>("1") : std::nullopt);
  const std::wstring exe = to_wide(module_file_name());
  std::wstring command = L"\"" + exe + L"\" --gtest_filter=CrashFilterChild.*";
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(test::start_process(exe, command, 0, nullptr, process));
  ASSERT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  EXPECT_EQ(code, 3u) << c.mode;

  std::string text = test::read_file(data.path() / "tidewell" / "crash.txt");
  std::erase(text, '\r');
  const std::string exe_name = module_file_name().substr(module_file_name().find_last_of("\\/") + 1);
  const std::string fault = "\n" + std::string(c.line) + ", at " + exe_name + "+0x";
  ASSERT_THAT(text, HasSubstr(fault));
  EXPECT_THAT(text, StartsWith(crash_version_line()));
  EXPECT_EQ(config_get("launcher"), c.resets_launcher && !c.full_disk ? "" : "skip")
      << c.mode << " after " << c.age_ms << " ms";
  // One box, the crash's own: what it says of the launcher is what was stored.
  std::string shown = test::read_text(path_from_text(boxes));
  EXPECT_EQ(shown.find("box: "), 0u) << shown;
  EXPECT_EQ(shown.find("box: ", 1), std::string::npos) << shown;
  EXPECT_EQ(shown.find("The launcher opens the next time") != std::string::npos, c.resets_launcher && !c.full_disk)
      << shown;
  EXPECT_EQ(shown.find("hold Shift while the program starts") != std::string::npos, c.resets_launcher && c.full_disk)
      << shown;

  // The offset lies inside the program's image.
  const std::size_t at = text.find(fault) + fault.size();
  const unsigned long long offset = std::strtoull(text.c_str() + at, nullptr, 16);
  const auto* base = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  EXPECT_GT(offset, 0u);
  EXPECT_LT(offset, nt->OptionalHeader.SizeOfImage);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CrashFilter,
    testing::Values(CrashCase{"fault", "40000", "The program crashed, code 0xC0000005", false},
                    CrashCase{"fault", "10000", "The program crashed, code 0xC0000005", true},
                    CrashCase{"fault", "10000", "The program crashed, code 0xC0000005", true, true},
                    CrashCase{"terminate", "40000", "The program ended on an unhandled error, code 0xE0000001",
                              false},
                    CrashCase{"present", "40000",
                              "The program ended on an unhandled error (the present thread stopped: the device "
                              "was removed), code 0xE0000001",
                              false},
                    CrashCase{"present-code", "40000",
                              "The program ended on an unhandled error (the present thread stopped: Present "
                              "failed: 0x887A0006 DXGI_ERROR_DEVICE_HUNG), code 0xE0000001",
                              false}));

}  // namespace
}  // namespace ksn
