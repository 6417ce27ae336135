#include "engine/managed/properties/ProgressEvent.h"

#include <cstddef>
#include <new>

#include "engine/managed/CloneScope.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/properties/EngineText.h"
#include "engine/streams/BufferedReader.h"

namespace {

constexpr EnumEntry kTypeEntries[] = {
    MakeEnumEntry("BeginOperation", ProgressEvent::BeginOperation),
    MakeEnumEntry("UpdateOperationStatus", ProgressEvent::UpdateOperationStatus),
    MakeEnumEntry("EndOperation", ProgressEvent::EndOperation),
};
constexpr EnumDescriptor kProgressEventEnums[] = {MakeEnum("ProgressEvent::ProgressEventType", kTypeEntries)};
static_assert(kProgressEventEnums[0].id == 0x56832B54u);

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
PropertyRecord kProgressEventProperties[] = {
    MakeProperty(0x1, "ProgressType", kProgressEventEnums[0].id, TypeCode::Kind(ValueKind::Enum),
                 offsetof(ProgressEvent, progressType)),
    MakeProperty(0x1, "OperationID", 0, TypeCode::Kind(ValueKind::U32), offsetof(ProgressEvent, operationId)),
    MakeProperty(0x1, "Maximum", 0, TypeCode::Kind(ValueKind::U32), offsetof(ProgressEvent, maximum)),
    MakeProperty(0x1, "Current", 0, TypeCode::Kind(ValueKind::U32), offsetof(ProgressEvent, current)),
    MakeProperty(0x1, "Text", 0, TypeCode::Kind(ValueKind::String), offsetof(ProgressEvent, text)),
};
#pragma GCC diagnostic pop
static_assert(StringId("ProgressType") == 0xF099F315u && StringId("OperationID") == 0x78A9E65Bu &&
              StringId("Maximum") == 0xD5D0CC9Au && StringId("Current") == 0x134E0D97u &&
              StringId("Text") == 0x9BB908F9u);

}  // namespace

GLS_REGISTER_CLASS(ProgressEvent, Object, .properties = PropertyTable(kProgressEventProperties), .enums = kProgressEventEnums, .enumCount = 1)

static_assert(ProgressEvent::kClassId == 0x14BD3184u);

ProgressEvent::~ProgressEvent() { text.Free(); }

bool ProgressEvent::SerializeProperties(BufferedReader& reader) {
  return reader.ReadU32(progressType) && reader.ReadU32(operationId) && reader.ReadU32(maximum) &&
         reader.ReadU32(current) && EngineText::Read(reader, text);
}

Object* ProgressEvent::Clone(Object* target) const {
  auto* copy = target ? dynamic_cast<ProgressEvent*>(target)
                      : static_cast<ProgressEvent*>(ClassDetail::CreateObject<ProgressEvent>(0, nullptr));
  CloneContext::RecordClone(this, copy);
  if (!copy || copy == this) return copy;
  copy->progressType = progressType;
  copy->operationId = operationId;
  copy->maximum = maximum;
  copy->current = current;
  // An empty text stays empty (null) in the copy.
  if (text.text) EngineText::Copy(text, copy->text);
  else copy->text.Free();
  return copy;
}
