#include "runtime/tolm/logging/MemoryLogger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/tolm/memory/Allocator.h"
#include "runtime/tolm/logging/LoggerStream.h"
#include "runtime/tolm/logging/LoggerWriter.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/system/System.h"
#include "runtime/tolm/system/Time.h"
#include "tests/common/TempFolder.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace MemoryLoggerTestFile {

using Tolm::LogStreamList;
using Tolm::LogStreamLock;
using Tolm::MemoryLogger;
using Tolm::MemoryLogOption;

// ---------------------------------------------------------------------------------------------
// A reader of the memory-log format: parses every record, keeps the delta state a reader must
// keep, rebuilds call stacks and replays blocks. Any malformed input ends the read with an error.

struct LogRecord {
  size_t offset = 0;
  uint8_t kind = 0;
  uint16_t flags = 0;
  uint32_t tick = 0;
  uint32_t threadId = 0;
  uint64_t address = 0;
  uint64_t oldAddress = 0;
  uint32_t size = 0;
  uint16_t shortA = 0;
  uint16_t shortB = 0;
  uint8_t heapId = 0;
  uint32_t userWord = 0;
  std::string firstName, secondName, fileName, eventText, tagName, text;
  uint16_t line = 0;
  uint32_t extraWord = 0;
  bool hasStack = false;
  uint8_t shared = 0;
  std::vector<uint64_t> stack;  // innermost first, rebuilt
  uint32_t sequence = 0;        // the number an allocation or reallocation stands for
  uint64_t result = 0, lower = 0, upper = 0;
  uint32_t result32 = 0;
  uint8_t code = 0;
  uint32_t wordA = 0, wordB = 0;
  uint64_t moduleSize = 0;
};

class MemoryLogReader {
 public:
  struct Header {
    uint8_t mode = 0;
    uint32_t startTime = 0;
    uint8_t depth = 0;
    uint8_t version = 0;
    uint8_t addressSize = 0;
    uint16_t optionMask = 0;
  };

  // True when the whole input is a well-formed log; else the error names what and where.
  bool Read(const std::string& bytes) {
    m_data = reinterpret_cast<const uint8_t*>(bytes.data());
    m_size = bytes.size();
    m_at = 0;
    records.clear();
    error.clear();
    ended = false;
    return ReadHeader() && ReadRecords();
  }

  Header header;
  std::vector<LogRecord> records;
  std::string error;
  bool ended = false;

 private:
  bool Fail(const std::string& what) {
    std::ostringstream s;
    s << what << " at " << m_at;
    error = s.str();
    return false;
  }
  bool Need(size_t n) { return m_size - m_at >= n ? true : Fail("truncated"); }
  bool U8(uint8_t* v) {
    if (!Need(1)) return false;
    *v = m_data[m_at++];
    return true;
  }
  bool U16(uint16_t* v) {
    if (!Need(2)) return false;
    *v = static_cast<uint16_t>(m_data[m_at] | m_data[m_at + 1] << 8);
    m_at += 2;
    return true;
  }
  bool U32(uint32_t* v) {
    if (!Need(4)) return false;
    *v = 0;
    for (int i = 3; i >= 0; --i) *v = *v << 8 | m_data[m_at + i];
    m_at += 4;
    return true;
  }
  bool Address(uint64_t* v) {
    if (!Need(header.addressSize)) return false;
    *v = 0;
    for (int i = header.addressSize - 1; i >= 0; --i) *v = *v << 8 | m_data[m_at + i];
    m_at += header.addressSize;
    return true;
  }
  bool Compact(uint32_t* v) {
    if (!(header.mode & 4)) return U32(v);
    uint64_t value = 0;
    for (int shift = 0; shift < 35; shift += 7) {
      uint8_t byte;
      if (!U8(&byte)) return false;
      value |= static_cast<uint64_t>(byte & 0x7F) << shift;
      if (!(byte & 0x80)) {
        if (value > 0xFFFFFFFFu) return Fail("compact integer beyond 32 bits");
        *v = static_cast<uint32_t>(value);
        return true;
      }
    }
    return Fail("compact integer longer than 5 bytes");
  }
  bool Text(std::string* out) {
    uint8_t n;
    if (!U8(&n)) return false;
    if (n > 32) return Fail("text longer than 32");
    if (!Need(n)) return false;
    out->assign(reinterpret_cast<const char*>(m_data + m_at), n);
    m_at += n;
    return true;
  }
  bool Option(int bit) const { return (header.optionMask >> bit & 1) != 0; }

  bool ReadHeader() {
    if (m_size < 32) return Fail("no header");
    if (std::memcmp(m_data, "MEMORYLOGGERFILE", 16) != 0) return Fail("not a memory log");
    if (m_data[16] != 27 || m_data[18] != 32) return Fail("header constants");
    header.mode = m_data[17];
    if (!(header.mode & 8) || (header.mode & ~0x1E)) return Fail("mode");
    header.startTime = static_cast<uint32_t>(m_data[19] | m_data[20] << 8 | m_data[21] << 16) |
                       static_cast<uint32_t>(m_data[22]) << 24;
    header.depth = m_data[23];
    header.version = m_data[24];
    header.addressSize = m_data[25];
    if (header.version == 0 && header.addressSize == 0)
      header.addressSize = 4;
    else if (header.version != 1 || header.addressSize != 8)
      return Fail("unknown format version");
    header.optionMask = static_cast<uint16_t>(m_data[26] | m_data[27] << 8);
    if (header.optionMask & 0xE000) return Fail("option mask");
    if (std::memcmp(m_data + 28, "\xFF\xFF\xFF\xFF", 4) != 0) return Fail("header end");
    m_at = 32;
    m_last = LogRecord();
    m_previousStack.clear();
    m_sequence = 0;
    return true;
  }

  // Optional fields allowed per kind.
  static uint16_t AllowedFlags(uint8_t kind) {
    const uint16_t header = 0x0003;
    switch (kind) {
      case 1: return header | 0x1000;
      case 3: case 4: case 5: return header | 0x07BC;
      case 6: case 7: case 8: return header | 0x0E00;
      case 9: return header | 0x003C;
      case 10: case 33: return header;
      case 11: return header | 0x063C;
      case 12: case 13: case 16: return header | 0x0620;
      case 32: return header | 0x2000;
      default: return 0;
    }
  }

