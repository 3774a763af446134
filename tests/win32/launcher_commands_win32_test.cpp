// The launcher's commands under Wine, each driven by messages while run_launcher's own loop runs:
// the Pad mapping dialog, Delete copy, the download of a new version from a local server, a change
// of DPI, the Ctrl keys that switch tabs, and the shortcuts (made, offered once, and re-pointed only
// when they are the program's own). Every message box is answered by the test, from a list.

#include <windows.h>

#include <commctrl.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "data/file_identity.hpp"
#include "data/folders.hpp"
#include "data/settings_store.hpp"
#include "data/text_convert.hpp"
#include "data/text_path.hpp"
#include "data/write_error.hpp"
#include "graphics/png_writer.hpp"
#include "input/gamepad.hpp"
#include "launcher/game_icon.hpp"
#include "launcher/launcher_layout.hpp"
#include "launcher/launcher_tree.hpp"
#include "launcher/launcher_win32.hpp"
#include "launcher/setup_dialogs_win32.hpp"
#include "support/launcher_setup_fixture.hpp"
#include "launcher/update_install.hpp"
#include "launcher_driver.hpp"
#include "loopback_server.hpp"
#include "support/game_folder_writer.hpp"
#include "support/scoped_env.hpp"
#include "support/zip_writer.hpp"

namespace ksn {
namespace {

namespace fs = std::filesystem;
using test::check_done;
using test::Driver;
using test::launcher_window;
using test::window_text;

struct Box {
  std::string text;
  unsigned type;
};

// Answers every box from a list (an unexpected box is answered No and recorded) and keeps them all.
struct Boxes {
  std::deque<int> answers;
  std::vector<Box> shown;
  Boxes() {
    set_launcher_answerer([this](const std::string& text, unsigned type) {
      shown.push_back({text, type});
      if (answers.empty()) return IDNO;
      const int answer = answers.front();
      answers.pop_front();
      return answer;
    });
  }
  ~Boxes() { set_launcher_answerer(nullptr); }
  std::string list() const {
    std::string all;
    for (const Box& box : shown) all += "[" + box.text + "] ";
    return all;
  }
};

// The launcher's settings through config.ini of the test's own data folder; no update check unless
// asked for.
LauncherHost config_host(std::string updates = "off") {
  LauncherHost host;
  host.get = [updates](const std::string& key) { return key == "updates" ? updates : config_get(key); };
  host.set = [](const std::string& key, const std::string& value) { config_set(key, value); };
  return host;
}

struct LauncherRun {
  test::SetupEnvironment environment;
  test::ScopedEnv position{"KSN_LAUNCHER_POS", "0,0"};
  test::ScopedEnv tab{"KSN_LAUNCHER_TAB", std::nullopt};
  test::TempDir dir{"launcher commands"};
  Boxes boxes;
  Driver steps;

