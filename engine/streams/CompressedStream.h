#pragma once
// A byte stream of independently compressed chunks behind a small header, read from (and written
// to) another byte stream. Chunk codecs are LZO's; every chunk carries an Adler-32 of its stored
// bytes (stored chunks without a chunk table carry none).
//
// Layout, little-endian: u64 magic (0x57FBAA33, 0x1004FA99), u16 (not interpreted), u8 method,
// u32 chunk capacity (bit 31: a chunk table follows: u16 n, then n x {u16 size, u16 stored}).
// Without a table each chunk is u8 flag, then flag 1: u32 stored, u32 size, u32 Adler-32, bytes;
// flag 0: u32 size, bytes. With a table each chunk is u32 Adler-32 then its stored bytes.
//
// The reader trusts nothing: a bad magic, an unknown method, a chunk larger than the capacity, a
// wrong checksum or a chunk that does not expand to its size turns the stream corrupt.
#include <cstdint>

#include "engine/streams/ByteStream.h"

namespace Tolm {
class Allocator;
}
class MemoryStream;
template <typename T>
class BigEngineArray;

class CompressedStream : public ByteStream {
 public:
  enum Method : uint8_t { kLzo1x1 = 0, kLzo1x999 = 1, kLzo2a = 2, kLzx = 3 };
  static constexpr uint32_t kMethodCount = 4;
  static constexpr uint32_t kMagicLow = 0x57FBAA33u;
  static constexpr uint32_t kMagicHigh = 0x1004FA99u;
  static constexpr uint64_t kMagic = (static_cast<uint64_t>(kMagicHigh) << 32) | kMagicLow;
  static constexpr uint32_t kTableBit = 0x80000000u;
  static constexpr uint32_t kDefaultChunkCapacity = 0x8000;
  static constexpr uint32_t kMaxTableChunk = 0xFFFF;
  // Larger capacities in a header are taken for damage rather than allocated.
  static constexpr uint32_t kMaxChunkCapacity = 0x1000000;

  enum ModeFlags : uint8_t {
    kModeReading = 0x1,
    kModeOwnsUnderlying = 0x2,
    kModeOption = 0x4,
    kModeTable = 0x8,
    kModeUnfetched = 0x10,
  };

  // Reading: the header is read from the underlying stream and replaces method and table mode.
  // Writing: the header is written (at once without a table; on Close with one, since the table
  // precedes the chunks) and chunkCapacity bytes make one chunk; the work memory is allocated here.
  CompressedStream(ByteStream* underlying, bool forWriting, bool tableMode, bool ownsUnderlying, uint8_t method,
                   uint32_t minimumSaving, bool option, Tolm::Allocator* heap,
                   uint32_t chunkCapacity = kDefaultChunkCapacity);
  ~CompressedStream() override;

  bool Open(const OpenRequest*, uint32_t) override { return false; }
  void GetFileInfo(FileInfo* info) override;
  bool AtEnd() override;
  bool ReadMark(Mark* mark) override;
  bool ReadU64(uint64_t* value) override;
  bool ReadU32(uint32_t* value) override;
  bool ReadU16(uint16_t* value) override;
  bool ReadU8(uint8_t* value) override;
  uint32_t Read(void* destination, uint32_t n) override;
  bool WriteMark(Mark) override { return false; }
  bool WriteU64(uint32_t low, uint32_t high) override;
  bool WriteU32(uint32_t value) override;
  bool WriteU16(uint16_t value) override;
  bool WriteU8(uint8_t value) override;
  uint32_t Write(const void* source, uint32_t n) override;
  bool Skip(uint32_t n) override;
  Mark CreateMark() override { return nullptr; }
  bool SeekToMark(Mark) override { return false; }
  void ReleaseMark(Mark) override {}
  void ReturnFromMark() override {}
  uint32_t DistanceFromMark(Mark) override { return 0; }
  void Flush() override;
  void SetOption(uint32_t) override {}
  // Writing: the pending chunk is written (and with a table the whole item) before the underlying
  // stream is closed, when owned. Repeated calls do nothing more.
  void Close() override;
  bool IsReading() override { return (modeFlags & kModeReading) != 0; }
  bool IsValid() override;

