#pragma once
// Save/load requests: each names a file (root alias, folder, name), carries or receives the data,
// and ends with a status, an error and its completion callbacks. The request queue runs them as a
// short stack of actions; the storage device does the file work, the serialization thread the
// encoding and decoding.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/logic/Event.h"
#include "engine/managed/ManagedObject.h"
#include "engine/managed/saves/SaveGameCodec.h"
#include "engine/managed/saves/SaveLoadTypes.h"
#include "system/handles/Handle.h"

class IORequest;

// Objects made with new (what the codec reads, save-game clones): finalised, then deleted.
struct FinalizeAndDelete {
  void operator()(ManagedObject* object) const {
    if (!object) return;
    object->Finalize();
    delete object;
  }
};
using OwnedObject = std::unique_ptr<ManagedObject, FinalizeAndDelete>;


// A completion callback: invoke(receiver, request), called on the frame thread.
struct RequestCallback {
  void (*invoke)(void* receiver, IORequest& request) = nullptr;
  void* receiver = nullptr;
  friend bool operator==(const RequestCallback&, const RequestCallback&) = default;
};

class IORequest : public ManagedObject {
  GLS_CLASS(IORequest)

  static constexpr const char* kDefaultDirectory = "saves";
  static constexpr const char* kDefaultFile = "DEFAULT.SAV";
  static constexpr const char* kOptionsFile = "OPTIONS.DAT";
  static constexpr const char* kDefaultRoot = "save";

  IORequest();
  ~IORequest() override = default;

  virtual bool IsWriteRequest() const { return false; }
  // Actions that run before / after the request's own action (the stack runs from the top).
  virtual bool AddEarlierActions(std::vector<SaveLoadAction>& /*stack*/) { return false; }
  virtual bool AddLaterActions(std::vector<SaveLoadAction>& /*stack*/) { return false; }
  // The work of the serialization thread (the object-stream Serialize stays reachable beside it).
  using ManagedObject::Serialize;
  virtual bool Serialize() { return false; }
  virtual void ResetStatus() { status = SaveLoadStatus_Unprocessed; }
  virtual SaveLoadActionType GetActionType() const = 0;

  // The options file ("OPTIONS.DAT") when true, the progress file otherwise.
  void SetProfileFile(bool profile);
  const std::string& GetSaveDirectory() const { return saveDirectory; }
  const std::string& GetFilename() const { return filename; }
  const std::string& GetSaveRoot() const { return saveRoot; }
  bool GetUseErrorHandler() const { return useErrorHandler != 0; }
  void ClearSecondFlag() { secondFlag = 0; }
  void SetError(uint32_t value) { error = value; }
  uint32_t GetError() const { return error; }
  SaveLoadStatus GetStatus() const { return static_cast<SaveLoadStatus>(status); }

  // At most one entry per callback.
  void AddCompletionCallback(const RequestCallback& callback);
  void RemoveCompletionCallback(const RequestCallback& callback);
  // A status other than failed becomes success; then every callback runs, in order.
  void RunCompletionCallbacks();

  Object* Clone(Object* target) const override;
  // Status, SaveDirectory, Filename, SaveRoot, UseProfile; each subclass reads its own fields after
  // these. False (the request left partly read) on damaged input.
  bool SerializeProperties(BufferedReader& reader) override;

  uint32_t status = SaveLoadStatus_Unprocessed;
  std::string saveDirectory = kDefaultDirectory;
  std::string filename = kDefaultFile;
  std::string saveRoot = kDefaultRoot;
  uint8_t useProfile = 0;
  std::vector<RequestCallback> callbacks;
  std::u16string displayText;
  std::u16string secondDisplayText;
  uint8_t useErrorHandler = 1;
  uint8_t secondFlag = 1;
  uint32_t error = SaveLoadError_None;

 protected:
  // The IORequest part of a clone made by a subclass.
  void CopyRequestTo(IORequest& copy) const;
};

class SaveRequest : public IORequest {
  GLS_CLASS(SaveRequest)
  static constexpr uint32_t kDefaultSizeLimit = 512000;
  static constexpr uint32_t kLargeSizeLimit = 0x300000;

  SaveRequest() = default;
  bool IsWriteRequest() const override { return true; }
  bool AddEarlierActions(std::vector<SaveLoadAction>& stack) override;
  // Encodes the object into the buffer; false when there is no codec or encoding fails.
  bool Serialize() override;
  SaveLoadActionType GetActionType() const override { return SaveLoadActionType_Save; }
  Object* Clone(Object* target) const override;
  bool SerializeProperties(BufferedReader& reader) override;
  void SetLargeSizeLimit() { sizeLimit = kLargeSizeLimit; }

  std::vector<uint8_t> buffer;
  uint32_t sizeLimit = kDefaultSizeLimit;
  uint32_t count = 1;
  std::unique_ptr<SaveGameCodec> codec;
  Object* objectToEncode = nullptr;  // not owned: its creator decides its fate
};

