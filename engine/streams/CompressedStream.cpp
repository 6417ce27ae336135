#include "engine/streams/CompressedStream.h"

#include <lzo/lzo1x.h>
#include <lzo/lzo2a.h>
#include <lzo/lzoconf.h>

#include <cstring>

#include "engine/streams/MemoryStream.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"
#include "system/arrays/EngineArray.h"

namespace {

using CompressFn = int (*)(const lzo_bytep, lzo_uint, lzo_bytep, lzo_uintp, lzo_voidp);
using OptimizeFn = int (*)(lzo_bytep, lzo_uint, lzo_bytep, lzo_uintp, lzo_voidp);

int Lzo1x999(const lzo_bytep src, lzo_uint len, lzo_bytep dst, lzo_uintp dstLen, lzo_voidp wrk) {
  return lzo1x_999_compress(src, len, dst, dstLen, wrk);
}

struct Codec {
  CompressFn compress;
  CompressFn decompress;  // the _safe decoders only: the input is never trusted
  OptimizeFn third;
  uint32_t workMemory;
  const char* name;
};

// Work-memory sizes come from the library: on 64-bit LZO1X-1 needs 128 KiB.
const Codec kCodecs[CompressedStream::kMethodCount] = {
    {lzo1x_1_compress, lzo1x_decompress_safe, lzo1x_optimize, LZO1X_1_MEM_COMPRESS, "LZO1X_1"},
    {Lzo1x999, lzo1x_decompress_safe, lzo1x_optimize, LZO1X_999_MEM_COMPRESS, "LZO1X_999"},
    {lzo2a_999_compress, lzo2a_decompress_safe, nullptr, LZO2A_999_MEM_COMPRESS, "LZO2A"},
    {nullptr, nullptr, nullptr, 0, "LZX"},
};

bool LzoReady() {
  static const bool ready = lzo_init() == LZO_E_OK;
  return ready;
}

uint32_t Adler32(const uint8_t* data, uint32_t n) { return lzo_adler32(1, data, n); }

constexpr size_t kCompressedStreamBufferAlignment = 128;

uint8_t* AllocBuffer(uint32_t bytes, Tolm::Allocator* heap) {
  return static_cast<uint8_t*>(Tolm::MemAllocAligned(bytes ? bytes : 1, kCompressedStreamBufferAlignment, heap));
}

// Read-only stream over a caller's bytes, for the buffer form.
class SpanStream final : public ByteStream {
 public:
  SpanStream(const uint8_t* data, uint32_t size) : m_data(data), m_size(size) { dataSize = storedSize = size; }
  uint32_t Offset() const { return m_offset; }

  bool Open(const OpenRequest*, uint32_t) override { return false; }
  void GetFileInfo(FileInfo*) override {}
  bool AtEnd() override { return m_offset == m_size; }
  bool ReadMark(Mark* mark) override {
    *mark = nullptr;
    return false;
  }
  bool ReadU64(uint64_t* v) override { return Take(v, 8); }
  bool ReadU32(uint32_t* v) override { return Take(v, 4); }
  bool ReadU16(uint16_t* v) override { return Take(v, 2); }
  bool ReadU8(uint8_t* v) override { return Take(v, 1); }
  uint32_t Read(void* d, uint32_t n) override { return Take(d, n) ? n : 0; }
  bool WriteMark(Mark) override { return false; }
  bool WriteU64(uint32_t, uint32_t) override { return false; }
  bool WriteU32(uint32_t) override { return false; }
  bool WriteU16(uint16_t) override { return false; }
  bool WriteU8(uint8_t) override { return false; }
  uint32_t Write(const void*, uint32_t) override { return 0; }
  bool Skip(uint32_t n) override {
    if (n > m_size - m_offset) return MarkCorrupt("skip past the end of the data", m_offset);
    m_offset += n;
    return true;
  }
  Mark CreateMark() override { return nullptr; }
  bool SeekToMark(Mark) override { return false; }
  void ReleaseMark(Mark) override {}
  void ReturnFromMark() override {}
  uint32_t DistanceFromMark(Mark) override { return 0; }
  void Flush() override {}
  void SetOption(uint32_t) override {}
  void Close() override {}
  bool IsReading() override { return true; }

