// The stored forms of the transition data: read, cloned, refused when cut short or damaged.
#include <gtest/gtest.h>

#include <random>

#include "engine/managed/ObjectManager.h"
#include "engine/world/flow/WorldTransition.h"
#include "system/handles/HandleManager.h"
#include "tests/engine/RecordStreamSupport.h"

namespace {

using RecordStream::Bytes;

void Command(Bytes& b, uint8_t flags, uint32_t effect, float timeScale) {
  RecordStream::U8(b, flags);
  RecordStream::U32(b, effect);
  RecordStream::F32(b, timeScale);
}

Bytes StoredSpecification() {
  Bytes b;
  Command(b, 0x1, 0x101, 0.5f);
  Command(b, 0x2, 0x102, 1.0f);
  Command(b, 0xF4, 0, 2.0f);  // flags past the three known bits are dropped
  Command(b, 0x6, 0x104, 1.5f);
  RecordStream::F32(b, 3.25f);
  RecordStream::U8(b, 0);  // AutoLeaveLoading
  RecordStream::U8(b, 1);  // ResumeDuringLoading
  RecordStream::U32(b, 0x200);
  return b;
}

Bytes StoredManager() {
  Bytes b;
  RecordStream::U32(b, 2);
  for (uint32_t i = 0; i < 2; ++i) {
    RecordStream::U32(b, 0x10 + i);
    RecordStream::U32(b, 0x20 + i);
    RecordStream::U32(b, 0x30 + i);
  }
  RecordStream::U32(b, 1);
  RecordStream::U32(b, 0);  // ToPlayback
  RecordStream::U32(b, 0x40);
  return b;
}

class WorldTransitionSerializationTest : public ::testing::Test {
 protected:
  template <typename T>
  bool Read(T& object, const Bytes& bytes) {
    return RecordStream::ReadWith(items, bytes, [&](BufferedReader& r) { return object.SerializeProperties(r); });
  }
  void TearDown() override { HandleManager::Instance().ProcessDestructionQueue(); }
  // A round of seeded damage: byte changes, cuts and growth; every read ends, true or false.
  template <typename T>
  void Mutate(const Bytes& base, uint32_t seed, int rounds) {
    std::mt19937 rng(seed);
    for (int round = 0; round < rounds; ++round) {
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
      T object;
      (void)Read(object, bytes);
      object.Finalize();
    }
  }

  ObjectManager objects;
  ThreadContext::Scope mainThread{ThreadContext::kFullAccess};
  StreamTest::ItemSource items;
};

TEST_F(WorldTransitionSerializationTest, ASpecificationReadsInPropertyOrderAndClonesWhole) {
  TransitionSpecification spec;
  ASSERT_TRUE(Read(spec, StoredSpecification()));
  EXPECT_EQ(spec.OldWorldFX.FX.GetId(), 0x101u);
  EXPECT_EQ(spec.OldWorldFX.Flags, FXCommand::kStopFlag);
  EXPECT_FLOAT_EQ(spec.OldWorldFX.TimeScale, 0.5f);
  EXPECT_EQ(spec.LoadingWorldInFX.Flags, FXCommand::kSkipIntroFlag);
  EXPECT_FALSE(spec.LoadingWorldOutFX.IsSet());
  EXPECT_EQ(spec.LoadingWorldOutFX.Flags, 0x4) << "only the three known flag bits are kept";
  EXPECT_EQ(spec.NewWorldFX.Flags, FXCommand::kSkipIntroFlag | FXCommand::kSkipOutroFlag);
  EXPECT_FLOAT_EQ(spec.MinimumTimeInLoading, 3.25f);
  EXPECT_FALSE(spec.AutoLeaveLoading);
  EXPECT_TRUE(spec.ResumeDuringLoading);
  EXPECT_EQ(spec.MenuHandler.GetId(), 0x200u);

  auto* copy = static_cast<TransitionSpecification*>(spec.Clone(nullptr));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetClassID(), TransitionSpecification::kClassId);
  EXPECT_TRUE(copy->OldWorldFX == spec.OldWorldFX && copy->LoadingWorldInFX == spec.LoadingWorldInFX &&
              copy->LoadingWorldOutFX == spec.LoadingWorldOutFX && copy->NewWorldFX == spec.NewWorldFX);
  EXPECT_EQ(copy->MinimumTimeInLoading, spec.MinimumTimeInLoading);
  EXPECT_EQ(copy->AutoLeaveLoading, spec.AutoLeaveLoading);
  EXPECT_EQ(copy->ResumeDuringLoading, spec.ResumeDuringLoading);
  EXPECT_EQ(copy->MenuHandler.GetRecord(), spec.MenuHandler.GetRecord());
  DestroyManagedObject(copy);

