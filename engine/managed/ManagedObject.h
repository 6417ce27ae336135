#pragma once
// Base of every object the object manager and the handle manager know: an Object with the handle
// header word (record index + 1 in bits 0-17, object flags in bits 26-28) and the serialize
// operation the serializer calls for every stored object.
#include <cstdint>

#include "engine/reflection/ClassDescriptor.h"
#include "system/handles/HandleManager.h"

class Serializer;

class ManagedObject : public Object, public HandleObject {
  GLS_CLASS(ManagedObject)

  static constexpr uint32_t kFinalized = 0x10000000u;  // header bit 28

  ManagedObject() = default;
  ManagedObject(const ManagedObject&) = default;
  ManagedObject& operator=(const ManagedObject&) = default;
  ~ManagedObject() override = default;

  // Writing: opens the object under the class "ManagedObject" with the object's id; both ways the
  // frame is closed, so a reader hands every stored property to the class's property records.
  virtual void Serialize(Serializer& serializer);
  // Detaches the handle record, leaves the object manager and marks the header; runs once.
  void Finalize() override;
  // The base part of every managed clone: with no target a ManagedObject is made (only when this
  // object is exactly a ManagedObject: a derived class without a Clone of its own cannot be
  // copied, and the copy is null); a given target was built by the derived Clone. Either way the
  // pair (this, copy) is recorded in the clone context, also a null copy. The copy has no id, no
  // handle and header 0.
  Object* Clone(Object* target) const override;
  // Hooks for classes that take over a streamed object once it has loaded; empty here.
  virtual void Notify(void* /*argument*/) {}
  virtual void AttachLoadedObject(Object* /*object*/) {}
  virtual void DetachLoadedObject(Object* /*object*/) {}

  // The create function of the class: the construction kit with ManagedObject's constructor.
  static ManagedObject* Create(uint32_t objectId, void* memory);

  // The object's registered id, 0 when it has none; never assigns one.
  uint32_t GetObjectID() const;
  bool IsFinalized() const { return (m_handleLink.load() & kFinalized) != 0; }
  HandleObject* GetHandleView() { return this; }
};

// Finalizes the object, runs its destructor and gives its block back (kind 5) to the allocator
// that owns it. Null does nothing.
void DestroyManagedObject(ManagedObject* object);
