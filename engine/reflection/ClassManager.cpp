#include "engine/reflection/ClassManager.h"

#include "engine/memory/FreeMemory.h"
#include "engine/reflection/KeyedHash.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"

namespace ClassQueue {
const ClassRegistrar* FirstClass();
const EnumRegistrar* FirstEnum();
}  // namespace ClassQueue

namespace {

ClassManager* g_classManagerInstance = nullptr;

constexpr uint32_t kRuntimeLayoutBits = LayoutWord::kKindMask | LayoutWord::kWidthMask | LayoutWord::kBitFieldMark |
                                        LayoutWord::kFlag400Copy;

uint32_t CompleteLayoutWord(const PropertyRecord& p) {
  uint32_t word = p.layout & ~kRuntimeLayoutBits;
  word |= TypeCode::ValueKindOf(p.typeCode) & LayoutWord::kKindMask;
  if (TypeCode::IsBitField(p.typeCode)) {
    word |= (TypeCode::GetWidth(p.typeCode) << LayoutWord::kWidthShift) & LayoutWord::kWidthMask;
    word |= LayoutWord::kBitFieldMark;
  }
  if (p.flags & PropertyFlag::Flag400) word |= LayoutWord::kFlag400Copy;
  return word;
}

enum : uint8_t { kUnresolved = 0, kResolving = 1, kResolved = 2 };

}  // namespace

ClassManager::ClassManager() {
  Tolm::MemoryTagScope tag("ClassManager");
  m_registry = SortedPairArray<ClassDescriptor*>();
  if (!g_classManagerInstance) g_classManagerInstance = this;
  NoteChange();
}

ClassManager::~ClassManager() {
  ClearVersionTables();
  m_versionOwners.Reset();
  m_aliases.Reset();
  m_registry.Reset();
  m_standaloneEnums.Reset();
  m_enums.Clear();
  m_enumAliases.Clear();
  if (g_classManagerInstance == this) g_classManagerInstance = nullptr;
  NoteChange();
}

ClassManager* ClassManager::GetInstance() { return g_classManagerInstance; }

void ClassManager::ClearVersionTables() {
  for (ClassDescriptor* d : m_versionOwners) {
    Tolm::MemoryDetail::FreeTyped(Tolm::kFreeRaw, d->versionTable, nullptr);
    d->versionTable = nullptr;
    d->versionCount = 0;
  }
  m_versionOwners.SetCount(0);
}

ClassDescriptor* ClassManager::RegisterClass(ClassDescriptor* d) {
  if (!d || d->classId == ClassId::None) {
    Tolm::SetLastError(Tolm::BadParameter);
    return nullptr;
  }
  const uint32_t index = m_registry.Count();
  if (m_registry.InsertOrAssign(d->classId, d) == PairInsert::Failed) return nullptr;  // full
  NoteChange();
  d->classIndex = index;
  for (uint32_t i = 0; i < d->propertyCount; ++i) d->properties[i].layout = CompleteLayoutWord(d->properties[i]);
  for (uint32_t i = 0; i < d->enumCount; ++i) RegisterEnum(&d->enums[i], false);
  return d;
}

const EnumDescriptor* ClassManager::RegisterEnum(const EnumDescriptor* e, bool standalone) {
  if (!e) return nullptr;
  if (standalone) m_standaloneEnums.PushBack(e);
  AddEnum(e);
  return e;
}

void ClassManager::AddEnum(const EnumDescriptor* e) {
  if (e) m_enums.Insert(FreeMemory::DefaultPool, e->id, e);
}

void ClassManager::RegisterClassAlias(uint32_t classId, uint32_t aliasId) {
  m_aliases.InsertOrAssign(aliasId, FindClass(classId));
  NoteChange();
}

void ClassManager::RegisterEnumAlias(uint32_t enumId, uint32_t aliasId) {
  m_enumAliases.Insert(FreeMemory::DefaultPool, aliasId, FindEnum(enumId));
}

uint32_t ClassManager::RegisterQueuedClasses() {
  uint32_t count = 0;
  for (const ClassRegistrar* r = ClassQueue::FirstClass(); r; r = r->nextQueued)
    if (RegisterClass(r->descriptor)) ++count;
  for (const EnumRegistrar* r = ClassQueue::FirstEnum(); r; r = r->nextQueued) RegisterEnum(r->descriptor, true);
  return count;
}

