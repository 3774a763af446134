// CPK archives: a hand-made archive, indexes and listings over every layout the writer makes,
// ITOC layout rules, nested archives, named reads with their failures, and concurrent reads.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "data/cpk.hpp"
#include "support/cpk_writer.hpp"
#include "support/crilayla_writer.hpp"
#include "support/elf_writer.hpp"
#include "support/sample_data.hpp"
#include "support/expect_error.hpp"
#include "support/temp_dir.hpp"
#include "support/utf_writer.hpp"

namespace ksn {
namespace {

using test::random_bytes;

using test::CpkFileSpec;
using test::CpkImage;
using test::CpkOptions;
using test::CpkPlacedFile;
using test::CpkTables;
namespace ut = test::utf_type;

// Fields not passed here, such as extract_size, file_size, stored and id, keep their defaults; a
// test that needs odd values sets them on the returned spec before handing it to write_cpk. The
// data is taken by value and moved in, so a large buffer passed as a temporary is not copied
// again.
CpkFileSpec file(std::string_view dir, std::string_view name, Bytes data, bool pack = false) {
  CpkFileSpec f;
  f.dir = Bytes(dir);
  f.name = Bytes(name);
  f.data = std::move(data);
  f.pack = pack;
  return f;
}

// Puts the three numbers into one text, so that one EXPECT_EQ compares them together and a
// mismatch prints both entries whole, for example "{320, 5, 5}" against "{328, 3, 3}".
std::string describe(const CpkEntry& e) {
  return "{" + std::to_string(e.offset) + ", " + std::to_string(e.stored_size) + ", " +
         std::to_string(e.extracted_size) + "}";
}

// Goes through CpkEntry so that what the writer placed and what the reader found are printed by
// the same code. The braces fill the entry by position: offset, stored size, extracted size.
std::string describe(const CpkPlacedFile& f) {
  return describe(CpkEntry{f.offset, f.stored_size, f.extracted_size});
}

// Compares by position, so the order of the listing matters as well as its content. The ASSERT on
// the sizes keeps got[i] in range, but it leaves only this helper: the calling test goes on after
// it.
void expect_listing(const std::vector<CpkEntry>& got, const std::vector<CpkPlacedFile>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i)
    EXPECT_EQ(describe(got[i]), describe(want[i])) << "entry " << i << " (" << want[i].name << ")";
}

// The later of two files with one name is the one the index keeps.
void expect_index(const CpkIndex& got, const std::vector<CpkPlacedFile>& files) {
  std::map<Bytes, const CpkPlacedFile*> want;
  // Assigning through operator[] overwrites, so for a repeated name the last file wins, as the
  // index is expected to behave. The pointers refer into files, which must not change while the
  // map is in use.
  for (const auto& f : files) want[f.name] = &f;
  // Equal sizes, together with each wanted name being found below, also rule out extra names in
  // the index.
  EXPECT_EQ(got.size(), want.size());
  for (const auto& [name, f] : want) {
    const auto it = got.find(name);
    // Reports the name and moves on, so the end iterator is never dereferenced and the other names
    // are still checked.
    if (it == got.end()) {
      ADD_FAILURE() << "missing from the index: " << name;
      continue;
    }
    EXPECT_EQ(describe(it->second), describe(*f)) << name;
  }
}

// Gives each test a folder of its own to write archives into. gtest builds a new fixture object
// for every test, so nothing held in a member carries over from one test to the next.
class Cpk : public testing::Test {
 protected:
  std::string put(std::string_view name, std::string_view bytes) { return dir_.write(name, bytes); }
  // Only names a path in the folder and writes nothing there; tests use it for archives that must
  // fail to open.
  std::string missing(std::string_view name) const { return dir_.file(name); }