 protected:
  const char* StreamName() const override { return "CompressedStream buffer"; }

 private:
  bool Take(void* d, uint32_t n) {
    if (corrupt || n > m_size - m_offset) {
      if (n) memset(d, 0, n);
      if (!corrupt) MarkCorrupt("read past the end of the data", m_offset);
      return false;
    }
    if (n) memcpy(d, m_data + m_offset, n);
    m_offset += n;
    return true;
  }
  const uint8_t* m_data;
  uint32_t m_size;
  uint32_t m_offset = 0;
};

}  // namespace

// ---- codec table ----

const char* CompressedStream::MethodName(uint8_t m) { return m < kMethodCount ? kCodecs[m].name : "?"; }

uint32_t CompressedStream::WorkMemorySize(uint8_t m) { return m < kMethodCount ? kCodecs[m].workMemory : 0; }

void* CompressedStream::AllocWorkMemory(uint8_t m, Tolm::Allocator* heap) {
  uint32_t bytes = WorkMemorySize(m);
  if (bytes == 0) return nullptr;
  return Tolm::MemAllocAligned(bytes, 16, heap);
}

void CompressedStream::FreeWorkMemory(uint8_t m, void* memory) {
  if (m != kLzx && memory) Tolm::MemFree(memory);
}

bool CompressedStream::Decompress(uint8_t m, const uint8_t* source, uint32_t sourceLength, uint8_t* destination,
                                  uint32_t* length) {
  if (m >= kMethodCount || !kCodecs[m].decompress || !LzoReady()) return false;
  lzo_uint out = *length;
  int rc = kCodecs[m].decompress(source, sourceLength, destination, &out, nullptr);
  *length = static_cast<uint32_t>(out);
  return rc == LZO_E_OK;
}

bool CompressedStream::IsCompressedBuffer(const uint8_t* buffer, uint32_t length) {
  if (!buffer || length < 12) return false;
  uint32_t a, b;
  memcpy(&a, buffer + 4, 4);
  memcpy(&b, buffer + 8, 4);
  return a == kMagicLow && b == kMagicHigh;
}

// ---- construction ----

CompressedStream::CompressedStream(ByteStream* under, bool forWriting, bool tableMode, bool ownsUnderlying,
                                   uint8_t m, uint32_t saving, bool option, Tolm::Allocator* heap,
                                   uint32_t writeCapacity)
    : underlying(under), minimumSaving(saving), method(m), m_heap(heap) {
  flags = 0;
  valid = 1;
  modeFlags = static_cast<uint8_t>((forWriting ? 0 : kModeReading) | (ownsUnderlying ? kModeOwnsUnderlying : 0) |
                                   (option ? kModeOption : 0) | (tableMode ? kModeTable : 0));
  chunkIndex = -1;
  if (!underlying) {
    Fail("no underlying stream");
    return;
  }
  if (forWriting) {
    chunkCapacity = writeCapacity;
    SetUpWriter();
  } else {
    ReadHeader();
  }
}

CompressedStream::~CompressedStream() {
  Close();
  if (modeFlags & kModeOwnsUnderlying) Tolm::Delete(underlying);
  underlying = nullptr;
  Tolm::FreeAndClear(inputBuffer);
  Tolm::FreeAndClear(outputBuffer);
  Tolm::FreeAndClear(secondBuffer);
  FreeWorkMemory(method, workMemory);
  workMemory = nullptr;
  Tolm::FreeAndClear(chunkTable);
  if (m_held) Tolm::Delete(m_held);
  m_held = nullptr;
}

bool CompressedStream::Fail(const char* what) { return MarkCorrupt(what, m_consumed); }

bool CompressedStream::IsValid() { return valid != 0 && (!underlying || underlying->IsValid()); }