ClassDescriptor* ClassManager::FindClass(uint32_t classId) const { return m_registry.FindValue(classId); }
ClassDescriptor* ClassManager::FindClassAlias(uint32_t aliasId) const { return m_aliases.FindValue(aliasId); }
const EnumDescriptor* ClassManager::FindEnum(uint32_t enumId) const { return m_enums.Find(enumId); }
const EnumDescriptor* ClassManager::FindEnumAlias(uint32_t aliasId) const { return m_enumAliases.Find(aliasId); }

void ClassManager::GetKindOfClassIds(const ClassDescriptor* base, EngineArray<uint32_t>& out) const {
  if (!base) return;
  const ClassDescriptor* registered = FindClass(base->classId);
  if (!registered || !registered->IsNumbered()) return;
  for (const auto& pair : m_registry) {
    if (pair.value->IsNumbered() && pair.value->IsKindOf(registered)) out.PushBack(pair.key);
  }
}

void ClassManager::Validate() {
  Tolm::MemoryTagScope tag("::Engine::Init::ClassManager::Validate");
  NoteChange();
  const uint32_t count = m_registry.Count();
  // Run-time words are rebuilt from scratch, so a second validation gives the same result.
  ClearVersionTables();
  for (const auto& pair : m_registry) {
    pair.value->parent = nullptr;
    pair.value->layoutSignature = 0;
    pair.value->compatibilitySignature = 0;
    pair.value->markedProperty = nullptr;
  }
  NumberClassTree();

  uint8_t* state = nullptr;
  if (count > 0) {
    state = static_cast<uint8_t*>(Tolm::MemAlloc(count));
    if (!state) {
      Tolm::SetLastError(Tolm::OutOfMemory);
      return;
    }
    for (uint32_t i = 0; i < count; ++i) state[i] = kUnresolved;
  }
  Hash64 registry;
  for (uint32_t i = 0; i < count; ++i) {
    ClassDescriptor* d = m_registry.At(i).value;
    ResolveParent(i, state);
    BuildVersionTable(d);
    ComputeSignatures(d);
    if (!(d->flags & ClassFlag::NotInSignature)) registry.Add(d->compatibilitySignature);
    d->markedProperty = nullptr;
    for (uint32_t p = 0; p < d->propertyCount; ++p)
      if (d->properties[p].flags & PropertyFlag::Marked) d->markedProperty = &d->properties[p];
  }
  m_registrySignature = registry.Finish();
  Tolm::MemFree(state);
}

void ClassManager::NumberClassTree() {
  for (const auto& pair : m_registry) pair.value->treeEntry = pair.value->treeExit = kTreeUnnumbered;
  Object::GetStaticDescriptor()->treeEntry = Object::GetStaticDescriptor()->treeExit = kTreeUnnumbered;
  uint16_t counter = 0;
  ClassDescriptor* root = FindClass(ClassId::Object);
  VisitTree(root ? root : Object::GetStaticDescriptor(), counter, 0);
  for (const auto& pair : m_registry) {
    ClassDescriptor* d = pair.value;
    if (d->parentId != ClassId::PlainStructure || d->IsNumbered()) continue;
    d->treeEntry = ++counter;
    d->treeExit = ++counter;
  }
}

void ClassManager::VisitTree(ClassDescriptor* d, uint16_t& counter, uint32_t depth) {
  d->treeEntry = ++counter;
  // Children in ascending class id: the registry's order. A class already numbered is not
  // visited twice (a malformed registry could otherwise loop).
  if (depth < m_registry.Count()) {
    for (const auto& pair : m_registry) {
      ClassDescriptor* child = pair.value;
      if (child == d || child->parentId != d->classId || child->IsNumbered()) continue;
      child->parent = d;
      VisitTree(child, counter, depth + 1);
    }
  }
  d->treeExit = ++counter;
}

