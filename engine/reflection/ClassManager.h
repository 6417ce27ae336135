#pragma once
// The one registry of reflected classes and enums. Registration and validation run on the main
// thread during start-up; afterwards the registry is read-only and may be read from any thread.
#include <atomic>
#include <cstdint>

#include "engine/reflection/ClassDescriptor.h"
#include "engine/reflection/IdHashMap.h"
#include "system/arrays/EngineArray.h"
#include "system/containers/SortedPairArray.h"

class ClassManager {
 public:
  // Publishes itself as the process's class manager when none is published yet.
  ClassManager();
  // Frees every version table it made (and clears the descriptors' run-time words that pointed
  // at them), then the containers.
  ~ClassManager();
  ClassManager(const ClassManager&) = delete;
  ClassManager& operator=(const ClassManager&) = delete;

  static ClassManager* GetInstance();

  // Bumped whenever what a class or alias look-up answers may change: a manager published or
  // gone, a class or alias registered, a validation. Callers that cache look-ups compare it.
  static uint32_t GetChangeCount() { return s_changeCount.load(std::memory_order_acquire); }

  // Registers (or replaces the descriptor of) the class id. Completes the run-time bits of the
  // own property records' layout words and registers the nested enums. Returns the descriptor;
  // null (nothing registered, last error) for a null descriptor, class id 0 or a full registry.
  ClassDescriptor* RegisterClass(ClassDescriptor* descriptor);
  const EnumDescriptor* RegisterEnum(const EnumDescriptor* descriptor, bool standalone);
  void AddEnum(const EnumDescriptor* descriptor);
  void RegisterClassAlias(uint32_t classId, uint32_t aliasId);
  void RegisterEnumAlias(uint32_t enumId, uint32_t aliasId);
  // Registers every class and standalone enum the start-up initialisers queued, in table order.
  uint32_t RegisterQueuedClasses();

  ClassDescriptor* FindClass(uint32_t classId) const;
  ClassDescriptor* FindClassAlias(uint32_t aliasId) const;
  const EnumDescriptor* FindEnum(uint32_t enumId) const;
  const EnumDescriptor* FindEnumAlias(uint32_t aliasId) const;
  // Appends, ascending, the id of every registered class of the kind of the class registered
  // under base's id (that id included); nothing when it is not registered.
  void GetKindOfClassIds(const ClassDescriptor* base, EngineArray<uint32_t>& out) const;

  // Links the tree, inherits flags, builds version tables and signatures, numbers the tree and
  // computes the registry signature. Tolerates unknown parents (the class stays out of the tree).
  void Validate();

  uint32_t GetClassCount() const { return m_registry.Count(); }
  uint64_t GetRegistrySignature() const { return m_registrySignature; }
  const SortedPairArray<ClassDescriptor*>& GetRegistry() const { return m_registry; }
  const EngineArray<const EnumDescriptor*>& GetStandaloneEnums() const { return m_standaloneEnums; }

 private:
  void NumberClassTree();
  void VisitTree(ClassDescriptor* descriptor, uint16_t& counter, uint32_t depth);
  void ResolveParent(uint32_t index, uint8_t* state);
  void BuildVersionTable(ClassDescriptor* descriptor);
  void ComputeSignatures(ClassDescriptor* descriptor);
  void ClearVersionTables();

  static void NoteChange() { s_changeCount.fetch_add(1, std::memory_order_acq_rel); }
  static inline std::atomic<uint32_t> s_changeCount{1};

  SortedPairArray<ClassDescriptor*> m_aliases;
  SortedPairArray<ClassDescriptor*> m_registry;
  EngineArray<const EnumDescriptor*> m_standaloneEnums;
  IdHashMap<const EnumDescriptor*> m_enums;
  IdHashMap<const EnumDescriptor*> m_enumAliases;
  uint64_t m_registrySignature = 0;
  EngineArray<ClassDescriptor*> m_versionOwners;  // descriptors whose version table is ours
};