  std::string run(const std::string& root, LauncherHost& host) {
    std::string chosen;
    steps.run([&] { chosen = run_launcher(GetModuleHandleW(nullptr), root, host); });
    return chosen;
  }
  void close_when_done() {
    steps.add([] { return PostMessageW(launcher_window(), WM_COMMAND, 2, 0) != FALSE; });
  }
};

HWND pad_dialog() { return test::own_window(L"KestrinPad"); }

void set_text(HWND window, const std::string& text) { SetWindowTextW(window, to_wide(text).c_str()); }

TEST(LauncherCommandsWin32, PadMappingSavesValidLinesOnceAndRefusesOthers) {
  LauncherRun r;
  test::ScopedEnv dpi("KSN_LAUNCHER_DPI", "96");
  const std::string root = test::write_game_folder(r.dir, "game");
  LauncherHost host = config_host();
  const std::string line = "03000000de280000ff11000001000000,Test Pad,a:b0,b:b1,platform:Windows,";
  struct Save {
    std::string text;
    bool stays_open;
    std::string box;
    unsigned icon;
  };
  const std::vector<Save> saves = {
      {"not a mapping", true,
       "Line 1 is not a mapping: it should start with the pad's 32-digit code, then its name, then entries such as a:b0.",
       MB_ICONWARNING},
      {"# a comment\n" + line + "\r\nshort,line", true,
       "Line 3 is not a mapping: it should start with the pad's 32-digit code, then its name, then entries such as a:b0.",
       MB_ICONWARNING},
      {line, false, "Saved. The pad is used the next time the game starts.", MB_ICONINFORMATION},
      {"\n" + line + "\n", false, "Those mappings were already saved.", MB_ICONINFORMATION},
  };
  bool owner_disabled = true;
  bool picture = false;
  r.steps.add([] { return launcher_window() != nullptr && check_done(launcher_window()); });
  for (std::size_t i = 0; i < saves.size(); ++i) {
    const Save& save = saves[i];
    if (i == 0 || !saves[i - 1].stays_open) {
      r.steps.add([] { return PostMessageW(launcher_window(), WM_COMMAND, 19, 0) != FALSE; });
      r.steps.add([&] {
        if (pad_dialog() == nullptr) return false;
        owner_disabled = owner_disabled && !IsWindowEnabled(launcher_window());
        return true;
      });
    }
    if (i == 0) {
      r.steps.add([&] {
        picture = test::save_window_png(pad_dialog(), "launcher_pad_mapping.png");
        return true;
      });
    }
    r.steps.add([&, i] {
      const std::size_t before = r.boxes.shown.size();
      set_text(GetDlgItem(pad_dialog(), 20), saves[i].text);
      SendMessageW(pad_dialog(), WM_COMMAND, 1, 0);
      EXPECT_EQ(r.boxes.shown.size(), before + 1) << i;
      if (r.boxes.shown.size() == before + 1) {
        EXPECT_EQ(r.boxes.shown.back().text, saves[i].box) << i;
        EXPECT_EQ(r.boxes.shown.back().type, MB_OK | saves[i].icon) << i;
      }
      EXPECT_EQ(pad_dialog() != nullptr, saves[i].stays_open) << i;
      return true;
    });
    if (!save.stays_open) r.steps.add([] { return pad_dialog() == nullptr && IsWindowEnabled(launcher_window()); });
  }
  // Cancel keeps nothing of what was typed.
  r.steps.add([] { return PostMessageW(launcher_window(), WM_COMMAND, 19, 0) != FALSE; });
  r.steps.add([] { return pad_dialog() != nullptr; });
  r.steps.add([&] {
    set_text(GetDlgItem(pad_dialog(), 20), "03000000de280000ff22000001000000,Other Pad,a:b0,");
    return PostMessageW(pad_dialog(), WM_COMMAND, 2, 0) != FALSE;
  });
  r.steps.add([] { return pad_dialog() == nullptr && IsWindowEnabled(launcher_window()); });
  r.close_when_done();
  r.run(root, host);

  EXPECT_EQ(r.steps.failure, "");
  EXPECT_TRUE(owner_disabled) << "the launcher stayed enabled under the dialog";
  EXPECT_TRUE(picture) << "the dialog's picture is blank";
  EXPECT_EQ(r.boxes.shown.size(), saves.size()) << r.boxes.list();
  std::string saved = test::read_file(path_from_text(gamecontrollerdb_path()));
  std::erase(saved, '\r');
  EXPECT_EQ(saved, line + "\n");
}

TEST(LauncherCommandsWin32, DeleteCopyAsksRemovesOnlyTheCopysFilesAndForgetsTheRoot) {
  // Before the fix Delete copy removed the whole folder, the player's files in it too.
  LauncherRun r;
  test::ScopedEnv dpi("KSN_LAUNCHER_DPI", "96");
  const std::string copy = game_copy_folder();
  ASSERT_FALSE(copy.empty());
  // An earlier version's copy: the game's files and the record naming the folder they came from.
  const std::string source = test::write_game_folder(r.dir, "source");
  test::write_game_folder(r.environment.local(), "tidewell/game");
  r.environment.local().write("tidewell/game/copied-from.txt", source + "\n");
  // The player's file, and a folder of theirs reached from inside the copy through a link.
  r.environment.local().write("tidewell/game/sound/mine.at9", "the player's music");
  const std::string kept = r.dir.write("user's own/keep.txt", "the user's file");
  const std::wstring link = to_wide(test::native(copy + "/linked"));
  const bool linked = CreateSymbolicLinkW(link.c_str(), to_wide(test::native(r.dir.file("user's own"))).c_str(),
                                          SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0 &&
                      is_link_entry(path_from_text(copy + "/linked"));
  if (!linked) std::printf("no folder link could be made here; the removal is checked without one\n");
  config_set("root", copy);
  LauncherHost host = config_host();
  const std::string question = "Delete the copy of the game in:\n" + copy +
                               "\n\nYour saves and settings are kept. You can copy the game again from your own folder.";
  std::wstring checked_before;
  bool kept_after_no = false;
  r.steps.add([&] { return launcher_window() != nullptr && check_done(launcher_window()); });
  r.steps.add([&] {
    checked_before = window_text(GetDlgItem(launcher_window(), 23));
    r.boxes.answers = {IDNO};
    SendMessageW(launcher_window(), WM_COMMAND, 12, 0);
    std::error_code ec;
    kept_after_no = fs::exists(path_from_text(copy + "/KESTRIN.IMG"), ec);
    r.boxes.answers = {IDYES, IDOK};
    SendMessageW(launcher_window(), WM_COMMAND, 12, 0);
    return true;
  });
  // The check runs again, on no folder at all.
  r.steps.add([&] {
    const std::wstring text = window_text(GetDlgItem(launcher_window(), 23));
    return !text.empty() && text != checked_before;
  });
  r.steps.add([&] {
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(launcher_window(), 1))) << "Start game without a folder";
    // Enter while Start game is disabled starts nothing.
    SendMessageW(launcher_window(), WM_COMMAND, 1, 0);
    EXPECT_NE(launcher_window(), nullptr);
    return true;
  });
  std::vector<std::string> left;
  bool link_left = false;
  r.steps.add([&] {
    // What Delete copy kept, and then, with that gone too, no copy is there.
    for (const auto& entry : fs::recursive_directory_iterator(path_from_text(copy))) {
      left.push_back(text_from_path(entry.path().lexically_relative(path_from_text(copy)).generic_u8string()));
    }
    link_left = is_link_entry(path_from_text(copy + "/linked"));
    remove_tree_without_following(copy);
    SendMessageW(launcher_window(), WM_COMMAND, 12, 0);
    return true;
  });
  r.close_when_done();
  r.run(copy, host);

  EXPECT_EQ(r.steps.failure, "");
  EXPECT_TRUE(kept_after_no);
  std::erase(left, "linked");
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"sound", "sound/mine.at9"}));
  EXPECT_EQ(link_left, linked);
  EXPECT_EQ(test::read_file(path_from_text(kept)), "the user's file");
  EXPECT_EQ(config_get("root"), "");
  ASSERT_EQ(r.boxes.shown.size(), 4u) << r.boxes.list();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(r.boxes.shown[i].text, question);
    EXPECT_EQ(r.boxes.shown[i].type, static_cast<unsigned>(MB_YESNO | MB_DEFBUTTON2 | MB_ICONQUESTION));
  }
  EXPECT_EQ(r.boxes.shown[2].text,
            "The copy of the game was deleted. The files in " + copy + " that this program did not put there were kept.");
  EXPECT_EQ(r.boxes.shown[2].type, static_cast<unsigned>(MB_OK | MB_ICONINFORMATION));
  EXPECT_EQ(r.boxes.shown[3].text, "There is no copy of the game in the program's own folder.");
  EXPECT_EQ(r.boxes.shown[3].type, static_cast<unsigned>(MB_OK | MB_ICONINFORMATION));
}

