#pragma once
// The interface through which the data-access layer reaches stored objects: a current archive
// and mounted archives, existence queries, whole and range reads, description values, and
// streaming through buffered archive stream readers. ArchiveDataSource implements it for engine
// archives.
//
// A stream is named by two words, (archive id, object id). A prefetched object is ended either by
// EndStream once it has been streamed or by EndPrefetch when it will not be.
#include <cstdint>

#include "engine/archives/ArchiveStreamReader.h"
#include "runtime/tolm/threads/Sync.h"
#include "system/EngineArray.h"

class BigFileReader;
class Medium;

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

  virtual void OpenArchive(const char* name, uint32_t* out) = 0;
  virtual void OpenDefaultArchive(uint32_t* out) = 0;
  virtual void CloseArchive(uint32_t value, uint32_t* out) = 0;
  virtual void CloseCurrentArchive(uint32_t* out) = 0;
  virtual bool Accepts(uint32_t value) = 0;
  virtual void Signal(uint32_t value) = 0;
  virtual void Signal2(uint32_t first, uint32_t second) = 0;
  virtual bool IsArchiveSource() { return false; }
  virtual void Signal8(const uint32_t values[8]) = 0;
  virtual void Tick() {}
  // A new raw block of the memory interface (the caller frees it) and its size.
  virtual bool ReadObject(uint32_t objectId, uint8_t** buffer, uint32_t* size) = 0;
  virtual bool FileExists(const char* path) = 0;
  virtual bool HasObject(uint32_t objectId) = 0;
  virtual bool IsArchiveAvailable(const char* name) = 0;
  virtual bool MountArchive(uint32_t archiveId, const char* fileName) = 0;
  virtual bool MountArchiveOnMedium(uint32_t archiveId, const char* fileName, Medium* medium) = 0;
  virtual void UnmountArchive(uint32_t archiveId) = 0;
  virtual bool ArchiveHasObject(uint32_t archiveId, uint32_t objectId) = 0;
  virtual uint8_t* ReadArchiveObject(uint32_t archiveId, uint32_t objectId, uint32_t* size) = 0;
  virtual uint32_t ReadArchiveObjectRange(uint32_t archiveId, uint32_t objectId, uint32_t offset, uint32_t count,
                                          void* buffer) = 0;
  // The value of a description key (2, 12, 13, 14 or 15) of a mounted archive.
  virtual bool GetArchiveDescriptionValue(uint32_t archiveId, uint32_t key, uint32_t* out) = 0;
  virtual uint32_t GetArchiveObjectSize(uint32_t archiveId, uint32_t objectId) = 0;
  virtual uint64_t GetArchiveSize(uint32_t /*archiveId*/) { return 0; }
  virtual void ReopenArchive(uint32_t /*archiveId*/) {}
  // Size of the object without its 440-byte prefix, which is skipped.
  virtual uint32_t BeginStream(uint32_t archiveId, uint32_t objectId, uint32_t readerIndex, bool* failed) = 0;
  // count bytes at the stream's position into the array, sized to the request.
  virtual void StreamRead(uint32_t archiveId, uint32_t objectId, uint32_t position, uint32_t count,
                          BigEngineArray<uint8_t>* array, bool* failed) = 0;
  virtual void StreamSkip(uint32_t archiveId, uint32_t objectId, uint32_t position, uint32_t count,
                          bool* failed) = 0;
  virtual void EndStream(uint32_t archiveId, uint32_t objectId, uint32_t* out) = 0;
  virtual bool PrefetchObject(uint32_t archiveId, uint32_t objectId, uint32_t readerIndex) = 0;
  virtual void EndPrefetch(uint32_t archiveId, uint32_t objectId, uint32_t readerIndex) = 0;
  virtual void Hint(uint32_t /*value*/) {}
  virtual void Flush() {}
  virtual void Hint2(uint32_t /*value*/) {}
  virtual void ReportStreamStatistics(EngineArray<StreamReaderStatistics>* /*out*/) {}

  uint32_t GetKind() const { return kind; }

 protected:
  uint32_t kind = 0;
  EngineArray<HandleRecord> handles;
  uint16_t freeHandle = kNoFreeHandle;
  Tolm::CriticalSection handleLock{Tolm::kDefaultSpinCount};
};

// The process-wide data source; null until one is set.
DataSource* GetDataSource();
void SetDataSource(DataSource* source);

