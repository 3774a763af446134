// The game-folder checker's rows on copies made by the writers.

#include "launcher/checker.hpp"
#include "launcher/importer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "data/folders.hpp"
#include "data/text_path.hpp"
#include "launcher/copy_record.hpp"
#include "launcher/sha256.hpp"
#include "support/costly_images.hpp"
#include "support/launcher_setup_fixture.hpp"
#include "support/elf_writer.hpp"
#include "support/game_folder_writer.hpp"
#include "support/scoped_env.hpp"

namespace ksn {
namespace {

using test::digest_of;
using test::GameFolderParts;

// One row as "status title: message", so a failing comparison shows the whole list.
std::vector<std::string> lines(const std::vector<CheckRow>& rows) {
  std::vector<std::string> out;
  // The leading digit in the expected strings is this number. 0 is check_ok, 1 still lets
  // rows_ready pass, and the failures that end the list show 2.
  for (const CheckRow& row : rows) out.push_back(std::to_string(row.status) + " " + row.title + ": " + row.message);
  return out;
}

std::vector<std::string> titles(const std::vector<CheckRow>& rows) {
  std::vector<std::string> out;
  for (const CheckRow& row : rows) out.push_back(row.title);
  return out;
}

using test::no_table;

// Every test gets its own temporary folder, and KSN_LANG is unset while it runs, so a value in the
// environment of whoever runs the tests cannot sway the rows.
class Checker : public testing::Test {
 protected:
  test::ScopedEnv lang_{"KSN_LANG", std::nullopt};
  // The name holds a letter outside ASCII, so the folder paths built on it exercise the
  // text-to-path conversion as well.
  test::TempDir dir_{"prüfung"};

