#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "data/crilayla.hpp"
#include "data/process.hpp"
#include "scriptasm/assembler.hpp"
#include "scriptasm/script_writer.hpp"
#include "support/costly_images.hpp"
#include "support/costly_ranges.hpp"
#include "support/cpk_writer.hpp"
#include "support/crilayla_writer.hpp"
#include "support/expect_error.hpp"
#include "support/scoped_env.hpp"
#include "support/script_fixtures.hpp"
#include "support/script_machine.hpp"
#include "support/temp_dir.hpp"
#include "vm/vm.hpp"

namespace ksn {
namespace {

using testing::HasSubstr;

Bytes le32(std::uint32_t v) {
  return Bytes{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

using test::error_of;

Bytes record_of(std::string_view text) { return test::assemble_record(text); }

ClassSource parse_one(std::string_view bytes) {
  ClassSource s;
  std::uint64_t position = 0;
  EXPECT_TRUE(parse_class_record(bytes, position, s));
  EXPECT_EQ(position, bytes.size());
  return s;
}

// ---- LZSS ---------------------------------------------------------------------------------------

TEST(LzssUnpack, HandMadeStreams) {
  struct Case {
    const char* what;
    Bytes packed;
    Bytes unpacked;
  } cases[] = {
      {"size 0 reads nothing more", le32(0) + "\x01garbage", ""},
      {"reference into the zeroed ring", le32(3) + Bytes("\x00\xDE\xE0", 3), Bytes(3, '\0')},
      // flags 01: a literal 'A' (written at ring 0x7DE), then a reference of length 5 to 0x7DE,
      // which reads back what it writes.
      {"overlapping reference repeats", le32(6) + Bytes("\x01" "A\xDE\xE2", 4), "AAAAAA"},
      {"last reference cut at the size", le32(4) + Bytes("\x01" "A\xDE\xE2", 4), "AAAA"},
      {"eight literals then a new flag byte", le32(9) + "\xFF" "abcdefgh" "\x01" "i", "abcdefghi"},
      // Ring offset 0x7DF (b1 high bits 7, b0 0xDF) is the "y"; the byte after it is the one the
      // reference has just written.
      {"offset from both bytes", le32(4) + Bytes("\x03xy\xDF\xE0", 5), "xyyy"},
  };
  for (const auto& c : cases) EXPECT_EQ(lzss_unpack(c.packed), c.unpacked) << c.what;
}

TEST(LzssUnpack, StreamsThatEndEarlyFail) {
  const Bytes cases[] = {
      Bytes("\x01\x00", 2),                     // size field cut
      le32(2) + "\x01" "A",                     // literal missing
      le32(1),                                  // flag byte missing
      le32(3) + Bytes("\x00\xDE", 2),           // second byte of a reference missing
      le32(7) + Bytes("\x01" "A\xDE\xE2", 4),   // stream ends one byte short of the size
      le32(0xFFFFFFFF) + Bytes("\x00\xDE\xFF", 3),  // a size no stream of this length reaches
  };
  for (const Bytes& packed : cases) EXPECT_EQ(error_of([&] { lzss_unpack(packed); }), "read past the end");
}

TEST(LzssPack, RoundTripsThroughTheUnpacker) {
  std::mt19937 rng(7);
  Bytes random(70000, '\0');
  for (char& c : random) c = static_cast<char>(rng());
  Bytes text;
  while (text.size() < 50000) text += "class PortHooks method mainItems push_local " + std::to_string(text.size() % 97);
  const Bytes inputs[] = {"", "a", Bytes(5000, '\0'), Bytes(100000, 'z'), random, text};
  for (const Bytes& in : inputs) {
    const Bytes packed = lzss_pack(in);
    EXPECT_EQ(lzss_unpack(packed), in) << in.size();
    if (in.size() > 1000 && in != random) {
      EXPECT_LT(packed.size(), in.size() / 4);
    }
  }
}

// ---- Class records ------------------------------------------------------------------------------

constexpr std::string_view full_class = R"(
class Sample : Base
flags 0x2A
ivar 0 first
ivar 3 fourth
cvar 7 shared
const nil
const -2147483648
const false
const 1.5
const true
const "t\x82\xA0"
const @Other
const #sym
const [1, [], ["x", [#y]]]
method one/1
  push_nil
  ret_top
classmethod two/300
  ret
)";

TEST(ClassRecord, WriterOutputParsesBackFieldByField) {
  const Bytes record = record_of(full_class) + "trailing bytes are not read";
  ClassSource s;
  std::uint64_t position = 0;
  ASSERT_TRUE(parse_class_record(record, position, s));
  EXPECT_EQ(position, record.size() - 27);
  EXPECT_EQ(s.header_flags, 0x2A);
  EXPECT_EQ(s.name, "Sample");
  EXPECT_EQ(s.super_name, "Base");
  ASSERT_EQ(s.ivar_names.size(), 2u);
  EXPECT_EQ(s.ivar_names[1].index, 3);
  EXPECT_EQ(s.ivar_names[1].name, "fourth");
  ASSERT_EQ(s.second_var_names.size(), 1u);
  EXPECT_EQ(s.second_var_names[0].index, 7);
  ASSERT_EQ(s.instance_method_records.size(), 1u);
  EXPECT_EQ(s.instance_method_records[0].name, "one");
  EXPECT_EQ(s.instance_method_records[0].argc, 1);
  EXPECT_EQ(s.instance_method_records[0].code, Bytes("\x25\x03"));
  ASSERT_EQ(s.class_method_records.size(), 1u);
  EXPECT_EQ(s.class_method_records[0].argc, 300);

  ASSERT_EQ(s.constants.size(), 9u);
  const std::uint8_t tags[] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(s.constants[i].tag, tags[i]);
  EXPECT_EQ(s.constants[1].int_value, -2147483647 - 1);
  EXPECT_EQ(s.constants[3].float_value, 1.5f);
  EXPECT_EQ(s.constants[5].text, "t\x82\xA0");
  EXPECT_EQ(s.constants[6].text, "Other");
  EXPECT_EQ(s.constants[7].text, "sym");
  const ClassConstant& list = s.constants[8];
  ASSERT_EQ(list.elements.size(), 3u);
  EXPECT_TRUE(list.elements[1].elements.empty());
  ASSERT_EQ(list.elements[2].elements.size(), 2u);
  EXPECT_EQ(list.elements[2].elements[1].elements.at(0).text, "y");
}

// The same record as bytes written by hand, so a misreading shared by writer and reader shows.
TEST(ClassRecord, HandMadeBytes) {
  const Bytes record = Bytes("SCF\x1A", 4) +  // magic
                       Bytes("\x05\x04", 2) +  // header flags 5, version 4
                       Bytes("\x01\x00" "A", 3) +  // name "A"
                       Bytes("\x00\x00", 2) +  // no superclass
                       Bytes("\x01\x00" "\x02" "\x01\x00" "v", 6) +  // one ivar: index 2, "v"
                       Bytes("\x00\x00", 2) +  // no second variables
                       Bytes("\x01\x00" "\x01\x00" "m" "\x02\x00" "\x02\x00" "\x25\x03", 11) +  // m/2: push_nil ret_top
                       Bytes("\x00\x00", 2) +  // no class methods
                       Bytes("\x02\x00" "\x01\xFE\xFF\xFF\xFF" "\x03\x00\x00\xC0\x3F", 12);  // -2, 1.5f
  EXPECT_EQ(record_of("class A\nflags 5\nivar 2 v\nconst -2\nconst 1.5\nmethod m/2\n push_nil\n ret_top\n"), record);
  const ClassSource s = parse_one(record);
  EXPECT_EQ(s.header_flags, 5);
  EXPECT_EQ(s.ivar_names.at(0).index, 2);
  EXPECT_EQ(s.instance_method_records.at(0).argc, 2);
  EXPECT_EQ(s.constants.at(0).int_value, -2);
  EXPECT_EQ(s.constants.at(1).float_value, 1.5f);
}

TEST(ClassRecord, EveryTruncationFailsWithReadPastTheEnd) {
  const Bytes record = record_of(full_class);
  for (std::size_t cut = 0; cut < record.size(); ++cut) {
    ClassSource s;
    std::uint64_t position = 0;
    EXPECT_EQ(error_of([&] { parse_class_record(std::string_view(record).substr(0, cut), position, s); }),
              "read past the end")
        << "cut at " << cut;
  }
}

TEST(ClassRecord, OtherMagicOrVersionIsNotARecord) {
  Bytes version3 = record_of("class A\nversion 3\n");
  Bytes magic = record_of("class A\n");
  magic[3] = 0x1B;
  for (const Bytes& bytes : {version3, magic}) {
    ClassSource s;
    std::uint64_t position = 0;
    EXPECT_FALSE(parse_class_record(bytes, position, s));
    EXPECT_EQ(position, 0u);
  }
}

TEST(ClassRecord, UnknownConstantTagFails) {
  Bytes record = record_of("class A\nconst nil\n");
  ASSERT_EQ(record.back(), '\0');
  record.back() = 9;
  ClassSource s;
  std::uint64_t position = 0;
  EXPECT_EQ(error_of([&] { parse_class_record(record, position, s); }), "unknown constant tag");
}

TEST(ClassRecord, ListNestingIsCapped) {
  auto nested = [](int depth) {
    AsmClass c;
    c.name = "Deep";
    AsmConstant inner;  // nil
    for (int i = 0; i < depth; ++i) {
      AsmConstant list;
      list.tag = 8;
      list.elements.push_back(std::move(inner));
      inner = std::move(list);
    }
    c.constants.push_back(std::move(inner));
    return write_class_record(c);
  };
  EXPECT_EQ(parse_one(nested(max_constant_depth)).constants.size(), 1u);
  ClassSource s;
  std::uint64_t position = 0;
  EXPECT_EQ(error_of([&] { parse_class_record(nested(max_constant_depth + 1), position, s); }),
            "constant lists nested too deep");
}

// ---- Script images ------------------------------------------------------------------------------

TEST(ScriptImage, ClassesComeBackInRecordOrder) {
  const Bytes image = write_script_image({record_of("class B\n"), record_of("class A : B\n"), record_of("class C\n")});
  const auto classes = parse_script_image(image);
  ASSERT_EQ(classes.size(), 3u);
  EXPECT_EQ(classes[0]->name, "B");
  EXPECT_EQ(classes[1]->super_name, "B");
  EXPECT_EQ(classes[2]->name, "C");
  EXPECT_TRUE(parse_script_image(write_script_image({})).empty());
}

TEST(ScriptImage, DamagedImagesFail) {
  const Bytes good = write_script_image({record_of("class A\n"), record_of("class B\n")});
  Bytes size_plus_one = good;
  size_plus_one.replace(0, 4, le32(static_cast<std::uint32_t>(good.size() + 1)));
  Bytes huge_count = le32(16) + le32(0x40000000) + Bytes(8, '\0');
  Bytes bad_class = write_script_image({record_of("class A\nversion 3\n")});
  Bytes offset_outside = good;
  offset_outside.replace(8 + 8 + 4, 4, le32(0xFFFFFFF0));
  Bytes cut_record = write_script_image({record_of("class A\n")});
  cut_record.resize(cut_record.size() - 1);
  cut_record.replace(0, 4, le32(static_cast<std::uint32_t>(cut_record.size())));
  struct Case {
    const char* what;
    const Bytes& image;
    const char* error;
  } cases[] = {
      {"size field one more than the size", size_plus_one, "image size field does not match"},
      {"record count beyond the image", huge_count, "read past the end"},
      {"version 3 record", bad_class, "bad class in the image"},
      {"record offset outside", offset_outside, "read past the end"},
      {"record cut short", cut_record, "read past the end"},
      {"no header", Bytes("\x04\x00\x00\x00", 4), "read past the end"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of([&] { parse_script_image(c.image); }), c.error) << c.what;
}

TEST(ScriptImage, OffsetsNamingOneRecordShareItAndNestedRecordsAreRefused) {
  const Bytes inner = record_of("class Inner\n");
  Bytes twice = write_script_image({inner, inner});
  twice.replace(8 + 8 + 4, 4, twice.substr(8 + 8, 4));  // both offsets name the first record
  const auto classes = parse_script_image(twice);
  ASSERT_EQ(classes.size(), 2u);
  EXPECT_EQ(classes[0], classes[1]);

  // A record hidden in another record's string constant: each offset parses, but together they
  // would parse more bytes than the image holds.
  AsmClass outer;
  outer.name = "Outer";
  AsmConstant text;
  text.tag = 5;
  text.text = inner;
  outer.constants.push_back(text);
  Bytes image = write_script_image({write_class_record(outer), Bytes(1, '\0')});
  const std::size_t hidden = image.find(inner);
  ASSERT_NE(hidden, Bytes::npos);
  image.replace(8 + 8 + 4, 4, le32(static_cast<std::uint32_t>(hidden)));
  image.resize(image.size() - 1);
  image.replace(0, 4, le32(static_cast<std::uint32_t>(image.size())));
  EXPECT_EQ(error_of([&] { parse_script_image(image); }), "class records overlap");
}

TEST(ScriptImage, AMegabyteAtThePackingsFullRatioParsesWithinItsBudgetOrIsRefused) {
  // Before the budget, a megabyte of one-byte constants took more than a gigabyte to parse.
  for (const test::ImageShape& shape : test::image_shapes) {
    SCOPED_TRACE(shape.what);
    const Bytes packed = test::lzss_pack_runs(test::costly_image(shape, 1 << 20));
    ASSERT_GE(packed.size(), 1u << 20);
    ASSERT_LT(packed.size(), 1'100'000u);
    ASSERT_GT(read_u32(packed, 0), 15 * packed.size());
    SourceTable sources;
    std::set<Bytes> game_classes;
    EXPECT_EQ(error_of([&] { add_image_sources(packed, sources, game_classes); }),
              shape.within_budget ? "(no error)" : "script image holds more than its size allows");
    EXPECT_EQ(sources.size(), shape.within_budget ? 1u : 0u);
  }

  // 65535 one-byte constants take some 72 bytes each, and every one is paid for.
  const Bytes one = write_script_image({test::nil_constants_record()});
  EXPECT_EQ(error_of([&] { parse_script_image(one, 4'000'000); }), "script image holds more than its size allows");
  EXPECT_EQ(parse_script_image(one, 6'000'000).at(0)->constants.at(0).elements.size(), 0xFFFFu);
}

// ---- The four places ----------------------------------------------------------------------------

// A class whose flags byte tells where it came from.
Bytes tagged_class(std::string_view name, int flags) {
  return record_of("class " + std::string(name) + "\nflags " + std::to_string(flags) + "\n");
}

class SourcePlaces : public testing::Test {
 protected:
  void SetUp() override {
    game.write("KESTRIN.IMG", test::assemble_image(test::with_builtin_classes("class Shared\nflags 1\nclass ImageOnly\nflags 1\n")));
    folder.write("Shared.scf", tagged_class("Shared", 3));
    folder.write("FolderOnly.scf", tagged_class("FolderOnly", 3));
    folder.write("notes.txt", tagged_class("NotLoaded", 3));
    folder.write("broken.scf", "not a record");
    folder.write("Upper.SCF", tagged_class("Upper", 3));
    overlay.write("Shared.scf", tagged_class("Shared", 4));
    port_script_folder = folder.text();
  }
  void TearDown() override { port_script_folder.clear(); }

  int flags_of(const VM& vm, std::string_view name) {
    const auto it = vm.sources.find(name);
    return it == vm.sources.end() ? -1 : it->second->header_flags;
  }

  test::TempDir game{"game-\xE3\x83\x86"};
  test::TempDir folder{"script"};
  test::TempDir overlay{"overlay"};
  test::ScopedEnv no_dir{"KSN_SCRIPT_DIR", std::nullopt};
  test::ScopedEnv no_overlay{"KSN_OVERLAY", std::nullopt};
  test::ScopedEnv no_lang{"KSN_LANG", std::nullopt};
};

TEST_F(SourcePlaces, FolderOverImage) {
  VM vm(game.text());
  EXPECT_EQ(flags_of(vm, "Shared"), 3);
  EXPECT_EQ(flags_of(vm, "ImageOnly"), 1);
  EXPECT_EQ(flags_of(vm, "FolderOnly"), 3);
  EXPECT_EQ(flags_of(vm, "NotLoaded"), -1);
  EXPECT_EQ(flags_of(vm, "Upper"), -1);
  std::set<Bytes> game_classes{"FolderOnly", "ImageOnly", "Shared"};
  for (std::string_view name : builtin_class_names) game_classes.emplace(name);
  EXPECT_EQ(vm.game_classes, game_classes);
  EXPECT_TRUE(vm.has_source("ImageOnly"));
  EXPECT_FALSE(vm.has_source("Missing"));
}

TEST_F(SourcePlaces, OverlayOverFolderAndSaysSo) {
  test::ScopedEnv with_overlay{"KSN_OVERLAY", overlay.text()};
  testing::internal::CaptureStderr();
  VM vm(game.text());
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("overlay: Shared\n"));
  EXPECT_EQ(flags_of(vm, "Shared"), 4);
  EXPECT_EQ(vm.game_classes.count("Shared"), 1u);
}

TEST_F(SourcePlaces, ScriptDirVariableReplacesTheFolder) {
  test::TempDir other{"other"};
  other.write("OtherOnly.scf", tagged_class("OtherOnly", 5));
  test::ScopedEnv dir{"KSN_SCRIPT_DIR", other.text()};
  VM vm(game.text());
  EXPECT_EQ(flags_of(vm, "OtherOnly"), 5);
  EXPECT_EQ(flags_of(vm, "FolderOnly"), -1);
  EXPECT_EQ(flags_of(vm, "Shared"), 1);
}

TEST_F(SourcePlaces, EmptyScriptDirVariableTurnsTheFolderOff) {
  test::ScopedEnv dir{"KSN_SCRIPT_DIR", ""};
  if (!env_value("KSN_SCRIPT_DIR")) GTEST_SKIP() << "this platform cannot hold an empty variable";
  VM vm(game.text());
  EXPECT_EQ(flags_of(vm, "FolderOnly"), -1);
  EXPECT_EQ(flags_of(vm, "Shared"), 1);
}

TEST_F(SourcePlaces, MissingImageOrOverlayFailsTheConstruction) {
  test::TempDir empty{"empty"};
  EXPECT_THAT(error_of([&] { VM vm(empty.text()); }), HasSubstr("cannot open " + empty.text() + "/extracted/KESTRIN.IMG"));
  test::ScopedEnv missing{"KSN_OVERLAY", overlay.file("missing")};
  EXPECT_NE(error_of([&] { VM vm(game.text()); }), "(no error)");
}

// Before the fix a folder in the image's place reported a size of 2^63 - 1 and failed with a length
// error instead of the reader's own message.
TEST(LoadWholeFile, AFolderIsNoFile) {
  test::TempDir dir{"folder"};
  std::filesystem::create_directories(dir.path() / "KESTRIN.IMG");
  EXPECT_THAT(error_of([&] { load_whole_file(dir.file("KESTRIN.IMG")); }), HasSubstr("cannot open "));
  dir.write("small.bin", "abc");
  EXPECT_EQ(load_whole_file(dir.file("small.bin")), "abc");
}

TEST_F(SourcePlaces, AnArchiveThatIsThereIsRead) {
  game.write("SCENARIO.CPK", "not an archive");
  EXPECT_THAT(error_of([&] { VM vm(game.text()); }), HasSubstr("not a CPK archive"));
}

// The scenario archive as the assembler's entries written by the CPK writer: its classes fill only
// names that the image lacks, packed entries are unpacked, and the extension must be lower case.
TEST_F(SourcePlaces, ArchiveClassesFillGapsOnly) {
  const auto classes = assemble_script(
      "class ImageOnly\nflags 2\n"
      "class ArchiveOnly\nflags 2\nconst \"" + std::string(600, 'x') + "\"\n"
      "class Upper\nflags 2\n");
  std::vector<test::CpkFileSpec> files;
  for (const ArchiveEntry& e : scenario_archive_entries(classes)) {
    test::CpkFileSpec f;
    f.dir = e.dir;
    f.name = e.name == "Upper.scf" ? "Upper.SCF" : e.name;
    f.data = e.data;
    f.pack = e.name == "ArchiveOnly.scf";
    files.push_back(std::move(f));
  }
  game.write("SCENARIO.CPK", test::write_cpk(files).bytes);

  VM vm(game.text());
  EXPECT_EQ(flags_of(vm, "ImageOnly"), 1);
  EXPECT_EQ(flags_of(vm, "ArchiveOnly"), 2);
  EXPECT_EQ(vm.sources.at("ArchiveOnly")->constants.at(0).text.size(), 600u);
  EXPECT_EQ(flags_of(vm, "Upper"), -1);
  EXPECT_EQ(vm.game_classes.count("ArchiveOnly"), 0u);
}

TEST_F(SourcePlaces, PackedArchiveEntriesAreUnpacked) {
  game.write("SCENARIO.CPK", test::assemble_scenario_archive("class Packed\nflags 8\nconst \"" + std::string(400, 'p') + "\"\n", true));
  VM vm(game.text());
  EXPECT_EQ(flags_of(vm, "Packed"), 8);
}

TEST_F(SourcePlaces, ImageUnderExtractedIsFound) {
  test::TempDir other{"layout"};
  other.write("extracted/KESTRIN.IMG", test::assemble_image(test::with_builtin_classes("class Extracted\nflags 9\n")));
  VM vm(other.text());
  EXPECT_EQ(flags_of(vm, "Extracted"), 9);
}

// The archive step on an index and file bytes made by hand: the CPK writer is not needed to check
// which entries it takes.
TEST(ArchiveSources, TakesOnlyLowerCaseScfEntriesInsideTheFileAndNeverReplaces) {
  Bytes file = "padding";
  CpkIndex index;
  auto add = [&](const Bytes& key, const Bytes& data) {
    index[key] = CpkEntry{static_cast<std::int64_t>(file.size()), static_cast<std::int64_t>(data.size()),
                          static_cast<std::int64_t>(data.size())};
    file += data;
  };
  add("script/Shared.scf", tagged_class("Shared", 2));
  add("script/ArchiveOnly.scf", tagged_class("ArchiveOnly", 2));
  add("a/Twice.scf", tagged_class("Twice", 6));
  add("b/Twice.scf", tagged_class("Twice", 7));
  add("script/Upper.SCF", tagged_class("Upper", 2));
  add("script/Other.dat", tagged_class("Other", 2));
  add("script/junk.scf", "not a record");
  index["script/Outside.scf"] = CpkEntry{static_cast<std::int64_t>(file.size()) - 4, 100, 100};
  index["script/Negative.scf"] = CpkEntry{-8, 4, 4};

  SourceTable sources;
  std::set<Bytes> game_classes;
  add_image_sources(write_packed_image({tagged_class("Shared", 1)}), sources, game_classes);
  test::ScopedEnv debug{"KSN_LOADER_DEBUG", "1"};
  testing::internal::CaptureStderr();
  add_archive_sources(index, file, sources);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "scenario script not parsed: script/junk.scf\n");

  EXPECT_EQ(sources.at("Shared")->header_flags, 1);  // the image wins
  EXPECT_EQ(sources.at("ArchiveOnly")->header_flags, 2);
  EXPECT_EQ(sources.at("Twice")->header_flags, 6);  // the first entry met
  EXPECT_EQ(sources.count("Upper"), 0u);
  EXPECT_EQ(sources.count("Other"), 0u);
  EXPECT_EQ(sources.size(), 3u);
  EXPECT_EQ(game_classes, std::set<Bytes>{"Shared"});
}

// Packed records of an archive are held to the budget of the bytes they are stored in, unpacked and
// parsed: a small entry at the packing's full ratio, or one of one-byte constants, is refused with a
// clear error before it takes far more memory than the archive justifies.
TEST(ArchiveSources, PackedRecordsStayWithinTheBudgetOfTheirStoredBytes) {
  const auto nil_lists = [](int lists) {
    Bytes r = test::record_head("Nils");
    for (int list = 0; list < 4; ++list) test::put_le16(r, 0);
    test::put_le16(r, static_cast<std::uint32_t>(lists));
    for (int list = 0; list < lists; ++list) {
      r.push_back('\x08');
      test::put_le16(r, 0xFFFF);
      r.append(0xFFFF, '\0');
    }
    return r;
  };
  struct Case {
    const char* what;
    Bytes packed;
  };
  const Case cases[] = {
      // 1 MiB of stream that unpacks to some 267 MB: more than the whole budget before any parse.
      {"full ratio", test::crilayla_zero_runs(44 + 255 * ((1u << 20) - 8), 1u << 20)},
      // Some 2 MB of one-byte constants in a few kilobytes: within the budget unpacked, past it parsed.
      {"one-byte constants", test::crilayla_pack(nil_lists(32))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint64_t unpacked = *crilayla_unpacked_size(c.packed);
    EXPECT_GT(unpacked, 64 * c.packed.size());
    CpkIndex index;
    index["script/Costly.scf"] = CpkEntry{0, static_cast<std::int64_t>(c.packed.size()), static_cast<std::int64_t>(unpacked)};
    SourceTable sources;
    KSN_EXPECT_ERROR(add_archive_sources(index, c.packed, sources), "class records hold more than their size allows");
    EXPECT_TRUE(sources.empty());
  }
  // The same records stored as they are parse within their budget.
  const Bytes plain = nil_lists(32);
  CpkIndex index;
  index["script/Plain.scf"] = CpkEntry{0, static_cast<std::int64_t>(plain.size()), static_cast<std::int64_t>(plain.size())};
  SourceTable sources;
  add_archive_sources(index, plain, sources);
  EXPECT_EQ(sources.count("Nils"), 1u);
}

// Before the fix, rows that named one class record were each copied and parsed, and the budget
// summed their stored sizes: 300 rows on one 107 KB record took 2.3 GB from a 735 KB archive. Rows
// naming one range alike read it once; rows whose ranges overlap are refused before any is parsed.
TEST(ArchiveSources, RowsNamingOneRecordReadItOnceAndOverlappingRowsAreRefused) {
  const struct {
    const char* what;
    test::RowsShape shape;
    const char* error;  // null: the record's class loads
  } cases[] = {
      {"one record", test::RowsShape::one_record, nullptr},
      {"one packed record", test::RowsShape::one_packed_record, nullptr},
      {"ranges a byte apart", test::RowsShape::shifted_ranges, "class records overlap"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes archive = test::archive_rows_naming_one_record(1 << 20, c.shape);
    ASSERT_GT(archive.size(), 900'000u);
    ASSERT_LT(archive.size(), 1'200'000u);
    test::TempDir dir;
    const CpkIndex index = open_cpk_index(dir.write("SCENARIO.CPK", archive));
    ASSERT_GT(index.size(), 10'000u);
    SourceTable sources;
    if (c.error) {
      KSN_EXPECT_ERROR(add_archive_sources(index, archive, sources), c.error);
      EXPECT_TRUE(sources.empty());
    } else {
      add_archive_sources(index, archive, sources);
      ASSERT_EQ(sources.size(), 1u);
      EXPECT_EQ(sources.at("Nils")->constants.at(0).elements.size(), 0xFFFFu);
    }
  }

  // Rows naming one range that holds no record each say so.
  CpkIndex index;
  index["script/a.scf"] = CpkEntry{0, 12, 12};
  index["script/b.scf"] = CpkEntry{0, 12, 12};
  SourceTable sources;
  test::ScopedEnv debug{"KSN_LOADER_DEBUG", "1"};
  testing::internal::CaptureStderr();
  add_archive_sources(index, "not a record", sources);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "scenario script not parsed: script/a.scf\nscenario script not parsed: script/b.scf\n");
  EXPECT_TRUE(sources.empty());
}

}  // namespace
}  // namespace ksn
