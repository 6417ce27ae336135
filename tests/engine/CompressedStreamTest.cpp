#include "engine/streams/CompressedStream.h"

#include <gtest/gtest.h>
#include <lzo/lzoconf.h>

#include <cstring>
#include <random>

#include "StreamTestSupport.h"
#include "system/arrays/EngineArray.h"

using StreamTest::Bytes;
using StreamTest::ItemSource;

// File-local names stay unique when this file is compiled in a batch with others.
namespace CompressedStreamTestFile {

// Text-like bytes that compress well, with a stretch of noise in the middle.
Bytes SampleData(uint32_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  static const char kWords[] = "snow board slope rider jump trick grab spin ";
  Bytes out(size);
  for (uint32_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(kWords[(i * 7 + i / 97) % (sizeof(kWords) - 1)]);
  for (uint32_t i = size / 3; i < size / 3 + size / 10; ++i) out[i] = static_cast<uint8_t>(rng());
  return out;
}

Bytes Noise(uint32_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(size);
  for (uint8_t& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

Bytes Compress(const Bytes& data, uint8_t method, bool table, uint32_t capacity = 0x8000, uint32_t saving = 10) {
  MemoryStream sink(0, true);
  {
    CompressedStream writer(&sink, true, table, false, method, saving, false, nullptr, capacity);
    EXPECT_TRUE(writer.IsValid());
    // Odd-sized pieces cross the chunk edges at every phase.
    size_t at = 0, piece = 1;
    while (at < data.size()) {
      uint32_t n = static_cast<uint32_t>(std::min(piece, data.size() - at));
      EXPECT_EQ(writer.Write(data.data() + at, n), n);
      at += n;
      piece = piece * 3 + 1;
      if (piece > 20000) piece = 5;
    }
    writer.Close();
    EXPECT_TRUE(writer.IsValid());
  }
  return StreamTest::Written(sink);
}

// A reading chunk stream over the bytes (an item of the source).
struct ChunkReader {
  ChunkReader(ItemSource& source, const Bytes& bytes)
      : memory(source.Add(bytes), false), stream(&memory, false, false, false, 2, 10, false, nullptr) {}
  MemoryStream memory;
  CompressedStream stream;
};

uint32_t Adler(const uint8_t* p, uint32_t n) { return lzo_adler32(1, p, n); }

void Put32(Bytes& b, size_t at, uint32_t v) { memcpy(b.data() + at, &v, 4); }
uint32_t Get32(const Bytes& b, size_t at) {
  uint32_t v;
  memcpy(&v, b.data() + at, 4);
  return v;
}

constexpr size_t kHeader = 15;

TEST(CompressedStreamTest, AllMethodsRoundTripInBothLayouts) {
  ItemSource source;
  Bytes data = SampleData(100000, 1);
  for (uint8_t method = 0; method < 3; ++method) {
    for (bool table : {false, true}) {
      SCOPED_TRACE(::testing::Message() << CompressedStream::MethodName(method) << (table ? " table" : " inline"));
      Bytes packed = Compress(data, method, table);
      EXPECT_LT(packed.size(), data.size() / 2);
      ChunkReader r(source, packed);
      ASSERT_TRUE(r.stream.IsValid());
      EXPECT_EQ(r.stream.GetMethod(), method);
      EXPECT_EQ(r.stream.GetChunkCapacity(), 0x8000u);
      Bytes back(data.size());
      size_t at = 0, piece = 3;
      while (at < back.size()) {
        uint32_t n = static_cast<uint32_t>(std::min(piece, back.size() - at));
        ASSERT_EQ(r.stream.Read(back.data() + at, n), n) << at;
        at += n;
        piece = piece * 5 % 40000 + 1;
      }
      EXPECT_EQ(back, data);
      EXPECT_TRUE(r.stream.AtEnd());
      uint8_t extra = 0x55;
      EXPECT_FALSE(r.stream.ReadU8(&extra));  // past the last chunk
      EXPECT_EQ(extra, 0);
    }
  }
}

TEST(CompressedStreamTest, BufferFormRoundTripsAndIsRecognised) {
  for (uint32_t size : {0u, 1u, 999u, 0x8000u, 200000u}) {
    Bytes data = SampleData(size, size);
    uint8_t* packed = nullptr;
    uint32_t packedLength = 0;
    ASSERT_TRUE(CompressedStream::CompressBuffer(data.data(), size, &packed, &packedLength, nullptr));
    EXPECT_TRUE(CompressedStream::IsCompressedBuffer(packed, packedLength));
    EXPECT_EQ(Get32(Bytes(packed, packed + 4), 0), size);
    uint8_t* out = nullptr;
    uint32_t outSize = 0;
    EXPECT_EQ(CompressedStream::DecompressBuffer(nullptr, packed, packedLength, &out, &outSize), packedLength);
    ASSERT_EQ(outSize, size);
    EXPECT_TRUE(size == 0 || memcmp(out, data.data(), size) == 0);
    Tolm::MemFree(out);
    Tolm::MemFree(packed);
  }
  // Eleven bytes are never taken for an item, whatever they hold.
  uint8_t eleven[12] = {0, 0, 0, 0, 0x33, 0xAA, 0xFB, 0x57, 0x99, 0xFA, 0x04, 0x10};
  EXPECT_FALSE(CompressedStream::IsCompressedBuffer(eleven, 11));
  EXPECT_TRUE(CompressedStream::IsCompressedBuffer(eleven, 12));
}

TEST(CompressedStreamTest, DecompressAppendAddsAfterWhatTheArrayHolds) {
  for (uint32_t size : {0u, 1u, 999u, 0x8000u, 200000u}) {
    Bytes data = SampleData(size, size + 1);
    uint8_t* packed = nullptr;
    uint32_t packedLength = 0;
    ASSERT_TRUE(CompressedStream::CompressBuffer(data.data(), size, &packed, &packedLength, nullptr));
    // Bytes after the item belong to whatever follows it and are not consumed.
    Bytes input(packed, packed + packedLength);
    input.insert(input.end(), {0xEE, 0xEE, 0xEE});
    Tolm::MemFree(packed);

    BigEngineArray<uint8_t> array;
    for (uint8_t b : {1, 2, 3}) array.PushBack(b);
    uint32_t consumed = 0;
    ASSERT_TRUE(CompressedStream::DecompressAppend(array, input.data(), static_cast<uint32_t>(input.size()), &consumed))
        << size;
    EXPECT_EQ(consumed, packedLength);
    ASSERT_EQ(array.Count(), size + 3);
    EXPECT_EQ(0, memcmp(array.Data(), "\x01\x02\x03", 3));
    EXPECT_TRUE(size == 0 || memcmp(array.Data() + 3, data.data(), size) == 0);
  }
}

TEST(CompressedStreamTest, DecompressAppendLeavesTheArrayAsItWasOnBadItems) {
  Bytes data = SampleData(5000, 3);
  uint8_t* packed = nullptr;
  uint32_t length = 0;
  ASSERT_TRUE(CompressedStream::CompressBuffer(data.data(), 5000, &packed, &length, nullptr));
  Bytes good(packed, packed + length);
  Tolm::MemFree(packed);
  Bytes longer = good;
  Put32(longer, 0, 5001);  // more than the chunks deliver
  Bytes huge = good;
  Put32(huge, 0, 0xFFFFFFF0u);  // beyond what the array's count can hold
  Bytes cut(good.begin(), good.end() - 10);
  Bytes badMagic = good;
  badMagic[4] ^= 0xFF;
  const Bytes* cases[] = {&longer, &huge, &cut, &badMagic};
  for (const Bytes* bad : cases) {
    BigEngineArray<uint8_t> array;
    for (uint8_t b : {9, 8}) array.PushBack(b);
    uint32_t consumed = 77;
    EXPECT_FALSE(CompressedStream::DecompressAppend(array, bad->data(), static_cast<uint32_t>(bad->size()), &consumed));
    EXPECT_EQ(consumed, 0u);
    ASSERT_EQ(array.Count(), 2u);
    EXPECT_EQ(array[0], 9);
    EXPECT_EQ(array[1], 8);
  }
  BigEngineArray<uint8_t> array;
  uint32_t consumed = 77;
  EXPECT_FALSE(CompressedStream::DecompressAppend(array, good.data(), 3, &consumed));
  EXPECT_FALSE(CompressedStream::DecompressAppend(array, nullptr, 100, &consumed));
  EXPECT_EQ(array.Count(), 0u);
}

TEST(CompressedStreamTest, ChunkIsStoredRawUnlessItSavesTheMinimum) {
  struct Case {
    uint32_t compressed, size, minimum;
    bool expected;
  } cases[] = {{905, 1000, 10, false}, {900, 1000, 10, true}, {1000, 1000, 0, false},
               {999, 1000, 0, true},   {1, 1000, 100, false}, {0, 1000, 100, true}};
  for (const Case& c : cases)
    EXPECT_EQ(CompressedStream::IsWorthCompressing(c.compressed, c.size, c.minimum), c.expected)
        << c.compressed << "/" << c.size << " min " << c.minimum;

  // Noise does not compress: flag 0, u32 size, the raw bytes, no checksum.
  Bytes noise = Noise(1000, 7);
  Bytes raw = Compress(noise, 2, false);
  ASSERT_EQ(raw.size(), kHeader + 1 + 4 + 1000);
  EXPECT_EQ(raw[kHeader], 0);
  EXPECT_EQ(Get32(raw, kHeader + 1), 1000u);
  EXPECT_TRUE(std::equal(noise.begin(), noise.end(), raw.begin() + kHeader + 5));

  // A compressible chunk: flag 1, stored size, size, Adler-32 of the stored bytes, the bytes.
  Bytes text = SampleData(1000, 3);
  Bytes packed = Compress(text, 2, false);
  EXPECT_EQ(packed[kHeader], 1);
  uint32_t stored = Get32(packed, kHeader + 1);
  EXPECT_EQ(Get32(packed, kHeader + 5), 1000u);
  ASSERT_EQ(packed.size(), kHeader + 13 + stored);
  EXPECT_EQ(Get32(packed, kHeader + 9), Adler(packed.data() + kHeader + 13, stored));
}

TEST(CompressedStreamTest, HeaderAnnouncesTableAndCapacity) {
  ItemSource source;
  Bytes header = {0x33, 0xAA, 0xFB, 0x57, 0x99, 0xFA, 0x04, 0x10, 0, 0, 1, 0x00, 0x80, 0x00, 0x80, 0, 0};
  ChunkReader r(source, header);
  EXPECT_TRUE(r.stream.IsValid());
  EXPECT_TRUE(r.stream.modeFlags & CompressedStream::kModeTable);
  EXPECT_EQ(r.stream.GetChunkCapacity(), 32768u);
  EXPECT_EQ(r.stream.GetMethod(), 1);
  EXPECT_EQ(r.stream.GetChunkCount(), 0u);
}

TEST(CompressedStreamTest, TableSkipPassesWholeChunksWithoutExpandingThem) {
  ItemSource source;
  Bytes data = SampleData(70000, 9);
  Bytes packed = Compress(data, 0, true);
  // Wreck the first chunk's stored bytes: only a fetch would notice.
  uint32_t n = packed[kHeader] | (packed[kHeader + 1] << 8);
  ASSERT_EQ(n, 3u);
  size_t firstChunk = kHeader + 2 + 4 * n + 4;
  for (size_t i = 0; i < 50; ++i) packed[firstChunk + i] ^= 0xFF;

  ChunkReader r(source, packed);
  ASSERT_TRUE(r.stream.Skip(40000));
  EXPECT_EQ(r.stream.GetChunkIndex(), 1);
  EXPECT_EQ(r.stream.GetPosition(), 7232u);
  EXPECT_FALSE(r.stream.AtEnd());
  Bytes back(100);
  ASSERT_EQ(r.stream.Read(back.data(), 100), 100u);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin() + 40000));
  ASSERT_TRUE(r.stream.Skip(70000 - 40100));
  EXPECT_TRUE(r.stream.AtEnd());
  EXPECT_TRUE(r.stream.IsValid());

  // Reading from the start meets the damage.
  ChunkReader whole(source, packed);
  EXPECT_EQ(whole.stream.Read(back.data(), 100), 0u);
  EXPECT_FALSE(whole.stream.IsValid());
}

TEST(CompressedStreamTest, InlineSkipLandsInsideStoredAndCompressedChunks) {
  ItemSource source;
  Bytes data = SampleData(40000, 4);
  Bytes noise = Noise(40000, 5);
  data.insert(data.end(), noise.begin(), noise.end());  // chunk 3 is stored raw
  Bytes packed = Compress(data, 2, false, 0x8000);
  for (uint32_t skip : {0u, 5u, 0x8000u, 40000u, 0x10000u + 10u, 79990u}) {
    ChunkReader r(source, packed);
    ASSERT_TRUE(r.stream.Skip(skip)) << skip;
    uint8_t back[10];
    ASSERT_EQ(r.stream.Read(back, 10), 10u) << skip;
    EXPECT_EQ(0, memcmp(back, data.data() + skip, 10)) << skip;
  }
}

struct DamageCase {
  const char* name;
  std::function<void(Bytes&)> damage;
};

TEST(CompressedStreamTest, DamagedItemsFailTheRead) {
  ItemSource source;
  Bytes data = SampleData(5000, 2);
  Bytes inlinePacked = Compress(data, 1, false, 0x1000);
  ASSERT_EQ(inlinePacked[kHeader], 1);  // first chunk compressed
  uint32_t stored = Get32(inlinePacked, kHeader + 1);
  size_t payload = kHeader + 13;
  const DamageCase cases[] = {
      {"bad magic", [](Bytes& b) { b[0] ^= 1; }},
      {"method above the codec table", [](Bytes& b) { b[10] = 4; }},
      {"method without a codec", [](Bytes& b) { b[10] = 3; }},
      {"zero capacity", [](Bytes& b) { Put32(b, 11, 0); }},
      {"chunk larger than the capacity", [](Bytes& b) { Put32(b, kHeader + 5, 0x1001); }},
      {"stored size larger than the capacity", [](Bytes& b) { Put32(b, kHeader + 1, 0x2000); }},
      {"bad chunk flag", [](Bytes& b) { b[kHeader] = 2; }},
      {"wrong checksum", [=](Bytes& b) { b[payload + stored / 2] ^= 0x10; }},
      {"does not expand (checksum matches)",
       [=](Bytes& b) {
         for (uint32_t i = 0; i < stored; ++i) b[payload + i] = 0xFF;
         Put32(b, kHeader + 9, Adler(b.data() + payload, stored));
       }},
      {"expands short of its size", [](Bytes& b) { Put32(b, kHeader + 5, Get32(b, kHeader + 5) - 1); }},
      {"truncated", [=](Bytes& b) { b.resize(payload + stored / 2); }},
  };
  for (const DamageCase& c : cases) {
    Bytes bytes = inlinePacked;
    c.damage(bytes);
    ChunkReader r(source, bytes);
    Bytes back(data.size(), 0xCC);
    EXPECT_EQ(r.stream.Read(back.data(), static_cast<uint32_t>(back.size())), 0u) << c.name;
    EXPECT_FALSE(r.stream.IsValid()) << c.name;
    EXPECT_EQ(back, Bytes(data.size(), 0)) << c.name;  // nothing half-read is reported
  }

  // Table layout: an entry beyond the capacity, and a wrong checksum on a stored chunk.
  Bytes noise = Noise(3000, 8);
  Bytes tablePacked = Compress(noise, 0, true, 0x1000);
  Bytes big = tablePacked;
  big[kHeader + 2] = 0xFF, big[kHeader + 3] = 0xFF;  // first entry's size 65535
  ChunkReader r1(source, big);
  EXPECT_FALSE(r1.stream.IsValid());
  Bytes flipped = tablePacked;
  flipped.back() ^= 1;
  ChunkReader r2(source, flipped);
  Bytes back(3000);
  EXPECT_EQ(r2.stream.Read(back.data(), 3000), 0u);
  EXPECT_FALSE(r2.stream.IsValid());

  // An item whose total size is larger than its chunks deliver.
  uint8_t* packed = nullptr;
  uint32_t length = 0;
  ASSERT_TRUE(CompressedStream::CompressBuffer(data.data(), 5000, &packed, &length, nullptr));
  uint32_t more = 5001;
  memcpy(packed, &more, 4);
  uint8_t* out = reinterpret_cast<uint8_t*>(1);
  uint32_t outSize = 9;
  EXPECT_EQ(CompressedStream::DecompressBuffer(nullptr, packed, length, &out, &outSize), 0u);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(outSize, 0u);
  Tolm::MemFree(packed);
}

TEST(CompressedStreamTest, TableWriterRefusesOversizedChunks) {
  MemoryStream sink(0, true);
  CompressedStream writer(&sink, true, true, false, 2, 10, false, nullptr, 0x10000);
  EXPECT_FALSE(writer.IsValid());
  EXPECT_EQ(writer.Write("x", 1), 0u);
}

TEST(CompressedStreamTest, WorkMemoryComesFromTheLibrary) {
  EXPECT_GE(CompressedStream::WorkMemorySize(0), 0x10000u);
  EXPECT_EQ(CompressedStream::WorkMemorySize(0), static_cast<uint32_t>(16384 * sizeof(lzo_bytep)));
  EXPECT_EQ(CompressedStream::WorkMemorySize(3), 0u);
  EXPECT_EQ(CompressedStream::AllocWorkMemory(3, nullptr), nullptr);
  EXPECT_STREQ(CompressedStream::MethodName(1), "LZO1X_999");
}

TEST(CompressedStreamTest, SeededMutationsNeverCrash) {
  std::mt19937 rng(77);
  Bytes data = SampleData(9000, 11);
  std::vector<Bytes> valid;
  for (uint8_t method = 0; method < 3; ++method) {
    for (bool table : {false, true}) {
      Bytes item(4);
      Put32(item, 0, 9000);
      Bytes body = Compress(data, method, table, 0x800);
      item.insert(item.end(), body.begin(), body.end());
      valid.push_back(item);
    }
  }
  uint32_t expanded = 0;
  for (uint32_t round = 0; round < 3000; ++round) {
    const Bytes& source = valid[round % valid.size()];
    Bytes damaged = StreamTest::Mutate(source, rng);
    uint8_t* out = nullptr;
    uint32_t outSize = 0;
    uint32_t consumed = CompressedStream::DecompressBuffer(nullptr, damaged.data(),
                                                           static_cast<uint32_t>(damaged.size()), &out, &outSize);
    BigEngineArray<uint8_t> array;
    array.PushBack(0x5A);
    uint32_t appended = 0;
    const bool ok = CompressedStream::DecompressAppend(array, damaged.data(), static_cast<uint32_t>(damaged.size()),
                                                       &appended);
    EXPECT_EQ(ok, consumed != 0);
    EXPECT_EQ(appended, consumed);
    EXPECT_EQ(array[0], 0x5A);
    if (consumed) {
      ++expanded;
      EXPECT_LE(consumed, damaged.size());
      EXPECT_EQ(outSize, Get32(damaged, 0));
      ASSERT_EQ(array.Count(), outSize + 1);
      EXPECT_TRUE(outSize == 0 || memcmp(array.Data() + 1, out, outSize) == 0);
      Tolm::MemFree(out);
    } else {
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(array.Count(), 1u);
    }
  }
  EXPECT_LT(expanded, 3000u);
}

}  // namespace CompressedStreamTestFile
