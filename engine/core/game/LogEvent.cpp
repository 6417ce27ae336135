#include "engine/core/game/LogEvent.h"

#include <cstddef>

#include "engine/managed/ClassRegistration.h"
#include "engine/managed/properties/EngineText.h"
#include "engine/streams/BufferedReader.h"

namespace {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
PropertyRecord kLogEventProperties[] = {
    MakeProperty(0x1, "Type", 0, TypeCode::Kind(ValueKind::U32), offsetof(LogEvent, Type)),
    MakeProperty(0x1, "Category", 0, TypeCode::Kind(ValueKind::String), offsetof(LogEvent, Category)),
    MakeProperty(0x1, "Message", 0, TypeCode::Kind(ValueKind::String), offsetof(LogEvent, Message)),
    MakeProperty(0x1, "Details", 0, TypeCode::Kind(ValueKind::String), offsetof(LogEvent, Details)),
};
#pragma GCC diagnostic pop

void LogEventCopyText(const SimpleString& from, SimpleString& to) {
  to.Free();
  if (from.text) EngineText::Copy(from, to);
}
}  // namespace

GLS_REGISTER_STRUCT(LogEvent, .properties = PropertyTable(kLogEventProperties))

static_assert(LogEvent::kClassId == 0x4F52D99Bu);

LogEvent::LogEvent(const LogEvent& other) : Type(other.Type) {
  LogEventCopyText(other.Category, Category);
  LogEventCopyText(other.Message, Message);
  LogEventCopyText(other.Details, Details);
}

LogEvent& LogEvent::operator=(const LogEvent& other) {
  if (this == &other) return *this;
  Type = other.Type;
  LogEventCopyText(other.Category, Category);
  LogEventCopyText(other.Message, Message);
  LogEventCopyText(other.Details, Details);
  return *this;
}

LogEvent::~LogEvent() {
  Category.Free();
  Message.Free();
  Details.Free();
}

bool LogEvent::Read(BufferedReader& reader) {
  return reader.ReadU32(Type) && EngineText::Read(reader, Category) && EngineText::Read(reader, Message) &&
         EngineText::Read(reader, Details);
}
