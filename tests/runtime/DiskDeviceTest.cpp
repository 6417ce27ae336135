#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/tolm/memory/Allocator.h"
#include "runtime/tolm/files/AsynchDevice.h"
#include "runtime/tolm/files/DeviceManager.h"
#include "runtime/tolm/files/DiskDevice.h"
#include "runtime/tolm/files/FileDevice.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/files/Path.h"
#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/system/System.h"
#include "tests/common/RuntimeFixture.h"
#include "tests/common/TempFolder.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace DiskDeviceTestFile {

using Tolm::OpenMode::Append;
using Tolm::OpenMode::Binary;
using Tolm::OpenMode::Create;
using Tolm::OpenMode::RandomAccess;
using Tolm::OpenMode::Read;
using Tolm::OpenMode::Write;

bool IsRoot() { return geteuid() == 0; }

bool WriteDiskFile(const std::string& path, const std::string& data) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  close(fd);
  return ok;
}

std::string ReadDiskFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "<missing>";
  std::string data;
  char block[4096];
  for (ssize_t n; (n = read(fd, block, sizeof(block))) > 0;) data.append(block, static_cast<size_t>(n));
  close(fd);
  return data;
}

bool OnDisk(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string LinkTarget(const std::string& path) {
  char target[4096];
  const ssize_t n = readlink(path.c_str(), target, sizeof(target) - 1);
  return n < 0 ? std::string("<not a link>") : std::string(target, static_cast<size_t>(n));
}

// Names in a folder, sorted; temporary copies would show up here.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* e = readdir(dir))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string Pattern(size_t size) {
  std::string data(size, 0);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return data;
}

struct ErrorEvents {
  static uint32_t Record(uint32_t, void* data, uintptr_t context) {
    reinterpret_cast<ErrorEvents*>(context)->codes.push_back(static_cast<Tolm::DeviceErrorEvent*>(data)->code);
    return 0;
  }
  std::vector<uint32_t> codes;
};

// The runtime runs with "game:" on a fresh temporary folder; every test checks that the main heap
// got its blocks back.
class DiskDeviceTest : public RuntimeFixture {
 protected:
  void SetUp() override {
    std::memcpy(savedGameRoot_, Tolm::g_Settings.aliasRootGame, sizeof(savedGameRoot_));
    ASSERT_TRUE(folder_.Ok());
    std::snprintf(Tolm::g_Settings.aliasRootGame, sizeof(Tolm::g_Settings.aliasRootGame), "%s", root_.c_str());
    RuntimeFixture::SetUp();
    fs_ = Tolm::GetFileSystem();
    disk_ = Tolm::GetDiskDevice();
    ASSERT_NE(fs_, nullptr);
    ASSERT_NE(disk_, nullptr);
  }
  void TearDown() override {
    RuntimeFixture::TearDown();
    std::memcpy(Tolm::g_Settings.aliasRootGame, savedGameRoot_, sizeof(savedGameRoot_));
  }

  std::string At(const std::string& relative) const { return root_ + "/" + relative; }

  // Opens through the disk device itself (read-only modes would go to a device with fewer
  // capabilities when one serves the same roots).
  Tolm::File* OpenDisk(const char* text, uint32_t mode) {
    char expanded[Tolm::kMaxPathLength];
    if (!fs_->ExpandAliases(text, expanded, sizeof(expanded))) return nullptr;
    return disk_->Open(expanded, 0, mode);
  }

  std::string ReadAll(const char* text) {
    Tolm::File* file = OpenDisk(text, Read | Binary);
    if (!file) return "<open failed>";
    std::string data;
    char block[1000];
    while (!file->IsEof()) {
      uint32_t got = 0;
      if (!Tolm::ReadFrom(file, block, sizeof(block), &got)) break;
      data.append(block, got);
    }
    disk_->Close(file);
    return data;
  }

  // A path object resolved by the manager, for calls straight to the device.
  Tolm::Path Resolved(const char* text) {
    Tolm::Path path(text);
    fs_->ResolvePath(path);
    return path;
  }

  TempFolder folder_{"tolm-disk"};
  const std::string& root_ = folder_.Path();
  char savedGameRoot_[sizeof(Tolm::g_Settings.aliasRootGame)];
  Tolm::FileSystem* fs_ = nullptr;
  Tolm::DiskDevice* disk_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Start-up, names, aliases and device choice

TEST_F(DiskDeviceTest, StartUpRegistersTheDeviceAndItsAliases) {
  EXPECT_EQ(disk_->GetCapabilities(), 255u);
  EXPECT_STREQ(disk_->GetNameArgument(), "disk:");
  EXPECT_STREQ(disk_->GetKind(), "Device");
  ASSERT_EQ(disk_->GetNameCount(), 2u);  // the drive list: UNC prefix and the root
  EXPECT_STREQ(disk_->GetName(0), "\\\\");
  EXPECT_STREQ(disk_->GetName(1), "/");
  EXPECT_EQ(disk_->GetManager(), fs_);

  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  const struct {
    const char* text;
    std::string expected;
  } cases[] = {
      {"game:x/y", root_ + "\\x/y"},
      {"GAME:x", root_ + "\\x"},  // alias names match without regard to case
      {"dvd:a", std::string(cwd) + "\\a"},
      {"host:", std::string(cwd) + "\\"},
  };
  for (const auto& c : cases) {
    char out[Tolm::kMaxPathLength];
    ASSERT_TRUE(fs_->ExpandAliases(c.text, out, sizeof(out))) << c.text;
    EXPECT_EQ(std::string(out), c.expected) << c.text;
  }
}

TEST(DiskDeviceStartUp, PublishedWhileTheRuntimeIsUpAndAliasesGoWithIt) {
  ASSERT_EQ(Tolm::GetDiskDevice(), nullptr);
  ASSERT_EQ(Tolm::GetAsynchDevice(), nullptr);
  Tolm::StartUp();
  Tolm::FileSystem* fs = Tolm::GetFileSystem();
  ASSERT_NE(Tolm::GetDiskDevice(), nullptr);
  const uint32_t aliases = fs->GetAliasCount();
  EXPECT_GE(aliases, 3u);
  auto* device = static_cast<Tolm::StartUpDiskDevice*>(Tolm::GetDiskDevice());
  for (uint32_t i = 0; i < 3; ++i) EXPECT_TRUE(device->IsAliasRegistered(i)) << i;
  EXPECT_STREQ(device->GetAlias(0)->GetName(), "game:");
  EXPECT_STREQ(device->GetAlias(1)->GetName(), "dvd:");
  EXPECT_STREQ(device->GetAlias(2)->GetName(), "host:");
  EXPECT_NE(Tolm::GetAsynchDevice(), nullptr);
  Tolm::Shutdown();
  EXPECT_EQ(Tolm::GetDiskDevice(), nullptr);
  EXPECT_EQ(Tolm::GetAsynchDevice(), nullptr);
}

TEST(DiskDeviceAliasText, RootsAreAbsoluteAndEndInASeparator) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  const struct {
    const char* root;
    std::string expected;
  } cases[] = {
      {"/data/game", "game:=/data/game\\"},
      {"/data/game/", "game:=/data/game/"},  // already ends in a separator
      {"", std::string("game:=") + cwd + "\\"},
      {nullptr, std::string("game:=") + cwd + "\\"},
      {"rel/dir", std::string("game:=") + cwd + "/rel/dir\\"},  // relative roots start at the current folder
      {"host:sub", "game:=host:sub\\"},                        // a root may name another alias
  };
  for (const auto& c : cases) {
    char out[256];
    ASSERT_TRUE(Tolm::BuildAliasText("game:", c.root, out, sizeof(out))) << (c.root ? c.root : "null");
    EXPECT_EQ(std::string(out), c.expected);
  }
  // A root that does not fit is refused whole, never cut.
  const std::string longRoot = "/" + std::string(300, 'x');
  char out[256];
  EXPECT_FALSE(Tolm::BuildAliasText("game:", longRoot.c_str(), out, sizeof(out)));
  EXPECT_EQ(Tolm::GetLastError(), uint32_t{Tolm::Overflow});
}

