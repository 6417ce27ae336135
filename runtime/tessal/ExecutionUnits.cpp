#include "runtime/tessal/ExecutionUnits.h"

#include <atomic>
#include <new>

#include "runtime/tessal/Globals.h"
#include "runtime/tessal/Topology.h"
#include "runtime/tolm/system/SystemInfo.h"

namespace Tessal {
namespace {

std::atomic<const ExecutionUnits*> g_publishedUnits{nullptr};

constexpr uint32_t kDefaultCacheLine = 64;
constexpr uint32_t kDefaultL1DataKB = 16;
constexpr uint32_t kDefaultL2KB = 256;

uint32_t KBToBytes(uint64_t kb) {
  const uint64_t bytes = kb * 1024;
  return bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytes);
}

uint32_t Known(int32_t kb) { return kb > 0 ? static_cast<uint32_t>(kb) : 0; }

uint32_t BitOf(int32_t index) { return 1u << (static_cast<uint32_t>(index) & 31); }

}  // namespace

void ExecutionUnits::Build(uint32_t reservedThreads) {
  // Process affinity is respected as it is: a restriction (a container's cpuset, taskset) is
  // deliberate, so only the processors it allows get units.
  TopologyFacts facts;
  ProbeTopologyFacts(&facts);
  CacheInfo cache;
  ProbeCacheSizes(&cache);
  BuildFrom(facts, cache, *Tolm::GetSystemInfo(), reservedThreads);
  PublishExecutionUnits(this);
}

void ExecutionUnits::BuildFrom(const TopologyFacts& topology, const CacheInfo& cache, const Tolm::SystemInfo& info,
                               uint32_t reservedThreads) {
  // Fresh records: their names take the heap that serves now.
  for (ExecutionUnit& unit : m_units) {
    unit.~ExecutionUnit();
    ::new (static_cast<void*>(&unit)) ExecutionUnit();
  }

  ProbeProcessorTopology(topology, &m_threadsPerCore, &m_coreCount);
  m_spuUnitCount = kSpuUnitCount;
  m_gpuUnitCount = kGpuUnitCount;

  m_cacheLineSize = cache.l1DataLine ? cache.l1DataLine : info.cacheLineSize ? info.cacheLineSize : kDefaultCacheLine;
  uint32_t kb = cache.l1DataKB ? cache.l1DataKB : Known(info.l1CacheKB) ? Known(info.l1CacheKB) : kDefaultL1DataKB;
  m_l1DataSize = KBToBytes(kb);
  kb = cache.l2KB ? cache.l2KB : Known(info.l2CacheKB) ? Known(info.l2CacheKB) : kDefaultL2KB;
  m_l2Size = KBToBytes(kb);
  m_l3Size = KBToBytes(cache.l3KB);

  CreateUnits(topology, reservedThreads);
}

CoreDescriptor* ExecutionUnits::AppendDescriptor(uint8_t spu, uint8_t gpu) {
  CoreDescriptor* d = &m_coreDescriptors[m_coreDescriptorCount];
  *d = CoreDescriptor{static_cast<uint8_t>(m_coreDescriptorCount), spu, gpu};
  ++m_coreDescriptorCount;
  return d;
}

void ExecutionUnits::CreateUnits(const TopologyFacts& topology, uint32_t reservedThreads) {
  const uint32_t cores = m_coreCount < kMaxCpuUnits ? m_coreCount : kMaxCpuUnits;
  const uint64_t threads = uint64_t{m_threadsPerCore} * cores;
  uint32_t cpuCount = threads < kMaxCpuUnits ? static_cast<uint32_t>(threads) : kMaxCpuUnits;
  cpuCount = reservedThreads < cpuCount ? cpuCount - reservedThreads : 1;
  m_cpuUnitCount = cpuCount;

  uint32_t processors[kMaxCpuUnits];
  const uint32_t known = OrderProcessors(topology, m_threadsPerCore, processors, kMaxCpuUnits);

  // Units fill core 0's threads first, then core 1's.
  m_coreDescriptorCount = 0;
  CoreDescriptor* descriptor = nullptr;
  uint32_t thread = m_threadsPerCore;
  for (uint32_t i = 0; i < cpuCount; ++i) {
    if (thread >= m_threadsPerCore) {
      descriptor = AppendDescriptor(0, 0);
      thread = 0;
    }
    ExecutionUnit& unit = m_units[i];
    unit.descriptor = descriptor;
    unit.id[0] = descriptor->coreIndex;
    unit.id[1] = static_cast<uint8_t>(thread);
    unit.unitIndex = i;
    unit.spu = descriptor->spu;
    unit.gpu = descriptor->gpu;
    unit.processor = i < known ? static_cast<int32_t>(processors[i]) : -1;
    unit.name.Format("Core_%d - Thread %d", static_cast<int>(descriptor->coreIndex), static_cast<int>(thread));
    ++thread;
  }

  if (m_spuUnitCount > 0) {
    CoreDescriptor* shared = AppendDescriptor(1, 0);
    for (uint32_t i = 0; i < m_spuUnitCount; ++i) {
      ExecutionUnit& unit = m_units[cpuCount + i];
      unit.descriptor = shared;
      unit.id[0] = shared->coreIndex;
      unit.id[1] = static_cast<uint8_t>(i);
      unit.unitIndex = cpuCount + i;
      unit.spu = 1;
      unit.gpu = 0;
      unit.name.Format("SPU_%d", static_cast<int>(i));
    }
  }

  for (uint32_t i = 0; i < m_gpuUnitCount; ++i) {
    CoreDescriptor* own = AppendDescriptor(0, 1);
    ExecutionUnit& unit = m_units[cpuCount + m_spuUnitCount + i];
    unit.descriptor = own;
    unit.id[0] = own->coreIndex;
    unit.id[1] = 0;
    unit.unitIndex = 0;
    unit.spu = 0;
    unit.gpu = 1;
    if (m_gpuUnitCount >= 2) unit.name.Format("GPU %d", static_cast<int>(i));
    else unit.name.Assign("GPU");
  }
}

