#include "engine/mission/Scene.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/managed/ClassRegistration.h"
#include "engine/managed/ObjectManager.h"
#include "engine/managed/properties/ObjectPointerRead.h"
#include "engine/reflection/ClassManager.h"
#include "engine/serialization/LoadingService.h"
#include "runtime/tolm/memory/Memory.h"
#include "system/handles/Handle.h"
#include "tests/engine/RecordStreamSupport.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace SceneTestFile {

using namespace RecordStream;

// Stands in for the missions subsystem's consequence class: registered under that class's name
// by the fixture only, so no class of the build is shadowed.
class TestConsequence : public ManagedObject {
  GLS_CLASS(TestConsequence)
  bool SerializeProperties(BufferedReader& reader) override { return reader.ReadU32(value); }
  uint32_t value = 0;
};
GLS_OPTIONS_BEGIN
ClassDescriptor TestConsequence::s_descriptor =
    ClassDetail::Describe<TestConsequence, ManagedObject>("Consequence", ClassOptions{});
GLS_OPTIONS_END

constexpr uint32_t kConsequenceClass = 0xA7C4C38Bu;

// Writers of the stored form.
void Slots(Bytes& b, uint8_t mask) { U32(b, 0), U32(b, 0), U8(b, mask); }
void NullPointer(Bytes& b) { U8(b, ObjectPointerRead::Null); }
void ById(Bytes& b, uint32_t id) { U8(b, ObjectPointerRead::ByReference), U32(b, id); }
void VariableInPlace(Bytes& b, uint32_t objectId) {
  U8(b, ObjectPointerRead::InPlace), U32(b, SceneVariable::kClassId), U32(b, objectId);
}
void Consequence(Bytes& b, uint32_t value) { U32(b, kConsequenceClass), U32(b, value); }
void Checkpoint(Bytes& b, uint32_t id) { U32(b, id), U32(b, 0); }
void Booleans(Bytes& b, const std::vector<uint8_t>& values) {
  for (uint8_t v : values) U8(b, v);
}

// A scene with an actor by id, two consequences around a null one, no outputs, two variables
// (one in place, one by id), the checkpoint under id 0x7001 and the five booleans.
Bytes StoredScene() {
  Bytes b;
  Slots(b, 0x5);
  NullPointer(b);
  U32(b, 1), ById(b, 0x6001);
  U32(b, 3), Consequence(b, 11), U32(b, 0), Consequence(b, 33);
  U32(b, 0);
  U32(b, 2), VariableInPlace(b, 0), ById(b, 0x6002);
  Checkpoint(b, 0x7001);
  Booleans(b, {1, 0, 1, 1, 0});
  return b;
}

class SceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ClassManager::GetInstance(), &classes);
    for (ClassDescriptor* d : {Object::GetStaticDescriptor(), ManagedObject::GetStaticDescriptor(),
                               Component::GetStaticDescriptor(), Scene::GetStaticDescriptor(),
                               SceneVariable::GetStaticDescriptor(), Checkpoint::GetStaticDescriptor(),
                               &TestConsequence::s_descriptor})
      classes.RegisterClass(d);
    classes.Validate();
  }
  // Damaged streams leave link requests and fixup keys behind; both tables are process-wide.
  void TearDown() override {
    LoadingService::ClearQueuedRequests();
    FixupTable::Clear();
  }
  Scene* NewScene() { return static_cast<Scene*>(Scene::s_descriptor.create(0, nullptr)); }
  bool Read(const Bytes& bytes, Scene& scene) {
    return ReadWith(items, bytes, [&](BufferedReader& r) { return scene.SerializeProperties(r); });
  }

  ClassManager classes;
  ObjectManager objects;
  ThreadContext::Scope mainThread{ThreadContext::kFullAccess};
  StreamTest::ItemSource items;
};

