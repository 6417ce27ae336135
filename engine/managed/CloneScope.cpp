#include "engine/managed/CloneScope.h"

#include <new>

#include "engine/reflection/ClassDescriptor.h"
#include "system/arrays/EngineArray.h"

namespace {

struct ClonePair {
  const void* source;
  void* copy;
};

// Never destroyed: the arrays' memory belongs to the runtime, which may be gone at exit. One per
// (type, tag): two arrays of the same type need their own tags.
template <typename T, int Tag = 0>
T& Persistent() {
  alignas(T) static unsigned char storage[sizeof(T)];
  static T* object = ::new (static_cast<void*>(storage)) T();
  return *object;
}

BigEngineArray<ClonePair>& Pairs() { return Persistent<BigEngineArray<ClonePair>>(); }
// Index of the first pair of each open scope.
EngineArray<uint32_t>& Starts() { return Persistent<EngineArray<uint32_t>>(); }
// Mode of each open scope.
EngineArray<uint32_t>& Modes() { return Persistent<EngineArray<uint32_t>, 1>(); }

CloneRecordHook g_previousHook = nullptr;

void Record(const void* source, void* copy) { Pairs().PushBack(ClonePair{source, copy}); }

}  // namespace

namespace CloneScope {

void Begin(uint32_t mode) {
  if (Starts().IsEmpty()) g_previousHook = SetCloneRecordHook(&Record);
  Starts().PushBack(Pairs().Count());
  Modes().PushBack(mode);
}

uint32_t GetMode() { return Modes().IsEmpty() ? kKeepOutsideReferences : Modes().Back(); }

void End() {
  if (Starts().IsEmpty()) return;
  Pairs().SetCount(Starts().Back());
  Starts().SetCount(Starts().Count() - 1);
  if (!Modes().IsEmpty()) Modes().SetCount(Modes().Count() - 1);
  if (Starts().IsEmpty()) {
    SetCloneRecordHook(g_previousHook);
    Pairs().Free();
    Starts().Free();
    Modes().Free();
  }
}

bool IsActive() { return !Starts().IsEmpty(); }

void* FindCopy(const void* source) {
  for (const ClonePair& p : Pairs())
    if (p.source == source) return p.copy;
  return nullptr;
}

uint32_t GetPairCount() { return Pairs().Count(); }

}  // namespace CloneScope

namespace CloneContext {
void RecordClone(const void* source, void* copy) { ::RecordClone(source, copy); }
}  // namespace CloneContext