  bool CommonHeader(LogRecord* r) {
    if (!U16(&r->flags)) return false;
    if (r->flags & ~AllowedFlags(r->kind)) return Fail("flag not defined for the kind");
    if (r->flags & 0x0001 && !Compact(&m_last.tick)) return false;
    if (r->flags & 0x0002 && !Compact(&m_last.threadId)) return false;
    r->tick = m_last.tick;
    r->threadId = m_last.threadId;
    return true;
  }
  bool Size(LogRecord* r) {
    if (r->flags & 0x0004 && !Compact(&m_last.size)) return false;
    r->size = m_last.size;
    return true;
  }
  bool Shorts(LogRecord* r) {
    if (r->flags & 0x0008 && !U16(&m_last.shortA)) return false;
    if (r->flags & 0x0010 && !U16(&m_last.shortB)) return false;
    r->shortA = m_last.shortA;
    r->shortB = m_last.shortB;
    return true;
  }
  bool HeapId(LogRecord* r) {
    if (r->flags & 0x0020 && !U8(&m_last.heapId)) return false;
    r->heapId = m_last.heapId;
    return true;
  }
  bool Source(LogRecord* r) {
    if (r->flags & 0x0200 && !Text(&m_last.fileName)) return false;
    if (r->flags & 0x0400 && !U16(&m_last.line)) return false;
    r->fileName = m_last.fileName;
    r->line = m_last.line;
    return true;
  }
  bool Stack(LogRecord* r) {
    if (!Option(8)) return true;
    r->hasStack = true;
    if (!U8(&r->shared)) return false;
    if (r->shared > m_previousStack.size()) return Fail("more shared frames than the previous stack has");
    for (;;) {
      uint64_t frame;
      if (!Address(&frame)) return false;
      if (frame == 0) break;
      if (r->stack.size() >= 255) return Fail("call stack without end");
      r->stack.push_back(frame);
    }
    r->stack.insert(r->stack.end(), m_previousStack.end() - r->shared, m_previousStack.end());
    m_previousStack = r->stack;
    return true;
  }

  bool ReadRecords() {
    while (m_at < m_size) {
      if (ended) return Fail("data after the end of the stream");
      LogRecord r;
      r.offset = m_at;
      if (!U8(&r.kind)) return false;
      bool ok = true;
      switch (r.kind) {
        case 1:
          ok = CommonHeader(&r) && U8(&r.code) && Text(&r.text);
          if (ok && r.flags & 0x1000) ok = Text(&m_last.eventText);
          r.eventText = m_last.eventText;
          if (ok && Option(11)) ok = U32(&r.wordA);
          if (ok && Option(12)) ok = U32(&r.wordB);
          break;
        case 2:
          ok = Text(&r.text);
          break;
        case 3: case 4: case 5:
          ok = CommonHeader(&r) && Address(&r.address) && Size(&r) && Shorts(&r) && HeapId(&r);
          if (ok && Option(4)) ok = U32(&r.userWord);
          if (ok && r.flags & 0x0080) ok = Text(&m_last.firstName);
          if (ok && r.flags & 0x0100) ok = Text(&m_last.secondName);
          r.firstName = m_last.firstName;
          r.secondName = m_last.secondName;
          ok = ok && Source(&r) && Stack(&r);
          r.sequence = m_sequence++;
          break;
        case 6: case 7: case 8:
          ok = CommonHeader(&r) && Address(&r.address) && Source(&r) && Stack(&r);
          if (ok && r.flags & 0x0800) ok = Compact(&m_last.extraWord);
          r.extraWord = m_last.extraWord;
          break;
        case 9:
          ok = CommonHeader(&r) && Address(&r.address) && Size(&r) && Shorts(&r) && HeapId(&r);
          if (ok && r.size % 4096 != 0) ok = Fail("page size not whole pages");
          break;
        case 10:
          ok = CommonHeader(&r) && Address(&r.address);
          break;
        case 11:
          ok = CommonHeader(&r) && Address(&r.address) && Size(&r) && Shorts(&r) && HeapId(&r) && Source(&r) &&
               Stack(&r) && Address(&r.oldAddress);
          r.sequence = m_sequence++;
          break;
        case 12: case 13:
          ok = CommonHeader(&r) && U32(&r.result32) && HeapId(&r) && Source(&r);
          r.result = r.result32;
          break;
        case 14: {
          uint32_t size = 0;
          ok = Address(&r.address) && U32(&size) && Text(&r.text);
          r.moduleSize = size;
          break;
        }
        case 15:
          ok = U32(&m_sequence);
          r.sequence = m_sequence;
          break;
        case 16:
          ok = CommonHeader(&r) && Address(&r.result) && Address(&r.lower) && Address(&r.upper) && HeapId(&r) &&
               Source(&r);
          if (ok && !(r.lower <= r.upper)) ok = Fail("range ends out of order");
          break;
        case 32:
          ok = CommonHeader(&r);
          if (ok && r.flags & 0x2000) ok = Text(&m_last.tagName);
          r.tagName = m_last.tagName;
          break;
        case 33:
          ok = CommonHeader(&r);
          break;
        case 0xBB:
          ended = true;
          break;
        default:
          return Fail("unknown record kind " + std::to_string(r.kind));
      }
      if (!ok) return false;
      records.push_back(std::move(r));
    }
    return true;
  }

  const uint8_t* m_data = nullptr;
  size_t m_size = 0;
  size_t m_at = 0;
  LogRecord m_last;
  std::vector<uint64_t> m_previousStack;
  uint32_t m_sequence = 0;
};

// Blocks live after a replay of records [from, to): address -> the allocation record. With a
// thread id, only that thread's records count.
struct Replay {
  std::map<uint64_t, const LogRecord*> live;
  int unknownFrees = 0;
  int allocations = 0;
  int releases = 0;
};

Replay ReplayBlocks(const std::vector<LogRecord>& records, size_t from, size_t to, uint32_t threadId = 0) {
  Replay replay;
  for (size_t i = from; i < to && i < records.size(); ++i) {
    const LogRecord& r = records[i];
    if (threadId && r.threadId != threadId) continue;
    if (r.kind >= 3 && r.kind <= 5 && r.address) {
      replay.live[r.address] = &r;
      ++replay.allocations;
    } else if (r.kind >= 6 && r.kind <= 8) {
      ++replay.releases;
      if (!replay.live.erase(r.address)) ++replay.unknownFrees;
    } else if (r.kind == 11) {
      if (r.oldAddress && !replay.live.erase(r.oldAddress)) ++replay.unknownFrees;
      if (r.address) replay.live[r.address] = &r;
    }
  }
  return replay;
}

// ---------------------------------------------------------------------------------------------
// A logger with a recording sink in place of the writer thread.

