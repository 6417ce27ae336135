// The start-up loading step: object ids from command-line texts, the worlds posted in order (the
// last one stays the game world), the mission contexts' roots, and the platform archive's use.
#include "engine/core/startup/StartupLoading.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/startup/CommandLineOptions.h"
#include "engine/data/LoadOnDemandContentElement.h"
#include "engine/managed/ObjectManager.h"
#include "engine/reflection/StringId.h"
#include "runtime/tolm/memory/Memory.h"
#include "system/handles/Handle.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace StartupLoadingTestFile {

using StartupLoading::kGameContext;
using StartupLoading::kTestContext;

// What the step asked of the services, in order.
std::vector<std::string> g_calls;
uint32_t g_missionStatus = 0;

const StartupLoading::NamedObject kNames[] = {{"", 0x99}, {"Res", 0x51}, {"resort", 0x52}, {"Lodge", 0x53}};

class StartupLoadingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    g_missionStatus = 0;
    StartupLoading::Services& s = StartupLoading::GetServices();
    s = {};
    s.findWorldByNameId = [](uint32_t nameId) -> uint32_t { return nameId == StringId("Alpine") ? 0xA1 : 0; };
    s.loadWorld = [](uint32_t id) { g_calls.push_back("load " + std::to_string(id)); };
    s.setGameWorld = [](const SharedPtr& w) { g_calls.push_back("game " + std::to_string(w.GetId())); };
    s.publishWorldRequests = [] { g_calls.push_back("publish"); };
    s.processWorldRequests = [] { g_calls.push_back("update"); };
    s.namedObjects = kNames;
    s.namedObjectCount = 4;
    s.setMissionRoot = [](uint32_t context, const SharedPtr& root) {
      g_calls.push_back("root" + std::to_string(context) + " " + std::to_string(root.GetId()));
    };
    s.setMissionTemporaryRoot = [](uint32_t context, const SharedPtr& root) {
      g_calls.push_back("temp" + std::to_string(context) + " " + std::to_string(root.GetId()));
    };
    s.getMissionStatus = [](uint32_t) { return g_missionStatus; };
    s.setSmokeTest = [](uint32_t context) { g_calls.push_back("smoke" + std::to_string(context)); };
    StartupLoading::PlatformArchive::Reset();
  }
  void TearDown() override {
    StartupLoading::GetServices() = {};
    StartupLoading::PlatformArchive::Reset();
    for (ManagedObject* o : made) DestroyManagedObject(o);
  }
  // An object present under the id (registered and reachable through handles).
  void Present(uint32_t id) {
    auto* object = Tolm::New<LoadOnDemandContentElement>(nullptr);
    ASSERT_TRUE(objects.RegisterObject(object, id));
    made.push_back(object);
  }
  void Parse(const char* line) { options.ParseCommandLine(line); }

  ObjectManager objects;
  vortagen::CommandLineOptions options;
  std::vector<ManagedObject*> made;
};

