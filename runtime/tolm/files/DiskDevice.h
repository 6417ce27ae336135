#pragma once
// The disk device: files and directories of the machine's file system behind the device
// operations, directory searches with name patterns, and named pipes for log outputs. Paths
// reach it in the system's own form ('\\' and '/' both separate, names match without regard to
// case when the exact name is missing); on disk they use '/'.
#include <cstddef>
#include <cstdint>

#include "runtime/tolm/files/DeviceManager.h"
#include "runtime/tolm/files/FileDevice.h"
#include "runtime/tolm/text/String.h"

namespace Tolm {

class Allocator;
class AsynchDevice;

// Room of a path on disk (the NUL included).
constexpr size_t kDiskPathSize = 4096;

// An open file of the disk device: the descriptor and the 64-bit position that reads and
// writes start at. Pipes have no position of their own; they read and write in order.
class DiskFile : public File {
 public:
  DiskFile(Device* device, uint32_t mode, int handle, bool stream);
  ~DiskFile() override;  // closes the descriptor

  // Reads until the request is filled or the file ends; nothing at all for a non-zero request is
  // a failure (OutOfRange).
  bool Read(void* buffer, uint32_t size, uint32_t* count) override;
  // Writes the whole request or fails (a full disk is DeviceFull); the position advances by
  // what reached the file.
  bool Write(const void* buffer, uint32_t size, uint32_t* count) override;
  bool GetSize(uint64_t* size) override;
  bool Seek(uint64_t position) override;  // kSeekToEnd = the end; OutOfRange on failure
  bool Tell(uint64_t* position) override;
  uint64_t GetLength() override;
  bool IsEof() override;  // a pipe never reports its end ahead of a read

  int GetHandle() const { return m_handle; }
  bool IsStream() const { return m_stream != 0; }

 private:
  int m_handle;
  uint64_t m_position = 0;
  uint8_t m_stream;
};

// A directory search: every entry but "." and "..", kept when it matches the pattern
// (WildcardMatch, case-sensitive; no pattern keeps all). The current entry's path is the
// directory text followed by the entry's name.
class DirectorySearch : public Search {
 public:
  DirectorySearch() = default;
  ~DirectorySearch() override;  // closes the listing when it is still open

  // directory: the text entries are reported under; diskDirectory: where to list. False (the
  // mapped error in the last error) when the folder cannot be listed.
  bool Start(const char* directory, const char* pattern, const char* diskDirectory);
  bool Next() override;

  const char* GetDirectoryText() { return m_directory.CStr(); }
  const char* GetPattern() { return m_pattern.CStr(); }

 private:
  String m_directory;  // ends in '\\' or ':'
  String m_pattern;    // may be empty
  void* m_find = nullptr;  // the open listing (DIR*)
};

class DiskDevice : public HandleDevice {
 public:
  static constexpr uint32_t kAllModes = 255;
  // What a read-only file offers: R, C, B, O, S.
  static constexpr uint32_t kReadOnlyModes = 109;

  // The names become the roots: the NUL-separated list ended by an empty name when given, else
  // the drive list of the system information. A null heap means the main heap.
  explicit DiskDevice(const char* name = "disk:", uint32_t capabilities = kAllModes, Allocator* heap = nullptr,
                      const char* roots = nullptr);
  ~DiskDevice() override;  // closes files still open

  bool QueryAccess(const char* path, uint32_t prefixLength, uint32_t* mode) override;
  uint32_t GetTypeId() const override;
  bool GetAccess(const Path& path, uint32_t* mode) override;
  bool SetAccess(const Path& path, uint32_t mode) override;
  bool Exists(const Path& path) override;
  bool IsDirectory(const Path& path) override;
  bool IsFile(const Path& path) override;
  bool CreateFile(const Path& path) override;
  bool CreateDirectory(const Path& path) override;
  uint32_t GetAccessTime(const Path& path) override;
  uint32_t GetCreationTime(const Path& path) override;
  uint32_t GetWriteTime(const Path& path) override;
  bool Touch(const Path& path) override;
  // A file or link is removed as it is (a read-only file is refused: AccessDenied); a
  // directory with everything in it, links removed as links and never followed.
  bool Delete(const Path& path) override;
  // A file is copied through a hidden temporary file in the destination folder that takes the
  // destination name only when it is complete and only while that name is free (AlreadyExist
  // otherwise): an existing file is never replaced, a failed copy leaves nothing behind. A
  // directory is copied whole, hidden entries included; links inside it are copied as links;
  // other special files (pipes, sockets, device nodes) inside it are skipped.
  bool Copy(const Path& source, const Path& destination) override;
  // A file or link is renamed (never onto an existing name); across file systems it is copied,
  // checked and only then deleted. A directory is moved entry by entry, then removed.
  bool Move(const Path& source, const Path& destination) override;
  Search* OpenSearch(const Path& directory, const char* pattern) override;
  void CloseSearch(Search* search) override;
  File* Open(const char* path, uint32_t prefixLength, uint32_t mode, uint32_t reserved = 0) override;
  void Close(File* file) override;

