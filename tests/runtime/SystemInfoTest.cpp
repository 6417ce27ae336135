#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "runtime/tolm/system/SystemInfo.h"
#include "tests/common/TempFolder.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace SystemInfoTestFile {

namespace Cpu = Tolm::Cpu;
using Cpu::Registers;

// Registers of leaf 0 that spell a 12-character vendor text (EBX, EDX, ECX).
Registers VendorLeaf(const char* text) {
  Registers r;
  uint32_t words[3] = {};
  for (int i = 0; i < 12; ++i) words[i / 4] |= static_cast<uint32_t>(static_cast<uint8_t>(text[i])) << (8 * (i % 4));
  r.eax = 2;
  r.ebx = words[0];
  r.edx = words[1];
  r.ecx = words[2];
  return r;
}

// A cpuid fed with fixed answers; leaf 2 may answer a different round on each read. Records what was asked.
class FakeCpuId final : public Cpu::CpuIdSource {
 public:
  bool Query(uint32_t leaf, Registers* out) override {
    asked.push_back(leaf);
    if (leaf == 2 && !cacheRounds.empty()) {
      if (cacheRoundsRead >= cacheRounds.size()) return false;
      *out = cacheRounds[cacheRoundsRead++];
      return true;
    }
    auto it = leaves.find(leaf);
    if (it == leaves.end()) return false;
    *out = it->second;
    return true;
  }

  bool Asked(uint32_t leaf) const {
    for (uint32_t l : asked) {
      if (l == leaf) return true;
    }
    return false;
  }

  std::map<uint32_t, Registers> leaves;
  std::vector<Registers> cacheRounds;
  size_t cacheRoundsRead = 0;
  std::vector<uint32_t> asked;
};

FakeCpuId MakeCpu(const char* vendor, uint32_t family, uint32_t model) {
  FakeCpuId cpu;
  cpu.leaves[0] = VendorLeaf(vendor);
  Registers leaf1;
  leaf1.eax = (family << 8) | (model << 4) | 3;
  cpu.leaves[1] = leaf1;
  return cpu;
}

TEST(SystemInfoTest, VendorTextsMapToCodesInTableOrder) {
  struct Case {
    const char* text;
    uint32_t code;
  };
  const Case cases[] = {
      {"GenuineIntel", 1}, {"UMC UMC UMC ", 3}, {"AuthenticAMD", 0}, {"AMD ISBETTER", 0},
      {"CyrixInstead", 4}, {"NexGenDriven", 5}, {"CentaurHauls", 6}, {"RiseRiseRise", 7},
      {"GenuineTMx86", 8}, {"TransmetaCPU", 8}, {"Geode By NSC", 2}, {"HygonGenuine", 9},
      {"GenuineIntelX", 9}, {"genuineintel", 9}, {"GenuineInte", 9}, {"", 9},
  };
  for (const Case& c : cases) EXPECT_EQ(Cpu::VendorCodeFromText(c.text), c.code) << '"' << c.text << '"';
  EXPECT_EQ(Cpu::VendorCodeFromText(nullptr), 9u);

  char text[13];
  Cpu::VendorTextFromRegisters(VendorLeaf("CentaurHauls"), text);
  EXPECT_STREQ(text, "CentaurHauls");
  Registers intel;
  intel.ebx = 0x756e6547;  // "Genu"
  intel.edx = 0x49656e69;  // "ineI"
  intel.ecx = 0x6c65746e;  // "ntel"
  Cpu::VendorTextFromRegisters(intel, text);
  EXPECT_STREQ(text, "GenuineIntel");
}

