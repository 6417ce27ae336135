#pragma once
// The entry points that save objects to, or load them from, the current data source or a memory
// buffer. Each holds the loading lock for its whole run, builds its stream and serializer, pushes a
// loading context and lets the link requests do the work.
#include <cstdint>

#include "engine/core/Engine.h"
#include "engine/serialization/Serializer.h"

class HandleRef;
class ManagedObject;
class SaveSink;

struct Engine::Loading {
  // Gives the object an id when it has none and saves it with everything it references.
  static bool SaveObject(ManagedObject* object, SaveSink* sink);
  static void SaveObjects(const uint32_t* ids, uint32_t count, SaveSink* sink);
  // The object under the id: the one already loaded, else read from the data source with what it
  // needs; null when the data source does not hold it or the read failed.
  static ManagedObject* LoadObject(uint32_t id);
  static void LoadObjects(const uint32_t* ids, uint32_t count);
  // The first 32-bit value of the stored object; false when the data source does not hold it.
  static bool ReadValue(uint32_t id, uint32_t* value);

  // A buffer written by SerializeIntoBuffer (packed or not) read back as one object; its own
  // references are resolved or loaded. Null for a damaged or empty buffer.
  static ManagedObject* LoadFromBuffer(const uint8_t* buffer, uint32_t size);
  // The object under the id when it exists already (nothing read), else LoadFromBuffer.
  static ManagedObject* LoadFromBufferById(const uint8_t* buffer, uint32_t size, uint32_t id);
  // The object's serialized stream in a new block of the memory interface (the caller frees it
  // with Tolm::MemFree); packed: the unpacked size, then the packed stream. False when it cannot
  // be written.
  static bool SerializeIntoBuffer(ManagedObject* object, bool packed, uint8_t** out, uint32_t* outSize);
  // As SerializeIntoBuffer (not packed) into a stream whose first buffer is 4 KiB, with the
  // options that follow references and load owned ones: for the small objects of messages.
  static bool SerializeIntoSmallBuffer(ManagedObject* object, uint8_t** out, uint32_t* outSize);
  // At least 12 bytes whose second and third words are the packed stream's signature.
  static bool IsPackedBuffer(const uint8_t* buffer, uint32_t size);

  // The information at the head of a stored object, read without reading the object.
  struct ObjectInfo {
    uint32_t classId = 0;
    uint32_t objectId = 0;
    uint32_t fatherId = 0;
    uint8_t instancingMode = 0;
    char* name = nullptr;  // Tolm::MemFree; null when the object has none
    EngineArray<Serializer::ClassVersion> versions;
    // Frees the name and versions and clears every field.
    void Free();
  };
  // From a buffer written by SerializeIntoBuffer (packed or not); false for a damaged buffer
  // (info then empty). info's previous name and versions are freed first; the caller frees the
  // last with ObjectInfo::Free.
  static bool ReadObjectInfo(const uint8_t* buffer, uint32_t size, ObjectInfo* info);
  // From the data source; false when it does not hold the id or the stream is damaged.
  static bool ReadObjectInfo(uint32_t id, ObjectInfo* info);
  // The same for each id; returns how many were read (the others' infos are empty).
  static uint32_t ReadObjectInfos(const uint32_t* ids, uint32_t count, ObjectInfo* infos);

  // The object stored under the id in the data source, read as a plain buffer with
  // LoadFromBuffer (its references resolved or loaded, no prerequisites); null when the source
  // does not hold it or the buffer is damaged.
  static ManagedObject* LoadFromCurrentSource(uint32_t id);
  // A file holding one serialized object (packed or not), read whole and loaded with
  // LoadFromBuffer; false when the file does not open or holds no object. The loading flag is
  // set while it runs.
  static bool LoadFile(const char* path, ManagedObject** object = nullptr);
  static bool IsLoadingFile();

  // Writes what the serializer reads from a stored object, or from a (packed or plain) buffer, as
  // an XML dump into the file (it replaces the file only once complete). The object is read into
  // a generic object that is destroyed afterwards: nothing is registered or loaded. False when
  // the source does not hold the id, the buffer is damaged or the file cannot be written.
  static bool DumpObjectAsText(uint32_t id, const char* path);
  static bool DumpBufferAsText(const uint8_t* buffer, uint32_t size, const char* path);

  // The engine's data source, counted: with keep set and one open, the count rises.
  static int32_t OpenDataSource(const char* name, bool keep);
  static void CloseDataSource();
  static int32_t GetDataSourceHandle();
  static bool IsDataSourceOpen();
  static bool WasDataSourceUsed();
  // Creates the (empty) data file of an object under the loading lock; an existing file is kept,
  // never truncated. The path is data access's name for the object's id.
  static bool CreateFile(const char* path);
  // The platform's name in data file names.
  static const char* GetPlatformText();

  // Handles to objects: the object if loaded, the object loaded on demand, the handle's id.
  static ManagedObject* FindHandleObject(const HandleRef& handle);
  static ManagedObject* LoadHandleObject(const HandleRef& handle);
  static uint32_t GetHandleId(const HandleRef& handle);

  Loading() = delete;
};
