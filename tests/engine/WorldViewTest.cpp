// What a world offers the renderer and the data: its view parameters from the view that shows it,
// the entities inside a frustum, the bounds of its divisions without their directional lights,
// the components of a class over its entities, its display step, its timer, and the visibility
// event seed that broadcasts on its activation listener.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/logic/events/ActivateEvent.h"
#include "engine/logic/LogicStream.h"
#include "engine/world/VisibilityEvent.h"
#include "engine/world/WorldServices.h"
#include "tests/engine/WorldTestSupport.h"

// A component that asks for the viewer's position, of a class of its own.
class ViewProbe : public Component {
  GLS_CLASS(ViewProbe)
  ViewProbe() = default;
  bool NeedsViewerUpdate() const override { return true; }
};
GLS_REGISTER_CLASS(ViewProbe, Component)

namespace WorldViewTestFile {

using namespace WorldTest;

constexpr double kPi = 3.14159265358979323846;

// What the installed renderer answers.
struct Renderer {
  bool shows = false;
  zovMatrix44 camera = zovMatrix44::Identity();
  float fieldOfView = 0.0f;
  const Entity* light = nullptr;
} g_renderer;

bool FindView(const World*, zovMatrix44& camera, float& fieldOfView) {
  if (!g_renderer.shows) return false;
  camera = g_renderer.camera;
  fieldOfView = g_renderer.fieldOfView;
  return true;
}
bool HasDirectionalLight(const Entity* entity) { return entity == g_renderer.light; }

class WorldViewTest : public Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    classes.RegisterClass(ViewProbe::GetStaticDescriptor());
    for (ClassDescriptor* d : {Event::GetStaticDescriptor(), VisibilityEvent::GetStaticDescriptor(),
                               EventSeed::GetStaticDescriptor(), SenderOverrideBroadcastingEventSeed::GetStaticDescriptor(),
                               VisibilityEventSeed::GetStaticDescriptor()})
      classes.RegisterClass(d);
    classes.Validate();
    m_previous = WorldServiceFactory::Get();
    WorldServiceFactory factory = m_previous;
    factory.findView = &FindView;
    factory.hasDirectionalLight = &HasDirectionalLight;
    WorldServiceFactory::Install(factory);
    g_renderer = Renderer();
    worldHandle = Make<World>(&world);
  }
  void TearDown() override {
    worldHandle.Reset();
    entities.clear();
    WorldServiceFactory::Install(m_previous);
    Fixture::TearDown();
  }
  // An entity of the world at the position (with a view probe when asked).
  Entity* Place(float x, float y, float z, bool probe = false) {
    Entity* entity = nullptr;
    entities.push_back(Make<Entity>(&entity));
    zovMatrix44 m = zovMatrix44::Identity();
    m.SetTranslation(zovVector4(x, y, z, 1.0f));
    entity->SetGlobalMatrix(m, false);
    if (probe) {
      EXPECT_TRUE(entity->AddComponent(static_cast<Component*>(ObjectFactory::Create<ViewProbe>(0, nullptr))));
    }
    EXPECT_TRUE(world->GetEntityManager()->AddEntity(entities.back()));
    return entity;
  }

  World* world = nullptr;
  SharedPtr worldHandle;
  std::vector<SharedPtr> entities;

 private:
  WorldServiceFactory m_previous;
};

TEST_F(WorldViewTest, ViewParametersComeFromTheViewThatShowsTheWorld) {
  Entity* viewed = Place(0, 0, 0, true);
  Entity* still = Place(3, 0, 0);
  const float distanceBefore = still->cameraDistanceSquared;

  EXPECT_FALSE(world->UpdateViewParameters()) << "no view shows the world";
  EXPECT_EQ(world->GetGraphicScene()->GetFieldOfView(), 0.0f);
  EXPECT_EQ(world->GetLodScale(), 1.0f);

  g_renderer.shows = true;
  g_renderer.camera.SetTranslation(zovVector4(10.0f, 0.0f, 0.0f, 1.0f));
  g_renderer.fieldOfView = static_cast<float>(kPi / 3);
  ASSERT_TRUE(world->UpdateViewParameters());
  EXPECT_EQ(world->GetGraphicScene()->GetFieldOfView(), g_renderer.fieldOfView);
  const zovVector4& eye = world->GetGraphicScene()->GetView().GetTranslationRow();
  EXPECT_FLOAT_EQ(eye.x, -10.0f) << "the view matrix is the camera transform's inverse";
  EXPECT_NEAR(world->GetLodScale(), 2.414212942123413 * std::tan(kPi / 6), 1e-6);
  EXPECT_FLOAT_EQ(viewed->cameraDistanceSquared, 100.0f) << "view-dependent entities get the camera position";
  EXPECT_EQ(still->cameraDistanceSquared, distanceBefore) << "the others are not view-dependent";
}

TEST_F(WorldViewTest, FrustumKeepsEntitiesNotWhollyOutsideAPlane) {
  // The cube [-10, 10]^3, its planes facing in.
  const zovVector4 planes[6] = {{1, 0, 0, 10}, {-1, 0, 0, 10}, {0, 1, 0, 10}, {0, -1, 0, 10}, {0, 0, 1, 10}, {0, 0, -1, 10}};
  struct Case {
    float x, y, z;
    bool inside;
  };
  const Case cases[] = {
      {0, 0, 0, true}, {10, 0, 0, true} /* on a plane */, {10.5f, 0, 0, false}, {0, 0, -10.5f, false},
      {-9, 9, 9, true}, {0, 11, 0, false},
  };
  std::vector<Entity*> expected;
  for (const Case& c : cases)
    if (Entity* entity = Place(c.x, c.y, c.z); c.inside) expected.push_back(entity);
  for (bool byPosition : {true, false}) {
    EngineArray<Entity*> out;
    world->CollectEntitiesInFrustum(planes, out, byPosition);
    EXPECT_EQ(std::vector<Entity*>(out.begin(), out.end()), expected) << byPosition;
    out.Free();
  }
}

