// Data records of the engine core's vocabulary: query and report texts, class lists, object
// templates, category trees, scene actors, game tests, and the few members of neighbouring classes
// (stretch-bone setters, the effect world operator, the transition portal's position).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/camera/CategoryList.h"
#include "engine/core/game/QueryRecords.h"
#include "engine/logic/LogicStream.h"
#include "engine/effects/FXWorldOperator.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/CloneScope.h"
#include "engine/managed/ObjectFactory.h"
#include "engine/managed/ObjectManager.h"
#include "engine/mission/SceneActor.h"
#include "engine/reflection/ClassManager.h"
#include "engine/serialization/LoadingService.h"
#include "engine/serialization/Serializer.h"
#include "engine/skeleton/StretchBoneModifier.h"
#include "engine/world/game/GameTest.h"
#include "engine/world/WorldSeams.h"
#include "engine/world/entities/Entity.h"
#include "system/handles/HandleManager.h"
#include "tests/engine/RecordStreamSupport.h"

namespace GameRecordsTestFile {

using namespace RecordStream;

// An object pointer stored in place: status, class id, object id; the object's own bytes follow.
void InPlace(Bytes& b, uint32_t classId, uint32_t objectId = 0) {
  U8(b, 0);
  U32(b, classId);
  U32(b, objectId);
}
void NullPointer(Bytes& b) { U8(b, 3); }
void ById(Bytes& b, uint32_t objectId) {
  U8(b, 2);
  U32(b, objectId);
}
void ClassInfoBytes(Bytes& b, const std::string& name, const std::string& display, uint32_t id) {
  Text(b, name);
  Text(b, display);
  U32(b, id);
}
// One category node and its children (given as already built bytes, or null entries).
void CategoryBytes(Bytes& b, const std::string& name, uint32_t id, const std::vector<Bytes>& children) {
  Text(b, name);
  U8(b, 1);  // flag A
  U32(b, id);
  U8(b, 0);  // flag B
  Text(b, name + " text");
  Text(b, "");
  U32(b, static_cast<uint32_t>(children.size()));
  for (const Bytes& child : children) {
    if (child.empty()) {
      NullPointer(b);
      continue;
    }
    InPlace(b, MetaCategory::kClassId);
    b.insert(b.end(), child.begin(), child.end());
  }
}
Bytes Category(const std::string& name, uint32_t id, const std::vector<Bytes>& children = {}) {
  Bytes b;
  CategoryBytes(b, name, id, children);
  return b;
}
Bytes StressTestBytes(uint32_t count, float delay) {
  Bytes b;
  U32(b, 0);  // no world
  Text(b, "Slope run");
  U32(b, count);
  F32(b, delay);
  for (float v : {1.0f, 2.0f, 3.0f, -1.0f, -2.0f, -3.0f}) F32(b, v);
  return b;
}
Bytes ComponentBytes(const std::vector<Bytes>& tests) {
  Bytes b;
  U32(b, 0);  // owner
  U32(b, static_cast<uint32_t>(tests.size()));
  for (const Bytes& test : tests) {
    if (test.empty()) {
      NullPointer(b);
      continue;
    }
    InPlace(b, GameTeleportStressTest::kClassId);
    b.insert(b.end(), test.begin(), test.end());
  }
  return b;
}
const char* View(const SimpleString& text) { return text.text ? text.text : "(absent)"; }

class GameRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ClassManager::GetInstance(), &classes);
    for (ClassDescriptor* d :
         {Object::GetStaticDescriptor(), ManagedObject::GetStaticDescriptor(), AdvancedQuery::GetStaticDescriptor(),
          Report::GetStaticDescriptor(), MetricsQuery::GetStaticDescriptor(), ClassInfoRecord::GetStaticDescriptor(),
          ClassInfos::GetStaticDescriptor(), ObjectTemplate::GetStaticDescriptor(), MetaCategory::GetStaticDescriptor(),
          CategoryList::GetStaticDescriptor(), SceneActor::GetStaticDescriptor(), LogicActor::GetStaticDescriptor(),
          WorldComponent::GetStaticDescriptor(), GameTest::GetStaticDescriptor(),
          GameTeleportStressTest::GetStaticDescriptor(), GameTestComponent::GetStaticDescriptor(),
          Event::GetStaticDescriptor(), GameTestCompletedEvent::GetStaticDescriptor()})
      classes.RegisterClass(d);
    classes.Validate();
  }
  void TearDown() override {
    LoadingService::ClearQueuedRequests();
    HandleManager::Instance().ProcessDestructionQueue();
  }
  bool Read(const Bytes& bytes, Object& object) {
    return ReadWith(items, bytes, [&](BufferedReader& r) { return object.SerializeProperties(r); });
  }
  template <typename T>
  T* Make(uint32_t id = 0) {
    return static_cast<T*>(ObjectFactory::Create<T>(id, nullptr));
  }
  template <typename T>
  static T* CloneOf(const T& source) {
    return dynamic_cast<T*>(source.Clone(nullptr));
  }

  ClassManager classes;
  ObjectManager objects;
  StreamTest::ItemSource items;
};