class LoadRequest : public IORequest {
  GLS_CLASS(LoadRequest)
  LoadRequest() = default;
  bool AddLaterActions(std::vector<SaveLoadAction>& stack) override;
  // Decodes the loaded buffer into a new object; false (and no object) when it is empty or refused.
  bool Serialize() override;
  SaveLoadActionType GetActionType() const override { return SaveLoadActionType_Load; }
  Object* Clone(Object* target) const override;
  bool SerializeProperties(BufferedReader& reader) override;
  // Hands the produced object to the caller, who then owns it.
  OwnedObject TakeLoadedObject() { return std::move(loadedObject); }

  std::vector<uint8_t> loadedBuffer;
  uint8_t createObject = 0;
  uint8_t secondLoadFlag = 0;
  std::unique_ptr<SaveGameCodec> codec;
  OwnedObject loadedObject;
  uint32_t objectId = 0;
};

class DeleteRequest : public IORequest {
  GLS_CLASS(DeleteRequest)
  DeleteRequest() = default;
  SaveLoadActionType GetActionType() const override { return SaveLoadActionType_Delete; }
  Object* Clone(Object* target) const override;
  bool SerializeProperties(BufferedReader& reader) override;
  uint8_t flag = 0;
};

class ExistsRequest : public IORequest {
  GLS_CLASS(ExistsRequest)
  ExistsRequest() = default;
  SaveLoadActionType GetActionType() const override { return SaveLoadActionType_QueryExists; }
  Object* Clone(Object* target) const override;
  bool SerializeProperties(BufferedReader& reader) override;
  bool Exists() const { return status == SaveLoadStatus_Success; }
  uint8_t flag = 0;
};

class SerializationRequest : public IORequest {
  GLS_CLASS(SerializationRequest)
  SerializationRequest() = default;
  bool Serialize() override;
  SaveLoadActionType GetActionType() const override { return SaveLoadActionType_Serialize; }
  Object* Clone(Object* target) const override;
  bool SerializeProperties(BufferedReader& reader) override;

  std::vector<uint8_t> buffer;
  std::unique_ptr<SaveGameCodec> codec;
  Object* objectToEncode = nullptr;  // not owned
};

class EnumerateRequest : public IORequest {
  GLS_CLASS(EnumerateRequest)
  struct Result {
    std::string fileName;
    std::u16string displayText;
  };
  EnumerateRequest() = default;
  SaveLoadActionType GetActionType() const override { return SaveLoadActionType_Enumerate; }
  Object* Clone(Object* target) const override;
  bool SerializeProperties(BufferedReader& reader) override;
  std::string extension = "SAV";
  uint32_t limit = 10;
  std::vector<Result> results;
};

class SelectDeviceRequest : public IORequest {
  GLS_CLASS(SelectDeviceRequest)
  SelectDeviceRequest() = default;
  SaveLoadActionType GetActionType() const override { return SaveLoadActionType_SelectDevice; }
  Object* Clone(Object* target) const override;
  uint32_t sizeLimit = SaveRequest::kDefaultSizeLimit;
  uint8_t firstFlag = 0;
  uint8_t secondFlag2 = 1;
};

class PickFromListRequest : public IORequest {
  GLS_CLASS(PickFromListRequest)
  PickFromListRequest() = default;
  SaveLoadActionType GetActionType() const override { return SaveLoadActionType_PickFromList; }
  Object* Clone(Object* target) const override;
  bool SerializeProperties(BufferedReader& reader) override;
  std::string choice;
};

// Posted when a request's own action begins and after its completion callbacks ran. The event
// owns a reference to the request.
class StartSaveLoadRequestEvent : public Event {
  GLS_CLASS(StartSaveLoadRequestEvent)
  StartSaveLoadRequestEvent() = default;
  Object* Clone(Object* target) const override;
  // The request as an object id, resolved to an owning reference.
  bool SerializeProperties(BufferedReader& reader) override;
  TypedSharedPtr<IORequest> request;
};

class FinishSaveLoadRequestEvent : public Event {
  GLS_CLASS(FinishSaveLoadRequestEvent)
  FinishSaveLoadRequestEvent() = default;
  Object* Clone(Object* target) const override;
  bool SerializeProperties(BufferedReader& reader) override;
  TypedSharedPtr<IORequest> request;
};

// Thirteen filter switches kept with the save options; nothing of the save system reads them.
class SaveFilterOptions : public Object {
  GLS_CLASS(SaveFilterOptions)
  static constexpr uint32_t kFlagCount = 13;
  SaveFilterOptions() = default;
  Object* Clone(Object* target) const override;
  bool SerializeProperties(BufferedReader& reader) override;
  uint8_t flags[kFlagCount] = {};
};
