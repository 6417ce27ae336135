#include "runtime/tolm/memory/PageSource.h"

#include "runtime/tolm/system/SystemInfo.h"

namespace Tolm {

namespace {
constexpr size_t kFallbackGranularity = 65536;
}

size_t PageSource::GetGranularity() const {
  const SystemInfo* info = GetSystemInfo();
  return info && info->allocationGranularity ? info->allocationGranularity : kFallbackGranularity;
}

}  // namespace Tolm
