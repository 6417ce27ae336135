#include "engine/data/LocalizedString.h"

#include <cstddef>

#include "engine/managed/ClassRegistration.h"
#include "engine/serialization/Serializer.h"
#include "engine/streams/BinaryStream.h"

namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
PropertyRecord kLocalizedStringProperties[] = {
    MakeProperty(0x1, "Id", 0, TypeCode::Kind(ValueKind::S32), offsetof(LocalizedString, id)),
    MakeProperty(0x1, "Key", 0, TypeCode::Kind(ValueKind::U32), offsetof(LocalizedString, key)),
    MakeProperty(0x1, "Text", 0, TypeCode::Kind(ValueKind::LString), offsetof(LocalizedString, Text)),
};
#pragma GCC diagnostic pop

}  // namespace

static_assert(LocalizedString::kClassId == 0x5FC9CE4Du);
static_assert(sizeof(::WideString) == sizeof(WideSimpleString), "the text is one pointer, as the serializer's");

GLS_REGISTER_STRUCT(LocalizedString, .properties = PropertyTable(kLocalizedStringProperties),
                    .valueSerialize = &LocalizedString::SerializeValue)

void LocalizedString::SerializeValue(Serializer& s, void* instance) {
  auto& record = *static_cast<LocalizedString*>(instance);
  if (!s.SerializeS32Value(&kLocalizedStringProperties[0], &record.id) || !s.SerializeScalarValue(&kLocalizedStringProperties[1], &record.key))
    return;
  // The serializer reads into and writes from its own simple string; the record keeps its copy.
  WideSimpleString text;
  if (s.IsWriting()) {
    text.text = const_cast<char16_t*>(record.Text.GetText());
    s.SerializeLStringValue(&kLocalizedStringProperties[2], &text);
    text.text = nullptr;
    return;
  }
  if (s.SerializeLStringValue(&kLocalizedStringProperties[2], &text)) record.Text.Assign(text.text);
  text.Free();
}

const LocalizedString* LocalizedData::Find(int32_t id) const {
  if (id < 0 || static_cast<uint32_t>(id) >= entries.Count()) return nullptr;
  return &entries[static_cast<uint32_t>(id)];
}

::WideString ResolveLocalizedText(const LocalizedData* current, int32_t id) {
  const LocalizedString* record = current ? current->Find(id) : nullptr;
  return record ? record->Text : ::WideString();
}
