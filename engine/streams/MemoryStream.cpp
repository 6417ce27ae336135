#include "engine/streams/MemoryStream.h"

#include <cstring>

#include "engine/memory/FreeMemory.h"
#include "engine/streams/CompressedStream.h"
#include "engine/streams/DataSource.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"

struct ByteStreamMark {
  uint32_t offset;
};

namespace {

void MemoryStreamCopyText(char* destination, size_t capacity, const char* text) {
  if (!text) {
    destination[0] = 0;
    return;
  }
  size_t n = strnlen(text, capacity - 1);
  memcpy(destination, text, n);
  destination[n] = 0;
}
}  // namespace

MemoryStream::MemoryStream(uint32_t id, bool forWriting) {
  kind = kKindMemory;
  m_loaded = Load(id, forWriting);
}

MemoryStream::~MemoryStream() {
  Close();
  if (growthBuffer) Tolm::MemFree(growthBuffer);
  growthBuffer = nullptr;
  growthCapacity = 0;
}

MemoryStream* MemoryStream::Create(uint32_t id, bool forWriting) {
  Tolm::Allocator* heap = FreeMemory::SelectAllocator(sizeof(MemoryStream), 8, FreeMemory::DefaultPool);
  return Tolm::New<MemoryStream>(heap, id, forWriting);
}

bool MemoryStream::Load(uint32_t id, bool forWriting) {
  reading = forWriting ? 0 : 1;
  fileId = id;
  dataSize = storedSize = 0;
  if (id == 0) return false;
  DataSource* source = GetDataSource();
  if (!source) return false;
  ownsData = source->ownsBuffers ? 1 : 0;
  uint8_t* data = nullptr;
  uint32_t length = 0;
  if (!source->ReadObject(id, &data, &length) || (!data && length != 0)) return false;
  start = data;
  size = length;
  storedSize = size;
  if (CompressedStream::IsCompressedBuffer(start, size)) {
    uint8_t* expanded = nullptr;
    uint32_t expandedSize = 0;
    uint32_t consumed = CompressedStream::DecompressBuffer(nullptr, start, size, &expanded, &expandedSize);
    if (ownsData) Tolm::MemFree(start);
    start = cursor = nullptr;
    size = 0;
    if (consumed == 0) {
      ownsData = 0;
      reading = 1;
      return MarkCorrupt("compressed item does not expand", 0);
    }
    start = expanded;
    size = expandedSize;
    ownsData = 1;
  }
  dataSize = size;
  cursor = start;
  reading = 1;
  if (size == 1) {
    Close();
    return false;
  }
  return true;
}

bool MemoryStream::Open(const OpenRequest* request, uint32_t id) {
  if (request && request->openAtOnce != 0) return true;
  bool forWriting = reading == 0;
  Close();
  if (forWriting && request) {
    MemoryStreamCopyText(targetPath, sizeof(targetPath), request->path);
    MemoryStreamCopyText(targetName, sizeof(targetName), request->name);
    targetValues[0] = request->defaultValue;
    targetValues[1] = request->accessValues[1];
    targetValues[2] = request->accessValues[2];
    targetValues[3] = request->callerValue;
  }
  m_loaded = Load(id, forWriting);
  return m_loaded;
}

void MemoryStream::GetFileInfo(FileInfo* info) {
  DataSource* source = GetDataSource();
  if (info && source) source->GetFileInfo(info);
}

bool MemoryStream::AtEnd() { return static_cast<uint32_t>(cursor - start) == size; }

bool MemoryStream::Take(void* destination, uint32_t n) {
  uint32_t offset = static_cast<uint32_t>(cursor - start);
  if (!reading || corrupt || n > size - offset) {
    if (n) memset(destination, 0, n);
    if (!corrupt && reading) MarkCorrupt("read past the end of the data", offset);
    return false;
  }
  if (n) memcpy(destination, cursor, n);
  cursor += n;
  return true;
}

bool MemoryStream::ReadMark(Mark* mark) {
  *mark = nullptr;
  uint32_t offset = 0;
  if (!ReadU32(&offset)) return false;
  ByteStreamMark* m = Tolm::New<ByteStreamMark>(nullptr);
  if (!m) return false;
  m->offset = offset;
  *mark = m;
  return true;
}

bool MemoryStream::ReadU64(uint64_t* value) {
  bool ok = Take(value, 8);
  if (IsSwapped()) *value = ByteSwap::Swap64(*value);
  return ok;
}

