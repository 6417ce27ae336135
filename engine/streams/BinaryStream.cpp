#include "engine/streams/BinaryStream.h"

#include <cstring>

#include "engine/memory/FreeMemory.h"
#include "engine/streams/MemoryStream.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"

namespace {

// Moves a value through its unsigned wire type; a value being read takes what was read.
template <typename Wire, typename T, typename Move>
bool AsWire(bool reading, T& value, Move move) {
  Wire wire = static_cast<Wire>(value);
  const bool ok = move(wire);
  if (reading) value = static_cast<T>(wire);
  return ok;
}

Tolm::Allocator* BinaryStreamGeneralHeap(size_t bytes) {
  return FreeMemory::SelectAllocator(bytes, -1, FreeMemory::DefaultPool);
}

void SwapElements(void* data, uint32_t elementSize, uint64_t count) {
  uint8_t* p = static_cast<uint8_t*>(data);
  for (uint64_t i = 0; i < count; ++i, p += elementSize) {
    if (elementSize == 2) {
      uint16_t v;
      memcpy(&v, p, 2);
      v = ByteSwap::Swap16(v);
      memcpy(p, &v, 2);
    } else if (elementSize == 4) {
      uint32_t v;
      memcpy(&v, p, 4);
      v = ByteSwap::Swap32(v);
      memcpy(p, &v, 4);
    } else if (elementSize == 8) {
      uint64_t v;
      memcpy(&v, p, 8);
      v = ByteSwap::Swap64(v);
      memcpy(p, &v, 8);
    }
  }
}

}  // namespace

// ---- simple strings ----

bool SimpleString::Resize(uint32_t n) {
  if (n == 0xFFFFFFFFu) return false;
  char* block = static_cast<char*>(Tolm::MemAlloc(n + 1u, BinaryStreamGeneralHeap(n + 1u)));
  if (!block) return false;
  Free();
  block[n] = 0;
  text = block;
  return true;
}

void SimpleString::Free() { Tolm::FreeAndClear(text); }

uint32_t SimpleString::Length() const { return text ? static_cast<uint32_t>(strlen(text)) : 0; }

bool WideSimpleString::Resize(uint32_t n) {
  uint64_t bytes = (static_cast<uint64_t>(n) + 1) * 2;
  if (bytes > 0xFFFFFFFFu) return false;
  char16_t* block = static_cast<char16_t*>(Tolm::MemAlloc(static_cast<size_t>(bytes), BinaryStreamGeneralHeap(bytes)));
  if (!block) return false;
  Free();
  block[n] = 0;
  text = block;
  return true;
}

void WideSimpleString::Free() { Tolm::FreeAndClear(text); }

uint32_t WideSimpleString::Length() const {
  uint32_t n = 0;
  if (text)
    while (text[n]) ++n;
  return n;
}

// ---- the interface ----

SerializationStream::~SerializationStream() = default;

void SerializationStream::GetSizes(uint32_t* dataSize, uint32_t* storedSize) {
  if (dataSize) *dataSize = 0;
  if (storedSize) *storedSize = 0;
}

// ---- life cycle ----

BinaryStream::~BinaryStream() {
  ReleaseMarks();
  if (byteStream && ownsByteStream) Tolm::Delete(byteStream);
  byteStream = nullptr;
}

BinaryStream* BinaryStream::Create() {
  Tolm::Allocator* heap = FreeMemory::SelectAllocator(sizeof(BinaryStream), 4, FreeMemory::DefaultPool);
  return Tolm::New<BinaryStream>(heap);
}

BinaryStream* BinaryStream::CreateOnStream(ByteStream* stream) {
  Tolm::Allocator* heap = FreeMemory::SelectAllocator(sizeof(BinaryStream), 4, FreeMemory::DefaultPool);
  BinaryStream* binary = Tolm::New<BinaryStream>(heap);
  if (!binary) return nullptr;
  binary->SetByteStream(stream, true);
  return binary;
}

void BinaryStream::SetByteStream(ByteStream* stream, bool owns) {
  if (byteStream && ownsByteStream) Tolm::Delete(byteStream);
  byteStream = stream;
  ownsByteStream = owns ? 1 : 0;
  reading = (stream && stream->IsReading()) ? 1 : 0;
  depth = 0;
  m_position = 0;
}

