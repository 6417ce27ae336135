#include "engine/archives/Archive.h"

#include <cerrno>
#include <cstring>

#include "engine/archives/ArchiveDescription.h"
#include "runtime/tolm/files/DeviceManager.h"
#include "runtime/tolm/files/Path.h"
#include "runtime/tolm/memory/Memory.h"

namespace {

inline uint32_t LoadU32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline uint64_t LoadU64(const uint8_t* p) { return uint64_t{LoadU32(p)} | (uint64_t{LoadU32(p + 4)} << 32); }
inline void StoreU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
inline void StoreU64(uint8_t* p, uint64_t v) {
  StoreU32(p, static_cast<uint32_t>(v));
  StoreU32(p + 4, static_cast<uint32_t>(v >> 32));
}

// [position, position + length) lies inside a file of fileSize bytes.
inline bool Fits(uint64_t position, uint64_t length, uint64_t fileSize) {
  return position <= fileSize && length <= fileSize - position;
}

// Records are read in batches rather than one 16-byte read each.
constexpr uint32_t kRecordBatch = 4096;

}  // namespace

const char* Archive::ErrorText(Error error) {
  switch (error) {
    case Error::None: return "no error";
    case Error::NotOpen: return "archive not open";
    case Error::OpenFailed: return "archive file cannot be opened";
    case Error::ShortRead: return "archive ends inside a structure";
    case Error::BadPosition: return "position outside the archive";
    case Error::TooManyTables: return "too many index tables";
    case Error::SlotCountOverflow: return "index too large";
    case Error::ChainEndsEarly: return "index table chain ends early";
    case Error::TableOutsideFile: return "index table outside the archive";
    case Error::IndexOutOfRange: return "index table outside the index range";
    case Error::EntryOutsideFile: return "entry outside the archive";
    case Error::OutOfMemory: return "out of memory";
    case Error::WriteFailed: return "write failed";
  }
  return "unknown error";
}

// --- ArchiveFileHandle ---

namespace {

Tolm::File* OpenRuntimeFile(const char* path, uint32_t mode) {
  Tolm::FileSystem* fs = Tolm::GetFileSystem();
  if (!fs || !path || !*path) return nullptr;
  Tolm::Path target(path);
  // The path form refuses folders.
  return fs->Open(target, mode);
}

// Transfers are at most this large per call of the file layer (its counts are 32-bit).
constexpr size_t kTransferStep = size_t{1} << 30;

}  // namespace

ArchiveFileHandle::~ArchiveFileHandle() {
  Close();
  m_lock.Destroy();
}

bool ArchiveFileHandle::OpenForReading(const char* path) {
  Close();
  Tolm::File* file = OpenRuntimeFile(path, kReadMode);
  if (!file) return false;
  Attach(file, true);
  return true;
}

bool ArchiveFileHandle::OpenForWriting(const char* path) {
  Close();
  Tolm::File* file = OpenRuntimeFile(path, kWriteMode);
  if (!file) return false;
  Attach(file, true);
  return true;
}

void ArchiveFileHandle::Attach(Tolm::File* file, bool owns) {
  Close();
  m_file = file;
  m_owns = owns ? 1 : 0;
  m_position = 0;
}

void ArchiveFileHandle::Close() {
  if (m_file && m_owns) {
    if (Tolm::FileSystem* fs = Tolm::GetFileSystem())
      fs->Close(m_file);
    else
      m_file->GetDevice()->Close(m_file);
  }
  m_file = nullptr;
  m_owns = 0;
  m_position = 0;
}

uint64_t ArchiveFileHandle::GetSize() const {
  if (!m_file) return 0;
  Tolm::ScopedLock guard(&m_lock);
  uint64_t size = 0;
  return m_file->GetSize(&size) ? size : 0;
}

bool ArchiveFileHandle::Seek(uint64_t position) {
  if (!m_file) return false;
  m_position = position;
  return true;
}

bool ArchiveFileHandle::Read(void* buffer, size_t size) {
  if (!ReadAt(m_position, buffer, size)) return false;
  m_position += size;
  return true;
}

bool ArchiveFileHandle::Write(const void* buffer, size_t size) {
  if (!WriteAt(m_position, buffer, size)) return false;
  m_position += size;
  return true;
}