bool CompressedStream::ReadHeader() {
  uint64_t magic = 0;
  underlying->ReadU64(&magic);
  m_consumed += 8;
  if (!IsValid()) return Fail("header cut short");
  if (magic != kMagic) return Fail("missing magic");
  uint16_t ignored = 0;
  uint32_t word = 0;
  underlying->ReadU16(&ignored);
  underlying->ReadU8(&method);
  underlying->ReadU32(&word);
  m_consumed += 7;
  if (!IsValid()) return Fail("header cut short");
  if (word & kTableBit)
    modeFlags |= kModeTable;
  else
    modeFlags &= static_cast<uint8_t>(~kModeTable);
  chunkCapacity = word & ~kTableBit;
  available = position = chunkCapacity;
  if (method >= kMethodCount) return Fail("unknown compression method");
  if (!kCodecs[method].decompress) return Fail("compression method without a codec");
  if (chunkCapacity == 0 || chunkCapacity > kMaxChunkCapacity) return Fail("chunk capacity out of range");
  if (modeFlags & kModeTable) {
    uint16_t n = 0;
    underlying->ReadU16(&n);
    m_consumed += 2;
    if (!IsValid()) return Fail("chunk table cut short");
    if (n > 0) {
      chunkTable = static_cast<uint32_t*>(Tolm::MemAlloc(4u * n, m_heap));
      if (!chunkTable) return Fail("no memory for the chunk table");
      chunkCount = chunkTableCapacity = n;
      if (underlying->Read(chunkTable, 4u * n) != 4u * n || !IsValid()) return Fail("chunk table cut short");
      m_consumed += 4u * n;
      for (uint32_t i = 0; i < n; ++i) {
        uint32_t u = chunkTable[i] & 0xFFFF, s = chunkTable[i] >> 16;
        if (u == 0 || u > chunkCapacity || s > u) return Fail("chunk table entry out of range");
      }
    }
  }
  capacity = chunkCapacity;
  inputBuffer = AllocBuffer(chunkCapacity, m_heap);
  outputBuffer = AllocBuffer(chunkCapacity + 16, m_heap);
  if (!inputBuffer || !outputBuffer) return Fail("no memory for the chunk buffers");
  return true;
}

bool CompressedStream::SetUpWriter() {
  if (method >= kMethodCount || !kCodecs[method].compress || !LzoReady()) return Fail("no codec for writing");
  bool table = (modeFlags & kModeTable) != 0;
  if (chunkCapacity == 0 || chunkCapacity > (table ? kMaxTableChunk : kMaxChunkCapacity))
    return Fail("chunk capacity out of range");
  capacity = chunkCapacity;
  inputBuffer = AllocBuffer(capacity, m_heap);
  outputBuffer = AllocBuffer(MaxCompressedSize(capacity) + 16, m_heap);
  workMemory = AllocWorkMemory(method, m_heap);
  // The 999 compressor is followed by the optimiser pass.
  if (method == kLzo1x999) secondBuffer = AllocBuffer(MaxCompressedSize(capacity) + 16, m_heap);
  if (!inputBuffer || !outputBuffer || !workMemory || (method == kLzo1x999 && !secondBuffer))
    return Fail("no memory for the chunk buffers");
  if (table) {
    // The table precedes the chunks, so they wait here until Close.
    m_held = Tolm::New<MemoryStream>(nullptr, 0u, true);
    return m_held ? true : Fail("no memory for the chunk store");
  }
  underlying->WriteU64(kMagicLow, kMagicHigh);
  underlying->WriteU16(0);
  underlying->WriteU8(method);
  underlying->WriteU32(chunkCapacity);
  return IsValid();
}

// ---- reading ----

bool CompressedStream::ReadChunkHeader(uint32_t* u, uint32_t* s, uint32_t* checksum, bool* compressed) {
  *checksum = 0;
  if (modeFlags & kModeTable) {
    if (!(modeFlags & kModeUnfetched)) ++chunkIndex;
    if (chunkIndex < 0 || static_cast<uint32_t>(chunkIndex) >= chunkCount) return Fail("read past the last chunk");
    *u = chunkTable[chunkIndex] & 0xFFFF;
    *s = chunkTable[chunkIndex] >> 16;
    *compressed = *s < *u;
    underlying->ReadU32(checksum);
    m_consumed += 4;
  } else {
    uint8_t flag = 0;
    underlying->ReadU8(&flag);
    m_consumed += 1;
    if (flag > 1) return Fail("bad chunk flag");
    *compressed = flag == 1;
    if (*compressed) {
      underlying->ReadU32(s);
      underlying->ReadU32(u);
      underlying->ReadU32(checksum);
      m_consumed += 12;
    } else {
      underlying->ReadU32(u);
      m_consumed += 4;
      *s = *u;
    }
  }
  if (!IsValid()) return Fail("chunk header cut short");
  if (*u == 0 || *u > chunkCapacity || *s > chunkCapacity) return Fail("chunk size out of range");
  return true;
}

