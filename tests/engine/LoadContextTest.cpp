// Entries listing several cross-referencing objects, read by the engine's link-request step
// directly and through the loading thread.
#include "engine/data/loading/LoadContext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/core/Engine.h"
#include "engine/core/LinkedEntryReader.h"
#include "engine/data/loading/LoadingThread.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/serialization/UnexpectedProperties.h"
#include "engine/serialization/values/DynamicPropertySet.h"
#include "engine/serialization/values/GenericObject.h"
#include "engine/streams/DataSource.h"
#include "engine/streams/MemoryByteStream.h"
#include "runtime/tolm/memory/Memory.h"
#include "system/handles/Handle.h"
#include "system/handles/HandleManager.h"
#include "tests/engine/InitializerTestSupport.h"
#include "tests/engine/SerializerTestSupport.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace LoadContextTestFile {
std::vector<std::string> g_initLog;
std::set<void*> g_liveNodes;
InitializerLevel g_linkedLevel{InitializerLevel::kUnregistered, 4};  // runs in stage 3
InitializerLevel g_readyLevel{InitializerLevel::kUnregistered, 2};   // runs in stage 4

// Fields: u32 value, an object pointer, an owning handle. Queues one initializer per stage.
class LinkNode : public ManagedObject {
  GLS_CLASS(LinkNode)
  LinkNode() { g_liveNodes.insert(this); }
  ~LinkNode() override { g_liveNodes.erase(this); }
  uint32_t value = 0;
  void* next = nullptr;
  SharedPtr other;

  bool SerializeProperties(BufferedReader& reader) override {
    if (!reader.ReadU32(value) || !BinaryReader::ReadObjectPointer(&next, reader, 0) ||
        !BinaryReader::ReadHandle(other, reader, 0))
      return false;
    if (auto* context = static_cast<LoadContext*>(reader.context)) {
      context->initializers.Enqueue<&LinkNode::Linked>(g_linkedLevel, this, Initializer::kModeRead);
      context->initializers.Enqueue<&LinkNode::Ready>(g_readyLevel, this, Initializer::kModeRead);
    }
    return true;
  }
  void Linked(uint32_t, const InitializerLevel* const*) { g_initLog.push_back("linked " + std::to_string(value)); }
  void Ready(uint32_t, const InitializerLevel* const*) { g_initLog.push_back("ready " + std::to_string(value)); }
};

GLS_REGISTER_CLASS(LinkNode, ManagedObject)


constexpr uint32_t kA = 0x7100, kB = 0x7101, kC = 0x7102, kAbsent = 0x7999;

struct Bytes {
  std::vector<uint8_t> data;
  Bytes& U8(uint8_t v) {
    data.push_back(v);
    return *this;
  }
  Bytes& U16(uint16_t v) { return Raw(&v, 2); }
  Bytes& U32(uint32_t v) { return Raw(&v, 4); }
  Bytes& Raw(const void* p, size_t n) {
    data.insert(data.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    return *this;
  }
  Bytes& Append(const Bytes& other) { return Raw(other.data.data(), other.data.size()); }
};

// The object's data: class id, object id, value, pointer (status, id), handle id.
Bytes NodeData(uint32_t id, uint32_t value, uint8_t status, uint32_t pointerId, uint32_t handleId) {
  Bytes b;
  b.U32(LinkNode::kClassId).U32(id).U32(value).U8(status);
  if (status == BinaryReader::kObjectId || status == BinaryReader::kId) b.U32(pointerId);
  b.U32(handleId);
  return b;
}

// A record: unused word, data size, two skipped bytes, a description, then the data.
Bytes Record(const Bytes& data, const char* description) {
  Bytes b;
  b.U32(0).U32(static_cast<uint32_t>(data.data.size())).U32(2).U8(0xEE).U8(0xEE);
  if (description) {
    b.U8(1).U32(static_cast<uint32_t>(strlen(description))).Raw(description, strlen(description) + 1);
  } else {
    b.U8(0);
  }
  return b.Append(data);
}

// A points forward to C and holds a handle to an absent id; B points back to A and holds A; C has
// neither. `present` is listed too and is in memory already, so its bytes are skipped.
Bytes ThreeObjectEntry(uint32_t present = 0) {
  const Bytes a = Record(NodeData(kA, 1, BinaryReader::kId, kC, kAbsent), "first");
  const Bytes b = Record(NodeData(kB, 2, BinaryReader::kObjectId, kA, kA), nullptr);
  const Bytes c = Record(NodeData(kC, 3, BinaryReader::kNull, 0, 0), "third");
  Bytes skipped;
  skipped.U32(0xDEADBEEF).U32(0xDEADBEEF);
  Bytes out;
  out.U16(present ? 4 : 3);
  out.U32(kA).U32(static_cast<uint32_t>(a.data.size()));
  if (present) out.U32(present).U32(static_cast<uint32_t>(skipped.data.size()));
  out.U32(kB).U32(static_cast<uint32_t>(b.data.size()));
  out.U32(kC).U32(static_cast<uint32_t>(c.data.size()));
  out.Append(a);
  if (present) out.Append(skipped);
  return out.Append(b).Append(c);
}

class EntrySource final : public DataSource {
 public:
  EntrySource() { m_previous = DataAccess::Detail::ExchangeDataSource(this); }
  ~EntrySource() override { DataAccess::Detail::ExchangeDataSource(m_previous); }
  bool ReadObject(uint32_t id, uint8_t** data, uint32_t* size) override {
    if (id != entryId) return false;
    *size = static_cast<uint32_t>(entry.size());
    *data = static_cast<uint8_t*>(Tolm::MemAlloc(entry.size()));
    if (!*data) return false;
    memcpy(*data, entry.data(), entry.size());
    return true;
  }
  uint32_t entryId = 0;
  std::vector<uint8_t> entry;

