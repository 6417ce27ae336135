#pragma once
// The device manager: the registered devices and path aliases, alias expansion, the choice of
// device for a path and an access mode, listeners of registrations, opened and closed files
// and device errors, and the operations on path objects. Also the file holder and the
// buffered file streams built on it.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "runtime/tolm/base/Containers.h"
#include "runtime/tolm/files/FileDevice.h"
#include "runtime/tolm/base/IntrusiveList.h"
#include "runtime/tolm/threads/Sync.h"

namespace Tolm {

class Path;

// Room of the manager's expansion buffers (the NUL included). A longer expansion is refused
// with Overflow rather than cut, so a cut name never reaches a device.
constexpr size_t kMaxPathLength = 1024;
// Room of an expanded alias target (the NUL included).
constexpr size_t kAliasTargetSize = 256;
// Aliases whose targets name further aliases expand at most this deep; deeper (a cycle) is
// refused with Overflow.
constexpr uint32_t kMaxAliasDepth = 8;

// A path alias: "name=target" split at the first '=' into the name (with its colon: "game:")
// and the target. Owners unregister before they go; the destructor unregisters one that is
// still registered.
class Alias {
 public:
  static constexpr uint32_t kTextSize = 256;

  Alias();
  explicit Alias(const char* text);  // only stores the text
  ~Alias();
  Alias(const Alias&) = delete;
  Alias& operator=(const Alias&) = delete;

  // Stores the text (at most kTextSize - 1 characters); a text without '=' gives an empty
  // target. A registered alias is unregistered first and registered again with the new text.
  bool SetText(const char* text);

  const char* GetName() const { return m_name ? m_name : ""; }
  const char* GetTarget() const { return m_target ? m_target : ""; }
  FileSystem* GetManager() const { return m_manager; }

  // Links of the manager's alias list.
  Alias* m_next = nullptr;
  Alias* m_prev = nullptr;

 protected:
  friend class FileSystem;

  const char* m_name = nullptr;
  const char* m_target = nullptr;
  char m_text[kTextSize] = {};
  FileSystem* m_manager = nullptr;
};

// Listener event kinds, with what accompanies them.
enum FileSystemEvent : uint32_t {
  kEventDeviceRegistered = 0,    // Device*
  kEventDeviceUnregistered = 1,  // Device*
  kEventAliasRegistered = 2,     // Alias*
  kEventAliasUnregistered = 3,   // Alias*
  kEventFileOpened = 4,          // File*
  kEventFileClosed = 5,          // File*
  kEventDeviceError = 6,         // DeviceErrorEvent*
  kEventKindCount = 7,
};

struct DeviceErrorEvent {
  Device* device;
  File* file;  // may be null
  uint32_t code;
};

class FileSystem {
 public:
  static constexpr uint32_t kListenersPerKind = 4;

  FileSystem();
  // Devices and aliases still registered are let go without events.
  ~FileSystem();
  FileSystem(const FileSystem&) = delete;
  FileSystem& operator=(const FileSystem&) = delete;

  // Fails with Conflict when a registered device with exactly the same capability bits owns
  // one of the device's names (or when the device is registered already).
  bool RegisterDevice(Device* device);
  // The same, but a conflicting name is taken away from the older device.
  bool RegisterDeviceTakingNames(Device* device);
  // False when the device is not registered here.
  bool UnregisterDevice(Device* device);
  // Fails with Conflict when a device owns the name or an alias of that name is registered,
  // BadParameter for an empty name.
  bool RegisterAlias(Alias* alias);
  bool UnregisterAlias(Alias* alias);