TEST_F(DiskDeviceTest, DeviceChoiceByNameAndMode) {
  uint32_t prefix = 0;
  EXPECT_EQ(fs_->FindDeviceForText("game:a.txt", Write | Create, &prefix), disk_);
  EXPECT_EQ(prefix, 1u);  // "/"
  EXPECT_EQ(fs_->FindDeviceForText("\\\\.\\pipe\\x", Write, &prefix), disk_);
  EXPECT_EQ(prefix, 2u);  // "\\\\"
  EXPECT_EQ(fs_->FindDeviceForText("//server/share", Write, &prefix), disk_);
  // The asynchronous device built with the disk device serves the same roots with fewer bits:
  // reads go to it, anything it cannot do stays here.
  auto* startUp = static_cast<Tolm::StartUpDiskDevice*>(disk_);
  ASSERT_NE(startUp->GetAsynch(), nullptr);
  EXPECT_EQ(Tolm::GetAsynchDevice(), static_cast<Tolm::AsynchDeviceBase*>(startUp->GetAsynch()));
  EXPECT_EQ(fs_->FindDeviceForText("game:a.txt", Read | Binary, &prefix),
            static_cast<Tolm::Device*>(startUp->GetAsynch()));
  EXPECT_EQ(fs_->FindDeviceForText("game:a.txt", Read | Write, &prefix), disk_);
  EXPECT_EQ(fs_->FindDeviceForText("game:a.txt", Read | Tolm::OpenMode::Shared, &prefix), disk_);
  // Relative texts name no root.
  EXPECT_EQ(fs_->FindDeviceForText("data/a.txt", Write, &prefix), nullptr);
  EXPECT_EQ(Tolm::GetLastError(), uint32_t{Tolm::DeviceNotFound});
  // A mode above the access bits is served by no device.
  EXPECT_EQ(fs_->FindDeviceForText("game:a.txt", 0x100, &prefix), nullptr);
  EXPECT_EQ(Tolm::GetLastError(), uint32_t{Tolm::Unsupported});
}

// ---------------------------------------------------------------------------------------------
// Opening, reading and writing

TEST_F(DiskDeviceTest, CreateWithParentChainThenAppendAndReadBack) {
  Tolm::File* file = fs_->Open("game:a/b\\c/new.txt", Write | Create);
  ASSERT_NE(file, nullptr) << Tolm::GetLastError();
  EXPECT_EQ(file->GetDevice(), disk_);
  uint32_t put = 0;
  ASSERT_TRUE(Tolm::WriteTo(file, "hello", 5, &put));
  EXPECT_EQ(put, 5u);
  fs_->Close(file);
  EXPECT_EQ(ReadDiskFile(At("a/b/c/new.txt")), "hello");

  // C|A keeps the content and starts at the end.
  file = fs_->Open("game:a/b/c/new.txt", Write | Create | Append);
  ASSERT_NE(file, nullptr);
  uint64_t at = 0;
  ASSERT_TRUE(file->Tell(&at));
  EXPECT_EQ(at, 5u);
  ASSERT_TRUE(Tolm::WriteTo(file, " world", 6, &put));
  fs_->Close(file);
  EXPECT_EQ(ReadAll("game:a/b/c/new.txt"), "hello world");

  // Reading with random access: seek, tell, length, end of file.
  file = OpenDisk("game:a/b/c/new.txt", Read | RandomAccess);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->GetLength(), 11u);
  uint64_t size = 0;
  ASSERT_TRUE(file->GetSize(&size));
  EXPECT_EQ(size, 11u);
  ASSERT_TRUE(file->Seek(6));
  char text[16] = {};
  uint32_t got = 0;
  ASSERT_TRUE(Tolm::ReadFrom(file, text, sizeof(text), &got));
  EXPECT_EQ(got, 5u);
  EXPECT_STREQ(text, "world");
  EXPECT_TRUE(file->IsEof());
  // A read at the end gets nothing and fails.
  EXPECT_FALSE(Tolm::ReadFrom(file, text, sizeof(text), &got));
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(Tolm::GetLastError(), uint32_t{Tolm::OutOfRange});
  ASSERT_TRUE(file->Seek(Tolm::kSeekToEnd));
  ASSERT_TRUE(file->Tell(&at));
  EXPECT_EQ(at, 11u);
  EXPECT_FALSE(file->Seek(uint64_t{1} << 63));
  EXPECT_EQ(Tolm::GetLastError(), uint32_t{Tolm::OutOfRange});
  disk_->Close(file);

  // W|C without A truncates.
  file = fs_->Open("game:a/b/c/new.txt", Write | Create);
  ASSERT_NE(file, nullptr);
  fs_->Close(file);
  EXPECT_EQ(ReadDiskFile(At("a/b/c/new.txt")), "");
  EXPECT_EQ(disk_->GetOpenFileCount(), 0u);
}