void BinaryStream::ReleaseMarks() {
  for (uint32_t i = 0; i < markCount && i < kMaxMarks; ++i) {
    if (byteStream) byteStream->ReleaseMark(marks[i]);
    marks[i] = nullptr;
  }
  markCount = 0;
}

bool BinaryStream::IsCorrupt() const { return byteStream ? byteStream->IsCorrupt() : false; }

bool BinaryStream::Fail(const char* what) {
  if (byteStream) return byteStream->MarkCorrupt(what, m_position);
  Tolm::SetLastError(Tolm::Corrupted);
  return false;
}

bool BinaryStream::Usable() const { return byteStream && !byteStream->IsCorrupt(); }

bool BinaryStream::Charge(uint64_t n) {
  if (depth == 0) return true;
  BlockEntry& block = blocks[depth - 1];
  if (reading) {
    if (n > block.count) return Fail("value runs past the end of its block");
    block.count -= static_cast<uint32_t>(n);
  } else {
    if (n > 0xFFFFFFFFull - block.count) return Fail("block larger than 4 GiB");
    block.count += static_cast<uint32_t>(n);
  }
  return true;
}

// A length read from the data must fit what is left of its block, or of the stream at top level.
bool BinaryStream::LengthFits(uint64_t bytes) {
  if (depth > 0) return bytes <= blocks[depth - 1].count;
  uint32_t dataSize = 0, storedSize = 0;
  byteStream->GetSizes(&dataSize, &storedSize);
  return dataSize == 0 || bytes <= dataSize;
}

// ---- blocks ----

bool BinaryStream::OpenBlock(const char*) { return OpenBlockDirect(); }

bool BinaryStream::CloseBlock(const char*) { return reading ? SkipBlock() : CloseBlockDirect(); }

bool BinaryStream::SkipBlock() { return SkipBlockDirect(); }

bool BinaryStream::OpenBlockChecked() {
  if (!Usable()) return false;
  if (depth >= kMaxDepth) return Fail("blocks nested deeper than 512");
  BlockEntry& entry = blocks[depth];
  if (reading) {
    uint32_t c = 0;
    if (!byteStream->ReadU32(&c)) return false;
    m_position += 4;
    if (depth > 0) {
      BlockEntry& parent = blocks[depth - 1];
      // The child's count field and payload both lie inside the parent.
      if (static_cast<uint64_t>(c) + 4 > parent.count) return Fail("block longer than what is left of its parent");
      parent.count -= c;
    } else if (!LengthFits(c)) {
      return Fail("block longer than the data");
    }
    entry.count = c;
    entry.mark = nullptr;
  } else if (byteStream->kind == ByteStream::kKindMemory) {
    // The count's place is remembered as an offset and patched in place: no mark, no seek.
    auto* memory = static_cast<MemoryStream*>(byteStream);
    uint8_t* place = memory->ReserveWrite(4);
    if (!place) return false;
    entry.offset = static_cast<uint32_t>(place - memory->start);
    entry.inPlace = 1;
    entry.mark = nullptr;
    entry.count = 0;
    memory->cursor = place + 4;
    m_position += 4;
  } else {
    entry.inPlace = 0;
    entry.mark = byteStream->CreateMark();
    if (!entry.mark) return Fail("block written to a stream without marks");
    entry.count = 0;
    if (!byteStream->Skip(4)) {
      byteStream->ReleaseMark(entry.mark);
      entry.mark = nullptr;
      return false;
    }
    m_position += 4;
  }
  ++depth;
  return true;
}

bool BinaryStream::CloseBlockChecked() {
  if (reading) return SkipBlock();
  if (!byteStream) return false;
  if (depth == 0) return Fail("block closed at top level");
  --depth;
  BlockEntry& entry = blocks[depth];
  if (entry.inPlace && byteStream->kind == ByteStream::kKindMemory) {
    entry.inPlace = 0;
    auto* memory = static_cast<MemoryStream*>(byteStream);
    // Same bounds as a seek to the count's mark would check.
    if (static_cast<uint64_t>(entry.offset) + 4 > memory->size) return Fail("block count could not be patched");
    const uint32_t count = memory->IsSwapped() ? ByteSwap::Swap32(entry.count) : entry.count;
    memcpy(memory->start + entry.offset, &count, 4);
    if (depth > 0) return Charge(static_cast<uint64_t>(entry.count) + 4);
    return true;
  }
  bool ok = byteStream->SeekToMark(entry.mark);
  if (ok) {
    ok = byteStream->WriteU32(entry.count);
    byteStream->ReturnFromMark();
  }
  byteStream->ReleaseMark(entry.mark);
  entry.mark = nullptr;
  if (!ok) return Fail("block count could not be patched");
  if (depth > 0) return Charge(static_cast<uint64_t>(entry.count) + 4);
  return true;
}