 private:
  DataSource* m_previous;
};

class LoadContextTest : public SerializerTest::Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    classes.RegisterClass(LinkNode::GetStaticDescriptor());
    classes.Validate();
    Initializer::RegisterStandardLevels();
    Initializer::RegisterLevel(g_linkedLevel);
    Initializer::RegisterLevel(g_readyLevel);
    g_initLog.clear();
  }
  void TearDown() override {
    while (!g_liveNodes.empty()) DestroyManagedObject(static_cast<LinkNode*>(*g_liveNodes.begin()));
    HandleManager::Instance().Flush();
  }
  // Reads the entry; the context stays for inspection.
  bool Load(const std::vector<uint8_t>& bytes, LoadContext& context) {
    MemoryByteStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    context.SetStream(&stream);
    if (!ReadLinkHeader(context, stream)) return false;
    return Engine::ExecuteLinkRequests(context);
  }
  LinkNode* Node(uint32_t id) { return static_cast<LinkNode*>(objects.FindObject(id)); }
  SavedInitializerLevels savedLevels;  // the two extra levels go again after each test
};

TEST_F(LoadContextTest, ThreeCrossReferencingObjectsLinkAndInitialiseInStages) {
  LoadContext context;
  ASSERT_TRUE(Load(ThreeObjectEntry().data, context));
  LinkNode *a = Node(kA), *b = Node(kB), *c = Node(kC);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->next, c) << "a pointer to a later object is fixed up after every object is read";
  EXPECT_EQ(b->next, a);
  EXPECT_EQ(c->next, nullptr);
  EXPECT_EQ(a->other.GetRecord(), HandleManager::Instance().GetOrCreateRecord(kAbsent));
  EXPECT_EQ(b->other.GetIfLoaded(), static_cast<HandleObject*>(a));
  ASSERT_EQ(context.linkRequests.Count(), 1u) << "only the absent id becomes a link request";
  EXPECT_EQ(context.linkRequests[0].objectId, kAbsent);
  EXPECT_EQ(context.linkRequests[0].slot, nullptr);
  // Each stage runs its level last-in-first-out; stage 3 wholly before stage 4.
  EXPECT_EQ(g_initLog, (std::vector<std::string>{"linked 3", "linked 2", "linked 1", "ready 3", "ready 2", "ready 1"}));
  EXPECT_EQ(context.fixups.Count(), 0u);
  EXPECT_EQ(context.pending.Count(), 0u);
  EXPECT_EQ(context.GetStream(), nullptr);
}

