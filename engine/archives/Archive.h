#pragma once
// Engine archives (".forge"): one file of many entries addressed by 32-bit ids.
//
// File layout (little-endian, packed):
//   header at 0: "vortagen\0", u32 version, u64 data header position, u32 description id, and
//     from version 24 on a u8 flag (25 bytes, else 26);
//   data header (40 bytes): six u32 values kept for callers, u32 entries per table, u32 table
//     count, u64 position of the first table descriptor;
//   a chain of tables: a 48-byte descriptor right before its 16-byte entry records;
//   entries: a 440-byte prefix that readers skip, then the entry's bytes.
//
// Archives come from disk and may be damaged or hostile: every count, index, position and size
// taken from the file is checked against the file's real size and the structure's limits before
// it is used or allocated. A failed load closes the handle and leaves nothing half-loaded.
#include <cstddef>
#include <cstdint>

#include "engine/reflection/IdHashMap.h"
#include "runtime/tolm/files/FileDevice.h"
#include "runtime/tolm/threads/Sync.h"
#include "system/arrays/EngineArray.h"

class BigFileDescription;

namespace Archive {
constexpr uint32_t kCurrentVersion = 26;
constexpr uint32_t kFlagVersion = 24;  // first version with the header's flag byte
constexpr uint32_t kSizeVersion = 25;  // first version whose entry records carry sizes
constexpr uint32_t kHeaderSizeOld = 25;
constexpr uint32_t kHeaderSize = 26;
constexpr uint32_t kDataHeaderSize = 40;
constexpr uint32_t kDescriptorSize = 48;
constexpr uint32_t kEntryRecordSize = 16;
constexpr uint32_t kEntryPrefixSize = 440;
constexpr uint64_t kNoPosition = ~uint64_t{0};
constexpr uint32_t kNoIndex = 0xFFFFFFFFu;
constexpr char kEngineName[9] = "vortagen";

// Why an archive failed to load (kept by the index and the reader; tests check it).
enum class Error : uint32_t {
  None = 0,
  NotOpen,           // no file, or the handle was closed by an earlier failure
  OpenFailed,        // the file could not be opened
  ShortRead,         // the file ended inside a structure, or a read failed
  BadPosition,       // a position lies outside the file
  TooManyTables,     // the table count exceeds the file or the descriptor array
  SlotCountOverflow, // entries per table x table count does not fit a 32-bit index
  ChainEndsEarly,    // the descriptor chain ends before the table count is reached
  TableOutsideFile,  // a table's records run past the end of the file
  IndexOutOfRange,   // a table's records fall outside entries per table x table count
  EntryOutsideFile,  // an entry's prefix or data runs past the end of the file
  OutOfMemory,
  WriteFailed,
};
const char* ErrorText(Error error);
}  // namespace Archive

// The archive's file: a file of the runtime's file layer (the device its path resolves to) with a
// 64-bit position that reads and writes start at. Positioned transfers seek and transfer under the
// handle's lock, so readers of one archive on several threads never move each other's position.
class ArchiveFileHandle {
 public:
  // Read, binary, positioned and shared: the disk device serves it (the asynchronous device
  // offers no shared mode).
  static constexpr uint32_t kReadMode =
      Tolm::OpenMode::Read | Tolm::OpenMode::Binary | Tolm::OpenMode::RandomAccess | Tolm::OpenMode::Shared;
  static constexpr uint32_t kWriteMode = kReadMode | Tolm::OpenMode::Write | Tolm::OpenMode::Create;

  ArchiveFileHandle() = default;
  ~ArchiveFileHandle();
  ArchiveFileHandle(const ArchiveFileHandle&) = delete;
  ArchiveFileHandle& operator=(const ArchiveFileHandle&) = delete;

  // Opens an existing file for reading by its runtime path (aliases allowed); false when no
  // device opens it or it is a folder.
  bool OpenForReading(const char* path);
  // Creates (truncating) a file for writing and reading back.
  bool OpenForWriting(const char* path);
  // Takes a file opened elsewhere; owned files are closed by Close through their device.
  void Attach(Tolm::File* file, bool owns);
  void Close();
  bool IsOpen() const { return m_file != nullptr; }
  Tolm::File* GetFile() const { return m_file; }

  // The size of the file now; 0 when closed or unknown.
  uint64_t GetSize() const;
  uint64_t GetPosition() const { return m_position; }
  // Positions for the next read or write. False when closed.
  bool Seek(uint64_t position);
  // Exactly size bytes at the position, which then advances; fewer is a failure (and moves
  // nothing). Reads never close the handle themselves: the index decides that.
  bool Read(void* buffer, size_t size);
  bool Write(const void* buffer, size_t size);
  // Exactly size bytes at an absolute position; the position is left alone.
  bool ReadAt(uint64_t position, void* buffer, size_t size) const;
  bool WriteAt(uint64_t position, const void* buffer, size_t size);

