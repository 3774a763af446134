#include <gtest/gtest.h>

#include "launcher/update_zip.hpp"
#include "support/deflate_streams.hpp"
#include "support/zip_writer.hpp"

namespace ksn {
namespace {

using test::zip_archive;
using test::ZipEntry;
using test::ZipLayout;
using Entries = std::map<std::string, Bytes>;

struct ZipRead {
  bool ok;
  Entries entries;
  std::string reason;
};

ZipRead read(std::string_view zip) {
  ZipRead r;
  r.ok = read_zip(zip, r.entries, r.reason);
  return r;
}

TEST(UpdateZip, ReadsStoredDeflatedAndDescriptorEntries) {
  Bytes text(5000, 'x');
  for (std::size_t i = 0; i < text.size(); i += 7) text[i] = static_cast<char>('a' + i % 26);
  ZipLayout layout;
  layout.comment = std::string(300, 'c');  // the end record is found behind a comment
  auto zip = zip_archive({{.name = "top/", .contents = "", .method = 0},
                          {.name = "top/kestrin.exe", .contents = "MZ program", .method = 0},
                          {.name = "top\\sub\\file.dll", .contents = text, .method = 8},
                          {.name = "top/data/empty.txt", .contents = "", .method = 8, .data_descriptor = true},
                          {.name = "top/data/d.bin", .contents = text, .method = 8, .data_descriptor = true,
                           .local_extra = Bytes(9, '\0')}},
                         layout);
  auto r = read(zip);
  ASSERT_TRUE(r.ok) << r.reason;
  EXPECT_EQ(r.entries, (Entries{{"top/kestrin.exe", "MZ program"},
                                {"top/sub/file.dll", text},
                                {"top/data/empty.txt", ""},
                                {"top/data/d.bin", text}}));
}

TEST(UpdateZip, EmptyArchiveAndRepeatedNames) {
  auto empty = read(zip_archive({}));
  EXPECT_TRUE(empty.ok);
  EXPECT_TRUE(empty.entries.empty());
  auto twice = read(zip_archive({{.name = "t/a", .contents = "one", .method = 0}, {.name = "t\\a", .contents = "two"}}));
  ASSERT_TRUE(twice.ok);
  EXPECT_EQ(twice.entries, (Entries{{"t/a", "two"}}));
}

// A tiny archive spelled out by hand, so that a misreading shared by the writer and the reader
// cannot hide: one stored entry "t/a" holding "hi".
TEST(UpdateZip, HandMadeArchive) {
  const unsigned char bytes[] = {
      0x50, 0x4b, 0x03, 0x04,  // local header
      20, 0, 0, 0, 0, 0,       // version, flags, method 0
      0, 0, 0, 0,              // time, date
      0, 0, 0, 0,              // CRC-32 (not checked)
      9, 9, 9, 9, 9, 9, 9, 9,  // sizes: ignored in the local header
      3, 0, 1, 0,              // name length 3, extra length 1
      't', '/', 'a', 0xee,     // name, extra
      'h', 'i',                // data at 30 + 3 + 1 = 34
      0x50, 0x4b, 0x01, 0x02,  // central header at 36
      20, 0, 20, 0, 0, 0, 0, 0,  // versions, flags, method 0
      0, 0, 0, 0, 0, 0, 0, 0,    // time, date, CRC-32
      2, 0, 0, 0, 2, 0, 0, 0,    // compressed 2, uncompressed 2
      3, 0, 0, 0, 0, 0,          // name 3, extra 0, comment 0
      0, 0, 0, 0, 0, 0, 0, 0,    // disk, attributes
      0, 0, 0, 0,                // local header at 0
      't', '/', 'a',
      0x50, 0x4b, 0x05, 0x06,    // end record at 85
      0, 0, 0, 0, 1, 0, 1, 0,    // disks, one record
      49, 0, 0, 0, 36, 0, 0, 0,  // directory size 49, at 36
      0, 0};
  auto r = read(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
  ASSERT_TRUE(r.ok) << r.reason;
  EXPECT_EQ(r.entries, (Entries{{"t/a", "hi"}}));
}

TEST(UpdateZip, RefusesBadArchives) {
  const Bytes good = zip_archive({{.name = "t/a", .contents = Bytes(100, 'q')}});
  auto with_last_byte_changed = [&](std::size_t from_end) {
    Bytes b = good;
    b[b.size() - from_end] ^= 0x55;
    return b;
  };
  struct Case {
    const char* what;
    Bytes zip;
    const char* reason;
  } cases[] = {
      {"shorter than an end record", Bytes(21, '\0'), "the download is not a zip"},
      {"no end record", Bytes(4000, 'z'), "the download is not a zip"},
      {"end record hidden by a long comment", zip_archive({}, {.comment = std::string(69979, 'c')}), "the download is not a zip"},
      {"directory past the end", zip_archive({}, {.count = 1, .directory_offset = 0xffffff00}), "the zip is damaged"},
      {"more records than the directory holds", zip_archive({{.name = "t/a", .contents = "a"}}, {.count = 2}), "the zip is damaged"},
      {"local header offset with no local header", zip_archive({{.name = "t/a", .contents = "a", .local_offset = 1}}), "the zip is damaged"},
      {"local header offset past the end", zip_archive({{.name = "t/a", .contents = "a", .local_offset = 0x7fffffff}}), "the zip is damaged"},
      {"stored sizes differ", zip_archive({{.name = "t/a", .contents = "abc", .method = 0, .central_unpacked = 4}}), "the zip is damaged"},
      {"deflated size differs", zip_archive({{.name = "t/a", .contents = "abc", .central_unpacked = 2}}), "the zip is damaged"},
      {"claims more than DEFLATE can give", zip_archive({{.name = "t/a", .contents = "abc", .central_unpacked = 0xfffffff0}}), "the zip is damaged"},
      {"LZMA entry among good ones", zip_archive({{.name = "t/a", .contents = "a"}, {.name = "t/b", .contents = "b", .method = 14}}),
       "the zip uses a compression this program does not read"},
      {"end record's offset field changed", with_last_byte_changed(4), "the zip is damaged"},
  };
  for (const auto& c : cases) {
    auto r = read(c.zip);
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_EQ(r.reason, c.reason) << c.what;
  }
}

TEST(UpdateZip, BadDeflateStreamIsDamaged) {
  // Block type 3 does not exist: the decoder refuses the first byte.
  auto zip = zip_archive({{.name = "t/a", .contents = "\x07", .method = 0, .central_unpacked = 1}});
  zip[8] = 8;                     // local method: ignored
  zip[zip.size() - 22 - 49 + 10] = 8;  // central method: DEFLATE
  auto r = read(zip);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.reason, "the zip is damaged");
}

// Before the fix, central records that pointed at one local entry unpacked it once each: a few
// kilobytes could claim gigabytes. Entries whose bytes meet are damaged, whether they share a local
// header or one lies inside another's data.
TEST(UpdateZip, OverlappingEntriesAreDamaged) {
  const Bytes text(4000, 'o');
  std::vector<ZipEntry> many{{.name = "t/a", .contents = text}};
  for (int i = 0; i < 50; ++i) many.push_back({.name = "t/copy" + std::to_string(i), .contents = text, .local_offset = 0});

  // An entry stored inside the data of another: "t/a" holds a whole local header with data.
  Bytes inner = zip_archive({{.name = "t/b", .contents = "hi", .method = 0}});
  inner.resize(30 + 3 + 2);
  const std::uint32_t inside = 30 + 3;  // where t/a's data (and so the inner header) starts
  const auto nested = zip_archive({{.name = "t/a", .contents = inner, .method = 0},
                                   {.name = "t/b", .contents = "hi", .method = 0, .local_offset = inside}});

  struct Case {
    const char* what;
    Bytes zip;
  } cases[] = {
      {"two records, one entry", zip_archive({{.name = "t/a", .contents = text}, {.name = "t/b", .contents = text, .local_offset = 0}})},
      {"fifty records, one entry", zip_archive(many)},
      {"one entry inside another's data", nested},
  };
  for (const auto& c : cases) {
    auto r = read(c.zip);
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_EQ(r.reason, "the zip is damaged") << c.what;
    EXPECT_TRUE(r.entries.empty()) << c.what;
  }
}

// Before the fix, an entry's claimed size was reserved and zero-filled before its stream was
// decoded, so a refused entry still cost what it claimed. Claims beyond what a release holds are
// refused before anything is unpacked.
TEST(UpdateZip, ClaimsBeyondTheCapAreRefusedBeforeUnpacking) {
  // Bytes that DEFLATE cannot shrink, so the stream is about as long as they are.
  Bytes noise(300 * 1024, '\0');
  std::uint32_t x = 12345;
  for (char& c : noise) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  const std::uint32_t claim = static_cast<std::uint32_t>(max_zip_unpacked / 2 + 1);
  auto r = read(zip_archive({{.name = "t/a", .contents = noise, .central_unpacked = claim},
                             {.name = "t/b", .contents = noise, .central_unpacked = claim}}));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.reason, "the zip unpacks to more than a release can hold");
  EXPECT_TRUE(r.entries.empty());
  // One such claim alone is within the cap, and is damaged when the stream gives less.
  auto one = read(zip_archive({{.name = "t/a", .contents = noise, .central_unpacked = claim}}));
  EXPECT_FALSE(one.ok);
  EXPECT_EQ(one.reason, "the zip is damaged");
}

// Every cut of an archive fails cleanly or reads a shorter archive's entries; none reads outside.
TEST(UpdateZip, EveryTruncationFailsCleanly) {
  const Bytes zip = zip_archive({{.name = "t/a", .contents = Bytes(300, 'a')}, {.name = "t/b", .contents = "bb", .method = 0}});
  for (std::size_t size = 0; size < zip.size(); ++size) {
    auto cut = std::make_unique<char[]>(size + 1);  // exact-size copy for the sanitizer
    std::copy(zip.data(), zip.data() + size, cut.get());
    auto r = read(std::string_view(cut.get(), size));
    EXPECT_FALSE(r.ok) << "size " << size;
  }
}

}  // namespace
}  // namespace ksn