TEST(SystemInfoTest, ExtendedLeafAvailabilityByVendorFamilyAndModel) {
  struct Case {
    uint32_t vendor, family, model;
    bool available;
  };
  const Case cases[] = {
      {0, 4, 15, false}, {0, 5, 5, false}, {0, 5, 6, true},  {0, 6, 0, true},
      {4, 4, 9, false},  {4, 5, 3, false}, {4, 5, 4, true},  {4, 6, 4, false}, {4, 6, 5, true}, {4, 7, 0, true},
      {6, 4, 9, false},  {6, 5, 7, false}, {6, 5, 8, true},  {6, 6, 0, true},
      {8, 4, 9, false},  {8, 5, 0, true},
      {1, 6, 15, false}, {1, 14, 0, false}, {1, 15, 0, true},
      {2, 0, 0, true},   {3, 0, 0, true},  {5, 0, 0, true},  {7, 0, 0, true},  {9, 0, 0, true},
  };
  for (const Case& c : cases) {
    FakeCpuId cpu;
    Registers top;
    top.eax = 0x80000008;
    cpu.leaves[0x80000000] = top;
    EXPECT_EQ(Cpu::ExtendedLeafAvailable(cpu, c.vendor, c.family, c.model, 0x80000005), c.available)
        << "vendor " << c.vendor << " family " << c.family << " model " << c.model;
    // A refused processor is never asked.
    EXPECT_EQ(cpu.Asked(0x80000000), c.available);
  }

  FakeCpuId cpu;
  Registers top;
  top.eax = 0x80000005;
  cpu.leaves[0x80000000] = top;
  EXPECT_TRUE(Cpu::ExtendedLeafAvailable(cpu, 0, 6, 0, 0x80000005));
  EXPECT_FALSE(Cpu::ExtendedLeafAvailable(cpu, 0, 6, 0, 0x80000006));
  FakeCpuId silent;
  EXPECT_FALSE(Cpu::ExtendedLeafAvailable(silent, 0, 6, 0, 0x80000005));
}

// One leaf-2 round holding the given descriptors in order (at most 15), the rest 0x00.
Registers Round(const std::vector<uint8_t>& descriptors, uint8_t count = 1) {
  uint8_t bytes[15] = {};
  for (size_t n = 0; n < descriptors.size() && n < 15; ++n) bytes[n] = descriptors[n];
  Registers r;
  r.eax = count;
  for (int b = 0; b < 3; ++b) r.eax |= static_cast<uint32_t>(bytes[b]) << (8 * (b + 1));
  uint32_t* words[3] = {&r.ebx, &r.ecx, &r.edx};
  for (int w = 0; w < 3; ++w) {
    for (int b = 0; b < 4; ++b) *words[w] |= static_cast<uint32_t>(bytes[3 + w * 4 + b]) << (8 * b);
  }
  return r;
}

struct Sizes {
  int32_t l1 = 0, l2 = 0, l3 = 0;
  bool ok = false;
};

Sizes Decode(const std::vector<Registers>& rounds) {
  Sizes s;
  s.ok = Cpu::DecodeCacheDescriptors(rounds.data(), static_cast<uint32_t>(rounds.size()), &s.l1, &s.l2, &s.l3);
  return s;
}

TEST(SystemInfoTest, EveryDescriptorByteDecodesAsTheTableSays) {
  enum Target { L1I, L1D, Trace, L2, L3, None };
  struct Entry {
    std::vector<uint8_t> codes;
    Target target;
    int32_t kb;
  };
  const Entry table[] = {
      {{0x06}, L1I, 8},
      {{0x08, 0x15, 0x77}, L1I, 16},
      {{0x0A, 0x66}, L1D, 8},
      {{0x0C, 0x10, 0x67}, L1D, 16},
      {{0x68}, L1D, 32},
      {{0x70}, Trace, 12},
      {{0x71}, Trace, 16},
      {{0x72}, Trace, 32},
      {{0x1A}, L2, 96},
      {{0x39, 0x41, 0x79, 0x81}, L2, 128},
      {{0x3C, 0x42, 0x7A, 0x7E, 0x82}, L2, 256},
      {{0x43, 0x7B, 0x83}, L2, 512},
      {{0x44, 0x7C, 0x84}, L2, 1024},
      {{0x45, 0x7D, 0x85}, L2, 2048},
      {{0x40}, L2, 0},
      {{0x22}, L3, 512},
      {{0x23}, L3, 1024},
      {{0x25, 0x88}, L3, 2048},
      {{0x29, 0x89}, L3, 4096},
      {{0x8A}, L3, 8192},
      {{0x8D}, L3, 3072},
      {{0x00, 0x01, 0x02, 0x03, 0x04, 0x50, 0x51, 0x52, 0x5B, 0x5C, 0x5D, 0x90, 0x96, 0x9B}, None, 0},
  };
  bool listed[256] = {};
  for (const Entry& e : table) {
    for (uint8_t code : e.codes) {
      listed[code] = true;
      const Sizes s = Decode({Round({code})});
      ASSERT_TRUE(s.ok) << std::hex << int(code);
      // A lone L1 part (instruction, data or trace cache) is the L1 size.
      const bool l1 = e.target == L1I || e.target == L1D || e.target == Trace;
      EXPECT_EQ(s.l1, l1 ? e.kb : -1) << std::hex << int(code);
      EXPECT_EQ(s.l2, e.target == L2 ? e.kb : -1) << std::hex << int(code);
      EXPECT_EQ(s.l3, e.target == L3 ? e.kb : -1) << std::hex << int(code);
    }
  }
  for (int code = 0; code < 256; ++code) {
    if (listed[code]) continue;
    const Sizes s = Decode({Round({0x43, static_cast<uint8_t>(code), 0x29})});
    EXPECT_FALSE(s.ok) << std::hex << code;
    EXPECT_EQ(s.l1, -1);
    EXPECT_EQ(s.l2, -1) << "sizes found before an unlisted descriptor are dropped";
    EXPECT_EQ(s.l3, -1);
  }
}

