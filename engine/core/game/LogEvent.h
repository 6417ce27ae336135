#pragma once
// One log entry as data carries it: a type code and three texts.
#include <cstdint>

#include "engine/reflection/ClassDescriptor.h"
#include "engine/streams/BinaryStream.h"

class BufferedReader;

struct LogEvent {
  GLS_STRUCT(LogEvent)
  LogEvent() = default;
  // Copies own their texts.
  LogEvent(const LogEvent& other);
  LogEvent& operator=(const LogEvent& other);
  ~LogEvent();

  // The type, then the three texts; a failed read keeps what was read before it.
  bool Read(BufferedReader& reader);

  uint32_t Type = 0;
  SimpleString Category;
  SimpleString Message;
  SimpleString Details;
};
