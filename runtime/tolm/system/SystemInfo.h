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

// The process-wide record, built on the first call (thread-safe) and never changed.
const SystemInfo* GetSystemInfo();

// Installed physical memory in bytes; 0 when unknown.
uint64_t GetPhysicalMemoryBytes();

// A few human-readable lines on processors, CPU, caches and memory, for a start-up print. Writes at most
// size - 1 characters and a NUL (nothing when size is 0); returns the length the whole text needs.
size_t FormatSystemInfo(char* buffer, size_t size);
size_t FormatSystemInfo(const SystemInfo& info, uint64_t physicalBytes, char* buffer, size_t size);

// Display name of a vendor code: "AMD", "Intel", ... "unknown".
const char* GetCpuVendorName(uint32_t vendor);

// Reads a small kernel text file (/proc, /sys) into text, NUL-terminated, at most size - 1 bytes.
// False when it cannot be opened or is empty (size must be at least 1).
bool ReadKernelFile(const char* path, char* text, size_t size);

// CPU detection over a replaceable cpuid, so the decoding can be fed recorded register values.
namespace Cpu {

struct Registers {
  uint32_t eax = 0;
  uint32_t ebx = 0;
  uint32_t ecx = 0;
  uint32_t edx = 0;
};

class CpuIdSource {
 public:
  // Runs cpuid for the leaf; false when the processor cannot answer it.
  virtual bool Query(uint32_t leaf, Registers* out) = 0;

 protected:
  ~CpuIdSource() = default;
};

// The processor's own cpuid; answers nothing on processors without it.
CpuIdSource& NativeCpuId();

// Vendor code of a vendor text (the 12 characters of leaf 0 and their NUL).
uint32_t VendorCodeFromText(const char* text);
// The vendor text of leaf 0's EBX, EDX and ECX, NUL-terminated.
void VendorTextFromRegisters(const Registers& leaf0, char text[13]);

// Whether an extended leaf (0x8000000x) may be read: refused for processors known to lack it, otherwise
// asked of leaf 0x80000000.
bool ExtendedLeafAvailable(CpuIdSource& cpuid, uint32_t vendor, uint32_t family, uint32_t model, uint32_t leaf);

// What one leaf-2 descriptor byte describes. The scheduler's cache probe knows every entry; the
// system-information decode knows only the entries marked listed and stops at any other byte.
enum class CacheLevel : uint8_t {
  None,            // no cache size (TLB, prefetch, the round count, or unknown)
  Instruction,     // first-level instruction cache
  Data,            // first-level data cache
  Trace,           // trace cache; kilobytes counts thousands of micro-operations
  L2,
  L3,
  NoL2OrL3,        // "no second-level cache" on family 6, "no third-level cache" on others
  L2OrL3ByFamily,  // a third-level cache on family 15, a second-level cache on others
};

struct CacheDescriptor {
  CacheLevel level = CacheLevel::None;
  bool listed = false;  // known to the system-information decode
  uint16_t ways = 0;
  uint16_t lineBytes = 0;
  uint32_t kilobytes = 0;
};

// The one table of leaf-2 descriptors, indexed by the byte.
const CacheDescriptor& GetCacheDescriptor(uint8_t code);

// Decodes the descriptor bytes of leaf-2 rounds into L1 (instruction + data, else trace cache), L2 and L3 in
// KB. A descriptor without a table entry stops the decoding: false, and all three are -1.
bool DecodeCacheDescriptors(const Registers* rounds, uint32_t roundCount, int32_t* l1KB, int32_t* l2KB,
                            int32_t* l3KB);

// Vendor, family, model, cache sizes and cache line from cpuid into the record.
void Detect(CpuIdSource& cpuid, SystemInfo* info);

// Cache sizes and line size from a cache folder laid out as /sys/devices/system/cpu/cpu0/cache (index*/level,
// type, size, coherency_line_size). Values not found stay -1 (sizes) and 0 (line). False when nothing is found.
bool ReadCacheFolder(const char* folder, int32_t* l1KB, int32_t* l2KB, int32_t* l3KB, uint32_t* lineBytes);

}  // namespace Cpu

}  // namespace Tolm
