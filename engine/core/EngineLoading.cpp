#include "engine/core/EngineLoading.h"

#include <cstring>

#include "engine/managed/ManagedObject.h"
#include "engine/managed/ObjectManager.h"
#include "engine/managed/PlatformIds.h"
#include "engine/serialization/LoadingService.h"
#include "engine/serialization/DumpStreams.h"
#include "engine/serialization/SerializeOptions.h"
#include "engine/serialization/Serializer.h"
#include "engine/serialization/values/GenericObject.h"
#include "engine/streams/MemoryByteStream.h"
#include "engine/streams/StreamMultiplexer.h"
#include "engine/streams/BinaryStream.h"
#include "engine/streams/CompressedStream.h"
#include "engine/streams/DataSource.h"
#include "engine/streams/MemoryStream.h"
#include "runtime/tolm/files/AtomicFile.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/threads/Sync.h"
#include "system/handles/Handle.h"

namespace {

// Data-source handles are opened by data access; until it exists the open is counted only.
int32_t g_sourceHandle = -1;
uint32_t g_sourceUses = 0;
bool g_sourceUsed = false;

ManagedObject* EngineLoadingAsManaged(void* object) {
  return object ? static_cast<ManagedObject*>(static_cast<Object*>(object)) : nullptr;
}

ManagedObject* Existing(uint32_t id) {
  ObjectManager* manager = ObjectManager::GetInstance();
  return manager && id ? EngineLoadingAsManaged(manager->FindObject(id)) : nullptr;
}

bool SourceHolds(uint32_t id) {
  DataSource* source = GetDataSource();
  return source && id != 0 && source->HasObject(id);
}

// Seam: a reading memory stream over the caller's bytes (not owned), until the memory byte stream
// offers views.
MemoryStream* ViewOf(const uint8_t* bytes, uint32_t size) {
  MemoryStream* memory = Tolm::New<MemoryStream>(nullptr, 0u, false);
  if (!memory) return nullptr;
  memory->start = memory->cursor = const_cast<uint8_t*>(bytes);
  memory->size = memory->dataSize = memory->storedSize = size;
  memory->ownsData = 0;
  memory->reading = 1;
  return memory;
}

// The plain serialized bytes of a buffer: unpacked into a new block (*unpacked, the caller frees
// it) when packed. False for a packed buffer that does not unpack.
bool PlainBytes(const uint8_t*& buffer, uint32_t& size, uint8_t** unpacked) {
  *unpacked = nullptr;
  if (!Engine::Loading::IsPackedBuffer(buffer, size)) return true;
  uint32_t unpackedSize = 0;
  if (CompressedStream::DecompressBuffer(nullptr, buffer, size, unpacked, &unpackedSize) == 0) return false;
  buffer = *unpacked;
  size = unpackedSize;
  return true;
}

// The stored object's bytes from the data source (freed with FreeSourceBytes).
bool SourceBytes(uint32_t id, uint8_t** bytes, uint32_t* size) {
  DataSource* source = GetDataSource();
  *bytes = nullptr;
  *size = 0;
  return source && id != 0 && source->HasObject(id) && source->ReadObject(id, bytes, size) && *bytes;
}

void FreeSourceBytes(uint8_t* bytes) {
  DataSource* source = GetDataSource();
  if (bytes && (!source || source->ownsBuffers)) Tolm::MemFree(bytes);
}

bool g_loadingFile = false;

// Writes one object with its header and prerequisites. A buffer holds the one object: what it
// refers to is saved by its own save, so the requests the write queued are dropped.
bool WriteOneObject(BinaryStream& stream, ManagedObject* object, SerializeOptions* options) {
  const uint32_t mark = LoadingService::GetQueuedRequests().Count();
  bool ok;
  {
    Serializer serializer(&stream);
    if (options) serializer.SetRequest(options);
    serializer.state.currentObject = object;
    serializer.SerializeHeader(nullptr);
    ManagedObject* slot = object;
    ok = serializer.SerializeObject(&slot, nullptr);
    serializer.WritePrerequisites();
    ok = ok && !serializer.StreamFailed();
  }
  LoadingService::TruncateQueuedRequests(mark);
  return ok;
}

}  // namespace

bool Engine::Loading::SaveObject(ManagedObject* object, SaveSink* sink) {
  ObjectManager* manager = ObjectManager::GetInstance();
  if (!object || !manager) return false;
  uint32_t id = object->GetObjectID();
  if (id == 0) {
    id = manager->NewStreamID();  // a run-time id would be taken as none
    if (id == 0 || !manager->RegisterObject(object, id)) return false;
  }
  SaveObjects(&id, 1, sink);
  return true;
}