 private:
  Tolm::File* m_file = nullptr;
  uint8_t m_owns = 0;
  uint64_t m_position = 0;
  mutable Tolm::CriticalSection m_lock{Tolm::kDefaultSpinCount};
};

// Entry record, in file layout.
struct BigFileEntry {
  uint64_t offset = Archive::kNoPosition;  // all ones: the slot holds no entry
  uint32_t id = 0;                         // 0: cannot be found by id
  uint32_t size = 0;

  bool HasData() const { return offset != Archive::kNoPosition && size != 0; }
};
static_assert(sizeof(BigFileEntry) == 16);

// Index table descriptor. Memory order differs from file order; Read/Write transfer the fields
// one by one in file order.
struct BigFileFatDescription {
  uint32_t m_MaxFile = 0;   // entry records in this table
  uint32_t m_MaxDir = 0;
  uint64_t m_PosFat = 0;    // position of the first entry record
  uint64_t tableWord1 = 0;
  uint64_t tableWord2 = 0;
  uint64_t m_NextPosFat = Archive::kNoPosition;  // all ones: last table
  uint32_t m_FirstIndex = 0;  // global index of the first record
  // The table's last global index. ArchiveWriter stores the end of the table's capacity
  // (m_FirstIndex + entries per table - 1), not of its filled records, so that FindTableForIndex
  // maps every index of the global range to the table whose capacity holds it. Readers take
  // either form: nothing but FindTableForIndex reads the field.
  uint32_t m_LastIndex = 0;

  // Two descriptors differ when a count or an index bound differs.
  bool operator==(const BigFileFatDescription& other) const {
    return m_MaxFile == other.m_MaxFile && m_MaxDir == other.m_MaxDir && m_FirstIndex == other.m_FirstIndex &&
           m_LastIndex == other.m_LastIndex;
  }
  bool operator!=(const BigFileFatDescription& other) const { return !(*this == other); }

  void Encode(uint8_t out[Archive::kDescriptorSize]) const;
  void Decode(const uint8_t in[Archive::kDescriptorSize]);
  // 48 bytes at the handle's position.
  bool Read(ArchiveFileHandle* handle);
  bool Write(ArchiveFileHandle* handle) const;
  // Writes the descriptor in its place, the 48 bytes before m_PosFat.
  bool Rewrite(ArchiveFileHandle* handle) const;
};

struct BigFileHeader {
  char engineName[9] = {};
  uint32_t version = 0;
  uint64_t dataHeaderOffset = 0;
  uint32_t descriptionId = 0;
  uint8_t headerFlag = 0;

  // "vortagen", the current version, and the flag byte set only for a flag value of exactly 1.
  void InitForWriting(uint8_t flag);
  // Reads the header from the handle's position (the caller puts it at 0). Neither the name nor
  // the version is checked; the version only selects the flag byte. False on a short read.
  bool Read(ArchiveFileHandle* handle);
  // 25 or 26 bytes by the version.
  uint32_t GetSize() const { return version >= Archive::kFlagVersion ? Archive::kHeaderSize : Archive::kHeaderSizeOld; }
  uint32_t Encode(uint8_t out[Archive::kHeaderSize]) const;  // returns GetSize()
};

struct BigFileDataHeader {
  uint32_t values[6] = {0, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  uint32_t entriesPerTable = 0;
  uint32_t tableCount = 0;
  uint64_t firstDescriptor = 0;

  void Encode(uint8_t out[Archive::kDataHeaderSize]) const;
  void Decode(const uint8_t in[Archive::kDataHeaderSize]);
};

// The archive's index: the data header, the table descriptors, the entry records by global
// index and the map from entry id to global index. Every failure closes the shared handle,
// records why, and empties the index.
class BigFileIndex {
 public:
  // Upper bound of the table count (the descriptor array's count field).
  static constexpr uint32_t kMaxTables = 16383;

  BigFileIndex(ArchiveFileHandle* handle, uint64_t dataHeaderOffset);
  ~BigFileIndex();
  BigFileIndex(const BigFileIndex&) = delete;
  BigFileIndex& operator=(const BigFileIndex&) = delete;

  bool ReadDataHeader();
  bool ReadTables(uint32_t version);

  // Global index of the entry with that id; kNoIndex for id 0 or an absent id.
  uint32_t FindEntryIndex(uint32_t id) const;
  // The entry's offset and size; all ones and 0 (false) when the id is absent.
  bool GetEntryLocation(uint32_t id, uint64_t* offset, uint32_t* size) const;
  // The record at a global index; null for an index that no table fills.
  const BigFileEntry* GetEntry(uint32_t index) const;
  uint32_t GetEntrySize(uint32_t index) const;
  // First descriptor whose m_LastIndex is not below the index; null (the end) when none. With the
  // writer's capacity ends that is the table whose capacity holds the index; with last filled
  // indices it is still the table of every filled index.
  const BigFileFatDescription* FindTableForIndex(uint32_t index) const;