bool CompressedStream::ReadChunkBody(uint32_t u, uint32_t s, uint32_t checksum, bool compressed) {
  bool table = (modeFlags & kModeTable) != 0;
  if (compressed) {
    if (underlying->Read(inputBuffer, s) != s || !IsValid()) return Fail("chunk cut short");
    m_consumed += s;
    if (Adler32(inputBuffer, s) != checksum) return Fail("chunk checksum mismatch");
    uint32_t produced = u;
    if (!Decompress(method, inputBuffer, s, outputBuffer, &produced) || produced != u)
      return Fail("chunk does not expand to its size");
  } else {
    if (underlying->Read(outputBuffer, u) != u || !IsValid()) return Fail("chunk cut short");
    m_consumed += u;
    if (table && Adler32(outputBuffer, u) != checksum) return Fail("chunk checksum mismatch");
  }
  return true;
}

bool CompressedStream::Fetch() {
  if (!IsValid() || !inputBuffer) return false;
  uint32_t u = 0, s = 0, checksum = 0;
  bool compressed = false;
  bool keepPosition = (modeFlags & kModeUnfetched) != 0;
  if (!ReadChunkHeader(&u, &s, &checksum, &compressed)) return false;
  if (!ReadChunkBody(u, s, checksum, compressed)) return false;
  if (!keepPosition) position = 0;
  available = u;
  modeFlags &= static_cast<uint8_t>(~kModeUnfetched);
  return true;
}

bool CompressedStream::AdvanceTable() {
  if (modeFlags & kModeUnfetched) {
    // The chunk was never fetched: pass over its checksum and stored bytes.
    uint32_t s = (chunkIndex >= 0 && static_cast<uint32_t>(chunkIndex) < chunkCount) ? chunkTable[chunkIndex] >> 16
                                                                                     : 0;
    if (chunkIndex >= 0 && static_cast<uint32_t>(chunkIndex) < chunkCount) {
      if (!underlying->Skip(s + 4) || !IsValid()) return Fail("chunk cut short");
      m_consumed += s + 4;
    }
  }
  ++chunkIndex;
  modeFlags |= kModeUnfetched;
  if (static_cast<uint32_t>(chunkIndex) < chunkCount) {
    position = 0;
    available = chunkTable[chunkIndex] & 0xFFFF;
  } else {
    available = position = chunkCapacity;
  }
  return true;
}

uint32_t CompressedStream::Read(void* destination, uint32_t n) {
  uint8_t* out = static_cast<uint8_t*>(destination);
  uint32_t done = 0;
  bool table = (modeFlags & kModeTable) != 0;
  while (done < n) {
    if (!IsReading() || !IsValid()) break;
    if (UsedUp() || (modeFlags & kModeUnfetched)) {
      if (!Fetch()) break;
    }
    uint32_t k = available - position;
    if (k > n - done) k = n - done;
    memcpy(out + done, outputBuffer + position, k);
    position += k;
    done += k;
    if (table && UsedUp() && !AdvanceTable()) break;
  }
  if (done == n && IsValid()) return n;
  if (n) memset(destination, 0, n);  // nothing half-read is reported as data
  return 0;
}

bool CompressedStream::ReadU64(uint64_t* v) { return Read(v, 8) == 8; }
bool CompressedStream::ReadU32(uint32_t* v) { return Read(v, 4) == 4; }
bool CompressedStream::ReadU16(uint16_t* v) { return Read(v, 2) == 2; }
bool CompressedStream::ReadU8(uint8_t* v) { return Read(v, 1) == 1; }

bool CompressedStream::ReadMark(Mark* mark) {
  *mark = nullptr;
  return false;
}

