#pragma once
// The event base, the channel subscriber list, and the designer-facing event description.
//
// An event names its sender and target by weak handle, so a queued copy never points at an
// object that has gone. Duplicate gives a heap copy of the same class (Tolm::Delete frees it).
#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/reflection/ClassDescriptor.h"
#include "system/handles/Handle.h"

class EventListener;
class EventSeed;
class Serializer;

// Whole milliseconds of a delay in seconds, rounded to the nearest; 0 for zero, negative or NaN,
// and at most 2^32 - 1. Event descriptions and seeds convert their Delay with it.
uint32_t DelayToMilliseconds(float seconds);

class Event : public Object {
  GLS_CLASS(Event)

  Event() = default;
  Event(const Event&) = default;
  Event& operator=(const Event&) = default;
  ~Event() override = default;

  // A new heap event of this event's own class carrying the same data. Every event class that
  // adds fields overrides it.
  virtual Event* Duplicate() const;
  // Records the pair in the current clone scope and copies both handles through it, so a handle
  // to an object cloned in the same scope names the copy.
  Object* Clone(Object* target) const override;
  // Sender, then Target, as object ids. False at the first field the stream cannot supply.
  virtual bool Serialize(Serializer& serializer);
  // The listener that receives this event on behalf of an object that is not itself a listener;
  // null here (entities supply their behaviour's receiver).
  virtual EventListener* ResolveReceiver(HandleObject* object) const;

  Handle Sender;
  Handle Target;
};

// A subscriber list for broadcasts: weak handles of listeners under a lock that a listener may
// re-enter from inside a delivery (it may unsubscribe itself while it receives).
class Channel : public HandleObject {
 public:
  Channel() = default;
  ~Channel() override = default;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  void Subscribe(EventListener* listener);
  // Removes the first entry of the listener; nothing when it has none.
  void Unsubscribe(EventListener* listener);
  uint32_t GetSubscriberCount();
  // Delivers to every live subscriber in order. A subscriber that removes itself while it
  // receives does not make the next one miss the event, and none receives it twice.
  void Deliver(Event* event);

 private:
  std::recursive_mutex m_lock;
  std::vector<Handle> m_subscribers;
};

// The engine-wide channel for universe broadcasts; null while no event queue exists.
Channel* GetUniverseChannel();

struct EventDescLinkData {
  GLS_STRUCT(EventDescLinkData)
  // LinkID, Weight, Flag.
  static bool Serialize(Serializer& serializer, EventDescLinkData& record);

  int32_t LinkID = -1;
  float Weight = 1.0f;
  uint8_t Flag = 0;
};

// The channels of the world an event description is sent in.
struct WorldChannels {
  Channel* broadcast = nullptr;
  Channel* tolerance = nullptr;
};

// Which event to send and how. Owns its template event and link data; its class descriptor's
// copy, serialize, destroy and finalize hooks are Clone, Serialize, the destructor and Finalize.
struct EventDesc {
  GLS_STRUCT(EventDesc)

  enum CommunicationMode : uint8_t {
    CommunicationMode_SendToSelf = 0,
    CommunicationMode_SendToTarget = 1,
    CommunicationMode_Broadcast = 2,
    CommunicationMode_ToleranceChannel = 3,
    CommunicationMode_BroadcastToUniverse = 4,
    CommunicationMode_CodeSpecific = 5,
  };
  static constexpr uint8_t kImmediate = 0x01;
  static constexpr uint8_t kSeedFlag = 0x02;
  static constexpr uint8_t kModeShift = 2;
  static constexpr uint8_t kModeMask = 0x1C;

  EventDesc() = default;
  ~EventDesc();
  EventDesc(const EventDesc& other);
  EventDesc& operator=(const EventDesc&) = delete;

  // Into target (a new description when null; its previous template and link data are replaced):
  // the pair is recorded in the clone scope, the template cloned (null stays null), the link data
  // copied, flags, Target and Delay copied.
  static EventDesc* Clone(const EventDesc& source, EventDesc* target);
  // Event (owned), the immediate bit, bit 1, the mode (low three bits kept), LinkData (owned
  // record), Target, Delay. False at the first failing field; the fields read before stay.
  static bool Serialize(Serializer& serializer, EventDesc& desc);
  // Finalizes the template event when there is one.
  void Finalize();
  // The seed of the template's event class, filled from this description (a clone of the
  // template, Delay, bit 1, the mode, Target and a copy of the link data); null without a
  // template, for an event class without a seed, or when the seed class is not registered.
  EventSeed* CreateSeed() const;

  // Takes ownership of the template (the previous one is destroyed).
  void SetEvent(Event* templateEvent);
  void SetMode(uint8_t mode) { flags = static_cast<uint8_t>((flags & ~kModeMask) | ((mode & 7u) << kModeShift)); }
  void SetImmediate(bool on) { flags = static_cast<uint8_t>(on ? flags | kImmediate : flags & ~kImmediate); }
  // The three-bit field; 6 and 7 are read as BroadcastToUniverse.
  CommunicationMode GetMode() const;
  bool IsImmediate() const { return (flags & kImmediate) != 0; }
  // Whole milliseconds of Delay (DelayToMilliseconds).
  uint32_t GetDelayMilliseconds() const { return DelayToMilliseconds(delay); }

  // Sends a copy of the template from the sender; `explicitTarget` serves CodeSpecific.
  void Send(HandleObject* sender, const WorldChannels* world, HandleObject* explicitTarget) const;

  Event* event = nullptr;
  EventDescLinkData* linkData = nullptr;
  uint32_t target = 0;  // object id for SendToTarget
  float delay = 0.0f;   // seconds
  uint8_t flags = kImmediate | kSeedFlag | (CommunicationMode_BroadcastToUniverse << kModeShift);
};