// A folder that is no game: the copy finder runs once, its find shows as a header button, and the
// button takes that copy, which is checked and started.
// Before the fix, a check that failed left the user on whatever tab was open, away from the rows
// that say what is wrong; and a check started again after the English patch was added kept the
// old rows and their scroll until the new result came.
TEST(LauncherCommandsWin32, AFailedCheckShowsTheGameFilesTabAndANewCheckStartsEmpty) {
  LauncherRun r;
  test::ScopedEnv dpi("KSN_LAUNCHER_DPI", "96");
  test::ScopedEnv display_tab("KSN_LAUNCHER_TAB", "2");
  r.dir.write("not a game/readme.txt", "no game here");
  const std::string folder = r.dir.file("not a game");
  LauncherHost host = config_host();
  host.add_patch = [](const std::string&) { return true; };
  int tab_after_check = -1;
  std::wstring rows_before;
  std::wstring rows_when_started_again = L"untouched";
  bool picture = false;
  r.steps.add([&] {
    HWND window = launcher_window();
    if (window == nullptr) return false;
    rows_before = window_text(GetDlgItem(window, 23));
    return !rows_before.empty();
  });
  r.steps.add([&] {
    HWND window = launcher_window();
    tab_after_check = test::selected_tab(window);
    // The error's long message wrapped on the tab, the prompt below it, the header's two lines.
    picture = test::save_window_png(window, "launcher_failed_check.png");
    // The handler starts the check again and returns before its result can arrive.
    SendMessageW(window, WM_COMMAND, 16, 0);
    rows_when_started_again = window_text(GetDlgItem(window, 23));
    return true;
  });
  r.steps.add([&] { return !window_text(GetDlgItem(launcher_window(), 23)).empty(); });
  r.close_when_done();
  r.run(folder, host);

  EXPECT_EQ(r.steps.failure, "");
  EXPECT_EQ(tab_after_check, 0);
  EXPECT_NE(rows_before.find(L"Game data"), std::wstring::npos) << to_utf8(rows_before);
  EXPECT_EQ(rows_when_started_again, L"");
  EXPECT_TRUE(picture);
  EXPECT_TRUE(r.boxes.shown.empty()) << r.boxes.list();
}

// A rebuild (here: the interface language chosen) makes the check list again with its rows; its
// first paint hides the scroll bar, which widens it. Before the mend only the strip the bar had
// covered was painted again: the rows wrapped for the wider list showed in that strip beside the
// rows wrapped for the narrower one ("...will run with   of"), as a user saw it when the check had
// ended before the window was first painted.
TEST(LauncherCommandsWin32, TheCheckListShowsWhatAWholePaintDraws) {
  LauncherRun r;
  test::ScopedEnv dpi("KSN_LAUNCHER_DPI", "96");
  const std::string game = test::write_game_folder(r.dir, "game");
  // A sound row whose message wraps at another word in the list with and without its scroll bar.
  fs::remove(path_from_text(game) / "sound" / "SOUND.CPK");
  fs::remove(path_from_text(game) / "sound" / "SYSSE1.ACB");
  LauncherHost host = config_host();
  std::vector<std::uint8_t> shown;
  std::vector<std::uint8_t> whole;
  int w = 0;
  int h = 0;
  r.steps.add([] { return launcher_window() != nullptr && check_done(launcher_window()); });
  r.steps.add([] {
    HWND window = launcher_window();
    HWND languages = GetDlgItem(window, 101);
    SendMessageW(languages, CB_SETCURSEL, 1, 0);
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(101, CBN_SELCHANGE), reinterpret_cast<LPARAM>(languages));
    return true;
  });
  r.steps.add([&] {
    HWND list = GetDlgItem(launcher_window(), 23);
    shown = test::shown_rgb(list, w, h);
    int w2 = 0;
    int h2 = 0;
    whole = test::window_rgb(list, w2, h2);
    if (w2 != w || h2 != h) whole.clear();
    if (shown != whole && !shown.empty()) write_png(test::output_file("launcher_check_list_as_shown.png"), shown, w, h);
    return true;
  });
  r.close_when_done();
  r.run(game, host);

  EXPECT_EQ(r.steps.failure, "");
  ASSERT_FALSE(shown.empty());
  EXPECT_TRUE(shown == whole) << "the check list shows a stale paint (launcher_check_list_as_shown.png)";
  EXPECT_TRUE(r.boxes.shown.empty()) << r.boxes.list();
}

TEST(LauncherCommandsWin32, AFoundCopyIsOfferedAndTaken) {
  LauncherRun r;
  test::ScopedEnv dpi("KSN_LAUNCHER_DPI", "96");
  r.dir.write("not a game/readme.txt", "no game here");
  const std::string good = test::write_game_folder(r.dir, "found copy");
  LauncherHost host = config_host();
  std::atomic<int> finds{0};
  host.find_copies = [&finds, good] {
    ++finds;
    return std::vector<std::string>{good};
  };
  std::vector<std::string> used;
  host.use_dropped = [&used](const std::string& path) {
    used.push_back(path);
    return path;
  };
  std::wstring offered;
  bool hidden_after = false;
  r.steps.add([] {
    HWND found = launcher_window() != nullptr ? GetDlgItem(launcher_window(), 21) : nullptr;
    return found != nullptr && IsWindowVisible(found);
  });
  r.steps.add([&] {
    offered = window_text(GetDlgItem(launcher_window(), 21));
    SendMessageW(launcher_window(), WM_COMMAND, 21, 0);
    return true;
  });
  r.steps.add([] { return check_done(launcher_window()); });
  r.steps.add([&] {
    hidden_after = !IsWindowVisible(GetDlgItem(launcher_window(), 21));
    return PostMessageW(launcher_window(), WM_COMMAND, 1, 0) != FALSE;
  });
  const std::string chosen = r.run(r.dir.file("not a game"), host);

  EXPECT_EQ(r.steps.failure, "");
  EXPECT_EQ(offered, to_wide(found_copy_text(good)));
  EXPECT_EQ(used, std::vector<std::string>{good});
  EXPECT_TRUE(hidden_after);
  EXPECT_EQ(chosen, good);
  EXPECT_EQ(finds.load(), 1);
  EXPECT_TRUE(r.boxes.shown.empty()) << r.boxes.list();
}

