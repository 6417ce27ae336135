#include "engine/archives/ArchiveWriter.h"

#include <cstring>

#include "runtime/tolm/files/DeviceManager.h"
#include "runtime/tolm/files/Path.h"
#include "runtime/tolm/memory/Memory.h"

namespace {

char* ArchiveWriterCopyText(const char* text, const char* suffix) {
  size_t a = std::strlen(text), b = std::strlen(suffix);
  auto* copy = static_cast<char*>(Tolm::MemAlloc(a + b + 1));
  if (!copy) return nullptr;
  std::memcpy(copy, text, a);
  std::memcpy(copy + a, suffix, b + 1);
  return copy;
}

void ArchiveWriterStoreU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void DeleteFile(const char* path) {
  Tolm::FileSystem* fs = Tolm::GetFileSystem();
  Tolm::Path target(path);
  if (fs) fs->Delete(target);
}

// Records are written in batches.
constexpr uint32_t kArchiveWriterRecordBatch = 4096;

}  // namespace

ArchiveWriter::ArchiveWriter() = default;

ArchiveWriter::~ArchiveWriter() { Abandon(); }

bool ArchiveWriter::Fail(Archive::Error error) {
  if (m_error == Archive::Error::None) m_error = error;
  Abandon();
  return false;
}

void ArchiveWriter::Abandon() {
  if (m_handle.IsOpen()) {
    m_handle.Close();
    if (m_partPath) DeleteFile(m_partPath);
  }
  Tolm::FreeAndClear(m_path);
  Tolm::FreeAndClear(m_partPath);
  m_records.Free();
  m_position = 0;
  m_nextIndex = 0;
}

bool ArchiveWriter::Open(const char* path, const Options& options) {
  Abandon();
  m_error = Archive::Error::None;
  if (!path || !*path || options.version < kMinVersion || options.version > Archive::kCurrentVersion ||
      options.entriesPerTable == 0) {
    m_error = Archive::Error::OpenFailed;
    return false;
  }
  m_options = options;
  m_path = ArchiveWriterCopyText(path, "");
  m_partPath = ArchiveWriterCopyText(path, ".part");
  if (!m_path || !m_partPath) return Fail(Archive::Error::OutOfMemory);
  if (!m_handle.OpenForWriting(m_partPath)) {
    m_error = Archive::Error::OpenFailed;
    Abandon();
    return false;
  }
  m_header.InitForWriting(options.headerFlag);
  m_header.version = options.version;
  m_header.dataHeaderOffset = 0;
  m_header.descriptionId = 0;
  // The header is written again by Finish, once the data header's position is known.
  uint8_t bytes[Archive::kHeaderSize];
  uint32_t size = m_header.Encode(bytes);
  if (!m_handle.WriteAt(0, bytes, size)) return Fail(Archive::Error::WriteFailed);
  m_position = size;
  return true;
}

bool ArchiveWriter::AddSlot(const BigFileEntry& entry, uint32_t* index) {
  if (m_nextIndex == Archive::kNoIndex || m_records.Count() >= BigEngineArray<Slot>::MaxCount())
    return Fail(Archive::Error::SlotCountOverflow);
  // The slots' range must stay expressible as entries per table x table count in 32 bits.
  uint64_t tables = uint64_t{m_nextIndex} / m_options.entriesPerTable + 1;
  if (tables * m_options.entriesPerTable > Archive::kNoIndex || tables > BigFileIndex::kMaxTables)
    return Fail(Archive::Error::SlotCountOverflow);
  if (!m_records.PushBack(Slot{entry, m_nextIndex})) return Fail(Archive::Error::OutOfMemory);
  if (index) *index = m_nextIndex;
  ++m_nextIndex;
  return true;
}

bool ArchiveWriter::AddEntry(uint32_t id, const void* data, uint32_t size, uint32_t* index, const uint8_t* prefix) {
  if (!m_handle.IsOpen() || (size && !data)) return false;
  static const uint8_t kZeroPrefix[Archive::kEntryPrefixSize] = {};
  BigFileEntry entry;
  entry.offset = m_position;
  entry.id = id;
  entry.size = size;
  if (!m_handle.WriteAt(m_position, prefix ? prefix : kZeroPrefix, Archive::kEntryPrefixSize) ||
      !m_handle.WriteAt(m_position + Archive::kEntryPrefixSize, data, size))
    return Fail(Archive::Error::WriteFailed);
  m_position += Archive::kEntryPrefixSize + uint64_t{size};
  return AddSlot(entry, index);
}

