#include "engine/logic/EventListener.h"
#include "engine/managed/saves/SaveLoadManager.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/managed/ClassRegistration.h"
#include "engine/managed/ObjectManager.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/threads/Sync.h"
#include "system/handles/HandleManager.h"
#include "tests/engine/RecordStreamSupport.h"

namespace SaveLoadQueueTestFile {

// Files in memory, keyed by "root:folder/name"; a missing file fails the load with error 0.
using FileMap = std::map<std::string, std::vector<uint8_t>>;

class MemoryDevice : public SaveActionDevice {
 public:
  explicit MemoryDevice(FileMap& store) : files(store) {}
  void PushRequestAction(IORequest& request, std::vector<SaveLoadAction>& stack) override {
    stack.push_back({SaveLoadStatus_Unprocessed, request.GetActionType(), 0});
  }
  void ProcessAction(SaveLoadAction& action, IORequest& request) override {
    ++processed;
    const std::string key = request.saveRoot + ":" + request.saveDirectory + "/" + request.filename;
    switch (action.action) {
      case SaveLoadActionType_Save:
        if (failWrites) {
          action.status = SaveLoadStatus_Failed;
          action.parameter = SaveLoadError_InsufficientSpace;
          return;
        }
        files[key] = static_cast<SaveRequest&>(request).buffer;
        action.status = SaveLoadStatus_Success;
        return;
      case SaveLoadActionType_Load: {
        auto found = files.find(key);
        if (found == files.end()) {
          action.status = SaveLoadStatus_Failed;
          return;
        }
        static_cast<LoadRequest&>(request).loadedBuffer = found->second;
        action.status = SaveLoadStatus_Success;
        return;
      }
      case SaveLoadActionType_QueryExists:
        action.status = files.count(key) ? SaveLoadStatus_Success : SaveLoadStatus_Failed;
        return;
      case SaveLoadActionType_Delete:
        action.status = files.erase(key) ? SaveLoadStatus_Success : SaveLoadStatus_Failed;
        return;
      default:
        return;  // a pick from a list is never answered here
    }
  }
  FileMap& files;
  bool failWrites = false;
  int processed = 0;
};

// Encodes an object as its class id; a gate, when armed, holds the encoder until opened.
class TestCodec : public SaveGameCodec {
 public:
  explicit TestCodec(Tolm::Event* gate = nullptr) : m_gate(gate) {}
  bool Write(const Object* object, void** data, size_t* size) override {
    if (m_gate) m_gate->Wait(Tolm::kInfinite);
    if (!object) return false;
    const uint32_t id = object->GetClassID();
    auto* out = static_cast<uint8_t*>(Tolm::MemAlloc(4));
    if (!out) return false;
    out[0] = uint8_t(id >> 24), out[1] = uint8_t(id >> 16), out[2] = uint8_t(id >> 8), out[3] = uint8_t(id);
    *data = out;
    *size = 4;
    return true;
  }
  Object* Read(uint32_t, const void* data, size_t size) override {
    if (size != 4 || static_cast<const uint8_t*>(data)[0] != 0xBB) return nullptr;  // ManagedObject's id only
    return new ManagedObject();
  }

 private:
  Tolm::Event* m_gate;
};

template <typename T>
T* New() {
  return static_cast<T*>(ClassDetail::CreateObject<T>(0, nullptr));
}

struct EventLog {
  std::vector<std::pair<bool, uint32_t>> entries;  // (start, class id of the request)
};

// Logs one kind of request event with the request's class.
template <typename E, bool kStart>
class LogEventFunctor final : public EventClassFunctor<E::kClassId> {
 public:
  explicit LogEventFunctor(EventLog& log) : m_log(log) {}
  void Invoke(Event* event) override {
    m_log.entries.push_back({kStart, static_cast<E*>(event)->request.Get()->GetClassID()});
  }

