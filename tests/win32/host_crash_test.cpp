// A program with the crash filter installed, as the entry installs it: with KSN_TEST_CRASH its
// crash-test thread faults, and the process ends with code 3 after writing a report that names
// the access violation and an address inside the program's own file.
//
// The faulting program is this test program itself, started again to run only the child test.

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "data/process.hpp"
#include "data/text_convert.hpp"
#include "host/crash_report.hpp"
#include "host/dialogs.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace ksn {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

TEST(CrashFilterChild, FaultsOnRequest) {
  if (!env_value("KSN_CRASH_CHILD")) GTEST_SKIP() << "started by CrashFilter.ATestCrashEndsWithCode3AndAReport";
  install_crash_handlers();
  set_message_answerer([](const std::string&, unsigned) { return answer_no; });
  if (env_value("KSN_TEST_CRASH")) start_crash_test_thread();
  Sleep(30000);
  FAIL() << "the crash test thread did not end the process";
}

TEST(CrashFilter, ATestCrashEndsWithCode3AndAReport) {
  test::TempDir data;
  test::ScopedEnv appdata("APPDATA", data.text());
  test::ScopedEnv child("KSN_CRASH_CHILD", "1");
  test::ScopedEnv crash("KSN_TEST_CRASH", "1");
  const std::wstring exe = to_wide(module_file_name());
  std::wstring command = L"\"" + exe + L"\" --gtest_filter=CrashFilterChild.*";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                             &process));
  ASSERT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  EXPECT_EQ(code, 3u);

  std::string text = test::read_file(data.path() / "tidewell" / "crash.txt");
  std::erase(text, '\r');
  const std::string exe_name = module_file_name().substr(module_file_name().find_last_of("\\/") + 1);
  const std::string fault = "\nThe program crashed, code 0xC0000005, at " + exe_name + "+0x";
  ASSERT_THAT(text, HasSubstr(fault));
  EXPECT_THAT(text, StartsWith("tidewell dev (64-bit)\n"));

  // The offset lies inside the program's image.
  const std::size_t at = text.find(fault) + fault.size();
  const unsigned long long offset = std::strtoull(text.c_str() + at, nullptr, 16);
  const auto* base = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  EXPECT_GT(offset, 0u);
  EXPECT_LT(offset, nt->OptionalHeader.SizeOfImage);
}

}  // namespace
}  // namespace ksn
