#pragma once
// Data-only records of the object database's tools: the texts of SQL queries and reports, a list
// of class descriptions, and an object template that owns one prototype. They load, clone,
// serialise and free like all reflected data; nothing in the program runs them.
#include <cstdint>

#include "engine/managed/ManagedObject.h"
#include "engine/streams/BinaryStream.h"
#include "system/arrays/EngineArray.h"

// The query text and a flag. An absent text stays absent through reads and clones.
class AdvancedQuery : public ManagedObject {
  GLS_CLASS(AdvancedQuery)
  AdvancedQuery() = default;
  ~AdvancedQuery() override;
  AdvancedQuery(const AdvancedQuery&) = delete;
  AdvancedQuery& operator=(const AdvancedQuery&) = delete;

  // The text, then the flag as one byte.
  bool SerializeProperties(BufferedReader& reader) override;
  Object* Clone(Object* target) const override;

  SimpleString SQLQueryText;
  bool QueryFlag = false;
};

// A report: its query text alone.
class Report : public ManagedObject {
  GLS_CLASS(Report)
  Report() = default;
  ~Report() override;
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;
  bool SerializeProperties(BufferedReader& reader) override;
  Object* Clone(Object* target) const override;

  SimpleString SQLQueryText;
};

class MetricsQuery : public ManagedObject {
  GLS_CLASS(MetricsQuery)
  MetricsQuery() = default;
  ~MetricsQuery() override;
  MetricsQuery(const MetricsQuery&) = delete;
  MetricsQuery& operator=(const MetricsQuery&) = delete;
  bool SerializeProperties(BufferedReader& reader) override;
  Object* Clone(Object* target) const override;

  SimpleString SQLQueryText;
};

// One class description ("ClassInfo" in data; the C++ name keeps clear of the reflection layer's
// class-info queries). A record without an object header.
class ClassInfoRecord : public Object {
 public:
  static constexpr uint32_t kClassId = StringId("ClassInfo");
  static ClassDescriptor s_descriptor;
  static ClassDescriptor* GetStaticDescriptor() { return &s_descriptor; }
  const ClassDescriptor* GetClassInfo() const override { return &s_descriptor; }
  uint32_t GetClassID() const override { return kClassId; }

  ClassInfoRecord() = default;
  ~ClassInfoRecord() override;
  ClassInfoRecord(const ClassInfoRecord&) = delete;
  ClassInfoRecord& operator=(const ClassInfoRecord&) = delete;

  // The two texts, then the id.
  bool SerializeProperties(BufferedReader& reader) override;
  Object* Clone(Object* target) const override;

  SimpleString ClassName;
  SimpleString ClassDisplayName;
  uint32_t ID = 0;
};

// A list of class descriptions, each owned (null entries allowed).
class ClassInfos : public ManagedObject {
  GLS_CLASS(ClassInfos)
  static constexpr uint32_t kMaxEntries = 16383;

  ClassInfos() = default;
  ~ClassInfos() override;
  ClassInfos(const ClassInfos&) = delete;
  ClassInfos& operator=(const ClassInfos&) = delete;

  // A count, then each element as an object pointer stored in place (or null): a record has no
  // id of its own, so an element named by id is refused.
  bool SerializeProperties(BufferedReader& reader) override;
  Object* Clone(Object* target) const override;
  void Finalize() override;

  EngineArray<ClassInfoRecord*> Classes;
};

// Owns one prototype object of any reflected class (or none).
class ObjectTemplate : public ManagedObject {
  GLS_CLASS(ObjectTemplate)
  ObjectTemplate() = default;
  ~ObjectTemplate() override;
  ObjectTemplate(const ObjectTemplate&) = delete;
  ObjectTemplate& operator=(const ObjectTemplate&) = delete;

  // The prototype as an object pointer stored in place, or null. A prototype named by id would
  // be another owner's object, which the template would then free: refused.
  bool SerializeProperties(BufferedReader& reader) override;
  Object* Clone(Object* target) const override;
  void Finalize() override;

  Object* Template = nullptr;
};

namespace QueryRecordRead {
// An owned object pointer in the object-pointer form, stored in place or null; the slot must be
// empty. A created object whose own read fails stays in the slot (the caller owns it).
bool ReadInPlace(BufferedReader& reader, uint32_t baseClassId, Object*& slot);
}  // namespace QueryRecordRead