 private:
  EventLog& m_log;
};

class SaveLoadQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto owned = std::make_unique<MemoryDevice>(files);
    device = owned.get();
    queue = std::make_unique<SaveLoadManager>(std::move(owned));
    listener.AddHandler(&onStart);
    listener.AddHandler(&onFinish);
    listener.Subscribe(&queue->GetChannel());
  }
  void TearDown() override {
    queue.reset();
    HandleManager::Instance().ProcessDestructionQueue();
  }

  template <typename T>
  TypedSharedPtr<T> Submit(T* request) {
    TypedSharedPtr<T> keep;
    keep.FromObject(request);
    EXPECT_TRUE(queue->Submit(request));
    return keep;
  }
  // Frames until the request has finished (at most 20), waiting for the thread, never sleeping.
  int RunUntilDone(IORequest* request) {
    for (int frame = 1; frame <= 20; ++frame) {
      EXPECT_TRUE(queue->WaitForSerialization(5000));
      queue->Update();
      if (request->GetStatus() == SaveLoadStatus_Success || request->GetStatus() == SaveLoadStatus_Failed)
        return frame;
    }
    return -1;
  }

  ObjectManager objects;
  ThreadContext::Scope mainThread{ThreadContext::kFullAccess};
  FileMap files;
  MemoryDevice* device = nullptr;
  std::unique_ptr<SaveLoadManager> queue;
  EventLog events;
  LogEventFunctor<StartSaveLoadRequestEvent, true> onStart{events};
  LogEventFunctor<FinishSaveLoadRequestEvent, false> onFinish{events};
  EventListener listener;
};

TEST(SaveRequestTest, DefaultsProfileFileAndActions) {
  ObjectManager objects;
  SaveRequest* save = New<SaveRequest>();
  EXPECT_EQ(save->GetSaveRoot(), "save");
  EXPECT_EQ(save->GetSaveDirectory(), "saves");
  EXPECT_EQ(save->GetFilename(), "DEFAULT.SAV");
  EXPECT_TRUE(save->IsWriteRequest());
  EXPECT_EQ(save->sizeLimit, 512000u);
  save->SetLargeSizeLimit();
  EXPECT_EQ(save->sizeLimit, 0x300000u);
  save->SetProfileFile(true);
  EXPECT_EQ(save->GetFilename(), "OPTIONS.DAT");
  EXPECT_EQ(save->useProfile, 1);
  save->SetProfileFile(false);
  EXPECT_EQ(save->GetFilename(), "DEFAULT.SAV");

  // Without a codec only the file action runs; with one, Serialize comes first.
  std::vector<SaveLoadAction> stack;
  EXPECT_FALSE(save->AddEarlierActions(stack));
  EXPECT_TRUE(stack.empty());
  save->codec = std::make_unique<TestCodec>();
  EXPECT_TRUE(save->AddEarlierActions(stack));
  ASSERT_EQ(stack.size(), 1u);
  EXPECT_EQ(stack[0].action, SaveLoadActionType_Serialize);

  ExistsRequest* exists = New<ExistsRequest>();
  EXPECT_FALSE(exists->Exists());
  EXPECT_FALSE(exists->IsWriteRequest());

  // A load without data produces nothing and reports false.
  LoadRequest* load = New<LoadRequest>();
  load->codec = std::make_unique<TestCodec>();
  EXPECT_FALSE(load->Serialize());
  EXPECT_EQ(load->loadedObject, nullptr);

  // A clone copies the file naming and the buffer, not the codec.
  save->buffer = {1, 2, 3};
  save->filename = "OTHER.SAV";
  auto* copy = static_cast<SaveRequest*>(save->Clone(nullptr));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->filename, "OTHER.SAV");
  EXPECT_EQ(copy->buffer, save->buffer);
  EXPECT_EQ(copy->codec, nullptr);
  for (ManagedObject* o : {static_cast<ManagedObject*>(save), static_cast<ManagedObject*>(exists),
                           static_cast<ManagedObject*>(load), static_cast<ManagedObject*>(copy)})
    DestroyManagedObject(o);
}

