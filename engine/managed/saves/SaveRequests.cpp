#include "engine/managed/CloneScope.h"
#include "engine/managed/saves/SaveRequests.h"

#include <algorithm>
#include <utility>

#include "engine/managed/ClassRegistration.h"
#include "engine/managed/ObjectManager.h"
#include "engine/managed/properties/EngineText.h"
#include "engine/managed/saves/SaveDevice.h"
#include "engine/streams/BufferedReader.h"
#include "runtime/tolm/memory/Memory.h"

GLS_REGISTER_CLASS(IORequest, ManagedObject, .flags = ClassFlag::Abstract | ClassFlag::InheritedUnlessBlocked)
GLS_REGISTER_CLASS(SaveRequest, IORequest)
GLS_REGISTER_CLASS(LoadRequest, IORequest)
GLS_REGISTER_CLASS(DeleteRequest, IORequest)
GLS_REGISTER_CLASS(ExistsRequest, IORequest)
GLS_REGISTER_CLASS(SerializationRequest, IORequest)
GLS_REGISTER_CLASS(EnumerateRequest, IORequest)
GLS_REGISTER_CLASS(SelectDeviceRequest, IORequest)
GLS_REGISTER_CLASS(PickFromListRequest, IORequest)
namespace {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
constexpr PropertyRecord FilterFlag(uint32_t id, uint32_t i) {
  return PropertyRecord{0x1, id, 0, TypeCode::Kind(ValueKind::Bool),
                        LayoutWord::Make(static_cast<uint32_t>(offsetof(SaveFilterOptions, flags) + i)), nullptr, nullptr, 0};
}
PropertyRecord kSaveRequestsFilterProperties[] = {
    FilterFlag(0x9F1314F9u, 0), FilterFlag(0x5E9CBF83u, 1),  FilterFlag(0x142545DCu, 2),  FilterFlag(0x2FAE4283u, 3),
    FilterFlag(0xD3D9038Au, 4), FilterFlag(0xD675EA66u, 5),  FilterFlag(0x751A3276u, 6),  FilterFlag(0x5C5142C9u, 7),
    FilterFlag(0xC70E0AD3u, 8), FilterFlag(0x30CD958Fu, 9),  FilterFlag(0x8B71E2E2u, 10), FilterFlag(0xF0BE3E01u, 11),
    FilterFlag(0x3F15233Eu, 12),
};
#pragma GCC diagnostic pop
}  // namespace
GLS_REGISTER_CLASS(SaveFilterOptions, Object, .properties = PropertyTable(kSaveRequestsFilterProperties))
GLS_REGISTER_CLASS(StartSaveLoadRequestEvent, Event, .flags = ClassFlag::Event)
GLS_REGISTER_CLASS(FinishSaveLoadRequestEvent, Event, .flags = ClassFlag::Event)

static_assert(IORequest::kClassId == 0x0DC318CEu && SaveRequest::kClassId == 0xC60A187Au &&
              LoadRequest::kClassId == 0xE1C637E2u && DeleteRequest::kClassId == 0xF3B33817u &&
              ExistsRequest::kClassId == 0x5DA168C1u && SerializationRequest::kClassId == 0x336AC71Du &&
              EnumerateRequest::kClassId == 0x445A9038u && SelectDeviceRequest::kClassId == 0x434360B5u &&
              PickFromListRequest::kClassId == 0xDDC3733Fu &&
              StartSaveLoadRequestEvent::kClassId == 0xEFBC8FFDu &&
              FinishSaveLoadRequestEvent::kClassId == 0x19ECEEC1u && SaveFilterOptions::kClassId == 0x1C09D22Du);