bool BinaryStream::SkipBlockChecked() {
  if (!byteStream || !reading) return false;
  if (depth == 0) return Fail("block skipped at top level");
  --depth;
  BlockEntry& entry = blocks[depth];
  bool ok = true;
  if (entry.count != 0 && Usable()) {
    ok = byteStream->Skip(entry.count);
    m_position += entry.count;
  }
  entry.count = 0;
  if (depth > 0) {
    BlockEntry& parent = blocks[depth - 1];
    // OpenBlock made sure the count field fits.
    parent.count = parent.count >= 4 ? parent.count - 4 : 0;
  }
  return ok && Usable();
}

uint32_t BinaryStream::GetBlockRemaining() { return depth > 0 ? blocks[depth - 1].count : 0; }

// ---- marks ----

uint32_t BinaryStream::CreateMark() {
  if (!byteStream) return kNoMark;
  if (markCount >= kMaxMarks) {
    Fail("more than 16 marks");
    return kNoMark;
  }
  marks[markCount] = byteStream->CreateMark();
  return markCount++;
}

bool BinaryStream::SeekToMark(uint32_t index) {
  if (!byteStream) return false;
  if (index >= markCount) return Fail("unknown mark");
  return byteStream->SeekToMark(marks[index]);
}

uint32_t BinaryStream::DistanceFromMark(uint32_t index) {
  if (!byteStream) return 0;
  if (index >= markCount) {
    Fail("unknown mark");
    return 0;
  }
  return byteStream->DistanceFromMark(marks[index]);
}

bool BinaryStream::SerializeMark(uint32_t& index) {
  if (!Usable()) return false;
  if (reading) {
    if (markCount >= kMaxMarks) return Fail("more than 16 marks");
    Mark mark = nullptr;
    if (!byteStream->ReadMark(&mark)) return false;
    m_position += 4;
    marks[markCount] = mark;
    index = markCount++;
    return true;
  }
  if (index >= markCount) return Fail("unknown mark");
  m_position += 4;
  return byteStream->WriteMark(marks[index]);
}

// ---- source operations ----

void BinaryStream::GetSizes(uint32_t* dataSize, uint32_t* storedSize) {
  if (byteStream) {
    byteStream->GetSizes(dataSize, storedSize);
    return;
  }
  SerializationStream::GetSizes(dataSize, storedSize);
}

bool BinaryStream::Open(const OpenRequest* request, uint32_t flag) {
  ReleaseMarks();
  if (!byteStream) return false;
  return byteStream->Open(request, flag);
}

void BinaryStream::GetFileInfo(FileInfo* info) {
  if (byteStream) byteStream->GetFileInfo(info);
}

void BinaryStream::Close() {
  if (byteStream) byteStream->Close();
}

// ---- values ----

bool BinaryStream::Raw(void* data, uint32_t n) {
  m_position += n;
  if (reading) return byteStream->Read(data, n) == n;
  return byteStream->Write(data, n) == n;
}

// Room for the value in a usable stream: the position moves past it. Refused: false, and a value
// being read becomes 0.
template <typename T>
bool BinaryStream::Admit(T& v) {
  if (!Usable() || !Charge(sizeof(T))) {
    if (reading) v = 0;
    return false;
  }
  m_position += sizeof(T);
  return true;
}

namespace {

template <typename T>
T SwapValue(T v) {
  if constexpr (sizeof(T) == 2) return ByteSwap::Swap16(v);
  if constexpr (sizeof(T) == 4) return ByteSwap::Swap32(v);
  if constexpr (sizeof(T) == 8) return ByteSwap::Swap64(v);
  return v;
}

}  // namespace

