#pragma once
// Records the (source, copy) pairs of the clones made between Begin and End, so that references
// between copies can be found while the scope is open. Scopes nest; the pairs of a scope are
// dropped when it ends. One thread at a time (the loading lock).
#include <cstdint>

namespace CloneScope {
void Begin();
void End();
bool IsActive();
// The copy made of source in the open scopes, or null.
void* FindCopy(const void* source);
uint32_t GetPairCount();
}  // namespace CloneScope