// A release whose archive does not match its checksum: the download runs on its thread, the Start
// button waits meanwhile, a second press does nothing, and the failure is shown with the offer of
// the download page; the launcher stays open and nothing is installed.
TEST(LauncherCommandsWin32, GetTheNewVersionDownloadsOnceAndShowsTheFailure) {
  LauncherRun r;
  test::ScopedEnv dpi("KSN_LAUNCHER_DPI", "96");
  test::LoopbackServer server;
  server.route("/rel/SHA256SUMS.txt", {200, std::string(64, '0') + "  tidewell-windows-x64.zip\n"});
  server.route("/rel/tidewell-windows-x64.zip", {200, "PK\x03\x04 not the release"});
  test::ScopedEnv tag("KSN_UPDATE_TEST_TAG", "v9.9.9");
  test::ScopedEnv base("KSN_UPDATE_BASE", server.base() + "/rel/");
  const std::string root = test::write_game_folder(r.dir, "game");
  LauncherHost host = config_host("on");
  HWND update = nullptr;
  std::wstring offered;
  std::wstring while_downloading;
  bool start_while_downloading = true;
  std::size_t boxes_after_second_press = 0;
  std::vector<std::string> opened;
  set_launcher_opener([&](const std::string& url) { opened.push_back(url); });
  r.steps.add([&] {
    HWND window = launcher_window();
    if (window == nullptr || !check_done(window)) return false;
    update = GetDlgItem(window, 18);
    return update != nullptr && IsWindowVisible(update);
  });
  r.steps.add([&] {
    offered = window_text(update);
    r.boxes.answers = {IDYES, IDYES};
    SendMessageW(launcher_window(), WM_COMMAND, 18, 0);
    // The thread's posts are not handled before this step returns.
    while_downloading = window_text(update);
    start_while_downloading = IsWindowEnabled(GetDlgItem(launcher_window(), 1)) != FALSE;
    SendMessageW(launcher_window(), WM_COMMAND, 18, 0);
    boxes_after_second_press = r.boxes.shown.size();
    return true;
  });
  r.steps.add([&] { return r.boxes.shown.size() == 2 && IsWindowEnabled(GetDlgItem(launcher_window(), 1)); });
  r.steps.add([&] {
    EXPECT_EQ(window_text(update), L"Get the new version, v9.9.9");
    return true;
  });
  r.close_when_done();
  const std::string chosen = r.run(root, host);
  set_launcher_opener(nullptr);

  EXPECT_EQ(r.steps.failure, "");
  EXPECT_EQ(chosen, "");
  // Before the fix, Yes opened the page of another repository than the one the updater asks.
  EXPECT_EQ(opened, std::vector<std::string>{"https://github.com/brightmoor/tidewell/releases/latest"});
  EXPECT_EQ(offered, L"Get the new version, v9.9.9");
  EXPECT_EQ(while_downloading, L"Downloading...");
  EXPECT_FALSE(start_while_downloading);
  EXPECT_EQ(boxes_after_second_press, 1u);
  ASSERT_EQ(r.boxes.shown.size(), 2u) << r.boxes.list();
  EXPECT_EQ(r.boxes.shown[0].text, "Download and install v9.9.9 now? The program restarts when it is done.");
  EXPECT_EQ(r.boxes.shown[0].type, static_cast<unsigned>(MB_YESNO | MB_ICONQUESTION));
  EXPECT_EQ(r.boxes.shown[1].text,
            "The download did not match its checksum, so it was not installed.\n\nOpen the download page instead?");
  EXPECT_EQ(r.boxes.shown[1].type, static_cast<unsigned>(MB_YESNO | MB_ICONWARNING));
}

// A release that cannot be written for a full disk: the failure names the disk and the program's
// folder, and no download page is offered, since a download by hand would meet the same disk.
TEST(LauncherCommandsWin32, AFullDiskOffersNoDownloadPage) {
  LauncherRun r;
  test::ScopedEnv dpi("KSN_LAUNCHER_DPI", "96");
  const Bytes zip = test::zip_archive({{.name = "tidewell/kestrin.exe", .contents = "new program"}});
  test::LoopbackServer server;
  server.route("/rel/SHA256SUMS.txt", {200, sha256_bytes(zip) + "  tidewell-windows-x64.zip\n"});
  server.route("/rel/tidewell-windows-x64.zip", {200, zip});
  test::ScopedEnv tag("KSN_UPDATE_TEST_TAG", "v9.9.9");
  test::ScopedEnv base("KSN_UPDATE_BASE", server.base() + "/rel/");
  const std::string root = test::write_game_folder(r.dir, "game");
  // Every write in the program's folder meets a full disk, so nothing of the test program changes.
  const std::filesystem::path program_folder = path_from_text(exe_folder());
  set_write_fault_for_tests([program_folder](const std::filesystem::path& path) {
    return path.parent_path() == program_folder ? disk_full_error() : std::error_code();
  });
  LauncherHost host = config_host("on");
  std::vector<std::string> opened;
  set_launcher_opener([&](const std::string& url) { opened.push_back(url); });
  r.steps.add([&] {
    HWND window = launcher_window();
    if (window == nullptr || !check_done(window)) return false;
    HWND update = GetDlgItem(window, 18);
    return update != nullptr && IsWindowVisible(update);
  });
  r.steps.add([&] {
    r.boxes.answers = {IDYES, IDYES};
    SendMessageW(launcher_window(), WM_COMMAND, 18, 0);
    return true;
  });
  r.steps.add([&] { return r.boxes.shown.size() == 2 && IsWindowEnabled(GetDlgItem(launcher_window(), 1)); });
  r.close_when_done();
  const std::string chosen = r.run(root, host);
  set_launcher_opener(nullptr);
  set_write_fault_for_tests(nullptr);

  EXPECT_EQ(r.steps.failure, "");
  EXPECT_TRUE(opened.empty());
  ASSERT_EQ(r.boxes.shown.size(), 2u) << r.boxes.list();
  EXPECT_EQ(r.boxes.shown[1].text,
            "The update could not be written to the program's folder, " + exe_folder() + ": the disk is full.");
  EXPECT_EQ(r.boxes.shown[1].type, static_cast<unsigned>(MB_OK | MB_ICONWARNING));
}

