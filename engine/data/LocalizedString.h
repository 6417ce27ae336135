#pragma once
// The value records of the localisation packages: one translated text with the two numbers that
// identify it, and the table of them that a package of one language keeps. The localisation
// manager answers a text request from the table of the current language.
#include <cstdint>

#include "engine/reflection/ClassDescriptor.h"
#include "system/WideString.h"
#include "system/arrays/EngineArray.h"

class Serializer;

struct LocalizedString {
  GLS_STRUCT(LocalizedString)

  LocalizedString() = default;
  // A copy duplicates the text; the record frees its own.
  LocalizedString(const LocalizedString&) = default;
  LocalizedString& operator=(const LocalizedString&) = default;
  ~LocalizedString() = default;

  // The fields in order: the signed number, the unsigned number, the text.
  static void SerializeValue(Serializer& serializer, void* instance);

  int32_t id = 0;
  uint32_t key = 0;
  ::WideString Text;
};

// The records of one language, found by their place in the table.
class LocalizedData {
 public:
  static constexpr int32_t kNoString = -1;

  LocalizedData() = default;
  ~LocalizedData() { entries.Reset(); }
  LocalizedData(const LocalizedData&) = delete;
  LocalizedData& operator=(const LocalizedData&) = delete;

  // The record at place id; null for kNoString or a place past the table.
  const LocalizedString* Find(int32_t id) const;

  EngineArray<LocalizedString> entries;
};

// The text of string id in the current language's table: empty for kNoString, without a current
// table, or when no record is at that place.
::WideString ResolveLocalizedText(const LocalizedData* current, int32_t id);
