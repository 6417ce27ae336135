#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/tolm/memory/Allocator.h"
#include "runtime/tolm/base/Bits.h"
#include "runtime/tolm/files/DeviceManager.h"
#include "runtime/tolm/files/FileDevice.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/files/Path.h"
#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/system/System.h"
#include "tests/common/RuntimeFixture.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace DeviceTestFile {

using Tolm::OpenMode::Binary;
using Tolm::OpenMode::Create;
using Tolm::OpenMode::RandomAccess;
using Tolm::OpenMode::Read;
using Tolm::OpenMode::Write;
constexpr uint32_t kAll = Tolm::OpenMode::All;

// ---------------------------------------------------------------------------------------------
// An in-memory device: files and directories keyed by their device-form text with '/'.

class MemDevice;

std::string Key(const char* text) {
  std::string k(text ? text : "");
  std::replace(k.begin(), k.end(), '\\', '/');
  while (!k.empty() && k.back() == '/') k.pop_back();
  return k;
}

std::string Parent(const std::string& key) {
  const size_t slash = key.rfind('/');
  if (slash != std::string::npos) return key.substr(0, slash);
  const size_t colon = key.rfind(':');
  return colon != std::string::npos && colon + 1 < key.size() ? key.substr(0, colon + 1) : std::string();
}

struct MemNode {
  bool directory = false;
  std::string data;
};

class MemFile : public Tolm::File {
 public:
  MemFile(Tolm::Device* device, uint32_t mode, std::string* data, const int* readsLeft)
      : File(device, mode), data_(data), readsLeft_(readsLeft) {}
  bool Read(void* buffer, uint32_t size, uint32_t* count) override;
  bool Write(const void* buffer, uint32_t size, uint32_t* count) override {
    if (position_ + size > data_->size()) data_->resize(position_ + size);
    std::memcpy(&(*data_)[position_], buffer, size);
    position_ += size;
    *count = size;
    return true;
  }
  bool GetSize(uint64_t* size) override {
    *size = data_->size();
    return true;
  }
  bool Seek(uint64_t position) override {
    position_ = position == Tolm::kSeekToEnd ? data_->size() : position;
    return true;
  }
  bool Tell(uint64_t* position) override {
    *position = position_;
    return true;
  }
  uint64_t GetLength() override { return data_->size(); }
  bool IsEof() override { return position_ >= data_->size(); }

 private:
  std::string* data_;
  const int* readsLeft_;
  uint64_t position_ = 0;
};

class MemDevice : public Tolm::HandleDevice {
 public:
  explicit MemDevice(const char* name, uint32_t capabilities = kAll, bool caseSensitive = false, char separator = 0)
      : HandleDevice(name, capabilities) {
    SetCaseSensitive(caseSensitive);
    SetSeparator(separator);
    nodes[Key(name)].directory = true;
  }
  ~MemDevice() override {
    while (Tolm::File* f = GetOpenFile(0)) Close(f);
  }

  bool QueryAccess(const char* path, uint32_t, uint32_t* mode) override {
    *mode = GetCapabilities();
    return nodes.count(Key(path)) != 0;
  }
  uint32_t GetTypeId() const override { return Tolm::GetStaticTypeId<MemDevice>(); }

  bool GetAccess(const Tolm::Path& path, uint32_t* mode) override {
    if (!Has(path)) return Missing();
    *mode = GetCapabilities();
    return true;
  }
  bool Exists(const Tolm::Path& path) override {
    ++calls["Exists"];
    return Has(path);
  }
  bool IsDirectory(const Tolm::Path& path) override {
    if (!Has(path)) return Missing();
    return nodes[Key(path.GetNativeText())].directory;
  }
  bool IsFile(const Tolm::Path& path) override {
    if (!Has(path)) return Missing();
    return !nodes[Key(path.GetNativeText())].directory;
  }
  bool CreateFile(const Tolm::Path& path) override { return Make(Key(path.GetNativeText()), false); }
  bool CreateDirectory(const Tolm::Path& path) override { return Make(Key(path.GetNativeText()), true); }
  uint32_t GetWriteTime(const Tolm::Path& path) override { return Has(path) ? 1234u : Tolm::kInvalidTime; }
  bool Touch(const Tolm::Path& path) override {
    touched.push_back(Key(path.GetNativeText()));
    return true;
  }
  bool Delete(const Tolm::Path& path) override {
    if (!Has(path)) return Missing();
    Erase(Key(path.GetNativeText()));
    return true;
  }
  bool Copy(const Tolm::Path& source, const Tolm::Path& destination) override {
    return Transfer(source, destination, false);
  }
  bool Move(const Tolm::Path& source, const Tolm::Path& destination) override {
    return Transfer(source, destination, true);
  }
  Tolm::Search* OpenSearch(const Tolm::Path& directory, const char* pattern) override;
  void CloseSearch(Tolm::Search* search) override;

  Tolm::File* Open(const char* path, uint32_t prefixLength, uint32_t mode, uint32_t) override {
    lastOpenText = path;
    lastPrefix = prefixLength;
    lastMode = mode;
    if ((mode & ~GetCapabilities()) || !(mode & (Read | Write | Create))) {
      ReportError(Tolm::Unsupported, nullptr);
      return nullptr;
    }
    const std::string key = Key(path);
    auto it = nodes.find(key);
    if (it == nodes.end()) {
      if (!(mode & Create)) {
        ReportError(Tolm::FileNotFound, nullptr);
        return nullptr;
      }
      if (!Make(key, false)) return nullptr;
      it = nodes.find(key);
    } else if (it->second.directory) {
      ReportError(Tolm::AccessDenied, nullptr);
      return nullptr;
    } else if ((mode & Create) && (mode & Write) && !(mode & Tolm::OpenMode::Append)) {
      it->second.data.clear();
    }
    MemFile* file = new MemFile(this, mode, &it->second.data, &readsLeft);
    AddOpenFile(file);
    if (mode & Tolm::OpenMode::Append) file->Seek(Tolm::kSeekToEnd);
    return file;
  }
  void Close(Tolm::File* file) override {
    RemoveOpenFile(file);
    delete file;
  }

  // Test access to the protected parts.
  uint32_t OpenCount() { return GetOpenFileCount(); }
  void Put(const std::string& key, const std::string& data) {
    nodes[Parent(key)].directory = true;
    nodes[key] = MemNode{false, data};
  }
  void PutDirectory(const std::string& key) { nodes[key].directory = true; }
  bool HasKey(const std::string& key) const { return nodes.count(key) != 0; }
  std::vector<std::string> Keys() const {
    std::vector<std::string> keys;
    for (const auto& node : nodes) keys.push_back(node.first);
    return keys;
  }
  const std::string& Data(const std::string& key) { return nodes[key].data; }

  std::map<std::string, MemNode> nodes;
  std::map<std::string, int> calls;
  std::vector<std::string> touched;
  std::string lastOpenText;
  uint32_t lastPrefix = 0;
  uint32_t lastMode = 0;
  std::string lastTransferSource, lastTransferTarget;
  int readsLeft = -1;  // reads that succeed before they start failing; -1: no limit
  int transfers = 0;      // copies and moves asked for so far
  int failTransfer = -1;  // the one of them that fails; -1: none
  int openSearches = 0;

