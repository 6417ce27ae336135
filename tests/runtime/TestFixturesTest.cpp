// The shared fixtures guard every other test: a leak check that never fires, or a folder removal
// that follows a link out of the folder, would go unnoticed anywhere else.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "runtime/tolm/memory/Memory.h"
#include "tests/common/RuntimeFixture.h"
#include "tests/common/TempFolder.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace TestFixturesTestFile {

namespace fs = std::filesystem;

class RuntimeFixtureCheck : public RuntimeFixture {
 protected:
  RuntimeFixtureCheck() : RuntimeFixture("probe blocks") {}
};

TEST_F(RuntimeFixtureCheck, NamesWhatWasLeftAndCountsBothWays) {
  void* block = Tolm::MemAlloc(24);
  ASSERT_NE(block, nullptr);
  EXPECT_NONFATAL_FAILURE(ExpectLiveCountKept(), "1 probe blocks left on the main heap");
  Tolm::MemFree(block);
  ExpectLiveCountKept();  // back at the baseline: no failure

  ++live_;  // as if the test had freed a block it never took
  EXPECT_NONFATAL_FAILURE(ExpectLiveCountKept(), "1 blocks released from the main heap");
  --live_;
}

TEST(TempFolderHelper, FoldersAreUniqueUnderTheTemporaryFolder) {
  const TempFolder a("fixture"), b("fixture");
  ASSERT_TRUE(a.Ok());
  ASSERT_TRUE(b.Ok());
  EXPECT_NE(a.Path(), b.Path());
  EXPECT_EQ(fs::path(a.Path()).parent_path(), fs::temp_directory_path());
  EXPECT_EQ(fs::path(a.Path()).filename().string().rfind("fixture-", 0), 0u) << a.Path();
  EXPECT_EQ(a.File("x/y.bin"), a.Path() + "/x/y.bin");
  EXPECT_FALSE(fs::exists(a.File("x"))) << "File makes nothing";
  EXPECT_EQ(a.Folder("x/y"), a.File("x/y"));
  EXPECT_TRUE(fs::is_directory(a.File("x/y")));
}

TEST(TempFolderHelper, RemovalTakesReadOnlyFoldersButNeverFollowsALinkOut) {
  const TempFolder outside("fixture-outside");
  ASSERT_TRUE(outside.Ok());
  ASSERT_EQ(::chmod(outside.Path().c_str(), 0750), 0);
  const std::string kept = outside.File("keep.txt");
  std::ofstream(kept) << "kept";

  std::string path;
  {
    const TempFolder folder("fixture");
    ASSERT_TRUE(folder.Ok());
    path = folder.Path();
    const std::string deep = folder.Folder("one/two");
    std::ofstream(deep + "/file.bin") << "bytes";
    ASSERT_EQ(::symlink(outside.Path().c_str(), folder.File("link").c_str()), 0);
    ASSERT_EQ(::symlink(kept.c_str(), folder.File("one/file-link").c_str()), 0);
    ASSERT_EQ(::chmod(deep.c_str(), 0500), 0);  // read-only: its file must still go
    ASSERT_EQ(::chmod(folder.File("one").c_str(), 0500), 0);
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::exists(kept)) << "the removal followed a link out of the folder";
  struct stat st {};
  ASSERT_EQ(::stat(outside.Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u) << "the removal changed a folder outside its own";
}

TEST(TempFolderHelper, AFolderThatCannotBeMadeFailsTheTestAndGivesNoPaths) {
  std::optional<TempFolder> folder;
  EXPECT_NONFATAL_FAILURE(folder.emplace("fixture", "/nonexistent/parent"), "cannot make a test folder");
  EXPECT_FALSE(folder->Ok());
  EXPECT_EQ(folder->Path(), "");
  EXPECT_EQ(folder->File("x"), "") << "never a path at the root of the file system";
  EXPECT_EQ(folder->Folder("x"), "");
}

}  // namespace TestFixturesTestFile