bool ArchiveFileHandle::ReadAt(uint64_t position, void* buffer, size_t size) const {
  if (!m_file) return false;
  if (size == 0) return true;
  if (!buffer || position > static_cast<uint64_t>(INT64_MAX) - size) return false;
  Tolm::ScopedLock guard(&m_lock);
  if (!m_file->Seek(position)) return false;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  for (size_t done = 0; done < size;) {
    const uint32_t step = static_cast<uint32_t>(size - done < kTransferStep ? size - done : kTransferStep);
    uint32_t count = 0;
    // The file ended or the read failed: short is never success.
    if (!Tolm::ReadFrom(m_file, out + done, step, &count) || count != step) return false;
    done += step;
  }
  return true;
}

bool ArchiveFileHandle::WriteAt(uint64_t position, const void* buffer, size_t size) {
  if (!m_file) return false;
  if (size == 0) return true;
  if (!buffer || position > static_cast<uint64_t>(INT64_MAX) - size) return false;
  Tolm::ScopedLock guard(&m_lock);
  if (!m_file->Seek(position)) return false;
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  for (size_t done = 0; done < size;) {
    const uint32_t step = static_cast<uint32_t>(size - done < kTransferStep ? size - done : kTransferStep);
    uint32_t count = 0;
    if (!Tolm::WriteTo(m_file, in + done, step, &count) || count != step) return false;
    done += step;
  }
  return true;
}

// --- Records ---

void BigFileFatDescription::Encode(uint8_t out[Archive::kDescriptorSize]) const {
  StoreU32(out + 0, m_MaxFile);
  StoreU32(out + 4, m_MaxDir);
  StoreU64(out + 8, m_PosFat);
  StoreU64(out + 16, m_NextPosFat);
  StoreU32(out + 24, m_FirstIndex);
  StoreU32(out + 28, m_LastIndex);
  StoreU64(out + 32, tableWord1);
  StoreU64(out + 40, tableWord2);
}

void BigFileFatDescription::Decode(const uint8_t in[Archive::kDescriptorSize]) {
  m_MaxFile = LoadU32(in + 0);
  m_MaxDir = LoadU32(in + 4);
  m_PosFat = LoadU64(in + 8);
  m_NextPosFat = LoadU64(in + 16);
  m_FirstIndex = LoadU32(in + 24);
  m_LastIndex = LoadU32(in + 28);
  tableWord1 = LoadU64(in + 32);
  tableWord2 = LoadU64(in + 40);
}

bool BigFileFatDescription::Read(ArchiveFileHandle* handle) {
  uint8_t bytes[Archive::kDescriptorSize];
  if (!handle || !handle->Read(bytes, sizeof bytes)) return false;
  Decode(bytes);
  return true;
}

bool BigFileFatDescription::Write(ArchiveFileHandle* handle) const {
  uint8_t bytes[Archive::kDescriptorSize];
  Encode(bytes);
  return handle && handle->Write(bytes, sizeof bytes);
}

bool BigFileFatDescription::Rewrite(ArchiveFileHandle* handle) const {
  if (!handle || m_PosFat < Archive::kDescriptorSize) return false;
  return handle->Seek(m_PosFat - Archive::kDescriptorSize) && Write(handle);
}

void BigFileHeader::InitForWriting(uint8_t flag) {
  std::memset(engineName, 0, sizeof engineName);
  std::memcpy(engineName, Archive::kEngineName, 8);
  version = Archive::kCurrentVersion;
  headerFlag = flag == 1 ? 1 : 0;
}

bool BigFileHeader::Read(ArchiveFileHandle* handle) {
  uint8_t bytes[Archive::kHeaderSize];
  if (!handle || !handle->Read(bytes, Archive::kHeaderSizeOld)) return false;
  std::memcpy(engineName, bytes, sizeof engineName);
  version = LoadU32(bytes + 9);
  dataHeaderOffset = LoadU64(bytes + 13);
  descriptionId = LoadU32(bytes + 21);
  headerFlag = 0;
  if (version >= Archive::kFlagVersion) {
    if (!handle->Read(bytes + 25, 1)) return false;
    headerFlag = bytes[25];
  }
  return true;
}

uint32_t BigFileHeader::Encode(uint8_t out[Archive::kHeaderSize]) const {
  std::memcpy(out, engineName, sizeof engineName);
  StoreU32(out + 9, version);
  StoreU64(out + 13, dataHeaderOffset);
  StoreU32(out + 21, descriptionId);
  out[25] = headerFlag;
  return GetSize();
}

