// The crash report's text and file, the message box that tells the user about it, and the fault
// line of a structured exception.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/hresult_text.hpp"
#include "data/text_path.hpp"
#include "host/crash_report.hpp"
#include "host/dialogs.hpp"
#include "launcher/update_check.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "vm/vm.hpp"

namespace ksn {
namespace {

constexpr std::string_view closing =
    "Please send this file with a description of what you were doing: " KSN_TEST_ISSUE_TRACKER "\n";

// The file's text with the line ends of a text-mode file on Windows made plain again.
// A failure a thread names: a standard exception by its own text, a failed call by its result code
// in hexadecimal and the code's name (the digits alone for a code without one), anything else as
// an error of no known kind; the terminate handler's description carries it in brackets.
TEST(CrashReport, AFailureIsNamedByItsTextOrItsResultCode) {
  const auto text_of = [](auto thrown) {
    try {
      throw thrown;
    } catch (...) {
      return error_text(std::current_exception());
    }
  };
  EXPECT_EQ(text_of(std::runtime_error("the device was removed")), "the device was removed");
  EXPECT_EQ(text_of(HresultError("Present", 0x887A0006u)), "Present failed: 0x887A0006 DXGI_ERROR_DEVICE_HUNG");
  EXPECT_EQ(text_of(HresultError("Map", 0x80040123u)), "Map failed: 0x80040123");
  EXPECT_EQ(text_of(42), "an error of no known kind");
  EXPECT_EQ(error_text(nullptr), "no error");
  EXPECT_EQ(hresult_text(0x887A0005u), "0x887A0005 DXGI_ERROR_DEVICE_REMOVED");
  EXPECT_EQ(hresult_text(0x087A0001u), "0x087A0001 DXGI_STATUS_OCCLUDED");
  EXPECT_EQ(unhandled_error_description("the present thread stopped: x"),
            "The program ended on an unhandled error (the present thread stopped: x)");
  EXPECT_EQ(unhandled_error_description(""), "The program ended on an unhandled error");
}

// Answers every box with one button and keeps what it was asked.
struct Boxes {
  std::vector<std::pair<std::string, unsigned>> asked;
  explicit Boxes(int answer) {
    set_message_answerer([this, answer](const std::string& text, unsigned type) {
      asked.emplace_back(text, type);
      return answer;
    });
  }
  ~Boxes() { set_message_answerer(nullptr); }
};

TEST(CrashReport, WithoutAScriptMachineItHasThreeLines) {
  EXPECT_EQ(crash_report_text("The game could not start: x", nullptr),
            crash_version_line() + "The game could not start: x\n" + std::string(closing));
  // Before the fix, the report named the issues of another repository than the updater's.
  EXPECT_EQ(std::string(KSN_TEST_ISSUE_TRACKER), "https://github.com/" + std::string(project_repository()) + "/issues");
}

TEST(CrashReport, ShowsTheTickAndTheLast30PrintedLines) {
  VM vm;
  vm.tick = 1234;
  for (int i = 1; i <= 45; ++i) vm.print("line " + std::to_string(i));
  std::string expected = crash_version_line() + "boom\nscript tick 1234\n";
  for (int i = 16; i <= 45; ++i) expected += "out: line " + std::to_string(i) + "\n";
  expected += closing;
  EXPECT_EQ(crash_report_text("boom", &vm), expected);

  // A log that another holder keeps locked is left out rather than waited for.
  std::unique_lock lock(vm.print_mutex);
  EXPECT_EQ(crash_report_text("boom", &vm), crash_version_line() + "boom\nscript tick 1234\n" + std::string(closing));
}

TEST(CrashReport, LandsInTheSettingsFolderWithTheSystemSeparators) {
  test::TempDir data{"data-\xC3\xA9"};
  test::ScopedEnv appdata("APPDATA", data.text());
  VM vm;
  vm.print("hello");
  live_vm = &vm;
  const std::string path = write_crash_report("A script stopped the game: E");
  live_vm = nullptr;
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path_from_text(path), data.path() / "tidewell" / "crash.txt");
  // One kind of separator throughout: the system's.
  EXPECT_TRUE(path.find('/') == std::string::npos || path.find('\\') == std::string::npos) << path;
  EXPECT_EQ(test::read_text(path_from_text(path)),
            crash_version_line() + "A script stopped the game: E\nscript tick 0\nout: hello\n" + std::string(closing));
  // A later report replaces it.
  write_crash_report("second");
  EXPECT_THAT(test::read_text(path_from_text(path)), testing::StartsWith(crash_version_line() + "second\n"));
}

TEST(CrashReport, WithoutADataFolderItLandsInTheWorkingFolder) {
  test::ScopedEnv appdata("APPDATA", std::nullopt);
  const std::string path = write_crash_report("m");
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.substr(2), "crash.txt");
  EXPECT_THAT(test::read_text(path_from_text(path)), testing::StartsWith(crash_version_line() + "m\n"));
  std::filesystem::remove(path_from_text(path));
}

TEST(CrashReportBox, OffersTheFolderWhenThereIsAReport) {
  Boxes boxes(answer_no);
  show_crash_report("The program stopped unexpectedly.", "C:\\data\\crash.txt");
  ASSERT_EQ(boxes.asked.size(), 1u);
  EXPECT_EQ(boxes.asked[0].first,
            "The program stopped unexpectedly.\n\nA report of what happened was saved in:\nC:\\data\\crash.txt\n\n"
            "Open that folder?");
  EXPECT_EQ(boxes.asked[0].second, box_yes_no | box_icon_error | box_topmost);

  show_crash_report("Stopped.", "");
  ASSERT_EQ(boxes.asked.size(), 2u);
  EXPECT_EQ(boxes.asked[1].first,
            "Stopped.\n\nA report could not be saved: the program's data folder cannot be written.");
  EXPECT_EQ(boxes.asked[1].second, box_ok | box_icon_error | box_topmost);
}

TEST(FaultMessage, NamesTheCodeTheModuleAndTheOffset) {
  EXPECT_EQ(fault_message("The program crashed", 0xC0000005, "kestrin.exe", 0x1A2B),
            "The program crashed, code 0xC0000005, at kestrin.exe+0x1A2B");
  EXPECT_EQ(fault_message("The program ended on an unhandled error", 0xE0000001, "?", 0),
            "The program ended on an unhandled error, code 0xE0000001, at ?+0x0");
  EXPECT_EQ(fault_message(std::string(700, 'x'), 1, "m", 2).size(), 599u);
}

}  // namespace
}  // namespace ksn
