#include "runtime/tolm/system/SystemInfo.h"

#include <sched.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define TOLM_HAS_CPUID 1
#else
#define TOLM_HAS_CPUID 0
#endif

namespace Tolm {
namespace Cpu {
namespace {

struct VendorEntry {
  const char* text;
  uint32_t code;
};

// Matched in this order.
constexpr VendorEntry kVendors[] = {
    {"GenuineIntel", kVendorIntel},  {"UMC UMC UMC ", kVendorUmc},      {"AuthenticAMD", kVendorAmd},
    {"AMD ISBETTER", kVendorAmd},    {"CyrixInstead", kVendorCyrix},    {"NexGenDriven", kVendorNexGen},
    {"CentaurHauls", kVendorCentaur}, {"RiseRiseRise", kVendorRise},    {"GenuineTMx86", kVendorTransmeta},
    {"TransmetaCPU", kVendorTransmeta}, {"Geode By NSC", kVendorNsc},
};

struct CacheDescriptorTable {
  CacheDescriptor entries[256];

  constexpr CacheDescriptorTable() {
    auto set = [this](uint8_t code, CacheLevel level, uint32_t kb, uint16_t ways, uint16_t line) {
      entries[code].level = level;
      entries[code].kilobytes = kb;
      entries[code].ways = ways;
      entries[code].lineBytes = line;
    };
    using L = CacheLevel;
    set(0x06, L::Instruction, 8, 4, 32);
    set(0x08, L::Instruction, 16, 4, 32);
    set(0x0A, L::Data, 8, 2, 32);
    set(0x0C, L::Data, 16, 4, 32);
    set(0x10, L::Data, 16, 4, 32);
    set(0x15, L::Instruction, 16, 4, 32);
    set(0x1A, L::L2, 96, 6, 64);
    set(0x22, L::L3, 512, 4, 64);
    set(0x23, L::L3, 1024, 8, 64);
    set(0x25, L::L3, 2048, 8, 64);
    set(0x29, L::L3, 4096, 8, 64);
    set(0x2C, L::Data, 32, 8, 64);
    set(0x30, L::Instruction, 32, 8, 64);
    set(0x39, L::L2, 128, 4, 64);
    set(0x3A, L::L2, 192, 6, 64);
    set(0x3B, L::L2, 128, 2, 64);
    set(0x3C, L::L2, 256, 4, 64);
    set(0x3D, L::L2, 384, 6, 64);
    set(0x3E, L::L2, 512, 4, 64);
    set(0x40, L::NoL2OrL3, 0, 0, 0);
    set(0x41, L::L2, 128, 4, 32);
    set(0x42, L::L2, 256, 4, 32);
    set(0x43, L::L2, 512, 4, 32);
    set(0x44, L::L2, 1024, 4, 32);
    set(0x45, L::L2, 2048, 4, 32);
    set(0x46, L::L3, 4096, 4, 64);
    set(0x47, L::L3, 8192, 8, 64);
    set(0x48, L::L2, 3072, 12, 64);
    set(0x49, L::L2OrL3ByFamily, 4096, 16, 64);
    set(0x4A, L::L3, 6144, 12, 64);
    set(0x4B, L::L3, 8192, 16, 64);
    set(0x4C, L::L3, 12288, 12, 64);
    set(0x4D, L::L3, 16384, 16, 64);
    set(0x4E, L::L2, 6144, 24, 64);
    set(0x60, L::Data, 16, 8, 64);
    set(0x66, L::Data, 8, 4, 64);
    set(0x67, L::Data, 16, 4, 64);
    set(0x68, L::Data, 32, 4, 64);
    set(0x70, L::Trace, 12, 8, 0);
    set(0x71, L::Trace, 16, 8, 0);
    set(0x72, L::Trace, 32, 8, 0);
    set(0x73, L::Trace, 64, 8, 0);
    set(0x77, L::Instruction, 16, 4, 64);
    set(0x78, L::L2, 1024, 4, 64);
    set(0x79, L::L2, 128, 8, 64);
    set(0x7A, L::L2, 256, 8, 64);
    set(0x7B, L::L2, 512, 8, 64);
    set(0x7C, L::L2, 1024, 8, 64);
    set(0x7D, L::L2, 2048, 8, 64);
    set(0x7E, L::L2, 256, 8, 128);
    set(0x7F, L::L2, 512, 2, 64);
    set(0x81, L::L2, 128, 8, 32);
    set(0x82, L::L2, 256, 8, 32);
    set(0x83, L::L2, 512, 8, 32);
    set(0x84, L::L2, 1024, 8, 32);
    set(0x85, L::L2, 2048, 8, 32);
    set(0x86, L::L2, 512, 4, 64);
    set(0x87, L::L2, 1024, 8, 64);
    set(0x88, L::L3, 2048, 4, 64);
    set(0x89, L::L3, 4096, 4, 64);
    set(0x8A, L::L3, 8192, 4, 64);
    set(0x8D, L::L3, 3072, 12, 128);

    // The system-information decode's shorter list: the sized descriptors it knows, and the bytes it
    // knows to carry no cache size.
    constexpr uint8_t kListed[] = {
        0x06, 0x08, 0x15, 0x77, 0x0A, 0x66, 0x0C, 0x10, 0x67, 0x68, 0x70, 0x71, 0x72, 0x1A,
        0x39, 0x41, 0x79, 0x81, 0x3C, 0x42, 0x7A, 0x7E, 0x82, 0x43, 0x7B, 0x83, 0x44, 0x7C,
        0x84, 0x45, 0x7D, 0x85, 0x40, 0x22, 0x23, 0x25, 0x88, 0x29, 0x89, 0x8A, 0x8D,
        0x00, 0x01, 0x02, 0x03, 0x04, 0x50, 0x51, 0x52, 0x5B, 0x5C, 0x5D, 0x90, 0x96, 0x9B,
    };
    for (uint8_t code : kListed) entries[code].listed = true;
  }
};

constexpr CacheDescriptorTable kDescriptors;

constexpr uint32_t kCacheLeaf = 2;
constexpr uint32_t kExtendedMaxLeaf = 0x80000000u;
constexpr uint32_t kL1Leaf = 0x80000005u;
constexpr uint32_t kL2Leaf = 0x80000006u;
constexpr uint32_t kMaxDescriptorRounds = 255;

#if TOLM_HAS_CPUID
class NativeSource final : public CpuIdSource {
 public:
  bool Query(uint32_t leaf, Registers* out) override {
    unsigned a = 0, b = 0, c = 0, d = 0;
    // Checks the highest leaf of the leaf's range first; on x86-64 the instruction itself always exists.
    if (__get_cpuid(leaf, &a, &b, &c, &d) == 0) return false;
    *out = Registers{a, b, c, d};
    return true;
  }
};
#else
class NativeSource final : public CpuIdSource {
 public:
  bool Query(uint32_t, Registers*) override { return false; }
};
#endif

// "32K", "8M", "1024" (bytes) -> KB; -1 when unreadable.
int32_t ParseSizeKB(const char* text) {
  unsigned long long value = 0;
  char unit = '\0';
  const int fields = std::sscanf(text, "%llu%c", &value, &unit);
  if (fields < 1) return -1;
  if (fields == 1 || unit == '\n') value /= 1024;
  else if (unit == 'M' || unit == 'm') value *= 1024;
  else if (unit == 'G' || unit == 'g') value *= 1024 * 1024;
  else if (unit != 'K' && unit != 'k') return -1;
  return value > 0x7FFFFFFFull ? -1 : static_cast<int32_t>(value);
}

}  // namespace

const CacheDescriptor& GetCacheDescriptor(uint8_t code) { return kDescriptors.entries[code]; }

CpuIdSource& NativeCpuId() {
  static NativeSource source;
  return source;
}

uint32_t VendorCodeFromText(const char* text) {
  if (text == nullptr) return kVendorUnknown;
  for (const VendorEntry& entry : kVendors) {
    if (std::strcmp(text, entry.text) == 0) return entry.code;
  }
  return kVendorUnknown;
}

void VendorTextFromRegisters(const Registers& leaf0, char text[13]) {
  const uint32_t words[3] = {leaf0.ebx, leaf0.edx, leaf0.ecx};
  for (int w = 0; w < 3; ++w) {
    for (int b = 0; b < 4; ++b) text[w * 4 + b] = static_cast<char>((words[w] >> (8 * b)) & 0xFF);
  }
  text[12] = '\0';
}

bool ExtendedLeafAvailable(CpuIdSource& cpuid, uint32_t vendor, uint32_t family, uint32_t model, uint32_t leaf) {
  bool refused = false;
  switch (vendor) {
    case kVendorAmd:
      refused = family < 5 || (family == 5 && model < 6);
      break;
    case kVendorCyrix:
      refused = family < 5 || (family == 5 && model < 4) || (family == 6 && model < 5);
      break;
    case kVendorCentaur:
      refused = family < 5 || (family == 5 && model < 8);
      break;
    case kVendorTransmeta:
      refused = family < 5;
      break;
    case kVendorIntel:
      refused = family < 15;
      break;
    default:
      break;
  }
  if (refused) return false;
  Registers r;
  if (!cpuid.Query(kExtendedMaxLeaf, &r)) return false;
  return (r.eax & 0x7FFFFFFFu) >= (leaf & 0x7FFFFFFFu);
}

bool DecodeCacheDescriptors(const Registers* rounds, uint32_t roundCount, int32_t* l1KB, int32_t* l2KB,
                            int32_t* l3KB) {
  int32_t values[6];  // running value per sized CacheLevel; -1 = not seen
  for (int32_t& v : values) v = -1;
  for (uint32_t round = 0; round < roundCount; ++round) {
    const Registers& r = rounds[round];
    uint8_t bytes[15];
    for (int b = 1; b < 4; ++b) bytes[b - 1] = static_cast<uint8_t>(r.eax >> (8 * b));  // byte 0 is the count
    const uint32_t words[3] = {r.ebx, r.ecx, r.edx};
    for (int w = 0; w < 3; ++w) {
      for (int b = 0; b < 4; ++b) bytes[3 + w * 4 + b] = static_cast<uint8_t>(words[w] >> (8 * b));
    }
    for (uint8_t code : bytes) {
      const CacheDescriptor& d = kDescriptors.entries[code];
      if (!d.listed) {
        *l1KB = *l2KB = *l3KB = -1;
        return false;
      }
      // Here "no second- or third-level cache" only raises the second level to at least 0.
      const CacheLevel level = d.level == CacheLevel::NoL2OrL3 ? CacheLevel::L2 : d.level;
      if (level == CacheLevel::None) continue;
      int32_t& value = values[static_cast<int>(level)];
      const int32_t kb = static_cast<int32_t>(d.kilobytes);
      if (value < kb) value = kb;
    }
  }
  const int32_t instruction = values[static_cast<int>(CacheLevel::Instruction)];
  const int32_t data = values[static_cast<int>(CacheLevel::Data)];
  const int32_t trace = values[static_cast<int>(CacheLevel::Trace)];
  if (instruction >= 0 && data >= 0) *l1KB = instruction + data;
  else if (instruction >= 0) *l1KB = instruction;
  else if (data >= 0) *l1KB = data;
  else *l1KB = trace;
  *l2KB = values[static_cast<int>(CacheLevel::L2)];
  *l3KB = values[static_cast<int>(CacheLevel::L3)];
  return true;
}

void Detect(CpuIdSource& cpuid, SystemInfo* info) {
  // A processor that answers nothing is "unknown", not vendor 0 (which names AMD).
  info->cpuVendor = kVendorUnknown;
  info->cpuFamily = 0;
  info->cpuModel = 0;
  info->cacheLineSize = 0;
  info->l1CacheKB = info->l2CacheKB = info->l3CacheKB = -1;

  Registers r;
  if (cpuid.Query(0, &r)) {
    char text[13];
    VendorTextFromRegisters(r, text);
    info->cpuVendor = VendorCodeFromText(text);
    if (cpuid.Query(1, &r)) {
      info->cpuFamily = (r.eax >> 8) & 15;
      info->cpuModel = (r.eax >> 4) & 15;
    }
  }

  const uint32_t vendor = info->cpuVendor, family = info->cpuFamily, model = info->cpuModel;
  if (ExtendedLeafAvailable(cpuid, vendor, family, model, kL1Leaf) && cpuid.Query(kL1Leaf, &r)) {
    info->l1CacheKB = static_cast<int32_t>((r.ecx >> 24) + (r.edx >> 24));
  }
  if (ExtendedLeafAvailable(cpuid, vendor, family, model, kL2Leaf) && cpuid.Query(kL2Leaf, &r)) {
    info->l2CacheKB = static_cast<int32_t>(r.ecx >> 16);
  }

  if (info->l1CacheKB == -1 && info->l2CacheKB == -1 && cpuid.Query(kCacheLeaf, &r)) {
    Registers rounds[kMaxDescriptorRounds];
    const uint32_t count = r.eax & 0xFF;
    bool complete = true;
    for (uint32_t i = 0; i < count && complete; ++i) {
      if (i == 0) rounds[0] = r;
      else complete = cpuid.Query(kCacheLeaf, &rounds[i]);
    }
    if (complete) DecodeCacheDescriptors(rounds, count, &info->l1CacheKB, &info->l2CacheKB, &info->l3CacheKB);
  }

  if (cpuid.Query(1, &r) && (r.edx & (1u << 19)) != 0) info->cacheLineSize = ((r.ebx >> 8) & 255) * 8;
}

bool ReadCacheFolder(const char* folder, int32_t* l1KB, int32_t* l2KB, int32_t* l3KB, uint32_t* lineBytes) {
  *l1KB = *l2KB = *l3KB = -1;
  *lineBytes = 0;
  if (folder == nullptr) return false;
  bool found = false;
  char path[512];
  char text[64];
  for (int index = 0; index < 64; ++index) {
    std::snprintf(path, sizeof(path), "%s/index%d/level", folder, index);
    if (!ReadKernelFile(path, text, sizeof(text))) continue;
    const int level = std::atoi(text);
    std::snprintf(path, sizeof(path), "%s/index%d/coherency_line_size", folder, index);
    if (*lineBytes == 0 && ReadKernelFile(path, text, sizeof(text))) {
      const int line = std::atoi(text);
      if (line > 0) {
        *lineBytes = static_cast<uint32_t>(line);
        found = true;
      }
    }
    std::snprintf(path, sizeof(path), "%s/index%d/size", folder, index);
    if (!ReadKernelFile(path, text, sizeof(text))) continue;
    const int32_t kb = ParseSizeKB(text);
    if (kb < 0) continue;
    found = true;
    if (level == 1) {
      *l1KB = (*l1KB < 0 ? 0 : *l1KB) + kb;  // data plus instruction
    } else if (level == 2) {
      if (*l2KB < kb) *l2KB = kb;
    } else if (level == 3) {
      if (*l3KB < kb) *l3KB = kb;
    }
  }
  return found;
}

}  // namespace Cpu

namespace {

// Reservations are made at this granularity by the page source.
constexpr uint32_t kAllocationGranularity = 65536;

// The user half of the address space: the kernel's default lowest mapping address (vm.mmap_min_addr) up to the
// last byte below the top guard page.
constexpr uintptr_t kLowestAddress = 0x10000;
#if defined(__x86_64__)
constexpr uintptr_t kHighestAddress = static_cast<uintptr_t>(0x7FFFFFFFEFFFull);
#else
constexpr uintptr_t kHighestAddress = static_cast<uintptr_t>(UINTPTR_MAX >> 1) - 0xFFFF;
#endif

constexpr const char* kCacheFolder = "/sys/devices/system/cpu/cpu0/cache";

uint32_t CountProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<uint32_t>(count);
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<uint32_t>(online) : 1u;
}

SystemInfo BuildSystemInfo() {
  SystemInfo info;
  // The processors this process may run on; both counts take the same value.
  info.processorCount = CountProcessors();
  info.usableProcessorCount = info.processorCount;
  info.allocationGranularity = kAllocationGranularity;
  info.lowestAddress = kLowestAddress;
  info.highestAddress = kHighestAddress;
  info.addressSpaceSize = kHighestAddress - kLowestAddress;

  Cpu::Detect(Cpu::NativeCpuId(), &info);

  // Processors that describe their caches only through later leaves: take what the kernel reports.
  const bool noSizes = info.l1CacheKB == -1 && info.l2CacheKB == -1 && info.l3CacheKB == -1;
  if (noSizes || info.cacheLineSize == 0) {
    int32_t l1 = -1, l2 = -1, l3 = -1;
    uint32_t line = 0;
    if (Cpu::ReadCacheFolder(kCacheFolder, &l1, &l2, &l3, &line)) {
      if (noSizes) {
        info.l1CacheKB = l1;
        info.l2CacheKB = l2;
        info.l3CacheKB = l3;
      }
      if (info.cacheLineSize == 0) info.cacheLineSize = line;
    }
  }

  // Linux has a single root, "/": the list is the two-separator prefix, then "/" and the empty string that ends
  // the list.
  static constexpr char kDrives[] = "\\\\\0/\0";
  std::memcpy(info.driveList, kDrives, sizeof(kDrives));
  return info;
}

// Appends formatted text while counting the length the whole text needs.
struct TextSink {
  char* buffer;
  size_t size;
  size_t length = 0;