// Byte-for-byte equality of two 16-byte keys.
bool Equal16(const void* a, const void* b);

class ArchiveDataSource : public DataSource {
 public:
  static constexpr uint32_t kReaderCount = 2;
  static constexpr const char* kDefaultArchive = "TLR0.FORGE";

  // service: the read facility of both stream readers (null: the platform's).
  explicit ArchiveDataSource(StreamReadService* service = nullptr);
  ~ArchiveDataSource() override;

  void OpenArchive(const char* name, uint32_t* out) override;
  void OpenDefaultArchive(uint32_t* out) override;
  void CloseArchive(uint32_t value, uint32_t* out) override;
  void CloseCurrentArchive(uint32_t* out) override;
  bool Accepts(uint32_t) override { return true; }
  void Signal(uint32_t) override {}
  void Signal2(uint32_t, uint32_t) override {}
  bool IsArchiveSource() override { return true; }
  void Signal8(const uint32_t*) override {}
  bool ReadObject(uint32_t objectId, uint8_t** buffer, uint32_t* size) override;
  bool FileExists(const char* path) override;
  bool HasObject(uint32_t objectId) override;
  bool IsArchiveAvailable(const char* name) override;
  // False when the archive cannot be opened: nothing is mounted then, and other archives stay.
  bool MountArchive(uint32_t archiveId, const char* fileName) override;
  bool MountArchiveOnMedium(uint32_t archiveId, const char* fileName, Medium* medium) override;
  void UnmountArchive(uint32_t archiveId) override;
  bool ArchiveHasObject(uint32_t archiveId, uint32_t objectId) override;
  uint8_t* ReadArchiveObject(uint32_t archiveId, uint32_t objectId, uint32_t* size) override;
  uint32_t ReadArchiveObjectRange(uint32_t archiveId, uint32_t objectId, uint32_t offset, uint32_t count,
                                  void* buffer) override;
  bool GetArchiveDescriptionValue(uint32_t archiveId, uint32_t key, uint32_t* out) override;
  uint32_t GetArchiveObjectSize(uint32_t archiveId, uint32_t objectId) override;
  uint64_t GetArchiveSize(uint32_t archiveId) override;
  void ReopenArchive(uint32_t archiveId) override;
  uint32_t BeginStream(uint32_t archiveId, uint32_t objectId, uint32_t readerIndex, bool* failed) override;
  void StreamRead(uint32_t archiveId, uint32_t objectId, uint32_t position, uint32_t count,
                  BigEngineArray<uint8_t>* array, bool* failed) override;
  void StreamSkip(uint32_t archiveId, uint32_t objectId, uint32_t position, uint32_t count, bool* failed) override;
  void EndStream(uint32_t archiveId, uint32_t objectId, uint32_t* out) override;
  bool PrefetchObject(uint32_t archiveId, uint32_t objectId, uint32_t readerIndex) override;
  void EndPrefetch(uint32_t archiveId, uint32_t objectId, uint32_t readerIndex) override;
  void ReportStreamStatistics(EngineArray<StreamReaderStatistics>* out) override;

  BigFileReader* GetCurrentArchive() const { return current; }
  BigFileReader* GetMountedReader(uint32_t archiveId);
  uint32_t GetUseCount(uint32_t archiveId);
  ArchiveStreamReader* GetStreamReader(uint32_t index) { return index < kReaderCount ? readers[index] : nullptr; }

 private:
  struct MountedArchive {
    char* name;
    uint32_t archiveId;
    BigFileReader* reader;  // counted
    uint32_t useCount;
  };
  struct ActiveStream {
    uint32_t archiveId;
    uint32_t objectId;
    uint8_t active;
  };

  MountedArchive* Find(uint32_t archiveId);
  bool Mount(uint32_t archiveId, const char* fileName, Medium* medium);
  void DropUse(MountedArchive* record);
  void Destroy(MountedArchive* record);
  // The reader index streaming this object, or kReaderCount.
  uint32_t FindStream(uint32_t archiveId, uint32_t objectId);

  Tolm::CriticalSection lock{Tolm::kDefaultSpinCount};
  BigFileReader* current = nullptr;  // counted
  EngineArray<MountedArchive*> archives;
  ArchiveStreamReader* readers[kReaderCount] = {};
  ActiveStream streams[kReaderCount] = {};
};
