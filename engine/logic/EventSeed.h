#pragma once
// Event seeds: small reflected objects that say which event their owner emits when it fires, to
// whom, and after which delay. A seed copies its template (SpawnEvent), stamps sender and target
// into the copy and hands it to the event system; the template never changes, so one seed may
// emit from several threads at once.
//
// EventSeed is the abstract root; SenderOverrideBroadcastingEventSeed picks a target by its
// communication mode and always queues a broadcast on the source its concrete class names;
// TargetedEventSeed delivers at once to one referenced entity. Concrete seeds supply CreateEvent
// and Clone (allocate, then CopyInto).
#include <cstdint>
#include <vector>

#include "engine/logic/Event.h"
#include "engine/managed/ManagedObject.h"
#include "runtime/tolm/memory/Memory.h"

class Serializer;

struct EventSeedLinkData {
  GLS_STRUCT(EventSeedLinkData)
  // LinkIndex, Weight, LinkFlag.
  static bool Serialize(Serializer& serializer, EventSeedLinkData& record);

  int32_t LinkIndex = -1;
  float Weight = 1.0f;
  bool LinkFlag = false;
};

// What a seed built in code is filled from.
struct EventRecord {
  static constexpr uint8_t kSeedFlag = 0x02;
  static constexpr uint8_t kModeShift = 2, kModeMask = 0x1C;
  static constexpr uint8_t kModeObject = 1, kModeActivator = 5;

  const Event* event = nullptr;  // required
  const EventSeedLinkData* linkData = nullptr;
  uint32_t targetId = 0;
  float delay = 0.0f;  // seconds
  uint8_t flags = 0;

  uint8_t GetTargetMode() const { return static_cast<uint8_t>((flags & kModeMask) >> kModeShift); }
};

namespace EventSeedDetail {
// The object is of class Entity or derives from it (false when no Entity class is registered).
bool IsEntity(const Object* object);
// The managed object a weak handle names while it is present, else null.
ManagedObject* Present(const Handle& handle);
}  // namespace EventSeedDetail

class EventSeed : public Object {
  GLS_CLASS(EventSeed)

  EventSeed() = default;
  // Destroys the template and the link record.
  ~EventSeed() override;
  EventSeed(const EventSeed&) = delete;
  EventSeed& operator=(const EventSeed&) = delete;

  // EventTemplate (owned object), Delay, SeedFlag, LinkData (owned record). False at the first
  // field that fails; the fields read so far keep their values.
  virtual bool Serialize(Serializer& serializer);
  // The base part of every seed's clone: records the pair, clones the template in the current
  // scope, copies Delay and SeedFlag, gives the copy its own link record.
  virtual void CopyInto(EventSeed& copy) const;
  void Finalize() override;

  // world: where the owner lives; sender: the firing object; activator: what caused the firing.
  virtual void Emit(ManagedObject* world, ManagedObject* sender, ManagedObject* activator) = 0;
  // Makes a new template of the seed's own event class, stores it and returns it.
  virtual Event* CreateEvent() = 0;
  // Fills a freshly built seed: a clone of the record's event (in a clone scope of its own), the
  // delay, SeedFlag from bit 1 and a copy of the link data.
  virtual void InitializeFromRecord(const EventRecord& record);
  // One value a concrete seed may store in its template; the base ignores it.
  virtual void SetEventParameter(uint32_t /*value*/) {}

  // A copy of the template owned by the event queue's current pool; null without a template or
  // a queue.
  Event* SpawnEvent() const;

  // Immediate delivery to one receiver: stamps the sender; an Entity target receives through the
  // listener the event names for it, a listener target receives itself. Delay is not used.
  static void SendTo(ManagedObject* sender, const EventSeed& seed, Event* event, ManagedObject* target);
  // Delivery to every listener of the source: stamps sender and target when given; immediate, or
  // queued (on the timed list when Delay is positive).
  static void Broadcast(ManagedObject* sender, const EventSeed& seed, Event* event, ManagedObject* target,
                        Channel* source, bool immediate);

