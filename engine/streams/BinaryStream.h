#pragma once
// The serializer's stream interface (blocks, marks, one operation per value type) and its binary
// implementation, which frames data in nested blocks: a u32 byte count, then the payload. The
// writer reserves the count and patches it when the block closes; the reader uses it to skip
// whatever it did not consume.
//
// Reading trusts nothing: a block longer than what is left of its parent, a value that runs past
// the end of its block, a text length that cannot be held, nesting deeper than 512 blocks, more
// than 16 marks or an unknown mark index turn the byte stream corrupt (sticky; the first problem
// is logged once with the offset since the stream was attached) and the value reads as zero.
#include <cstdint>

#include "engine/streams/ByteStream.h"
#include "engine/streams/MemoryStream.h"

// The engine's simple strings: one pointer to a terminated text (raw block of the memory
// interface), null when empty. The owner frees them with Free.
struct SimpleString {
  char* text = nullptr;
  // n characters plus a terminator, contents undefined; false (text unchanged) when out of memory.
  bool Resize(uint32_t n);
  void Free();
  uint32_t Length() const;
};

struct WideSimpleString {
  char16_t* text = nullptr;
  bool Resize(uint32_t n);
  void Free();
  uint32_t Length() const;
};

// Also called SerializerStream, with these other operation names: GetData (GetSizes), BeginElement
// (BeginName), BeginBlock (OpenBlock), EndElement (EndName), EndBlock (CloseBlock), LeaveBlock
// (SkipBlock), AddMark (CreateMark), GotoMark (SeekToMark), GetMarkOffset (DistanceFromMark),
// SwitchStream (Open), Flush (GetFileInfo), Finish (Close), SerializeX (zovX); the two signed
// 8-bit overloads are zovChar and zovS8. Implemented by the binary stream below, the multiplexer
// (StreamMultiplexer.h) and the text and XML dumps (engine/serialization/DumpStreams.h).
class SerializationStream {
 public:
  static constexpr uint16_t kCurrentVersion = 15;

  SerializationStream() = default;
  virtual ~SerializationStream();
  SerializationStream(const SerializationStream&) = delete;
  SerializationStream& operator=(const SerializationStream&) = delete;

  virtual void GetSizes(uint32_t* dataSize, uint32_t* storedSize);
  virtual void BeginName(const char* name) = 0;
  virtual bool OpenBlock(const char* name) = 0;
  virtual void EndName(const char* name) = 0;
  virtual bool CloseBlock(const char* name) = 0;
  virtual bool SkipBlock() = 0;
  virtual bool IsBlockEnd() = 0;
  virtual uint32_t GetBlockRemaining() = 0;
  virtual uint32_t CreateMark() = 0;
  virtual bool SeekToMark(uint32_t index) = 0;
  virtual uint32_t DistanceFromMark(uint32_t index) = 0;
  virtual bool Open(const OpenRequest* request, uint32_t flag) = 0;
  virtual void GetFileInfo(FileInfo* info) = 0;
  virtual void Close() = 0;
  virtual bool SerializeMark(uint32_t& index) = 0;
  virtual bool PlainOldData(void* data, uint32_t elementSize, uint32_t elementCount, uint32_t arrayCount) = 0;
  virtual bool SimpleString(::WideSimpleString& value) = 0;
  virtual bool SimpleString(::SimpleString& value) = 0;
  virtual bool zovStringID64(uint64_t& id) = 0;
  virtual bool zovStringID32(uint32_t& id) = 0;
  virtual bool zovString(char*& text) = 0;
  virtual bool zovBool(bool& value) = 0;
  virtual bool zovQuaternion(float* xyzw) = 0;
  virtual bool zovMatrix44(float* m) = 0;
  virtual bool zovMatrix33(float* m) = 0;
  virtual bool zovVector4(float* v) = 0;
  virtual bool zovVector3(float* v) = 0;
  virtual bool zovVector2(float* v) = 0;
  virtual bool zovFloat(float& value) = 0;
  virtual bool zovS64(int64_t& value) = 0;
  virtual bool zovU64(uint64_t& value) = 0;
  virtual bool zovS32(int32_t& value) = 0;
  virtual bool zovU32(uint32_t& value) = 0;
  virtual bool zovS16(int16_t& value) = 0;
  virtual bool zovU16(uint16_t& value) = 0;
  virtual bool zovChar(char& value) = 0;
  virtual bool zovS8(int8_t& value) = 0;
  virtual bool zovU8(uint8_t& value) = 0;
  virtual bool ObjectID(uint32_t& id) = 0;

