// Archives in a folder whose name is Japanese, opened through the program's narrow UTF-8 paths.
// On Windows a path made from a narrow string without conversion would be read in the ANSI code
// page and name a folder that does not exist.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "data/cpk.hpp"
#include "data/text_path.hpp"
#include "support/cpk_writer.hpp"
#include "support/crilayla_writer.hpp"
#include "support/sample_data.hpp"
#include "support/expect_error.hpp"
#include "support/temp_dir.hpp"

namespace ksn {
namespace {

TEST(CpkJapaneseFolder, IndexListAndRead) {
  const test::TempDir dir("\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0 \xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF");  // "ゲーム データ"
  test::CpkFileSpec plain;
  plain.dir = "\xE7\x94\xBB\xE5\x83\x8F";  // "画像": names are bytes, taken as they are
  plain.name = "title.bin";
  plain.data = "\x00\x01\x02 title picture bytes";
  test::CpkFileSpec packed;
  packed.name = "SCENARIO.scf";
  packed.data = test::sample_text(10000, 21);
  packed.pack = true;
  const test::CpkImage img = test::write_cpk({plain, packed});

  // "シナリオ.CPK" inside the folder.
  const std::string path = dir.write("graph/\xE3\x82\xB7\xE3\x83\x8A\xE3\x83\xAA\xE3\x82\xAA.CPK", img.bytes);
  ASSERT_TRUE(std::filesystem::exists(path_from_text(path)));

  const CpkIndex index = open_cpk_index(path);
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(list_cpk_files(path, 0).size(), 2u);
  Bytes out;
  ASSERT_TRUE(read_cpk_file(path, index, "\xE7\x94\xBB\xE5\x83\x8F/title.bin", out));
  EXPECT_EQ(out, plain.data);
  ASSERT_TRUE(read_cpk_file(path, index, "SCENARIO.scf", out));
  EXPECT_TRUE(out == packed.data);

  // Errors quote the path as it was given.
  const std::string gone = dir.file("\xE7\x84\xA1\xE3\x81\x84.CPK");  // "無い.CPK"
  KSN_EXPECT_ERROR(open_cpk_index(gone), "cannot open " + gone);
}

}  // namespace
}  // namespace ksn