bool MemoryStream::ReadU32(uint32_t* value) {
  bool ok = Take(value, 4);
  if (IsSwapped()) *value = ByteSwap::Swap32(*value);
  return ok;
}

bool MemoryStream::ReadU16(uint16_t* value) {
  bool ok = Take(value, 2);
  if (IsSwapped()) *value = ByteSwap::Swap16(*value);
  return ok;
}

bool MemoryStream::ReadU8(uint8_t* value) { return Take(value, 1); }

uint32_t MemoryStream::Read(void* destination, uint32_t n) { return Take(destination, n) ? n : 0; }

bool MemoryStream::Room(uint32_t n) {
  if (reading) return false;
  uint64_t offset = static_cast<uint64_t>(cursor - start);
  if (offset + n <= size) return true;
  uint64_t grown = static_cast<uint64_t>(size) + (n > size / 2 ? n : size / 2);
  if (grown < kMinGrowth) grown = kMinGrowth;
  if (grown < offset + n) grown = offset + n;  // a seek back never shrinks what is needed
  if (grown > 0xFFFFFFFFull) {
    valid = 0;
    Tolm::SetLastError(Tolm::Overflow);
    return false;
  }
  // The growth buffer left by Close is reused while it holds the grown size: the size still
  // follows the growth steps, and a written stream that is written again copies nothing.
  if (!growthBuffer || grown > growthCapacity) {
    uint8_t* buffer = static_cast<uint8_t*>(Tolm::MemRealloc(growthBuffer, static_cast<size_t>(grown)));
    if (!buffer) {
      valid = 0;
      return false;
    }
    growthBuffer = buffer;
    growthCapacity = static_cast<uint32_t>(grown);
  }
  start = growthBuffer;
  cursor = growthBuffer + offset;
  size = static_cast<uint32_t>(grown);
  return true;
}

bool MemoryStream::Put(const void* source, uint32_t n) {
  if (!Room(n)) return false;
  if (n) memcpy(cursor, source, n);
  cursor += n;
  return true;
}

bool MemoryStream::WriteMark(Mark mark) { return WriteU32(MarkOffset(mark)); }

bool MemoryStream::WriteU64(uint32_t low, uint32_t high) {
  uint64_t value = (static_cast<uint64_t>(high) << 32) | low;
  if (IsSwapped()) value = ByteSwap::Swap64(value);
  return Put(&value, 8);
}

bool MemoryStream::WriteU32(uint32_t value) {
  if (IsSwapped()) value = ByteSwap::Swap32(value);
  return Put(&value, 4);
}

bool MemoryStream::WriteU16(uint16_t value) {
  if (IsSwapped()) value = ByteSwap::Swap16(value);
  return Put(&value, 2);
}

bool MemoryStream::WriteU8(uint8_t value) { return Put(&value, 1); }

uint32_t MemoryStream::Write(const void* source, uint32_t n) { return Put(source, n) ? n : 0; }

bool MemoryStream::Skip(uint32_t n) {
  if (!reading) {
    if (!Room(n)) return false;
    cursor += n;
    return true;
  }
  uint32_t offset = static_cast<uint32_t>(cursor - start);
  if (corrupt || n > size - offset) return corrupt ? false : MarkCorrupt("skip past the end of the data", offset);
  cursor += n;
  return true;
}

Mark MemoryStream::CreateMark() {
  ByteStreamMark* m = Tolm::New<ByteStreamMark>(nullptr);
  if (!m) return nullptr;
  m->offset = static_cast<uint32_t>(cursor - start);
  return m;
}

bool MemoryStream::SeekToMark(Mark mark) {
  if (!mark) return false;
  uint32_t here = static_cast<uint32_t>(cursor - start);
  if (mark->offset > size) return MarkCorrupt("mark beyond the end of the data", mark->offset);
  returnOffset = here;
  cursor = start + mark->offset;
  return true;
}

void MemoryStream::ReleaseMark(Mark mark) {
  if (mark) Tolm::Delete(mark);
}

void MemoryStream::ReturnFromMark() {
  if (returnOffset <= size) cursor = start + returnOffset;
}

uint32_t MemoryStream::DistanceFromMark(Mark mark) {
  return static_cast<uint32_t>(cursor - start) - MarkOffset(mark);
}

uint32_t MemoryStream::MarkOffset(Mark mark) { return mark ? mark->offset : 0; }

void MemoryStream::Close() {
  if (reading && fileId != 0 && start && ownsData) Tolm::MemFree(start);
  start = cursor = nullptr;
  size = 0;
  fileId = 0;
}
