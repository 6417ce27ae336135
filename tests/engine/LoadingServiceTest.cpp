#include "engine/serialization/LoadingService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace LoadingServiceTestFile {

// Clearing empties the queue and gives its storage back; the queue stays usable afterwards.
TEST(LoadingServiceTest, ClearEmptiesTheQueueAndItStaysUsable) {
  LoadingService::ClearQueuedRequests();
  uint32_t first = 0, second = 0;
  for (uint32_t id = 1; id <= 40; ++id) ASSERT_TRUE(LoadingService::QueueLinkRequest(LinkKind_Value, &first, id, 0, 0, 0, 0, 0));
  ASSERT_EQ(LoadingService::GetQueuedRequests().Count(), 40u);

  LoadingService::ClearQueuedRequests();
  EXPECT_EQ(LoadingService::GetQueuedRequests().Count(), 0u);
  EXPECT_EQ(LoadingService::GetQueuedRequests().Capacity(), 0u);
  EXPECT_EQ(LoadingService::ExecuteQueuedLinks(), 0u);

  ASSERT_TRUE(LoadingService::QueueLinkRequest(LinkKind_Value, &second, 7, 0, 0, 0, 0, 0));
  ASSERT_EQ(LoadingService::GetQueuedRequests().Count(), 1u);
  EXPECT_EQ(LoadingService::GetQueuedRequests()[0].objectId, 7u);
  EXPECT_EQ(LoadingService::ExecuteQueuedLinks(), 1u);
  EXPECT_EQ(second, 7u);
  EXPECT_EQ(first, 0u);  // the cleared requests never ran

  LoadingService::ClearQueuedRequests();  // clearing an empty queue is harmless
  EXPECT_EQ(LoadingService::GetQueuedRequests().Count(), 0u);
}

}  // namespace LoadingServiceTestFile
using namespace LoadingServiceTestFile;  // names above stay visible to the rest of this file

// ---- Contexts: saving and loading an object graph ----------------------------------------------

#include <map>
#include <random>
#include <vector>

#include "engine/core/EngineLoading.h"
#include "engine/managed/Diagnostics.h"
#include "runtime/tolm/files/AtomicFile.h"
#include "runtime/tolm/text/Xml.h"
#include "tests/common/TempFolder.h"
#include "engine/managed/ClassRegistration.h"
#include "system/handles/Handle.h"
#include "engine/managed/ManagedObject.h"
#include "engine/managed/ObjectManager.h"
#include "engine/reflection/ClassManager.h"
#include "engine/serialization/Serializer.h"
#include "engine/streams/BinaryStream.h"
#include "engine/streams/DataSource.h"
#include "runtime/tolm/memory/Memory.h"