  bool IsReadingStream() const { return reading != 0; }

  uint8_t reading = 0;
  uint16_t version = kCurrentVersion;
};

class BinaryStream : public SerializationStream {
 public:
  static constexpr uint32_t kMaxDepth = 512;
  static constexpr uint32_t kMaxMarks = 16;
  static constexpr uint32_t kNoMark = 0xFFFFFFFFu;

  struct BlockEntry {
    uint32_t count = 0;  // writing: payload bytes so far; reading: payload bytes not yet consumed
    Mark mark = nullptr;  // writing: where the block's count goes
    // Writing to a memory stream: the count's offset from the buffer's start instead of a mark.
    uint32_t offset = 0;
    uint8_t inPlace = 0;
  };

  BinaryStream() = default;  // writing, no byte stream
  ~BinaryStream() override;

  // A new writing stream from the general heap, version 15, no byte stream yet and no block open
  // (SerializerStream::Create); null when out of memory.
  static BinaryStream* Create();
  // A new stream from the general heap that owns the given byte stream; null when out of memory
  // (the byte stream is then left to the caller).
  static BinaryStream* CreateOnStream(ByteStream* byteStream);
  // Destroys an owned previous byte stream, attaches the new one (made with Tolm::New when owned)
  // and takes its mode; open blocks are forgotten, marks kept.
  void SetByteStream(ByteStream* byteStream, bool owns);
  ByteStream* GetByteStream() const { return byteStream; }

  void GetSizes(uint32_t* dataSize, uint32_t* storedSize) override;
  void BeginName(const char*) override {}
  bool OpenBlock(const char* name = nullptr) override;
  void EndName(const char*) override {}
  bool CloseBlock(const char* name = nullptr) override;
  bool SkipBlock() override;
  // The same operations without a virtual call, for a caller that knows the stream is exactly a
  // binary stream (defined below: in place on a sound memory stream, checked otherwise).
  bool OpenBlockDirect();
  bool CloseBlockDirect();
  bool SkipBlockDirect();
  bool IsBlockEnd() override { return reading && depth > 0 && blocks[depth - 1].count == 0; }
  uint32_t GetBlockRemaining() override;
  uint32_t CreateMark() override;
  bool SeekToMark(uint32_t index) override;
  uint32_t DistanceFromMark(uint32_t index) override;
  bool Open(const OpenRequest* request, uint32_t flag) override;
  void GetFileInfo(FileInfo* info) override;
  void Close() override;
  bool SerializeMark(uint32_t& index) override;
  bool PlainOldData(void* data, uint32_t elementSize, uint32_t elementCount, uint32_t arrayCount) override;
  bool SimpleString(::WideSimpleString& value) override;
  bool SimpleString(::SimpleString& value) override;
  bool zovStringID64(uint64_t& id) override { return Value(id); }
  bool zovStringID32(uint32_t& id) override { return Value(id); }
  bool zovString(char*& text) override;
  bool zovBool(bool& value) override;
  bool zovQuaternion(float* xyzw) override { return Floats(xyzw, 4); }
  bool zovMatrix44(float* m) override;
  bool zovMatrix33(float* m) override;
  bool zovVector4(float* v) override { return Floats(v, 4); }
  bool zovVector3(float* v) override { return Floats(v, 3); }
  bool zovVector2(float* v) override { return Floats(v, 2); }
  bool zovFloat(float& value) override {
    uint32_t bits;
    __builtin_memcpy(&bits, &value, 4);
    const bool ok = Value(bits);
    if (reading) __builtin_memcpy(&value, &bits, 4);
    return ok;
  }
  bool zovS64(int64_t& value) override;
  bool zovU64(uint64_t& value) override { return Value(value); }
  bool zovS32(int32_t& value) override;
  bool zovU32(uint32_t& value) override { return Value(value); }
  bool zovS16(int16_t& value) override;
  bool zovU16(uint16_t& value) override { return Value(value); }
  bool zovChar(char& value) override;
  bool zovS8(int8_t& value) override;
  bool zovU8(uint8_t& value) override { return Value(value); }
  bool ObjectID(uint32_t& id) override { return Value(id); }

