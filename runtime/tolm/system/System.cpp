#include "runtime/tolm/system/System.h"

#include <cstdint>
#include <new>

#include "runtime/tolm/files/AsynchFront.h"
#include "runtime/tolm/memory/heaps/DLHeap283.h"
#include "runtime/tolm/logging/Debug.h"
#include "runtime/tolm/files/DeviceManager.h"
#include "runtime/tolm/files/DiskDevice.h"
#include "runtime/tolm/network/HostAddress.h"
#include "runtime/tolm/logging/LoggerStream.h"
#include "runtime/tolm/logging/LoggerWriter.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/memory/MemoryDebugger.h"
#include "runtime/tolm/logging/MemoryLogger.h"
#include "runtime/tolm/memory/PageMap.h"
#include "runtime/tolm/math/Random.h"
#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/memory/SystemPageSource.h"
#include "runtime/tolm/threads/ThreadRegistry.h"

namespace Tolm {

namespace {

const void* g_anchor = nullptr;

void EmptySettingsChangeHook() {}

// Each member publishes its service as soon as it is built, so every later member reaches it, and
// withdraws it again just before it goes.
struct AnchorMember {
  AnchorMember() { g_anchor = this; }
  ~AnchorMember() { g_anchor = nullptr; }
};

struct RandomMember {
  RandomService service;
  RandomMember() { PublishRandomService(&service); }
  ~RandomMember() { PublishRandomService(nullptr); }
};

// At shutdown every stream still listed is detached before the list goes.
struct LogStreamListMember {
  LogStreamList list;
  LogStreamListMember() { PublishLogStreamList(&list); }
  ~LogStreamListMember() {
    list.Clear();
    PublishLogStreamList(nullptr);
  }
};

struct ChainMember {
  MemoryInterfaceChain chain;
  ChainMember() { PublishMemoryInterfaceChain(&chain); }
  ~ChainMember() { PublishMemoryInterfaceChain(nullptr); }
};

struct PageSourceMember {
  SystemPageSource source;
  PageSourceMember() { PublishSystemPageSource(&source); }
  ~PageSourceMember() { PublishSystemPageSource(nullptr); }
};

struct PageMapMember {
  PageMap map;
  explicit PageMapMember(PageSource* leafSource) : map(leafSource) { PublishPageMap(&map); }
  ~PageMapMember() { PublishPageMap(nullptr); }
};

struct ThreadRegistryMember {
  ThreadRegistry registry;
  ThreadRegistryMember() { PublishThreadRegistry(&registry); }
  ~ThreadRegistryMember() { PublishThreadRegistry(nullptr); }
};

struct FileSystemMember {
  FileSystem fileSystem;
  FileSystemMember() { PublishFileSystem(&fileSystem); }
  ~FileSystemMember() { PublishFileSystem(nullptr); }
};

// Built and published always; in front of the chain only while memory debugging is on.
struct MemoryDebuggerMember {
  MemoryDebugger debugger;
  explicit MemoryDebuggerMember(MemoryInterfaceChain* chain) {
    PublishMemoryDebugger(&debugger);
    if (g_Settings.memoryDebugMode == kSwitchOn) chain->Attach(&debugger);
  }
  ~MemoryDebuggerMember() { PublishMemoryDebugger(nullptr); }
};

// Published before its header is written.
struct MemoryLoggerMember {
  MemoryLogger logger;
  MemoryLoggerMember() {
    PublishMemoryLogger(&logger);
    logger.Start();
  }
  ~MemoryLoggerMember() { PublishMemoryLogger(nullptr); }
};

// Linked in front of the chain only when memory logging is on; it unlinks itself when it goes.
// Built after the memory debugger, so with both on the chain reads: this decorator, the memory
// debugger, the default implementation.
struct MemoryLoggingMember {
  MemoryLoggingInterface decorator;
  MemoryLoggingMember(MemoryLogger* logger, MemoryInterfaceChain* chain) : decorator(logger) {
    PublishMemoryLoggingInterface(&decorator);
    if (g_Settings.memoryLoggingLevel == kSwitchOn) chain->Attach(&decorator);
  }
  ~MemoryLoggingMember() { PublishMemoryLoggingInterface(nullptr); }
};

// The heap of every allocation that names no other.
struct MainHeapMember {
  DLHeap283 heap;
  MainHeapMember(PageSource* source, PageMap* map) : heap(source, map) { PublishMainHeap(&heap); }
  ~MainHeapMember() { PublishMainHeap(nullptr); }
};

// Started at once; its destructor detaches the streams it still serves and stops it.
struct LoggerWriterMember {
  GenericLoggerWriter writer;
  LoggerWriterMember(LogStreamList* list, FileSystem* fileSystem, Allocator* heap) : writer(list, fileSystem, heap) {
    PublishLoggerWriter(&writer);
    writer.Start();
  }
  ~LoggerWriterMember() { PublishLoggerWriter(nullptr); }
};

// Started before it is published; stopped after it is withdrawn.
struct SocketServiceMember {
  SocketService service;
  SocketServiceMember() {
    service.Start();
    PublishSocketService(&service);
  }
  ~SocketServiceMember() {
    PublishSocketService(nullptr);
    service.Stop();
  }
};

// Registered (with the asynchronous device inside it), published, then the path aliases; at
// shutdown withdrawn before it unregisters the aliases and itself.
struct DiskDeviceMember {
  StartUpDiskDevice device;
  DiskDeviceMember(FileSystem* manager, Allocator* heap) : device(manager, heap) {
    PublishDiskDevice(&device);
    device.RegisterAliases();
  }
  ~DiskDeviceMember() { PublishDiskDevice(nullptr); }
};

struct AsynchFrontMember {
  AsynchFileFront front;
  AsynchFrontMember() { PublishAsynchFileFront(&front); }
  ~AsynchFrontMember() { PublishAsynchFileFront(nullptr); }
};

// Members are built in declaration order and destroyed in reverse.
class System {
 public:
  System();
  ~System();

