#include "runtime/tolm/memory/Allocator.h"

#include "runtime/tolm/memory/PageMap.h"
#include "runtime/tolm/system/Settings.h"

namespace Tolm {

bool Allocator::RegisterWithPageMap(PageMap* pageMap) {
  if (!pageMap) pageMap = GetPageMap();
  if (pageMap && pageMap->RegisterAllocator(this) && IsRegistered()) return true;
  SetLastError(OutOfRange);
  return false;
}

}  // namespace Tolm
