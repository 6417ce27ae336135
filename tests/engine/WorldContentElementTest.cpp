// The world content element's stored form, its previews and its change notice.
#include "engine/world/flow/WorldContentElement.h"

#include <gtest/gtest.h>

#include <random>

#include "engine/data/VideoContentElement.h"
#include "engine/managed/ObjectManager.h"
#include "engine/world/flow/EngineModeHolder.h"
#include "system/handles/HandleManager.h"
#include "tests/engine/RecordStreamSupport.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace WorldContentElementTestFile {

using RecordStream::Bytes;

Bytes Stored(uint32_t type = 3, uint32_t names = 2) {
  Bytes b;
  RecordStream::U32(b, 0x51);  // package
  RecordStream::U8(b, 1);      // option
  RecordStream::U32(b, 0x52);  // World
  RecordStream::U32(b, type);
  RecordStream::Text(b, "Peak");
  RecordStream::U32(b, names);
  for (uint32_t i = 0; i < names; ++i) {
    RecordStream::U32(b, i + 1);
    RecordStream::Text(b, i == 0 ? "Peak One" : "");
  }
  RecordStream::U32(b, 0xABCD);  // WorldKey
  RecordStream::U8(b, 1);        // WorldElementFlag
  RecordStream::U32(b, 0x53);    // SpecialPortal
  RecordStream::U32(b, 0x54);    // MissionItem
  RecordStream::U32(b, 0x55);    // Thumbnail
  return b;
}

class WorldContentElementStoredTest : public ::testing::Test {
 protected:
  bool Read(WorldContentElement& element, const Bytes& bytes) {
    return RecordStream::ReadWith(items, bytes, [&](BufferedReader& r) { return element.SerializeProperties(r); });
  }
  void TearDown() override { HandleManager::Instance().ProcessDestructionQueue(); }

  ObjectManager objects;
  ThreadContext::Scope mainThread{ThreadContext::kFullAccess};
  StreamTest::ItemSource items;
};

TEST_F(WorldContentElementStoredTest, ReadsEveryFieldAndClonesAllButTheLoadedPreviews) {
  WorldContentElement element;
  ASSERT_TRUE(Read(element, Stored()));
  EXPECT_EQ(element.package.GetId(), 0x51u);
  EXPECT_EQ(element.option, 1u);
  EXPECT_EQ(element.loaded, 0u) << "the loaded flag is run-time state, never read";
  EXPECT_EQ(element.WorldRef.GetId(), 0x52u);
  EXPECT_EQ(element.Type, WorldType::MenuWorld);
  EXPECT_EQ(element.WorldName, "Peak");
  ASSERT_EQ(element.WorldNameArray.size(), 2u);
  EXPECT_EQ(element.GetDisplayName(1), "Peak One");
  EXPECT_EQ(element.GetDisplayName(2), "");
  EXPECT_EQ(element.GetDisplayName(9), "Peak One") << "no name in the language: the first one";
  EXPECT_EQ(element.WorldKey, 0xABCDu);
  EXPECT_TRUE(element.WorldElementFlag);
  EXPECT_EQ(element.SpecialPortal.GetId(), 0x53u);
  EXPECT_EQ(element.MissionItem.GetId(), 0x54u);
  EXPECT_EQ(element.Thumbnail.GetId(), 0x55u);

  // Previews without a content manager: the references are taken, nothing is requested; the
  // clone has none of them; Finalize drops them.
  element.LoadPreview();
  EXPECT_EQ(element.LoadedMissionItem.GetId(), 0x54u);
  EXPECT_EQ(element.LoadedThumbnail.GetId(), 0x55u);
  auto* copy = static_cast<WorldContentElement*>(element.Clone(nullptr));
  ASSERT_NE(copy, nullptr);
  EXPECT_FALSE(copy->LoadedMissionItem.IsSet() || copy->LoadedThumbnail.IsSet());
  EXPECT_EQ(copy->WorldName, "Peak");
  EXPECT_EQ(copy->WorldNameArray.size(), 2u);
  EXPECT_EQ(copy->Thumbnail.GetRecord(), element.Thumbnail.GetRecord());
  Tolm::Delete(copy);
  element.Finalize();
  EXPECT_FALSE(element.LoadedMissionItem.IsSet() || element.LoadedThumbnail.IsSet());

  // The reflected records carry the stored ids.
  const ClassDescriptor& d = WorldContentElement::s_descriptor;
  ASSERT_GT(d.propertyCount, 0u);
  EXPECT_EQ(d.properties[0].id, 0xFBB63E47u);
  EXPECT_EQ(d.properties[d.propertyCount - 1].id, 0x6917257Au);
}

