// The program's narrow text as Windows sees it: names created through path_from_text carry the
// right UTF-16 characters, the environment is read in UTF-16, and a settings file that another
// program holds locked is left alone.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "data/folders.hpp"
#include "data/process.hpp"
#include "data/settings_store.hpp"
#include "data/text_convert.hpp"
#include "data/text_path.hpp"
#include "support/temp_dir.hpp"

namespace ksn {
namespace {

namespace fs = std::filesystem;

bool wide_entry_exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::wstring acp_char(char byte) {
  wchar_t unit = 0;
  const int count = MultiByteToWideChar(CP_ACP, 0, &byte, 1, &unit, 1);
  return count == 1 ? std::wstring(1, unit) : std::wstring(L"?");
}

TEST(Win32Text, PathsCarryTheirCharactersToTheWideApi) {
  const test::TempDir dir("wide");
  const std::wstring folder = dir.path().native();

  // UTF-8 text becomes the UTF-16 name.
  dir.write("日本語 ü.txt", "x");
  EXPECT_TRUE(wide_entry_exists(folder + L"\\\u65E5\u672C\u8A9E \u00FC.txt"));

  // A byte that is not UTF-8 is a character of the ANSI code page, and the UTF-8 around it stays.
  const std::string mixed = "\xFC" "ber-\xE3\x81\x82.txt";
  dir.write(mixed, "x");
  EXPECT_TRUE(wide_entry_exists(folder + L"\\" + acp_char('\xFC') + L"ber-\u3042.txt"));
  EXPECT_EQ(to_wide("a\xFC" "b"), L"a" + acp_char('\xFC') + L"b");

  // And back: the name as the program's narrow text is UTF-8.
  EXPECT_EQ(text_from_path(fs::path(folder + L"\\\u3042")), dir.text() + "\\\xE3\x81\x82");
}

TEST(Win32Text, EnvironmentIsReadInUtf16) {
  ASSERT_TRUE(SetEnvironmentVariableW(L"KSN_TEST_VALUE", L"\u8A2D\u5B9A \u00E9"));
  EXPECT_EQ(env_value("KSN_TEST_VALUE"), "設定 é");
  ASSERT_TRUE(SetEnvironmentVariableW(L"KSN_TEST_VALUE", L""));
  EXPECT_EQ(env_value("KSN_TEST_VALUE"), "");
  ASSERT_TRUE(SetEnvironmentVariableW(L"KSN_TEST_VALUE", nullptr));
  EXPECT_EQ(env_value("KSN_TEST_VALUE"), std::nullopt);
  // The runtime's own call writes the process environment too.
  ASSERT_EQ(_wputenv_s(L"KSN_TEST_VALUE", L"\u3042"), 0);
  EXPECT_EQ(env_value("KSN_TEST_VALUE"), "\xE3\x81\x82");
  SetEnvironmentVariableW(L"KSN_TEST_VALUE", nullptr);
}

TEST(Win32Text, SettingsLandInAJapaneseAppData) {
  const test::TempDir dir("roaming");
  const std::wstring appdata = dir.path().native() + L"\\\u30E6\u30FC\u30B6\u30FC \u8A2D\u5B9A";
  ASSERT_TRUE(CreateDirectoryW(appdata.c_str(), nullptr));
  ASSERT_TRUE(SetEnvironmentVariableW(L"APPDATA", appdata.c_str()));
  EXPECT_EQ(to_wide(config_file_path()), appdata + L"/tidewell/config.ini");
  config_set("root", "D:/ゲーム");
  EXPECT_TRUE(wide_entry_exists(appdata + L"\\tidewell\\config.ini"));
  EXPECT_EQ(config_get("root"), "D:/ゲーム");
  EXPECT_EQ(test::read_file(fs::path(appdata + L"\\tidewell\\config.ini")), "root=D:/ゲーム\r\n");
  SetEnvironmentVariableW(L"APPDATA", nullptr);
}

// A settings file that another program holds open without sharing cannot be read; it must be left
// as it is, not replaced by a file holding only the new line.
TEST(Win32Text, LockedSettingsFileIsLeftAlone) {
  int warnings = 0;
  set_settings_warning_box([&warnings](const std::string&) { ++warnings; });
  const test::TempDir dir("locked");
  ASSERT_TRUE(SetEnvironmentVariableW(L"APPDATA", dir.path().c_str()));
  dir.write("tidewell/config.ini", "root=C:/game\r\nlang=ja\r\n");
  const std::wstring ini = dir.path().native() + L"\\tidewell\\config.ini";
  const HANDLE held = CreateFileW(ini.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  config_set("ww", "960");
  config_set("wh", "544");
  CloseHandle(held);
  EXPECT_EQ(test::read_file(fs::path(ini)), "root=C:/game\r\nlang=ja\r\n");
  EXPECT_EQ(warnings, 1);
  config_set("ww", "960");
  EXPECT_EQ(test::read_file(fs::path(ini)), "root=C:/game\r\nlang=ja\r\nww=960\r\n");
  set_settings_warning_box(nullptr);
  SetEnvironmentVariableW(L"APPDATA", nullptr);
}

}  // namespace
}  // namespace ksn
