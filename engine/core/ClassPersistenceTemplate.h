#pragma once
// Which properties and commands of one class of objects the persistence manager records and
// restores. Templates are data: authored, stored in archives and loaded like any reflected object.
#include <cstdint>

#include "engine/managed/ManagedObject.h"
#include "engine/managed/properties/paths/PropertyPath.h"
#include "system/arrays/EngineArray.h"

// One persisted property: a small value-type field and the path that names the property.
struct PersistentPropertyInfo {
  GLS_STRUCT(PersistentPropertyInfo)
  uint8_t Dummy = 0;
  PropertyPath Path;
};

// One persisted command: its id and the byte size of its parameters.
struct PersistentCommandInfo {
  GLS_STRUCT(PersistentCommandInfo)
  uint32_t CommandID = 0;
  uint32_t ParameterSize = 0;
};

class ClassPersistenceTemplate : public ManagedObject {
  GLS_CLASS(ClassPersistenceTemplate)

  // A count a stream announces above this is refused (the engine array's own limit).
  static constexpr uint32_t kMaxEntries = 16383;
  // Nodes of one stored path.
  static constexpr uint32_t kMaxPathNodes = 256;

  ClassPersistenceTemplate() = default;
  ~ClassPersistenceTemplate() override;
  ClassPersistenceTemplate(const ClassPersistenceTemplate&) = delete;
  ClassPersistenceTemplate& operator=(const ClassPersistenceTemplate&) = delete;

  // The property infos, the command infos, the template's class id, then the 64-bit value. Stops
  // at the first failed read; counts are checked against the bytes the reader still holds.
  bool SerializeProperties(BufferedReader& reader) override;
  // Deep copy (paths with their solvers); each copied command info is recorded in the clone
  // context so that references to it can be remapped.
  Object* Clone(Object* target) const override;
  // The objects the paths hold finalize themselves; then the template unregisters.
  void Finalize() override;

  // One stored path: node count, each node's words, solver, index, condition kinds and flags,
  // then the path's two flags.
  static bool ReadPath(BufferedReader& reader, PropertyPath& path);

  uint64_t Value64 = 0;
  uint32_t TemplateClassID = 0;
  EngineArray<PersistentPropertyInfo> PropertyInfos;
  EngineArray<PersistentCommandInfo> CommandInfos;
};