TEST_F(DiskDeviceTest, OpenFailuresGiveTheirCodeAndLeaveNothingBehind) {
  ASSERT_EQ(mkdir(At("dir").c_str(), 0755), 0);
  ASSERT_TRUE(WriteDiskFile(At("locked.txt"), "keep"));
  ASSERT_EQ(chmod(At("locked.txt").c_str(), 0444), 0);
  ErrorEvents events;
  ASSERT_TRUE(fs_->AddListener(Tolm::kEventDeviceError, &ErrorEvents::Record, reinterpret_cast<uintptr_t>(&events)));

  const struct {
    const char* text;
    uint32_t mode;
    uint32_t code;
  } cases[] = {
      {"game:missing.txt", Read, Tolm::FileNotFound},
      {"game:nofolder/missing.txt", Read, Tolm::PathNotFound},
      {"game:dir", Read, Tolm::AccessDenied},  // a folder is not a file
      {"game:dir", Write | Create, Tolm::AccessDenied},
      {"game:locked.txt", Write, Tolm::Unsupported},  // read-only by its mode bits, even for root
      {"game:locked.txt", Read | Write | Create, Tolm::Unsupported},
      {"game:dir/x.txt", Binary, Tolm::Unsupported},  // neither R, W nor C
      {"game:dir/x.txt", Write | 0x100, Tolm::Unsupported},
  };
  for (const auto& c : cases) {
    events.codes.clear();
    char expanded[Tolm::kMaxPathLength];
    ASSERT_TRUE(fs_->ExpandAliases(c.text, expanded, sizeof(expanded)));
    EXPECT_EQ(disk_->Open(expanded, 0, c.mode), nullptr) << c.text;
    EXPECT_EQ(Tolm::GetLastError(), c.code) << c.text;
    EXPECT_EQ(disk_->GetDeviceError(), c.code) << c.text;
    ASSERT_EQ(events.codes.size(), 1u) << c.text;  // reported through the manager once
    EXPECT_EQ(events.codes[0], c.code);
  }
  EXPECT_EQ(Names(root_), (std::vector<std::string>{"dir", "locked.txt"}));
  EXPECT_EQ(Names(At("dir")), std::vector<std::string>{});
  EXPECT_EQ(ReadDiskFile(At("locked.txt")), "keep");

  // A success clears the device's error.
  Tolm::File* file = OpenDisk("game:locked.txt", Read);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(disk_->GetDeviceError(), 0u);
  disk_->Close(file);
  fs_->RemoveListener(Tolm::kEventDeviceError, &ErrorEvents::Record);
}

TEST_F(DiskDeviceTest, DeniedPermissionIsReported) {
  if (IsRoot()) GTEST_SKIP() << "running as root: permission bits do not deny access";
  ASSERT_TRUE(WriteDiskFile(At("secret.txt"), "x"));
  ASSERT_EQ(chmod(At("secret.txt").c_str(), 0200), 0);  // writable, not readable
  EXPECT_EQ(OpenDisk("game:secret.txt", Read), nullptr);
  EXPECT_EQ(Tolm::GetLastError(), uint32_t{Tolm::AccessDenied});

  // A copy of an unreadable source leaves nothing at the target.
  {
    Tolm::Path from = Resolved("game:secret.txt"), to = Resolved("game:copy.txt");
    EXPECT_FALSE(disk_->Copy(from, to));
    EXPECT_EQ(Tolm::GetLastError(), uint32_t{Tolm::AccessDenied});
  }
  EXPECT_EQ(Names(root_), std::vector<std::string>{"secret.txt"});

  // Nothing can be created or deleted in a folder without write permission.
  ASSERT_EQ(mkdir(At("closed").c_str(), 0755), 0);
  ASSERT_TRUE(WriteDiskFile(At("closed/in.txt"), "in"));
  ASSERT_EQ(chmod(At("closed").c_str(), 0555), 0);
  EXPECT_EQ(fs_->Open("game:closed/new.txt", Write | Create), nullptr);
  EXPECT_EQ(Tolm::GetLastError(), uint32_t{Tolm::AccessDenied});
  {
    Tolm::Path in("game:closed/in.txt");
    EXPECT_FALSE(fs_->Delete(in));
    EXPECT_EQ(Tolm::GetLastError(), uint32_t{Tolm::AccessDenied});
  }
  EXPECT_TRUE(OnDisk(At("closed/in.txt")));
}

TEST_F(DiskDeviceTest, ReadingAFileCutShortFails) {
  ASSERT_TRUE(WriteDiskFile(At("data.bin"), Pattern(10000)));
  Tolm::File* file = OpenDisk("game:data.bin", Read | Binary);
  ASSERT_NE(file, nullptr);
  char block[4096];
  uint32_t got = 0;
  ASSERT_TRUE(Tolm::ReadFrom(file, block, sizeof(block), &got));
  EXPECT_EQ(got, 4096u);
  ASSERT_EQ(truncate(At("data.bin").c_str(), 100), 0);  // cut behind the reader's back
  EXPECT_FALSE(Tolm::ReadFrom(file, block, sizeof(block), &got));
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(Tolm::GetLastError(), uint32_t{Tolm::OutOfRange});
  EXPECT_TRUE(file->IsEof());  // the loops of callers end here
  disk_->Close(file);
}

// ---------------------------------------------------------------------------------------------
// Names that differ in case