namespace LoadingGraph {

constexpr uint32_t kValueId = StringId("Value");
constexpr uint32_t kLinkId = StringId("Link");

struct ReadRecord {
  uint32_t id;
  uint32_t level;
};
std::vector<ReadRecord>& Reads() {
  static std::vector<ReadRecord> reads;
  return reads;
}

void U32(Serializer& s, uint32_t id, uint32_t& value) {
  SerializationStream& st = *s.stream;
  if (s.IsReading() && st.IsBlockEnd()) return;
  // The standard property form (id, type, header flag, value), so generic readers can read it too.
  st.OpenBlock("Property");
  uint32_t readId = id;
  st.zovStringID32(readId);
  uint64_t type = uint64_t{TypeCode::Kind(ValueKind::U32)} << 32;
  st.zovStringID64(type);
  uint8_t flag = 0x0B;
  st.zovU8(flag);
  st.zovU32(value);
  st.CloseBlock("Property");
}

// A value, a typed reference to another node resolved through the loading service, and the ids
// written as prerequisites.
class GraphNode : public ManagedObject {
  GLS_CLASS(GraphNode)
  uint32_t value = 0;
  GraphNode* link = nullptr;
  std::vector<uint32_t> prerequisites;
  void Serialize(Serializer& s) override {
    s.state.currentObject = this;
    if (s.IsWriting()) {
      s.BeginObject("GraphNode", kClassId, GetObjectID(), 0);
      for (uint32_t id : prerequisites) s.AddPrerequisite(id);
    }
    U32(s, kValueId, value);
    uint32_t linkId = link ? link->GetObjectID() : 0;
    U32(s, kLinkId, linkId);
    if (linkId != 0)
      LoadingService::AddRequest(LinkKind_TypedPointer, linkId, &link, false, GetObjectID(), GraphNode::kClassId);
    s.EndObject();
    if (s.IsReading()) {
      const LoadingContext* context = LoadingService::GetCurrentContext();
      Reads().push_back({GetObjectID(), context ? context->level : 99u});
    }
  }
};
class OtherNode : public ManagedObject {
  GLS_CLASS(OtherNode)
};
GLS_REGISTER_CLASS(GraphNode, ManagedObject)
GLS_REGISTER_CLASS(OtherNode, ManagedObject)

// The stored objects: what a saving context writes, served back by id as the data source.
class ObjectStore final : public DataSource, public SaveSink {
 public:
  ObjectStore() { m_previous = DataAccess::Detail::ExchangeDataSource(this); }
  ~ObjectStore() override { DataAccess::Detail::ExchangeDataSource(m_previous); }
  bool Store(uint32_t id, const uint8_t* bytes, uint32_t size) override {
    items[id].assign(bytes, bytes + size);
    return true;
  }
  bool StoreStamped(uint32_t id, const uint8_t* bytes, uint32_t size, uint32_t stamp) override {
    stamps[id] = stamp;
    ++writes;
    return Store(id, bytes, size);
  }
  bool GetStoredStamp(uint32_t id, uint32_t* stamp) override {
    auto it = stamps.find(id);
    if (it == stamps.end()) return false;
    *stamp = it->second;
    return true;
  }
  void OnName(uint32_t id, const char* name, uint32_t extra) override { names[id] = {name, extra}; }
  bool ReadObject(uint32_t id, uint8_t** data, uint32_t* size) override {
    ++reads;
    auto it = items.find(id);
    if (it == items.end()) return false;
    *size = static_cast<uint32_t>(it->second.size());
    *data = static_cast<uint8_t*>(Tolm::MemAlloc(*size ? *size : 1));
    if (!*data) return false;
    if (*size) std::memcpy(*data, it->second.data(), *size);
    return true;
  }
  bool HasObject(uint32_t id) override { return items.count(id) != 0; }
  std::map<uint32_t, std::vector<uint8_t>> items;
  std::map<uint32_t, uint32_t> stamps;
  std::map<uint32_t, std::pair<std::string, uint32_t>> names;
  uint32_t reads = 0;
  uint32_t writes = 0;

 private:
  DataSource* m_previous = nullptr;
};

class LoadingContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ObjectManager::GetInstance(), &objects);
    for (ClassDescriptor* d : {Object::GetStaticDescriptor(), ManagedObject::GetStaticDescriptor(),
                               GraphNode::GetStaticDescriptor(), OtherNode::GetStaticDescriptor()})
      classes.RegisterClass(d);
    classes.Validate();
    Reads().clear();
    LoadingService::ResetFailures();
    LoadingService::ClearQueuedRequests();
  }
  void TearDown() override {
    for (ManagedObject* node : made) DestroyManagedObject(node);
    LoadingService::ClearQueuedRequests();
  }
  GraphNode* Node(uint32_t id, uint32_t value, std::vector<uint32_t> prerequisites = {}) {
    auto* node = Tolm::New<GraphNode>(nullptr);
    node->value = value;
    node->prerequisites = std::move(prerequisites);
    objects.RegisterObject(node, id);
    made.push_back(node);
    return node;
  }
  void DestroyAll() {
    for (ManagedObject* node : made) DestroyManagedObject(node);
    made.clear();
  }
  void Save(std::initializer_list<uint32_t> ids, int32_t mode = Serializer::Standard) {
    ASSERT_NE(LoadingService::PushContext(&store, mode), nullptr);
    for (uint32_t id : ids) LoadingService::AddRequest(LinkKind_TypedPointer, id, nullptr, false, 0, 0);
    LoadingService::ProcessRequests();
    EXPECT_EQ(LoadingService::GetCurrentContext(), nullptr);
  }
  template <typename T>
  T* Load(uint32_t id, uint32_t expectedClassId = GraphNode::kClassId) {
    void* result = reinterpret_cast<void*>(uintptr_t{0x1});  // must be overwritten
    EXPECT_NE(LoadingService::PushContext(nullptr), nullptr);
    LoadingService::AddRequest(LinkKind_TypedPointer, id, &result, false, 0, expectedClassId);
    LoadingService::ProcessRequests();
    EXPECT_EQ(LoadingService::GetCurrentContext(), nullptr);
    if (result) {
      auto* object = static_cast<ManagedObject*>(static_cast<Object*>(result));
      if (std::find(made.begin(), made.end(), object) == made.end()) made.push_back(object);
      // What the load brought along is cleaned up with it.
      for (const ReadRecord& r : Reads())
        if (void* o = objects.FindObject(r.id)) {
          auto* m = static_cast<ManagedObject*>(static_cast<Object*>(o));
          if (std::find(made.begin(), made.end(), m) == made.end()) made.push_back(m);
        }
    }
    return static_cast<T*>(static_cast<Object*>(result));
  }

  ClassManager classes;
  ObjectManager objects;
  ObjectStore store;
  std::vector<ManagedObject*> made;
};