TEST_F(LoadContextTest, ObjectsInMemoryAreSkippedAndEmptyListsStillRunBothStages) {
  auto* present = Tolm::New<LinkNode>(nullptr);
  present->value = 9;
  objects.RegisterObject(present, 0x7050);
  HandleRecord* record = HandleManager::Instance().GetOrCreateRecord(0x7050, present);
  ASSERT_NE(record, nullptr);
  {
    LoadContext context;
    ASSERT_TRUE(Load(ThreeObjectEntry(0x7050).data, context));
    EXPECT_EQ(present->value, 9u);
    ASSERT_NE(Node(kC), nullptr) << "objects after the skipped one are read in place";
    EXPECT_EQ(Node(kA)->next, Node(kC));
  }
  g_initLog.clear();
  LoadContext empty;
  std::vector<uint8_t> none = {0, 0};
  ASSERT_TRUE(Load(none, empty));
  EXPECT_EQ(empty.objects.Count(), 0u);
}

TEST_F(LoadContextTest, MalformedReferencesAndLengthsAreErrors) {
  struct Case {
    const char* name;
    Bytes data;
  };
  Bytes badStatus = NodeData(kA, 1, 7, 0, 0);
  Bytes badClass;
  badClass.U32(0x12345678).U32(kA).U32(1).U8(3).U32(0);
  Bytes deep;  // nine objects each embedded in the previous one's pointer
  for (uint32_t i = 0; i < 9; ++i) deep.U32(LinkNode::kClassId).U32(0).U32(i).U8(BinaryReader::kEmbedded);
  const Case cases[] = {{"unknown status byte", badStatus}, {"unknown class", badClass}, {"nested too deep", deep}};
  for (const Case& c : cases) {
    Bytes entry;
    const Bytes record = Record(c.data, nullptr);
    entry.U16(1).U32(kA).U32(static_cast<uint32_t>(record.data.size())).Append(record);
    LoadContext context;
    EXPECT_FALSE(Load(entry.data, context)) << c.name;
    EXPECT_EQ(objects.FindObject(kA) != nullptr && c.name == std::string("unknown class"), false) << c.name;
    TearDown();
  }
  // A description whose length runs past the data, or past the text limit, is refused.
  for (uint32_t length : {64u, 0xFFFFFFFFu}) {
    Bytes entry;
    entry.U16(1).U32(kA).U32(16).U32(0).U32(4).U32(0).U8(1).U32(length).U8('x');
    LoadContext context;
    EXPECT_FALSE(Load(entry.data, context)) << length;
    EXPECT_EQ(context.description.text, nullptr);
  }
  // A count larger than the entry holds fails without reading past it.
  Bytes header;
  header.U16(0xFFFF).U32(kA).U32(4);
  LoadContext context;
  MemoryByteStream stream(header.data.data(), static_cast<uint32_t>(header.data.size()));
  EXPECT_FALSE(ReadLinkHeader(context, stream));
  EXPECT_EQ(context.objects.Count(), 0u);
}

TEST_F(LoadContextTest, TheLoadingThreadReadsTheEntryThroughTheLinkStep) {
  EntrySource source;
  source.entryId = kA;
  source.entry = ThreeObjectEntry().data;
  LinkedEntryReader reader;
  Loading::SetObjectReader(&reader);
  ASSERT_TRUE(Loading::Start());
  SharedPtr none;
  EXPECT_TRUE(Loading::LoadAndWait(kA, 0, 0, none, nullptr, 0));
  Loading::WaitIdleAndCollect();
  Loading::Shutdown();
  Loading::SetObjectReader(nullptr);
  LinkNode *a = Node(kA), *c = Node(kC);
  ASSERT_TRUE(a && c);
  EXPECT_EQ(a->next, c);
  EXPECT_EQ(a->other.GetRecord(), HandleManager::Instance().GetOrCreateRecord(kAbsent));
  EXPECT_EQ(g_initLog.size(), 6u);
  EXPECT_EQ(g_initLog.front(), "linked 3");
  EXPECT_EQ(g_initLog.back(), "ready 1");
}

// Damaged entries: every read ends with true or false, never a crash or a read outside the data.
TEST_F(LoadContextTest, MutatedEntriesNeverCrash) {
  const std::vector<uint8_t> original = ThreeObjectEntry(0).data;
  std::mt19937 random(29);
  for (uint32_t i = 0; i < 400; ++i) {
    std::vector<uint8_t> bytes = original;
    const uint32_t edits = 1 + random() % 4;
    for (uint32_t e = 0; e < edits; ++e) {
      switch (random() % 3) {
        case 0:
          bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
          break;
        case 1:
          bytes.resize(random() % bytes.size());
          if (bytes.empty()) bytes.push_back(0);
          break;
        default:
          bytes[random() % bytes.size()] ^= 0x80;
          break;
      }
    }
    {
      LoadContext context;
      Load(bytes, context);
    }
    TearDown();
  }
}