struct Sink {
  std::string bytes;
  int handOvers = 0;
  static void HandOver(uintptr_t context, const Tolm::LogHandOver& record) {
    auto* self = reinterpret_cast<Sink*>(context);
    self->bytes.append(reinterpret_cast<const char*>(record.buffer), record.bytes);
    ++self->handOvers;
  }
  static void Wait(uintptr_t, Tolm::LogStream*) {}
  static void Open(uintptr_t, Tolm::LogStream*) {}
};

class SettingsGuard {
 public:
  SettingsGuard() : m_saved(new Tolm::Settings(Tolm::g_Settings)) {}
  ~SettingsGuard() { Tolm::g_Settings = *m_saved; }

 private:
  std::unique_ptr<Tolm::Settings> m_saved;
};

void SetOptions(std::initializer_list<MemoryLogOption> on) {
  for (uint32_t& s : Tolm::g_Settings.memoryLoggerSwitches) s = Tolm::kSwitchOff;
  for (MemoryLogOption o : on) Tolm::g_Settings.memoryLoggerSwitches[o] = Tolm::kSwitchOn;
}

class MemoryLoggerTest : public ::testing::Test {
 protected:
  // A fresh logger with these options on, started, its header in the sink.
  void Make(std::initializer_list<MemoryLogOption> on, bool modeBit = false) {
    SetOptions(on);
    logger.reset();
    sink = Sink();
    logger = std::make_unique<MemoryLogger>(&list);
    logger->SetCallbacks(&Sink::HandOver, &Sink::Wait, &Sink::Open, reinterpret_cast<uintptr_t>(&sink));
    logger->Start(modeBit);
  }
  // Everything written so far.
  const std::string& Collect() {
    LogStreamLock guard(logger.get());
    logger->Flush();
    return sink.bytes;
  }
  // The records written since the last Collect.
  std::string Since(size_t mark) { return Collect().substr(mark); }
  void ReadAll() {
    ASSERT_TRUE(reader.Read(Collect())) << reader.error;
  }

  SettingsGuard settings;
  LogStreamList list;
  Sink sink;
  std::unique_ptr<MemoryLogger> logger;
  MemoryLogReader reader;
};

constexpr uint64_t kBlockA = 0x0000'7F12'3456'7890ull;
constexpr uint64_t kBlockB = 0x0000'7F12'3456'78C0ull;
const void* Block(uint64_t address) { return reinterpret_cast<const void*>(static_cast<uintptr_t>(address)); }