bool CompressedStream::Skip(uint32_t n) {
  if (!IsReading() || !IsValid() || !inputBuffer) return false;
  if (modeFlags & kModeTable) {
    while (n > 0) {
      if (UsedUp() && !AdvanceTable()) return false;
      if (static_cast<uint32_t>(chunkIndex) >= chunkCount) return Fail("skip past the last chunk");
      uint32_t k = available - position;
      if (k > n) k = n;
      position += k;
      n -= k;
    }
    if (UsedUp()) return AdvanceTable();
    return true;
  }
  while (n > 0) {
    if (UsedUp()) {
      uint32_t u, s, checksum;
      bool compressed;
      if (!ReadChunkHeader(&u, &s, &checksum, &compressed)) return false;
      uint32_t k = n < u ? n : u;
      if (compressed) {
        if (k == u) {
          if (!underlying->Skip(s) || !IsValid()) return Fail("chunk cut short");
          m_consumed += s;
          available = position = 0;
        } else {
          if (!ReadChunkBody(u, s, checksum, true)) return false;
          available = u;
          position = k;
        }
      } else {
        if (!underlying->Skip(k) || !IsValid()) return Fail("chunk cut short");
        m_consumed += k;
        available = position = 0;
        if (k < u) {
          if (underlying->Read(outputBuffer, u - k) != u - k || !IsValid()) return Fail("chunk cut short");
          m_consumed += u - k;
          available = u - k;
        }
      }
      n -= k;
    } else {
      uint32_t k = available - position;
      if (k > n) k = n;
      position += k;
      n -= k;
    }
  }
  return true;
}

bool CompressedStream::AtEnd() {
  if (!UsedUp()) return false;
  if (modeFlags & kModeTable) return chunkIndex >= 0 && static_cast<uint32_t>(chunkIndex) == chunkCount;
  return underlying ? underlying->AtEnd() : true;
}

void CompressedStream::GetFileInfo(FileInfo* info) {
  if (info) *info = FileInfo();
}

// ---- writing ----

bool CompressedStream::WriteU64(uint32_t low, uint32_t high) {
  uint64_t v = (static_cast<uint64_t>(high) << 32) | low;
  if (IsSwapped()) v = ByteSwap::Swap64(v);
  return Write(&v, 8) == 8;
}

bool CompressedStream::WriteU32(uint32_t v) {
  if (IsSwapped()) v = ByteSwap::Swap32(v);
  return Write(&v, 4) == 4;
}

bool CompressedStream::WriteU16(uint16_t v) {
  if (IsSwapped()) v = ByteSwap::Swap16(v);
  return Write(&v, 2) == 2;
}

bool CompressedStream::WriteU8(uint8_t v) { return Write(&v, 1) == 1; }

uint32_t CompressedStream::Write(const void* source, uint32_t n) {
  if (IsReading() || !IsValid() || m_closed || !inputBuffer) return 0;
  const uint8_t* in = static_cast<const uint8_t*>(source);
  uint32_t left = n;
  while (left > 0) {
    uint32_t k = capacity - position;
    if (k > left) k = left;
    memcpy(inputBuffer + position, in, k);
    position += k;
    in += k;
    left -= k;
    if (position == capacity) {
      bool ok = CompressAndWrite(inputBuffer, position);
      position = 0;
      if (!ok) return 0;
    }
  }
  return n;
}

bool CompressedStream::AppendTableEntry(uint32_t u, uint32_t stored) {
  if (chunkCount == chunkTableCapacity) {
    if (chunkCount >= 0xFFFF) return Fail("too many chunks for the chunk table");
    uint32_t grown = chunkTableCapacity ? chunkTableCapacity * 2 : 16;
    if (grown > 0xFFFF) grown = 0xFFFF;
    void* table = Tolm::MemRealloc(chunkTable, grown * sizeof(uint32_t));
    if (!table) return Fail("no memory for the chunk table");
    chunkTable = static_cast<uint32_t*>(table);
    chunkTableCapacity = grown;
  }
  chunkTable[chunkCount++] = (u & 0xFFFF) | (stored << 16);
  return true;
}

