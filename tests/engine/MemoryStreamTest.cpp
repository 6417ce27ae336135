#include "engine/streams/MemoryStream.h"

#include <gtest/gtest.h>

#include <cstring>

#include "StreamTestSupport.h"
#include "engine/streams/CompressedStream.h"

using StreamTest::Bytes;
using StreamTest::ItemSource;

namespace {

TEST(MemoryStreamTest, LoadsItemsAndRefusesOneByteItems) {
  ItemSource source;
  MemoryStream one(source.Add({0x42}), false);
  EXPECT_FALSE(one.LoadResult());
  EXPECT_EQ(one.GetStart(), nullptr);
  EXPECT_EQ(one.GetSize(), 0u);

  MemoryStream missing(12345, false);
  EXPECT_FALSE(missing.LoadResult());
  uint8_t b = 7;
  EXPECT_FALSE(missing.ReadU8(&b));  // an empty source, not a crash
  EXPECT_EQ(b, 0);

  // Eleven bytes holding the magic at 4..11 stay as they are.
  Bytes eleven = {1, 2, 3, 4, 0x33, 0xAA, 0xFB, 0x57, 0x99, 0xFA, 0x04};
  MemoryStream raw(source.Add(eleven), false);
  ASSERT_TRUE(raw.LoadResult());
  EXPECT_EQ(raw.GetSize(), 11u);
  uint32_t sizes[2];
  raw.GetSizes(&sizes[0], &sizes[1]);
  EXPECT_EQ(sizes[0], 11u);
  EXPECT_EQ(sizes[1], 11u);
}

TEST(MemoryStreamTest, CompressedItemsExpandWhole) {
  ItemSource source;
  Bytes data(50000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i / 100);
  uint8_t* packed = nullptr;
  uint32_t length = 0;
  ASSERT_TRUE(CompressedStream::CompressBuffer(data.data(), 50000, &packed, &length, nullptr));
  Bytes item(packed, packed + length);
  Tolm::MemFree(packed);

  MemoryStream stream(source.Add(item), false);
  ASSERT_TRUE(stream.LoadResult());
  uint32_t dataSize = 0, storedSize = 0;
  stream.GetSizes(&dataSize, &storedSize);
  EXPECT_EQ(dataSize, 50000u);
  EXPECT_EQ(storedSize, length);
  Bytes back(50000);
  ASSERT_EQ(stream.Read(back.data(), 50000), 50000u);
  EXPECT_EQ(back, data);
  EXPECT_TRUE(stream.AtEnd());

  item[item.size() / 2] ^= 0x40;
  MemoryStream damaged(source.Add(item), false);
  EXPECT_FALSE(damaged.LoadResult());
  EXPECT_TRUE(damaged.IsCorrupt());
}

TEST(MemoryStreamTest, WriteBufferGrowsByHalfAboveTwoMebibytes) {
  MemoryStream stream(0, true);
  EXPECT_EQ(stream.GetSize(), 0u);
  ASSERT_TRUE(stream.WriteU32(0xA1B2C3D4));
  EXPECT_EQ(stream.GetSize(), 0x200000u);
  Bytes chunk(0x10000, 0x5A);
  while (stream.GetOffset() + chunk.size() <= 0x200000) stream.Write(chunk.data(), 0x10000);
  EXPECT_EQ(stream.GetSize(), 0x200000u);
  stream.Write(chunk.data(), 0x10000);
  EXPECT_EQ(stream.GetSize(), 0x300000u);
  while (stream.GetOffset() + chunk.size() <= 0x300000) stream.Write(chunk.data(), 0x10000);
  stream.Write(chunk.data(), 0x10000);
  EXPECT_EQ(stream.GetSize(), 0x480000u);
  uint32_t first;
  memcpy(&first, stream.GetStart(), 4);
  EXPECT_EQ(first, 0xA1B2C3D4u);  // kept across every growth
}

// Closed and written again, the stream keeps its buffer: the size takes the same steps as a new
// stream's, and only growth past what the buffer already holds moves it.
TEST(MemoryStreamTest, RewrittenStreamReusesItsBufferWithTheSameGrowthSteps) {
  MemoryStream stream(0, true);
  Bytes chunk(0x10000, 0x5A);
  while (stream.GetOffset() + chunk.size() <= 0x300000) stream.Write(chunk.data(), 0x10000);
  ASSERT_EQ(stream.GetSize(), 0x300000u);
  const uint8_t* buffer = stream.GetStart();
  stream.Close();
  EXPECT_EQ(stream.GetSize(), 0u);
  ASSERT_TRUE(stream.WriteU32(0xA1B2C3D4));
  EXPECT_EQ(stream.GetStart(), buffer);
  EXPECT_EQ(stream.GetOffset(), 4u);
  EXPECT_EQ(stream.GetSize(), 0x200000u);
  while (stream.GetOffset() + chunk.size() <= 0x200000) stream.Write(chunk.data(), 0x10000);
  stream.Write(chunk.data(), 0x10000);
  EXPECT_EQ(stream.GetSize(), 0x300000u);
  EXPECT_EQ(stream.GetStart(), buffer);
  while (stream.GetOffset() + chunk.size() <= 0x300000) stream.Write(chunk.data(), 0x10000);
  stream.Write(chunk.data(), 0x10000);
  EXPECT_EQ(stream.GetSize(), 0x480000u);
  uint32_t first;
  memcpy(&first, stream.GetStart(), 4);
  EXPECT_EQ(first, 0xA1B2C3D4u);
  EXPECT_EQ(stream.GetOffset(), 0x300004u);
}

TEST(MemoryStreamTest, MarksPatchEarlierBytesAndComeBack) {
  MemoryStream stream(0, true);
  Mark mark = stream.CreateMark();
  ASSERT_NE(mark, nullptr);
  uint8_t twelve[12] = {};
  stream.Write(twelve, 12);
  EXPECT_EQ(stream.DistanceFromMark(mark), 12u);
  ASSERT_TRUE(stream.SeekToMark(mark));
  stream.WriteU32(0x01020304);
  stream.ReturnFromMark();
  EXPECT_EQ(stream.GetOffset(), 12u);
  stream.WriteMark(mark);
  EXPECT_EQ(StreamTest::Written(stream), (Bytes{4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  stream.ReleaseMark(mark);
  stream.ReleaseMark(nullptr);
}

TEST(MemoryStreamTest, ReadsStopAtTheEnd) {
  ItemSource source;
  MemoryStream stream(source.Add({1, 0, 0, 0, 2, 0, 8, 0, 0, 0}), false);
  uint32_t a = 0;
  uint16_t b = 0;
  ASSERT_TRUE(stream.ReadU32(&a));
  stream.SetSwapped(true);
  ASSERT_TRUE(stream.ReadU16(&b));
  stream.SetSwapped(false);
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 0x0200);
  EXPECT_FALSE(stream.AtEnd());
  Mark far = nullptr;
  ASSERT_TRUE(stream.ReadMark(&far));  // offset 8: inside
  EXPECT_TRUE(stream.AtEnd());
  uint8_t c = 9;
  EXPECT_FALSE(stream.ReadU8(&c));
  EXPECT_EQ(c, 0);
  EXPECT_TRUE(stream.IsCorrupt());
  stream.ReleaseMark(far);

  MemoryStream skip(source.Add({1, 2, 3}), false);
  EXPECT_TRUE(skip.Skip(3));
  EXPECT_FALSE(skip.Skip(1));

  MemoryStream seek(source.Add({0xFF, 0, 0, 0}), false);
  Mark bad = nullptr;
  ASSERT_TRUE(seek.ReadMark(&bad));
  EXPECT_FALSE(seek.SeekToMark(bad));  // offset 255 in 4 bytes
  EXPECT_EQ(seek.GetOffset(), 4u);
  seek.ReleaseMark(bad);
}

TEST(MemoryStreamTest, OpenRecordsTheTargetOrReturnsAtOnce) {
  MemoryStream stream(0, true);
  OpenRequest request;
  request.Init(5);
  EXPECT_EQ(request.accessValues[0], 0xFFFFFFFFu);
  EXPECT_EQ(request.callerValue, 5u);
  request.path = "game:saves";
  request.name = "slot1";
  EXPECT_FALSE(stream.Open(&request, 0));  // a writer has nothing to load
  EXPECT_STREQ(stream.targetPath, "game:saves");
  EXPECT_STREQ(stream.targetName, "slot1");
  EXPECT_FALSE(stream.IsReading());
  request.openAtOnce = 1;
  EXPECT_TRUE(stream.Open(&request, 0));
  EXPECT_TRUE(stream.WriteU8(1));

  MemoryStream* made = MemoryStream::Create(0, true);
  ASSERT_NE(made, nullptr);
  Tolm::Delete(made);
}

}  // namespace
