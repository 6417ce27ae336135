#pragma once
// Writes engine archives (see Archive.h for the layout): entries are streamed to the file as
// they are added (prefix and data), and Finish appends the data header and the index tables and
// rewrites the file header. The file is built under "<path>.part" and takes its name only when
// complete (through the file layer's move, which replaces an older archive only once the new one
// is whole), so a failed or abandoned write leaves no archive behind. Each table descriptor
// records the end of its capacity as its last index (see BigFileFatDescription).
//
// Versions 23 to 26 can be written: below 24 the header has no flag byte; below 25 the records'
// size field is still written but readers do not take it.
#include <cstdint>

#include "engine/archives/Archive.h"
#include "system/arrays/EngineArray.h"

class ArchiveWriter {
 public:
  static constexpr uint32_t kMinVersion = 23;
  static constexpr uint32_t kDefaultEntriesPerTable = 1000;

  struct Options {
    uint32_t version = Archive::kCurrentVersion;
    uint32_t entriesPerTable = kDefaultEntriesPerTable;  // capacity of every table
    uint8_t headerFlag = 0;                              // stored as 1 only for exactly 1
    // The data header's first six values, passed through to readers.
    uint32_t dataHeaderValues[6] = {0, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  };

  ArchiveWriter();
  ~ArchiveWriter();  // an unfinished archive is removed
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  // The path is the runtime's (aliases allowed). False for an unsupported version, a table
  // capacity of 0, or a file that cannot be created.
  bool Open(const char* path, const Options& options);
  bool Open(const char* path) { return Open(path, Options()); }

  // Appends an entry (a zero prefix, then the data) in the next slot; its global index goes to
  // index. Id 0 makes an entry that cannot be found by id. With a prefix, its 440 bytes are
  // written instead of zeroes.
  bool AddEntry(uint32_t id, const void* data, uint32_t size, uint32_t* index = nullptr,
                const uint8_t* prefix = nullptr);
  // Fills the next slot with a record without data (offset all ones).
  bool AddEmptySlot(uint32_t id, uint32_t* index = nullptr);
  // Appends the description entry (a serialized tagged value list) and names it in the header.
  bool AddDescription(uint32_t id, const void* list, uint32_t size);
  // Ends the current table early; the next entry opens a new table at the next multiple of the
  // capacity. Does nothing while the current table is empty.
  void StartNewTable();

  // Writes the index and the header and publishes the file. The writer is closed afterwards.
  bool Finish();
  // Drops an unfinished archive.
  void Abandon();

  Archive::Error GetError() const { return m_error; }
  uint32_t GetEntryCount() const { return m_records.Count(); }
  bool IsOpen() const { return m_handle.IsOpen(); }

 private:
  struct Slot {
    BigFileEntry entry;
    uint32_t index;
  };
  bool Fail(Archive::Error error);
  bool AddSlot(const BigFileEntry& entry, uint32_t* index);

  ArchiveFileHandle m_handle;
  Options m_options;
  BigFileHeader m_header;
  BigEngineArray<Slot> m_records;
  uint64_t m_position = 0;                 // end of the data written so far
  uint32_t m_nextIndex = 0;                // global index of the next slot
  char* m_path = nullptr;                  // final name (memory interface)
  char* m_partPath = nullptr;
  Archive::Error m_error = Archive::Error::None;
};