 private:
  bool Has(const Tolm::Path& path) const { return nodes.count(Key(path.GetNativeText())) != 0; }
  static bool Missing() {
    Tolm::SetLastError(Tolm::NotFound);
    return false;
  }
  bool Make(const std::string& key, bool directory) {
    if (!directory && !nodes.count(Parent(key))) {
      ReportError(Tolm::PathNotFound, nullptr);
      return false;
    }
    for (std::string p = Parent(key); directory && !p.empty() && !nodes.count(p); p = Parent(p))
      nodes[p].directory = true;
    nodes[key] = MemNode{directory, {}};
    return true;
  }
  void Erase(const std::string& key) {
    for (auto it = nodes.begin(); it != nodes.end();)
      it = (it->first == key || it->first.rfind(key + "/", 0) == 0) ? nodes.erase(it) : std::next(it);
  }
  bool Transfer(const Tolm::Path& source, const Tolm::Path& destination, bool move) {
    lastTransferSource = Key(source.GetNativeText());
    lastTransferTarget = Key(destination.GetNativeText());
    if (transfers++ == failTransfer) {
      ReportError(Tolm::LowLevelError, nullptr);
      return false;
    }
    if (nodes.count(lastTransferTarget) && !nodes[lastTransferTarget].directory) {
      ReportError(Tolm::AlreadyExist, nullptr);
      return false;
    }
    std::vector<std::pair<std::string, MemNode>> copies;
    for (auto& [k, n] : nodes)
      if (k == lastTransferSource || k.rfind(lastTransferSource + "/", 0) == 0)
        copies.emplace_back(lastTransferTarget + k.substr(lastTransferSource.size()), n);
    for (auto& [k, n] : copies) nodes[k] = n;
    if (move) Erase(lastTransferSource);
    return true;
  }
};

bool MemFile::Read(void* buffer, uint32_t size, uint32_t* count) {
  if (*readsLeft_ == 0) {
    m_device->ReportError(Tolm::LowLevelError, this);
    return false;
  }
  if (*readsLeft_ > 0) --*const_cast<int*>(readsLeft_);
  const uint64_t left = data_->size() - std::min<uint64_t>(position_, data_->size());
  const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(size, left));
  std::memcpy(buffer, data_->data() + position_, n);
  position_ += n;
  *count = n;
  return true;
}

class MemSearch : public Tolm::Search {
 public:
  explicit MemSearch(std::vector<std::string> entries) : entries_(std::move(entries)) { Show(); }
  bool Next() override {
    ++index_;
    return Show();
  }

 private:
  bool Show() {
    m_hasEntry = index_ < entries_.size() ? 1 : 0;
    if (m_hasEntry) m_current.SetFromText(entries_[index_].c_str());
    return m_hasEntry != 0;
  }
  std::vector<std::string> entries_;
  size_t index_ = 0;
};

Tolm::Search* MemDevice::OpenSearch(const Tolm::Path& directory, const char*) {
  const std::string key = Key(directory.GetNativeText());
  std::vector<std::string> entries;
  for (auto& [k, n] : nodes)
    if (k != key && Parent(k) == key) entries.push_back(k);
  ++openSearches;
  return new MemSearch(std::move(entries));
}

void MemDevice::CloseSearch(Tolm::Search* search) {
  --openSearches;
  delete search;
}

// A device with only the operations every device must have.
class BareDevice : public Tolm::Device {
 public:
  explicit BareDevice(const char* name, uint32_t capabilities = kAll, const char* kind = nullptr)
      : Device(name, capabilities, kind) {}
  bool QueryAccess(const char*, uint32_t, uint32_t* mode) override {
    *mode = GetCapabilities();
    return true;
  }
  Tolm::File* GetOpenFile(uint32_t) override { return nullptr; }
  uint32_t GetTypeId() const override { return Tolm::GetStaticTypeId<BareDevice>(); }
  Tolm::File* Open(const char*, uint32_t, uint32_t, uint32_t) override { return nullptr; }
  void Close(Tolm::File*) override {}
};

// ---------------------------------------------------------------------------------------------
// Listener records.

struct Event {
  uint32_t kind;
  const void* data;
  Tolm::DeviceErrorEvent error;
};

struct Recorder {
  std::vector<Event> events;
  uint32_t answer = 0;
  static uint32_t Record(uint32_t kind, void* data, uintptr_t context) {
    Recorder* self = reinterpret_cast<Recorder*>(context);
    Event e{kind, data, {}};
    if (kind == Tolm::kEventDeviceError) e.error = *static_cast<Tolm::DeviceErrorEvent*>(data);
    self->events.push_back(e);
    return self->answer;
  }
  void ListenTo(Tolm::FileSystem& fs) {
    for (uint32_t k = 0; k < Tolm::kEventKindCount; ++k)
      ASSERT_TRUE(fs.AddListener(k, &Recorder::Record, reinterpret_cast<uintptr_t>(this)));
  }
  size_t Count(uint32_t kind) const {
    return static_cast<size_t>(std::count_if(events.begin(), events.end(), [&](const Event& e) { return e.kind == kind; }));
  }
};

class ObjectListener : public Tolm::Listener {
 public:
  uint32_t OnNotify(uint32_t channel, void*) override {
    channels.push_back(channel);
    return 0x10;
  }
  std::vector<uint32_t> channels;
};

// Every test runs with the runtime up and a manager of its own, and checks that the main heap
// got every block back.
class DeviceTest : public RuntimeFixture {
 protected:
  Tolm::FileSystem fs_;
};

// ---------------------------------------------------------------------------------------------

TEST_F(DeviceTest, ChoiceOfDevice) {
  BareDevice all("data:", kAll);
  BareDevice readBinaryRandom("data:", Read | Binary | RandomAccess);
  BareDevice readBinary("data:", Read | Binary);
  BareDevice readWrite("data:", Read | Write);
  BareDevice nested("Other\\Dir", kAll);
  MemDevice exact("Cs:", Read | Write | Create | Binary, true);
  BareDevice empty("", Read);
  for (Tolm::Device* d : std::initializer_list<Tolm::Device*>{&all, &readBinaryRandom, &readBinary, &readWrite,
                                                              &nested, &exact, &empty})
    ASSERT_TRUE(fs_.RegisterDevice(d));

  struct Case {
    const char* path;
    uint32_t required;
    Tolm::Device* expected;
    uint32_t prefix;
    uint32_t error;  // when none is expected
  };
  const Case cases[] = {
      {"data:x", Read | Binary, &readBinary, 5, 0},  // the fewest-bit superset
      {"data:x", Read, &readBinary, 5, 0},           // a tie keeps the earlier device
      {"data:x", Write, &readWrite, 5, 0},
      {"data:x", Read | RandomAccess, &readBinaryRandom, 5, 0},
      {"data:x", Read | Write | Create, &all, 5, 0},
      {"DATA:x", Read | Binary, &readBinary, 5, 0},  // names compare without case
      {"data:x", 0x100, nullptr, 0, Tolm::Unsupported},  // the name matched, the bits did not
      {"nothing:x", Read, nullptr, 0, Tolm::DeviceNotFound},
      {"other/dir/file", Read, &nested, 9, 0},  // '/' and '\\' alike
      {"cs:x", Read, nullptr, 0, Tolm::DeviceNotFound},  // case-sensitive names
      {"Cs:x", Read, &exact, 3, 0},
      {"", Read, &empty, 0, 0},  // an empty name matches only the empty path
      {"x", Read, nullptr, 0, Tolm::DeviceNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " / " + std::to_string(c.required));
    uint32_t prefix = 99;
    EXPECT_EQ(fs_.FindDevice(c.path, &prefix, c.required), c.expected);
    // Any matching device without the bits sets the byte, even when another one serves.
    const bool mismatch = fs_.TakeCapabilityMismatch();
    if (!c.expected) {
      EXPECT_EQ(mismatch, c.error == Tolm::Unsupported);
    }
    EXPECT_FALSE(fs_.TakeCapabilityMismatch());  // read and cleared
    if (c.expected) {
      EXPECT_EQ(prefix, c.prefix);
    }

    Tolm::ClearLastError();
    uint32_t prefix2 = 0;
    EXPECT_EQ(fs_.FindDeviceForText(c.path, c.required, &prefix2), c.expected);
    if (!c.expected) {
      EXPECT_EQ(Tolm::GetLastError(), c.error);
    }
  }
}

