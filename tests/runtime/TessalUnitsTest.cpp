#include "runtime/tessal/ExecutionUnits.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "runtime/tessal/Globals.h"
#include "runtime/tessal/Topology.h"
#include "runtime/tolm/memory/Allocator.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/SystemInfo.h"
#include "runtime/tolm/system/System.h"
#include "tests/common/RuntimeFixture.h"
#include "tests/common/TempFolder.h"

namespace {

using Tessal::CacheInfo;
using Tessal::CpuRegisters;
using Tessal::ExecutionUnit;
using Tessal::ExecutionUnits;
using Tessal::TopologyFacts;

// ---------------------------------------------------------------------------------------
// cpuid decoding over recorded registers

// Leaf 0 of a vendor: the highest basic leaf and the 12 vendor characters in EBX, EDX, ECX.
CpuRegisters Leaf0(const char* vendor, uint32_t highestLeaf) {
  uint32_t words[3] = {};
  std::memcpy(words, vendor, 12);
  return CpuRegisters{highestLeaf, words[0], words[2], words[1]};
}

// Leaf 1 with the family, model and stepping fields and the EBX/EDX words given.
CpuRegisters Leaf1(uint32_t family, uint32_t model, uint32_t stepping, uint32_t ebx = 0, uint32_t edx = 0,
                   uint32_t extendedFamily = 0) {
  return CpuRegisters{extendedFamily << 20 | family << 8 | model << 4 | stepping, ebx, 0, edx};
}

class RecordedCpuid final : public Tolm::Cpu::CpuIdSource {
 public:
  bool Query(uint32_t leaf, CpuRegisters* out) override {
    auto it = leaves.find(leaf);
    if (it == leaves.end()) return false;
    *out = it->second;
    return true;
  }
  std::map<uint32_t, CpuRegisters> leaves;
};

TEST(TessalCpuid, VendorAndHyperThreadingDecoding) {
  const CpuRegisters intel = Leaf0("GenuineIntel", 2), amd = Leaf0("AuthenticAMD", 1), other = Leaf0("CentaurHauls", 1);
  EXPECT_TRUE(Tessal::IsGenuineIntel(intel));
  EXPECT_FALSE(Tessal::IsAuthenticAmd(intel));
  EXPECT_TRUE(Tessal::IsAuthenticAmd(amd));
  EXPECT_FALSE(Tessal::IsGenuineIntel(amd));
  EXPECT_FALSE(Tessal::IsGenuineIntel(other) || Tessal::IsAuthenticAmd(other));

  constexpr uint32_t kHtt = 1u << 28;
  struct Case {
    CpuRegisters leaf0, leaf1;
    bool expected;
  } cases[] = {
      {intel, Leaf1(15, 2, 9, 0, kHtt), true},
      {intel, Leaf1(15, 2, 9, 0, 0), false},
      {intel, Leaf1(6, 13, 6, 0, kHtt), false},      // family 6 without extended family bits
      {intel, Leaf1(6, 13, 6, 0, kHtt, 1), true},    // extended family bits set
      {amd, Leaf1(15, 4, 1, 0, kHtt), false},        // only the one vendor's bit 28 means threads
      {other, Leaf1(15, 0, 0, 0, kHtt), false},
  };
  for (const Case& c : cases) EXPECT_EQ(Tessal::HasHyperThreading(c.leaf0, c.leaf1), c.expected) << c.leaf1.eax;
}

TEST(TessalCpuid, LeafOneFieldsAreMaskedInPlace) {
  const CpuRegisters leaf1{0x00000F29, 0x07020800, 0, 0};  // family 15, model 2, stepping 9
  EXPECT_EQ(Tessal::FamilyField(leaf1), 0xF00u);
  EXPECT_EQ(Tessal::ModelField(leaf1), 0x20u);
  EXPECT_EQ(Tessal::SteppingField(leaf1), 9u);
  EXPECT_EQ(Tessal::LogicalProcessorCount(leaf1), 2u);
  EXPECT_EQ(Tessal::InitialApicId(leaf1), 7u);
}

TEST(TessalCpuid, CacheDescriptorsFillEveryLevel) {
  // A hyper-threaded part of the trace-cache era: 8 KB data, 12K-uop trace, 512 KB L2 (the count
  // byte 01 and the TLB bytes 5B, 50 change nothing).
  CacheInfo info{};
  Tessal::DecodeCacheDescriptors(CpuRegisters{0x665B5001, 0, 0, 0x007B7000}, 0xF00, &info);
  EXPECT_EQ(info.l1DataKB, 8u);
  EXPECT_EQ(info.l1DataWays, 4u);
  EXPECT_EQ(info.l1DataLine, 64u);
  EXPECT_EQ(info.traceKUops, 12u);
  EXPECT_EQ(info.l1InstructionWays, 8u) << "a trace cache writes its ways into the instruction field";
  EXPECT_EQ(info.l1InstructionKB, 0u);
  EXPECT_EQ(info.l2KB, 512u);
  EXPECT_EQ(info.l2Ways, 8u);
  EXPECT_EQ(info.l2Line, 64u);
  EXPECT_EQ(info.l3KB, 0u);

  // Instruction, data, L2 and L3 in every register and byte position; EAX's top byte is read first.
  info = CacheInfo{};
  Tessal::DecodeCacheDescriptors(CpuRegisters{0x30000001, 0x2C000000, 0x0000004E, 0x00000022}, 0x600, &info);
  EXPECT_EQ(info.l1InstructionKB, 32u);
  EXPECT_EQ(info.l1InstructionLine, 64u);
  EXPECT_EQ(info.l1DataKB, 32u);
  EXPECT_EQ(info.l1DataWays, 8u);
  EXPECT_EQ(info.l2KB, 6144u);
  EXPECT_EQ(info.l2Ways, 24u);
  EXPECT_EQ(info.l3KB, 512u);
  EXPECT_EQ(info.l3Ways, 4u);

  // A later descriptor of the same level overwrites the earlier one: 0C then 0A.
  info = CacheInfo{};
  Tessal::DecodeCacheDescriptors(CpuRegisters{0x0C0A0001, 0, 0, 0}, 0x600, &info);
  EXPECT_EQ(info.l1DataKB, 8u);
  EXPECT_EQ(info.l1DataWays, 2u);
  EXPECT_EQ(info.l1DataLine, 32u);

  // 0xFF (the deterministic-leaf marker) and TLB bytes leave everything at 0.
  info = CacheInfo{};
  Tessal::DecodeCacheDescriptors(CpuRegisters{0x00FF0001, 0x03B5F0B6, 0x00C30000, 0}, 0x600, &info);
  const CacheInfo zero{};
  EXPECT_EQ(std::memcmp(&info, &zero, sizeof(info)), 0);
}

TEST(TessalCpuid, DescriptorsThatDependOnTheFamily) {
  struct Case {
    uint32_t descriptors;  // EAX, count byte 01 at the bottom
    uint32_t family;
    uint32_t l2KB, l3KB;
  } cases[] = {
      {0x43400001, 0x600, 0, 0},      // L2 512 KB, then 40 clears L2 on family 6
      {0x43400001, 0xF00, 512, 0},    // ... and L3 elsewhere
      {0x29400001, 0xF00, 0, 0},      // L3 4 MB cleared by 40 on family 15
      {0x29400001, 0x600, 0, 4096},   // L3 kept, L2 (absent) cleared on family 6
      {0x49000001, 0xF00, 0, 4096},   // 49 is an L3 on family 15
      {0x49000001, 0x600, 4096, 0},   // ... and an L2 otherwise
  };
  for (const Case& c : cases) {
    CacheInfo info{};
    Tessal::DecodeCacheDescriptors(CpuRegisters{c.descriptors, 0, 0, 0}, c.family, &info);
    EXPECT_EQ(info.l2KB, c.l2KB) << std::hex << c.descriptors << " family " << c.family;
    EXPECT_EQ(info.l3KB, c.l3KB) << std::hex << c.descriptors << " family " << c.family;
  }
  CacheInfo info{};
  Tessal::DecodeCacheDescriptors(CpuRegisters{0x49000001, 0, 0, 0}, 0xF00, &info);
  EXPECT_EQ(info.l3Ways, 16u);
  EXPECT_EQ(info.l3Line, 64u);
}

TEST(TessalCpuid, CacheProbeByVendor) {
  const CpuRegisters l1Leaf{0, 0x40020140, 0x40020140, 0x40020140};  // 64 KB, 2-way, 64-byte lines
  const CpuRegisters l2Leaf{0, 0, 0x02006140, 0x00C00000};           // 512 KB, 16-way code, 48 units of L3

  struct Case {
    const char* name;
    std::map<uint32_t, CpuRegisters> leaves;
    uint32_t l1DataKB, l1InstructionKB, l2KB, l2Ways, l3KB;
  } cases[] = {
      {"intel, leaf 2 read", {{0, Leaf0("GenuineIntel", 2)}, {1, Leaf1(15, 2, 9)}, {2, {0x665B5001, 0, 0, 0x007B7000}}},
       8, 0, 512, 8, 0},
      {"intel below leaf 2 reads nothing",
       {{0, Leaf0("GenuineIntel", 1)}, {1, Leaf1(6, 8, 0)}, {2, {0x665B5001, 0, 0, 0x007B7000}}}, 0, 0, 0, 0, 0},
      {"intel never reads the extended leaves",
       {{0, Leaf0("GenuineIntel", 1)}, {0x80000000, {0x80000006, 0, 0, 0}}, {0x80000005, l1Leaf}}, 0, 0, 0, 0, 0},
      {"amd with both extended leaves",
       {{0, Leaf0("AuthenticAMD", 1)}, {1, Leaf1(15, 4, 1)}, {0x80000000, {0x80000006, 0, 0, 0}},
        {0x80000005, l1Leaf}, {0x80000006, l2Leaf}},
       64, 64, 512, 6, 48 * 512},
      {"amd family 6 model 3 stepping 0",
       {{0, Leaf0("AuthenticAMD", 1)}, {1, Leaf1(6, 3, 0)}, {0x80000000, {0x80000006, 0, 0, 0}},
        {0x80000005, l1Leaf}, {0x80000006, l2Leaf}},
       64, 64, 64, 0, 0},
      {"amd family 6 model 4 stepping 1",
       {{0, Leaf0("AuthenticAMD", 1)}, {1, Leaf1(6, 4, 1)}, {0x80000000, {0x80000006, 0, 0, 0}},
        {0x80000005, l1Leaf}, {0x80000006, l2Leaf}},
       64, 64, 256, 0, 0},
      {"amd family 6 model 4 stepping 2 reads leaf 0x80000006",
       {{0, Leaf0("AuthenticAMD", 1)}, {1, Leaf1(6, 4, 2)}, {0x80000000, {0x80000006, 0, 0, 0}},
        {0x80000005, l1Leaf}, {0x80000006, l2Leaf}},
       64, 64, 512, 6, 48 * 512},
      {"other vendor with only the first-level leaf",
       {{0, Leaf0("CentaurHauls", 1)}, {0x80000000, {0x80000005, 0, 0, 0}}, {0x80000005, l1Leaf},
        {0x80000006, l2Leaf}},
       64, 64, 0, 0, 0},
      {"no extended leaves", {{0, Leaf0("CentaurHauls", 1)}, {0x80000000, {0x80000004, 0, 0, 0}}}, 0, 0, 0, 0, 0},
      {"no answers at all", {}, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    RecordedCpuid cpuid;
    cpuid.leaves = c.leaves;
    CacheInfo info;
    std::memset(&info, 0xAB, sizeof(info));  // the probe clears what it does not find
    Tessal::ProbeCacheSizes(cpuid, &info);
    EXPECT_EQ(info.l1DataKB, c.l1DataKB) << c.name;
    EXPECT_EQ(info.l1InstructionKB, c.l1InstructionKB) << c.name;
    EXPECT_EQ(info.l2KB, c.l2KB) << c.name;
    EXPECT_EQ(info.l2Ways, c.l2Ways) << c.name;
    EXPECT_EQ(info.l3KB, c.l3KB) << c.name;
    EXPECT_EQ(info.l3Ways, 0u) << c.name;
  }
}

TEST(TessalCpuid, ThisProcessorAgreesWithTheRuntimesDetection) {
  const Tolm::SystemInfo* info = Tolm::GetSystemInfo();
#if defined(__x86_64__)
  EXPECT_GE(Tessal::GetHighestBasicLeaf(), 1u);
  EXPECT_EQ(Tessal::IsGenuineIntel(), info->cpuVendor == Tolm::kVendorIntel);
  EXPECT_EQ(Tessal::GetFamilyField() >> 8, info->cpuFamily);
  EXPECT_EQ(Tessal::GetModelField() >> 4, info->cpuModel);
#endif
  CacheInfo cache;
  Tessal::ProbeCacheSizes(&cache);  // whatever it finds, it must not fault
  (void)info;
}

// ---------------------------------------------------------------------------------------
// Topology facts

TEST(TessalTopology, ProcessorLists) {
  struct Case {
    const char* text;
    bool ok;
    std::vector<uint32_t> members;
  } cases[] = {
      {"0-3,8,10-11\n", true, {0, 1, 2, 3, 8, 10, 11}},
      {"5", true, {5}},
      {"\n", true, {}},
      {"", true, {}},
      {"1023", true, {1023}},
      {"3-1", false, {}},
      {"1,,2", false, {}},
      {"0-", false, {}},
      {"0,", false, {}},
      {"x", false, {}},
      {"1024", false, {}},
      {"0 1", false, {}},
  };
  for (const Case& c : cases) {
    Tessal::ProcessorSet set;
    EXPECT_EQ(Tessal::ParseProcessorList(c.text, &set), c.ok) << c.text;
    std::vector<uint32_t> members;
    for (uint32_t p = 0; p < Tessal::kMaxProcessors; ++p)
      if (set.Has(p)) members.push_back(p);
    EXPECT_EQ(members, c.members) << c.text;
    EXPECT_EQ(set.First(), c.members.empty() ? -1 : static_cast<int32_t>(c.members[0])) << c.text;
  }
  Tessal::ProcessorSet set;
  EXPECT_FALSE(Tessal::ParseProcessorList(nullptr, &set));
}

// A folder laid out like the kernel's processor folder.
class TessalTopologyFolder : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder_.Ok()); }

  void Write(const std::string& relative, const std::string& text) {
    const std::filesystem::path path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }

  static Tessal::ProcessorSet Set(std::initializer_list<uint32_t> members) {
    Tessal::ProcessorSet set;
    set.Clear();
    for (uint32_t p : members) set.Add(p);
    return set;
  }

  TempFolder folder_{"tessal-cpu"};
  const std::filesystem::path root_{folder_.Path()};
};

