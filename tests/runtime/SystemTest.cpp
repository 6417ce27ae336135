#include "runtime/tolm/system/System.h"

#include <gtest/gtest.h>

#include <vector>

#include "runtime/tolm/memory/Allocator.h"
#include "runtime/tolm/files/AsynchFront.h"
#include "runtime/tolm/files/DeviceManager.h"
#include "runtime/tolm/files/DiskDevice.h"
#include "runtime/tolm/network/HostAddress.h"
#include "runtime/tolm/logging/LoggerStream.h"
#include "runtime/tolm/logging/LoggerWriter.h"
#include "runtime/tolm/memory/MemoryDebugger.h"
#include "runtime/tolm/logging/MemoryLogger.h"
#include "runtime/tolm/math/Random.h"
#include "runtime/tolm/threads/ThreadRegistry.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/memory/PageMap.h"
#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/memory/SystemPageSource.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace SystemTestFile {

// A decorator that remembers the markers it sees.
class MarkerLink final : public Tolm::MemoryInterface {
 public:
  void Marker(const char* name) override {
    last = name;
    Tolm::MemoryInterface::Marker(name);
  }
  const char* last = nullptr;
};

class SystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Tolm::IsStarted()) GTEST_SKIP() << "runtime already started in this process";
  }
};

TEST_F(SystemTest, DownStateAnswersEmpty) {
  EXPECT_FALSE(Tolm::IsStarted());
  EXPECT_EQ(Tolm::GetRunningCode(), 0u);
  EXPECT_EQ(Tolm::GetStartUpMemory(), 0u);
  EXPECT_EQ(Tolm::GetSystemAnchor(), nullptr);
  EXPECT_EQ(Tolm::GetMemoryInterfaceChain(), nullptr);
  EXPECT_EQ(Tolm::GetPageMap(), nullptr);
  EXPECT_EQ(Tolm::GetSystemPageSource(), nullptr);
  EXPECT_STREQ(Tolm::GetVersion(), "3.10.01");
}

TEST_F(SystemTest, StartUpPublishesTheServicesAndShutdownWithdrawsThem) {
  Tolm::StartUp();
  EXPECT_TRUE(Tolm::IsStarted());
  EXPECT_EQ(Tolm::GetRunningCode(), 56022u);
  EXPECT_NE(Tolm::GetSystemAnchor(), nullptr);
  Tolm::MemoryInterfaceChain* chain = Tolm::GetMemoryInterfaceChain();
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(Tolm::GetMemoryInterface(), chain->GetDefault());  // no decorator linked yet
  Tolm::PageMap* map = Tolm::GetPageMap();
  ASSERT_NE(map, nullptr);
  EXPECT_NE(Tolm::GetSystemPageSource(), nullptr);
  EXPECT_EQ(map->GetDefaultId(), Tolm::kUnregisteredAllocatorId);  // unowned pages have no owner
  Tolm::Allocator* heap = Tolm::GetMainHeap();
  ASSERT_NE(heap, nullptr);
  EXPECT_STREQ(heap->GetName(), "Tolm DL Malloc");
  EXPECT_STREQ(heap->GetVersion(), "2.83");
  EXPECT_EQ(map->GetAllocator(heap->GetId()), heap);
  EXPECT_EQ(heap->GetPageSource(), Tolm::GetSystemPageSource());
  EXPECT_EQ(Tolm::GetStartUpMemory(), map->GetTotalBytes());  // nothing has allocated since
  EXPECT_NE(Tolm::g_SettingsChangeHook, nullptr);

  Tolm::Shutdown();
  EXPECT_FALSE(Tolm::IsStarted());
  EXPECT_EQ(Tolm::GetRunningCode(), 0u);
  EXPECT_EQ(Tolm::GetStartUpMemory(), 0u);
  EXPECT_EQ(Tolm::GetMemoryInterfaceChain(), nullptr);
  EXPECT_EQ(Tolm::GetMemoryInterface(), nullptr);
  EXPECT_EQ(Tolm::GetPageMap(), nullptr);
  EXPECT_EQ(Tolm::GetMainHeap(), nullptr);
  EXPECT_EQ(Tolm::g_SettingsChangeHook, nullptr);
}

TEST_F(SystemTest, NestedStartUpOnlyCounts) {
  Tolm::StartUp();
  Tolm::PageMap* map = Tolm::GetPageMap();
  const void* anchor = Tolm::GetSystemAnchor();
  Tolm::StartUp();
  EXPECT_EQ(Tolm::GetPageMap(), map);
  EXPECT_EQ(Tolm::GetSystemAnchor(), anchor);
  Tolm::Shutdown();
  EXPECT_TRUE(Tolm::IsStarted());
  EXPECT_EQ(Tolm::GetPageMap(), map);
  Tolm::Shutdown();
  EXPECT_FALSE(Tolm::IsStarted());
}

TEST_F(SystemTest, UnmatchedShutdownDoesNotUnbalanceTheCount) {
  Tolm::ClearLastError();
  Tolm::Shutdown();
  EXPECT_EQ(Tolm::GetLastError(), Tolm::NotInitialized);
  Tolm::StartUp();
  EXPECT_TRUE(Tolm::IsStarted());
  Tolm::Shutdown();
  EXPECT_FALSE(Tolm::IsStarted());
}

TEST_F(SystemTest, ShutdownSendsItsMarkerThroughTheChain) {
  Tolm::StartUp();
  MarkerLink link;
  ASSERT_TRUE(Tolm::GetMemoryInterfaceChain()->Attach(&link));
  Tolm::Shutdown();
  ASSERT_NE(link.last, nullptr);
  EXPECT_STREQ(link.last, "TolmShutdown");
  EXPECT_EQ(link.GetOwner(), nullptr);  // the chain let go of it
}

// Every service the system object publishes, in construction order.
std::vector<const void*> PublishedServices() {
  return {Tolm::GetLogStreamList(),     Tolm::GetRandomService(),    Tolm::GetMemoryInterfaceChain(),
          Tolm::GetSystemPageSource(),  Tolm::GetMemoryLogger(),     Tolm::GetPageMap(),
          Tolm::GetThreadRegistry(),    Tolm::GetFileSystem(),       Tolm::GetThreadContext(),
          Tolm::GetMemoryDebugger(),    Tolm::GetMemoryLoggingInterface(), Tolm::GetMainHeap(),
          Tolm::GetLoggerWriter(),      Tolm::GetSocketService(),    Tolm::GetAsynchFileFront(),
          Tolm::GetDiskDevice()};
}

TEST_F(SystemTest, ASecondStartUpAfterShutdownBuildsEveryServiceAgain) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Tolm::StartUp();
    const std::vector<const void*> services = PublishedServices();
    for (size_t i = 0; i < services.size(); ++i) EXPECT_NE(services[i], nullptr) << "service " << i;
    void* block = Tolm::MemAlloc(100);
    ASSERT_NE(block, nullptr);
    Tolm::MemFree(block);
    Tolm::Shutdown();
    const std::vector<const void*> after = PublishedServices();
    for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i], nullptr) << "service " << i;
  }
}

}  // namespace SystemTestFile
