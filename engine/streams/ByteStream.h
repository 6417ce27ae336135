#pragma once
// The byte-level interface under every serialization stream: typed and raw transfers, skipping,
// saved positions (marks) and a few source-level operations.
//
// Every stream starts little-endian (swap flag clear) and valid. A stream that meets data it
// cannot accept (a bound it would cross, a checksum that does not match, a codec failure) turns
// corrupt: the state is sticky, IsValid answers false from then on, and the first problem is
// written once to the debug output with the stream offset where it was found. Reads that fail
// leave zeroes in their destination, never stale or uninitialised bytes.
//
// Other names for the same operations: IsFileStream and ClearStatus (Open, GetFileInfo), IsAtEnd
// (AtEnd), GetExtent (GetSizes), DeleteMark (ReleaseMark), RestorePosition (ReturnFromMark),
// Release (Close), IsGood (IsValid). MemoryByteStream.h and MemoryStream.h are its memory forms.
#include <cstdint>

struct OpenRequest;
struct FileInfo;

// Opaque handle of a saved position; only streams that support marks make them.
struct ByteStreamMark;
using Mark = ByteStreamMark*;

class ByteStream {
 public:
  static constexpr uint32_t kFlagSwap = 0x1;

  ByteStream() = default;
  virtual ~ByteStream();
  ByteStream(const ByteStream&) = delete;
  ByteStream& operator=(const ByteStream&) = delete;

  virtual bool Open(const OpenRequest* request, uint32_t fileId) = 0;
  virtual void GetFileInfo(FileInfo* info) = 0;
  virtual bool AtEnd() = 0;
  // The sizes as the reader sees the data (after decompression) and as stored.
  virtual void GetSizes(uint32_t* dataSize, uint32_t* storedSize);
  virtual bool ReadMark(Mark* mark) = 0;
  virtual bool ReadU64(uint64_t* value) = 0;
  virtual bool ReadU32(uint32_t* value) = 0;
  virtual bool ReadU16(uint16_t* value) = 0;
  virtual bool ReadU8(uint8_t* value) = 0;
  // Copies n bytes; returns the bytes copied (n, or 0 when the stream cannot supply them all).
  virtual uint32_t Read(void* destination, uint32_t n) = 0;
  virtual bool WriteMark(Mark mark) = 0;
  virtual bool WriteU64(uint32_t low, uint32_t high) = 0;
  virtual bool WriteU32(uint32_t value) = 0;
  virtual bool WriteU16(uint16_t value) = 0;
  virtual bool WriteU8(uint8_t value) = 0;
  virtual uint32_t Write(const void* source, uint32_t n) = 0;
  virtual bool Skip(uint32_t n) = 0;
  virtual Mark CreateMark() = 0;
  virtual bool SeekToMark(Mark mark) = 0;
  virtual void ReleaseMark(Mark mark) = 0;
  virtual void ReturnFromMark() = 0;
  virtual uint32_t DistanceFromMark(Mark mark) = 0;
  virtual void Flush() = 0;
  virtual void SetOption(uint32_t value) = 0;  // no stream gives it an effect
  virtual void Close() = 0;
  virtual bool IsReading() = 0;
  virtual bool IsValid();

  bool IsSwapped() const { return (flags & kFlagSwap) != 0; }
  void SetSwapped(bool swap) { flags = swap ? (flags | kFlagSwap) : (flags & ~kFlagSwap); }
  bool IsCorrupt() const { return corrupt != 0; }

  // Turns the stream corrupt (sticky) and clears valid; only the first call writes a message,
  // "<stream>: <what> at offset <offset>". Returns false so callers can end with it.
  bool MarkCorrupt(const char* what, uint64_t offset);

  uint32_t flags = 0;
  uint32_t dataSize = 0;
  uint32_t storedSize = 0;
  uint8_t valid = 1;
  uint8_t corrupt = 0;
  uint32_t reserved = 0;
  // What the stream is, for callers with an in-place path for a kind they know (no virtual call
  // per value); kKindOther for everything else.
  static constexpr uint8_t kKindOther = 0;
  static constexpr uint8_t kKindMemory = 1;  // MemoryStream
  uint8_t kind = kKindOther;

 protected:
  virtual const char* StreamName() const { return "ByteStream"; }
};

// Open request of the data-access layer, ten words: path, name, a process-wide default, three
// values, the caller's value, a word that makes Open succeed at once, two more values. The five
// values are the data-access layer's to define (kUnset until it sets them); a writing memory
// stream keeps the second and third of the three as part of its target.
struct OpenRequest {
  static constexpr uint32_t kUnset = 0xFFFFFFFFu;

  const char* path = nullptr;
  const char* name = nullptr;
  uint32_t defaultValue = 0;
  // Words the data-access layer fills and reads; their meaning is its own. A writing stream keeps
  // the second and third of the first three in its target record.
  uint32_t accessValues[3] = {};
  uint32_t callerValue = 0;
  uint32_t openAtOnce = 0;
  uint32_t moreAccessValues[2] = {};

  static uint32_t s_DefaultValue;  // the process-wide default
  void Init(uint32_t value);
};

// File information of a stream's source; the data-access layer owns its meaning.
struct FileInfo {
  uint32_t fileId = 0;
  uint8_t flag = 0;
  char name[256] = {};
  uint32_t fields[5] = {};
};

namespace ByteSwap {
inline uint16_t Swap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
inline uint32_t Swap32(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t Swap64(uint64_t v) { return __builtin_bswap64(v); }
}  // namespace ByteSwap