TEST_F(TessalTopologyFolder, CoreKeysFromSiblingsCachesOrIds) {
  Write("online", "0-5\n");
  Write("cpu0/topology/thread_siblings_list", "0-1\n");
  Write("cpu1/topology/thread_siblings_list", "0-1\n");
  for (const char* cpu : {"cpu2", "cpu3"}) {  // no sibling list: the first-level data cache tells
    Write(std::string(cpu) + "/cache/index0/level", "1\n");
    Write(std::string(cpu) + "/cache/index0/type", "Instruction\n");
    Write(std::string(cpu) + "/cache/index0/shared_cpu_list", "0-3\n");
    Write(std::string(cpu) + "/cache/index1/level", "1\n");
    Write(std::string(cpu) + "/cache/index1/type", "Data\n");
    Write(std::string(cpu) + "/cache/index1/shared_cpu_list", "2-3\n");
  }
  Write("cpu4/topology/physical_package_id", "1\n");
  Write("cpu4/topology/core_id", "7\n");
  Write("cpu5/topology/core_id", "3\n");  // no package: its own number
  Write("cpu6/topology/thread_siblings_list", "6\n");  // offline

  auto facts = std::make_unique<TopologyFacts>();
  Tessal::ProcessorSet all;
  all.Fill();
  Tessal::ReadTopologyFacts(root_.c_str(), all, facts.get());
  EXPECT_EQ(facts->onlineCount, 6u);
  ASSERT_EQ(facts->count, 6u) << "an offline processor gets no unit";
  const uint32_t keys[] = {0, 0, 2, 2, 0x80000000u | 1u << 16 | 7u, 5};
  for (uint32_t i = 0; i < 6; ++i) {
    EXPECT_EQ(facts->processors[i].processor, i);
    EXPECT_EQ(facts->processors[i].coreKey, keys[i]) << "cpu" << i;
  }

  // A restricted affinity: only its processors are listed, the machine stays at 6.
  Tessal::ReadTopologyFacts(root_.c_str(), Set({1, 4, 6}), facts.get());
  EXPECT_EQ(facts->onlineCount, 6u);
  ASSERT_EQ(facts->count, 2u);
  EXPECT_EQ(facts->processors[0].processor, 1u);
  EXPECT_EQ(facts->processors[1].processor, 4u);

  // Without the online list the affinity is the whole machine.
  std::filesystem::remove(root_ / "online");
  Tessal::ReadTopologyFacts(root_.c_str(), Set({0, 1, 6}), facts.get());
  EXPECT_EQ(facts->onlineCount, 3u);
  EXPECT_EQ(facts->count, 3u);
  EXPECT_EQ(facts->processors[2].coreKey, 6u);
}