TEST_F(DeviceTest, OpenConvertsSeparatorsAndReportsWhyNoDeviceWasFound) {
  MemDevice slash("mem:", kAll, false, '/');
  MemDevice back("win:", Read | Write | Create, false, '\\');
  MemDevice none("raw:");
  ASSERT_TRUE(fs_.RegisterDevice(&slash));
  ASSERT_TRUE(fs_.RegisterDevice(&back));
  ASSERT_TRUE(fs_.RegisterDevice(&none));
  slash.PutDirectory("mem:a/b");
  back.PutDirectory("win:a/b");
  none.PutDirectory("raw:a/b");

  struct Case {
    MemDevice* device;
    const char* path;
    const char* received;
  };
  const Case cases[] = {
      {&slash, "mem:a\\b/f", "mem:a/b/f"},
      {&back, "win:a/b\\f", "win:a\\b\\f"},
      {&none, "raw:a\\b/f", "raw:a\\b/f"},  // no separator of its own: left alone
  };
  for (const Case& c : cases) {
    Tolm::File* f = fs_.Open(c.path, Write | Create);
    ASSERT_NE(f, nullptr) << c.path;
    EXPECT_EQ(c.device->lastOpenText, c.received);
    EXPECT_EQ(c.device->lastPrefix, 4u);
    EXPECT_EQ(f->GetDevice(), c.device);
    fs_.Close(f);
  }
  EXPECT_EQ(fs_.Open("win:a/b/f", Read | Binary), nullptr);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::Unsupported);
  EXPECT_EQ(fs_.Open("zip:a", Read), nullptr);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::DeviceNotFound);
  EXPECT_EQ(fs_.Open("mem:a/missing", Read), nullptr);  // the device's own refusal
  EXPECT_EQ(Tolm::GetLastError(), Tolm::FileNotFound);

  uint32_t mode = Read;
  EXPECT_TRUE(fs_.QueryAccess("mem:a/b", &mode));
  EXPECT_EQ(mode, kAll);
  mode = Read;
  EXPECT_FALSE(fs_.QueryAccess("nowhere:x", &mode));
  EXPECT_EQ(mode, 0u);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::DeviceNotFound);
}

TEST_F(DeviceTest, RegistrationConflictsAndTakingNames) {
  BareDevice first("disk:", kAll);
  ASSERT_TRUE(first.AddName("keep:"));
  BareDevice second("disk:", kAll);
  BareDevice fewer("disk:", Read | Binary);

  uint32_t counter = fs_.GetChangeCounter();
  ASSERT_TRUE(fs_.RegisterDevice(&first));
  EXPECT_EQ(fs_.GetChangeCounter(), counter + 1);
  EXPECT_FALSE(fs_.RegisterDevice(&first));  // already registered
  EXPECT_EQ(Tolm::GetLastError(), Tolm::Conflict);
  EXPECT_FALSE(fs_.RegisterDevice(&second));  // same name, same bits
  EXPECT_EQ(Tolm::GetLastError(), Tolm::Conflict);
  EXPECT_TRUE(fs_.RegisterDevice(&fewer));  // same name, other bits
  EXPECT_EQ(fs_.GetDeviceCount(), 2u);

  // The variant that takes names moves the name from the older device.
  counter = fs_.GetChangeCounter();
  ASSERT_TRUE(fs_.RegisterDeviceTakingNames(&second));
  EXPECT_EQ(fs_.GetChangeCounter(), counter + 1);
  ASSERT_EQ(first.GetNameCount(), 1u);
  EXPECT_STREQ(first.GetName(0), "keep:");
  uint32_t prefix = 0;
  EXPECT_EQ(fs_.FindDevice("disk:x", &prefix, kAll), &second);
  EXPECT_EQ(fs_.FindDevice("keep:x", &prefix, kAll), &first);

  counter = fs_.GetChangeCounter();
  EXPECT_TRUE(fs_.UnregisterDevice(&second));
  EXPECT_FALSE(fs_.UnregisterDevice(&second));
  EXPECT_EQ(fs_.GetChangeCounter(), counter + 1);
  EXPECT_EQ(second.GetErrorCallback(), nullptr);  // the manager's notifier goes with it

  // A device destroyed while registered leaves the list.
  {
    BareDevice brief("brief:", kAll);
    ASSERT_TRUE(fs_.RegisterDevice(&brief));
    EXPECT_EQ(fs_.GetDeviceCount(), 3u);
  }
  EXPECT_EQ(fs_.GetDeviceCount(), 2u);
  EXPECT_EQ(fs_.FindDevice("brief:x", &prefix, 0), nullptr);
}

TEST_F(DeviceTest, ListenersSeeEveryEvent) {
  Recorder rec;
  rec.ListenTo(fs_);
  MemDevice dev("mem:");
  Tolm::Alias alias("game:=mem:root/");
  ASSERT_TRUE(fs_.RegisterDevice(&dev));
  ASSERT_TRUE(fs_.RegisterAlias(&alias));
  dev.PutDirectory("mem:root");
  Tolm::File* f = fs_.Open("game:f", Write | Create);
  ASSERT_NE(f, nullptr);
  dev.ReportError(Tolm::DeviceFull, f);
  fs_.Close(f);
  ASSERT_TRUE(fs_.UnregisterAlias(&alias));
  ASSERT_TRUE(fs_.UnregisterDevice(&dev));

  ASSERT_EQ(rec.events.size(), 7u);
  const uint32_t kinds[] = {0, 2, 4, 6, 5, 3, 1};
  const void* data[] = {&dev, &alias, f, nullptr, f, &alias, &dev};
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(rec.events[i].kind, kinds[i]) << i;
    if (data[i]) {
      EXPECT_EQ(rec.events[i].data, data[i]) << i;
    }
  }
  EXPECT_EQ(rec.events[3].error.device, &dev);
  EXPECT_EQ(rec.events[3].error.file, f);
  EXPECT_EQ(rec.events[3].error.code, uint32_t{Tolm::DeviceFull});
}

