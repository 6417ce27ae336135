#pragma once
// The interface through which the data-access layer reaches stored objects: a current archive and
// mounted archives, existence queries, whole and range reads, description values, and streaming
// through buffered stream readers. The streams layer defines it and calls it (memory streams load
// whole items through ReadObject, data-source streams stream through it); the archive data source
// implements it and the program installs it at start-up.
//
// A stream is named by two words, (archive id, object id). A prefetched object is ended either by
// EndStream once it has been streamed or by EndPrefetch when it will not be.
//
// Every operation has a body that refuses (false, 0, null) or does nothing, so a source that
// serves only whole items (a test's, a benchmark's) implements ReadObject alone.
#include <cstdint>

#include "runtime/tolm/threads/Sync.h"
#include "system/arrays/EngineArray.h"

struct FileInfo;
class Medium;
class ArchiveStreamReader;

// Six figures of one stream reader.
struct StreamReaderStatistics {
  const ArchiveStreamReader* reader;
  uint32_t waiting;
  uint32_t bufferCount;
  uint32_t idleBuffers;  // without a read in flight
  uint32_t queued;
  uint32_t inProgress;   // plus one when a job is being consumed
};

class DataSource {
 public:
  struct HandleRecord {
    uint32_t words[2];
  };
  static constexpr uint32_t kReservedHandles = 1000;
  static constexpr uint16_t kNoFreeHandle = 65535;

  DataSource();
  virtual ~DataSource();
  DataSource(const DataSource&) = delete;
  DataSource& operator=(const DataSource&) = delete;

  virtual void OpenArchive(const char* name, uint32_t* out);
  virtual void OpenDefaultArchive(uint32_t* out);
  virtual void CloseArchive(uint32_t value, uint32_t* out);
  virtual void CloseCurrentArchive(uint32_t* out);
  // The next operations are the interface's unnamed ones, named here by their arguments: the
  // archive data source accepts every value and ignores the notifications.
  virtual bool Accepts(uint32_t value);
  virtual void Notify(uint32_t value);
  virtual void NotifyPair(uint32_t first, uint32_t second);
  virtual bool IsArchiveSource() { return false; }
  // The eight-value operation: the fields of a stream's file-information record.
  virtual void GetFileInfo(FileInfo* info);
  virtual void Tick() {}
  // A new raw block of the memory interface and its size; ownsBuffers says whether it becomes
  // the caller's.
  virtual bool ReadObject(uint32_t objectId, uint8_t** buffer, uint32_t* size);
  virtual bool FileExists(const char* path);
  virtual bool HasObject(uint32_t objectId);
  virtual bool IsArchiveAvailable(const char* name);
  virtual bool MountArchive(uint32_t archiveId, const char* fileName);
  virtual bool MountArchiveOnMedium(uint32_t archiveId, const char* fileName, Medium* medium);
  virtual void UnmountArchive(uint32_t archiveId);
  virtual bool ArchiveHasObject(uint32_t archiveId, uint32_t objectId);
  virtual uint8_t* ReadArchiveObject(uint32_t archiveId, uint32_t objectId, uint32_t* size);
  virtual uint32_t ReadArchiveObjectRange(uint32_t archiveId, uint32_t objectId, uint32_t offset, uint32_t count,
                                          void* buffer);
  // The value of a description key (2, 12, 13, 14 or 15) of a mounted archive.
  virtual bool GetArchiveDescriptionValue(uint32_t archiveId, uint32_t key, uint32_t* out);
  virtual uint32_t GetArchiveObjectSize(uint32_t archiveId, uint32_t objectId);
  virtual uint64_t GetArchiveSize(uint32_t /*archiveId*/) { return 0; }
  virtual void ReopenArchive(uint32_t /*archiveId*/) {}
  // Size of the object without its 440-byte prefix, which is skipped.
  virtual uint32_t BeginStream(uint32_t archiveId, uint32_t objectId, uint32_t readerIndex, bool* failed);
  // count bytes at the stream's position into the array, sized to the request.
  virtual void StreamRead(uint32_t archiveId, uint32_t objectId, uint32_t position, uint32_t count,
                          BigEngineArray<uint8_t>* array, bool* failed);
  virtual void StreamSkip(uint32_t archiveId, uint32_t objectId, uint32_t position, uint32_t count, bool* failed);
  virtual void EndStream(uint32_t archiveId, uint32_t objectId, uint32_t* out);
  virtual bool PrefetchObject(uint32_t archiveId, uint32_t objectId, uint32_t readerIndex);
  virtual void EndPrefetch(uint32_t archiveId, uint32_t objectId, uint32_t readerIndex);
  // Three more unnamed operations (one, none and one argument) that every source leaves alone.
  virtual void Hint(uint32_t /*value*/) {}
  virtual void Flush() {}
  virtual void FollowUpHint(uint32_t /*value*/) {}
  virtual void ReportStreamStatistics(EngineArray<StreamReaderStatistics>* /*out*/) {}

  uint32_t GetKind() const { return kind; }

  // The byte after the kind: whether buffers handed out by ReadObject become the caller's.
  bool ownsBuffers = true;

 protected:
  uint32_t kind = 0;
  EngineArray<HandleRecord> handles;
  uint16_t freeHandle = kNoFreeHandle;
  Tolm::CriticalSection handleLock{Tolm::kDefaultSpinCount};
};

// The process-wide data source; null until the program (or a test) installs one.
DataSource* GetDataSource();
// Installs a source and returns the one it replaces.
DataSource* SetDataSource(DataSource* source);

// Byte-for-byte equality of two 16-byte keys.
bool Equal16(const void* a, const void* b);
