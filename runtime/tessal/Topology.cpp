#include "runtime/tessal/Topology.h"

#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define TESSAL_HAS_CPUID 1
#else
#define TESSAL_HAS_CPUID 0
#endif

namespace Tessal {
namespace {

using Tolm::Cpu::CacheDescriptor;
using Tolm::Cpu::CacheLevel;

constexpr uint32_t kFamily6 = 0x600;
constexpr uint32_t kFamily15 = 0xF00;
constexpr uint32_t kExtendedMaxLeaf = 0x80000000u;
constexpr uint32_t kExtendedL1Leaf = 0x80000005u;
constexpr uint32_t kExtendedL2Leaf = 0x80000006u;

void SetL2(CacheInfo* info, const CacheDescriptor& d) {
  info->l2KB = d.kilobytes;
  info->l2Ways = d.ways;
  info->l2Line = d.lineBytes;
}

void SetL3(CacheInfo* info, const CacheDescriptor& d) {
  info->l3KB = d.kilobytes;
  info->l3Ways = d.ways;
  info->l3Line = d.lineBytes;
}

void ApplyDescriptor(uint8_t code, uint32_t familyField, CacheInfo* info) {
  const CacheDescriptor& d = Tolm::Cpu::GetCacheDescriptor(code);
  switch (d.level) {
    case CacheLevel::None:
      break;
    case CacheLevel::Instruction:
      info->l1InstructionKB = d.kilobytes;
      info->l1InstructionWays = d.ways;
      info->l1InstructionLine = d.lineBytes;
      break;
    case CacheLevel::Data:
      info->l1DataKB = d.kilobytes;
      info->l1DataWays = d.ways;
      info->l1DataLine = d.lineBytes;
      break;
    case CacheLevel::Trace:
      info->traceKUops = d.kilobytes;
      info->l1InstructionWays = d.ways;
      break;
    case CacheLevel::L2:
      SetL2(info, d);
      break;
    case CacheLevel::L3:
      SetL3(info, d);
      break;
    case CacheLevel::NoL2OrL3:
      if (familyField == kFamily6) info->l2KB = 0;
      else info->l3KB = 0;
      break;
    case CacheLevel::L2OrL3ByFamily:
      if (familyField == kFamily15) SetL3(info, d);
      else SetL2(info, d);
      break;
  }
}

CpuRegisters Query(Tolm::Cpu::CpuIdSource& cpuid, uint32_t leaf) {
  CpuRegisters r;
  if (!cpuid.Query(leaf, &r)) r = CpuRegisters{};
  return r;
}

CpuRegisters NativeLeaf(uint32_t leaf) {
  CpuRegisters r;
  Cpuid(leaf, &r.eax, &r.ebx, &r.ecx, &r.edx);
  return r;
}

class NativeSource final : public Tolm::Cpu::CpuIdSource {
 public:
  bool Query(uint32_t leaf, CpuRegisters* out) override {
    *out = NativeLeaf(leaf);
    return true;
  }
};

bool VendorIs(const CpuRegisters& leaf0, const char* vendor) {
  char text[13];
  Tolm::Cpu::VendorTextFromRegisters(leaf0, text);
  return std::strcmp(text, vendor) == 0;
}

// ---------------------------------------------------------------------------------------
// Kernel files

// Lowest processor of a list file; -1 when unreadable or empty.
int32_t FirstOfListFile(const char* path) {
  char text[4096];
  ProcessorSet set;
  if (!Tolm::ReadKernelFile(path, text, sizeof(text)) || !ParseProcessorList(text, &set)) return -1;
  return set.First();
}

bool ReadNumberFile(const char* path, int32_t* value) {
  char text[64];
  if (!Tolm::ReadKernelFile(path, text, sizeof(text))) return false;
  char* end = nullptr;
  const long n = std::strtol(text, &end, 10);
  if (end == text || n < 0 || n > 0x7FFFFFFF) return false;
  *value = static_cast<int32_t>(n);
  return true;
}

// First processor sharing the processor's first-level data cache; -1 when the cache folder says nothing.
int32_t FirstOfDataCacheSharers(const char* cpuFolder, uint32_t processor) {
  char path[512];
  char text[64];
  for (int index = 0; index < 16; ++index) {
    std::snprintf(path, sizeof(path), "%s/cpu%u/cache/index%d/level", cpuFolder, processor, index);
    if (!Tolm::ReadKernelFile(path, text, sizeof(text))) continue;
    if (std::atoi(text) != 1) continue;
    std::snprintf(path, sizeof(path), "%s/cpu%u/cache/index%d/type", cpuFolder, processor, index);
    if (!Tolm::ReadKernelFile(path, text, sizeof(text)) || std::strncmp(text, "Data", 4) != 0) continue;
    std::snprintf(path, sizeof(path), "%s/cpu%u/cache/index%d/shared_cpu_list", cpuFolder, processor, index);
    return FirstOfListFile(path);
  }
  return -1;
}

uint32_t CoreKey(const char* cpuFolder, uint32_t processor) {
  char path[512];
  std::snprintf(path, sizeof(path), "%s/cpu%u/topology/thread_siblings_list", cpuFolder, processor);
  int32_t first = FirstOfListFile(path);
  if (first < 0) first = FirstOfDataCacheSharers(cpuFolder, processor);
  if (first >= 0) return static_cast<uint32_t>(first);
  // Keys made of package and core ids are kept apart from processor numbers by the top bit.
  int32_t package = 0, core = 0;
  std::snprintf(path, sizeof(path), "%s/cpu%u/topology/physical_package_id", cpuFolder, processor);
  const bool havePackage = ReadNumberFile(path, &package);
  std::snprintf(path, sizeof(path), "%s/cpu%u/topology/core_id", cpuFolder, processor);
  if (havePackage && ReadNumberFile(path, &core))
    return 0x80000000u | (static_cast<uint32_t>(package & 0x7FFF) << 16) | static_cast<uint32_t>(core & 0xFFFF);
  return processor;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// cpuid

void Cpuid(uint32_t leaf, uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx) {
  unsigned a = 0, b = 0, c = 0, d = 0;
#if TESSAL_HAS_CPUID
  __cpuid_count(leaf, 0, a, b, c, d);
#else
  (void)leaf;
#endif
  *eax = a;
  *ebx = b;
  *ecx = c;
  *edx = d;
}

Tolm::Cpu::CpuIdSource& NativeCpuid() {
  static NativeSource source;
  return source;
}

bool IsGenuineIntel(const CpuRegisters& leaf0) { return VendorIs(leaf0, "GenuineIntel"); }
bool IsAuthenticAmd(const CpuRegisters& leaf0) { return VendorIs(leaf0, "AuthenticAMD"); }

bool HasHyperThreading(const CpuRegisters& leaf0, const CpuRegisters& leaf1) {
  if (!IsGenuineIntel(leaf0)) return false;
  const bool netburstOrLater = FamilyField(leaf1) == kFamily15 || (leaf1.eax & 0x0F00000u) != 0;
  return netburstOrLater && (leaf1.edx & (1u << 28)) != 0;
}

void DecodeCacheDescriptors(const CpuRegisters& leaf2, uint32_t familyField, CacheInfo* info) {
  const uint32_t words[4] = {leaf2.eax, leaf2.ebx, leaf2.ecx, leaf2.edx};
  for (uint32_t word : words) {
    for (int shift = 24; shift >= 0; shift -= 8) ApplyDescriptor(static_cast<uint8_t>(word >> shift), familyField, info);
  }
}

void DecodeExtendedL1Caches(const CpuRegisters& leaf, CacheInfo* info) {
  info->l1InstructionKB = leaf.edx >> 24;
  info->l1InstructionWays = (leaf.edx >> 16) & 0xFF;
  info->l1InstructionLine = leaf.edx & 0xFF;
  info->l1DataKB = leaf.ecx >> 24;
  info->l1DataWays = (leaf.ecx >> 16) & 0xFF;
  info->l1DataLine = leaf.ecx & 0xFF;
}

void DecodeExtendedL2L3Caches(const CpuRegisters& leaf, CacheInfo* info) {
  info->l2KB = leaf.ecx >> 16;
  info->l2Ways = (leaf.ecx >> 12) & 0xF;
  info->l2Line = leaf.ecx & 0xFF;
  info->l3KB = (leaf.edx >> 18) * 512;  // at most 16383 * 512: fits
}

void ProbeCacheSizes(Tolm::Cpu::CpuIdSource& cpuid, CacheInfo* info) {
  *info = CacheInfo{};
  const CpuRegisters leaf0 = Query(cpuid, 0);
  if (IsGenuineIntel(leaf0)) {
    if (leaf0.eax < 2) return;
    const uint32_t family = FamilyField(Query(cpuid, 1));
    DecodeCacheDescriptors(Query(cpuid, 2), family, info);
    return;
  }
  const uint32_t highestExtended = Query(cpuid, kExtendedMaxLeaf).eax;
  if (highestExtended < kExtendedL1Leaf) return;
  DecodeExtendedL1Caches(Query(cpuid, kExtendedL1Leaf), info);
  if (IsAuthenticAmd(leaf0)) {
    // Early parts whose leaf 0x80000006 misreports the second-level size.
    const CpuRegisters leaf1 = Query(cpuid, 1);
    const uint32_t family = FamilyField(leaf1), model = ModelField(leaf1), stepping = SteppingField(leaf1);
    if (family == kFamily6 && model == 0x30 && stepping == 0) {
      info->l2KB = 64;
      return;
    }
    if (family == kFamily6 && model == 0x40 && stepping <= 1) {
      info->l2KB = 256;
      return;
    }
  }
  if (highestExtended >= kExtendedL2Leaf) DecodeExtendedL2L3Caches(Query(cpuid, kExtendedL2Leaf), info);
}

bool IsGenuineIntel() { return IsGenuineIntel(NativeLeaf(0)); }
bool IsAuthenticAmd() { return IsAuthenticAmd(NativeLeaf(0)); }
bool HasHyperThreading() { return HasHyperThreading(NativeLeaf(0), NativeLeaf(1)); }
uint32_t GetFamilyField() { return FamilyField(NativeLeaf(1)); }
uint32_t GetModelField() { return ModelField(NativeLeaf(1)); }
uint32_t GetSteppingField() { return SteppingField(NativeLeaf(1)); }
uint32_t GetLogicalProcessorCount() { return LogicalProcessorCount(NativeLeaf(1)); }
uint32_t GetInitialApicId() { return InitialApicId(NativeLeaf(1)); }
uint32_t GetHighestBasicLeaf() { return NativeLeaf(0).eax; }
uint32_t GetHighestExtendedLeaf() { return NativeLeaf(kExtendedMaxLeaf).eax; }
void ProbeCacheSizes(CacheInfo* info) { ProbeCacheSizes(NativeCpuid(), info); }

// ---------------------------------------------------------------------------------------
// Processor sets

void ProcessorSet::Clear() { std::memset(words, 0, sizeof(words)); }
void ProcessorSet::Fill() { std::memset(words, 0xFF, sizeof(words)); }

void ProcessorSet::Add(uint32_t processor) {
  if (processor < kMaxProcessors) words[processor / 64] |= uint64_t{1} << (processor % 64);
}

bool ProcessorSet::Has(uint32_t processor) const {
  return processor < kMaxProcessors && (words[processor / 64] >> (processor % 64) & 1) != 0;
}

uint32_t ProcessorSet::Count() const {
  uint32_t n = 0;
  for (uint64_t w : words) n += static_cast<uint32_t>(__builtin_popcountll(w));
  return n;
}

int32_t ProcessorSet::First() const {
  for (uint32_t i = 0; i < kMaxProcessors / 64; ++i)
    if (words[i] != 0) return static_cast<int32_t>(i * 64 + static_cast<uint32_t>(__builtin_ctzll(words[i])));
  return -1;
}

bool ParseProcessorList(const char* text, ProcessorSet* set) {
  set->Clear();
  if (text == nullptr) return false;
  const char* p = text;
  auto number = [&p](uint32_t* value) {
    if (*p < '0' || *p > '9') return false;
    uint32_t n = 0;
    while (*p >= '0' && *p <= '9') {
      n = n * 10 + static_cast<uint32_t>(*p - '0');
      if (n >= kMaxProcessors) return false;
      ++p;
    }
    *value = n;
    return true;
  };
  auto atEnd = [&p] { return *p == '\0' || *p == '\n'; };
  if (atEnd()) return true;  // an empty list
  for (;;) {
    uint32_t first = 0, last = 0;
    if (!number(&first)) break;
    last = first;
    if (*p == '-') {
      ++p;
      if (!number(&last) || last < first) break;
    }
    for (uint32_t i = first; i <= last; ++i) set->Add(i);
    if (atEnd()) return true;
    if (*p != ',') break;
    ++p;
  }
  set->Clear();
  return false;
}

// ---------------------------------------------------------------------------------------
// Topology

void ReadTopologyFacts(const char* cpuFolder, const ProcessorSet& allowed, TopologyFacts* facts) {
  char path[512];
  char text[4096];
  ProcessorSet online;
  std::snprintf(path, sizeof(path), "%s/online", cpuFolder);
  if (!Tolm::ReadKernelFile(path, text, sizeof(text)) || !ParseProcessorList(text, &online) || online.Count() == 0)
    online = allowed;

  // A processor that is allowed but offline cannot run anything; an affinity that names only
  // offline processors is taken as it is.
  ProcessorSet usable;
  for (uint32_t i = 0; i < kMaxProcessors / 64; ++i) usable.words[i] = allowed.words[i] & online.words[i];
  if (usable.Count() == 0) usable = allowed;

  facts->onlineCount = online.Count();
  facts->count = 0;
  for (uint32_t p = 0; p < kMaxProcessors; ++p) {
    if (!usable.Has(p)) continue;
    facts->processors[facts->count++] = ProcessorFact{p, CoreKey(cpuFolder, p)};
  }
}

void ProbeTopologyFacts(TopologyFacts* facts) {
  ProcessorSet allowed;
  allowed.Clear();
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    for (uint32_t p = 0; p < kMaxProcessors && p < CPU_SETSIZE; ++p)
      if (CPU_ISSET(p, &set)) allowed.Add(p);
  }
  if (allowed.Count() == 0) {
    // Without an answer every online processor counts; without that, the first ones.
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    const uint32_t n = online > 0 ? static_cast<uint32_t>(online) : 1u;
    for (uint32_t p = 0; p < n && p < kMaxProcessors; ++p) allowed.Add(p);
  }
  ReadTopologyFacts("/sys/devices/system/cpu", allowed, facts);
}

void ProbeProcessorTopology(const TopologyFacts& facts, uint32_t* threadsPerCore, uint32_t* coreCount) {
  *coreCount = facts.count > 0 ? facts.count : 1;
  *threadsPerCore = 1;
  // The threads of a core can be told apart only when the process may use all of them.
  if (facts.count == 0 || facts.count < facts.onlineCount) return;

  uint32_t siblings = 0;  // threads of the first core; every other core must have as many
  for (uint32_t i = 0; i < facts.count; ++i) {
    uint32_t n = 0;
    for (uint32_t j = 0; j < facts.count; ++j) n += facts.processors[j].coreKey == facts.processors[i].coreKey;
    if (i == 0) siblings = n;
    else if (n != siblings) return;
  }
  if (siblings <= 1 || facts.count % siblings != 0) return;
  *threadsPerCore = siblings;
  *coreCount = facts.count / siblings;
}

uint32_t OrderProcessors(const TopologyFacts& facts, uint32_t threadsPerCore, uint32_t* order, uint32_t capacity) {
  uint32_t written = 0;
  if (threadsPerCore <= 1) {
    for (uint32_t i = 0; i < facts.count && written < capacity; ++i) order[written++] = facts.processors[i].processor;
    return written;
  }
  // Cores in the order of their first thread (the processors are ascending), each core's threads
  // ascending: one pass per core, started at its first thread.
  for (uint32_t i = 0; i < facts.count && written < capacity; ++i) {
    const uint32_t key = facts.processors[i].coreKey;
    bool seen = false;
    for (uint32_t k = 0; k < i && !seen; ++k) seen = facts.processors[k].coreKey == key;
    if (seen) continue;
    for (uint32_t j = i; j < facts.count && written < capacity; ++j)
      if (facts.processors[j].coreKey == key) order[written++] = facts.processors[j].processor;
  }
  return written;
}

}  // namespace Tessal
