// Entities: add and remove of 10^3 and 10^4 entities through the entity manager (lists that keep
// their order with an index from entry to slot, holes closed in one pass), also with one component
// each in a frame-step list, beside a std::unordered_set of handles; component
// look-up by class (binary search over the class-ordered array, and the id scan) beside a
// std::unordered_map from class id to component; the level-of-detail update of 10^4 entities.
#include <benchmark/benchmark.h>

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bench/common/BenchRuntime.h"
#include "engine/core/Component.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/ObjectFactory.h"
#include "engine/managed/ObjectManager.h"
#include "engine/reflection/ClassManager.h"
#include "engine/world/entities/Entity.h"
#include "engine/world/entities/EntityManager.h"
#include "system/handles/HandleManager.h"

#define BENCH_COMPONENT(Name)        \
  class Name : public Component {    \
    GLS_CLASS(Name)                  \
    Name() = default;                \
  };                                 \
  GLS_REGISTER_CLASS(Name, Component)

BENCH_COMPONENT(BenchComponent0)
BENCH_COMPONENT(BenchComponent1)
BENCH_COMPONENT(BenchComponent2)
BENCH_COMPONENT(BenchComponent3)
BENCH_COMPONENT(BenchComponent4)
BENCH_COMPONENT(BenchComponent5)
BENCH_COMPONENT(BenchComponent6)
BENCH_COMPONENT(BenchComponent7)

