#include "engine/streams/MemoryByteStream.h"

#include <cstring>

#include "engine/memory/FreeMemory.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"

// Same definition as every other stream with marks: a byte offset from the buffer start.
struct ByteStreamMark {
  uint32_t offset;
};

namespace {

Tolm::Allocator* MemoryByteStreamHeapFor(size_t bytes) { return FreeMemory::SelectAllocator(bytes, -1, FreeMemory::DefaultHeap); }

}  // namespace

MemoryByteStream::MemoryByteStream(const void* data, uint32_t size) {
  // The view never writes: the buffer pointer is non-const only because buffers share the field.
  buffer = position = static_cast<uint8_t*>(const_cast<void*>(data));
  capacity = data ? size : 0;
  mode = kModeReading;
}

MemoryByteStream::MemoryByteStream(uint32_t initialCapacity, uint32_t step) {
  growthStep = step;
  mode = kModeOwnsBuffer;
  if (initialCapacity == 0) return;
  buffer = static_cast<uint8_t*>(Tolm::MemAlloc(initialCapacity, MemoryByteStreamHeapFor(initialCapacity)));
  if (!buffer) {
    MarkCorrupt("buffer cannot be allocated", 0);
    return;
  }
  position = buffer;
  capacity = initialCapacity;
}

MemoryByteStream::~MemoryByteStream() {
  Close();
  Tolm::MemFree(marks);
  marks = nullptr;
  markCapacity = 0;
}

MemoryByteStream* MemoryByteStream::CreateView(const void* data, uint32_t size) {
  return Tolm::New<MemoryByteStream>(MemoryByteStreamHeapFor(sizeof(MemoryByteStream)), data, size);
}

MemoryByteStream* MemoryByteStream::CreateBuffer() {
  MemoryByteStream* stream =
      Tolm::New<MemoryByteStream>(MemoryByteStreamHeapFor(sizeof(MemoryByteStream)), kBufferCapacity, kBufferGrowth);
  if (stream && !stream->buffer) {
    Tolm::Delete(stream);
    return nullptr;
  }
  return stream;
}

bool MemoryByteStream::Open(const OpenRequest*, uint32_t) { return false; }

void MemoryByteStream::GetFileInfo(FileInfo* info) {
  if (info) *info = FileInfo{};
}

bool MemoryByteStream::AtEnd() { return GetOffset() == capacity; }

bool MemoryByteStream::Take(void* destination, uint32_t n) {
  const uint32_t offset = GetOffset();
  if (corrupt || n > capacity - offset) {
    if (n) memset(destination, 0, n);
    if (!corrupt) MarkCorrupt("read past the end of the data", offset);
    return false;
  }
  if (n) memcpy(destination, position, n);
  position += n;
  return true;
}

bool MemoryByteStream::ReadMark(Mark* mark) {
  *mark = nullptr;
  uint32_t offset = 0;
  if (!ReadU32(&offset)) return false;
  // Kept with the stream's own marks so Close frees it even when the reader forgets it.
  *mark = NewMark(offset);
  return *mark != nullptr;
}

bool MemoryByteStream::ReadU64(uint64_t* value) {
  const bool ok = Take(value, 8);
  if (IsSwapped()) *value = ByteSwap::Swap64(*value);
  return ok;
}

bool MemoryByteStream::ReadU32(uint32_t* value) {
  const bool ok = Take(value, 4);
  if (IsSwapped()) *value = ByteSwap::Swap32(*value);
  return ok;
}

bool MemoryByteStream::ReadU16(uint16_t* value) {
  const bool ok = Take(value, 2);
  if (IsSwapped()) *value = ByteSwap::Swap16(*value);
  return ok;
}

bool MemoryByteStream::ReadU8(uint8_t* value) { return Take(value, 1); }

uint32_t MemoryByteStream::Read(void* destination, uint32_t n) { return Take(destination, n) ? n : 0; }

