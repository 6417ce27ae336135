#include "engine/managed/properties/MetaDataItem.h"

#include <cstddef>

#include "engine/managed/CloneScope.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/ObjectFactory.h"
#include "engine/managed/properties/EngineText.h"
#include "engine/streams/BufferedReader.h"

namespace {

// Editor-facing classes: the meaning of this descriptor flag is the tools'.
constexpr uint32_t kMetaItemFlags = 0x200;

constexpr EnumEntry kStatusEntries[] = {
    MakeEnumEntry("Unassigned", 0), MakeEnumEntry("Reworking", 1), MakeEnumEntry("Approved", 2),
    MakeEnumEntry("NeedApproval", 3), MakeEnumEntry("Locked", 4),
};
constexpr EnumDescriptor g_productionStatusEnum = MakeEnum("ProductionStatus", kStatusEntries);
static_assert(g_productionStatusEnum.id == 0xFBAA33FDu);

// The status setter stores the value as given.
void SetStatus(void* instance, const void* value) {
  static_cast<MetaProductionStatus*>(instance)->status = *static_cast<const ProductionStatus*>(value);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
PropertyRecord kCommentProperties[] = {
    MakeProperty(0x1, "Comment", 0, TypeCode::Kind(ValueKind::String), offsetof(MetaComment, comment)),
};
PropertyRecord kKeywordsProperties[] = {
    MakeProperty(0x1, "Keywords", 0, TypeCode::Kind(ValueKind::String), offsetof(MetaKeywords, keywords)),
};
PropertyRecord kStatusProperties[] = {
    MakeProperty(0x1 | PropertyFlag::HasSetter, "ProductionStatus", g_productionStatusEnum.id,
                 TypeCode::Kind(ValueKind::Enum), offsetof(MetaProductionStatus, status), 0, nullptr, &SetStatus),
};
#pragma GCC diagnostic pop

template <typename T>
T* CloneTarget(Object* target) {
  return target ? dynamic_cast<T*>(target) : static_cast<T*>(ClassDetail::CreateObject<T>(0, nullptr));
}

bool MetaDataItemReadText(BufferedReader& reader, SimpleString& text) {
  return reader.IsSourceOk() && EngineText::Read(reader, text);
}

}  // namespace

GLS_REGISTER_ENUM(g_productionStatusEnum)
GLS_REGISTER_CLASS(MetaDataItem, Object)
GLS_REGISTER_CLASS(MetaComment, MetaDataItem, .flags = kMetaItemFlags, .properties = PropertyTable(kCommentProperties))
GLS_REGISTER_CLASS(MetaKeywords, MetaDataItem, .flags = kMetaItemFlags,
                   .properties = PropertyTable(kKeywordsProperties))
GLS_REGISTER_CLASS(MetaProductionStatus, MetaDataItem, .flags = kMetaItemFlags,
                   .properties = PropertyTable(kStatusProperties))
GLS_REGISTER_CLASS(ObjectModifier, ManagedObject)

static_assert(MetaDataItem::kClassId == 0x6ABA355Eu && MetaComment::kClassId == 0x363EAC42u &&
              MetaKeywords::kClassId == 0x762BF26Fu && MetaProductionStatus::kClassId == 0xF8E88D1Bu &&
              ObjectModifier::kClassId == 0xEBABA2AEu);

Object* MetaDataItem::Clone(Object* target) const {
  Object* copy = target ? target : static_cast<Object*>(ClassDetail::CreateObject<MetaDataItem>(0, nullptr));
  CloneContext::RecordClone(this, copy);
  return copy;
}

MetaComment::~MetaComment() { comment.Free(); }

bool MetaComment::SerializeProperties(BufferedReader& reader) { return MetaDataItemReadText(reader, comment); }

Object* MetaComment::Clone(Object* target) const {
  MetaComment* copy = CloneTarget<MetaComment>(target);
  if (!copy) return nullptr;
  MetaDataItem::Clone(copy);
  if (copy != this) EngineText::Copy(comment, copy->comment);
  return copy;
}

MetaKeywords::~MetaKeywords() { keywords.Free(); }

bool MetaKeywords::SerializeProperties(BufferedReader& reader) { return MetaDataItemReadText(reader, keywords); }

Object* MetaKeywords::Clone(Object* target) const {
  MetaKeywords* copy = CloneTarget<MetaKeywords>(target);
  if (!copy) return nullptr;
  MetaDataItem::Clone(copy);
  if (copy != this) EngineText::Copy(keywords, copy->keywords);
  return copy;
}

bool MetaProductionStatus::SerializeProperties(BufferedReader& reader) {
  uint32_t value = 0;
  if (!reader.IsSourceOk() || !reader.ReadU32(value)) return false;
  status = static_cast<ProductionStatus>(value);
  return true;
}

Object* MetaProductionStatus::Clone(Object* target) const {
  MetaProductionStatus* copy = CloneTarget<MetaProductionStatus>(target);
  if (!copy) return nullptr;
  MetaDataItem::Clone(copy);
  copy->status = status;
  return copy;
}

bool ObjectModifier::SerializeProperties(BufferedReader& reader) { return reader.IsSourceOk(); }

Object* ObjectModifier::Clone(Object* target) const {
  ObjectModifier* copy = CloneTarget<ObjectModifier>(target);
  ManagedObject::Clone(copy);
  return copy;
}