namespace {

struct Registry {
  Registry() {
    EnsureBenchRuntime();
    for (ClassDescriptor* d :
         {Object::GetStaticDescriptor(), ManagedObject::GetStaticDescriptor(), ActiveSlots::GetStaticDescriptor(),
          Component::GetStaticDescriptor(), BaseEntity::GetStaticDescriptor(), Entity::GetStaticDescriptor(),
          BoundingVolume::GetStaticDescriptor(), EntityDescriptor::GetStaticDescriptor(),
          BenchComponent0::GetStaticDescriptor(), BenchComponent1::GetStaticDescriptor(),
          BenchComponent2::GetStaticDescriptor(), BenchComponent3::GetStaticDescriptor(),
          BenchComponent4::GetStaticDescriptor(), BenchComponent5::GetStaticDescriptor(),
          BenchComponent6::GetStaticDescriptor(), BenchComponent7::GetStaticDescriptor()})
      classes.RegisterClass(d);
    classes.Validate();
  }
  ClassManager classes;
  ObjectManager objects;
};

Registry& Setup() {
  static Registry registry;
  return registry;
}

std::vector<SharedPtr> MakeEntities(uint32_t n) {
  std::vector<SharedPtr> handles(n);
  for (SharedPtr& handle : handles) handle.FromObject(static_cast<Entity*>(ObjectFactory::Create<Entity>(0, nullptr)));
  HandleManager::Instance().PublishPending();
  return handles;
}

// Add n, then remove them first-added first (the costly order for an order-keeping array).
void BM_EntityManagerAddRemove(benchmark::State& state) {
  Setup();
  const auto handles = MakeEntities(static_cast<uint32_t>(state.range(0)));
  for (auto _ : state) {
    EntityManager manager(nullptr);
    for (const SharedPtr& h : handles) manager.AddEntity(h);
    for (const SharedPtr& h : handles) manager.RemoveEntity(h);
    benchmark::DoNotOptimize(manager.GetEntityCount());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EntityManagerAddRemove)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

class SteppingComponent : public Component {
 public:
  void GetFrameSteps(EngineArray<uint32_t>& steps) const override { steps.PushBack(3); }
};

// The same with every entity's component joining and leaving frame step 3.
void BM_EntityManagerAddRemoveWithSteps(benchmark::State& state) {
  Setup();
  const auto handles = MakeEntities(static_cast<uint32_t>(state.range(0)));
  std::vector<SteppingComponent> components(handles.size());
  for (size_t i = 0; i < handles.size(); ++i) {
    auto* entity = static_cast<Entity*>(static_cast<HandleObject*>(handles[i].Get()));
    entity->Components.PushBack(&components[i]);  // not owned: the entity never destroys it
    components[i].SetOwner(entity);
  }
  for (auto _ : state) {
    EntityManager manager(nullptr);
    for (const SharedPtr& h : handles) manager.AddEntity(h);
    for (const SharedPtr& h : handles) manager.RemoveEntity(h);
    benchmark::DoNotOptimize(manager.GetStepList(3, nullptr));
  }
  for (const SharedPtr& h : handles) {
    auto* entity = static_cast<Entity*>(static_cast<HandleObject*>(h.Get()));
    entity->Components.Reset();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EntityManagerAddRemoveWithSteps)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_PeerUnorderedSetAddRemove(benchmark::State& state) {
  Setup();
  const auto handles = MakeEntities(static_cast<uint32_t>(state.range(0)));
  for (auto _ : state) {
    std::unordered_set<const void*> set;
    for (const SharedPtr& h : handles) set.insert(h.Get());
    for (const SharedPtr& h : handles) set.erase(h.Get());
    benchmark::DoNotOptimize(set.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PeerUnorderedSetAddRemove)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// An entity with two components of each of the eight classes.
struct ComponentSet {
  ComponentSet() {
    Setup();
    Component* (*makers[8])() = {
        [] { return static_cast<Component*>(ObjectFactory::Create<BenchComponent0>(0, nullptr)); },
        [] { return static_cast<Component*>(ObjectFactory::Create<BenchComponent1>(0, nullptr)); },
        [] { return static_cast<Component*>(ObjectFactory::Create<BenchComponent2>(0, nullptr)); },
        [] { return static_cast<Component*>(ObjectFactory::Create<BenchComponent3>(0, nullptr)); },
        [] { return static_cast<Component*>(ObjectFactory::Create<BenchComponent4>(0, nullptr)); },
        [] { return static_cast<Component*>(ObjectFactory::Create<BenchComponent5>(0, nullptr)); },
        [] { return static_cast<Component*>(ObjectFactory::Create<BenchComponent6>(0, nullptr)); },
        [] { return static_cast<Component*>(ObjectFactory::Create<BenchComponent7>(0, nullptr)); },
    };
    for (int copy = 0; copy < 2; ++copy)
      for (auto make : makers) {
        Component* c = make();
        entity.AddComponent(c);
        peer.emplace(c->GetClassID(), c);
      }
  }
  Entity entity;
  std::unordered_multimap<uint32_t, Component*> peer;
  const ClassDescriptor* targets[3] = {BenchComponent1::GetStaticDescriptor(), BenchComponent5::GetStaticDescriptor(),
                                       BenchComponent7::GetStaticDescriptor()};
};

void BM_ComponentLookupByClass(benchmark::State& state) {
  static ComponentSet set;
  uint32_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(set.entity.GetComponentOfClassInfo(set.targets[i++ % 3]));
}
BENCHMARK(BM_ComponentLookupByClass);

void BM_ComponentLookupByClassId(benchmark::State& state) {
  static ComponentSet set;
  uint32_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(set.entity.GetComponentByClassID(set.targets[i++ % 3]->classId));
}
BENCHMARK(BM_ComponentLookupByClassId);

// The cached form the named caches use: one two-byte cache per class, valid while the list keeps
// its version.
void BM_ComponentLookupCached(benchmark::State& state) {
  static ComponentSet set;
  ComponentIndexCache caches[3];
  uint32_t i = 0;
  for (auto _ : state) {
    const uint32_t k = i++ % 3;
    benchmark::DoNotOptimize(caches[k].Get(set.entity, set.targets[k]));
  }
}
BENCHMARK(BM_ComponentLookupCached);

void BM_PeerUnorderedMapLookup(benchmark::State& state) {
  static ComponentSet set;
  uint32_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(set.peer.find(set.targets[i++ % 3]->classId));
}
BENCHMARK(BM_PeerUnorderedMapLookup);

// Distance and level of detail of 10^4 entities spread along a line.
void BM_VisibilityAndLOD(benchmark::State& state) {
  Setup();
  std::vector<Entity> entities(10000);
  for (size_t i = 0; i < entities.size(); ++i) {
    zovMatrix44 m = zovMatrix44::Identity();
    m.SetTranslation(zovVector4(static_cast<float>(i % 30), 0.0f, 0.0f, 1.0f));
    entities[i].SetTransform(m);
  }
  const float viewer[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  for (auto _ : state)
    for (Entity& e : entities) e.UpdateVisibility(viewer);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(entities.size()));
}
BENCHMARK(BM_VisibilityAndLOD)->Unit(benchmark::kMicrosecond);

}  // namespace
