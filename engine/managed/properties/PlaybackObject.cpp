#include "engine/managed/properties/PlaybackObject.h"

#include <cstddef>
#include <new>

#include "engine/managed/CloneScope.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/ObjectManager.h"
#include "engine/managed/properties/EngineText.h"
#include "engine/memory/FreeMemory.h"
#include "engine/serialization/Serializer.h"
#include "engine/streams/BufferedReader.h"
#include "runtime/tolm/memory/Memory.h"

namespace {

constexpr EnumEntry kCreationEntries[] = {
    MakeEnumEntry("CreationType_Serialized", 0), MakeEnumEntry("CreationType_Spawned", 1),
    MakeEnumEntry("CreationType_Built", 2), MakeEnumEntry("CreationType_Global", 3),
};
constexpr EnumDescriptor g_creationTypeEnum = MakeEnum("CreationType", kCreationEntries);
static_assert(g_creationTypeEnum.id == 0x028CD77Au);

// Owned by its playback object and never referenced: stored without an id.
constexpr uint32_t kStoredWithoutId = 0x08;
constexpr uint32_t kOwnedReference = 0x4000;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
PropertyRecord kObjectProperties[] = {
    MakeProperty(0x1, "TrackData", PlaybackTrackData::kClassId,
                 TypeCode::Array(ValueKind::SmallArray, ValueKind::ObjectPtr), offsetof(PlaybackObject, tracks)),
    // The stored id of ObjectKey is not the CRC-32 of its name: data files carry this one.
    PropertyRecord{0x1, 0x96E474A3u, 0, TypeCode::Kind(ValueKind::U32), LayoutWord::Make(offsetof(PlaybackObject, objectKey)),
                   nullptr, nullptr, 0},
    MakeProperty(0x1, "CreationType", g_creationTypeEnum.id, TypeCode::Kind(ValueKind::Enum),
                 offsetof(PlaybackObject, creationType)),
};
// The serializer's form of TrackData: a track is no managed object, so its pointers are stored as
// owned structure pointers, in place.
PropertyRecord kTracksStored[] = {
    MakeProperty(0x1 | kOwnedReference, "TrackData", PlaybackTrackData::kClassId,
                 TypeCode::Array(ValueKind::SmallArray, ValueKind::BaseObjectPtr), offsetof(PlaybackObject, tracks)),
};
PropertyRecord kTrackProperties[] = {
    MakeProperty(0x1, "BigEndian", 0, TypeCode::Kind(ValueKind::Bool), offsetof(PlaybackTrackData, bigEndian)),
    MakeProperty(0x1, "Data", 0, TypeCode::Array(ValueKind::BigArray, ValueKind::U8), offsetof(PlaybackTrackData, data)),
    MakeProperty(0x1, "Timestamps", 0, TypeCode::Array(ValueKind::BigArray, ValueKind::Float),
                 offsetof(PlaybackTrackData, timestamps)),
};
#pragma GCC diagnostic pop
static_assert(StringId("TrackData") == 0x46046D81u &&
              StringId("BigEndian") == 0xCBE12265u && StringId("Data") == 0x0DC15C5Du &&
              StringId("Timestamps") == 0x95970796u);

const float* g_frameStepSource = nullptr;

// count elements of elementSize bytes read raw into a big array sized for them (storage from the
// loading thread's pool when one is current). The count is checked against what the stream still
// holds before anything is allocated.
template <typename T>
bool ReadRawArray(BufferedReader& reader, BigEngineArray<T>& array) {
  uint32_t count = 0;
  if (!reader.ReadU32(count)) return false;
  if (count > PlaybackTrackData::kMaxReadCount ||
      static_cast<uint64_t>(count) * sizeof(T) > EngineText::BytesLeft(reader))
    return false;
  Tolm::Allocator* pool = AllocationPool::GetCurrent();
  // The default heap when the loading pool has no room left.
  if (!array.ResizeUninitialized(count, pool) && !(pool && array.ResizeUninitialized(count, nullptr))) return false;
  return reader.Read(array.Data(), sizeof(T), 1, count);
}

}  // namespace

GLS_REGISTER_ENUM(g_creationTypeEnum)
GLS_REGISTER_CLASS(PlaybackTrackData, Object, .flags = kStoredWithoutId, .properties = PropertyTable(kTrackProperties),
                   .valueSerialize = &PlaybackTrackData::SerializeValue)
GLS_REGISTER_CLASS(PlaybackObject, Object, .flags = kStoredWithoutId, .properties = PropertyTable(kObjectProperties),
                   .valueSerialize = &PlaybackObject::SerializeValue)

