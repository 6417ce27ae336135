#include "engine/data/loading/Initializer.h"

#include <utility>

#include "engine/managed/CloneScope.h"

#include "runtime/tolm/memory/Memory.h"

namespace {

constexpr const char* kScope = "::Engine::Initializer";

// Written only at engine start-up and shutdown.
EngineArray<InitializerLevel*> g_levels;
// Counts UnregisterLevels calls: a queue built under an earlier registration knows none of the
// levels registered now (the list may be shorter, or hold other levels at the same indices).
uint32_t g_registration = 0;

void* const kTombstone = reinterpret_cast<void*>(uintptr_t{1});

uint32_t HashOf(const void* object) {
  uint64_t v = reinterpret_cast<uintptr_t>(object);
  v ^= v >> 33;
  v *= 0xFF51AFD7ED558CCDull;
  v ^= v >> 33;
  return static_cast<uint32_t>(v);
}

bool InRange(const void* p, const void* base, uint64_t size) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(p), b = reinterpret_cast<uintptr_t>(base);
  return a >= b && a - b < size;
}

}  // namespace

InitializerLevel Initializer::FirstLevel{InitializerLevel::kUnregistered, 1};
InitializerLevel Initializer::LoadLevel{InitializerLevel::kUnregistered, 1};
InitializerLevel Initializer::CloneLevel{InitializerLevel::kUnregistered, 4};

// ---- RequestMap --------------------------------------------------------------------------------

Initializer::Request* Initializer::RequestMap::Find(const void* object) const {
  const uint32_t capacity = m_slots.Count();
  if (capacity == 0 || !object || object == kTombstone) return nullptr;
  const uint32_t mask = capacity - 1;
  for (uint32_t i = HashOf(object) & mask, probes = 0; probes < capacity; i = (i + 1) & mask, ++probes) {
    Request& r = const_cast<Request&>(m_slots[i]);
    if (r.object == object) return &r;
    if (r.object == nullptr) return nullptr;
  }
  return nullptr;
}

bool Initializer::RequestMap::Grow(Tolm::Allocator* heap) {
  const uint32_t capacity = m_slots.Count() ? m_slots.Count() * 2 : 16;
  EngineArray<Request> old(std::move(m_slots));
  if (!m_slots.Resize(capacity, Request{nullptr, nullptr, 0}, heap)) {
    m_slots = std::move(old);
    return false;
  }
  m_count = m_used = 0;
  for (const Request& r : old)
    if (r.object && r.object != kTombstone) Put(r.object, r.callback, r.mode, heap);
  old.Reset();
  return true;
}

bool Initializer::RequestMap::Put(void* object, Callback callback, uint32_t mode, Tolm::Allocator* heap) {
  if (Request* r = Find(object)) {
    r->callback = callback;
    r->mode = mode;
    return true;
  }
  // Keep at least a quarter of the slots free so that every probe ends.
  if ((m_used + 1) * 4 > m_slots.Count() * 3 && !Grow(heap)) return false;
  const uint32_t mask = m_slots.Count() - 1;
  uint32_t i = HashOf(object) & mask;
  while (m_slots[i].object && m_slots[i].object != kTombstone) i = (i + 1) & mask;
  if (m_slots[i].object == nullptr) ++m_used;
  m_slots[i] = Request{object, callback, mode};
  ++m_count;
  return true;
}

bool Initializer::RequestMap::Remove(const void* object) {
  Request* r = Find(object);
  if (!r) return false;
  r->object = kTombstone;
  --m_count;
  return true;
}

void Initializer::RequestMap::Clear() {
  for (Request& r : m_slots) r = Request{nullptr, nullptr, 0};
  m_count = m_used = 0;
}

void Initializer::RequestMap::Free() {
  m_slots.Reset();
  m_count = m_used = 0;
}

// ---- Initializer -------------------------------------------------------------------------------

Initializer::Initializer(Tolm::Allocator* heap)
    : m_heap(heap), m_levelCount(g_levels.Count()), m_registration(g_registration) {}

Initializer::~Initializer() {
  for (auto& buffer : m_buffers)
    for (Slot& slot : buffer) {
      slot.requests.Free();
      slot.order.Reset();
    }
}

bool Initializer::Enqueue(const InitializerLevel& level, void* object, Callback callback, uint32_t mode) {
  Tolm::MemoryTagScope tag(kScope);
  if (!object || !callback || level.index >= LiveLevelCount()) return false;
  if (m_running && m_switchAllowed) {
    m_current ^= 1;
    m_switchAllowed = false;
  }
  Slot& slot = m_buffers[m_current][level.index];
  const bool known = slot.requests.Find(object) != nullptr;
  if (!known && !slot.order.PushBack(object, m_heap)) return false;
  if (!slot.requests.Put(object, callback, mode & 3u, m_heap)) {
    if (!known) slot.order.SetCount(slot.order.Count() - 1);
    return false;
  }
  return true;
}

void Initializer::RunBuffer(uint32_t buffer, uint32_t mask, const InitializerLevel** current) {
  const uint32_t count = LiveLevelCount();
  for (uint32_t i = 0; i < count; ++i) {
    const InitializerLevel* level = g_levels[i];
    if (current) *current = level;
    if (level->flags & mask) continue;
    Slot& slot = m_buffers[buffer][i];
    while (slot.order.Count() > 0) {
      void* object = slot.order[slot.order.Count() - 1];
      slot.order.SetCount(slot.order.Count() - 1);
      Request* r = slot.requests.Find(object);
      if (!r) continue;  // cancelled or forgotten
      const Callback callback = r->callback;
      const uint32_t mode = r->mode;
      callback(object, mode, current);
      slot.requests.Remove(object);
    }
  }
}