  // The first registered alias whose name begins the path (without regard to case) is replaced
  // by its expanded target. False (Overflow) when the result does not fit or aliases nest
  // deeper than kMaxAliasDepth; the output then holds what fitted.
  bool ExpandAliases(const char* path, char* out, size_t size);
  // The device for an expanded path: among the devices one of whose names begins the path and
  // whose capability bits include all required bits, the one with the fewest bits (the earlier
  // on ties). Sets the capability-mismatch byte when a matching device lacked a required bit.
  Device* FindDevice(const char* expanded, uint32_t* prefixLength, uint32_t required);
  // Reads and clears the capability-mismatch byte.
  bool TakeCapabilityMismatch();
  // Expansion and device choice in one; last error DeviceNotFound, or Unsupported when a device
  // matched the name but lacked a required bit.
  Device* FindDeviceForText(const char* text, uint32_t required, uint32_t* prefixLength);

  // Slot 1 of the device chosen with the incoming mode as the required bits; the mode receives
  // the device's answer (0 and DeviceNotFound without a device).
  bool QueryAccess(const char* path, uint32_t* mode);
  File* Open(const char* path, uint32_t mode);
  void Close(File* file);

  // A callback already listed only gets the new context. A kind holds at most four listeners:
  // a fifth is refused (false, Overflow).
  bool AddListener(uint32_t kind, ListenerFunction callback, uintptr_t context);
  bool AddListener(uint32_t kind, Listener* listener, uintptr_t context);
  bool RemoveListener(uint32_t kind, ListenerFunction callback);
  bool RemoveListener(uint32_t kind, const Listener* listener);
  uint32_t GetListenerListCount() const { return m_listeners.ChannelCount(); }

  // Path objects: resolved again whenever the registrations changed since their last use.
  // Null (DeviceNotFound or Unsupported) when no device serves the path with every mode.
  Device* ResolvePath(Path& path);
  bool GetAccess(Path& path, uint32_t* mode);
  bool SetAccess(Path& path, uint32_t mode);
  bool Exists(Path& path);
  bool IsDirectory(Path& path);
  bool IsFile(Path& path);
  bool CreateFile(Path& path);       // AlreadyExist when the path exists
  bool CreateDirectory(Path& path);  // AlreadyExist when the path exists
  uint32_t GetAccessTime(Path& path);  // kInvalidTime on failure
  uint32_t GetCreationTime(Path& path);
  uint32_t GetWriteTime(Path& path);
  // Updates an existing file's times, creates a missing file, fails (BadParameter) on a
  // directory.
  bool Touch(Path& path);
  bool Delete(Path& path);
  // BadParameter unless the path is a directory.
  Search* OpenSearch(Path& directory, const char* pattern);
  void CloseSearch(Search* search);  // through the device that made it
  // Null when the path does not resolve or is a directory; else the device-form text is opened
  // as by Open.
  File* Open(Path& path, uint32_t mode);
  bool Copy(Path& source, Path& destination);
  bool Move(Path& source, Path& destination);
  // One file through Open and Close, in blocks of 4,096 bytes.
  bool CopyFile(const char* source, const char* destination);

  uint32_t GetChangeCounter() const { return m_counter.load(std::memory_order_acquire); }
  uint32_t GetDeviceCount();
  uint32_t GetAliasCount();

 private:
  using Channels = ListenerChannels<kListenersPerKind, kEventKindCount>;

  bool Register(Device* device, bool takeNames);
  bool ExpandAt(const char* path, char* out, size_t size, uint32_t depth);
  Device* FindLocked(const char* expanded, uint32_t* prefixLength, uint32_t required, bool* mismatch);
  Device* FindForText(const char* text, uint32_t required, uint32_t* prefixLength, char* expanded);
  void Advance();
  uint32_t NotifyUnlocked(uint32_t kind, void* data);
  bool CopyOrMove(Path& source, Path& destination, bool move);
  // A file onto an existing file is written to a temporary name in the target's folder first,
  // which takes the target's place only once complete.
  bool CopyAcross(Device* from, const Path& source, Device* to, const Path& target);
  // A name free on the device in the target's folder; kind ends it ("part", "old").
  bool MakeTemporaryPath(Device* device, const Path& target, const char* kind, Path* out);
  // Puts a complete temporary file in place of an existing target through renames on the device;
  // on failure the target is back under its name and the temporary file is left to the caller.
  bool ReplaceWith(Device* device, const Path& temporary, const Path& target);
  static uint32_t OnDeviceError(uintptr_t context, Device* device, File* file, uint32_t code);