  Allocator* GetHeap() const { return m_heap; }

  // --- Mapping of the system's paths to the file system (also used by tests). ---

  // The text begins with "\\\\.\\pipe\\" (either separator, "pipe" in any case).
  static bool IsPipeText(const char* text);
  // The private folder that holds the pipes: $XDG_RUNTIME_DIR/glissandor, else
  // /tmp/glissandor-<uid>; created when missing and checked (EnsurePrivateFolder).
  static bool GetPipeFolder(char* out, size_t size);
  // A pipe text's FIFO in the pipe folder; separators in the pipe's name become '_'. False
  // with BadParameter for an empty name, "." or "..".
  static bool MapPipePath(const char* text, char* out, size_t size);
  // Creates the folder with mode 0700 when missing; false (AccessDenied) unless it is a real
  // directory (not a link) owned by this user that nobody else may enter.
  static bool EnsurePrivateFolder(const char* path);
  // The path on disk of a system text: a pipe's FIFO, else the text with '/' for every
  // separator, where components that do not exist as written are looked up without regard to
  // case (what cannot be found stays as written). False with Overflow when it does not fit.
  static bool ToDiskPath(const char* text, char* out, size_t size);
  // The runtime code of a system error number.
  static uint32_t MapSystemError(int error);

 protected:
  // The device-form text of a path object (its own text when it was never resolved).
  static const char* TextOf(const Path& path);
  // ToDiskPath with the failure reported.
  bool Locate(const char* text, char* disk);
  enum class TimeKind : uint8_t { Access, Creation, Write };
  // One of a file's times; kInvalidTime (NotFound or the system's error) when it has none.
  uint32_t ReadPathTime(const Path& path, TimeKind kind);
  // Reports the runtime code of a system error for a path on disk (a missing folder on the way
  // is PathNotFound) and returns false.
  bool Fail(int error, const char* disk = nullptr, File* file = nullptr);
  // The modes for a text: all for pipes, kReadOnlyModes for read-only files; false (and all
  // modes) when the file's status cannot be read.
  bool ModesOf(const char* text, uint32_t* mode, int* error);
  // Creates every missing folder of the path, the last one included; reports the failure of
  // the last one.
  bool MakeDirectoryChain(char* disk);
  bool IsReadOnlyFile(const char* disk);
  // Opens the folder of a path on disk and points name at its last component (trailing '/'
  // dropped). Refuses (BadParameter) a path without a last name: "/", "." or "..".
  bool SplitPath(char* disk, int* parent, const char** name);
  // Source and destination of a copy or move, located on disk with both folders opened.
  struct Transfer;
  // Checks and opens both sides; followLink reads the source's status through a link.
  bool OpenTransfer(const Path& source, const Path& destination, bool followLink, Transfer* t);

  // Operations below a folder descriptor on one entry (name) of it. None follows a link.
  bool DeleteTreeAt(int parent, const char* name);
  // Copies or moves the entries of a folder into another (created when missing).
  bool TreeAt(int sourceParent, const char* sourceName, int targetParent, const char* targetName, bool move);
  // A regular file through a temporary file published under the target name only when complete
  // and free; forMove also flushes it to the disk and checks its size before the caller deletes
  // the source.
  bool CopyFileAt(int sourceParent, const char* sourceName, int targetParent, const char* targetName, bool forMove);
  bool CopyLinkAt(int sourceParent, const char* sourceName, int targetParent, const char* targetName);
  // Renames without replacing; across file systems copies, checks, then deletes the source.
  bool MoveEntryAt(int sourceParent, const char* sourceName, int targetParent, const char* targetName);

  Allocator* m_heap;
};

// The disk device built at start-up: registered with the device manager, carrying the
// asynchronous device, and the aliases "game:", "dvd:" and "host:" of the configured roots
// (else the current directory).
class StartUpDiskDevice : public DiskDevice {
 public:
  static constexpr uint32_t kAliasCount = 3;

  StartUpDiskDevice(FileSystem* manager, Allocator* heap);
  // Unregisters the aliases that are registered, destroys the asynchronous device and
  // unregisters itself.
  ~StartUpDiskDevice() override;

  // Builds and registers the three aliases; an alias whose text would not fit is left out
  // rather than cut. Returns how many were registered.
  uint32_t RegisterAliases();
  const Alias* GetAlias(uint32_t index) const;
  bool IsAliasRegistered(uint32_t index) const;
  // The asynchronous device built with this one (null when it could not be made).
  AsynchDevice* GetAsynch() const { return m_asynch; }

 private:
  FileSystem* m_fileSystem;
  AsynchDevice* m_asynch = nullptr;  // from the device's heap
  Alias m_aliases[kAliasCount];
};

// The alias text "name=" + root + '\\' (the root: the configured one when not empty, made
// absolute against the current directory, else the current directory). False (Overflow) when it
// does not fit.
bool BuildAliasText(const char* name, const char* configuredRoot, char* out, size_t size);

// The published disk device; null while the runtime is down.
DiskDevice* GetDiskDevice();
void PublishDiskDevice(DiskDevice* device);

}  // namespace Tolm
