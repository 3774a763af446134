// The importer's progress window and the off-window runner of the Windows setup dialogs: a close
// request becomes a cancel, a quit request is passed on to the message loop, and the thread's other
// windows are disabled meanwhile. The English patch added again beside the user's files and a
// junction, on the Windows file system. Nothing here waits for a user: no dialog is opened.

#include <windows.h>

#include <winioctl.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "data/settings_store.hpp"
#include "data/text_convert.hpp"
#include "data/text_path.hpp"
#include "launcher/english_patch.hpp"
#include "launcher/file_ops.hpp"
#include "launcher/setup_dialogs_win32.hpp"
#include "own_window.hpp"
#include "support/launcher_setup_fixture.hpp"

namespace ksn {
namespace {

// A visible top-level window of this thread, standing in for the launcher.
class LauncherStandIn {
 public:
  LauncherStandIn() {
    window_ = CreateWindowExW(0, L"STATIC", L"launcher", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100, nullptr,
                              nullptr, GetModuleHandleW(nullptr), nullptr);
  }
  ~LauncherStandIn() { DestroyWindow(window_); }
  HWND window() const { return window_; }

 private:
  HWND window_;
};

TEST(ImportProgressWin32, CloseCancelsQuitIsPassedOn) {
  LauncherStandIn launcher;
  ASSERT_NE(launcher.window(), nullptr);
  auto dialogs = make_windows_setup_dialogs(nullptr);
  {
    auto progress = dialogs->open_import_progress("Kestrin: importing the game");
    HWND window = test::own_window(L"KestrinImport");
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(IsWindowEnabled(launcher.window()));
    EXPECT_EQ(progress->show(10, "KESTRIN.IMG\n0.00 of 1.00 GB", "Kestrin: importing the game, 10 %"), ProgressRequest::none);
    wchar_t title[128] = {};
    GetWindowTextW(window, title, 128);
    EXPECT_STREQ(title, L"Kestrin: importing the game, 10 %");

    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(progress->show(20, "x", "y"), ProgressRequest::cancel);
    EXPECT_TRUE(IsWindow(window));  // the close request only asks; the import ends it

    PostQuitMessage(7);
    EXPECT_EQ(progress->show(30, "x", "y"), ProgressRequest::quit);
  }
  EXPECT_EQ(test::own_window(L"KestrinImport"), nullptr);
  EXPECT_TRUE(IsWindowEnabled(launcher.window()));
  MSG message;
  bool quit = false;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      quit = true;
      EXPECT_EQ(message.wParam, 7u);
    }
  }
  EXPECT_TRUE(quit);
}

TEST(SetupDialogsWin32, WorkRunsOnAnotherThreadWithTheWindowsDisabled) {
  LauncherStandIn launcher;
  auto dialogs = make_windows_setup_dialogs(nullptr);
  const std::thread::id window_thread = std::this_thread::get_id();
  std::thread::id work_thread;
  bool enabled_meanwhile = true;
  dialogs->run_off_window([&] {
    work_thread = std::this_thread::get_id();
    enabled_meanwhile = IsWindowEnabled(launcher.window()) != FALSE;
  });
  EXPECT_NE(work_thread, window_thread);
  EXPECT_NE(work_thread, std::thread::id());
  EXPECT_FALSE(enabled_meanwhile);
  EXPECT_TRUE(IsWindowEnabled(launcher.window()));
}

// A folder's full path with backslashes, as a reparse point names its target.
std::wstring full_path(const std::string& folder) {
  const std::wstring wide = to_wide(folder);
  wchar_t full[MAX_PATH * 2] = {};
  const DWORD length = GetFullPathNameW(wide.c_str(), MAX_PATH * 2, full, nullptr);
  std::wstring path = length > 0 && length < MAX_PATH * 2 ? std::wstring(full, length) : wide;
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  return path;
}