  // SpawnEvent, then Broadcast of the copy; nothing without a template.
  void SpawnAndBroadcast(ManagedObject* sender, ManagedObject* target, Channel* source, bool immediate) const;
  // SpawnEvent, then SendTo of the copy.
  void SpawnAndSendTo(ManagedObject* sender, ManagedObject* target) const;

  Event* EventTemplate = nullptr;
  float Delay = 0.0f;  // seconds
  EventSeedLinkData* LinkData = nullptr;
  bool SeedFlag = true;

 protected:
  // A concrete seed's Clone: the given target or a new T, then CopyInto.
  template <typename T>
  Object* CloneAs(Object* target) const {
    T* copy = target ? dynamic_cast<T*>(target) : Tolm::New<T>(nullptr);
    if (copy) CopyInto(*copy);
    return copy;
  }
};

class SenderOverrideBroadcastingEventSeed : public EventSeed {
  GLS_CLASS(SenderOverrideBroadcastingEventSeed)

  enum CommunicationMode : uint32_t {
    SendToSelf = 0,
    SendToTarget = 1,
    SendToActivator = 2,
    SendToSelectionSet = 3,
    SendToWorld = 4,
    SendToEntityDescriptor = 5,
    SendToAll = 6,
  };

  // The entities a descriptor names in a world; installed by the layer that knows entity
  // descriptors. Without one the descriptor mode sends nothing.
  using DescriptorResolver = void (*)(const Object* descriptor, ManagedObject* world,
                                      std::vector<ManagedObject*>& entities);
  static void SetDescriptorResolver(DescriptorResolver resolver);
  // How an entity descriptor's fields are read and written (the world layer's); without one its
  // block is empty.
  using DescriptorFields = bool (*)(Serializer& serializer, Object* descriptor);
  static void SetDescriptorFields(DescriptorFields fields);

  SenderOverrideBroadcastingEventSeed() = default;
  // Releases both handles and the descriptor, then the base part.
  ~SenderOverrideBroadcastingEventSeed() override;

  // Base part, then (unless the block ends first) TargetType as stored, TargetEntity and
  // TargetEntityList as object ids, TargetDescriptor (owned).
  bool Serialize(Serializer& serializer) override;
  void CopyInto(EventSeed& copy) const override;
  // Base part; TargetEntity from the record's id when it names an Entity; the mode from the
  // record (1 target, 5 activator, otherwise self).
  void InitializeFromRecord(const EventRecord& record) override;
  // Chooses the target by TargetType and queues one broadcast of a copy on the broadcast source.
  void Emit(ManagedObject* world, ManagedObject* sender, ManagedObject* activator) override;

  // The channel the seed's event family is broadcast on in that world (may be null).
  virtual Channel* GetBroadcastSource(ManagedObject* world) = 0;
  // What SendToAll delivers; no seed supplies one.
  virtual Event* GetEventForAll() { return nullptr; }

  // The property hook: clears the references the mode does not use, then stores it.
  void SetTargetType(uint32_t mode);

  uint32_t TargetType = SendToTarget;
  Handle TargetEntity;
  Handle TargetEntityList;
  Object* TargetDescriptor = nullptr;  // owned; an EntityDescriptor
};

class TargetedEventSeed : public EventSeed {
  GLS_CLASS(TargetedEventSeed)

  TargetedEventSeed() = default;
  ~TargetedEventSeed() override = default;

  // Base part, then TargetEntity as an object id (unless the block ends first).
  bool Serialize(Serializer& serializer) override;
  void CopyInto(EventSeed& copy) const override;
  void InitializeFromRecord(const EventRecord& record) override;
  // A copy sent at once to the target entity, when it is present.
  void Emit(ManagedObject* world, ManagedObject* sender, ManagedObject* activator) override;

  Handle TargetEntity;
};
