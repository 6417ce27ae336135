#include "runtime/tolm/files/FileDevice.h"

#include <cstring>

#include "runtime/tolm/files/DeviceManager.h"
#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/text/TextHelpers.h"

namespace Tolm {

uint32_t FormatOpenMode(uint32_t mode, char* buffer) {
  static const char kLetters[] = "RWCBAOSD";
  uint32_t n = 0;
  for (uint32_t bit = 0; bit < 8; ++bit)
    if (mode & (1u << bit)) buffer[n++] = kLetters[bit];
  buffer[n] = 0;
  return n;
}

// ---------------------------------------------------------------------------------------------
// File defaults

namespace {
bool FailUnsupported() {
  SetLastError(Unsupported);
  return false;
}
}  // namespace

bool File::Read(void*, uint32_t, uint32_t* count) {
  if (count) *count = 0;
  return FailUnsupported();
}
bool File::Write(const void*, uint32_t, uint32_t* count) {
  if (count) *count = 0;
  return FailUnsupported();
}
bool File::GetSize(uint64_t*) { return FailUnsupported(); }
bool File::Seek(uint64_t) { return FailUnsupported(); }
bool File::Tell(uint64_t*) { return FailUnsupported(); }
uint64_t File::GetLength() {
  FailUnsupported();
  return 0;
}
bool File::IsEof() {
  FailUnsupported();
  return true;
}

bool ReadFrom(File* file, void* buffer, uint32_t size, uint32_t* count) {
  uint32_t local = 0;
  if (!count) count = &local;
  *count = 0;
  if (!file || (!buffer && size)) {
    SetLastError(BadParameter);
    return false;
  }
  if (!(file->m_mode & OpenMode::Read)) {
    SetLastError(Unsupported);
    return false;
  }
  if (size == 0) return true;
  if (!file->Read(buffer, size, count)) {
    *count = 0;
    return false;
  }
  file->m_bytesRead += *count;
  if (file->m_device) file->m_device->ClearError(file);
  return true;
}

bool WriteTo(File* file, const void* buffer, uint32_t size, uint32_t* count) {
  uint32_t local = 0;
  if (!count) count = &local;
  *count = 0;
  if (!file || (!buffer && size)) {
    SetLastError(BadParameter);
    return false;
  }
  if (!(file->m_mode & OpenMode::Write)) {
    SetLastError(Unsupported);
    return false;
  }
  if (size == 0) return true;
  if (!file->Write(buffer, size, count)) {
    *count = 0;
    return false;
  }
  file->m_bytesWritten += *count;
  if (file->m_device) file->m_device->ClearError(file);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Device

Device::Device(const char* name, uint32_t capabilities, const char* kind)
    : m_kind(kind ? kind : g_Settings.defaultDeviceName), m_capabilities(capabilities), m_nameArgument(name) {
  AddName(name ? name : "");
}

Device::~Device() {
  if (m_manager) m_manager->UnregisterDevice(this);
}

const char* Device::GetName(uint32_t index) const {
  if (index >= m_nameCount) return nullptr;
  const char* p = m_names;
  for (uint32_t i = 0; i < index; ++i) p += std::strlen(p) + 1;
  return p;
}

bool Device::AddName(const char* name) {
  if (!name) {
    SetLastError(BadParameter);
    return false;
  }
  const size_t n = std::strlen(name) + 1;
  if (m_namesUsed + n > kNamesSize) {
    SetLastError(Overflow);
    return false;
  }
  std::memcpy(m_names + m_namesUsed, name, n);
  m_namesUsed += static_cast<uint32_t>(n);
  ++m_nameCount;
  return true;
}

bool Device::RemoveName(const char* text, size_t length) {
  if (!text) {
    SetLastError(BadParameter);
    return false;
  }
  char* p = m_names;
  for (uint32_t i = 0; i < m_nameCount; ++i) {
    const size_t n = std::strlen(p);
    const bool same = n == length && (m_caseSensitive ? PathCompareN(p, text, n) : PathCompareNoCaseN(p, text, n)) == 0;
    if (same) {
      const size_t taken = n + 1;
      const size_t after = m_namesUsed - static_cast<size_t>(p - m_names) - taken;
      std::memmove(p, p + taken, after);
      m_namesUsed -= static_cast<uint32_t>(taken);
      std::memset(m_names + m_namesUsed, 0, taken);
      --m_nameCount;
      return true;
    }
    p += n + 1;
  }
  SetLastError(NotFound);
  return false;
}

bool Device::SetNames(const char* list) {
  if (!list) {
    SetLastError(BadParameter);
    return false;
  }
  size_t total = 0;
  uint32_t count = 0;
  for (const char* p = list; *p; p += std::strlen(p) + 1) {
    total += std::strlen(p) + 1;
    ++count;
    if (total > kNamesSize) {
      SetLastError(Overflow);
      return false;
    }
  }
  std::memset(m_names, 0, sizeof(m_names));
  std::memcpy(m_names, list, total);
  m_namesUsed = static_cast<uint32_t>(total);
  m_nameCount = count;
  return true;
}

bool Device::MatchName(const char* path, uint32_t* length) const {
  if (!path) path = "";
  const char* p = m_names;
  for (uint32_t i = 0; i < m_nameCount; ++i) {
    const size_t n = std::strlen(p);
    const bool match = n == 0 ? path[0] == 0
                              : (m_caseSensitive ? PathCompareN(p, path, n) : PathCompareNoCaseN(p, path, n)) == 0;
    if (match) {
      if (length) *length = static_cast<uint32_t>(n);
      return true;
    }
    p += n + 1;
  }
  return false;
}

bool Device::IsAsynch() const { return m_kind && std::strcmp(m_kind, kAsynchDeviceName) == 0; }

void Device::AddTransferred(uint64_t read, uint64_t written) {
  m_bytesRead += read;
  m_bytesWritten += written;
}

void Device::SetErrorCallback(DeviceErrorCallback callback, uintptr_t context) {
  m_errorCallback = callback;
  m_errorContext = context;
}

uint32_t Device::CallErrorCallback(uint32_t code, File* file) {
  return m_errorCallback ? m_errorCallback(m_errorContext, this, file, code) : 0;
}

void Device::ReportError(uint32_t code, File* file) {
  m_lastError = code;
  SetLastError(code >= ResultCount ? Unknown : code);
  CallErrorCallback(code, file);
}

void Device::ClearError(File* file) {
  SetLastError(Ok);
  if (m_lastError != 0) {
    m_lastError = 0;
    CallErrorCallback(0, file);
  }
}

bool Device::GetAccess(const Path&, uint32_t* mode) {
  if (mode) *mode = 0;
  return FailUnsupported();
}
bool Device::SetAccess(const Path&, uint32_t) { return FailUnsupported(); }
bool Device::Exists(const Path&) { return FailUnsupported(); }
bool Device::IsDirectory(const Path&) { return FailUnsupported(); }
bool Device::IsFile(const Path&) { return FailUnsupported(); }
bool Device::CreateFile(const Path&) { return FailUnsupported(); }
bool Device::CreateDirectory(const Path&) { return FailUnsupported(); }
uint32_t Device::GetAccessTime(const Path&) {
  FailUnsupported();
  return kInvalidTime;
}
uint32_t Device::GetCreationTime(const Path&) {
  FailUnsupported();
  return kInvalidTime;
}
uint32_t Device::GetWriteTime(const Path&) {
  FailUnsupported();
  return kInvalidTime;
}
bool Device::Touch(const Path&) { return FailUnsupported(); }
bool Device::Delete(const Path&) { return FailUnsupported(); }
bool Device::Copy(const Path&, const Path&) { return FailUnsupported(); }
bool Device::Move(const Path&, const Path&) { return FailUnsupported(); }
Search* Device::OpenSearch(const Path&, const char*) {
  FailUnsupported();
  return nullptr;
}
void Device::CloseSearch(Search*) {}

// ---------------------------------------------------------------------------------------------
// HandleDevice

HandleDevice::HandleDevice(const char* name, uint32_t capabilities, const char* kind)
    : Device(name, capabilities, kind) {}

HandleDevice::~HandleDevice() { m_lock.Destroy(); }

File* HandleDevice::GetOpenFile(uint32_t index) {
  ScopedLock lock(&m_lock);
  File* f = m_openFiles.Head();
  for (uint32_t i = 0; f && i < index; ++i) f = f->m_next;
  return f;
}

uint32_t HandleDevice::GetOpenFileCount() {
  ScopedLock lock(&m_lock);
  uint32_t n = 0;
  for (File* f = m_openFiles.Head(); f; f = f->m_next) ++n;
  return n;
}

void HandleDevice::AddOpenFile(File* file) {
  ScopedLock lock(&m_lock);
  m_openFiles.PushBack(file);
}

void HandleDevice::RemoveOpenFile(File* file) {
  ScopedLock lock(&m_lock);
  if (m_openFiles.IsLinked(file)) m_openFiles.Remove(file);
}

}  // namespace Tolm
