#pragma once
// File devices: the device base with its names, capability bits and error reporting, the base
// of devices that keep a list of open files, open files, and directory searches. The device
// manager (DeviceManager.h) picks the device for a path and forwards each operation to it; a
// device's operations resolve nothing themselves.
#include <cstddef>
#include <cstdint>

#include "runtime/tolm/base/IntrusiveList.h"
#include "runtime/tolm/files/Path.h"
#include "runtime/tolm/threads/Sync.h"

namespace Tolm {

class Device;
class File;
class FileSystem;

// Access modes: a 32-bit bit set. The text form writes the letters of the set bits in the
// order of the bits: "RWCBAOSD".
namespace OpenMode {
constexpr uint32_t Read = 0x01;        // R
constexpr uint32_t Write = 0x02;       // W
constexpr uint32_t Create = 0x04;      // C: create when missing (with W: truncate)
constexpr uint32_t Binary = 0x08;      // B
constexpr uint32_t Append = 0x10;      // A: at the end after opening; with C keep the file
constexpr uint32_t RandomAccess = 0x20;  // O: seek and tell allowed
constexpr uint32_t Shared = 0x40;      // S: others may read, write and delete meanwhile
constexpr uint32_t DeleteAllowed = 0x80;  // D
constexpr uint32_t All = 0xFF;
}  // namespace OpenMode

// Writes the letters of the mode's bits (at most 8 and a NUL) and returns the letters written.
uint32_t FormatOpenMode(uint32_t mode, char* buffer);

// Times of the time operations: seconds since 1970-01-01; kInvalidTime ("-1") on failure.
constexpr uint32_t kInvalidTime = 0xFFFFFFFFu;
// Seek target meaning "the end of the file".
constexpr uint64_t kSeekToEnd = ~uint64_t{0};

// callback(context, device, file, code) -> the callback's own answer.
using DeviceErrorCallback = uint32_t (*)(uintptr_t context, Device* device, File* file, uint32_t code);

// An open file. Read/Write/... default to failing with Unsupported, so a device implements only
// what its files can do.
class File {
 public:
  File(Device* device, uint32_t mode) : m_device(device), m_mode(mode) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  virtual bool Read(void* buffer, uint32_t size, uint32_t* count);
  virtual bool Write(const void* buffer, uint32_t size, uint32_t* count);
  virtual bool GetSize(uint64_t* size);
  virtual bool Seek(uint64_t position);  // kSeekToEnd = the end
  virtual bool Tell(uint64_t* position);
  virtual uint64_t GetLength();
  virtual bool IsEof();
  virtual ~File() = default;

  Device* GetDevice() const { return m_device; }
  uint32_t GetMode() const { return m_mode; }
  uint64_t GetBytesRead() const { return m_bytesRead; }
  uint64_t GetBytesWritten() const { return m_bytesWritten; }

  // Links in the device's open-file list.
  File* m_next = nullptr;
  File* m_prev = nullptr;
  uint64_t m_bytesRead = 0;
  uint64_t m_bytesWritten = 0;
  Device* m_device;
  uint32_t m_mode;
};

// Reads through slot 0 of any open file: last error Unsupported when the file was not opened
// with R, BadParameter for a null file or for a null buffer with a size; a size of 0 succeeds
// with count 0. On success the count joins the file's bytes-read total and the device error is
// cleared. The count is 0 after any failure.
bool ReadFrom(File* file, void* buffer, uint32_t size, uint32_t* count);
// The same for writes (W, slot 1, the bytes-written total).
bool WriteTo(File* file, const void* buffer, uint32_t size, uint32_t* count);

// A directory search: the current entry's full path while HasEntry is true. The entry's text
// (GetCurrent().GetText()) is in the device's own form: the directory text and the name.
class Search {
 public:
  Search() = default;
  virtual ~Search() = default;
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;

  // Moves to the next entry; false (and no current entry) once the list ends.
  virtual bool Next() = 0;

  bool HasEntry() const { return m_hasEntry != 0; }
  const Path& GetCurrent() const { return m_current; }
  // The device whose OpenSearch made it (set by the device manager, which closes it there).
  Device* GetDevice() const { return m_device; }
  void SetDevice(Device* device) { m_device = device; }

 protected:
  Path m_current;
  uint8_t m_hasEntry = 0;
  Device* m_device = nullptr;
};

// The device base. Operations 4 to 18 fail by default (last error Unsupported); a device
// overrides what it supports. Devices unregister before they go; the base destructor
// unregisters one that is still registered.
class Device {
 public:
  static constexpr uint32_t kNamesSize = 1024;