void ExecutionUnits::ReleaseNames() {
  for (uint32_t i = kMaxUnits; i > 0; --i) m_units[i - 1].name.Release();
  const ExecutionUnits* self = this;
  g_publishedUnits.compare_exchange_strong(self, nullptr);
}

int32_t ExecutionUnits::FindUnitIndex(uint16_t id) const {
  for (uint32_t i = GetUnitCount(); i > 0; --i)
    if (m_units[i - 1].GetId() == id) return static_cast<int32_t>(i - 1);
  return -1;
}

void ExecutionUnits::AddUnitToMask(uint32_t* mask, uint16_t id) const { *mask |= BitOf(FindUnitIndex(id)); }
void ExecutionUnits::RemoveUnitFromMask(uint32_t* mask, uint16_t id) const { *mask &= ~BitOf(FindUnitIndex(id)); }

const ExecutionUnit* ExecutionUnits::GetUnit(uint32_t position) const {
  return position < GetUnitCount() ? &m_units[position] : nullptr;
}
const ExecutionUnit* ExecutionUnits::GetCpuUnit(uint32_t i) const {
  return i < m_cpuUnitCount ? &m_units[i] : nullptr;
}
const ExecutionUnit* ExecutionUnits::GetSpuUnit(uint32_t i) const {
  return i < m_spuUnitCount ? &m_units[m_cpuUnitCount + i] : nullptr;
}
const ExecutionUnit* ExecutionUnits::GetGpuUnit(uint32_t i) const {
  return i < m_gpuUnitCount ? &m_units[m_cpuUnitCount + m_spuUnitCount + i] : nullptr;
}
const CoreDescriptor* ExecutionUnits::GetCoreDescriptor(uint32_t i) const {
  return i < m_coreDescriptorCount ? &m_coreDescriptors[i] : nullptr;
}

const ExecutionUnits* GetExecutionUnits() { return g_publishedUnits.load(std::memory_order_acquire); }
void PublishExecutionUnits(const ExecutionUnits* units) { g_publishedUnits.store(units, std::memory_order_release); }

int32_t FindUnitIndex(uint16_t id) {
  const ExecutionUnits* units = GetExecutionUnits();
  return units ? units->FindUnitIndex(id) : -1;
}

void AddUnitToMask(uint32_t* mask, uint16_t id) { *mask |= BitOf(FindUnitIndex(id)); }
void RemoveUnitFromMask(uint32_t* mask, uint16_t id) { *mask &= ~BitOf(FindUnitIndex(id)); }

void ComputeAffinityMasks(const ExecutionUnits& units) {
  uint32_t main = 0;
  units.AddUnitToMask(&main, MakeUnitId(0, 0));
  g_MainUnitMask = main;

  const uint32_t cpuCount = units.GetCpuUnitCount();
  uint32_t cpu = 0;
  if (const ExecutionUnit* last = cpuCount ? units.GetCpuUnit(cpuCount - 1) : nullptr)
    cpu = 2 * BitOf(units.FindUnitIndex(last->GetId())) - 1;  // wraps to all ones for 32 units
  g_CpuUnitsMask = cpu;

  const uint64_t spu = ((uint64_t{1} << units.GetSpuUnitCount()) - 1) << cpuCount;
  g_SpuUnitsMask = static_cast<uint32_t>(spu);
  g_AllUnitsMask = g_CpuUnitsMask | g_SpuUnitsMask;
}

void ClearAffinityMasks() {
  g_MainUnitMask = 0;
  g_CpuUnitsMask = 0;
  g_SpuUnitsMask = 0;
  g_AllUnitsMask = 0;
}

bool MasksMatch(uint32_t queueMask, uint32_t wantedMask) {
  if (queueMask == wantedMask) return true;
  return (wantedMask & g_SpuUnitsMask) == 0 && (queueMask & g_CpuUnitsMask) == (wantedMask & g_CpuUnitsMask);
}

}  // namespace Tessal