  uint32_t m_startUpMemory = 0;
  AnchorMember m_anchor;
  LogStreamListMember m_logStreams;
  RandomMember m_random;
  ChainMember m_memory;
  PageSourceMember m_pageSource;
  MemoryLoggerMember m_memoryLogger;
  PageMapMember m_pageMap{&m_pageSource.source};
  ThreadRegistryMember m_threadRegistry;
  FileSystemMember m_fileSystem;
  // Publishes itself and puts the last error per thread until it goes.
  ThreadContext m_threadContext{&m_threadRegistry.registry};
  MemoryDebuggerMember m_memoryDebugger{&m_memory.chain};
  MemoryLoggingMember m_memoryLogging{&m_memoryLogger.logger, &m_memory.chain};
  MainHeapMember m_mainHeap{&m_pageSource.source, &m_pageMap.map};
  LoggerWriterMember m_loggerWriter{&m_logStreams.list, &m_fileSystem.fileSystem, &m_mainHeap.heap};
  SocketServiceMember m_socketService;
  AsynchFrontMember m_asynchFront;
  DiskDeviceMember m_diskDevice{&m_fileSystem.fileSystem, &m_mainHeap.heap};
};

System::System() {
  Debug::InstallDefaultAssertionHandler();
  g_SettingsChangeHook = &EmptySettingsChangeHook;
  const uint64_t inUse = m_pageMap.map.GetTotalBytes();
  m_startUpMemory = inUse > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(inUse);
  m_memory.chain.GetHead()->Marker("TolmStartUp-End");
}

System::~System() {
  m_memory.chain.GetHead()->Marker("TolmShutdown");
  m_logStreams.list.Clear();
  g_SettingsChangeHook = nullptr;
}

// The one system object lives in static storage, never on a heap.
alignas(System) unsigned char g_systemStorage[sizeof(System)];
System* g_system = nullptr;
uint32_t g_startUpCount = 0;

}  // namespace

void StartUp() {
  if (++g_startUpCount == 1) g_system = ::new (static_cast<void*>(g_systemStorage)) System();
}

void Shutdown() {
  if (g_startUpCount == 0) {
    SetLastError(NotInitialized);
    return;
  }
  if (--g_startUpCount == 0) {
    System* system = g_system;
    system->~System();
    g_system = nullptr;
  }
}

bool IsStarted() { return g_system != nullptr; }
uint32_t GetRunningCode() { return g_system ? kRunningCode : 0; }
const char* GetVersion() { return "3.10.01"; }
uint32_t GetStartUpMemory() { return g_system ? g_system->m_startUpMemory : 0; }
const void* GetSystemAnchor() { return g_anchor; }

}  // namespace Tolm