TEST_F(DeviceTest, ListenerListsHoldFourAndOrTheirAnswers) {
  EXPECT_EQ(fs_.GetListenerListCount(), 7u);
  BareDevice dev("dev:");
  ASSERT_TRUE(fs_.RegisterDevice(&dev));

  Recorder a, b, c;
  a.answer = 0x1;
  b.answer = 0x2;
  ObjectListener object;
  const uint32_t kind = Tolm::kEventDeviceError;
  ASSERT_TRUE(fs_.AddListener(kind, &Recorder::Record, reinterpret_cast<uintptr_t>(&a)));
  ASSERT_TRUE(fs_.AddListener(kind, &object, 0));
  // The same callback again only takes the new context.
  ASSERT_TRUE(fs_.AddListener(kind, &Recorder::Record, reinterpret_cast<uintptr_t>(&b)));
  EXPECT_EQ(dev.CallErrorCallback(Tolm::Corrupted, nullptr), 0x12u);
  EXPECT_TRUE(a.events.empty());
  EXPECT_EQ(b.events.size(), 1u);
  EXPECT_EQ(object.channels, std::vector<uint32_t>{kind});

  // Four per kind; the fifth is refused.
  struct L : Tolm::Listener {
    uint32_t OnNotify(uint32_t, void*) override { return 0; }
  } l1, l2, l3;
  ASSERT_TRUE(fs_.AddListener(kind, &l1, 0));
  ASSERT_TRUE(fs_.AddListener(kind, &l2, 0));
  EXPECT_FALSE(fs_.AddListener(kind, &l3, 0));
  EXPECT_EQ(Tolm::GetLastError(), Tolm::Overflow);
  EXPECT_FALSE(fs_.AddListener(Tolm::kEventKindCount, &l3, 0));
  EXPECT_EQ(Tolm::GetLastError(), Tolm::BadParameter);

  EXPECT_TRUE(fs_.RemoveListener(kind, &Recorder::Record));
  EXPECT_FALSE(fs_.RemoveListener(kind, &Recorder::Record));
  EXPECT_EQ(dev.CallErrorCallback(Tolm::Corrupted, nullptr), 0x10u);
  EXPECT_EQ(b.events.size(), 1u);
}

TEST_F(DeviceTest, ErrorReportingKeepsTheCodeAndCallsTheCallback) {
  BareDevice dev("dev:");
  EXPECT_EQ(dev.CallErrorCallback(Tolm::Corrupted, nullptr), 0u);  // no callback yet
  ASSERT_TRUE(fs_.RegisterDevice(&dev));
  Recorder rec;
  ASSERT_TRUE(fs_.AddListener(Tolm::kEventDeviceError, &Recorder::Record, reinterpret_cast<uintptr_t>(&rec)));

  struct Case {
    uint32_t code;
    uint32_t threadError;
  };
  const Case cases[] = {{Tolm::FileNotFound, Tolm::FileNotFound}, {Tolm::Unknown, Tolm::Unknown}, {28, Tolm::Unknown}, {40, Tolm::Unknown}};
  for (const Case& c : cases) {
    rec.events.clear();
    dev.ReportError(c.code, nullptr);
    EXPECT_EQ(dev.GetDeviceError(), c.code);  // kept unchanged
    EXPECT_EQ(Tolm::GetLastError(), c.threadError);
    ASSERT_EQ(rec.events.size(), 1u);
    EXPECT_EQ(rec.events[0].error.code, c.code);
    EXPECT_EQ(rec.events[0].error.device, &dev);
  }

  rec.events.clear();
  dev.ClearError(nullptr);
  EXPECT_EQ(dev.GetDeviceError(), 0u);
  EXPECT_EQ(Tolm::GetLastError(), uint32_t{Tolm::Ok});
  ASSERT_EQ(rec.events.size(), 1u);
  EXPECT_EQ(rec.events[0].error.code, 0u);
  Tolm::SetLastError(Tolm::Corrupted);
  dev.ClearError(nullptr);  // nothing held: no call, but the thread's error is cleared
  EXPECT_EQ(rec.events.size(), 1u);
  EXPECT_EQ(Tolm::GetLastError(), uint32_t{Tolm::Ok});
}

TEST_F(DeviceTest, AliasExpansion) {
  MemDevice dev("mem:");
  ASSERT_TRUE(fs_.RegisterDevice(&dev));
  Tolm::Alias game("game:=mem:/root/");
  Tolm::Alias dvd("dvd:=game:disc\\");
  Tolm::Alias loop1("loop1:=loop2:x");
  Tolm::Alias loop2("loop2:=loop1:y");
  for (Tolm::Alias* a : {&game, &dvd, &loop1, &loop2}) ASSERT_TRUE(fs_.RegisterAlias(a));
  EXPECT_STREQ(game.GetName(), "game:");
  EXPECT_STREQ(game.GetTarget(), "mem:/root/");

  struct Case {
    const char* path;
    const char* expanded;
    bool ok;
  };
  const Case cases[] = {
      {"game:data\\x", "mem:/root/data\\x", true},  // the rest follows as it is, backslash included
      {"GAME:x", "mem:/root/x", true},              // names match without case
      {"dvd:a", "mem:/root/disc\\a", true},         // targets expand in turn
      {"plain/x", "plain/x", true},
      {"gam:x", "gam:x", true},
      {"xgame:x", "xgame:x", true},  // only at the start
      {"loop1:z", nullptr, false},   // a cycle is refused, not followed for ever
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    char out[Tolm::kMaxPathLength];
    Tolm::ClearLastError();
    EXPECT_EQ(fs_.ExpandAliases(c.path, out, sizeof(out)), c.ok);
    if (c.ok) {
      EXPECT_STREQ(out, c.expanded);
    } else {
      EXPECT_EQ(Tolm::GetLastError(), Tolm::Overflow);
    }
  }
  // A result that does not fit is refused rather than cut.
  char small[12];
  EXPECT_FALSE(fs_.ExpandAliases("game:abcdef", small, sizeof(small)));
  EXPECT_EQ(Tolm::GetLastError(), Tolm::Overflow);
  EXPECT_EQ(fs_.Open("loop1:z", Read), nullptr);
  EXPECT_EQ(fs_.Open(("game:" + std::string(Tolm::kMaxPathLength, 'x')).c_str(), Read), nullptr);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::Overflow);

  // Opening through an alias reaches the device with the expanded text.
  dev.PutDirectory("mem:/root/data");
  Tolm::File* f = fs_.Open("Game:data\\x.bin", Write | Create);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(dev.lastOpenText, "mem:/root/data\\x.bin");
  EXPECT_EQ(dev.lastPrefix, 4u);
  fs_.Close(f);
}

TEST_F(DeviceTest, AliasRegistrationRules) {
  Recorder rec;
  BareDevice dev("mem:");
  ASSERT_TRUE(fs_.RegisterDevice(&dev));
  Tolm::Alias game("game:=mem:a/");
  ASSERT_TRUE(fs_.RegisterAlias(&game));

  struct Case {
    const char* text;
    uint32_t error;
  };
  const Case refused[] = {
      {"mem:=elsewhere:", Tolm::Conflict},  // a device owns the name
      {"MEM:x=elsewhere:", Tolm::Conflict},
      {"Game:=mem:b/", Tolm::Conflict},  // an alias of that name exists
      {"=mem:b/", Tolm::BadParameter},
  };
  for (const Case& c : refused) {
    Tolm::Alias a(c.text);
    EXPECT_FALSE(fs_.RegisterAlias(&a)) << c.text;
    EXPECT_EQ(Tolm::GetLastError(), c.error) << c.text;
  }
  EXPECT_FALSE(fs_.RegisterAlias(&game));  // twice
  EXPECT_EQ(Tolm::GetLastError(), Tolm::Conflict);
  Tolm::Alias noTarget("bare:");
  EXPECT_STREQ(noTarget.GetTarget(), "");

  // Setting the text again moves the registration: unregistered, then registered anew.
  rec.ListenTo(fs_);
  const uint32_t counter = fs_.GetChangeCounter();
  ASSERT_TRUE(game.SetText("game:=mem:b/"));
  ASSERT_EQ(rec.events.size(), 2u);
  EXPECT_EQ(rec.events[0].kind, uint32_t{Tolm::kEventAliasUnregistered});
  EXPECT_EQ(rec.events[1].kind, uint32_t{Tolm::kEventAliasRegistered});
  EXPECT_EQ(fs_.GetChangeCounter(), counter + 2);
  char out[64];
  ASSERT_TRUE(fs_.ExpandAliases("game:x", out, sizeof(out)));
  EXPECT_STREQ(out, "mem:b/x");

  // An alias destroyed while registered leaves the list.
  {
    Tolm::Alias brief("brief:=mem:c/");
    ASSERT_TRUE(fs_.RegisterAlias(&brief));
    EXPECT_EQ(fs_.GetAliasCount(), 2u);
  }
  EXPECT_EQ(fs_.GetAliasCount(), 1u);
}

