#pragma once
// What the job scheduler learns about the processor: cpuid decoding (vendor, hyper-threading, leaf-1
// fields, cache descriptors) as functions of recorded registers, and the hardware-thread topology as
// probed facts (the process's affinity and the kernel's sibling lists), so that both can be fed from
// tables as well as from the machine.
#include <cstdint>

#include "runtime/tolm/system/SystemInfo.h"

namespace Tessal {

using CpuRegisters = Tolm::Cpu::Registers;

// Result of the cache probe; every word 0 when unknown.
struct CacheInfo {
  uint32_t l1InstructionKB;
  uint32_t l1InstructionWays;
  uint32_t l1InstructionLine;  // bytes
  uint32_t l1DataKB;
  uint32_t l1DataWays;
  uint32_t l1DataLine;
  uint32_t traceKUops;  // trace cache, thousands of micro-operations
  uint32_t l2KB;
  uint32_t l2Ways;
  uint32_t l2Line;
  uint32_t l3KB;
  uint32_t l3Ways;
  uint32_t l3Line;
};
static_assert(sizeof(CacheInfo) == 13 * sizeof(uint32_t));

// ---------------------------------------------------------------------------------------
// cpuid

// Runs cpuid for the leaf (sub-leaf 0). All four words are 0 where the instruction does not exist.
void Cpuid(uint32_t leaf, uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx);

// The processor's own cpuid as a source for the probes below (every leaf answers).
Tolm::Cpu::CpuIdSource& NativeCpuid();

// Leaf 0's vendor text is "GenuineIntel" / "AuthenticAMD".
bool IsGenuineIntel(const CpuRegisters& leaf0);
bool IsAuthenticAmd(const CpuRegisters& leaf0);
// Only a "GenuineIntel" part of family 15 or with extended family bits reports hyper-threading
// in EDX bit 28 of leaf 1; anything else answers false.
bool HasHyperThreading(const CpuRegisters& leaf0, const CpuRegisters& leaf1);

// Leaf-1 fields, masked in place (not shifted down).
constexpr uint32_t FamilyField(const CpuRegisters& leaf1) { return leaf1.eax & 0xF00; }
constexpr uint32_t ModelField(const CpuRegisters& leaf1) { return leaf1.eax & 0xF0; }
constexpr uint32_t SteppingField(const CpuRegisters& leaf1) { return leaf1.eax & 0xF; }
constexpr uint32_t LogicalProcessorCount(const CpuRegisters& leaf1) { return (leaf1.ebx >> 16) & 0xFF; }
constexpr uint32_t InitialApicId(const CpuRegisters& leaf1) { return leaf1.ebx >> 24; }

// Decodes the 16 descriptor bytes of one leaf-2 answer (EAX, EBX, ECX, EDX, each from its top byte
// down) into the cache fields. The family field decides descriptors 0x40 and 0x49. Later
// descriptors of a level overwrite earlier ones; bytes without a cache meaning change nothing.
void DecodeCacheDescriptors(const CpuRegisters& leaf2, uint32_t familyField, CacheInfo* info);
// First-level caches from leaf 0x80000005 (instruction from EDX, data from ECX).
void DecodeExtendedL1Caches(const CpuRegisters& leaf, CacheInfo* info);
// Second- and third-level caches from leaf 0x80000006.
void DecodeExtendedL2L3Caches(const CpuRegisters& leaf, CacheInfo* info);

// The whole cache probe over a cpuid source: leaf 2 on "GenuineIntel" parts, the extended leaves on
// every other vendor. The result is cleared first.
void ProbeCacheSizes(Tolm::Cpu::CpuIdSource& cpuid, CacheInfo* info);

// The same questions asked of this processor.
bool IsGenuineIntel();
bool IsAuthenticAmd();
bool HasHyperThreading();
uint32_t GetFamilyField();
uint32_t GetModelField();
uint32_t GetSteppingField();
uint32_t GetLogicalProcessorCount();
uint32_t GetInitialApicId();
uint32_t GetHighestBasicLeaf();
uint32_t GetHighestExtendedLeaf();
void ProbeCacheSizes(CacheInfo* info);

// ---------------------------------------------------------------------------------------
// Hardware threads

constexpr uint32_t kMaxProcessors = 1024;

// A set of operating-system processor numbers.
struct ProcessorSet {
  uint64_t words[kMaxProcessors / 64];

  void Clear();
  void Fill();  // every processor number
  void Add(uint32_t processor);
  bool Has(uint32_t processor) const;
  uint32_t Count() const;
  int32_t First() const;  // -1 when empty
};

// Parses a kernel processor list ("0-3,8,10-11\n"). False (set cleared) on malformed text, a
// descending range or a number beyond the set.
bool ParseProcessorList(const char* text, ProcessorSet* set);

struct ProcessorFact {
  uint32_t processor;  // operating-system number
  uint32_t coreKey;    // equal for the hardware threads of one core
};

// What the topology probe works from.
struct TopologyFacts {
  uint32_t onlineCount;  // processors online in the machine
  uint32_t count;        // processors the process may run on: the entries below, ascending
  ProcessorFact processors[kMaxProcessors];
};

// Reads the facts for the allowed processors from a folder laid out as /sys/devices/system/cpu
// ("online", cpuN/topology/thread_siblings_list, core_id, physical_package_id and
// cpuN/cache/indexK/{level,type,shared_cpu_list}). A processor's core key is the first of its
// thread siblings, else the first processor sharing its first-level data cache, else its package and
// core ids, else its own number. Without an "online" file every allowed processor counts as online.
void ReadTopologyFacts(const char* cpuFolder, const ProcessorSet& allowed, TopologyFacts* facts);
// This process's affinity over the kernel's topology folder.
void ProbeTopologyFacts(TopologyFacts* facts);

// Threads per core and core count. Core count is the number of processors the process may use and
// threads per core 1, unless the process may use every online processor and every core has the same
// number (more than one) of hardware threads: then the threads of one core share a core.
void ProbeProcessorTopology(const TopologyFacts& facts, uint32_t* threadsPerCore, uint32_t* coreCount);

// The allowed processors in unit order: with more than one thread per core the threads of a core
// follow each other (cores in the order of their first thread); else ascending. Writes at most
// capacity numbers; returns how many were written.
uint32_t OrderProcessors(const TopologyFacts& facts, uint32_t threadsPerCore, uint32_t* order, uint32_t capacity);

}  // namespace Tessal