  uint16_t GetDepth() const { return depth; }
  uint32_t GetMarkCount() const { return markCount; }
  // The byte stream is corrupt (or missing while reading).
  bool IsCorrupt() const;
  // Bytes transferred or skipped through this stream since the byte stream was attached.
  uint64_t GetPosition() const { return m_position; }

  ByteStream* byteStream = nullptr;
  uint8_t ownsByteStream = 0;
  BlockEntry blocks[kMaxDepth];
  uint16_t depth = 0;
  Mark marks[kMaxMarks] = {};
  uint32_t markCount = 0;

 private:
  bool Fail(const char* what);
  bool Usable() const;
  bool Charge(uint64_t n);
  void ReleaseMarks();
  template <typename T>
  bool Admit(T& v);
  // One value: in place when the byte stream is a sound memory stream with room (and, inside a
  // block, the block can take it), else through the checked path below.
  template <typename T>
  bool Value(T& v);
  bool Value8(uint8_t& v) { return Value(v); }
  bool Value16(uint16_t& v) { return Value(v); }
  bool Value32(uint32_t& v) { return Value(v); }
  bool Value64(uint64_t& v) { return Value(v); }
  template <typename T>
  bool CheckedValue(T& v);
  bool CheckedValue8(uint8_t& v);
  bool CheckedValue16(uint16_t& v);
  bool CheckedValue32(uint32_t& v);
  bool CheckedValue64(uint64_t& v);
  bool Floats(float* v, uint32_t n);
  bool Raw(void* data, uint32_t n);
  bool OpenBlockChecked();
  bool CloseBlockChecked();
  bool SkipBlockChecked();
  // The byte stream as a sound memory stream, else null.
  MemoryStream* SoundMemory() const {
    return byteStream && byteStream->kind == ByteStream::kKindMemory && !byteStream->corrupt
               ? static_cast<MemoryStream*>(byteStream)
               : nullptr;
  }
  bool LengthFits(uint64_t bytes);

  uint64_t m_position = 0;
};

template <typename T>
inline bool BinaryStream::Value(T& v) {
  static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
  ByteStream* const bytes = byteStream;
  if (bytes && bytes->kind == ByteStream::kKindMemory && !bytes->corrupt) [[likely]] {
    auto* memory = static_cast<MemoryStream*>(bytes);
    BlockEntry* const block = depth > 0 ? &blocks[depth - 1] : nullptr;
    // The cursor never passes the end of the data or buffer: the difference cannot wrap.
    const uint32_t left = memory->size - static_cast<uint32_t>(memory->cursor - memory->start);
    if (!reading) {
      if (sizeof(T) <= left && (!block || block->count <= 0xFFFFFFFFu - sizeof(T))) [[likely]] {
        if (block) block->count += sizeof(T);
        m_position += sizeof(T);
        T wire = v;
        if (bytes->IsSwapped()) {
          if constexpr (sizeof(T) == 2) wire = ByteSwap::Swap16(wire);
          if constexpr (sizeof(T) == 4) wire = ByteSwap::Swap32(wire);
          if constexpr (sizeof(T) == 8) wire = ByteSwap::Swap64(wire);
        }
        __builtin_memcpy(memory->cursor, &wire, sizeof(T));
        memory->cursor += sizeof(T);
        return true;
      }
    } else if (sizeof(T) <= left && (!block || sizeof(T) <= block->count)) [[likely]] {
      if (block) block->count -= sizeof(T);
      m_position += sizeof(T);
      T wire;
      __builtin_memcpy(&wire, memory->cursor, sizeof(T));
      memory->cursor += sizeof(T);
      if (bytes->IsSwapped()) {
        if constexpr (sizeof(T) == 2) wire = ByteSwap::Swap16(wire);
        if constexpr (sizeof(T) == 4) wire = ByteSwap::Swap32(wire);
        if constexpr (sizeof(T) == 8) wire = ByteSwap::Swap64(wire);
      }
      v = wire;
      return true;
    }
  }
  if constexpr (sizeof(T) == 1) return CheckedValue8(v);
  if constexpr (sizeof(T) == 2) return CheckedValue16(v);
  if constexpr (sizeof(T) == 4) return CheckedValue32(v);
  if constexpr (sizeof(T) == 8) return CheckedValue64(v);
}

