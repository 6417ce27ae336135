#include "engine/streams/BufferedReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <random>
#include <thread>
#include <vector>

#include "StreamTestSupport.h"
#include "engine/streams/FixedSizeRead.h"
#include "runtime/tolm/memory/heaps/DLHeap283.h"
#include "system/handles/Handle.h"
#include "system/handles/HandleManager.h"

using StreamTest::Bytes;
using StreamTest::ItemSource;

// File-local names stay unique when this file is compiled in a batch with others.
namespace BufferedReaderTestFile {

Bytes Counting(uint32_t size) {
  Bytes b(size);
  for (uint32_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 256);
  return b;
}

struct Fixture {
  Fixture(ItemSource& items, const Bytes& bytes, uint32_t sourceBytes = 0xFFFFFFFFu)
      : memory(items.Add(bytes), false), reader(&memory, sourceBytes) {}
  MemoryStream memory;
  BufferedReader reader;
};

TEST(BufferedReaderTest, FixedReadsRefillOnlyAtTheWindowEdge) {
  ItemSource items;
  Bytes data = Counting(40000);
  Fixture f(items, data);
  uint32_t word = 0;
  ASSERT_TRUE(f.reader.ReadU32(word));  // first refill: 32,768 bytes
  EXPECT_EQ(0, memcmp(&word, data.data(), 4));
  EXPECT_EQ(f.reader.end - f.reader.buffer, 32768);
  EXPECT_EQ(f.reader.sourceLeft, 40000u - 32768u);

  // Leave exactly 4 bytes: the read takes them without a refill.
  f.reader.cursor = f.reader.end - 4;
  ASSERT_TRUE(f.reader.ReadU32(word));
  EXPECT_EQ(f.reader.cursor, f.reader.end);
  EXPECT_EQ(f.reader.sourceLeft, 40000u - 32768u);
  EXPECT_EQ(0, memcmp(&word, data.data() + 32764, 4));

  // 8 of 12 bytes left: one refill keeps them in front and the vector is whole.
  f.reader.cursor = f.reader.end - 8;
  float v[3];
  ASSERT_TRUE(f.reader.ReadVector3(v));
  EXPECT_EQ(0, memcmp(v, data.data() + 32760, 12));
  EXPECT_EQ(f.reader.sourceLeft, 0u);

  // The source is used up: a read past its end fails and writes nothing.
  f.reader.cursor = f.reader.end - 3;
  word = 0xFEEDFACE;
  EXPECT_FALSE(ReadFixed<4>(f.reader, &word));
  EXPECT_EQ(word, 0xFEEDFACEu);
}

TEST(BufferedReaderTest, FailingSourceFailsTheRead) {
  ItemSource items;
  Fixture f(items, Counting(10), 64);  // claims more than the item holds
  uint64_t value = 77;
  EXPECT_FALSE(f.reader.Read64(value));
  EXPECT_EQ(value, 77u);
  EXPECT_FALSE(f.reader.IsSourceOk());
}

TEST(BufferedReaderTest, BoolsWordArraysAndRawReads) {
  ItemSource items;
  Bytes data = {0x7F, 0x00, 0x01, 0xFF, 1, 0, 0, 0, 2, 0, 0, 0, 9, 8, 7};
  Fixture f(items, data);
  uint8_t bools[4];
  ASSERT_TRUE(f.reader.ReadBools(bools, 4));
  EXPECT_EQ(0, memcmp(bools, "\x01\x00\x01\x01", 4));
  uint32_t words[2];
  ASSERT_TRUE(f.reader.ReadU32Array(2, words));
  EXPECT_EQ(words[0], 1u);
  EXPECT_EQ(words[1], 2u);
  uint8_t raw[3] = {};
  EXPECT_TRUE(f.reader.Read(raw, 1, 1, 0));  // nothing asked
  ASSERT_TRUE(f.reader.Read(raw, 1, 3, 1));
  EXPECT_EQ(raw[2], 7);
  uint8_t more[2] = {5, 5};
  EXPECT_FALSE(f.reader.ReadBools(more, 2));
}

TEST(BufferedReaderTest, ReadBoolRefillsAtTheWindowEdgeAndStoresNothingPastTheEnd) {
  ItemSource items;
  Bytes data = Counting(32768 + 2);
  data[32768] = 0x80;  // any non-zero byte is true
  data[32769] = 0x00;
  Fixture f(items, data);
  uint8_t first = 0;
  ASSERT_TRUE(f.reader.ReadByte(first));  // the first window: 32,768 bytes
  f.reader.cursor = f.reader.end;         // used up: the next byte needs a refill
  bool value = false;
  ASSERT_TRUE(f.reader.ReadBool(value));
  EXPECT_TRUE(value);
  EXPECT_EQ(f.reader.sourceLeft, 0u);
  value = true;
  ASSERT_TRUE(f.reader.ReadBool(value));
  EXPECT_FALSE(value);
  value = true;
  EXPECT_FALSE(f.reader.ReadBool(value));  // nothing left
  EXPECT_TRUE(value);

  Fixture failing(items, Counting(2), 64);  // the source ends before what it claims
  value = false;
  EXPECT_FALSE(failing.reader.ReadBool(value));
  EXPECT_FALSE(value);
}

TEST(WidenCopyTest, BytesBecomeZeroExtendedCharactersWithinTheCapacity) {
  struct Case {
    const char* source;
    uint32_t capacity;
    std::u16string expected;
    uint32_t copied;
  };
  const Case cases[] = {
      {"abc", 8, u"abc", 3},
      {"\xE9\x80z", 8, std::u16string{char16_t(0xE9), char16_t(0x80), u'z'}, 3},  // no sign extension
      {"abcd", 3, u"ab", 2},  // cut, still terminated
      {"abc", 4, u"abc", 3},  // exactly fits
      {"x", 1, u"", 0},
      {"", 4, u"", 0},
      {nullptr, 4, u"", 0},
  };
  for (const Case& c : cases) {
    char16_t out[8];
    std::fill(std::begin(out), std::end(out), u'#');
    EXPECT_EQ(WidenCopy(out, c.capacity, c.source), c.copied) << c.capacity;
    EXPECT_EQ(std::u16string(out), c.expected);
    for (uint32_t i = c.capacity; i < 8; ++i) EXPECT_EQ(out[i], u'#') << "written past the capacity";
  }
  char16_t untouched[2] = {u'#', u'#'};
  EXPECT_EQ(WidenCopy(untouched, 0, "abc"), 0u);
  EXPECT_EQ(untouched[0], u'#');
  EXPECT_EQ(WidenCopy(nullptr, 4, "abc"), 0u);
}

// An embedded object that records what it saw.
struct Embedded {
  uint32_t value = 0;
  void* contextSeen = reinterpret_cast<void*>(1);
  bool SerializeProperties(BufferedReader& reader) {
    contextSeen = reader.context;
    return reader.ReadU32(value);
  }
};

struct Record {  // a property record's leading flag word
  uint32_t flags;
  uint32_t rest[7];
};

Bytes EmbeddedBytes(uint32_t key, uint32_t value) {
  Bytes b(12);
  uint32_t words[3] = {key, 0xDEAD, value};
  memcpy(b.data(), words, 12);
  return b;
}

TEST(BufferedReaderTest, EmbeddedObjectsEnterTheFixupTable) {
  ItemSource items;
  FixupTable::Clear();
  int contextOwner = 0;
  struct Case {
    uint32_t flags, key;
    bool hidden;
  } cases[] = {{0x2000001, 0x1234, false}, {0x10000, 0x2345, true}, {0x20000, 0x3456, true}, {0, 0, false}};
  for (const Case& c : cases) {
    Fixture f(items, EmbeddedBytes(c.key, 99));
    f.reader.context = &contextOwner;
    Embedded object;
    Record record = {c.flags, {}};
    ASSERT_TRUE(BufferedReader::ReadObjectWithFixup(f.reader, &object, reinterpret_cast<PropertyRecord*>(&record)));
    EXPECT_EQ(object.value, 99u);
    EXPECT_EQ(object.contextSeen, c.hidden ? nullptr : static_cast<void*>(&contextOwner)) << c.flags;
    EXPECT_EQ(f.reader.context, &contextOwner);
    if (c.key) {
      EXPECT_EQ(FixupTable::Find(c.key), &object);
    }
  }
  EXPECT_EQ(FixupTable::Count(), 3u);  // key 0 is not entered

  // A second registration of a key overwrites it.
  int other = 0;
  ASSERT_NE(FixupTable::RegisterDefault(0x1234, &other), nullptr);
  EXPECT_EQ(FixupTable::Find(0x1234), &other);

  // A nested read that breaks the source: false, no entry, context restored.
  Fixture broken(items, EmbeddedBytes(0x4567, 1), 100);
  broken.reader.context = &contextOwner;
  Embedded lost;
  Record hide = {0x10000, {}};
  // The first refill already meets the short source: the key read fails.
  EXPECT_FALSE(BufferedReader::ReadObjectWithFixup(broken.reader, &lost, reinterpret_cast<PropertyRecord*>(&hide)));
  EXPECT_EQ(broken.reader.context, &contextOwner);
  EXPECT_EQ(FixupTable::Find(0x4567), nullptr);

  Fixture content(items, EmbeddedBytes(0x5678, 5));
  uint32_t seen = 0;
  ASSERT_TRUE(BufferedReader::ReadObjectInPlace(
      [](void* o, BufferedReader& r) { return r.ReadU32(*static_cast<uint32_t*>(o)); }, &seen, nullptr,
      content.reader));
  EXPECT_EQ(seen, 5u);
  EXPECT_EQ(FixupTable::Find(0x5678), &seen);
  FixupTable::Clear();
  EXPECT_EQ(FixupTable::Count(), 0u);
}

TEST(BufferedReaderTest, FixupEntryBlocksComeFromThePoolNamedAtRegistration) {
  FixupTable::Clear();
  Tolm::DLHeap283 pool;
  int object = 0;
  for (uint32_t key = 1; key <= 100; ++key) ASSERT_NE(FixupTable::Register(&pool, key, &object), nullptr);
  EXPECT_GT(pool.GetLiveCount(), 0u);
  EXPECT_EQ(AllocationPool::GetCurrent(), nullptr);  // the pool word is cleared again
  FixupTable::Clear();
  EXPECT_EQ(pool.GetLiveCount(), 0u);  // clearing gives every entry block back
}

struct ManagedThing : HandleObject {
  uint32_t value = 0;
  bool SerializeProperties(BufferedReader& reader) { return reader.ReadU32(value); }
};

TEST(BufferedReaderTest, ManagedObjectsBindTheHandlesThatNameThem) {
  ItemSource items;
  const uint32_t id = 0x7A11E0;
  Handle early;
  early.FromId(id);  // a reference read before the object
  EXPECT_EQ(early.GetIfLoaded(), nullptr);
  ManagedThing* thing = Tolm::New<ManagedThing>(nullptr);
  Fixture f(items, EmbeddedBytes(id, 3));
  ASSERT_TRUE(BufferedReader::ReadManagedObjectWithFixup(f.reader, thing, nullptr));
  EXPECT_EQ(thing->value, 3u);
  EXPECT_EQ(early.Get(), thing);
  HandleManager::Instance().DetachObject(thing);
  HandleManager::GetDefaultRegistry().UnregisterObject(thing);
  Tolm::Delete(thing);
}

TEST(BufferedReaderTest, WeakHandlesReadById) {
  ItemSource items;
  Fixture f(items, {0, 0, 0, 0, 0x21, 0x43, 0, 0});
  Handle field;
  ASSERT_TRUE(BufferedReader::ReadWeakHandle(f.reader, field));
  EXPECT_EQ(field.GetRecord(), HandleManager::GetNullRecord());
  ASSERT_TRUE(BufferedReader::ReadWeakHandle(f.reader, field));
  EXPECT_EQ(field.GetId(), 0x4321u);
  EXPECT_EQ(field.GetRecord()->weakCount.load(), 1u);  // the field's own reference only
  HandleRecord* before = field.GetRecord();
  EXPECT_FALSE(BufferedReader::ReadWeakHandle(f.reader, field));
  EXPECT_EQ(field.GetRecord(), before);
}

TEST(BufferedReaderTest, SeededMutationsNeverCrash) {
  ItemSource items;
  Bytes valid;
  for (uint32_t i = 0; i < 200; ++i) {
    Bytes one = EmbeddedBytes(i + 1, i);
    valid.insert(valid.end(), one.begin(), one.end());
  }
  std::mt19937 rng(3);
  for (uint32_t round = 0; round < 2000; ++round) {
    Bytes damaged = StreamTest::Mutate(valid, rng);
    Fixture f(items, damaged, rng() % 8 == 0 ? 0xFFFFFFF0u : 0xFFFFFFFFu);
    Embedded object;
    while (BufferedReader::ReadObjectWithFixup(f.reader, &object, nullptr)) {
    }
    uint8_t rest[64];
    f.reader.Read(rest, 1, 1, 64);
  }
  FixupTable::Clear();
}

TEST(ThreadedBufferedReaderTest, LoadingThreadsShareTheFixupTable) {
  FixupTable::Clear();
  constexpr uint32_t kThreads = 4, kKeys = 2000;
  std::vector<std::thread> threads;
  static int objects[kThreads];
  for (uint32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (uint32_t k = 1; k <= kKeys; ++k) FixupTable::Register(nullptr, t * kKeys + k, &objects[t]);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(FixupTable::Count(), kThreads * kKeys);
  for (uint32_t t = 0; t < kThreads; ++t) EXPECT_EQ(FixupTable::Find(t * kKeys + 7), &objects[t]);
  FixupTable::Clear();
}

}  // namespace BufferedReaderTestFile