void Initializer::Run(uint32_t mask, const InitializerLevel** current) {
  m_running = true;
  RunBuffer(m_current, mask, current);
  if (!m_switchAllowed) RunBuffer(m_current, mask, current);
  m_switchAllowed = true;
}

void Initializer::Finish() {
  for (Slot& slot : m_buffers[m_current]) {
    slot.requests.Clear();
    slot.order.SetCount(0);
  }
  m_running = false;
}

bool Initializer::IsPending(const void* object) const {
  for (uint32_t i = 0; i < m_levelCount; ++i)
    if (m_buffers[m_current][i].requests.Find(object)) return true;
  return false;
}

void Initializer::Cancel(const void* object) {
  for (uint32_t i = 0; i < m_levelCount; ++i) m_buffers[m_current][i].requests.Remove(object);
}

bool Initializer::IsEmpty() const {
  for (uint32_t i = 0; i < m_levelCount; ++i)
    if (m_buffers[m_current][i].requests.Count() != 0) return false;
  return true;
}

bool Initializer::IsLevelEmpty(uint32_t level, uint32_t buffer) const {
  if (level >= kMaxLevels || buffer > 1) return true;
  return m_buffers[buffer][level].requests.Count() == 0;
}

void Initializer::Relocate(const void* oldBase, uint64_t size, void* newBase) {
  for (uint32_t i = 0; i < m_levelCount; ++i) {
    Slot& slot = m_buffers[m_current][i];
    for (void*& entry : slot.order) {
      if (!InRange(entry, oldBase, size)) continue;
      void* moved = static_cast<char*>(newBase) + (static_cast<const char*>(entry) - static_cast<const char*>(oldBase));
      if (Request* r = slot.requests.Find(entry)) {
        const Request request = *r;
        slot.requests.Remove(entry);
        slot.requests.Put(moved, request.callback, request.mode, m_heap);
      }
      entry = moved;
    }
  }
}

void Initializer::ForgetRange(const void* base, uint64_t size) {
  for (uint32_t i = 0; i < m_levelCount; ++i) {
    Slot& slot = m_buffers[m_current][i];
    for (void* entry : slot.order)
      if (InRange(entry, base, size)) slot.requests.Remove(entry);
  }
}

bool Initializer::RegisterLevel(InitializerLevel& level) {
  Tolm::MemoryTagScope tag(kScope);
  if (level.index < g_levels.Count() && g_levels[level.index] == &level) return true;
  if (g_levels.Count() >= kMaxLevels || !g_levels.PushBack(&level)) return false;
  for (uint32_t i = 0; i < g_levels.Count(); ++i) g_levels[i]->index = i;
  return true;
}

void Initializer::RegisterStandardLevels() {
  Tolm::MemoryTagScope tag(kScope);
  RegisterLevel(FirstLevel);
  RegisterLevel(LoadLevel);
  RegisterLevel(CloneLevel);
}

uint32_t Initializer::GetRegisteredLevelCount() { return g_levels.Count(); }

const InitializerLevel* Initializer::GetLevel(uint32_t index) {
  return index < g_levels.Count() ? g_levels[index] : nullptr;
}

void Initializer::UnregisterLevels() {
  for (InitializerLevel* level : g_levels) level->index = InitializerLevel::kUnregistered;
  g_levels.Reset();
  ++g_registration;
}

uint32_t Initializer::LiveLevelCount() const { return m_registration == g_registration ? m_levelCount : 0; }

void Initializer::FollowRegistration() {
  if (m_running) return;
  if (m_registration != g_registration) {
    for (auto& buffer : m_buffers)
      for (Slot& slot : buffer) {
        slot.requests.Clear();
        slot.order.SetCount(0);
      }
    m_current = 0;
    m_switchAllowed = true;
    m_registration = g_registration;
  }
  m_levelCount = g_levels.Count();
}

// ---- per-thread queues of the clone levels ----

namespace {

thread_local Initializer* t_cloneQueues[CloneScope::kMaxLevels] = {};
thread_local Initializer* t_extraQueue = nullptr;

void RunCloneLevel(uint32_t level) {
  if (level >= CloneScope::kMaxLevels || !t_cloneQueues[level]) return;
  t_cloneQueues[level]->Run(0, nullptr);
  t_cloneQueues[level]->Finish();
}

}  // namespace

bool Initializer::EnqueueForThread(const InitializerLevel& level, void* object, Callback callback, uint32_t mode) {
  const int32_t open = CloneScope::GetLevel();
  Initializer* queue = t_extraQueue;
  if (open >= 0) {
    CloneScope::SetLevelEndHook(&RunCloneLevel);
    Initializer*& slot = t_cloneQueues[open];
    if (!slot) slot = Tolm::New<Initializer>(nullptr);
    slot->FollowRegistration();
    queue = slot;
  }
  return queue && queue->Enqueue(level, object, callback, mode);
}

void Initializer::SetThreadExtra(Initializer* queue) { t_extraQueue = queue; }
Initializer* Initializer::GetThreadExtra() { return t_extraQueue; }