// ---- value readers, dynamic properties and generic objects read from entries ----

class ValueReaderTest : public LoadContextTest {
 protected:
  void SetUp() override {
    LoadContextTest::SetUp();
    classes.RegisterClass(GenericObject::GetStaticDescriptor());
    classes.Validate();
  }
  void TearDown() override {
    for (uint32_t id : {kA, kB})
      if (auto* generic = dynamic_cast<GenericObject*>(static_cast<Object*>(objects.FindObject(id))))
        GenericObject::Destroy(generic);
    LoadContextTest::TearDown();
  }
};

uint64_t ValueType(uint32_t code, uint32_t typeId = 0) {
  return static_cast<uint64_t>(typeId) | (uint64_t{code} << 32);
}

Bytes Property(uint32_t id, uint64_t type, const Bytes& value) {
  Bytes b;
  b.U32(id).Raw(&type, 8);
  return b.Append(value);
}

// A generic object (class id, object id, father, type, pointer status, then its dynamic
// properties): a pointer to a later object first, then values that move the value buffer.
Bytes GenericData(uint32_t id) {
  Bytes pointer, text, array, vector, handle, wide;
  pointer.U8(BinaryReader::kId).U32(kC);
  text.U32(4).Raw("snow", 5);
  array.U32(3).U32(1).U32(2).U32(3);
  const float v[4] = {1, 2, 3, 4};
  vector.Raw(v, sizeof v);
  handle.U32(kAbsent);
  const char16_t w[3] = {u'o', u'k', 0};
  wide.U32(2).Raw(w, sizeof w);
  Bytes b;
  b.U32(GenericObject::kClassId).U32(id).U32(0xABCD).U32(0x55).U32(0x66).U32(0xF9).U32(0xFA).U32(6);
  b.Append(Property(1, ValueType(TypeCode::Kind(ValueKind::ObjectPtr)), pointer));
  b.Append(Property(2, ValueType(TypeCode::Kind(ValueKind::String)), text));
  b.Append(Property(3, ValueType(TypeCode::Array(ValueKind::SmallArray, ValueKind::U32)), array));
  b.Append(Property(4, ValueType(TypeCode::Kind(ValueKind::Vector4)), vector));
  b.Append(Property(5, ValueType(TypeCode::Kind(ValueKind::Reference)), handle));
  b.Append(Property(6, ValueType(TypeCode::Kind(ValueKind::LString)), wide));
  return b;
}

Bytes GenericEntry() {
  const Bytes a = Record(GenericData(kA), nullptr);
  const Bytes c = Record(NodeData(kC, 3, BinaryReader::kNull, 0, 0), nullptr);
  Bytes out;
  out.U16(2).U32(kA).U32(static_cast<uint32_t>(a.data.size())).U32(kC).U32(static_cast<uint32_t>(c.data.size()));
  return out.Append(a).Append(c);
}

