#include "engine/logic/Event.h"

#include <cmath>

#include "engine/logic/EventQueue.h"
#include "engine/logic/LogicStream.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/CloneScope.h"

namespace {
void SerializeLinkData(Serializer& s, void* record) {
  (void)EventDescLinkData::Serialize(s, *static_cast<EventDescLinkData*>(record));
}
void SerializeDesc(Serializer& s, void* desc) { (void)EventDesc::Serialize(s, *static_cast<EventDesc*>(desc)); }
void* CopyDesc(const void* source, void* target) {
  return EventDesc::Clone(*static_cast<const EventDesc*>(source), static_cast<EventDesc*>(target));
}
void FinalizeDesc(void* desc) {
  if (desc) static_cast<EventDesc*>(desc)->Finalize();
}
}  // namespace

GLS_REGISTER_CLASS(Event, Object)
GLS_REGISTER_STRUCT(EventDescLinkData, .structureSerialize = &SerializeLinkData)
GLS_REGISTER_STRUCT(EventDesc, .structureSerialize = &SerializeDesc, .copy = &CopyDesc,
                    .finalize = &FinalizeDesc)

static_assert(Event::kClassId == 0xfa6f25a3u);
static_assert(EventDesc::kClassId == 0x75d25de0u);
static_assert(EventDescLinkData::kClassId == 0x5ab1d547u);

uint32_t DelayToMilliseconds(float seconds) {
  if (!(seconds > 0.0f)) return 0;
  const double ms = std::round(static_cast<double>(seconds) * 1000.0);
  return ms >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(ms);
}

Event* Event::Duplicate() const { return Tolm::New<Event>(nullptr, *this); }

Object* Event::Clone(Object* target) const {
  auto* copy = target ? dynamic_cast<Event*>(target) : Tolm::New<Event>(nullptr);
  if (!copy) return nullptr;
  CloneContext::RecordClone(this, copy);
  CloneContext::CopyWeakRef(copy->Sender, Sender);
  CloneContext::CopyWeakRef(copy->Target, Target);
  return copy;
}

bool Event::Serialize(Serializer& s) {
  return LogicStream::ObjectId(s, "Sender", Sender) && LogicStream::ObjectId(s, "Target", Target);
}

EventListener* Event::ResolveReceiver(HandleObject* /*object*/) const { return nullptr; }

void Channel::Subscribe(EventListener* listener) {
  if (!listener) return;
  Handle h;
  h.FromObject(listener);
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_subscribers.push_back(h);
}

void Channel::Unsubscribe(EventListener* listener) {
  if (!listener) return;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  for (auto it = m_subscribers.begin(); it != m_subscribers.end(); ++it)
    if (it->GetRecord()->object.load(std::memory_order_acquire) == static_cast<HandleObject*>(listener)) {
      m_subscribers.erase(it);
      return;
    }
}

uint32_t Channel::GetSubscriberCount() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return static_cast<uint32_t>(m_subscribers.size());
}

void Channel::Deliver(Event* event) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  for (size_t i = 0; i < m_subscribers.size();) {
    HandleObject* object = m_subscribers[i].Get();
    if (object) static_cast<EventListener*>(object)->HandleEvent(event);
    // A listener that removed itself leaves the next subscriber at index i.
    if (object && i < m_subscribers.size() && m_subscribers[i].Get() != object && m_subscribers[i].Get()) continue;
    ++i;
  }
}

Channel* GetUniverseChannel() {
  EventQueue* queue = EventQueue::GetInstance();
  return queue ? queue->GetUniverseChannel() : nullptr;
}

EventDesc::~EventDesc() {
  if (event) Tolm::Delete(event);
  if (linkData) Tolm::Delete(linkData);
}

EventDesc::EventDesc(const EventDesc& other) : target(other.target), delay(other.delay), flags(other.flags) {
  event = other.event ? static_cast<Event*>(other.event->Clone(nullptr)) : nullptr;
  linkData = other.linkData ? Tolm::New<EventDescLinkData>(nullptr, *other.linkData) : nullptr;
}

void EventDesc::SetEvent(Event* templateEvent) {
  if (event == templateEvent) return;
  if (event) Tolm::Delete(event);
  event = templateEvent;
}

