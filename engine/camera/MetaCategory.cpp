#include "engine/camera/MetaCategory.h"

#include <cstddef>

#include "engine/managed/ClassRegistration.h"
#include "engine/managed/properties/EngineText.h"
#include "engine/managed/properties/ObjectPointerRead.h"
#include "engine/streams/BufferedReader.h"
#include "runtime/tolm/memory/Memory.h"

namespace {

void MetaCategoryCopyText(const SimpleString& from, SimpleString& to) {
  if (&from == &to) return;
  to.Free();
  if (from.text) EngineText::Copy(from, to);
}

// The one text property with a setter: a copy unless source and target are the same string.
void SetCategoryName(void* instance, const void* value) {
  MetaCategoryCopyText(*static_cast<const SimpleString*>(value), static_cast<MetaCategory*>(instance)->CategoryName);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
PropertyRecord kMetaCategoryProperties[] = {
    MakeProperty(0x1 | PropertyFlag::HasSetter, "CategoryName", 0, TypeCode::Kind(ValueKind::String),
                 offsetof(MetaCategory, CategoryName), 0, nullptr, &SetCategoryName),
    PropertyRecord{0x1, 0x00327424u, 0, TypeCode::Kind(ValueKind::Bool),
                   LayoutWord::Make(offsetof(MetaCategory, CategoryFlagA)), nullptr, nullptr, 0},
    MakeProperty(0x1, "CategoryID", 0, TypeCode::Kind(ValueKind::U32), offsetof(MetaCategory, CategoryID)),
    PropertyRecord{0x1, 0x59301E13u, 0, TypeCode::Kind(ValueKind::Bool),
                   LayoutWord::Make(offsetof(MetaCategory, CategoryFlagB)), nullptr, nullptr, 0},
    PropertyRecord{0x1, 0x372E0925u, 0, TypeCode::Kind(ValueKind::String),
                   LayoutWord::Make(offsetof(MetaCategory, CategoryText)), nullptr, nullptr, 0},
    MakeProperty(0x1, "UsageDescription", 0, TypeCode::Kind(ValueKind::String),
                 offsetof(MetaCategory, UsageDescription)),
    PropertyRecord{0x1, 0x9941E9EEu, StringId("MetaCategory"),
                   TypeCode::Array(ValueKind::SmallArray, ValueKind::ObjectPtr),
                   LayoutWord::Make(offsetof(MetaCategory, SubCategories)), nullptr, nullptr, 0},
};
#pragma GCC diagnostic pop

}  // namespace

GLS_REGISTER_STRUCT(MetaCategory, .properties = PropertyTable(kMetaCategoryProperties))

static_assert(MetaCategory::kClassId == 0xDA385EF0u && StringId("CategoryName") == 0x8E89BE60u &&
              StringId("CategoryID") == 0xE8042869u && StringId("UsageDescription") == 0x1BC639AEu);

MetaCategory::MetaCategory(const MetaCategory& other) { *this = other; }

MetaCategory& MetaCategory::operator=(const MetaCategory& other) {
  if (this == &other) return *this;
  Clear();
  MetaCategoryCopyText(other.CategoryName, CategoryName);
  CategoryFlagA = other.CategoryFlagA;
  CategoryID = other.CategoryID;
  CategoryFlagB = other.CategoryFlagB;
  MetaCategoryCopyText(other.CategoryText, CategoryText);
  MetaCategoryCopyText(other.UsageDescription, UsageDescription);
  if (!SubCategories.Reserve(other.SubCategories.Count())) return *this;
  for (const MetaCategory* child : other.SubCategories) {
    MetaCategory* copy = child ? Tolm::New<MetaCategory>(nullptr, *child) : nullptr;
    if (child && !copy) break;
    if (!SubCategories.PushBack(copy)) {
      Tolm::Delete(copy);
      break;
    }
  }
  return *this;
}

MetaCategory::~MetaCategory() { Clear(); }

void MetaCategory::Clear() {
  for (MetaCategory*& child : SubCategories) {
    Tolm::Delete(child);
    child = nullptr;
  }
  SubCategories.Reset();
  UsageDescription.Free();
  CategoryText.Free();
  CategoryName.Free();
}

uint32_t MetaCategory::CountNodes() const {
  uint32_t count = 1;
  for (const MetaCategory* child : SubCategories)
    if (child) count += child->CountNodes();
  return count;
}

bool MetaCategory::Read(BufferedReader& reader, uint32_t depth) {
  if (depth > kMaxDepth) return false;
  if (!EngineText::Read(reader, CategoryName) || !reader.ReadBool(CategoryFlagA) || !reader.ReadU32(CategoryID) ||
      !reader.ReadBool(CategoryFlagB) || !EngineText::Read(reader, CategoryText) ||
      !EngineText::Read(reader, UsageDescription))
    return false;
  uint32_t count = 0;
  if (!reader.ReadU32(count)) return false;
  // Each child takes at least its status byte.
  if (count > kMaxChildren || count > EngineText::BytesLeft(reader)) return false;
  for (MetaCategory*& child : SubCategories) Tolm::Delete(child);
  SubCategories.Reset();
  if (!EngineText::ResizeForLoad(SubCategories, count, static_cast<MetaCategory*>(nullptr))) return false;
  for (MetaCategory*& child : SubCategories) {
    uint8_t status = ObjectPointerRead::Null;
    if (!reader.ReadByte(status)) return false;
    if (status == ObjectPointerRead::Null) continue;
    // A node has no identity of its own: only a child stored in place can be owned.
    if (status != ObjectPointerRead::InPlace) return false;
    uint32_t classId = 0, objectId = 0;
    if (!reader.ReadU32(classId) || !reader.ReadU32(objectId) || classId != kClassId) return false;
    child = Tolm::New<MetaCategory>(nullptr);
    if (!child || !child->Read(reader, depth + 1)) return false;
  }
  return true;
}