bool CompressedStream::EmitChunk(const uint8_t* data, uint32_t stored, uint32_t u, bool compressed,
                                 uint32_t checksum) {
  bool table = (modeFlags & kModeTable) != 0;
  ByteStream* out = table ? static_cast<ByteStream*>(m_held) : underlying;
  if (table) {
    if (!AppendTableEntry(u, stored)) return false;
    out->WriteU32(checksum);
  } else {
    out->WriteU8(compressed ? 1 : 0);
    if (compressed) {
      out->WriteU32(stored);
      out->WriteU32(u);
      out->WriteU32(checksum);
    } else {
      out->WriteU32(u);
    }
  }
  out->Write(data, stored);
  if (!out->IsValid()) {
    valid = 0;
    return false;
  }
  return true;
}

bool CompressedStream::CompressBlock(uint8_t method, const uint8_t* source, uint32_t u, uint8_t* output,
                                     uint8_t* second, void* workMemory, const uint8_t** produced,
                                     uint32_t* size) {
  if (method >= kMethodCount || !kCodecs[method].compress || !LzoReady()) return false;
  const Codec& codec = kCodecs[method];
  lzo_uint c = MaxCompressedSize(u);
  int rc;
  if (second && codec.third) {
    rc = codec.compress(source, u, second, &c, workMemory);
    if (rc == LZO_E_OK) {
      // The optimiser rewrites the compressed bytes in place while expanding them once.
      lzo_uint check = u;
      rc = codec.third(second, c, output, &check, nullptr);
      if (rc == LZO_E_OK && check != u) rc = LZO_E_ERROR;
    }
    *produced = second;
  } else {
    rc = codec.compress(source, u, output, &c, workMemory);
    *produced = output;
  }
  if (rc != LZO_E_OK || c > 0xFFFFFFFFu) return false;
  *size = static_cast<uint32_t>(c);
  return true;
}

uint32_t CompressedStream::Checksum(const uint8_t* data, uint32_t n) { return Adler32(data, n); }

bool CompressedStream::WriteBlock(const uint8_t* raw, uint32_t u, const uint8_t* compressed, uint32_t cs) {
  if (u == 0) return true;
  if (compressed && IsWorthCompressing(cs, u, minimumSaving)) {
    return EmitChunk(compressed, cs, u, true, Adler32(compressed, cs));
  }
  return EmitChunk(raw, u, u, false, Adler32(raw, u));
}

bool CompressedStream::CompressAndWrite(const uint8_t* source, uint32_t u) {
  if (u == 0) return true;
  const uint8_t* produced = nullptr;
  uint32_t cs = 0;
  bool ok = CompressBlock(method, source, u, outputBuffer, secondBuffer, workMemory, &produced, &cs);
  return WriteBlock(source, u, ok ? produced : nullptr, cs);
}

void CompressedStream::Flush() {
  if (IsReading()) return;
  if (position > 0 && IsValid() && !m_closed) {
    CompressAndWrite(inputBuffer, position);
    position = 0;
  }
  if (underlying) underlying->Flush();
}

void CompressedStream::Close() {
  if (m_closed) return;
  m_closed = true;
  if (!IsReading() && underlying && inputBuffer && IsValid()) {
    if (position > 0) CompressAndWrite(inputBuffer, position);
    position = 0;
    if ((modeFlags & kModeTable) && m_held && IsValid()) {
      underlying->WriteU64(kMagicLow, kMagicHigh);
      underlying->WriteU16(0);
      underlying->WriteU8(method);
      underlying->WriteU32(chunkCapacity | kTableBit);
      underlying->WriteU16(static_cast<uint16_t>(chunkCount));
      for (uint32_t i = 0; i < chunkCount; ++i) {
        underlying->WriteU16(static_cast<uint16_t>(chunkTable[i] & 0xFFFF));
        underlying->WriteU16(static_cast<uint16_t>(chunkTable[i] >> 16));
      }
      underlying->Write(m_held->GetStart(), m_held->GetOffset());
    }
    underlying->Flush();
  }
  if ((modeFlags & kModeOwnsUnderlying) && underlying) underlying->Close();
}

// ---- buffer form ----