  // Writes the parts as a folder below dir_ and returns its path. Tests that start from a broken
  // copy change a complete_game() first and pass it in.
  std::string game(const std::string& name, const GameFolderParts& parts = test::complete_game()) {
    return test::write_game_folder(dir_, name, parts);
  }
  // A table that knows the three key files of a complete copy; the image described as given.
  static std::string table_for_complete(const std::string& image_description) {
    // The digests come from a fresh complete_game(), not from the files on disk. They match a
    // folder made by game() only because both are given the same parts.
    const GameFolderParts s = test::complete_game();
    // Each table line is the digest, a space, the file name, a space and the description. Only the
    // image's description varies, since the Language row is drawn from it.
    return digest_of(*s.image) + " KESTRIN.IMG " + image_description + "\n" + digest_of(*s.scenario) +
           " SCENARIO.CPK original\n" + digest_of(*s.executable) + " eboot.bin original\n";
  }
};

TEST_F(Checker, NoFolderOrNotAFolder) {
  EXPECT_EQ(lines(check_game_folder("")),
            (std::vector<std::string>{"2 Game folder: No folder chosen yet. Click \"Choose game folder...\" or drop the "
                                      "game's folder on this window."}));
  const std::string file = dir_.write("a-file.txt", "x");
  EXPECT_EQ(lines(check_game_folder(file)),
            (std::vector<std::string>{"2 Game folder: " + shorten_path(file) +
                                      " is a file, not a folder. Choose the folder that holds the game's files."}));
  // Only the path is made here and no folder is created, which to the checker looks the same as a
  // folder that was deleted.
  const std::string gone = dir_.file("gone");
  EXPECT_EQ(lines(check_game_folder(gone)),
            (std::vector<std::string>{"2 Game folder: The folder " + shorten_path(gone) +
                                      " is not there any more. It may have been moved, renamed or deleted, or its drive "
                                      "is not connected. Choose the folder again."}));
}

TEST(ShortenPath, KeepsHeadAndTailOnCharacterStarts) {
  // 3 + 97 = 100 characters. The first 10 and the last 55 (from 45 on) are kept around the three
  // dots, which gives 68.
  const std::string hundred = "C:/" + std::string(97, 'x');
  EXPECT_EQ(shorten_path(hundred), hundred.substr(0, 10) + "..." + hundred.substr(45));
  // At 70 characters the path is still returned whole.
  EXPECT_EQ(shorten_path(std::string(70, 'a')), std::string(70, 'a'));
  // "é" is two bytes: a cut inside one moves to its start at the head and past it at the tail.
  const std::string accents = "C:/abcdef" + std::string("é") + std::string(10, 'y') + "é" + std::string(54, 'z');
  // 9 + 2 + 10 + 2 + 54 = 77 bytes. The head's cut at 10 falls inside the first "é" (bytes 9 and
  // 10) and moves back to 9. The tail's cut at 77 - 55 = 22 falls inside the second (bytes 21 and
  // 22) and moves on to 23, which leaves just the 54 z's. If the count were off, the cuts would
  // miss the letters and the test would prove nothing.
  ASSERT_EQ(accents.size(), 77u);
  EXPECT_EQ(shorten_path(accents), "C:/abcdef..." + std::string(54, 'z'));
}

TEST_F(Checker, MissingGameData) {
  // With sound and icon turned off and no other part given, the writer leaves a folder without
  // files.
  EXPECT_EQ(lines(check_game_folder(game("empty", {.sound = false, .icon = false}))),
            (std::vector<std::string>{"2 Game data: This folder is empty. Choose the folder that holds the game's files "
                                      "(KESTRIN.IMG, SCENARIO.CPK, graph, eboot.bin)."}));

  // The game lies two levels below the folder that is checked, so looking only at the direct
  // subfolders would not find it.
  const std::string inner = game("outer/PCSG00000/Kestrin");
  EXPECT_EQ(lines(check_game_folder(dir_.file("outer"))),
            (std::vector<std::string>{"2 Game data: The game's files are in a folder inside this one: " +
                                      shorten_path(test::native(inner)) + ". Choose that folder."}));

  // Some other files and no game below: the message depends on the path's length.
  const std::string base = dir_.text() + "/";
  // Both sides of the limit: at 240 the missing files are listed, at 241 the length itself is
  // blamed.
  for (const std::size_t length : {std::size_t{240}, std::size_t{241}}) {
    // The leaf's length below is an unsigned difference. A long temporary path would make it wrap
    // around to a huge number, so the test stops here instead.
    ASSERT_LT(base.size() + 10, length);
    const std::string leaf = std::string(length - base.size(), 'L');
    // write returns the path of the file, and its first length characters are the folder.
    const std::string folder = dir_.write(leaf + "/notes.txt", "x").substr(0, length);
    ASSERT_EQ(folder.size(), length);
    const std::string expected =
        length == 240
            ? "2 Game data: Missing: KESTRIN.IMG, SCENARIO.CPK, graph/GRAPH.CPK, eboot.bin or "
              "extracted/eboot_decrypted.elf. Choose the folder that has these files (the PS Vita version, QXVA70342), "
              "or copy the missing ones into this folder."
            : "2 Game data: The path of this folder is very long (241 characters) and Windows may refuse to open it. "
              "Move the game's folder to a shorter place, such as C:\\Kestrin, and choose it again.";
    EXPECT_EQ(lines(check_game_folder(folder)), std::vector<std::string>{expected});
  }
}

TEST_F(Checker, CompleteCopyWithoutTable) {
  // The table is passed in through check_game_folder_with, so the result does not depend on the
  // table that lies beside the executable.
  const std::vector<CheckRow> rows = check_game_folder_with(game("complete"), no_table);
  const std::vector<std::string> expected_titles = {"Game data", "Decrypted copy", "Sound", "Version"};
  EXPECT_EQ(titles(rows), expected_titles);
  // The rows are indexed below, so a shorter list has to stop the test here.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].status, check_ok);
  EXPECT_EQ(rows[1].message, "The archives and the executable are readable.");
  EXPECT_EQ(rows[2].message, "Voices, music and sound effects are there.");
  EXPECT_EQ(lines({rows[3]}), std::vector<std::string>{"1 Version: The table of known versions is not there, so the "
                                                       "files were not compared."});
  // The Version row is a warning, and a warning does not keep the game from being started.
  EXPECT_TRUE(rows_ready(rows));
}

TEST_F(Checker, AnUnfinishedCopyNamesTheFolderToChooseAgain) {
  // Before the fix, a copy cut short after its archives was called ready, without its sound.
  const std::string source = dir_.file("Kestrin ü");
  // The source folder is never created: its name reaches the message through the record alone.
  const std::string unfinished = "2 Game folder: " + test::unfinished_copy_message(source);
  struct Case {
    const char* what;
    std::string record;  // copied-from.txt
    bool part_file;      // a ".part" file stands below the folder
    bool ready;
  };
  // The record's second line decides when there is one: "finished" holds even with a ".part" file
  // left over, and "copying" or "replacing" counts as unfinished without any. Only a record that
  // has just the path falls back on looking for a ".part" file.
  const Case cases[] = {
      {"finished", source + "\nfinished\n", true, true},
      {"copying", source + "\ncopying\n", false, false},
      {"replacing another folder's copy", source + "\nreplacing\n", false, false},
      {"an earlier version's record", source + "\n", false, true},
      {"an earlier version's record, cut short", source + "\n", true, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A folder for each case, since a ".part" file left by one would change the result of the
    // next.
    const std::string name = "copy" + std::to_string(n++);
    const std::string copy = game(name);
    dir_.write(name + "/" + std::string(import_source_record), c.record);
    // The file lies two folders down, so the search has to go below the top level.
    if (c.part_file) dir_.write(name + "/sound/bgm/MUSIC.CPK.part", "half");
    const std::vector<CheckRow> rows = check_game_folder_with(copy, no_table);
    EXPECT_EQ(rows_ready(rows), c.ready);
    // The files themselves are complete here, yet the unfinished copy is the only row: nothing
    // after it is checked.
    if (!c.ready) {
      EXPECT_EQ(lines(rows), std::vector<std::string>{unfinished});
    }
    // The separate query must agree with the rows, or one part of the launcher would offer a copy
    // that another refuses.
    EXPECT_EQ(holds_unfinished_copy(copy), !c.ready);
  }
}

// The table shipped until a copy's digests are known lists nothing: a note, not a warning, and
// nothing is compared (the Language row after it is in VersionAndLanguage).
TEST_F(Checker, CompleteCopyWithATableThatListsNothing) {
  const std::vector<CheckRow> rows = check_game_folder_with(game("listed-nothing"), test::table_of("# no record\n"));
  ASSERT_EQ(rows.size(), 4u);
  // Status 0 here, against 1 when the table is missing altogether: a table that lists nothing is a
  // normal state.
  EXPECT_EQ(lines({rows[3]}), std::vector<std::string>{"0 Version: No known versions are listed, so the files were not "
                                                       "compared."});
  for (const CheckRow& row : rows) EXPECT_EQ(row.status, check_ok) << row.title;
}

TEST_F(Checker, FailuresEndTheList) {
  struct Case {
    const char* what;
    // Spoils one part of a complete copy, so the row that ends the list can only come from that
    // part.
    std::function<void(GameFolderParts&)> change;
    std::vector<std::string> titles;
    std::string last;  // the last row's message starts with this
  };
  // An encrypted file ends the list in the "Decrypted copy" row. One that is cut short or damaged
  // ends it in "Intact files", a row that a complete copy does not show. Either way Sound and
  // Version are not reached.
  const Case cases[] = {
      {"an encrypted executable",
       [](GameFolderParts& s) { s.executable = test::encrypted_executable_bytes(); },
       {"Game data", "Decrypted copy"},
       "The game's executable (eboot.bin) is still encrypted."},
      {"an encrypted archive", [](GameFolderParts& s) { s.graph = "\x12\x34\x56\x78 encrypted"; }, {"Game data", "Decrypted copy"},
       "graph/GRAPH.CPK is not readable"},
      {"an archive cut short",
       [](GameFolderParts& s) { s.scenario = s.scenario->substr(0, s.scenario->size() - 1); },
       {"Game data", "Intact files"},
       "SCENARIO.CPK is incomplete"},
      {"a damaged image", [](GameFolderParts& s) { s.image = "garbage"; }, {"Game data", "Intact files"},
       "KESTRIN.IMG is damaged"},
      {"an image the game would refuse as past its budget",
       [](GameFolderParts& s) {
         // This ends in the same row and message as the garbage image, so a copy is not called
         // ready when the game would then refuse its image.
         s.image = test::lzss_pack_runs(test::costly_image(test::image_shapes[0], 1 << 20));
       },
       {"Game data", "Intact files"},
       "KESTRIN.IMG is damaged"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GameFolderParts parts = test::complete_game();
    c.change(parts);
    const std::vector<CheckRow> rows = check_game_folder_with(game("fail" + std::to_string(n++), parts), no_table);
    EXPECT_EQ(titles(rows), c.titles);
    EXPECT_EQ(rows.back().status, check_error);
    // rfind from position 0 can only match at the start, so this tests for a prefix. Anything else
    // gives npos.
    EXPECT_EQ(rows.back().message.rfind(c.last, 0), 0u) << rows.back().message;
    EXPECT_FALSE(rows_ready(rows));
  }
}

TEST_F(Checker, NotUsableExecutable) {
  // The digest belongs to the folder's eboot.bin but is listed under another name. The executable
  // is recognised by its digest, and the message names the file that is in the folder. The words
  // "not usable" in the description are what rule it out.
  const std::string table = digest_of(*test::complete_game().executable) + " SOMETHING.ELF build 2, not usable\n";
  const std::vector<CheckRow> rows = check_game_folder_with(game("unusable"), test::table_of(table));
  // The Executable row comes before Sound and Version and ends the list, so the two unlisted key
  // files are not mentioned.
  EXPECT_EQ(titles(rows), (std::vector<std::string>{"Game data", "Decrypted copy", "Executable"}));
  EXPECT_EQ(lines({rows.back()}), std::vector<std::string>{"2 Executable: This eboot.bin version is not supported. Choose "
                                                           "the original game folder, then add the supported English "
                                                           "patch v1.1 in Game files."});
}

TEST_F(Checker, SoundSources) {
  const std::string all_missing =
      "1 Sound: Missing readable sources: voices, music, ambience, sound effects (bank 0), sound effects (bank 1). The "
      "game will run with parts of the sound missing. Copy the game's sound folder next to the other files to fix it.";
  GameFolderParts parts = test::complete_game();
  parts.sound = false;
  const std::string silent = game("silent", parts);
  std::vector<CheckRow> rows = check_game_folder_with(silent, no_table);
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(lines({rows[2]}), std::vector<std::string>{all_missing});
  // Missing sound is only a warning: the game can still be started.
  EXPECT_TRUE(rows_ready(rows));

  // Extracted sources stand in for every archive but VOICE.IDX; upper-case extensions do not count.
  dir_.write("silent/extracted/sound/voice/chapter1/a.bin", "v");
  dir_.write("silent/extracted/sound_wav/music/m.wav", "m");
  dir_.write("silent/extracted/sound_wav/ambience/a.wav", "a");
  dir_.write("silent/extracted/sound_wav/se0/s.wav", "s");
  dir_.write("silent/extracted/sound_wav/se1/A.WAV", "s");
  rows = check_game_folder_with(silent, no_table);
  // Music, ambience and bank 0 are now found. Voices stay on the list because the voice file has
  // no VOICE.IDX yet, and bank 1 because it holds only A.WAV.
  EXPECT_EQ(rows[2].message.rfind("Missing readable sources: voices, sound effects (bank 1).", 0), 0u) << rows[2].message;
  // This and the next line close the two remaining gaps, and the third check of the same folder
  // turns the row from 1 to 0.
  dir_.write("silent/sound/VOICE.IDX", "i");
  dir_.write("silent/extracted/sound_wav/se1/b.wav", "s");
  rows = check_game_folder_with(silent, no_table);
  EXPECT_EQ(lines({rows[2]}), std::vector<std::string>{"0 Sound: Voices, music and sound effects are there."});
}

TEST_F(Checker, VoicesCountInEveryPlaceTheSoundSystemPlaysThemFrom) {
  // Before the fix, voices under patch/QXVA70342 or app/QXVA70342 were reported missing, and the
  // sound system then played them.
  GameFolderParts parts = test::complete_game();
  parts.sound = false;
  // The places come from the shared list, so one added there is tested here too.
  for (std::size_t i = 0; i < std::size(voice_folder_places); ++i) {
    const std::string_view place = voice_folder_places[i];
    const std::string name = "voices in " + std::to_string(i);
    // A new folder for each place, so the voices found can only be the ones written there.
    const std::string root = game(name, parts);
    // Without the index the voices would count as missing wherever they lie.
    dir_.write(name + "/sound/VOICE.IDX", "i");
    dir_.write(name + "/" + std::string(place) + "/chapter1/a.bin", "v");
    const std::vector<CheckRow> rows = check_game_folder_with(root, no_table);
    ASSERT_GE(rows.size(), 3u) << place;
    // The other sources are still missing, so the row stays a warning. Only the word "voices" must
    // be gone from it.
    EXPECT_EQ(rows[2].message.find("voices"), std::string::npos) << place << ": " << rows[2].message;
    EXPECT_EQ(find_loose_voice_folder(root), root + "/" + std::string(place));
  }
}

TEST_F(Checker, VersionAndLanguage) {
  struct Case {
    const char* what;
    std::optional<std::string> table;  // nullopt: the table is missing or unreadable
    // Whether the folder also gets the image of an added English patch.
    bool added_patch;
    // The rows from Version on, compared with the end of the list.
    std::vector<std::string> last_rows;
  };
  const std::string known = "0 Version: Known files (QXVA70342).";
  // The Language row needs an image known by digest and name, or an added patch with a table that
  // was at least read. In the case of another name, replace(64, 12, ...) skips the 64 hexadecimal
  // digits of the image's digest and overwrites the 12 characters of " KESTRIN.IMG" with as many
  // others. The digest still matches but the name does not, which makes 1 of 3 unknown.
  const Case cases[] = {
      {"English image", table_for_complete("Halvane+ English v1.1"), false,
       {known, "0 Language: English: this copy has the fan translation (v1.1) built in."}},
      {"Japanese image with the patch added", table_for_complete("Japanese original"), true,
       {known, "0 Language: Japanese, with the English fan translation added: choose it in Game files, Language."}},
      {"Japanese image", table_for_complete("Japanese original"), false,
       {known, "0 Language: Japanese. To play in English, add the fan translation in Game files, Add English patch."}},
      {"an image without description", table_for_complete(""), false, {known}},
      {"an unknown copy", "00 KESTRIN.IMG English\n", false,
       {"1 Version: 3 of 3 key files are not in the table of known versions (a patched or different copy). It may still "
        "work."}},
      {"an image listed under another name", table_for_complete("English").replace(64, 12, " OTHER.IMG  "), false,
       {"1 Version: 1 of 3 key files are not in the table of known versions (a patched or different copy). It may still "
        "work."}},
      // Before the fix, a table that lists nothing ended the rows at Version, so the added patch
      // was never told.
      {"a table that lists nothing, with the patch added", "# no record\n", true,
       {"0 Version: No known versions are listed, so the files were not compared.",
        "0 Language: Japanese, with the English fan translation added: choose it in Game files, Language."}},
      {"a table that lists nothing", "", false,
       {"0 Version: No known versions are listed, so the files were not compared."}},
      {"a missing table, with the patch added", std::nullopt, true,
       {"1 Version: The table of known versions is not there, so the files were not compared."}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = game("version" + std::to_string(n++));
    // dir_.write takes a path relative to the temporary folder, so that folder and the slash after
    // it are cut off first. One byte of content is enough for the patch to count as added.
    if (c.added_patch) dir_.write(folder.substr(dir_.text().size() + 1) + "/lang/en/extracted/KESTRIN.IMG", "x");
    // The reader is named outright so that both branches of the conditional have a common type.
    const std::vector<std::string> all =
        lines(check_game_folder_with(folder, c.table ? KnownVersionsReader(test::table_of(*c.table)) : no_table));
    // Guards the iterator arithmetic below, which would start before the first row if the list
    // were too short.
    ASSERT_GE(all.size(), c.last_rows.size());
    EXPECT_EQ(std::vector<std::string>(all.end() - static_cast<std::ptrdiff_t>(c.last_rows.size()), all.end()), c.last_rows);
    // A complete copy has 4 rows, the last being Version, which last_rows counts again. With
    // Version and Language that is 4 + 2 - 1 = 5.
    EXPECT_EQ(all.size(), 4 + c.last_rows.size() - 1);
  }
}

TEST_F(Checker, ExecutableKnownByItsPlainImage) {
  // The copy holds the console's container; the table lists the ELF inside it.
  GameFolderParts parts = test::complete_game();
  // Copied before the next line replaces the executable with its container: the table needs the
  // digest of the plain ELF.
  const Bytes elf = *parts.executable;
  parts.executable = test::build_sce(test::sce_from_elf(elf));
  const std::string table = digest_of(*parts.image) + " KESTRIN.IMG Japanese\n" + digest_of(*parts.scenario) +
                            " SCENARIO.CPK x\n" + digest_of(elf) + " eboot_decrypted.elf plain\n";
  const std::vector<std::string> all = lines(check_game_folder_with(game("container", parts), test::table_of(table)));
  ASSERT_GE(all.size(), 2u);
  // The image is described as Japanese, so a Language row comes last and Version is the one before
  // it.
  EXPECT_EQ(all[all.size() - 2], "0 Version: Known files (QXVA70342).");
}

TEST_F(Checker, RowsAreToldAsTheyAreMade) {
  std::vector<std::string> seen;
  const std::vector<CheckRow> rows =
      check_game_folder_with(game("observed"), no_table, [&](const CheckRow& row) { seen.push_back(row.title); });
  // Equal lists mean that each row was told once, in the order in which it is returned.
  EXPECT_EQ(seen, titles(rows));
}

}  // namespace
}  // namespace ksn
