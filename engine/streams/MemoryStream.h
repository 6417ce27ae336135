#pragma once
// The byte stream most serializing runs on: it reads a whole stored item into memory through the
// process-wide data source (DataSource.h; none installed: no item can be loaded), expanding it
// when it is a compressed item, or collects written bytes in a growing buffer. Block-structured
// writes need marks, which it and MemoryByteStream give.
// Not MemoryByteStream (MemoryByteStream.h), the view or buffer over memory the caller names.
//
// Reads stop at the end of the data: a read, skip or seek that would cross it turns the stream
// corrupt and transfers nothing.
#include <cstdint>

#include "engine/streams/ByteStream.h"

class MemoryStream : public ByteStream {
 public:
  static constexpr uint32_t kMinGrowth = 0x200000;  // 2 MiB

  // A writing stream is made with file id 0; a reading one loads the item at once (LoadResult).
  MemoryStream(uint32_t fileId, bool forWriting);
  ~MemoryStream() override;

  // Allocated from the general heap (kind "New"); null when the allocation fails.
  static MemoryStream* Create(uint32_t fileId, bool forWriting);

  bool Open(const OpenRequest* request, uint32_t fileId) override;
  void GetFileInfo(FileInfo* info) override;
  bool AtEnd() override;
  bool ReadMark(Mark* mark) override;
  bool ReadU64(uint64_t* value) override;
  bool ReadU32(uint32_t* value) override;
  bool ReadU16(uint16_t* value) override;
  bool ReadU8(uint8_t* value) override;
  uint32_t Read(void* destination, uint32_t n) override;
  bool WriteMark(Mark mark) override;
  bool WriteU64(uint32_t low, uint32_t high) override;
  bool WriteU32(uint32_t value) override;
  bool WriteU16(uint16_t value) override;
  bool WriteU8(uint8_t value) override;
  uint32_t Write(const void* source, uint32_t n) override;
  bool Skip(uint32_t n) override;
  Mark CreateMark() override;
  bool SeekToMark(Mark mark) override;
  void ReleaseMark(Mark mark) override;
  void ReturnFromMark() override;
  uint32_t DistanceFromMark(Mark mark) override;
  void Flush() override {}
  void SetOption(uint32_t) override {}
  void Close() override;
  bool IsReading() override { return reading != 0; }

  bool LoadResult() const { return m_loaded; }
  const uint8_t* GetStart() const { return start; }
  uint32_t GetOffset() const { return static_cast<uint32_t>(cursor - start); }
  uint32_t GetSize() const { return size; }
  static uint32_t MarkOffset(Mark mark);

  // In place, for a caller that knows this stream's kind. Writing: the cursor with room for n
  // more bytes (the buffer grows as for Write), null when there is none; the caller fills them and
  // moves the cursor. Reading: the cursor when n bytes are left and the stream is sound, else null
  // (the caller then takes the checked Read path, which reports the problem).
  uint8_t* ReserveWrite(uint32_t n) {
    if (!reading && static_cast<uint64_t>(cursor - start) + n <= size) return cursor;
    return Room(n) ? cursor : nullptr;
  }
  const uint8_t* PeekRead(uint32_t n) const {
    if (reading && !corrupt && n <= size - static_cast<uint32_t>(cursor - start)) return cursor;
    return nullptr;
  }

  // Fields kept for the data-access layer.
  uint8_t* growthBuffer = nullptr;  // owns the memory of a writing stream
  uint32_t growthCapacity = 0;
  uint8_t* start = nullptr;
  uint8_t* cursor = nullptr;
  uint32_t size = 0;
  uint8_t reading = 0;
  uint8_t ownsData = 0;
  uint32_t returnOffset = 0;
  uint32_t fileId = 0;
  char targetPath[128] = {};
  char targetName[255] = {};
  uint32_t targetValues[4] = {};

 protected:
  const char* StreamName() const override { return "MemoryStream"; }

 private:
  bool Load(uint32_t id, bool forWriting);
  bool Take(void* destination, uint32_t n);
  bool Room(uint32_t n);
  bool Put(const void* source, uint32_t n);

  bool m_loaded = false;
};
