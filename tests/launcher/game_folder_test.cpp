// The quick validation of a game folder and the archive check, on copies made by the writers.

#include "launcher/game_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "data/text_convert.hpp"
#include "data/text_path.hpp"
#include "support/cpk_writer.hpp"
#include "support/game_folder_writer.hpp"
#include "support/sample_data.hpp"
#include "support/scoped_env.hpp"

namespace ksn {
namespace {

using test::GameFolderParts;

// These expected texts are spelled out here, so a change of wording in the launcher fails the
// comparisons below. The names of the missing files go between head and tail, each on its own line
// after two spaces.
const std::string missing_head =
    "This does not look like the game's folder for the PS Vita version (QXVA70342). Missing:";
const std::string missing_tail = "\n\nChoose the folder that holds KESTRIN.IMG, SCENARIO.CPK, graph and sound.";

// Validation expects this when something stands under the archive's name but is not a readable
// file, such as a folder called SCENARIO.CPK.
std::string open_message(const std::string& name) {
  return name +
         " cannot be opened. Is another program using it, or is access to it denied? Close the other program, or copy "
         "the game's files to a folder of your own and choose that one.";
}
// Zero bytes have a text of their own in validate_game_folder; the archive check reports an empty
// image with damaged_message instead.
std::string empty_message(const std::string& name) {
  return name + " is empty. Copy the game's files again from your original and choose the folder again.";
}
// Expected for an archive that has bytes but not the right beginning. Both "xxxx" and the three
// bytes "CPK" get it, so a file too short to be recognised counts as encrypted, not as damaged.
std::string encrypted_message(const std::string& name) {
  return name +
         " is not readable: it is still encrypted by the console's file system. This program does not decrypt games; "
         "use a copy whose files have been decrypted (a dump made with the usual homebrew tools).";
}
// The archive check has this one text for an image that is empty or does not unpack, for an
// archive whose table is cut, and for an archive that is absent.
std::string damaged_message(const std::string& name) {
  return name +
         " is damaged: it cannot be read as the game's data. Copy the game's files again from your original and choose "
         "the folder again.";
}
const std::string exe_encrypted =
    "The game's executable (eboot.bin) is still encrypted. This program does not decrypt games: use a copy whose "
    "executable has been decrypted.";
// A missing eboot.bin gets this text too, not a line in the list of missing files.
const std::string exe_damaged =
    "The game's executable (eboot.bin) is damaged, or it is not the game's. Copy it again from your decrypted copy.";

class GameFolder : public testing::Test {
 protected:
  test::ScopedEnv lang_{"KSN_LANG", std::nullopt};
  test::TempDir dir_{"gäme"};  // a non-ASCII folder name on every run
};

// The table fixes the precedence as well as the texts: missing archives are reported before any
// fault in the contents, and the first faulty archive in the order image, scenario, graph is the
// one named. With the archives and the executable both gone, just the archives are listed.
TEST_F(GameFolder, Validation) {
  struct Case {
    const char* what;
    // Edits the parts before they are written; null leaves the complete game as it is.
    std::function<void(GameFolderParts&)> change;
    // For states that the parts cannot express, such as a folder in an archive's place.
    std::function<void(const test::TempDir&, const std::string&)> after;  // run on the written folder
    std::string expected;
  };
  const Case cases[] = {
      {"complete", nullptr, nullptr, ""},
      {"only the image",
       [](GameFolderParts& s) { s.scenario.reset(), s.graph.reset(); },
       nullptr,
       missing_head + "\n  SCENARIO.CPK\n  graph/GRAPH.CPK" + missing_tail},
      {"none of the three, and no executable either",
       [](GameFolderParts& s) { s.image.reset(), s.scenario.reset(), s.graph.reset(), s.executable.reset(); },
       nullptr,
       missing_head + "\n  KESTRIN.IMG\n  SCENARIO.CPK\n  graph/GRAPH.CPK" + missing_tail},
      {"archives only under app/QXVA70342",
       [](GameFolderParts& s) { s.image.reset(), s.scenario.reset(), s.graph.reset(); },
       [](const test::TempDir& d, const std::string& f) {
         // TempDir::write takes a path relative to the temporary folder, so that folder's text and
         // the separator after it are cut off. For this case, the fourth, "<temp>/copy3" becomes
         // "copy3/app/QXVA70342/".
         const std::string app = f.substr(d.text().size() + 1) + "/app/QXVA70342/";
         d.write(app + "KESTRIN.IMG", test::game_image_bytes());
         d.write(app + "SCENARIO.CPK", test::game_archive_bytes(1));
         d.write(app + "graph/GRAPH.CPK", test::game_archive_bytes(2));
       },
       ""},
      {"a folder named SCENARIO.CPK",
       [](GameFolderParts& s) { s.scenario.reset(); },
       [](const test::TempDir&, const std::string& f) { std::filesystem::create_directories(path_from_text(f + "/SCENARIO.CPK")); },
       open_message("SCENARIO.CPK")},
      {"any image that is not empty", [](GameFolderParts& s) { s.image = "not an image"; }, nullptr, ""},
      {"a 3-byte graph archive", [](GameFolderParts& s) { s.graph = "CPK"; }, nullptr, encrypted_message("graph/GRAPH.CPK")},
      {"a 0-byte graph archive", [](GameFolderParts& s) { s.graph = ""; }, nullptr, empty_message("graph/GRAPH.CPK")},
      {"an empty image", [](GameFolderParts& s) { s.image = ""; }, nullptr, empty_message("KESTRIN.IMG")},
      {"presence wins over a later failure",
       [](GameFolderParts& s) { s.image.reset(), s.graph = ""; },
       nullptr,
       missing_head + "\n  KESTRIN.IMG" + missing_tail},
      {"the first of two unreadable archives",
       [](GameFolderParts& s) { s.scenario = "xxxx", s.graph = ""; },
       nullptr,
       encrypted_message("SCENARIO.CPK")},
      {"no executable", [](GameFolderParts& s) { s.executable.reset(); }, nullptr, exe_damaged},
      {"an executable that is no ELF", [](GameFolderParts& s) { s.executable = "MZ not the game"; }, nullptr, exe_damaged},
      {"an encrypted executable",
       [](GameFolderParts& s) { s.executable = test::encrypted_executable_bytes(); },
       nullptr,
       exe_encrypted},
  };
  // The number gives each case a new folder, so files written for an earlier case cannot stand in
  // for ones a later case leaves out.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GameFolderParts parts = test::complete_game();
    if (c.change) c.change(parts);
    const std::string folder = test::write_game_folder(dir_, "copy" + std::to_string(n++), parts);
    // Has to follow write_game_folder, because it adds to the folder just written.
    if (c.after) c.after(dir_, folder);
    EXPECT_EQ(validate_game_folder(folder), c.expected);
  }
}

// A path to a plain file is answered exactly like a path to nothing.
TEST_F(GameFolder, AFileOrNothingIsNoFolder) {
  EXPECT_EQ(validate_game_folder(dir_.write("file.txt", "x")), "That folder does not exist.");
  EXPECT_EQ(validate_game_folder(dir_.file("nowhere")), "That folder does not exist.");
}

// One-byte contents are enough here, so the test is for presence and not for validity. The second
// half swaps the scenario for a graph archive, which does not make up for it.
TEST_F(GameFolder, ArchivesTestLooksAtImageAndScenarioOnly) {
  GameFolderParts parts;
  parts.image = "x";
  parts.scenario = "y";
  parts.sound = parts.icon = false;
  EXPECT_TRUE(has_game_archives(test::write_game_folder(dir_, "two", parts)));
  parts.scenario.reset();
  parts.graph = "z";
  EXPECT_FALSE(has_game_archives(test::write_game_folder(dir_, "no-scenario", parts)));
}

TEST_F(GameFolder, ArchiveCheck) {
  const test::CpkImage scenario = test::write_cpk({test::cpk_file("script", "A.scf", test::random_bytes(9000, 3)),
                                                   test::cpk_file("script", "B.scf", test::random_bytes(100, 4))});
  // The end of the farthest entry is the least length the archive can have. It is the maximum of
  // offset plus stored size over the entries, so it does not depend on their order in the file.
  std::uint64_t end = 0;
  for (const auto& f : scenario.files) end = std::max<std::uint64_t>(end, f.offset + f.stored_size);
  // substr would quietly stop at the end of the string if end lay beyond it, and the "exactly as
  // long" case would then not test the boundary.
  ASSERT_LE(end, scenario.bytes.size());
  const std::string exact = scenario.bytes.substr(0, end);

  struct Case {
    const char* what;
    std::function<void(GameFolderParts&)> change;
    std::string expected;
  };
  const Case cases[] = {
      {"three good archives", nullptr, ""},
      {"an archive exactly as long as its farthest entry", [&](GameFolderParts& s) { s.scenario = exact; }, ""},
      {"one byte shorter",
       [&](GameFolderParts& s) { s.scenario = exact.substr(0, end - 1); },
       "SCENARIO.CPK is incomplete: it is " + format_megabytes(end - 1) + " but the game needs at least " +
           format_megabytes(end) +
           ". The copy was cut short. Copy the game's files again and choose the folder again."},
      {"an empty image, and a damaged archive after it",
       [](GameFolderParts& s) { s.image = "", s.scenario = "CPK junk"; },
       damaged_message("KESTRIN.IMG")},
      {"an image that is still encrypted",
       [](GameFolderParts& s) { s.image = test::random_bytes(4000, 8); },
       damaged_message("KESTRIN.IMG")},
      {"no graph archive after a good scenario", [](GameFolderParts& s) { s.graph.reset(); }, damaged_message("graph/GRAPH.CPK")},
      {"a scenario whose table is cut", [&](GameFolderParts& s) { s.scenario = exact.substr(0, 40); },
       damaged_message("SCENARIO.CPK")},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GameFolderParts parts = test::complete_game();
    // Replaces the standard scenario before the change runs, so cases that leave the scenario
    // alone have this two-file archive whole.
    parts.scenario = scenario.bytes;
    if (c.change) c.change(parts);
    const std::string folder = test::write_game_folder(dir_, "check" + std::to_string(n++), parts);
    // Both checks must give the same text for each case, so a new rule in one needs its match in
    // the other.
    EXPECT_EQ(check_archive_sizes(folder), c.expected);
    EXPECT_EQ(check_archives(folder), c.expected);
  }
}

TEST_F(GameFolder, HalfAnArchiveNamesBothSizes) {
  // The contents come to 2,600,000 + 2,400,000 = 5,000,000 bytes, shown as 5.0 MB, and half the
  // file as 2.5 MB. The megabyte here is therefore a million bytes; with 1,048,576 the first
  // figure would read 4.8.
  const test::CpkImage scenario = test::write_cpk({test::cpk_file("", "a", test::random_bytes(2'600'000, 1)),
                                                   test::cpk_file("", "b", test::random_bytes(2'400'000, 2))});
  GameFolderParts parts = test::complete_game();
  parts.scenario = scenario.bytes.substr(0, scenario.bytes.size() / 2);
  const std::string folder = test::write_game_folder(dir_, "half", parts);
  EXPECT_EQ(check_archive_sizes(folder), "SCENARIO.CPK is incomplete: it is 2.5 MB but the game needs at least 5.0 MB. "
                                         "The copy was cut short. Copy the game's files again and choose the folder again.");
}

TEST_F(GameFolder, ScriptImageSizeIsCappedBeforeItIsRead) {
  // Before the fix, a 16 MB image whose size field asked for 4 GB was unpacked into a 4 GB buffer.
  GameFolderParts parts = test::complete_game();
  // No image is written with the folder; the stream below makes it.
  parts.image.reset();
  const std::string folder = test::write_game_folder(dir_, "huge", parts);
  {
    // The inner block closes the stream, so the whole file is on disk before the check opens it.
    std::ofstream out(path_from_text(folder + "/KESTRIN.IMG"), std::ios::binary);
    // Read as little-endian, the bytes give 0xF0000000, or 4,026,531,840. The cast is needed
    // because 0xF0 does not fit a signed char, and braces refuse a narrowing constant.
    const char size_field[4] = {0, 0, 0, static_cast<char>(0xF0)};
    out.write(size_field, 4);
    // Seeking to 16,777,216 and writing one byte makes the file 16,777,217 bytes long without
    // supplying the bytes between.
    out.seekp(16 << 20);
    out.put(0);
  }
  EXPECT_EQ(check_archive_sizes(folder), damaged_message("KESTRIN.IMG"));
}

TEST(FolderText, AnsiAndUtf8FormsOfOneFolderAreOneText) {
  EXPECT_EQ(folder_text("C:/Spiele/Café"), "C:/Spiele/Café");
  EXPECT_EQ(folder_text(""), "");
  // With UTF-8 as the narrow code page the conversion below would return the same bytes, and the
  // ASSERT_NE would fail.
  if (ansi_code_page() == code_page_utf8) GTEST_SKIP() << "narrow paths are UTF-8 here";
  const std::string ansi = wide_to_code_page(ansi_code_page(), to_wide("C:/Spiele/Café"));
  // Makes sure the two spellings really differ: é is the two bytes C3 A9 in UTF-8 but the single
  // byte E9 in Windows-1252, for example.
  ASSERT_NE(ansi, "C:/Spiele/Café");
  EXPECT_EQ(folder_text(ansi), "C:/Spiele/Café");
}

}  // namespace
}  // namespace ksn