TEST(SaveRequestTest, CompletionCallbacksRunInOrderAfterTheStatusIsSettled) {
  ObjectManager objects;
  struct Seen {
    std::vector<std::pair<int, uint32_t>> calls;
  } seen;
  auto first = [](void* r, IORequest& q) { static_cast<Seen*>(r)->calls.push_back({1, q.status}); };
  auto second = [](void* r, IORequest& q) { static_cast<Seen*>(r)->calls.push_back({2, q.status}); };
  DeleteRequest* request = New<DeleteRequest>();
  request->AddCompletionCallback({first, &seen});
  request->AddCompletionCallback({second, &seen});
  request->AddCompletionCallback({first, &seen});  // once only
  const struct {
    uint32_t before, after;
  } cases[] = {{SaveLoadStatus_Unprocessed, SaveLoadStatus_Success},
               {SaveLoadStatus_Pending, SaveLoadStatus_Success},
               {SaveLoadStatus_Reset, SaveLoadStatus_Success},
               {SaveLoadStatus_Failed, SaveLoadStatus_Failed}};
  for (const auto& c : cases) {
    seen.calls.clear();
    request->status = c.before;
    request->RunCompletionCallbacks();
    ASSERT_EQ(seen.calls.size(), 2u);
    EXPECT_EQ(seen.calls[0], std::make_pair(1, c.after));
    EXPECT_EQ(seen.calls[1], std::make_pair(2, c.after));
  }
  request->RemoveCompletionCallback({first, &seen});
  seen.calls.clear();
  request->RunCompletionCallbacks();
  EXPECT_EQ(seen.calls.size(), 1u);
  DestroyManagedObject(request);
}

// The request part as streams carry it: status, three strings, the profile byte, then each
// class's own fields.
RecordStream::Bytes RequestPart(uint32_t status, const std::string& directory, const std::string& file) {
  RecordStream::Bytes b;
  RecordStream::U32(b, status);
  RecordStream::Text(b, directory);
  RecordStream::Text(b, file);
  RecordStream::Text(b, "common_save");
  RecordStream::U8(b, 1);
  return b;
}