  // Compresses u pending bytes into one chunk and writes it.
  virtual bool CompressAndWrite(const uint8_t* source, uint32_t u);
  // Compresses u bytes into output (MaxCompressedSize(u) bytes), through the optimiser when a
  // second buffer of that size is given; *produced is the buffer holding the result. Touches no
  // stream, so several blocks may be compressed at once. False when the codec fails.
  static bool CompressBlock(uint8_t method, const uint8_t* source, uint32_t u, uint8_t* output, uint8_t* second,
                            void* workMemory, const uint8_t** produced, uint32_t* size);
  // Writes one chunk of u raw bytes: the compressed form (cs bytes) when given and worth it,
  // else the raw bytes.
  bool WriteBlock(const uint8_t* raw, uint32_t u, const uint8_t* compressed, uint32_t cs);
  // Writes one chunk whose form and checksum the caller has chosen (the checksum covers the
  // stored bytes); lets the checksum be computed away from the writing thread.
  bool WriteChunk(const uint8_t* data, uint32_t stored, uint32_t u, bool compressed, uint32_t checksum) {
    return u == 0 || EmitChunk(data, stored, u, compressed, checksum);
  }
  static uint32_t Checksum(const uint8_t* data, uint32_t n);

  // Buffer form: u32 total size, then a compressed stream. Returns the input bytes consumed
  // (size word included) and a new raw block of the total size from the heap (null = main heap),
  // or 0 when the item is damaged or shorter than its total size.
  static uint32_t DecompressBuffer(Tolm::Allocator* heap, const uint8_t* buffer, uint32_t length, uint8_t** out,
                                   uint32_t* outSize);
  // As DecompressBuffer, appending the expanded bytes to the array (the array's default heap).
  // True with the input bytes consumed; false (consumed 0, the array's elements and count as
  // they were) when the item is damaged or short, memory runs out, or the array's count field
  // cannot hold the result.
  static bool DecompressAppend(BigEngineArray<uint8_t>& array, const uint8_t* buffer, uint32_t length,
                               uint32_t* consumed);
  // Writes the source as method 2 chunks (minimum saving 10) behind its u32 length into a new raw
  // block of the heap. False when memory runs out or the source is over 4 GiB.
  static bool CompressBuffer(const uint8_t* source, uint32_t length, uint8_t** out, uint32_t* outLength,
                             Tolm::Allocator* heap);
  static bool IsCompressedBuffer(const uint8_t* buffer, uint32_t length);

  // Codec table. Decompress expands into at most *length bytes and reports the bytes produced;
  // false for an unknown method or damaged input.
  static bool Decompress(uint8_t method, const uint8_t* source, uint32_t sourceLength, uint8_t* destination,
                         uint32_t* length);
  static uint32_t WorkMemorySize(uint8_t method);
  static void* AllocWorkMemory(uint8_t method, Tolm::Allocator* heap);
  static void FreeWorkMemory(uint8_t method, void* memory);
  static uint32_t MaxCompressedSize(uint32_t n) { return n + n / 8 + 131; }
  // A chunk is stored compressed only when that saves at least minimumSaving percent.
  static bool IsWorthCompressing(uint32_t compressed, uint32_t size, uint32_t minimumSaving) {
    return compressed < size && static_cast<uint64_t>(size - compressed) * 100 / size >= minimumSaving;
  }
  static const char* MethodName(uint8_t method);

  uint32_t GetChunkCapacity() const { return chunkCapacity; }
  uint8_t GetMethod() const { return method; }
  uint32_t GetChunkCount() const { return chunkCount; }
  uint32_t GetPosition() const { return position; }
  int32_t GetChunkIndex() const { return chunkIndex; }

  ByteStream* underlying = nullptr;
  uint32_t* chunkTable = nullptr;  // low half size, high half stored size
  uint32_t chunkCount = 0;
  uint32_t chunkTableCapacity = 0;
  int32_t chunkIndex = -1;
  uint8_t* outputBuffer = nullptr;
  uint32_t available = 0;
  uint8_t* inputBuffer = nullptr;
  uint32_t position = 0;
  uint32_t capacity = 0;
  void* workMemory = nullptr;
  uint8_t* secondBuffer = nullptr;  // second pass (the optimiser) when set
  uint32_t chunkCapacity = 0;
  uint32_t minimumSaving = 0;
  uint8_t method = 0;
  uint8_t modeFlags = 0;

 protected:
  const char* StreamName() const override { return "CompressedStream"; }

 private:
  bool ReadHeader();
  bool SetUpWriter();
  bool EmitChunk(const uint8_t* data, uint32_t stored, uint32_t u, bool compressed, uint32_t checksum);
  bool Fetch();
  bool ReadChunkHeader(uint32_t* u, uint32_t* s, uint32_t* checksum, bool* compressed);
  bool ReadChunkBody(uint32_t u, uint32_t s, uint32_t checksum, bool compressed);
  bool AdvanceTable();
  bool UsedUp() const { return position == available; }
  bool Fail(const char* what);
  bool AppendTableEntry(uint32_t u, uint32_t stored);

  Tolm::Allocator* m_heap = nullptr;
  MemoryStream* m_held = nullptr;  // chunks of a table-mode writer until Close
  uint64_t m_consumed = 0;         // stored bytes taken from the underlying stream (messages)
  bool m_closed = false;
};