  test::TempDir dir_{"cpk"};
};

// ---- a hand-made archive: every byte worked out from the format's description ----

const Bytes hand_archive = Bytes(
    // 0: header chunk
    "CPK "                                    // tag
    "\xFF\x00\x00\x00"                        // not used
    "\x54\x00\x00\x00\x00\x00\x00\x00"        // table length 84, little-endian
    "@UTF" "\x00\x00\x00\x4C"                 // magic, body size 76
    "\x00\x00\x00\x22"                        // rows offset 34
    "\x00\x00\x00\x32"                        // strings offset 50
    "\x00\x00\x00\x4C"                        // data offset 76
    "\x00\x00\x00\x00"                        // table name "H"
    "\x00\x02" "\x00\x10" "\x00\x00\x00\x01"  // 2 columns, row length 16, 1 row
    "\x56\x00\x00\x00\x02"                    // TocOffset: per-row u64
    "\x56\x00\x00\x00\x0C"                    // ContentOffset: per-row u64
    "\x00\x00\x00\x00\x00\x00\x00\x80"        // TocOffset 0x80
    "\x00\x00\x00\x00\x00\x00\x01\x40"        // ContentOffset 0x140
    "H\0TocOffset\0ContentOffset\0"
    // 100: padding to the TOC
    "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"
    // 128: TOC chunk
    "TOC " "\xFF\x00\x00\x00"
    "\xA7\x00\x00\x00\x00\x00\x00\x00"        // table length 167
    "@UTF" "\x00\x00\x00\x9F"                 // body size 159
    "\x00\x00\x00\x31"                        // rows offset 49
    "\x00\x00\x00\x61"                        // strings offset 97
    "\x00\x00\x00\x9F"                        // data offset 159
    "\x00\x00\x00\x00"                        // table name "T"
    "\x00\x05" "\x00\x18" "\x00\x00\x00\x02"  // 5 columns, row length 24, 2 rows
    "\x5A\x00\x00\x00\x02"                    // DirName: per-row string
    "\x5A\x00\x00\x00\x0A"                    // FileName: per-row string
    "\x54\x00\x00\x00\x13"                    // FileSize: per-row u32
    "\x54\x00\x00\x00\x1C"                    // ExtractSize: per-row u32
    "\x56\x00\x00\x00\x28"                    // FileOffset: per-row u64
    // row 0: "d" / "a.txt", 5 bytes at min(0x140, 0x80) + 0xC0 = 0x140
    "\x00\x00\x00\x33" "\x00\x00\x00\x35" "\x00\x00\x00\x05" "\x00\x00\x00\x05"
    "\x00\x00\x00\x00\x00\x00\x00\xC0"
    // row 1: "" / "b", 3 bytes at 0x80 + 0xC8 = 0x148
    "\x00\x00\x00\x3B" "\x00\x00\x00\x3C" "\x00\x00\x00\x03" "\x00\x00\x00\x03"
    "\x00\x00\x00\x00\x00\x00\x00\xC8"
    "T\0DirName\0FileName\0FileSize\0ExtractSize\0FileOffset\0d\0a.txt\0\0b\0"
    // 311: padding to the content
    "\0\0\0\0\0\0\0\0\0"
    // 320 (0x140): the files
    "hello" "\0\0\0" "xyz",
    331);

// The expected numbers come from the bytes spelled out above and not from the test writer, so a
// mistake shared by writer and reader would still show here. It covers both forms of name,
// "d/a.txt" with a folder and "b" without one, and a listing in row order.
TEST_F(Cpk, HandMadeArchive) {
  const std::string path = put("HAND.CPK", hand_archive);
  const CpkIndex index = open_cpk_index(path);
  ASSERT_EQ(index.size(), 2u);
  ASSERT_TRUE(index.contains("d/a.txt"));
  ASSERT_TRUE(index.contains("b"));
  EXPECT_EQ(describe(index.at("d/a.txt")), "{320, 5, 5}");
  EXPECT_EQ(describe(index.at("b")), "{328, 3, 3}");
  Bytes out;
  ASSERT_TRUE(read_cpk_file(path, index, "d/a.txt", out));
  EXPECT_EQ(out, "hello");
  // This entry ends exactly where the file ends, 328 + 3 = 331, so a check that is off by one at
  // the end would refuse it.
  ASSERT_TRUE(read_cpk_file(path, index, "b", out));
  EXPECT_EQ(out, "xyz");
  const auto listing = list_cpk_files(path, 0);
  ASSERT_EQ(listing.size(), 2u);
  EXPECT_EQ(describe(listing[0]), "{320, 5, 5}");
  EXPECT_EQ(describe(listing[1]), "{328, 3, 3}");
}

// ---- TOC archives in every layout ----

std::vector<CpkFileSpec> toc_files() {
  // The file names differ even without their folders. That matters for the layout without a
  // DirName column: two equal names there would leave one index entry, and reading the earlier
  // file would return the later one's bytes.
  return {
      file("", "ROOT.BIN", random_bytes(1000, 1)),
      file("script", "main.scf", test::sample_text(5000, 2), true),
      file("graph/sys", "font.fnt", random_bytes(70000, 3)),
      file("graph", "tiny", "abc"),                     // seven bytes or fewer: as stored
      file("graph", "short", "CRILAYL"),                // not the whole magic: as stored
      file("graph", "pic.bin", test::sample_text(3000, 4), true),
      file("sound", "empty", ""),                       // last, so it ends where the file ends
  };
}

// One parameter of the layout tests: the options handed to the writer, and a label that stands for
// them in the test output.
struct Layout {
  const char* label;
  CpkOptions options;
};

// gtest looks for this operator when it prints a parameter; without it a failure would show the
// raw bytes of the struct. It has to stay in the namespace of Layout to be found.
std::ostream& operator<<(std::ostream& os, const Layout& l) { return os << l.label; }

// Starts from the default options and lets the caller change some of them, so a whole case fits in
// one expression of the table below. It takes a plain function pointer, so the lambdas cannot
// capture anything.
CpkOptions options(void (*edit)(CpkOptions&)) {
  CpkOptions o;
  edit(o);
  return o;
}

// The first case uses the defaults, and each one after it up to the last changes a single option,
// so a failing label points at its cause. The last one combines three options, to show that they
// also work together.
const Layout layouts[] = {
    {"content after the TOC", {}},
    {"content before the TOC", options([](CpkOptions& o) { o.content_before_toc = true; })},
    {"no ContentOffset: TocOffset stands for it", options([](CpkOptions& o) { o.content_offset_column = false; })},
    {"masked tables", options([](CpkOptions& o) { o.mask_tables = true; })},
    {"no ExtractSize column", options([](CpkOptions& o) { o.extract_size_column = false; })},
    {"no DirName column", options([](CpkOptions& o) { o.dir_name_column = false; })},
    {"no Align column", options([](CpkOptions& o) { o.align_column = false; })},
    {"packed tightly", options([](CpkOptions& o) { o.align = 1; })},
    {"masked, content first, 16-byte steps", options([](CpkOptions& o) {
       o.mask_tables = true;
       o.content_before_toc = true;
       o.align = 16;
     })},
};

// Cpk brings the folder and the parameter interface brings GetParam. Keeping the two apart lets
// plain TEST_F tests use Cpk without a parameter.
class CpkLayouts : public Cpk, public testing::WithParamInterface<Layout> {};

// Takes one set of files through the whole path: written, indexed, listed, then read back by name.
// The writer's own record of where it placed each file serves as the expected result throughout.
TEST_P(CpkLayouts, IndexListingAndReads) {
  const CpkImage img = test::write_cpk(toc_files(), GetParam().options);
  const std::string path = put("DATA.CPK", img.bytes);

  const CpkIndex index = open_cpk_index(path);
  expect_index(index, img.files);
  expect_listing(list_cpk_files(path, 0), img.files);
  for (const CpkPlacedFile& f : img.files) {
    // The old content must be replaced, not added to or left in place. For the empty file this is
    // the only sign that the read touched the buffer: a reader that skipped it would leave "stale"
    // behind.
    Bytes out = "stale";
    ASSERT_TRUE(read_cpk_file(path, index, f.name, out)) << f.name;
    // Compares with EXPECT_TRUE and prints only the sizes, since EXPECT_EQ would dump up to 70000
    // binary bytes into the log on a mismatch.
    EXPECT_TRUE(out == f.data) << f.name << ": " << out.size() << " bytes, want " << f.data.size();
  }
}

// A TEST_P body runs only through an instantiation such as this one, once for each element, so a
// layout added to the array is tested without further changes.
INSTANTIATE_TEST_SUITE_P(All, CpkLayouts, testing::ValuesIn(layouts));

// Folder and file name are joined with one slash. An empty folder adds no slash, so the entry is
// "alone" and not "/alone", and a file inside a folder is not found by its bare name "x".
TEST_F(Cpk, EntryNames) {
  std::vector<CpkFileSpec> files = {
      file("", "alone", "A"),
      file("dir", "x", "B"),
      file("a/b", "c.d", "C"),
  };
  const CpkImage img = test::write_cpk(files);
  const std::string path = put("NAMES.CPK", img.bytes);
  const CpkIndex index = open_cpk_index(path);
  Bytes out;
  EXPECT_TRUE(read_cpk_file(path, index, "alone", out));
  EXPECT_FALSE(index.contains("/alone"));
  EXPECT_TRUE(index.contains("dir/x"));
  EXPECT_FALSE(index.contains("x"));
  EXPECT_TRUE(index.contains("a/b/c.d"));
}

// A later row with the same name replaces the earlier one in the index; the listing keeps both.
TEST_F(Cpk, RepeatedNameKeepsTheLaterRow) {
  const CpkImage img = test::write_cpk({file("d", "same", "first"), file("d", "other", "o"),
                                        file("d", "same", "second!")});
  const std::string path = put("DUP.CPK", img.bytes);
  const CpkIndex index = open_cpk_index(path);
  EXPECT_EQ(index.size(), 2u);
  Bytes out;
  ASSERT_TRUE(read_cpk_file(path, index, "d/same", out));
  // The two versions differ in length, 5 and 7 bytes, so mixing the size of one row with the
  // offset of the other would show as well.
  EXPECT_EQ(out, "second!");
  expect_listing(list_cpk_files(path, 0), img.files);
}

// ---- named reads ----

TEST_F(Cpk, AbsentNameReturnsFalseAndOpensNothing) {
  CpkIndex index;
  index["there"] = CpkEntry{0, 4, 4};
  Bytes out = "untouched";
  // The archive does not exist: a read that opened it would throw.
  EXPECT_FALSE(read_cpk_file(missing("NOWHERE.CPK"), index, "not there", out));
  EXPECT_EQ(out, "untouched");
  // An empty name gets no special treatment: it is simply not in the index. False means that the
  // name is absent, while trouble with the archive itself is reported by an exception.
  EXPECT_FALSE(read_cpk_file(missing("NOWHERE.CPK"), CpkIndex{}, "", out));
  EXPECT_EQ(out, "untouched");
}

// Whether an entry is unpacked depends on its bytes and not on its two sizes being different. The
// index passes on the 99999 from the table as it stands, while the read returns the 4000 bytes
// that are stored.
TEST_F(Cpk, StoredBytesThatAreNotPackedComeBackAsStored) {
  std::vector<CpkFileSpec> files = {file("", "plain", test::sample_text(4000, 5))};
  files[0].extract_size = 99999;  // differs, but nothing says the bytes are packed
  const CpkImage img = test::write_cpk(files);
  const std::string path = put("PLAIN.CPK", img.bytes);
  const CpkIndex index = open_cpk_index(path);
  EXPECT_EQ(index.at("plain").extracted_size, 99999);
  Bytes out;
  ASSERT_TRUE(read_cpk_file(path, index, "plain", out));
  EXPECT_EQ(out, files[0].data);
}

TEST_F(Cpk, PackedEntries) {
  const Bytes text = test::sample_text(20000, 6);
  std::vector<CpkFileSpec> files = {
      file("", "matching", text, true),  // ExtractSize is the unpacked size
      file("", "same-as-stored", text, true),
  };
  // An ExtractSize equal to the stored size gives nothing to compare against.
  files[1].extract_size = static_cast<std::int64_t>(test::crilayla_pack(text).size());
  // Without the column nothing in the table gives the unpacked size, so the reader has to learn it
  // from the packed bytes. Both entries must give the full 20000 bytes either way.
  for (const bool with_column : {true, false}) {
    SCOPED_TRACE(with_column ? "with ExtractSize" : "without ExtractSize");
    CpkOptions o;
    o.extract_size_column = with_column;
    const CpkImage img = test::write_cpk(files, o);
    const std::string path = put(with_column ? "PACKED1.CPK" : "PACKED2.CPK", img.bytes);
    const CpkIndex index = open_cpk_index(path);
    for (const char* name : {"matching", "same-as-stored"}) {
      Bytes out;
      ASSERT_TRUE(read_cpk_file(path, index, name, out)) << name;
      EXPECT_TRUE(out == text) << name;
    }
  }
}

// Packed bytes unpack to the size their CRILAYLA header gives (256 + n), whatever the entry's
// ExtractSize says: other packers fill that column differently. Before the fix such an entry was
// refused. The unpacker's own bound on that size still holds.
TEST_F(Cpk, PackedEntryUnpacksAsItsHeaderSays) {
  const Bytes text = test::sample_text(20000, 7);
  Bytes boastful = test::crilayla_pack(text);
  // The size field follows the 8-letter tag, which is why it starts at byte 8, and it is four
  // bytes long, little-endian. For the 20000-byte text it holds 20000 - 256 = 19744 before this
  // line overwrites it.
  test::put_le(boastful, 8, 0x7FFFFFFF, 4);  // the header claims far more than its data can give
  std::vector<CpkFileSpec> files = {file("", "more", text, true), file("", "less", text, true),
                                    file("", "zero", text, true), file("", "boastful", ""),
                                    file("", "good", "fine")};
  // One too many, one too few and none at all: each of these would fail a comparison with the real
  // 20000 bytes, and none may affect the result.
  files[0].extract_size = 20001;
  files[1].extract_size = 19999;
  files[2].extract_size = 0;
  // Setting stored puts these exact bytes into the archive in place of the entry's data, which is
  // how a damaged packed entry gets past the packer.
  files[3].stored = boastful;
  files[3].extract_size = 16;
  const CpkImage img = test::write_cpk(files);
  const std::string path = put("SIZES.CPK", img.bytes);
  const CpkIndex index = open_cpk_index(path);
  for (const char* name : {"more", "less", "zero"}) {
    Bytes out;
    ASSERT_TRUE(read_cpk_file(path, index, name, out)) << name;
    EXPECT_TRUE(out == text) << name;
  }
  // The failing read must not leave a partial result in the buffer. The same buffer then serves a
  // good entry of the same archive, showing that one bad entry does not spoil the reads after it.
  Bytes out = "untouched";
  KSN_EXPECT_ERROR(read_cpk_file(path, index, "boastful", out), "crilayla: unpacked size too large for the data");
  EXPECT_EQ(out, "untouched");
  ASSERT_TRUE(read_cpk_file(path, index, "good", out));
  EXPECT_EQ(out, "fine");
}

TEST_F(Cpk, DamagedPackedEntryFails) {
  Bytes packed = test::crilayla_pack(test::sample_text(3000, 8));
  std::vector<CpkFileSpec> files = {file("", "cut", ""), file("", "header only", "")};
  files[0].stored = packed.substr(0, packed.size() - 300);  // the header promises more
  // Eleven bytes are the 8-letter tag and only three of the four bytes of the size field, so the
  // data is recognised as packed but its header is incomplete. The length is given explicitly
  // because the literal contains zero bytes.
  files[1].stored = Bytes("CRILAYLA\x01\x00\x00", 11);
  const CpkImage img = test::write_cpk(files);
  const std::string path = put("BROKEN.CPK", img.bytes);
  const CpkIndex index = open_cpk_index(path);
  for (const char* name : {"cut", "header only"}) {
    Bytes out = "untouched";
    // Only the type of the error is checked here, since the two entries are broken in different
    // places. In both cases the buffer must keep its old content.
    KSN_EXPECT_RUNTIME_ERROR(read_cpk_file(path, index, name, out));
    EXPECT_EQ(out, "untouched") << name;
  }
}

// An entry that runs past the end of its file fails; the stream cache recovers for the next read.
TEST_F(Cpk, EntryPastTheEndOfTheFileFails) {
  const std::vector<CpkFileSpec> files = {file("", "first", random_bytes(3000, 9)),
                                          file("", "last", random_bytes(5000, 10))};
  const CpkImage whole = test::write_cpk(files);
  CpkOptions cut;
  // Dropping a single byte is the smallest possible damage: only the entry at the very end is cut
  // short, and "first" stays complete. The archive is written once in full just to learn its
  // length.
  cut.truncate = whole.bytes.size() - 1;
  const std::string path = put("CUT.CPK", test::write_cpk(files, cut).bytes);
  const CpkIndex index = open_cpk_index(path);
  // Two rounds make a good read follow a failed one and then a failed one follow a good one, so an
  // error state left in a stream would show in either direction.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Bytes out = "untouched";
    KSN_EXPECT_RUNTIME_ERROR(read_cpk_file(path, index, "last", out));
    EXPECT_EQ(out, "untouched");
    ASSERT_TRUE(read_cpk_file(path, index, "first", out));
    EXPECT_TRUE(out == files[0].data);
  }
}

