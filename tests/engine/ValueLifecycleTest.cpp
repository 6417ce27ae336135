#include "engine/serialization/values/ValueLifecycle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>

#include "engine/managed/TypeDescriptor.h"
#include "engine/reflection/ClassManager.h"
#include "engine/streams/BinaryStream.h"
#include "runtime/tolm/memory/Memory.h"
#include "system/arrays/EngineArray.h"
#include "system/handles/Handle.h"
#include "system/handles/HandleManager.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace ValueLifecycleTestFile {

struct Piece {
  static inline int live = 0;
  static inline int finalized = 0;
  uint32_t value = 0;
};

void* CreatePiece(uint32_t, void* memory) {
  if (!memory) memory = Tolm::MemoryDetail::AllocTyped(Tolm::kAllocNew, sizeof(Piece), alignof(Piece), nullptr);
  ++Piece::live;
  return ::new (memory) Piece{};
}
void DestroyPiece(void* instance) {
  --Piece::live;
  static_cast<Piece*>(instance)->~Piece();
}
void FinalizePiece(void*) { ++Piece::finalized; }
void* CopyPiece(const void* source, void* target) {
  static_cast<Piece*>(target)->value = static_cast<const Piece*>(source)->value;
  return target;
}

constexpr uint32_t kPieceId = 0x9191;
constexpr uint32_t kUnknownId = 0x1234;
ClassDescriptor g_piece{};  // outlives the test: the class manager may be the program's own

uint64_t Desc(uint32_t code, uint32_t classId = 0) { return TypeDescriptor::Make(classId, code); }

class ValueLifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_piece.name = "Piece";
    g_piece.classId = kPieceId;
    g_piece.size = sizeof(Piece);
    g_piece.alignment = alignof(Piece);
    g_piece.create = &CreatePiece;
    g_piece.destroy = &DestroyPiece;
    g_piece.finalize = &FinalizePiece;
    g_piece.copy = &CopyPiece;
    if (!ClassManager::GetInstance()) owned = std::make_unique<ClassManager>();
    ClassManager::GetInstance()->RegisterClass(&g_piece);
    Piece::live = 0;
    Piece::finalized = 0;
  }
  void TearDown() override { EXPECT_EQ(Piece::live, 0); }
  std::unique_ptr<ClassManager> owned;
};

TEST_F(ValueLifecycleTest, HandleConstructAndDestroyLeaveTheNullCountsAsTheyWere) {
  HandleRecord* null = HandleManager::GetNullRecord();
  const uint32_t weak = null->weakCount.load(), owners = null->ownerWord.load();
  alignas(Handle) unsigned char handle[sizeof(Handle)];
  alignas(SharedPtr) unsigned char reference[sizeof(SharedPtr)];
  ASSERT_TRUE(TypeDescriptor::ConstructValue(handle, Desc(TypeCode::Kind(ValueKind::SloppyHandle), kPieceId)));
  ASSERT_TRUE(TypeDescriptor::ConstructValue(reference, Desc(TypeCode::Kind(ValueKind::Reference), kPieceId)));
  EXPECT_EQ(null->weakCount.load(), weak + 1);
  EXPECT_EQ(null->ownerWord.load(), owners + 1);
  ASSERT_TRUE(TypeDescriptor::FinalizeValue(reference, Desc(TypeCode::Kind(ValueKind::Reference), kPieceId)));
  EXPECT_EQ(reinterpret_cast<SharedPtr*>(reference)->GetRecord(), null);
  ASSERT_TRUE(TypeDescriptor::DestroyValue(handle, Desc(TypeCode::Kind(ValueKind::SloppyHandle), kPieceId)));
  ASSERT_TRUE(TypeDescriptor::DestroyValue(reference, Desc(TypeCode::Kind(ValueKind::Reference), kPieceId)));
  EXPECT_EQ(null->weakCount.load(), weak);
  EXPECT_EQ(null->ownerWord.load(), owners);
}

TEST_F(ValueLifecycleTest, StringsAreCopiedAndFreed) {
  const uint64_t type = Desc(TypeCode::Kind(ValueKind::String));
  SimpleString a, b;
  a.text = reinterpret_cast<char*>(0x1);  // construction must overwrite whatever was there
  ASSERT_TRUE(TypeDescriptor::ConstructValue(&a, type));
  EXPECT_EQ(a.text, nullptr);
  ASSERT_TRUE(a.Resize(4));
  std::memcpy(a.text, "jump", 5);
  ASSERT_TRUE(TypeDescriptor::ConstructValue(&b, type));
  ASSERT_TRUE(TypeDescriptor::CloneValue(&b, &a, type));
  EXPECT_STREQ(b.text, "jump");
  EXPECT_NE(b.text, a.text);
  ASSERT_TRUE(TypeDescriptor::DestroyValue(&a, type));
  ASSERT_TRUE(TypeDescriptor::DestroyValue(&b, type));
  EXPECT_EQ(b.text, nullptr);
}