RECT window_rect(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  return rect;
}

int height_of(HWND window) {
  const RECT rect = window_rect(window);
  return rect.bottom - rect.top;
}

bool same_rect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// A move to a monitor of 120 DPI: the window takes the suggested rectangle and every control is
// made again at the new size, on the same tab and with the same check rows. While KSN_LAUNCHER_DPI
// holds a DPI, the message changes nothing.
TEST(LauncherCommandsWin32, ADpiChangeLaysTheWindowOutAgain) {
  LauncherRun r;
  test::ScopedEnv unforced("KSN_LAUNCHER_DPI", std::nullopt);
  const std::string root = test::write_game_folder(r.dir, "game");
  LauncherHost host = config_host();
  std::wstring rows_before;
  RECT suggested{};
  RECT after{};
  RECT after_forced{};
  int start_before = 0;
  int start_after = 0;
  int start_after_forced = 0;
  int tab_after = -1;
  std::wstring rows_after;
  bool picture = false;
  std::optional<test::ScopedEnv> forced;
  r.steps.add([] { return launcher_window() != nullptr && check_done(launcher_window()); });
  r.steps.add([&] {
    HWND window = launcher_window();
    test::select_tab(window, 2);
    rows_before = window_text(GetDlgItem(window, 23));
    start_before = height_of(GetDlgItem(window, 1));
    const RECT now = window_rect(window);
    suggested = {now.left + 10, now.top + 5, now.left + 10 + (now.right - now.left) * 5 / 4,
                 now.top + 5 + (now.bottom - now.top) * 5 / 4};
    SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(120, 120), reinterpret_cast<LPARAM>(&suggested));
    return true;
  });
  r.steps.add([&] {
    HWND window = launcher_window();
    after = window_rect(window);
    start_after = height_of(GetDlgItem(window, 1));
    tab_after = test::selected_tab(window);
    rows_after = window_text(GetDlgItem(window, 23));
    test::select_tab(window, 0);
    picture = test::save_window_png(window, "launcher_dpi_120.png");
    forced.emplace("KSN_LAUNCHER_DPI", "96");
    RECT bigger{0, 0, 2000, 1400};
    SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(192, 192), reinterpret_cast<LPARAM>(&bigger));
    after_forced = window_rect(window);
    start_after_forced = height_of(GetDlgItem(window, 1));
    return true;
  });
  r.close_when_done();
  r.run(root, host);
  forced.reset();

  EXPECT_EQ(r.steps.failure, "");
  EXPECT_EQ(start_before, scale_dip(48, launcher_dpi(nullptr)));
  EXPECT_TRUE(same_rect(after, suggested));
  EXPECT_EQ(start_after, scale_dip(48, 120));
  EXPECT_EQ(tab_after, 2);
  EXPECT_EQ(rows_after, rows_before);
  EXPECT_TRUE(picture);
  EXPECT_TRUE(same_rect(after_forced, suggested)) << "a forced DPI follows the message";
  EXPECT_EQ(start_after_forced, start_after);
}

// Keys held while a key-down is posted: the thread's key state, which the loop reads.
void hold_keys(bool ctrl, bool shift) {
  BYTE keys[256] = {};
  GetKeyboardState(keys);
  keys[VK_CONTROL] = keys[VK_LCONTROL] = ctrl ? 0x80 : 0;
  keys[VK_SHIFT] = keys[VK_LSHIFT] = shift ? 0x80 : 0;
  SetKeyboardState(keys);
}