void BigFileDataHeader::Encode(uint8_t out[Archive::kDataHeaderSize]) const {
  for (int i = 0; i < 6; ++i) StoreU32(out + 4 * i, values[i]);
  StoreU32(out + 24, entriesPerTable);
  StoreU32(out + 28, tableCount);
  StoreU64(out + 32, firstDescriptor);
}

void BigFileDataHeader::Decode(const uint8_t in[Archive::kDataHeaderSize]) {
  for (int i = 0; i < 6; ++i) values[i] = LoadU32(in + 4 * i);
  entriesPerTable = LoadU32(in + 24);
  tableCount = LoadU32(in + 28);
  firstDescriptor = LoadU64(in + 32);
}

// --- BigFileIndex ---

BigFileIndex::BigFileIndex(ArchiveFileHandle* handle, uint64_t dataHeaderOffset)
    : m_handle(handle), m_dataHeaderOffset(dataHeaderOffset) {}

BigFileIndex::~BigFileIndex() = default;

bool BigFileIndex::Fail(Archive::Error error) {
  if (m_error == Archive::Error::None) m_error = error;
  if (m_handle) m_handle->Close();
  m_descriptors.Free();
  m_records.Free();
  m_recordBase.Free();
  m_idMap.Clear();
  m_slotCount = 0;
  m_loaded = 0;
  return false;
}

bool BigFileIndex::ReadDataHeader() {
  if (!m_handle || !m_handle->IsOpen()) return Fail(Archive::Error::NotOpen);
  if (!Fits(m_dataHeaderOffset, Archive::kDataHeaderSize, m_handle->GetSize()))
    return Fail(Archive::Error::BadPosition);
  uint8_t bytes[Archive::kDataHeaderSize];
  if (!m_handle->Seek(m_dataHeaderOffset) || !m_handle->Read(bytes, sizeof bytes))
    return Fail(Archive::Error::ShortRead);
  m_dataHeader.Decode(bytes);
  return true;
}

bool BigFileIndex::ReadTables(uint32_t version) {
  if (!m_handle || !m_handle->IsOpen()) return Fail(Archive::Error::NotOpen);
  uint64_t fileSize = m_handle->GetSize();
  uint64_t slots = uint64_t{m_dataHeader.entriesPerTable} * m_dataHeader.tableCount;
  // Global indices are u32 and all ones means "no index".
  if (slots > Archive::kNoIndex) return Fail(Archive::Error::SlotCountOverflow);
  if (m_dataHeader.tableCount > kMaxTables || uint64_t{m_dataHeader.tableCount} * Archive::kDescriptorSize > fileSize)
    return Fail(Archive::Error::TooManyTables);
  m_slotCount = static_cast<uint32_t>(slots);
  if (!ReadDescriptors(fileSize)) return false;
  if (!ReadRecords(version, fileSize)) return false;
  m_loaded = 1;
  return true;
}

bool BigFileIndex::ReadDescriptors(uint64_t fileSize) {
  uint32_t tables = m_dataHeader.tableCount;
  if (!m_descriptors.Reserve(tables) || !m_recordBase.Reserve(tables)) return Fail(Archive::Error::OutOfMemory);
  uint64_t position = m_dataHeader.firstDescriptor;
  uint64_t totalRecords = 0;
  for (uint32_t t = 0; t < tables; ++t) {
    if (!Fits(position, Archive::kDescriptorSize, fileSize)) return Fail(Archive::Error::BadPosition);
    BigFileFatDescription d;
    if (!m_handle->Seek(position) || !d.Read(m_handle)) return Fail(Archive::Error::ShortRead);
    // Records must lie in the file, and all tables together cannot hold more records than the
    // file has room for: this also bounds a chain that loops back on itself.
    if (!Fits(d.m_PosFat, uint64_t{d.m_MaxFile} * Archive::kEntryRecordSize, fileSize))
      return Fail(Archive::Error::TableOutsideFile);
    totalRecords += d.m_MaxFile;
    if (totalRecords * Archive::kEntryRecordSize > fileSize || totalRecords > BigEngineArray<BigFileEntry>::MaxCount())
      return Fail(Archive::Error::TableOutsideFile);
    if (uint64_t{d.m_FirstIndex} + d.m_MaxFile > m_slotCount) return Fail(Archive::Error::IndexOutOfRange);
    m_recordBase.PushBack(static_cast<uint32_t>(totalRecords - d.m_MaxFile));
    m_descriptors.PushBack(d);
    if (t + 1 < tables) {
      // A chain that stops before the table count would have the next "descriptor" read from
      // whatever follows this one: refuse it instead.
      if (d.m_NextPosFat == Archive::kNoPosition) return Fail(Archive::Error::ChainEndsEarly);
      position = d.m_NextPosFat;
    }
  }
  if (!m_records.Reserve(static_cast<uint32_t>(totalRecords))) return Fail(Archive::Error::OutOfMemory);
  return true;
}

