#pragma once
// Seam: the engine-core class that keeps a handle with a handle list completes this record.
#include "system/arrays/EngineArray.h"
#include "system/handles/Handle.h"

// A handle and a list of handles: the list's references go (and its storage) before the handle's.
struct HandleWithList {
  Handle handle;
  EngineArray<Handle> list;
};