// ---- query, report and template records ----

TEST_F(GameRecordsTest, QueryTextsKeepAnAbsentTextAbsentThroughReadAndClone) {
  // One table over the three record classes: the object, where its text lives, whether a flag
  // byte follows the text in the stored form.
  struct Row {
    const char* name;
    ManagedObject* object;
    SimpleString* (*text)(ManagedObject*);
    bool hasFlag;
  };
  auto* advanced = Make<AdvancedQuery>();
  auto* report = Make<Report>();
  auto* metrics = Make<MetricsQuery>();
  const Row rows[] = {
      {"AdvancedQuery", advanced, [](ManagedObject* o) { return &static_cast<AdvancedQuery*>(o)->SQLQueryText; }, true},
      {"Report", report, [](ManagedObject* o) { return &static_cast<Report*>(o)->SQLQueryText; }, false},
      {"MetricsQuery", metrics, [](ManagedObject* o) { return &static_cast<MetricsQuery*>(o)->SQLQueryText; }, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes absent;
    U32(absent, 0);
    if (row.hasFlag) U8(absent, 1);
    ASSERT_TRUE(Read(absent, *row.object));
    EXPECT_EQ(row.text(row.object)->text, nullptr);
    ManagedObject* copy = dynamic_cast<ManagedObject*>(row.object->Clone(nullptr));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetClassID(), row.object->GetClassID());
    EXPECT_EQ(row.text(copy)->text, nullptr);
    DestroyManagedObject(copy);

    Bytes present;
    Text(present, "SELECT id FROM objects");
    if (row.hasFlag) U8(present, 0);
    ASSERT_TRUE(Read(present, *row.object));
    EXPECT_STREQ(View(*row.text(row.object)), "SELECT id FROM objects");
    // A text cut short fails and leaves the text read before.
    Bytes cut;
    U32(cut, 50);
    cut.push_back('S');
    EXPECT_FALSE(Read(cut, *row.object));
    EXPECT_STREQ(View(*row.text(row.object)), "SELECT id FROM objects");
  }
  EXPECT_FALSE(advanced->QueryFlag);
  AdvancedQuery* copy = CloneOf(*advanced);
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy->SQLQueryText.text, advanced->SQLQueryText.text);  // its own buffer
  EXPECT_STREQ(copy->SQLQueryText.text, advanced->SQLQueryText.text);
  DestroyManagedObject(copy);
  for (const Row& row : rows) DestroyManagedObject(row.object);
}

