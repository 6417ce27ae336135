// Property paths: ns per path resolve, uncached (Resolve on every read) and cached (the resolved
// accessor reused), beside direct member access to the same float; and one Update of 5,000
// deferred property overrides.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

#include "bench/common/BenchRuntime.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/ManagedObject.h"
#include "engine/managed/ObjectManager.h"
#include "engine/managed/properties/PropertyOverride.h"
#include "engine/managed/properties/paths/PropertyPath.h"
#include "engine/reflection/ClassManager.h"
#include "runtime/tolm/memory/Memory.h"
#include "system/arrays/EngineArray.h"

namespace {

class PathBenchLeaf : public ManagedObject {
  GLS_CLASS(PathBenchLeaf)
  float weight = 0;
};

class PathBenchRoot : public ManagedObject {
  GLS_CLASS(PathBenchRoot)
  EngineArray<PathBenchLeaf*> leaves;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
PropertyRecord kLeafProperties[] = {
    MakeProperty(0x1, "Weight", 0, TypeCode::Kind(ValueKind::Float), offsetof(PathBenchLeaf, weight)),
};
PropertyRecord kRootProperties[] = {
    MakeProperty(0x1, "Leaves", PathBenchLeaf::kClassId, TypeCode::Array(ValueKind::SmallArray, ValueKind::ObjectPtr),
                 offsetof(PathBenchRoot, leaves)),
};
#pragma GCC diagnostic pop

}  // namespace

GLS_REGISTER_CLASS(PathBenchLeaf, ManagedObject, .properties = PropertyTable(kLeafProperties))
GLS_REGISTER_CLASS(PathBenchRoot, ManagedObject, .properties = PropertyTable(kRootProperties))

namespace {

constexpr uint32_t kLeaves = 8;
constexpr uint32_t kOverrides = 5000;

struct Graph {
  Graph() {
    EnsureBenchRuntime();
    ClassManager* classes = ClassManager::GetInstance();
    if (!classes) classes = Tolm::New<ClassManager>(nullptr);
    if (!ObjectManager::GetInstance()) Tolm::New<ObjectManager>(nullptr);
    for (ClassDescriptor* d : {Object::GetStaticDescriptor(), ManagedObject::GetStaticDescriptor(),
                               PathBenchLeaf::GetStaticDescriptor(), PathBenchRoot::GetStaticDescriptor(),
                               PropertyPathNode::GetStaticDescriptor(), PropertyPath::GetStaticDescriptor()})
      if (!classes->FindClass(d->classId)) classes->RegisterClass(d);
    classes->Validate();
    root = static_cast<PathBenchRoot*>(PathBenchRoot::s_descriptor.create(0, nullptr));
    for (uint32_t i = 0; i < kLeaves; ++i) {
      auto* leaf = static_cast<PathBenchLeaf*>(PathBenchLeaf::s_descriptor.create(0, nullptr));
      leaf->weight = static_cast<float>(i);
      root->leaves.PushBack(leaf);
    }
    path.Parse("Leaves[5].Weight");
  }
  PathBenchRoot* root = nullptr;
  PropertyPath path;
};

Graph& TheGraph() {
  static Graph graph;
  return graph;
}

void BM_PathResolveUncached(benchmark::State& state) {
  Graph& g = TheGraph();
  PropertyPathResultArray results;
  float sum = 0;
  for (auto _ : state) {
    results.Release();
    g.path.Resolve(g.root, g.root->GetClassInfo(), results, nullptr, 0, 0);
    float value = 0;
    results[0].accessor.GetValue(&value, results[0].AccessorIndex());
    sum += value;
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_PathResolveUncached);

void BM_PathResolveCached(benchmark::State& state) {
  Graph& g = TheGraph();
  PropertyPathResultArray results;
  g.path.Resolve(g.root, g.root->GetClassInfo(), results, nullptr, 0, 0);
  const PropertyAccessor accessor = results[0].accessor;
  const int32_t index = results[0].AccessorIndex();
  float sum = 0;
  for (auto _ : state) {
    float value = 0;
    accessor.GetValue(&value, index);
    sum += value;
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_PathResolveCached);

// Peer: the same float read through the members themselves.
void BM_PathDirectMember(benchmark::State& state) {
  Graph& g = TheGraph();
  float sum = 0;
  for (auto _ : state) {
    sum += g.root->leaves[5]->weight;
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_PathDirectMember);

// 5,000 deferred writes pending on 5,000 properties of 5,000 owners, applied by one Update.
void BM_OverrideUpdate5000(benchmark::State& state) {
  EnsureBenchRuntime();
  TheGraph();
  PropertyOverrideManager manager(kOverrides);
  std::vector<PathBenchLeaf> leaves(kOverrides);
  std::vector<PropertyOverrideHandle> handles;
  handles.reserve(kOverrides);
  for (PathBenchLeaf& leaf : leaves)
    handles.push_back(manager.BindRecord(&kLeafProperties[0], &leaf, nullptr, -1, false, false));
  float value = 1;
  for (auto _ : state) {
    state.PauseTiming();
    value += 1;
    for (PropertyOverrideHandle& h : handles) h->SetValue(&value);
    state.ResumeTiming();
    manager.UpdateEntries();
  }
  benchmark::DoNotOptimize(leaves.back().weight);
  state.SetItemsProcessed(state.iterations() * kOverrides);
  handles.clear();
  manager.UpdateEntries();
}
BENCHMARK(BM_OverrideUpdate5000)->Unit(benchmark::kMicrosecond);

}  // namespace
