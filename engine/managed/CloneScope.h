#pragma once
// Deep copies of object graphs. A caller opens a scope, clones one or more objects and closes the
// scope; while it is open every clone records its (source, copy) pair and every reference it
// copies. Closing the scope points the recorded references whose source was copied at the copy
// (references to objects outside the graph stay as they are), then runs the late set-ups the
// copies queued on that level.
//
// Each thread has its own stack of eight levels, hung off its per-thread block; nothing here
// takes a lock. Opening a ninth level is refused: Begin returns false and the matching End does
// nothing, so the scopes below stay intact.
#include <cstdint>
#include <type_traits>

#include "engine/reflection/ClassDescriptor.h"
#include "system/arrays/EngineArray.h"

class Handle;
class SharedPtr;

namespace CloneScope {
// Scope modes: how references from copies to objects outside the scope are treated once the
// scope ends (kept as they are, or dropped); recorded with the scope, used by the fix-up walks.
enum Mode : uint32_t { kKeepOutsideReferences = 0, kDropOutsideReferences = 1 };
constexpr uint32_t kMaxLevels = 8;
// Pair storage of a level is kept from scope to scope up to this many pairs.
constexpr uint32_t kKeptPairs = 512;

bool Begin(uint32_t mode = kKeepOutsideReferences);
void End();
// The mode of the innermost open scope; kKeepOutsideReferences when none is open.
uint32_t GetMode();
bool IsActive();
// -1 when no scope is open, else the innermost level.
int32_t GetLevel();
// The copy made of source in the innermost open scope, or null.
void* FindCopy(const void* source);
uint32_t GetPairCount();
// Pairs the level can hold without allocating (storage survives small scopes).
uint32_t GetPairCapacity(uint32_t level);

// Run at each level's end, after its references are resolved: the owner of the late set-up
// queues runs and empties that level's queue. Installed once by the layer that owns the queues.
using LevelEndHook = void (*)(uint32_t level);
void SetLevelEndHook(LevelEndHook hook);

// Resets every level of the calling thread (engine shutdown); DestroyThreadStack also frees it
// (thread exit).
void ResetAll();
void DestroyThreadStack();

// Fix-up entry: the source object that was copied and a reference slot to retarget to its copy.
struct FixupEntry {
  const void* source;
  void* slot;
};

// The walks that end a clone, over a scope type providing FindCopy(source) -> copy or null,
// RetargetWeak(slot, copy) and RetargetOwning(slot, copy). A slot whose source has no copy is left
// alone.
template <typename Scope>
void FixPointers(Scope& scope, const FixupEntry* entries, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (void* copy = scope.FindCopy(entries[i].source)) *static_cast<void**>(entries[i].slot) = copy;
}
template <typename Scope>
void FixWeakHandles(Scope& scope, const FixupEntry* entries, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (void* copy = scope.FindCopy(entries[i].source)) scope.RetargetWeak(entries[i].slot, copy);
}
template <typename Scope>
void FixOwningHandles(Scope& scope, const FixupEntry* entries, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (void* copy = scope.FindCopy(entries[i].source)) scope.RetargetOwning(entries[i].slot, copy);
}
}  // namespace CloneScope

// The recording side that every clone operation calls; all act on the calling thread's innermost
// open scope and record nothing when none is open.
namespace CloneContext {
// Records (source, copy) in the innermost open scope, also a null copy.
void RecordClone(const void* source, void* copy);
// Stores source into *field and, when it is not null, records the field for retargeting.
void RecordRawRef(void** field, void* source);
// Assigns source to destination; the field is recorded when this thread is the one that owns
// object lifetimes or the handle's record asks for it (flag bit 28), and the handle names an
// object.
void CopyWeakRef(Handle& destination, const Handle& source);
// The same for owning handles.
void CopyStrongRef(SharedPtr& destination, const SharedPtr& source);
}  // namespace CloneContext

// destination takes source's count and, element by element, a clone of source's object (a null
// element stays null; a clone that fails leaves null). With ownScope the clones share one scope
// of their own, so references between them are retargeted to the copies when it ends; without,
// the caller's open scope records them. The destination's previous elements are overwritten, not
// released: they are the caller's. False when the destination cannot be sized (left as it was)
// or a clone failed.
template <typename Array>
bool CloneArray(Array& destination, const Array& source, bool ownScope) {
  if (&destination == &source) return false;
  if (!destination.Resize(source.Count())) return false;
  const bool opened = ownScope && CloneScope::Begin(CloneScope::kKeepOutsideReferences);
  bool ok = !ownScope || opened;
  for (uint32_t i = 0; i < source.Count(); ++i) {
    const Object* element = source[i];
    Object* copy = element ? element->Clone(nullptr) : nullptr;
    if (element && !copy) ok = false;
    destination[i] = static_cast<std::remove_reference_t<decltype(destination[i])>>(copy);
  }
  if (opened) CloneScope::End();
  return ok;
}
