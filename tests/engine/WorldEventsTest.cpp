// World event records, visibility events and points of interest: clones that follow the clone
// scope, stored forms read back, the listener a visibility event reaches.
#include "engine/world/WorldEvents.h"

#include <gtest/gtest.h>

#include "engine/managed/CloneScope.h"
#include "engine/world/PointOfInterest.h"
#include "engine/world/VisibilityEvent.h"
#include "runtime/tolm/memory/Memory.h"
#include "tests/engine/RecordStreamSupport.h"
#include "tests/engine/WorldTestSupport.h"

namespace WorldEventsTestFile {

using namespace WorldTest;
using namespace RecordStream;

class WorldEventsTest : public Fixture {};

template <typename T>
struct Owned {
  T* object = nullptr;
  ~Owned() {
    if (object) Tolm::Delete(object);
  }
};

TEST_F(WorldEventsTest, DivisionLoadingRecordClonedWithItsWorldAndDivisionNamesTheCopies) {
  World* world = nullptr;
  SharedPtr worldHandle = Make<World>(&world);
  WorldArea* area = nullptr;
  SharedPtr areaHandle = Make<WorldArea>(&area);
  WorldDivisionLoadingEvent record;
  record.WorldObject = world;
  record.Sender = area;
  WorldCreatedEvent empty;

  Owned<WorldDivisionLoadingEvent> copy;
  Owned<WorldCreatedEvent> emptyCopy;
  ASSERT_TRUE(CloneScope::Begin());
  copy.object = dynamic_cast<WorldDivisionLoadingEvent*>(record.Clone(nullptr));
  auto* worldCopy = dynamic_cast<World*>(world->Clone(nullptr));
  auto* areaCopy = dynamic_cast<WorldArea*>(area->Clone(nullptr));
  emptyCopy.object = dynamic_cast<WorldCreatedEvent*>(empty.Clone(nullptr));
  CloneScope::End();
  SharedPtr keepWorld, keepArea;
  keepWorld.FromObject(worldCopy);
  keepArea.FromObject(areaCopy);
  ASSERT_NE(copy.object, nullptr);
  ASSERT_TRUE(worldCopy && areaCopy);
  EXPECT_EQ(copy.object->WorldObject, worldCopy);
  EXPECT_EQ(copy.object->Sender, areaCopy);
  ASSERT_NE(emptyCopy.object, nullptr);
  EXPECT_EQ(emptyCopy.object->Sender, nullptr) << "a null pointer stays null";
}

TEST_F(WorldEventsTest, StoredRecordsKeepTheirHandleAndFlag) {
  StreamTest::ItemSource items;
  SharedPtr entity = Make<Entity>();
  objects.RegisterObject(static_cast<ManagedObject*>(static_cast<HandleObject*>(entity.Get())), 0x4411);
  Bytes added;
  U8(added, 3);  // world: null pointer
  U32(added, 0x4411);
  WorldEntityAddedEvent record;
  ASSERT_TRUE(ReadWith(items, added, [&](BufferedReader& r) { return record.SerializeProperties(r); }));
  EXPECT_EQ(record.WorldObject, nullptr);
  EXPECT_EQ(record.EntityHandle.GetId(), 0x4411u);

  Bytes changed;
  U8(changed, 3);
  U8(changed, 3);
  U8(changed, 1);
  EntityAssociatedDivisionChangedEvent association;
  ASSERT_TRUE(ReadWith(items, changed, [&](BufferedReader& r) { return association.SerializeProperties(r); }));
  EXPECT_TRUE(association.IsAdding);
  Bytes badStatus;
  U8(badStatus, 9);
  EXPECT_FALSE(ReadWith(items, badStatus, [&](BufferedReader& r) { return association.SerializeProperties(r); }));
}

TEST_F(WorldEventsTest, VisibilityEventsHideByDefaultAndReachTheirEntitysWorldListener) {
  VisibilityEvent event;
  EXPECT_EQ(event.Action, VisibilityEvent::Hide);
  World* first = nullptr;
  SharedPtr a = Make<World>(&first);
  World* second = nullptr;
  SharedPtr b = Make<World>(&second);
  Entity* one = nullptr;
  SharedPtr e1 = Make<Entity>(&one);
  Entity* two = nullptr;
  SharedPtr e2 = Make<Entity>(&two);
  Entity* outside = nullptr;
  SharedPtr e3 = Make<Entity>(&outside);
  first->GetEntityManager()->AddEntity(e1);
  second->GetEntityManager()->AddEntity(e2);
  EventListener* l1 = event.ResolveReceiver(one);
  EventListener* l2 = event.ResolveReceiver(two);
  ASSERT_NE(l1, nullptr);
  ASSERT_NE(l2, nullptr);
  EXPECT_NE(l1, l2);
  EXPECT_EQ(l1, first->GetActivationEventListener());
  EXPECT_EQ(l2, second->GetActivationEventListener());
  EXPECT_EQ(event.ResolveReceiver(outside), nullptr);

  StreamTest::ItemSource items;
  for (uint32_t action : {0u, 2u, 3u}) {
    Bytes b2;
    U32(b2, 0);
    U32(b2, 0);
    U32(b2, action);
    VisibilityEvent read;
    EXPECT_EQ(ReadWith(items, b2, [&](BufferedReader& r) { return read.SerializeProperties(r); }), action < 3) << action;
    EXPECT_EQ(read.Action, action < 3 ? action : VisibilityEvent::Hide) << action;
  }
  event.Action = VisibilityEvent::Switch;
  Owned<Event> duplicate{event.Duplicate()};
  EXPECT_EQ(static_cast<VisibilityEvent*>(duplicate.object)->Action, VisibilityEvent::Switch);
}

TEST(PointOfInterestTest, CloneKeepsPlaceAndAreaButNotTheSelection) {
  PointOfInterest point;
  point.Position = zovVector4(1, 2, 3, 1);
  point.AreaKind = PointOfInterest::Alley;
  point.Selected = true;
  PointOfInterest copy;
  ASSERT_EQ(point.Clone(&copy), &copy);
  EXPECT_EQ(copy.Position.y, 2.0f);
  EXPECT_EQ(copy.AreaKind, PointOfInterest::Alley);
  EXPECT_FALSE(copy.Selected);

  StreamTest::ItemSource items;
  for (uint32_t area : {1u, 3u}) {
    Bytes b;
    for (float v : {4.0f, 5.0f, 6.0f, 1.0f}) F32(b, v);
    U32(b, area);
    PointOfInterest read;
    EXPECT_EQ(ReadWith(items, b, [&](BufferedReader& r) { return read.SerializeProperties(r); }), area < 3)
        << "the end marker counts the kinds; it is not one";
  }
}

}  // namespace WorldEventsTestFile
