#include "runtime/tolm/logging/LoggerStream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "runtime/tolm/base/Bits.h"
#include "runtime/tolm/files/DeviceManager.h"
#include "runtime/tolm/files/DiskDevice.h"
#include "runtime/tolm/files/FileDevice.h"
#include "runtime/tolm/logging/LoggerWriter.h"
#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/system/System.h"
#include "tests/common/RuntimeFixture.h"
#include "tests/common/TempFolder.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace LoggerStreamTestFile {

using Tolm::LogHandOver;
using Tolm::LogStream;
using Tolm::LogStreamList;
using Tolm::LogStreamLock;

// ---------------------------------------------------------------------------------------------
// A stream with a recording writer in place of the writer thread.

struct HandOverLog {
  std::vector<LogHandOver> records;
  std::vector<std::string> data;  // the bytes of each hand-over, copied when it happens
  int waits = 0;
  int opens = 0;

  static void HandOver(uintptr_t context, const LogHandOver& record) {
    auto* self = reinterpret_cast<HandOverLog*>(context);
    self->records.push_back(record);
    self->data.emplace_back(reinterpret_cast<const char*>(record.buffer), record.bytes);
  }
  static void Wait(uintptr_t context, LogStream*) { ++reinterpret_cast<HandOverLog*>(context)->waits; }
  static void Open(uintptr_t context, LogStream*) { ++reinterpret_cast<HandOverLog*>(context)->opens; }
  void Install(LogStream& stream) {
    stream.SetCallbacks(&HandOver, &Wait, &Open, reinterpret_cast<uintptr_t>(this));
  }
  std::string All() const {
    std::string all;
    for (const std::string& d : data) all += d;
    return all;
  }
};

class LoggerStreamWriteTest : public ::testing::Test {
 protected:
  LoggerStreamWriteTest() : stream(area, sizeof(area), &list) { log.Install(stream); }

  LogStreamList list;
  uint8_t area[16] = {};  // two buffers of 8 bytes
  LogStream stream;
  HandOverLog log;
};