TEST_F(MemoryLoggerTest, FreshStreamIsTheThirtyTwoByteHeader) {
  struct Case {
    std::initializer_list<MemoryLogOption> options;
    bool modeBit;
    uint8_t mode;
    uint8_t depth;
    uint16_t mask;
  };
  const Case cases[] = {
      {{}, false, 8, 0, 0},
      {{Tolm::kMemLogCompact}, false, 12, 0, 0},
      {{Tolm::kMemLogCompact, Tolm::kMemLogModeFlag}, true, 30, 0, 0},
      {{Tolm::kMemLogTicks, Tolm::kMemLogThreadIds, Tolm::kMemLogCallStacks}, false, 8, 255, 0x0103},
      {{Tolm::kMemLogShortA, Tolm::kMemLogShortB, Tolm::kMemLogUserWord, Tolm::kMemLogFirstName,
        Tolm::kMemLogSecondName, Tolm::kMemLogSourcePositions, Tolm::kMemLogExtraWord, Tolm::kMemLogEventText,
        Tolm::kMemLogEventWordA, Tolm::kMemLogEventWordB},
       false, 8, 0, 0x1EFC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const uint32_t before = Tolm::Time::GetSeconds();
    Make(c.options, c.modeBit);
    const uint32_t after = Tolm::Time::GetSeconds();
    const std::string& bytes = Collect();
    ASSERT_EQ(bytes.size(), 32u);
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
    EXPECT_EQ(bytes.substr(0, 16), "MEMORYLOGGERFILE");
    EXPECT_EQ(b[16], 27);
    EXPECT_EQ(b[17], c.mode);
    EXPECT_EQ(b[18], 32);
    const uint32_t time = b[19] | b[20] << 8 | b[21] << 16 | static_cast<uint32_t>(b[22]) << 24;
    EXPECT_GE(time, before);
    EXPECT_LE(time, after);
    EXPECT_EQ(b[23], c.depth);
    EXPECT_EQ(b[24], Tolm::kMemoryLogFormatVersion);  // 64-bit addresses follow
    EXPECT_EQ(b[25], 8);
    EXPECT_EQ(b[26] | b[27] << 8, c.mask);
    EXPECT_EQ(bytes.substr(28), "\xFF\xFF\xFF\xFF");
    EXPECT_EQ(logger->GetNextSequence(), 0u);
  }
}

TEST_F(MemoryLoggerTest, AllocationRecordBytesWithAndWithoutCompactIntegers) {
  // Size 300 is 0xAC 0x02 compact and four raw bytes otherwise; flags: size and heap id.
  const std::string address("\x90\x78\x56\x34\x12\x7F\x00\x00", 8);
  Make({Tolm::kMemLogCompact});
  logger->LogAlloc(Tolm::kAllocRaw, Block(kBlockA), 300, 3, 0, 0, 0, nullptr, nullptr, 0, nullptr, 0);
  EXPECT_EQ(Since(32), std::string("\x03\x24\x00", 3) + address + "\xAC\x02\x03");

  Make({});
  logger->LogAlloc(Tolm::kAllocNewArray, Block(kBlockA), 300, 3, 0, 0, 0, nullptr, nullptr, 0, nullptr, 0);
  EXPECT_EQ(Since(32), std::string("\x05\x24\x00", 3) + address + std::string("\x2C\x01\x00\x00\x03", 5));
}

TEST_F(MemoryLoggerTest, UnchangedFieldsAreLeftOut) {
  Make({Tolm::kMemLogThreadIds, Tolm::kMemLogSourcePositions, Tolm::kMemLogFirstName, Tolm::kMemLogUserWord});
  logger->LogAlloc(Tolm::kAllocNew, Block(kBlockA), 48, 2, 0, 0, 7, "Mesh", nullptr, 12, "src/a/Mesh.cpp", 0);
  logger->LogAlloc(Tolm::kAllocNew, Block(kBlockB), 48, 2, 0, 0, 8, "Mesh", nullptr, 12, "other\\Mesh.cpp", 0);
  logger->LogAlloc(Tolm::kAllocNew, Block(kBlockB + 64), 64, 2, 0, 0, 9, "Texture", nullptr, 13, nullptr, 0);
  ReadAll();
  ASSERT_EQ(reader.records.size(), 3u);
  const LogRecord& first = reader.records[0];
  const LogRecord& second = reader.records[1];
  const LogRecord& third = reader.records[2];
  EXPECT_EQ(first.flags, 0x0002 | 0x0004 | 0x0020 | 0x0080 | 0x0200 | 0x0400);
  EXPECT_EQ(first.threadId, Tolm::CurrentLogThreadId());
  EXPECT_EQ(first.fileName, "Mesh.cpp");  // only the part after the last separator
  // Same thread, size, heap, name, file and line: nothing but the always-written fields.
  EXPECT_EQ(second.flags, 0);
  EXPECT_EQ(second.userWord, 8u);
  EXPECT_EQ(second.size, 48u);
  EXPECT_EQ(second.firstName, "Mesh");
  // A null file name is always written, empty.
  EXPECT_EQ(third.flags, 0x0004 | 0x0080 | 0x0200 | 0x0400);
  EXPECT_EQ(third.fileName, "");
  EXPECT_EQ(third.line, 13);
  EXPECT_EQ(third.sequence, 2u);

  // Texts are cut to 32 characters and compared by those.
  Make({Tolm::kMemLogFirstName});
  const std::string longName(40, 'n');
  logger->LogAlloc(1, Block(kBlockA), 1, 0, 0, 0, 0, longName.c_str(), nullptr, 0, nullptr, 0);
  logger->LogAlloc(1, Block(kBlockB), 1, 0, 0, 0, 0, (std::string(32, 'n') + "xyz").c_str(), nullptr, 0, nullptr, 0);
  ReadAll();
  ASSERT_EQ(reader.records.size(), 2u);
  EXPECT_EQ(reader.records[0].firstName, std::string(32, 'n'));
  EXPECT_FALSE(reader.records[1].flags & 0x0080);
}

TEST_F(MemoryLoggerTest, FailedAllocationFlushesWhatCameBefore) {
  Make({});
  logger->LogAlloc(1, Block(kBlockA), 16, 0, 0, 0, 0, nullptr, nullptr, 0, nullptr, 0);
  const int before = sink.handOvers;
  logger->LogAlloc(1, nullptr, 1u << 30, 0, 0, 0, 0, nullptr, nullptr, 0, nullptr, 0);
  EXPECT_EQ(sink.handOvers, before + 1);
  // The handed-over bytes end right before the failed allocation's record.
  ASSERT_TRUE(reader.Read(sink.bytes)) << reader.error;
  ASSERT_EQ(reader.records.size(), 1u);
  EXPECT_EQ(reader.records[0].address, kBlockA);
  ReadAll();
  ASSERT_EQ(reader.records.size(), 2u);
  EXPECT_EQ(reader.records[1].address, 0u);
  EXPECT_EQ(reader.records[1].size, 1u << 30);
}

TEST_F(MemoryLoggerTest, SerialsWriteASequenceRecordOnlyWhenTheyJump) {
  Make({});
  logger->LogAlloc(1, Block(kBlockA), 8, 0, 0, 0, 0, nullptr, nullptr, 0, nullptr, 0);  // 0: none
  logger->LogAlloc(1, Block(kBlockA), 8, 0, 0, 0, 0, nullptr, nullptr, 0, nullptr, 5);  // jump: one record
  logger->LogAlloc(1, Block(kBlockA), 8, 0, 0, 0, 0, nullptr, nullptr, 0, nullptr, 6);  // expected: none
  logger->LogRealloc(Block(kBlockA), Block(kBlockB), 9, 0, 0, 0, 0, nullptr, 7);
  EXPECT_EQ(logger->GetNextSequence(), 8u);
  logger->LogSequence();  // the next number, unchanged
  ReadAll();
  std::vector<int> kinds;
  for (const LogRecord& r : reader.records) kinds.push_back(r.kind);
  EXPECT_EQ(kinds, (std::vector<int>{3, 15, 3, 3, 11, 15}));
  EXPECT_EQ(reader.records[0].sequence, 0u);
  EXPECT_EQ(reader.records[1].sequence, 5u);
  EXPECT_EQ(reader.records[2].sequence, 5u);
  EXPECT_EQ(reader.records[3].sequence, 6u);
  EXPECT_EQ(reader.records[4].sequence, 7u);
  EXPECT_EQ(reader.records[5].sequence, 8u);
  EXPECT_EQ(logger->GetNextSequence(), 8u);
}

TEST_F(MemoryLoggerTest, TagsMarkersAndTheEndByte) {
  Make({});
  logger->LogTagPush("Frame");
  logger->LogTagPush("Frame");
  logger->LogTagPush(nullptr);
  logger->LogTagEnd();
  logger->LogMarker("Checkpoint");
  logger->Close();
  ReadAll();
  ASSERT_EQ(reader.records.size(), 6u);
  EXPECT_EQ(reader.records[0].flags, 0x2000);
  EXPECT_EQ(reader.records[0].tagName, "Frame");
  EXPECT_EQ(reader.records[1].flags, 0);  // the same name again is not written
  EXPECT_EQ(reader.records[1].tagName, "Frame");
  EXPECT_EQ(reader.records[2].flags, 0x2000);  // null is always written, empty
  EXPECT_EQ(reader.records[2].tagName, "");
  EXPECT_EQ(reader.records[3].kind, 33);
  EXPECT_EQ(reader.records[4].text, "Checkpoint");
  EXPECT_EQ(reader.records[5].kind, 0xBB);
  EXPECT_TRUE(reader.ended);
}

TEST_F(MemoryLoggerTest, OwnerThreadIsIgnoredAndTheLastErrorIsKept) {
  Make({Tolm::kMemLogCallStacks});
  const size_t mark = Collect().size();
  Tolm::SetLastError(Tolm::Corrupted);
  logger->LogAlloc(1, Block(kBlockA), 8, 0, 0, 0, 0, nullptr, nullptr, 0, nullptr, 0);
  logger->LogFree(Tolm::kFreeRaw, Block(kBlockA), 0, 0, nullptr);
  EXPECT_EQ(Tolm::GetLastError(), static_cast<uint32_t>(Tolm::Corrupted));
  EXPECT_GT(Collect().size(), mark);

  logger->SetOwnerThreadId(Tolm::CurrentLogThreadId());
  const size_t ownerMark = sink.bytes.size();
  logger->LogAlloc(1, Block(kBlockA), 8, 0, 0, 0, 0, nullptr, nullptr, 0, nullptr, 0);
  logger->LogMarker("ignored");
  logger->LogTagPush("ignored");
  logger->AddModule("/lib/ignored.so", 0x1000, 0x1000);
  logger->Close();
  logger->Flush();
  EXPECT_EQ(sink.bytes.size(), ownerMark);
  logger->SetOwnerThreadId(Tolm::kNoLogOwner);
}

// Two allocations from one call site: the second stack equals the first.
__attribute__((noinline)) void AllocTwiceFromOneSite(MemoryLogger* logger) {
  for (int i = 0; i < 2; ++i)
    logger->LogAlloc(1, Block(kBlockA + 16 * i), 8, 0, 0, 0, 0, nullptr, nullptr, 0, nullptr, 0);
}

__attribute__((noinline)) void FreeFromAnotherSite(MemoryLogger* logger) {
  logger->LogFree(Tolm::kFreeRaw, Block(kBlockA), 0, 0, nullptr);
  asm volatile("" ::: "memory");  // keeps this frame: no tail call
}

TEST_F(MemoryLoggerTest, CallStacksShareTheirOuterFramesAndNameTheirModules) {
  Make({Tolm::kMemLogCallStacks});
  AllocTwiceFromOneSite(logger.get());
  FreeFromAnotherSite(logger.get());
  const std::string& bytes = Collect();
  ASSERT_TRUE(reader.Read(bytes)) << reader.error;

  std::vector<const LogRecord*> blocks;
  std::vector<const LogRecord*> modules;
  for (const LogRecord& r : reader.records) {
    if (r.kind == 14) {
      EXPECT_TRUE(blocks.empty()) << "module records come before the records that need them";
      modules.push_back(&r);
    } else {
      blocks.push_back(&r);
    }
  }
  ASSERT_EQ(blocks.size(), 3u);
  const LogRecord& first = *blocks[0];
  const LogRecord& second = *blocks[1];
  const LogRecord& third = *blocks[2];
  ASSERT_FALSE(first.stack.empty());
  EXPECT_LE(first.stack.size(), 12u);
  EXPECT_EQ(first.shared, 0);
  // An equal stack: every frame shared, a lone terminator after the count.
  EXPECT_EQ(second.shared, first.stack.size());
  EXPECT_EQ(second.stack, first.stack);
  const size_t secondEnd = (&second == &reader.records.back()) ? bytes.size() : (&second + 1)->offset;
  EXPECT_EQ(secondEnd - second.offset, 3u + 8 + 1 + 8);  // kind, flags, address, s, 0
  // Another call site shares the outer frames (the test body and what runs it).
  EXPECT_GT(third.shared, 0);
  EXPECT_LT(third.shared, third.stack.size());
  EXPECT_EQ(third.stack.back(), first.stack.back());

  // Every frame lies in a module named before it.
  ASSERT_FALSE(modules.empty());
  ASSERT_LE(logger->GetModuleCount(), Tolm::kMemoryLogModuleLimit);
  for (uint64_t frame : first.stack) {
    bool found = false;
    for (const LogRecord* m : modules) found |= m->address < frame && frame < m->address + m->moduleSize;
    EXPECT_TRUE(found) << std::hex << frame;
  }
  bool namedTestBinary = false;
  for (const LogRecord* m : modules) namedTestBinary |= m->text == "runtime_tests";
  EXPECT_TRUE(namedTestBinary);
}

TEST_F(MemoryLoggerTest, ModuleTableKeepsFiftySortedEntriesOncePerBase) {
  Make({});
  std::mt19937 random(7);
  std::vector<uint64_t> bases;
  for (uint64_t i = 0; i < 70; ++i) bases.push_back(0x10000000 + i * 0x100000);
  std::shuffle(bases.begin(), bases.end(), random);
  int accepted = 0;
  for (uint64_t base : bases) {
    const uint32_t before = logger->GetModuleCount();
    logger->AddModule("/usr/lib/libthing.so.3", base, 0x1000);
    logger->AddModule("/usr/lib/libthing.so.3", base, 0x1000);  // the same base again: nothing
    accepted += static_cast<int>(logger->GetModuleCount() - before);
  }
  EXPECT_EQ(logger->GetModuleCount(), 50u);
  EXPECT_EQ(accepted, 50);
  for (uint32_t i = 1; i < logger->GetModuleCount(); ++i)
    EXPECT_LT(logger->GetModule(i - 1).base, logger->GetModule(i).base);
  EXPECT_STREQ(logger->GetModule(0).name, "libthing");
  ReadAll();
  EXPECT_EQ(reader.records.size(), 50u);  // one record per accepted module
  EXPECT_EQ(reader.records[0].text, "libthing");
}

TEST(MemoryLoggerModuleNameTest, SharedObjectSuffixesAndFoldersAreDropped) {
  const std::pair<const char*, const char*> cases[] = {
      {"/usr/lib/x86_64-linux-gnu/libc.so.6", "libc"},
      {"/lib64/ld-linux-x86-64.so.2", "ld-linux-x86-64"},
      {"/opt/x/libfoo.so", "libfoo"},
      {"libx.so.1.2.3", "libx"},
      {"/work/build/runtime_tests", "runtime_tests"},
      {"/a/b.sox", "b.sox"},
      {"/a/lib.so.x", "lib.so.x"},
      {"linux-vdso.so.1", "linux-vdso"},
      {"", ""},
  };
  for (const auto& c : cases) {
    char out[Tolm::kMemoryLogModuleNameSize];
    Tolm::MakeMemoryLogModuleName(c.first, out, sizeof(out));
    EXPECT_STREQ(out, c.second) << c.first;
  }
  char out[Tolm::kMemoryLogModuleNameSize];
  const std::string longPath = "/x/" + std::string(300, 'm');
  Tolm::MakeMemoryLogModuleName(longPath.c_str(), out, sizeof(out));
  EXPECT_EQ(std::strlen(out), 255u);
}

TEST_F(MemoryLoggerTest, EveryRecordKindRoundTrips) {
  Make({Tolm::kMemLogTicks, Tolm::kMemLogThreadIds, Tolm::kMemLogSourcePositions, Tolm::kMemLogSecondName,
        Tolm::kMemLogUserWord, Tolm::kMemLogFirstName, Tolm::kMemLogExtraWord, Tolm::kMemLogShortA,
        Tolm::kMemLogShortB, Tolm::kMemLogEventText, Tolm::kMemLogEventWordA, Tolm::kMemLogEventWordB,
        Tolm::kMemLogCompact});
  logger->LogEvent(9, "event", "more", 0xAAAA5555u, 0x12345678u);
  logger->LogAlloc(2, Block(kBlockA), 100000, 4, 11, 22, 0xCAFEu, "first", "second", 77, "f.cpp", 0);
  logger->LogRealloc(Block(kBlockA), Block(kBlockB), 5, 4, 0, static_cast<uint16_t>(-5), 78, "f.cpp", 0);
  logger->LogFree(5, Block(kBlockB), 0xBEEFu, 79, "g.cpp");
  logger->LogPages(0x7F0000000000ull, 5000, 6, 1, 2);
  logger->LogPagesReleased(0x7F0000000000ull);
  logger->LogAllocatorCommand(0x89ABCDEFu, 4, 1, nullptr);
  logger->LogAllocatorNotice(3, 4, 1, nullptr);
  logger->LogAllocatorRelease(0x7F0000002000ull, 0x7F0000001000ull, 0x7F0000002000ull, 4, 1, nullptr);
  ReadAll();
  ASSERT_EQ(reader.records.size(), 9u);
  const LogRecord& event = reader.records[0];
  EXPECT_EQ(event.code, 9);
  EXPECT_EQ(event.text, "event");
  EXPECT_EQ(event.eventText, "more");
  EXPECT_EQ(event.wordA, 0xAAAA5555u);
  EXPECT_EQ(event.wordB, 0x12345678u);
  const LogRecord& alloc = reader.records[1];
  EXPECT_EQ(alloc.kind, 4);
  EXPECT_EQ(alloc.size, 100000u);
  EXPECT_EQ(alloc.shortA, 11);
  EXPECT_EQ(alloc.shortB, 22);
  EXPECT_EQ(alloc.heapId, 4);
  EXPECT_EQ(alloc.userWord, 0xCAFEu);
  EXPECT_EQ(alloc.firstName, "first");
  EXPECT_EQ(alloc.secondName, "second");
  EXPECT_EQ(alloc.line, 77);
  const LogRecord& realloc = reader.records[2];
  EXPECT_EQ(realloc.oldAddress, kBlockA);
  EXPECT_EQ(realloc.address, kBlockB);
  EXPECT_EQ(realloc.shortB, 0xFFFB);
  EXPECT_EQ(realloc.shortA, 0);
  const LogRecord& release = reader.records[3];
  EXPECT_EQ(release.kind, 7);
  EXPECT_EQ(release.extraWord, 0xBEEFu);
  EXPECT_EQ(release.fileName, "g.cpp");
  EXPECT_EQ(reader.records[4].size, 8192u);  // whole pages
  EXPECT_EQ(reader.records[4].address, 0x7F0000000000ull);
  EXPECT_EQ(reader.records[5].kind, 10);
  EXPECT_EQ(reader.records[6].result, 0x89ABCDEFu);  // a 32-bit field, even on a 64-bit build
  EXPECT_EQ(reader.records[7].result, 3u);
  EXPECT_EQ(reader.records[7].kind, 13);
  EXPECT_EQ(reader.records[8].lower, 0x7F0000001000ull);
  EXPECT_EQ(reader.records[8].upper, 0x7F0000002000ull);
  for (const LogRecord& r : reader.records) EXPECT_EQ(r.threadId, Tolm::CurrentLogThreadId());
}

// Records from many threads at once arrive whole.
TEST_F(MemoryLoggerTest, ConcurrentLoggingKeepsRecordsWhole) {
  Make({Tolm::kMemLogThreadIds, Tolm::kMemLogCompact, Tolm::kMemLogFirstName});
  constexpr int kThreads = 4;
  constexpr int kPairs = 3000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([this, t] {
      const std::string name = "thread" + std::to_string(t);
      for (int i = 0; i < kPairs; ++i) {
        const uint64_t block = 0x10000000ull * (t + 1) + 16 * i;
        logger->LogAlloc(1, Block(block), 16 + t, 1, 0, 0, 0, name.c_str(), nullptr, 0, nullptr, 0);
        logger->LogFree(Tolm::kFreeRaw, Block(block), 0, 0, nullptr);
      }
    });
  for (std::thread& t : threads) t.join();
  ReadAll();
  ASSERT_EQ(reader.records.size(), size_t{kThreads} * kPairs * 2);
  const Replay replay = ReplayBlocks(reader.records, 0, reader.records.size());
  EXPECT_TRUE(replay.live.empty());
  EXPECT_EQ(replay.unknownFrees, 0);
  // The delta state stays right across threads: each allocation carries its own thread's size
  // and name.
  for (const LogRecord& r : reader.records)
    if (r.kind == 3) {
      const int t = static_cast<int>(r.address / 0x10000000ull) - 1;
      EXPECT_EQ(r.size, 16u + t);
      EXPECT_EQ(r.firstName, "thread" + std::to_string(t));
    }
}

// ---------------------------------------------------------------------------------------------
// The decorator on a chain of its own.

// Stands in for the memory debugger under the decorator: it numbers blocks.
class SerialLink final : public Tolm::MemoryInterface {
 public:
  uint32_t GetSerial(const void* block) override { return block ? serial : 0; }
  uint32_t serial = 0;
};

class MemoryLoggerDecoratorTest : public MemoryLoggerTest {
 protected:
  void SetUp() override {
    Tolm::g_Settings.memoryLoggingLevel = Tolm::kSwitchOff;
    Tolm::StartUp();
    heap = Tolm::GetMainHeap();
    Make({Tolm::kMemLogUserWord, Tolm::kMemLogFirstName, Tolm::kMemLogSecondName, Tolm::kMemLogSourcePositions,
          Tolm::kMemLogShortB});
    decorator = std::make_unique<Tolm::MemoryLoggingInterface>(logger.get());
    ASSERT_TRUE(chain.Attach(&serials));
    ASSERT_TRUE(chain.Attach(decorator.get()));
  }
  void TearDown() override {
    decorator.reset();
    chain.Detach(&serials);
    Tolm::Shutdown();
  }
  Tolm::MemoryInterface* Head() { return chain.GetHead(); }

  Tolm::MemoryInterfaceChain chain;
  SerialLink serials;
  std::unique_ptr<Tolm::MemoryLoggingInterface> decorator;
  Tolm::Allocator* heap = nullptr;
};

TEST_F(MemoryLoggerDecoratorTest, RecordsEveryBlockOperation) {
  static const char kFirst[] = "Owner";
  static const char kSecond[] = "Kind";
  void* a = Head()->Alloc(Tolm::kAllocNew, 40, heap, 0x1234, reinterpret_cast<uintptr_t>(kFirst),
                          reinterpret_cast<uintptr_t>(kSecond), 5, "x/y.cpp");
  void* b = Head()->AllocAligned(Tolm::kAllocRaw, 24, 256, heap, 0, 0, 0, 0, nullptr);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 256, 0u);
  serials.serial = 40;
  b = Head()->Realloc(b, 500, heap, 0, nullptr);
  ASSERT_NE(b, nullptr);
  Head()->Free(Tolm::kFreeDelete, a, heap, 0, nullptr);
  Head()->Free(Tolm::kFreeRaw, nullptr, heap, 0, nullptr);  // nothing is written for null
  Head()->Free(Tolm::kFreeRaw, b, heap, 0, nullptr);
  Head()->PushTag("Scope");
  Head()->PopTag();
  Head()->Marker("Here");

  ReadAll();
  std::vector<int> kinds;
  for (const LogRecord& r : reader.records) kinds.push_back(r.kind);
  EXPECT_EQ(kinds, (std::vector<int>{4, 3, 15, 11, 7, 6, 32, 33, 2}));
  const LogRecord& alloc = reader.records[0];
  EXPECT_EQ(alloc.address, reinterpret_cast<uintptr_t>(a));
  EXPECT_EQ(alloc.size, 40u);
  EXPECT_EQ(alloc.heapId, heap->GetId());
  EXPECT_EQ(alloc.userWord, 0x1234u);
  EXPECT_EQ(alloc.firstName, "Owner");
  EXPECT_EQ(alloc.secondName, "Kind");
  EXPECT_EQ(alloc.fileName, "y.cpp");
  EXPECT_EQ(alloc.line, 5);
  const LogRecord& realloc = reader.records[3];
  EXPECT_EQ(realloc.address, reinterpret_cast<uintptr_t>(b));
  EXPECT_EQ(realloc.sequence, 40u);  // the serial of the new block
  EXPECT_EQ(realloc.shortB, static_cast<uint16_t>(-500));
  EXPECT_EQ(reader.records[6].tagName, "Scope");
  EXPECT_EQ(reader.records[8].text, "Here");
  const Replay replay = ReplayBlocks(reader.records, 0, reader.records.size());
  EXPECT_TRUE(replay.live.empty());
  EXPECT_EQ(replay.unknownFrees, 0);
}

