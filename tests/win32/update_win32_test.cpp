// The updater on the real Windows API against a server on the loopback address that each test
// starts and stops: downloads through WinHTTP, refusals that change nothing, and the whole update
// of a folder from tools/package's output with the running program moved aside and restarted.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "data/file_bytes.hpp"
#include "data/folders.hpp"
#include "data/text_path.hpp"
#include "launcher/update_check.hpp"
#include "launcher/update_install.hpp"
#include "loopback_server.hpp"
#include "support/scoped_env.hpp"
#include "support/start_process_win32.hpp"
#include "support/temp_dir.hpp"

namespace ksn {
namespace {

namespace fs = std::filesystem;
using test::LoopbackServer;
using test::Route;
using test::ScopedEnv;
using test::TempDir;
using Snapshot = std::map<std::string, Bytes>;

Snapshot snapshot(const fs::path& folder) {
  Snapshot s;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    std::string name = text_from_path(fs::relative(e.path(), folder).generic_wstring());
    s[e.is_directory() ? name + "/" : name] = e.is_directory() ? "" : test::read_file(e.path());
  }
  return s;
}

fs::path beside_test(std::string_view name) { return path_from_text(join_path(exe_folder(), name)); }

Bytes release_file(std::string_view name) {
  auto bytes = read_whole_file(beside_test("update-release") / path_from_text(name));
  if (!bytes) throw std::runtime_error("tools/package made no " + std::string(name));
  return *bytes;
}

TEST(Win32Update, DownloadsThroughWinHttp) {
  LoopbackServer server;
  const std::string big(3 << 20, 'b');
  server.route("/f", {200, "hello"});
  server.route("/big", {200, big});
  server.route("/cut", {200, std::string(200000, 'c'), 70000});
  server.route("/err", {503, "busy"});
  // A plain request is never sent on elsewhere, not even by a redirect from the loopback server.
  server.route("/away", {302, "", std::string::npos, "Location: http://example.invalid/f\r\n"});
  server.route("/repos/brightmoor/tidewell/releases/latest", {200, R"({"id":1,"tag_name":"v0.3.0","name":"x"})"});
  struct Case {
    std::string url;
    std::string body;
    std::string error;
  } cases[] = {
      {server.base() + "/f", "hello", ""},
      {server.base() + "/big", big, ""},
      {server.base() + "/missing", "", "the server answered 404"},
      {server.base() + "/err", "", "the server answered 503"},
      {server.base() + "/cut", "", "the download was cut off"},
      {server.base() + "/away", "", "the server answered 302"},
      // The server speaks no TLS: the secure request fails rather than falling back.
      {"https" + server.base().substr(4) + "/f", "", "no connection"},
      {"http://127.0.0.1:1/f", "", "no connection"},
      {"http://example.invalid/f", "", "the address is not secure"},
  };
  for (const auto& c : cases) {
    std::string error;
    std::string body = http_get(c.url, error);
    EXPECT_TRUE(body == c.body) << c.url << ": " << body.size() << " bytes";
    EXPECT_EQ(error, c.error) << c.url;
  }
  ScopedEnv no_tag("KSN_UPDATE_TEST_TAG", std::nullopt);
  EXPECT_EQ(fetch_latest_tag(system_http_connector(), {server.base(), server.base()}, "v0.2.2"), "v0.3.0");
}

UpdateServices services(const TempDir& dir, const LoopbackServer& server) {
  return {dir.text(), server.base() + "/rel/", [](std::string_view url, std::string& error) { return http_get(url, error); },
          &system_install_files(), ""};
}

TEST(Win32Update, RefusalsLeaveTheFolderAsItWas) {
  const Bytes sums = release_file("SHA256SUMS.txt");
  const Bytes zip = release_file("tidewell-windows-x64.zip");
  Bytes tampered = zip;
  tampered[tampered.size() / 2] ^= 1;
  struct Case {
    const char* what;
    Route sums, zip;
    std::string message;
  } cases[] = {
      {"tampered archive", {200, sums}, {200, tampered}, "The download did not match its checksum, so it was not installed."},
      {"archive cut off", {200, sums}, {200, zip, zip.size() / 3}, "The update could not be downloaded (the download was cut off)."},
      {"server error", {500, "no"}, {200, zip}, "The update could not be downloaded (the server answered 500)."},
  };
  for (const auto& c : cases) {
    LoopbackServer server;
    server.route("/rel/SHA256SUMS.txt", c.sums);
    server.route("/rel/tidewell-windows-x64.zip", c.zip);
    TempDir dir("update");
    dir.write("kestrin.exe", "old program");
    const Snapshot before = snapshot(dir.path());
    EXPECT_EQ(install_update(services(dir, server), [](const std::string&) {}), c.message) << c.what;
    EXPECT_EQ(snapshot(dir.path()), before) << c.what;
  }
}

// Waits until every process of the job has ended; false after a minute.
bool wait_for_job(HANDLE job) {
  for (int i = 0; i < 600; ++i) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
    if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info, nullptr)) return false;
    if (info.ActiveProcesses == 0) return true;
    Sleep(100);  // another process's life, not this test's timing
  }
  return false;
}