TEST_F(DeviceTest, PathObjectsResolveAgainAfterRegistrationsChange) {
  auto first = std::make_unique<MemDevice>("mem:");
  MemDevice second("mem:");
  ASSERT_TRUE(fs_.RegisterDevice(first.get()));

  Tolm::Path path("mem:a");
  ASSERT_TRUE(fs_.CreateFile(path));
  EXPECT_TRUE(first->HasKey("mem:a"));
  EXPECT_EQ(path.GetDevice(), first.get());
  const uint32_t resolvedAt = path.GetCounter();
  EXPECT_TRUE(fs_.Exists(path));
  EXPECT_EQ(path.GetCounter(), resolvedAt);  // nothing changed: the cache is used

  ASSERT_TRUE(fs_.UnregisterDevice(first.get()));
  first.reset();
  ASSERT_TRUE(fs_.RegisterDevice(&second));
  EXPECT_FALSE(fs_.Exists(path));  // resolved again, to the new device
  EXPECT_EQ(path.GetDevice(), &second);
  EXPECT_EQ(second.calls["Exists"], 1);

  // Any registration counts, an alias as well.
  Tolm::Alias alias("other:=mem:");
  ASSERT_TRUE(fs_.RegisterAlias(&alias));
  EXPECT_NE(path.GetCounter(), fs_.GetChangeCounter());
  fs_.Exists(path);
  EXPECT_EQ(path.GetCounter(), fs_.GetChangeCounter());

  // Without a device: DeviceNotFound, the time operations answer "-1".
  ASSERT_TRUE(fs_.UnregisterDevice(&second));
  EXPECT_FALSE(fs_.Exists(path));
  EXPECT_EQ(Tolm::GetLastError(), Tolm::DeviceNotFound);
  EXPECT_FALSE(path.IsResolved());
  EXPECT_EQ(fs_.GetWriteTime(path), Tolm::kInvalidTime);

  // Path objects need a device with every mode.
  BareDevice readOnly("mem:", Read | Binary);
  ASSERT_TRUE(fs_.RegisterDevice(&readOnly));
  EXPECT_EQ(fs_.ResolvePath(path), nullptr);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::Unsupported);
  fs_.UnregisterDevice(&readOnly);

  // Resolution expands aliases and converts separators to the device's own.
  MemDevice back("win:", kAll, false, '\\');
  ASSERT_TRUE(fs_.RegisterDevice(&back));
  Tolm::Alias w("w:=win:root/");
  ASSERT_TRUE(fs_.RegisterAlias(&w));
  Tolm::Path p2("w:a/b/");
  ASSERT_EQ(fs_.ResolvePath(p2), &back);
  EXPECT_STREQ(p2.GetNativeText(), "win:root\\a\\b");
  EXPECT_EQ(p2.GetPrefixLength(), 4u);
}

TEST_F(DeviceTest, PathObjectOperations) {
  MemDevice dev("mem:");
  ASSERT_TRUE(fs_.RegisterDevice(&dev));
  dev.Put("mem:dir/file.txt", "hello");

  Tolm::Path dir("mem:dir");
  Tolm::Path file("mem:dir/file.txt");
  Tolm::Path fresh("mem:dir/fresh.txt");

  EXPECT_FALSE(fs_.CreateDirectory(dir));
  EXPECT_EQ(Tolm::GetLastError(), Tolm::AlreadyExist);
  EXPECT_FALSE(fs_.CreateFile(file));
  EXPECT_EQ(Tolm::GetLastError(), Tolm::AlreadyExist);
  Tolm::Path sub("mem:dir/sub/deeper");
  EXPECT_TRUE(fs_.CreateDirectory(sub));
  EXPECT_TRUE(fs_.IsDirectory(sub));
  EXPECT_FALSE(fs_.IsFile(sub));

  // Touch: a missing file is created, an existing one touched, a directory refused.
  EXPECT_TRUE(fs_.Touch(fresh));
  EXPECT_TRUE(fs_.IsFile(fresh));
  EXPECT_TRUE(dev.touched.empty());
  EXPECT_TRUE(fs_.Touch(file));
  EXPECT_EQ(dev.touched, std::vector<std::string>{"mem:dir/file.txt"});
  EXPECT_FALSE(fs_.Touch(dir));
  EXPECT_EQ(Tolm::GetLastError(), Tolm::BadParameter);

  uint32_t mode = 0;
  EXPECT_TRUE(fs_.GetAccess(file, &mode));
  EXPECT_EQ(mode, kAll);
  EXPECT_EQ(fs_.GetWriteTime(file), 1234u);

  // Searches only on directories.
  EXPECT_EQ(fs_.OpenSearch(file, nullptr), nullptr);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::BadParameter);
  Tolm::Search* search = fs_.OpenSearch(dir, "*");
  ASSERT_NE(search, nullptr);
  std::vector<std::string> names;
  for (bool more = search->HasEntry(); more; more = search->Next()) names.push_back(search->GetCurrent().GetText());
  fs_.CloseSearch(search);
  EXPECT_EQ(dev.openSearches, 0);
  EXPECT_EQ(names, (std::vector<std::string>{"mem:dir/file.txt", "mem:dir/fresh.txt", "mem:dir/sub"}));

  // Opening a path object: not a directory; the device-form text opens as by Open.
  EXPECT_EQ(fs_.Open(dir, Read), nullptr);
  Tolm::File* f = fs_.Open(file, Read | Binary);
  ASSERT_NE(f, nullptr);
  char buffer[8] = {};
  uint32_t got = 0;
  EXPECT_TRUE(Tolm::ReadFrom(f, buffer, sizeof(buffer), &got));
  EXPECT_EQ(std::string(buffer, got), "hello");
  fs_.Close(f);

  EXPECT_TRUE(fs_.Delete(fresh));
  EXPECT_FALSE(fs_.Exists(fresh));
}

