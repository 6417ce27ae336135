#include "runtime/tolm/files/FolderListing.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>

#include "runtime/tolm/files/AtomicFile.h"
#include "runtime/tolm/system/Settings.h"
#include "tests/common/RuntimeFixture.h"
#include "tests/common/TempFolder.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace FolderListingTestFile {

class FolderListingTest : public RuntimeFixture {};

using Seen = std::map<std::string, Tolm::FolderEntry>;

bool Collect(void* context, const Tolm::FolderEntry& entry) {
  Tolm::FolderEntry copy = entry;
  copy.name = nullptr;  // only valid during the call
  static_cast<Seen*>(context)->emplace(entry.name, copy);
  return true;
}

// Regular files with their size and time; folders and links (even to files) are left out.
TEST_F(FolderListingTest, ReportsRegularFilesOnly) {
  TempFolder folder("gls-listing");
  ASSERT_TRUE(Tolm::ReplaceFileAtomically(folder.File("a.sav").c_str(), "abc", 3));
  ASSERT_TRUE(Tolm::ReplaceFileAtomically(folder.File("b").c_str(), "", 0));
  ASSERT_TRUE(Tolm::CreateFolders(folder.File("sub").c_str()));
  ASSERT_EQ(symlink(folder.File("a.sav").c_str(), folder.File("link.sav").c_str()), 0);
  Seen seen;
  ASSERT_TRUE(Tolm::ListFolder(folder.Path().c_str(), &Collect, &seen));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen["a.sav"].size, 3u);
  EXPECT_EQ(seen["b"].size, 0u);
  struct stat info;
  ASSERT_EQ(stat(folder.File("a.sav").c_str(), &info), 0);
  EXPECT_EQ(seen["a.sav"].modifiedSeconds, static_cast<int64_t>(info.st_mtim.tv_sec));
}

TEST_F(FolderListingTest, StopsWhenTheVisitorSaysSoAndNamesItsErrors) {
  TempFolder folder("gls-listing");
  for (const char* name : {"1", "2", "3"})
    ASSERT_TRUE(Tolm::ReplaceFileAtomically(folder.File(name).c_str(), "x", 1));
  int calls = 0;
  ASSERT_TRUE(Tolm::ListFolder(folder.Path().c_str(), [](void* c, const Tolm::FolderEntry&) {
    return ++*static_cast<int*>(c) < 2;
  }, &calls));
  EXPECT_EQ(calls, 2);

  EXPECT_FALSE(Tolm::ListFolder(folder.File("missing").c_str(), &Collect, nullptr));
  EXPECT_EQ(Tolm::GetLastError(), Tolm::PathNotFound);
  EXPECT_FALSE(Tolm::ListFolder(folder.File("1").c_str(), &Collect, nullptr));  // a file, not a folder
  EXPECT_EQ(Tolm::GetLastError(), Tolm::PathNotFound);
  EXPECT_FALSE(Tolm::ListFolder("", &Collect, nullptr));
  EXPECT_EQ(Tolm::GetLastError(), Tolm::BadParameter);
  EXPECT_FALSE(Tolm::ListFolder(folder.Path().c_str(), nullptr, nullptr));
  EXPECT_EQ(Tolm::GetLastError(), Tolm::BadParameter);
}

}  // namespace FolderListingTestFile