TEST_F(DiskDeviceTest, NamesResolveWithoutRegardToCase) {
  ASSERT_EQ(mkdir(At("Data").c_str(), 0755), 0);
  ASSERT_TRUE(WriteDiskFile(At("Data/tlr0.forge"), "forge"));

  EXPECT_EQ(ReadAll("game:DATA\\TLR0.FORGE"), "forge");
  {
    Tolm::Path path("game:data/Tlr0.Forge");
    EXPECT_TRUE(fs_->Exists(path));
    EXPECT_TRUE(fs_->IsFile(path));
  }

  char disk[Tolm::kDiskPathSize];
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {root_ + "\\DATA\\TLR0.FORGE", At("Data/tlr0.forge")},
      {root_ + "/data/tlr0.forge", At("Data/tlr0.forge")},
      {root_ + "/DATA/Missing/x.txt", At("Data/Missing/x.txt")},  // what is not there stays as written
      {root_ + "/Data/tlr0.forge", At("Data/tlr0.forge")},        // exact names are taken as they are
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(Tolm::DiskDevice::ToDiskPath(c.text.c_str(), disk, sizeof(disk))) << c.text;
    EXPECT_EQ(std::string(disk), c.expected) << c.text;
  }

  // New files go into the existing folder, not into a twin that differs in case.
  Tolm::File* file = fs_->Open("game:DATA/new.txt", Write | Create);
  ASSERT_NE(file, nullptr);
  fs_->Close(file);
  EXPECT_TRUE(OnDisk(At("Data/new.txt")));
  EXPECT_EQ(Names(root_), std::vector<std::string>{"Data"});

  const std::string tooLong(Tolm::kDiskPathSize, 'a');
  EXPECT_FALSE(Tolm::DiskDevice::ToDiskPath(tooLong.c_str(), disk, sizeof(disk)));
  EXPECT_EQ(Tolm::GetLastError(), uint32_t{Tolm::Overflow});
}

// ---------------------------------------------------------------------------------------------
// Directory searches

TEST_F(DiskDeviceTest, SearchListsMatchingNamesUnderTheFolderText) {
  ASSERT_EQ(mkdir(At("s").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(At("s/sub.txt").c_str(), 0755), 0);
  for (const char* name : {"a.txt", "b.txt", "c.dat", ".hidden.txt", "A.TXT", "ab.txt"})
    ASSERT_TRUE(WriteDiskFile(At("s/") + name, name));

  const struct {
    const char* pattern;
    std::vector<std::string> names;
  } cases[] = {
      {"*.txt", {".hidden.txt", "a.txt", "ab.txt", "b.txt", "sub.txt"}},  // case-sensitive
      {"?.txt", {"a.txt", "b.txt"}},
      {"*.TXT", {"A.TXT"}},
      {"*.none", {}},
      {nullptr, {".hidden.txt", "A.TXT", "a.txt", "ab.txt", "b.txt", "c.dat", "sub.txt"}},
  };
  const std::string folderText = root_ + "\\s\\";
  for (const auto& c : cases) {
    Tolm::Path folder("game:s");
    Tolm::Search* search = fs_->OpenSearch(folder, c.pattern);
    ASSERT_NE(search, nullptr) << (c.pattern ? c.pattern : "null");
    std::vector<std::string> names;
    for (bool more = search->HasEntry(); more; more = search->Next()) {
      const std::string entry = search->GetCurrent().GetText();
      ASSERT_EQ(entry.compare(0, folderText.size(), folderText), 0) << entry;
      names.push_back(entry.substr(folderText.size()));
    }
    EXPECT_FALSE(search->HasEntry());
    EXPECT_FALSE(search->Next());  // stays at the end
    fs_->CloseSearch(search);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.names) << (c.pattern ? c.pattern : "null");
  }

  // An empty folder gives a search without entries; a missing one gives none at all.
  ASSERT_EQ(mkdir(At("empty").c_str(), 0755), 0);
  {
    Tolm::Path empty = Resolved("game:empty");
    Tolm::Search* search = disk_->OpenSearch(empty, nullptr);
    ASSERT_NE(search, nullptr);
    EXPECT_FALSE(search->HasEntry());
    disk_->CloseSearch(search);
    Tolm::Path missing = Resolved("game:nothing");
    EXPECT_EQ(disk_->OpenSearch(missing, "*"), nullptr);
    EXPECT_EQ(Tolm::GetLastError(), uint32_t{Tolm::NotFound});
  }
}

// ---------------------------------------------------------------------------------------------
// Trees: copy, move, delete