TEST_F(SceneTest, ReadsTheStoredPropertiesInDeclaredOrder) {
  auto* variable = static_cast<SceneVariable*>(SceneVariable::s_descriptor.create(0x6002, nullptr));
  auto* actor = static_cast<SceneVariable*>(SceneVariable::s_descriptor.create(0x6001, nullptr));
  Scene* scene = NewScene();
  scene->flag14 = true;  // not stored: keeps its value
  scene->state = 9;
  ASSERT_TRUE(Read(StoredScene(), *scene));
  EXPECT_EQ(scene->activeSlots.mask, 0x5);
  EXPECT_EQ(scene->startTrigger, nullptr);
  ASSERT_EQ(scene->consequences.Count(), 3u);
  ASSERT_NE(scene->consequences[0], nullptr);
  EXPECT_EQ(static_cast<TestConsequence*>(scene->consequences[0])->value, 11u);
  EXPECT_EQ(scene->consequences[1], nullptr);
  EXPECT_EQ(static_cast<TestConsequence*>(scene->consequences[2])->value, 33u);
  EXPECT_EQ(scene->outputs.Count(), 0u);
  ASSERT_EQ(scene->variables.Count(), 2u);
  ASSERT_NE(scene->GetVariable(0), nullptr);
  EXPECT_EQ(scene->GetVariable(0)->GetClassID(), SceneVariable::kClassId);
  EXPECT_EQ(objects.FindObject(0x7001), &scene->checkpoint);
  EXPECT_TRUE(scene->flag8);
  EXPECT_FALSE(scene->mission);
  EXPECT_TRUE(scene->flag16);
  EXPECT_TRUE(scene->flag17);
  EXPECT_FALSE(scene->flag18);
  EXPECT_TRUE(scene->flag14);
  EXPECT_EQ(scene->state, 9u);

  // References by id are linked with the loader's requests, each checked against its class: the
  // actor slot expects a scene actor, which this object is not.
  EXPECT_EQ(scene->GetVariable(1), nullptr);
  LoadingService::ExecuteQueuedLinks();
  EXPECT_EQ(scene->GetVariable(1), variable);
  EXPECT_EQ(scene->actors[0], nullptr);

  DestroyManagedObject(scene);
  EXPECT_EQ(objects.FindObject(0x7001), nullptr);  // the embedded checkpoint left the manager
  DestroyManagedObject(variable);
  DestroyManagedObject(actor);
}

TEST_F(SceneTest, EmptyArraysReadFourZeroCounts) {
  Bytes b;
  Slots(b, 0);
  NullPointer(b);
  U32(b, 0), U32(b, 0), U32(b, 0), U32(b, 0);
  Checkpoint(b, 0);
  Booleans(b, {0, 1, 0, 0, 1});
  Scene* scene = NewScene();
  ASSERT_TRUE(Read(b, *scene));
  for (const EngineArray<ManagedObject*>* array : {&scene->actors, &scene->consequences, &scene->outputs,
                                                    &scene->variables}) {
    EXPECT_EQ(array->Count(), 0u);
    EXPECT_EQ(array->Data(), nullptr);  // nothing allocated
  }
  EXPECT_TRUE(scene->mission);
  EXPECT_TRUE(scene->flag18);
  DestroyManagedObject(scene);
}

