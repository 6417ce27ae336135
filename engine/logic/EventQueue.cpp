#include "engine/logic/EventQueue.h"

#include <atomic>
#include <new>

namespace {
std::atomic<EventQueue*> g_queue{nullptr};

void DeleteEvent(Event* event) {
  if (event) Tolm::Delete(static_cast<Object*>(event));
}

struct EventDeleter {
  void operator()(Event* e) const { DeleteEvent(e); }
};
using OwnedEvent = std::unique_ptr<Event, EventDeleter>;
}  // namespace

struct EventQueue::Command {
  enum Kind { Send, MultiSend, Broadcast };
  Kind kind;
  OwnedEvent event;
  std::vector<Handle> receivers;  // one for Send, the list for MultiSend
  Handle channel;

  void Execute() {
    std::lock_guard<std::recursive_mutex> guard(GetGlobalEventLock());
    if (kind == Broadcast) {
      if (auto* c = static_cast<Channel*>(channel.Get())) c->Deliver(event.get());
      return;
    }
    for (Handle& h : receivers)
      if (auto* listener = static_cast<EventListener*>(h.Get())) listener->HandleEvent(event.get());
  }
};

struct EventQueue::Delayed {
  Timer timer;
  Handle receiver;
  Handle channel;
  bool broadcast = false;
  OwnedEvent event;
};

EventQueue::EventQueue() {
  for (FrameEventLists& pool : m_pools) pool.StartUp();
  g_queue.store(this);
}

EventQueue::~EventQueue() {
  Clear();
  EventQueue* self = this;
  g_queue.compare_exchange_strong(self, nullptr);
}

EventQueue* EventQueue::GetInstance() { return g_queue.load(); }

void EventQueue::InstallEngineMaker() {
  Engine::InstallEventQueueMaker([]() -> Engine::EventQueueService* { return new (std::nothrow) EventQueue(); });
}

uint32_t EventQueue::GetEpoch() {
  std::lock_guard<std::mutex> guard(m_poolLock);
  return m_epoch;
}

uint32_t EventQueue::GetPooledCount() {
  uint32_t count = 0;
  for (FrameEventLists& pool : m_pools) count += pool.GetFrameEventCount() + pool.GetSpawnedCount();
  return count;
}

void EventQueue::PurgeSpawnedEvents() {
  uint32_t older;
  {
    std::lock_guard<std::mutex> guard(m_poolLock);
    older = 1 - m_current;
  }
  // Nothing is created in the older pool while it is not current, so it is purged unlocked; an
  // event destroyed here that spawns another puts it in the current pool.
  m_pools[older].FlushFrameEvents();
  std::lock_guard<std::mutex> guard(m_poolLock);
  m_current = older;
  ++m_epoch;
}

void EventQueue::Append(std::unique_ptr<Command> command) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_commands.push_back(std::move(command));
}

void EventQueue::PostTo(const Event* event, EventListener* receiver) {
  if (!event || !receiver) return;
  auto command = std::make_unique<Command>();
  command->kind = Command::Send;
  command->event.reset(event->Duplicate());
  if (!command->event) return;
  command->receivers.emplace_back().FromObject(receiver);
  Append(std::move(command));
}

void EventQueue::PostToList(const Event* event, EventListener* const* receivers, uint32_t count) {
  if (!event) return;
  auto command = std::make_unique<Command>();
  command->kind = Command::MultiSend;
  command->event.reset(event->Duplicate());
  if (!command->event) return;
  command->receivers.resize(count);
  for (uint32_t i = 0; i < count; ++i) command->receivers[i].FromObject(receivers ? receivers[i] : nullptr);
  Append(std::move(command));
}

void EventQueue::PostBroadcast(const Event* event, Channel* channel) {
  if (!event || !channel) return;
  auto command = std::make_unique<Command>();
  command->kind = Command::Broadcast;
  command->event.reset(event->Duplicate());
  if (!command->event) return;
  command->channel.FromObject(channel);
  Append(std::move(command));
}

void EventQueue::AppendDelayed(const Event* event, const Handle& receiver, const Handle& channel, bool broadcast,
                               uint32_t milliseconds) {
  auto record = std::make_unique<Delayed>();
  record->event.reset(event->Duplicate());
  if (!record->event) return;
  record->receiver = receiver;
  record->channel = channel;
  record->broadcast = broadcast;
  // Whole ticks: 30 per millisecond, exact for every 32-bit delay.
  const uint64_t now = Timer::Now();
  record->timer.start = now;
  record->timer.end = now + uint64_t{milliseconds} * GameClock::kTicksPerMillisecond;
  std::lock_guard<std::mutex> guard(m_lock);
  m_delayed.push_back(std::move(record));
}