TEST(SaveRequestTest, RequestsReadTheirFieldsFromAStream) {
  ObjectManager objects;
  StreamTest::ItemSource items;
  RecordStream::Bytes bytes = RequestPart(SaveLoadStatus_Success, "replays", "A.REP");
  RecordStream::U32(bytes, 3);
  for (uint8_t b : {7, 8, 9}) RecordStream::U8(bytes, b);
  RecordStream::U32(bytes, 0x300000);
  RecordStream::U32(bytes, 2);
  SaveRequest* save = New<SaveRequest>();
  ASSERT_TRUE(RecordStream::ReadWith(items, bytes, [&](BufferedReader& r) { return save->SerializeProperties(r); }));
  EXPECT_EQ(save->status, SaveLoadStatus_Success);
  EXPECT_EQ(save->saveDirectory, "replays");
  EXPECT_EQ(save->filename, "A.REP");
  EXPECT_EQ(save->saveRoot, "common_save");
  EXPECT_EQ(save->useProfile, 1);
  EXPECT_EQ(save->buffer, (std::vector<uint8_t>{7, 8, 9}));
  EXPECT_EQ(save->sizeLimit, 0x300000u);
  EXPECT_EQ(save->count, 2u);
  // Every shorter stream is refused, and so are a status out of range and a byte count beyond the
  // stream.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    const RecordStream::Bytes part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_FALSE(RecordStream::ReadWith(items, part, [&](BufferedReader& r) { return save->SerializeProperties(r); }))
        << cut;
  }
  RecordStream::Bytes badStatus = bytes;
  badStatus[0] = 9;
  EXPECT_FALSE(RecordStream::ReadWith(items, badStatus, [&](BufferedReader& r) { return save->SerializeProperties(r); }));
  RecordStream::Bytes hugeBuffer = RequestPart(0, "saves", "B.SAV");
  RecordStream::U32(hugeBuffer, 0xFFFFFFF0u);
  EXPECT_FALSE(RecordStream::ReadWith(items, hugeBuffer, [&](BufferedReader& r) { return save->SerializeProperties(r); }));

  RecordStream::Bytes list = RequestPart(0, "replays", "");
  RecordStream::Text(list, "REP");
  RecordStream::U32(list, 25);
  EnumerateRequest* enumerate = New<EnumerateRequest>();
  ASSERT_TRUE(RecordStream::ReadWith(items, list, [&](BufferedReader& r) { return enumerate->SerializeProperties(r); }));
  EXPECT_EQ(enumerate->extension, "REP");
  EXPECT_EQ(enumerate->limit, 25u);
  EXPECT_EQ(enumerate->filename, "");

  RecordStream::Bytes loadBytes = RequestPart(0, "saves", "OPTIONS.DAT");
  RecordStream::U32(loadBytes, 0);
  RecordStream::U8(loadBytes, 1);
  RecordStream::U8(loadBytes, 0);
  LoadRequest* load = New<LoadRequest>();
  ASSERT_TRUE(RecordStream::ReadWith(items, loadBytes, [&](BufferedReader& r) { return load->SerializeProperties(r); }));
  EXPECT_TRUE(load->loadedBuffer.empty());
  EXPECT_EQ(load->createObject, 1);

  // The events name their request by id; an id of an object of another class is refused.
  // Owning references give the ids; the last one going destroys the object.
  TypedSharedPtr<IORequest> saveRef;
  saveRef.FromObject(save);
  SharedPtr otherRef;
  otherRef.FromObject(New<ManagedObject>());
  const uint32_t saveId = save->GetObjectID();
  const uint32_t otherId = static_cast<ManagedObject*>(otherRef.Get())->GetObjectID();
  FinishSaveLoadRequestEvent event;
  RecordStream::Bytes id;
  RecordStream::U32(id, saveId);
  ASSERT_TRUE(RecordStream::ReadWith(items, id, [&](BufferedReader& r) { return event.SerializeProperties(r); }));
  EXPECT_EQ(event.request.Get(), save);
  id.clear();
  RecordStream::U32(id, otherId);
  EXPECT_FALSE(RecordStream::ReadWith(items, id, [&](BufferedReader& r) { return event.SerializeProperties(r); }));
  EXPECT_EQ(event.request.Get(), save);  // left as it was
  event.request.Reset();
  saveRef.Reset();
  otherRef.Reset();
  HandleManager::Instance().ProcessDestructionQueue();
  DestroyManagedObject(enumerate);
  DestroyManagedObject(load);
}