EventDesc::CommunicationMode EventDesc::GetMode() const {
  const uint8_t mode = static_cast<uint8_t>((flags & kModeMask) >> kModeShift);
  return mode > CommunicationMode_CodeSpecific ? CommunicationMode_BroadcastToUniverse
                                               : static_cast<CommunicationMode>(mode);
}

bool EventDescLinkData::Serialize(Serializer& s, EventDescLinkData& r) {
  return LogicStream::S32(s, "LinkID", r.LinkID) && LogicStream::Float(s, "Weight", r.Weight) &&
         LogicStream::U8(s, "Flag", r.Flag);
}

EventDesc* EventDesc::Clone(const EventDesc& source, EventDesc* target) {
  EventDesc* copy = target ? target : Tolm::New<EventDesc>(nullptr);
  if (!copy) return nullptr;
  if (copy == &source) return copy;
  CloneContext::RecordClone(&source, copy);
  copy->SetEvent(source.event ? static_cast<Event*>(source.event->Clone(nullptr)) : nullptr);
  copy->flags = source.flags;
  if (copy->linkData) Tolm::Delete(copy->linkData);
  copy->linkData = source.linkData ? Tolm::New<EventDescLinkData>(nullptr, *source.linkData) : nullptr;
  copy->target = source.target;
  copy->delay = source.delay;
  return copy;
}

bool EventDesc::Serialize(Serializer& s, EventDesc& d) {
  if (!LogicStream::Owned(s, "Event", d.event)) return false;
  bool immediate = (d.flags & kImmediate) != 0;
  if (!LogicStream::Bool(s, "Immediate", immediate)) return false;
  d.SetImmediate(immediate);
  bool seedFlag = (d.flags & kSeedFlag) != 0;
  if (!LogicStream::Bool(s, "SeedFlag", seedFlag)) return false;
  d.flags = static_cast<uint8_t>(seedFlag ? d.flags | kSeedFlag : d.flags & ~kSeedFlag);
  uint32_t mode = (d.flags & kModeMask) >> kModeShift;
  if (!LogicStream::U32(s, "CommunicationMode", mode)) return false;
  d.SetMode(static_cast<uint8_t>(mode & 7u));
  if (!LogicStream::OwnedRecord(s, "LinkData", d.linkData)) return false;
  return LogicStream::U32(s, "Target", d.target) && LogicStream::Float(s, "Delay", d.delay);
}

void EventDesc::Finalize() {
  if (event) event->Finalize();
}

void EventDesc::Send(HandleObject* sender, const WorldChannels* world, HandleObject* explicitTarget) const {
  if (!event) return;
  // The queue keeps its own copies, so the copy sent here only lives for this call.
  Event* copy = event->Duplicate();
  if (!copy) return;
  copy->Sender.FromObject(sender);
  const bool delayed = delay > 0.0f;
  const uint32_t ms = GetDelayMilliseconds();
  auto toReceiver = [&](EventListener* receiver, bool useDelay) {
    if (!receiver) return;
    if (useDelay && delayed) EventSystem::PostDelayed(copy, receiver, ms);
    else if (IsImmediate()) EventSystem::SendTo(receiver, copy);
    else EventSystem::Post(copy, receiver);
  };
  auto toChannel = [&](Channel* channel, bool useDelay) {
    if (!channel) return;
    if (useDelay && delayed) EventSystem::PostDelayedBroadcast(copy, channel, ms);
    else if (IsImmediate()) EventSystem::BroadcastNow(copy, channel);
    else EventSystem::PostBroadcast(copy, channel);
  };
  switch (GetMode()) {
    case CommunicationMode_SendToSelf: toReceiver(EventSystem::ResolveTarget(sender, copy), true); break;
    case CommunicationMode_SendToTarget: {
      Handle h;
      h.FromId(target);
      toReceiver(target ? EventSystem::ResolveTarget(h.Get(), copy) : nullptr, true);
      break;
    }
    case CommunicationMode_Broadcast: toChannel(world ? world->broadcast : nullptr, true); break;
    case CommunicationMode_ToleranceChannel: toChannel(world ? world->tolerance : nullptr, false); break;
    case CommunicationMode_CodeSpecific: toReceiver(EventSystem::ResolveTarget(explicitTarget, copy), false); break;
    case CommunicationMode_BroadcastToUniverse: toChannel(GetUniverseChannel(), true); break;
  }
  Tolm::Delete(copy);
}