// One way to spoil an entry: edit changes the spec in place before the archive is written. It is a
// plain function pointer, so the cases cannot capture variables.
struct BadEntry {
  const char* label;
  void (*edit)(CpkFileSpec&);
};

std::ostream& operator<<(std::ostream& os, const BadEntry& c) { return os << c.label; }

// The cases differ in which check has to catch them. Some values are negative, some are valid
// numbers that lie beyond the file, some cannot be allocated, and some overflow as soon as they
// are added to something.
const BadEntry bad_entries[] = {
    {"stored size past the end", [](CpkFileSpec& f) { f.file_size = 1'000'000; }},
    {"offset past the end", [](CpkFileSpec& f) { f.file_offset = std::int64_t{1} << 40; }},
    {"negative offset", [](CpkFileSpec& f) { f.file_offset = -100'000; }},
    {"negative stored size", [](CpkFileSpec& f) { f.file_size = -5; }},
    {"stored size too large to allocate", [](CpkFileSpec& f) { f.file_size = std::int64_t{1} << 62; }},
    {"largest stored size", [](CpkFileSpec& f) { f.file_size = std::numeric_limits<std::int64_t>::max(); }},
    {"offset plus size overflows", [](CpkFileSpec& f) {
       // The offset is 4096 below the largest 64-bit value, so adding 1,000,000 would pass it by
       // 995,904. The end of such an entry cannot be computed by plain addition; it has to be
       // compared without forming the sum.
       f.file_offset = std::numeric_limits<std::int64_t>::max() - 4096;
       f.file_size = 1'000'000;
     }},
    {"origin plus offset overflows", [](CpkFileSpec& f) { f.file_offset = std::numeric_limits<std::int64_t>::max(); }},
};

class CpkBadEntries : public Cpk, public testing::WithParamInterface<BadEntry> {};

TEST_P(CpkBadEntries, ReadFailsAndLeavesOutAlone) {
  std::vector<CpkFileSpec> files = {file("", "good", "good bytes"), file("", "bad", random_bytes(700, 11))};
  // Only the second entry is spoiled. The first stays as it was, so the last check can show that
  // the rest of the archive is still readable.
  GetParam().edit(files[1]);
  CpkOptions o;
  o.wide_sizes = true;  // 64-bit signed size columns, so negative sizes can be written
  const std::string path = put("BAD.CPK", test::write_cpk(files, o).bytes);
  // Indexing has to succeed in every case, even where adding the origin to the offset would
  // overflow. A bad row costs only its own entry, and only when that entry is read.
  const CpkIndex index = open_cpk_index(path);
  Bytes out = "untouched";
  KSN_EXPECT_RUNTIME_ERROR(read_cpk_file(path, index, "bad", out));
  EXPECT_EQ(out, "untouched");
  ASSERT_TRUE(read_cpk_file(path, index, "good", out));
  EXPECT_EQ(out, "good bytes");
}

INSTANTIATE_TEST_SUITE_P(Cases, CpkBadEntries, testing::ValuesIn(bad_entries));

// The same values in an index made by hand, without a table in between.
TEST_F(Cpk, HandMadeIndexWithBadEntries) {
  const std::string path = put("SMALL.CPK", test::write_cpk({file("", "a", "0123456789")}).bytes);
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  CpkIndex index;
  index["negative offset"] = {-1, 4, 4};
  index["negative size"] = {0, -1, -1};
  // Offset 0 plus the largest size does not overflow, so an overflow check alone would let this
  // through; the size must also be held against the length of the file.
  index["huge size"] = {0, max, max};
  // max - 2 + 10 passes the largest value by 8, although the size itself equals that of the real
  // entry.
  index["wraps"] = {max - 2, 10, 10};
  index["min offset"] = {std::numeric_limits<std::int64_t>::min(), 1, 1};
  for (const auto& [name, entry] : index) {
    Bytes out = "untouched";
    KSN_EXPECT_RUNTIME_ERROR(read_cpk_file(path, index, name, out)) << name;
    EXPECT_EQ(out, "untouched") << name;
  }
}

// Both archives have the same file name in different folders and the same entry name, and the
// reads alternate. Anything remembered by bare file name or entry name would hand out the other
// archive's bytes, which also differ in length, 6 against 14.
TEST_F(Cpk, TwoArchivesWithTheSameEntryName) {
  const std::string a = put("a/X.CPK", test::write_cpk({file("", "e", "from a")}).bytes);
  const std::string b = put("b/X.CPK", test::write_cpk({file("", "e", "from b, longer")}).bytes);
  const CpkIndex ia = open_cpk_index(a);
  const CpkIndex ib = open_cpk_index(b);
  for (int round = 0; round < 3; ++round) {
    Bytes out;
    ASSERT_TRUE(read_cpk_file(a, ia, "e", out));
    EXPECT_EQ(out, "from a");
    ASSERT_TRUE(read_cpk_file(b, ib, "e", out));
    EXPECT_EQ(out, "from b, longer");
  }
}

// Threads reading different entries of one archive (packed and stored), and one reading another
// archive, each get their own bytes every time.
TEST_F(Cpk, ConcurrentReadsOfOneArchive) {
  const std::vector<CpkFileSpec> files = {
      file("", "packed", test::sample_text(300000, 12), true),
      file("", "plain", random_bytes(400000, 13)),
      file("", "small", test::sample_text(3000, 14), true),
  };
  const CpkImage img = test::write_cpk(files);
  const std::string path = put("SHARED.CPK", img.bytes);
  const Bytes other_data = random_bytes(50000, 15);
  const std::string other = put("OTHER.CPK", test::write_cpk({file("", "x", other_data)}).bytes);
  const CpkIndex index = open_cpk_index(path);
  const CpkIndex other_index = open_cpk_index(other);

  std::atomic<int> ready{0};
  std::atomic<int> wrong{0};
  std::atomic<int> errors{0};
  // Mismatches and exceptions are counted apart, so the result tells wrong bytes from failed
  // reads. An exception ends that thread's loop but must not leave the function, since one that
  // escapes a std::thread calls std::terminate.
  auto reader = [&](const std::string& archive, const CpkIndex& idx, const char* name, const Bytes& want) {
    // Each thread reports in and then waits until all four have, so that the reads really overlap.
    // The number in the wait must match the number of threads started below: with fewer threads
    // they would spin forever.
    ++ready;
    while (ready.load() < 4) std::this_thread::yield();
    try {
      for (int i = 0; i < 25; ++i) {
        Bytes out;
        if (!read_cpk_file(archive, idx, name, out) || out != want) ++wrong;
      }
    } catch (...) {
      ++errors;
    }
  };
  // std::thread copies its arguments, so std::cref is needed to share one path, index and expected
  // buffer. The objects referred to outlive the threads because all four are joined before the
  // test ends.
  std::thread t1(reader, std::cref(path), std::cref(index), "packed", std::cref(files[0].data));
  std::thread t2(reader, std::cref(path), std::cref(index), "plain", std::cref(files[1].data));
  std::thread t3(reader, std::cref(path), std::cref(index), "small", std::cref(files[2].data));
  std::thread t4(reader, std::cref(other), std::cref(other_index), "x", std::cref(other_data));
  t1.join();
  t2.join();
  t3.join();
  t4.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(errors.load(), 0);
}

// ---- archive errors ----

TEST_F(Cpk, CannotOpen) {
  const std::string path = missing("no such folder/GONE.CPK");
  KSN_EXPECT_ERROR(open_cpk_index(path), "cannot open " + path);
  KSN_EXPECT_ERROR(list_cpk_files(path, 0), "cannot open " + path);
  CpkIndex index;
  // The index is made by hand because opening the archive fails. The name has to be present in it,
  // otherwise the read would return false without trying to open the file.
  index["e"] = {0, 4, 4};
  Bytes out = "untouched";
  KSN_EXPECT_ERROR(read_cpk_file(path, index, "e", out), "cannot open " + path);
  EXPECT_EQ(out, "untouched");
}

TEST_F(Cpk, NotAnArchive) {
  const CpkImage img = test::write_cpk({file("", "a", "abc")});
  CpkOptions wrong_tag;
  wrong_tag.magic = "CPK_";
  const std::pair<const char*, Bytes> cases[] = {
      {"EMPTY", ""},
      {"SHORT", "CPK"},
      {"TAG", test::write_cpk({file("", "a", "abc")}, wrong_tag).bytes},
      {"LOWER", "cpk " + img.bytes.substr(4)},
  };
  // Each case fails at the tag: no bytes, three of the four bytes, a different last character, and
  // the right letters in lower case. Indexing and listing must give the same message.
  for (const auto& [name, bytes] : cases) {
    const std::string path = put(name, bytes);
    KSN_EXPECT_ERROR(open_cpk_index(path), path + ": not a CPK archive");
    KSN_EXPECT_ERROR(list_cpk_files(path, 0), path + ": not a CPK archive");
  }
  const std::string path = put("GOOD.CPK", img.bytes);
  // The second argument is where the archive starts in the file. The tag has to stand exactly
  // there, so even a good archive is refused when asked for one byte further on.
  KSN_EXPECT_ERROR(list_cpk_files(path, 1), path + ": not a CPK archive");
  KSN_EXPECT_ERROR(list_cpk_files(path, img.bytes.size() + 100), path + ": not a CPK archive");
  // The largest unsigned value does not fit a signed 64-bit file offset, and adding anything to it
  // wraps around. It must end in the same message as an ordinary position past the end.
  KSN_EXPECT_ERROR(list_cpk_files(path, std::numeric_limits<std::uint64_t>::max()), path + ": not a CPK archive");
}

TEST_F(Cpk, ArchivesWithoutATocOrWithNeither) {
  CpkOptions itoc;
  itoc.tables = CpkTables::itoc;
  CpkOptions negative_toc = itoc;
  // A negative offset counts as absent, just like a missing one, so the listing still falls back
  // to the ITOC. With both offsets negative nothing is left to list from.
  negative_toc.toc_offset = -1;
  CpkOptions neither;
  neither.tables = CpkTables::neither;
  CpkOptions negative_both = neither;
  negative_both.toc_offset = -1;
  negative_both.itoc_offset = -2;
  const std::vector<CpkFileSpec> files = {file("", "a", "abc")};

  for (const auto& [name, o] : {std::pair{"ITOC.CPK", itoc}, std::pair{"NEGTOC.CPK", negative_toc}}) {
    const std::string path = put(name, test::write_cpk(files, o).bytes);
    // The index needs the TOC and never falls back, so it gives the same message whether or not an
    // ITOC exists. Only the listing can work from the ITOC alone.
    KSN_EXPECT_ERROR(open_cpk_index(path), path + ": no TocOffset (ITOC-mode CPK, not supported here)");
    EXPECT_EQ(list_cpk_files(path, 0).size(), 1u);
  }
  for (const auto& [name, o] : {std::pair{"NEITHER.CPK", neither}, std::pair{"NEGBOTH.CPK", negative_both}}) {
    const std::string path = put(name, test::write_cpk(files, o).bytes);
    KSN_EXPECT_ERROR(open_cpk_index(path), path + ": no TocOffset (ITOC-mode CPK, not supported here)");
    KSN_EXPECT_ERROR(list_cpk_files(path, 0), path + ": neither TocOffset nor ItocOffset");
  }
}

// A table without rows is an index out of range, not a damaged file; before the fix it was a
// runtime error.
TEST_F(Cpk, HeaderOrItocWithoutRows) {
  test::UtfWriter header;
  header.per_row("TocOffset", ut::u64).per_row("ItocOffset", ut::u64);
  const std::string no_header_row = put("NOROW.CPK", test::utf_chunk("CPK ", header.build()));
  EXPECT_THROW(open_cpk_index(no_header_row), std::out_of_range);
  EXPECT_THROW(list_cpk_files(no_header_row, 0), std::out_of_range);

  // A header whose ItocOffset points at an ITOC chunk without rows.
  test::UtfWriter itoc_header;
  // TocOffset is declared but carries no value, which sends the listing on to the ITOC; otherwise
  // the empty ITOC table would never be reached.
  itoc_header.valueless("TocOffset", ut::u64).per_row("ItocOffset", ut::u64).row({test::int_cell(2048)});
  Bytes image = test::utf_chunk("CPK ", itoc_header.build());
  // Fills up to the position that the header names, so the chunk appended next starts exactly at
  // 2048. The header chunk must stay shorter than that, or resize would cut it off.
  image.resize(2048, '\0');
  test::UtfWriter itoc;
  itoc.per_row("DataL", ut::data).per_row("DataH", ut::data);
  image += test::utf_chunk("ITOC", itoc.build());
  const std::string no_itoc_row = put("NOITOCROW.CPK", image);
  EXPECT_THROW(list_cpk_files(no_itoc_row, 0), std::out_of_range);
}

// Errors of the table reader come through as they are.
TEST_F(Cpk, TableErrorsPassThrough) {
  // The tag and the length are correct, 16 bytes announced and 16 present, so the only thing wrong
  // is that the table does not begin with its own magic.
  const Bytes garbage_header = "CPK " + Bytes("\xFF\0\0\0", 4) + Bytes("\x10\0\0\0\0\0\0\0", 8) +
                               Bytes(16, 'G');
  const std::string bad_header = put("GARBAGE.CPK", garbage_header);
  KSN_EXPECT_ERROR(open_cpk_index(bad_header), "cpk: not a UTF table");
  KSN_EXPECT_ERROR(list_cpk_files(bad_header, 0), "cpk: not a UTF table");

  // TocOffset far past the end: the chunk reads as empty.
  CpkOptions far;
  far.toc_offset = std::int64_t{1} << 40;
  const std::string far_toc = put("FARTOC.CPK", test::write_cpk({file("", "a", "abc")}, far).bytes);
  KSN_EXPECT_ERROR(open_cpk_index(far_toc), "cpk: not a UTF table");
  KSN_EXPECT_ERROR(list_cpk_files(far_toc, 0), "cpk: not a UTF table");

  // TocOffset at a file holding a chunk whose table's schema is damaged.
  test::UtfWriter toc;
  toc.per_row("FileName", ut::string).row({test::str_cell("x")});
  test::UtfOverrides damage;
  damage.rows_offset = 99;
  const std::vector<CpkFileSpec> files = {file("", "chunk", test::utf_chunk("TOC ", toc.build(damage)))};
  CpkOptions at_file;
  // The archive is written a first time only to learn where its file lands, and a second time with
  // TocOffset pointing there. This relies on the changed offset value not moving the content.
  at_file.toc_offset = test::write_cpk(files).files[0].offset;
  const std::string damaged = put("DAMAGED.CPK", test::write_cpk(files, at_file).bytes);
  KSN_EXPECT_ERROR(open_cpk_index(damaged), "cpk: UTF schema does not end where the rows start");
}

// Tables made wide with thousands of unnamed columns that a row need not look at: the index and
// the listing come out as without them, and a header that claims rows near what its size allows
// parses or is refused at the cost of its rows, not of its rows times its columns.
TEST_F(Cpk, WideTablesIndexAsWithoutTheirIdleColumns) {
  std::vector<CpkFileSpec> files;
  for (int i = 0; i < 2000; ++i) {
    // The running number makes each name unique, so index and listing both hold 2000 entries
    // although only seven folders are used.
    files.push_back(file("d" + std::to_string(i % 7), "f" + std::to_string(i), "x" + std::to_string(i)));
  }
  const test::UtfIdleColumns nothing{60000, test::UtfStorage::none};
  const test::UtfIdleColumns constants{30000, test::UtfStorage::constant};
  for (const auto& [idle, tables] : {std::pair{nothing, CpkTables::toc}, std::pair{constants, CpkTables::toc},
                                     std::pair{nothing, CpkTables::itoc}}) {
    SCOPED_TRACE(testing::Message() << idle.count << " idle columns, tables " << static_cast<int>(tables));
    CpkOptions o;
    // Small steps keep the archive short: 2000 files of at most five bytes take 32,000 bytes in
    // steps of 16, against about 4 MB in steps of 2048.
    o.align = 16;
    o.tables = tables;
    o.idle_columns = idle;
    const CpkImage img = test::write_cpk(files, o);
    const std::string path = put("WIDE.CPK", img.bytes);
    // Only a TOC archive can be indexed by name, so the round with the ITOC checks the listing
    // alone.
    if (tables == CpkTables::toc) expect_index(open_cpk_index(path), img.files);
    expect_listing(list_cpk_files(path, 0), img.files);
  }

  {
    const test::UtfIdleColumns& idle = nothing;
    struct Case {
      const char* label;
      test::UtfWriter header;
      std::uint32_t rows;
      const char* index_error;
      const char* listing_error;
    };
    test::UtfWriter named;
    // The offset is a constant of the column, so each claimed row would carry a value that has to
    // be kept. That is what makes this table too large for its size, while idle columns alone
    // leave nothing to keep.
    named.constant("TocOffset", ut::u64, test::int_cell(1u << 20)).idle_columns(idle);
    const Case cases[] = {
        {"idle columns only", test::UtfWriter().idle_columns(idle), 250000,
         ": no TocOffset (ITOC-mode CPK, not supported here)", ": neither TocOffset nor ItocOffset"},
        {"a named offset in every row", named, 250000, "cpk: UTF table holds more than its size allows",
         "cpk: UTF table holds more than its size allows"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.label);
      test::UtfOverrides o;
      // Claims the rows without writing them, which works because neither valueless nor constant
      // columns take bytes in a row. Visiting every cell would mean 250,000 times 60,000, or 15
      // billion steps, so a reader doing that would all but hang here.
      o.row_count = c.rows;
      const std::string path = put("ROWS.CPK", test::utf_chunk("CPK ", c.header.build(o)));
      // The texts of the first case begin at the colon, because the path that comes before it in
      // the message is only known inside this loop.
      KSN_EXPECT_ERROR(open_cpk_index(path), c.index_error);
      KSN_EXPECT_ERROR(list_cpk_files(path, 0), c.listing_error);
    }
  }
}

TEST_F(Cpk, TruncatedArchiveFailsToIndex) {
  const CpkImage img = test::write_cpk({file("", "a", "abc"), file("", "b", "defg")});
  // The cuts fall in four places: inside the 16 bytes before the header table, inside that table,
  // 4 bytes into the TOC table and 44 bytes into it. Each time the announced length promises more
  // than the file holds.
  for (const std::size_t cut : {std::size_t{10}, std::size_t{40}, img.toc_offset + 20, img.toc_offset + 60}) {
    SCOPED_TRACE(cut);
    const std::string path = put("T" + std::to_string(cut), img.bytes.substr(0, cut));
    KSN_EXPECT_RUNTIME_ERROR(open_cpk_index(path));
    KSN_EXPECT_RUNTIME_ERROR(list_cpk_files(path, 0));
  }
}

// ---- ITOC archives ----

class CpkItoc : public Cpk {
 protected:
  // Writes the files as an ITOC archive, whatever tables the caller's options ask for, and returns
  // its listing. Each call uses a new file name, so a test can call it repeatedly. A caller that
  // needs the content offset or the expected places passes out to receive the image.
  std::vector<CpkEntry> list(const std::vector<CpkFileSpec>& files, const CpkOptions& o, CpkImage* out = nullptr) {
    CpkOptions itoc = o;
    itoc.tables = CpkTables::itoc;
    const CpkImage img = test::write_cpk(files, itoc);
    const std::string path = put("ITOC" + std::to_string(serial_++) + ".CPK", img.bytes);
    if (out) *out = img;
    return list_cpk_files(path, 0);
  }

  // Makes an entry without folder or name, since in these archives the ID alone identifies a file
  // and decides its place in the order.
  static CpkFileSpec with_id(std::uint32_t id, Bytes data) {
    CpkFileSpec f = file("", "", std::move(data));
    f.id = id;
    return f;
  }

 private:
  int serial_ = 0;
};

TEST_F(CpkItoc, IdsWithGapsListByRank) {
  CpkOptions o;
  o.align = 16;
  CpkImage img;
  const auto got = list({with_id(0, Bytes(17, 'a')), with_id(1, Bytes(5, 'b')), with_id(5, Bytes(40, 'c'))}, o, &img);
  const auto c = static_cast<std::int64_t>(img.content_offset);
  ASSERT_EQ(got.size(), 3u);
  // A 17-byte file advances the position by 32 with Align 16.
  EXPECT_EQ(describe(got[0]), describe(CpkEntry{c, 17, 17}));
  EXPECT_EQ(describe(got[1]), describe(CpkEntry{c + 32, 5, 5}));
  // The 5-byte file takes 16 bytes, so this one starts at 32 + 16 = 48. The missing IDs 2 to 4
  // take up no space: position follows rank, not the ID itself.
  EXPECT_EQ(describe(got[2]), describe(CpkEntry{c + 48, 40, 40}));
}

TEST_F(CpkItoc, AlignZeroNegativeOrAbsentMeans2048) {
  const std::vector<CpkFileSpec> files = {with_id(0, Bytes(17, 'a')), with_id(1, Bytes(3000, 'b')),
                                          with_id(2, Bytes(1, 'c'))};
  CpkOptions zero;
  zero.header_align = 0;
  CpkOptions negative;
  negative.header_align = -16;
  CpkOptions absent;
  absent.align_column = false;
  for (const CpkOptions& o : {zero, negative, absent}) {
    CpkImage img;
    const auto got = list(files, o, &img);
    const auto c = static_cast<std::int64_t>(img.content_offset);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].offset, c);
    EXPECT_EQ(got[1].offset, c + 2048);
    // The 17-byte file fills one step of 2048, and the 3000-byte file needs two, 4096. A zero
    // taken literally as the step could not be used for rounding at all.
    EXPECT_EQ(got[2].offset, c + 2048 + 4096);
  }
}