TEST(SystemInfoTest, DescriptorsRaiseRunningValuesAndCombineL1) {
  struct Case {
    std::vector<Registers> rounds;
    int32_t l1, l2, l3;
  };
  const Case cases[] = {
      {{Round({0x06, 0x0C})}, 24, -1, -1},             // instruction + data
      {{Round({0x06, 0x72})}, 8, -1, -1},              // the trace cache only stands in for a missing L1
      {{Round({0x72, 0x70})}, 32, -1, -1},             // raised, never lowered
      {{Round({0x43, 0x41})}, -1, 512, -1},
      {{Round({0x40, 0x41})}, -1, 128, -1},
      {{Round({0x77, 0x68, 0x0A, 0x08})}, 48, -1, -1},
      {{Round({0x66, 0x5B, 0x50, 0x00, 0x70, 0x7A})}, 8, 256, -1},
      {{Round({0x0C}, 2), Round({0x44, 0x8D}, 2)}, 16, 1024, 3072},  // several rounds
      {{}, -1, -1, -1},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Sizes s = Decode(cases[i].rounds);
    EXPECT_TRUE(s.ok) << "case " << i;
    EXPECT_EQ(s.l1, cases[i].l1) << "case " << i;
    EXPECT_EQ(s.l2, cases[i].l2) << "case " << i;
    EXPECT_EQ(s.l3, cases[i].l3) << "case " << i;
  }

  // All fifteen descriptor positions are decoded; EAX byte 0 is the round count, not a descriptor.
  for (int position = 0; position < 15; ++position) {
    std::vector<uint8_t> bytes(15, 0x00);
    bytes[position] = 0x2C;
    EXPECT_FALSE(Decode({Round(bytes)}).ok) << "position " << position;
  }
  Registers countIsUnlisted = Round({0x41});
  countIsUnlisted.eax = (countIsUnlisted.eax & ~0xFFu) | 0x2C;
  EXPECT_TRUE(Decode({countIsUnlisted}).ok);
}

TEST(SystemInfoTest, DetectReadsExtendedLeavesWhenAvailable) {
  // Intel family 15: the extended leaves give L1 and L2, and the descriptor leaf is not read.
  FakeCpuId cpu = MakeCpu("GenuineIntel", 15, 2);
  cpu.leaves[0x80000000].eax = 0x80000008;
  cpu.leaves[0x80000005].ecx = 16u << 24;
  cpu.leaves[0x80000005].edx = 12u << 24;
  cpu.leaves[0x80000006].ecx = 512u << 16;
  cpu.leaves[1].ebx = 8u << 8;
  cpu.leaves[1].edx = 1u << 19;
  Tolm::SystemInfo info;
  Cpu::Detect(cpu, &info);
  EXPECT_EQ(info.cpuVendor, Tolm::kVendorIntel);
  EXPECT_EQ(info.cpuFamily, 15u);
  EXPECT_EQ(info.cpuModel, 2u);
  EXPECT_TRUE(cpu.Asked(0x80000005));
  EXPECT_FALSE(cpu.Asked(2));
  EXPECT_EQ(info.l1CacheKB, 28);
  EXPECT_EQ(info.l2CacheKB, 512);
  EXPECT_EQ(info.l3CacheKB, -1);
  EXPECT_EQ(info.cacheLineSize, 64u);
}