TEST_F(SceneTest, BadStreamsAreRefusedAndLoseNothingOnDestruction) {
  const Bytes valid = StoredScene();
  Bytes wrongClass;
  Slots(wrongClass, 0);
  NullPointer(wrongClass);
  U32(wrongClass, 0), U32(wrongClass, 1);
  U32(wrongClass, SceneVariable::kClassId);  // a consequence slot holding a scene variable
  Bytes badStatus;
  Slots(badStatus, 0);
  U8(badStatus, 7);
  Bytes hugeCount;
  Slots(hugeCount, 0);
  NullPointer(hugeCount);
  U32(hugeCount, 0x00FFFFFFu);
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"cut inside the consequences", Bytes(valid.begin(), valid.begin() + 30)},
      {"cut before the booleans", Bytes(valid.begin(), valid.end() - 5)},
      {"cut inside the booleans", Bytes(valid.begin(), valid.end() - 2)},
      {"owned element of another class", wrongClass},
      {"unknown pointer status", badStatus},
      {"over-large count", hugeCount},
  };
  for (const Case& c : cases) {
    Scene* scene = NewScene();
    EXPECT_FALSE(Read(c.bytes, *scene)) << c.what;
    DestroyManagedObject(scene);
    // Links queued for the scene were forgotten with it: running them writes nothing freed.
    LoadingService::ExecuteQueuedLinks();
    LoadingService::ClearQueuedRequests();
  }
}

TEST_F(SceneTest, ASecondReadReplacesWhatTheFirstMade) {
  Scene* scene = NewScene();
  ASSERT_TRUE(Read(StoredScene(), *scene));
  ManagedObject* firstInPlace = scene->variables[0];
  ASSERT_NE(firstInPlace, nullptr);
  LoadingService::ClearQueuedRequests();
  ASSERT_TRUE(Read(StoredScene(), *scene));
  EXPECT_EQ(scene->consequences.Count(), 3u);  // not six: the first set was destroyed (ASan checks)
  EXPECT_EQ(scene->variables.Count(), 2u);
  DestroyManagedObject(scene);
}

TEST_F(SceneTest, SceneVariableAccessors) {
  auto* variable = static_cast<SceneVariable*>(SceneVariable::s_descriptor.create(0, nullptr));
  const PropertyRecord& defaultRecord = SceneVariable::s_descriptor.properties[1];
  ASSERT_EQ(defaultRecord.id, 0xDC53E7D5u);
  ASSERT_NE(defaultRecord.setter, nullptr);
  const int32_t value = -12;
  defaultRecord.setter(variable, &value);  // the setter moves both values
  EXPECT_EQ(variable->defaultValue, -12);
  EXPECT_EQ(variable->currentValue, -12);
  variable->SetCurrentValue(40);
  EXPECT_EQ(variable->currentValue, 40);
  variable->Reset();
  EXPECT_EQ(variable->currentValue, -12);
  variable->flag = true;
  auto* copy = static_cast<SceneVariable*>(variable->Clone(nullptr));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->defaultValue, -12);
  EXPECT_TRUE(copy->GetFlag());
  DestroyManagedObject(copy);
  DestroyManagedObject(variable);
}

TEST_F(SceneTest, DescriptorDeclaresEighteenPropertiesUnderComponent) {
  const ClassDescriptor& d = Scene::s_descriptor;
  EXPECT_EQ(d.classId, 0x18B8C0DEu);
  EXPECT_EQ(d.parentId, Component::kClassId);
  ASSERT_EQ(d.propertyCount, 18u);
  EXPECT_EQ(d.properties[0].id, 0xD5D636C1u);
  EXPECT_EQ(d.properties[6].id, StringId("JumpToCheckpoint"));
  EXPECT_EQ(d.properties[12].id, StringId("Mission"));
  EXPECT_EQ(d.properties[17].id, 0x89BB73FDu);
  EXPECT_EQ(Component::s_descriptor.properties[0].typeId, 0x3C6C77C8u);
}

TEST_F(SceneTest, SeededDamageIsReadSafely) {
  const Bytes valid = StoredScene();
  std::mt19937 rng(0x5CE4Eu);
  uint32_t accepted = 0;
  for (int round = 0; round < 2000; ++round) {
    Scene* scene = NewScene();
    if (Read(StreamTest::Mutate(valid, rng), *scene)) ++accepted;
    DestroyManagedObject(scene);
    LoadingService::ExecuteQueuedLinks();
    LoadingService::ClearQueuedRequests();
  }
  EXPECT_GT(accepted, 0u);
}

}  // namespace SceneTestFile