// Saved with what it references; read back with its prerequisites first, each on a level deeper
// than the object that needs it, and the reference resolved to the loaded object.
TEST_F(LoadingContextTest, GraphRoundTripsWithPrerequisitesOnDeeperLevels) {
  GraphNode* root = Node(3000, 10, {3002});
  GraphNode* linked = Node(3001, 11);
  Node(3002, 12, {3003});
  Node(3003, 13);
  root->link = linked;
  linked->link = root;  // a cycle: saving ends
  Save({3000, 3002, 3003});
  ASSERT_EQ(store.items.size(), 4u);  // 3001 came along through the reference
  DestroyAll();

  GraphNode* loaded = Load<GraphNode>(3000);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->value, 10u);
  ASSERT_NE(loaded->link, nullptr);
  EXPECT_EQ(loaded->link->value, 11u);
  EXPECT_EQ(loaded->link->link, loaded);
  ASSERT_EQ(Reads().size(), 4u);
  EXPECT_EQ(Reads()[0].id, 3003u);
  EXPECT_EQ(Reads()[0].level, 2u);
  EXPECT_EQ(Reads()[1].id, 3002u);
  EXPECT_EQ(Reads()[1].level, 1u);
  EXPECT_EQ(Reads()[2].id, 3000u);
  EXPECT_EQ(Reads()[2].level, 0u);
  EXPECT_EQ(Reads()[3].id, 3001u);
  EXPECT_EQ(LoadingService::GetFailureCount(), 0u) << LoadingService::GetLastFailure();
}

// A reference to a loaded object is stored at once without touching the data source; a temporary
// id counts as none and clears the target; a missing object clears it and is reported.
TEST_F(LoadingContextTest, ImmediateTemporaryAndMissingReferences) {
  GraphNode* present = Node(3000, 1);
  struct Case {
    uint32_t id;
    void* expected;
    uint32_t failures;
  };
  const Case cases[] = {{3000, present, 0}, {0xF0000010u, nullptr, 1}, {0x7777, nullptr, 1}};
  for (const Case& c : cases) {
    LoadingService::ResetFailures();
    store.reads = 0;
    void* target = reinterpret_cast<void*>(uintptr_t{0x1});
    LoadingService::PushContext(nullptr);
    LoadingService::AddRequest(LinkKind_TypedPointer, c.id, &target, false, 0, GraphNode::kClassId);
    LoadingService::ProcessRequests();
    EXPECT_EQ(target, c.expected) << std::hex << c.id;
    EXPECT_EQ(LoadingService::GetFailureCount(), c.failures) << std::hex << c.id;
    if (c.id == 3000) {
      EXPECT_EQ(store.reads, 0u);
    }
  }
}

// A typed reference to an object of another class is cleared and reported as the wrong class.
TEST_F(LoadingContextTest, WrongClassClearsTheTarget) {
  Node(3000, 1);
  Save({3000});
  DestroyAll();
  EXPECT_EQ(Load<OtherNode>(3000, OtherNode::kClassId), nullptr);
  EXPECT_EQ(LoadingService::GetFailureCount(), 1u);
  EXPECT_NE(std::string(LoadingService::GetLastFailure()).find("reason 2"), std::string::npos);
  if (void* o = objects.FindObject(3000)) made.push_back(static_cast<ManagedObject*>(static_cast<Object*>(o)));
}