bool MemoryByteStream::Room(uint32_t n) {
  const uint32_t offset = GetOffset();
  if (corrupt) return false;
  if (mode & kModeReading) return MarkCorrupt("write into a read-only view", offset);
  const uint64_t end = static_cast<uint64_t>(offset) + n;
  if (end <= capacity) return true;
  if (growthStep == 0) return MarkCorrupt("write past the end of a fixed buffer", offset);
  // Grow by one step, or by the shortfall rounded up to whole steps.
  const uint64_t need = end - capacity;
  const uint64_t grow = need <= growthStep ? growthStep : (need + growthStep - 1) / growthStep * growthStep;
  const uint64_t grown = capacity + grow;
  if (grown > 0xFFFFFFFFull) {
    Tolm::SetLastError(Tolm::Overflow);
    return MarkCorrupt("buffer would pass 4 GiB", offset);
  }
  uint8_t* bigger = static_cast<uint8_t*>(Tolm::MemAlloc(static_cast<size_t>(grown), MemoryByteStreamHeapFor(grown)));
  if (!bigger) return MarkCorrupt("buffer cannot grow", offset);
  if (buffer) {
    memcpy(bigger, buffer, capacity);
    Tolm::MemFree(buffer);
  }
  buffer = bigger;
  position = bigger + offset;
  capacity = static_cast<uint32_t>(grown);
  return true;
}

bool MemoryByteStream::Put(const void* source, uint32_t n) {
  if (!Room(n)) return false;
  if (n) memcpy(position, source, n);
  position += n;
  return true;
}

bool MemoryByteStream::WriteMark(Mark mark) { return WriteU32(MarkOffset(mark)); }

bool MemoryByteStream::WriteU64(uint32_t low, uint32_t high) {
  uint64_t value = (static_cast<uint64_t>(high) << 32) | low;
  if (IsSwapped()) value = ByteSwap::Swap64(value);
  return Put(&value, 8);
}

bool MemoryByteStream::WriteU32(uint32_t value) {
  if (IsSwapped()) value = ByteSwap::Swap32(value);
  return Put(&value, 4);
}

bool MemoryByteStream::WriteU16(uint16_t value) {
  if (IsSwapped()) value = ByteSwap::Swap16(value);
  return Put(&value, 2);
}

bool MemoryByteStream::WriteU8(uint8_t value) { return Put(&value, 1); }

uint32_t MemoryByteStream::Write(const void* source, uint32_t n) { return Put(source, n) ? n : 0; }

bool MemoryByteStream::Skip(uint32_t n) {
  if (mode & kModeReading) {
    const uint32_t offset = GetOffset();
    if (corrupt) return false;
    if (n > capacity - offset) return MarkCorrupt("skip past the end of the data", offset);
    position += n;
    return true;
  }
  if (!Room(n)) return false;
  position += n;
  return true;
}

Mark MemoryByteStream::NewMark(uint32_t offset) {
  ByteStreamMark* m = Tolm::New<ByteStreamMark>(MemoryByteStreamHeapFor(sizeof(ByteStreamMark)));
  if (!m) return nullptr;
  m->offset = offset;
  if (!Keep(m)) {
    Tolm::Delete(m);
    return nullptr;
  }
  return m;
}

bool MemoryByteStream::Keep(Mark mark) {
  if (markCount == markCapacity) {
    const uint32_t wanted = markCapacity ? markCapacity * 2 : 8;
    Mark* grown = static_cast<Mark*>(Tolm::MemRealloc(marks, wanted * sizeof(Mark)));
    if (!grown) return false;
    marks = grown;
    markCapacity = wanted;
  }
  marks[markCount++] = mark;
  return true;
}

Mark MemoryByteStream::CreateMark() { return NewMark(GetOffset()); }

bool MemoryByteStream::SeekToMark(Mark mark) {
  if (!mark || corrupt) return false;
  if (mark->offset > capacity) return MarkCorrupt("mark beyond the end of the data", mark->offset);
  savedOffset = GetOffset();
  position = buffer + mark->offset;
  return true;
}

void MemoryByteStream::ReleaseMark(Mark mark) {
  // Only the stream's own marks are freed; anything else is not ours to free. Blocks release their
  // marks last-made first, so the search starts at the end.
  for (uint32_t i = markCount; i-- > 0;) {
    if (marks[i] != mark) continue;
    memmove(&marks[i], &marks[i + 1], (markCount - i - 1) * sizeof(Mark));
    --markCount;
    Tolm::Delete(mark);
    return;
  }
}

void MemoryByteStream::ReturnFromMark() {
  if (savedOffset <= capacity) position = buffer + savedOffset;
}

uint32_t MemoryByteStream::DistanceFromMark(Mark mark) { return GetOffset() - MarkOffset(mark); }

uint32_t MemoryByteStream::MarkOffset(Mark mark) { return mark ? mark->offset : 0; }

void MemoryByteStream::Close() {
  for (uint32_t i = 0; i < markCount; ++i) Tolm::Delete(marks[i]);
  markCount = 0;
  if (mode & kModeOwnsBuffer) {
    Tolm::MemFree(buffer);
    buffer = position = nullptr;
    capacity = 0;
    savedOffset = 0;
  }
}