void Engine::Loading::SaveObjects(const uint32_t* ids, uint32_t count, SaveSink* sink) {
  if (!sink || (!ids && count)) return;
  Tolm::ScopedLock lock(&LoadingService::GetLoadingLock());
  if (!LoadingService::PushContext(sink)) return;
  for (uint32_t i = 0; i < count; ++i)
    if (ids[i] != 0) LoadingService::AddRequest(LinkKind_TypedPointer, ids[i], nullptr, false, 0, 0);
  LoadingService::ProcessRequests();
}

ManagedObject* Engine::Loading::LoadObject(uint32_t id) {
  Tolm::ScopedLock lock(&LoadingService::GetLoadingLock());
  if (ManagedObject* object = Existing(id)) return object;
  if (!SourceHolds(id)) return nullptr;
  if (!LoadingService::PushContext(nullptr)) return nullptr;
  void* result = nullptr;
  LoadingService::AddRequest(LinkKind_TypedPointer, id, &result, false, 0, 0);
  LoadingService::ProcessRequests();
  return EngineLoadingAsManaged(result);
}

void Engine::Loading::LoadObjects(const uint32_t* ids, uint32_t count) {
  if (!ids && count) return;
  Tolm::ScopedLock lock(&LoadingService::GetLoadingLock());
  if (!LoadingService::PushContext(nullptr)) return;
  for (uint32_t i = 0; i < count; ++i)
    if (ids[i] != 0) LoadingService::AddRequest(LinkKind_TypedPointer, ids[i], nullptr, false, 0, 0);
  LoadingService::ProcessRequests();
}

bool Engine::Loading::ReadValue(uint32_t id, uint32_t* value) {
  if (!value) return false;
  Tolm::ScopedLock lock(&LoadingService::GetLoadingLock());
  if (!SourceHolds(id)) return false;
  if (!LoadingService::PushContext(nullptr)) return false;
  LoadingService::AddRequest(LinkKind_Value, id, value, false, 0, 0);
  LoadingService::ProcessRequests();
  return true;
}

bool Engine::Loading::IsPackedBuffer(const uint8_t* buffer, uint32_t size) {
  if (!buffer || size < 12) return false;
  uint32_t words[2];
  std::memcpy(words, buffer + 4, sizeof words);
  return words[0] == CompressedStream::kMagicLow && words[1] == CompressedStream::kMagicHigh;
}

ManagedObject* Engine::Loading::LoadFromBuffer(const uint8_t* buffer, uint32_t size) {
  if (!buffer || size == 0) return nullptr;
  Tolm::ScopedLock lock(&LoadingService::GetLoadingLock());
  uint8_t* unpacked = nullptr;
  if (IsPackedBuffer(buffer, size)) {
    uint32_t unpackedSize = 0;
    if (CompressedStream::DecompressBuffer(nullptr, buffer, size, &unpacked, &unpackedSize) == 0) return nullptr;
    buffer = unpacked;
    size = unpackedSize;
  }
  ManagedObject* object = nullptr;
  if (MemoryStream* memory = ViewOf(buffer, size)) {
    BinaryStream stream;
    stream.SetByteStream(memory, true);
    if (LoadingService::PushContext(nullptr)) {
      const uint32_t mark = LoadingService::GetQueuedRequests().Count();
      const uint32_t levelMark = LoadingService::GetLevelRequestCount();
      Serializer serializer(&stream);
      if (serializer.SerializeHeader(nullptr) && !serializer.SerializeObject(&object, nullptr)) object = nullptr;
      if (!object) {
        // A failed read takes back the requests it made: their targets went with it.
        LoadingService::TruncateQueuedRequests(mark);
        LoadingService::DropLevelRequestsFrom(levelMark);
      }
      // What the object refers to is resolved or loaded now, in this context.
      const BigEngineArray<QueuedRequest>& queued = LoadingService::GetQueuedRequests();
      for (uint32_t i = mark; i < queued.Count(); ++i) {
        const QueuedRequest r = queued[i];
        LoadingService::AddRequest(r.isObjectRequest ? static_cast<uint32_t>(LinkKind_Handle) : r.kind, r.objectId,
                                   r.target, r.propertyFlag != 0, r.ownerId, r.expectedClassId, r.ownerId,
                                   r.ownerClassId);
      }
      LoadingService::TruncateQueuedRequests(mark);
      LoadingService::ProcessRequests();
    }
  }
  if (unpacked) Tolm::MemFree(unpacked);
  return object;
}