// A memory stream is read and written in place, with the bytes and checks its own Read and Write
// would use; any other stream, and a read the memory stream cannot serve, take the virtual path.
template <typename T>
bool BinaryStream::CheckedValue(T& v) {
  if (!Admit(v)) return false;
  if (byteStream->kind == ByteStream::kKindMemory) {
    auto* memory = static_cast<MemoryStream*>(byteStream);
    if (!reading) {
      uint8_t* place = memory->ReserveWrite(sizeof(T));
      if (!place) return false;
      const T wire = memory->IsSwapped() ? SwapValue(v) : v;
      memcpy(place, &wire, sizeof(T));
      memory->cursor = place + sizeof(T);
      return true;
    }
    if (const uint8_t* place = memory->PeekRead(sizeof(T))) {
      T wire;
      memcpy(&wire, place, sizeof(T));
      memory->cursor += sizeof(T);
      v = memory->IsSwapped() ? SwapValue(wire) : wire;
      return true;
    }
  }
  if constexpr (sizeof(T) == 1) return reading ? byteStream->ReadU8(&v) : byteStream->WriteU8(v);
  if constexpr (sizeof(T) == 2) return reading ? byteStream->ReadU16(&v) : byteStream->WriteU16(v);
  if constexpr (sizeof(T) == 4) return reading ? byteStream->ReadU32(&v) : byteStream->WriteU32(v);
  if constexpr (sizeof(T) == 8) {
    if (reading) return byteStream->ReadU64(&v);
    return byteStream->WriteU64(static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32));
  }
}

bool BinaryStream::CheckedValue8(uint8_t& v) { return CheckedValue(v); }

bool BinaryStream::CheckedValue16(uint16_t& v) { return CheckedValue(v); }

bool BinaryStream::CheckedValue32(uint32_t& v) { return CheckedValue(v); }

bool BinaryStream::CheckedValue64(uint64_t& v) { return CheckedValue(v); }

bool BinaryStream::Floats(float* v, uint32_t n) {
  bool ok = true;
  for (uint32_t i = 0; i < n; ++i) ok = zovFloat(v[i]) && ok;
  return ok;
}

bool BinaryStream::zovMatrix44(float* m) {
  bool ok = true;
  for (uint32_t column = 0; column < 4; ++column)
    for (uint32_t row = 0; row < 4; ++row) ok = zovFloat(m[row * 4 + column]) && ok;
  return ok;
}

bool BinaryStream::zovMatrix33(float* m) {
  bool ok = true;
  for (uint32_t column = 0; column < 3; ++column)
    for (uint32_t row = 0; row < 3; ++row) ok = zovFloat(m[row * 3 + column]) && ok;
  return ok;
}

// bool reads back as byte != 0 and writes as 0 or 1; the signed types keep their bits.
bool BinaryStream::zovBool(bool& value) {
  return AsWire<uint8_t>(reading, value, [this](uint8_t& w) { return Value8(w); });
}

bool BinaryStream::zovChar(char& value) {
  return AsWire<uint8_t>(reading, value, [this](uint8_t& w) { return Value8(w); });
}

bool BinaryStream::zovS8(int8_t& value) {
  return AsWire<uint8_t>(reading, value, [this](uint8_t& w) { return Value8(w); });
}

bool BinaryStream::zovS16(int16_t& value) {
  return AsWire<uint16_t>(reading, value, [this](uint16_t& w) { return Value16(w); });
}

bool BinaryStream::zovS32(int32_t& value) {
  return AsWire<uint32_t>(reading, value, [this](uint32_t& w) { return Value32(w); });
}

bool BinaryStream::zovS64(int64_t& value) {
  return AsWire<uint64_t>(reading, value, [this](uint64_t& w) { return Value64(w); });
}

bool BinaryStream::PlainOldData(void* data, uint32_t elementSize, uint32_t elementCount, uint32_t arrayCount) {
  uint64_t elements = static_cast<uint64_t>(elementCount) * arrayCount;
  // 32 x 32 x 32 bits cannot wrap 128 bits; compare before multiplying the third factor.
  if (elementSize != 0 && elements > 0xFFFFFFFFull / elementSize) return Fail("data size does not fit 32 bits");
  uint32_t total = static_cast<uint32_t>(elements * elementSize);
  if (!Usable()) {
    if (reading && total) memset(data, 0, total);
    return false;
  }
  if (!Charge(total)) {
    if (reading && total) memset(data, 0, total);
    return false;
  }
  bool swap = byteStream->IsSwapped() && (elementSize == 2 || elementSize == 4 || elementSize == 8);
  if (reading) {
    bool ok = Raw(data, total);
    if (ok && swap) SwapElements(data, elementSize, elements);
    return ok;
  }
  if (swap) SwapElements(data, elementSize, elements);
  bool ok = Raw(data, total);
  if (swap) SwapElements(data, elementSize, elements);  // the caller's data stays as it was
  return ok;
}

