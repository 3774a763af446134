/*
 * Checks the checksummed container that save data is written in, and how the folder for it is
 * chosen. Most tests write with write_save_file and read back with read_save_file inside a
 * temporary folder; the reader answers 0 for a sound file, -1 when no regular file is there and -2
 * when the content does not hold up. The byte-for-byte test pins the layout, and the damage cases
 * depend on those offsets when they alter single bytes. Later tests replace files or make writes
 * fail, then count folder entries to see what remains.
 */
#include "data/save_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <optional>
#include <string>

#include "data/text_path.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace ksn {
namespace {

using Kind = SaveFileKind;
namespace fs = std::filesystem;

using test::entries_in;

TEST(Crc32, StandardCheckValues) {
  EXPECT_EQ(crc32(""), 0u);
  EXPECT_EQ(crc32("123456789"), 0xCBF43926u);
  // The container test expects this same value stored low byte first, as C2 41 24 35.
  EXPECT_EQ(crc32("abc"), 0x352441C2u);
}

TEST(SaveFile, WritesTheContainerByteForByte) {
  test::TempDir dir;
  const std::string path = dir.file("vita_heads.bin");
  ASSERT_TRUE(write_save_file(path, Kind::slot_headers, "abc"));
  // The explicit 19 (4 + 2 + 2 + 4 + 4 header bytes plus 3 of payload) is needed because the
  // literal contains NUL bytes. "abc" must stay a separate literal: joined to \x35, its letters
  // would be read as more hex digits.
  const Bytes expected("TWSV"          // magic
                       "\x01\x00"      // version 1
                       "\x01\x00"      // kind: slot headers
                       "\x03\x00\x00\x00"  // payload length
                       "\xC2\x41\x24\x35"  // CRC-32 of "abc"
                       "abc",
                       19);
  EXPECT_EQ(test::read_file(dir.path() / "vita_heads.bin"), expected);
}

TEST(SaveFile, RoundTripsEveryKind) {
  test::TempDir dir("saves-\xC3\xA5\xE5\xAD\x98");  // a non-ASCII folder name
  const Bytes big(100000, '\x5A');
  for (const Kind kind : {Kind::system_data, Kind::slot_headers, Kind::slot_body}) {
    for (const Bytes& payload : {Bytes(), Bytes("\x00\xFF\x10", 3), big}) {
      const std::string path = dir.file("vita_system.bin");
      ASSERT_TRUE(write_save_file(path, kind, payload));
      // Starting from old content shows that the read replaces the buffer, which matters most for
      // the empty payload.
      Bytes read = "stale";
      ASSERT_EQ(read_save_file(path, kind, read), 0);
      EXPECT_EQ(read, payload);
    }
  }
  // Every round reuses one path, so the file left here is the last one, with the big payload: 16 +
  // 100000 bytes.
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "vita_system.bin"), 16 + big.size());
}

TEST(SaveFile, EmptyPayloadIsSixteenBytes) {
  test::TempDir dir;
  ASSERT_TRUE(write_save_file(dir.file("a.bin"), Kind::system_data, ""));
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "a.bin"), 16u);
}

TEST(SaveFile, MissingFileIsMinusOne) {
  test::TempDir dir;
  Bytes out;
  EXPECT_EQ(read_save_file(dir.file("vita_system.bin"), Kind::system_data, out), -1);
}

// Before the fix a folder in the file's place was read by the size it reported, which on ext4 is
// 2^63 - 1, and the read threw instead of answering.
TEST(SaveFile, FolderInThePlaceOfTheFileIsMinusOne) {
  test::TempDir dir;
  dir.write("vita_system.bin/inside", "x");
  Bytes out;
  EXPECT_EQ(read_save_file(dir.file("vita_system.bin"), Kind::system_data, out), -1);
}