TEST_F(GameRecordsTest, ClassListKeepsNullEntriesAndCopiesEachDescription) {
  Bytes b;
  U32(b, 3);
  InPlace(b, ClassInfoRecord::kClassId);
  ClassInfoBytes(b, "Rider", "Rider (player)", 7);
  NullPointer(b);
  InPlace(b, ClassInfoRecord::kClassId);
  ClassInfoBytes(b, "Board", "", 9);
  auto* list = Make<ClassInfos>();
  ASSERT_TRUE(Read(b, *list));
  ASSERT_EQ(list->Classes.Count(), 3u);
  ASSERT_NE(list->Classes[0], nullptr);
  EXPECT_STREQ(View(list->Classes[0]->ClassName), "Rider");
  EXPECT_STREQ(View(list->Classes[0]->ClassDisplayName), "Rider (player)");
  EXPECT_EQ(list->Classes[0]->ID, 7u);
  EXPECT_EQ(list->Classes[1], nullptr);
  EXPECT_EQ(list->Classes[2]->ClassDisplayName.text, nullptr);

  ClassInfos* copy = CloneOf(*list);
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(copy->Classes.Count(), 3u);
  EXPECT_EQ(copy->Classes[1], nullptr);
  ASSERT_NE(copy->Classes[0], list->Classes[0]);
  EXPECT_STREQ(View(copy->Classes[0]->ClassName), "Rider");
  copy->Classes[0]->ClassName.text[0] = 'X';
  EXPECT_STREQ(View(list->Classes[0]->ClassName), "Rider");
  EXPECT_EQ(copy->Classes[2]->ID, 9u);
  DestroyManagedObject(copy);  // finalises and frees past the null entry

  // A description named by id has no owner to come from; another class is not a description.
  for (int variant = 0; variant < 2; ++variant) {
    Bytes bad;
    U32(bad, 1);
    if (variant == 0) {
      ById(bad, 4711);
    } else {
      InPlace(bad, AdvancedQuery::kClassId);
      U32(bad, 0);
      U8(bad, 0);
    }
    EXPECT_FALSE(Read(bad, *list)) << variant;
    EXPECT_EQ(LoadingService::ExecuteQueuedLinks(), 0u);
  }
  DestroyManagedObject(list);
}

TEST_F(GameRecordsTest, ObjectTemplateOwnsAndClonesItsPrototype) {
  auto* empty = Make<ObjectTemplate>();
  ObjectTemplate* emptyCopy = CloneOf(*empty);
  ASSERT_NE(emptyCopy, nullptr);
  EXPECT_EQ(emptyCopy->Template, nullptr);
  DestroyManagedObject(emptyCopy);

  Bytes b;
  InPlace(b, AdvancedQuery::kClassId);
  Text(b, "SELECT 1");
  U8(b, 1);
  ASSERT_TRUE(Read(b, *empty));
  auto* prototype = dynamic_cast<AdvancedQuery*>(empty->Template);
  ASSERT_NE(prototype, nullptr);
  EXPECT_TRUE(prototype->QueryFlag);
  ObjectTemplate* copy = CloneOf(*empty);
  auto* copied = dynamic_cast<AdvancedQuery*>(copy->Template);
  ASSERT_NE(copied, nullptr);
  EXPECT_NE(copied, prototype);
  EXPECT_STREQ(View(copied->SQLQueryText), "SELECT 1");
  DestroyManagedObject(copy);
  EXPECT_STREQ(View(prototype->SQLQueryText), "SELECT 1");

  // A prototype named by id belongs to another owner: refused, nothing queued.
  Bytes byId;
  ById(byId, 4712);
  EXPECT_FALSE(Read(byId, *empty));
  EXPECT_EQ(empty->Template, nullptr);
  EXPECT_EQ(LoadingService::ExecuteQueuedLinks(), 0u);
  DestroyManagedObject(empty);
}

// ---- category tree ----

