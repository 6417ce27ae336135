#include "engine/streams/MemoryByteStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "StreamTestSupport.h"
#include "engine/streams/BinaryStream.h"
#include "engine/streams/Md5.h"

using StreamTest::Bytes;

// File-local names stay unique when this file is compiled in a batch with others.
namespace MemoryByteStreamTestFile {

struct StreamDeleter {
  void operator()(ByteStream* s) const { Tolm::Delete(s); }
};
using StreamPtr = std::unique_ptr<MemoryByteStream, StreamDeleter>;

Bytes Pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 131 + seed) >> 3);
  return b;
}

TEST(MemoryByteStreamTest, BufferGrowsByWholeStepsAndKeepsItsData) {
  struct Case {
    uint32_t first, second;   // bytes written in two writes
    uint32_t capacityAfter;   // after the second write
  };
  const Case cases[] = {
      {0x100000, 0, 0x100000},           // exactly full: no growth
      {0x100000, 1, 0x120000},           // one byte more: one step
      {0x100000, 300000, 0x100000 + 393216},  // the shortfall rounded up to whole steps
      {0x100000 - 10, 20, 0x120000},     // a shortfall of less than a step still grows a step
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second);
    StreamPtr s(MemoryByteStream::CreateBuffer());
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->IsReading());
    EXPECT_EQ(s->GetCapacity(), MemoryByteStream::kBufferCapacity);
    const Bytes a = Pattern(c.first, 1), b = Pattern(c.second, 2);
    ASSERT_EQ(s->Write(a.data(), c.first), c.first);
    EXPECT_EQ(s->GetCapacity(), c.first <= 0x100000 ? 0x100000u : c.capacityAfter);
    ASSERT_EQ(s->Write(b.data(), c.second), c.second);
    EXPECT_EQ(s->GetCapacity(), c.capacityAfter);
    EXPECT_EQ(memcmp(s->GetBuffer(), a.data(), c.first), 0);
    if (c.second) {
      EXPECT_EQ(memcmp(s->GetBuffer() + c.first, b.data(), c.second), 0);
    }
    EXPECT_TRUE(s->IsValid());
  }
}

TEST(MemoryByteStreamTest, SwappedValuesAreBigEndianAndReadBack) {
  MemoryByteStream w(64, 0);
  w.SetSwapped(true);
  ASSERT_TRUE(w.WriteU32(0x11223344));
  ASSERT_TRUE(w.WriteU16(0x5566));
  ASSERT_TRUE(w.WriteU64(0x99AABBCC, 0x01020304));
  ASSERT_TRUE(w.WriteU8(0x77));
  const uint8_t expected[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 1, 2, 3, 4, 0x99, 0xAA, 0xBB, 0xCC, 0x77};
  ASSERT_EQ(w.GetOffset(), sizeof(expected));
  EXPECT_EQ(memcmp(w.GetBuffer(), expected, sizeof(expected)), 0);

  MemoryByteStream r(w.GetBuffer(), w.GetOffset());
  r.SetSwapped(true);
  uint32_t v32 = 0;
  uint16_t v16 = 0;
  uint64_t v64 = 0;
  uint8_t v8 = 0;
  EXPECT_TRUE(r.ReadU32(&v32) && r.ReadU16(&v16) && r.ReadU64(&v64) && r.ReadU8(&v8));
  EXPECT_EQ(v32, 0x11223344u);
  EXPECT_EQ(v16, 0x5566u);
  EXPECT_EQ(v64, 0x0102030499AABBCCull);
  EXPECT_EQ(v8, 0x77u);
  EXPECT_TRUE(r.AtEnd());
}