TEST_F(MemoryLoggerDecoratorTest, SwitchesGateBlockRecordsButNotTags) {
  const size_t mark = Collect().size();
  decorator->SetLoggingOn(false);
  void* a = Head()->Alloc(1, 32, heap, 0, 0, 0, 0, nullptr);
  Head()->Free(4, a, heap, 0, nullptr);
  Head()->Marker("quiet");
  Head()->PushTag("still");  // tags are recorded whether logging is on or not
  Head()->PopTag();
  decorator->SetLoggingOn(true);
  ASSERT_TRUE(decorator->SetAllocatorSwitch(heap->GetId(), false));
  EXPECT_FALSE(decorator->SetAllocatorSwitch(127, false));
  a = Head()->Alloc(1, 32, heap, 0, 0, 0, 0, nullptr);
  Head()->Free(4, a, heap, 0, nullptr);
  Head()->AllocatorRelease(0, heap, 0, 0);
  ASSERT_TRUE(decorator->SetAllocatorSwitch(heap->GetId(), true));
  Head()->AllocatorCommand(heap, 0, 0);
  Head()->AllocatorRelease(0x5000, heap, 0, 0);

  ASSERT_TRUE(reader.Read(Collect())) << reader.error;
  std::vector<int> kinds;
  for (const LogRecord& r : reader.records)
    if (r.offset >= mark) kinds.push_back(r.kind);
  EXPECT_EQ(kinds, (std::vector<int>{32, 33, 12, 16}));
  const LogRecord& release = reader.records.back();
  EXPECT_EQ(release.result, 0x5000u);
  EXPECT_EQ(release.lower, 0u);  // the heap's range end is 0
  EXPECT_EQ(release.upper, 0x5000u);
}