TEST_F(DeviceTest, BaseOperationsAreUnsupported) {
  BareDevice dev("bare:");
  Tolm::Path p("bare:x");
  uint32_t mode = 5;
  const std::vector<std::pair<const char*, std::function<bool()>>> failing = {
      {"GetAccess", [&] { return dev.GetAccess(p, &mode); }},
      {"SetAccess", [&] { return dev.SetAccess(p, Read); }},
      {"Exists", [&] { return dev.Exists(p); }},
      {"IsDirectory", [&] { return dev.IsDirectory(p); }},
      {"IsFile", [&] { return dev.IsFile(p); }},
      {"CreateFile", [&] { return dev.CreateFile(p); }},
      {"CreateDirectory", [&] { return dev.CreateDirectory(p); }},
      {"GetAccessTime", [&] { return dev.GetAccessTime(p) != Tolm::kInvalidTime; }},
      {"GetCreationTime", [&] { return dev.GetCreationTime(p) != Tolm::kInvalidTime; }},
      {"GetWriteTime", [&] { return dev.GetWriteTime(p) != Tolm::kInvalidTime; }},
      {"Touch", [&] { return dev.Touch(p); }},
      {"Delete", [&] { return dev.Delete(p); }},
      {"Copy", [&] { return dev.Copy(p, p); }},
      {"Move", [&] { return dev.Move(p, p); }},
      {"OpenSearch", [&] { return dev.OpenSearch(p, nullptr) != nullptr; }},
  };
  for (const auto& [name, call] : failing) {
    Tolm::ClearLastError();
    EXPECT_FALSE(call()) << name;
    EXPECT_EQ(Tolm::GetLastError(), Tolm::Unsupported) << name;
  }
  dev.CloseSearch(nullptr);  // does nothing
  EXPECT_STREQ(dev.GetKind(), "Device");
  EXPECT_FALSE(dev.IsAsynch());
  BareDevice asynch("asynch:", Read, "Asynch");
  EXPECT_TRUE(asynch.IsAsynch());
  EXPECT_NE(dev.GetTypeId(), MemDevice("m:").GetTypeId());
}

TEST_F(DeviceTest, CopyAndMoveOnOneDevice) {
  MemDevice dev("mem:");
  ASSERT_TRUE(fs_.RegisterDevice(&dev));
  dev.Put("mem:src/file.txt", "data");
  dev.PutDirectory("mem:into");
  dev.Put("mem:old.txt", "old");

  // A file onto an existing directory lands in it under its own name.
  Tolm::Path src("mem:src/file.txt"), into("mem:into");
  ASSERT_TRUE(fs_.Copy(src, into));
  EXPECT_EQ(dev.lastTransferTarget, "mem:into/file.txt");
  EXPECT_EQ(dev.Data("mem:into/file.txt"), "data");

  // A file onto an existing file replaces it, and no temporary name is left behind.
  const std::vector<std::string> keys = dev.Keys();
  Tolm::Path old("mem:old.txt");
  ASSERT_TRUE(fs_.Copy(src, old));
  EXPECT_EQ(dev.Data("mem:old.txt"), "data");
  EXPECT_EQ(dev.Keys(), keys);

  // A directory onto a missing destination: created, then copied by the device.
  Tolm::Path srcDir("mem:src"), newDir("mem:newdir");
  ASSERT_TRUE(fs_.Copy(srcDir, newDir));
  EXPECT_EQ(dev.Data("mem:newdir/file.txt"), "data");

  struct Case {
    const char* source;
    const char* destination;
    uint32_t error;
  };
  const Case refused[] = {
      {"mem:src", "mem:old.txt", Tolm::BadParameter},        // a directory onto a file
      {"mem:missing", "mem:into", Tolm::NotFound},           // no source
      {"mem:src/file.txt", "mem:SRC/file.txt", Tolm::BadParameter},  // onto itself
  };
  for (const Case& c : refused) {
    Tolm::Path s(c.source), d(c.destination);
    EXPECT_FALSE(fs_.Copy(s, d)) << c.source;
    EXPECT_EQ(Tolm::GetLastError(), c.error) << c.source;
    Tolm::Path s2(c.source), d2(c.destination);
    EXPECT_FALSE(fs_.Move(s2, d2)) << c.source;
  }
  EXPECT_EQ(dev.Data("mem:src/file.txt"), "data");  // still there

  Tolm::Path moved("mem:moved.txt");
  ASSERT_TRUE(fs_.Move(src, moved));
  EXPECT_FALSE(dev.HasKey("mem:src/file.txt"));
  EXPECT_EQ(dev.Data("mem:moved.txt"), "data");
}

// Copying or moving onto an existing file: whichever step of the device fails, the old file is
// there unchanged, the source is where it was, and no temporary name is left.
TEST_F(DeviceTest, FailedCopyOrMoveOntoAFileKeepsIt) {
  struct Case {
    bool move;
    int failTransfer;  // -1: nothing fails
    const char* what;
  };
  const Case cases[] = {
      {false, -1, "copy"},
      {false, 0, "copy: the source cannot be copied"},
      {false, 1, "copy: the old file cannot step aside"},
      {false, 2, "copy: the new file cannot take its name"},
      {true, -1, "move"},
      {true, 0, "move: the source cannot be moved"},
      {true, 1, "move: the old file cannot step aside"},
      {true, 2, "move: the new file cannot take its name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemDevice dev("mem:");
    ASSERT_TRUE(fs_.RegisterDevice(&dev));
    dev.Put("mem:src/file.txt", "data");
    dev.Put("mem:dst/old.txt", "old");
    const std::vector<std::string> keys = dev.Keys();
    dev.failTransfer = c.failTransfer;

    Tolm::Path source("mem:src/file.txt"), destination("mem:dst/old.txt");
    const bool ok = c.move ? fs_.Move(source, destination) : fs_.Copy(source, destination);
    if (c.failTransfer < 0) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(dev.Data("mem:dst/old.txt"), "data");
      EXPECT_EQ(dev.HasKey("mem:src/file.txt"), !c.move);
      EXPECT_EQ(dev.Keys().size(), keys.size() - (c.move ? 1 : 0));
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(Tolm::GetLastError(), Tolm::LowLevelError);
      EXPECT_EQ(dev.Keys(), keys);
      EXPECT_EQ(dev.Data("mem:dst/old.txt"), "old");
      EXPECT_EQ(dev.Data("mem:src/file.txt"), "data");
    }
    fs_.UnregisterDevice(&dev);
  }
}

// Across devices the file is written through the target device under a temporary name: a source
// that fails while it is read leaves the old file whole.
TEST_F(DeviceTest, FailedCopyAcrossDevicesOntoAFileKeepsIt) {
  MemDevice a("a:");
  MemDevice b("b:", kAll, false, '\\');
  ASSERT_TRUE(fs_.RegisterDevice(&a));
  ASSERT_TRUE(fs_.RegisterDevice(&b));
  const std::string big(10000, 'n');
  a.Put("a:f.bin", big);
  b.Put("b:dir/f.bin", "old");
  const std::vector<std::string> keys = b.Keys();

  for (const bool move : {false, true}) {
    SCOPED_TRACE(move ? "move" : "copy");
    a.readsLeft = 1;
    Tolm::Path source("a:f.bin"), destination("b:dir/f.bin");
    EXPECT_FALSE(move ? fs_.Move(source, destination) : fs_.Copy(source, destination));
    EXPECT_EQ(Tolm::GetLastError(), Tolm::LowLevelError);
    EXPECT_EQ(b.Data("b:dir/f.bin"), "old");
    EXPECT_EQ(b.Keys(), keys);
    EXPECT_EQ(a.Data("a:f.bin"), big);
    EXPECT_EQ(a.OpenCount(), 0u);
    EXPECT_EQ(b.OpenCount(), 0u);
  }

  // Into an existing folder as well as onto the file itself, a complete copy replaces it.
  a.readsLeft = -1;
  Tolm::Path source("a:f.bin"), folder("b:dir");
  ASSERT_TRUE(fs_.Copy(source, folder));
  EXPECT_EQ(b.Data("b:dir/f.bin"), big);
  EXPECT_EQ(b.Keys(), keys);
  b.Put("b:dir/f.bin", "old");
  Tolm::Path destination("b:dir/f.bin");
  ASSERT_TRUE(fs_.Move(source, destination));
  EXPECT_EQ(b.Data("b:dir/f.bin"), big);
  EXPECT_EQ(b.Keys(), keys);
  EXPECT_FALSE(a.HasKey("a:f.bin"));
}

