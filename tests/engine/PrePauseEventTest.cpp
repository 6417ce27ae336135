#include "engine/logic/events/PrePauseEvent.h"

#include <gtest/gtest.h>

#include <random>

#include "engine/managed/ObjectManager.h"
#include "runtime/tolm/memory/Memory.h"
#include "system/handles/HandleManager.h"
#include "tests/engine/RecordStreamSupport.h"

namespace PrePauseEventTestFile {

using RecordStream::Bytes;

Bytes Stored(uint32_t sender, uint32_t target, uint8_t pause, uint8_t flag2) {
  Bytes b;
  RecordStream::U32(b, sender);
  RecordStream::U32(b, target);
  RecordStream::U8(b, pause);
  RecordStream::U8(b, flag2);
  return b;
}

class PrePauseEventTest : public ::testing::Test {
 protected:
  bool Read(PrePauseEvent& event, const Bytes& bytes) {
    return RecordStream::ReadWith(items, bytes, [&](BufferedReader& r) { return event.SerializeProperties(r); });
  }
  void TearDown() override { HandleManager::Instance().ProcessDestructionQueue(); }
  ObjectManager objects;
  StreamTest::ItemSource items;
};

TEST_F(PrePauseEventTest, ANewNoticeHasBothFlagsSetAndAReadOneKeepsThemAsStored) {
  PrePauseEvent fresh;
  EXPECT_TRUE(fresh.Pause);
  EXPECT_TRUE(fresh.PauseFlag2);
  EXPECT_NE(PrePauseEvent::s_descriptor.flags & ClassFlag::Event, 0u);

  struct Case {
    uint8_t pause, flag2;
    bool expectPause, expectFlag2;
  } cases[] = {{0, 0, false, false}, {1, 0, true, false}, {0, 1, false, true}, {7, 1, true, true}};
  for (const Case& c : cases) {
    PrePauseEvent event;
    ASSERT_TRUE(Read(event, Stored(0x11, 0x22, c.pause, c.flag2)));
    EXPECT_EQ(event.Pause, c.expectPause) << int(c.pause);
    EXPECT_EQ(event.PauseFlag2, c.expectFlag2) << int(c.flag2);
    EXPECT_EQ(event.Sender.GetId(), 0x11u);  // the handles come first
    EXPECT_EQ(event.Target.GetId(), 0x22u);
  }
}

TEST_F(PrePauseEventTest, ATruncatedNoticeFailsAndChangesNothing) {
  const Bytes full = Stored(0x11, 0x22, 0, 0);
  for (size_t size = 0; size < full.size(); ++size) {
    PrePauseEvent event;
    EXPECT_FALSE(Read(event, Bytes(full.begin(), full.begin() + static_cast<long>(size)))) << size;
    EXPECT_TRUE(event.Pause && event.PauseFlag2) << size;
    EXPECT_FALSE(event.Sender.IsSet()) << size;
    EXPECT_FALSE(event.Target.IsSet()) << size;
  }
}

TEST_F(PrePauseEventTest, CloneAndDuplicateCarryTheFlagsAndHandles) {
  PrePauseEvent event;
  ASSERT_TRUE(Read(event, Stored(0x31, 0x32, 0, 1)));
  auto* copy = static_cast<PrePauseEvent*>(event.Clone(nullptr));
  Event* dup = event.Duplicate();
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(dup, nullptr);
  for (const PrePauseEvent* e : {static_cast<const PrePauseEvent*>(copy), static_cast<const PrePauseEvent*>(dup)}) {
    EXPECT_FALSE(e->Pause);
    EXPECT_TRUE(e->PauseFlag2);
    EXPECT_EQ(e->Sender, event.Sender);
    EXPECT_EQ(e->Target, event.Target);
  }
  EXPECT_EQ(dup->GetClassID(), PrePauseEvent::kClassId);
  Tolm::Delete(copy);
  Tolm::Delete(dup);
}

TEST_F(PrePauseEventTest, SeededMutationsNeverCrashTheRead) {
  std::mt19937 rng(0x5EED0169u);
  const Bytes base = Stored(0x41, 0x42, 1, 0);
  for (int round = 0; round < 400; ++round) {
    Bytes bytes = base;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      switch (rng() % 3) {
        case 0: bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng()); break;
        case 1: bytes.resize(rng() % (bytes.size() + 1)); break;
        default: bytes.push_back(static_cast<uint8_t>(rng())); break;
      }
      if (bytes.empty()) bytes.push_back(0);
    }
    PrePauseEvent event;
    if (!Read(event, bytes)) {
      EXPECT_TRUE(event.Pause && event.PauseFlag2) << round;
    }
  }
}

}  // namespace PrePauseEventTestFile