// Saving leaves out ids below 2048 unless the serializer runs in the compact mode.
TEST_F(LoadingContextTest, LowIdsAreSavedOnlyInCompactMode) {
  Node(100, 1);
  Save({100});
  EXPECT_TRUE(store.items.empty());
  Save({100}, Serializer::Compact);
  EXPECT_EQ(store.items.count(100), 1u);
}

// A chain of prerequisites deeper than the sixteen levels ends: an object whose prerequisite would
// need a seventeenth level is read without waiting, the prerequisite loads after it on the deepest
// level, the failure is reported, and the whole chain loads.
TEST_F(LoadingContextTest, SeventeenthLevelIsRefused) {
  constexpr uint32_t kChain = 20;
  for (uint32_t i = 0; i < kChain; ++i) Node(4000 + i, i, i + 1 < kChain ? std::vector<uint32_t>{4001 + i} : std::vector<uint32_t>{});
  Save({4000, 4001, 4002, 4003, 4004, 4005, 4006, 4007, 4008, 4009, 4010, 4011, 4012, 4013, 4014, 4015, 4016,
        4017, 4018, 4019});
  ASSERT_EQ(store.items.size(), kChain);
  DestroyAll();
  GraphNode* loaded = Load<GraphNode>(4000);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(Reads().size(), kChain);
  uint32_t deepest = 0;
  for (const ReadRecord& r : Reads()) deepest = std::max(deepest, r.level);
  EXPECT_EQ(deepest, LoadingContext::kLevelCount - 1);
  EXPECT_GE(LoadingService::GetFailureCount(), 1u);
  EXPECT_NE(std::string(LoadingService::GetLastFailure()).find("reason 4"), std::string::npos);
}


// ---- Entry points ----

ManagedObject* Adopt(std::vector<ManagedObject*>& made, ManagedObject* object) {
  if (object && std::find(made.begin(), made.end(), object) == made.end()) made.push_back(object);
  return object;
}

TEST_F(LoadingContextTest, LoadObjectUsesTheSourceOnlyForWhatItHolds) {
  Node(3001, 5);
  Save({3001});
  DestroyAll();
  store.reads = 0;
  EXPECT_EQ(Engine::Loading::LoadObject(0x5555), nullptr);  // not held: no stream made
  EXPECT_EQ(store.reads, 0u);
  auto* loaded = static_cast<GraphNode*>(Adopt(made, Engine::Loading::LoadObject(3001)));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->value, 5u);
  EXPECT_EQ(Engine::Loading::LoadObject(3001), loaded);  // loaded already: nothing read
  EXPECT_EQ(store.reads, 1u);
  uint32_t value = 0;
  EXPECT_TRUE(Engine::Loading::ReadValue(3001, &value));
  EXPECT_NE(value, 0u);  // the stream's first word
  EXPECT_FALSE(Engine::Loading::ReadValue(0x5555, &value));
}

// An object round-trips through a plain and a packed buffer; its reference is loaded from the data
// source when the buffer is read.
TEST_F(LoadingContextTest, BufferRoundTripPlainAndPacked) {
  for (bool packed : {false, true}) {
    GraphNode* root = Node(3000, 21);
    root->link = Node(3001, 22);
    Save({3001});
    uint8_t* buffer = nullptr;
    uint32_t size = 0;
    ASSERT_TRUE(Engine::Loading::SerializeIntoBuffer(root, packed, &buffer, &size));
    EXPECT_EQ(Engine::Loading::IsPackedBuffer(buffer, size), packed);
    EXPECT_EQ(Engine::Loading::LoadFromBufferById(buffer, size, 3000), root);  // exists: not read
    DestroyAll();
    auto* loaded = static_cast<GraphNode*>(Adopt(made, Engine::Loading::LoadFromBuffer(buffer, size)));
    Tolm::MemFree(buffer);
    ASSERT_NE(loaded, nullptr) << packed;
    EXPECT_EQ(loaded->value, 21u);
    ASSERT_NE(loaded->link, nullptr);
    Adopt(made, loaded->link);
    EXPECT_EQ(loaded->link->value, 22u);
    DestroyAll();
    store.items.clear();
  }
  EXPECT_EQ(Engine::Loading::LoadFromBuffer(nullptr, 0), nullptr);
  const uint8_t junk[16] = {1, 2, 3};
  EXPECT_EQ(Engine::Loading::LoadFromBuffer(junk, sizeof junk), nullptr);
}

