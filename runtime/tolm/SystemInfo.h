#pragma once
// Processor, cache and memory layout of the machine, built on first use.
#include <cstddef>
#include <cstdint>

namespace Tolm {

enum CpuVendor : uint32_t {
  kVendorAmd = 0,
  kVendorIntel = 1,
  kVendorNsc = 2,
  kVendorUmc = 3,
  kVendorCyrix = 4,
  kVendorNexGen = 5,
  kVendorCentaur = 6,
  kVendorRise = 7,
  kVendorTransmeta = 8,
  kVendorUnknown = 9,
};

struct SystemInfo {
  uint32_t processorCount = 0;
  uint32_t usableProcessorCount = 0;
  uint32_t cacheLineSize = 0;   // bytes, 0 when unknown
  int32_t l1CacheKB = -1;       // data plus instruction
  int32_t l2CacheKB = -1;
  int32_t l3CacheKB = -1;
  uint32_t allocationGranularity = 0;
  uint64_t addressSpaceSize = 0;  // highest minus lowest application address
  uintptr_t lowestAddress = 0;
  uintptr_t highestAddress = 0;
  uint32_t cpuFamily = 0;
  uint32_t cpuModel = 0;
  uint32_t cpuVendor = 0;
  char driveList[3 + 252] = {};  // two separators and a NUL, then the drive roots
};

const SystemInfo* GetSystemInfo();

}  // namespace Tolm
