#include "runtime/tolm/files/Path.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/tolm/memory/Allocator.h"
#include "runtime/tolm/base/Bits.h"
#include "runtime/tolm/files/DeviceManager.h"
#include "runtime/tolm/files/FileDevice.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/files/PathAlias.h"
#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/system/System.h"
#include "tests/common/RuntimeFixture.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace PathTestFile {

std::string Str(const Tolm::String& s) { return std::string(s.GetChars() ? s.GetChars() : "", s.GetLength()); }

// Every test runs with the runtime up and checks that its paths gave every block back.
class PathTest : public RuntimeFixture {};

// A device that only answers to its names; enough for the case rule of MakeRelative.
class NameDevice : public Tolm::HandleDevice {
 public:
  NameDevice(const char* name, bool caseSensitive) : HandleDevice(name, Tolm::OpenMode::All) {
    SetCaseSensitive(caseSensitive);
  }
  bool QueryAccess(const char*, uint32_t, uint32_t* mode) override {
    *mode = Tolm::OpenMode::All;
    return true;
  }
  uint32_t GetTypeId() const override { return Tolm::GetStaticTypeId<NameDevice>(); }
  Tolm::File* Open(const char*, uint32_t, uint32_t, uint32_t) override { return nullptr; }
  void Close(Tolm::File*) override {}
};

