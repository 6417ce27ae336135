// Archive entries of encoded blocks read through the entry range stream.
#include "engine/data/access/EntryRangeStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "engine/streams/CompressedStream.h"
#include "engine/streams/DataSource.h"
#include "runtime/tolm/memory/Memory.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One entry of archive 5, served in the ranges asked for; records each request's size.
class RangeSource final : public DataSource {
 public:
  uint32_t GetArchiveObjectSize(uint32_t archiveId, uint32_t objectId) override {
    return archiveId == 5 && objectId == 9 ? static_cast<uint32_t>(entry.size()) : 0;
  }
  uint32_t ReadArchiveObjectRange(uint32_t archiveId, uint32_t objectId, uint32_t offset, uint32_t count,
                                  void* buffer) override {
    requests.push_back(count);
    if (archiveId != 5 || objectId != 9 || offset >= entry.size()) return 0;
    const uint32_t n = std::min<uint32_t>(count, static_cast<uint32_t>(entry.size()) - offset);
    std::memcpy(buffer, entry.data() + offset, n);
    return n;
  }
  Bytes entry;
  std::vector<uint32_t> requests;
};

Bytes Encode(const Bytes& block) {
  uint8_t* out = nullptr;
  uint32_t size = 0;
  EXPECT_TRUE(
      CompressedStream::CompressBuffer(block.data(), static_cast<uint32_t>(block.size()), &out, &size, nullptr));
  Bytes encoded(out, out + size);
  Tolm::MemFree(out);
  return encoded;
}

// Blocks of the given sizes; odd blocks are noise (they do not pack), even ones count up.
Bytes Decoded(const std::vector<uint32_t>& sizes, std::vector<Bytes>* blocks) {
  std::mt19937 random(5);
  Bytes all;
  for (size_t i = 0; i < sizes.size(); ++i) {
    Bytes block(sizes[i]);
    for (uint32_t j = 0; j < sizes[i]; ++j)
      block[j] = i % 2 ? static_cast<uint8_t>(random()) : static_cast<uint8_t>(j / 7);
    all.insert(all.end(), block.begin(), block.end());
    blocks->push_back(block);
  }
  return all;
}

TEST(EntryRangeStreamTest, ReadsAndSkipsAcrossBlocksFetchingRawBytesInBoundedChunks) {
  RangeSource source;
  std::vector<Bytes> blocks;
  const Bytes expected = Decoded({300000, 700000, 650000, 600000, 5}, &blocks);
  for (const Bytes& block : blocks) {
    const Bytes encoded = Encode(block);
    source.entry.insert(source.entry.end(), encoded.begin(), encoded.end());
  }
  ASSERT_GT(source.entry.size(), EntryRangeStream::kWindowBytes) << "more than one raw fetch";
  EntryRangeStream* stream = EntryRangeStream::Create(5, 9, &source);
  ASSERT_NE(stream, nullptr);
  size_t at = 0;
  uint32_t word = 0;
  ASSERT_TRUE(stream->ReadU32(&word));
  EXPECT_EQ(std::memcmp(&word, expected.data(), 4), 0);
  at += 4;
  ASSERT_TRUE(stream->Skip(400000));  // into the second block
  at += 400000;
  Bytes big(900000);
  ASSERT_EQ(stream->Read(big.data(), 900000), 900000u);  // past the pieces of 512 KiB
  EXPECT_EQ(std::memcmp(big.data(), expected.data() + at, big.size()), 0);
  at += big.size();
  Bytes rest(expected.size() - at);
  ASSERT_EQ(stream->Read(rest.data(), static_cast<uint32_t>(rest.size())), rest.size());
  EXPECT_EQ(std::memcmp(rest.data(), expected.data() + at, rest.size()), 0);
  EXPECT_TRUE(stream->AtEnd());
  EXPECT_TRUE(stream->IsValid());
  EXPECT_EQ(stream->GetFetchOffset(), source.entry.size());
  for (uint32_t request : source.requests) EXPECT_LE(request, EntryRangeStream::kRawBytes);
  EXPECT_GE(source.requests.size(), 2u);
  // Past the end: nothing, zeroes, and the stream turns corrupt.
  uint8_t after = 0xAA;
  EXPECT_EQ(stream->Read(&after, 1), 0u);
  EXPECT_EQ(after, 0);
  EXPECT_FALSE(stream->IsValid());
  Tolm::Delete(stream);
}

