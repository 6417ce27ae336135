#include "engine/data/InProcessConnection.h"

#include <cstring>

#include "runtime/tolm/memory/Memory.h"

// ---- ByteRing ----

ByteRing::ByteRing() : m_dataEvent(false, false) {
  m_data = static_cast<uint8_t*>(Tolm::MemAlloc(kInitialCapacity));
  if (m_data) m_capacity = kInitialCapacity;
}

ByteRing::~ByteRing() {
  Tolm::MemFree(m_data);
  m_dataEvent.Close();
  m_lock.Destroy();
}

uint32_t ByteRing::AvailableLocked() const {
  if (m_readPos == m_writePos) return 0;
  if (m_readPos < m_writePos) return m_writePos - m_readPos;
  // Wrapped: one byte always stays free, so this is at most capacity - 1.
  return m_capacity - m_readPos + m_writePos;
}

uint32_t ByteRing::Available() {
  Tolm::ScopedLock lock(&m_lock);
  return AvailableLocked();
}

uint32_t ByteRing::Capacity() {
  Tolm::ScopedLock lock(&m_lock);
  return m_capacity;
}

uint32_t ByteRing::Read(void* destination, uint32_t size) {
  Tolm::ScopedLock lock(&m_lock);
  if (m_readPos == m_writePos || size == 0 || !destination) {
    m_dataEvent.Reset();
    return 0;
  }
  uint8_t* out = static_cast<uint8_t*>(destination);
  uint32_t done = 0;
  while (done < size) {
    if (m_readPos == m_writePos) break;
    if (m_readPos < m_writePos) {
      uint32_t n = m_writePos - m_readPos;
      if (n > size - done) n = size - done;
      std::memcpy(out + done, m_data + m_readPos, n);
      done += n;
      m_readPos = (m_readPos + n) % m_capacity;
    }
    if (m_readPos > m_writePos) {
      uint32_t n = m_capacity - m_readPos;
      if (n > size - done) n = size - done;
      std::memcpy(out + done, m_data + m_readPos, n);
      done += n;
      m_readPos = (m_readPos + n) % m_capacity;
    }
  }
  if (m_readPos == m_writePos) m_dataEvent.Reset();
  return done;
}

bool ByteRing::Write(const void* source, uint32_t size) {
  Tolm::ScopedLock lock(&m_lock);
  if (size == 0) return true;
  if (!source) return false;
  const uint32_t available = AvailableLocked();
  const uint32_t free = m_capacity - available;
  const bool wasEmpty = available == 0;
  if (size >= free && !GrowLocked(size - free + 1)) return false;
  const uint8_t* in = static_cast<const uint8_t*>(source);
  uint32_t done = 0;
  while (done < size) {
    uint32_t n = m_readPos <= m_writePos ? m_capacity - m_writePos : m_readPos - m_writePos;
    if (n > size - done) n = size - done;
    std::memcpy(m_data + m_writePos, in + done, n);
    done += n;
    m_writePos = (m_writePos + n) % m_capacity;
  }
  if (wasEmpty) m_dataEvent.Set();
  return true;
}

bool ByteRing::Grow(uint32_t extra) {
  Tolm::ScopedLock lock(&m_lock);
  return GrowLocked(extra);
}

bool ByteRing::GrowLocked(uint32_t extra) {
  if (extra == 0) return true;
  if (extra > UINT32_MAX - m_capacity) return false;
  const uint32_t capacity = m_capacity + extra;
  uint8_t* data = static_cast<uint8_t*>(Tolm::MemAlloc(capacity));
  if (!data) return false;
  if (m_writePos < m_readPos) {
    const uint32_t tail = m_capacity - m_readPos;
    std::memcpy(data, m_data + m_readPos, tail);
    std::memcpy(data + tail, m_data, m_writePos);
    m_readPos = 0;
    m_writePos = tail + m_writePos;
  } else if (m_data) {
    std::memcpy(data, m_data, m_capacity);
  }
  Tolm::MemFree(m_data);
  m_data = data;
  m_capacity = capacity;
  return true;
}

// ---- LocalConnection ----

LocalConnection::LocalConnection(LocalSendCallback sendCallback, LocalSendSomeCallback sendSomeCallback)
    : m_sendCallback(sendCallback), m_sendSomeCallback(sendSomeCallback), m_ring(Tolm::New<ByteRing>(nullptr)) {}

LocalConnection::~LocalConnection() {
  Tolm::Delete(m_ring);
  m_lock.Destroy();
}

uint32_t LocalConnection::WaitReadableMany(IpConnection* const* connections, uint32_t count, uint32_t) {
  if (!connections) return 0;
  for (uint32_t i = 0; i < count; ++i) {
    IpConnection* c = connections[i];
    if (c && c->GetKind() == GetKind()) c->WaitReadable(0);
  }
  return 0;
}

uint32_t LocalConnection::WaitReadable(uint32_t) {
  if (!m_ring || !m_ring->HasData()) return 1;
  m_ring->GetDataEvent().TryWait();
  return 0;
}

uint32_t LocalConnection::Receive(void* buffer, uint32_t size, uint32_t* received) {
  const uint32_t n = m_ring ? m_ring->Read(buffer, size) : 0;
  if (received) *received = n;
  return n != 0 ? 0 : 1;
}

uint32_t LocalConnection::Send(const void* buffer, uint32_t size) {
  if (m_sendCallback.function) m_sendCallback.function(m_sendCallback.context, buffer, size);
  return 0;
}

uint32_t LocalConnection::SendSome(const void* buffer, uint32_t size, uint32_t* sent) {
  if (m_sendSomeCallback.function) m_sendSomeCallback.function(m_sendSomeCallback.context, buffer, size, sent);
  if (sent) *sent = size;
  return 0;
}

void LocalConnection::SetPort(uint32_t) {
  m_lock.Enter();
  m_lock.Leave();
}

// ---- LocalConnectionTable ----

uint32_t LocalConnectionTable::Create(LocalSendCallback sendCallback, LocalSendSomeCallback sendSomeCallback) {
  LocalConnection* connection = Tolm::New<LocalConnection>(nullptr, sendCallback, sendSomeCallback);
  if (!connection) return 0;
  if (!connection->GetRing() || !m_connections.PushBack(connection)) {
    Tolm::Delete(connection);
    return 0;
  }
  return m_connections.Count();
}

LocalConnection* LocalConnectionTable::Get(uint32_t number) {
  if (number == 0 || number > m_connections.Count()) return nullptr;
  return m_connections[number - 1];
}

bool LocalConnectionTable::Release(uint32_t number) {
  LocalConnection* connection = Get(number);
  if (!connection) return false;
  m_connections[number - 1] = nullptr;
  if (m_owner)
    m_owner->DestroyConnection(connection);
  else
    Tolm::Delete(connection);
  return true;
}

bool LocalConnectionTable::WriteTo(uint32_t number, const void* buffer, uint32_t size) {
  LocalConnection* connection = Get(number);
  if (!connection) return false;
  return connection->GetRing()->Write(buffer, size);
}

void LocalConnectionTable::Clear() {
  for (uint32_t number = 1; number <= m_connections.Count(); ++number) Release(number);
  m_connections.Reset();
  m_owner = nullptr;
}