// Each damage is applied to a sound file holding "payload!" of kind slot body.
struct DamageCase {
  const char* name;
  Bytes (*damage)(Bytes file);
  // Kind passed to the reader; a case can leave the file intact and fail only by asking for
  // another kind.
  Kind asked = Kind::slot_body;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

// Offsets used below: magic 0-3, version 4, kind 6, length 8-11, checksum 12-15, payload from 16.
// The sound file is 16 + 8 = 24 bytes. In LengthNearWrap the length is 0xFFFFFFFF, and adding the
// 16 header bytes in 32 bits would wrap to 15, less than the real file size.
const DamageCase damage_cases[] = {
    {"ByteAppended", [](Bytes f) { return f + "x"; }},
    {"ByteCut", [](Bytes f) { return f.substr(0, f.size() - 1); }},
    {"HeaderOnly", [](Bytes f) { return f.substr(0, 16); }},
    {"ShorterThanHeader", [](Bytes f) { return f.substr(0, 15); }},
    {"Empty", [](Bytes) { return Bytes(); }},
    {"PayloadChanged", [](Bytes f) { f[18] ^= 0x01; return f; }},
    {"ChecksumChanged", [](Bytes f) { f[12] ^= 0x01; return f; }},
    {"WrongMagic", [](Bytes f) { f[3] = 'W'; return f; }},
    {"Version2", [](Bytes f) { f[4] = 2; return f; }},
    {"LengthNearWrap", [](Bytes f) { f[8] = f[9] = f[10] = f[11] = '\xFF'; return f; }},
    {"OtherKindAsked", [](Bytes f) { return f; }, Kind::slot_headers},
    {"KindSwapped", [](Bytes f) { f[6] = 0; return f; }},
};

class SaveFileDamage : public testing::TestWithParam<DamageCase> {};

TEST_P(SaveFileDamage, ReadsAsInvalid) {
  test::TempDir dir;
  const std::string path = dir.file("vita_slot03.body");
  ASSERT_TRUE(write_save_file(path, Kind::slot_body, "payload!"));
  // Overwrites the sound file with raw bytes, so no header or checksum is recomputed for the
  // damaged content.
  dir.write("vita_slot03.body", GetParam().damage(test::read_file(path_from_text(path))));
  Bytes out;
  EXPECT_EQ(read_save_file(path, GetParam().asked, out), -2);
}

INSTANTIATE_TEST_SUITE_P(Files, SaveFileDamage, testing::ValuesIn(damage_cases),
                         [](const testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

// --- surviving failures ----------------------------------------------------------------------

TEST(SaveFileWrite, ReplacesAnExistingFileAndLeavesNoTemporary) {
  test::TempDir dir;
  const std::string path = dir.file("vita_system.bin");
  // The first payload is longer on purpose: overwriting in place without truncating would leave
  // its tail behind the second one.
  ASSERT_TRUE(write_save_file(path, Kind::system_data, "first, and longer than the second"));
  ASSERT_TRUE(write_save_file(path, Kind::system_data, "second"));
  Bytes out;
  ASSERT_EQ(read_save_file(path, Kind::system_data, out), 0);
  EXPECT_EQ(out, "second");
  EXPECT_EQ(entries_in(dir.path()), 1u) << "a temporary file was left behind";
}

TEST(SaveFileWrite, CreatesMissingFolders) {
  test::TempDir dir;
  const std::string path = dir.file("save/deeper/vita_heads.bin");
  ASSERT_TRUE(write_save_file(path, Kind::slot_headers, "h"));
  Bytes out;
  EXPECT_EQ(read_save_file(path, Kind::slot_headers, out), 0);
  EXPECT_EQ(out, "h");
}

TEST(SaveFileWrite, TargetThatCannotBeReplacedIsKeptAndTheTemporaryRemoved) {
  test::TempDir dir;
  dir.write("vita_system.bin/inside", "kept");  // the target is a folder: the final move fails
  EXPECT_FALSE(write_save_file(dir.file("vita_system.bin"), Kind::system_data, "new"));
  EXPECT_EQ(test::read_file(dir.path() / "vita_system.bin" / "inside"), "kept");
  // The one entry counted is the folder standing in for the target.
  EXPECT_EQ(entries_in(dir.path()), 1u) << "a temporary file was left behind";
}

TEST(SaveFileWrite, FolderThatCannotBeMadeFails) {
  test::TempDir dir;
  // A regular file sits where the parent folder would have to be created.
  dir.write("file", "x");
  EXPECT_FALSE(write_save_file(dir.file("file/vita_system.bin"), Kind::system_data, "new"));
}

// --- the save folder -------------------------------------------------------------------------

struct FolderCase {
  const char* save_dir;
  // nullopt means the variable is not set at all, as opposed to set but empty.
  std::optional<std::string_view> env;
  const char* expected;  // nullptr: the default save folder
};

TEST(SaveFolder, CommandLineThenEnvironmentThenDefault) {
  test::TempDir dir("roaming-\xC3\xA9");
  // Points the default location into the temporary folder, so the expected path does not depend on
  // the user's own settings.
  const test::ScopedEnv appdata("APPDATA", dir.text());
  const FolderCase cases[] = {
      {"cmd", "env", "cmd"},  // --save-dir wins; the variable is not consulted
      {"", "env", "env"},
      {"", "", nullptr},  // an empty variable counts as unset
      {"", std::nullopt, nullptr},
      {"", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
  };
  for (const FolderCase& c : cases) {
    const test::ScopedEnv env("KSN_SAVE_DIR", c.env);
    const std::string expected = c.expected != nullptr ? c.expected : dir.text() + "/tidewell/save";
    EXPECT_EQ(save_folder(c.save_dir), expected) << c.save_dir << " / " << c.env.value_or("(unset)");
  }
}

}  // namespace
}  // namespace ksn