TEST_F(StartupLoadingTest, ObjectIdsFromText) {
  struct Case {
    const char* text;
    uint32_t id;
  };
  const Case cases[] = {
      {"0x1A2b", 0x1A2B},
      {"world0x12", 0x0D0012},  // after the first two characters: r, l, d, 0 and x count as 0
      {"0xZZ7", 0x007},
      {"Resort", 0x51},   // "Res" is listed first and begins the text
      {"RESORT2", 0x51},  // case ignored
      {"lodge", 0x53},
      {"Lod", 0},         // the entry must begin the text, not the other way round
      {"Nowhere", 0},     // the empty entry names nothing
      {"", 0},
      {nullptr, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(StartupLoading::ResolveObjectIdFromText(c.text), c.id) << (c.text ? c.text : "null");
}

TEST_F(StartupLoadingTest, WorldsArePostedInOrderAndTheLastStaysTheGameWorld) {
  Parse("/world:Alpine,Nowhere,0x2B,Lodge");
  options.worlds[3].objectId = 0x77;  // an id set on the entry wins over its name
  StartupLoading::RunStartupLoading(options);
  const std::vector<std::string> expected = {
      "load 161", "game 161", "publish", "update",  // Alpine, from the world list
      "load 43",  "game 43",  "publish", "update",  // 0x2B; Nowhere is passed by
      "load 119", "game 119", "publish", "update",
  };
  EXPECT_EQ(g_calls, expected);
}

// The report names the first entry that gave no world: one no name resolves, or one whose world
// is not present once its load returned.
TEST_F(StartupLoadingTest, ReportNamesTheFirstWorldThatDidNotLoad) {
  struct Case {
    const char* line;
    std::vector<uint32_t> present;
    uint32_t requested, loaded;
    const char* firstMissing;
  };
  const Case cases[] = {
      {"/world:Alpine,0x2B", {0xA1, 0x2B}, 2, 2, ""},
      {"/world:Alpine,Nowhere,0x2B", {0xA1, 0x2B}, 3, 2, "Nowhere"},
      {"/world:Alpine,0x2B", {0xA1}, 2, 1, "0x2B"},
      {"/world:0x2B,Alpine", {}, 2, 0, "0x2B"},
  };
  for (const Case& c : cases) {
    vortagen::CommandLineOptions line;
    line.ParseCommandLine(c.line);
    for (uint32_t id : c.present) Present(id);
    const StartupLoading::LoadingReport report = StartupLoading::RunStartupLoading(line);
    EXPECT_EQ(report.requested, c.requested) << c.line;
    EXPECT_EQ(report.loaded, c.loaded) << c.line;
    EXPECT_STREQ(report.firstMissing, c.firstMissing) << c.line;
    EXPECT_EQ(report.AllLoaded(), c.firstMissing[0] == '\0') << c.line;
    for (ManagedObject* o : made) DestroyManagedObject(o);
    made.clear();
  }
}

TEST_F(StartupLoadingTest, MissionsOffClearBothRootsWhateverMissionSays) {
  Parse("/missions:off /mission:0x40 /testmission:0x41");
  Present(0x40);
  Present(0x41);
  StartupLoading::ApplyMissionOptions(options);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"root0 0", "root1 0"}));
}

TEST_F(StartupLoadingTest, RootsComeFromTheOptionsOrTheDefaultAndOnlyWhenPresent) {
  StartupLoading::GetServices().defaultRootId = 0x60;
  Present(0x60);
  Present(0x62);
  Present(0x63);
  // No /mission: the game context takes the default root; the test context has no fallback.
  StartupLoading::ApplyMissionOptions(options);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"root0 96"}));

  g_calls.clear();
  Parse("/mission:Nowhere /testmission:0x62 /testmissiontemproot:0x63 /missiontemproot:0x64");
  StartupLoading::ApplyMissionOptions(options);
  // An unresolved name leaves the game root alone, and 0x64 names no object.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"root1 98", "temp1 99"}));

  g_calls.clear();
  Parse("/mission:0x65");  // resolves, but nothing loads under it
  options.smokeTest = 1;
  g_missionStatus = 1;
  StartupLoading::ApplyMissionOptions(options);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"root1 98", "temp1 99", "smoke1"}));
}

TEST_F(StartupLoadingTest, TheStartupsUseOfThePlatformArchiveIsGivenBack) {
  namespace Archive = StartupLoading::PlatformArchive;
  StartupLoading::ApplyMissionOptions(options);  // no archive mode: nothing to give back
  EXPECT_EQ(Archive::GetUses(), 0u);
  Archive::Open();
  Archive::SetId(3);
  EXPECT_TRUE(Archive::IsArchiveMode());
  EXPECT_EQ(Archive::GetUses(), 1u);
  StartupLoading::ApplyMissionOptions(options);
  EXPECT_EQ(Archive::GetUses(), 0u);
  EXPECT_EQ(Archive::GetId(), 0xFFFFFFFFu);  // closed with its last use
  StartupLoading::ApplyMissionOptions(options);
  EXPECT_EQ(Archive::GetUses(), 0u);  // never below zero
}

}  // namespace StartupLoadingTestFile
