// The stored forms of the skeleton seam's compress bone modifier and of the persistence template,
// and the AI seam's half-float way points.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "engine/serialization/LoadingService.h"
#include "engine/ai/WayPoint.h"
#include "engine/core/ClassPersistenceTemplate.h"
#include "engine/managed/ObjectManager.h"
#include "engine/managed/properties/paths/PropertyPathNodeSolver.h"
#include "engine/reflection/ClassManager.h"
#include "engine/skeleton/CompressBoneModifier.h"
#include "tests/engine/RecordStreamSupport.h"

namespace {

using namespace RecordStream;

void Floats(Bytes& b, std::initializer_list<float> values) {
  for (float v : values) F32(b, v);
}

Bytes StoredModifier(uint8_t ownerStatus) {
  Bytes b;
  U8(b, ownerStatus);  // owner bone pointer
  if (ownerStatus == 0) {
    U32(b, Bone::kClassId);
    U32(b, 0);
  }
  U8(b, 1);                    // BoneModifier flag bit 1 (read only after a good owner pointer)
  Floats(b, {0.5f, 2.0f});     // scalars
  U8(b, 0);                    // first bone, in place
  U32(b, Bone::kClassId);
  U32(b, 0);
  U8(b, 3);                    // second bone, null
  Floats(b, {0, 0, 1, 0, 1, 0, 0, 0});        // rotations
  Floats(b, {1, 2, 3, 4, 5, 6, 7, 8});        // vectors
  U8(b, 1);
  U8(b, 0);
  return b;
}

class SeamReadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ClassManager::GetInstance(), &classes);
    for (ClassDescriptor* d :
         {Object::GetStaticDescriptor(), ManagedObject::GetStaticDescriptor(), Bone::GetStaticDescriptor(),
          BoneModifier::GetStaticDescriptor(), ClassPersistenceTemplate::GetStaticDescriptor(),
          PropertyPathNodeSolver::GetStaticDescriptor()})
      classes.RegisterClass(d);
    ASSERT_TRUE(CompressBoneModifier::Register(classes));
    classes.Validate();
  }
  // Reads outside a loading run leave what they queued for the run that never comes.
  void TearDown() override { LoadingService::ClearQueuedRequests(); }
  bool Read(const Bytes& bytes, Object& object) {
    return ReadWith(items, bytes, [&](BufferedReader& r) { return object.SerializeProperties(r); });
  }
  ClassManager classes;
  ObjectManager objects;
  StreamTest::ItemSource items;
};

TEST_F(SeamReadsTest, CompressBoneModifierReadsItsLayoutAndAnswersToItsSecondId) {
  EXPECT_EQ(classes.FindClassAlias(CompressBoneModifier::kAliasId), CompressBoneModifier::GetStaticDescriptor());
  CompressBoneModifier modifier;
  ASSERT_TRUE(Read(StoredModifier(0), modifier));
  ASSERT_NE(modifier.owner, nullptr);
  EXPECT_EQ(modifier.flags & BoneModifier::kReadFlagBit, BoneModifier::kReadFlagBit);
  EXPECT_EQ(modifier.scalar1, 0.5f);
  EXPECT_EQ(modifier.scalar2, 2.0f);
  ASSERT_NE(modifier.bone1, nullptr);
  EXPECT_EQ(modifier.bone1->GetClassID(), Bone::kClassId);
  EXPECT_EQ(modifier.bone2, nullptr);
  EXPECT_EQ(modifier.rotation1[2], 1.0f);
  EXPECT_EQ(modifier.rotation2[0], 1.0f);
  EXPECT_EQ(modifier.vector1[3], 4.0f);
  EXPECT_EQ(modifier.vector2[0], 5.0f);
  EXPECT_EQ(modifier.modifierFlags, 0x01u);
}

TEST_F(SeamReadsTest, CompressBoneModifierStopsAtTheFirstFailedRead) {
  // An unknown owner status fails the base part only: the flag bool is then not read, and the
  // next byte is taken as the start of the scalars, so the layout reads on from there.
  Bytes bad = StoredModifier(3);
  bad[0] = 9;
  bad.erase(bad.begin() + 1);  // no flag byte after a failed owner read
  CompressBoneModifier modifier;
  EXPECT_TRUE(Read(bad, modifier));
  EXPECT_EQ(modifier.flags & BoneModifier::kReadFlagBit, 0u);
  EXPECT_EQ(modifier.scalar2, 2.0f);

  // A stream that ends inside the rotations keeps the scalars and the bones read so far.
  Bytes cut = StoredModifier(3);
  cut.resize(1 + 1 + 8 + 9 + 1 + 20);
  CompressBoneModifier partial;
  partial.rotation2[3] = 7.0f;
  EXPECT_FALSE(Read(cut, partial));
  EXPECT_EQ(partial.scalar1, 0.5f);
  EXPECT_NE(partial.bone1, nullptr);
  EXPECT_EQ(partial.rotation2[3], 7.0f);
  EXPECT_EQ(partial.modifierFlags, 0u);
}