bool BigFileIndex::ReadRecords(uint32_t version, uint64_t fileSize) {
  const bool takeSize = version >= Archive::kSizeVersion;
  uint8_t batch[kRecordBatch * Archive::kEntryRecordSize];
  m_tablesSorted = 1;
  for (uint32_t t = 0; t < m_descriptors.Count(); ++t) {
    const BigFileFatDescription& d = m_descriptors[t];
    if (t > 0) {
      const BigFileFatDescription& prev = m_descriptors[t - 1];
      if (uint64_t{prev.m_FirstIndex} + prev.m_MaxFile > d.m_FirstIndex) m_tablesSorted = 0;
    }
    uint64_t position = d.m_PosFat;
    for (uint32_t j = 0; j < d.m_MaxFile;) {
      uint32_t n = d.m_MaxFile - j < kRecordBatch ? d.m_MaxFile - j : kRecordBatch;
      if (!m_handle->ReadAt(position, batch, size_t{n} * Archive::kEntryRecordSize))
        return Fail(Archive::Error::ShortRead);
      for (uint32_t k = 0; k < n; ++k, ++j) {
        const uint8_t* p = batch + size_t{k} * Archive::kEntryRecordSize;
        BigFileEntry e;
        e.offset = LoadU64(p);
        e.id = LoadU32(p + 8);
        e.size = takeSize ? LoadU32(p + 12) : 0;
        if (e.offset != Archive::kNoPosition &&
            !Fits(e.offset, uint64_t{Archive::kEntryPrefixSize} + e.size, fileSize))
          return Fail(Archive::Error::EntryOutsideFile);
        m_records.PushBack(e);
        if (e.id != 0 && !m_idMap.Insert(nullptr, e.id, d.m_FirstIndex + j)) return Fail(Archive::Error::OutOfMemory);
      }
      position += uint64_t{n} * Archive::kEntryRecordSize;
    }
  }
  return true;
}

uint32_t BigFileIndex::RecordFor(uint32_t index) const {
  uint32_t tables = m_descriptors.Count();
  if (m_tablesSorted) {
    // Last table whose first index is not above the index.
    uint32_t lo = 0, hi = tables;
    while (lo < hi) {
      uint32_t mid = lo + (hi - lo) / 2;
      if (m_descriptors[mid].m_FirstIndex <= index)
        lo = mid + 1;
      else
        hi = mid;
    }
    if (lo == 0) return Archive::kNoIndex;
    const BigFileFatDescription& d = m_descriptors[lo - 1];
    if (index - d.m_FirstIndex >= d.m_MaxFile) return Archive::kNoIndex;
    return m_recordBase[lo - 1] + (index - d.m_FirstIndex);
  }
  // Overlapping tables: the table read last filled the slot last.
  for (uint32_t t = tables; t > 0; --t) {
    const BigFileFatDescription& d = m_descriptors[t - 1];
    if (index >= d.m_FirstIndex && index - d.m_FirstIndex < d.m_MaxFile)
      return m_recordBase[t - 1] + (index - d.m_FirstIndex);
  }
  return Archive::kNoIndex;
}

uint32_t BigFileIndex::FindEntryIndex(uint32_t id) const {
  if (id == 0) return Archive::kNoIndex;
  return m_idMap.Find(id);
}

bool BigFileIndex::GetEntryLocation(uint32_t id, uint64_t* offset, uint32_t* size) const {
  const BigFileEntry* e = GetEntry(FindEntryIndex(id));
  if (offset) *offset = e ? e->offset : Archive::kNoPosition;
  if (size) *size = e ? e->size : 0;
  return e != nullptr;
}

const BigFileEntry* BigFileIndex::GetEntry(uint32_t index) const {
  if (index == Archive::kNoIndex) return nullptr;
  uint32_t r = RecordFor(index);
  return r == Archive::kNoIndex ? nullptr : &m_records[r];
}

uint32_t BigFileIndex::GetEntrySize(uint32_t index) const {
  const BigFileEntry* e = GetEntry(index);
  return e ? e->size : 0;
}