namespace {

// Expands a compressed buffer's chunks into storage that grows only with what the chunks actually
// deliver, up to the buffer's total size, so a damaged size word cannot make it allocate more.
// grow(room) makes room bytes available and answers their start (null: no memory); it may move
// the bytes already expanded. Returns the input bytes consumed (size word included), or 0 when
// the item is damaged, shorter than its total, or memory runs out.
template <typename Grow>
uint32_t Expand(Tolm::Allocator* heap, const uint8_t* buffer, uint32_t length, uint32_t* total, Grow&& grow) {
  *total = 0;
  if (!buffer || length < 4) return 0;
  memcpy(total, buffer, 4);
  SpanStream span(buffer + 4, length - 4);
  CompressedStream reader(&span, false, false, false, CompressedStream::kLzo2a, 10, false, heap);
  if (!reader.IsValid()) return 0;
  uint32_t have = 0;
  uint32_t room = 0;
  uint8_t* block = nullptr;
  while (have < *total) {
    if (have == room) {
      // First guess: what a well-compressed item of this length expands to, so genuine items
      // take one block.
      uint64_t grown = room ? static_cast<uint64_t>(room) * 2
                            : static_cast<uint64_t>(length) * 16 + reader.chunkCapacity;
      if (grown > *total) grown = *total;
      block = grow(static_cast<uint32_t>(grown), have);
      if (!block) return 0;
      room = static_cast<uint32_t>(grown);
    }
    uint32_t want = room - have;
    uint32_t left = reader.available - reader.position;
    if (left == 0) left = reader.chunkCapacity;
    if (want > left) want = left;
    if (reader.Read(block + have, want) != want) return 0;
    have += want;
  }
  if (!reader.IsValid()) return 0;
  return 4 + span.Offset();
}

}  // namespace

uint32_t CompressedStream::DecompressBuffer(Tolm::Allocator* heap, const uint8_t* buffer, uint32_t length,
                                            uint8_t** out, uint32_t* outSize) {
  *out = nullptr;
  *outSize = 0;
  uint8_t* block = nullptr;
  uint32_t total = 0;
  const uint32_t consumed = Expand(heap, buffer, length, &total, [&](uint32_t room, uint32_t) -> uint8_t* {
    uint8_t* bigger = static_cast<uint8_t*>(Tolm::MemRealloc(block, room, heap));
    if (bigger) block = bigger;
    return bigger;
  });
  if (consumed == 0 || total == 0) {
    if (block) Tolm::MemFree(block);
    return consumed;
  }
  *out = block;
  *outSize = total;
  return consumed;
}

bool CompressedStream::DecompressAppend(BigEngineArray<uint8_t>& array, const uint8_t* buffer, uint32_t length,
                                        uint32_t* consumed) {
  *consumed = 0;
  const uint32_t start = array.Count();
  uint32_t total = 0;
  const uint32_t used = Expand(nullptr, buffer, length, &total, [&](uint32_t room, uint32_t have) -> uint8_t* {
    // The bytes expanded so far count as elements, so a reallocation carries them along.
    array.SetCount(start + have);
    if (room > array.MaxCount() - start || !array.Reserve(start + room)) return nullptr;
    return array.Data() + start;
  });
  if (used == 0) {
    array.SetCount(start);  // the array is as it was (storage may have grown)
    return false;
  }
  array.SetCount(start + total);
  *consumed = used;
  return true;
}

bool CompressedStream::CompressBuffer(const uint8_t* source, uint32_t length, uint8_t** out, uint32_t* outLength,
                                      Tolm::Allocator* heap) {
  *out = nullptr;
  *outLength = 0;
  MemoryStream sink(0, true);
  {
    CompressedStream writer(&sink, true, false, false, kLzo2a, 10, false, heap);
    if (writer.Write(source, length) != length) return false;
    writer.Close();
    if (!writer.IsValid()) return false;
  }
  uint32_t written = sink.GetOffset();
  if (written > 0xFFFFFFFFu - 4) return false;
  uint8_t* block = static_cast<uint8_t*>(Tolm::MemAlloc(written + 4, heap));
  if (!block) return false;
  memcpy(block, &length, 4);
  memcpy(block + 4, sink.GetStart(), written);
  *out = block;
  *outLength = written + 4;
  return true;
}