bool BinaryStream::zovString(char*& text) {
  if (!Usable()) {
    if (reading) text = nullptr;
    return false;
  }
  if (!reading) {
    size_t n = text ? strlen(text) : 0;
    if (n > 0xFFFFFFFFu) return Fail("text longer than 4 GiB");
    uint32_t length = static_cast<uint32_t>(n);
    if (!Value32(length)) return false;
    if (!text || length == 0) return true;
    if (!Charge(length)) return false;
    return Raw(text, length);
  }
  uint32_t length = 0;
  if (!Value32(length)) {
    text = nullptr;
    return false;
  }
  if (length == 0) {
    text = nullptr;  // the previous text is the caller's
    return true;
  }
  text = nullptr;
  if (length == 0xFFFFFFFFu || !LengthFits(length)) return Fail("text length beyond the data");
  if (!Charge(length)) return false;
  char* block = static_cast<char*>(Tolm::MemAlloc(length + 1u, BinaryStreamGeneralHeap(length + 1u)));
  if (!block) return Fail("no memory for a text");
  if (!Raw(block, length)) {
    Tolm::MemFree(block);
    return false;
  }
  block[length] = 0;
  text = block;
  return true;
}

bool BinaryStream::SimpleString(::SimpleString& value) {
  uint32_t length = reading ? 0 : value.Length();
  if (!Value32(length)) {
    if (reading) value.Free();
    return false;
  }
  if (version >= 12) {
    if (length == 0) {
      if (reading) value.Free();
      return true;
    }
    if (reading) {
      if (length == 0xFFFFFFFFu || !LengthFits(static_cast<uint64_t>(length) + 1))
        return value.Free(), Fail("text length beyond the data");
      if (!value.Resize(length)) return Fail("no memory for a text");
    }
    bool ok = PlainOldData(value.text, 1, 1, length + 1);
    if (reading) {
      if (!ok) value.Free();
      else value.text[length] = 0;
    }
    return ok;
  }
  uint64_t charged = static_cast<uint64_t>(length) + 1;
  if (reading && (length == 0xFFFFFFFFu || !LengthFits(charged)))
    return value.Free(), Fail("text length beyond the data");
  if (!Charge(charged)) {
    if (reading) value.Free();
    return false;
  }
  if (length == 0) {
    if (reading) value.Free();
    return true;
  }
  if (reading && !value.Resize(length)) return Fail("no memory for a text");
  bool ok = Raw(value.text, length + 1);
  if (reading) {
    if (!ok) value.Free();
    else value.text[length] = 0;
  }
  return ok;
}

bool BinaryStream::SimpleString(::WideSimpleString& value) {
  uint32_t length = reading ? 0 : value.Length();
  if (!Value32(length)) {
    if (reading) value.Free();
    return false;
  }
  uint64_t bytes = (static_cast<uint64_t>(length) + 1) * 2;
  if (version >= 12) {
    if (length == 0) {
      if (reading) value.Free();
      return true;
    }
    if (reading) {
      if (bytes > 0xFFFFFFFFu || !LengthFits(bytes)) return value.Free(), Fail("text length beyond the data");
      if (!value.Resize(length)) return Fail("no memory for a text");
    }
    bool ok = PlainOldData(value.text, 2, 1, length + 1);
    if (reading) {
      if (!ok) value.Free();
      else value.text[length] = 0;
    }
    return ok;
  }
  if (reading && (bytes > 0xFFFFFFFFu || !LengthFits(bytes)))
    return value.Free(), Fail("text length beyond the data");
  if (!Charge(bytes)) {
    if (reading) value.Free();
    return false;
  }
  if (length == 0) {
    if (reading) value.Free();
    return true;
  }
  if (reading && !value.Resize(length)) return Fail("no memory for a text");
  bool ok = Raw(value.text, static_cast<uint32_t>(bytes));
  if (reading) {
    if (!ok) value.Free();
    else value.text[length] = 0;
  }
  return ok;
}
