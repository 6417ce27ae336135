#include "engine/archives/BigFileReader.h"

#include <cstdio>
#include <cstring>

#include "engine/archives/ArchiveDescription.h"
#include "engine/archives/MediaPath.h"
#include "engine/reflection/StringId.h"
#include "runtime/tolm/files/AsynchDevice.h"
#include "runtime/tolm/files/AsynchFront.h"
#include "runtime/tolm/files/DeviceManager.h"
#include "runtime/tolm/files/Path.h"
#include "runtime/tolm/files/PathAlias.h"
#include "runtime/tolm/system/Settings.h"

bool IsSafeRelativeName(const char* name, size_t limit) {
  if (!name || !name[0]) return false;
  const size_t length = std::strlen(name);
  if (length >= limit) return false;
  if (name[0] == '/' || name[0] == '\\') return false;
  if (std::strchr(name, ':')) return false;
  // ".." as a whole component, whichever separator bounds it.
  const char* component = name;
  for (const char* p = name;; ++p) {
    if (*p == '/' || *p == '\\' || *p == '\0') {
      if (p - component == 2 && component[0] == '.' && component[1] == '.') return false;
      if (*p == '\0') break;
      component = p + 1;
    }
  }
  return true;
}

BigFileReader::BigFileReader() = default;

BigFileReader::BigFileReader(const char* name) { Open(name); }

BigFileReader::~BigFileReader() {
  Close();
  SetMedium(nullptr);
  streamLock.Destroy();
}

void BigFileReader::SetPrefix(const char* text) { Tolm::BoundedCopy(prefix, text ? text : "", sizeof(prefix)); }

void BigFileReader::SetMedium(Medium* newMedium) {
  if (newMedium == medium) return;
  if (newMedium) newMedium->AddRef();
  Medium* old = medium;
  if (old && mediumAcquired) {
    old->ReleaseUse();
    mediumAcquired = 0;
  }
  medium = newMedium;
  if (old) old->Release();
}

Medium* BigFileReader::GetMedium() const { return medium; }

Tolm::AsynchFile* BigFileReader::GetStreamFile() {
  if (Tolm::AsynchFile* file = streamFile.load(std::memory_order_acquire)) return file;
  Tolm::ScopedLock guard(&streamLock);
  Tolm::AsynchFile* file = streamFile.load(std::memory_order_acquire);
  if (file || !archive.IsOpen() || !path[0]) return file;
  Tolm::AsynchFileFront* front = Tolm::GetAsynchFileFront();
  file = front ? front->Open(path) : nullptr;
  streamFile.store(file, std::memory_order_release);
  return file;
}

void BigFileReader::CloseStreamFile() {
  Tolm::ScopedLock guard(&streamLock);
  Tolm::AsynchFile* file = streamFile.exchange(nullptr, std::memory_order_acq_rel);
  if (!file) return;
  if (Tolm::AsynchFileFront* front = Tolm::GetAsynchFileFront())
    front->Close(file);
  else
    file->GetOwner()->Close(file);
}

bool BigFileReader::Open(const char* name) {
  valid.store(1);
  if (archive.IsOpen() || PeekStreamFile()) {
    // The engine opens only closed readers; a second open closes the first and fails.
    valid.store(0);
    Close();
    return false;
  }
  if (!IsSafeRelativeName(name, kPathSize)) {
    Tolm::SetLastError(Tolm::BadParameter);
    valid.store(0);
    return false;
  }
  char unresolved[kPathSize + 1];
  const char* base = medium ? medium->GetAliasName() : prefix;
  const int formed = std::snprintf(unresolved, sizeof(unresolved), "%s%s", base, name);
  Tolm::FileSystem* fs = Tolm::GetFileSystem();
  char resolved[Tolm::kMaxPathLength];
  // A path that does not fit is refused rather than cut: a cut name opens another file.
  if (formed < 0 || size_t(formed) >= kPathSize || !fs || !fs->ExpandAliases(unresolved, resolved, sizeof(resolved)) ||
      std::strlen(resolved) >= kPathSize) {
    Tolm::SetLastError(Tolm::Overflow);
    valid.store(0);
    return false;
  }
  if (medium && !mediumAcquired) mediumAcquired = medium->Acquire() ? 1 : 0;

  if (!archive.Open(resolved)) {
    valid.store(0);
    return false;
  }
  std::memcpy(path, resolved, std::strlen(resolved) + 1);
  const char* fileName = Tolm::PathFileName(path);
  nameCrc = fileName[0] ? Crc32::ComputeText(fileName) : 0;
  fileSize = archive.GetFileSize();
  static std::atomic<uint32_t> s_serial{0};
  openSerial = s_serial.fetch_add(1) + 1;
  if (HasDescription() && archive.GetDescription() && !archive.GetDescription()->IsLoaded())
    archive.GetDescription()->Load();
  if (!archive.GetHandle()->IsOpen()) {
    valid.store(0);
    return false;
  }
  return true;
}

void BigFileReader::Close() {
  CloseStreamFile();
  if (medium && mediumAcquired) {
    medium->ReleaseUse();
    mediumAcquired = 0;
  }
  archive.Close();
  valid.store(0);
}

uint8_t* BigFileReader::ReadEntry(uint32_t index, uint32_t* size) {
  lastEntryId = archive.GetEntryId(index);
  uint8_t* data = archive.ReadEntry(index, size);
  if (data) ++readCount;
  return data;
}

uint32_t BigFileReader::ReadEntryRange(uint32_t offsetInEntry, uint32_t index, uint32_t count, void* buffer) {
  lastEntryId = archive.GetEntryId(index);
  const uint32_t n = archive.ReadEntryRange(offsetInEntry, index, count, buffer);
  if (n) ++readCount;
  return n;
}

uint32_t BigFileReader::Read(void* buffer, uint32_t count) {
  ArchiveFileHandle* handle = archive.GetHandle();
  if (!handle->IsOpen() || !handle->Read(buffer, count)) return 0;
  return count;
}

uint32_t BigFileReader::SelectEntry(uint32_t index, uint32_t* size) {
  selectedEntry = index;
  selectedSize = archive.GetEntrySize(index);
  if (size) *size = selectedSize;
  return selectedSize;
}

uint64_t BigFileReader::GetEntryOffset(uint32_t index) const { return archive.GetEntryOffset(index); }

uint32_t BigFileReader::GetEntryId(uint32_t index) const { return archive.GetEntryId(index); }

bool BigFileReader::HasEntry(uint32_t id) const { return id != 0 && archive.GetIndex() && archive.HasEntry(id); }

bool BigFileReader::HasDescription() const { return archive.GetIndex() && archive.HasDescription(); }