ManagedObject* Engine::Loading::LoadFromBufferById(const uint8_t* buffer, uint32_t size, uint32_t id) {
  if (ManagedObject* object = Existing(id)) return object;
  return LoadFromBuffer(buffer, size);
}

bool Engine::Loading::SerializeIntoSmallBuffer(ManagedObject* object, uint8_t** out, uint32_t* outSize) {
  constexpr uint32_t kFirstBuffer = 4096;
  if (!object || !out || !outSize) return false;
  *out = nullptr;
  *outSize = 0;
  Tolm::ScopedLock lock(&LoadingService::GetLoadingLock());
  auto* memory = Tolm::New<MemoryByteStream>(nullptr, kFirstBuffer, kFirstBuffer);
  if (!memory) return false;
  BinaryStream stream;
  stream.SetByteStream(memory, true);
  SerializeOptions* options = SerializeOptions::Create(true, true, false);
  if (!options) return false;
  const bool ok = WriteOneObject(stream, object, options);
  if (!ok || !memory->IsValid()) return false;
  const uint32_t size = memory->GetOffset();
  *out = static_cast<uint8_t*>(Tolm::MemAlloc(size ? size : 1));
  if (!*out) return false;
  if (size) std::memcpy(*out, memory->GetBuffer(), size);
  *outSize = size;
  return true;
}

void Engine::Loading::ObjectInfo::Free() {
  Tolm::FreeAndClear(name);
  versions.Reset();
  classId = objectId = fatherId = 0;
  instancingMode = 0;
}

bool Engine::Loading::ReadObjectInfo(const uint8_t* buffer, uint32_t size, ObjectInfo* info) {
  if (!info) return false;
  info->Free();
  if (!buffer || size == 0) return false;
  Tolm::ScopedLock lock(&LoadingService::GetLoadingLock());
  uint8_t* unpacked = nullptr;
  if (!PlainBytes(buffer, size, &unpacked)) return false;
  bool ok = false;
  if (MemoryStream* memory = ViewOf(buffer, size)) {
    BinaryStream stream;
    stream.SetByteStream(memory, true);
    Serializer serializer(&stream);
    ok = serializer.ReadObjectHeader(&info->classId, &info->objectId, &info->fatherId, &info->name, &info->versions,
                                     &info->instancingMode) &&
         !serializer.StreamFailed();
  }
  if (unpacked) Tolm::MemFree(unpacked);
  if (!ok) info->Free();
  return ok;
}

bool Engine::Loading::ReadObjectInfo(uint32_t id, ObjectInfo* info) {
  if (!info) return false;
  uint8_t* bytes = nullptr;
  uint32_t size = 0;
  if (!SourceBytes(id, &bytes, &size)) {
    info->Free();
    return false;
  }
  const bool ok = ReadObjectInfo(bytes, size, info);
  FreeSourceBytes(bytes);
  return ok;
}

uint32_t Engine::Loading::ReadObjectInfos(const uint32_t* ids, uint32_t count, ObjectInfo* infos) {
  if (!ids || !infos) return 0;
  uint32_t read = 0;
  for (uint32_t i = 0; i < count; ++i)
    if (ReadObjectInfo(ids[i], &infos[i])) ++read;
  return read;
}

ManagedObject* Engine::Loading::LoadFromCurrentSource(uint32_t id) {
  uint8_t* bytes = nullptr;
  uint32_t size = 0;
  if (!SourceBytes(id, &bytes, &size)) return nullptr;
  ManagedObject* object = LoadFromBuffer(bytes, size);
  FreeSourceBytes(bytes);
  return object;
}

bool Engine::Loading::LoadFile(const char* path, ManagedObject** object) {
  if (object) *object = nullptr;
  if (!path || !*path) return false;
  g_loadingFile = true;
  char* data = nullptr;
  size_t size = 0;
  ManagedObject* loaded = nullptr;
  if (Tolm::ReadWholeFile(path, &data, &size, 0xFFFFFFFFu)) {
    loaded = LoadFromBuffer(reinterpret_cast<const uint8_t*>(data), static_cast<uint32_t>(size));
    Tolm::MemFree(data);
  }
  g_loadingFile = false;
  if (object) *object = loaded;
  return loaded != nullptr;
}

bool Engine::Loading::IsLoadingFile() { return g_loadingFile; }

