#include "runtime/tolm/files/AtomicFile.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"
#include "tests/common/RuntimeFixture.h"
#include "tests/common/TempFolder.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace AtomicFileTestFile {

class AtomicFileTest : public RuntimeFixture {};

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    closedir(dir);
  }
  return names;
}

std::string Read(const std::string& path) {
  char* data = nullptr;
  size_t size = 0;
  if (!Tolm::ReadWholeFile(path.c_str(), &data, &size)) return "<none>";
  std::string text(data, size);
  Tolm::MemFree(data);
  return text;
}

// The target gets the new bytes whole; no temporary file is left beside it.
TEST_F(AtomicFileTest, ReplacesTheTargetWhole) {
  TempFolder folder("gls-atomic");
  const std::string target = folder.File("settings.ini");
  ASSERT_TRUE(Tolm::ReplaceFileAtomically(target.c_str(), "first", 5));
  ASSERT_TRUE(Tolm::ReplaceFileAtomically(target.c_str(), "second text", 11));
  EXPECT_EQ(Read(target), "second text");
  EXPECT_EQ(Names(folder.Path()), std::vector<std::string>{"settings.ini"});
  ASSERT_TRUE(Tolm::ReplaceFileAtomically(target.c_str(), nullptr, 0));
  EXPECT_EQ(Read(target), "");
}

// Failures name their cause and leave the target and the folder as they were.
TEST_F(AtomicFileTest, FailuresLeaveTheTarget) {
  TempFolder folder("gls-atomic");
  const std::string target = folder.File("keep.ini");
  ASSERT_TRUE(Tolm::ReplaceFileAtomically(target.c_str(), "kept", 4));
  EXPECT_FALSE(Tolm::ReplaceFileAtomically(folder.File("missing/x.ini").c_str(), "x", 1));
  EXPECT_EQ(Tolm::GetLastError(), static_cast<uint32_t>(Tolm::PathNotFound));
  // A folder in the target's place cannot be renamed over.
  const std::string sub = folder.Folder("occupied");
  EXPECT_FALSE(Tolm::ReplaceFileAtomically(sub.c_str(), "x", 1));
  EXPECT_FALSE(Tolm::ReplaceFileAtomically(nullptr, "x", 1));
  EXPECT_EQ(Tolm::GetLastError(), static_cast<uint32_t>(Tolm::BadParameter));
  EXPECT_EQ(Read(target), "kept");
  std::vector<std::string> names = Names(folder.Path());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"keep.ini", "occupied"}));
}

// Creating a data file never truncates one that exists.
TEST_F(AtomicFileTest, CreateNewFileKeepsAnExistingFile) {
  TempFolder folder("gls-atomic");
  const std::string path = folder.File("data.bin");
  ASSERT_TRUE(Tolm::CreateNewFile(path.c_str()));
  EXPECT_EQ(Read(path), "");
  ASSERT_TRUE(Tolm::ReplaceFileAtomically(path.c_str(), "payload", 7));
  EXPECT_FALSE(Tolm::CreateNewFile(path.c_str()));
  EXPECT_EQ(Tolm::GetLastError(), static_cast<uint32_t>(Tolm::AlreadyExist));
  EXPECT_EQ(Read(path), "payload");
  EXPECT_FALSE(Tolm::CreateNewFile(folder.File("no/such/x").c_str()));
}

TEST_F(AtomicFileTest, CreateFoldersMakesParents) {
  TempFolder folder("gls-atomic");
  const std::string deep = folder.File("a/b/c");
  EXPECT_TRUE(Tolm::CreateFolders(deep.c_str()));
  EXPECT_TRUE(Tolm::CreateFolders(deep.c_str()));  // existing: fine
  EXPECT_EQ(Read(deep + "/none"), "<none>");
}

