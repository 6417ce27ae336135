#pragma once
// Records the (source, copy) pairs of the clones made between Begin and End, so that references
// between copies can be found while the scope is open. Scopes nest; the pairs of a scope are
// dropped when it ends. One thread at a time (the loading lock).
#include <cstdint>

namespace CloneScope {
// Scope modes: how references from copies to objects outside the scope are treated once the
// scope ends (kept as they are, or dropped); recorded with the scope, used by the fix-up walks.
enum Mode : uint32_t { kKeepOutsideReferences = 0, kDropOutsideReferences = 1 };

void Begin(uint32_t mode = kKeepOutsideReferences);
void End();
// The mode of the innermost open scope; kKeepOutsideReferences when none is open.
uint32_t GetMode();
bool IsActive();
// The copy made of source in the open scopes, or null.
void* FindCopy(const void* source);
uint32_t GetPairCount();

// Fix-up entry: the source object that was copied and a reference slot to retarget to its copy.
// A scope keeps three lists of them: plain pointer slots, weak handle slots, owning handle slots.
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

// The per-thread clone context the base part of every Clone records into.
namespace CloneContext {
// Records (source, copy) in the innermost open scope, also a null copy; nothing without a scope.
void RecordClone(const void* source, void* copy);
}  // namespace CloneContext