// Starts the program file with the arguments inside job and waits for it and all it started.
bool run_in_job(const fs::path& exe, const std::wstring& arguments) {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (!job) return false;
  std::wstring command = L"\"" + exe.native() + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
  PROCESS_INFORMATION info{};
  bool ok = test::start_process(exe.native(), command, CREATE_SUSPENDED, nullptr, info);
  if (ok) {
    ok = AssignProcessToJobObject(job, info.hProcess);
    ResumeThread(info.hThread);
    ok = WaitForSingleObject(info.hProcess, 60000) == WAIT_OBJECT_0 && ok && wait_for_job(job);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }
  CloseHandle(job);
  return ok;
}

TEST(Win32Update, InstallsThePackagedReleaseAndRestarts) {
  LoopbackServer server;
  server.route("/rel/SHA256SUMS.txt", {200, release_file("SHA256SUMS.txt")});
  server.route("/rel/tidewell-windows-x64.zip", {200, release_file("tidewell-windows-x64.zip")});
  ScopedEnv base("KSN_UPDATE_BASE", server.base() + "/rel/");

  // A folder with a space and characters outside the ANSI code page; the old program is the helper
  // with bytes appended, so that the new one can be told from it.
  TempDir dir("update folder \xC3\xB1 \xE6\x97\xA5");
  const Bytes helper = *read_whole_file(beside_test(KSN_UPDATE_HELPER));
  dir.write("kestrin.exe", helper + "old copy");
  dir.write("portable.txt", "");
  dir.write("portable-data/save/slot.old", "a save of the user's");
  const fs::path program = dir.path() / L"kestrin.exe";

  ASSERT_TRUE(run_in_job(program, L"install v9.9.9"));
  Snapshot after = snapshot(dir.path());
  EXPECT_EQ(after["install-result.txt"], "installed");
  EXPECT_EQ(after["started.txt"], "started") << "the restarted program did not run";
  EXPECT_TRUE(after["kestrin.exe"] == helper) << "the program was not replaced";
  EXPECT_EQ(after.count("gamecontrollerdb.txt"), 1u);

  // The restart may have come while the old program still ran; the next start clears the rest.
  fs::remove(dir.path() / L"started.txt");
  ASSERT_TRUE(run_in_job(program, L""));
  after = snapshot(dir.path());
  EXPECT_EQ(after["started.txt"], "started");
  EXPECT_EQ(after.count("kestrin.exe.old") + after.count("gamecontrollerdb.txt.old") + after.count("update-leftovers.txt"), 0u);
  EXPECT_EQ(after["portable-data/save/slot.old"], "a save of the user's");
  EXPECT_EQ(after["portable.txt"], "");
}

// Before the fix, a program renamed by its user got a kestrin.exe beside it and restarted its old
// file, which then offered the same update at every start.
TEST(Win32Update, ARenamedProgramIsReplacedUnderItsOwnName) {
  LoopbackServer server;
  server.route("/rel/SHA256SUMS.txt", {200, release_file("SHA256SUMS.txt")});
  server.route("/rel/tidewell-windows-x64.zip", {200, release_file("tidewell-windows-x64.zip")});
  ScopedEnv base("KSN_UPDATE_BASE", server.base() + "/rel/");
  TempDir dir("update renamed");
  const Bytes helper = *read_whole_file(beside_test(KSN_UPDATE_HELPER));
  dir.write("Kestrin (2).exe", helper + "old copy");
  const fs::path program = dir.path() / L"Kestrin (2).exe";

  ASSERT_TRUE(run_in_job(program, L"install v9.9.9"));
  Snapshot after = snapshot(dir.path());
  EXPECT_EQ(after["install-result.txt"], "installed");
  EXPECT_EQ(after["started.txt"], "started") << "the restarted program did not run";
  EXPECT_TRUE(after["Kestrin (2).exe"] == helper) << "the running file was not replaced";
  EXPECT_EQ(after.count("kestrin.exe"), 0u);
}

}  // namespace
}  // namespace ksn