TEST_F(GameRecordsTest, CategoryListReadsAndClonesAWholeTree) {
  auto* list = Make<CategoryList>();
  EXPECT_EQ(list->RootCategory.CategoryName.text, nullptr);
  EXPECT_EQ(list->RootCategory.SubCategories.Count(), 0u);
  ASSERT_TRUE(Read(Category("", 0), *list));
  EXPECT_EQ(list->RootCategory.CountNodes(), 1u);

  // Root > (Snow > Powder, null), Rock.
  const Bytes tree = Category("Root", 1, {Category("Snow", 2, {Category("Powder", 3), Bytes()}), Category("Rock", 4)});
  ASSERT_TRUE(Read(tree, *list));
  const MetaCategory& root = list->RootCategory;
  EXPECT_EQ(root.CountNodes(), 4u);
  ASSERT_EQ(root.SubCategories.Count(), 2u);
  const MetaCategory* snow = root.SubCategories[0];
  ASSERT_EQ(snow->SubCategories.Count(), 2u);
  EXPECT_EQ(snow->SubCategories[1], nullptr);
  EXPECT_STREQ(View(snow->SubCategories[0]->CategoryName), "Powder");
  EXPECT_STREQ(View(snow->CategoryText), "Snow text");
  EXPECT_TRUE(snow->CategoryFlagA);
  EXPECT_EQ(snow->UsageDescription.text, nullptr);

  CategoryList* copy = CloneOf(*list);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->RootCategory.CountNodes(), 4u);
  MetaCategory* copiedPowder = copy->RootCategory.SubCategories[0]->SubCategories[0];
  EXPECT_NE(copiedPowder, snow->SubCategories[0]);
  EXPECT_EQ(copy->RootCategory.SubCategories[0]->SubCategories[1], nullptr);
  copiedPowder->CategoryName.text[0] = 'X';
  EXPECT_STREQ(View(snow->SubCategories[0]->CategoryName), "Powder");
  EXPECT_EQ(copiedPowder->CategoryID, 3u);
  DestroyManagedObject(copy);
  DestroyManagedObject(list);
}

TEST_F(GameRecordsTest, CategoryReadRefusesWhatItCannotOwn) {
  Bytes tooDeep = Category("leaf", 0);
  for (uint32_t level = 0; level <= MetaCategory::kMaxDepth + 1; ++level) tooDeep = Category("n", level, {tooDeep});
  Bytes deepEnough = Category("leaf", 0);
  for (uint32_t level = 0; level < MetaCategory::kMaxDepth; ++level) deepEnough = Category("n", level, {deepEnough});
  Bytes byId;
  CategoryBytes(byId, "root", 1, {});
  byId.resize(byId.size() - 4);
  U32(byId, 1);
  ById(byId, 4713);
  Bytes otherClass = Category("root", 1, {Category("child", 2)});
  // The child's class id sits after its status byte.
  const std::vector<uint8_t> needle = {0, 0xF0, 0x5E, 0x38, 0xDA};
  auto at = std::search(otherClass.begin(), otherClass.end(), needle.begin(), needle.end());
  ASSERT_NE(at, otherClass.end());
  at[1] = 0x01;

  struct Case {
    const char* name;
    const Bytes* bytes;
    bool ok;
  } cases[] = {{"deepest allowed", &deepEnough, true},
               {"one level too deep", &tooDeep, false},
               {"child by id", &byId, false},
               {"child of another class", &otherClass, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* list = Make<CategoryList>();
    EXPECT_EQ(Read(*c.bytes, *list), c.ok);
    DestroyManagedObject(list);
  }
}

// ---- scene actors ----

TEST_F(GameRecordsTest, LogicActorAcceptsConditionEventEffectAndInterfaceClips) {
  auto* actor = static_cast<LogicActor*>(LogicActor::s_descriptor.create(0, nullptr));
  ASSERT_NE(actor, nullptr);
  EXPECT_EQ(actor->SupportedClipTypes, 0x1A1u);
  for (uint32_t type : {Clip_Condition, Clip_Events, Clip_FX, Clip_UI}) EXPECT_TRUE(actor->AcceptsClipType(type));
  for (uint32_t type : {Clip_Camera, Clip_Sound, Clip_AI_and_Position, Clip_Acting, Clip_Crowd})
    EXPECT_FALSE(actor->AcceptsClipType(type));
  EXPECT_TRUE(Read(Bytes{}, *actor));  // the scene actor part stores nothing of its own yet
  auto* copy = CloneOf(*actor);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetClassID(), LogicActor::kClassId);
  EXPECT_EQ(copy->SupportedClipTypes, 0x1A1u);
  DestroyManagedObject(copy);
  DestroyManagedObject(actor);
  auto* plain = Make<SceneActor>();
  EXPECT_EQ(plain->SupportedClipTypes, static_cast<uint32_t>(Clip_UNDEFINED_TYPE));
  DestroyManagedObject(plain);
}