// A block of a whole window that does not pack is encoded a little larger than the window; the
// raw buffer's reserve still holds it.
TEST(EntryRangeStreamTest, AFullWindowOfNoiseStillDecodes) {
  RangeSource source;
  std::vector<Bytes> blocks;
  const Bytes expected = Decoded({1, EntryRangeStream::kWindowBytes}, &blocks);
  const Bytes first = Encode(blocks[0]), noise = Encode(blocks[1]);
  ASSERT_GT(noise.size(), EntryRangeStream::kWindowBytes);
  source.entry = first;
  source.entry.insert(source.entry.end(), noise.begin(), noise.end());
  EntryRangeStream stream(5, 9, &source);
  Bytes out(expected.size());
  ASSERT_EQ(stream.Read(out.data(), static_cast<uint32_t>(out.size())), out.size());
  EXPECT_EQ(out, expected);
  EXPECT_TRUE(stream.AtEnd());
}

TEST(EntryRangeStreamTest, DamagedBlocksTurnTheStreamCorrupt) {
  std::vector<Bytes> blocks;
  Decoded({1000}, &blocks);
  const Bytes good = Encode(blocks[0]);
  struct Case {
    const char* what;
    Bytes entry;
  };
  Bytes tooLarge = good, wrongSize = good, cut(good.begin(), good.begin() + good.size() / 2), header = {1, 0};
  const uint32_t huge = EntryRangeStream::kWindowBytes + 1, other = 999;
  std::memcpy(tooLarge.data(), &huge, 4);
  std::memcpy(wrongSize.data(), &other, 4);
  const Case cases[] = {{"decoded size over the window", tooLarge},
                        {"decoded size that is not the block's", wrongSize},
                        {"block cut short", cut},
                        {"header cut short", header}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RangeSource source;
    source.entry = c.entry;
    EntryRangeStream stream(5, 9, &source);
    Bytes out(1000, 0xAA);
    EXPECT_EQ(stream.Read(out.data(), 1000), 0u);
    EXPECT_EQ(out, Bytes(1000, 0));
    EXPECT_FALSE(stream.IsValid());
    uint32_t word = 7;
    EXPECT_FALSE(stream.ReadU32(&word));  // sticky
    EXPECT_EQ(word, 0u);
  }
  RangeSource none;  // an entry the source does not have
  EntryRangeStream empty(5, 10, &none);
  uint8_t byte = 1;
  EXPECT_EQ(empty.Read(&byte, 1), 0u);
  EXPECT_FALSE(empty.IsValid());
}

TEST(EntryRangeStreamTest, MutatedEntriesNeverCrash) {
  std::vector<Bytes> blocks;
  Decoded({3000, 2000, 4000}, &blocks);
  Bytes original;
  for (const Bytes& block : blocks) {
    const Bytes encoded = Encode(block);
    original.insert(original.end(), encoded.begin(), encoded.end());
  }
  std::mt19937 random(37);
  for (int round = 0; round < 500; ++round) {
    RangeSource source;
    source.entry = original;
    for (int e = 0, n = 1 + static_cast<int>(random() % 3); e < n; ++e) {
      const size_t at = random() % source.entry.size();
      if (random() % 5 == 0)
        source.entry.resize(at + 1);
      else
        source.entry[at] = static_cast<uint8_t>(random());
    }
    EntryRangeStream stream(5, 9, &source);
    Bytes out(1500);
    while (stream.Read(out.data(), static_cast<uint32_t>(out.size())) == out.size()) {
    }
    EXPECT_TRUE(!stream.IsValid() || stream.AtEnd());
  }
}

}  // namespace