inline bool BinaryStream::OpenBlockDirect() {
  MemoryStream* const memory = SoundMemory();
  if (memory && depth < kMaxDepth && memory->size - static_cast<uint32_t>(memory->cursor - memory->start) >= 4) {
    BlockEntry& entry = blocks[depth];
    if (!reading) {
      // The count's place is remembered as an offset and patched in place: no mark, no seek.
      entry.offset = static_cast<uint32_t>(memory->cursor - memory->start);
      entry.inPlace = 1;
      entry.mark = nullptr;
      entry.count = 0;
      memory->cursor += 4;
      m_position += 4;
      ++depth;
      return true;
    }
    // Inside a block: the child's count field and payload must both lie inside the parent.
    if (depth > 0) {
      uint32_t c;
      __builtin_memcpy(&c, memory->cursor, 4);
      if (memory->IsSwapped()) c = ByteSwap::Swap32(c);
      BlockEntry& parent = blocks[depth - 1];
      if (static_cast<uint64_t>(c) + 4 <= parent.count) {
        memory->cursor += 4;
        m_position += 4;
        parent.count -= c;
        entry.count = c;
        entry.mark = nullptr;
        ++depth;
        return true;
      }
    }
  }
  return OpenBlockChecked();
}

inline bool BinaryStream::CloseBlockDirect() {
  if (reading) return SkipBlockDirect();
  if (byteStream && depth > 0 && blocks[depth - 1].inPlace && byteStream->kind == ByteStream::kKindMemory) {
    auto* memory = static_cast<MemoryStream*>(byteStream);
    BlockEntry& entry = blocks[depth - 1];
    if (static_cast<uint64_t>(entry.offset) + 4 <= memory->size &&
        (depth == 1 || static_cast<uint64_t>(blocks[depth - 2].count) + entry.count + 4 <= 0xFFFFFFFFull)) {
      --depth;
      entry.inPlace = 0;
      const uint32_t count = memory->IsSwapped() ? ByteSwap::Swap32(entry.count) : entry.count;
      __builtin_memcpy(memory->start + entry.offset, &count, 4);
      if (depth > 0) blocks[depth - 1].count += entry.count + 4;
      return true;
    }
  }
  return CloseBlockChecked();
}

inline bool BinaryStream::SkipBlockDirect() {
  MemoryStream* const memory = SoundMemory();
  if (memory && reading && depth > 0) {
    BlockEntry& entry = blocks[depth - 1];
    if (entry.count <= memory->size - static_cast<uint32_t>(memory->cursor - memory->start)) {
      --depth;
      memory->cursor += entry.count;
      m_position += entry.count;
      entry.count = 0;
      if (depth > 0) {
        BlockEntry& parent = blocks[depth - 1];
        // OpenBlock made sure the count field fits.
        parent.count = parent.count >= 4 ? parent.count - 4 : 0;
      }
      return true;
    }
  }
  return SkipBlockChecked();
}