  Channels m_listeners;
  IntrusiveList<Device, &Device::m_next, &Device::m_prev> m_devices;
  IntrusiveList<Alias, &Alias::m_next, &Alias::m_prev> m_aliases;
  CriticalSection m_lock{kDefaultSpinCount};
  uint8_t m_capabilityMismatch = 0;
  std::atomic<uint32_t> m_counter{0};  // 31 bits
};

// The published manager; null while the runtime is down.
FileSystem* GetFileSystem();
void PublishFileSystem(FileSystem* fileSystem);

// An open file and whether the holder owns it (owned files are closed through the published
// manager).
class FileHolder {
 public:
  FileHolder() = default;
  ~FileHolder() { Release(); }
  FileHolder(const FileHolder&) = delete;
  FileHolder& operator=(const FileHolder&) = delete;

  // Closes the held file when owned, opens the path and owns the result.
  bool Reopen(const char* path, uint32_t mode);
  // Closes the held file when owned and forgets it.
  void Release();
  // Holds a file opened elsewhere; owned ones are closed by Release.
  void Attach(File* file, bool owns);
  File* GetFile() const { return m_file; }
  bool Owns() const { return m_owns != 0; }

 private:
  File* m_file = nullptr;
  uint8_t m_owns = 0;
};

// Buffered reading from an open file. The buffer comes from the main heap.
class FileInputStream {
 public:
  explicit FileInputStream(uint32_t bufferSize = 4096);
  ~FileInputStream();  // closes an owned file
  FileInputStream(const FileInputStream&) = delete;
  FileInputStream& operator=(const FileInputStream&) = delete;

  // Releases the current file, then opens the path (a null path only detaches). The mode gets
  // C when the access query fails and W is asked for, and B when the device offers it.
  bool Open(const char* path, uint32_t mode = OpenMode::Read);
  // Bytes copied into the destination (fewer at the end of the file or on a failure).
  uint32_t Read(void* destination, uint32_t size);
  // Drops what is buffered and reads up to the buffer size; false when nothing came.
  bool Refill();
  // The file's position minus the bytes still buffered; Unsupported unless opened with O.
  bool GetPosition(uint64_t* position);
  File* GetFile() const { return m_holder.GetFile(); }
  bool IsOpen() const { return m_holder.GetFile() != nullptr; }

 private:
  uint8_t* m_cursor = nullptr;
  uint32_t m_available = 0;
  uint8_t* m_buffer = nullptr;
  uint32_t m_size = 0;
  FileHolder m_holder;
};

// Buffered writing to an open file. The buffer comes from the main heap.
class FileOutputStream {
 public:
  explicit FileOutputStream(uint32_t bufferSize = 4096);
  // Opens the path with W|C.
  explicit FileOutputStream(const char* path, uint32_t bufferSize = 4096);
  ~FileOutputStream();  // flushes, then closes an owned file
  FileOutputStream(const FileOutputStream&) = delete;
  FileOutputStream& operator=(const FileOutputStream&) = delete;

  // Flushes and releases the current file, then opens the path with W|C added to the mode (a
  // null path only detaches).
  bool Open(const char* path, uint32_t mode = OpenMode::Write | OpenMode::Create);
  bool Write(const void* source, uint32_t size);
  // Writes the buffered bytes to the file.
  bool Flush();
  // The file's position plus the bytes still buffered; Unsupported unless opened with O.
  bool GetPosition(uint64_t* position);
  File* GetFile() const { return m_holder.GetFile(); }
  bool IsOpen() const { return m_holder.GetFile() != nullptr; }

 private:
  uint8_t* m_cursor = nullptr;
  uint32_t m_free = 0;
  uint8_t* m_buffer = nullptr;
  uint32_t m_size = 0;
  FileHolder m_holder;
};

}  // namespace Tolm