TEST(SystemInfoTest, DetectFallsBackToDescriptorsForOlderIntel) {
  // Intel family 6: no extended leaves; two descriptor rounds.
  FakeCpuId cpu = MakeCpu("GenuineIntel", 6, 8);
  cpu.leaves[0x80000000].eax = 0x80000008;
  cpu.leaves[0x80000005].ecx = 16u << 24;
  cpu.cacheRounds = {Round({0x5B, 0x0C, 0x08}, 2), Round({0x7C, 0x29}, 2)};
  Tolm::SystemInfo info;
  Cpu::Detect(cpu, &info);
  EXPECT_EQ(info.cpuFamily, 6u);
  EXPECT_EQ(info.cpuModel, 8u);
  EXPECT_FALSE(cpu.Asked(0x80000005));
  EXPECT_EQ(cpu.cacheRoundsRead, 2u);
  EXPECT_EQ(info.l1CacheKB, 32);
  EXPECT_EQ(info.l2CacheKB, 1024);
  EXPECT_EQ(info.l3CacheKB, 4096);
  EXPECT_EQ(info.cacheLineSize, 0u);  // no CLFLUSH line size reported

  // An unlisted descriptor leaves every size unknown.
  FakeCpuId odd = MakeCpu("GenuineIntel", 6, 8);
  odd.cacheRounds = {Round({0x0C, 0x2C, 0x43})};
  Tolm::SystemInfo oddInfo;
  Cpu::Detect(odd, &oddInfo);
  EXPECT_EQ(oddInfo.l1CacheKB, -1);
  EXPECT_EQ(oddInfo.l2CacheKB, -1);
  EXPECT_EQ(oddInfo.l3CacheKB, -1);

  // A round that cannot be read stores nothing either.
  FakeCpuId short_ = MakeCpu("GenuineIntel", 6, 8);
  short_.cacheRounds = {Round({0x0C}, 3), Round({0x43}, 3)};
  Tolm::SystemInfo shortInfo;
  Cpu::Detect(short_, &shortInfo);
  EXPECT_EQ(shortInfo.l1CacheKB, -1);
  EXPECT_EQ(shortInfo.l2CacheKB, -1);
}

TEST(SystemInfoTest, DetectWithoutCpuIdIsUnknown) {
  FakeCpuId none;
  Tolm::SystemInfo info;
  info.cpuFamily = 5;
  info.cacheLineSize = 32;
  Cpu::Detect(none, &info);
  EXPECT_EQ(info.cpuVendor, Tolm::kVendorUnknown);
  EXPECT_EQ(info.cpuFamily, 0u);
  EXPECT_EQ(info.cpuModel, 0u);
  EXPECT_EQ(info.cacheLineSize, 0u);
  EXPECT_EQ(info.l1CacheKB, -1);
  EXPECT_EQ(info.l2CacheKB, -1);
  EXPECT_EQ(info.l3CacheKB, -1);
}

class SystemInfoTestCacheFolder : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder_.Ok()); }
  void AddIndex(int index, const char* level, const char* type, const char* size, const char* line) {
    const std::string dir = root_ + "/index" + std::to_string(index);
    mkdir(dir.c_str(), 0700);
    Write(dir + "/level", level);
    Write(dir + "/type", type);
    Write(dir + "/size", size);
    if (line != nullptr) Write(dir + "/coherency_line_size", line);
  }
  void Write(const std::string& path, const char* text) {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "%s\n", text);
    std::fclose(f);
  }

  TempFolder folder_{"tolm-cache"};
  const std::string& root_ = folder_.Path();
};

TEST_F(SystemInfoTestCacheFolder, SumsL1PartsAndReadsLineSize) {
  AddIndex(0, "1", "Data", "48K", "64");
  AddIndex(1, "1", "Instruction", "32K", "64");
  AddIndex(2, "2", "Unified", "2048K", "64");
  AddIndex(3, "3", "Unified", "32M", "64");
  int32_t l1 = 0, l2 = 0, l3 = 0;
  uint32_t line = 0;
  ASSERT_TRUE(Cpu::ReadCacheFolder(root_.c_str(), &l1, &l2, &l3, &line));
  EXPECT_EQ(l1, 80);
  EXPECT_EQ(l2, 2048);
  EXPECT_EQ(l3, 32768);
  EXPECT_EQ(line, 64u);
}