// Damaged buffers, plain and packed, never crash a load: each gives an object or none, and the
// link requests of a failed read do not stay queued.
TEST_F(LoadingContextTest, DamagedBuffersLoadSafely) {
  GraphNode* root = Node(3000, 21, {3002});
  root->link = Node(3001, 22);
  Save({3001});
  std::vector<uint8_t> originals[2];
  for (bool packed : {false, true}) {
    uint8_t* buffer = nullptr;
    uint32_t size = 0;
    ASSERT_TRUE(Engine::Loading::SerializeIntoBuffer(root, packed, &buffer, &size));
    originals[packed].assign(buffer, buffer + size);
    Tolm::MemFree(buffer);
  }
  DestroyAll();
  std::mt19937 random(2024);
  for (int round = 0; round < 400; ++round) {
    std::vector<uint8_t> bytes = originals[round % 2];
    const int edits = 1 + static_cast<int>(random() % 3);
    for (int e = 0; e < edits && !bytes.empty(); ++e) {
      const size_t at = random() % bytes.size();
      switch (random() % 3) {
        case 0: bytes[at] ^= static_cast<uint8_t>(1u << (random() % 8)); break;
        case 1: bytes.resize(at); break;
        default: bytes[at] = static_cast<uint8_t>(random()); break;
      }
    }
    ManagedObject* loaded = Engine::Loading::LoadFromBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
    EXPECT_EQ(LoadingService::GetQueuedRequests().Count(), 0u);
    EXPECT_EQ(LoadingService::GetCurrentContext(), nullptr);
    if (loaded) Adopt(made, loaded);
    for (uint32_t id : {3000u, 3001u, 3002u})
      if (void* o = objects.FindObject(id)) Adopt(made, static_cast<ManagedObject*>(static_cast<Object*>(o)));
    DestroyAll();
  }
}

TEST(EngineLoadingTest, PackedBufferNeedsTwelveBytesAndTheSignature) {
  uint8_t bytes[12] = {};
  const uint32_t words[2] = {0x57FBAA33u, 0x1004FA99u};
  std::memcpy(bytes + 4, words, sizeof words);
  EXPECT_TRUE(Engine::Loading::IsPackedBuffer(bytes, 12));
  EXPECT_FALSE(Engine::Loading::IsPackedBuffer(bytes, 8));
  bytes[4] ^= 1;
  EXPECT_FALSE(Engine::Loading::IsPackedBuffer(bytes, 12));
}

TEST_F(LoadingContextTest, DataSourceOpensAreCounted) {
  const int32_t handle = Engine::Loading::OpenDataSource("PC", true);
  ASSERT_NE(handle, -1);
  EXPECT_EQ(Engine::Loading::OpenDataSource("PC", true), handle);
  Engine::Loading::CloseDataSource();
  EXPECT_TRUE(Engine::Loading::IsDataSourceOpen());
  Engine::Loading::CloseDataSource();
  EXPECT_FALSE(Engine::Loading::IsDataSourceOpen());
  Engine::Loading::CloseDataSource();  // unmatched: harmless
  EXPECT_TRUE(Engine::Loading::WasDataSourceUsed());
}

// A handle to an object not loaded yet finds nothing, loads it on demand, then finds it.
TEST_F(LoadingContextTest, HandleHelpersLoadOnDemand) {
  Node(3005, 9);
  Save({3005});
  DestroyAll();
  SharedPtr handle;
  handle.FromId(3005);
  EXPECT_EQ(Engine::Loading::GetHandleId(handle), 3005u);
  EXPECT_EQ(Engine::Loading::FindHandleObject(handle), nullptr);
  ManagedObject* loaded = Engine::Loading::LoadHandleObject(handle);
  ASSERT_NE(loaded, nullptr);
  Adopt(made, loaded);
  EXPECT_EQ(Engine::Loading::FindHandleObject(handle), loaded);
  handle.FromId(0);
}