TEST(LauncherCommandsWin32, CtrlTabAndCtrlDigitsSwitchTabsInTheMessageLoop) {
  LauncherRun r;
  test::ScopedEnv dpi("KSN_LAUNCHER_DPI", "96");
  const std::string root = test::write_game_folder(r.dir, "game");
  LauncherHost host = config_host();
  struct Case {
    bool ctrl;
    bool shift;
    WPARAM key;
    bool to_a_control;  // else to the launcher window itself
    int from;
    int to;
  };
  const Case cases[] = {
      {true, false, VK_TAB, true, 0, 1},
      {true, false, VK_TAB, true, 3, 0},
      {true, true, VK_TAB, true, 0, 3},
      {true, true, VK_TAB, true, 2, 1},
      {true, false, '2', true, 0, 1},
      {true, false, '4', true, 1, 3},
      {true, false, '1', true, 3, 0},
      {true, false, '5', true, 2, 2},          // four tabs: no fifth
      {true, false, VK_NUMPAD2, true, 0, 0},   // only the digits above the letters
      {false, false, '2', true, 0, 0},
      {true, false, VK_TAB, false, 0, 0},      // the window itself: an ordinary key
  };
  std::vector<int> landed;
  std::vector<bool> focused, active;
  r.steps.add([] { return launcher_window() != nullptr && check_done(launcher_window()); });
  for (const Case& c : cases) {
    r.steps.add([&r, c] {
      HWND window = launcher_window();
      test::select_tab(window, c.from);
      hold_keys(c.ctrl, c.shift);
      HWND target = c.to_a_control ? GetDlgItem(window, 1) : window;
      return PostMessageW(target, WM_KEYDOWN, c.key, 1) != FALSE;
    });
    r.steps.add([&] {
      HWND window = launcher_window();
      hold_keys(false, false);
      landed.push_back(test::selected_tab(window));
      focused.push_back(GetFocus() == GetDlgItem(window, 22));
      // Another program's window on the shared test display can take activation, and a thread
      // whose window is not active has no keyboard focus at all.
      active.push_back(GetActiveWindow() == window);
      return true;
    });
  }
  r.close_when_done();
  r.run(root, host);
  hold_keys(false, false);

  EXPECT_EQ(r.steps.failure, "");
  ASSERT_EQ(landed.size(), std::size(cases));
  for (std::size_t i = 0; i < landed.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(landed[i], c.to) << "case " << i;
    if (c.to != c.from && active[i]) {
      EXPECT_TRUE(focused[i]) << "case " << i << ": the tab control has no focus";
    }
  }
}

// One registry value of the user, put back as it was (or removed again) when the test ends.
class SavedValue {
 public:
  SavedValue(const wchar_t* key, const wchar_t* value) : value_(value) {
    if (RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key_, nullptr) !=
        ERROR_SUCCESS) {
      key_ = nullptr;
      return;
    }
    DWORD size = sizeof(old_);
    had_ = RegQueryValueExW(key_, value_, nullptr, &type_, reinterpret_cast<BYTE*>(old_), &size) == ERROR_SUCCESS;
    size_ = size;
  }
  ~SavedValue() {
    if (key_ == nullptr) return;
    if (had_) {
      RegSetValueExW(key_, value_, 0, type_, reinterpret_cast<const BYTE*>(old_), size_);
    } else {
      RegDeleteValueW(key_, value_);
    }
    RegCloseKey(key_);
  }
  SavedValue(const SavedValue&) = delete;
  SavedValue& operator=(const SavedValue&) = delete;
  void set(const std::wstring& text) {
    if (key_ == nullptr) return;
    RegSetValueExW(key_, value_, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }

 private:
  const wchar_t* value_;
  HKEY key_ = nullptr;
  bool had_ = false;
  DWORD type_ = 0;
  DWORD size_ = 0;
  wchar_t old_[1024] = {};
};

// The shell's Desktop and Programs folders moved into the test's own folders while it runs, so that
// no link lands in the machine's own places: the user's shell folder entry, which the shell reads
// for the folder's path, names the test's folder meanwhile, and the shell's cache of the resolved
// path is put back afterwards too.
class KnownFolderAside {
 public:
  KnownFolderAside(REFKNOWNFOLDERID id, const wchar_t* value, const std::string& folder)
      : id_(id),
        entry_(L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders", value),
        cache_(L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", value) {
    fs::create_directories(path_from_text(folder));
    entry_.set(to_wide(test::native(folder)));
  }
  std::wstring now() const {
    PWSTR path = nullptr;
    std::wstring result;
    if (SUCCEEDED(SHGetKnownFolderPath(id_, 0, nullptr, &path)) && path != nullptr) result = path;
    CoTaskMemFree(path);
    return result;
  }

 private:
  const KNOWNFOLDERID& id_;
  SavedValue entry_;
  SavedValue cache_;
};

struct Link {
  std::string target;
  std::string arguments;
  std::string folder;
  std::string icon = {};
  std::string description = {};
};

bool write_test_link(const std::string& file, const Link& link) {
  IShellLinkW* shell = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&shell)))) {
    return false;
  }
  shell->SetPath(to_wide(link.target).c_str());
  shell->SetArguments(to_wide(link.arguments).c_str());
  shell->SetWorkingDirectory(to_wide(link.folder).c_str());
  shell->SetDescription(L"made by someone else");
  IPersistFile* persist = nullptr;
  bool saved = false;
  if (SUCCEEDED(shell->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)))) {
    saved = SUCCEEDED(persist->Save(to_wide(file).c_str(), TRUE));
    persist->Release();
  }
  shell->Release();
  return saved;
}

std::optional<Link> read_test_link(const std::string& file) {
  IShellLinkW* shell = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&shell)))) {
    return std::nullopt;
  }
  std::optional<Link> link;
  IPersistFile* persist = nullptr;
  if (SUCCEEDED(shell->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)))) {
    if (SUCCEEDED(persist->Load(to_wide(file).c_str(), STGM_READ))) {
      wchar_t target[MAX_PATH] = {};
      wchar_t arguments[1024] = {};
      wchar_t folder[MAX_PATH] = {};
      wchar_t icon[MAX_PATH] = {};
      wchar_t description[1024] = {};
      int index = 0;
      shell->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH);
      shell->GetArguments(arguments, 1024);
      shell->GetWorkingDirectory(folder, MAX_PATH);
      shell->GetIconLocation(icon, MAX_PATH, &index);
      shell->GetDescription(description, 1024);
      link = Link{to_utf8(target), to_utf8(arguments), to_utf8(folder), to_utf8(icon), to_utf8(description)};
    }
    persist->Release();
  }
  shell->Release();
  return link;
}