namespace {

// Stand-ins for the game's localized texts until the string tables exist.
constexpr char16_t kDisplayText[] = u"Saving";
constexpr char16_t kSecondDisplayText[] = u"Please wait";

// The copy a subclass clone fills: the given target or a new object, with its ManagedObject part.
template <typename T>
T* BeginClone(const T* self, Object* target) {
  T* copy = target ? dynamic_cast<T*>(target) : static_cast<T*>(ClassDetail::CreateObject<T>(0, nullptr));
  if (!copy) return nullptr;
  self->ManagedObject::Clone(copy);
  return copy;
}

// The codec's encoding of object as the new buffer; false (buffer untouched) when it refuses.
bool EncodeInto(SaveGameCodec* codec, const Object* object, std::vector<uint8_t>& buffer) {
  if (!codec) return false;
  void* data = nullptr;
  size_t size = 0;
  if (!codec->Write(object, &data, &size)) return false;
  const auto* bytes = static_cast<const uint8_t*>(data);
  buffer.assign(bytes, bytes + size);
  Tolm::MemFree(data);
  return true;
}

bool ReadString(BufferedReader& reader, std::string& target) {
  SimpleString text;
  if (!EngineText::Read(reader, text)) return false;
  target = EngineText::View(text);
  text.Free();
  return true;
}

bool SaveRequestsReadFlag(BufferedReader& reader, uint8_t& flag) {
  bool value = false;
  if (!reader.ReadBool(value)) return false;
  flag = value ? 1 : 0;
  return true;
}

// A u32 count, then that many bytes; the count is checked against what the stream still holds
// and the largest save file before anything is allocated.
bool ReadBytes(BufferedReader& reader, std::vector<uint8_t>& bytes) {
  uint32_t count = 0;
  if (!reader.ReadU32(count)) return false;
  if (count > SaveDevice::kMaxSaveFileSize || count > EngineText::BytesLeft(reader)) return false;
  std::vector<uint8_t> read(count);
  if (!reader.Read(read.data(), 1, 1, count)) return false;
  bytes = std::move(read);
  return true;
}

bool ReadRequestReference(BufferedReader& reader, TypedSharedPtr<IORequest>& request) {
  uint32_t id = 0;
  if (!reader.ReadU32(id)) return false;
  // An id that names a live object of another class is damaged input: refused before a reference
  // to that object is taken.
  ObjectManager* objects = ObjectManager::GetInstance();
  const auto* object = static_cast<const Object*>(objects && id ? objects->FindObject(id) : nullptr);
  if (object && !dynamic_cast<const IORequest*>(object)) return false;
  request.FromId(id);
  return true;
}

}  // namespace

IORequest::IORequest() : displayText(kDisplayText), secondDisplayText(kSecondDisplayText) {}

void IORequest::SetProfileFile(bool profile) {
  useProfile = profile ? 1 : 0;
  filename = profile ? kOptionsFile : kDefaultFile;
}

void IORequest::AddCompletionCallback(const RequestCallback& callback) {
  if (!callback.invoke) return;
  if (std::find(callbacks.begin(), callbacks.end(), callback) == callbacks.end()) callbacks.push_back(callback);
}

void IORequest::RemoveCompletionCallback(const RequestCallback& callback) { std::erase(callbacks, callback); }

void IORequest::RunCompletionCallbacks() {
  if (status != SaveLoadStatus_Failed) status = SaveLoadStatus_Success;
  // A callback may remove itself or others: run over a copy.
  const std::vector<RequestCallback> run = callbacks;
  for (const RequestCallback& callback : run) callback.invoke(callback.receiver, *this);
}

void IORequest::CopyRequestTo(IORequest& copy) const {
  copy.status = status;
  copy.saveDirectory = saveDirectory;
  copy.filename = filename;
  copy.saveRoot = saveRoot;
  copy.useProfile = useProfile;
}

Object* IORequest::Clone(Object* target) const {
  // Abstract: only a subclass builds the target.
  if (!target) return nullptr;
  ManagedObject::Clone(target);
  if (auto* copy = dynamic_cast<IORequest*>(target)) CopyRequestTo(*copy);
  return target;
}

bool IORequest::SerializeProperties(BufferedReader& reader) {
  uint32_t read = 0;
  if (!reader.ReadU32(read) || read > SaveLoadStatus_Reset) return false;
  status = read;
  return ReadString(reader, saveDirectory) && ReadString(reader, filename) && ReadString(reader, saveRoot) &&
         SaveRequestsReadFlag(reader, useProfile);
}

bool SaveRequest::SerializeProperties(BufferedReader& reader) {
  return IORequest::SerializeProperties(reader) && ReadBytes(reader, buffer) && reader.ReadU32(sizeLimit) &&
         reader.ReadU32(count);
}

bool LoadRequest::SerializeProperties(BufferedReader& reader) {
  return IORequest::SerializeProperties(reader) && ReadBytes(reader, loadedBuffer) && SaveRequestsReadFlag(reader, createObject) &&
         SaveRequestsReadFlag(reader, secondLoadFlag);
}

bool DeleteRequest::SerializeProperties(BufferedReader& reader) {
  return IORequest::SerializeProperties(reader) && SaveRequestsReadFlag(reader, flag);
}

bool ExistsRequest::SerializeProperties(BufferedReader& reader) {
  return IORequest::SerializeProperties(reader) && SaveRequestsReadFlag(reader, flag);
}

bool SerializationRequest::SerializeProperties(BufferedReader& reader) {
  return IORequest::SerializeProperties(reader) && ReadBytes(reader, buffer);
}

bool EnumerateRequest::SerializeProperties(BufferedReader& reader) {
  return IORequest::SerializeProperties(reader) && ReadString(reader, extension) && reader.ReadU32(limit);
}

bool PickFromListRequest::SerializeProperties(BufferedReader& reader) {
  return IORequest::SerializeProperties(reader) && ReadString(reader, choice);
}

bool StartSaveLoadRequestEvent::SerializeProperties(BufferedReader& reader) {
  return Event::SerializeProperties(reader) && ReadRequestReference(reader, request);
}