// ---- game tests ----

TEST_F(GameRecordsTest, NewTeleportStressTestHasItsDefaults) {
  auto* test = Make<GameTeleportStressTest>();
  EXPECT_STREQ(View(test->TestName), "Game Teleport Stress Test");
  EXPECT_EQ(test->TestCount, 0u);
  EXPECT_EQ(test->DelayBetweenTests, 2.0f);
  EXPECT_EQ(test->TeleportAreaFirst.x, 0.0f);
  EXPECT_FALSE(test->WorldRef.IsSet() && test->WorldRef.Get());
  DestroyManagedObject(test);
}

TEST_F(GameRecordsTest, TestComponentLoadsClonesAndKeepsItsTests) {
  auto* component = Make<GameTestComponent>();
  ASSERT_TRUE(Read(ComponentBytes({StressTestBytes(12, 0.5f), Bytes()}), *component));
  ASSERT_EQ(component->GetTestCount(), 2u);
  auto* test = dynamic_cast<GameTeleportStressTest*>(component->GetTest(0));
  ASSERT_NE(test, nullptr);
  EXPECT_EQ(component->GetTest(1), nullptr);
  EXPECT_STREQ(View(test->TestName), "Slope run");
  EXPECT_EQ(test->TestCount, 12u);
  EXPECT_EQ(test->DelayBetweenTests, 0.5f);
  EXPECT_EQ(test->TeleportAreaSecond.z, -3.0f);

  GameTestComponent* copy = CloneOf(*component);
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(copy->GetTestCount(), 2u);
  EXPECT_EQ(copy->GetTest(1), nullptr);
  auto* copied = dynamic_cast<GameTeleportStressTest*>(copy->GetTest(0));
  ASSERT_NE(copied, nullptr);
  EXPECT_NE(copied, test);
  EXPECT_STREQ(View(copied->TestName), "Slope run");
  EXPECT_EQ(copied->TestCount, 12u);
  EXPECT_EQ(copied->TeleportAreaFirst.y, 2.0f);
  DestroyManagedObject(copy);

  // Added tests take the component's world; a removed one is the caller's to free.
  auto* added = Make<GameTeleportStressTest>();
  component->Owner.FromId(4720);
  ASSERT_TRUE(component->AddTest(added));
  EXPECT_EQ(added->WorldRef.GetId(), 4720u);
  EXPECT_EQ(component->RemoveTestAt(2), added);
  EXPECT_EQ(component->RemoveTestAt(2), nullptr);
  DestroyManagedObject(component);
  EXPECT_EQ(added->TestCount, 0u);  // still alive
  DestroyManagedObject(added);
}

TEST_F(GameRecordsTest, ATestLinkedByIdStaysItsLoadersOwn) {
  auto* linked = Make<GameTeleportStressTest>(4730);
  Bytes b;
  U32(b, 0);
  U32(b, 1);
  ById(b, 4730);
  auto* component = Make<GameTestComponent>();
  ASSERT_TRUE(Read(b, *component));
  EXPECT_EQ(LoadingService::ExecuteQueuedLinks(), 1u);
  EXPECT_EQ(component->GetTest(0), linked);
  DestroyManagedObject(component);
  EXPECT_EQ(objects.FindObject(4730), nullptr);  // finalised with the component, not freed by it
  EXPECT_EQ(linked->TestCount, 0u);
  DestroyManagedObject(linked);
}

TEST_F(GameRecordsTest, CompletedEventCopiesItsText) {
  GameTestCompletedEvent event;
  EXPECT_EQ(event.Text.text, nullptr);
  ASSERT_TRUE(event.Text.Resize(4));
  std::memcpy(event.Text.text, "done", 5);
  Event* duplicate = event.Duplicate();
  auto* copy = dynamic_cast<GameTestCompletedEvent*>(duplicate);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->Text.text, event.Text.text);
  EXPECT_STREQ(View(copy->Text), "done");
  Tolm::Delete(duplicate);
}