TEST(TessalTopology, ThisProcessUsesItsAffinity) {
  auto facts = std::make_unique<TopologyFacts>();
  Tessal::ProbeTopologyFacts(facts.get());
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
  EXPECT_EQ(facts->count, static_cast<uint32_t>(CPU_COUNT(&set)));
  EXPECT_GE(facts->onlineCount, facts->count);
  for (uint32_t i = 0; i < facts->count; ++i) EXPECT_TRUE(CPU_ISSET(facts->processors[i].processor, &set));
}

// ---------------------------------------------------------------------------------------
// Unit table

// Facts of a machine with `online` hardware threads numbered the kernel's way: with smt threads per
// core, processor p shares its core with p + k * (online / smt). allowed lists the processors of the
// process's affinity (all when empty).
std::unique_ptr<TopologyFacts> Machine(uint32_t online, uint32_t smt, std::vector<uint32_t> allowed = {}) {
  auto facts = std::make_unique<TopologyFacts>();
  if (allowed.empty())
    for (uint32_t p = 0; p < online; ++p) allowed.push_back(p);
  facts->onlineCount = online;
  facts->count = 0;
  const uint32_t cores = online / smt;
  for (uint32_t p : allowed) facts->processors[facts->count++] = Tessal::ProcessorFact{p, p % cores};
  return facts;
}