std::string own_program() {
  wchar_t buffer[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  return to_utf8(buffer);
}

std::string folder_of(const std::string& path) { return path.substr(0, path.find_last_of("\\/")); }

std::string name_of(const std::string& path) { return path.substr(path.find_last_of("\\/") + 1); }

std::string lower_text(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The caller keeps its own data folders (test::SetupEnvironment) alive around it.
struct Shortcuts {
  test::TempDir places{"shell places"};
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  KnownFolderAside desktop{FOLDERID_Desktop, L"Desktop", places.file("Desktop")};
  KnownFolderAside programs{FOLDERID_Programs, L"Programs", places.file("Programs")};
  std::string desktop_link = to_utf8(desktop.now()) + "\\Kestrin.lnk";
  std::string programs_link = to_utf8(programs.now()) + "\\Kestrin.lnk";
  ~Shortcuts() {
    if (SUCCEEDED(com)) CoUninitialize();
  }
  bool aside() const {
    return fs::equivalent(path_from_text(to_utf8(desktop.now())), places.path() / "Desktop") &&
           fs::equivalent(path_from_text(to_utf8(programs.now())), places.path() / "Programs");
  }
};

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path_from_text(path), ec);
}

TEST(LauncherCommandsWin32, DesktopShortcutMakesBothLinksWithTheGamesIcon) {
  Shortcuts s;
  ASSERT_TRUE(s.aside()) << "the shell's folders could not be moved aside";
  LauncherRun r;
  test::ScopedEnv dpi("KSN_LAUNCHER_DPI", "96");
  const std::string root = test::write_game_folder(r.dir, "game");
  // The writer's icon0.png is noise; the game's own picture here is a real one.
  const std::vector<std::uint8_t> picture(4 * 16 * 16, 200);
  write_png_rgba(r.dir.file("game/sce_sys/icon0.png"), picture, 16, 16);
  LauncherHost host = config_host();
  const std::string icon = game_icon_path();
  r.steps.add([] { return launcher_window() != nullptr && check_done(launcher_window()); });
  r.steps.add([] {
    SendMessageW(launcher_window(), WM_COMMAND, 17, 0);
    return true;
  });
  r.close_when_done();
  r.run(root, host);

  EXPECT_EQ(r.steps.failure, "");
  ASSERT_EQ(r.boxes.shown.size(), 1u) << r.boxes.list();
  EXPECT_EQ(r.boxes.shown[0].text, "Kestrin is now on the desktop and in the Start menu.");
  EXPECT_EQ(r.boxes.shown[0].type, static_cast<unsigned>(MB_OK | MB_ICONINFORMATION));
  const std::string program = own_program();
  for (const std::string& file : {s.desktop_link, s.programs_link}) {
    const std::optional<Link> link = read_test_link(file);
    ASSERT_TRUE(link) << file;
    EXPECT_EQ(lower_text(link->target), lower_text(program)) << file;
    EXPECT_EQ(lower_text(link->folder), lower_text(folder_of(program))) << file;
    EXPECT_EQ(link->arguments, "") << file;
    EXPECT_EQ(lower_text(link->icon), lower_text(icon)) << file;
    EXPECT_EQ(link->description, "Play Kestrin (tidewell)") << file;
  }
}

// At start only the program's own shortcuts follow it when it has moved: the same program name in
// its own working folder and without arguments. Links the user changed or another program made, and
// links that already name this program, stay as they are; a link that is not there is not made.
TEST(LauncherCommandsWin32, RefreshRepointsOnlyTheProgramsOwnShortcuts) {
  test::SetupEnvironment environment;
  Shortcuts s;
  ASSERT_TRUE(s.aside()) << "the shell's folders could not be moved aside";
  test::TempDir old_place("old place");
  const std::string program = own_program();
  const std::string moved = old_place.write(name_of(program), "the program before it moved");
  const std::string other = old_place.write("notepad.exe", "another program");
  struct Case {
    const char* what;
    Link link;
    bool repointed;
  };
  const Case cases[] = {
      {"moved program", {moved, "", folder_of(moved)}, true},
      {"arguments the user added", {moved, "--root D:\\games", folder_of(moved)}, false},
      {"another working folder", {moved, "", old_place.text() + "\\elsewhere"}, false},
      {"another program", {other, "", folder_of(other)}, false},
      {"this program in other letters", {lower_text(program), "", folder_of(program)}, false},
  };
  for (const Case& c : cases) {
    fs::remove(path_from_text(s.programs_link));
    ASSERT_TRUE(write_test_link(s.desktop_link, c.link)) << c.what;
    const Bytes before = test::read_file(path_from_text(s.desktop_link));
    refresh_shortcuts("");
    const std::optional<Link> after = read_test_link(s.desktop_link);
    ASSERT_TRUE(after) << c.what;
    if (c.repointed) {
      EXPECT_EQ(lower_text(after->target), lower_text(program)) << c.what;
      EXPECT_EQ(lower_text(after->folder), lower_text(folder_of(program))) << c.what;
      EXPECT_EQ(after->description, "Play Kestrin (tidewell)") << c.what;
    } else {
      EXPECT_TRUE(test::read_file(path_from_text(s.desktop_link)) == before) << c.what << ": the link was rewritten";
    }
    EXPECT_FALSE(exists(s.programs_link)) << c.what << ": a missing link was made";
  }
}

