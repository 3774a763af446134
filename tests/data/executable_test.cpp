#include "data/executable.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "data/text_path.hpp"
#include "support/costly_ranges.hpp"
#include "support/deflate_streams.hpp"
#include "support/elf_writer.hpp"
#include "support/expect_error.hpp"
#include "support/sample_data.hpp"
#include "support/temp_dir.hpp"

namespace ksn {
namespace {

using test::ElfSegment;
using test::SceContainer;

constexpr const char* encrypted_text =
    "eboot.bin is still encrypted: use a copy whose executable has been decrypted (the port does not decrypt)";

// Bytes that compress only a little, so that the container's layout stays close to the image's.
Bytes pattern(std::size_t size, unsigned seed) { return test::random_bytes(size, seed); }

// A small executable: code, data with a zero-filled tail, and a non-loadable note.
Bytes sample_elf() {
  return test::build_elf32({
      {.type = 1, .vaddr = 0x81000000, .data = pattern(3000, 1)},
      {.type = 1, .vaddr = 0x81010000, .data = pattern(1000, 2), .mem_size = 5000},
      {.type = 4, .vaddr = 0, .data = pattern(40, 3)},
  });
}

// --- finding the executable -----------------------------------------------------------------

struct FindCase {
  const char* name;
  std::vector<std::pair<const char*, std::size_t>> files;  // relative path, size
  const char* expected;                                    // relative path, or "" for none
};

void PrintTo(const FindCase& c, std::ostream* os) { *os << c.name; }

const FindCase find_cases[] = {
    {"ExtractedBeforeEboot", {{"eboot.bin", 10}, {"extracted/eboot_decrypted.elf", 10}}, "extracted/eboot_decrypted.elf"},
    {"EmptyFileSkipped", {{"extracted/eboot_decrypted.elf", 0}, {"eboot.bin", 10}}, "eboot.bin"},
    {"PlainOrder", {{"eboot.bin", 1}, {"eboot.elf", 1}, {"eboot_decrypted.elf", 1}}, "eboot_decrypted.elf"},
    {"AppBeforePatch", {{"patch/QXVA70342/eboot.bin", 4}, {"app/QXVA70342/eboot.bin", 4}}, "app/QXVA70342/eboot.bin"},
    {"PatchLast", {{"patch/QXVA70342/eboot.bin", 4}}, "patch/QXVA70342/eboot.bin"},
    {"None", {{"EBOOT.TXT", 4}}, ""},
};

class FindExecutable : public testing::TestWithParam<FindCase> {};

TEST_P(FindExecutable, TakesTheFirstNonEmptyCandidate) {
  const FindCase& c = GetParam();
  test::TempDir dir("game-\xC3\xBC-\xE5\x90\x8D");  // a non-ASCII folder name
  for (const auto& [path, size] : c.files) dir.write(path, Bytes(size, 'x'));
  const std::string found = find_executable(dir.text());
  if (*c.expected == '\0') {
    EXPECT_EQ(found, "");
  } else {
    EXPECT_EQ(found, dir.text() + "/" + c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, FindExecutable, testing::ValuesIn(find_cases),
                         [](const testing::TestParamInfo<FindCase>& info) { return std::string(info.param.name); });

TEST(FindExecutableKinds, AFolderIsNoCandidate) {
  test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "extracted" / "eboot_decrypted.elf");
  dir.write("eboot.bin", "x");
  EXPECT_EQ(find_executable(dir.text()), dir.text() + "/eboot.bin");
}

TEST(LoadExecutable, NoCandidateNamesTheRoot) {
  test::TempDir dir;
  KSN_EXPECT_ERROR(load_executable(dir.text()), "no eboot.bin (or extracted/eboot_decrypted.elf) in " + dir.text());
}

TEST(LoadExecutable, PlainElfComesBackByteForByte) {
  test::TempDir dir("game-\xC3\xA9");
  const Bytes elf = sample_elf() + "trailing bytes are kept";
  dir.write("eboot_decrypted.elf", elf);
  EXPECT_EQ(load_executable(dir.text()), elf);
}

// --- the container ---------------------------------------------------------------------------

class Container : public testing::TestWithParam<int> {};

// Stored (-1) and zlib levels: the image is the ELF the container was made from.
TEST_P(Container, RebuildsTheElf) {
  test::TempDir dir;
  const Bytes elf = sample_elf();
  dir.write("eboot.bin", test::build_sce(test::sce_from_elf(elf, GetParam())));
  const ExecutableImage image = load_executable(dir.text());
  EXPECT_EQ(image, elf);
  EXPECT_EQ(image_offset(image, 0x81000000 + 8, "code"), 52u + 3 * 32 + 8);
}

INSTANTIATE_TEST_SUITE_P(Storage, Container, testing::Values(-1, 0, 1, 9));

TEST(ContainerMixed, StoredAndCompressedSegmentsTogether) {
  test::TempDir dir;
  const Bytes elf = sample_elf();
  SceContainer c = test::sce_from_elf(elf, 6);
  c.segments[1] = test::sce_from_elf(elf).segments[1];  // the data segment stored plainly
  dir.write("eboot.bin", test::build_sce(c));
  EXPECT_EQ(load_executable(dir.text()), elf);
}

TEST(ContainerMixed, ImageIsZeroFilledWhereNoSegmentWrites) {
  test::TempDir dir;
  const Bytes elf = sample_elf();
  SceContainer c = test::sce_from_elf(elf);
  c.elf_size = elf.size() + 100;
  dir.write("eboot.bin", test::build_sce(c));
  EXPECT_EQ(load_executable(dir.text()), elf + Bytes(100, '\0'));
}

// Before the fix, a container whose image was more than twice its size was refused, though
// segments that compress well make exactly that.
TEST(ContainerMixed, SegmentsThatCompressFarBetterThanTwoToOne) {
  test::TempDir dir;
  const Bytes elf = test::build_elf32({
      {.type = 1, .vaddr = 0x81000000, .data = Bytes(200000, '\0')},
      {.type = 1, .vaddr = 0x81040000, .data = Bytes(100000, 'k'), .mem_size = 120000},
  });
  const Bytes container = test::build_sce(test::sce_from_elf(elf, 9));
  ASSERT_LT(container.size() * 20, elf.size());
  dir.write("eboot.bin", container);
  EXPECT_EQ(load_executable(dir.text()), elf);
}

// Damaged containers, each made from a sound one by changing one thing.
struct DamageCase {
  const char* name;
  std::function<Bytes()> make;
  const char* error;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

constexpr std::uint64_t near_wrap = 0xFFFFFFFFFFFFFFF0ull;

Bytes sound_container(int level = -1) { return test::build_sce(test::sce_from_elf(sample_elf(), level)); }

Bytes patched(Bytes bytes, std::size_t offset, std::uint64_t value, int width) {
  test::put_le(bytes, offset, value, width);
  return bytes;
}

SceContainer sound_parts(int level = -1) { return test::sce_from_elf(sample_elf(), level); }

Bytes with(std::function<void(SceContainer&)> change, int level = -1) {
  SceContainer c = sound_parts(level);
  change(c);
  return test::build_sce(c);
}

// Offsets of the container's fields, and of the first segment record and program header.
constexpr std::size_t elf_size_at = 24, header_at = 64, table_at = 72, segments_at = 88;
constexpr std::size_t first_header = 128 + 52, first_record = 128 + 52 + 3 * 32;

const DamageCase damage_cases[] = {
    {"ThreeBytes", [] { return Bytes("\x7F" "EL"); }, "eboot.bin has an unexpected header"},
    {"Short", [] { return sound_container().substr(0, 127); }, "eboot.bin has an unexpected header"},
    {"WrongMagic", [] { return patched(sound_container(), 3, 'X', 1); }, "eboot.bin has an unexpected header"},
    {"ImageLargerThanAnyExecutable", [] { return patched(sound_container(), elf_size_at, (128u << 20) + 1, 8); },
     "eboot.bin: unexpected layout"},
    {"ImageSizeNearWrap", [] { return patched(sound_container(), elf_size_at, near_wrap, 8); }, "eboot.bin: unexpected layout"},
    {"ImageSmallerThanItsHeader", [] { return patched(sound_container(), elf_size_at, 51, 8); }, "eboot.bin: unexpected layout"},
    {"HeaderOffsetNearWrap", [] { return patched(sound_container(), header_at, near_wrap, 8); }, "eboot.bin: unexpected layout"},
    {"HeaderPastTheEnd",
     [] {
       const Bytes b = sound_container();
       return patched(b, header_at, b.size() - 51, 8);
     },
     "eboot.bin: unexpected layout"},
    {"SegmentTablePastTheEnd",
     [] {
       const Bytes b = sound_container();
       return patched(b, segments_at, b.size() + 1, 8);
     },
     "eboot.bin: unexpected layout"},
    {"ProgramHeadersPastTheImage",
     [] { return patched(sound_container(), 128 + 28, 0xFFFFFFF0u, 4); },  // e_phoff in the copied header
     "eboot.bin: unexpected program headers"},
    {"ProgramHeaderTableNearWrap", [] { return patched(sound_container(), table_at, near_wrap, 8); },
     "eboot.bin: unexpected program headers"},
    {"SegmentRecordsPastTheEnd",
     [] {
       const Bytes b = sound_container();
       return patched(b, segments_at, b.size() - 40, 8);
     },
     "eboot.bin: segment information out of range"},
    {"Encrypted", [] { return with([](SceContainer& c) { c.segments[1].encryption = 1; }); }, encrypted_text},
    {"CompressionThree", [] { return with([](SceContainer& c) { c.segments[2].compression = 3; }); }, encrypted_text},
    {"CompressionZero", [] { return with([](SceContainer& c) { c.segments[0].compression = 0; }); }, encrypted_text},
    {"SegmentOffsetNearWrap", [] { return with([](SceContainer& c) { c.segments[0].offset = near_wrap; }); },
     "eboot.bin: segment out of range"},
    {"SegmentLengthNearWrap", [] { return with([](SceContainer& c) { c.segments[0].length = near_wrap; }); },
     "eboot.bin: segment out of range"},
    {"SegmentPastTheFile", [] { return with([](SceContainer& c) { c.segments[2].length = 41; }); },
     "eboot.bin: segment out of range"},
    {"StoredPastTheImage", [] { return patched(sound_container(), first_header + 4, 0xFFFFFFF0u, 4); },
     "eboot.bin: segment out of range"},
    {"CompressedDestinationPastTheImage", [] { return patched(sound_container(6), first_header + 4, 0xFFFFFFF0u, 4); },
     "eboot.bin: segment out of range"},
    {"CompressedTooShort", [] { return with([](SceContainer& c) { c.segments[0].length = 1; }, 6); },
     "compressed data ends early"},
    {"CompressedIntoTooLittleRoom",
     [] {
       return with([](SceContainer& c) {
         c.segments[2].stored = test::zlib_compress(Bytes(4000, 'z'), 6);  // room: 40 bytes
       }, 6);
     },
     "eboot.bin: segment out of range"},
    {"CompressedBomb",
     [] { return with([](SceContainer& c) { c.segments[0].stored = test::zlib_compress(Bytes(64 << 20, '\0'), 9); }, 6); },
     "eboot.bin: segment out of range"},
    {"CompressedDamaged",
     [] {
       return with([](SceContainer& c) {
         c.segments[2].stored = "\x78\x9C";
         c.segments[2].stored += '\x07';  // final block of type 3
         c.segments[2].stored += Bytes(8, '\0');
       }, 6);
     },
     "bad compressed data"},
    {"CompressedCut", [] { return with([](SceContainer& c) { c.segments[0].stored.resize(c.segments[0].stored.size() - 10); }, 6); },
     "compressed data ends early"},
};

// Before the fix only a fixed 128 MiB bounded the stated image size, so a damaged 128-byte file
// cost 128 MiB. The bound is twice the file, or what its segments can fill, whichever is more.
TEST(ContainerSize, BoundedByWhatTheSegmentsCanFill) {
  // 128 bytes whose ELF header is the container's own start, with no program headers.
  const auto tiny = [](std::uint64_t elf_size) {
    Bytes file(128, '\0');
    file.replace(0, 4, Bytes("SCE\0", 4));
    test::put_le(file, elf_size_at, elf_size, 8);
    return file;
  };
  // A compressed container: each stream can give at most 1032 bytes per stored byte.
  SceContainer packed = sound_parts(9);
  std::uint64_t fill = 52 + 3 * 32;
  for (const test::SceSegment& segment : packed.segments) fill += segment.stored.size() * 1032;
  const auto packed_with = [&packed](std::uint64_t elf_size) {
    SceContainer c = packed;
    c.elf_size = elf_size;
    return test::build_sce(c);
  };
  const struct {
    const char* name;
    Bytes file;
    std::uint64_t image_size;  // 0: refused
  } cases[] = {
      {"tiny, 100 MiB", tiny(100u << 20), 0},
      {"tiny, twice its size", tiny(256), 256},
      {"tiny, one more", tiny(257), 0},
      {"packed, what its streams can fill", packed_with(fill), fill},
      {"packed, one more", packed_with(fill + 1), 0},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    dir.write("eboot.bin", c.file);
    if (c.image_size == 0) {
      KSN_EXPECT_ERROR(load_executable(dir.text()), "eboot.bin: unexpected layout") << c.name;
    } else {
      EXPECT_EQ(load_executable(dir.text()).size(), c.image_size) << c.name;
    }
  }
}

// Before the fix, segment records that all named one stream inflated it once each, and the image's
// bound counted it once each: a 64 KB container took some 3 s, 256 KB 40 s and 258 MB. Every
// segment has stored bytes of its own, so segments that together span more than the container
// are refused before the image is made.
TEST(ContainerSize, SegmentsThatOverlapAreRefused) {
  const auto first_reaches_the_end = [] {
    SceContainer c = sound_parts();
    const Bytes sound = test::build_sce(c);
    c.segments[0].length = sound.size() - read_le64(sound, first_record);  // over the other two
    return test::build_sce(c);
  };
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"a megabyte of records naming one stream", test::container_naming_one_stream(1 << 20)},
      {"four kilobytes of them", test::container_naming_one_stream(4 << 10)},
      {"a stored segment running over the next two", first_reaches_the_end()},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    dir.write("eboot.bin", c.file);
    KSN_EXPECT_ERROR(load_executable(dir.text()), "eboot.bin: segments overlap") << c.name;
  }
  EXPECT_GT(cases[0].file.size(), 900'000u);
  EXPECT_LT(cases[0].file.size(), 1'200'000u);
  // Side by side, the same segments still load.
  test::TempDir dir;
  dir.write("eboot.bin", sound_container());
  EXPECT_EQ(load_executable(dir.text()), sample_elf());
}

class ContainerDamage : public testing::TestWithParam<DamageCase> {};

TEST_P(ContainerDamage, FailsWithItsText) {
  test::TempDir dir;
  dir.write("eboot.bin", GetParam().make());
  KSN_EXPECT_ERROR(load_executable(dir.text()), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Fields, ContainerDamage, testing::ValuesIn(damage_cases),
                         [](const testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

TEST(ContainerDamage, FirstRecordIsWhereTheTestsPatchIt) {
  // Keeps the hand-computed offsets above honest.
  const Bytes b = sound_container();
  EXPECT_EQ(read_le64(b, table_at), first_header);
  EXPECT_EQ(read_le64(b, segments_at), first_record);
  EXPECT_EQ(read_le64(b, first_record + 24), 2u);
}

// --- builds and addresses --------------------------------------------------------------------

// The second build's two recognising segments, with no file bytes behind them.
Bytes second_build(std::uint32_t data_mem_size = 2089832, std::uint32_t data_type = 1) {
  return test::build_elf32({
      {.type = 1, .vaddr = 0x81000000, .data = "", .file_size = 823892, .mem_size = 823892},
      {.type = data_type, .vaddr = 0x810CA000, .data = "", .file_size = 88860, .mem_size = data_mem_size},
  });
}

TEST(Builds, SecondBuildIsRecognisedByBothSegments) {
  EXPECT_TRUE(is_shifted_build(second_build()));
  EXPECT_FALSE(is_shifted_build(second_build(2089833)));
  EXPECT_FALSE(is_shifted_build(second_build(2089832, 2)));  // not loadable
  EXPECT_FALSE(is_shifted_build(sample_elf()));
  EXPECT_FALSE(is_shifted_build(second_build().substr(0, 51)));
  Bytes narrow_entries = second_build();
  test::put_le(narrow_entries, 42, 16, 2);
  EXPECT_FALSE(is_shifted_build(narrow_entries));
  Bytes big_endian = second_build();
  big_endian[5] = 2;
  EXPECT_FALSE(is_shifted_build(big_endian));
  Bytes table_past_end = second_build();
  test::put_le(table_past_end, 28, 0xFFFFFFF0u, 4);
  EXPECT_FALSE(is_shifted_build(table_past_end));
}

struct AddressCase {
  std::uint32_t address;
  std::uint32_t second;  // where the second build keeps it
};

const AddressCase address_cases[] = {
    {0x810A818C, 0x810A818C + 512},          // first address of the first row
    {0x810A818C + 0x243, 0x810A83CF + 512},  // its last address
    {0x810A818C + 0x244, 0x810A818C + 0x244},  // just past it
    {0x810A85F4, 0x810A85F4 + 568},
    {0x810ADF44 + 0x2F9F, 0x810ADF44 + 0x2F9F + 560},
    {0x810ADF44 + 0x2FA0, 0x810ADF44 + 0x2FA0},
    {0x810DDF94, 0x810DDF98},
    {0x810CA9CC, 0x810CA9D0},
    {0x81000000, 0x81000000},
};

TEST(Builds, AdjustAddress) {
  const Bytes first = sample_elf();
  const Bytes second = second_build();
  for (const AddressCase& c : address_cases) {
    EXPECT_EQ(adjust_address(first, c.address), c.address) << std::hex << c.address;
    EXPECT_EQ(adjust_address(second, c.address), c.second) << std::hex << c.address;
  }
}

TEST(ImageOffset, AddressesInTheFilePartOfLoadableSegments) {
  const Bytes elf = sample_elf();
  const std::uint64_t code_at = read_le32(elf, 52 + 4);
  const std::uint64_t data_at = read_le32(elf, 52 + 32 + 4);
  EXPECT_EQ(image_offset(elf, 0x81000000, "t"), code_at);
  EXPECT_EQ(image_offset(elf, 0x81000000 + 2999, "t"), code_at + 2999);
  EXPECT_EQ(image_offset(elf, 0x81010000 + 999, "t"), data_at + 999);
  // The zero-filled tail of the data segment is in no segment.
  KSN_EXPECT_ERROR(image_offset(elf, 0x81010000 + 1000, "music"),
               "vita: music address " + std::to_string(0x81010000u + 1000) + " is not in a known eboot.bin segment");
  KSN_EXPECT_ERROR(image_offset(elf, 0x81000000 + 3000, "t"), "is not in a known eboot.bin segment");
  // The note segment (type 4) at address 0 does not count.
  KSN_EXPECT_ERROR(image_offset(elf, 0, "t"), "vita: t address 0 is not in a known eboot.bin segment");
}

TEST(ImageOffset, MalformedImages) {
  const Bytes elf = sample_elf();
  KSN_EXPECT_ERROR(image_offset(elf.substr(0, 51), 0x81000000, "t"), "eboot.bin: expected a 32-bit little-endian ELF");
  Bytes wide = elf;
  wide[4] = 2;
  KSN_EXPECT_ERROR(image_offset(wide, 0x81000000, "t"), "eboot.bin: expected a 32-bit little-endian ELF");
  Bytes narrow_entries = elf;
  test::put_le(narrow_entries, 42, 31, 2);
  KSN_EXPECT_ERROR(image_offset(narrow_entries, 0x81000000, "t"), "eboot.bin: invalid ELF program headers");
  Bytes table_past_end = elf;
  test::put_le(table_past_end, 28, 0xFFFFFFF0u, 4);
  KSN_EXPECT_ERROR(image_offset(table_past_end, 0x81000000, "t"), "eboot.bin: invalid ELF program headers");
  // A segment whose file offset lies beyond the image.
  const Bytes beyond = test::build_elf32({{.type = 1, .vaddr = 0x1000, .data = "", .file_size = 64}, {.data = "x"}});
  Bytes moved = beyond;
  test::put_le(moved, 52 + 4, 0xFFFFFF00u, 4);
  KSN_EXPECT_ERROR(image_offset(moved, 0x1000 + 10, "t"), "eboot.bin: address is outside the ELF file");
  // A segment whose range runs to the end of the address space does not wrap.
  const Bytes top = test::build_elf32({{.type = 1, .vaddr = 0xFFFFFFF0u, .data = Bytes(16, 'a'), .file_size = 0xFFFFFFFFu}});
  EXPECT_EQ(image_offset(top, 0xFFFFFFFFu, "t"), read_le32(top, 52 + 4) + 15);
  KSN_EXPECT_ERROR(image_offset(top, 0x10, "t"), "is not in a known eboot.bin segment");
}

TEST(ReadU32, LastWholeWordAndOnePast) {
  const Bytes b = "\x01\x02\x03\x04\x05\x06";
  EXPECT_EQ(read_u32(b, 2), 0x06050403u);
  KSN_EXPECT_ERROR(read_u32(b, 3), "read past the end");
  KSN_EXPECT_ERROR(read_u32(b, near_wrap), "read past the end");
}

}  // namespace
}  // namespace ksn