static_assert(PlaybackObject::kClassId == 0x037D6C7Au && PlaybackTrackData::kClassId == 0x3F03B896u);

// ---- PlaybackTrackData ----

PlaybackTrackData::~PlaybackTrackData() {
  data.Reset();
  timestamps.Reset();
}

bool PlaybackTrackData::SerializeProperties(BufferedReader& reader) {
  return reader.ReadByte(bigEndian) && ReadRawArray(reader, data) && ReadRawArray(reader, timestamps);
}

Object* PlaybackTrackData::Clone(Object* target) const {
  auto* copy = target ? dynamic_cast<PlaybackTrackData*>(target)
                      : static_cast<PlaybackTrackData*>(ClassDetail::CreateObject<PlaybackTrackData>(0, nullptr));
  CloneContext::RecordClone(this, copy);
  if (!copy || copy == this) return copy;
  copy->bigEndian = bigEndian;
  // A copy that cannot get its storage is left empty rather than half filled.
  if (!copy->data.Assign(data, FreeMemory::DefaultHeap)) copy->data.Reset();
  if (!copy->timestamps.Assign(timestamps, FreeMemory::DefaultHeap)) copy->timestamps.Reset();
  return copy;
}

void PlaybackTrackData::SerializeValue(Serializer& s, void* instance) {
  auto& track = *static_cast<PlaybackTrackData*>(instance);
  // Any non-zero flag is stored as 1.
  bool flag = track.bigEndian != 0;
  s.SerializeValueByKind(&flag, &kTrackProperties[0], false);
  track.bigEndian = flag ? 1 : 0;
  s.SerializeValueByKind(&track.data, &kTrackProperties[1], false);
  s.SerializeValueByKind(&track.timestamps, &kTrackProperties[2], false);
}

void PlaybackTrackData::Serialize(Serializer& s) {
  s.state.currentObject = reinterpret_cast<ManagedObject*>(this);
  if (s.IsWriting()) s.BeginObject("PlaybackTrackData", kClassId, 0, 0);
  SerializeValue(s, this);
  s.EndObject();
}

bool PlaybackTrackData::Reserve(uint32_t samples, uint32_t sampleSize) {
  const uint64_t bytes = static_cast<uint64_t>(samples) * sampleSize;
  if (bytes > BigEngineArray<uint8_t>::MaxCount() || samples > BigEngineArray<float>::MaxCount()) return false;
  if (data.Capacity() < bytes && !data.Reserve(static_cast<uint32_t>(bytes), FreeMemory::DataHeap)) return false;
  if (timestamps.Capacity() < samples && !timestamps.Reserve(samples, FreeMemory::DataHeap)) return false;
  return true;
}

// ---- PlaybackObject ----

PlaybackObject::~PlaybackObject() { DeleteTracks(); }

void PlaybackObject::DeleteTracks() { tracks.DeleteAll(); }

void PlaybackObject::Finalize() {
  for (PlaybackTrackData* track : tracks)
    if (track) track->Finalize();
}

bool PlaybackObject::SerializeProperties(BufferedReader& reader) {
  uint32_t count = 0;
  if (!reader.ReadU32(count)) return false;
  // Every entry takes at least its class id.
  if (count > kMaxTracks || static_cast<uint64_t>(count) * 4 > EngineText::BytesLeft(reader)) return false;
  DeleteTracks();
  if (!EngineText::ResizeForLoad(tracks, count, nullptr)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t classId = 0;
    if (!reader.ReadU32(classId)) return false;
    if (classId == 0) continue;
    if (classId != PlaybackTrackData::kClassId) return false;  // no other class may stand here
    auto* track = static_cast<PlaybackTrackData*>(ClassDetail::CreateObject<PlaybackTrackData>(0, nullptr));
    if (!track) return false;
    tracks[i] = track;  // owned from here on, also when its read fails
    if (!track->SerializeProperties(reader)) return false;
  }
  uint32_t creation = 0;
  if (!reader.ReadU32(objectKey) || !reader.ReadU32(creation)) return false;
  creationType = static_cast<CreationType>(creation);
  return true;
}

Object* PlaybackObject::Clone(Object* target) const {
  auto* copy = target ? dynamic_cast<PlaybackObject*>(target)
                      : static_cast<PlaybackObject*>(ClassDetail::CreateObject<PlaybackObject>(0, nullptr));
  CloneContext::RecordClone(this, copy);
  if (!copy || copy == this) return copy;
  copy->DeleteTracks();
  const uint32_t n = tracks.Count();
  if (copy->tracks.Resize(n, static_cast<PlaybackTrackData*>(nullptr))) {
    for (uint32_t i = 0; i < n; ++i)
      copy->tracks[i] = tracks[i] ? static_cast<PlaybackTrackData*>(tracks[i]->Clone(nullptr)) : nullptr;
  }
  copy->objectKey = objectKey;
  copy->creationType = creationType;
  return copy;
}

