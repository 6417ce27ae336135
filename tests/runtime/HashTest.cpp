#include "runtime/tolm/base/Hash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "runtime/tolm/base/Bits.h"
#include "runtime/tolm/system/Settings.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace HashTestFile {

// zlib is linked into this binary as the reference CRC-32.
extern "C" unsigned long crc32(unsigned long crc, const unsigned char* buf, unsigned int len);

// One bit at a time straight from the definition, with a running value like zlib's.
uint32_t BitwiseCrc32(const uint8_t* data, size_t length, uint32_t previous) {
  uint32_t c = ~previous;
  for (size_t i = 0; i < length; ++i) {
    c ^= data[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

TEST(HashCrc32, KnownTexts) {
  struct Case {
    const char* text;
    uint32_t crc;
  } cases[] = {
      {"", 0},
      {"a", 0xE8B7BE43u},
      {"abc", 0x352441C2u},
      {"123456789", 0xCBF43926u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Tolm::Crc32(c.text, std::strlen(c.text)), c.crc) << c.text;
    EXPECT_EQ(Tolm::Crc32String(c.text), c.crc) << c.text;
  }
  EXPECT_EQ(Tolm::Crc32String(nullptr), 0u);
}

// Random contents, lengths, alignments and running values: the slicing path, its byte-wise head and
// tail and the continuation must all agree with both references.
TEST(HashCrc32, MatchesZlibAndBitwiseReferenceOnRandomInput) {
  std::mt19937 rng(20240611);
  std::vector<uint8_t> storage(9000);
  for (auto& b : storage) b = static_cast<uint8_t>(rng());
  std::uniform_int_distribution<size_t> offsetOf(0, 7);
  std::uniform_int_distribution<size_t> lengthOf(0, 8000);
  for (int round = 0; round < 400; ++round) {
    const size_t offset = offsetOf(rng);
    const size_t length = round < 64 ? size_t(round) : lengthOf(rng);
    const uint32_t previous = round % 3 == 0 ? 0u : static_cast<uint32_t>(rng());
    const uint8_t* p = storage.data() + offset;
    const uint32_t ours = Tolm::Crc32(p, length, previous);
    ASSERT_EQ(ours, static_cast<uint32_t>(crc32(previous, p, static_cast<unsigned int>(length))))
        << "length " << length << " offset " << offset << " previous " << previous;
    ASSERT_EQ(ours, BitwiseCrc32(p, length, previous)) << "length " << length;
  }
}

// Lengths at the edges of the long-range folding (64-byte blocks, then 16-byte steps, then the
// table tail), where a fold that stops one step early or late shows.
TEST(HashCrc32, FoldingEdgesMatchTheBitwiseReference) {
  std::mt19937 rng(77);
  std::vector<uint8_t> storage(1200);
  for (auto& b : storage) b = static_cast<uint8_t>(rng());
  const size_t lengths[] = {Tolm::kCrc32FoldMinimum - 1, Tolm::kCrc32FoldMinimum, 65, 79, 80, 95, 127, 128, 129,
                            143, 191, 192, 255, 256, 257, 1023, 1024, 1031};
  for (size_t length : lengths) {
    for (size_t offset : {0, 1, 3, 8}) {
      const uint8_t* p = storage.data() + offset;
      for (uint32_t previous : {0u, 0xFFFFFFFFu, 0x9E3779B9u}) {
        ASSERT_EQ(Tolm::Crc32(p, length, previous), BitwiseCrc32(p, length, previous))
            << "length " << length << " offset " << offset << " previous " << previous;
      }
    }
  }
  // All-zero and all-ones blocks: the register alone carries the value through the folds.
  for (uint8_t fill : {uint8_t(0), uint8_t(0xFF)}) {
    std::vector<uint8_t> block(4096, fill);
    EXPECT_EQ(Tolm::Crc32(block.data(), block.size()), BitwiseCrc32(block.data(), block.size(), 0)) << int(fill);
  }
}

TEST(HashCrc32, ContinuationAndNullRangeFollowZlib) {
  const char* text = "snow, ice and powder";
  const size_t n = std::strlen(text);
  for (size_t split = 0; split <= n; ++split) {
    const uint32_t head = Tolm::Crc32(text, split);
    EXPECT_EQ(Tolm::Crc32(text + split, n - split, head), Tolm::Crc32(text, n)) << split;
  }
  // zlib answers 0 for a null buffer whatever the running value; an empty range keeps the value.
  EXPECT_EQ(Tolm::Crc32(nullptr, 10, 0x12345678u), 0u);
  EXPECT_EQ(Tolm::Crc32(nullptr, 10, 0x12345678u), static_cast<uint32_t>(crc32(0x12345678u, nullptr, 10)));
  EXPECT_EQ(Tolm::Crc32(text, 0, 0x12345678u), 0x12345678u);
  EXPECT_EQ(Tolm::Crc32(text, 0, 0x12345678u),
            static_cast<uint32_t>(crc32(0x12345678u, reinterpret_cast<const unsigned char*>(text), 0)));
}

TEST(HashCrc32, TablesAndCallerTable) {
  uint32_t table[256];
  Tolm::MakeCrcTable(Tolm::kCrc32Polynomial, table);
  const uint32_t* standard = Tolm::GetCrc32Table(0);
  ASSERT_NE(standard, nullptr);
  EXPECT_EQ(std::memcmp(table, standard, sizeof(table)), 0);
  EXPECT_EQ(standard[1], 0x77073096u);
  EXPECT_EQ(standard[255], 0x2D02EF8Du);
  for (uint32_t i = 1; i < 4; ++i) EXPECT_NE(Tolm::GetCrc32Table(i), nullptr);
  EXPECT_EQ(Tolm::GetCrc32Table(4), nullptr);

  const char* text = "123456789";
  EXPECT_EQ(Tolm::Crc32WithTable(text, 9, table), 0xCBF43926u);
  // Another polynomial (CRC-32C) through the same routine.
  uint32_t castagnoli[256];
  Tolm::MakeCrcTable(0x1EDC6F41u, castagnoli);
  EXPECT_EQ(Tolm::Crc32WithTable(text, 9, castagnoli), 0xE3069283u);

  Tolm::ClearLastError();
  EXPECT_EQ(Tolm::Crc32WithTable(text, 9, nullptr), 0u);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::BadParameter);
}

TEST(HashOther, KnownValues) {
  struct Case {
    std::string bytes;
    uint32_t lookup2;
    uint32_t superFast;
  } cases[] = {
      {"", 0xbd49d10du, 0},
      {"a", 0x29eec818u, 0x115ea782u},
      {"abc", 0x251e4793u, 0xd2be198au},
      {"hello world!", 0x1eccb293u, 0x06c19f7du},
      {"The quick brown fox jumps over the lazy dog", 0xfc1558deu, 0x05bf7ce3u},
      {"\xff\x80\x7f", 0x8f81fc10u, 0x799edc87u},  // tail bytes above 127 enter SuperFastHash signed
      {"\xfe", 0x966182b2u, 0x7ffaa939u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Tolm::HashLookup2(c.bytes.data(), c.bytes.size()), c.lookup2) << c.bytes;
    EXPECT_EQ(Tolm::HashSuperFast(c.bytes.data(), c.bytes.size()), c.superFast) << c.bytes;
    EXPECT_EQ(Tolm::HashSuperFastString(c.bytes.c_str()), c.superFast) << c.bytes;
  }
  EXPECT_EQ(Tolm::HashSuperFast(nullptr, 5), 0u);
  EXPECT_EQ(Tolm::HashSuperFastString(nullptr), 0u);
}

// Every byte of every block and tail length reaches the result.
TEST(HashOther, EveryByteCounts) {
  std::vector<uint8_t> bytes(40);
  for (size_t length = 1; length <= bytes.size(); ++length) {
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    const uint32_t l2 = Tolm::HashLookup2(bytes.data(), length);
    const uint32_t sf = Tolm::HashSuperFast(bytes.data(), length);
    for (size_t i = 0; i < length; ++i) {
      bytes[i] ^= 0x01;
      EXPECT_NE(Tolm::HashLookup2(bytes.data(), length), l2) << length << " " << i;
      EXPECT_NE(Tolm::HashSuperFast(bytes.data(), length), sf) << length << " " << i;
      bytes[i] ^= 0x01;
    }
  }
  // Zero bytes of different lengths differ: the length is folded in.
  const uint8_t zeros[24] = {};
  EXPECT_NE(Tolm::HashLookup2(zeros, 12), Tolm::HashLookup2(zeros, 13));
  EXPECT_NE(Tolm::HashSuperFast(zeros, 4), Tolm::HashSuperFast(zeros, 8));
}

// ------------------------------------------------------------------------------------------
// Byte order

TEST(HashByteOrder, SwapsInPlace) {
  uint16_t a = 0x1234;
  uint32_t b = 0x12345678u;
  uint64_t c = 0x0102030405060708ull;
  EXPECT_EQ(Tolm::Swap16(&a), 0x3412);
  EXPECT_EQ(a, 0x3412);
  EXPECT_EQ(Tolm::Swap32(&b), 0x78563412u);
  EXPECT_EQ(b, 0x78563412u);
  EXPECT_EQ(Tolm::Swap64(&c), 0x0807060504030201ull);
  EXPECT_EQ(c, 0x0807060504030201ull);
  EXPECT_EQ(Tolm::Swap32(nullptr), 0u);
}

TEST(HashByteOrder, ByteSwap64ReversesUnalignedBytes) {
  uint8_t buffer[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  Tolm::ByteSwap64(buffer + 1);  // off the 8-byte grid on purpose
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(buffer[1], 8);
  EXPECT_EQ(buffer[8], 1);
  Tolm::ByteSwap64(nullptr);
}

TEST(HashByteOrder, SwapByDescriptor) {
  struct Case {
    const char* name;
    std::vector<uint8_t> descriptor;
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
    size_t covered;
  } cases[] = {
      {"word then dword", {2, 1, 4, 1, 0, 0}, {1, 2, 3, 4, 5, 6}, {2, 1, 6, 5, 4, 3}, 6},
      {"skip then qword", {1, 2, 8, 1, 0, 0}, {9, 9, 1, 2, 3, 4, 5, 6, 7, 8}, {9, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 10},
      {"repeated group", {0, 2, 2, 1, 1, 1, 0, 0, 0, 0}, {1, 2, 3, 4, 5, 6}, {2, 1, 3, 5, 4, 6}, 6},
      {"nested groups",
       {0, 2, 0, 2, 2, 1, 0, 0, 1, 1, 0, 0, 0, 0},
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
       {2, 1, 4, 3, 5, 7, 6, 9, 8, 10},
       10},
      {"unknown kind stops", {2, 1, 3, 1, 2, 1, 0, 0}, {1, 2, 3, 4}, {2, 1, 3, 4}, 2},
      {"words counted, not bytes", {4, 2, 0, 0}, {1, 2, 3, 4, 5, 6, 7, 8}, {4, 3, 2, 1, 8, 7, 6, 5}, 8},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> data = c.in;
    EXPECT_EQ(Tolm::SwapByDescriptor(data.data(), data.size(), c.descriptor.data()), c.covered) << c.name;
    EXPECT_EQ(data, c.out) << c.name;
  }
}

TEST(HashByteOrder, SwapByDescriptorStaysInsideTheRecord) {
  // Three dwords asked for over an eight-byte record: the third is refused, the guard bytes kept.
  uint8_t data[12] = {1, 2, 3, 4, 5, 6, 7, 8, 0xEE, 0xEE, 0xEE, 0xEE};
  const uint8_t descriptor[] = {4, 3, 0, 0};
  Tolm::ClearLastError();
  EXPECT_EQ(Tolm::SwapByDescriptor(data, 8, descriptor), 0u);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::OutOfRange);
  const uint8_t untouched[12] = {1, 2, 3, 4, 5, 6, 7, 8, 0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(std::memcmp(data, untouched, sizeof(data)), 0);

  // A repeat of a group that covers nothing ends at once instead of spinning 255^n times.
  const uint8_t empty[] = {0, 255, 0, 255, 0, 255, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 0, 0};
  uint8_t two[2] = {1, 2};
  EXPECT_EQ(Tolm::SwapByDescriptor(two, 2, empty), 2u);
  EXPECT_EQ(two[0], 2);

  // Nesting deeper than the limit is refused.
  std::vector<uint8_t> deep;
  for (uint32_t i = 0; i < Tolm::kMaxDescriptorDepth + 1; ++i) deep.insert(deep.end(), {0, 1});
  deep.insert(deep.end(), {2, 1});
  for (uint32_t i = 0; i < Tolm::kMaxDescriptorDepth + 2; ++i) deep.insert(deep.end(), {0, 0});
  Tolm::ClearLastError();
  EXPECT_EQ(Tolm::SwapByDescriptor(two, 2, deep.data()), 0u);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::OutOfRange);
  EXPECT_EQ(Tolm::SwapByDescriptor(nullptr, 2, deep.data()), 0u);
}

// ------------------------------------------------------------------------------------------
// Integer helpers

TEST(HashIntegerHelpers, BitsLogAndAlignment) {
  struct Case {
    uint32_t value, bits, log2;
  } cases[] = {{0, 0, 0}, {1, 1, 0}, {2, 1, 1}, {3, 2, 1}, {4, 1, 2}, {255, 8, 7}, {256, 1, 8},
               {0x80000000u, 1, 31}, {0xFFFFFFFFu, 32, 31}};
  for (const Case& c : cases) {
    EXPECT_EQ(Tolm::CountBits(c.value), c.bits) << c.value;
    EXPECT_EQ(Tolm::FloorLog2(c.value), c.log2) << c.value;
  }
  EXPECT_TRUE(Tolm::IsAligned(64, 16));
  EXPECT_FALSE(Tolm::IsAligned(72, 16));
  EXPECT_TRUE(Tolm::IsAligned64(uint64_t(1) << 40, 4096));
  EXPECT_FALSE(Tolm::IsAligned64((uint64_t(1) << 40) + 8, 4096));
  EXPECT_EQ(Tolm::Min(3, -2), -2);
  EXPECT_EQ(Tolm::Max(3u, 7u), 7u);
  EXPECT_EQ(Tolm::Clamp(5, 0, 3), 3);
  EXPECT_EQ(Tolm::Clamp(-5, 0, 3), 0);
  EXPECT_EQ(Tolm::Clamp(2, 0, 3), 2);
  EXPECT_EQ(Tolm::Min64(uint64_t(1) << 40, 5), 5u);
  EXPECT_EQ(Tolm::Compare64(uint64_t(1) << 40, 5), 1);
  EXPECT_EQ(Tolm::Compare64(5, 5), 0);
  EXPECT_EQ(Tolm::CompareSigned64(-1, 1), -1);
}

struct TypeA {};
struct TypeB {};

TEST(HashIntegerHelpers, StaticTypeIds) {
  const uint32_t a = Tolm::GetStaticTypeId<TypeA>();
  const uint32_t b = Tolm::GetStaticTypeId<TypeB>();
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, b);
  EXPECT_EQ(Tolm::GetStaticTypeId<TypeA>(), a);
  EXPECT_EQ(Tolm::GetStaticTypeId<TypeB>(), b);
  const uint32_t next = Tolm::NextTypeId();
  EXPECT_GT(next, a > b ? a : b);
}

}  // namespace HashTestFile
