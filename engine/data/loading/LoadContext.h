#pragma once
// One load of an archive entry that lists several objects: the header's object list, the reads of
// each object and of the references between them, and the lists those reads fill. Every
// (field, id) pair recorded while reading (object-pointer fix-ups, owned references, link
// requests for handles) is a SlotLinkRequest, the same record the serializer's link lists use.
//
// Entry layout: u16 object count n, n x {u32 id, u32 byte size}; then for each object that is not
// in memory yet an object record: u32 (unused), u32 data size, u32 k and k skipped bytes, u8
// description flag (non-zero: a u32-length text follows), then the object data
// (u32 class id, u32 object id, the object's own fields).
//
// Everything read from the entry is untrusted: every count and length is checked against the bytes
// the reader can still deliver before anything is sized, nesting is bounded, and an unknown
// reference-status byte is an error. A failed read leaves the objects read so far created.
#include <cstdint>

#include "engine/data/loading/Initializer.h"
#include "engine/serialization/SlotLinkRequest.h"
#include "engine/streams/BufferedReader.h"
#include "system/arrays/EngineArray.h"
#include "engine/streams/BinaryStream.h"

class ByteStream;
class LoadingListener;
struct ClassDescriptor;
struct PropertyRecord;
class SharedPtr;
struct HandleRecord;

struct LoadObjectEntry {
  uint32_t id = 0;
  uint32_t size = 0;
};

class LoadContext {
 public:
  // Objects nested inside one another's data (embedded objects, objects stored in handles).
  static constexpr uint32_t kMaxNesting = 8;

  LoadContext();
  ~LoadContext();
  LoadContext(const LoadContext&) = delete;
  LoadContext& operator=(const LoadContext&) = delete;

  // The entry's stream (not owned); the listener, when set, is told that it was announced.
  void SetStream(ByteStream* stream);
  ByteStream* GetStream() const { return m_stream; }
  bool IsStreamGood() const;

  // Every pointer fix-up: the object now registered under its id, or null.
  void ResolveFixups();
  // After each object: its owned-reference list is dropped.
  void ResetObjectState();
  // Frees the reference lists and the queue's requests (end of a load).
  void ReleaseLists();

  SlotLinkRequestList linkRequests;  // {null, id}: handles whose objects are not loaded
  SlotLinkRequestList fixups;        // object pointers to write after every object is read
  SlotLinkRequestList ownedRefs;     // owned pointers of the object being read
  BigEngineArray<LoadObjectEntry> objects;
  BigEngineArray<HandleRecord*> pending;  // handles of objects being created
  Initializer initializers;
  BufferedReader reader;
  SimpleString description;  // of the object being read; null when it has none
  LoadingListener* listener = nullptr;
  uint32_t nesting = 0;

 private:
  ByteStream* m_stream = nullptr;
};

// Header: the object list. A count of 0 is an empty list; a count whose entries cannot fit in the
// stream's remaining bytes is an error and leaves the list empty.
bool ReadLinkHeader(LoadContext& context, ByteStream& stream);
// The record fields before an object's data. False at the first failed read or when a length
// runs past the stream's end.
bool ReadObjectRecordHeader(LoadContext& context, uint32_t* firstWord, uint32_t* dataSize);

// The readers objects call from their SerializeProperties(BufferedReader&) during a load. The
// reader's context is the LoadContext (may be null: references are then resolved at once or
// left unset). Each returns false at the first failed read or malformed value.
namespace BinaryReader {
// Reference status bytes.
enum : uint8_t { kEmbedded = 0, kObjectId = 1, kId = 2, kNull = 3 };
// Property flag asking a handle's object to be stored in place instead of linked.
constexpr uint32_t kHandleInPlaceFlag = 1u << 14;

// u32 class id, u32 object id, then the object's own fields. A null field receives a new object of
// the class; an existing object is registered under the id. The id's handle is bound to it.
bool ReadEmbeddedObject(BufferedReader& reader, void** field);
// Status byte; embedded, by id (found now or fixed up after the load), or null.
bool ReadObjectPointer(void** field, BufferedReader& reader, uint32_t propertyFlags);
// As ReadObjectPointer for owned references: status 1 is not valid here, and a missing id goes to
// the owned-reference list.
bool ReadOwnedPointer(void** field, BufferedReader& reader, uint32_t propertyFlags);
// u32 id: the field becomes the id's owning handle; an id whose object is absent becomes a link
// request (or, with kHandleInPlaceFlag, is read in place: u32 class id and the object's fields).
bool ReadHandle(SharedPtr& field, BufferedReader& reader, uint32_t propertyFlags);
// As ReadOwnedPointer, but an object stored in place must be of factoryClass (or derive from it),
// is created by that class's create function when the field is null, and is read by `read`.
using ObjectReadFunction = bool (*)(void* object, BufferedReader& reader);
bool ReadObjectPointerWithFactory(void** field, BufferedReader& reader, const ClassDescriptor* factoryClass,
                                  ObjectReadFunction read);
// u32 length, then length + 1 bytes ending in 0 (the characters and the terminator). Length 0
// reads nothing more and leaves the text as it was. False, the text unchanged, when the length is
// over the text limit or the bytes left, or the bytes do not end in the terminator.
bool ReadString(SimpleString& text, BufferedReader& reader);
// The same with 2-byte characters: (length + 1) x 2 bytes.
bool ReadWideString(WideSimpleString& text, BufferedReader& reader);
// One value of the record's type at `value`, in the form a dynamic-property value buffer holds
// (objects of kinds Object and BaseObject through a pointer): numbers, vectors and matrices as
// their bytes, ids and enums as u32, weak handles by id, references as ReadHandle, pointers as
// ReadObjectPointer (ReadObjectPointerWithFactory for structures and held objects, which must be
// of the record's class), texts, and arrays of plain elements (u32 count, then the elements).
// Anything else (bit fields, arrays of objects or texts, kinds past the table) cannot be read
// from this form and is an error rather than left unread, which would misalign every later value.
bool ReadValue(void* value, BufferedReader& reader, const PropertyRecord& record);
// Installs ReadValue as the dynamic properties' value reader (done once at start-up).
void InstallValueReader();
// Appends {null, id} when the id is not 0 and no object is registered under it.
bool QueueLinkRequest(SlotLinkRequestList& list, uint32_t id);
// Bytes the reader can still deliver.
uint64_t BytesLeft(const BufferedReader& reader);
}  // namespace BinaryReader