  // kind: "Device" (the settings block's default device name) when null; asynchronous devices
  // pass "Asynch". The name is the device's first name.
  Device(const char* name, uint32_t capabilities, const char* kind = nullptr);
  virtual ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // The access modes the device supports for this path (prefixLength: the matched name).
  virtual bool QueryAccess(const char* path, uint32_t prefixLength, uint32_t* mode) = 0;
  // The index-th open file, null past the end.
  virtual File* GetOpenFile(uint32_t index) = 0;
  // The class's static type id (GetStaticTypeId<T>, Bits.h).
  virtual uint32_t GetTypeId() const = 0;
  virtual bool GetAccess(const Path& path, uint32_t* mode);
  virtual bool SetAccess(const Path& path, uint32_t mode);
  virtual bool Exists(const Path& path);
  virtual bool IsDirectory(const Path& path);
  virtual bool IsFile(const Path& path);
  virtual bool CreateFile(const Path& path);  // an empty file
  virtual bool CreateDirectory(const Path& path);
  virtual uint32_t GetAccessTime(const Path& path);  // kInvalidTime on failure
  virtual uint32_t GetCreationTime(const Path& path);
  virtual uint32_t GetWriteTime(const Path& path);
  virtual bool Touch(const Path& path);
  virtual bool Delete(const Path& path);
  virtual bool Copy(const Path& source, const Path& destination);
  virtual bool Move(const Path& source, const Path& destination);
  virtual Search* OpenSearch(const Path& directory, const char* pattern);  // pattern may be null
  virtual void CloseSearch(Search* search);
  // path: the expanded text with the device's separator.
  virtual File* Open(const char* path, uint32_t prefixLength, uint32_t mode, uint32_t reserved = 0) = 0;
  virtual void Close(File* file) = 0;

  // Names: NUL-terminated prefixes stored one after the other in kNamesSize bytes.
  uint32_t GetNameCount() const { return m_nameCount; }
  const char* GetName(uint32_t index) const;  // null past the end
  // False (last error Overflow) when the name does not fit; BadParameter for null.
  bool AddName(const char* name);
  // Removes the name equal (by the device's case rule, '/' and '\\' alike) to the first length
  // characters of text. False (last error NotFound) when there is none.
  bool RemoveName(const char* text, size_t length);
  // Replaces every name by a list of NUL-terminated names ended by an empty one. Nothing
  // changes (false, Overflow) when the list does not fit.
  bool SetNames(const char* list);
  void ClearNames() { m_nameCount = 0; }
  // The first name that is a prefix of the path ('/' and '\\' alike; case by the case byte).
  // A name of length 0 matches only the empty path.
  bool MatchName(const char* path, uint32_t* length) const;

  const char* GetKind() const { return m_kind; }
  bool IsAsynch() const;  // the kind text is "Asynch"
  uint32_t GetCapabilities() const { return m_capabilities; }
  const char* GetNameArgument() const { return m_nameArgument; }
  bool IsCaseSensitive() const { return m_caseSensitive != 0; }
  char GetSeparator() const { return m_separator; }
  uint32_t GetDeviceError() const { return m_lastError; }
  uint64_t GetBytesRead() const { return m_bytesRead; }
  uint64_t GetBytesWritten() const { return m_bytesWritten; }
  void AddTransferred(uint64_t read, uint64_t written);

  void SetErrorCallback(DeviceErrorCallback callback, uintptr_t context);
  DeviceErrorCallback GetErrorCallback() const { return m_errorCallback; }
  // The callback's result with (context, this, file, code); 0 when none is set.
  uint32_t CallErrorCallback(uint32_t code, File* file);
  // Keeps the code in the device, sets the thread's last error (Unknown for codes past it) and
  // calls the error callback.
  void ReportError(uint32_t code, File* file);
  // Sets the thread's last error to Ok; when the device held an error, clears it and calls the
  // callback with code 0.
  void ClearError(File* file);

  // Set by the device manager.
  FileSystem* GetManager() const { return m_manager; }

  // Links of the manager's device list.
  Device* m_next = nullptr;
  Device* m_prev = nullptr;

 protected:
  void SetCaseSensitive(bool on) { m_caseSensitive = on ? 1 : 0; }
  void SetSeparator(char separator) { m_separator = separator; }
  void SetCapabilities(uint32_t bits) { m_capabilities = bits; }

 private:
  friend class FileSystem;

  const char* m_kind;
  uint32_t m_capabilities;
  const char* m_nameArgument;
  char m_names[kNamesSize] = {};
  uint32_t m_nameCount = 0;
  uint32_t m_namesUsed = 0;  // bytes of m_names in use, terminators included
  uint64_t m_bytesRead = 0;
  uint64_t m_bytesWritten = 0;
  DeviceErrorCallback m_errorCallback = nullptr;
  uintptr_t m_errorContext = 0;
  uint8_t m_caseSensitive = 0;
  char m_separator = 0;
  uint32_t m_lastError = 0;
  FileSystem* m_manager = nullptr;
};

// Base of devices over system handles: the list of open files under the device's own lock.
class HandleDevice : public Device {
 public:
  HandleDevice(const char* name, uint32_t capabilities, const char* kind = nullptr);
  ~HandleDevice() override;

  File* GetOpenFile(uint32_t index) override;  // under the device lock
  uint32_t GetOpenFileCount();

 protected:
  // Both take the device lock.
  void AddOpenFile(File* file);
  void RemoveOpenFile(File* file);
  CriticalSection* GetLock() { return &m_lock; }

  IntrusiveList<File, &File::m_next, &File::m_prev> m_openFiles;
  CriticalSection m_lock{kDefaultSpinCount};
};

}  // namespace Tolm
