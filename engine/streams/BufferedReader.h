#pragma once
// The serializer's buffered binary input: a window of bytes refilled from a byte stream, the
// shared readers of words, bytes, booleans and word arrays, the reads of embedded objects with the
// fixup table, and the read of a weak handle by object id.
//
// Every reader returns false at the first failure (end of data or a source error) and leaves what
// it already stored; none reports more than that.
#include <cstdint>

class ByteStream;
class Handle;
class HandleObject;
struct PropertyRecord;

namespace Tolm {
class Allocator;
}

// The calling thread's current-allocation-pool word: containers that allocate on behalf of a
// named pool read it (null: the default heap).
namespace AllocationPool {
Tolm::Allocator* GetCurrent();
void SetCurrent(Tolm::Allocator* pool);
}  // namespace AllocationPool

class BufferedReader {
 public:
  static constexpr uint32_t kRefillBytes = 32768;
  static constexpr uint32_t kBufferBytes = 32832;
  // Property flag bits that hide the reader's context from an embedded object.
  static constexpr uint32_t kHideContextFlags = 0x30000;

  // Reads at most sourceBytes from the source (all of its data size when 0xFFFFFFFF).
  explicit BufferedReader(ByteStream* source, uint32_t sourceBytes = 0xFFFFFFFFu, void* context = nullptr);
  ~BufferedReader();
  BufferedReader(const BufferedReader&) = delete;
  BufferedReader& operator=(const BufferedReader&) = delete;

  // Keeps the unread tail at the window's start and appends up to 32,768 bytes (no more than the
  // source has left). False when there is no window or the source reports an error.
  bool Refill();

  bool ReadU32(uint32_t& value);
  bool Read64(uint64_t& value);
  bool ReadVector3(float* xyz);
  bool ReadByte(uint8_t& value);
  // One byte stored as true when non-zero; false, storing nothing, when no byte can be had.
  bool ReadBool(bool& value);
  // Count bytes stored as 0 or 1.
  bool ReadBools(uint8_t* destination, uint32_t count);
  bool ReadU32Array(uint32_t count, uint32_t* destination);
  // elementSize x elementsPerItem x items bytes; true also when the product is 0.
  bool Read(void* destination, uint32_t elementSize, uint32_t elementsPerItem, uint32_t items);
  // True without a source; otherwise the source's status.
  bool IsSourceOk() const;

  // Embedded objects: saved key, an unused word, the object's own read with the context hidden
  // when the property record asks for it, the source check, then the fixup entry (key 0: none).
  using ContentFunction = bool (*)(void* object, BufferedReader& reader);
  static bool ReadObjectInPlace(ContentFunction content, void* object, const PropertyRecord* record,
                                BufferedReader& reader);
  template <typename T>
  static bool ReadObjectWithFixup(BufferedReader& reader, T* object, const PropertyRecord* record) {
    return ReadObjectInPlace(&CallSerializeProperties<T>, object, record, reader);
  }
  // As above, then the object is registered under its saved id and bound to the id's handle.
  template <typename T>
  static bool ReadManagedObjectWithFixup(BufferedReader& reader, T* object, const PropertyRecord* record) {
    return ReadManaged(&CallSerializeProperties<T>, object, static_cast<HandleObject*>(object), record, reader);
  }
  // Reads an object id and makes the field a weak handle to it (id 0: the null record).
  static bool ReadWeakHandle(BufferedReader& reader, Handle& field);

  void* context = nullptr;
  uint8_t* buffer = nullptr;
  uint8_t* cursor = nullptr;
  uint8_t* end = nullptr;
  ByteStream* source = nullptr;
  uint32_t sourceLeft = 0;

 private:
  template <typename T>
  static bool CallSerializeProperties(void* object, BufferedReader& reader) {
    return static_cast<T*>(object)->SerializeProperties(reader);
  }
  static bool ReadEmbedded(ContentFunction content, void* object, const PropertyRecord* record,
                           BufferedReader& reader, uint32_t* key);
  static bool ReadManaged(ContentFunction content, void* object, HandleObject* managed,
                          const PropertyRecord* record, BufferedReader& reader);
};

// Copies the zero-terminated bytes of source into 16-bit characters (each byte zero-extended) and
// terminates them; at most capacity - 1 characters, so the copy always ends inside destination
// (capacity 0 writes nothing; a null source copies as ""). Returns the characters copied.
uint32_t WidenCopy(char16_t* destination, uint32_t capacity, const char* source);

// Saved key -> address of the object read under it. One table for every loading thread, behind a
// lock; its storage comes from the pool named at each insertion.
class FixupTable {
 public:
  static Tolm::Allocator* s_FixupPool;
  static Tolm::Allocator* s_DefaultPool;

  // Inserts or overwrites; returns the entry's value slot (valid until the next insertion), null
  // when out of memory.
  static void** Register(Tolm::Allocator* pool, uint32_t key, void* object);
  static void** RegisterDefault(uint32_t key, void* object);
  static void* Find(uint32_t key);
  static uint32_t Count();
  static void Clear();
};
