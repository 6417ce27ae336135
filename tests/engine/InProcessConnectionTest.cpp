#include "engine/data/InProcessConnection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "runtime/tolm/memory/Memory.h"

namespace InProcessConnectionTestFile {

std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 131u + seed) >> 3);
  return v;
}

std::vector<uint8_t> ReadAll(ByteRing& ring, uint32_t n) {
  std::vector<uint8_t> out(n);
  EXPECT_EQ(ring.Read(out.data(), n), n);
  return out;
}

// Brings a new ring to read position = write position + 1 (one byte free, the data wrapped);
// returns what it holds, in order.
std::vector<uint8_t> FillToOneFree(ByteRing& ring) {
  const uint32_t c = ring.Capacity();
  std::vector<uint8_t> first = Pattern(c - 1, 1);
  EXPECT_TRUE(ring.Write(first.data(), c - 1));
  std::vector<uint8_t> skipped(10);
  EXPECT_EQ(ring.Read(skipped.data(), 10), 10u);
  std::vector<uint8_t> second = Pattern(10, 2);
  EXPECT_TRUE(ring.Write(second.data(), 10));
  std::vector<uint8_t> held(first.begin() + 10, first.end());
  held.insert(held.end(), second.begin(), second.end());
  return held;
}

class OwnerThatCounts : public LocalConnectionOwner {
 public:
  void DestroyConnection(LocalConnection* connection) override {
    ++destroyed;
    Tolm::Delete(connection);
  }
  int destroyed = 0;
};

// A connection of the other kind: counts the waits it is asked for.
class SocketLike : public IpConnection {
 public:
  uint32_t Control(uint32_t) override { return 0; }
  uint32_t WaitReadableMany(IpConnection* const*, uint32_t, uint32_t) override { return 0; }
  uint32_t WaitReadable(uint32_t) override {
    ++waits;
    return 0;
  }
  uint32_t Receive(void*, uint32_t, uint32_t*) override { return 3; }
  uint32_t Send(const void*, uint32_t) override { return 3; }
  uint32_t SendSome(const void*, uint32_t, uint32_t*) override { return 3; }
  void Close() override {}
  bool IsOpen() override { return false; }
  void Poll() override {}
  uint32_t GetPort() override { return 0; }
  void SetPort(uint32_t) override {}
  uint32_t GetPeerAddress() override { return 0; }
  uint32_t GetKind() override { return 0; }
  uint32_t Connect(uint32_t) override { return 3; }
  int waits = 0;
};

// Two connections wired to each other through a table: each side's send writes into the other.
struct Wiring {
  LocalConnectionTable* table;
  uint32_t peer;
};
void SendToPeer(void* context, const void* buffer, uint32_t size) {
  auto* w = static_cast<Wiring*>(context);
  w->table->WriteTo(w->peer, buffer, size);
}
void SendSomeToPeer(void* context, const void* buffer, uint32_t size, uint32_t* sent) {
  SendToPeer(context, buffer, size);
  if (sent) *sent = 0;  // overwritten by the connection with the full size
}

}  // namespace InProcessConnectionTestFile
using namespace InProcessConnectionTestFile;  // names above stay visible to the rest of this file

TEST(InProcessConnectionTest, RingStartsAtHalfAMegabyteAndGrowsToKeepOneByteFree) {
  ByteRing ring;
  EXPECT_EQ(ring.Capacity(), ByteRing::kInitialCapacity);
  std::vector<uint8_t> data = Pattern(ByteRing::kInitialCapacity, 7);
  ASSERT_TRUE(ring.Write(data.data(), static_cast<uint32_t>(data.size())));
  EXPECT_EQ(ring.Capacity(), ByteRing::kInitialCapacity + 1);
  EXPECT_EQ(ring.Available(), ByteRing::kInitialCapacity);
  EXPECT_EQ(ReadAll(ring, ByteRing::kInitialCapacity), data);
  EXPECT_FALSE(ring.HasData());
}