// The description of the object being read is formatted when asked for, and a read puts back
// the description that stood before it, formatted or not.
TEST_F(LoadingContextTest, DescriptionIsFormattedOnDemandAndRestoredAfterARead) {
  LoadingService::SetCurrentObject(nullptr, GraphNode::GetStaticDescriptor(), GraphNode::kClassId, 0xBB8);
  EXPECT_STREQ(LoadingService::GetCurrentDescription(), "Unnamed (GraphNode, 0xbb8)");
  LoadingService::SetCurrentObject("Pipe", nullptr, 0x77, 0x5);
  GraphNode* root = Node(3000, 1);
  root->link = Node(3001, 2);
  uint8_t* buffer = nullptr;
  uint32_t size = 0;
  ASSERT_TRUE(Engine::Loading::SerializeIntoBuffer(root, false, &buffer, &size));
  Save({3001});
  DestroyAll();
  Adopt(made, Engine::Loading::LoadFromBuffer(buffer, size));
  Tolm::MemFree(buffer);
  EXPECT_STREQ(LoadingService::GetCurrentDescription(), "Pipe (0x77, 0x5)");
  LoadingService::DescriptionSnapshot snapshot;
  LoadingService::SaveDescription(snapshot);
  LoadingService::SetCurrentObject("Other", nullptr, 1, 2);
  LoadingService::RestoreDescription(snapshot);
  EXPECT_STREQ(LoadingService::GetCurrentDescription(), "Pipe (0x77, 0x5)");
}

// Names the saved objects "node_<id>" with the extra value 7 and counts what it was told.
class TestNamer : public LoadingNamer {
 public:
  const char* GetName(void* object, uint32_t referencingId, uint32_t* extra) override {
    auto* node = static_cast<GraphNode*>(static_cast<Object*>(object));
    text = "node_" + std::to_string(node->GetObjectID()) + "_from_" + std::to_string(referencingId);
    *extra = 7;
    return text.c_str();
  }
  void ReleaseName(const char* name) override { released += name == text.c_str() ? 1 : 0; }
  void LastContextEnded() override { ++ends; }
  std::string text;
  uint32_t released = 0, ends = 0;
};

// The namer names each saved object (the referencing object's id is handed over), releases each
// name and hears when the last context is gone; the store gets the names and the build stamp.
TEST_F(LoadingContextTest, NamerNamesEverySavedObjectAndStampsAreStored) {
  TestNamer namer;
  LoadingService::SetNamer(&namer);
  GraphNode* root = Node(3000, 1);
  root->link = Node(3001, 2);
  Save({3000});
  LoadingService::SetNamer(nullptr);
  ASSERT_EQ(store.names.size(), 2u);
  EXPECT_EQ(store.names[3000].first, "node_3000_from_0");
  EXPECT_EQ(store.names[3001].first, "node_3001_from_3000");
  EXPECT_EQ(store.names[3001].second, 7u);
  EXPECT_EQ(namer.released, 2u);
  EXPECT_EQ(namer.ends, 1u);
  EXPECT_EQ(store.stamps[3000], Diagnostics::GetBuildStamp());
  EXPECT_EQ(LoadingService::GetBuildStamp(), Diagnostics::GetBuildStamp());
}

// Incremental saving leaves the context for the caller and does not write an object again whose
// stored stamp is the current build's; an older stamp is written over.
TEST_F(LoadingContextTest, IncrementalSaveSkipsObjectsOfThisBuild) {
  Node(3000, 1);
  Node(3001, 2);
  store.stamps[3000] = Diagnostics::GetBuildStamp();
  store.stamps[3001] = Diagnostics::GetBuildStamp() ^ 1u;
  LoadingService::SetIncrementalSave(true);
  ASSERT_NE(LoadingService::PushContext(&store), nullptr);
  LoadingService::AddRequest(LinkKind_TypedPointer, 3000, nullptr, false, 0, 0);
  LoadingService::AddRequest(LinkKind_TypedPointer, 3001, nullptr, false, 0, 0);
  LoadingService::ProcessRequests();
  LoadingService::SetIncrementalSave(false);
  EXPECT_NE(LoadingService::GetCurrentContext(), nullptr);  // still there: the caller pops it
  LoadingService::PopContext();
  EXPECT_EQ(LoadingService::GetCurrentContext(), nullptr);
  EXPECT_EQ(store.items.count(3000), 0u);
  EXPECT_EQ(store.items.count(3001), 1u);
  EXPECT_EQ(store.writes, 1u);
  EXPECT_EQ(store.stamps[3001], Diagnostics::GetBuildStamp());
}

