#include "runtime/tolm/files/DiskDevice.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "runtime/tolm/files/AsynchDevice.h"
#include "runtime/tolm/base/Bits.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/system/SystemInfo.h"
#include "runtime/tolm/text/TextHelpers.h"
#include "runtime/tolm/text/WildcardMatch.h"

namespace Tolm {

namespace {

DiskDevice* g_diskDevice = nullptr;

constexpr size_t kPipePrefixLength = 9;  // "\\\\.\\pipe\\"

bool IsReadOnlyMode(const struct stat& st) { return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

bool IsDotEntry(const char* name) { return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)); }

// A drive text "X:".
bool IsDriveText(const char* text) {
  const char c = text[0];
  return ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && text[1] == ':' && text[2] == 0;
}

bool EndsInColon(const char* text) {
  const size_t n = std::strlen(text);
  return n && text[n - 1] == ':';
}

// The folder of a path on disk exists (a path without '/' lies in the current folder).
bool ParentExists(const char* disk) {
  const char* slash = std::strrchr(disk, '/');
  if (!slash) return true;
  if (slash == disk) return true;
  char parent[kDiskPathSize];
  const size_t n = static_cast<size_t>(slash - disk);
  std::memcpy(parent, disk, n);
  parent[n] = 0;
  struct stat st;
  return stat(parent, &st) == 0 && S_ISDIR(st.st_mode);
}

// Drops trailing '/' (the root keeps its own).
void StripTrailingSlashes(char* disk) {
  size_t n = std::strlen(disk);
  while (n > 1 && disk[n - 1] == '/') disk[--n] = 0;
}

int OpenFolder(int parent, const char* name) {
  return openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

void CloseHandle(int fd) {
  if (fd >= 0 && fd != AT_FDCWD) close(fd);
}

// Renames without replacing an existing target. File systems that lack the flag fall back to a
// check and a plain rename.
int RenameNoReplace(int fromParent, const char* from, int toParent, const char* to) {
  if (renameat2(fromParent, from, toParent, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  struct stat st;
  if (fstatat(toParent, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return -1;
  }
  return renameat(fromParent, from, toParent, to);
}

// A fresh hidden temporary file in the folder, readable and writable by the owner only.
int CreateTemporary(int parent, char* name, size_t size) {
  static std::atomic<uint32_t> s_counter{0};
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::snprintf(name, size, ".tolm-%d-%u.tmp", static_cast<int>(getpid()), s_counter.fetch_add(1));
    const int fd = openat(parent, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Writes the whole block; false with errno set (ENOSPC when the file takes nothing).
bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size) {
    const ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// A write to a pipe whose reader has gone fails with EPIPE instead of raising SIGPIPE: the signal
// is blocked for the call and a SIGPIPE it raised is taken back.
ssize_t WriteToPipe(int fd, const void* data, size_t size) {
  sigset_t pipeSignal, previous, pending;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  sigpending(&pending);
  const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
  ssize_t n;
  do {
    n = write(fd, data, size);
  } while (n < 0 && errno == EINTR);
  const int error = errno;
  if (n < 0 && error == EPIPE && !wasPending) {
    const struct timespec zero = {0, 0};
    while (sigtimedwait(&pipeSignal, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return n;
}

// The lexically first name in the folder equal to the component without regard to case.
bool FindNoCase(const char* folder, const char* component, size_t length, char* found) {
  DIR* dir = opendir(folder[0] ? folder : ".");
  if (!dir) return false;
  bool any = false;
  while (const dirent* e = readdir(dir)) {
    if (std::strlen(e->d_name) != length || StringCompareNoCaseN(e->d_name, component, length) != 0) continue;
    if (!any || std::strcmp(e->d_name, found) < 0) {
      std::memcpy(found, e->d_name, length + 1);
      any = true;
    }
  }
  closedir(dir);
  return any;
}

// Replaces, component by component, every name that does not exist as written by an existing
// name that differs only in case. Stops at the first component that cannot be found.
void ResolveCase(char* path) {
  char found[NAME_MAX + 1];
  size_t at = 0;
  while (path[at]) {
    while (path[at] == '/') ++at;
    if (!path[at]) return;
    const size_t start = at;
    while (path[at] && path[at] != '/') ++at;
    const size_t length = at - start;
    const char saved = path[at];
    path[at] = 0;
    struct stat st;
    const bool exists = lstat(path, &st) == 0;
    const int error = errno;
    path[at] = saved;
    if (exists) continue;
    if (error != ENOENT || length > NAME_MAX) return;
    char component[NAME_MAX + 1];
    std::memcpy(component, path + start, length);
    component[length] = 0;
    const char first = path[start];
    path[start] = 0;  // the folder so far
    const bool ok = FindNoCase(path, component, length, found);
    path[start] = first;
    if (!ok) return;
    std::memcpy(path + start, found, length);
  }
}

// The device and the inode of a path (followed); false when it cannot be read.
bool Identity(const char* disk, dev_t* device, ino_t* inode) {
  struct stat st;
  if (stat(disk, &st) != 0) return false;
  *device = st.st_dev;
  *inode = st.st_ino;
  return true;
}

// Whether the destination is the source folder or lies inside it: the deepest existing folder of
// the destination and each folder above it are compared with the source.
bool LiesInside(const char* destination, const char* source) {
  dev_t sourceDevice;
  ino_t sourceInode;
  if (!Identity(source, &sourceDevice, &sourceInode)) return false;
  char existing[kDiskPathSize];
  CopyBounded(existing, destination, SIZE_MAX, sizeof(existing));
  struct stat st;
  while (stat(existing, &st) != 0) {
    char* slash = std::strrchr(existing, '/');
    if (!slash) {
      std::strcpy(existing, ".");
      break;
    }
    if (slash == existing) {
      existing[1] = 0;
      break;
    }
    *slash = 0;
  }
  int fd = open(existing, O_RDONLY | O_CLOEXEC | O_DIRECTORY);
  if (fd < 0) return false;
  bool inside = false;
  for (int depth = 0; depth < 4096; ++depth) {
    if (fstat(fd, &st) != 0) break;
    if (st.st_dev == sourceDevice && st.st_ino == sourceInode) {
      inside = true;
      break;
    }
    const int up = openat(fd, "..", O_RDONLY | O_CLOEXEC | O_DIRECTORY);
    if (up < 0) break;
    struct stat above;
    const bool top = fstat(up, &above) == 0 && above.st_dev == st.st_dev && above.st_ino == st.st_ino;
    close(fd);
    fd = up;
    if (top) break;
  }
  close(fd);
  return inside;
}

}  // namespace

DiskDevice* GetDiskDevice() { return g_diskDevice; }
void PublishDiskDevice(DiskDevice* device) { g_diskDevice = device; }

// ---------------------------------------------------------------------------------------------
// Paths

uint32_t DiskDevice::MapSystemError(int error) {
  switch (error) {
    case ENOENT:
      return FileNotFound;
    case ENOTDIR:
    case ELOOP:
      return PathNotFound;
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case ENAMETOOLONG:
      return Overflow;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return AccessDenied;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
    case EPIPE:
      return DeviceNotReady;
    case EBUSY:
    case ETXTBSY:
      return SharingViolation;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
      return DeviceFull;
    case EEXIST:
      return AlreadyExist;
    default:
      return Unknown;
  }
}

bool DiskDevice::IsPipeText(const char* text) {
  if (!text || std::strlen(text) < kPipePrefixLength) return false;
  return IsPathSeparator(text[0]) && IsPathSeparator(text[1]) && text[2] == '.' && IsPathSeparator(text[3]) &&
         StringCompareNoCaseN(text + 4, "pipe", 4) == 0 && IsPathSeparator(text[8]);
}

bool DiskDevice::EnsurePrivateFolder(const char* path) {
  if (!path || !path[0]) {
    SetLastError(BadParameter);
    return false;
  }
  if (mkdir(path, 0700) != 0 && errno != EEXIST) {
    SetLastError(MapSystemError(errno));
    return false;
  }
  struct stat st;
  if (lstat(path, &st) != 0) {
    SetLastError(MapSystemError(errno));
    return false;
  }
  // A link, someone else's folder or one that others may enter could hand our pipes to them.
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    SetLastError(AccessDenied);
    return false;
  }
  return true;
}

bool DiskDevice::GetPipeFolder(char* out, size_t size) {
  if (!out || size == 0) {
    SetLastError(BadParameter);
    return false;
  }
  const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
  struct stat st;
  int n;
  if (runtimeDir && runtimeDir[0] == '/' && stat(runtimeDir, &st) == 0 && S_ISDIR(st.st_mode))
    n = std::snprintf(out, size, "%s/glissandor", runtimeDir);
  else
    n = std::snprintf(out, size, "/tmp/glissandor-%u", static_cast<unsigned>(geteuid()));
  if (n < 0 || static_cast<size_t>(n) >= size) {
    SetLastError(Overflow);
    return false;
  }
  return EnsurePrivateFolder(out);
}

bool DiskDevice::MapPipePath(const char* text, char* out, size_t size) {
  if (!IsPipeText(text) || !out) {
    SetLastError(BadParameter);
    return false;
  }
  const char* name = text + kPipePrefixLength;
  if (!name[0] || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
    SetLastError(BadParameter);
    return false;
  }
  if (!GetPipeFolder(out, size)) return false;
  size_t n = std::strlen(out);
  const size_t length = std::strlen(name);
  if (n + 1 + length >= size) {
    SetLastError(Overflow);
    return false;
  }
  out[n++] = '/';
  // The name stays one entry of the folder.
  for (size_t i = 0; i < length; ++i) out[n++] = IsPathSeparator(name[i]) ? '_' : name[i];
  out[n] = 0;
  return true;
}

bool DiskDevice::ToDiskPath(const char* text, char* out, size_t size) {
  if (!out || size == 0) {
    SetLastError(BadParameter);
    return false;
  }
  if (!text) text = "";
  if (IsPipeText(text)) return MapPipePath(text, out, size);
  const size_t n = std::strlen(text);
  if (n >= size) {
    SetLastError(Overflow);
    return false;
  }
  for (size_t i = 0; i <= n; ++i) out[i] = text[i] == '\\' ? '/' : text[i];
  struct stat st;
  if (n == 0 || lstat(out, &st) == 0 || errno != ENOENT) return true;
  ResolveCase(out);
  return true;
}

const char* DiskDevice::TextOf(const Path& path) {
  const char* native = path.GetNativeText();
  return native[0] ? native : path.GetText();
}

bool DiskDevice::Locate(const char* text, char* disk) {
  if (ToDiskPath(text, disk, kDiskPathSize)) return true;
  ReportError(GetLastError(), nullptr);
  return false;
}

bool DiskDevice::Fail(int error, const char* disk, File* file) {
  uint32_t code = MapSystemError(error);
  if (code == FileNotFound && disk && !ParentExists(disk)) code = PathNotFound;
  ReportError(code, file);
  return false;
}

bool DiskDevice::ModesOf(const char* text, uint32_t* mode, int* error) {
  *mode = kAllModes;
  *error = 0;
  if (IsPipeText(text)) return true;
  char disk[kDiskPathSize];
  if (!ToDiskPath(text, disk, sizeof(disk))) {
    *error = -1;
    return false;
  }
  struct stat st;
  if (stat(disk, &st) != 0) {
    *error = errno;
    return false;
  }
  if (IsReadOnlyMode(st)) *mode = kReadOnlyModes;
  return true;
}

bool DiskDevice::IsReadOnlyFile(const char* disk) {
  struct stat st;
  return lstat(disk, &st) == 0 && S_ISREG(st.st_mode) && IsReadOnlyMode(st);
}

bool DiskDevice::SplitPath(char* disk, int* parent, const char** name) {
  StripTrailingSlashes(disk);
  char* slash = std::strrchr(disk, '/');
  const char* last = slash ? slash + 1 : disk;
  if (!last[0] || std::strcmp(last, ".") == 0 || std::strcmp(last, "..") == 0) {
    ReportError(BadParameter, nullptr);
    return false;
  }
  *name = last;
  *parent = AT_FDCWD;
  if (!slash) return true;
  char* cut = slash == disk ? slash + 1 : slash;  // the root keeps its '/'
  const char saved = *cut;
  *cut = 0;
  const int fd = open(disk, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int error = errno;
  *cut = saved;
  if (fd < 0) return Fail(error, disk);
  *parent = fd;
  return true;
}

// ---------------------------------------------------------------------------------------------
// DiskFile

DiskFile::DiskFile(Device* device, uint32_t mode, int handle, bool stream)
    : File(device, mode), m_handle(handle), m_stream(stream ? 1 : 0) {}

DiskFile::~DiskFile() {
  if (m_handle >= 0) close(m_handle);
}

bool DiskFile::Read(void* buffer, uint32_t size, uint32_t* count) {
  uint32_t local = 0;
  if (!count) count = &local;
  *count = 0;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < size) {
    const ssize_t n = m_stream ? read(m_handle, out + done, size - done)
                               : pread(m_handle, out + done, size - done, static_cast<off_t>(m_position + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      m_position += done;
      m_device->ReportError(DiskDevice::MapSystemError(error), this);
      return false;
    }
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
    if (m_stream) break;  // a pipe hands over what it holds
  }
  m_position += done;
  *count = done;
  if (done == 0 && size != 0) {
    m_device->ReportError(OutOfRange, this);
    return false;
  }
  return true;
}

bool DiskFile::Write(const void* buffer, uint32_t size, uint32_t* count) {
  uint32_t local = 0;
  if (!count) count = &local;
  *count = 0;
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  uint32_t done = 0;
  int error = 0;
  while (done < size) {
    const ssize_t n = m_stream ? WriteToPipe(m_handle, in + done, size - done)
                               : pwrite(m_handle, in + done, size - done, static_cast<off_t>(m_position + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (n == 0) {
      error = ENOSPC;
      break;
    }
    done += static_cast<uint32_t>(n);
  }
  m_position += done;
  *count = done;
  if (error) {
    m_device->ReportError(DiskDevice::MapSystemError(error), this);
    return false;
  }
  return true;
}

bool DiskFile::GetSize(uint64_t* size) {
  struct stat st;
  if (!size || fstat(m_handle, &st) != 0) {
    m_device->ReportError(size ? DiskDevice::MapSystemError(errno) : BadParameter, this);
    return false;
  }
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool DiskFile::Seek(uint64_t position) {
  if (position == m_position) return true;
  if (m_stream) {
    m_device->ReportError(OutOfRange, this);
    return false;
  }
  if (position == kSeekToEnd) {
    struct stat st;
    if (fstat(m_handle, &st) != 0) {
      m_device->ReportError(OutOfRange, this);
      return false;
    }
    m_position = static_cast<uint64_t>(st.st_size);
    return true;
  }
  if (position > static_cast<uint64_t>(INT64_MAX)) {
    m_device->ReportError(OutOfRange, this);
    return false;
  }
  m_position = position;
  return true;
}

bool DiskFile::Tell(uint64_t* position) {
  if (!position) {
    m_device->ReportError(BadParameter, this);
    return false;
  }
  *position = m_position;
  return true;
}

uint64_t DiskFile::GetLength() {
  struct stat st;
  if (fstat(m_handle, &st) != 0) {
    m_device->ReportError(DiskDevice::MapSystemError(errno), this);
    return 0;
  }
  return static_cast<uint64_t>(st.st_size);
}

bool DiskFile::IsEof() {
  if (m_stream) return false;
  struct stat st;
  if (fstat(m_handle, &st) != 0) return true;
  return m_position >= static_cast<uint64_t>(st.st_size);
}

// ---------------------------------------------------------------------------------------------
// DirectorySearch

DirectorySearch::~DirectorySearch() {
  if (m_find) closedir(static_cast<DIR*>(m_find));
}

bool DirectorySearch::Start(const char* directory, const char* pattern, const char* diskDirectory) {
  if (!directory) directory = "";
  m_directory.Assign(directory);
  const size_t n = std::strlen(directory);
  if (n == 0 || (!IsPathSeparator(directory[n - 1]) && directory[n - 1] != ':')) m_directory.Append("\\", 1);
  m_pattern.Assign(pattern ? pattern : "");
  DIR* dir = opendir(diskDirectory && diskDirectory[0] ? diskDirectory : ".");
  if (!dir) {
    SetLastError(DiskDevice::MapSystemError(errno));
    return false;
  }
  m_find = dir;
  Next();
  return true;
}

bool DirectorySearch::Next() {
  m_hasEntry = 0;
  if (!m_find) return false;
  DIR* dir = static_cast<DIR*>(m_find);
  const char* pattern = m_pattern.CStr();
  while (const dirent* e = readdir(dir)) {
    if (IsDotEntry(e->d_name)) continue;
    if (pattern[0] && !WildcardMatch(pattern, e->d_name)) continue;
    String entry(m_directory);
    entry.Append(e->d_name, static_cast<uint32_t>(std::strlen(e->d_name)));
    m_current.SetFromText(entry);
    m_hasEntry = 1;
    return true;
  }
  closedir(dir);
  m_find = nullptr;
  return false;
}

// ---------------------------------------------------------------------------------------------
// DiskDevice

DiskDevice::DiskDevice(const char* name, uint32_t capabilities, Allocator* heap, const char* roots)
    : HandleDevice(name, capabilities), m_heap(heap ? heap : GetMainHeap()) {
  SetNames(roots ? roots : GetSystemInfo()->driveList);
}

DiskDevice::~DiskDevice() {
  if (FileSystem* manager = GetManager()) manager->UnregisterDevice(this);
  while (File* file = GetOpenFile(0)) Close(file);
}

uint32_t DiskDevice::GetTypeId() const { return GetStaticTypeId<DiskDevice>(); }

bool DiskDevice::QueryAccess(const char* path, uint32_t, uint32_t* mode) {
  uint32_t local = 0;
  if (!mode) mode = &local;
  int error = 0;
  if (ModesOf(path ? path : "", mode, &error)) return true;
  if (error < 0)
    ReportError(GetLastError(), nullptr);
  else
    Fail(error);
  return false;
}

bool DiskDevice::Exists(const Path& path) {
  const char* text = TextOf(path);
  if (IsDriveText(text)) return true;
  char disk[kDiskPathSize];
  struct stat st;
  return ToDiskPath(text, disk, sizeof(disk)) && disk[0] && lstat(disk, &st) == 0;
}

bool DiskDevice::GetAccess(const Path& path, uint32_t* mode) {
  uint32_t local = 0;
  if (!mode) mode = &local;
  *mode = 0;
  if (!Exists(path)) {
    SetLastError(NotFound);
    return false;
  }
  if (!QueryAccess(TextOf(path), 0, mode)) return false;
  if (*mode & OpenMode::Write) *mode |= OpenMode::DeleteAllowed;
  return true;
}

bool DiskDevice::SetAccess(const Path& path, uint32_t mode) {
  if (!Exists(path)) {
    SetLastError(NotFound);
    return false;
  }
  char disk[kDiskPathSize];
  if (!Locate(TextOf(path), disk)) return false;
  struct stat st;
  if (stat(disk, &st) != 0) return Fail(errno, disk);
  mode_t bits = st.st_mode & 07777;
  if (mode & (OpenMode::Write | OpenMode::DeleteAllowed))
    bits |= S_IWUSR;
  else
    bits &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  if (chmod(disk, bits) != 0) return Fail(errno, disk);
  return true;
}

bool DiskDevice::IsDirectory(const Path& path) {
  if (!Exists(path)) {
    SetLastError(NotFound);
    return false;
  }
  const char* text = TextOf(path);
  if (EndsInColon(text)) return true;
  char disk[kDiskPathSize];
  struct stat st;
  return ToDiskPath(text, disk, sizeof(disk)) && stat(disk, &st) == 0 && S_ISDIR(st.st_mode);
}

bool DiskDevice::IsFile(const Path& path) {
  if (!Exists(path)) {
    SetLastError(NotFound);
    return false;
  }
  return !IsDirectory(path);
}

bool DiskDevice::MakeDirectoryChain(char* disk) {
  StripTrailingSlashes(disk);
  for (char* p = disk + 1; *p; ++p) {
    if (*p != '/') continue;
    *p = 0;
    if (!IsDriveText(disk)) mkdir(disk, 0777);  // an existing folder is what we want
    *p = '/';
  }
  if (mkdir(disk, 0777) != 0) return Fail(errno, disk);
  return true;
}

bool DiskDevice::CreateFile(const Path& path) {
  char disk[kDiskPathSize];
  if (!Locate(TextOf(path), disk)) return false;
  if (IsReadOnlyFile(disk)) {
    ReportError(AccessDenied, nullptr);
    return false;
  }
  const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  int fd = open(disk, flags, 0666);
  if (fd < 0 && errno == ENOENT && !ParentExists(disk)) {
    char parent[kDiskPathSize];
    CopyBounded(parent, disk, SIZE_MAX, sizeof(parent));
    *std::strrchr(parent, '/') = 0;
    if (!MakeDirectoryChain(parent)) return false;
    fd = open(disk, flags, 0666);
  }
  if (fd < 0) return Fail(errno, disk);
  close(fd);
  return true;
}

bool DiskDevice::CreateDirectory(const Path& path) {
  char disk[kDiskPathSize];
  if (!Locate(TextOf(path), disk)) return false;
  return MakeDirectoryChain(disk);
}

uint32_t DiskDevice::ReadPathTime(const Path& path, TimeKind kind) {
  char disk[kDiskPathSize];
  if (!Exists(path)) {
    SetLastError(NotFound);
    return kInvalidTime;
  }
  if (!Locate(TextOf(path), disk)) return kInvalidTime;
  struct statx stx;
  if (statx(AT_FDCWD, disk, 0, STATX_ATIME | STATX_MTIME | STATX_BTIME, &stx) != 0) {
    ReportError(MapSystemError(errno), nullptr);
    return kInvalidTime;
  }
  int64_t seconds;
  switch (kind) {
    case TimeKind::Access:
      seconds = stx.stx_atime.tv_sec;
      break;
    case TimeKind::Creation:
      // File systems that keep no birth time give the last write, the nearest bound they know.
      seconds = (stx.stx_mask & STATX_BTIME) ? stx.stx_btime.tv_sec : stx.stx_mtime.tv_sec;
      break;
    default:
      seconds = stx.stx_mtime.tv_sec;
      break;
  }
  return static_cast<uint32_t>(seconds);
}

uint32_t DiskDevice::GetAccessTime(const Path& path) { return ReadPathTime(path, TimeKind::Access); }

uint32_t DiskDevice::GetCreationTime(const Path& path) { return ReadPathTime(path, TimeKind::Creation); }

uint32_t DiskDevice::GetWriteTime(const Path& path) { return ReadPathTime(path, TimeKind::Write); }

bool DiskDevice::Touch(const Path& path) {
  if (!Exists(path)) {
    SetLastError(NotFound);
    return false;
  }
  char disk[kDiskPathSize];
  if (!ToDiskPath(TextOf(path), disk, sizeof(disk))) return false;
  if (utimensat(AT_FDCWD, disk, nullptr, 0) == 0) return true;
  switch (errno) {
    case ENOENT:
    case ENOTDIR:
      SetLastError(PathNotFound);
      break;
    case EACCES:
    case EPERM:
    case EROFS:
    case EMFILE:
    case ENFILE:
      SetLastError(AccessDenied);
      break;
    default:
      SetLastError(BadParameter);
      break;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Delete, copy and move

bool DiskDevice::DeleteTreeAt(int parent, const char* name) {
  const int fd = OpenFolder(parent, name);
  if (fd < 0) return Fail(errno);
  DIR* dir = fdopendir(fd);
  if (!dir) {
    const int error = errno;
    close(fd);
    return Fail(error);
  }
  // Removing entries while listing may hide others on some file systems: passes repeat while
  // the last one removed something and nothing failed.
  for (;;) {
    uint32_t removed = 0, failed = 0;
    rewinddir(dir);
    for (;;) {
      errno = 0;
      const dirent* e = readdir(dir);
      if (!e) {
        if (errno) {
          Fail(errno);
          ++failed;
        }
        break;
      }
      if (IsDotEntry(e->d_name)) continue;
      struct stat st;
      if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        Fail(errno);
        ++failed;
        continue;
      }
      if (S_ISDIR(st.st_mode) ? DeleteTreeAt(fd, e->d_name) : unlinkat(fd, e->d_name, 0) == 0) {
        ++removed;
      } else {
        if (!S_ISDIR(st.st_mode)) Fail(errno);
        ++failed;
      }
    }
    if (removed == 0 || failed != 0) break;
  }
  closedir(dir);
  if (unlinkat(parent, name, AT_REMOVEDIR) != 0) return Fail(errno);
  return true;
}

bool DiskDevice::Delete(const Path& path) {
  if (!Exists(path)) {
    SetLastError(NotFound);
    return false;
  }
  char disk[kDiskPathSize];
  if (!Locate(TextOf(path), disk)) return false;
  struct stat st;
  if (lstat(disk, &st) != 0) return Fail(errno, disk);
  if (S_ISREG(st.st_mode) && IsReadOnlyMode(st)) {
    ReportError(AccessDenied, nullptr);
    return false;
  }
  int parent = AT_FDCWD;
  const char* name = nullptr;
  if (!SplitPath(disk, &parent, &name)) return false;
  bool ok;
  if (S_ISDIR(st.st_mode))
    ok = DeleteTreeAt(parent, name);
  else
    ok = unlinkat(parent, name, 0) == 0 || Fail(errno);
  CloseHandle(parent);
  return ok;
}

bool DiskDevice::CopyLinkAt(int sourceParent, const char* sourceName, int targetParent, const char* targetName) {
  char target[kDiskPathSize];
  const ssize_t n = readlinkat(sourceParent, sourceName, target, sizeof(target) - 1);
  if (n < 0) return Fail(errno);
  target[n] = 0;
  if (symlinkat(target, targetParent, targetName) != 0) return Fail(errno);
  return true;
}

bool DiskDevice::CopyFileAt(int sourceParent, const char* sourceName, int targetParent, const char* targetName,
                            bool forMove) {
  constexpr size_t kBlock = 64 * 1024;
  const int in = openat(sourceParent, sourceName, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (in < 0) return Fail(errno);
  struct stat st;
  if (fstat(in, &st) != 0) {
    const int error = errno;
    close(in);
    return Fail(error);
  }
  if (!S_ISREG(st.st_mode)) {
    close(in);
    ReportError(S_ISDIR(st.st_mode) ? AccessDenied : Unsupported, nullptr);
    return false;
  }
  struct stat existing;
  if (fstatat(targetParent, targetName, &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    close(in);
    ReportError(AlreadyExist, nullptr);
    return false;
  }
  uint8_t* block = static_cast<uint8_t*>(MemAlloc(kBlock, m_heap));
  if (!block) {
    close(in);
    ReportError(OutOfMemory, nullptr);
    return false;
  }
  char temporary[64];
  int out = CreateTemporary(targetParent, temporary, sizeof(temporary));
  uint32_t code = Ok;
  if (out < 0) code = MapSystemError(errno);

  uint64_t copied = 0;
  while (code == Ok) {
    const ssize_t n = read(in, block, kBlock);
    if (n < 0) {
      if (errno == EINTR) continue;
      code = MapSystemError(errno);
    } else if (n == 0) {
      break;
    } else if (!WriteAll(out, block, static_cast<size_t>(n))) {
      code = MapSystemError(errno);
    } else {
      copied += static_cast<uint64_t>(n);
    }
  }
  MemFree(block);
  close(in);
  // The source ended before its size: it was cut while we read it.
  if (code == Ok && copied < static_cast<uint64_t>(st.st_size)) code = OutOfRange;
  if (code == Ok) {
    fchmod(out, st.st_mode & 0777);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    futimens(out, times);
    struct stat written;
    if (forMove && fsync(out) != 0)
      code = MapSystemError(errno);
    else if (fstat(out, &written) != 0)
      code = MapSystemError(errno);
    else if (static_cast<uint64_t>(written.st_size) != copied)
      code = LowLevelError;
  }
  if (out >= 0 && close(out) != 0 && code == Ok) code = MapSystemError(errno);
  if (code == Ok) {
    if (RenameNoReplace(targetParent, temporary, targetParent, targetName) != 0) {
      code = MapSystemError(errno);
    }
  }
  if (code != Ok) {
    if (out >= 0) unlinkat(targetParent, temporary, 0);
    ReportError(code, nullptr);
    return false;
  }
  return true;
}

bool DiskDevice::MoveEntryAt(int sourceParent, const char* sourceName, int targetParent, const char* targetName) {
  if (RenameNoReplace(sourceParent, sourceName, targetParent, targetName) == 0) return true;
  if (errno != EXDEV) return Fail(errno);
  struct stat st;
  if (fstatat(sourceParent, sourceName, &st, AT_SYMLINK_NOFOLLOW) != 0) return Fail(errno);
  bool copied;
  if (S_ISLNK(st.st_mode)) {
    copied = CopyLinkAt(sourceParent, sourceName, targetParent, targetName);
  } else if (S_ISREG(st.st_mode)) {
    copied = CopyFileAt(sourceParent, sourceName, targetParent, targetName, true);
  } else if (S_ISDIR(st.st_mode)) {
    if (!TreeAt(sourceParent, sourceName, targetParent, targetName, true)) return false;
    return unlinkat(sourceParent, sourceName, AT_REMOVEDIR) == 0 || Fail(errno);
  } else {
    ReportError(Unsupported, nullptr);
    return false;
  }
  if (!copied) return false;
  return unlinkat(sourceParent, sourceName, 0) == 0 || Fail(errno);
}

bool DiskDevice::TreeAt(int sourceParent, const char* sourceName, int targetParent, const char* targetName,
                        bool move) {
  mkdirat(targetParent, targetName, 0777);  // an existing folder takes the entries
  const int from = OpenFolder(sourceParent, sourceName);
  if (from < 0) return Fail(errno);
  const int to = OpenFolder(targetParent, targetName);
  if (to < 0) {
    const int error = errno;
    close(from);
    return Fail(error);
  }
  DIR* dir = fdopendir(from);
  if (!dir) {
    const int error = errno;
    close(from);
    close(to);
    return Fail(error);
  }
  bool ok = true;
  // A move takes entries out of the folder while it is listed, which may hide others on some file
  // systems: passes repeat while the last one took something out and left nothing behind.
  for (;;) {
    uint32_t removed = 0, left = 0;
    rewinddir(dir);
    for (;;) {
      errno = 0;
      const dirent* e = readdir(dir);
      if (!e) {
        if (errno) ok = Fail(errno);
        break;
      }
      const char* name = e->d_name;
      if (IsDotEntry(name)) continue;
      struct stat st;
      if (fstatat(from, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        ok = Fail(errno);
        break;
      }
      if (S_ISDIR(st.st_mode)) {
        // A folder that is free at the target moves in one step.
        if (move && RenameNoReplace(from, name, to, name) == 0) {
          ++removed;
          continue;
        }
        ok = TreeAt(from, name, to, name, move);
        if (ok && move) {
          if (unlinkat(from, name, AT_REMOVEDIR) == 0) {
            ++removed;
          } else {
            Fail(errno);
            ++left;
          }
        }
      } else if (move) {
        ok = MoveEntryAt(from, name, to, name);
        ++removed;
      } else if (S_ISREG(st.st_mode)) {
        ok = CopyFileAt(from, name, to, name, false);
      } else if (S_ISLNK(st.st_mode)) {
        ok = CopyLinkAt(from, name, to, name);
      }
      if (!ok) break;
    }
    if (!ok || !move || removed == 0 || left != 0) break;
  }
  closedir(dir);
  close(to);
  return ok;
}

struct DiskDevice::Transfer {
  char from[kDiskPathSize];
  char to[kDiskPathSize];
  struct stat status;
  int fromParent = AT_FDCWD;
  int toParent = AT_FDCWD;
  const char* fromName = nullptr;
  const char* toName = nullptr;
};

bool DiskDevice::OpenTransfer(const Path& source, const Path& destination, bool followLink, Transfer* t) {
  if (!Exists(source)) {
    SetLastError(NotFound);
    return false;
  }
  if (!Locate(TextOf(source), t->from) || !Locate(TextOf(destination), t->to)) return false;
  if ((followLink ? stat(t->from, &t->status) : lstat(t->from, &t->status)) != 0) return Fail(errno, t->from);
  if (S_ISDIR(t->status.st_mode) && LiesInside(t->to, t->from)) {
    // A copy or move into itself would never end.
    ReportError(BadParameter, nullptr);
    return false;
  }
  if (!SplitPath(t->from, &t->fromParent, &t->fromName)) return false;
  if (!SplitPath(t->to, &t->toParent, &t->toName)) {
    CloseHandle(t->fromParent);
    return false;
  }
  return true;
}

bool DiskDevice::Copy(const Path& source, const Path& destination) {
  Transfer t;
  // The named file is copied even when the name is a link to it.
  if (!OpenTransfer(source, destination, true, &t)) return false;
  const bool ok = S_ISDIR(t.status.st_mode) ? TreeAt(t.fromParent, t.fromName, t.toParent, t.toName, false)
                                            : CopyFileAt(t.fromParent, t.fromName, t.toParent, t.toName, false);
  CloseHandle(t.fromParent);
  CloseHandle(t.toParent);
  return ok;
}

bool DiskDevice::Move(const Path& source, const Path& destination) {
  Transfer t;
  if (!OpenTransfer(source, destination, false, &t)) return false;
  bool ok;
  if (S_ISDIR(t.status.st_mode)) {
    ok = TreeAt(t.fromParent, t.fromName, t.toParent, t.toName, true);
    if (ok) unlinkat(t.fromParent, t.fromName, AT_REMOVEDIR);  // what is left of the source may stay
  } else {
    ok = MoveEntryAt(t.fromParent, t.fromName, t.toParent, t.toName);
  }
  CloseHandle(t.fromParent);
  CloseHandle(t.toParent);
  return ok;
}

// ---------------------------------------------------------------------------------------------
// Searches and files

Search* DiskDevice::OpenSearch(const Path& directory, const char* pattern) {
  if (!Exists(directory)) {
    SetLastError(NotFound);
    return nullptr;
  }
  char disk[kDiskPathSize];
  if (!Locate(TextOf(directory), disk)) return nullptr;
  DirectorySearch* search = New<DirectorySearch>(m_heap);
  if (!search) {
    ReportError(OutOfMemory, nullptr);
    return nullptr;
  }
  if (!search->Start(TextOf(directory), pattern, disk)) {
    const uint32_t code = GetLastError();
    Tolm::Delete(search);
    ReportError(code, nullptr);
    return nullptr;
  }
  search->SetDevice(this);
  return search;
}

void DiskDevice::CloseSearch(Search* search) {
  if (!search) {
    SetLastError(BadParameter);
    return;
  }
  Tolm::Delete(search);
}

File* DiskDevice::Open(const char* path, uint32_t, uint32_t mode, uint32_t) {
  if (!path) {
    ReportError(BadParameter, nullptr);
    return nullptr;
  }
  const bool pipe = IsPipeText(path);
  char disk[kDiskPathSize];
  if (!Locate(path, disk)) return nullptr;
  uint32_t offered = kAllModes;
  struct stat st;
  if (!pipe && stat(disk, &st) == 0 && IsReadOnlyMode(st)) offered = kReadOnlyModes;
  if ((mode & ~offered) != 0 || (mode & (OpenMode::Read | OpenMode::Write | OpenMode::Create)) == 0) {
    ReportError(Unsupported, nullptr);
    return nullptr;
  }

  int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;  // no open waits for a pipe's other end
  if ((mode & OpenMode::Read) && (mode & OpenMode::Write))
    flags |= O_RDWR;
  else if (mode & OpenMode::Write)
    flags |= O_WRONLY;
  else
    flags |= O_RDONLY;
  // A pipe exists only while its server holds it: it is never created here.
  if ((mode & OpenMode::Create) && !pipe) {
    flags |= O_CREAT;
    if ((mode & OpenMode::Write) && !(mode & OpenMode::Append)) flags |= O_TRUNC;
  }

  int fd = open(disk, flags, 0666);
  if (fd < 0 && errno == ENOENT && (flags & O_CREAT) && !ParentExists(disk)) {
    char parent[kDiskPathSize];
    CopyBounded(parent, disk, SIZE_MAX, sizeof(parent));
    *std::strrchr(parent, '/') = 0;
    if (!MakeDirectoryChain(parent)) return nullptr;
    fd = open(disk, flags, 0666);
  }
  if (fd < 0) {
    Fail(errno, disk);
    return nullptr;
  }
  const int error = fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  if (error) {
    close(fd);
    Fail(error, disk);
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const bool stream = !S_ISREG(st.st_mode);
  if (!stream)
    posix_fadvise(fd, 0, 0, (mode & OpenMode::RandomAccess) ? POSIX_FADV_RANDOM : POSIX_FADV_SEQUENTIAL);

  DiskFile* file = New<DiskFile>(m_heap, this, mode, fd, stream);
  if (!file) {
    close(fd);
    ReportError(OutOfMemory, nullptr);
    return nullptr;
  }
  ClearError(file);
  AddOpenFile(file);
  if (mode & OpenMode::Append) file->Seek(kSeekToEnd);
  return file;
}

void DiskDevice::Close(File* file) {
  if (!file) {
    SetLastError(BadParameter);
    return;
  }
  RemoveOpenFile(file);
  Tolm::Delete(file);
}

// ---------------------------------------------------------------------------------------------
// The start-up disk device

bool BuildAliasText(const char* name, const char* configuredRoot, char* out, size_t size) {
  if (!name || !out || size == 0) {
    SetLastError(BadParameter);
    return false;
  }
  char root[kDiskPathSize];
  if (configuredRoot && configuredRoot[0]) {
    if (IsPathSeparator(configuredRoot[0]) || std::strchr(configuredRoot, ':')) {
      CopyBounded(root, configuredRoot, SIZE_MAX, sizeof(root));
    } else {
      // A relative root would match no device: it is taken from the current folder.
      if (!getcwd(root, sizeof(root))) {
        SetLastError(Overflow);
        return false;
      }
      const size_t n = std::strlen(root);
      std::snprintf(root + n, sizeof(root) - n, "/%s", configuredRoot);
    }
  } else if (!getcwd(root, sizeof(root))) {
    SetLastError(Overflow);
    return false;
  }
  const size_t n = std::strlen(root);
  const char* separator = n && IsPathSeparator(root[n - 1]) ? "" : "\\";
  const int written = std::snprintf(out, size, "%s=%s%s", name, root, separator);
  if (written < 0 || static_cast<size_t>(written) >= size) {
    SetLastError(Overflow);
    return false;
  }
  return true;
}

StartUpDiskDevice::StartUpDiskDevice(FileSystem* manager, Allocator* heap)
    : DiskDevice("disk:", kAllModes, heap), m_fileSystem(manager) {
  if (m_fileSystem) m_fileSystem->RegisterDevice(this);
  // Reads of the same roots go to it: it serves read modes with fewer capability bits.
  m_asynch = New<AsynchDevice>(m_heap, m_heap);
  if (m_asynch && !m_asynch->StartUp(m_fileSystem)) {
    Tolm::Delete(m_asynch);
    m_asynch = nullptr;
  }
}

StartUpDiskDevice::~StartUpDiskDevice() {
  for (uint32_t i = 0; i < kAliasCount; ++i)
    if (m_aliases[i].GetManager()) m_aliases[i].GetManager()->UnregisterAlias(&m_aliases[i]);
  // Its worker stops before it unregisters.
  Tolm::Delete(m_asynch);
  m_asynch = nullptr;
  if (FileSystem* manager = GetManager()) manager->UnregisterDevice(this);
}

uint32_t StartUpDiskDevice::RegisterAliases() {
  if (!m_fileSystem) return 0;
  struct Entry {
    const char* name;
    const char* root;
  };
  const Entry entries[kAliasCount] = {
      {"game:", g_Settings.aliasRootGame},
      {"dvd:", g_Settings.aliasRootDvd},
      {"host:", g_Settings.aliasRootHost},
  };
  uint32_t registered = 0;
  for (uint32_t i = 0; i < kAliasCount; ++i) {
    if (m_aliases[i].GetManager()) {
      ++registered;
      continue;
    }
    char text[Alias::kTextSize];
    if (!BuildAliasText(entries[i].name, entries[i].root, text, sizeof(text))) continue;
    m_aliases[i].SetText(text);
    if (m_fileSystem->RegisterAlias(&m_aliases[i])) ++registered;
  }
  return registered;
}

const Alias* StartUpDiskDevice::GetAlias(uint32_t index) const {
  return index < kAliasCount ? &m_aliases[index] : nullptr;
}

bool StartUpDiskDevice::IsAliasRegistered(uint32_t index) const {
  return index < kAliasCount && m_aliases[index].GetManager() != nullptr;
}

}  // namespace Tolm
