// Writes the seed corpus of every fuzz target, made by the project's own fixture writers, into
// <folder>/<target>/: small valid inputs of each shape, so that fuzzing starts past the first checks.
//
//   fuzz_seeds FOLDER

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "data/save_file.hpp"
#include "support/cpk_writer.hpp"
#include "support/crilayla_writer.hpp"
#include "support/deflate_streams.hpp"
#include "support/atrac9_writer.hpp"
#include "support/elf_writer.hpp"
#include "support/hca_writer.hpp"
#include "support/picture_writer.hpp"
#include "support/sample_data.hpp"
#include "support/script_fixtures.hpp"
#include "support/sound_fixture.hpp"
#include "support/utf_writer.hpp"
#include "support/vag_writer.hpp"
#include "support/wav_writer.hpp"
#include "support/zip_writer.hpp"

namespace ksn {
namespace {

namespace ut = test::utf_type;

// Set once by main before write_all runs; seed and the temporary save file both build their paths
// from it.
std::filesystem::path root;

// Creates the target's folder on first use and truncates an existing file, so a second run
// replaces its seeds. Names must differ within one target, or the later seed overwrites the
// earlier.
void seed(const char* target, const std::string& name, const Bytes& bytes) {
  const std::filesystem::path folder = root / target;
  std::filesystem::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Used whole for the image seed, while the record seed takes the text from "class Point" to the
// end. Point therefore has to stay the last class, or the record's text would hold more than one.
constexpr std::string_view script = R"(
class Object
class Point : Object
method initialize(x, y)
  push_local x
  pop_ivar 0
  push_local y
  pop_ivar 1
  ret
method sum
  push_ivar 0
  push_ivar 1
  arith +
  ret_top
classmethod make
  push_const @Point
  push_int 2
  push_const "three"
  send new/2
  ret_top
)";

// One list for the three archives built from it, so that those differ only in their tables. It
// covers an entry in a folder, one without a folder and one to be packed, whose 2000 equal bytes
// compress well.
std::vector<test::CpkFileSpec> archive_files() {
  std::vector<test::CpkFileSpec> files;
  files.push_back({.dir = "script", .name = "A.scf", .data = "alpha"});
  files.push_back({.dir = "", .name = "b.bin", .data = test::random_bytes(300, 7)});
  files.push_back({.dir = "pack", .name = "c.bin", .data = Bytes(2000, 'c'), .pack = true});
  return files;
}

void write_sound_seeds() {
  using test::HcaWriterOptions;
  seed("hca", "mono", test::write_hca(HcaWriterOptions{.block_count = 2}));
  seed("hca", "stereo-v3", test::write_hca({.version = 0x300, .channels = 2, .block_count = 2, .min_resolution = 0,
                                            .total_bands = 128, .base_bands = 40, .stereo_bands = 24,
                                            .bands_per_hfr_group = 4}));
  seed("hca", "stereo-v2-intensity", test::write_hca({.channels = 2, .block_count = 2, .encoder_delay = 100,
                                                      .total_bands = 80, .base_bands = 50, .stereo_bands = 30}));
  seed("hca", "form2-ath-loop-cipher", test::write_hca({.version = 0x300, .channels = 2, .block_count = 3, .form2 = true,
                                                        .total_bands = 100, .base_bands = 60, .stereo_type = 1,
                                                        .ath_type = 1, .loop = test::HcaLoopChunk{0, 2, 10, 20},
                                                        .cipher_type = 1, .comment = "seed"}));
  seed("hca", "silent-four", test::write_hca({.channels = 4, .block_count = 2, .content = test::HcaContent::silent}));

  const test::Atrac9StreamOptions atrac9[] = {
      {7, 2, 640, 2, 1, false, 21}, {7, 0, 384, 0, 2, true, 11}, {12, 2, 640, 1, 1, false, 5},
      {0, 1, 256, 0, 2, false, 6},  {7, 3, 1024, 0, 1, false, 7}};
  int n = 0;
  for (const auto& o : atrac9) {
    const test::Atrac9Stream stream = test::atrac9_stream(o);
    test::Atrac9WavOptions wav;
    if (n % 2 == 0) wav.loop = test::Atrac9Loop{100, 300};
    // The atrac9 target takes the first byte as its mode: 2 is even, so the rest is read as a RIFF
    // file. Streams 0, 2 and 4 carry a loop.
    seed("atrac9", "riff" + std::to_string(n), "\x02" + test::atrac9_wav(stream, wav));
    // Mode 3 is odd with bit 1 set: the target reads the configuration bytes, then restarts the
    // frame counter at each superframe. Mode 1 below sends the same bytes without the restarts.
    seed("atrac9", "raw" + std::to_string(n), "\x03" + std::string(stream.config.begin(), stream.config.end()) + stream.data);
    seed("atrac9", "raw-kept-counter" + std::to_string(n), "\x01" + std::string(stream.config.begin(), stream.config.end()) + stream.data);
    ++n;
  }

  std::vector<test::VagFrame> frames;
  // The last value steps by 5 modulo 16 (0, 5, 10, 15, 4 and on), which gives twelve different
  // values, since 5 and 16 share no factor.
  for (unsigned i = 0; i < 12; ++i) frames.push_back(test::VagFrame::filled(i % 5, i % 13, i == 3 ? 4u : 0u, static_cast<std::uint8_t>(i * 5 % 16)));
  frames.back().flags = 3;
  const Bytes vag = test::vag_file(22050, frames, false);
  // The plain file is already built, so this changes only the second one. The remainder keeps each
  // predictor below 128: 4, for example, becomes 116.
  for (auto& f : frames) f.predictor = f.predictor * 29 % 128;
  const Bytes hevag = test::vag_file(44100, frames, true);
  // The lead bytes of these two seeds, 0x30 and 0xB0, differ in the top bit alone.
  seed("vag", "standard", "\x30" + vag);
  seed("vag", "hevag", "\xB0" + hevag);
  // The zero byte is built with a count because a "\0" literal would convert to an empty string.
  // The cut leaves out the first 48 bytes of the file, its header.
  seed("vag", "standard-frames", std::string(1, '\0') + vag.substr(48));

  std::vector<std::int16_t> pcm;
  // A sawtooth within -10000 to 9999, which fits 16 bits: i = 60 gives 9860, and i = 61 wraps
  // (20191 to 191) and gives -9809.
  for (int i = 0; i < 200; ++i) pcm.push_back(static_cast<std::int16_t>(i * 331 % 20000 - 10000));
  // The 200 values are 100 frames in stereo, so the loop from 10 to 90 lies inside the sound.
  seed("wav", "stereo-loop", test::pcm16_wav(2, 44100, pcm, {test::SamplerLoop{10, 90}}));
  seed("wav", "mono", test::pcm16_wav(1, 22050, pcm));

  seed("acb", "two-cues", test::acb_simple({1, 5}, {vag, hevag}));
  seed("acb", "one-cue", test::acb_simple({127}, {vag}));
}

// Builds the inputs target by target and hands each to seed. Where a target's input opens with a
// byte of its own, that byte is put in front of the fixture here.
void write_all() {
  test::UtfWriter table;
  table.per_row("ID", ut::u32).per_row("Name", ut::string).constant("Kind", ut::u16, test::int_cell(3));
  table.per_row("Blob", ut::data).valueless("None", ut::f32);
  for (int k = 0; k < 3; ++k) {
    // Three cells serve five columns: only ID, Name and Blob vary by row, in the order they were
    // declared. The blobs are 1, 2 and 3 bytes long.
    table.row({test::int_cell(k), test::str_cell("row" + std::to_string(k)), test::data_cell(Bytes(k + 1, 'd'))});
  }
  seed("utf_table", "plain", table.build());
  test::UtfOverrides masked;
  masked.mask = true;
  seed("utf_table", "masked", table.build(masked));
  test::UtfOverrides tool;
  tool.rows_version = 1;
  seed("utf_table", "tool", table.build(tool));
  seed("utf_table", "chunk", test::utf_chunk("@UTF", table.build()).substr(16));

  seed("cpk", "toc", test::write_cpk(archive_files()).bytes);
  test::CpkOptions itoc;
  itoc.tables = test::CpkTables::itoc;
  seed("cpk", "itoc", test::write_cpk(archive_files(), itoc).bytes);
  test::CpkOptions masked_tables;
  masked_tables.mask_tables = true;
  seed("cpk", "masked", test::write_cpk(archive_files(), masked_tables).bytes);
  // A header without rows, which the reader refuses with its out-of-range error.
  test::UtfWriter rowless_header;
  rowless_header.per_row("TocOffset", ut::u64).per_row("ItocOffset", ut::u64);
  seed("cpk", "rowless", test::utf_chunk("CPK ", rowless_header.build()));

  // A long run followed by text gives the packer much to copy from earlier output; the random
  // bytes of the next seed give it almost nothing.
  seed("crilayla", "text", test::crilayla_pack(Bytes(600, 'a') + "tail of the text"));
  seed("crilayla", "noise", test::crilayla_pack(test::random_bytes(400, 3)));

  for (const int level : {1, 6, 9}) {
    const Bytes input(1, static_cast<char>(40));  // 40 << 6 = 2560 bytes expected, limit 4 MiB
    // 1000 and 1560 bytes make exactly the 2560 that the lead byte stands for, so a change to
    // either length needs a new lead byte.
    const Bytes plain = Bytes(1000, 'x') + test::random_bytes(1560, 5);
    seed("inflate", "level" + std::to_string(level), input + test::raw_deflate(plain, level));
  }

  // The first segment begins at 0x81000000, the lowest address the executable target looks up. The
  // second takes 900 bytes in memory but has only 300 in the file. The same ELF is then seeded
  // bare and in two containers.
  const Bytes elf = test::build_elf32({
      {.type = 1, .vaddr = 0x81000000, .data = test::random_bytes(600, 1)},
      {.type = 1, .vaddr = 0x81010000, .data = Bytes(300, 'k'), .mem_size = 900},
  });
  seed("executable", "elf", elf);
  seed("executable", "stored", test::build_sce(test::sce_from_elf(elf)));
  seed("executable", "compressed", test::build_sce(test::sce_from_elf(elf, 6)));

  // The save writer works on a path, so each file is written here and read back as bytes. The root
  // folder exists by now because the earlier seeds created it.
  const std::string save_path = (root / "save.tmp").string();
  for (const SaveFileKind kind : {SaveFileKind::system_data, SaveFileKind::slot_headers, SaveFileKind::slot_body}) {
    // Adding the kind to the random seed gives each kind different contents; a kind that can't be
    // written is left out of the corpus.
    if (!write_save_file(save_path, kind, test::random_bytes(64, static_cast<unsigned>(kind) + 10))) continue;
    std::ifstream in(save_path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    seed("save_file", "kind" + std::to_string(static_cast<int>(kind)), bytes);
  }
  std::filesystem::remove(save_path);

  // The first byte tells the two seeds apart, 0 for a whole image and 1 for a single class record.
  seed("script_image", "image", Bytes(1, '\0') + test::assemble_image(script));
  seed("script_image", "record", "\x01" + test::assemble_record(script.substr(script.find("class Point"))));

  // Mixes a folder entry, stored entries (method 0), a name with backslashes, an entry with a data
  // descriptor and an empty file.
  seed("update_zip", "release",
       test::zip_archive({{.name = "tidewell/", .contents = "", .method = 0},
                          {.name = "tidewell/kestrin.exe", .contents = "MZ" + test::random_bytes(500, 11)},
                          {.name = "tidewell/data/known_versions.txt", .contents = Bytes(300, 'k'), .method = 0},
                          {.name = "tidewell\\skins\\a.png", .contents = Bytes(900, 'p'), .data_descriptor = true},
                          {.name = "tidewell/portable.txt", .contents = ""}},
                         {.comment = "release"}));
  // The first two names differ only in letter case, and the third ends in a letter that takes two
  // bytes in UTF-8.
  seed("update_zip", "cases", test::zip_archive({{.name = "t/Data/A.txt", .contents = "first"},
                                                 {.name = "t/data/a.txt", .contents = "second", .method = 0},
                                                 {.name = "t/caf\xC3\xA9", .contents = "e"}}));

  // The literal is split because a hex escape takes in every hex digit after it, and would swallow
  // the F of Fullscreen. The text mixes both line endings and has a line without an equals sign.
  seed("settings", "config", "\xEF\xBB\xBF" "Fullscreen=1\r\nScale=2\r\nnot a setting\r\nVolume=80\n");

  std::vector<test::Rgba> palette(256);
  // Red rises as blue falls, and i never equals 255 - i, so exchanging the two channels changes
  // every entry: entry 0 is pure blue and entry 255 pure red.
  for (int i = 0; i < 256; ++i) palette[i] = {static_cast<std::uint8_t>(i), 0, static_cast<std::uint8_t>(255 - i), 255};
  const Bytes indices = test::random_bytes(7 * 5, 9);
  seed("picture", "width7", "\x03" + test::paletted_file(palette, indices, test::PaletteOrder::rgba));
  // The lead byte equals the number of records appended below; the paletted picture follows them.
  Bytes regions(1, '\3');
  regions += test::zb_record(4, 6, 0, 0, 8, 5, 1);
  regions += test::zb_record(-3, 40, 2, 1, 30, 30, 2);
  regions += test::zb_record(60, 2, 10, 3, 6, 2, 3);
  seed("regions", "three", regions + test::paletted_file(palette, test::random_bytes(16 * 12, 4), test::PaletteOrder::rgba));
  seed("picture", "width7-bgra", "\x81" + test::paletted_file(palette, indices, test::PaletteOrder::bgra));

  write_sound_seeds();
}

}  // namespace
}  // namespace ksn

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: fuzz_seeds FOLDER\n", stderr);
    return 2;
  }
  // Has to come before write_all, since every seed path starts from root.
  ksn::root = argv[1];
  ksn::write_all();
  return 0;
}