// A small buffer holds the same object as a plain one and loads back; the information at its head
// reads without reading the object, from a plain or packed buffer or by id from the source.
TEST_F(LoadingContextTest, SmallBufferAndObjectInformation) {
  GraphNode* root = Node(3000, 31);
  uint8_t* small = nullptr;
  uint32_t smallSize = 0;
  ASSERT_TRUE(Engine::Loading::SerializeIntoSmallBuffer(root, &small, &smallSize));
  uint8_t* plain = nullptr;
  uint32_t plainSize = 0;
  ASSERT_TRUE(Engine::Loading::SerializeIntoBuffer(root, false, &plain, &plainSize));
  EXPECT_EQ(std::vector<uint8_t>(small, small + smallSize), std::vector<uint8_t>(plain, plain + plainSize));
  uint8_t* packed = nullptr;
  uint32_t packedSize = 0;
  ASSERT_TRUE(Engine::Loading::SerializeIntoBuffer(root, true, &packed, &packedSize));
  Save({3000});
  DestroyAll();

  Engine::Loading::ObjectInfo info;
  for (auto [bytes, size] : {std::pair{small, smallSize}, std::pair{packed, packedSize}}) {
    ASSERT_TRUE(Engine::Loading::ReadObjectInfo(bytes, size, &info));
    EXPECT_EQ(info.classId, GraphNode::kClassId);
    EXPECT_EQ(info.objectId, 3000u);
    EXPECT_EQ(objects.FindObject(3000), nullptr);  // nothing was read beyond the head
  }
  const uint32_t ids[3] = {3000, 3999, 3000};
  Engine::Loading::ObjectInfo infos[3];
  EXPECT_EQ(Engine::Loading::ReadObjectInfos(ids, 3, infos), 2u);
  EXPECT_EQ(infos[0].objectId, 3000u);
  EXPECT_EQ(infos[1].objectId, 0u);
  for (Engine::Loading::ObjectInfo& i : infos) i.Free();
  EXPECT_FALSE(Engine::Loading::ReadObjectInfo(small, 6, &info));  // cut short
  EXPECT_EQ(info.classId, 0u);
  info.Free();

  auto* loaded = static_cast<GraphNode*>(Adopt(made, Engine::Loading::LoadFromBuffer(small, smallSize)));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->value, 31u);
  DestroyAll();
  auto* fromSource = static_cast<GraphNode*>(Adopt(made, Engine::Loading::LoadFromCurrentSource(3000)));
  ASSERT_NE(fromSource, nullptr);
  EXPECT_EQ(fromSource->value, 31u);
  EXPECT_EQ(Engine::Loading::LoadFromCurrentSource(3999), nullptr);
  for (uint8_t* b : {small, plain, packed}) Tolm::MemFree(b);
}

// A file holding one object loads; a missing or damaged one gives false and nothing.
TEST_F(LoadingContextTest, LoadFileReadsOneObject) {
  TempFolder folder("gls-loadfile");
  ASSERT_TRUE(folder.Ok());
  GraphNode* root = Node(3000, 41);
  uint8_t* packed = nullptr;
  uint32_t size = 0;
  ASSERT_TRUE(Engine::Loading::SerializeIntoBuffer(root, true, &packed, &size));
  DestroyAll();
  const std::string good = folder.File("good.bin"), bad = folder.File("bad.bin");
  ASSERT_TRUE(Tolm::ReplaceFileAtomically(good.c_str(), packed, size));
  ASSERT_TRUE(Tolm::ReplaceFileAtomically(bad.c_str(), packed, size / 2));
  Tolm::MemFree(packed);
  ManagedObject* loaded = nullptr;
  ASSERT_TRUE(Engine::Loading::LoadFile(good.c_str(), &loaded));
  Adopt(made, loaded);
  EXPECT_EQ(static_cast<GraphNode*>(loaded)->value, 41u);
  EXPECT_FALSE(Engine::Loading::IsLoadingFile());
  DestroyAll();
  EXPECT_FALSE(Engine::Loading::LoadFile(bad.c_str(), &loaded));
  EXPECT_EQ(loaded, nullptr);
  EXPECT_FALSE(Engine::Loading::LoadFile(folder.File("missing.bin").c_str()));
  EXPECT_EQ(objects.FindObject(3000), nullptr);
}