// The generic object reads its ids, its two 3-bit fields and every dynamic property; the pointer
// to the later object is fixed up in the value buffer where it is now (the buffer moved five
// times after the fix-up was recorded), the handle to an absent id became a link request.
TEST_F(ValueReaderTest, GenericObjectReadsDynamicPropertiesWhoseFixupsFollowTheBuffer) {
  LoadContext context;
  ASSERT_TRUE(Load(GenericEntry().data, context));
  auto* generic = dynamic_cast<GenericObject*>(static_cast<Object*>(objects.FindObject(kA)));
  ASSERT_NE(generic, nullptr);
  EXPECT_EQ(generic->m_value, 0xABCDu);
  EXPECT_EQ(generic->GetObjectId(), 0x55u);
  EXPECT_EQ(generic->GetFatherId(), 0x66u);
  EXPECT_EQ(generic->GetType(), 1u);
  EXPECT_EQ(generic->GetPtrStatus(), 2u);
  DynamicProperties member = LoadDynamicProperties(*generic);
  ASSERT_EQ(member.Count(), 6u);
  EXPECT_EQ(*static_cast<void**>(member.GetValueAddress(1)), Node(kC));
  EXPECT_STREQ(static_cast<SimpleString*>(member.GetValueAddress(2))->text, "snow");
  const auto& array = *static_cast<EngineArray<uint32_t>*>(member.GetValueAddress(3));
  ASSERT_EQ(array.Count(), 3u);
  EXPECT_EQ(array[2], 3u);
  EXPECT_EQ(static_cast<float*>(member.GetValueAddress(4))[3], 4.0f);
  EXPECT_EQ(static_cast<SharedPtr*>(member.GetValueAddress(5))->GetId(), kAbsent);
  EXPECT_EQ(std::u16string(static_cast<WideSimpleString*>(member.GetValueAddress(6))->text), u"ok");
  ASSERT_EQ(context.linkRequests.Count(), 1u);
  EXPECT_EQ(context.linkRequests[0].objectId, kAbsent);
}

// The readers over a bare buffered reader (no load context).
class BareReader {
 public:
  explicit BareReader(const Bytes& bytes)
      : m_bytes(bytes.data),
        m_stream(m_bytes.data(), static_cast<uint32_t>(m_bytes.size())),
        reader(&m_stream, static_cast<uint32_t>(m_bytes.size())) {}

 private:
  std::vector<uint8_t> m_bytes;
  MemoryByteStream m_stream;

 public:
  BufferedReader reader;
};

TEST_F(ValueReaderTest, TextsReadWithTheirTerminatorAndWithinTheirLimits) {
  struct Case {
    const char* what;
    Bytes bytes;
    bool ok;
    const char* expected;  // null: the text was left as it was
  };
  Bytes good, empty, huge, unterminated, past;
  good.U32(3).Raw("abc", 4);
  empty.U32(0);
  huge.U32(0xFFFFFFFFu).Raw("abc", 4);
  unterminated.U32(3).Raw("abcd", 4);
  past.U32(40).Raw("abc", 4);
  const Case cases[] = {{"three characters", good, true, "abc"},
                        {"length 0 reads nothing more", empty, true, nullptr},
                        {"length 0xFFFFFFFF", huge, false, nullptr},
                        {"no terminator", unterminated, false, nullptr},
                        {"past the data", past, false, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimpleString text;
    ASSERT_TRUE(text.Resize(2));
    std::memcpy(text.text, "xy", 3);
    BareReader bare(c.bytes);
    EXPECT_EQ(BinaryReader::ReadString(text, bare.reader), c.ok);
    EXPECT_STREQ(text.text, c.expected ? c.expected : "xy");
    text.Free();
  }
  Bytes wide;
  const char16_t w[4] = {u'a', u'b', u'c', 0};
  wide.U32(3).Raw(w, sizeof w);
  WideSimpleString text;
  BareReader bare(wide);
  ASSERT_TRUE(BinaryReader::ReadWideString(text, bare.reader));
  EXPECT_EQ(std::u16string(text.text), u"abc");
  text.Free();
  Bytes wideUnterminated;
  const char16_t x[2] = {u'a', u'b'};
  wideUnterminated.U32(1).Raw(x, sizeof x);
  BareReader bad(wideUnterminated);
  EXPECT_FALSE(BinaryReader::ReadWideString(text, bad.reader));
  EXPECT_EQ(text.text, nullptr);
}

// Values the stored form cannot hold, or hostile counts, are errors rather than bytes left
// unread; booleans read as 0 or 1.
TEST_F(ValueReaderTest, TypedValuesAndTheirRefusals) {
  auto record = [](uint32_t code, uint32_t typeId = 0) {
    PropertyRecord r{};
    r.typeCode = code;
    r.typeId = typeId;
    return r;
  };
  alignas(16) uint8_t storage[64] = {};
  {
    Bytes b;
    b.U8(7);
    BareReader bare(b);
    ASSERT_TRUE(BinaryReader::ReadValue(storage, bare.reader, record(TypeCode::Kind(ValueKind::Bool))));
    EXPECT_EQ(storage[0], 1);
  }
  {
    Bytes b;
    b.U32(0x10).U32(0x20);
    BareReader bare(b);
    uint32_t pair[2] = {};
    ASSERT_TRUE(BinaryReader::ReadValue(pair, bare.reader, record(TypeCode::StaticArray(ValueKind::U32, 2))));
    EXPECT_EQ(pair[1], 0x20u);
  }
  struct Refused {
    const char* what;
    uint32_t code;
    Bytes bytes;
  };
  Bytes bigCount, smallCount, anything;
  bigCount.U32(0x40000000u).U32(1);
  smallCount.U32(16384).U32(1);
  anything.U32(1).U32(2).U32(3);
  const Refused refused[] = {
      {"big array past the data", TypeCode::Array(ValueKind::BigArray, ValueKind::U32), bigCount},
      {"small array past its limit", TypeCode::Array(ValueKind::SmallArray, ValueKind::U8), smallCount},
      {"array of texts", TypeCode::Array(ValueKind::SmallArray, ValueKind::String), anything},
      {"bit field", TypeCode::BitField(ValueKind::U8, 3, 0), anything},
      {"kind past the table", 40u << TypeCode::kKindShift, anything},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.what);
    EngineArray<uint32_t> array;  // storage shaped like either array kind's header for the first two
    BigEngineArray<uint32_t> big;
    void* at = TypeCode::GetKind(c.code) == static_cast<uint32_t>(ValueKind::BigArray) ? static_cast<void*>(&big)
                                                                                        : static_cast<void*>(&array);
    BareReader bare(c.bytes);
    EXPECT_FALSE(BinaryReader::ReadValue(at, bare.reader, record(c.code)));
    EXPECT_EQ(array.Count(), 0u);
    EXPECT_EQ(big.Count(), 0u);
  }
}