TEST_F(WorldContentElementStoredTest, ShortOrDamagedElementsAreRefused) {
  const Bytes full = Stored();
  for (size_t cut = 0; cut < full.size(); ++cut) {
    WorldContentElement element;
    EXPECT_FALSE(Read(element, Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut)))) << cut;
  }
  struct Case {
    Bytes bytes;
    const char* what;
  } cases[] = {{Stored(5), "a world type past DLCWorld"},
               {Stored(3, WorldContentElement::kMaxDisplayNames + 1), "too many display names"}};
  for (const Case& c : cases) {
    WorldContentElement element;
    EXPECT_FALSE(Read(element, c.bytes)) << c.what;
  }
  std::mt19937 rng(0x3A4628D0u);
  for (int round = 0; round < 400; ++round) {
    Bytes bytes = full;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      switch (rng() % 3) {
        case 0: bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng()); break;
        case 1: bytes.resize(rng() % (bytes.size() + 1)); break;
        default: bytes.push_back(static_cast<uint8_t>(rng())); break;
      }
      if (bytes.empty()) bytes.push_back(0);
    }
    WorldContentElement element;
    (void)Read(element, bytes);
  }
}

// None of the flow's elements activates by itself: their content is loaded on request.
TEST_F(WorldContentElementStoredTest, TheFlowsElementsNeverActivateThemselves) {
  WorldContentElement world;
  BootstrapContentElement bootstrap;
  VideoContentElement video;
  for (ContentElement* element : {static_cast<ContentElement*>(&world), static_cast<ContentElement*>(&bootstrap),
                                  static_cast<ContentElement*>(&video)}) {
    EXPECT_FALSE(element->CanActivate()) << element->GetClassInfo()->name;
    EXPECT_FALSE(element->Activate()) << element->GetClassInfo()->name;
  }
}

TEST_F(WorldContentElementStoredTest, AChangeNoticeNeedsALoadedElementAndAnActiveContentManager) {
  WorldContentElement element;
  EXPECT_FALSE(element.NotifyChanged(false)) << "not loaded";
  element.loaded = 1;
  EXPECT_FALSE(element.NotifyChanged(true)) << "forced";
  EXPECT_FALSE(element.NotifyChanged(false)) << "no content manager";
}

int g_onlineStops = 0;
int g_saveCancels = 0;

TEST(EngineModeHolderWorkTest, CancellingPendingWorkEndsTheSessionSavesAndPlaybackRequest) {
  EngineModeHolder holder(EngineModeHolder::StartParameters{false, false});
  holder.RequestPlayback(Handle());
  ASSERT_TRUE(holder.IsPlaybackRequested());
  EXPECT_TRUE(holder.CancelPendingWork()) << "also with no hooks installed";
  EXPECT_FALSE(holder.IsPlaybackRequested());

  EngineModeHolder::PendingWorkHooks hooks;
  hooks.stopOnlineSession = [] { ++g_onlineStops; };
  hooks.cancelSaves = [] { ++g_saveCancels; };
  EngineModeHolder::SetPendingWorkHooks(hooks);
  EXPECT_TRUE(holder.CancelPendingWork());
  EngineModeHolder::SetPendingWorkHooks({});
  EXPECT_EQ(g_onlineStops, 1);
  EXPECT_EQ(g_saveCancels, 1);
}

}  // namespace WorldContentElementTestFile
