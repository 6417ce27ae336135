// Writing and reading 10^5 mixed objects (two classes, stored in place under one list object)
// through the serializer, against cereal's binary archive on equivalent structs.
#include <benchmark/benchmark.h>

#include <cstring>
#include <sstream>
#include <vector>

#include "bench/common/BenchRuntime.h"
#include "engine/managed/ManagedObject.h"
#include "engine/managed/ObjectManager.h"
#include "engine/streams/BinaryStream.h"
#include "engine/reflection/ClassManager.h"
#include "engine/streams/DataSource.h"
#include "engine/streams/MemoryStream.h"
#include "engine/serialization/Serializer.h"
#include "runtime/tolm/memory/Allocator.h"
#include "runtime/tolm/memory/Memory.h"
#include "engine/managed/ClassRegistration.h"

#if GLS_HAVE_CEREAL
#include <cereal/archives/binary.hpp>
#include <cereal/types/vector.hpp>
#endif

namespace {

constexpr uint32_t kObjects = 100000;

// One value in a "Property" block (standard mode).
template <typename T, typename Op>
void Property(Serializer& s, uint32_t id, uint32_t typeCode, T& value, Op op) {
  SerializationStream& st = *s.stream;
  if (s.IsReading() && st.IsBlockEnd()) return;
  st.OpenBlock("Property");
  uint32_t readId = id;
  st.zovStringID32(readId);
  uint64_t type = static_cast<uint64_t>(typeCode) << 32;
  st.zovStringID64(type);
  uint8_t flag = 0x0B;
  st.zovU8(flag);
  (st.*op)(value);
  st.CloseBlock("Property");
}

class BenchPoint : public ManagedObject {
  GLS_CLASS(BenchPoint)
  uint32_t id = 0;
  float weight = 0;
  void Serialize(Serializer& s) override {
    s.state.currentObject = this;
    if (s.IsWriting()) s.BeginObject("BenchPoint", kClassId, 0, 0);
    Property(s, StringId("Id"), 0x70000, id, &SerializationStream::zovU32);
    Property(s, StringId("Weight"), 0xA0000, weight, &SerializationStream::zovFloat);
    s.EndObject();
  }
};

class BenchTag : public ManagedObject {
  GLS_CLASS(BenchTag)
  uint16_t code = 0;
  uint8_t flags = 0;
  void Serialize(Serializer& s) override {
    s.state.currentObject = this;
    if (s.IsWriting()) s.BeginObject("BenchTag", kClassId, 0, 0);
    Property(s, StringId("Code"), 0x50000, code, &SerializationStream::zovU16);
    Property(s, StringId("Flags"), 0x30000, flags, &SerializationStream::zovU8);
    s.EndObject();
  }
};

// Holds its objects in place: a count, then each object's class framing.
class BenchList : public ManagedObject {
  GLS_CLASS(BenchList)
  std::vector<ManagedObject*> items;
  ~BenchList() override {
    for (ManagedObject* item : items) DestroyManagedObject(item);
  }
  void Serialize(Serializer& s) override {
    s.state.currentObject = this;
    if (s.IsWriting()) s.BeginObject("BenchList", kClassId, 0, 0);
    SerializationStream& st = *s.stream;
    st.OpenBlock("Property");
    uint32_t count = static_cast<uint32_t>(items.size());
    st.zovU32(count);
    if (s.IsReading()) items.assign(count, nullptr);
    for (ManagedObject*& item : items) {
      Serializer::ObjectState saved = s.state;
      s.state.objectInfoState = 1;
      s.SerializeObject(&item, nullptr);
      s.state = saved;
    }
    st.CloseBlock("Property");
    s.EndObject();
  }
};

GLS_REGISTER_CLASS(BenchPoint, ManagedObject, .flags = 0x08)
GLS_REGISTER_CLASS(BenchTag, ManagedObject, .flags = 0x08)
GLS_REGISTER_CLASS(BenchList, ManagedObject, .flags = 0x08)

struct Registry {
  Registry() {
    EnsureBenchRuntime();
    classes = Tolm::New<ClassManager>(nullptr);
    objects = Tolm::New<ObjectManager>(nullptr);
    for (ClassDescriptor* d : {Object::GetStaticDescriptor(), ManagedObject::GetStaticDescriptor(),
                               BenchPoint::GetStaticDescriptor(), BenchTag::GetStaticDescriptor(),
                               BenchList::GetStaticDescriptor()})
      classes->RegisterClass(d);
    classes->Validate();
  }
  ClassManager* classes;
  ObjectManager* objects;
};

Registry& Classes() {
  static Registry registry;
  return registry;
}

BenchList* MakeList() {
  auto* list = Tolm::New<BenchList>(nullptr);
  list->items.reserve(kObjects);
  for (uint32_t i = 0; i < kObjects; ++i) {
    if (i % 2 == 0) {
      auto* p = Tolm::New<BenchPoint>(nullptr);
      p->id = i;
      p->weight = static_cast<float>(i) * 0.5f;
      list->items.push_back(p);
    } else {
      auto* t = Tolm::New<BenchTag>(nullptr);
      t->code = static_cast<uint16_t>(i);
      t->flags = static_cast<uint8_t>(i);
      list->items.push_back(t);
    }
  }
  return list;
}

// Writes the list into the memory stream, which is closed first: a stream written before keeps
// its buffer, so repeated writes measure the serializer rather than the buffer's first growth.
uint32_t WriteList(BenchList* list, MemoryStream* memory) {
  memory->Close();
  BinaryStream stream;
  stream.SetByteStream(memory, false);
  Serializer s(&stream);
  s.state.currentObject = list;
  s.SerializeHeader(nullptr);
  ManagedObject* slot = list;
  s.SerializeObject(&slot, nullptr);
  s.WritePrerequisites();
  return memory->GetOffset();
}

std::vector<uint8_t> WriteList(BenchList* list) {
  MemoryStream memory(0u, true);
  const uint32_t n = WriteList(list, &memory);
  return std::vector<uint8_t>(memory.GetStart(), memory.GetStart() + n);
}

class BytesSource final : public DataSource {
 public:
  explicit BytesSource(const std::vector<uint8_t>& bytes) : m_bytes(bytes), m_scope(this) { ownsBuffers = false; }
  bool ReadObject(uint32_t, uint8_t** data, uint32_t* size) override {
    *data = const_cast<uint8_t*>(m_bytes.data());
    *size = static_cast<uint32_t>(m_bytes.size());
    return true;
  }

