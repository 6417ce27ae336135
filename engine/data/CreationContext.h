#pragma once
// Seam: the data-access loaders complete this record; object creation through it is here already.
#include <cstdint>

// Context of an object creation: its second word is the load-time block allocator's holder, or
// null when objects come from the memory interface.
struct CreationContext {
  uint32_t flags = 0;
  void* blockAllocator = nullptr;
};
// The object already registered under the object id, else a new instance of the class (in the
// context's block allocator when it has one); null for an unregistered class or no memory.
void* CreateObjectInContext(CreationContext* context, uint32_t classId, uint32_t objectId);