// A junction at link leading to target, made as "mklink /J" makes it: an empty folder given a
// mount-point reparse point through FSCTL_SET_REPARSE_POINT. False when the file system refuses.
bool make_junction(const std::string& link, const std::string& target) {
  const std::wstring at = full_path(link);
  if (!CreateDirectoryW(at.c_str(), nullptr)) return false;
  HANDLE folder = CreateFileW(at.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder == INVALID_HANDLE_VALUE) {
    RemoveDirectoryW(at.c_str());
    return false;
  }
  const std::wstring print = full_path(target);
  const std::wstring substitute = L"\\??\\" + print;
  // The mount-point layout: tag, data length, reserved; then the offsets and lengths of the two
  // names in bytes, and the names, each ended by a null character that the lengths leave out.
  const std::size_t names = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
  std::vector<unsigned char> data(8 + 8 + names);
  auto put16 = [&](std::size_t at_byte, std::size_t value) {
    const auto v = static_cast<std::uint16_t>(value);
    std::memcpy(data.data() + at_byte, &v, 2);
  };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(data.data(), &tag, 4);
  put16(4, 8 + names);
  put16(8, 0);
  put16(10, substitute.size() * sizeof(wchar_t));
  put16(12, (substitute.size() + 1) * sizeof(wchar_t));
  put16(14, print.size() * sizeof(wchar_t));
  std::memcpy(data.data() + 16, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
  std::memcpy(data.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), print.c_str(),
              (print.size() + 1) * sizeof(wchar_t));
  DWORD returned = 0;
  const BOOL made = DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, data.data(), static_cast<DWORD>(data.size()), nullptr,
                                    0, &returned, nullptr);
  const DWORD error = made ? 0 : GetLastError();
  CloseHandle(folder);
  if (!made) RemoveDirectoryW(at.c_str());
  SetLastError(error);
  return made != FALSE;
}

// A file's bytes, or "(missing)".
std::string contents(const std::string& path) {
  if (GetFileAttributesW(full_path(path).c_str()) == INVALID_FILE_ATTRIBUTES) return "(missing)";
  return test::read_file(path_from_text(path));
}