TEST_F(GameRecordsTest, CompletedEventStoresItsTextAfterSenderAndTarget) {
  auto* event = Tolm::New<GameTestCompletedEvent>(nullptr);
  event->Sender.FromId(4750);
  event->Target.FromId(4751);
  ASSERT_TRUE(event->Text.Resize(9));
  std::memcpy(event->Text.text, "slope ok!", 10);
  const Bytes bytes = StreamTest::WriteBlocks([&](BinaryStream& stream) {
    Serializer s(&stream);
    ASSERT_TRUE(LogicStream::Owned(s, "Event", event));
  });
  Tolm::Delete(event);
  auto read = [&](const Bytes& b, GameTestCompletedEvent*& slot) {
    StreamTest::Reader reader(items, b);
    Serializer s(&reader.stream);
    return LogicStream::Owned(s, "Event", slot);
  };
  GameTestCompletedEvent* back = nullptr;
  ASSERT_TRUE(read(bytes, back));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->Sender.GetId(), 4750u);
  EXPECT_EQ(back->Target.GetId(), 4751u);
  EXPECT_STREQ(View(back->Text), "slope ok!");
  LogicStream::Destroy(back);

  // Damaged copies read or fail, and never leave a half-made event behind.
  std::mt19937 random(9041);
  for (int round = 0; round < 500; ++round) {
    Bytes b = bytes;
    const int edits = 1 + static_cast<int>(random() % 3);
    for (int e = 0; e < edits; ++e) b[random() % b.size()] = static_cast<uint8_t>(random());
    if (random() % 4 == 0) b.resize(random() % b.size());
    GameTestCompletedEvent* slot = nullptr;
    (void)read(b, slot);
    LogicStream::Destroy(slot);
  }
}

// ---- members of neighbouring classes ----

TEST_F(GameRecordsTest, StretchBoneSettersKeepTheDistanceBetweenBothBones) {
  auto* origin = Make<Bone>();
  auto* far = Make<Bone>();
  origin->Position = {0.0f, 0.0f, 0.0f, 1.0f};
  far->Position = {3.0f, 4.0f, 0.0f, 1.0f};
  auto* modifier = Make<StretchBoneModifier>();
  modifier->DistanceToTarget = 1.5f;
  modifier->SetParentBone(origin);
  EXPECT_EQ(modifier->DistanceToTarget, 1.5f);  // no target yet
  // The property write goes through the setter.
  const ClassDescriptor* descriptor = modifier->GetClassInfo();
  const PropertyRecord* target = nullptr;
  for (uint32_t i = 0; i < descriptor->propertyCount; ++i)
    if (descriptor->properties[i].id == StringId("TargetBone")) target = &descriptor->properties[i];
  ASSERT_NE(target, nullptr);
  ASSERT_NE(target->setter, nullptr);
  Bone* value = far;
  target->setter(modifier, &value);
  EXPECT_EQ(modifier->TargetBone, far);
  EXPECT_FLOAT_EQ(modifier->DistanceToTarget, 5.0f);
  modifier->SetTargetBone(nullptr);
  EXPECT_EQ(modifier->TargetBone, nullptr);
  EXPECT_FLOAT_EQ(modifier->DistanceToTarget, 5.0f);
  modifier->SetTargetBone(origin);
  EXPECT_FLOAT_EQ(modifier->DistanceToTarget, 0.0f);
  for (ManagedObject* o : std::initializer_list<ManagedObject*>{modifier, origin, far}) DestroyManagedObject(o);
}