// ---------------------------------------------------------------------------------------------
// Mutations of a valid log: the reader reports an error or reads it, and never goes wrong.

TEST_F(MemoryLoggerTest, ReaderSurvivesMutatedLogs) {
  Make({Tolm::kMemLogTicks, Tolm::kMemLogThreadIds, Tolm::kMemLogSourcePositions, Tolm::kMemLogFirstName,
        Tolm::kMemLogCallStacks, Tolm::kMemLogExtraWord, Tolm::kMemLogCompact, Tolm::kMemLogEventText,
        Tolm::kMemLogEventWordA});
  for (int i = 0; i < 20; ++i) {
    logger->LogAlloc(1 + i % 3, Block(kBlockA + 32 * i), 8 + i * 100, static_cast<uint8_t>(i % 4), 0, 0, 0,
                     i % 2 ? "odd" : "even", nullptr, static_cast<uint16_t>(i), "m.cpp", i == 10 ? 99 : 0);
    if (i % 5 == 0) logger->LogTagPush("Tag");
    if (i % 7 == 0) logger->LogEvent(1, "e", "t", 2, 3);
  }
  for (int i = 0; i < 20; ++i) logger->LogFree(4 + i % 3, Block(kBlockA + 32 * i), i, 0, nullptr);
  logger->LogRealloc(Block(kBlockA), Block(kBlockB), 77, 1, 0, 0, 0, nullptr, 0);
  logger->LogMarker("end");
  logger->Close();
  const std::string valid = Collect();
  ASSERT_TRUE(reader.Read(valid)) << reader.error;

  // Every cut inside a record is reported.
  for (size_t cut = 32; cut < valid.size(); ++cut) {
    bool boundary = false;
    for (const LogRecord& r : reader.records) boundary |= r.offset == cut;
    MemoryLogReader cutReader;
    if (!boundary) {
      EXPECT_FALSE(cutReader.Read(valid.substr(0, cut))) << "cut at " << cut;
    }
  }

  std::mt19937 random(20240617);
  int failures = 0;
  for (int m = 0; m < 2000; ++m) {
    std::string mutated = valid;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits && !mutated.empty(); ++e) {
      const size_t at = random() % mutated.size();
      switch (random() % 4) {
        case 0: mutated[at] = static_cast<char>(random()); break;
        case 1: mutated[at] = static_cast<char>(mutated[at] ^ (1 << (random() % 8))); break;
        case 2: mutated.erase(at, 1 + random() % 8); break;
        default: mutated.insert(at, 1 + random() % 8, static_cast<char>(random())); break;
      }
    }
    MemoryLogReader r;
    if (!r.Read(mutated)) {
      ++failures;
      EXPECT_FALSE(r.error.empty());
    }
  }
  EXPECT_GT(failures, 1000);  // most mutations break the format, and each says where
}