TEST_F(LoggerStreamWriteTest, FullBufferIsHandedOverAtOnceAndTheRestGoesOnInTheOther) {
  struct Case {
    uint32_t size;
    std::vector<uint32_t> handOvers;  // bytes of each hand-over, in order
    uint32_t freeAfter;
    bool currentIsB;
  };
  const Case cases[] = {
      {7, {}, 1, false},
      {8, {8}, 8, true},        // exactly the free bytes: handed over at once
      {9, {8}, 7, true},        // one more: that byte starts the other buffer
      {16, {8, 8}, 8, false},
      {20, {8, 8}, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    uint8_t localArea[16] = {};
    LogStream s(localArea, sizeof(localArea), &list);
    HandOverLog l;
    l.Install(s);
    std::string data;
    for (uint32_t i = 0; i < c.size; ++i) data.push_back(static_cast<char>('a' + i));
    EXPECT_EQ(s.Write(data.data(), c.size), c.size);
    ASSERT_EQ(l.records.size(), c.handOvers.size());
    for (size_t i = 0; i < c.handOvers.size(); ++i) {
      EXPECT_EQ(l.records[i].bytes, c.handOvers[i]);
      EXPECT_EQ(l.records[i].buffer, i % 2 == 0 ? localArea : localArea + 8);
    }
    EXPECT_EQ(s.GetFreeBytes(), c.freeAfter);
    EXPECT_EQ(s.GetCurrentBuffer(), c.currentIsB ? localArea + 8 : localArea);
    // What was handed over plus what is pending is what was written, in order.
    std::string pending(reinterpret_cast<const char*>(s.GetCurrentBuffer()), s.GetFilledBytes());
    EXPECT_EQ(l.All() + pending, data);
    // Each hand-over waited for the one before.
    EXPECT_EQ(l.waits, static_cast<int>(c.handOvers.size()));
  }
}

TEST_F(LoggerStreamWriteTest, ValuesAreLittleEndianAndTextsGoWithoutTerminator) {
  EXPECT_EQ(stream.Write(nullptr, 0), 0u);
  EXPECT_EQ(stream.Write("x", 0), 0u);
  EXPECT_EQ(stream.Write8(0x11), 1u);
  EXPECT_EQ(stream.Write16(0x2233), 2u);
  EXPECT_EQ(stream.Write32(0x44556677), 4u);
  EXPECT_EQ(stream.Write64(0x8899AABBCCDDEEFFull), 8u);
  EXPECT_EQ(stream.WriteText("hi"), 2u);
  EXPECT_EQ(stream.WriteText(nullptr), 0u);
  EXPECT_EQ(stream.WriteWideText(u"AB"), 4u);
  stream.Flush();
  const std::string expected("\x11\x33\x22\x77\x66\x55\x44\xFF\xEE\xDD\xCC\xBB\xAA\x99\x88hiA\0B\0", 21);
  EXPECT_EQ(log.All(), expected);
}

TEST_F(LoggerStreamWriteTest, FlushHandsOverTheFilledPartAndWaitsForIt) {
  stream.Write("abc", 3);
  const int waitsBefore = log.waits;
  stream.Flush();
  ASSERT_EQ(log.records.size(), 1u);
  EXPECT_EQ(log.data[0], "abc");
  EXPECT_EQ(log.waits, waitsBefore + 2);  // before the hand-over and after it
  EXPECT_EQ(stream.GetCurrentBuffer(), area + 8);
  EXPECT_EQ(stream.GetFreeBytes(), 8u);

  // An empty current buffer is handed over with zero bytes.
  stream.Flush();
  ASSERT_EQ(log.records.size(), 2u);
  EXPECT_EQ(log.records[1].bytes, 0u);
  EXPECT_EQ(log.records[1].buffer, area + 8);
  EXPECT_EQ(stream.GetLastHandOver().buffer, area + 8);
  EXPECT_EQ(stream.GetCurrentBuffer(), area);
}

TEST_F(LoggerStreamWriteTest, GatherWriteStopsAtAPieceThatDoesNotFit) {
  const LogStream::Piece pieces[] = {{"abcde", 5}, {"fghij", 5}};
  EXPECT_TRUE(stream.WriteGather(pieces, 2));
  stream.Flush();
  EXPECT_EQ(log.All(), "abcdefghij");

  // A stream without buffers writes nothing: the gather write reports the overflow.
  LogStream bare(&list);
  EXPECT_EQ(bare.Write("abc", 3), 0u);
  Tolm::ClearLastError();
  EXPECT_FALSE(bare.WriteGather(pieces, 2));
  EXPECT_EQ(Tolm::GetLastError(), static_cast<uint32_t>(Tolm::Overflow));
  bare.Flush();  // nothing to hand over, nothing breaks
}

TEST_F(LoggerStreamWriteTest, LockIsSkippedOnTheOwnerThreadAndUndoneExactly) {
  {
    LogStreamLock guard(&stream);
    EXPECT_EQ(stream.GetBusyCount(), 1);
    {
      LogStreamLock inner(&stream);  // the same thread may enter again
      EXPECT_EQ(stream.GetBusyCount(), 2);
    }
    // Becoming the owner while holding the lock must not leave the lock taken.
    stream.SetOwnerThreadId(Tolm::CurrentLogThreadId());
  }
  EXPECT_EQ(stream.GetBusyCount(), 0);
  {
    LogStreamLock guard(&stream);
    EXPECT_EQ(stream.GetBusyCount(), 0);
  }
}

// ---------------------------------------------------------------------------------------------
// Stream list

class CountingStream : public LogStream {
 public:
  CountingStream(LogStreamList* list, std::vector<std::string>* events, const char* name)
      : LogStream(list), m_events(events), m_name(name) {}
  ~CountingStream() override {
    if (GetList()) GetList()->Unregister(this);
  }
  void Close() override { m_events->push_back(std::string("close ") + m_name); }

 private:
  std::vector<std::string>* m_events;
  const char* m_name;
};

struct HookLog {
  std::vector<std::string>* events;
  static void Add(uintptr_t c, LogStream*) { reinterpret_cast<HookLog*>(c)->events->push_back("add"); }
  static void Remove(uintptr_t c, LogStream*) { reinterpret_cast<HookLog*>(c)->events->push_back("remove"); }
};

TEST(LoggerStreamListTest, RegistrationHooksAndClearInOrder) {
  LogStreamList list;
  std::vector<std::string> events;
  HookLog hooks{&events};
  list.SetAddHook(&HookLog::Add, reinterpret_cast<uintptr_t>(&hooks));
  list.SetRemoveHook(&HookLog::Remove, reinterpret_cast<uintptr_t>(&hooks));

  CountingStream a(&list, &events, "a");
  CountingStream b(&list, &events, "b");
  EXPECT_EQ(events, (std::vector<std::string>{"add", "add"}));
  EXPECT_TRUE(a.IsRegistered());
  EXPECT_EQ(list.First(), &a);
  EXPECT_EQ(list.Last(), &b);

  EXPECT_FALSE(list.Register(&a));  // twice is refused
  EXPECT_EQ(Tolm::GetLastError(), static_cast<uint32_t>(Tolm::AlreadyExist));
  LogStreamList other;
  EXPECT_FALSE(other.Register(&a));  // and so is a second list
  EXPECT_EQ(list.GetCount(), 2u);

  events.clear();
  list.Clear();
  EXPECT_EQ(events, (std::vector<std::string>{"close a", "remove", "close b", "remove"}));
  EXPECT_FALSE(a.IsRegistered());
  EXPECT_EQ(list.GetCount(), 0u);

  // An unregistered stream is not closed again; the remove hook still hears of it.
  events.clear();
  list.Unregister(&a);
  EXPECT_EQ(events, (std::vector<std::string>{"remove"}));
  EXPECT_TRUE(list.Register(&a));
  events.clear();
}

// ---------------------------------------------------------------------------------------------
// Name templates

TEST(LoggerStreamNameTest, TemplatesExpandTheExecutableAndPlatform) {
  struct Case {
    const char* pattern;
    const char* executable;
    bool ok;
    const char* expected;
  };
  const std::string longExe = "/opt/" + std::string(80, 'x') + ".bin";
  const std::string tooLong(256, 'a');
  const std::string cutExe(64, 'x');
  const Case cases[] = {
      {"game:$n.gml", "/usr/games/snow.board.exe", true, "game:snow.gml"},
      {"$N-$P-$p", "C:\\tools\\run.exe", true, "run-linux-linux"},
      {"$n.log", "/bin/plain", true, "plain.log"},  // no '.': the name is used whole
      {"a$x$$b$", "/bin/p", true, "a$x$$b$"},       // '$' with anything else is kept
      {"", "/bin/p", true, ""},
      {"$n", longExe.c_str(), true, cutExe.c_str()},
      {tooLong.c_str(), "/bin/p", false, ""},
      {nullptr, "/bin/p", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern ? c.pattern : "(null)");
    char out[Tolm::kLogOutputNameSize];
    std::memset(out, '?', sizeof(out));
    EXPECT_EQ(Tolm::ExpandLogName(c.pattern, out, sizeof(out), c.executable), c.ok);
    EXPECT_STREQ(out, c.expected);
  }
  // Exactly 255 characters fit.
  char out[Tolm::kLogOutputNameSize];
  EXPECT_TRUE(Tolm::ExpandLogName(tooLong.substr(1).c_str(), out, sizeof(out), "/bin/p"));
}

TEST(LoggerStreamNameTest, SetOutputNameRunsTheOpenCallback) {
  LogStreamList list;
  LogStream stream(&list);
  HandOverLog log;
  log.Install(stream);
  EXPECT_TRUE(stream.SetOutputName("out/$p.bin"));
  EXPECT_STREQ(stream.GetOutputName(), "out/linux.bin");
  EXPECT_EQ(log.opens, 1);
  EXPECT_FALSE(stream.SetOutputName(std::string(300, 'z').c_str()));
  EXPECT_STREQ(stream.GetOutputName(), "");
  EXPECT_EQ(log.opens, 2);
}

// ---------------------------------------------------------------------------------------------
// The writer thread over an in-memory device

class SinkFile : public Tolm::File {
 public:
  SinkFile(Tolm::Device* device, uint32_t mode, std::string* data, const bool* failWrites)
      : File(device, mode), m_data(data), m_failWrites(failWrites) {}
  bool Write(const void* buffer, uint32_t size, uint32_t* count) override {
    if (*m_failWrites) {
      Tolm::SetLastError(Tolm::OutputError);
      return false;
    }
    m_data->append(static_cast<const char*>(buffer), size);
    *count = size;
    return true;
  }

 private:
  std::string* m_data;
  const bool* m_failWrites;
};

class SinkDevice : public Tolm::HandleDevice {
 public:
  explicit SinkDevice(const char* name) : HandleDevice(name, Tolm::OpenMode::All) {}
  ~SinkDevice() override {
    while (Tolm::File* f = GetOpenFile(0)) Close(f);
  }
  bool QueryAccess(const char*, uint32_t, uint32_t* mode) override {
    *mode = Tolm::OpenMode::Write | Tolm::OpenMode::Create | Tolm::OpenMode::Binary | Tolm::OpenMode::Read;
    return true;
  }
  uint32_t GetTypeId() const override { return Tolm::GetStaticTypeId<SinkDevice>(); }
  Tolm::File* Open(const char* path, uint32_t, uint32_t mode, uint32_t) override {
    ++opens;
    lastMode = mode;
    std::string& data = files[path];
    data.clear();
    auto* file = new SinkFile(this, mode, &data, &failWrites);
    AddOpenFile(file);
    return file;
  }
  void Close(Tolm::File* file) override {
    ++closes;
    RemoveOpenFile(file);
    delete file;
  }
  uint32_t OpenCount() { return GetOpenFileCount(); }

  std::map<std::string, std::string> files;
  int opens = 0;
  int closes = 0;
  uint32_t lastMode = 0;
  bool failWrites = false;
};

// The runtime is up for the heap the writer's records come from; the list, file system and
// writer are the test's own.
class LoggerStreamWriterTest : public RuntimeFixture {
 protected:
  void SetUp() override {
    m_savedLevel = Tolm::g_Settings.memoryLoggingLevel;
    Tolm::g_Settings.memoryLoggingLevel = Tolm::kSwitchOff;
    RuntimeFixture::SetUp();
  }
  void TearDown() override {
    RuntimeFixture::TearDown();
    Tolm::g_Settings.memoryLoggingLevel = m_savedLevel;
  }

  static void Put(LogStream& stream, const std::string& text) {
    LogStreamLock guard(&stream);
    stream.Write(text.data(), static_cast<uint32_t>(text.size()));
  }
  static void Flush(LogStream& stream) {
    LogStreamLock guard(&stream);
    stream.Flush();
  }

  uint32_t m_savedLevel = 0;
  LogStreamList m_list;
  Tolm::FileSystem m_fs;
};

TEST_F(LoggerStreamWriterTest, BuffersReachTheFileInOrderAndDetachWritesTheLast) {
  SinkDevice device("mem:");
  ASSERT_TRUE(m_fs.RegisterDevice(&device));
  uint8_t area[64];
  std::string expected;
  {
    Tolm::GenericLoggerWriter writer(&m_list, &m_fs);
    ASSERT_TRUE(writer.Start());
    ASSERT_TRUE(writer.WaitUntilReady());
    EXPECT_STREQ(writer.GetName(), "Tolm::GenericLoggerWriter");
    EXPECT_EQ(writer.GetPriority(), 1);

    LogStream stream(area, sizeof(area), &m_list);  // attached by the add hook
    EXPECT_EQ(writer.GetOutputCount(), 1u);
    EXPECT_EQ(stream.GetOwnerThreadId(), writer.GetOwnThreadId());
    EXPECT_NE(stream.GetOwnerThreadId(), Tolm::CurrentLogThreadId());
    EXPECT_TRUE(stream.SetOutputName("mem:log.bin"));
    EXPECT_EQ(device.opens, 1);
    EXPECT_EQ(device.lastMode, Tolm::OpenMode::Write | Tolm::OpenMode::Create | Tolm::OpenMode::Binary);
    EXPECT_NE(writer.GetFileOf(&stream), nullptr);
    EXPECT_FALSE(stream.FlushesEveryRecord());  // opened by its own request, not a late device

    for (int i = 0; i < 40; ++i) {
      const std::string piece = "record-" + std::to_string(i) + ";";
      expected += piece;
      Put(stream, piece);
    }
    Flush(stream);
    EXPECT_EQ(device.files["mem:log.bin"], expected);

    // Whatever is pending when the stream leaves is written on the way out.
    Put(stream, "tail");
    expected += "tail";
    m_list.Unregister(&stream);
    EXPECT_EQ(device.files["mem:log.bin"], expected);
    EXPECT_EQ(device.closes, 1);
    EXPECT_EQ(stream.GetOutput(), nullptr);
    EXPECT_EQ(writer.GetOutputCount(), 0u);
  }
  EXPECT_EQ(device.OpenCount(), 0u);
  m_fs.UnregisterDevice(&device);
}

TEST_F(LoggerStreamWriterTest, EarlyStreamKeepsItsFirstBufferUntilTheWriterAttaches) {
  SinkDevice device("mem:");
  ASSERT_TRUE(m_fs.RegisterDevice(&device));
  uint8_t area[64];
  LogStream stream(area, sizeof(area), &m_list);
  stream.SetOutputName("mem:early.bin");  // no writer yet: nothing opens
  Put(stream, "header");
  {
    Tolm::GenericLoggerWriter writer(&m_list, &m_fs);
    ASSERT_TRUE(writer.Start());
    ASSERT_TRUE(writer.WaitUntilReady());
    // The device was there before the writer listened: the writer opened the file itself.
    EXPECT_EQ(device.opens, 1);
    EXPECT_TRUE(stream.FlushesEveryRecord());
    Put(stream, "+body");
    Flush(stream);
    EXPECT_EQ(device.files["mem:early.bin"], "header+body");
  }
  // The writer's destructor detached the stream and closed its file.
  EXPECT_EQ(stream.GetOutput(), nullptr);
  EXPECT_EQ(device.closes, 1);
  m_list.Unregister(&stream);
  m_fs.UnregisterDevice(&device);
}

TEST_F(LoggerStreamWriterTest, OutputOpensWhenItsDeviceOrAliasIsRegistered) {
  struct Case {
    const char* name;
    bool viaAlias;
  };
  const Case cases[] = {{"late:x.bin", false}, {"logs:x.bin", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tolm::FileSystem fs;
    LogStreamList list;
    SinkDevice device("late:");
    Tolm::Alias alias("logs:=late:");
    if (c.viaAlias) {
      ASSERT_TRUE(fs.RegisterDevice(&device));
    }
    Tolm::GenericLoggerWriter writer(&list, &fs);
    ASSERT_TRUE(writer.Start());
    ASSERT_TRUE(writer.WaitUntilReady());
    uint8_t area[16];
    LogStream stream(area, sizeof(area), &list);
    stream.SetOutputName(c.name);
    EXPECT_EQ(writer.GetFileOf(&stream), nullptr);
    // Full buffers without a file are dropped, and nobody blocks on them.
    Put(stream, "dropped-dropped-dropped!");
    Flush(stream);
    EXPECT_EQ(device.opens, 0);

    if (c.viaAlias) {
      ASSERT_TRUE(fs.RegisterAlias(&alias));
    } else {
      ASSERT_TRUE(fs.RegisterDevice(&device));
    }
    EXPECT_NE(writer.GetFileOf(&stream), nullptr);
    EXPECT_TRUE(stream.FlushesEveryRecord());
    Put(stream, "kept");
    Flush(stream);
    EXPECT_EQ(device.files["late:x.bin"], "kept");
    list.Unregister(&stream);
    if (c.viaAlias) fs.UnregisterAlias(&alias);
    fs.UnregisterDevice(&device);
  }
}

TEST_F(LoggerStreamWriterTest, FailedWritesAndEmptyFlushesNeverBlockTheStream) {
  SinkDevice device("mem:");
  ASSERT_TRUE(m_fs.RegisterDevice(&device));
  Tolm::GenericLoggerWriter writer(&m_list, &m_fs);
  ASSERT_TRUE(writer.Start());
  ASSERT_TRUE(writer.WaitUntilReady());
  uint8_t area[16];
  LogStream stream(area, sizeof(area), &m_list);
  stream.SetOutputName("mem:f.bin");
  Flush(stream);  // zero bytes: nothing written, done all the same
  EXPECT_EQ(device.files["mem:f.bin"], "");
  device.failWrites = true;
  Put(stream, "0123456789abcdefghij");  // two full buffers through a failing file
  Flush(stream);
  device.failWrites = false;
  Put(stream, "ok");
  Flush(stream);
  EXPECT_EQ(device.files["mem:f.bin"], "ok");
  m_list.Unregister(&stream);
  m_fs.UnregisterDevice(&device);
}

TEST_F(LoggerStreamWriterTest, ConcurrentWritersLoseNothing) {
  SinkDevice device("mem:");
  ASSERT_TRUE(m_fs.RegisterDevice(&device));
  Tolm::GenericLoggerWriter writer(&m_list, &m_fs);
  ASSERT_TRUE(writer.Start());
  ASSERT_TRUE(writer.WaitUntilReady());
  uint8_t area[256];
  LogStream stream(area, sizeof(area), &m_list);
  stream.SetOutputName("mem:c.bin");
  constexpr int kThreads = 4;
  constexpr int kRecords = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&stream, t] {
      for (int i = 0; i < kRecords; ++i) {
        const char record[4] = {static_cast<char>('A' + t), static_cast<char>(i & 0x7F), '.', '\n'};
        LogStreamLock guard(&stream);
        stream.Write(record, 4);
      }
    });
  for (std::thread& t : threads) t.join();
  m_list.Unregister(&stream);  // detach writes the rest
  const std::string& data = device.files["mem:c.bin"];
  ASSERT_EQ(data.size(), size_t{kThreads} * kRecords * 4);
  int next[kThreads] = {};
  for (size_t at = 0; at < data.size(); at += 4) {
    const int t = data[at] - 'A';
    ASSERT_TRUE(t >= 0 && t < kThreads);
    EXPECT_EQ(data[at + 1], static_cast<char>(next[t]++ & 0x7F));  // each thread's records in order
  }
  m_fs.UnregisterDevice(&device);
}

