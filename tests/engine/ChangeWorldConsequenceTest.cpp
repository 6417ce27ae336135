// The change-world consequence's stored form.
#include "engine/world/flow/ChangeWorldConsequence.h"

#include <gtest/gtest.h>

#include <random>

#include "engine/managed/ObjectManager.h"
#include "engine/world/flow/WorldTransition.h"
#include "runtime/tolm/memory/Memory.h"
#include "system/handles/HandleManager.h"
#include "tests/engine/RecordStreamSupport.h"

namespace {

using RecordStream::Bytes;

Bytes Stored(uint8_t status, uint32_t scene, uint32_t world, uint32_t portal) {
  Bytes b;
  RecordStream::U8(b, status);
  if (status == 1 || status == 2) RecordStream::U32(b, scene);
  RecordStream::U32(b, world);
  RecordStream::U32(b, portal);
  return b;
}

class ChangeWorldConsequenceTest : public ::testing::Test {
 protected:
  bool Read(ChangeWorldConsequence& c, const Bytes& bytes) {
    return RecordStream::ReadWith(items, bytes, [&](BufferedReader& r) { return c.SerializeProperties(r); });
  }
  void TearDown() override { HandleManager::Instance().ProcessDestructionQueue(); }
  ObjectManager objects;
  ThreadContext::Scope mainThread{ThreadContext::kFullAccess};
  StreamTest::ItemSource items;
};

TEST_F(ChangeWorldConsequenceTest, ReadsItsSceneTargetAndPortalAndRefusesAnEmbeddedScene) {
  // Any registered object stands in for the scene: the consequence only keeps its address.
  auto* owner = Tolm::New<TransitionSpecification>(nullptr);
  SharedPtr ownerHandle;
  ownerHandle.FromObject(owner);
  const uint32_t ownerId = ownerHandle.GetId();

  struct Case {
    Bytes bytes;
    bool ok;
    bool hasScene;
    const char* what;
  } cases[] = {
      {Stored(1, ownerId, 0x61, 0x62), true, true, "scene by id"},
      {Stored(2, 0x7777, 0x61, 0), true, false, "an id with no object: no scene"},
      {Stored(3, 0, 0x61, 0x62), true, false, "no scene"},
      {Stored(0, 0, 0x61, 0x62), false, false, "a scene held in place"},
      {Stored(9, 0, 0x61, 0x62), false, false, "an unknown status"},
  };
  for (const Case& c : cases) {
    ChangeWorldConsequence consequence;
    EXPECT_EQ(Read(consequence, c.bytes), c.ok) << c.what;
    if (!c.ok) continue;
    EXPECT_EQ(consequence.GetScene() != nullptr, c.hasScene) << c.what;
    EXPECT_EQ(consequence.TargetWorld.GetId(), 0x61u) << c.what;
    auto* copy = static_cast<ChangeWorldConsequence*>(consequence.Clone(nullptr));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetScene(), consequence.GetScene());
    EXPECT_EQ(copy->TargetWorld.GetRecord(), consequence.TargetWorld.GetRecord());
    EXPECT_EQ(copy->Portal.GetRecord(), consequence.Portal.GetRecord());
    Tolm::Delete(copy);
  }
  const Bytes full = Stored(1, ownerId, 0x61, 0x62);
  for (size_t cut = 0; cut < full.size(); ++cut) {
    ChangeWorldConsequence consequence;
    EXPECT_FALSE(Read(consequence, Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut)))) << cut;
  }
  std::mt19937 rng(0x72B1E74Du);
  for (int round = 0; round < 300; ++round) {
    Bytes bytes = full;
    for (int e = 0, edits = 1 + static_cast<int>(rng() % 3); e < edits; ++e) {
      if (rng() % 2)
        bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng());
      else
        bytes.resize(1 + rng() % bytes.size());
    }
    ChangeWorldConsequence consequence;
    (void)Read(consequence, bytes);
  }
}

}  // namespace