// ---------------------------------------------------------------------------------------------
// The runtime's own memory log: start-up with memory logging on writes the file.

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class MemoryLoggerSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Tolm::IsStarted()) GTEST_SKIP() << "runtime already started in this process";
    ASSERT_TRUE(m_temp.Ok());
  }
  static void TurnLoggingOn() {
    Tolm::g_Settings.memoryLoggingLevel = Tolm::kSwitchOn;
    std::snprintf(Tolm::g_Settings.memoryLogNameTemplate, sizeof(Tolm::g_Settings.memoryLogNameTemplate), "%s",
                  "game:$n.gml");
    // What a host turns on with memory logging, and call stacks.
    SetOptions({Tolm::kMemLogTicks, Tolm::kMemLogThreadIds, Tolm::kMemLogSourcePositions, Tolm::kMemLogUserWord,
                Tolm::kMemLogFirstName, Tolm::kMemLogExtraWord, Tolm::kMemLogCallStacks});
  }

  SettingsGuard m_settings;
  TempFolder m_temp{"memlog"};
  const std::string& m_folder = m_temp.Path();
};

__attribute__((noinline)) void AllocateAndRelease(std::vector<void*>* blocks) {
  for (int i = 0; i < 200; ++i) blocks->push_back(Tolm::MemAlloc(16 + 8 * (i % 37)));
  for (void* b : *blocks) Tolm::MemFree(b);
}