class DiskDeviceTreeTest : public DiskDeviceTest {
 protected:
  // t/a.txt, t/.hidden, t/sub/b.bin, t/sub/deeper/c.txt, t/empty/, t/link -> a.txt,
  // t/dirlink -> sub, t/out -> ../outside (outside/keep.txt must never be touched).
  void BuildTree(const std::string& base) {
    ASSERT_EQ(mkdir(base.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((base + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((base + "/sub/deeper").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((base + "/empty").c_str(), 0755), 0);
    ASSERT_TRUE(WriteDiskFile(base + "/a.txt", "alpha"));
    ASSERT_TRUE(WriteDiskFile(base + "/.hidden", "hidden"));
    ASSERT_TRUE(WriteDiskFile(base + "/sub/b.bin", Pattern(200000)));
    ASSERT_TRUE(WriteDiskFile(base + "/sub/deeper/c.txt", "gamma"));
    ASSERT_EQ(symlink("a.txt", (base + "/link").c_str()), 0);
    ASSERT_EQ(symlink("sub", (base + "/dirlink").c_str()), 0);
    ASSERT_EQ(symlink("../outside", (base + "/out").c_str()), 0);
    if (!OnDisk(At("outside"))) {
      ASSERT_EQ(mkdir(At("outside").c_str(), 0755), 0);
      ASSERT_TRUE(WriteDiskFile(At("outside/keep.txt"), "keep"));
    }
  }

  void ExpectTree(const std::string& base) {
    EXPECT_EQ(Names(base), (std::vector<std::string>{".hidden", "a.txt", "dirlink", "empty", "link", "out", "sub"}));
    EXPECT_EQ(ReadDiskFile(base + "/a.txt"), "alpha");
    EXPECT_EQ(ReadDiskFile(base + "/.hidden"), "hidden");
    EXPECT_EQ(ReadDiskFile(base + "/sub/b.bin"), Pattern(200000));
    EXPECT_EQ(ReadDiskFile(base + "/sub/deeper/c.txt"), "gamma");
    EXPECT_EQ(Names(base + "/empty"), std::vector<std::string>{});
    EXPECT_EQ(LinkTarget(base + "/link"), "a.txt");  // links stay links
    EXPECT_EQ(LinkTarget(base + "/dirlink"), "sub");
    EXPECT_EQ(LinkTarget(base + "/out"), "../outside");
  }

  void ExpectOutsideUntouched() {
    EXPECT_EQ(Names(At("outside")), std::vector<std::string>{"keep.txt"});
    EXPECT_EQ(ReadDiskFile(At("outside/keep.txt")), "keep");
  }
};

TEST_F(DiskDeviceTreeTest, CopyMoveAndDeleteWholeTreesWithoutFollowingLinks) {
  BuildTree(At("t"));
  {
    Tolm::Path t("game:t"), u("game:u");
    ASSERT_TRUE(fs_->Copy(t, u)) << Tolm::GetLastError();
  }
  ExpectTree(At("t"));
  ExpectTree(At("u"));

  {
    Tolm::Path moved("game:moved"), u("game:u"), v("game:moved/v");
    ASSERT_TRUE(fs_->CreateDirectory(moved));
    ASSERT_TRUE(fs_->Move(u, v)) << Tolm::GetLastError();
  }
  EXPECT_FALSE(OnDisk(At("u")));
  ExpectTree(At("moved/v"));

  {
    Tolm::Path v("game:moved/v");
    ASSERT_TRUE(fs_->Delete(v)) << Tolm::GetLastError();
    EXPECT_FALSE(fs_->Exists(v));
  }
  EXPECT_EQ(Names(At("moved")), std::vector<std::string>{});
  ExpectTree(At("t"));
  ExpectOutsideUntouched();

  // A link given by name is removed as a link.
  {
    Tolm::Path out("game:t/out");
    ASSERT_TRUE(fs_->Delete(out));
  }
  EXPECT_FALSE(OnDisk(At("t/out")));
  ExpectOutsideUntouched();
}

TEST_F(DiskDeviceTreeTest, MoveAcrossFileSystemsCopiesThenDeletes) {
  const TempFolder otherFolder("tolm-disk", "/dev/shm");
  const std::string& other = otherFolder.Path();
  struct stat here, there;
  if (other.empty() || stat(root_.c_str(), &here) != 0 || stat(other.c_str(), &there) != 0 ||
      here.st_dev == there.st_dev) {
    GTEST_SKIP() << "no second file system to move to";
  }
  BuildTree(At("t"));
  {
    Tolm::Path from = Resolved("game:t"), to = Resolved((other + "/t").c_str());
    ASSERT_TRUE(disk_->Move(from, to)) << Tolm::GetLastError();
  }
  EXPECT_FALSE(OnDisk(At("t")));
  ExpectTree(other + "/t");

  // A single file, then back.
  {
    Tolm::Path from = Resolved((other + "/t/sub/b.bin").c_str()), to = Resolved("game:b.bin");
    ASSERT_TRUE(disk_->Move(from, to));
  }
  EXPECT_FALSE(OnDisk(other + "/t/sub/b.bin"));
  EXPECT_EQ(ReadDiskFile(At("b.bin")), Pattern(200000));
}

TEST_F(DiskDeviceTreeTest, TreesNeverGoIntoThemselvesAndDotNamesAreRefused) {
  BuildTree(At("t"));
  const struct {
    const char* from;
    const char* to;
    bool move;
  } cases[] = {
      {"game:t", "game:t/inner", false},
      {"game:t", "game:t/sub/deeper/inner", false},
      {"game:t", "game:t", false},
      {"game:t", "game:t/inner", true},
      {"game:t", "game:t/sub", true},
  };
  for (const auto& c : cases) {
    Tolm::Path from = Resolved(c.from), to = Resolved(c.to);
    EXPECT_FALSE(c.move ? disk_->Move(from, to) : disk_->Copy(from, to)) << c.from << " -> " << c.to;
    EXPECT_EQ(Tolm::GetLastError(), uint32_t{Tolm::BadParameter});
  }
  ExpectTree(At("t"));

  // ".." as the last name would reach the folder above.
  for (const char* text : {"game:t/sub/..", "game:t/."}) {
    Tolm::Path path = Resolved(text);
    EXPECT_FALSE(disk_->Delete(path)) << text;
    EXPECT_EQ(Tolm::GetLastError(), uint32_t{Tolm::BadParameter});
  }
  ExpectTree(At("t"));
}

TEST_F(DiskDeviceTreeTest, FileCopyNeverReplacesAndNeverLeavesPartialFiles) {
  ASSERT_TRUE(WriteDiskFile(At("src.txt"), "source"));
  ASSERT_TRUE(WriteDiskFile(At("dst.txt"), "destination"));
  ASSERT_EQ(chmod(At("src.txt").c_str(), 0444), 0);
  {
    Tolm::Path src = Resolved("game:src.txt"), dst = Resolved("game:dst.txt");
    EXPECT_FALSE(disk_->Copy(src, dst));
    EXPECT_EQ(Tolm::GetLastError(), uint32_t{Tolm::AlreadyExist});
    EXPECT_FALSE(disk_->Move(src, dst));
    EXPECT_EQ(Tolm::GetLastError(), uint32_t{Tolm::AlreadyExist});

    Tolm::Path fresh = Resolved("game:fresh.txt");
    ASSERT_TRUE(disk_->Copy(src, fresh));
    Tolm::Path missing = Resolved("game:missing.txt");
    EXPECT_FALSE(disk_->Copy(missing, fresh));
    EXPECT_EQ(Tolm::GetLastError(), uint32_t{Tolm::NotFound});
    Tolm::Path nowhere = Resolved("game:no/such/folder.txt");
    EXPECT_FALSE(disk_->Copy(src, nowhere));
    EXPECT_EQ(Tolm::GetLastError(), uint32_t{Tolm::PathNotFound});
  }
  EXPECT_EQ(ReadDiskFile(At("dst.txt")), "destination");
  EXPECT_EQ(ReadDiskFile(At("fresh.txt")), "source");
  struct stat st;
  ASSERT_EQ(stat(At("fresh.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);  // the read-only mark goes with the copy
  EXPECT_EQ(Names(root_), (std::vector<std::string>{"dst.txt", "fresh.txt", "src.txt"}));  // no temporary left
}

// The process's file-size limit stands in for a full disk: past it a write fails with EFBIG
// (SIGXFSZ ignored) after a short write.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    previousHandler_ = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous_);
    struct rlimit limit = previous_;
    limit.rlim_cur = bytes;
    ok_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    signal(SIGXFSZ, previousHandler_);
  }
  bool ok() const { return ok_; }

 private:
  struct rlimit previous_ {};
  void (*previousHandler_)(int) = SIG_DFL;
  bool ok_ = false;
};

TEST_F(DiskDeviceTreeTest, AFullDiskIsReportedAndLeavesNoPartialCopy) {
  ASSERT_TRUE(WriteDiskFile(At("big.bin"), Pattern(300000)));
  BuildTree(At("t"));
  ASSERT_EQ(mkdir(At("dest").c_str(), 0755), 0);
  {
    FileSizeLimit limit(64 * 1024);
    ASSERT_TRUE(limit.ok());

    Tolm::Path big = Resolved("game:big.bin"), copy = Resolved("game:dest/big.bin");
    EXPECT_FALSE(disk_->Copy(big, copy));
    EXPECT_EQ(Tolm::GetLastError(), uint32_t{Tolm::DeviceFull});

    // Trees stop at the failing file.
    Tolm::Path t = Resolved("game:t"), u = Resolved("game:dest/u");
    EXPECT_FALSE(disk_->Copy(t, u));
    EXPECT_EQ(Tolm::GetLastError(), uint32_t{Tolm::DeviceFull});

    // Writes through an open file.
    Tolm::File* file = fs_->Open("game:dest/written.bin", Write | Create);
    ASSERT_NE(file, nullptr);
    const std::string data = Pattern(100000);
    uint32_t put = 0;
    EXPECT_FALSE(Tolm::WriteTo(file, data.data(), static_cast<uint32_t>(data.size()), &put));
    EXPECT_EQ(Tolm::GetLastError(), uint32_t{Tolm::DeviceFull});
    fs_->Close(file);
  }
  EXPECT_FALSE(OnDisk(At("dest/big.bin")));
  EXPECT_FALSE(OnDisk(At("dest/u/sub/b.bin")));
  // Files that were copied are whole; no temporary file is left anywhere.
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(At("dest"), error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    EXPECT_EQ(name.find(".tolm-"), std::string::npos) << it->path();
    if (name == "a.txt") {
      EXPECT_EQ(ReadDiskFile(it->path().string()), "alpha");
    }
  }
  EXPECT_EQ(ReadDiskFile(At("big.bin")), Pattern(300000));
}

TEST_F(DiskDeviceTreeTest, AFailedMoveAcrossFileSystemsKeepsTheSource) {
  const TempFolder otherFolder("tolm-disk", "/dev/shm");
  const std::string& other = otherFolder.Path();
  struct stat here, there;
  if (other.empty() || stat(root_.c_str(), &here) != 0 || stat(other.c_str(), &there) != 0 ||
      here.st_dev == there.st_dev) {
    GTEST_SKIP() << "no second file system to move to";
  }
  ASSERT_TRUE(WriteDiskFile(At("big.bin"), Pattern(300000)));
  {
    FileSizeLimit limit(64 * 1024);
    ASSERT_TRUE(limit.ok());
    Tolm::Path from = Resolved("game:big.bin"), to = Resolved((other + "/big.bin").c_str());
    EXPECT_FALSE(disk_->Move(from, to));
    EXPECT_EQ(Tolm::GetLastError(), uint32_t{Tolm::DeviceFull});
  }
  EXPECT_EQ(ReadDiskFile(At("big.bin")), Pattern(300000));
  EXPECT_EQ(Names(other), std::vector<std::string>{});
}

// Through the device manager a file copied or moved onto an existing file replaces it, but only
// with a complete copy: a source that cannot be copied, or a disk that fills up on the way,
// leaves the old file as it was and no temporary file beside it.
TEST_F(DiskDeviceTreeTest, ManagerReplacesAnExistingFileOnlyWithACompleteCopy) {
  const std::string big = Pattern(300000);
  ASSERT_TRUE(WriteDiskFile(At("big.bin"), big));
  ASSERT_EQ(mkfifo(At("pipe").c_str(), 0600), 0);
  ASSERT_TRUE(WriteDiskFile(At("dst.bin"), "old"));
  const std::vector<std::string> names = Names(root_);

  const struct {
    const char* source;
    bool move;
    bool diskFull;
    uint32_t error;
  } failures[] = {
      {"game:pipe", false, false, Tolm::Unsupported},   // not a file the device copies
      {"game:big.bin", false, true, Tolm::DeviceFull},  // the copy stops part of the way
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.source);
    FileSizeLimit limit(c.diskFull ? 64 * 1024 : RLIM_INFINITY);
    ASSERT_TRUE(limit.ok());
    Tolm::Path source(c.source), destination("game:dst.bin");
    EXPECT_FALSE(c.move ? fs_->Move(source, destination) : fs_->Copy(source, destination));
    EXPECT_EQ(Tolm::GetLastError(), c.error);
    EXPECT_EQ(ReadDiskFile(At("dst.bin")), "old");
    EXPECT_EQ(Names(root_), names);
  }
  EXPECT_TRUE(ReadDiskFile(At("big.bin")) == big);

  // A complete copy, then a move, take the old file's place.
  {
    Tolm::Path source("game:big.bin"), destination("game:dst.bin");
    ASSERT_TRUE(fs_->Copy(source, destination)) << Tolm::GetLastError();
  }
  EXPECT_TRUE(ReadDiskFile(At("dst.bin")) == big);
  EXPECT_EQ(Names(root_), names);
  ASSERT_TRUE(WriteDiskFile(At("dst.bin"), "old"));
  {
    Tolm::Path source("game:big.bin"), destination("game:dst.bin");
    ASSERT_TRUE(fs_->Move(source, destination)) << Tolm::GetLastError();
  }
  EXPECT_TRUE(ReadDiskFile(At("dst.bin")) == big);
  EXPECT_EQ(Names(root_), (std::vector<std::string>{"dst.bin", "pipe"}));
}

// ---------------------------------------------------------------------------------------------
// Attributes, existence, creation and times

TEST_F(DiskDeviceTest, ReadOnlyComesFromTheModeBits) {
  ASSERT_TRUE(WriteDiskFile(At("f.txt"), "f"));
  Tolm::Path f("game:f.txt");
  uint32_t mode = 0;
  ASSERT_TRUE(fs_->GetAccess(f, &mode));
  EXPECT_EQ(mode, 255u);

  ASSERT_TRUE(fs_->SetAccess(f, Read));
  struct stat st;
  ASSERT_EQ(stat(At("f.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);
  ASSERT_TRUE(fs_->GetAccess(f, &mode));
  EXPECT_EQ(mode, 109u);  // R, C, B, O, S
  char expanded[Tolm::kMaxPathLength];
  ASSERT_TRUE(fs_->ExpandAliases("game:f.txt", expanded, sizeof(expanded)));
  ASSERT_TRUE(disk_->QueryAccess(expanded, 0, &mode));
  EXPECT_EQ(mode, 109u);
  // Read-only files are not deleted (the mark must be cleared first).
  EXPECT_FALSE(fs_->Delete(f));
  EXPECT_EQ(Tolm::GetLastError(), uint32_t{Tolm::AccessDenied});
  EXPECT_TRUE(OnDisk(At("f.txt")));

  // D clears the mark as W does.
  ASSERT_TRUE(fs_->SetAccess(f, Read | Tolm::OpenMode::DeleteAllowed));
  ASSERT_TRUE(fs_->GetAccess(f, &mode));
  EXPECT_EQ(mode, 255u);

  // A tree is deleted with read-only files in it.
  ASSERT_EQ(mkdir(At("t").c_str(), 0755), 0);
  ASSERT_TRUE(WriteDiskFile(At("t/ro.txt"), "ro"));
  ASSERT_EQ(chmod(At("t/ro.txt").c_str(), 0444), 0);
  Tolm::Path t("game:t");
  EXPECT_TRUE(fs_->Delete(t));
  EXPECT_FALSE(OnDisk(At("t")));

  // Missing paths: last error NotFound; QueryAccess answers every mode but fails.
  Tolm::Path missing("game:missing");
  EXPECT_FALSE(fs_->GetAccess(missing, &mode));
  EXPECT_EQ(Tolm::GetLastError(), uint32_t{Tolm::NotFound});
  EXPECT_FALSE(fs_->SetAccess(missing, Read));
  EXPECT_EQ(Tolm::GetLastError(), uint32_t{Tolm::NotFound});
  ASSERT_TRUE(fs_->ExpandAliases("game:missing", expanded, sizeof(expanded)));
  EXPECT_FALSE(disk_->QueryAccess(expanded, 0, &mode));
  EXPECT_EQ(mode, 255u);
  EXPECT_EQ(Tolm::GetLastError(), uint32_t{Tolm::FileNotFound});
}

TEST_F(DiskDeviceTest, ExistenceKindsAndCreation) {
  ASSERT_TRUE(WriteDiskFile(At("f.txt"), "f"));
  ASSERT_EQ(mkdir(At("d").c_str(), 0755), 0);
  ASSERT_EQ(symlink("nowhere", At("dangling").c_str()), 0);
  const struct {
    const char* text;
    bool exists, directory, file;
  } cases[] = {
      {"game:f.txt", true, false, true},
      {"game:d", true, true, false},
      {"game:", true, true, false},
      {"game:dangling", true, false, true},  // a link exists even when its target does not
      {"game:missing", false, false, false},
  };
  for (const auto& c : cases) {
    Tolm::Path path(c.text);
    EXPECT_EQ(fs_->Exists(path), c.exists) << c.text;
    EXPECT_EQ(fs_->IsDirectory(path), c.directory) << c.text;
    EXPECT_EQ(fs_->IsFile(path), c.file) << c.text;
  }
  // Drive texts exist and are folders without asking the file system.
  {
    Tolm::Path drive("C:");
    EXPECT_TRUE(disk_->Exists(drive));
    EXPECT_TRUE(disk_->IsDirectory(drive));
  }

  {
    Tolm::Path file("game:x/y/z.txt"), folder("game:p/q/r"), existing("game:d");
    ASSERT_TRUE(fs_->CreateFile(file)) << Tolm::GetLastError();
    ASSERT_TRUE(fs_->CreateDirectory(folder)) << Tolm::GetLastError();
    EXPECT_FALSE(fs_->CreateDirectory(existing));
    EXPECT_EQ(Tolm::GetLastError(), uint32_t{Tolm::AlreadyExist});
    Tolm::Path again = Resolved("game:d");
    EXPECT_FALSE(disk_->CreateDirectory(again));
    EXPECT_EQ(Tolm::GetLastError(), uint32_t{Tolm::AlreadyExist});
    // A file in the way of a folder chain.
    Tolm::Path blocked = Resolved("game:f.txt/sub");
    EXPECT_FALSE(disk_->CreateDirectory(blocked));
    EXPECT_EQ(Tolm::GetLastError(), uint32_t{Tolm::PathNotFound});
  }
  EXPECT_EQ(ReadDiskFile(At("x/y/z.txt")), "");
  struct stat st;
  ASSERT_EQ(stat(At("p/q/r").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(DiskDeviceTest, TimesInSecondsSince1970) {
  const uint32_t before = static_cast<uint32_t>(time(nullptr));
  ASSERT_TRUE(WriteDiskFile(At("f.txt"), "f"));
  const uint32_t after = static_cast<uint32_t>(time(nullptr));
  Tolm::Path f("game:f.txt");
  struct statx stx;
  ASSERT_EQ(statx(AT_FDCWD, At("f.txt").c_str(), 0, STATX_BTIME, &stx), 0);
  const uint32_t created = fs_->GetCreationTime(f);
  if (stx.stx_mask & STATX_BTIME) {
    EXPECT_GE(created, before);
    EXPECT_LE(created, after);
  }

  const struct timespec times[2] = {{1000000000, 0}, {1100000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, At("f.txt").c_str(), times, 0), 0);
  EXPECT_EQ(fs_->GetAccessTime(f), 1000000000u);
  EXPECT_EQ(fs_->GetWriteTime(f), 1100000000u);
  if (!(stx.stx_mask & STATX_BTIME)) {
    EXPECT_EQ(fs_->GetCreationTime(f), 1100000000u);  // the last write stands in
  }

  const uint32_t touched = static_cast<uint32_t>(time(nullptr));
  ASSERT_TRUE(fs_->Touch(f));
  EXPECT_GE(fs_->GetWriteTime(f), touched);
  EXPECT_GE(fs_->GetAccessTime(f), touched);

  Tolm::Path missing = Resolved("game:missing");
  EXPECT_EQ(disk_->GetWriteTime(missing), Tolm::kInvalidTime);
  EXPECT_EQ(Tolm::GetLastError(), uint32_t{Tolm::NotFound});
  EXPECT_FALSE(disk_->Touch(missing));
  EXPECT_EQ(Tolm::GetLastError(), uint32_t{Tolm::NotFound});
}

// ---------------------------------------------------------------------------------------------
// Named pipes

TEST(DiskDevicePipes, PipeTextsMapIntoThePrivateFolder) {
  const struct {
    const char* text;
    bool pipe;
  } texts[] = {
      {"\\\\.\\pipe\\log", true}, {"//./pipe/log", true},   {"\\\\.\\PIPE\\log", true},
      {"\\\\.\\pipe", false},     {"\\\\x\\pipe\\log", false}, {"/tmp/pipe/log", false},
      {nullptr, false},
  };
  for (const auto& t : texts) EXPECT_EQ(Tolm::DiskDevice::IsPipeText(t.text), t.pipe) << (t.text ? t.text : "null");

  char folder[Tolm::kDiskPathSize], mapped[Tolm::kDiskPathSize];
  ASSERT_TRUE(Tolm::DiskDevice::GetPipeFolder(folder, sizeof(folder)));
  struct stat st;
  ASSERT_EQ(lstat(folder, &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());

  ASSERT_TRUE(Tolm::DiskDevice::MapPipePath("\\\\.\\pipe\\memlog", mapped, sizeof(mapped)));
  EXPECT_EQ(std::string(mapped), std::string(folder) + "/memlog");
  // Separators in the name never lead out of the folder.
  ASSERT_TRUE(Tolm::DiskDevice::MapPipePath("\\\\.\\pipe\\..\\..\\etc/passwd", mapped, sizeof(mapped)));
  EXPECT_EQ(std::string(mapped), std::string(folder) + "/.._.._etc_passwd");
  for (const char* bad : {"\\\\.\\pipe\\", "\\\\.\\pipe\\..", "\\\\.\\pipe\\.", "/tmp/x"}) {
    EXPECT_FALSE(Tolm::DiskDevice::MapPipePath(bad, mapped, sizeof(mapped))) << bad;
    EXPECT_EQ(Tolm::GetLastError(), uint32_t{Tolm::BadParameter});
  }
}

TEST(DiskDevicePipes, PrivateFolderRefusesLinksAndOpenFolders) {
  const TempFolder folder("tolm-disk");
  ASSERT_TRUE(folder.Ok());
  const std::string& base = folder.Path();
  const std::string fresh = base + "/fresh", open = base + "/open", link = base + "/link", file = base + "/file";
  ASSERT_EQ(mkdir(open.c_str(), 0755), 0);
  ASSERT_EQ(chmod(open.c_str(), 0755), 0);
  ASSERT_EQ(symlink(fresh.c_str(), link.c_str()), 0);
  ASSERT_TRUE(WriteDiskFile(file, ""));

  EXPECT_TRUE(Tolm::DiskDevice::EnsurePrivateFolder(fresh.c_str()));
  struct stat st;
  ASSERT_EQ(lstat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(Tolm::DiskDevice::EnsurePrivateFolder(fresh.c_str()));  // again: it is ours
  for (const std::string& bad : {open, link, file}) {
    EXPECT_FALSE(Tolm::DiskDevice::EnsurePrivateFolder(bad.c_str())) << bad;
    EXPECT_EQ(Tolm::GetLastError(), uint32_t{Tolm::AccessDenied});
  }
}

TEST_F(DiskDeviceTest, PipesAreFifosOpenedWithoutWaiting) {
  const std::string name = "tolm-test-" + std::to_string(getpid());
  const std::string text = "\\\\.\\pipe\\" + name;
  char fifo[Tolm::kDiskPathSize];
  ASSERT_TRUE(Tolm::DiskDevice::MapPipePath(text.c_str(), fifo, sizeof(fifo)));
  unlink(fifo);

  uint32_t mode = 0;
  ASSERT_TRUE(disk_->QueryAccess(text.c_str(), 2, &mode));  // every mode, no status asked
  EXPECT_EQ(mode, 255u);

  // No server: the pipe is not there, and opening does not make a file of that name.
  EXPECT_EQ(fs_->Open(text.c_str(), Write | Create), nullptr);
  EXPECT_EQ(Tolm::GetLastError(), uint32_t{Tolm::FileNotFound});
  EXPECT_FALSE(OnDisk(fifo));

  ASSERT_EQ(mkfifo(fifo, 0600), 0);
  // Made but nobody reading.
  EXPECT_EQ(fs_->Open(text.c_str(), Write), nullptr);
  EXPECT_EQ(Tolm::GetLastError(), uint32_t{Tolm::DeviceNotReady});

  const int reader = open(fifo, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  Tolm::File* file = fs_->Open(text.c_str(), Write | Binary);
  ASSERT_NE(file, nullptr) << Tolm::GetLastError();
  uint32_t put = 0;
  ASSERT_TRUE(Tolm::WriteTo(file, "log line", 8, &put));
  EXPECT_EQ(put, 8u);
  EXPECT_FALSE(file->IsEof());
  char got[16] = {};
  EXPECT_EQ(read(reader, got, sizeof(got)), 8);
  EXPECT_STREQ(got, "log line");

  // The reader goes: a write fails instead of ending the process.
  close(reader);
  EXPECT_FALSE(Tolm::WriteTo(file, "more", 4, &put));
  EXPECT_EQ(Tolm::GetLastError(), uint32_t{Tolm::DeviceNotReady});
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
  fs_->Close(file);
  unlink(fifo);
}

}  // namespace DiskDeviceTestFile
