// Portal components and switching planes: plane defaults and corner rules, the phantom's attach
// and detach, who stands in a plane and when it counts as facing, and the portal events.
#include "engine/world/streaming/PortalComponent.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/logic/EventQueue.h"
#include "engine/world/streaming/PortalEvents.h"
#include "platform/physics/PhysicsWorld.h"
#include "tests/engine/WorldTestSupport.h"

namespace PortalComponentTestFile {

using namespace WorldTest;

// Records the portal channel's events.
class PortalEventLog : public EventListener {
 public:
  PortalEventLog() {
    m_portal.Bind(this, &PortalEventLog::OnPortal);
    m_plane.Bind(this, &PortalEventLog::OnPlane);
    AddHandler(&m_portal);
    AddHandler(&m_plane);
  }
  ~PortalEventLog() override {
    RemoveHandler(&m_portal);
    RemoveHandler(&m_plane);
  }
  struct Entry {
    PortalComponent* portal;
    uint32_t collider;
    bool entering;
  };
  std::vector<Entry> portals;
  std::vector<std::pair<const PortalSwitchingPlane*, bool>> planes;

 private:
  void OnPortal(Event* e) {
    auto* p = static_cast<PortalEvent*>(e);
    portals.push_back({p->Portal, p->Collider.GetId(), p->IsEntering});
  }
  void OnPlane(Event* e) {
    auto* p = static_cast<PortalSwitchPlaneEvent*>(e);
    planes.push_back({p->Plane, p->FacingPlane});
  }
  BoundEventFunctor<StringId("PortalEvent"), PortalEventLog> m_portal;
  BoundEventFunctor<StringId("PortalSwitchPlaneEvent"), PortalEventLog> m_plane;
};

class PortalComponentTest : public Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    for (ClassDescriptor* d : {ZoneComponent::GetStaticDescriptor(), PortalComponent::GetStaticDescriptor()})
      classes.RegisterClass(d);
    classes.Validate();
    worldHandle = Make<World>(&world);
    ownerHandle = Make<Entity>(&owner);
    zovMatrix44 m = zovMatrix44::Identity();
    m.SetTranslation(zovVector4{100.0f, 0.0f, 0.0f, 0.0f});
    owner->SetGlobalMatrix(m, false);
    portalHandle = Make<PortalComponent>(&portal);
    portal->SetOwner(owner);
    portal->SetActiveFlag(true);
    riderHandle = Make<Entity>(&rider);
    log = Tolm::New<PortalEventLog>(nullptr);
    logHandle.FromObject(log);
    log->Subscribe(PortalChannels::GetPortalChannel());
    ASSERT_EQ(PortalChannels::GetPortalChannel()->GetSubscriberCount(), 1u) << "an earlier test left a subscriber";
  }
  void TearDown() override {
    // Before the handle goes: a finalized listener can no longer be found in the channel.
    log->Unsubscribe(PortalChannels::GetPortalChannel());
    logHandle.Reset();
    portalHandle.Reset();
    riderHandle.Reset();
    ownerHandle.Reset();
    worldHandle.Reset();
    Fixture::TearDown();
  }
  // Places the rider at world (x, y, z) with its Y axis as given.
  void PlaceRider(float x, float y, float z, const zovVector4& up = zovVector4{0.0f, 1.0f, 0.0f, 0.0f}) {
    zovMatrix44 m = zovMatrix44::Identity();
    m.SetRow(1, up);
    m.SetTranslation(zovVector4{x, y, z, 0.0f});
    rider->SetGlobalMatrix(m, false);
  }
  World* world = nullptr;
  SharedPtr worldHandle;
  Entity* owner = nullptr;
  SharedPtr ownerHandle;
  PortalComponent* portal = nullptr;
  SharedPtr portalHandle;
  Entity* rider = nullptr;
  SharedPtr riderHandle;
  PortalEventLog* log = nullptr;
  SharedPtr logHandle;
};