void EventQueue::PostDelayed(const Event* event, EventListener* receiver, uint32_t milliseconds) {
  if (!event || !receiver) return;
  Handle r;
  r.FromObject(receiver);
  AppendDelayed(event, r, Handle(), false, milliseconds);
}

void EventQueue::PostDelayedBroadcast(const Event* event, Channel* channel, uint32_t milliseconds) {
  if (!event || !channel) return;
  Handle c;
  c.FromObject(channel);
  AppendDelayed(event, Handle(), c, true, milliseconds);
}

void EventQueue::Dispatch() {
  std::vector<std::unique_ptr<Command>> commands;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    commands.swap(m_commands);
  }
  // Posts made by these handlers land in m_commands and wait for the next dispatch.
  for (auto& command : commands) command->Execute();
  commands.clear();
  PurgeSpawnedEvents();

  std::vector<std::unique_ptr<Delayed>> due;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    for (size_t i = 0; i < m_delayed.size();) {
      Delayed& d = *m_delayed[i];
      const bool gone = d.broadcast ? d.channel.Get() == nullptr : d.receiver.Get() == nullptr;
      if (!gone && d.timer.GetReferenceTick() < d.timer.end) {
        ++i;
        continue;
      }
      if (!gone) due.push_back(std::move(m_delayed[i]));
      m_delayed[i] = std::move(m_delayed.back());
      m_delayed.pop_back();
    }
  }
  for (auto& d : due) {
    if (d->broadcast) EventSystem::BroadcastNow(d->event.get(), static_cast<Channel*>(d->channel.Get()));
    else EventSystem::SendTo(static_cast<EventListener*>(d->receiver.Get()), d->event.get());
  }
}

void EventQueue::DiscardCommands() {
  std::vector<std::unique_ptr<Command>> commands;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    commands.swap(m_commands);
  }
  commands.clear();
}

void EventQueue::Clear() {
  DiscardCommands();
  for (FrameEventLists& pool : m_pools) pool.FlushFrameEvents();
  std::vector<std::unique_ptr<Delayed>> delayed;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    delayed.swap(m_delayed);
  }
}

uint32_t EventQueue::GetCommandCount() {
  std::lock_guard<std::mutex> guard(m_lock);
  return static_cast<uint32_t>(m_commands.size());
}

uint32_t EventQueue::GetDelayedCount() {
  std::lock_guard<std::mutex> guard(m_lock);
  return static_cast<uint32_t>(m_delayed.size());
}

namespace EventSystem {

void SendTo(EventListener* receiver, Event* event) {
  if (!receiver || !event) return;
  std::lock_guard<std::recursive_mutex> guard(GetGlobalEventLock());
  receiver->HandleEvent(event);
}

void SendToList(Event* event, EventListener* const* receivers, uint32_t count) {
  if (!event || !receivers) return;
  std::lock_guard<std::recursive_mutex> guard(GetGlobalEventLock());
  for (uint32_t i = 0; i < count; ++i)
    if (receivers[i]) receivers[i]->HandleEvent(event);
}

void BroadcastNow(Event* event, Channel* channel) {
  if (!event || !channel) return;
  std::lock_guard<std::recursive_mutex> guard(GetGlobalEventLock());
  channel->Deliver(event);
}

void Post(const Event* event, EventListener* receiver) {
  if (EventQueue* q = EventQueue::GetInstance()) q->PostTo(event, receiver);
}
void PostToList(const Event* event, EventListener* const* receivers, uint32_t count) {
  if (EventQueue* q = EventQueue::GetInstance()) q->PostToList(event, receivers, count);
}
void PostBroadcast(const Event* event, Channel* channel) {
  if (EventQueue* q = EventQueue::GetInstance()) q->PostBroadcast(event, channel);
}
void PostDelayed(const Event* event, EventListener* receiver, uint32_t milliseconds) {
  if (EventQueue* q = EventQueue::GetInstance()) q->PostDelayed(event, receiver, milliseconds);
}
void PostDelayedBroadcast(const Event* event, Channel* channel, uint32_t milliseconds) {
  if (EventQueue* q = EventQueue::GetInstance()) q->PostDelayedBroadcast(event, channel, milliseconds);
}

void PurgeSpawnedEvents() {
  if (EventQueue* q = EventQueue::GetInstance()) q->PurgeSpawnedEvents();
}

EventListener* ResolveTarget(HandleObject* object, const Event* event) {
  if (!object) return nullptr;
  if (auto* listener = dynamic_cast<EventListener*>(object)) return listener;
  return event ? event->ResolveReceiver(object) : nullptr;
}

}  // namespace EventSystem