// ---------------------------------------------------------------------------------------------
// Named pipes: the output is the FIFO the name maps to, or nothing.

TEST_F(LoggerStreamWriterTest, PipeOutputIsOnlyEverTheMappedFifo) {
  Tolm::DiskDevice disk;
  ASSERT_TRUE(m_fs.RegisterDevice(&disk));
  Tolm::GenericLoggerWriter writer(&m_list, &m_fs);
  ASSERT_TRUE(writer.Start());
  ASSERT_TRUE(writer.WaitUntilReady());

  const std::string pipeName = "\\\\.\\pipe\\logger-test-" + std::to_string(getpid());
  char mapped[Tolm::kDiskPathSize];
  ASSERT_TRUE(Tolm::DiskDevice::MapPipePath(pipeName.c_str(), mapped, sizeof(mapped)));
  const TempFolder elsewhere("logpipe");
  ASSERT_TRUE(elsewhere.Ok());
  const std::string otherFifo = elsewhere.File("fifo");
  ASSERT_EQ(mkfifo(otherFifo.c_str(), 0600), 0);
  const int otherReader = open(otherFifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(otherReader, 0);

  enum Kind { kFifo, kRegularFile, kLinkToFifo, kMissing };
  const Kind kinds[] = {kFifo, kRegularFile, kLinkToFifo, kMissing};
  for (Kind kind : kinds) {
    SCOPED_TRACE(kind);
    unlink(mapped);
    int reader = -1;
    switch (kind) {
      case kFifo:
        ASSERT_EQ(mkfifo(mapped, 0600), 0);
        reader = open(mapped, O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        break;
      case kRegularFile:
        close(open(mapped, O_WRONLY | O_CREAT | O_TRUNC, 0600));
        break;
      case kLinkToFifo:
        ASSERT_EQ(symlink(otherFifo.c_str(), mapped), 0);
        break;
      case kMissing:
        break;
    }
    uint8_t area[64];
    LogStream stream(area, sizeof(area), &m_list);
    stream.SetOutputName(pipeName.c_str());
    EXPECT_EQ(writer.GetFileOf(&stream) != nullptr, kind == kFifo);
    Put(stream, "through the pipe");
    Flush(stream);
    m_list.Unregister(&stream);

    char buffer[64] = {};
    if (kind == kFifo) {
      EXPECT_EQ(read(reader, buffer, sizeof(buffer)), 16);
      EXPECT_STREQ(buffer, "through the pipe");
      close(reader);
    }
    struct stat st;
    if (kind == kRegularFile) {
      ASSERT_EQ(lstat(mapped, &st), 0);
      EXPECT_EQ(st.st_size, 0);
    }
    // Nothing ever reaches the FIFO a link points to.
    EXPECT_LE(read(otherReader, buffer, sizeof(buffer)), 0);
  }
  unlink(mapped);
  close(otherReader);
  m_fs.UnregisterDevice(&disk);
}

}  // namespace LoggerStreamTestFile