// DataL and DataH together give one listing in ascending ID, whatever the row order; a repeated
// ID takes the sizes of the later table.
TEST_F(CpkItoc, BothTablesOneOrder) {
  std::vector<CpkFileSpec> files = {
      with_id(9, Bytes(100, 'n')),           // DataL
      with_id(2, random_bytes(70000, 16)),   // DataH: too large for 16 bits
      with_id(0, Bytes(10, 'z')),            // DataL
      with_id(4, Bytes(10, 'l')),            // DataL, replaced below
      with_id(4, random_bytes(66000, 17)),   // DataH
  };
  files[4].itoc_high = true;
  CpkOptions o;
  o.align = 2048;
  CpkImage img;
  const auto got = list(files, o, &img);
  const auto c = static_cast<std::int64_t>(img.content_offset);
  // Five files but four IDs, since ID 4 occurs in both tables and must be listed once.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(describe(got[0]), describe(CpkEntry{c, 10, 10}));                      // ID 0
  EXPECT_EQ(describe(got[1]), describe(CpkEntry{c + 2048, 70000, 70000}));         // ID 2
  EXPECT_EQ(describe(got[2]), describe(CpkEntry{c + 2048 + 71680, 66000, 66000}));  // ID 4
  // The position proves which size was used for ID 4. Its 66000 bytes round up to 33 steps, 67584;
  // had the replaced 10-byte size counted, this file would start only 2048 after ID 4. Likewise
  // the 70000 bytes of ID 2 take 35 steps, 71680.
  EXPECT_EQ(describe(got[3]), describe(CpkEntry{c + 2048 + 71680 + 67584, 100, 100}));  // ID 9
  expect_listing(got, img.files);
  // The listed offsets hold the files' bytes.
  for (const CpkPlacedFile& f : img.files)
    EXPECT_TRUE(img.bytes.substr(static_cast<std::size_t>(f.offset), f.data.size()) == f.data) << f.id;
}