bool Engine::Loading::DumpBufferAsText(const uint8_t* buffer, uint32_t size, const char* path) {
  if (!buffer || size == 0 || !path) return false;
  Tolm::ScopedLock lock(&LoadingService::GetLoadingLock());
  uint8_t* unpacked = nullptr;
  if (!PlainBytes(buffer, size, &unpacked)) return false;
  bool ok = false;
  FileDumpOutput* output = FileDumpOutput::Create(path);
  XmlDumpStream* xml = output ? XmlDumpStream::Create(output, false, false) : nullptr;
  MemoryStream* memory = xml ? ViewOf(buffer, size) : nullptr;
  BinaryStream* binary = memory ? BinaryStream::CreateOnStream(memory) : nullptr;
  SerializationStream* children[2] = {binary, xml};
  StreamMultiplexer* both = binary ? StreamMultiplexer::Create(children, 2) : nullptr;
  if (both) {
    const uint32_t mark = LoadingService::GetQueuedRequests().Count();
    {
      Serializer serializer(both);
      // Read into a generic object of no id: nothing of the stored object is registered.
      GenericObject* generic = static_cast<GenericObject*>(GenericObject::Create(0, nullptr));
      ok = generic && serializer.SerializeHeader(nullptr) && serializer.ReadIntoGenericObject(&generic, true, false) &&
           !binary->IsCorrupt();
      GenericObject::Destroy(generic);
    }
    LoadingService::TruncateQueuedRequests(mark);
    if (ok) {
      xml->Close();
      ok = output->IsComplete();
    }
    Tolm::Delete(both);  // the children go with it; an incomplete dump leaves no file behind
  } else {
    if (binary) Tolm::Delete(binary);
    else if (memory) Tolm::Delete(memory);
    if (xml) Tolm::Delete(xml);
  }
  if (unpacked) Tolm::MemFree(unpacked);
  return ok;
}

bool Engine::Loading::DumpObjectAsText(uint32_t id, const char* path) {
  uint8_t* bytes = nullptr;
  uint32_t size = 0;
  if (!path || !SourceBytes(id, &bytes, &size)) return false;
  const bool ok = DumpBufferAsText(bytes, size, path);
  FreeSourceBytes(bytes);
  return ok;
}

bool Engine::Loading::SerializeIntoBuffer(ManagedObject* object, bool packed, uint8_t** out, uint32_t* outSize) {
  if (!object || !out || !outSize) return false;
  *out = nullptr;
  *outSize = 0;
  Tolm::ScopedLock lock(&LoadingService::GetLoadingLock());
  BinaryStream stream;
  MemoryStream* memory = Tolm::New<MemoryStream>(nullptr, 0u, true);
  if (!memory) return false;
  stream.SetByteStream(memory, true);
  const bool ok = WriteOneObject(stream, object, nullptr);
  if (!ok) return false;
  const uint8_t* bytes = memory->GetStart();
  const uint32_t size = memory->GetOffset();
  if (packed) return CompressedStream::CompressBuffer(bytes, size, out, outSize, nullptr);
  *out = static_cast<uint8_t*>(Tolm::MemAlloc(size ? size : 1));
  if (!*out) return false;
  if (size) std::memcpy(*out, bytes, size);
  *outSize = size;
  return true;
}

int32_t Engine::Loading::OpenDataSource(const char* name, bool keep) {
  (void)name;
  g_sourceUsed = true;
  if (keep && g_sourceHandle != -1) {
    ++g_sourceUses;
    return g_sourceHandle;
  }
  // Seam: data access opens the named source; the process-wide data source stands for it.
  const int32_t handle = GetDataSource() ? 0 : -1;
  if (keep && handle != -1) {
    g_sourceHandle = handle;
    ++g_sourceUses;
  }
  return handle;
}

void Engine::Loading::CloseDataSource() {
  if (g_sourceUses == 0) return;
  if (--g_sourceUses == 0) g_sourceHandle = -1;
}

int32_t Engine::Loading::GetDataSourceHandle() { return g_sourceHandle; }
bool Engine::Loading::IsDataSourceOpen() { return g_sourceHandle != -1; }
bool Engine::Loading::WasDataSourceUsed() { return g_sourceUsed; }

ManagedObject* Engine::Loading::FindHandleObject(const HandleRef& handle) {
  if (HandleObject* object = handle.Get()) return dynamic_cast<ManagedObject*>(object);
  return Existing(handle.GetId());
}

ManagedObject* Engine::Loading::LoadHandleObject(const HandleRef& handle) {
  if (ManagedObject* object = FindHandleObject(handle)) return object;
  return LoadObject(handle.GetId());
}

uint32_t Engine::Loading::GetHandleId(const HandleRef& handle) { return handle.GetId(); }

const char* Engine::Loading::GetPlatformText() { return PlatformIds::GetPlatformName(Platform_PC); }

bool Engine::Loading::CreateFile(const char* path) {
  Tolm::ScopedLock lock(&LoadingService::GetLoadingLock());
  return Tolm::CreateNewFile(path);
}