TEST_F(DeviceTest, CopyAndMoveAcrossDevices) {
  Recorder rec;
  MemDevice a("a:");
  MemDevice b("b:", kAll, false, '\\');
  ASSERT_TRUE(fs_.RegisterDevice(&a));
  ASSERT_TRUE(fs_.RegisterDevice(&b));
  rec.ListenTo(fs_);

  std::string big(10000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  a.Put("a:f.bin", big);
  a.Put("a:tree/x.txt", "x");
  a.Put("a:tree/sub/y.txt", "y");
  a.PutDirectory("a:tree/empty");
  b.PutDirectory("b:dir");

  Tolm::Path f("a:f.bin"), g("b:g.bin");
  ASSERT_TRUE(fs_.Copy(f, g));
  EXPECT_EQ(b.Data("b:g.bin"), big);
  EXPECT_EQ(rec.Count(Tolm::kEventFileOpened), 0u);  // straight through the devices
  EXPECT_EQ(a.OpenCount(), 0u);
  EXPECT_EQ(b.OpenCount(), 0u);

  Tolm::Path dir("b:dir");
  ASSERT_TRUE(fs_.Copy(f, dir));
  EXPECT_EQ(b.lastOpenText, "b:dir\\f.bin");  // the device's separator joins the name
  EXPECT_EQ(b.Data("b:dir/f.bin"), big);

  Tolm::Path tree("a:tree"), copy("b:copy");
  ASSERT_TRUE(fs_.Copy(tree, copy));
  EXPECT_EQ(b.Data("b:copy/x.txt"), "x");
  EXPECT_EQ(b.Data("b:copy/sub/y.txt"), "y");
  EXPECT_TRUE(b.HasKey("b:copy/empty"));
  EXPECT_EQ(a.openSearches, 0);

  Tolm::Path moved("b:moved");
  ASSERT_TRUE(fs_.Move(tree, moved));
  EXPECT_EQ(b.Data("b:moved/sub/y.txt"), "y");
  EXPECT_FALSE(a.HasKey("a:tree"));
  EXPECT_FALSE(a.HasKey("a:tree/sub/y.txt"));

  // A failing read ends the copy and fails it; the source stays for a move.
  a.readsLeft = 1;
  Tolm::Path f2("a:f.bin"), h("b:h.bin");
  EXPECT_FALSE(fs_.Move(f2, h));
  EXPECT_EQ(Tolm::GetLastError(), Tolm::LowLevelError);
  EXPECT_TRUE(a.HasKey("a:f.bin"));
  EXPECT_EQ(a.OpenCount(), 0u);
  EXPECT_EQ(b.OpenCount(), 0u);
}

TEST_F(DeviceTest, CopyFileThroughOpenAndClose) {
  Recorder rec;
  MemDevice dev("mem:");
  ASSERT_TRUE(fs_.RegisterDevice(&dev));
  rec.ListenTo(fs_);
  std::string big(10000, 'q');
  big[4095] = 'a';
  big[9999] = 'z';
  dev.Put("mem:src.bin", big);

  ASSERT_TRUE(fs_.CopyFile("mem:src.bin", "mem:dst.bin"));
  EXPECT_EQ(dev.Data("mem:dst.bin"), big);
  EXPECT_EQ(rec.Count(Tolm::kEventFileOpened), 2u);
  EXPECT_EQ(rec.Count(Tolm::kEventFileClosed), 2u);
  EXPECT_EQ(dev.GetBytesRead(), 10000u);  // the files' counts joined the device's on Close
  EXPECT_EQ(dev.GetBytesWritten(), 10000u);
  EXPECT_EQ(dev.OpenCount(), 0u);

  // An empty source gives an empty copy.
  dev.Put("mem:empty", "");
  ASSERT_TRUE(fs_.CopyFile("mem:empty", "mem:empty2"));
  EXPECT_TRUE(dev.HasKey("mem:empty2"));

  EXPECT_FALSE(fs_.CopyFile("mem:missing", "mem:x"));
  EXPECT_FALSE(dev.HasKey("mem:x"));

  // A read that fails in the middle ends the copy instead of repeating it.
  dev.readsLeft = 1;
  EXPECT_FALSE(fs_.CopyFile("mem:src.bin", "mem:cut.bin"));
  EXPECT_EQ(Tolm::GetLastError(), Tolm::LowLevelError);
  EXPECT_EQ(dev.Data("mem:cut.bin").size(), 4096u);
  EXPECT_EQ(dev.OpenCount(), 0u);
}

TEST_F(DeviceTest, ReadFromAndWriteTo) {
  MemDevice dev("mem:");
  ASSERT_TRUE(fs_.RegisterDevice(&dev));
  Tolm::File* w = fs_.Open("mem:f", Write | Create);
  ASSERT_NE(w, nullptr);
  char buffer[4] = {'a', 'b', 'c', 'd'};
  uint32_t count = 9;

  EXPECT_FALSE(Tolm::ReadFrom(w, buffer, 4, &count));  // opened without R
  EXPECT_EQ(Tolm::GetLastError(), Tolm::Unsupported);
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(Tolm::WriteTo(w, nullptr, 4, &count));
  EXPECT_EQ(Tolm::GetLastError(), Tolm::BadParameter);
  EXPECT_TRUE(Tolm::WriteTo(w, nullptr, 0, &count));
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(Tolm::WriteTo(nullptr, buffer, 4, &count));

  dev.ReportError(Tolm::DeviceFull, w);
  ASSERT_TRUE(Tolm::WriteTo(w, buffer, 4, &count));
  ASSERT_TRUE(Tolm::WriteTo(w, buffer, 2, &count));
  EXPECT_EQ(w->GetBytesWritten(), 6u);
  EXPECT_EQ(dev.GetDeviceError(), 0u);  // success clears the device's error
  fs_.Close(w);
  EXPECT_EQ(dev.Data("mem:f"), "abcdab");
}

TEST_F(DeviceTest, StreamsAndFileHolder) {
  // Streams and holders go through the published manager.
  Tolm::FileSystem* fs = Tolm::GetFileSystem();
  ASSERT_NE(fs, nullptr);
  Recorder rec;
  MemDevice dev("mem:");
  ASSERT_TRUE(fs->RegisterDevice(&dev));
  rec.ListenTo(*fs);

  std::string expected;
  {
    Tolm::FileOutputStream out("mem:out.txt", 16);
    ASSERT_TRUE(out.IsOpen());
    EXPECT_EQ(dev.lastMode, Write | Create);  // the constructor's mode; a missing file offers no B
    for (int i = 0; i < 20; ++i) {
      const std::string piece = "line " + std::to_string(i) + "\n";
      ASSERT_TRUE(out.Write(piece.data(), static_cast<uint32_t>(piece.size())));
      expected += piece;
    }
    uint64_t position = 0;
    EXPECT_FALSE(out.GetPosition(&position));  // opened without O
    EXPECT_EQ(Tolm::GetLastError(), Tolm::Unsupported);
  }  // flushed and closed here
  EXPECT_EQ(dev.Data("mem:out.txt"), expected);
  EXPECT_EQ(rec.Count(Tolm::kEventFileClosed), 1u);

  {
    Tolm::FileInputStream in(8);
    ASSERT_TRUE(in.Open("mem:out.txt", Read | RandomAccess));
    EXPECT_EQ(dev.lastMode, Read | RandomAccess | Binary);  // the device offers B
    char head[10];
    ASSERT_EQ(in.Read(head, sizeof(head)), 10u);
    uint64_t position = 0;
    ASSERT_TRUE(in.GetPosition(&position));
    EXPECT_EQ(position, 10u);  // the file is at 16, six bytes still buffered
    std::string rest(expected.size(), '\0');
    EXPECT_EQ(in.Read(rest.data(), static_cast<uint32_t>(rest.size())), expected.size() - 10);
    EXPECT_EQ(std::string(head, 10) + rest.substr(0, expected.size() - 10), expected);
    EXPECT_TRUE(in.Open(nullptr));  // only detaches
    EXPECT_FALSE(in.IsOpen());
  }

  {
    // A missing file opened for writing gets C; the output position counts buffered bytes.
    Tolm::FileOutputStream out(64);
    ASSERT_TRUE(out.Open("mem:new.txt", Write | RandomAccess));
    EXPECT_TRUE(dev.lastMode & Create);
    ASSERT_TRUE(out.Write("12345", 5));
    uint64_t position = 0;
    ASSERT_TRUE(out.GetPosition(&position));
    EXPECT_EQ(position, 5u);
  }
  EXPECT_EQ(dev.Data("mem:new.txt"), "12345");

  // The holder closes what it owns before it opens the next file.
  rec.events.clear();
  {
    Tolm::FileHolder holder;
    ASSERT_TRUE(holder.Reopen("mem:out.txt", Read));
    Tolm::File* first = holder.GetFile();
    ASSERT_TRUE(holder.Reopen("mem:new.txt", Read));
    ASSERT_EQ(rec.Count(Tolm::kEventFileClosed), 1u);
    EXPECT_EQ(rec.events[1].data, first);
    EXPECT_FALSE(holder.Reopen("mem:missing", Read));
    EXPECT_EQ(rec.Count(Tolm::kEventFileClosed), 2u);
    EXPECT_EQ(holder.GetFile(), nullptr);
  }
  EXPECT_EQ(dev.OpenCount(), 0u);
  for (uint32_t k = 0; k < Tolm::kEventKindCount; ++k) fs->RemoveListener(k, &Recorder::Record);
  fs->UnregisterDevice(&dev);
}

TEST_F(DeviceTest, ConfinedPathsStayInsideTheirAlias) {
  MemDevice dev("mem:");
  ASSERT_TRUE(fs_.RegisterDevice(&dev));
  Tolm::Alias save("save:=mem:/saves/");
  ASSERT_TRUE(fs_.RegisterAlias(&save));
  dev.PutDirectory("mem:/saves/slot");

  Tolm::Path p;
  ASSERT_TRUE(p.SetConfined("save:", "slot/../slot/./a.sav"));
  ASSERT_TRUE(fs_.CreateFile(p));
  EXPECT_STREQ(p.GetNativeText(), "mem:/saves/slot/a.sav");

  for (const char* outside : {"../escape", "slot/../../escape", "/etc/x", "mem:x", "save:x"}) {
    Tolm::Path q("save:kept");
    EXPECT_FALSE(q.SetConfined("save:", outside)) << outside;
    EXPECT_EQ(Tolm::GetLastError(), Tolm::AccessDenied) << outside;
    EXPECT_STREQ(q.GetText(), "save:kept");
  }
}

TEST_F(DeviceTest, NamesAndModeText) {
  BareDevice dev("first:");
  EXPECT_EQ(dev.GetNameCount(), 1u);
  EXPECT_STREQ(dev.GetNameArgument(), "first:");
  ASSERT_TRUE(dev.AddName("Second\\Dir"));
  uint32_t length = 0;
  EXPECT_TRUE(dev.MatchName("second/dir/x", &length));
  EXPECT_EQ(length, 10u);
  EXPECT_FALSE(dev.MatchName("", &length));
  EXPECT_TRUE(dev.RemoveName("FIRST:xyz", 6));
  EXPECT_FALSE(dev.RemoveName("first:", 6));
  EXPECT_EQ(Tolm::GetLastError(), Tolm::NotFound);
  EXPECT_STREQ(dev.GetName(0), "Second\\Dir");
  EXPECT_EQ(dev.GetName(1), nullptr);

  // 1,024 bytes of names: 103 names of 9 characters and a NUL need 1,030.
  ASSERT_TRUE(dev.SetNames("a:\0b:\0"));
  EXPECT_EQ(dev.GetNameCount(), 2u);
  std::string list;
  for (int i = 0; i < 103; ++i) list += "name" + std::to_string(10000 + i) + std::string(1, '\0');
  EXPECT_FALSE(dev.SetNames(list.c_str()));
  EXPECT_EQ(Tolm::GetLastError(), Tolm::Overflow);
  EXPECT_EQ(dev.GetNameCount(), 2u);  // unchanged
  int added = 0;
  while (dev.AddName("abcdefghi")) ++added;
  EXPECT_EQ(added, (1024 - 6) / 10);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::Overflow);

  struct Case {
    uint32_t mode;
    const char* text;
  };
  const Case modes[] = {{0, ""}, {Read | Binary, "RB"}, {0xFF, "RWCBAOSD"}, {Write | Create | Tolm::OpenMode::Shared, "WCS"}};
  for (const Case& c : modes) {
    char text[9];
    EXPECT_EQ(Tolm::FormatOpenMode(c.mode, text), std::strlen(c.text));
    EXPECT_STREQ(text, c.text);
  }
}

