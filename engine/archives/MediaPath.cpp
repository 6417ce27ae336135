#include "engine/archives/MediaPath.h"

#include <cstdio>
#include <cstring>

#include "runtime/tolm/files/DeviceManager.h"
#include "runtime/tolm/system/Settings.h"

Medium::Medium() = default;

Medium::~Medium() {
  listeners.Reset();
  lock.Destroy();
}

Tolm::Device* Medium::FindGameDevice() {
  Tolm::FileSystem* fs = Tolm::GetFileSystem();
  if (!fs) return nullptr;
  char expanded[Tolm::kMaxPathLength];
  if (!fs->ExpandAliases("game:", expanded, sizeof(expanded))) return nullptr;
  uint32_t prefix = 0;
  return fs->FindDevice(expanded, &prefix, 0);
}

bool Medium::AttachDrive(const char* drive, const char* name) {
  if (!drive || !name || !drive[0] || !name[0]) {
    Tolm::SetLastError(Tolm::BadParameter);
    return false;
  }
  char newRootPath[kTextSize];
  char newAliasName[kTextSize];
  const size_t driveLength = std::strlen(drive);
  const bool endsInSeparator = drive[driveLength - 1] == '/' || drive[driveLength - 1] == '\\';
  const int r = std::snprintf(newRootPath, sizeof(newRootPath), "%s%s", drive, endsInSeparator ? "" : "/");
  const int a = std::snprintf(newAliasName, sizeof(newAliasName), "%s:", name);
  if (driveLength >= kTextSize || r < 0 || size_t(r) >= sizeof(newRootPath) || a < 0 ||
      size_t(a) >= sizeof(newAliasName)) {
    Tolm::SetLastError(Tolm::Overflow);
    return false;
  }

  Tolm::ScopedLock guard(&lock);
  Tolm::Device* device = FindGameDevice();
  if (!device) {
    Tolm::SetLastError(Tolm::DeviceNotFound);
    return false;
  }
  // The present locations in order, then the root (even when it is listed already), then the
  // empty name that ends the list.
  char list[Tolm::Device::kNamesSize];
  size_t used = 0;
  for (uint32_t i = 0; i < device->GetNameCount(); ++i) {
    const char* location = device->GetName(i);
    const size_t n = std::strlen(location) + 1;
    if (used + n > sizeof(list)) {
      Tolm::SetLastError(Tolm::Overflow);
      return false;
    }
    std::memcpy(list + used, location, n);
    used += n;
  }
  const size_t n = std::strlen(newRootPath) + 1;
  if (used + n + 1 > sizeof(list)) {
    Tolm::SetLastError(Tolm::Overflow);
    return false;
  }
  std::memcpy(list + used, newRootPath, n);
  used += n;
  list[used] = '\0';
  if (!device->SetNames(list)) return false;

  Tolm::BoundedCopy(root, drive, sizeof(root));
  std::memcpy(rootPath, newRootPath, std::strlen(newRootPath) + 1);
  std::memcpy(aliasName, newAliasName, std::strlen(newAliasName) + 1);
  // Set unregisters an earlier registration before it registers the new one.
  return alias.Set(aliasName, rootPath);
}

bool Medium::DetachDrive() {
  Tolm::ScopedLock guard(&lock);
  Tolm::Device* device = FindGameDevice();
  if (!device) {
    Tolm::SetLastError(Tolm::DeviceNotFound);
    return false;
  }
  char list[Tolm::Device::kNamesSize];
  size_t used = 0;
  for (uint32_t i = 0; i < device->GetNameCount(); ++i) {
    const char* location = device->GetName(i);
    if (std::strcmp(location, rootPath) == 0) continue;
    const size_t n = std::strlen(location) + 1;
    if (used + n + 1 > sizeof(list)) break;  // cannot happen: the list only shrinks
    std::memcpy(list + used, location, n);
    used += n;
  }
  list[used] = '\0';
  return device->SetNames(list);
}

bool Medium::Acquire() {
  Tolm::ScopedLock guard(&lock);
  if (useCount == 0 && !Mount()) return false;
  ++useCount;
  return true;
}

bool Medium::ReleaseUse() {
  Tolm::ScopedLock guard(&lock);
  if (useCount == 0) return true;
  if (--useCount == 0) return Unmount();
  return true;
}

void Medium::SetPresent(bool isPresent) {
  Tolm::ScopedLock guard(&lock);
  if ((present != 0) == isPresent) return;
  present = isPresent ? 1 : 0;
  for (uint32_t i = 0; i < listeners.Count(); ++i) listeners[i]->OnMediumChanged(this, isPresent);
  if (!isPresent) {
    useCount = 0;
    Unmount();
  }
}

void Medium::AddListener(MediumListener* listener) {
  Tolm::ScopedLock guard(&lock);
  listeners.PushBackUnique(listener);
}

void Medium::RemoveListener(MediumListener* listener) {
  Tolm::ScopedLock guard(&lock);
  listeners.FindAndErase(listener);
}

bool Medium::IsPresent() {
  Tolm::ScopedLock guard(&lock);
  return present != 0;
}

uint32_t Medium::GetUseCount() {
  Tolm::ScopedLock guard(&lock);
  return useCount;
}

uint32_t Medium::GetListenerCount() {
  Tolm::ScopedLock guard(&lock);
  return listeners.Count();
}