TEST_F(MemoryLoggerSystemTest, StartUpWithMemoryLoggingWritesAReplayableLog) {
  TurnLoggingOn();
  std::snprintf(Tolm::g_Settings.aliasRootGame, sizeof(Tolm::g_Settings.aliasRootGame), "%s", m_folder.c_str());
  Tolm::StartUp();
  ASSERT_NE(Tolm::GetMemoryLogger(), nullptr);
  ASSERT_NE(Tolm::GetLoggerWriter(), nullptr);
  ASSERT_EQ(Tolm::GetMemoryInterface(), Tolm::GetMemoryLoggingInterface());  // linked at the head
  EXPECT_EQ(Tolm::GetLogStreamList()->First(), Tolm::GetMemoryLogger());
  char name[Tolm::kLogOutputNameSize];
  Tolm::GetMemoryLogger()->CopyOutputName(name, sizeof(name));
  EXPECT_STREQ(name, "game:runtime_tests.gml");

  const uint8_t mainHeapId = Tolm::GetMainHeap()->GetId();
  Tolm::GetMemoryInterface()->PushTag("MemoryLoggerTest");
  std::vector<void*> blocks;
  AllocateAndRelease(&blocks);
  Tolm::GetMemoryInterface()->PopTag();
  Tolm::Shutdown();

  const std::string log = ReadFile(m_folder + "/runtime_tests.gml");
  ASSERT_GE(log.size(), 32u);
  EXPECT_EQ(log.substr(0, 16), "MEMORYLOGGERFILE");
  MemoryLogReader reader;
  ASSERT_TRUE(reader.Read(log)) << reader.error;
  EXPECT_TRUE(reader.ended);
  EXPECT_EQ(reader.records.back().kind, 0xBB);

  size_t startUpEnd = SIZE_MAX, shutdown = SIZE_MAX, tagStart = SIZE_MAX, tagEnd = SIZE_MAX;
  for (size_t i = 0; i < reader.records.size(); ++i) {
    const LogRecord& r = reader.records[i];
    if (r.kind == 2 && r.text == "TolmStartUp-End") startUpEnd = i;
    if (r.kind == 2 && r.text == "TolmShutdown") shutdown = i;
    if (r.kind == 32 && r.tagName == "MemoryLoggerTest") tagStart = i;
    if (r.kind == 33 && tagStart != SIZE_MAX && tagEnd == SIZE_MAX) tagEnd = i;
  }
  ASSERT_NE(startUpEnd, SIZE_MAX);
  ASSERT_NE(shutdown, SIZE_MAX);
  ASSERT_NE(tagStart, SIZE_MAX);
  ASSERT_NE(tagEnd, SIZE_MAX);
  EXPECT_LT(startUpEnd, tagStart);
  EXPECT_LT(tagEnd, shutdown);

  // Inside the tag, on this thread (the runtime's own threads log too): 200 allocations from the
  // main heap, every one released.
  const uint32_t self = Tolm::CurrentLogThreadId();
  const Replay replay = ReplayBlocks(reader.records, tagStart, tagEnd, self);
  EXPECT_EQ(replay.allocations, 200);
  EXPECT_EQ(replay.releases, 200);
  EXPECT_TRUE(replay.live.empty());
  EXPECT_EQ(replay.unknownFrees, 0);
  int sharing = 0;
  for (size_t i = tagStart; i < tagEnd; ++i) {
    const LogRecord& r = reader.records[i];
    if (r.kind < 3 || r.kind > 8 || r.threadId != self) continue;
    EXPECT_TRUE(r.hasStack);
    if (r.kind <= 5) {
      EXPECT_EQ(r.heapId, mainHeapId);
    }
    if (r.shared > 0) ++sharing;
  }
  EXPECT_GT(sharing, 300);  // loops repeat their stacks
}

TEST_F(MemoryLoggerSystemTest, LoggingLevelOneLeavesTheDecoratorOutOfTheChain) {
  TurnLoggingOn();
  Tolm::g_Settings.memoryLoggingLevel = Tolm::kSwitchOff;
  std::snprintf(Tolm::g_Settings.aliasRootGame, sizeof(Tolm::g_Settings.aliasRootGame), "%s", m_folder.c_str());
  Tolm::StartUp();
  ASSERT_NE(Tolm::GetMemoryLoggingInterface(), nullptr);
  EXPECT_FALSE(Tolm::GetMemoryInterfaceChain()->Contains(Tolm::GetMemoryLoggingInterface()));
  Tolm::Shutdown();
  // The logger still writes its header and end byte.
  const std::string log = ReadFile(m_folder + "/runtime_tests.gml");
  MemoryLogReader reader;
  ASSERT_TRUE(reader.Read(log)) << reader.error;
  for (const LogRecord& r : reader.records) EXPECT_FALSE(r.kind >= 3 && r.kind <= 11) << int(r.kind);
}

}  // namespace MemoryLoggerTestFile
