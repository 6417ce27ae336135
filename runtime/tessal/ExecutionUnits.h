#pragma once
// The job scheduler's table of execution units: one CPU unit per hardware thread that gets a worker,
// then the SPU units (none here) and the GPU units (one here, without a worker). Every CPU and SPU
// unit owns a bit of the 32-bit affinity masks; engine code finds units by their 16-bit id.
#include <cstdint>

#include "runtime/tolm/text/String.h"

namespace Tolm {
struct SystemInfo;
}

namespace Tessal {

struct CacheInfo;
struct TopologyFacts;

constexpr uint32_t kMaxCpuUnits = 32;
constexpr uint32_t kSpuUnitCount = 0;
constexpr uint32_t kGpuUnitCount = 1;
// Room for 32 CPU units plus the coprocessor units: the GPU unit takes no mask bit, so a machine
// with 32 CPU units still needs a record (and a descriptor) for it.
constexpr uint32_t kMaxUnits = kMaxCpuUnits + kSpuUnitCount + kGpuUnitCount;
constexpr uint32_t kMaxCoreDescriptors = kMaxCpuUnits + 1 + kGpuUnitCount;

struct __attribute__((packed)) CoreDescriptor {
  uint8_t coreIndex;
  uint8_t spu;
  uint8_t gpu;
};
static_assert(sizeof(CoreDescriptor) == 3);

// A unit id: core index in the low byte, thread index in the high byte.
constexpr uint16_t MakeUnitId(uint32_t coreIndex, uint32_t threadIndex) {
  return static_cast<uint16_t>((coreIndex & 0xFF) | (threadIndex & 0xFF) << 8);
}

struct ExecutionUnit {
  Tolm::String name;  // empty until the table is built
  CoreDescriptor* descriptor = nullptr;
  uint8_t id[2] = {0, 0};  // core index, thread index (hardware thread, SPU index, or 0 for a GPU)
  uint32_t unitIndex = 0;  // bit in the affinity masks; 0 for a GPU unit
  uint8_t spu = 0;
  uint8_t gpu = 0;
  // The operating-system processor this unit's worker is meant to run on; -1 when the unit has no
  // processor of its own (SPU and GPU units, or a topology that named none).
  int32_t processor = -1;

  uint16_t GetId() const { return static_cast<uint16_t>(id[0] | id[1] << 8); }
  uint8_t GetCoreIndex() const { return id[0]; }
  uint8_t GetThreadIndex() const { return id[1]; }
};

class ExecutionUnits {
 public:
  ExecutionUnits() = default;
  ExecutionUnits(const ExecutionUnits&) = delete;
  ExecutionUnits& operator=(const ExecutionUnits&) = delete;

  // Scheduler start-up: probes this process's processors (affinity and kernel topology) and the
  // caches, builds the table and publishes it for the free look-ups below. reservedThreads is the
  // number of hardware threads that get no worker.
  void Build(uint32_t reservedThreads);
  // Builds the table from probed facts; the runtime's processor information supplies the cache
  // values the probe did not find. Publishes nothing.
  void BuildFrom(const TopologyFacts& topology, const CacheInfo& cache, const Tolm::SystemInfo& info,
                 uint32_t reservedThreads);
  // Scheduler shutdown: releases the unit names (last record first) and withdraws the table when it
  // is the published one.
  void ReleaseNames();

  // Position of the last record whose id matches (CPU units first, then SPU, then GPU); -1 when none.
  int32_t FindUnitIndex(uint16_t id) const;
  // Set / clear bit (FindUnitIndex(id) & 31) of *mask; a missing id therefore touches bit 31.
  void AddUnitToMask(uint32_t* mask, uint16_t id) const;
  void RemoveUnitFromMask(uint32_t* mask, uint16_t id) const;

  uint32_t GetCpuUnitCount() const { return m_cpuUnitCount; }
  uint32_t GetSpuUnitCount() const { return m_spuUnitCount; }
  uint32_t GetGpuUnitCount() const { return m_gpuUnitCount; }
  uint32_t GetUnitCount() const { return m_cpuUnitCount + m_spuUnitCount + m_gpuUnitCount; }
  // Null past the count.
  const ExecutionUnit* GetUnit(uint32_t position) const;
  const ExecutionUnit* GetCpuUnit(uint32_t i) const;
  const ExecutionUnit* GetSpuUnit(uint32_t i) const;
  const ExecutionUnit* GetGpuUnit(uint32_t i) const;
  uint32_t GetCoreDescriptorCount() const { return m_coreDescriptorCount; }
  const CoreDescriptor* GetCoreDescriptor(uint32_t i) const;

  uint32_t GetCacheLineSize() const { return m_cacheLineSize; }  // bytes
  uint32_t GetL1DataCacheSize() const { return m_l1DataSize; }    // bytes
  uint32_t GetL2CacheSize() const { return m_l2Size; }            // bytes
  uint32_t GetL3CacheSize() const { return m_l3Size; }            // bytes, 0 when there is none
  uint32_t GetThreadsPerCore() const { return m_threadsPerCore; }
  uint32_t GetCoreCount() const { return m_coreCount; }

 private:
  void CreateUnits(const TopologyFacts& topology, uint32_t reservedThreads);
  CoreDescriptor* AppendDescriptor(uint8_t spu, uint8_t gpu);

  uint32_t m_coreDescriptorCount = 0;
  CoreDescriptor m_coreDescriptors[kMaxCoreDescriptors] = {};
  uint32_t m_cpuUnitCount = 0;
  ExecutionUnit m_units[kMaxUnits];
  uint32_t m_spuUnitCount = 0;
  uint32_t m_gpuUnitCount = 0;
  uint32_t m_cacheLineSize = 0;
  uint32_t m_l1DataSize = 0;
  uint32_t m_l2Size = 0;
  uint32_t m_l3Size = 0;
  uint32_t m_threadsPerCore = 0;
  uint32_t m_coreCount = 0;
};

// The table the scheduler built (null while it is stopped). Build publishes; ReleaseNames withdraws.
const ExecutionUnits* GetExecutionUnits();
void PublishExecutionUnits(const ExecutionUnits* units);

// The look-ups over the published table; with none, FindUnitIndex answers -1.
int32_t FindUnitIndex(uint16_t id);
void AddUnitToMask(uint32_t* mask, uint16_t id);
void RemoveUnitFromMask(uint32_t* mask, uint16_t id);

// Computes g_MainUnitMask, g_CpuUnitsMask, g_SpuUnitsMask and g_AllUnitsMask from a table (the end
// of scheduler start-up); ClearAffinityMasks sets all four back to 0.
void ComputeAffinityMasks(const ExecutionUnits& units);
void ClearAffinityMasks();

// A queue's mask serves a wanted mask when they are equal, or when the wanted mask has no SPU bit and
// both have the same CPU bits.
bool MasksMatch(uint32_t queueMask, uint32_t wantedMask);

}  // namespace Tessal
