#pragma once
// The "game:" file layer: BigFileReader opens one engine archive by name under a path prefix
// ("game:", or the alias of a medium it is bound to), reads its header and index, and reads
// entries by index position, whole or by range, through the runtime's file layer. The archive
// stream reader reads the same file through the runtime's asynchronous device.
#include <atomic>
#include <cstdint>

#include "engine/archives/Archive.h"
#include "runtime/tolm/threads/Sync.h"
#include "system/handles/RefCounted.h"

namespace Tolm {
class AsynchFile;
}
class Medium;
class BigFileDescription;

class BigFileReader : public RefCountedObject {
 public:
  static constexpr uint32_t kPathSize = 255;
  static constexpr uint32_t kNoEntry = 0xFFFFFFFFu;

  BigFileReader();
  // Opens the name at once (IsValid tells whether it worked).
  explicit BigFileReader(const char* name);
  ~BigFileReader() override;
  BigFileReader(const BigFileReader&) = delete;
  BigFileReader& operator=(const BigFileReader&) = delete;

  // Opens "<prefix><name>" (the medium's alias when one is bound). The name is relative to the
  // data location: an absolute name, a drive or alias name, a ".." component or a path that does
  // not fit is refused. A reader that is still open is closed and the call fails. Any failure
  // leaves the reader invalid.
  bool Open(const char* name);
  // Closes the stream file and the handle, drops the index, gives back the medium's use.
  void Close();
  // The archive's file on the asynchronous device, opened on first use from the path the archive
  // was opened with; null while closed or when no asynchronous device reads the path.
  Tolm::AsynchFile* GetStreamFile();

  // The whole entry at an index position in a new raw block of the memory interface, or null for
  // an entry without data (size still reported) or a failed read (which closes the handle).
  uint8_t* ReadEntry(uint32_t index, uint32_t* size);
  // Up to count bytes of the entry from offsetInEntry on, never past the entry's end; the bytes
  // read, 0 past the end, for an entry without data or on failure.
  uint32_t ReadEntryRange(uint32_t offsetInEntry, uint32_t index, uint32_t count, void* buffer);
  // count bytes at the handle's position: count, or 0 when fewer arrive.
  uint32_t Read(void* buffer, uint32_t count);
  uint32_t SelectEntry(uint32_t index, uint32_t* size);
  void ClearSelection() { selectedEntry = kNoEntry; }
  uint64_t GetEntryOffset(uint32_t index) const;
  uint32_t GetEntryId(uint32_t index) const;
  // False for id 0 and while closed.
  bool HasEntry(uint32_t id) const;
  bool HasDescription() const;

  // The prefix put before names ("game:" by default), cut to 254 characters.
  void SetPrefix(const char* text);
  const char* GetPrefix() const { return prefix; }
  // Binds the reader to a medium (counted reference) or unbinds it (null). Names are then
  // opened under the medium's alias and the medium is acquired while the reader is open.
  void SetMedium(Medium* medium);
  Medium* GetMedium() const;

  bool IsValid() const { return valid.load(std::memory_order_acquire) != 0; }
  // Read failures of the stream reader make the archive refuse further streaming.
  void MarkInvalid() { valid.store(0, std::memory_order_release); }
  const char* GetPath() const { return path; }
  uint32_t GetNameCrc() const { return nameCrc; }
  uint64_t GetFileSize() const { return fileSize; }
  uint32_t GetReadCount() const { return readCount; }
  uint32_t GetSelectedEntry() const { return selectedEntry; }
  uint32_t GetSelectedSize() const { return selectedSize; }
  uint32_t GetLastEntryId() const { return lastEntryId; }
  // Changes with every successful open, so data kept from an earlier open (or another archive of
  // the same file name) is never taken for this one's.
  uint32_t GetOpenSerial() const { return openSerial; }
  bool HasHandle() const { return const_cast<ArchiveReader&>(archive).GetHandle()->IsOpen(); }
  // The stream file when it is open (never opens it).
  Tolm::AsynchFile* PeekStreamFile() const { return streamFile.load(std::memory_order_acquire); }
  BigFileIndex* GetIndex() const { return archive.GetIndex(); }
  const BigFileHeader& GetHeader() const { return archive.GetHeader(); }
  BigFileDescription* GetDescription() const { return archive.GetDescription(); }
  ArchiveReader& GetArchive() { return archive; }

 private:
  void CloseStreamFile();

  ArchiveReader archive;  // header, index, handle and description
  char path[kPathSize] = {};
  char prefix[kPathSize] = "game:";
  std::atomic<Tolm::AsynchFile*> streamFile{nullptr};
  Tolm::CriticalSection streamLock{Tolm::kDefaultSpinCount};
  uint32_t readCount = 0;
  uint32_t nameCrc = 0;
  uint64_t fileSize = 0;
  uint32_t selectedEntry = kNoEntry;
  uint32_t selectedSize = 0;
  std::atomic<uint8_t> valid{1};
  uint8_t mediumAcquired = 0;
  Medium* medium = nullptr;  // counted reference
  uint32_t lastEntryId = 0;
  uint32_t openSerial = 0;
};

// Whether a name taken from data may be opened under a prefix: not empty, relative (no leading
// separator, no drive or alias colon), no ".." component, shorter than the limit.
bool IsSafeRelativeName(const char* name, size_t limit);