TEST(InProcessConnectionTest, WrappedRingWithOneByteFreeCountsItsBytesAndGrowsInOrder) {
  ByteRing ring;
  const uint32_t c = ring.Capacity();
  std::vector<uint8_t> held = FillToOneFree(ring);
  // Read position one past the write position: everything but the one free byte is readable.
  EXPECT_EQ(ring.Available(), c - 1);
  EXPECT_EQ(held.size(), c - 1);

  // The next write of any size grows the ring first and unwraps the data.
  const uint8_t more[3] = {0xA1, 0xA2, 0xA3};
  ASSERT_TRUE(ring.Write(more, 3));
  EXPECT_EQ(ring.Capacity(), c + 3);
  EXPECT_EQ(ring.Available(), c + 2);
  held.insert(held.end(), more, more + 3);
  EXPECT_EQ(ReadAll(ring, c + 2), held);
  EXPECT_EQ(ring.Available(), 0u);
}

TEST(InProcessConnectionTest, ReadsAcrossTheWrapInPieces) {
  ByteRing ring;
  std::vector<uint8_t> held = FillToOneFree(ring);
  std::vector<uint8_t> got;
  const uint32_t sizes[] = {1, 4096, 300000, 250000, 1000000};
  for (uint32_t size : sizes) {
    std::vector<uint8_t> piece(size);
    const uint32_t n = ring.Read(piece.data(), size);
    got.insert(got.end(), piece.begin(), piece.begin() + n);
  }
  EXPECT_EQ(got, held);
}

TEST(InProcessConnectionTest, DataEventFollowsTheRing) {
  ByteRing ring;
  uint8_t buffer[8];
  EXPECT_EQ(ring.Read(buffer, 8), 0u);
  EXPECT_FALSE(ring.GetDataEvent().TryWait());
  ASSERT_TRUE(ring.Write("abc", 3));
  EXPECT_TRUE(ring.GetDataEvent().TryWait());
  EXPECT_TRUE(ring.GetDataEvent().TryWait());  // manual reset: stays set
  EXPECT_EQ(ring.Read(buffer, 0), 0u);          // a read of nothing resets it, data or not
  EXPECT_FALSE(ring.GetDataEvent().TryWait());
  EXPECT_TRUE(ring.HasData());
  ASSERT_TRUE(ring.Write("d", 1));  // not empty before: not set again
  EXPECT_FALSE(ring.GetDataEvent().TryWait());
  EXPECT_EQ(ring.Read(buffer, 8), 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "abcd");
  EXPECT_FALSE(ring.GetDataEvent().TryWait());
  EXPECT_TRUE(ring.Write(nullptr, 0));  // nothing to write is no error
  EXPECT_FALSE(ring.Write(nullptr, 5));
  EXPECT_FALSE(ring.HasData());
}

TEST(InProcessConnectionTest, GrowingBeyondThirtyTwoBitsIsRefused) {
  ByteRing ring;
  EXPECT_FALSE(ring.Grow(UINT32_MAX));
  EXPECT_EQ(ring.Capacity(), ByteRing::kInitialCapacity);
  EXPECT_TRUE(ring.Grow(0));
}

TEST(InProcessConnectionTest, LocalConnectionAnswers) {
  LocalConnectionTable table;
  const uint32_t n = table.Create({}, {});
  ASSERT_EQ(n, 1u);
  LocalConnection* c = table.Get(n);
  uint8_t buffer[4];
  uint32_t received = 99;
  EXPECT_EQ(c->Receive(buffer, 4, &received), 1u);
  EXPECT_EQ(received, 0u);
  EXPECT_EQ(c->WaitReadable(1000), 1u);
  ASSERT_TRUE(table.WriteTo(n, "xy", 2));
  EXPECT_EQ(c->WaitReadable(1000), 0u);
  EXPECT_EQ(c->Receive(buffer, 4, &received), 0u);
  EXPECT_EQ(received, 2u);
  EXPECT_EQ(c->Send("z", 1), 0u);  // no callback: nothing happens
  uint32_t sent = 0;
  EXPECT_EQ(c->SendSome("zz", 2, &sent), 0u);
  EXPECT_EQ(sent, 2u);
  EXPECT_TRUE(c->IsOpen());
  EXPECT_EQ(c->GetKind(), 1u);
  EXPECT_EQ(c->GetPort(), 0u);
  c->SetPort(80);
  EXPECT_EQ(c->GetPort(), 0u);
  EXPECT_EQ(c->GetPeerAddress(), 0u);
  EXPECT_EQ(c->Connect(0x7F000001), 0u);
  EXPECT_EQ(c->Control(5), 0u);

  SocketLike socket;
  IpConnection* list[] = {&socket, c, nullptr};
  EXPECT_EQ(c->WaitReadableMany(list, 3, 100), 0u);
  EXPECT_EQ(socket.waits, 0);  // another kind: not asked
}