void ClassManager::ResolveParent(uint32_t index, uint8_t* state) {
  if (state[index] != kUnresolved) return;
  state[index] = kResolving;
  ClassDescriptor* d = m_registry.At(index).value;
  const uint32_t parentId = d->parentId;
  if (parentId != ClassId::None && parentId != ClassId::PlainStructure && parentId != ClassId::Object) {
    uint32_t parentIndex = 0;
    ClassDescriptor* parent = nullptr;
    if (m_registry.Find(parentId, &parent, &parentIndex)) {
      ResolveParent(parentIndex, state);
      // A parent still being resolved closes a cycle of parent ids: leave that link out.
      if (state[parentIndex] == kResolving) parent = nullptr;
    }
    d->parent = parent;
    if (parent) {
      if ((parent->flags & ClassFlag::InheritedUnlessBlocked) && !(d->flags & ClassFlag::BlocksInheritance))
        d->flags |= ClassFlag::InheritedUnlessBlocked;
      d->flags |= parent->flags & ClassFlag::AlwaysInherited;
      if (parent->flags & ClassFlag::DynamicProperties) {
        d->flags |= ClassFlag::DynamicProperties;
        d->memberOffset = parent->memberOffset;
      }
    }
  } else if (parentId == ClassId::Object) {
    ClassDescriptor* root = FindClass(ClassId::Object);
    d->parent = root ? root : Object::GetStaticDescriptor();
    if (d->parent == d) d->parent = nullptr;
  }
  state[index] = kResolved;
}

void ClassManager::BuildVersionTable(ClassDescriptor* d) {
  uint32_t pairs = 0;
  uint32_t steps = 0;
  for (const ClassDescriptor* c = d; c && steps <= m_registry.Count(); c = c->parent, ++steps)
    if (c->version != 0) ++pairs;
  if (pairs == 0) return;
  const size_t bytes = pairs * 8u;
  Tolm::Allocator* allocator = FreeMemory::SelectAllocator(bytes, -1, FreeMemory::DefaultPool);
  auto* table = static_cast<uint32_t*>(Tolm::MemoryDetail::AllocTyped(Tolm::kAllocRaw, bytes, 4, allocator));
  if (!table) {
    Tolm::SetLastError(Tolm::OutOfMemory);
    return;
  }
  uint32_t n = 0;
  steps = 0;
  for (const ClassDescriptor* c = d; c && steps <= m_registry.Count(); c = c->parent, ++steps) {
    if (c->version == 0) continue;
    // Insertion by class id, ascending.
    uint32_t at = n;
    while (at > 0 && table[2 * (at - 1)] > c->classId) {
      table[2 * at] = table[2 * (at - 1)];
      table[2 * at + 1] = table[2 * (at - 1) + 1];
      --at;
    }
    table[2 * at] = c->classId;
    table[2 * at + 1] = c->version & 0xFFFFu;
    ++n;
  }
  d->versionTable = table;
  d->versionCount = n;
  m_versionOwners.PushBack(d);
}

// The keyed hash only fingerprints layouts so that data written by another layout is noticed; its
// key is public, so a matching signature never vouches for a save or any other data.
void ClassManager::ComputeSignatures(ClassDescriptor* d) {
  if (d->layoutSignature != 0) return;
  Hash64 layout;
  Hash64 compatible;
  if (d->parent) {
    ComputeSignatures(d->parent);
    layout.Add(d->parent->layoutSignature);
    compatible.Add(d->parent->compatibilitySignature);
  }
  layout.Add(d->parentId);
  compatible.Add(d->parentId);
  layout.Add(d->flags);
  compatible.Add(d->flags & ClassFlag::CompatibilityMask);
  layout.Add(d->version);
  compatible.Add(d->version);
  for (uint32_t i = 0; i < d->propertyCount; ++i) {
    const PropertyRecord& p = d->properties[i];
    layout.Add(p.id);
    layout.Add(p.flags);
    layout.AddWords(p.typeId, p.typeCode);
    if (p.flags & PropertyFlag::NotCompatible) continue;
    compatible.Add(p.id);
    compatible.Add(p.flags & PropertyFlag::CompatibilityMask);
    compatible.AddWords(p.typeId, p.typeCode);
  }
  d->layoutSignature = layout.Finish();
  d->compatibilitySignature = compatible.Finish();
}