const BigFileFatDescription* BigFileIndex::FindTableForIndex(uint32_t index) const {
  for (const BigFileFatDescription& d : m_descriptors)
    if (d.m_LastIndex >= index) return &d;
  return nullptr;
}

// --- ArchiveReader ---

ArchiveReader::ArchiveReader() { m_description = Tolm::New<BigFileDescription>(nullptr, this); }

ArchiveReader::~ArchiveReader() {
  Close();
  Tolm::Delete(m_description);
}

bool ArchiveReader::Fail(Archive::Error error) {
  m_error = error;
  Close();
  return false;
}

void ArchiveReader::Close() {
  Tolm::Delete(m_index);
  m_index = nullptr;
  m_handle.Close();
  m_fileSize = 0;
  if (m_description) m_description->Reset();
  m_valid = 0;
}

bool ArchiveReader::Open(const char* path) {
  Close();
  m_error = Archive::Error::None;
  if (!m_handle.OpenForReading(path)) return Fail(Archive::Error::OpenFailed);
  return Load();
}

bool ArchiveReader::OpenFile(Tolm::File* file, bool owns) {
  Close();
  m_error = Archive::Error::None;
  if (!file) return Fail(Archive::Error::OpenFailed);
  m_handle.Attach(file, owns);
  return Load();
}

bool ArchiveReader::Load() {
  m_valid = 1;
  m_fileSize = m_handle.GetSize();
  m_header = BigFileHeader();
  if (!m_handle.Seek(0) || !m_header.Read(&m_handle)) return Fail(Archive::Error::ShortRead);
  m_index = Tolm::New<BigFileIndex>(nullptr, &m_handle, m_header.dataHeaderOffset);
  if (!m_index) return Fail(Archive::Error::OutOfMemory);
  if (!m_index->ReadDataHeader() || !m_index->ReadTables(m_header.version)) return Fail(m_index->GetError());
  if (m_description && HasDescription()) m_description->Load();
  // Loading the description may have met a failing read.
  if (!m_handle.IsOpen()) return Fail(Archive::Error::ShortRead);
  return true;
}

bool ArchiveReader::HasEntry(uint32_t id) const {
  return id != 0 && m_index && m_index->FindEntryIndex(id) != Archive::kNoIndex;
}

bool ArchiveReader::HasDescription() const { return HasEntry(m_header.descriptionId); }

uint64_t ArchiveReader::GetEntryOffset(uint32_t index) const {
  const BigFileEntry* e = m_index ? m_index->GetEntry(index) : nullptr;
  return e ? e->offset : Archive::kNoPosition;
}

uint32_t ArchiveReader::GetEntryId(uint32_t index) const {
  const BigFileEntry* e = m_index ? m_index->GetEntry(index) : nullptr;
  return e ? e->id : 0;
}

uint32_t ArchiveReader::GetEntrySize(uint32_t index) const {
  return m_index ? m_index->GetEntrySize(index) : 0;
}

uint8_t* ArchiveReader::ReadEntry(uint32_t index, uint32_t* size) {
  const BigFileEntry* e = m_index ? m_index->GetEntry(index) : nullptr;
  if (size) *size = e ? e->size : 0;
  if (!e || !e->HasData() || !m_handle.IsOpen()) return nullptr;
  auto* buffer = static_cast<uint8_t*>(Tolm::MemAlloc(e->size));
  if (!buffer) return nullptr;
  if (!m_handle.ReadAt(e->offset + Archive::kEntryPrefixSize, buffer, e->size)) {
    // The file changed under us or the device failed: later reads fail until a new open.
    m_handle.Close();
    m_error = Archive::Error::ShortRead;
    Tolm::FreeAndClear(buffer);
    return nullptr;
  }
  return buffer;
}

uint32_t ArchiveReader::ReadEntryRange(uint32_t offsetInEntry, uint32_t index, uint32_t count, void* buffer) {
  const BigFileEntry* e = m_index ? m_index->GetEntry(index) : nullptr;
  if (!e || e->offset == Archive::kNoPosition || offsetInEntry >= e->size || !buffer) return 0;
  uint32_t n = e->size - offsetInEntry < count ? e->size - offsetInEntry : count;
  if (n == 0) return 0;
  if (!m_handle.ReadAt(e->offset + Archive::kEntryPrefixSize + offsetInEntry, buffer, n)) {
    m_handle.Close();
    m_error = Archive::Error::ShortRead;
    return 0;
  }
  return n;
}