std::string UnitName(int core, int thread) {
  char text[64];
  std::snprintf(text, sizeof(text), "Core_%d - Thread %d", core, thread);
  return text;
}

std::string NameOf(const ExecutionUnit* unit) {
  Tolm::String name = unit->name;  // a shared copy: CStr may need a buffer of its own
  return name.CStr();
}

class TessalUnits : public RuntimeFixture {
 protected:
  TessalUnits() : RuntimeFixture("unit names") {}
  void TearDown() override {
    Tessal::ClearAffinityMasks();
    Tessal::PublishExecutionUnits(nullptr);
    units_.ReleaseNames();
    RuntimeFixture::TearDown();
  }

  void Build(const TopologyFacts& facts, uint32_t reserved = 0) {
    const CacheInfo cache{};
    const Tolm::SystemInfo info{};
    units_.BuildFrom(facts, cache, info, reserved);
  }

  ExecutionUnits units_;
};

TEST_F(TessalUnits, MachinesGiveUnitsNamesProcessorsAndMasks) {
  struct Case {
    const char* name;
    std::unique_ptr<TopologyFacts> facts;
    uint32_t reserved;
    uint32_t threadsPerCore, coreCount;
    std::vector<std::pair<int, int>> ids;  // core, thread of each CPU unit
    std::vector<int32_t> processors;
    uint32_t cpuMask;
  };
  Case cases[] = {
      {"1 thread", Machine(1, 1), 0, 1, 1, {{0, 0}}, {0}, 0x1},
      {"2 threads, no siblings", Machine(2, 1), 0, 1, 2, {{0, 0}, {1, 0}}, {0, 1}, 0x3},
      {"2 threads of one core", Machine(2, 2), 0, 2, 1, {{0, 0}, {0, 1}}, {0, 1}, 0x3},
      {"4 threads, no siblings", Machine(4, 1), 0, 1, 4, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, {0, 1, 2, 3}, 0xF},
      {"4 threads, 2 per core", Machine(4, 2), 0, 2, 2, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}, {0, 2, 1, 3}, 0xF},
      {"8 threads, 2 per core", Machine(8, 2), 0, 2, 4,
       {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {3, 0}, {3, 1}}, {0, 4, 1, 5, 2, 6, 3, 7}, 0xFF},
      {"8 threads, 4 per core", Machine(8, 4), 0, 4, 2,
       {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}, {1, 2}, {1, 3}}, {0, 2, 4, 6, 1, 3, 5, 7}, 0xFF},
      {"restricted to 4 of 8: one thread per core", Machine(8, 2, {2, 3, 6, 7}), 0, 1, 4,
       {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, {2, 3, 6, 7}, 0xF},
      {"8 threads, 2 without a worker", Machine(8, 1), 2, 1, 8,
       {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}, {0, 1, 2, 3, 4, 5}, 0x3F},
      {"8 threads of 4 cores, 3 without a worker", Machine(8, 2), 3, 2, 4,
       {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}}, {0, 4, 1, 5, 2}, 0x1F},
      {"8 threads, all without a worker", Machine(8, 1), 8, 1, 8, {{0, 0}}, {0}, 0x1},
      {"8 threads, more than all without a worker", Machine(8, 2), 9, 2, 4, {{0, 0}}, {0}, 0x1},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build(*c.facts, c.reserved);
    EXPECT_EQ(units_.GetThreadsPerCore(), c.threadsPerCore);
    EXPECT_EQ(units_.GetCoreCount(), c.coreCount);
    const uint32_t count = static_cast<uint32_t>(c.ids.size());
    ASSERT_EQ(units_.GetCpuUnitCount(), count);
    EXPECT_EQ(units_.GetSpuUnitCount(), 0u);
    EXPECT_EQ(units_.GetGpuUnitCount(), 1u);
    EXPECT_EQ(units_.GetUnitCount(), count + 1);

    for (uint32_t i = 0; i < count; ++i) {
      const ExecutionUnit* unit = units_.GetCpuUnit(i);
      ASSERT_NE(unit, nullptr);
      const auto [core, thread] = c.ids[i];
      EXPECT_EQ(NameOf(unit), UnitName(core, thread)) << i;
      EXPECT_EQ(unit->GetId(), Tessal::MakeUnitId(core, thread)) << i;
      EXPECT_EQ(unit->unitIndex, i);
      EXPECT_EQ(unit->processor, c.processors[i]) << i;
      ASSERT_NE(unit->descriptor, nullptr);
      EXPECT_EQ(unit->descriptor->coreIndex, core);
      EXPECT_EQ(unit->spu + unit->gpu + unit->descriptor->spu + unit->descriptor->gpu, 0);
      EXPECT_EQ(units_.FindUnitIndex(unit->GetId()), static_cast<int32_t>(i));
    }

    // One GPU unit after the CPU units, on a descriptor of its own, without a mask bit.
    const ExecutionUnit* gpu = units_.GetGpuUnit(0);
    ASSERT_NE(gpu, nullptr);
    EXPECT_EQ(gpu, units_.GetUnit(count));
    EXPECT_EQ(NameOf(gpu), "GPU");
    EXPECT_EQ(gpu->unitIndex, 0u);
    EXPECT_EQ(gpu->gpu, 1);
    EXPECT_EQ(gpu->processor, -1);
    const uint32_t descriptors = units_.GetCoreDescriptorCount();
    EXPECT_EQ(descriptors, static_cast<uint32_t>(c.ids.back().first) + 2);
    EXPECT_EQ(gpu->descriptor, units_.GetCoreDescriptor(descriptors - 1));
    EXPECT_EQ(gpu->descriptor->gpu, 1);
    EXPECT_EQ(gpu->GetId(), Tessal::MakeUnitId(descriptors - 1, 0));
    EXPECT_EQ(units_.GetSpuUnit(0), nullptr);
    EXPECT_EQ(units_.GetGpuUnit(1), nullptr);
    EXPECT_EQ(units_.GetCpuUnit(count), nullptr);

    Tessal::ComputeAffinityMasks(units_);
    EXPECT_EQ(Tessal::g_CpuUnitsMask, c.cpuMask);
    EXPECT_EQ(Tessal::g_AllUnitsMask, c.cpuMask);
    EXPECT_EQ(Tessal::g_MainUnitMask, 0x1u);
    EXPECT_EQ(Tessal::g_SpuUnitsMask, 0u);
  }
}