TEST_F(PortalComponentTest, PlanesJoinTheRegistryWithPlaneDefaultsAndLeaveIt) {
  const uint32_t before = PortalPlaneRegistry::GetCount();
  std::vector<const PortalSwitchingPlane*> order;
  {
    PortalSwitchingPlane a, b;
    EXPECT_EQ(PortalPlaneRegistry::GetCount(), before + 2);
    PortalPlaneRegistry::ForEach([&](const PortalSwitchingPlane& p) { order.push_back(&p); });
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order[order.size() - 2], &a) << "construction order";
    EXPECT_EQ(order.back(), &b);
    EXPECT_EQ(a.PlaneShape.Activation, ZoneShape::ZoneActivationTypePlane);
    EXPECT_FLOAT_EQ(a.PlaneShape.Min.x, -5.0f);
    EXPECT_FLOAT_EQ(a.PlaneShape.Min.y, 0.01f);
    EXPECT_FLOAT_EQ(a.PlaneShape.Max.z, 5.0f);
  }
  EXPECT_EQ(PortalPlaneRegistry::GetCount(), before);
}

TEST_F(PortalComponentTest, PlaneCornerSettersKeepTheCornersAtLeastOneApart) {
  struct Case {
    const char* name;
    bool max;
    zovVector4 corner;
    float x, z;  // the corner afterwards
  };
  const Case cases[] = {
      {"both axes move", false, {-2.0f, 0.0f, -3.0f, 0.0f}, -2.0f, -3.0f},
      {"X too close, Z moves", false, {4.5f, 0.0f, 0.0f, 0.0f}, -5.0f, 0.0f},
      {"exactly one apart", true, {-4.0f, 0.0f, -4.0f, 0.0f}, -4.0f, -4.0f},
      {"past the other corner", true, {-6.0f, 0.0f, 7.0f, 0.0f}, 5.0f, 7.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PortalSwitchingPlane plane;
    if (c.max) {
      plane.PlaneShape.SetMaxCorner(c.corner);
      EXPECT_FLOAT_EQ(plane.PlaneShape.Max.x, c.x);
      EXPECT_FLOAT_EQ(plane.PlaneShape.Max.z, c.z);
    } else {
      plane.PlaneShape.SetMinCorner(c.corner);
      EXPECT_FLOAT_EQ(plane.PlaneShape.Min.x, c.x);
      EXPECT_FLOAT_EQ(plane.PlaneShape.Min.z, c.z);
    }
  }
  ZoneShape box;
  EXPECT_FALSE(box.SetMinCorner(zovVector4{-9.0f, -9.0f, -9.0f, 0.0f})) << "box shapes have no corner setters";
  EXPECT_FLOAT_EQ(box.Min.x, -0.5f);
}

TEST_F(PortalComponentTest, AttachGivesEachPlaneAWidenedLayerFourPhantomAndDetachTakesThemBack) {
  const uint32_t live = Platform::GetLivePhantomCount();
  portal->AddToPhysicsWorld(world);
  for (PortalSwitchingPlane* plane : {&portal->LeftPlane, &portal->RightPlane}) {
    EXPECT_EQ(plane->GetOwningEntity(), owner);
    Platform::AabbPhantom* phantom = plane->GetPhantom();
    ASSERT_NE(phantom, nullptr);
    EXPECT_EQ(phantom->GetWorld(), world->GetPhysicsWorld());
    EXPECT_EQ(phantom->GetCollisionFilter() & 0x1Fu, 4u);
    EXPECT_FLOAT_EQ(phantom->GetMin()[0], 100.0f - 5.2f) << "in the owner's frame, widened on X";
    EXPECT_FLOAT_EQ(phantom->GetMax()[2], 5.2f) << "widened on Z";
    EXPECT_FLOAT_EQ(phantom->GetMin()[1], 0.01f) << "Y unchanged";
  }
  EXPECT_EQ(world->GetPhysicsWorld()->GetPhantoms().size(), 2u);
  EXPECT_EQ(PortalComponent::GetAttachedCount(), 1u);

  // An occupant when the portal goes: the planes go first, then the zone lets the occupant leave.
  portal->ReportOccupant(rider, true);
  ASSERT_EQ(log->portals.size(), 1u);
  EXPECT_TRUE(portal->IsEntered());
  portal->RemoveFromPhysicsWorld(world);
  EXPECT_TRUE(world->GetPhysicsWorld()->GetPhantoms().empty());
  EXPECT_EQ(Platform::GetLivePhantomCount(), live);
  EXPECT_EQ(portal->LeftPlane.GetOwningEntity(), nullptr);
  EXPECT_EQ(portal->RightPlane.GetOwningEntity(), nullptr);
  EXPECT_EQ(PortalComponent::GetAttachedCount(), 0u);
  ASSERT_EQ(log->portals.size(), 2u);
  EXPECT_EQ(log->portals[1].portal, portal);
  EXPECT_EQ(log->portals[1].collider, riderHandle.GetId());
  EXPECT_FALSE(log->portals[1].entering);
  EXPECT_FALSE(portal->IsEntered());
}

TEST_F(PortalComponentTest, PhantomOverlapsAndWorldMembershipAreKeptOnce) {
  portal->AddToPhysicsWorld(world);
  Platform::AabbPhantom* phantom = portal->RightPlane.GetPhantom();
  ASSERT_NE(phantom, nullptr);
  EXPECT_FALSE(Platform::AddPhantom(*world->GetPhysicsWorld(), phantom)) << "already in a world";
  portal->AddToPhysicsWorld(world);  // attached again: same phantoms, still listed once
  EXPECT_EQ(portal->RightPlane.GetPhantom(), phantom);
  EXPECT_EQ(world->GetPhysicsWorld()->GetPhantoms().size(), 2u);
  PlaceRider(100.0f, 0.0f, 0.0f);
  phantom->ReportOverlap(rider, true);
  phantom->ReportOverlap(rider, true);
  EXPECT_EQ(phantom->GetOverlapping().size(), 1u);
  portal->Refresh();
  EXPECT_EQ(log->planes.size(), 1u) << "one event per entity per frame";
  phantom->ReportOverlap(rider, false);
  log->planes.clear();
  portal->Refresh();
  EXPECT_TRUE(log->planes.empty());
  EXPECT_FALSE(portal->RightPlane.IsInside());
  portal->RemoveFromPhysicsWorld(world);
}

TEST_F(PortalComponentTest, StandingInAPlaneSendsOneEventPerFrameAndFacingNeedsATilt) {
  portal->AddToPhysicsWorld(world);
  portal->LeftPlane.GetPhantom()->ReportOverlap(rider, true);
  struct Case {
    const char* name;
    zovVector4 up;
    float x;
    bool event;
    bool facing;
  };
  const float s = 0.70710678f;
  const Case cases[] = {
      {"upright: d = 1 is not facing", {0.0f, 1.0f, 0.0f, 0.0f}, 100.0f, true, false},
      {"lying: d = 0 is not facing", {1.0f, 0.0f, 0.0f, 0.0f}, 100.0f, true, false},
      {"tilted: 0 < d < 1 is facing", {s, s, 0.0f, 0.0f}, 100.0f, true, true},
      {"overlapping but outside the rectangle", {0.0f, 1.0f, 0.0f, 0.0f}, 106.0f, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlaceRider(c.x, 0.0f, 1.0f, c.up);
    log->planes.clear();
    portal->Refresh();
    ASSERT_EQ(log->planes.size(), c.event ? 1u : 0u);
    EXPECT_EQ(portal->LeftPlane.IsInside(), c.event);
    if (c.event) {
      EXPECT_EQ(log->planes[0].first, &portal->LeftPlane);
      EXPECT_EQ(log->planes[0].second, c.facing);
    }
  }
  // An inactive portal's planes stay silent.
  PlaceRider(100.0f, 0.0f, 0.0f);
  log->planes.clear();
  portal->SetActiveFlag(false);
  portal->Refresh();
  EXPECT_TRUE(log->planes.empty());
  portal->RemoveFromPhysicsWorld(world);
}

TEST_F(PortalComponentTest, CloneCopiesPlanesIntoPlanesOfItsOwn) {
  portal->LeftPlane.DivisionID = 4;
  portal->RightPlane.DivisionID = 5;
  portal->RightPlane.PlaneShape.Max.x = 9.0f;
  const uint32_t before = PortalPlaneRegistry::GetCount();
  auto* copy = dynamic_cast<PortalComponent*>(portal->Clone(nullptr));
  ASSERT_NE(copy, nullptr);
  SharedPtr copyHandle;
  copyHandle.FromObject(copy);
  EXPECT_EQ(copy->LeftPlane.DivisionID, 4u);
  EXPECT_EQ(copy->RightPlane.DivisionID, 5u);
  EXPECT_FLOAT_EQ(copy->RightPlane.PlaneShape.Max.x, 9.0f);
  EXPECT_EQ(PortalPlaneRegistry::GetCount(), before + 2) << "the copy's planes are registered";
  EXPECT_EQ(copy->LeftPlane.GetPhantom(), nullptr);
}

}  // namespace PortalComponentTestFile