bool is_reparse_point(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(full_path(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Under Wine, the Unix name of a Windows path whose last part need not exist yet; empty elsewhere.
std::string wine_unix_name(const std::string& path) {
  using UnixName = char*(CDECL*)(LPCWSTR);
  auto unix_name = reinterpret_cast<UnixName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unix_name == nullptr) return {};
  const std::wstring full = full_path(path);
  const std::size_t cut = full.find_last_of(L'\\');
  if (cut == std::wstring::npos) return {};
  char* parent = unix_name(full.substr(0, cut).c_str());
  if (parent == nullptr) return {};
  std::string name = std::string(parent) + "/" + to_utf8(full.substr(cut + 1));
  HeapFree(GetProcessHeap(), 0, parent);
  return name;
}

// Starts a Unix program of /bin under Wine, which runs it as a Unix process. Its handle cannot be
// waited for, so the caller waits for what it makes.
void start_unix(const wchar_t* program, const std::vector<std::string>& arguments) {
  std::wstring command = program;
  for (const std::string& argument : arguments) command += L" \"" + to_wide(argument) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const std::wstring exe = std::wstring(L"Z:\\bin\\") + program;
  if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) return;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

// Wine (8.0) makes no reparse points: FSCTL_SET_REPARSE_POINT answers ERROR_NOT_SUPPORTED, and
// CreateSymbolicLinkW answers success without making anything. It shows a Unix symbolic link to a
// folder as a folder with a reparse point, which is what a junction is to the program, so under
// Wine the junction is that. Its way back out is Unix's too: Wine removes no such link.
struct FolderLink {
  std::string path;
  std::string made_as;
  bool make(const std::string& at, const std::string& target) {
    path = at;
    if (make_junction(at, target)) {
      made_as = "junction";
    } else if (GetLastError() == ERROR_NOT_SUPPORTED && !wine_unix_name(at).empty()) {
      start_unix(L"ln", {"-s", wine_unix_name(target), wine_unix_name(at)});
      made_as = "Unix symbolic link (Wine makes no junction)";
      wait_for([&] { return is_reparse_point(at); });
    }
    return !made_as.empty() && is_reparse_point(at);
  }
  ~FolderLink() {
    if (made_as == "junction") {
      RemoveDirectoryW(full_path(path).c_str());
    } else if (!made_as.empty()) {
      start_unix(L"rm", {wine_unix_name(path)});
      wait_for([&] { return GetFileAttributesW(full_path(path).c_str()) == INVALID_FILE_ATTRIBUTES; });
    }
  }
  // Polls for the Unix program's result, for at most half a minute.
  template <typename Done>
  static void wait_for(Done done) {
    for (int i = 0; i < 600 && !done(); ++i) Sleep(50);
  }
};

// Before the mend, adding the patch again swapped the whole language folder and removed the old
// one with a removal that went through junctions: the user's notes, and the files of the folder the
// junction leads to, were gone.
TEST(EnglishPatchWin32, AddingAgainKeepsTheUsersFilesAndDoesNotFollowAJunction) {
  test::SetupEnvironment environment;
  const test::TempDir dir("patch junction");
  dir.write("game/KESTRIN.IMG", "the game's own image");
  const std::string root = dir.file("game");
  const std::string image = "english image";
  dir.write("patch/KESTRIN.IMG", image);
  dir.write("patch/SCENARIO.CPK", "english scenario");
  dir.write("patch/graph/GRAPH.CPK", "english graph");
  test::ScriptedDialogs dialogs;
  SetupContext setup{dialogs, system_file_ops(), test::table_of(test::digest_of(image) + " KESTRIN.IMG Halvane+ English v1.1\n")};
  dialogs.answers = {BoxAnswer::ok};
  dialogs.picks = {dir.file("patch")};
  ASSERT_TRUE(add_english_patch(root, setup));

  const std::string lang = root + "/lang/en/extracted";
  dir.write("game/lang/en/extracted/notes.txt", "the user's notes");
  dir.write("game/lang/en/extracted/graph/mine.png", "the user's picture");
  // The folder the junction leads to holds files of the patch's names, which must not be written.
  dir.write("elsewhere/keep.txt", "kept");
  dir.write("elsewhere/KESTRIN.IMG", "the user's other image");
  dir.write("elsewhere/graph/GRAPH.CPK", "the user's other graph");
  const std::string junction = lang + "/linked";
  FolderLink link;
  ASSERT_TRUE(link.make(junction, dir.file("elsewhere"))) << "no folder link could be made: " << GetLastError();
  RecordProperty("folder_link", link.made_as);
  std::printf("the folder link is a %s\n", link.made_as.c_str());
  ASSERT_EQ(contents(junction + "/keep.txt"), "kept") << "the junction does not lead there";

  dir.write("patch/KESTRIN.IMG", "english image v2");
  SetupContext again{dialogs, system_file_ops(), test::table_of(test::digest_of(std::string("english image v2")) +
                                                                 " KESTRIN.IMG Halvane+ English v1.1\n")};
  dialogs.answers = {BoxAnswer::ok};
  dialogs.picks = {dir.file("patch")};
  config_set("lang", "ja");
  ASSERT_TRUE(add_english_patch(root, again)) << (dialogs.boxes.empty() ? "" : dialogs.boxes.back().text);

  EXPECT_EQ(contents(lang + "/KESTRIN.IMG"), "english image v2");
  EXPECT_EQ(contents(lang + "/SCENARIO.CPK"), "english scenario");
  EXPECT_EQ(contents(lang + "/graph/GRAPH.CPK"), "english graph");
  EXPECT_EQ(config_get("lang"), "en");
  EXPECT_EQ(contents(lang + "/notes.txt"), "the user's notes");
  EXPECT_EQ(contents(lang + "/graph/mine.png"), "the user's picture");
  EXPECT_TRUE(is_reparse_point(junction)) << "the junction itself was removed or replaced";
  EXPECT_EQ(contents(dir.file("elsewhere/keep.txt")), "kept");
  EXPECT_EQ(contents(dir.file("elsewhere/KESTRIN.IMG")), "the user's other image");
  EXPECT_EQ(contents(dir.file("elsewhere/graph/GRAPH.CPK")), "the user's other graph");
  for (const char* leftover : {"/KESTRIN.IMG.new", "/KESTRIN.IMG.old", "/SCENARIO.CPK.old", "/graph/GRAPH.CPK.old"}) {
    EXPECT_EQ(GetFileAttributesW(full_path(lang + leftover).c_str()), INVALID_FILE_ATTRIBUTES) << leftover;
  }
}

}  // namespace
}  // namespace ksn