TEST_F(TessalUnits, AtMostThirtyTwoCpuUnitsAndTheGpuUnitStillFits) {
  for (uint32_t smt : {1u, 2u}) {
    SCOPED_TRACE(smt);
    Build(*Machine(40, smt));
    ASSERT_EQ(units_.GetCpuUnitCount(), 32u);
    EXPECT_EQ(units_.GetThreadsPerCore(), smt);
    const ExecutionUnit* last = units_.GetCpuUnit(31);
    EXPECT_EQ(last->GetId(), Tessal::MakeUnitId(31 / smt, 31 % smt));
    EXPECT_EQ(NameOf(last), UnitName(31 / smt, 31 % smt));
    const ExecutionUnit* gpu = units_.GetGpuUnit(0);
    ASSERT_NE(gpu, nullptr);
    EXPECT_EQ(gpu, units_.GetUnit(32));
    EXPECT_EQ(NameOf(gpu), "GPU");
    EXPECT_EQ(gpu->GetId(), Tessal::MakeUnitId(32 / smt, 0));
    EXPECT_EQ(last->descriptor->coreIndex, 31 / smt) << "the GPU's descriptor did not overwrite a core's";

    Tessal::ComputeAffinityMasks(units_);
    EXPECT_EQ(Tessal::g_CpuUnitsMask, 0xFFFFFFFFu);
    EXPECT_EQ(Tessal::g_AllUnitsMask, 0xFFFFFFFFu);
    EXPECT_EQ(Tessal::g_MainUnitMask, 0x1u);
  }
}