TEST_F(SystemInfoTestCacheFolder, MissingOrPartialFoldersLeaveUnknowns) {
  int32_t l1 = 0, l2 = 0, l3 = 0;
  uint32_t line = 7;
  EXPECT_FALSE(Cpu::ReadCacheFolder(root_.c_str(), &l1, &l2, &l3, &line));
  EXPECT_EQ(l1, -1);
  EXPECT_EQ(l2, -1);
  EXPECT_EQ(l3, -1);
  EXPECT_EQ(line, 0u);
  EXPECT_FALSE(Cpu::ReadCacheFolder((root_ + "/absent").c_str(), &l1, &l2, &l3, &line));

  AddIndex(0, "2", "Unified", "garbage", nullptr);
  AddIndex(2, "2", "Unified", "512K", nullptr);  // index1 missing: later entries still count
  ASSERT_TRUE(Cpu::ReadCacheFolder(root_.c_str(), &l1, &l2, &l3, &line));
  EXPECT_EQ(l1, -1);
  EXPECT_EQ(l2, 512);
  EXPECT_EQ(l3, -1);
  EXPECT_EQ(line, 0u);
}

TEST_F(SystemInfoTestCacheFolder, KernelFileReaderTerminatesAndTruncates) {
  Write(root_ + "/online", "0-3");  // written with its newline
  Write(root_ + "/long", "0123456789");
  const std::string empty = root_ + "/empty";
  std::fclose(std::fopen(empty.c_str(), "w"));

  char text[8];
  std::memset(text, 'x', sizeof(text));
  ASSERT_TRUE(Tolm::ReadKernelFile((root_ + "/online").c_str(), text, sizeof(text)));
  EXPECT_STREQ(text, "0-3\n");
  ASSERT_TRUE(Tolm::ReadKernelFile((root_ + "/long").c_str(), text, sizeof(text)));
  EXPECT_STREQ(text, "0123456");  // size - 1 bytes, terminated

  std::memset(text, 'x', sizeof(text));
  EXPECT_FALSE(Tolm::ReadKernelFile(empty.c_str(), text, sizeof(text)));
  EXPECT_STREQ(text, "");
  std::memset(text, 'x', sizeof(text));
  EXPECT_FALSE(Tolm::ReadKernelFile((root_ + "/absent").c_str(), text, sizeof(text)));
  EXPECT_STREQ(text, "");
  EXPECT_FALSE(Tolm::ReadKernelFile((root_ + "/online").c_str(), text, 0));  // no room even for the NUL
  EXPECT_EQ(text[0], '\0');
  EXPECT_FALSE(Tolm::ReadKernelFile(nullptr, text, sizeof(text)));
}

// One table serves the system information and the scheduler's probe: the sizes the short list
// knows must be those of the full entries, and the entries outside it still carry their sizes.
TEST(SystemInfoTest, ShortListIsASubsetOfTheFullDescriptorTable) {
  uint32_t listed = 0, sizedButUnlisted = 0;
  for (int code = 0; code < 256; ++code) {
    const Cpu::CacheDescriptor& d = Cpu::GetCacheDescriptor(static_cast<uint8_t>(code));
    if (d.listed) ++listed;
    if (!d.listed && d.level != Cpu::CacheLevel::None) ++sizedButUnlisted;
    if (d.level == Cpu::CacheLevel::None) {
      EXPECT_EQ(d.kilobytes, 0u) << std::hex << code;
    }
  }
  EXPECT_EQ(listed, 55u);
  EXPECT_EQ(sizedButUnlisted, 21u);
  const Cpu::CacheDescriptor& d2c = Cpu::GetCacheDescriptor(0x2C);
  EXPECT_FALSE(d2c.listed);
  EXPECT_EQ(d2c.level, Cpu::CacheLevel::Data);
  EXPECT_EQ(d2c.kilobytes, 32u);
  EXPECT_EQ(d2c.ways, 8u);
  EXPECT_EQ(d2c.lineBytes, 64u);
}

