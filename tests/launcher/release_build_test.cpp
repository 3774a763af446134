// The launcher's version file compiled as a release build compiles it (KSN_VERSION v9.8.7): the
// version text comes from that one setting, and the table of known versions is read only from
// the program's own folder.
#include <gtest/gtest.h>

#include "launcher/known_versions.hpp"
#include "launcher/update_check.hpp"
#include "support/temp_dir.hpp"

namespace ksn {
namespace {

TEST(ReleaseBuild, VersionAndTablesComeFromTheRelease) {
  EXPECT_EQ(program_version(), "v9.8.7");
  EXPECT_FALSE(is_development_build());
  const test::TempDir dir("release");
  dir.write("port/data/known_versions.txt", "tree");
  dir.write("build/windows/.keep", "");
  // Beside a program two levels below a tree, a release does not reach into the tree.
  EXPECT_EQ(known_versions_path_in(dir.file("build/windows"), is_development_build()), "");
  dir.write("build/windows/data/known_versions.txt", "own");
  EXPECT_EQ(known_versions_path_in(dir.file("build/windows"), is_development_build()),
            dir.file("build/windows") + "/data/known_versions.txt");
}

}  // namespace
}  // namespace ksn