TEST_F(TessalUnits, CacheSizesFallBackToTheRuntimeAndThenToDefaults) {
  struct Case {
    const char* name;
    CacheInfo probe;
    uint32_t infoLine;
    int32_t infoL1, infoL2, infoL3;
    uint32_t line, l1, l2, l3;
  } cases[] = {
      {"nothing known", {}, 0, -1, -1, -1, 64, 16384, 262144, 0},
      {"runtime knows, third level is never taken from it", {}, 128, 48, 1280, 30720, 128, 48 * 1024, 1280 * 1024, 0},
      {"probe wins", {0, 0, 0, 32, 8, 64, 0, 512, 8, 64, 8192, 16, 64}, 128, 48, 1280, 30720, 64, 32 * 1024,
       512 * 1024, 8192 * 1024},
  };
  auto facts = Machine(2, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tolm::SystemInfo info{};
    info.cacheLineSize = c.infoLine;
    info.l1CacheKB = c.infoL1;
    info.l2CacheKB = c.infoL2;
    info.l3CacheKB = c.infoL3;
    units_.BuildFrom(*facts, c.probe, info, 0);
    EXPECT_EQ(units_.GetCacheLineSize(), c.line);
    EXPECT_EQ(units_.GetL1DataCacheSize(), c.l1);
    EXPECT_EQ(units_.GetL2CacheSize(), c.l2);
    EXPECT_EQ(units_.GetL3CacheSize(), c.l3);
  }
}