TEST(InProcessConnectionTest, SendsCrossToThePeer) {
  LocalConnectionTable table;
  Wiring toB{&table, 2};
  Wiring toA{&table, 1};
  ASSERT_EQ(table.Create({&SendToPeer, &toB}, {&SendSomeToPeer, &toB}), 1u);
  ASSERT_EQ(table.Create({&SendToPeer, &toA}, {&SendSomeToPeer, &toA}), 2u);
  LocalConnection* a = table.Get(1);
  LocalConnection* b = table.Get(2);
  EXPECT_EQ(a->Send("hello", 5), 0u);
  uint32_t sent = 0;
  EXPECT_EQ(b->SendSome("back", 4, &sent), 0u);
  EXPECT_EQ(sent, 4u);
  char buffer[16] = {};
  uint32_t received = 0;
  EXPECT_EQ(b->Receive(buffer, sizeof buffer, &received), 0u);
  EXPECT_EQ(std::string(buffer, received), "hello");
  EXPECT_EQ(a->Receive(buffer, sizeof buffer, &received), 0u);
  EXPECT_EQ(std::string(buffer, received), "back");
}

TEST(InProcessConnectionTest, NumbersStayTakenAndBadNumbersAreRefused) {
  OwnerThatCounts owner;
  {
    LocalConnectionTable table(&owner);
    for (uint32_t i = 1; i <= 3; ++i) ASSERT_EQ(table.Create({}, {}), i);
    EXPECT_TRUE(table.Release(2));
    EXPECT_EQ(owner.destroyed, 1);
    EXPECT_EQ(table.Get(2), nullptr);
    ASSERT_NE(table.Get(3), nullptr);
    EXPECT_TRUE(table.WriteTo(3, "q", 1));
    EXPECT_TRUE(table.Get(3)->GetRing()->HasData());
    EXPECT_EQ(table.Create({}, {}), 4u);  // numbers are never reused

    for (uint32_t number : {0u, 2u, 5u, 0xFFFFFFFFu}) {
      SCOPED_TRACE(number);
      EXPECT_FALSE(table.WriteTo(number, "q", 1));
      EXPECT_FALSE(table.Release(number));
    }
    EXPECT_EQ(owner.destroyed, 1);
  }
  // The table's end releases the three connections still live, through the owner.
  EXPECT_EQ(owner.destroyed, 4);
}

// One thread writes while another reads: every byte arrives once and in order, across growth.
TEST(ThreadedInProcessConnectionTest, WriterAndReaderShareARing) {
  ByteRing ring;
  constexpr uint32_t kTotal = 3u << 20;  // more than the first storage holds: it grows meanwhile
  std::vector<uint8_t> source = Pattern(kTotal, 11);
  std::atomic<bool> writeFailed{false};
  std::thread writer([&] {
    uint32_t done = 0;
    uint32_t chunk = 1;
    while (done < kTotal) {
      uint32_t n = chunk < kTotal - done ? chunk : kTotal - done;
      if (!ring.Write(source.data() + done, n)) writeFailed = true;
      done += n;
      chunk = chunk * 7 % 65521 + 1;
    }
  });
  std::vector<uint8_t> got;
  got.reserve(kTotal);
  std::vector<uint8_t> buffer(40000);
  uint32_t step = 3;
  while (got.size() < kTotal && !writeFailed) {
    const uint32_t n = ring.Read(buffer.data(), step);
    got.insert(got.end(), buffer.begin(), buffer.begin() + n);
    step = step * 5 % 39989 + 1;
    if (n == 0) std::this_thread::yield();
  }
  writer.join();
  EXPECT_FALSE(writeFailed);
  EXPECT_TRUE(got == source);
}