bool FinishSaveLoadRequestEvent::SerializeProperties(BufferedReader& reader) {
  return Event::SerializeProperties(reader) && ReadRequestReference(reader, request);
}

bool SaveRequest::AddEarlierActions(std::vector<SaveLoadAction>& stack) {
  if (!codec) return false;
  stack.push_back({SaveLoadStatus_Unprocessed, SaveLoadActionType_Serialize, 0});
  return true;
}

bool SaveRequest::Serialize() { return EncodeInto(codec.get(), objectToEncode, buffer); }

Object* SaveRequest::Clone(Object* target) const {
  SaveRequest* copy = BeginClone(this, target);
  if (!copy) return nullptr;
  CopyRequestTo(*copy);
  copy->buffer = buffer;
  copy->sizeLimit = sizeLimit;
  copy->count = count;
  return copy;
}

bool LoadRequest::AddLaterActions(std::vector<SaveLoadAction>& stack) {
  if (!codec) return false;
  stack.push_back({SaveLoadStatus_Unprocessed, SaveLoadActionType_Serialize, 0});
  return true;
}

bool LoadRequest::Serialize() {
  loadedObject.reset();
  if (!codec || loadedBuffer.empty()) return false;
  Object* read = codec->Read(objectId, loadedBuffer.data(), loadedBuffer.size());
  auto* managed = dynamic_cast<ManagedObject*>(read);
  if (!managed) {
    delete read;
    return false;
  }
  loadedObject.reset(managed);
  return true;
}

Object* LoadRequest::Clone(Object* target) const {
  LoadRequest* copy = BeginClone(this, target);
  if (!copy) return nullptr;
  CopyRequestTo(*copy);
  copy->loadedBuffer = loadedBuffer;
  copy->createObject = createObject;
  copy->secondLoadFlag = secondLoadFlag;
  copy->objectId = objectId;
  return copy;
}

Object* DeleteRequest::Clone(Object* target) const {
  DeleteRequest* copy = BeginClone(this, target);
  if (!copy) return nullptr;
  CopyRequestTo(*copy);
  copy->flag = flag;
  return copy;
}

Object* ExistsRequest::Clone(Object* target) const {
  ExistsRequest* copy = BeginClone(this, target);
  if (!copy) return nullptr;
  CopyRequestTo(*copy);
  copy->flag = flag;
  return copy;
}

bool SerializationRequest::Serialize() { return EncodeInto(codec.get(), objectToEncode, buffer); }

Object* SerializationRequest::Clone(Object* target) const {
  SerializationRequest* copy = BeginClone(this, target);
  if (!copy) return nullptr;
  CopyRequestTo(*copy);
  copy->buffer = buffer;
  return copy;
}

Object* EnumerateRequest::Clone(Object* target) const {
  EnumerateRequest* copy = BeginClone(this, target);
  if (!copy) return nullptr;
  CopyRequestTo(*copy);
  copy->extension = extension;
  copy->limit = limit;
  copy->results = results;
  return copy;
}

Object* SelectDeviceRequest::Clone(Object* target) const {
  SelectDeviceRequest* copy = BeginClone(this, target);
  if (!copy) return nullptr;
  CopyRequestTo(*copy);
  copy->sizeLimit = sizeLimit;
  copy->firstFlag = firstFlag;
  copy->secondFlag2 = secondFlag2;
  return copy;
}

Object* PickFromListRequest::Clone(Object* target) const {
  PickFromListRequest* copy = BeginClone(this, target);
  if (!copy) return nullptr;
  CopyRequestTo(*copy);
  copy->choice = choice;
  return copy;
}

Object* StartSaveLoadRequestEvent::Clone(Object* target) const {
  auto* copy = target ? dynamic_cast<StartSaveLoadRequestEvent*>(target) : Tolm::New<StartSaveLoadRequestEvent>(nullptr);
  if (!copy) return nullptr;
  Event::Clone(copy);
  if (copy != this) copy->request = request;
  return copy;
}

Object* FinishSaveLoadRequestEvent::Clone(Object* target) const {
  auto* copy = target ? dynamic_cast<FinishSaveLoadRequestEvent*>(target) : Tolm::New<FinishSaveLoadRequestEvent>(nullptr);
  if (!copy) return nullptr;
  Event::Clone(copy);
  if (copy != this) copy->request = request;
  return copy;
}

Object* SaveFilterOptions::Clone(Object* target) const {
  auto* copy = target ? dynamic_cast<SaveFilterOptions*>(target)
                      : static_cast<SaveFilterOptions*>(ClassDetail::CreateObject<SaveFilterOptions>(0, nullptr));
  if (!copy) return nullptr;
  CloneContext::RecordClone(this, copy);
  std::copy(std::begin(flags), std::end(flags), copy->flags);
  return copy;
}

bool SaveFilterOptions::SerializeProperties(BufferedReader& reader) { return reader.ReadBools(flags, kFlagCount); }