TEST_F(WorldViewTest, BoundsEncloseDivisionEntitiesButNotTheirDirectionalLights) {
  WorldBounds bounds;
  world->ComputeBounds(bounds);
  EXPECT_TRUE(bounds.empty) << "no container";

  WorldDivisionContainer* container = nullptr;
  world->DivisionContainer = Make<WorldDivisionContainer>(&container);
  WorldArea* area = nullptr;
  container->WorldDivisions.PushBack(Make<WorldArea>(&area));
  WorldArea* other = nullptr;
  container->WorldDivisions.PushBack(Make<WorldArea>(&other));
  area->AddEntity(Place(1, 2, 3));
  area->AddEntity(Place(-4, 5, 0));
  g_renderer.light = Place(100, 100, 100);
  other->AddEntity(const_cast<Entity*>(g_renderer.light));
  other->AddEntity(Place(0, 0, -2));

  world->ComputeBounds(bounds);
  ASSERT_FALSE(bounds.empty);
  EXPECT_EQ(bounds.minimum.x, -4.0f);
  EXPECT_EQ(bounds.minimum.y, 0.0f);
  EXPECT_EQ(bounds.minimum.z, -2.0f);
  EXPECT_EQ(bounds.maximum.x, 1.0f);
  EXPECT_EQ(bounds.maximum.y, 5.0f);
  EXPECT_EQ(bounds.maximum.z, 3.0f) << "the light at 100 is left out";
}

TEST_F(WorldViewTest, ComponentsOfAClassAreCollectedEntityByEntity) {
  Entity* first = Place(0, 0, 0, true);
  Place(1, 0, 0);
  Entity* third = Place(2, 0, 0, true);
  ASSERT_TRUE(third->AddComponent(static_cast<Component*>(ObjectFactory::Create<ViewProbe>(0, nullptr))));
  EngineArray<Component*> probes;
  world->ForEachComponentOfClass(ViewProbe::kClassId, probes);
  ASSERT_EQ(probes.Count(), 3u);
  EXPECT_EQ(probes[0], first->Components[0]);
  EXPECT_EQ(probes[1]->GetOwner(), third);
  EXPECT_EQ(probes[2]->GetOwner(), third);
  EngineArray<Component*> none;
  world->ForEachComponentOfClass(World::kClassId, none);
  EXPECT_EQ(none.Count(), 0u);
  probes.Free();
  none.Free();
}

TEST_F(WorldViewTest, DisplayHandsTheSceneOverAndTheTimerStaysOutOfTheList) {
  world->Display();
  world->Display();
  EXPECT_EQ(world->GetGraphicScene()->GetDisplayCount(), 2u);

  const uint32_t listed = TimerList::Count();
  World* second = nullptr;
  SharedPtr secondHandle = Make<World>(&second);
  EXPECT_FALSE(TimerList::Contains(&second->GetTimer()));
  EXPECT_EQ(TimerList::Count(), listed) << "construction leaves the list as it was";
  EXPECT_EQ(second->GetTimer().end, Timer::kNoEnd);
  EXPECT_FALSE(second->GetTimer().IsElapsed());
  secondHandle.Reset();
  HandleManager::Instance().Flush();
  EXPECT_EQ(TimerList::Count(), listed) << "and so does destruction";
}

TEST_F(WorldViewTest, VisibilitySeedBroadcastsHidingEventsOnTheWorldsActivationChannel) {
  VisibilityEventSeed seed;
  seed.Finalize();  // no template: nothing to do
  Event* made = seed.CreateEvent();
  ASSERT_NE(made, nullptr);
  ASSERT_EQ(seed.EventTemplate, made);
  auto* visibility = dynamic_cast<VisibilityEvent*>(made);
  ASSERT_NE(visibility, nullptr);
  EXPECT_EQ(visibility->Action, VisibilityEvent::Hide);
  EXPECT_NE(seed.CreateEvent(), nullptr) << "a second template replaces the first";

  World* other = nullptr;
  SharedPtr otherHandle = Make<World>(&other);
  Channel* mine = seed.GetBroadcastSource(world);
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(mine, &world->GetActivationEventListener()->GetChannel());
  EXPECT_EQ(seed.GetBroadcastSource(world), mine) << "one listener per world, made on first use";
  EXPECT_NE(seed.GetBroadcastSource(other), mine);
  EXPECT_EQ(seed.GetBroadcastSource(nullptr), nullptr);
  Entity* notAWorld = Place(0, 0, 0);
  EXPECT_EQ(seed.GetBroadcastSource(notAWorld), nullptr);

  static_cast<VisibilityEvent*>(seed.EventTemplate)->Action = VisibilityEvent::Show;
  Object* copy = seed.Clone(nullptr);
  auto* seedCopy = dynamic_cast<VisibilityEventSeed*>(copy);
  ASSERT_NE(seedCopy, nullptr);
  ASSERT_NE(seedCopy->EventTemplate, nullptr);
  EXPECT_NE(seedCopy->EventTemplate, seed.EventTemplate);
  EXPECT_EQ(static_cast<VisibilityEvent*>(seedCopy->EventTemplate)->Action, VisibilityEvent::Show);
  LogicStream::Destroy(copy);
}

}  // namespace WorldViewTestFile