 private:
  const std::vector<uint8_t>& m_bytes;
  ScopedDataSource m_scope;
};

void BM_SerializerWrite(benchmark::State& state) {
  Classes();
  BenchList* list = MakeList();
  MemoryStream memory(0u, true);
  size_t bytes = WriteList(list, &memory);  // sizes the buffer outside the timing
  for (auto _ : state) {
    bytes = WriteList(list, &memory);
    benchmark::DoNotOptimize(memory.GetStart());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["bytes/object"] = static_cast<double>(bytes) / kObjects;
  DestroyManagedObject(list);
}
BENCHMARK(BM_SerializerWrite)->Unit(benchmark::kMillisecond);

void BM_SerializerRead(benchmark::State& state) {
  Classes();
  BenchList* list = MakeList();
  const std::vector<uint8_t> bytes = WriteList(list);
  DestroyManagedObject(list);
  BytesSource source(bytes);
  Tolm::Allocator* heap = Tolm::GetMainHeap();
  double liveBlocks = 0;
  for (auto _ : state) {
    BinaryStream stream;
    stream.SetByteStream(Tolm::New<MemoryStream>(nullptr, 1u, false), true);
    Serializer s(&stream);
    s.SerializeHeader(nullptr);
    const uint32_t before = heap ? heap->GetLiveCount() : 0;
    ManagedObject* slot = nullptr;
    s.SerializeObject(&slot, nullptr);
    liveBlocks = heap ? static_cast<double>(heap->GetLiveCount() - before) : 0;
    state.PauseTiming();
    DestroyManagedObject(slot);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.counters["heap blocks/object"] = liveBlocks / kObjects;
}
BENCHMARK(BM_SerializerRead)->Unit(benchmark::kMillisecond);

#if GLS_HAVE_CEREAL
struct CerealPoint {
  uint32_t id = 0;
  float weight = 0;
  template <class A>
  void serialize(A& a) {
    a(id, weight);
  }
};
struct CerealTag {
  uint16_t code = 0;
  uint8_t flags = 0;
  template <class A>
  void serialize(A& a) {
    a(code, flags);
  }
};
struct CerealList {
  std::vector<CerealPoint> points;
  std::vector<CerealTag> tags;
  template <class A>
  void serialize(A& a) {
    a(points, tags);
  }
};

CerealList MakeCerealList() {
  CerealList list;
  for (uint32_t i = 0; i < kObjects; ++i) {
    if (i % 2 == 0)
      list.points.push_back({i, static_cast<float>(i) * 0.5f});
    else
      list.tags.push_back({static_cast<uint16_t>(i), static_cast<uint8_t>(i)});
  }
  return list;
}

void BM_CerealWrite(benchmark::State& state) {
  CerealList list = MakeCerealList();
  size_t bytes = 0;
  for (auto _ : state) {
    std::ostringstream out;
    {
      cereal::BinaryOutputArchive archive(out);
      archive(list);
    }
    bytes = out.str().size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["bytes/object"] = static_cast<double>(bytes) / kObjects;
}
BENCHMARK(BM_CerealWrite)->Unit(benchmark::kMillisecond);

void BM_CerealRead(benchmark::State& state) {
  CerealList list = MakeCerealList();
  std::ostringstream out;
  {
    cereal::BinaryOutputArchive archive(out);
    archive(list);
  }
  const std::string bytes = out.str();
  for (auto _ : state) {
    std::istringstream in(bytes);
    CerealList read;
    cereal::BinaryInputArchive archive(in);
    archive(read);
    benchmark::DoNotOptimize(read.points.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_CerealRead)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