TEST_F(CpkItoc, SizesAndMasking) {
  std::vector<CpkFileSpec> files = {
      file("", "", test::sample_text(9000, 18), true),  // ExtractSize: the unpacked size
      file("", "", Bytes(300, 'q')),
      file("", "", Bytes(70, 'r')),
  };
  // The fallback gives 70, the stored size, and must not pass the negative number on. Writing -1
  // needs the wide signed columns that are switched on below.
  files[2].extract_size = -1;  // negative: the stored size
  for (const bool mask : {false, true}) {
    CpkOptions o;
    o.mask_tables = mask;
    o.wide_sizes = true;
    CpkImage img;
    const auto got = list(files, o, &img);
    expect_listing(got, img.files);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].extracted_size, 9000);
    // Makes sure the sample really got smaller when packed; otherwise the two sizes would be equal
    // and the check above could not tell which one was listed.
    EXPECT_LT(got[0].stored_size, 9000);
    EXPECT_EQ(got[2].extracted_size, 70);
  }
}

// ---- nested archives ----

TEST_F(Cpk, NestedArchivesReportOffsetsInTheOuterFile) {
  const std::vector<CpkFileSpec> inner_files = {file("", "one", random_bytes(500, 19)),
                                                file("d", "two", random_bytes(3000, 20))};
  CpkOptions itoc;
  itoc.tables = CpkTables::itoc;
  // A step other than the default, so the listing must use the inner archive's own Align to get
  // the positions right.
  itoc.align = 32;
  const std::pair<const char*, test::NestedCpk> cases[] = {
      {"TOC at the entry's start", test::nest_cpk(test::write_cpk(inner_files), 0)},
      {"ITOC 333 bytes into the entry", test::nest_cpk(test::write_cpk(inner_files, itoc), 333)},
  };
  int serial = 0;
  for (const auto& c : cases) {
    // Named references rather than a structured binding: clang 14 cannot capture those in the
    // lambda that KSN_EXPECT_ERROR makes.
    const char* const label = c.first;
    const test::NestedCpk& n = c.second;
    SCOPED_TRACE(label);
    const std::string path = put("OUTER" + std::to_string(serial++) + ".CPK", n.outer.bytes);
    // To the outer archive the inner one is a single ordinary entry; its files do not become names
    // in the outer index.
    EXPECT_TRUE(open_cpk_index(path).contains("nested/inner.cpk"));
    const auto got = list_cpk_files(path, n.base);
    expect_listing(got, n.files);
    // Both sizes bound the loop because a failed ASSERT in expect_listing returns only from that
    // helper, so this code still runs when the lengths differ.
    for (std::size_t i = 0; i < got.size() && i < n.files.size(); ++i) {
      EXPECT_GT(got[i].offset, static_cast<std::int64_t>(n.base));
      // Reads the outer file directly at the listed offset. An offset counted from the start of
      // the inner archive would land on other bytes.
      EXPECT_TRUE(n.outer.bytes.substr(static_cast<std::size_t>(got[i].offset), n.files[i].data.size()) ==
                  n.files[i].data);
    }
    // The start of the inner archive has to be given exactly; the reader does not search for a tag
    // nearby.
    KSN_EXPECT_ERROR(list_cpk_files(path, n.base + 1), path + ": not a CPK archive");
  }
}

}  // namespace
}  // namespace ksn