TEST(MemoryByteStreamTest, MarksPatchAWordAndReturnToTheEnd) {
  StreamPtr s(MemoryByteStream::CreateBuffer());
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->WriteU32(0xAAAAAAAA));
  Mark mark = s->CreateMark();
  ASSERT_NE(mark, nullptr);
  ASSERT_TRUE(s->WriteU32(0));  // the word to patch
  ASSERT_TRUE(s->WriteU32(0xBBBBBBBB));
  EXPECT_EQ(s->DistanceFromMark(mark), 8u);
  ASSERT_TRUE(s->SeekToMark(mark));
  ASSERT_TRUE(s->WriteU32(0x12345678));
  s->ReturnFromMark();
  EXPECT_EQ(s->GetOffset(), 12u);
  uint32_t words[3];
  memcpy(words, s->GetBuffer(), 12);
  EXPECT_EQ(words[1], 0x12345678u);
  EXPECT_EQ(words[2], 0xBBBBBBBBu);

  // A written mark reads back as a mark holding the same offset; Close frees every mark.
  ASSERT_TRUE(s->WriteMark(mark));
  MemoryByteStream r(s->GetBuffer() + 12, 4);
  Mark read = nullptr;
  ASSERT_TRUE(r.ReadMark(&read));
  EXPECT_EQ(MemoryByteStream::MarkOffset(read), 4u);
  EXPECT_EQ(r.GetMarkCount(), 1u);
  r.ReleaseMark(read);
  EXPECT_EQ(r.GetMarkCount(), 0u);
  s->ReleaseMark(mark);
  EXPECT_EQ(s->GetMarkCount(), 0u);
  s->CreateMark();
  s->Close();
  EXPECT_EQ(s->GetMarkCount(), 0u);
  EXPECT_EQ(s->GetBuffer(), nullptr);
}