// The question after a game folder is set up comes once per user; Yes makes both links.
TEST(LauncherCommandsWin32, TheShortcutOfferAsksOnceAndYesMakesTheLinks) {
  test::SetupEnvironment environment;
  Shortcuts s;
  ASSERT_TRUE(s.aside()) << "the shell's folders could not be moved aside";
  Boxes boxes;
  test::TempDir dir("shortcut offer");
  const std::string root = test::write_game_folder(dir, "game");
  const std::string question =
      "Put a shortcut to Kestrin on the desktop and in the Start menu?\n\nYou can also make them later in General, "
      "Desktop shortcut.";

  boxes.answers = {IDNO};
  offer_desktop_shortcut(root);
  ASSERT_EQ(boxes.shown.size(), 1u) << boxes.list();
  EXPECT_EQ(boxes.shown[0].text, question);
  EXPECT_EQ(boxes.shown[0].type, static_cast<unsigned>(MB_YESNO | MB_ICONQUESTION));
  EXPECT_EQ(config_get("shortcut_offered"), "1");
  EXPECT_FALSE(exists(s.desktop_link));
  offer_desktop_shortcut(root);
  EXPECT_EQ(boxes.shown.size(), 1u) << "asked twice: " << boxes.list();

  config_set("shortcut_offered", "");
  boxes.answers = {IDYES};
  offer_desktop_shortcut(root);
  EXPECT_EQ(boxes.shown.size(), 2u) << boxes.list();
  EXPECT_TRUE(exists(s.desktop_link));
  EXPECT_TRUE(exists(s.programs_link));
}

// The system's dialogs of this thread as they come up: each is seen once, with its owner and
// whether the launcher could still be clicked, then closed as the user would (No where there is a
// No button, else Cancel).
struct SeenDialog {
  HWND owner;
  bool launcher_enabled;
  std::wstring text;
};

std::vector<SeenDialog>& seen_dialogs() {
  static std::vector<SeenDialog> seen;
  return seen;
}

BOOL CALLBACK close_a_dialog(HWND window, LPARAM) {
  wchar_t name[32] = {};
  GetClassNameW(window, name, 32);
  if (std::wstring(name) != L"#32770" || !IsWindowVisible(window) || GetPropW(window, L"ksn-seen") != nullptr) return TRUE;
  SetPropW(window, L"ksn-seen", reinterpret_cast<HANDLE>(1));
  std::wstring text;
  for (HWND child = GetWindow(window, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    text += window_text(child) + L"|";
  }
  HWND launcher = launcher_window();
  seen_dialogs().push_back({GetWindow(window, GW_OWNER), launcher != nullptr && IsWindowEnabled(launcher) != FALSE, text});
  PostMessageW(window, WM_COMMAND, GetDlgItem(window, IDNO) != nullptr ? IDNO : IDCANCEL, 0);
  return TRUE;
}

void CALLBACK watch_dialogs(HWND, UINT, UINT_PTR, DWORD) { EnumThreadWindows(GetCurrentThreadId(), close_a_dialog, 0); }

// The setup flows that the launcher's commands run (here inside Choose game folder) show their
// boxes, the folder dialog and the shortcut question as the system's own dialogs, owned by the
// launcher window, which cannot be clicked while one is up; outside run_launcher there is no owner.
TEST(LauncherCommandsWin32, SetupDialogsAreOwnedByTheLauncherWindow) {
  test::SetupEnvironment environment;
  test::ScopedEnv position("KSN_LAUNCHER_POS", "0,0");
  test::ScopedEnv dpi("KSN_LAUNCHER_DPI", "96");
  test::ScopedEnv tab("KSN_LAUNCHER_TAB", std::nullopt);
  test::TempDir dir("owned dialogs");
  const std::string root = test::write_game_folder(dir, "game");
  set_launcher_answerer(nullptr);
  seen_dialogs().clear();
  EXPECT_EQ(current_launcher_window(), nullptr);

  LauncherHost host = config_host();
  HWND owner_in_command = nullptr;
  HWND launcher_in_command = nullptr;
  std::string picked = "not asked";
  bool shortcut_marked = false;
  host.choose_folder = [&] {
    owner_in_command = current_launcher_window();
    launcher_in_command = launcher_window();
    auto dialogs = make_windows_setup_dialogs(nullptr);
    dialogs->show_message(BoxKind::information, "An owned message.");
    picked = dialogs->pick_folder("An owned folder dialog");
    ask_for_shortcuts(root, false, [&] { shortcut_marked = true; });
    return std::string();
  };
  bool enabled_after = false;
  Driver steps;
  steps.add([] { return launcher_window() != nullptr && IsWindowVisible(launcher_window()); });
  steps.add([] {
    SendMessageW(launcher_window(), WM_COMMAND, 11, 0);
    return true;
  });
  steps.add([&] {
    enabled_after = IsWindowEnabled(launcher_window()) != FALSE;
    return PostMessageW(launcher_window(), WM_COMMAND, 2, 0) != FALSE;
  });
  const UINT_PTR watcher = SetTimer(nullptr, 0, 50, watch_dialogs);
  steps.run([&] { run_launcher(GetModuleHandleW(nullptr), root, host); });
  KillTimer(nullptr, watcher);

  EXPECT_EQ(steps.failure, "");
  ASSERT_NE(launcher_in_command, nullptr);
  EXPECT_EQ(owner_in_command, launcher_in_command);
  EXPECT_EQ(current_launcher_window(), nullptr);
  EXPECT_EQ(picked, "");
  EXPECT_TRUE(shortcut_marked);
  // The message, the folder dialog and the shortcut question, in that order.
  ASSERT_EQ(seen_dialogs().size(), 3u);
  for (std::size_t i = 0; i < seen_dialogs().size(); ++i) {
    const SeenDialog& dialog = seen_dialogs()[i];
    EXPECT_EQ(dialog.owner, launcher_in_command) << i << ": " << to_utf8(dialog.text);
    EXPECT_FALSE(dialog.launcher_enabled) << i << ": " << to_utf8(dialog.text);
  }
  EXPECT_NE(seen_dialogs()[0].text.find(L"An owned message."), std::wstring::npos) << to_utf8(seen_dialogs()[0].text);
  EXPECT_NE(seen_dialogs()[2].text.find(L"Put a shortcut to Kestrin"), std::wstring::npos) << to_utf8(seen_dialogs()[2].text);
  EXPECT_TRUE(enabled_after);
}

}  // namespace
}  // namespace ksn
