#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/archives/MediaPath.h"
#include "runtime/tolm/files/DeviceManager.h"
#include "runtime/tolm/memory/Memory.h"
#include "tests/engine/BigFileReaderTestSupport.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace MediaPathTestFile {

// Records mounts, unmounts and listener calls in order; Unmount answers as told.
class RecordingMedium : public Medium {
 public:
  bool Mount() override {
    log.push_back("mount");
    return mountAnswer;
  }
  bool Unmount() override {
    log.push_back("unmount");
    return unmountAnswer;
  }
  std::vector<std::string> log;
  bool mountAnswer = true;
  bool unmountAnswer = true;
};

class Recorder : public MediumListener {
 public:
  explicit Recorder(std::vector<std::string>* log) : m_log(log) {}
  void OnMediumChanged(Medium* medium, bool present) override {
    m_log->push_back(std::string(present ? "present" : "gone") + " uses=" +
                     std::to_string(medium->GetUseCount()));
  }

 private:
  std::vector<std::string>* m_log;
};

Tolm::Device* GameDevice() {
  char expanded[Tolm::kMaxPathLength];
  if (!Tolm::GetFileSystem()->ExpandAliases("game:", expanded, sizeof(expanded))) return nullptr;
  uint32_t prefix = 0;
  return Tolm::GetFileSystem()->FindDevice(expanded, &prefix, 0);
}

std::vector<std::string> Names(Tolm::Device* device) {
  std::vector<std::string> names;
  for (uint32_t i = 0; i < device->GetNameCount(); ++i) names.push_back(device->GetName(i));
  return names;
}

// Restores the "game:" device's locations after a test.
class MediaPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_device = GameDevice();
    ASSERT_NE(m_device, nullptr);
    m_saved = Names(m_device);
  }
  void TearDown() override {
    std::string list;
    for (const std::string& n : m_saved) list += n + '\0';
    list += '\0';
    m_device->SetNames(list.data());
  }
  Tolm::Device* m_device = nullptr;
  std::vector<std::string> m_saved;
};

TEST_F(MediaPathTest, NewMediumIsPresentUnusedUnderGameAlias) {
  Medium medium;
  EXPECT_STREQ(medium.GetAliasName(), "game:");
  EXPECT_TRUE(medium.IsPresent());
  EXPECT_EQ(medium.GetUseCount(), 0u);
  EXPECT_FALSE(medium.GetAlias().IsRegistered());
}

TEST_F(MediaPathTest, AttachListsRootAfterGameLocationsAndRegistersAlias) {
  Medium medium;
  ASSERT_TRUE(medium.AttachDrive("/media/discD", "disc"));
  EXPECT_STREQ(medium.GetAliasName(), "disc:");
  EXPECT_STREQ(medium.GetRootPath(), "/media/discD/");
  std::vector<std::string> expected = m_saved;
  expected.push_back("/media/discD/");
  EXPECT_EQ(Names(m_device), expected);

  char out[Tolm::kMaxPathLength];
  ASSERT_TRUE(Tolm::GetFileSystem()->ExpandAliases("disc:Data0.forge", out, sizeof(out)));
  EXPECT_STREQ(out, "/media/discD/Data0.forge");

  // Twice lists the root twice; one detach removes both; the alias stays.
  ASSERT_TRUE(medium.AttachDrive("/media/discD", "disc"));
  expected.push_back("/media/discD/");
  EXPECT_EQ(Names(m_device), expected);
  ASSERT_TRUE(medium.DetachDrive());
  EXPECT_EQ(Names(m_device), m_saved);
  EXPECT_TRUE(medium.GetAlias().IsRegistered());
}

TEST_F(MediaPathTest, DetachOfTheOnlyLocationLeavesAnEmptyList) {
  // "game:" leads into the medium's own root, which is the device's only location.
  GameFolder game;
  ASSERT_TRUE(game.ok());
  const std::string root = game.path() + "/";
  std::string list = root + '\0' + '\0';
  m_device->SetNames(list.data());
  ASSERT_EQ(GameDevice(), m_device);
  Medium medium;
  ASSERT_TRUE(medium.AttachDrive(game.path().c_str(), "only"));
  EXPECT_EQ(Names(m_device), (std::vector<std::string>{root, root}));
  ASSERT_TRUE(medium.DetachDrive());
  EXPECT_EQ(m_device->GetNameCount(), 0u);
}

TEST_F(MediaPathTest, AttachThatWouldOverflowTheListChangesNothing) {
  m_device->SetNames("/\0");
  Medium medium;
  const std::string longRoot = "/" + std::string(1019, 'x');  // 1,022 bytes with '/' and NUL
  EXPECT_FALSE(medium.AttachDrive(longRoot.c_str(), "big"));
  EXPECT_EQ(Names(m_device), std::vector<std::string>{"/"});
  EXPECT_STREQ(medium.GetAliasName(), "game:");
  EXPECT_FALSE(medium.GetAlias().IsRegistered());
  EXPECT_FALSE(medium.AttachDrive("", "x"));
  EXPECT_FALSE(medium.AttachDrive("/m", nullptr));
}

TEST_F(MediaPathTest, UseCountMountsOnFirstAndUnmountsOnLast) {
  RecordingMedium medium;
  medium.unmountAnswer = false;
  EXPECT_TRUE(medium.ReleaseUse());  // beyond the last: ignored
  EXPECT_TRUE(medium.Acquire());
  EXPECT_TRUE(medium.Acquire());
  EXPECT_TRUE(medium.ReleaseUse());
  EXPECT_EQ(medium.GetUseCount(), 1u);
  EXPECT_EQ(medium.log, (std::vector<std::string>{"mount"}));
  EXPECT_FALSE(medium.ReleaseUse());  // Unmount's answer
  EXPECT_EQ(medium.log, (std::vector<std::string>{"mount", "unmount"}));

  RecordingMedium refusing;
  refusing.mountAnswer = false;
  EXPECT_FALSE(refusing.Acquire());
  EXPECT_EQ(refusing.GetUseCount(), 0u);
}

TEST_F(MediaPathTest, GoingAwayTellsListenersThenUnmountsAndResetsUses) {
  RecordingMedium medium;
  Recorder first(&medium.log);
  Recorder second(&medium.log);
  medium.AddListener(&first);
  medium.AddListener(&first);
  medium.AddListener(&second);
  EXPECT_EQ(medium.GetListenerCount(), 2u);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(medium.Acquire());
  medium.log.clear();

  medium.SetPresent(true);  // already present: nobody is told
  EXPECT_TRUE(medium.log.empty());

  medium.SetPresent(false);
  EXPECT_EQ(medium.log, (std::vector<std::string>{"gone uses=3", "gone uses=3", "unmount"}));
  EXPECT_EQ(medium.GetUseCount(), 0u);
  EXPECT_FALSE(medium.IsPresent());

  medium.RemoveListener(&first);
  medium.log.clear();
  medium.SetPresent(true);
  EXPECT_EQ(medium.log, (std::vector<std::string>{"present uses=0"}));
}

TEST_F(MediaPathTest, LastCountedReferenceDestroysTheMedium) {
  Medium* medium = Tolm::New<Medium>(nullptr);
  ASSERT_NE(medium, nullptr);
  {
    CountedRef<Medium> a(medium);
    CountedRef<Medium> b(a);
    EXPECT_EQ(medium->GetRefCount(), 2u);
  }
  // Destroyed with the last reference (a leak or double free shows under the sanitizers).
}

}  // namespace MediaPathTestFile