TEST_F(PathTest, TextParts) {
  struct Case {
    const char* text;
    const char* device;
    const char* withoutDevice;
    const char* directory;
    const char* fileName;
    const char* extension;
  };
  const Case cases[] = {
      {"game:a/b/c.txt", "game", "a/b/c.txt", "game:a/b", "c.txt", "txt"},
      {"dir\\file.txt", "", "dir\\file.txt", "dir", "file.txt", "txt"},
      // A bare name counts as a directory: no file name, so no extension either.
      {"file.txt", "", "file.txt", "file.txt", "", ""},
      {"game:file.txt", "game", "file.txt", "game:file.txt", "file.txt", "txt"},
      // Whichever separator comes last wins; a dot in a directory is no extension.
      {"a/b.d\\c", "", "a/b.d\\c", "a/b.d", "c", ""},
      {"a\\b/archive.tar.gz", "", "a\\b/archive.tar.gz", "a\\b", "archive.tar.gz", "gz"},
      {"host:x:y/z", "host", "x:y/z", "host:x:y", "z", ""},
      {"/abs", "", "/abs", "", "abs", ""},
      {"", "", "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Tolm::Path p(c.text);
    EXPECT_EQ(Str(p.GetDeviceName()), c.device);
    EXPECT_EQ(Str(p.GetWithoutDevice()), c.withoutDevice);
    EXPECT_EQ(Str(p.GetDirectory()), c.directory);
    EXPECT_EQ(Str(p.GetFileName()), c.fileName);
    EXPECT_EQ(Str(p.GetExtension()), c.extension);
  }
}

TEST_F(PathTest, SetTextRelativeFlagAndTrailingSeparator) {
  struct Case {
    const char* text;
    const char* stored;
    bool relative;
  };
  const Case cases[] = {
      {"data/x", "data/x", true},
      {"/data/x", "/data/x", false},
      {"\\data\\x", "\\data\\x", false},
      {"game:x", "game:x", false},
      {"./x", "./x", true},
      {"..\\x", "..\\x", true},
      {".odd:name", ".odd:name", true},  // a leading dot is relative even with a colon
      {"data/x/", "data/x", true},
      {"game:dir\\", "game:dir", false},
      {"a//", "a/", true},  // only one trailing separator goes
      {"", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Tolm::Path p;
    p.SetFromText(c.text);
    EXPECT_STREQ(p.GetText(), c.stored);
    EXPECT_EQ(p.IsRelative(), c.relative);
    EXPECT_FALSE(p.IsResolved());

    // The virtual form and the shared-string constructor do the same.
    Tolm::Path q("other:y");
    q.SetText(c.text);
    EXPECT_STREQ(q.GetText(), c.stored);
    EXPECT_EQ(q.IsRelative(), c.relative);
    Tolm::String s(c.text);
    Tolm::Path r(s);
    EXPECT_STREQ(r.GetText(), c.stored);
    EXPECT_EQ(r.IsRelative(), c.relative);
  }
}

TEST_F(PathTest, SharedStringIsSharedWhenNothingIsCut) {
  Tolm::String s("game:data/x");
  {
    Tolm::Path p(s);
    EXPECT_EQ(s.GetRefCount(), 2u);
  }
  EXPECT_EQ(s.GetRefCount(), 1u);
  Tolm::String t("game:data/");
  Tolm::Path p(t);
  EXPECT_EQ(t.GetRefCount(), 1u);  // cut, so a text of its own
  EXPECT_STREQ(p.GetText(), "game:data");
  EXPECT_STREQ(t.CStr(), "game:data/");
}

TEST_F(PathTest, MakeRelative) {
  struct Case {
    const char* base;
    const char* target;
    const char* expected;
  };
  const Case cases[] = {
      {"game:a/b/c", "game:a/d/e", "../../d/e"},
      {"game:a/b", "game:a/b", "."},
      {"game:a/b", "host:a/b", ""},
      {"GAME:a", "game:a/b", "b"},  // device names compare without case
      {"game:a/b", "game:a", ".."},
      {"game:a/b/c", "game:", "../../.."},
      {"game:", "game:x/y", "x/y"},
      {"game:a\\b", "game:a/b/c", "c"},  // both separators, empty components ignored
      {"game://a//b", "game:a/x", "../x"},
      {"game:A/b", "game:a/b", "."},  // no device: components compare without case
      {"a/b", "a/c", "../c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " -> " + c.target);
    Tolm::Path r = Tolm::Path::MakeRelative(Tolm::Path(c.base), Tolm::Path(c.target));
    EXPECT_STREQ(r.GetText(), c.expected);
    if (*c.expected) {
      EXPECT_TRUE(r.IsRelative());
    }
  }
}

TEST_F(PathTest, MakeRelativeFollowsTheBaseDevicesCaseRule) {
  Tolm::FileSystem* fs = Tolm::GetFileSystem();
  ASSERT_NE(fs, nullptr);
  NameDevice exact("cs:", true);
  NameDevice loose("ci:", false);
  ASSERT_TRUE(fs->RegisterDevice(&exact));
  ASSERT_TRUE(fs->RegisterDevice(&loose));
  EXPECT_STREQ(Tolm::Path::MakeRelative(Tolm::Path("cs:A/b"), Tolm::Path("cs:a/b")).GetText(), "../../a/b");
  EXPECT_STREQ(Tolm::Path::MakeRelative(Tolm::Path("ci:A/b"), Tolm::Path("ci:a/b")).GetText(), ".");
  // A resolved base uses its cached device.
  Tolm::Path base("cs:Data");
  ASSERT_EQ(fs->ResolvePath(base), &exact);
  EXPECT_STREQ(Tolm::Path::MakeRelative(base, Tolm::Path("cs:data/x")).GetText(), "../data/x");
  fs->UnregisterDevice(&exact);
  fs->UnregisterDevice(&loose);
}

TEST_F(PathTest, Resolve) {
  struct Case {
    const char* relative;
    const char* base;
    const char* expected;
  };
  const Case cases[] = {
      {"../x", "game:a/b", "game:a/x"},
      {"../../../x", "game:a", "game:x"},  // surplus ups are dropped
      {"./y/./z", "game:a", "game:a/y/z"},
      {"y\\..\\z", "game:a\\b", "game:a/b/z"},
      {"host:c", "game:a", "game:a/c"},  // the relative path's device is not used
      {"..", "game:a", "game:"},
      {"", "game:a/b/", "game:a/b"},
      {"..", "/data/x", "/data"},  // a base without device keeps its leading separator
      {"x", "a", "a/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.relative) + " on " + c.base);
    Tolm::Path r = Tolm::Path::Resolve(Tolm::Path(c.relative), Tolm::Path(c.base));
    EXPECT_STREQ(r.GetText(), c.expected);
  }
}

TEST_F(PathTest, CloneCopyAndNativeText) {
  NameDevice device("mem:", false);
  Tolm::Path p("mem:dir/file");
  p.SetNativeText("/root/dir/file/");
  EXPECT_STREQ(p.GetNativeText(), "/root/dir/file");
  p.SetNativeText("x\\");
  EXPECT_STREQ(p.GetNativeText(), "x");
  p.SetNativeText("/root/dir/file");
  p.SetResolution(7, &device, 4);

  Tolm::Path* c = p.Clone();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(Tolm::FindBlockOwner(c), heap_);
  EXPECT_EQ(c->GetCounter(), 7u);
  EXPECT_EQ(c->GetDevice(), &device);
  EXPECT_EQ(c->GetPrefixLength(), 4u);
  EXPECT_FALSE(c->IsRelative());
  EXPECT_STREQ(c->GetText(), "mem:dir/file");
  EXPECT_STREQ(c->GetNativeText(), "/root/dir/file");
  c->Destroy();

  // Setting a text drops the resolution.
  Tolm::Path q(p);
  q.SetText("mem:other");
  EXPECT_FALSE(q.IsResolved());
  EXPECT_STREQ(p.GetText(), "mem:dir/file");  // the shared text was not written through

  // The base part copies the four words only.
  Tolm::Path words("rel/x");
  static_cast<Tolm::PathBase&>(words) = p;
  EXPECT_EQ(words.GetDevice(), &device);
  EXPECT_EQ(words.GetCounter(), 7u);
  EXPECT_FALSE(words.IsRelative());
  EXPECT_STREQ(words.GetText(), "rel/x");

  char small[5];
  EXPECT_EQ(p.CopyText(small, sizeof(small)), 4u);
  EXPECT_STREQ(small, "mem:");
  char whole[64];
  EXPECT_EQ(p.CopyText(whole, sizeof(whole)), 12u);
  EXPECT_STREQ(whole, "mem:dir/file");
}

TEST_F(PathTest, ConfinedResolution) {
  struct Case {
    const char* root;
    const char* text;
    const char* expected;  // null: refused
    uint32_t error;
  };
  const Case cases[] = {
      {"save:", "slot1/profile.sav", "save:slot1/profile.sav", 0},
      {"save:", "a/../b", "save:b", 0},
      {"save:", "./a//b\\c/", "save:a/b/c", 0},
      {"save:", "a/..", "save:", 0},
      {"game:saves", "x", "game:saves/x", 0},
      {"game:saves/", "x\\..\\y", "game:saves/y", 0},
      {"save:", "...", "save:...", 0},  // only ".." climbs
      // Climbing above the root.
      {"save:", "..", nullptr, Tolm::AccessDenied},
      {"save:", "../x", nullptr, Tolm::AccessDenied},
      {"save:", "a/../../x", nullptr, Tolm::AccessDenied},
      {"game:saves", "a\\..\\..\\x", nullptr, Tolm::AccessDenied},
      // Absolute texts, devices, drives and aliases.
      {"save:", "/etc/passwd", nullptr, Tolm::AccessDenied},
      {"save:", "\\x", nullptr, Tolm::AccessDenied},
      {"save:", "game:x", nullptr, Tolm::AccessDenied},
      {"save:", "C:\\x", nullptr, Tolm::AccessDenied},
      {"save:", "a/b:c", nullptr, Tolm::AccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.root) + " + " + c.text);
    char out[64];
    Tolm::ClearLastError();
    const bool ok = Tolm::ConfinePath(c.root, c.text, out, sizeof(out));
    Tolm::Path p("untouched");
    const bool setOk = p.SetConfined(c.root, c.text);
    if (c.expected) {
      ASSERT_TRUE(ok);
      EXPECT_STREQ(out, c.expected);
      ASSERT_TRUE(setOk);
      EXPECT_STREQ(p.GetText(), c.expected);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_FALSE(setOk);
      EXPECT_EQ(Tolm::GetLastError(), c.error);
      EXPECT_STREQ(p.GetText(), "untouched");
    }
  }
  char tiny[8];
  EXPECT_FALSE(Tolm::ConfinePath("save:", "long/name", tiny, sizeof(tiny)));
  EXPECT_EQ(Tolm::GetLastError(), Tolm::Overflow);
  EXPECT_STREQ(tiny, "");
  EXPECT_FALSE(Tolm::ConfinePath(nullptr, "x", tiny, sizeof(tiny)));
  EXPECT_EQ(Tolm::GetLastError(), Tolm::BadParameter);
}

TEST_F(PathTest, ComponentsAndBoundedCopy) {
  std::vector<std::string> parts;
  const char* cursor = "\\\\a//bc\\d/";
  const char* start = nullptr;
  uint32_t length = 0;
  while (Tolm::NextPathComponent(&cursor, &start, &length)) parts.emplace_back(start, length);
  EXPECT_EQ(parts, (std::vector<std::string>{"a", "bc", "d"}));

  struct Case {
    const char* source;
    size_t count;
    size_t size;
    const char* expected;
    size_t copied;
  };
  const Case cases[] = {
      {"abcdef", 10, 4, "abc", 3}, {"abcdef", 2, 10, "ab", 2}, {"ab", 10, 10, "ab", 2},
      {"abc", 10, 1, "", 0},       {nullptr, 5, 5, "", 0},
  };
  for (const Case& c : cases) {
    char out[16];
    std::memset(out, 'z', sizeof(out));
    EXPECT_EQ(Tolm::CopyBounded(out, c.source, c.count, c.size), c.copied);
    EXPECT_STREQ(out, c.expected);
  }
  char untouched = 'z';
  EXPECT_EQ(Tolm::CopyBounded(&untouched, "abc", 3, 0), 0u);
  EXPECT_EQ(untouched, 'z');
}

// ---------------------------------------------------------------------------------------------
// Path aliases of the engine classes.

TEST(PathFileName, TableOfCases) {
  struct Case {
    const char* path;
    const char* name;
  };
  const Case cases[] = {
      {"a/b\\c.txt", "c.txt"},  // a slash, later a backslash: the part after the backslash
      {"a\\b/c", "c"},
      {"plain.txt", "plain.txt"},
      {"dir/", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    const char* r = Tolm::PathFileName(c.path);
    EXPECT_STREQ(r, c.name) << c.path;
    EXPECT_GE(r, c.path);
    EXPECT_LE(r, c.path + std::strlen(c.path));
  }
  char out[4];
  EXPECT_EQ(Tolm::BoundedCopy(out, "abcdef", sizeof(out)), 3u);
  EXPECT_STREQ(out, "abc");
}

struct AliasEvents {
  std::vector<std::pair<uint32_t, const void*>> seen;
  static uint32_t Record(uint32_t kind, void* data, uintptr_t context) {
    reinterpret_cast<AliasEvents*>(context)->seen.emplace_back(kind, data);
    return 0;
  }
};

TEST_F(PathTest, PathAliasSetRegistersAndReregisters) {
  Tolm::FileSystem* fs = Tolm::GetFileSystem();
  ASSERT_NE(fs, nullptr);
  const uint32_t before = fs->GetAliasCount();  // the ones start-up registered
  AliasEvents events;
  ASSERT_TRUE(fs->AddListener(Tolm::kEventAliasRegistered, &AliasEvents::Record, reinterpret_cast<uintptr_t>(&events)));
  ASSERT_TRUE(fs->AddListener(Tolm::kEventAliasUnregistered, &AliasEvents::Record, reinterpret_cast<uintptr_t>(&events)));
  {
    Tolm::PathAlias save;
    EXPECT_FALSE(save.IsRegistered());
    ASSERT_TRUE(save.Set("save:", "/home/u/saves/"));
    EXPECT_TRUE(save.IsRegistered());
    EXPECT_STREQ(save.GetName(), "save:");
    EXPECT_STREQ(save.GetTarget(), "/home/u/saves/");
    ASSERT_EQ(events.seen.size(), 1u);  // registered without an unregistration first
    EXPECT_EQ(events.seen[0].first, uint32_t{Tolm::kEventAliasRegistered});

    // The alias keeps its own copy: the caller's text may go away.
    std::string temporary = "/tmp/other/";
    ASSERT_TRUE(save.Set("save:", temporary.c_str()));
    temporary.assign("overwritten");
    EXPECT_STREQ(save.GetTarget(), "/tmp/other/");
    ASSERT_EQ(events.seen.size(), 3u);  // unregistered first, then registered again
    EXPECT_EQ(events.seen[1].first, uint32_t{Tolm::kEventAliasUnregistered});
    EXPECT_EQ(events.seen[2].first, uint32_t{Tolm::kEventAliasRegistered});

    char out[64];
    ASSERT_TRUE(fs->ExpandAliases("SAVE:slot1", out, sizeof(out)));
    EXPECT_STREQ(out, "/tmp/other/slot1");

    // A second alias of the same name is refused.
    Tolm::PathAlias twin;
    EXPECT_FALSE(twin.Set("Save:", "/elsewhere/"));
    EXPECT_EQ(Tolm::GetLastError(), Tolm::Conflict);
    EXPECT_FALSE(twin.IsRegistered());
    EXPECT_EQ(fs->GetAliasCount(), before + 1);
  }
  // The destructor unregistered it.
  EXPECT_EQ(fs->GetAliasCount(), before);
  EXPECT_EQ(events.seen.back().first, uint32_t{Tolm::kEventAliasUnregistered});
  fs->RemoveListener(Tolm::kEventAliasRegistered, &AliasEvents::Record);
  fs->RemoveListener(Tolm::kEventAliasUnregistered, &AliasEvents::Record);
}

TEST_F(PathTest, PathAliasLongNameLeavesNoRoomForThePath) {
  const std::string longName(300, 'n');
  Tolm::PathAlias alias;
  EXPECT_FALSE(alias.Set(longName.c_str(), "/x/"));
  EXPECT_EQ(Tolm::GetLastError(), Tolm::Overflow);
  EXPECT_EQ(std::strlen(alias.GetName()), 255u);
  EXPECT_STREQ(alias.GetTarget(), "");
  EXPECT_FALSE(alias.IsRegistered());

  // A path that fits only in part is refused too, rather than expanding to a cut folder.
  const std::string longPath(250, 'p');
  EXPECT_FALSE(alias.Set("save:", longPath.c_str()));
  EXPECT_EQ(Tolm::GetLastError(), Tolm::Overflow);
  EXPECT_FALSE(alias.IsRegistered());
  const std::string fitting(249, 'p');  // 6 + 249 + 1 = 256
  EXPECT_TRUE(alias.Set("save:", fitting.c_str()));
  EXPECT_EQ(std::string(alias.GetTarget()), fitting);
}

}  // namespace PathTestFile