TEST_F(TessalUnits, IdLookUpsAndMaskVariants) {
  Build(*Machine(4, 2));
  EXPECT_EQ(units_.FindUnitIndex(Tessal::MakeUnitId(1, 1)), 3);
  EXPECT_EQ(units_.FindUnitIndex(Tessal::MakeUnitId(2, 0)), 4) << "the GPU unit's record";
  EXPECT_EQ(units_.FindUnitIndex(Tessal::MakeUnitId(0, 2)), -1);
  EXPECT_EQ(units_.FindUnitIndex(0xFFFF), -1);

  uint32_t mask = 0;
  units_.AddUnitToMask(&mask, Tessal::MakeUnitId(1, 0));
  units_.AddUnitToMask(&mask, Tessal::MakeUnitId(0, 1));
  EXPECT_EQ(mask, 0x6u);
  units_.AddUnitToMask(&mask, Tessal::MakeUnitId(9, 9));
  EXPECT_EQ(mask, 0x80000006u) << "a missing id lands on bit 31";
  units_.RemoveUnitFromMask(&mask, Tessal::MakeUnitId(1, 0));
  EXPECT_EQ(mask, 0x80000002u);
  units_.RemoveUnitFromMask(&mask, Tessal::MakeUnitId(9, 9));
  EXPECT_EQ(mask, 0x2u);

  // The free look-ups read the published table only.
  EXPECT_EQ(Tessal::FindUnitIndex(Tessal::MakeUnitId(1, 1)), -1);
  Tessal::PublishExecutionUnits(&units_);
  EXPECT_EQ(Tessal::GetExecutionUnits(), &units_);
  EXPECT_EQ(Tessal::FindUnitIndex(Tessal::MakeUnitId(1, 1)), 3);
  mask = 0;
  Tessal::AddUnitToMask(&mask, Tessal::MakeUnitId(1, 1));
  Tessal::AddUnitToMask(&mask, Tessal::MakeUnitId(7, 0));
  EXPECT_EQ(mask, 0x80000008u);
  Tessal::RemoveUnitFromMask(&mask, Tessal::MakeUnitId(1, 1));
  EXPECT_EQ(mask, 0x80000000u);

  // Shutdown releases the names and withdraws the table.
  units_.ReleaseNames();
  EXPECT_EQ(Tessal::GetExecutionUnits(), nullptr);
  EXPECT_EQ(units_.GetCpuUnit(0)->name.GetSharedBuffer(), nullptr);
  EXPECT_EQ(units_.GetGpuUnit(0)->name.GetSharedBuffer(), nullptr);
}