// A pointer read with a factory class: an object stored in place must be of that class (or
// derive from it) before anything is made; status 1 is no owned reference; 3 is null.
TEST_F(ValueReaderTest, PointersWithAFactoryAcceptOnlyTheirClass) {
  const ClassDescriptor* nodeClass = LinkNode::GetStaticDescriptor();
  auto readNode = [](void* object, BufferedReader& reader) {
    return static_cast<Object*>(object)->SerializeProperties(reader);
  };
  Bytes inPlace;
  inPlace.U8(BinaryReader::kEmbedded).Append(NodeData(kB, 5, BinaryReader::kNull, 0, 0));
  void* field = nullptr;
  {
    BareReader bare(inPlace);
    ASSERT_TRUE(BinaryReader::ReadObjectPointerWithFactory(&field, bare.reader, nodeClass, readNode));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(static_cast<LinkNode*>(field)->value, 5u);
    EXPECT_EQ(objects.FindObject(kB), field);
  }
  Bytes wrongClass;
  wrongClass.U8(BinaryReader::kEmbedded).U32(SerializerTest::SerItem::kClassId).U32(kA).U32(1);
  Bytes objectId, null;
  objectId.U8(BinaryReader::kObjectId).U32(kB);
  null.U8(BinaryReader::kNull);
  void* other = nullptr;
  {
    BareReader bare(wrongClass);
    EXPECT_FALSE(BinaryReader::ReadObjectPointerWithFactory(&other, bare.reader, nodeClass, readNode));
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(objects.FindObject(kA), nullptr);
  }
  {
    BareReader bare(objectId);
    EXPECT_FALSE(BinaryReader::ReadObjectPointerWithFactory(&other, bare.reader, nodeClass, readNode));
  }
  {
    BareReader bare(null);
    ASSERT_TRUE(BinaryReader::ReadObjectPointerWithFactory(&field, bare.reader, nodeClass, readNode));
    EXPECT_EQ(field, nullptr);
  }
}

TEST_F(ValueReaderTest, MutatedGenericEntriesNeverCrash) {
  const std::vector<uint8_t> original = GenericEntry().data;
  std::mt19937 random(71);
  for (uint32_t i = 0; i < 400; ++i) {
    std::vector<uint8_t> bytes = original;
    for (uint32_t e = 0, n = 1 + random() % 3; e < n; ++e) {
      if (random() % 4 == 0) {
        bytes.resize(random() % bytes.size());
        if (bytes.empty()) bytes.push_back(0);
      } else {
        bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
      }
    }
    {
      LoadContext context;
      Load(bytes, context);
    }
    TearDown();
  }
}

}  // namespace LoadContextTestFile
