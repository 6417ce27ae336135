#include "engine/streams/BinaryStream.h"
#include "engine/streams/MemoryByteStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

#include "StreamTestSupport.h"

using StreamTest::Bytes;
using StreamTest::ItemSource;
using StreamTest::Reader;
using StreamTest::WriteBlocks;

namespace {

float F(uint32_t bits) {
  float f;
  memcpy(&f, &bits, 4);
  return f;
}

Bytes FloatBytes(std::initializer_list<float> values) {
  Bytes out;
  for (float v : values) {
    uint8_t b[4];
    memcpy(b, &v, 4);
    out.insert(out.end(), b, b + 4);
  }
  return out;
}

struct ByteCase {
  const char* name;
  std::function<void(BinaryStream&)> write;
  Bytes expected;
  uint16_t version = SerializationStream::kCurrentVersion;
};

TEST(BinaryStreamTest, WritesTheDocumentedBytes) {
  const ByteCase cases[] = {
      {"empty block", [](BinaryStream& s) { s.OpenBlock(); s.CloseBlock(); }, {0, 0, 0, 0}},
      {"nested block with a u32",
       [](BinaryStream& s) {
         uint32_t v = 0x11223344;
         s.OpenBlock();
         s.OpenBlock();
         s.zovU32(v);
         s.CloseBlock();
         s.CloseBlock();
       },
       {8, 0, 0, 0, 4, 0, 0, 0, 0x44, 0x33, 0x22, 0x11}},
      {"text abc",
       [](BinaryStream& s) {
         char text[] = "abc";
         char* p = text;
         s.zovString(p);
       },
       {3, 0, 0, 0, 'a', 'b', 'c'}},
      {"null text",
       [](BinaryStream& s) {
         char* p = nullptr;
         s.zovString(p);
       },
       {0, 0, 0, 0}},
      {"simple string abc",
       [](BinaryStream& s) {
         SimpleString text;
         text.Resize(3);
         memcpy(text.text, "abc", 3);
         s.SimpleString(text);
         text.Free();
       },
       {3, 0, 0, 0, 'a', 'b', 'c', 0}},
      {"wide simple string ab",
       [](BinaryStream& s) {
         WideSimpleString text;
         text.Resize(2);
         text.text[0] = u'a';
         text.text[1] = u'b';
         s.SimpleString(text);
         text.Free();
       },
       {2, 0, 0, 0, 'a', 0, 'b', 0, 0, 0}},
      {"matrix33 column by column",
       [](BinaryStream& s) {
         float m[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
         s.zovMatrix33(m);
       },
       FloatBytes({1, 4, 7, 2, 5, 8, 3, 6, 9})},
      {"matrix44 column by column",
       [](BinaryStream& s) {
         float m[16];
         for (int i = 0; i < 16; ++i) m[i] = static_cast<float>(i);
         s.zovMatrix44(m);
       },
       FloatBytes({0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15})},
      {"empty simple string inside a block at version 11 charges 5",
       [](BinaryStream& s) {
         SimpleString empty;
         s.OpenBlock();
         s.SimpleString(empty);
         s.CloseBlock();
       },
       {5, 0, 0, 0, 0, 0, 0, 0}, 11},
      {"empty wide simple string inside a block at version 11 charges 6",
       [](BinaryStream& s) {
         WideSimpleString empty;
         s.OpenBlock();
         s.SimpleString(empty);
         s.CloseBlock();
       },
       {6, 0, 0, 0, 0, 0, 0, 0}, 11},
      {"typed values little-endian",
       [](BinaryStream& s) {
         uint16_t a = 0x0102;
         uint64_t b = 0x0807060504030201ull;
         bool c = true;
         int8_t d = -1;
         s.zovU16(a);
         s.zovU64(b);
         s.zovBool(c);
         s.zovS8(d);
       },
       {2, 1, 1, 2, 3, 4, 5, 6, 7, 8, 1, 0xFF}},
  };
  for (const ByteCase& c : cases) EXPECT_EQ(WriteBlocks(c.write, c.version), c.expected) << c.name;
}

TEST(BinaryStreamTest, SwappedPlainOldDataLeavesTheCallersArray) {
  uint16_t values[3] = {0x0102, 0x0304, 0x0506};
  Bytes bytes = WriteBlocks([&](BinaryStream& s) {
    s.GetByteStream()->SetSwapped(true);
    s.PlainOldData(values, 2, 3, 1);
  });
  EXPECT_EQ(bytes, (Bytes{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(values[0], 0x0102);
  EXPECT_EQ(values[2], 0x0506);
}

TEST(BinaryStreamTest, EmptyChildChargesItsParentFour) {
  Bytes bytes = WriteBlocks([](BinaryStream& s) {
    s.OpenBlock();
    s.OpenBlock();
    s.CloseBlock();
    EXPECT_EQ(s.GetBlockRemaining(), 4u);
    EXPECT_FALSE(s.IsBlockEnd());  // never true while writing
    s.CloseBlock();
  });
  EXPECT_EQ(bytes, (Bytes{4, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(BinaryStreamTest, CloseSkipsWhatTheReaderLeft) {
  ItemSource source;
  Bytes bytes = {12, 0, 0, 0, 1, 0, 0, 0, 0xAA, 0xAA, 0xAA, 0xAA, 0xBB, 0xBB, 0xBB, 0xBB, 7, 0, 0, 0};
  Reader r(source, bytes);
  BinaryStream& s = r.stream;
  EXPECT_FALSE(s.IsBlockEnd());
  ASSERT_TRUE(s.OpenBlock());
  uint32_t v = 0;
  ASSERT_TRUE(s.zovU32(v));
  EXPECT_EQ(v, 1u);
  EXPECT_EQ(s.GetBlockRemaining(), 8u);
  EXPECT_FALSE(s.IsBlockEnd());
  ASSERT_TRUE(s.CloseBlock());
  ASSERT_TRUE(s.zovU32(v));
  EXPECT_EQ(v, 7u);
  EXPECT_FALSE(s.IsCorrupt());
}

TEST(BinaryStreamTest, IsBlockEndTurnsTrueWhenTheBlockIsConsumed) {
  ItemSource source;
  Bytes bytes = WriteBlocks([](BinaryStream& s) {
    uint16_t a = 5;
    s.OpenBlock();
    s.zovU16(a);
    s.OpenBlock();
    s.CloseBlock();
    s.CloseBlock();
  });
  Reader r(source, bytes);
  BinaryStream& s = r.stream;
  ASSERT_TRUE(s.OpenBlock());
  uint16_t a = 0;
  ASSERT_TRUE(s.zovU16(a));
  EXPECT_FALSE(s.IsBlockEnd());
  ASSERT_TRUE(s.OpenBlock());
  EXPECT_TRUE(s.IsBlockEnd());  // the empty child
  ASSERT_TRUE(s.CloseBlock());
  EXPECT_TRUE(s.IsBlockEnd());  // the parent, after the child's count field
  ASSERT_TRUE(s.CloseBlock());
  EXPECT_FALSE(s.IsBlockEnd());
}

TEST(BinaryStreamTest, EveryValueRoundTrips) {
  ItemSource source;
  float q[4] = {1.5f, -2, 3, F(0x7F800000)}, m44[16], m33[9], v4[4] = {1, 2, 3, 4}, v3[3] = {5, 6, 7}, v2[2] = {8, 9};
  for (int i = 0; i < 16; ++i) m44[i] = static_cast<float>(i * 3);
  for (int i = 0; i < 9; ++i) m33[i] = static_cast<float>(-i);
  auto script = [&](BinaryStream& s, bool check) {
    uint64_t id64 = 0x123456789ABCDEF0ull, u64 = ~0ull;
    uint32_t id32 = 0xCAFEBABE, u32 = 42, oid = 99;
    int64_t s64 = -5;
    int32_t s32 = -6;
    int16_t s16 = -7;
    uint16_t u16 = 65535;
    char ch = 'x';
    int8_t s8 = -8;
    uint8_t u8 = 200;
    bool b = true;
    float f = 0.25f;
    char text[] = "hello";
    char* p = text;
    float rq[4], r44[16], r33[9], r4[4], r3[3], r2[2];
    SimpleString narrow;
    WideSimpleString wide;
    if (!check) {
      narrow.Resize(2), memcpy(narrow.text, "hi", 2);
      wide.Resize(1), wide.text[0] = u'\u00e9';
    } else {
      id64 = u64 = 0, id32 = u32 = oid = 0, s64 = s32 = s16 = 0, u16 = 0, ch = 0, s8 = 0, u8 = 0, b = false, f = 0;
      p = nullptr;
    }
    float* vq = check ? rq : q;
    float* v44 = check ? r44 : m44;
    float* v33 = check ? r33 : m33;
    float* vv4 = check ? r4 : v4;
    float* vv3 = check ? r3 : v3;
    float* vv2 = check ? r2 : v2;
    s.OpenBlock();
    s.zovStringID64(id64), s.zovStringID32(id32), s.zovU64(u64), s.zovS64(s64), s.zovU32(u32), s.zovS32(s32);
    s.OpenBlock();
    s.zovU16(u16), s.zovS16(s16), s.zovChar(ch), s.zovS8(s8), s.zovU8(u8), s.zovBool(b), s.zovFloat(f);
    s.zovQuaternion(vq), s.zovMatrix44(v44), s.zovMatrix33(v33), s.zovVector4(vv4), s.zovVector3(vv3);
    s.zovVector2(vv2), s.ObjectID(oid), s.zovString(p), s.SimpleString(narrow), s.SimpleString(wide);
    s.CloseBlock();
    s.CloseBlock();
    if (check) {
      EXPECT_FALSE(s.IsCorrupt());
      EXPECT_EQ(id64, 0x123456789ABCDEF0ull);
      EXPECT_EQ(u64, ~0ull);
      EXPECT_EQ(id32, 0xCAFEBABEu);
      EXPECT_EQ(u32, 42u);
      EXPECT_EQ(oid, 99u);
      EXPECT_EQ(s64, -5);
      EXPECT_EQ(s32, -6);
      EXPECT_EQ(s16, -7);
      EXPECT_EQ(u16, 65535);
      EXPECT_EQ(ch, 'x');
      EXPECT_EQ(s8, -8);
      EXPECT_EQ(u8, 200);
      EXPECT_TRUE(b);
      EXPECT_EQ(f, 0.25f);
      EXPECT_EQ(0, memcmp(rq, q, sizeof(q)));
      EXPECT_EQ(0, memcmp(r44, m44, sizeof(m44)));
      EXPECT_EQ(0, memcmp(r33, m33, sizeof(m33)));
      EXPECT_EQ(0, memcmp(r4, v4, sizeof(v4)));
      EXPECT_EQ(0, memcmp(r3, v3, sizeof(v3)));
      EXPECT_EQ(0, memcmp(r2, v2, sizeof(v2)));
      ASSERT_NE(p, nullptr);
      EXPECT_STREQ(p, "hello");
      Tolm::MemFree(p);
      ASSERT_NE(narrow.text, nullptr);
      EXPECT_STREQ(narrow.text, "hi");
      ASSERT_NE(wide.text, nullptr);
      EXPECT_EQ(wide.text[0], u'\u00e9');
      EXPECT_EQ(wide.text[1], 0);
    }
    narrow.Free();
    wide.Free();
  };
  for (uint16_t version : {uint16_t(15), uint16_t(11)}) {
    Bytes bytes = WriteBlocks([&](BinaryStream& s) { script(s, false); }, version);
    Reader r(source, bytes, version);
    script(r.stream, true);
    EXPECT_TRUE(r.memory->AtEnd()) << version;
  }
}

TEST(BinaryStreamTest, MarksCountFromZeroAndLocateALaterSection) {
  ItemSource source;
  Bytes bytes = WriteBlocks([](BinaryStream& s) {
    EXPECT_TRUE(s.Open(nullptr, 0) == false);  // a writing memory stream has no item to load
    uint32_t slot = s.CreateMark();
    EXPECT_EQ(slot, 0u);
    uint32_t placeholder = 0;
    s.zovU32(placeholder);  // reserved for where the section starts
    uint32_t filler = 0xDDDDDDDD;
    s.zovU32(filler);
    uint32_t section = s.CreateMark();
    EXPECT_EQ(section, 1u);
    EXPECT_EQ(s.DistanceFromMark(slot), 8u);
    uint32_t payload = 0x5EC7104;
    s.zovU32(payload);
    // Patch the reserved word with the section's offset.
    s.SeekToMark(slot);
    s.SerializeMark(section);
    s.GetByteStream()->ReturnFromMark();
  });
  ASSERT_EQ(bytes.size(), 12u);
  EXPECT_EQ(bytes[0], 8);  // offset of the section
  Reader r(source, bytes);
  uint32_t index = 77;
  ASSERT_TRUE(r.stream.SerializeMark(index));
  EXPECT_EQ(index, 0u);
  ASSERT_TRUE(r.stream.SeekToMark(index));
  uint32_t payload = 0;
  ASSERT_TRUE(r.stream.zovU32(payload));
  EXPECT_EQ(payload, 0x5EC7104u);
}

// ---- damaged input ----

struct DamageCase {
  const char* name;
  Bytes bytes;
  std::function<bool(BinaryStream&)> read;  // returns the result of the operation that must fail
};

TEST(BinaryStreamTest, DamagedInputFailsAndStaysCorrupt) {
  auto& counter = StreamTest::OutputCounter::Get();
  const DamageCase cases[] = {
      {"child longer than its parent",
       {8, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0},
       [](BinaryStream& s) { return s.OpenBlock() && s.OpenBlock(); }},
      {"child count field beyond its parent",
       {2, 0, 0, 0, 0, 0, 0, 0},
       [](BinaryStream& s) { return s.OpenBlock() && s.OpenBlock(); }},
      {"top-level block longer than the data",
       {200, 0, 0, 0, 1, 2, 3, 4},
       [](BinaryStream& s) { return s.OpenBlock(); }},
      {"value past its block",
       {2, 0, 0, 0, 1, 2, 3, 4},
       [](BinaryStream& s) {
         uint32_t v = 9;
         bool ok = s.OpenBlock() && s.zovU32(v);
         EXPECT_EQ(v, 0u);
         return ok;
       }},
      {"text length all ones",
       {0xFF, 0xFF, 0xFF, 0xFF, 'a'},
       [](BinaryStream& s) {
         char* p = reinterpret_cast<char*>(1);
         bool ok = s.zovString(p);
         EXPECT_EQ(p, nullptr);
         return ok;
       }},
      {"simple string length all ones",
       {0xFF, 0xFF, 0xFF, 0xFF, 'a', 0},
       [](BinaryStream& s) {
         SimpleString t;
         bool ok = s.SimpleString(t);
         EXPECT_EQ(t.text, nullptr);
         return ok;
       }},
      {"wide simple string length beyond the block",
       {8, 0, 0, 0, 0x00, 0x00, 0x00, 0x40, 'a', 0, 0, 0},
       [](BinaryStream& s) {
         WideSimpleString t;
         bool ok = s.OpenBlock() && s.SimpleString(t);
         EXPECT_EQ(t.text, nullptr);
         return ok;
       }},
      {"data size product over 32 bits",
       {1, 2, 3, 4},
       [](BinaryStream& s) {
         uint8_t d[4];
         return s.PlainOldData(d, 0x10000, 0x10000, 1);
       }},
      {"truncated value",
       {1, 2},
       [](BinaryStream& s) {
         uint32_t v = 5;
         bool ok = s.zovU32(v);
         EXPECT_EQ(v, 0u);
         return ok;
       }},
      {"block closed at top level", {1, 2, 3, 4}, [](BinaryStream& s) { return s.CloseBlock(); }},
      {"unknown mark", {0, 0, 0, 0}, [](BinaryStream& s) { return s.SeekToMark(3); }},
  };
  ItemSource source;
  for (const DamageCase& c : cases) {
    counter.Clear();
    Reader r(source, c.bytes);
    EXPECT_FALSE(c.read(r.stream)) << c.name;
    EXPECT_TRUE(r.stream.IsCorrupt()) << c.name;
    uint32_t v = 1;
    EXPECT_FALSE(r.stream.zovU32(v)) << c.name;  // sticky
    EXPECT_EQ(v, 0u) << c.name;
    EXPECT_EQ(counter.Count("MemoryStream"), 1u) << c.name;  // logged once, with its offset
    EXPECT_EQ(counter.Count("offset"), 1u) << c.name;
  }
}

TEST(BinaryStreamTest, FixedArraysRefuseOverflow) {
  ItemSource source;
  // 513 nested blocks, each claiming exactly what its children take.
  Bytes deep;
  for (uint32_t i = 0; i <= BinaryStream::kMaxDepth; ++i) {
    uint32_t c = (BinaryStream::kMaxDepth - i) * 4;
    deep.insert(deep.end(), {uint8_t(c), uint8_t(c >> 8), 0, 0});
  }
  Reader r(source, deep);
  for (uint32_t i = 0; i < BinaryStream::kMaxDepth; ++i) ASSERT_TRUE(r.stream.OpenBlock()) << i;
  EXPECT_FALSE(r.stream.OpenBlock());
  EXPECT_TRUE(r.stream.IsCorrupt());

  WriteBlocks([](BinaryStream& s) {
    for (uint32_t i = 0; i < BinaryStream::kMaxMarks; ++i) EXPECT_EQ(s.CreateMark(), i);
    EXPECT_EQ(s.CreateMark(), BinaryStream::kNoMark);
    EXPECT_TRUE(s.IsCorrupt());
    EXPECT_TRUE(s.Open(nullptr, 0) == false);
    EXPECT_EQ(s.GetMarkCount(), 0u);  // Open released them
  });

  Bytes marks(4 * 17, 0);
  Reader m(source, marks);
  uint32_t index = 0;
  for (uint32_t i = 0; i < BinaryStream::kMaxMarks; ++i) ASSERT_TRUE(m.stream.SerializeMark(index));
  EXPECT_FALSE(m.stream.SerializeMark(index));
}

// One walk for both directions: the writer writes a seeded sample of values, texts, matrices,
// arrays and nested blocks; a reader walks the stream as its writer wrote it, whatever the bytes
// now say.
void Sample(BinaryStream& s, uint32_t seed) {
  const bool reading = s.IsReadingStream();
  std::mt19937 rng(seed);
  std::function<void(int)> body = [&](int level) {
    uint32_t items = 1 + rng() % 5;
    for (uint32_t i = 0; i < items; ++i) {
      switch (rng() % 6) {
        case 0: {
          uint32_t v = rng();
          s.zovU32(v);
          break;
        }
        case 1: {
          char text[] = "some text";
          char* p = reading ? nullptr : text;
          s.zovString(p);
          if (reading && p) Tolm::MemFree(p);
          break;
        }
        case 2: {
          SimpleString t;
          if (!reading) t.Resize(4), memcpy(t.text, "four", 4);
          s.SimpleString(t);
          t.Free();
          break;
        }
        case 3: {
          float m[16] = {};
          s.zovMatrix44(m);
          break;
        }
        case 4:
          if (level < 4) {
            s.OpenBlock();
            body(level + 1);
            s.CloseBlock();
          }
          break;
        default: {
          uint16_t d[5] = {1, 2, 3, 4, 5};
          s.PlainOldData(d, 2, 5, 1);
        }
      }
    }
  };
  s.OpenBlock();
  body(0);
  s.CloseBlock();
}

TEST(BinaryStreamTest, SeededMutationsNeverCrash) {
  ItemSource source;
  std::mt19937 rng(20240613);
  std::vector<Bytes> valid;
  for (uint32_t seed = 0; seed < 16; ++seed) valid.push_back(WriteBlocks([&](BinaryStream& s) { Sample(s, seed); }));
  uint32_t corrupt = 0;
  for (uint32_t round = 0; round < 3000; ++round) {
    uint32_t seed = round % 16;
    Bytes damaged = StreamTest::Mutate(valid[seed], rng);
    Reader r(source, damaged);
    Sample(r.stream, seed);
    corrupt += r.stream.IsCorrupt() ? 1 : 0;
  }
  EXPECT_GT(corrupt, 0u);
  // The undamaged streams read back cleanly.
  for (uint32_t seed = 0; seed < 16; ++seed) {
    Reader r(source, valid[seed]);
    Sample(r.stream, seed);
    EXPECT_FALSE(r.stream.IsCorrupt()) << seed;
    EXPECT_TRUE(r.memory->AtEnd()) << seed;
  }
}

}  // namespace

// A stream made by Create writes at the current version once given a byte stream; a 3 x 3 and a
// 4 x 4 matrix add 36 and 64 bytes to the block they are written in.
TEST(BinaryStreamCreateTest, CreatedStreamWritesMatricesIntoTheOpenBlock) {
  BinaryStream* stream = BinaryStream::Create();
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->version, SerializationStream::kCurrentVersion);
  EXPECT_FALSE(stream->IsReadingStream());
  EXPECT_EQ(stream->GetDepth(), 0u);
  MemoryByteStream* memory = MemoryByteStream::CreateBuffer();
  ASSERT_NE(memory, nullptr);
  stream->SetByteStream(memory, true);
  float m33[9] = {}, m44[16] = {};
  ASSERT_TRUE(stream->OpenBlock("Matrices"));
  ASSERT_TRUE(stream->zovMatrix33(m33));
  EXPECT_EQ(stream->blocks[0].count, 36u);
  ASSERT_TRUE(stream->zovMatrix44(m44));
  EXPECT_EQ(stream->blocks[0].count, 100u);
  ASSERT_TRUE(stream->CloseBlock("Matrices"));
  EXPECT_EQ(memory->GetOffset(), 104u);
  Tolm::Delete(stream);
}

// A memory stream is written and read in place; any other byte stream through its virtual calls.
// Both must give the same bytes and values, little- and big-endian, blocks nested and growing the
// buffer past its first allocation.
TEST(BinaryStreamTest, InPlaceMemoryPathMatchesTheVirtualPath) {
  constexpr uint32_t kRecords = 100000;  // 27 bytes each: past the first 2 MiB
  auto writeAll = [](BinaryStream& s) {
    for (uint32_t i = 0; i < kRecords; ++i) {
      uint8_t a = static_cast<uint8_t>(i);
      uint16_t b = static_cast<uint16_t>(i * 3);
      uint32_t c = i * 0x01010101u;
      uint64_t d = 0x0102030405060708ull * i;
      float e = static_cast<float>(i) * 0.25f;
      s.OpenBlock();
      s.zovU8(a);
      s.OpenBlock();
      s.zovU16(b);
      s.zovU32(c);
      s.CloseBlock();
      s.zovU64(d);
      s.zovFloat(e);
      s.CloseBlock();
    }
  };
  for (const bool swapped : {false, true}) {
    SCOPED_TRACE(swapped ? "big-endian" : "little-endian");
    BinaryStream inPlace;
    MemoryStream* memory = Tolm::New<MemoryStream>(nullptr, 0u, true);
    memory->SetSwapped(swapped);
    inPlace.SetByteStream(memory, true);
    writeAll(inPlace);
    BinaryStream viaCalls;
    MemoryByteStream* buffer = MemoryByteStream::CreateBuffer();
    ASSERT_NE(buffer, nullptr);
    buffer->SetSwapped(swapped);
    viaCalls.SetByteStream(buffer, true);
    writeAll(viaCalls);
    ASSERT_GT(memory->GetOffset(), MemoryStream::kMinGrowth);  // grew at least once
    ASSERT_EQ(memory->GetOffset(), buffer->GetOffset());
    ASSERT_EQ(0, memcmp(memory->GetStart(), buffer->GetBuffer(), memory->GetOffset()));

    ItemSource source;
    Reader r(source, Bytes(memory->GetStart(), memory->GetStart() + memory->GetOffset()));
    r.memory->SetSwapped(swapped);
    for (uint32_t i = 0; i < kRecords; ++i) {
      uint8_t a = 0;
      uint16_t b = 0;
      uint32_t c = 0;
      uint64_t d = 0;
      float e = 0;
      ASSERT_TRUE(r.stream.OpenBlock());
      ASSERT_TRUE(r.stream.zovU8(a));
      ASSERT_TRUE(r.stream.OpenBlock());
      ASSERT_TRUE(r.stream.zovU16(b));
      ASSERT_TRUE(r.stream.zovU32(c));
      ASSERT_TRUE(r.stream.CloseBlock());
      ASSERT_TRUE(r.stream.zovU64(d));
      ASSERT_TRUE(r.stream.zovFloat(e));
      ASSERT_TRUE(r.stream.CloseBlock());
      ASSERT_EQ(a, static_cast<uint8_t>(i));
      ASSERT_EQ(b, static_cast<uint16_t>(i * 3));
      ASSERT_EQ(c, i * 0x01010101u);
      ASSERT_EQ(d, 0x0102030405060708ull * i);
      ASSERT_EQ(e, static_cast<float>(i) * 0.25f);
    }
    EXPECT_FALSE(r.stream.IsCorrupt());
  }
}

namespace BinaryStreamTestFile {

// Moves a random structure of values and blocks through the stream (the same structure for a seed
// whether writing or reading) and records every answer and every value read.
std::vector<uint64_t> Trace(BinaryStream& s, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint64_t> trace;
  uint32_t head = 0x48454144;  // every stream longer than one byte
  trace.push_back(s.zovU32(head));
  trace.push_back(head);
  std::function<void(int)> body = [&](int level) {
    const uint32_t items = 1 + rng() % 6;
    for (uint32_t i = 0; i < items; ++i) {
      const uint32_t pick = rng() % 7;
      const uint64_t random = (static_cast<uint64_t>(rng()) << 32) | rng();
      switch (pick) {
        case 0: {
          uint8_t v = static_cast<uint8_t>(random);
          trace.push_back(s.zovU8(v));
          trace.push_back(v);
          break;
        }
        case 1: {
          uint16_t v = static_cast<uint16_t>(random);
          trace.push_back(s.zovU16(v));
          trace.push_back(v);
          break;
        }
        case 2: {
          uint32_t v = static_cast<uint32_t>(random);
          trace.push_back(s.zovStringID32(v));
          trace.push_back(v);
          break;
        }
        case 3: {
          uint64_t v = random;
          trace.push_back(s.zovU64(v));
          trace.push_back(v);
          break;
        }
        case 4: {
          float v = static_cast<float>(random % 1000) * 0.5f;
          trace.push_back(s.zovFloat(v));
          trace.push_back(static_cast<uint64_t>(v * 2));
          break;
        }
        case 5:
          if (level < 4) {
            trace.push_back(s.OpenBlock());
            body(level + 1);
            trace.push_back(s.IsBlockEnd());
            trace.push_back(s.CloseBlock());
          }
          break;
        default:
          trace.push_back(s.GetBlockRemaining());
          break;
      }
    }
  };
  body(0);
  trace.push_back(s.IsCorrupt());
  trace.push_back(s.GetPosition());
  trace.push_back(s.GetDepth());
  return trace;
}

}  // namespace BinaryStreamTestFile

// A memory stream is read in place with its checks made up front; any other byte stream through
// its calls. On damaged data both must give the same answers, values, position and corruption.
TEST(BinaryStreamTest, InPlaceReadsMatchTheVirtualPathOnDamagedData) {
  using BinaryStreamTestFile::Trace;
  ItemSource source;
  std::mt19937 rng(20261218);
  uint32_t corrupt = 0;
  for (uint32_t round = 0; round < 1500; ++round) {
    const uint32_t seed = round % 24;
    const bool swapped = (round / 24) % 2 == 1;
    const Bytes valid = WriteBlocks([&](BinaryStream& s) {
      s.GetByteStream()->SetSwapped(swapped);
      Trace(s, seed);
    });
    const Bytes damaged = round < 24 ? valid : StreamTest::Mutate(valid, rng);
    if (damaged.size() == 1) continue;  // a one-byte item is refused by the memory stream's load
    Reader inPlace(source, damaged);
    inPlace.memory->SetSwapped(swapped);
    const std::vector<uint64_t> expected = Trace(inPlace.stream, seed);
    BinaryStream viaCalls;
    MemoryByteStream* view = MemoryByteStream::CreateView(damaged.data(), static_cast<uint32_t>(damaged.size()));
    ASSERT_NE(view, nullptr);
    view->SetSwapped(swapped);
    view->dataSize = static_cast<uint32_t>(damaged.size());  // the same top-level bound
    viaCalls.SetByteStream(view, true);
    ASSERT_EQ(Trace(viaCalls, seed), expected) << "round " << round;
    if (round < 24) {
      EXPECT_FALSE(inPlace.stream.IsCorrupt()) << "round " << round;
    }
    corrupt += inPlace.stream.IsCorrupt() ? 1 : 0;
  }
  EXPECT_GT(corrupt, 100u);
}