// Each injected fault fails the replacement with its own error; the old file stays whole and no
// temporary file is left. Short writes alone are not a failure.
TEST_F(AtomicFileTest, InjectedFaultsLeaveTheOldFileAndNoTemporary) {
  struct Case {
    const char* name;
    Tolm::AtomicFileFaults faults;
    bool succeeds;
    uint32_t error;
  };
  const auto faults = [](auto set) {
    Tolm::AtomicFileFaults f;
    set(f);
    return f;
  };
  const Case cases[] = {
      {"short writes", faults([](auto& f) { f.maxWriteChunk = 3; }), true, 0},
      {"disk full midway", faults([](auto& f) { f.failWriteAfter = 5, f.writeError = ENOSPC; }), false, Tolm::DeviceFull},
      {"quota at once", faults([](auto& f) { f.writeError = EDQUOT; }), false, Tolm::DeviceFull},
      {"size limit", faults([](auto& f) { f.failWriteAfter = 2, f.writeError = EFBIG; }), false, Tolm::DeviceFull},
      {"write error", faults([](auto& f) { f.failWriteAfter = 1, f.writeError = EIO; }), false, Tolm::OutputError},
      {"fsync error", faults([](auto& f) { f.fsyncError = EIO; }), false, Tolm::OutputError},
      {"close error", faults([](auto& f) { f.closeError = ENOSPC; }), false, Tolm::DeviceFull},
      {"rename error", faults([](auto& f) { f.renameError = EACCES; }), false, Tolm::AccessDenied},
  };
  const std::string fresh = "new content of twenty-nine b";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder("gls-atomic");
    const std::string target = folder.File("DEFAULT.SAV");
    ASSERT_TRUE(Tolm::ReplaceFileAtomically(target.c_str(), "old", 3));
    Tolm::SetAtomicFileFaults(&c.faults);
    const bool ok = Tolm::ReplaceFileAtomically(target.c_str(), fresh.data(), fresh.size(), 0600);
    const uint32_t error = Tolm::GetLastError();
    Tolm::SetAtomicFileFaults(nullptr);
    EXPECT_EQ(ok, c.succeeds);
    if (!c.succeeds) {
      EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(Read(target), c.succeeds ? fresh : "old");
    EXPECT_EQ(Names(folder.Path()), std::vector<std::string>{"DEFAULT.SAV"});
  }
}

// A process killed just before the rename leaves the old file whole; its temporary file is swept.
TEST_F(AtomicFileTest, KilledBeforeRenameKeepsTheOldFile) {
  TempFolder folder("gls-atomic");
  const std::string target = folder.File("DEFAULT.SAV");
  ASSERT_TRUE(Tolm::ReplaceFileAtomically(target.c_str(), "old save", 8));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Tolm::AtomicFileFaults faults;
    faults.beforeRename = [](const char*) { raise(SIGKILL); };
    Tolm::SetAtomicFileFaults(&faults);
    Tolm::ReplaceFileAtomically(target.c_str(), "new save bytes", 14, 0600);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  EXPECT_EQ(Read(target), "old save");
  std::vector<std::string> names = Names(folder.Path());
  ASSERT_EQ(names.size(), 2u);
  // The leftover holds the whole new content (it was flushed before the rename).
  const std::string leftover = names[0] == "DEFAULT.SAV" ? names[1] : names[0];
  EXPECT_EQ(leftover.rfind("DEFAULT.SAV.tmp", 0), 0u) << leftover;
  EXPECT_EQ(Read(folder.File(leftover)), "new save bytes");
  // Only temporary files are swept: a file merely named like one keeps its place.
  ASSERT_TRUE(Tolm::ReplaceFileAtomically(folder.File("notes.tmp").c_str(), "n", 1));
  EXPECT_EQ(Tolm::SweepTemporaryFiles(folder.Path().c_str()), 1u);
  names = Names(folder.Path());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"DEFAULT.SAV", "notes.tmp"}));
}

// A real size limit (RLIMIT_FSIZE) stands in for a full disk: DeviceFull, old file intact.
TEST_F(AtomicFileTest, FileSizeLimitActsAsAFullDisk) {
  TempFolder folder("gls-atomic");
  const std::string target = folder.File("OPTIONS.DAT");
  ASSERT_TRUE(Tolm::ReplaceFileAtomically(target.c_str(), "options", 7));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{1024, 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    const std::string big(4096, 'x');
    const bool ok = Tolm::ReplaceFileAtomically(target.c_str(), big.data(), big.size(), 0600);
    _exit(!ok && Tolm::GetLastError() == Tolm::DeviceFull ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Read(target), "options");
  EXPECT_EQ(Names(folder.Path()), std::vector<std::string>{"OPTIONS.DAT"});
}

// The requested mode is the file's; a size limit refuses a larger file before reading it.
TEST_F(AtomicFileTest, ModeAndReadLimit) {
  TempFolder folder("gls-atomic");
  const std::string target = folder.File("DEFAULT.SAV");
  ASSERT_TRUE(Tolm::ReplaceFileAtomically(target.c_str(), "0123456789", 10, 0600));
  struct stat info;
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  char* data = nullptr;
  size_t size = 0;
  EXPECT_FALSE(Tolm::ReadWholeFile(target.c_str(), &data, &size, 9));
  EXPECT_EQ(Tolm::GetLastError(), static_cast<uint32_t>(Tolm::Overflow));
  EXPECT_EQ(data, nullptr);
  ASSERT_TRUE(Tolm::ReadWholeFile(target.c_str(), &data, &size, 10));
  EXPECT_EQ(std::string(data, size), "0123456789");
  Tolm::MemFree(data);
  EXPECT_FALSE(Tolm::ReadWholeFile(folder.File("absent").c_str(), &data, &size, 10));
  EXPECT_EQ(Tolm::GetLastError(), static_cast<uint32_t>(Tolm::PathNotFound));
}

}  // namespace AtomicFileTestFile