TEST(SystemInfoTest, ProcessRecordDescribesThisMachine) {
  const Tolm::SystemInfo* info = Tolm::GetSystemInfo();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(Tolm::GetSystemInfo(), info);
  EXPECT_GE(info->processorCount, 1u);
  EXPECT_EQ(info->usableProcessorCount, info->processorCount);
  EXPECT_LE(info->processorCount, static_cast<uint32_t>(sysconf(_SC_NPROCESSORS_CONF)));
  EXPECT_EQ(info->allocationGranularity, 65536u);
  EXPECT_LT(info->lowestAddress, info->highestAddress);
  EXPECT_EQ(info->addressSpaceSize, info->highestAddress - info->lowestAddress);
  // Something this process maps lies inside the application range.
  const uintptr_t here = reinterpret_cast<uintptr_t>(&info);
  EXPECT_GE(here, info->lowestAddress);
  EXPECT_LE(here, info->highestAddress);
  EXPECT_LE(info->cpuFamily, 15u);
  EXPECT_LE(info->cpuModel, 15u);
  EXPECT_LE(info->cpuVendor, static_cast<uint32_t>(Tolm::kVendorUnknown));
  static const char kDrives[] = {'\\', '\\', '\0', '/', '\0', '\0'};
  EXPECT_EQ(std::memcmp(info->driveList, kDrives, sizeof(kDrives)), 0);
#if defined(__x86_64__)
  Registers leaf0;
  ASSERT_TRUE(Cpu::NativeCpuId().Query(0, &leaf0));
  char text[13];
  Cpu::VendorTextFromRegisters(leaf0, text);
  EXPECT_EQ(info->cpuVendor, Cpu::VendorCodeFromText(text));
#endif
}

TEST(SystemInfoTest, FormatWritesReadableLinesAndTruncatesSafely) {
  Tolm::SystemInfo info;
  info.processorCount = info.usableProcessorCount = 4;
  info.cpuVendor = Tolm::kVendorAmd;
  info.cpuFamily = 15;
  info.cpuModel = 2;
  info.l1CacheKB = 64;
  info.l2CacheKB = 1024;
  info.l3CacheKB = -1;
  info.cacheLineSize = 64;
  info.allocationGranularity = 65536;
  info.lowestAddress = 0x10000;
  info.highestAddress = 0x7FFFFFFFEFFF;
  info.addressSpaceSize = info.highestAddress - info.lowestAddress;
  char text[512];
  const size_t length = Tolm::FormatSystemInfo(info, uint64_t{8} << 30, text, sizeof(text));
  EXPECT_EQ(length, std::strlen(text));
  EXPECT_STREQ(text,
               "Processors: 4 (4 usable)\n"
               "CPU: AMD, family 15, model 2\n"
               "Caches: L1 64 KB, L2 1024 KB, L3 unknown, line 64 bytes\n"
               "Memory: 8192 MB physical, application addresses 0x10000-0x7fffffffefff (131071 GB), "
               "allocation granularity 65536 bytes\n");

  char small[11];
  std::memset(small, 'x', sizeof(small));
  EXPECT_EQ(Tolm::FormatSystemInfo(info, uint64_t{8} << 30, small, sizeof(small)), length);
  EXPECT_STREQ(small, "Processors");
  EXPECT_EQ(Tolm::FormatSystemInfo(info, 0, nullptr, 0), length - std::strlen("8192 MB physical") +
                                                             std::strlen("physical size unknown"));

  info.cpuVendor = 42;
  info.cacheLineSize = 0;
  Tolm::FormatSystemInfo(info, 0, text, sizeof(text));
  EXPECT_NE(std::strstr(text, "CPU: unknown, family 15"), nullptr);
  EXPECT_NE(std::strstr(text, "line unknown"), nullptr);

  char live[512];
  const size_t liveLength = Tolm::FormatSystemInfo(live, sizeof(live));
  EXPECT_LT(liveLength, sizeof(live));
  EXPECT_EQ(std::strncmp(live, "Processors: ", 12), 0);
  EXPECT_GT(Tolm::GetPhysicalMemoryBytes(), uint64_t{0});
}

}  // namespace SystemInfoTestFile