void PlaybackObject::SerializeValue(Serializer& s, void* instance) {
  auto& object = *static_cast<PlaybackObject*>(instance);
  if (s.IsReading()) object.DeleteTracks();
  s.SerializeValueByKind(&object.tracks, &kTracksStored[0], false);
  s.SerializeValueByKind(&object.objectKey, &kObjectProperties[1], false);
  s.SerializeValueByKind(&object.creationType, &kObjectProperties[2], false);
}

void PlaybackObject::Serialize(Serializer& s) {
  s.state.currentObject = reinterpret_cast<ManagedObject*>(this);
  if (s.IsWriting()) {
    ObjectManager* objects = ObjectManager::GetInstance();
    s.BeginObject("PlaybackObject", kClassId, objects ? objects->FindObjectID(this) : 0, 0);
  }
  SerializeValue(s, this);
  s.EndObject();
}

PlaybackTrackData* PlaybackObject::AddTrack() {
  auto* track = static_cast<PlaybackTrackData*>(ClassDetail::CreateObject<PlaybackTrackData>(0, nullptr));
  if (!track) return nullptr;
  if (!tracks.PushBack(track)) {
    Tolm::Delete(track);
    return nullptr;
  }
  return track;
}

uint32_t PlaybackObject::GetDataSize() const {
  uint32_t total = 0;
  for (const PlaybackTrackData* track : tracks)
    if (track) total += track->GetDataSize();
  return total;
}

// ---- PlaybackClock ----

void PlaybackClock::SetFrameStepSource(const float* seconds) { g_frameStepSource = seconds; }

float PlaybackClock::GetFrameStep() { return g_frameStepSource ? *g_frameStepSource : 1.0f / 30.0f; }

void PlaybackClock::Advance() { time += GetFrameStep(); }

// ---- PlaybackRun ----

PlaybackRun::PlaybackRun(PlaybackObject* object, PlaybackRunTarget* runTarget, uint32_t value)
    : playbackObject(object), target(runTarget), userValue(value) {}

PlaybackRun::~PlaybackRun() { FreeHandlers(); }

void PlaybackRun::SetClock(const PlaybackClock& source, float newWeight) {
  clock.CopyFrom(source);
  handlerCursor = 0;
  weight = newWeight;
}

void PlaybackRun::Notify() {
  handlerCursor = 0;
  weight = 1.0f;
  PlaybackRun* self = this;
  if (target) target->Invoke(self);
}

void PlaybackRun::Start(uint8_t mode) {
  state = static_cast<uint8_t>((mode == Play ? 0 : 4) | 0x28);
  Notify();
  state = mode;
}

void PlaybackRun::Stop() {
  if (state == Record) {
    state = 0x34;
    Notify();
  }
  state = 0;
  FreeHandlers();
}

void PlaybackRun::FreeHandlers() {
  for (void*& record : handlers) {
    if (record) Tolm::MemoryDetail::FreeTyped(Tolm::kFreeDelete, record, nullptr);
    record = nullptr;
  }
  handlers.Reset();
  handlerCursor = 0;
}

PlaybackTrackData* PlaybackRun::TakeTrack(uint32_t sampleSize) {
  if ((state & kHandingOutTracks) == 0 || !playbackObject) return nullptr;
  EngineArray<PlaybackTrackData*>& tracks = playbackObject->tracks;
  PlaybackTrackData* track = nullptr;
  if (trackCursor < tracks.Count()) {
    track = tracks[trackCursor];
    if (!track) {
      // A hole in a loaded recording: the component records into a new track in its place.
      track = static_cast<PlaybackTrackData*>(ClassDetail::CreateObject<PlaybackTrackData>(0, nullptr));
      if (!track) return nullptr;
      tracks[trackCursor] = track;
      track->Reserve(GetInitialSampleCount(), sampleSize);
    }
    ++trackCursor;
    return track;
  }
  track = playbackObject->AddTrack();
  if (!track) return nullptr;
  trackCursor = tracks.Count();
  track->Reserve(GetInitialSampleCount(), sampleSize);
  return track;
}

bool PlaybackRun::AddHandler(void* record) { return handlers.PushBack(record) != nullptr; }

void* PlaybackRun::NextHandler() {
  if (handlerCursor >= handlers.Count()) return nullptr;
  return handlers[handlerCursor++];
}
