#pragma once
// Engine arrays whose elements hold handle references. The element rules come from the reference
// types: a new slot names the null record with one reference, a copy into a fresh slot adds one,
// an assignment adds the incoming reference before it drops the replaced one, a destroyed slot
// drops its reference. Growth copies every element before it destroys the old ones, so a record
// passes through count + 1 and never reaches zero on the way.
#include "system/arrays/EngineArray.h"
#include "system/handles/Handle.h"
#include "system/handles/RefCounted.h"

using HandleArray = EngineArray<Handle>;
using SharedPtrArray = EngineArray<SharedPtr>;

// Small heap records whose first field is a reference; deleting one (ObjectDeleter, or an array's
// DeleteAll) releases the reference, then frees the record with kind "Delete".
struct HandleHolder {
  Handle handle;
};
struct StrongHandleHolder {
  SharedPtr handle;
};

// Element of the handle-holding arrays of the data-access classes: released counted reference
// first, then the second and the first owning reference, then the weak one (reverse field order).
struct HandleHolderRecord {
  Handle weak;
  SharedPtr first;
  SharedPtr second;
  CountedRef<RefCounted> counted;
  uint8_t data[40] = {};
};

// Arrays of holder records keep their element count in the word before the first element
// (Tolm::NewArray); deletion releases the elements from the last to the first and frees the
// block with kind "Delete[]".
struct HandleHolderArray {
  static HandleHolderRecord* New(uint32_t count, Tolm::Allocator* heap = nullptr) {
    return Tolm::NewArray<HandleHolderRecord>(heap, count);
  }
  static void Delete(HandleHolderRecord* first, Tolm::Allocator* owner = nullptr) {
    Tolm::DeleteArray(first, owner);
  }
};
