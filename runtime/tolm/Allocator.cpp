#include "runtime/tolm/Allocator.h"

#include "runtime/tolm/PageMap.h"
#include "runtime/tolm/Settings.h"

namespace Tolm {

bool Allocator::RegisterWithPageMap(PageMap* pageMap) {
  if (!pageMap) pageMap = GetPageMap();
  if (pageMap && pageMap->RegisterAllocator(this) && IsRegistered()) return true;
  SetLastError(OutOfRange);
  return false;
}

}  // namespace Tolm