  // Finalize drops the effects and the handler.
  spec.Finalize();
  EXPECT_FALSE(spec.OldWorldFX.IsSet());
  EXPECT_FALSE(spec.MenuHandler.IsSet());

  // The reflected records name the properties in their stored order.
  const ClassDescriptor& d = TransitionSpecification::s_descriptor;
  ASSERT_EQ(d.propertyCount, 8u);
  const uint32_t ids[] = {0x03B22BB1u, 0x38E643FEu, 0x1679240Cu, 0xB2E7C01Cu,
                          0x8956A1A0u, 0xB7FA1EBFu, 0x2B17419Bu, 0xF0C21CDDu};
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(d.properties[i].id, ids[i]) << i;
}

TEST_F(WorldTransitionSerializationTest, TheManagerReadsBothListsAndLooksUpWhatItRead) {
  TransitionDataManager data;
  ASSERT_TRUE(Read(data, StoredManager()));
  ASSERT_EQ(data.Specifications.Count(), 2u);
  EXPECT_EQ(data.Specifications[1].StartWorld.GetId(), 0x11u);
  EXPECT_EQ(data.Specifications[1].DestinationWorld.GetId(), 0x21u);
  EXPECT_EQ(data.Specifications[1].TransitionSpec.GetId(), 0x31u);
  ASSERT_EQ(data.SpecialSpecifications.Count(), 1u);
  EXPECT_EQ(data.GetToPlaybackTransition().GetId(), 0x40u);
  EXPECT_EQ(data.FindWorldTransition(data.Specifications[0].StartWorld, data.Specifications[0].DestinationWorld),
            &data.Specifications[0]);

  auto* copy = static_cast<TransitionDataManager*>(data.Clone(nullptr));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(TransitionDataManager::GetInstance(), copy) << "the newest manager is the process-wide one";
  ASSERT_EQ(copy->Specifications.Count(), 2u);
  EXPECT_EQ(copy->Specifications[0].TransitionSpec.GetRecord(), data.Specifications[0].TransitionSpec.GetRecord());
  EXPECT_EQ(copy->SpecialSpecifications[0].SpecialTransitionType, SpecialTransition::ToPlayback);
  DestroyManagedObject(copy);
}

TEST_F(WorldTransitionSerializationTest, ShortOrDamagedDataIsRefusedAndNeverReadsPastItsEnd) {
  auto cutShort = [](const Bytes& full, size_t cut) {
    return Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
  };
  for (size_t cut = 0; cut < StoredSpecification().size(); ++cut) {
    TransitionSpecification spec;
    EXPECT_FALSE(Read(spec, cutShort(StoredSpecification(), cut))) << cut;
  }
  for (size_t cut = 0; cut < StoredManager().size(); ++cut) {
    TransitionDataManager data;
    EXPECT_FALSE(Read(data, cutShort(StoredManager(), cut))) << cut;
  }
  // A count the bytes cannot hold is refused before anything is reserved; a special type past
  // None is refused.
  struct Case {
    Bytes bytes;
    const char* what;
  } cases[] = {
      {Bytes{0xFF, 0xFF, 0xFF, 0x7F}, "a huge count"},
      {[] {
         Bytes b;
         RecordStream::U32(b, 0);
         RecordStream::U32(b, 1);
         RecordStream::U32(b, 3);
         RecordStream::U32(b, 0);
         return b;
       }(),
       "a special type past None"},
  };
  for (const Case& c : cases) {
    TransitionDataManager data;
    EXPECT_FALSE(Read(data, c.bytes)) << c.what;
  }
  Mutate<TransitionSpecification>(StoredSpecification(), 0x7A115EEDu, 300);
  Mutate<TransitionDataManager>(StoredManager(), 0x7A115EEEu, 300);
}

}  // namespace