// Reads and writes past a view's end are refused, leave zeroes, and the failure sticks.
TEST(MemoryByteStreamTest, ViewBoundsAreCheckedAndTheFailureSticks) {
  const uint8_t data[4] = {1, 2, 3, 4};
  using Step = bool (*)(MemoryByteStream&);
  struct Case {
    const char* what;
    Step beyond;
  };
  const Case cases[] = {
      {"read u8", [](MemoryByteStream& s) {
         uint8_t v = 9;
         const bool ok = s.ReadU8(&v);
         return ok || v != 0;
       }},
      {"read u64", [](MemoryByteStream& s) {
         uint64_t v = 9;
         const bool ok = s.ReadU64(&v);
         return ok || v != 0;
       }},
      {"read bytes", [](MemoryByteStream& s) {
         uint8_t v[3] = {9, 9, 9};
         return s.Read(v, 3) != 0 || v[0] != 0 || v[2] != 0;
       }},
      {"skip", [](MemoryByteStream& s) { return s.Skip(1); }},
      {"write", [](MemoryByteStream& s) { return s.WriteU8(1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryByteStream view(data, 4);
    EXPECT_TRUE(view.IsReading());
    EXPECT_EQ(view.Write(data, 1), 0u);  // a view is never written, even inside its bounds
    MemoryByteStream s(data, 4);
    uint32_t v = 0;
    ASSERT_TRUE(s.ReadU32(&v));
    EXPECT_EQ(v, 0x04030201u);
    EXPECT_TRUE(s.AtEnd());
    EXPECT_FALSE(c.beyond(s));
    EXPECT_FALSE(s.IsValid());
    EXPECT_TRUE(s.IsCorrupt());
    EXPECT_EQ(s.GetOffset(), 4u);
    // Sticky: even a read that would fit now fails.
    Mark start = nullptr;
    EXPECT_FALSE(s.SeekToMark(start));
    EXPECT_FALSE(s.ReadU8(reinterpret_cast<uint8_t*>(&v)));
  }

  // A fixed buffer (no growth step) refuses to pass its end and writes nothing there.
  MemoryByteStream fixed(4, 0);
  EXPECT_TRUE(fixed.WriteU16(1));
  EXPECT_FALSE(fixed.WriteU32(2));
  EXPECT_EQ(fixed.GetOffset(), 2u);
  EXPECT_FALSE(fixed.IsValid());
}

TEST(MemoryByteStreamTest, ASeekToAMarkBeyondTheDataIsRefused) {
  uint8_t data[8] = {};
  MemoryByteStream writer(16, 0);
  ASSERT_TRUE(writer.Skip(12));
  Mark far = writer.CreateMark();
  MemoryByteStream view(data, 8);
  EXPECT_FALSE(view.SeekToMark(far));
  EXPECT_FALSE(view.IsValid());
  EXPECT_EQ(view.GetOffset(), 0u);
}

// Block-structured data read back from damaged copies through a view: never a crash or a read
// outside the bytes (ASan), and an intact copy reads its values back.
TEST(MemoryByteStreamTest, DamagedBlockDataReadsSafelyThroughAView) {
  auto writeSample = [](BinaryStream& stream) {
    stream.OpenBlock("Outer");
    uint32_t a = 0xC0FFEE;
    stream.zovU32(a);
    char text[] = "snow";
    char* p = text;
    stream.zovString(p);
    stream.OpenBlock("Inner");
    uint64_t b = 0x123456789ull;
    stream.zovU64(b);
    uint8_t pod[40];
    for (int i = 0; i < 40; ++i) pod[i] = static_cast<uint8_t>(i);
    stream.PlainOldData(pod, 4, 10, 1);
    stream.CloseBlock("Inner");
    stream.CloseBlock("Outer");
  };
  BinaryStream writer;
  MemoryByteStream* buffer = MemoryByteStream::CreateBuffer();
  ASSERT_TRUE(buffer);
  writer.SetByteStream(buffer, true);
  writeSample(writer);
  const Bytes valid(buffer->GetBuffer(), buffer->GetBuffer() + buffer->GetOffset());

  auto readSample = [](const Bytes& bytes, uint32_t* a, uint64_t* b) {
    // An exact-size copy, so any read past the end is an ASan report.
    uint8_t* copy = new uint8_t[bytes.size() ? bytes.size() : 1];
    if (!bytes.empty()) memcpy(copy, bytes.data(), bytes.size());
    BinaryStream reader;
    reader.SetByteStream(MemoryByteStream::CreateView(copy, static_cast<uint32_t>(bytes.size())), true);
    reader.OpenBlock("Outer");
    reader.zovU32(*a);
    char* text = nullptr;
    reader.zovString(text);
    Tolm::MemFree(text);
    reader.OpenBlock("Inner");
    reader.zovU64(*b);
    uint8_t pod[40];
    reader.PlainOldData(pod, 4, 10, 1);
    reader.CloseBlock("Inner");
    reader.CloseBlock("Outer");
    const bool corrupt = reader.IsCorrupt();
    reader.SetByteStream(nullptr, false);
    delete[] copy;
    return corrupt;
  };
  uint32_t a = 0;
  uint64_t b = 0;
  EXPECT_FALSE(readSample(valid, &a, &b));
  EXPECT_EQ(a, 0xC0FFEEu);
  EXPECT_EQ(b, 0x123456789ull);

  std::mt19937 rng(0x24A0u);
  for (int i = 0; i < 3000; ++i) readSample(StreamTest::Mutate(valid, rng), &a, &b);
}

TEST(Md5Test, MatchesTheRfc1321Suite) {
  const std::string digits = "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
  const struct {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {digits, "57edf4a22be3c955ac49da2e2107b67a"},
  };
  auto hex = [](const uint8_t (&d)[16]) {
    char out[33];
    for (int i = 0; i < 16; ++i) snprintf(out + 2 * i, 3, "%02x", d[i]);
    return std::string(out);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    uint8_t digest[16];
    Md5Context::Digest(c.input.data(), c.input.size(), digest);
    EXPECT_EQ(hex(digest), c.digest);
    // The same bytes in uneven pieces, from an unaligned address.
    std::string shifted = " " + c.input;
    Md5Context context;
    for (size_t at = 1, piece = 1; at < shifted.size(); at += piece, piece = piece * 2 + 1)
      context.Update(shifted.data() + at, std::min(piece, shifted.size() - at));
    context.Final(digest);
    EXPECT_EQ(hex(digest), c.digest);
  }
}

}  // namespace MemoryByteStreamTestFile