// Thirteen switches under their ids, read as bytes and copied by a clone.
TEST(SaveRequestTest, FilterOptionsKeepAndCopyTheirThirteenSwitches) {
  const ClassDescriptor* d = SaveFilterOptions::GetStaticDescriptor();
  const uint32_t ids[] = {0x9F1314F9u, 0x5E9CBF83u, 0x142545DCu, 0x2FAE4283u, 0xD3D9038Au, 0xD675EA66u, 0x751A3276u,
                          0x5C5142C9u, 0xC70E0AD3u, 0x30CD958Fu, 0x8B71E2E2u, 0xF0BE3E01u, 0x3F15233Eu};
  ASSERT_EQ(d->propertyCount, 13u);
  SaveFilterOptions options;
  for (uint32_t i = 0; i < 13; ++i) {
    EXPECT_EQ(d->properties[i].id, ids[i]) << i;
    EXPECT_EQ(LayoutWord::GetOffset(d->properties[i].layout), static_cast<uint32_t>(
        reinterpret_cast<const uint8_t*>(&options.flags[i]) - reinterpret_cast<const uint8_t*>(&options))) << i;
  }
  StreamTest::ItemSource items;
  RecordStream::Bytes bytes;
  for (uint8_t b : {1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}) RecordStream::U8(bytes, b);
  ASSERT_TRUE(RecordStream::ReadWith(items, bytes, [&](BufferedReader& r) { return options.SerializeProperties(r); }));
  bytes.pop_back();
  SaveFilterOptions shortRead;
  EXPECT_FALSE(RecordStream::ReadWith(items, bytes, [&](BufferedReader& r) { return shortRead.SerializeProperties(r); }));
  auto* copy = static_cast<SaveFilterOptions*>(options.Clone(nullptr));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(copy->flags, copy->flags + 13),
            (std::vector<uint8_t>{1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  Tolm::Delete(copy);
}

// Damaged request streams are refused or read, never read past their end.
TEST(SaveRequestTest, SeededMutationsOfARequestStream) {
  ObjectManager objects;
  StreamTest::ItemSource items;
  RecordStream::Bytes bytes = RequestPart(SaveLoadStatus_Failed, "saves", "DEFAULT.SAV");
  RecordStream::U32(bytes, 4);
  for (uint8_t b : {1, 2, 3, 4}) RecordStream::U8(bytes, b);
  RecordStream::U32(bytes, 512000);
  RecordStream::U32(bytes, 1);
  std::mt19937 rng(20261217);
  for (int round = 0; round < 2000; ++round) {
    RecordStream::Bytes damaged = bytes;
    const int flips = 1 + static_cast<int>(rng() % 4);
    for (int f = 0; f < flips; ++f) damaged[rng() % damaged.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
    if (rng() % 4 == 0) damaged.resize(rng() % damaged.size());
    SaveRequest* save = New<SaveRequest>();
    if (RecordStream::ReadWith(items, damaged, [&](BufferedReader& r) { return save->SerializeProperties(r); })) {
      EXPECT_LE(save->buffer.size(), damaged.size());
      EXPECT_LE(save->status, static_cast<uint32_t>(SaveLoadStatus_Reset));
    }
    DestroyManagedObject(save);
  }
}

TEST_F(SaveLoadQueueTest, SaveEncodesOnTheThreadThenWritesAndAnnouncesOnlyTheFileAction) {
  ManagedObject* payload = ManagedObject::Create(0, nullptr);
  SaveRequest* save = New<SaveRequest>();
  save->codec = std::make_unique<TestCodec>();
  save->objectToEncode = payload;
  auto keep = Submit(save);
  EXPECT_EQ(queue->GetCurrentRequest(), nullptr);  // not before the next update
  queue->Update();
  ASSERT_EQ(queue->GetCurrentRequest(), save);
  EXPECT_TRUE(events.entries.empty());  // encoding first: no start event yet
  EXPECT_GT(RunUntilDone(save), 0);
  EXPECT_EQ(save->GetStatus(), SaveLoadStatus_Success);
  EXPECT_EQ(save->GetError(), 0u);
  const std::vector<uint8_t> expected = {0xBB, 0x96, 0x60, 0x7D};
  EXPECT_EQ(device->files["save:saves/DEFAULT.SAV"], expected);
  const std::vector<std::pair<bool, uint32_t>> order = {{true, SaveRequest::kClassId},
                                                        {false, SaveRequest::kClassId}};
  EXPECT_EQ(events.entries, order);
  EXPECT_TRUE(queue->IsIdle());
  DestroyManagedObject(payload);
}

TEST_F(SaveLoadQueueTest, RequestsRunOneAfterTheOtherInSubmissionOrder) {
  device->files["save:saves/DEFAULT.SAV"] = {0xBB, 0, 0, 0};
  ExistsRequest* exists = New<ExistsRequest>();
  DeleteRequest* remove = New<DeleteRequest>();
  auto a = Submit(exists);
  auto b = Submit(remove);
  queue->Update();  // starts the query
  EXPECT_EQ(queue->GetCurrentRequest(), exists);
  queue->Update();  // processes it
  queue->Update();  // completes it and starts the delete
  EXPECT_TRUE(exists->Exists());
  EXPECT_EQ(queue->GetCurrentRequest(), remove);
  EXPECT_EQ(remove->GetStatus(), SaveLoadStatus_Unprocessed);
  EXPECT_GT(RunUntilDone(remove), 0);
  EXPECT_EQ(remove->GetStatus(), SaveLoadStatus_Success);
  EXPECT_TRUE(device->files.empty());
}

TEST_F(SaveLoadQueueTest, LoadDecodesAndAMissingFileFailsWithoutWakingTheThread) {
  device->files["save:saves/DEFAULT.SAV"] = {0xBB, 0x96, 0x60, 0x7D};
  LoadRequest* load = New<LoadRequest>();
  load->codec = std::make_unique<TestCodec>();
  auto keep = Submit(load);
  EXPECT_GT(RunUntilDone(load), 0);
  EXPECT_EQ(load->GetStatus(), SaveLoadStatus_Success);
  ASSERT_NE(load->loadedObject, nullptr);
  EXPECT_EQ(load->loadedObject->GetClassID(), ManagedObject::kClassId);

  // Damaged data: the file reads, the decode refuses it, the request fails.
  device->files["save:saves/DEFAULT.SAV"] = {0x00, 0x96, 0x60, 0x7D};
  LoadRequest* damaged = New<LoadRequest>();
  damaged->codec = std::make_unique<TestCodec>();
  auto keepDamaged = Submit(damaged);
  EXPECT_GT(RunUntilDone(damaged), 0);
  EXPECT_EQ(damaged->GetStatus(), SaveLoadStatus_Failed);
  EXPECT_EQ(damaged->loadedObject, nullptr);

  device->files.clear();
  LoadRequest* missing = New<LoadRequest>();
  missing->codec = std::make_unique<TestCodec>();
  auto keepMissing = Submit(missing);
  queue->Update();  // start: the Load action begins
  queue->Update();  // the Load action fails
  ASSERT_TRUE(queue->HasActions());
  EXPECT_EQ(queue->GetTopAction()->status, SaveLoadStatus_Failed);
  queue->Update();  // the Serialize action fails with it, the request ends
  EXPECT_EQ(missing->GetStatus(), SaveLoadStatus_Failed);
  EXPECT_EQ(missing->GetError(), 0u);
  EXPECT_EQ(missing->loadedObject, nullptr);
  EXPECT_TRUE(queue->IsIdle());
}

TEST_F(SaveLoadQueueTest, FailedWriteRunsDownTheStackWithItsError) {
  device->failWrites = true;
  ManagedObject* payload = ManagedObject::Create(0, nullptr);
  SaveRequest* save = New<SaveRequest>();
  save->codec = std::make_unique<TestCodec>();
  save->objectToEncode = payload;
  auto keep = Submit(save);
  EXPECT_GT(RunUntilDone(save), 0);
  EXPECT_EQ(save->GetStatus(), SaveLoadStatus_Failed);
  EXPECT_EQ(save->GetError(), static_cast<uint32_t>(SaveLoadError_InsufficientSpace));
  EXPECT_TRUE(device->files.empty());
  DestroyManagedObject(payload);
}

TEST_F(SaveLoadQueueTest, PickFromListFailsAtOnceAndDoesNotHoldUpTheQueue) {
  PickFromListRequest* pick = New<PickFromListRequest>();
  ExistsRequest* exists = New<ExistsRequest>();
  auto a = Submit(pick);
  auto b = Submit(exists);
  EXPECT_GT(RunUntilDone(pick), 0);
  EXPECT_EQ(pick->GetStatus(), SaveLoadStatus_Failed);
  EXPECT_EQ(pick->GetError(), static_cast<uint32_t>(SaveLoadError_Cancelled));
  EXPECT_GT(RunUntilDone(exists), 0);
  EXPECT_FALSE(exists->Exists());
}

TEST_F(SaveLoadQueueTest, CancelDropsWaitingRequestsAndFailsTheCurrentOne) {
  int called = 0;
  auto count = [](void* r, IORequest&) { ++*static_cast<int*>(r); };
  ExistsRequest* first = New<ExistsRequest>();
  ExistsRequest* second = New<ExistsRequest>();
  first->AddCompletionCallback({count, &called});
  second->AddCompletionCallback({count, &called});
  // Idle: only the ring is emptied.
  auto a = Submit(first);
  queue->Cancel();
  EXPECT_EQ(queue->GetWaitingCount(), 0u);
  queue->Update();
  EXPECT_TRUE(queue->IsIdle());
  EXPECT_EQ(called, 0);

  auto b = Submit(second);
  queue->Update();  // started, its action pending
  queue->Cancel();
  queue->Update();
  EXPECT_EQ(second->GetStatus(), SaveLoadStatus_Failed);
  EXPECT_EQ(second->GetError(), static_cast<uint32_t>(SaveLoadError_Cancelled));
  EXPECT_EQ(called, 1);
  EXPECT_EQ(device->processed, 0);
}

TEST_F(SaveLoadQueueTest, CancelWhileEncodingWaitsForTheThreadAndFailsTheSave) {
  Tolm::Event gate(false, false);
  ManagedObject* payload = ManagedObject::Create(0, nullptr);
  SaveRequest* save = New<SaveRequest>();
  save->codec = std::make_unique<TestCodec>(&gate);
  save->objectToEncode = payload;
  ExistsRequest* next = New<ExistsRequest>();
  auto a = Submit(save);
  queue->Update();  // the thread now encodes, held by the gate
  queue->Cancel();
  auto b = Submit(next);  // submitted after the cancel: it runs
  for (int i = 0; i < 3; ++i) queue->Update();
  // The thread still holds the request: it is neither failed nor released.
  EXPECT_EQ(queue->GetCurrentRequest(), save);
  EXPECT_EQ(save->GetStatus(), SaveLoadStatus_Unprocessed);
  gate.Set();
  EXPECT_GT(RunUntilDone(save), 0);
  EXPECT_EQ(save->GetStatus(), SaveLoadStatus_Failed);
  EXPECT_EQ(save->GetError(), static_cast<uint32_t>(SaveLoadError_Cancelled));
  EXPECT_TRUE(device->files.empty());  // the encoded save was never written
  // The thread's late result landed nowhere else: the next request runs normally.
  EXPECT_GT(RunUntilDone(next), 0);
  EXPECT_EQ(next->GetStatus(), SaveLoadStatus_Failed);  // no file: does not exist
  EXPECT_EQ(next->GetError(), 0u);
  DestroyManagedObject(payload);
  gate.Close();
}

TEST_F(SaveLoadQueueTest, DestructionFinishesWaitingSavesAndDropsTheRest) {
  ManagedObject* payload = ManagedObject::Create(0, nullptr);
  SaveRequest* save = New<SaveRequest>();
  save->codec = std::make_unique<TestCodec>();
  save->objectToEncode = payload;
  PickFromListRequest* pick = New<PickFromListRequest>();
  int called = 0;
  pick->AddCompletionCallback({[](void* r, IORequest&) { ++*static_cast<int*>(r); }, &called});
  auto a = Submit(pick);
  auto b = Submit(save);
  queue.reset();
  EXPECT_EQ(save->GetStatus(), SaveLoadStatus_Success);
  EXPECT_EQ(files.count("save:saves/DEFAULT.SAV"), 1u);
  EXPECT_EQ(called, 0);
  DestroyManagedObject(payload);
}

}  // namespace SaveLoadQueueTestFile
