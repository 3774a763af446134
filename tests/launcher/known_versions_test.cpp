// The table of known versions: its line format, lookups, and where it is looked for.

#include "launcher/known_versions.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "support/temp_dir.hpp"

namespace ksn {
namespace {

// One table entry as plain values. The defaulted == compares all three fields, so a whole parsed
// table can be held against a literal list in one expectation. The brace initialisers below depend
// on this field order.
struct Record {
  std::string digest, name, description;
  bool operator==(const Record&) const = default;
};

// Copies the entries in the table's own iteration order, so the comparison covers order as well as
// content: by digest, and entries with the same digest in the order of their lines. That is why
// "aa second" comes before "bb first" in the last case below, though its line stands after it.
std::vector<Record> records(const KnownVersions& table) {
  std::vector<Record> out;
  for (const auto& [digest, v] : table) out.push_back({digest, v.name, v.description});
  return out;
}

TEST(KnownVersions, LineFormat) {
  struct Case {
    const char* text;
    std::vector<Record> expected;
  };
  const Case cases[] = {
      {"aa KESTRIN.IMG Japanese original\n", {{"aa", "KESTRIN.IMG", "Japanese original"}}},
      {"#abc def\n", {}},
      {" #abc def\n", {{"#abc", "def", ""}}},  // a blank in front makes it a record
      {"aa eboot.bin\n", {{"aa", "eboot.bin", ""}}},
      {"aa eboot.bin  two spaces \n", {{"aa", "eboot.bin", " two spaces "}}},
      {"aa\t\tSCENARIO.CPK\tx\r\n", {{"aa", "SCENARIO.CPK", "\tx"}}},  // CR dropped; one space only is removed
      {"lonely\n\n   \n", {}},                                           // no second word
      {"aa A.IMG first\nbb B first\naa A.IMG second", {{"aa", "A.IMG", "first"}, {"aa", "A.IMG", "second"}, {"bb", "B", "first"}}},
  };
  for (const Case& c : cases) {
    // The text is printed on failure, since the cases have no other name.
    EXPECT_EQ(records(parse_known_versions(c.text)), c.expected) << c.text;
  }
}

TEST(KnownVersions, LookupByDigestAndName) {
  const test::TempDir dir("known");
  const std::string file = dir.write("KESTRIN.IMG", "abc");
  // The SHA-256 of the three bytes written above, so a match shows that the file's content was
  // hashed.
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  std::string upper = abc;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  const KnownVersions table = parse_known_versions(abc + " eboot.bin not usable\n" + abc + " KESTRIN.IMG English v1.1\n");
  const auto [first, last] = find_known_versions(table, abc);
  // The digest alone finds both records; the file name then picks one of them, and a name that is
  // in neither gives an empty text.
  EXPECT_EQ(std::distance(first, last), 2);
  EXPECT_EQ(known_version_description(table, file, "KESTRIN.IMG"), "English v1.1");
  EXPECT_EQ(known_version_description(table, file, "SCENARIO.CPK"), "");
  EXPECT_EQ(known_version_description(table, dir.file("missing"), "KESTRIN.IMG"), "");

  // Digests are compared as written: a record in capitals is kept by the parser but does not match
  // the lower-case digest of the file.
  const KnownVersions shouting = parse_known_versions(upper + " KESTRIN.IMG English\n");
  EXPECT_EQ(known_version_description(shouting, file, "KESTRIN.IMG"), "");
}

TEST(KnownVersions, TableBesideTheProgramThenTheSourceTreeOnlyInDevelopment) {
  const test::TempDir dir("known-path");
  const std::string program = dir.file("build/bin");
  // The folder must exist, because the path found below climbs out of it with "..", and some
  // systems resolve that only through a real folder.
  std::filesystem::create_directories(dir.path() / "build" / "bin");
  EXPECT_EQ(known_versions_path_in(program, true), "");

  dir.write("port/data/known_versions.txt", "aa b c\n");
  const std::string tree = known_versions_path_in(program, true);
  // Two steps up from build/bin is the root of the temporary folder, which plays the source tree.
  EXPECT_EQ(tree, program + "/../../port/data/known_versions.txt");
  EXPECT_EQ(load_known_versions_from(tree).size(), 1u);
  // A release never reads a table from outside its own folder.
  EXPECT_EQ(known_versions_path_in(program, false), "");

  // An empty file is enough to be chosen: the search goes by presence, not by content. From here
  // on it wins over the source tree in development too.
  dir.write("build/bin/data/known_versions.txt", "");
  EXPECT_EQ(known_versions_path_in(program, false), program + "/data/known_versions.txt");
  EXPECT_EQ(known_versions_path_in(program, true), program + "/data/known_versions.txt");
  EXPECT_TRUE(load_known_versions_from(dir.file("none.txt")).empty());
}

// A table that lists nothing is still a table; only a missing or unreadable one is not there.
TEST(KnownVersions, AnEmptyTableIsToldFromAMissingOne) {
  const test::TempDir dir("known-read");
  dir.write("empty.txt", "");
  dir.write("comments.txt", "# no record yet\n\n");
  dir.write("one.txt", "aa b c\n");
  // A folder with a table's name exists but cannot be read as a file, so it has to count as not
  // there.
  std::filesystem::create_directories(dir.path() / "folder.txt");
  struct Case {
    const char* file;
    std::optional<std::size_t> records;  // nothing: not there
  };
  for (const Case& c : {Case{"empty.txt", 0u}, Case{"comments.txt", 0u}, Case{"one.txt", 1u}, Case{"none.txt", std::nullopt},
                        Case{"folder.txt", std::nullopt}}) {
    SCOPED_TRACE(c.file);
    const std::optional<KnownVersions> table = read_known_versions_from(dir.file(c.file));
    // This must be an ASSERT: the count is read from c.records below, which is valid only when
    // both sides hold a value.
    ASSERT_EQ(table.has_value(), c.records.has_value());
    if (table) {
      EXPECT_EQ(table->size(), *c.records);
    }
  }
  EXPECT_FALSE(read_known_versions_from("").has_value());
}

}  // namespace
}  // namespace ksn
