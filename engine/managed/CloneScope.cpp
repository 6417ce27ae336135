#include "engine/managed/CloneScope.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "engine/reflection/ClassDescriptor.h"
#include "runtime/tolm/memory/Memory.h"
#include "system/PerThreadBlock.h"
#include "system/handles/Handle.h"
#include "system/handles/HandleManager.h"

namespace {

struct ClonePair {
  const void* source;
  void* copy;
  bool operator<(const ClonePair& other) const {
    return source != other.source ? source < other.source : copy < other.copy;
  }
};

struct RefEntry {
  const void* source;
  void* field;
};

struct Level {
  BigEngineArray<ClonePair> pairs;
  EngineArray<RefEntry> raw, weak, strong;
  uint32_t mode = 0;
  bool sorted = false;

  void Reset() {
    const bool large = pairs.Count() > CloneScope::kKeptPairs;
    pairs.SetCount(0);  // Free keeps the count
    if (large) pairs.Free();
    raw.SetCount(0);
    weak.SetCount(0);
    strong.SetCount(0);
    sorted = false;
    mode = 0;
  }
  void Free() {
    Reset();
    pairs.Free();
    raw.Free();
    weak.Free();
    strong.Free();
  }
  void* FindCopy(const void* source) {
    if (!sorted) {
      for (const ClonePair& p : pairs)
        if (p.source == source) return p.copy;
      return nullptr;
    }
    ClonePair* end = pairs.begin() + pairs.Count();
    ClonePair* it = std::lower_bound(pairs.begin(), end, ClonePair{source, nullptr});
    return it != end && it->source == source ? it->copy : nullptr;
  }
};

struct Stack {
  Level levels[CloneScope::kMaxLevels];
  int32_t current = -1;
  uint32_t refused = 0;  // Begins refused above the eighth level, each matched by a no-op End
};

Stack* FindStack() { return static_cast<Stack*>(PerThreadBlock::Current().cloneStack); }

Stack& GetStack() {
  if (Stack* stack = FindStack()) return *stack;
  void* memory = Tolm::MemAlloc(sizeof(Stack));
  // The scope operations have nothing to fall back on without their stack.
  if (!memory) std::abort();
  Stack* stack = ::new (memory) Stack();
  PerThreadBlock::Current().cloneStack = stack;
  return *stack;
}

Level* Innermost() {
  Stack* stack = FindStack();
  return stack && stack->current >= 0 ? &stack->levels[stack->current] : nullptr;
}

CloneScope::LevelEndHook g_levelEndHook = nullptr;

HandleObject* CloneScopeHandleView(void* object) {
  return object ? dynamic_cast<HandleObject*>(static_cast<Object*>(object)) : nullptr;
}

void ResolveReferences(Level& level) {
  std::sort(level.pairs.begin(), level.pairs.begin() + level.pairs.Count());
  level.sorted = true;
  for (const RefEntry& r : level.raw)
    if (void* copy = level.FindCopy(r.source)) *static_cast<void**>(r.field) = copy;
  for (const RefEntry& r : level.weak)
    if (void* copy = level.FindCopy(r.source))
      if (HandleObject* view = CloneScopeHandleView(copy)) {
        HandleRecord* record = HandleManager::Instance().AcquireObjectHandle(view);
        if (record) {
          static_cast<Handle*>(r.field)->AssignRecord(record);
          HandleCount::DropWeak(record);
        }
      }
  for (const RefEntry& r : level.strong)
    if (void* copy = level.FindCopy(r.source)) {
      HandleObject* view = CloneScopeHandleView(copy);
      HandleObjectHooks* hooks = HandleManager::Instance().GetObjectHooks();
      const uint32_t id = view && hooks ? hooks->GetObjectID(view, true) : 0;
      if (id != 0) static_cast<SharedPtr*>(r.field)->FromId(id);
    }
}

}  // namespace

namespace CloneScope {

bool Begin(uint32_t mode) {
  Stack& stack = GetStack();
  if (stack.refused || stack.current + 1 >= static_cast<int32_t>(kMaxLevels)) {
    ++stack.refused;
    return false;
  }
  Level& level = stack.levels[++stack.current];
  level.Reset();
  level.mode = mode;
  return true;
}

void End() {
  Stack* stack = FindStack();
  if (!stack) return;
  if (stack->refused) {
    --stack->refused;
    return;
  }
  if (stack->current < 0) return;
  const uint32_t index = static_cast<uint32_t>(stack->current);
  Level& level = stack->levels[index];
  ResolveReferences(level);
  // Set-ups run with the level still open, so clones they make record on a level of their own.
  if (g_levelEndHook) g_levelEndHook(index);
  level.Reset();
  --stack->current;
}

uint32_t GetMode() {
  Level* level = Innermost();
  return level ? level->mode : kKeepOutsideReferences;
}

bool IsActive() { return Innermost() != nullptr; }

int32_t GetLevel() {
  Stack* stack = FindStack();
  return stack ? stack->current : -1;
}

void* FindCopy(const void* source) {
  Level* level = Innermost();
  return level ? level->FindCopy(source) : nullptr;
}

uint32_t GetPairCount() {
  Level* level = Innermost();
  return level ? level->pairs.Count() : 0;
}

uint32_t GetPairCapacity(uint32_t index) {
  Stack* stack = FindStack();
  return stack && index < kMaxLevels ? stack->levels[index].pairs.Capacity() : 0;
}

void SetLevelEndHook(LevelEndHook hook) { g_levelEndHook = hook; }

void ResetAll() {
  Stack* stack = FindStack();
  if (!stack) return;
  for (Level& level : stack->levels) {
    level.Reset();
    level.Free();
  }
  stack->current = -1;
  stack->refused = 0;
}

void DestroyThreadStack() {
  Stack* stack = FindStack();
  if (!stack) return;
  for (Level& level : stack->levels) level.Free();
  stack->~Stack();
  Tolm::MemFree(stack);
  PerThreadBlock::Current().cloneStack = nullptr;
}

}  // namespace CloneScope

namespace CloneContext {

void RecordClone(const void* source, void* copy) {
  if (Level* level = Innermost()) {
    level->pairs.PushBack(ClonePair{source, copy});
    level->sorted = false;
  }
}

void RecordRawRef(void** field, void* source) {
  *field = source;
  if (!source) return;
  if (Level* level = Innermost()) level->raw.PushBack(RefEntry{source, field});
}

void CopyWeakRef(Handle& destination, const Handle& source) {
  destination.AssignRecord(source.GetRecord());
  if (HandleObject* object = source.Get())
    if (Level* level = Innermost()) level->weak.PushBack(RefEntry{dynamic_cast<Object*>(object), &destination});
}

void CopyStrongRef(SharedPtr& destination, const SharedPtr& source) {
  destination.AssignRecord(source.GetRecord());
  if (HandleObject* object = source.Get())
    if (Level* level = Innermost()) level->strong.PushBack(RefEntry{dynamic_cast<Object*>(object), &destination});
}

}  // namespace CloneContext
