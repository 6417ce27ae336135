// Seeded damage of valid serialized streams: reading never crashes, and a read leaves either a
// complete object (released again here) or nothing registered at all.
#include <gtest/gtest.h>

#include <random>

#include "engine/serialization/LoadingService.h"
#include "engine/serialization/BlockAllocator.h"
#include "tests/engine/SerializerTestSupport.h"

using namespace SerializerTest;
using StreamTest::Bytes;

// File-local names stay unique when this file is compiled in a batch with others.
namespace SerializerFuzzTestFile {

class SerializerFuzzTest : public Fixture {
 protected:
  std::vector<Bytes> ValidStreams() {
    std::vector<Bytes> streams;
    SerItem* item = Tolm::New<SerItem>(nullptr);
    item->value = 7;
    objects.RegisterObject(item, 5);
    streams.push_back(Write(item));
    streams.push_back(Write(item, {0x11, 0x22, 0x33}));
    DestroyManagedObject(item);

    SerHolder* holder = Tolm::New<SerHolder>(nullptr);
    objects.RegisterObject(holder, 8);
    SerHolder* at = holder;
    for (uint32_t i = 0; i < 3; ++i) {
      auto* next = Tolm::New<SerHolder>(nullptr);
      next->value = i;
      objects.RegisterObject(next, 9 + i);
      at->child = next;
      at = next;
    }
    SerItem* leaf = Tolm::New<SerItem>(nullptr);
    objects.RegisterObject(leaf, 20);
    at->child = leaf;
    streams.push_back(Write(holder));
    DestroyManagedObject(holder);

    SerBlockUser* user = Tolm::New<SerBlockUser>(nullptr);
    objects.RegisterObject(user, 30);
    streams.push_back(Write(user));
    DestroyManagedObject(user);
    return streams;
  }
};

TEST_F(SerializerFuzzTest, DamagedStreamsLeaveNoHalfRegisteredObject) {
  const std::vector<Bytes> valid = ValidStreams();
  ASSERT_EQ(objects.GetCount(), 0u);
  std::mt19937 rng(0x5E41A1u);
  uint32_t rejected = 0, accepted = 0;
  for (uint32_t i = 0; i < 3000; ++i) {
    const Bytes bytes = StreamTest::Mutate(valid[i % valid.size()], rng);
    // Half of the reads go into a slot that already holds an object of another class.
    SerOther* occupant = (i & 1) ? Tolm::New<SerOther>(nullptr) : nullptr;
    ManagedObject* slot = occupant;
    StreamTest::Reader reader(source, bytes);
    Serializer s(&reader.stream);
    BlockAllocatorContext context;
    bool ok = s.SerializeHeader(&context);
    if (ok) ok = s.SerializeObject(&slot, &context);
    if (!ok) {
      ++rejected;
      ASSERT_EQ(slot, occupant) << "seed step " << i;
      ASSERT_EQ(objects.GetCount(), 0u) << "seed step " << i;
      DestroyManagedObject(occupant);
    } else {
      ++accepted;
      // A displaced occupant was destroyed by the read; one the read let go is still ours.
      if (slot != occupant && Alive().count(occupant)) DestroyManagedObject(occupant);
      DestroyManagedObject(slot);
      ASSERT_EQ(objects.GetCount(), 0u) << "seed step " << i;
    }
    context.entries.Free();
    context.partialEntries.Free();
    ASSERT_EQ(LoadingService::GetQueuedRequests().Count(), 0u);
  }
  EXPECT_GT(rejected, 0u);
  EXPECT_GT(accepted, 0u);
}

}  // namespace SerializerFuzzTestFile