TEST_F(GameRecordsTest, WorldOperatorMakesIndependentUnitSpanElements) {
  auto* op = Make<FXWorldOperator>();
  FXElement* first = op->CreateElement();
  FXElement* second = op->CreateElement();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(first->GetClassID(), FXWorld::kClassId);
  EXPECT_EQ(first->BeginTime, 0.0f);
  EXPECT_EQ(first->EndTime, 1.0f);
  EXPECT_EQ(first->FXProperties.Count(), 0u);
  EXPECT_EQ(first->GetObjectID(), 0u);  // not registered
  first->EndTime = 3.0f;
  EXPECT_EQ(second->EndTime, 1.0f);
  op->Payload = 7;
  op->Element = first;
  FXWorldOperator* copy = CloneOf(*op);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Payload, 7u);
  EXPECT_EQ(copy->Element, first);  // no copy of the element in this scope: the same one
  for (ManagedObject* o : std::initializer_list<ManagedObject*>{copy, op, first, second}) DestroyManagedObject(o);
}

TEST_F(GameRecordsTest, PortalPositionFollowsItsLinkedEntity) {
  auto* portal = Make<WorldTransitionPortal>();
  auto expectPosition = [&](float x, float y, float z) {
    const zovVector3 p = portal->GetLinkedEntityPosition();
    EXPECT_EQ(p.x, x);
    EXPECT_EQ(p.y, y);
    EXPECT_EQ(p.z, z);
  };
  expectPosition(0, 0, 0);  // no entity
  auto* entity = Make<BaseEntity>(4740);
  entity->matrix.SetTranslation({5.0f, -2.0f, 9.0f, 1.0f});
  portal->LinkedEntity.FromObject(entity);
  expectPosition(5.0f, -2.0f, 9.0f);
  portal->LinkedEntity.Reset();
  portal->LinkedEntity.FromId(4740);
  DestroyManagedObject(entity);  // a removed entity
  expectPosition(0, 0, 0);
  DestroyManagedObject(portal);
}

// ---- damaged streams ----

TEST_F(GameRecordsTest, DamagedStreamsFailCleanly) {
  Bytes query;
  Text(query, "SELECT name FROM classes");
  U8(query, 1);
  Bytes classList;
  U32(classList, 2);
  InPlace(classList, ClassInfoRecord::kClassId);
  ClassInfoBytes(classList, "Rider", "Rider", 3);
  InPlace(classList, ClassInfoRecord::kClassId);
  ClassInfoBytes(classList, "Board", "Board", 4);
  Bytes prototype;
  InPlace(prototype, AdvancedQuery::kClassId);
  prototype.insert(prototype.end(), query.begin(), query.end());
  const Bytes tree = Category("Root", 1, {Category("Snow", 2, {Category("Powder", 3)}), Bytes()});
  const Bytes component = ComponentBytes({StressTestBytes(3, 1.0f), Bytes(), StressTestBytes(4, 2.0f)});
  const Bytes stress = StressTestBytes(5, 0.25f);
  Bytes text;
  Text(text, "SELECT count FROM reports");
  const Bytes* sources[] = {&query, &classList, &prototype, &tree, &component, &stress, &text, &text};
  std::mt19937 random(8831);
  for (int round = 0; round < 4000; ++round) {
    const int kind = round % 8;
    Bytes b = *sources[kind];
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) b[random() % b.size()] = static_cast<uint8_t>(random());
    if (random() % 4 == 0) b.resize(random() % b.size());
    ManagedObject* object = nullptr;
    switch (kind) {
      case 0: object = Make<AdvancedQuery>(); break;
      case 1: object = Make<ClassInfos>(); break;
      case 2: object = Make<ObjectTemplate>(); break;
      case 3: object = Make<CategoryList>(); break;
      case 4: object = Make<GameTestComponent>(); break;
      case 5: object = Make<GameTeleportStressTest>(); break;
      case 6: object = Make<Report>(); break;
      default: object = Make<MetricsQuery>(); break;
    }
    ASSERT_NE(object, nullptr);
    if (Read(b, *object)) {
      // What was read clones and frees like anything else.
      Object* copy = object->Clone(nullptr);
      if (auto* managed = dynamic_cast<ManagedObject*>(copy)) DestroyManagedObject(managed);
    }
    LoadingService::ClearQueuedRequests();
    DestroyManagedObject(object);
  }
}

}  // namespace GameRecordsTestFile