  uint32_t GetFirstValue() const { return m_dataHeader.values[0]; }
  uint32_t GetSecondValue() const { return m_dataHeader.values[1]; }
  uint32_t GetFourthValue() const { return m_dataHeader.values[3]; }
  const BigFileDataHeader& GetDataHeader() const { return m_dataHeader; }
  uint64_t GetDataHeaderOffset() const { return m_dataHeaderOffset; }
  // entries per table x table count: the range of global indices.
  uint32_t GetSlotCount() const { return m_slotCount; }
  uint32_t GetTableCount() const { return m_descriptors.Count(); }
  const BigFileFatDescription& GetTable(uint32_t i) const { return m_descriptors[i]; }
  // Entry records read (the sum of the tables' counts).
  uint32_t GetRecordCount() const { return m_records.Count(); }
  const BigFileEntry& GetRecord(uint32_t i) const { return m_records[i]; }

  Archive::Error GetError() const { return m_error; }
  bool IsLoaded() const { return m_loaded != 0; }

 private:
  bool Fail(Archive::Error error);
  bool ReadDescriptors(uint64_t fileSize);
  bool ReadRecords(uint32_t version, uint64_t fileSize);
  // Position of the table's records in m_records, or kNoIndex.
  uint32_t RecordFor(uint32_t index) const;

  BigFileDataHeader m_dataHeader;
  ArchiveFileHandle* m_handle;
  uint64_t m_dataHeaderOffset;
  EngineArray<BigFileFatDescription> m_descriptors;
  // The records of every table one after the other (only what the file holds): the global
  // index range may be far larger than the file, so slots no table fills take no memory.
  BigEngineArray<BigFileEntry> m_records;
  BigEngineArray<uint32_t> m_recordBase;  // per table: its first record in m_records
  IdHashMap<uint32_t> m_idMap{Archive::kNoIndex};
  uint32_t m_slotCount = 0;
  Archive::Error m_error = Archive::Error::None;
  uint8_t m_tablesSorted = 0;  // ascending, non-overlapping ranges: lookups may bisect
  uint8_t m_loaded = 0;
};

// Reads one archive: opens the file, reads the header and the index, loads the description and
// reads entries by global index. The reader takes no lock; reads are positioned, so readers of
// different archives never interfere and one archive's failure stays with it.
class ArchiveReader {
 public:
  ArchiveReader();
  ~ArchiveReader();
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  // Opens a file by its runtime path (aliases allowed). A reader that is open is closed first. On
  // any failure the reader is closed, invalid, and GetError says why.
  bool Open(const char* path);
  // The same over a file opened elsewhere (owned: closed with the reader).
  bool OpenFile(Tolm::File* file, bool owns);
  void Close();

  bool IsValid() const { return m_valid != 0; }
  bool IsOpen() const { return m_handle.IsOpen() && m_index != nullptr; }
  Archive::Error GetError() const { return m_error; }

  const BigFileHeader& GetHeader() const { return m_header; }
  BigFileIndex* GetIndex() const { return m_index; }
  ArchiveFileHandle* GetHandle() { return &m_handle; }
  const ArchiveFileHandle* GetHandle() const { return &m_handle; }
  // The file's size when it was opened.
  uint64_t GetFileSize() const { return m_fileSize; }
  BigFileDescription* GetDescription() const { return m_description; }

  // False for id 0; else whether the index holds the id.
  bool HasEntry(uint32_t id) const;
  // The description id is not 0 and the index holds it.
  bool HasDescription() const;

  // Record fields by global index; an index that no table fills reads as a slot without entry.
  uint64_t GetEntryOffset(uint32_t index) const;
  uint32_t GetEntryId(uint32_t index) const;
  uint32_t GetEntrySize(uint32_t index) const;

  // The whole entry in a new raw block of the memory interface (the caller frees it), and its
  // size. Null for a slot without data (size still reported) or when the read fails; a failed
  // read closes the handle, so later reads fail until the archive is opened again.
  uint8_t* ReadEntry(uint32_t index, uint32_t* size);
  // Up to count bytes of the entry from offsetInEntry on, never past the entry's end. Returns the
  // bytes read: 0 past the end, for a slot without data, or when the read fails.
  uint32_t ReadEntryRange(uint32_t offsetInEntry, uint32_t index, uint32_t count, void* buffer);

 private:
  bool Load();
  bool Fail(Archive::Error error);

  BigFileHeader m_header;
  BigFileIndex* m_index = nullptr;
  BigFileDescription* m_description = nullptr;
  ArchiveFileHandle m_handle;
  uint64_t m_fileSize = 0;
  Archive::Error m_error = Archive::Error::None;
  uint8_t m_valid = 1;
};