  void Add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, format);
    char* at = length < size ? buffer + length : nullptr;
    const size_t room = length < size ? size - length : 0;
    const int n = std::vsnprintf(at, room, format, args);
    va_end(args);
    if (n > 0) length += static_cast<size_t>(n);
  }

  void AddCache(const char* name, int32_t kb) {
    if (kb < 0) Add("%s unknown", name);
    else Add("%s %d KB", name, kb);
  }
};

}  // namespace

bool ReadKernelFile(const char* path, char* text, size_t size) {
  if (path == nullptr || text == nullptr || size == 0) return false;
  FILE* file = std::fopen(path, "r");
  if (file == nullptr) {
    text[0] = '\0';
    return false;
  }
  const size_t n = std::fread(text, 1, size - 1, file);
  std::fclose(file);
  text[n] = '\0';
  return n > 0;
}

const SystemInfo* GetSystemInfo() {
  static const SystemInfo info = BuildSystemInfo();
  return &info;
}

uint64_t GetPhysicalMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

const char* GetCpuVendorName(uint32_t vendor) {
  static const char* const kNames[] = {"AMD",     "Intel", "NSC",  "UMC",       "Cyrix",
                                       "NexGen",  "Centaur", "Rise", "Transmeta", "unknown"};
  return vendor < kVendorUnknown ? kNames[vendor] : kNames[kVendorUnknown];
}