bool ArchiveWriter::AddEmptySlot(uint32_t id, uint32_t* index) {
  if (!m_handle.IsOpen()) return false;
  BigFileEntry entry;
  entry.offset = Archive::kNoPosition;
  entry.id = id;
  entry.size = 0;
  return AddSlot(entry, index);
}

bool ArchiveWriter::AddDescription(uint32_t id, const void* list, uint32_t size) {
  if (id == 0) return false;
  if (!AddEntry(id, list, size)) return false;
  m_header.descriptionId = id;
  return true;
}

void ArchiveWriter::StartNewTable() {
  uint32_t perTable = m_options.entriesPerTable;
  if (!m_handle.IsOpen() || m_nextIndex % perTable == 0) return;
  uint64_t next = (uint64_t{m_nextIndex} / perTable + 1) * perTable;
  m_nextIndex = next >= Archive::kNoIndex ? Archive::kNoIndex : static_cast<uint32_t>(next);
}

bool ArchiveWriter::Finish() {
  if (!m_handle.IsOpen()) return false;
  const uint32_t perTable = m_options.entriesPerTable;
  const uint32_t count = m_records.Count();
  const uint32_t tableCount = count == 0 ? 0 : m_records[count - 1].index / perTable + 1;

  // Data header, then for every table its descriptor right before its records.
  BigFileDataHeader dataHeader;
  std::memcpy(dataHeader.values, m_options.dataHeaderValues, sizeof dataHeader.values);
  dataHeader.entriesPerTable = perTable;
  dataHeader.tableCount = tableCount;
  const uint64_t dataHeaderOffset = m_position;
  uint64_t position = dataHeaderOffset + Archive::kDataHeaderSize;
  dataHeader.firstDescriptor = position;
  uint8_t bytes[Archive::kDataHeaderSize];
  dataHeader.Encode(bytes);
  if (!m_handle.WriteAt(dataHeaderOffset, bytes, sizeof bytes)) return Fail(Archive::Error::WriteFailed);

  uint8_t batch[kArchiveWriterRecordBatch * Archive::kEntryRecordSize];
  uint32_t r = 0;
  for (uint32_t t = 0; t < tableCount; ++t) {
    uint32_t first = r;
    while (r < count && m_records[r].index / perTable == t) ++r;
    BigFileFatDescription d;
    d.m_MaxFile = r - first;
    d.m_MaxDir = 0;
    d.m_PosFat = position + Archive::kDescriptorSize;
    d.m_FirstIndex = t * perTable;
    d.m_LastIndex = d.m_FirstIndex + (perTable - 1);
    d.m_NextPosFat = t + 1 < tableCount ? d.m_PosFat + uint64_t{d.m_MaxFile} * Archive::kEntryRecordSize
                                        : Archive::kNoPosition;
    if (!m_handle.Seek(position) || !d.Write(&m_handle)) return Fail(Archive::Error::WriteFailed);
    position = d.m_PosFat;
    for (uint32_t k = first; k < r;) {
      uint32_t n = 0;
      for (; k < r && n < kArchiveWriterRecordBatch; ++k, ++n) {
        uint8_t* p = batch + size_t{n} * Archive::kEntryRecordSize;
        const BigFileEntry& e = m_records[k].entry;
        ArchiveWriterStoreU32(p, static_cast<uint32_t>(e.offset));
        ArchiveWriterStoreU32(p + 4, static_cast<uint32_t>(e.offset >> 32));
        ArchiveWriterStoreU32(p + 8, e.id);
        ArchiveWriterStoreU32(p + 12, e.size);
      }
      if (!m_handle.WriteAt(position, batch, size_t{n} * Archive::kEntryRecordSize))
        return Fail(Archive::Error::WriteFailed);
      position += uint64_t{n} * Archive::kEntryRecordSize;
    }
  }

  m_header.dataHeaderOffset = dataHeaderOffset;
  uint8_t header[Archive::kHeaderSize];
  uint32_t headerSize = m_header.Encode(header);
  if (!m_handle.WriteAt(0, header, headerSize)) return Fail(Archive::Error::WriteFailed);
  m_handle.Close();
  // The file layer's move puts a complete file in place of an existing archive, never a part.
  Tolm::FileSystem* fs = Tolm::GetFileSystem();
  Tolm::Path part(m_partPath);
  Tolm::Path target(m_path);
  if (!fs || !fs->Move(part, target)) {
    DeleteFile(m_partPath);
    m_error = Archive::Error::WriteFailed;
    Abandon();
    return false;
  }
  Abandon();  // nothing open any more: only releases the names and records
  return true;
}