TEST_F(ValueLifecycleTest, EmbeddedObjectsUseTheirClass) {
  const uint64_t type = Desc(TypeCode::Kind(ValueKind::BaseObject), kPieceId);
  alignas(Piece) unsigned char a[sizeof(Piece)], b[sizeof(Piece)];
  ASSERT_TRUE(TypeDescriptor::ConstructValue(a, type));
  ASSERT_TRUE(TypeDescriptor::ConstructValue(b, type));
  reinterpret_cast<Piece*>(a)->value = 42;
  ASSERT_TRUE(TypeDescriptor::CloneValue(b, a, type));
  EXPECT_EQ(reinterpret_cast<Piece*>(b)->value, 42u);
  ASSERT_TRUE(TypeDescriptor::FinalizeValue(a, type));
  EXPECT_EQ(Piece::finalized, 1);
  ASSERT_TRUE(TypeDescriptor::DestroyValue(a, type));
  ASSERT_TRUE(TypeDescriptor::DestroyValue(b, type));

  // An unregistered class is refused and the storage is left alone.
  unsigned char untouched[8] = {7, 7, 7, 7, 7, 7, 7, 7};
  const uint64_t unknown = Desc(TypeCode::Kind(ValueKind::BaseObject), kUnknownId);
  EXPECT_FALSE(TypeDescriptor::ConstructValue(untouched, unknown));
  EXPECT_FALSE(TypeDescriptor::DestroyValue(untouched, unknown));
  EXPECT_EQ(untouched[0], 7);
}

TEST_F(ValueLifecycleTest, GrowableArraysStartEmptyAndCloneThroughTheAccessor) {
  const uint64_t type = Desc(TypeCode::Array(ValueKind::SmallArray, ValueKind::String));
  struct {
    void* data;
    uint32_t header;
  } a, b;
  std::memset(&a, 0xFF, sizeof(a));
  a.header = 0x80000123u;  // bit 31 is the array's own; the rest is replaced
  ASSERT_TRUE(TypeDescriptor::ConstructValue(&a, type));
  EXPECT_EQ(a.data, nullptr);
  EXPECT_EQ(a.header, 0xE0000000u);
  ASSERT_TRUE(TypeDescriptor::ConstructValue(&b, type));

  auto* strings = reinterpret_cast<EngineArray<SimpleString>*>(&a);
  strings->PushBack(SimpleString{});
  ASSERT_TRUE((*strings)[0].Resize(3));
  std::memcpy((*strings)[0].text, "air", 4);
  ASSERT_TRUE(TypeDescriptor::CloneValue(&b, &a, type));
  ASSERT_EQ(TypeDescriptor::GetFixedCount(type, &b), 1u);
  EXPECT_STREQ(static_cast<SimpleString*>(TypeDescriptor::GetElementAddress(type, &b, 0))->text, "air");
  ASSERT_TRUE(TypeDescriptor::DestroyValue(&a, type));
  ASSERT_TRUE(TypeDescriptor::DestroyValue(&b, type));
  EXPECT_EQ(b.data, nullptr);

  const uint64_t big = Desc(TypeCode::Array(ValueKind::BigArray, ValueKind::U8));
  struct {
    void* data;
    uint32_t count, capacity;
  } c;
  std::memset(&c, 0xFF, sizeof(c));
  ASSERT_TRUE(TypeDescriptor::ConstructValue(&c, big));
  EXPECT_EQ(c.data, nullptr);
  EXPECT_EQ(c.count, 0u);
  EXPECT_EQ(c.capacity, 0xC0000000u);
}

TEST_F(ValueLifecycleTest, StaticArraysBuildTheirElementsInPlace) {
  const uint64_t type = Desc(TypeCode::StaticArray(ValueKind::BaseObject, 3), kPieceId);
  alignas(Piece) unsigned char field[3 * sizeof(Piece)];
  ASSERT_TRUE(TypeDescriptor::ConstructValue(field, type));
  EXPECT_EQ(Piece::live, 3);
  ASSERT_TRUE(TypeDescriptor::DestroyValue(field, type));
}

TEST_F(ValueLifecycleTest, OwnedPointeesAreDeletedAndTheirSlotsCleared) {
  void* single = CreatePiece(0, nullptr);
  ASSERT_TRUE(TypeDescriptor::DeleteOwnedPointees(&single, Desc(TypeCode::Kind(ValueKind::BaseObjectPtr), kPieceId)));
  EXPECT_EQ(single, nullptr);
  EXPECT_EQ(Piece::finalized, 1);

  const uint64_t type = Desc(TypeCode::Array(ValueKind::BigArray, ValueKind::BaseObjectPtr), kPieceId);
  BigEngineArray<void*> pointers;
  pointers.PushBack(CreatePiece(0, nullptr));
  pointers.PushBack(nullptr);
  pointers.PushBack(CreatePiece(0, nullptr));
  EXPECT_EQ(Piece::live, 2);
  ASSERT_TRUE(TypeDescriptor::DeleteOwnedPointees(&pointers, type));
  EXPECT_EQ(Piece::live, 0);
  for (void* p : pointers) EXPECT_EQ(p, nullptr);
  // A value that points at nothing has nothing to delete.
  void* none = nullptr;
  EXPECT_TRUE(TypeDescriptor::DeleteOwnedPointees(&none, Desc(TypeCode::Kind(ValueKind::BaseObjectPtr), kPieceId)));
}

TEST_F(ValueLifecycleTest, RecordArraysAndUnknownKindsAreRefused) {
  unsigned char storage[64] = {};
  const uint32_t records = TypeCode::Array(ValueKind::SmallArray, ValueKind::ObjectPtr) | TypeDescriptor::kRecordArray;
  EXPECT_FALSE(TypeDescriptor::ConstructValue(storage, Desc(records, kPieceId)));
  EXPECT_FALSE(TypeDescriptor::ConstructValue(storage, Desc(40u << TypeCode::kKindShift)));
  EXPECT_FALSE(TypeDescriptor::ConstructValue(nullptr, Desc(TypeCode::Kind(ValueKind::U32))));
}

}  // namespace ValueLifecycleTestFile