TEST_F(SeamReadsTest, EmptyPersistenceTemplateIsTwoZeroCountsTheClassIdAndTheValue) {
  Bytes b;
  U32(b, 0);
  U32(b, 0);
  U32(b, 0x12345678u);
  U32(b, 0x9ABCDEF0u);
  U32(b, 0x01234567u);
  ClassPersistenceTemplate persistence;
  ASSERT_TRUE(Read(b, persistence));
  EXPECT_EQ(persistence.PropertyInfos.Count(), 0u);
  EXPECT_EQ(persistence.CommandInfos.Count(), 0u);
  EXPECT_EQ(persistence.TemplateClassID, 0x12345678u);
  EXPECT_EQ(persistence.Value64, 0x012345679ABCDEF0ull);
}

Bytes StoredTemplate() {
  Bytes b;
  U32(b, 1);  // one property info
  U8(b, 4);   // its small field
  U32(b, 2);  // two path nodes
  for (uint32_t node = 0; node < 2; ++node) {
    U32(b, 0x1000u + node);  // PropertyID
    for (int i = 0; i < 4; ++i) U32(b, 0);
    U32(b, 0);  // no solver
    b.push_back(node == 1 ? 3 : 0xFF);
    b.push_back(node == 1 ? 0 : 0xFF);  // index (0xFFFF: none)
    U32(b, 0);
    U32(b, 0);
    U8(b, 1);
    U8(b, node);
  }
  U8(b, 0);
  U8(b, 1);
  U32(b, 2);  // two command infos
  U32(b, 0x4E8B8CA4u);
  U32(b, 12);
  U32(b, 7);
  U32(b, 0);
  U32(b, 0xCAFEu);
  U32(b, 5);
  U32(b, 0);
  return b;
}

TEST_F(SeamReadsTest, PersistenceTemplateReadsPathsAndCommandsAndClonesThem) {
  ClassPersistenceTemplate persistence;
  ASSERT_TRUE(Read(StoredTemplate(), persistence));
  ASSERT_EQ(persistence.PropertyInfos.Count(), 1u);
  const PersistentPropertyInfo& info = persistence.PropertyInfos[0];
  EXPECT_EQ(info.Dummy, 4u);
  ASSERT_EQ(info.Path.PathNodes.Count(), 2u);
  EXPECT_EQ(info.Path.PathNodes[1].PropertyID, 0x1001);
  EXPECT_FALSE(info.Path.PathNodes[0].UsesIndex());
  EXPECT_EQ(info.Path.PathNodes[1].GetIndex(), 3u);
  EXPECT_TRUE(info.Path.PathNodes[1].GetMatchAllElements());
  EXPECT_TRUE(info.Path.WholeArray);
  ASSERT_EQ(persistence.CommandInfos.Count(), 2u);
  EXPECT_EQ(persistence.CommandInfos[0].CommandID, 0x4E8B8CA4u);
  EXPECT_EQ(persistence.CommandInfos[1].ParameterSize, 0u);
  EXPECT_EQ(persistence.TemplateClassID, 0xCAFEu);
  EXPECT_EQ(persistence.Value64, 5u);

  auto* copy = static_cast<ClassPersistenceTemplate*>(persistence.Clone(nullptr));
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(copy->PropertyInfos.Count(), 1u);
  EXPECT_NE(copy->PropertyInfos[0].Path.PathNodes.Data(), info.Path.PathNodes.Data());
  EXPECT_TRUE(PropertyPath::IsEqual(copy->PropertyInfos[0].Path, info.Path));
  EXPECT_EQ(copy->CommandInfos[0].CommandID, 0x4E8B8CA4u);
  EXPECT_EQ(copy->Value64, 5u);
  DestroyManagedObject(copy);
}

TEST_F(SeamReadsTest, MutatedTemplatesAndModifiersNeverCrash) {
  const Bytes templateBytes = StoredTemplate();
  const Bytes modifierBytes = StoredModifier(0);
  std::mt19937 random(8141);
  for (int round = 0; round < 2000; ++round) {
    const Bytes& source = (round & 1) ? templateBytes : modifierBytes;
    Bytes b = source;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) b[random() % b.size()] = static_cast<uint8_t>(random());
    if (random() % 4 == 0) b.resize(random() % b.size());
    if (round & 1) {
      ClassPersistenceTemplate persistence;
      (void)Read(b, persistence);
    } else {
      CompressBoneModifier modifier;
      (void)Read(b, modifier);
    }
  }
}

TEST(WayPointTest, PositionsKeepHalfFloatPrecision) {
  WayPoint point;
  const float in[3] = {1.0f, -2.5f, 1000.3f};
  point.SetPosition(in);
  float out[3];
  point.GetPosition(out);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[1], -2.5f);
  EXPECT_EQ(out[2], 1000.0f);  // the half's step at 1000 is 0.5: the rest is cut
}

}  // namespace
