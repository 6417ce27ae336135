#pragma once
// GenericObject: the registered object a reader builds for data whose class is not registered
// (object id, father id, type, pointer status and dynamic properties).
#include <cstddef>
#include <cstdint>

#include "engine/managed/ManagedObject.h"
#include "engine/reflection/ClassDescriptor.h"
#include "system/arrays/EngineArray.h"

class GenericObject : public ManagedObject {
  GLS_CLASS(GenericObject)

  // One entry of the property-index table; the table ends with an entry whose id is 0.
  struct PropertyIndex {
    uint32_t propertyId;
    uint16_t index;
  };

  enum PtrStatus : uint8_t { PtrStatusDefault = 2 };
  static constexpr uint32_t kPtrStatusShift = 3, kPtrStatusBits = 0x7u;

  // The dynamic-property container's words: empty is three zero words and a header whose bits
  // 0-29 hold the container's offset in the object.
  struct DynamicPropertyStore {
    uintptr_t words[3];
    uint32_t header;
  };

  GenericObject();
  ~GenericObject() override;
  GenericObject(const GenericObject&) = delete;
  GenericObject& operator=(const GenericObject&) = delete;

  // Copies the three ids and the type and pointer-status fields (not the dynamic properties nor
  // the index table) into the target, or into a new object when none is given.
  Object* Clone(Object* target) const override;
  // Binary load path: u32 object class id, u32 object id, u32 father id, u32 type and u32 pointer
  // status (each keeps its low 3 bits), then the dynamic-property block; stops at the first
  // failed read (what was read stays).
  bool SerializeProperties(BufferedReader& reader) override;
  // Finalizes the dynamic-property values, then the managed object.
  void Finalize() override;

  // Reserves a non-zero object id for the memory, builds the object there, then publishes it.
  // Null memory: null, and nothing is registered.
  static GenericObject* Construct(uint32_t objectId, void* memory);
  // Construct, then closes the current memory-tag scope.
  static GenericObject* ConstructAndCloseTag(uint32_t objectId, void* memory);
  // The class's create function: in the given memory, or in a new single-object block.
  static void* Create(uint32_t objectId, void* memory);
  static InstanceFunction DestroyFunction();
  // Unregisters the object and destroys it (its dynamic properties and what they own go too).
  static void Destroy(GenericObject* object);

  // Arrays whose elements have no typed form (embedded objects, structures or pointers of classes
  // this build does not have) are held as an engine array of generic value objects; such a type
  // carries the serializer's mark.
  static bool HoldsGenericElements(uint32_t typeCode);

  uint32_t GetObjectId() const { return m_objectId; }
  uint32_t GetFatherId() const { return m_fatherId; }
  uint8_t GetType() const { return m_typeBits & 0x7u; }
  uint8_t GetPtrStatus() const { return (m_typeBits >> kPtrStatusShift) & kPtrStatusBits; }
  void SetPtrStatus(uint8_t status) {
    m_typeBits = static_cast<uint8_t>((m_typeBits & ~(kPtrStatusBits << kPtrStatusShift)) |
                                      ((status & kPtrStatusBits) << kPtrStatusShift));
  }
  bool HasDynamicProperties() const {
    return m_dynamic.words[0] != 0 || m_dynamic.words[1] != 0 || m_dynamic.words[2] != 0;
  }
  // The index paired with the first entry of that id; 0 without a table or entry.
  uint16_t FindPropertyIndex(uint32_t propertyId) const;
  // Replaces the table with a copy of the count entries (the terminating entry is added). False,
  // and the old table kept, when out of memory.
  bool SetPropertyIndexTable(const PropertyIndex* entries, uint32_t count);
  const PropertyIndex* GetPropertyIndexTable() const { return m_propertyIndex; }

  void* GetCountedArray() const { return m_countedArray; }
  // Takes ownership of an array-form block (its first element), freeing a previous one.
  void SetCountedArray(void* first);

  uint32_t m_value = 0;         // reflected u32, id 0x4811858E
  uint32_t m_objectId = 0;      // "ObjectID"
  uint32_t m_fatherId = 0;      // "FatherID"
  uint8_t m_typeBits;           // "Type" bits 0-2, "PtrStatus" bits 3-5, bits 6-7 kept
  DynamicPropertyStore m_dynamic;
  void* m_countedArray = nullptr;
  PropertyIndex* m_propertyIndex = nullptr;

 private:
  GenericObject(uint8_t previousTypeBits, uint32_t previousDynamicHeader);
};

// The value of an array held as generic value objects (owned, never null once read).
using GenericValueArray = EngineArray<GenericObject*>;