// The dump of a stored object is well-formed XML naming its properties; nothing of it stays
// registered. A damaged buffer's dump fails and leaves the file that was there as it was.
TEST_F(LoadingContextTest, DumpAsTextWritesXmlAndKeepsOldFilesOnFailure) {
  TempFolder folder("gls-dump");
  ASSERT_TRUE(folder.Ok());
  Node(3000, 51);
  Save({3000});
  DestroyAll();
  const std::string path = folder.File("dump.xml");
  ASSERT_TRUE(Engine::Loading::DumpObjectAsText(3000, path.c_str()));
  EXPECT_EQ(objects.FindObject(3000), nullptr);
  EXPECT_EQ(LoadingService::GetQueuedRequests().Count(), 0u);
  char* text = nullptr;
  size_t length = 0;
  ASSERT_TRUE(Tolm::ReadWholeFile(path.c_str(), &text, &length));
  const std::string xml(text, length);
  Tolm::MemFree(text);
  EXPECT_EQ(xml.rfind("<?xml", 0), 0u) << xml;
  EXPECT_NE(xml.find("</Root>"), std::string::npos);
  EXPECT_NE(xml.find("51"), std::string::npos) << xml;  // the value read went through the dump
  Tolm::XmlDocument parsed;
  EXPECT_TRUE(parsed.LoadBytes(xml.data(), xml.size()));

  const std::vector<uint8_t>& stored = store.items[3000];
  EXPECT_FALSE(Engine::Loading::DumpBufferAsText(stored.data(), 7, path.c_str()));
  EXPECT_FALSE(Engine::Loading::DumpObjectAsText(3999, path.c_str()));
  ASSERT_TRUE(Tolm::ReadWholeFile(path.c_str(), &text, &length));
  EXPECT_EQ(std::string(text, length), xml);
  Tolm::MemFree(text);
}

// Damaged buffers, plain and packed, through the readers that only look: the head information
// and the text dump end with an answer, register nothing and leave no partial file.
TEST_F(LoadingContextTest, DamagedBuffersThroughInformationAndDumpNeverCrash) {
  TempFolder folder("gls-dumpfuzz");
  ASSERT_TRUE(folder.Ok());
  GraphNode* root = Node(3000, 21);
  root->link = Node(3001, 22);
  std::vector<uint8_t> originals[2];
  for (bool packed : {false, true}) {
    uint8_t* buffer = nullptr;
    uint32_t size = 0;
    ASSERT_TRUE(Engine::Loading::SerializeIntoBuffer(root, packed, &buffer, &size));
    originals[packed].assign(buffer, buffer + size);
    Tolm::MemFree(buffer);
  }
  DestroyAll();
  const std::string path = folder.File("dump.xml");
  std::mt19937 random(4242);
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> bytes = originals[round % 2];
    for (int e = 0, n = 1 + static_cast<int>(random() % 3); e < n && !bytes.empty(); ++e) {
      const size_t at = random() % bytes.size();
      if (random() % 4 == 0)
        bytes.resize(at);
      else
        bytes[at] = static_cast<uint8_t>(random());
    }
    const uint32_t size = static_cast<uint32_t>(bytes.size());
    Engine::Loading::ObjectInfo info;
    if (!Engine::Loading::ReadObjectInfo(bytes.data(), size, &info)) {
      EXPECT_EQ(info.name, nullptr);
      EXPECT_EQ(info.versions.Count(), 0u);
    }
    info.Free();
    const bool dumped = Engine::Loading::DumpBufferAsText(bytes.data(), size, path.c_str());
    EXPECT_EQ(Tolm::RegularFileExists(path.c_str()), dumped);
    EXPECT_FALSE(Tolm::RegularFileExists((path + ".part").c_str()));
    if (dumped) Tolm::RemoveFile(path.c_str());
    EXPECT_EQ(objects.FindObject(3000), nullptr);
    EXPECT_EQ(objects.FindObject(3001), nullptr);
    EXPECT_EQ(LoadingService::GetQueuedRequests().Count(), 0u);
  }
}

}  // namespace LoadingGraph
