#include "runtime/tolm/files/DeviceManager.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/files/Path.h"
#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/text/TextHelpers.h"

namespace Tolm {

namespace {

FileSystem* g_fileSystem = nullptr;

constexpr uint32_t kCopyBlock = 4096;
constexpr uint32_t kCounterMask = 0x7FFFFFFFu;
constexpr uint32_t kTemporaryNameTries = 16;

// Numbers the temporary names of copies onto existing files.
std::atomic<uint32_t> g_temporarySerial{0};

uint32_t BitCount(uint32_t bits) { return static_cast<uint32_t>(__builtin_popcount(bits)); }

// Every '/' or '\\' that is not the device's separator becomes it.
void ConvertSeparators(char* text, char separator) {
  if (!separator) return;
  for (char* p = text; *p; ++p)
    if (IsPathSeparator(*p)) *p = separator;
}

// A path object already resolved to a device (the entries of searches and their targets).
Path DevicePath(Device* device, const char* text, uint32_t counter) {
  Path path(text);
  path.SetNativeText(text);
  uint32_t prefix = 0;
  device->MatchName(text, &prefix);
  path.SetResolution(counter, device, prefix);
  return path;
}

// The last name component of a text ("" when it ends in a separator).
const char* LastComponent(const char* text) {
  const int32_t s = PathLastSeparator(text);
  if (s >= 0) return text + s + 1;
  const char* colon = std::strrchr(text, ':');
  return colon ? colon + 1 : text;
}

// text + separator + name into a path-sized buffer; false (Overflow) when it does not fit.
bool JoinPath(char* out, const char* text, char separator, const char* name) {
  const size_t a = std::strlen(text), b = std::strlen(name);
  if (a + 1 + b >= kMaxPathLength) {
    SetLastError(Overflow);
    return false;
  }
  std::memcpy(out, text, a);
  out[a] = separator;
  std::memcpy(out + a + 1, name, b + 1);
  return true;
}

// Copies blocks of up to 4,096 bytes until the source reports its end. A failing or empty read
// ends the copy (a broken source cannot spin) and, like a short write, fails it. Kept out of
// line so the recursive tree copy does not carry the block in every frame.
__attribute__((noinline)) bool CopyBlocks(File* in, File* out) {
  uint8_t block[kCopyBlock];
  while (!in->IsEof()) {
    uint32_t got = 0, put = 0;
    if (!ReadFrom(in, block, kCopyBlock, &got)) return false;
    if (got == 0) {
      SetLastError(LowLevelError);
      return false;
    }
    if (!WriteTo(out, block, got, &put)) return false;
    if (put != got) {
      SetLastError(DeviceFull);
      return false;
    }
  }
  return true;
}

}  // namespace

FileSystem* GetFileSystem() { return g_fileSystem; }
void PublishFileSystem(FileSystem* fileSystem) { g_fileSystem = fileSystem; }

// ---------------------------------------------------------------------------------------------
// Alias

Alias::Alias() = default;

Alias::Alias(const char* text) { SetText(text); }

Alias::~Alias() {
  if (m_manager) m_manager->UnregisterAlias(this);
}

bool Alias::SetText(const char* text) {
  FileSystem* manager = m_manager;
  if (manager) manager->UnregisterAlias(this);
  CopyBounded(m_text, text, kTextSize, kTextSize);
  char* equals = std::strchr(m_text, '=');
  m_name = m_text;
  if (equals) {
    *equals = 0;
    m_target = equals + 1;
  } else {
    m_target = m_text + std::strlen(m_text);
  }
  return manager ? manager->RegisterAlias(this) : true;
}

// ---------------------------------------------------------------------------------------------
// FileSystem: registration

FileSystem::FileSystem() {
  for (uint32_t i = 0; i < kEventKindCount; ++i) m_listeners.AppendChannel();
}

FileSystem::~FileSystem() {
  while (Device* d = m_devices.PopFront()) {
    d->m_manager = nullptr;
    d->SetErrorCallback(nullptr, 0);
  }
  while (Alias* a = m_aliases.PopFront()) a->m_manager = nullptr;
  m_lock.Destroy();
}

void FileSystem::Advance() {
  m_counter.store((m_counter.load(std::memory_order_relaxed) + 1) & kCounterMask, std::memory_order_release);
}

uint32_t FileSystem::NotifyUnlocked(uint32_t kind, void* data) {
  // A copy of the list taken under the lock, so listeners run without it while another thread
  // may add or remove one.
  Channels::Channel copy;
  {
    ScopedLock lock(&m_lock);
    const Channels::Channel* channel = m_listeners.GetChannel(kind);
    if (!channel) return 0;
    copy = *channel;
  }
  return copy.Notify(kind, data);
}

uint32_t FileSystem::OnDeviceError(uintptr_t context, Device* device, File* file, uint32_t code) {
  DeviceErrorEvent event{device, file, code};
  return reinterpret_cast<FileSystem*>(context)->NotifyUnlocked(kEventDeviceError, &event);
}

bool FileSystem::Register(Device* device, bool takeNames) {
  if (!device) {
    SetLastError(BadParameter);
    return false;
  }
  {
    ScopedLock lock(&m_lock);
    if (device->m_manager || m_devices.Contains(device)) {
      SetLastError(Conflict);
      return false;
    }
    for (uint32_t i = 0; i < device->GetNameCount();) {
      char expanded[kMaxPathLength];
      if (!ExpandAliases(device->GetName(i), expanded, sizeof(expanded))) return false;
      uint32_t prefix = 0;
      bool mismatch = false;
      Device* other = FindLocked(expanded, &prefix, device->GetCapabilities(), &mismatch);
      if (!other || other->GetCapabilities() != device->GetCapabilities()) {
        ++i;
        continue;
      }
      if (!takeNames) {
        SetLastError(Conflict);
        return false;
      }
      // The older device gives the name up; the same name is looked at again, as a third
      // device may own it too.
      if (!other->RemoveName(expanded, prefix)) return false;
    }
    m_devices.PushBack(device);
    device->m_manager = this;
    device->SetErrorCallback(&FileSystem::OnDeviceError, reinterpret_cast<uintptr_t>(this));
    Advance();
  }
  NotifyUnlocked(kEventDeviceRegistered, device);
  return true;
}

bool FileSystem::RegisterDevice(Device* device) { return Register(device, false); }
bool FileSystem::RegisterDeviceTakingNames(Device* device) { return Register(device, true); }

bool FileSystem::UnregisterDevice(Device* device) {
  if (!device) return false;
  ScopedLock lock(&m_lock);
  if (device->m_manager != this || !m_devices.Contains(device)) return false;
  m_devices.Remove(device);
  device->m_manager = nullptr;
  device->SetErrorCallback(nullptr, 0);
  m_listeners.Notify(kEventDeviceUnregistered, device);
  Advance();
  return true;
}

bool FileSystem::RegisterAlias(Alias* alias) {
  if (!alias || !alias->GetName()[0]) {
    SetLastError(BadParameter);
    return false;
  }
  {
    ScopedLock lock(&m_lock);
    if (alias->m_manager || m_aliases.Contains(alias)) {
      SetLastError(Conflict);
      return false;
    }
    for (Alias* a = m_aliases.Head(); a; a = a->m_next)
      if (StringCompareNoCase(a->GetName(), alias->GetName()) == 0) {
        SetLastError(Conflict);
        return false;
      }
    uint32_t prefix = 0;
    bool mismatch = false;
    if (FindLocked(alias->GetName(), &prefix, 0, &mismatch)) {
      SetLastError(Conflict);
      return false;
    }
    m_aliases.PushBack(alias);
    alias->m_manager = this;
    Advance();
  }
  NotifyUnlocked(kEventAliasRegistered, alias);
  return true;
}

bool FileSystem::UnregisterAlias(Alias* alias) {
  if (!alias) return false;
  ScopedLock lock(&m_lock);
  if (alias->m_manager != this || !m_aliases.Contains(alias)) return false;
  m_aliases.Remove(alias);
  alias->m_manager = nullptr;
  m_listeners.Notify(kEventAliasUnregistered, alias);
  Advance();
  return true;
}

uint32_t FileSystem::GetDeviceCount() {
  ScopedLock lock(&m_lock);
  uint32_t n = 0;
  for (Device* d = m_devices.Head(); d; d = d->m_next) ++n;
  return n;
}

uint32_t FileSystem::GetAliasCount() {
  ScopedLock lock(&m_lock);
  uint32_t n = 0;
  for (Alias* a = m_aliases.Head(); a; a = a->m_next) ++n;
  return n;
}

// ---------------------------------------------------------------------------------------------
// Listeners

bool FileSystem::AddListener(uint32_t kind, ListenerFunction callback, uintptr_t context) {
  ScopedLock lock(&m_lock);
  Channels::Channel* channel = m_listeners.GetChannel(kind);
  if (!channel || !callback) {
    SetLastError(BadParameter);
    return false;
  }
  if (!channel->Add(callback, context)) {
    SetLastError(Overflow);
    return false;
  }
  return true;
}

bool FileSystem::AddListener(uint32_t kind, Listener* listener, uintptr_t context) {
  ScopedLock lock(&m_lock);
  Channels::Channel* channel = m_listeners.GetChannel(kind);
  if (!channel || !listener) {
    SetLastError(BadParameter);
    return false;
  }
  if (!channel->Add(listener, context)) {
    SetLastError(Overflow);
    return false;
  }
  return true;
}

bool FileSystem::RemoveListener(uint32_t kind, ListenerFunction callback) {
  ScopedLock lock(&m_lock);
  return m_listeners.RemoveListener(kind, callback);
}

bool FileSystem::RemoveListener(uint32_t kind, const Listener* listener) {
  ScopedLock lock(&m_lock);
  return m_listeners.RemoveListener(kind, listener);
}

// ---------------------------------------------------------------------------------------------
// Expansion and device choice

bool FileSystem::ExpandAliases(const char* path, char* out, size_t size) {
  if (!out || size == 0) {
    SetLastError(BadParameter);
    return false;
  }
  return ExpandAt(path ? path : "", out, size, 0);
}

bool FileSystem::ExpandAt(const char* path, char* out, size_t size, uint32_t depth) {
  ScopedLock lock(&m_lock);
  for (Alias* a = m_aliases.Head(); a; a = a->m_next) {
    const char* name = a->GetName();
    const size_t n = std::strlen(name);
    if (StringCompareNoCaseN(name, path, n) != 0) continue;
    if (depth >= kMaxAliasDepth) {
      CopyBounded(out, path, SIZE_MAX, size);
      SetLastError(Overflow);
      return false;
    }
    char target[kAliasTargetSize];
    if (!ExpandAt(a->GetTarget(), target, sizeof(target), depth + 1)) {
      CopyBounded(out, target, SIZE_MAX, size);
      return false;
    }
    const size_t t = CopyBounded(out, target, SIZE_MAX, size);
    const char* rest = path + n;
    const size_t r = CopyBounded(out + t, rest, SIZE_MAX, size - t);
    if (target[t] || rest[r]) {
      SetLastError(Overflow);
      return false;
    }
    return true;
  }
  const size_t c = CopyBounded(out, path, SIZE_MAX, size);
  if (path[c]) {
    SetLastError(Overflow);
    return false;
  }
  return true;
}

Device* FileSystem::FindLocked(const char* expanded, uint32_t* prefixLength, uint32_t required, bool* mismatch) {
  const uint32_t wanted = BitCount(required);
  Device* best = nullptr;
  uint32_t bestBits = 33;
  uint32_t bestLength = 0;
  for (Device* d = m_devices.Head(); d; d = d->m_next) {
    uint32_t length = 0;
    if (!d->MatchName(expanded, &length)) continue;
    if ((d->GetCapabilities() & required) != required) {
      *mismatch = true;
      continue;
    }
    const uint32_t bits = BitCount(d->GetCapabilities());
    if (bits < bestBits) {
      best = d;
      bestBits = bits;
      bestLength = length;
      if (bits == wanted) break;
    }
  }
  if (prefixLength) *prefixLength = best ? bestLength : 0;
  return best;
}

Device* FileSystem::FindDevice(const char* expanded, uint32_t* prefixLength, uint32_t required) {
  ScopedLock lock(&m_lock);
  bool mismatch = false;
  Device* d = FindLocked(expanded ? expanded : "", prefixLength, required, &mismatch);
  if (mismatch) m_capabilityMismatch = 1;
  return d;
}

bool FileSystem::TakeCapabilityMismatch() {
  ScopedLock lock(&m_lock);
  const bool set = m_capabilityMismatch != 0;
  m_capabilityMismatch = 0;
  return set;
}

// expanded: kMaxPathLength bytes that receive the expanded text with the device's separator.
Device* FileSystem::FindForText(const char* text, uint32_t required, uint32_t* prefixLength, char* expanded) {
  if (!ExpandAliases(text, expanded, kMaxPathLength)) return nullptr;
  bool mismatch = false;
  Device* d;
  {
    ScopedLock lock(&m_lock);
    d = FindLocked(expanded, prefixLength, required, &mismatch);
    m_capabilityMismatch = 0;
  }
  if (!d) {
    SetLastError(mismatch ? Unsupported : DeviceNotFound);
    return nullptr;
  }
  ConvertSeparators(expanded, d->GetSeparator());
  return d;
}

Device* FileSystem::FindDeviceForText(const char* text, uint32_t required, uint32_t* prefixLength) {
  char expanded[kMaxPathLength];
  return FindForText(text, required, prefixLength, expanded);
}

// ---------------------------------------------------------------------------------------------
// Texts

bool FileSystem::QueryAccess(const char* path, uint32_t* mode) {
  uint32_t local = 0;
  if (!mode) mode = &local;
  char expanded[kMaxPathLength];
  uint32_t prefix = 0;
  Device* d = FindForText(path, *mode, &prefix, expanded);
  if (!d) {
    *mode = 0;
    return false;
  }
  return d->QueryAccess(expanded, prefix, mode);
}

File* FileSystem::Open(const char* path, uint32_t mode) {
  char expanded[kMaxPathLength];
  uint32_t prefix = 0;
  Device* d = FindForText(path, mode, &prefix, expanded);
  if (!d) return nullptr;
  File* file = d->Open(expanded, prefix, mode, 0);
  if (file) NotifyUnlocked(kEventFileOpened, file);
  return file;
}

void FileSystem::Close(File* file) {
  if (!file || !file->m_device) {
    SetLastError(BadParameter);
    return;
  }
  Device* d = file->m_device;
  d->AddTransferred(file->m_bytesRead, file->m_bytesWritten);
  NotifyUnlocked(kEventFileClosed, file);
  d->Close(file);
}

bool FileSystem::CopyFile(const char* source, const char* destination) {
  File* in = Open(source, OpenMode::Read | OpenMode::Binary);
  if (!in) return false;
  File* out = Open(destination, OpenMode::Write | OpenMode::Create | OpenMode::Binary);
  if (!out) {
    Close(in);
    return false;
  }
  const bool ok = CopyBlocks(in, out);
  const uint32_t error = GetLastError();
  Close(out);
  Close(in);
  if (!ok) SetLastError(error);
  return ok;
}

// ---------------------------------------------------------------------------------------------
// Path objects

Device* FileSystem::ResolvePath(Path& path) {
  if (path.IsResolved() && path.GetDevice() && path.GetCounter() == GetChangeCounter()) return path.GetDevice();
  char expanded[kMaxPathLength];
  if (!ExpandAliases(path.GetText(), expanded, sizeof(expanded))) {
    path.MarkUnresolved();
    return nullptr;
  }
  bool mismatch = false;
  uint32_t prefix = 0;
  uint32_t counter;
  Device* d;
  {
    ScopedLock lock(&m_lock);
    d = FindLocked(expanded, &prefix, OpenMode::All, &mismatch);
    m_capabilityMismatch = 0;
    counter = GetChangeCounter();
  }
  if (!d) {
    SetLastError(mismatch ? Unsupported : DeviceNotFound);
    path.MarkUnresolved();
    return nullptr;
  }
  ConvertSeparators(expanded, d->GetSeparator());
  path.SetNativeText(expanded);
  path.SetResolution(counter, d, prefix);
  return d;
}

bool FileSystem::GetAccess(Path& path, uint32_t* mode) {
  Device* d = ResolvePath(path);
  return d && d->GetAccess(path, mode);
}
bool FileSystem::SetAccess(Path& path, uint32_t mode) {
  Device* d = ResolvePath(path);
  return d && d->SetAccess(path, mode);
}
bool FileSystem::Exists(Path& path) {
  Device* d = ResolvePath(path);
  return d && d->Exists(path);
}
bool FileSystem::IsDirectory(Path& path) {
  Device* d = ResolvePath(path);
  return d && d->IsDirectory(path);
}
bool FileSystem::IsFile(Path& path) {
  Device* d = ResolvePath(path);
  return d && d->IsFile(path);
}
bool FileSystem::CreateFile(Path& path) {
  Device* d = ResolvePath(path);
  if (!d) return false;
  if (d->Exists(path)) {
    SetLastError(AlreadyExist);
    return false;
  }
  return d->CreateFile(path);
}
bool FileSystem::CreateDirectory(Path& path) {
  Device* d = ResolvePath(path);
  if (!d) return false;
  if (d->Exists(path)) {
    SetLastError(AlreadyExist);
    return false;
  }
  return d->CreateDirectory(path);
}
uint32_t FileSystem::GetAccessTime(Path& path) {
  Device* d = ResolvePath(path);
  return d ? d->GetAccessTime(path) : kInvalidTime;
}
uint32_t FileSystem::GetCreationTime(Path& path) {
  Device* d = ResolvePath(path);
  return d ? d->GetCreationTime(path) : kInvalidTime;
}
uint32_t FileSystem::GetWriteTime(Path& path) {
  Device* d = ResolvePath(path);
  return d ? d->GetWriteTime(path) : kInvalidTime;
}
bool FileSystem::Touch(Path& path) {
  Device* d = ResolvePath(path);
  if (!d) return false;
  if (!d->Exists(path)) return d->CreateFile(path);
  if (d->IsDirectory(path)) {
    SetLastError(BadParameter);
    return false;
  }
  return d->Touch(path);
}
bool FileSystem::Delete(Path& path) {
  Device* d = ResolvePath(path);
  return d && d->Delete(path);
}

Search* FileSystem::OpenSearch(Path& directory, const char* pattern) {
  Device* d = ResolvePath(directory);
  if (!d) return nullptr;
  if (!d->IsDirectory(directory)) {
    SetLastError(BadParameter);
    return nullptr;
  }
  Search* search = d->OpenSearch(directory, pattern);
  if (search) search->SetDevice(d);
  return search;
}

void FileSystem::CloseSearch(Search* search) {
  if (!search || !search->GetDevice()) {
    SetLastError(BadParameter);
    return;
  }
  search->GetDevice()->CloseSearch(search);
}

File* FileSystem::Open(Path& path, uint32_t mode) {
  Device* d = ResolvePath(path);
  if (!d) return nullptr;
  if (d->Exists(path) && d->IsDirectory(path)) {
    SetLastError(BadParameter);
    return nullptr;
  }
  return Open(path.GetNativeText(), mode);
}

bool FileSystem::Copy(Path& source, Path& destination) { return CopyOrMove(source, destination, false); }
bool FileSystem::Move(Path& source, Path& destination) { return CopyOrMove(source, destination, true); }

bool FileSystem::CopyOrMove(Path& source, Path& destination, bool move) {
  Device* from = ResolvePath(source);
  if (!from) return false;
  if (!from->Exists(source)) {
    SetLastError(NotFound);
    return false;
  }
  Device* to = ResolvePath(destination);
  if (!to) return false;

  // A file copied or moved onto itself is refused rather than replaced by itself.
  const bool sameText = from == to && (from->IsCaseSensitive()
                                           ? PathCompare(source.GetNativeText(), destination.GetNativeText())
                                           : PathCompareNoCase(source.GetNativeText(), destination.GetNativeText())) == 0;
  if (sameText) {
    SetLastError(BadParameter);
    return false;
  }

  // An existing file is never removed ahead of the copy: the copy goes to a temporary name and
  // takes the file's place only once complete.
  Path target = destination;
  bool replace = false;
  if (!from->IsDirectory(source)) {
    if (to->Exists(destination)) {
      if (to->IsDirectory(destination)) {
        char joined[kMaxPathLength];
        const char separator = to->GetSeparator() ? to->GetSeparator() : '/';
        if (!JoinPath(joined, destination.GetText(), separator, LastComponent(source.GetNativeText()))) return false;
        target.SetFromText(joined);
      } else {
        replace = true;
      }
    }
  } else if (to->Exists(destination)) {
    if (!to->IsDirectory(destination)) {
      SetLastError(BadParameter);
      return false;
    }
  } else if (!to->CreateDirectory(destination)) {
    return false;
  }

  Device* targetDevice = ResolvePath(target);
  if (!targetDevice) return false;
  if (targetDevice != from) {
    if (!CopyAcross(from, source, targetDevice, target)) return false;
    return move ? from->Delete(source) : true;
  }
  if (!replace) return move ? from->Move(source, target) : from->Copy(source, target);

  Path temporary;
  if (!MakeTemporaryPath(from, target, "part", &temporary)) return false;
  if (!(move ? from->Move(source, temporary) : from->Copy(source, temporary))) {
    const uint32_t error = GetLastError();
    // What a failed move left behind is removed only while the source is still there.
    if (from->Exists(temporary) && (!move || from->Exists(source))) from->Delete(temporary);
    SetLastError(error);
    return false;
  }
  if (ReplaceWith(from, temporary, target)) return true;
  const uint32_t error = GetLastError();
  // A moved source goes back to its name; should that fail, the temporary file keeps its data.
  if (move)
    from->Move(temporary, source);
  else
    from->Delete(temporary);
  SetLastError(error);
  return false;
}

bool FileSystem::MakeTemporaryPath(Device* device, const Path& target, const char* kind, Path* out) {
  const char* text = target.GetNativeText();
  const size_t folder = static_cast<size_t>(LastComponent(text) - text);
  char candidate[kMaxPathLength];
  for (uint32_t i = 0; i < kTemporaryNameTries; ++i) {
    char name[64];
    const int n = std::snprintf(name, sizeof(name), ".tolm-%d-%u.%s", static_cast<int>(getpid()),
                                g_temporarySerial.fetch_add(1, std::memory_order_relaxed), kind);
    if (n < 0 || folder + static_cast<size_t>(n) >= kMaxPathLength) {
      SetLastError(Overflow);
      return false;
    }
    std::memcpy(candidate, text, folder);
    std::memcpy(candidate + folder, name, static_cast<size_t>(n) + 1);
    *out = DevicePath(device, candidate, GetChangeCounter());
    if (!device->Exists(*out)) return true;
  }
  SetLastError(AlreadyExist);
  return false;
}

bool FileSystem::ReplaceWith(Device* device, const Path& temporary, const Path& target) {
  // The old file steps aside rather than going first, so a failed rename can put it back.
  Path aside;
  if (!MakeTemporaryPath(device, target, "old", &aside)) return false;
  if (!device->Move(target, aside)) return false;
  if (!device->Move(temporary, target)) {
    const uint32_t error = GetLastError();
    device->Move(aside, target);
    SetLastError(error);
    return false;
  }
  // The replacement is complete; an old file that cannot be deleted stays under its hidden name.
  device->Delete(aside);
  return true;
}

bool FileSystem::CopyAcross(Device* from, const Path& source, Device* to, const Path& target) {
  if (from->IsDirectory(source)) {
    if (!to->Exists(target) && !to->CreateDirectory(target)) return false;
    Search* search = from->OpenSearch(source, nullptr);
    if (!search) return false;
    const uint32_t counter = GetChangeCounter();
    const char separator = to->GetSeparator() ? to->GetSeparator() : '/';
    bool ok = true;
    for (bool more = search->HasEntry(); ok && more; more = search->Next()) {
      const char* entry = search->GetCurrent().GetText();
      String joined(target.GetNativeText());
      joined.Append(&separator, 1);
      const char* name = LastComponent(entry);
      joined.Append(name, static_cast<uint32_t>(std::strlen(name)));
      ok = CopyAcross(from, DevicePath(from, entry, counter), to, DevicePath(to, joined.CStr(), counter));
    }
    from->CloseSearch(search);
    return ok;
  }

  // The source is open before anything is written.
  File* in = from->Open(source.GetNativeText(), source.GetPrefixLength(), OpenMode::Read | OpenMode::Binary, 0);
  if (!in) return false;
  const bool replace = to->Exists(target) && !to->IsDirectory(target);
  Path temporary;
  if (replace && !MakeTemporaryPath(to, target, "part", &temporary)) {
    const uint32_t error = GetLastError();
    from->Close(in);
    SetLastError(error);
    return false;
  }
  const Path& written = replace ? temporary : target;
  File* out = to->Open(written.GetNativeText(), written.GetPrefixLength(),
                       OpenMode::Write | OpenMode::Create | OpenMode::Binary, 0);
  bool ok = out != nullptr;
  if (ok) ok = CopyBlocks(in, out);
  uint32_t error = GetLastError();
  if (out) to->Close(out);
  from->Close(in);
  if (ok && replace) {
    ok = ReplaceWith(to, temporary, target);
    error = GetLastError();
  }
  if (!ok && replace && to->Exists(temporary)) to->Delete(temporary);
  if (!ok) SetLastError(error);
  return ok;
}

// ---------------------------------------------------------------------------------------------
// File holder and streams

bool FileHolder::Reopen(const char* path, uint32_t mode) {
  Release();
  FileSystem* fs = GetFileSystem();
  if (!fs) {
    SetLastError(NotInitialized);
    return false;
  }
  m_file = fs->Open(path, mode);
  m_owns = m_file ? 1 : 0;
  return m_file != nullptr;
}

void FileHolder::Release() {
  if (m_file && m_owns) {
    if (FileSystem* fs = GetFileSystem()) fs->Close(m_file);
  }
  m_file = nullptr;
  m_owns = 0;
}

void FileHolder::Attach(File* file, bool owns) {
  Release();
  m_file = file;
  m_owns = file && owns ? 1 : 0;
}

namespace {

// The stream's mode after the access query: C when the query fails and W is asked for, B when
// the device offers it.
uint32_t StreamMode(const char* path, uint32_t mode) {
  FileSystem* fs = GetFileSystem();
  uint32_t offered = mode;
  if (!fs || !fs->QueryAccess(path, &offered)) {
    if (mode & OpenMode::Write) mode |= OpenMode::Create;
  } else if (offered & OpenMode::Binary) {
    mode |= OpenMode::Binary;
  }
  return mode;
}

}  // namespace

FileInputStream::FileInputStream(uint32_t bufferSize) {
  m_buffer = static_cast<uint8_t*>(MemAlloc(bufferSize ? bufferSize : 1));
  m_size = m_buffer ? bufferSize : 0;
  m_cursor = m_buffer;
}

FileInputStream::~FileInputStream() {
  m_holder.Release();
  FreeAndClear(m_buffer);
}

bool FileInputStream::Open(const char* path, uint32_t mode) {
  m_holder.Release();
  m_cursor = m_buffer;
  m_available = 0;
  if (!path) return true;
  return m_holder.Reopen(path, StreamMode(path, mode));
}

bool FileInputStream::Refill() {
  m_cursor = m_buffer;
  m_available = 0;
  uint32_t got = 0;
  if (!m_holder.GetFile() || !ReadFrom(m_holder.GetFile(), m_buffer, m_size, &got)) return false;
  m_available = got;
  return got != 0;
}

uint32_t FileInputStream::Read(void* destination, uint32_t size) {
  uint8_t* out = static_cast<uint8_t*>(destination);
  uint32_t done = 0;
  while (done < size) {
    if (m_available == 0 && (m_holder.GetFile() == nullptr || m_holder.GetFile()->IsEof() || !Refill())) break;
    const uint32_t n = size - done < m_available ? size - done : m_available;
    std::memcpy(out + done, m_cursor, n);
    m_cursor += n;
    m_available -= n;
    done += n;
  }
  return done;
}

// The file position under a stream, which only a random-access file has.
static bool TellStreamFile(File* f, const uint64_t* position, uint64_t* at) {
  if (!f || !position) {
    SetLastError(BadParameter);
    return false;
  }
  if (!(f->m_mode & OpenMode::RandomAccess)) {
    SetLastError(Unsupported);
    return false;
  }
  return f->Tell(at);
}

bool FileInputStream::GetPosition(uint64_t* position) {
  uint64_t at = 0;
  if (!TellStreamFile(m_holder.GetFile(), position, &at)) return false;
  *position = at - m_available;
  return true;
}

FileOutputStream::FileOutputStream(uint32_t bufferSize) {
  m_buffer = static_cast<uint8_t*>(MemAlloc(bufferSize ? bufferSize : 1));
  m_size = m_buffer ? bufferSize : 0;
  m_cursor = m_buffer;
  m_free = m_size;
}

FileOutputStream::FileOutputStream(const char* path, uint32_t bufferSize) : FileOutputStream(bufferSize) {
  Open(path, OpenMode::Write | OpenMode::Create);
}

FileOutputStream::~FileOutputStream() {
  Flush();
  m_holder.Release();
  FreeAndClear(m_buffer);
}

bool FileOutputStream::Open(const char* path, uint32_t mode) {
  Flush();
  m_holder.Release();
  m_cursor = m_buffer;
  m_free = m_size;
  if (!path) return true;
  return m_holder.Reopen(path, StreamMode(path, mode | OpenMode::Write | OpenMode::Create));
}

bool FileOutputStream::Flush() {
  const uint32_t used = m_size - m_free;
  m_cursor = m_buffer;
  m_free = m_size;
  if (used == 0) return true;
  uint32_t put = 0;
  if (!m_holder.GetFile()) {
    SetLastError(NotInitialized);
    return false;
  }
  return WriteTo(m_holder.GetFile(), m_buffer, used, &put) && put == used;
}

bool FileOutputStream::Write(const void* source, uint32_t size) {
  if (!source && size) {
    SetLastError(BadParameter);
    return false;
  }
  if (!m_holder.GetFile() || !m_buffer) {
    SetLastError(NotInitialized);
    return false;
  }
  const uint8_t* in = static_cast<const uint8_t*>(source);
  while (size) {
    if (m_free == 0 && !Flush()) return false;
    const uint32_t n = size < m_free ? size : m_free;
    std::memcpy(m_cursor, in, n);
    m_cursor += n;
    m_free -= n;
    in += n;
    size -= n;
  }
  return true;
}

bool FileOutputStream::GetPosition(uint64_t* position) {
  uint64_t at = 0;
  if (!TellStreamFile(m_holder.GetFile(), position, &at)) return false;
  *position = at + (m_size - m_free);
  return true;
}

}  // namespace Tolm
