#include "runtime/tolm/files/AsynchFront.h"

#include <atomic>

#include "runtime/tolm/files/AsynchDevice.h"
#include "runtime/tolm/files/DeviceManager.h"
#include "runtime/tolm/system/Settings.h"

namespace Tolm {

namespace {
std::atomic<AsynchFileFront*> g_front{nullptr};
}  // namespace

AsynchFileFront* GetAsynchFileFront() { return g_front.load(std::memory_order_acquire); }
void PublishAsynchFileFront(AsynchFileFront* front) { g_front.store(front, std::memory_order_release); }

AsynchDeviceBase* AsynchFileFront::Resolve(const char* path, char* expanded, uint32_t* prefixLength) {
  if (!path) {
    SetLastError(BadParameter);
    return nullptr;
  }
  FileSystem* fs = GetFileSystem();
  if (!fs) {
    SetLastError(NotInitialized);
    return nullptr;
  }
  if (!fs->ExpandAliases(path, expanded, kMaxPathLength)) return nullptr;
  Device* device = fs->FindDevice(expanded, prefixLength, OpenMode::Read);
  fs->TakeCapabilityMismatch();
  // Only a device of the asynchronous kind will do, whatever else could read the path.
  auto* asynch = device && device->IsAsynch() ? dynamic_cast<AsynchDeviceBase*>(device) : nullptr;
  if (!asynch) {
    SetLastError(DeviceNotFound);
    return nullptr;
  }
  if (const char separator = asynch->GetSeparator())
    for (char* p = expanded; *p; ++p)
      if ((*p == '/' || *p == '\\') && *p != separator) *p = separator;
  return asynch;
}

AsynchDeviceBase* AsynchFileFront::FindDevice(const char* path) {
  char expanded[kMaxPathLength];
  uint32_t prefix = 0;
  return Resolve(path, expanded, &prefix);
}

AsynchFile* AsynchFileFront::Open(const char* path) {
  char expanded[kMaxPathLength];
  uint32_t prefix = 0;
  AsynchDeviceBase* device = Resolve(path, expanded, &prefix);
  if (!device) return nullptr;
  return static_cast<AsynchFile*>(
      device->Open(expanded, prefix, OpenMode::Read | OpenMode::Binary | OpenMode::RandomAccess));
}

void AsynchFileFront::Close(AsynchFile* file) {
  if (!file) {
    SetLastError(BadParameter);
    return;
  }
  file->GetOwner()->Close(file);
}

}  // namespace Tolm