size_t FormatSystemInfo(const SystemInfo& info, uint64_t physicalBytes, char* buffer, size_t size) {
  if (buffer == nullptr) size = 0;
  if (size > 0) buffer[0] = '\0';
  TextSink out{buffer, size};
  out.Add("Processors: %u (%u usable)\n", info.processorCount, info.usableProcessorCount);
  out.Add("CPU: %s, family %u, model %u\n", GetCpuVendorName(info.cpuVendor), info.cpuFamily, info.cpuModel);
  out.Add("Caches: ");
  out.AddCache("L1", info.l1CacheKB);
  out.AddCache(", L2", info.l2CacheKB);
  out.AddCache(", L3", info.l3CacheKB);
  if (info.cacheLineSize != 0) out.Add(", line %u bytes\n", info.cacheLineSize);
  else out.Add(", line unknown\n");
  if (physicalBytes != 0) {
    out.Add("Memory: %llu MB physical", static_cast<unsigned long long>(physicalBytes >> 20));
  } else {
    out.Add("Memory: physical size unknown");
  }
  out.Add(", application addresses 0x%llx-0x%llx (%llu GB), allocation granularity %u bytes\n",
          static_cast<unsigned long long>(info.lowestAddress), static_cast<unsigned long long>(info.highestAddress),
          static_cast<unsigned long long>(info.addressSpaceSize >> 30), info.allocationGranularity);
  return out.length;
}

size_t FormatSystemInfo(char* buffer, size_t size) {
  return FormatSystemInfo(*GetSystemInfo(), GetPhysicalMemoryBytes(), buffer, size);
}

}  // namespace Tolm