TEST_F(DeviceTest, LookUpsStaySoundWhileAliasesChange) {
  BareDevice dev("mem:");
  ASSERT_TRUE(fs_.RegisterDevice(&dev));
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t)
    readers.emplace_back([&] {
      while (!stop.load()) {
        char out[64];
        if (fs_.ExpandAliases("game:x", out, sizeof(out))) {
          if (std::strcmp(out, "mem:a/x") != 0 && std::strcmp(out, "game:x") != 0) ++bad;
        }
        uint32_t prefix = 0;
        Tolm::Device* d = fs_.FindDeviceForText("game:x", Read, &prefix);
        if (d && d != &dev) ++bad;
      }
    });
  for (int i = 0; i < 2000; ++i) {
    Tolm::Alias a("game:=mem:a/");
    ASSERT_TRUE(fs_.RegisterAlias(&a));
    ASSERT_TRUE(fs_.UnregisterAlias(&a));
  }
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST(DeviceManagerStartUp, PublishedWhileTheRuntimeIsUp) {
  ASSERT_FALSE(Tolm::IsStarted());
  EXPECT_EQ(Tolm::GetFileSystem(), nullptr);
  Tolm::StartUp();
  Tolm::FileSystem* fs = Tolm::GetFileSystem();
  ASSERT_NE(fs, nullptr);
  EXPECT_EQ(fs->GetListenerListCount(), 7u);
  EXPECT_EQ(fs->GetChangeCounter() & 0x80000000u, 0u);
  Tolm::Shutdown();
  EXPECT_EQ(Tolm::GetFileSystem(), nullptr);
}

}  // namespace DeviceTestFile