TEST_F(TessalUnits, QueueMasksMatchOnTheirCpuBits) {
  Build(*Machine(2, 1));
  Tessal::ComputeAffinityMasks(units_);
  struct Case {
    uint32_t queue, wanted;
    bool match;
  } cases[] = {
      {0x3, 0x3, true},
      {0x3, 0x1003, true},   // bits outside the CPU units do not tell queues apart
      {0x1003, 0x3, true},
      {0x3, 0x1, false},
      {0x1000, 0x2000, true},  // no CPU bit on either side
      {0x1000, 0x1001, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Tessal::MasksMatch(c.queue, c.wanted), c.match) << std::hex << c.queue << " " << c.wanted;

  Tessal::ClearAffinityMasks();
  EXPECT_EQ(Tessal::g_CpuUnitsMask | Tessal::g_AllUnitsMask | Tessal::g_MainUnitMask | Tessal::g_SpuUnitsMask, 0u);
}

TEST_F(TessalUnits, BuildOnThisMachine) {
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
  const uint32_t allowed = static_cast<uint32_t>(CPU_COUNT(&set));

  units_.Build(0);
  EXPECT_EQ(Tessal::GetExecutionUnits(), &units_);
  EXPECT_EQ(units_.GetCpuUnitCount(), allowed < 32 ? allowed : 32u);
  EXPECT_EQ(units_.GetThreadsPerCore() * units_.GetCoreCount(), allowed);
  for (uint32_t i = 0; i < units_.GetCpuUnitCount(); ++i) {
    const ExecutionUnit* unit = units_.GetCpuUnit(i);
    EXPECT_EQ(NameOf(unit), UnitName(unit->GetCoreIndex(), unit->GetThreadIndex()));
    ASSERT_GE(unit->processor, 0);
    EXPECT_TRUE(CPU_ISSET(unit->processor, &set)) << unit->processor;
  }
  EXPECT_GT(units_.GetCacheLineSize(), 0u);
  EXPECT_GT(units_.GetL1DataCacheSize(), 0u);
  EXPECT_GT(units_.GetL2CacheSize(), 0u);

  Tessal::ComputeAffinityMasks(units_);
  EXPECT_EQ(Tessal::g_MainUnitMask, 0x1u);
  EXPECT_NE(Tessal::g_CpuUnitsMask & 1u, 0u);
  units_.ReleaseNames();
  EXPECT_EQ(Tessal::GetExecutionUnits(), nullptr);
}

}  // namespace
