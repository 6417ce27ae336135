#pragma once
// Connections whose peer lives in the same process: what one side sends is written, through a
// callback, into the receive ring of the other side's connection.
#include <cstdint>

#include "runtime/tolm/threads/Sync.h"
#include "system/arrays/EngineArray.h"

// Common interface of the connection system's connections. Result codes: 0 success.
class IpConnection {
 public:
  virtual ~IpConnection() = default;
  virtual uint32_t Control(uint32_t value) = 0;
  // WaitReadable(0) on every connection of this connection's kind; the answers are dropped.
  virtual uint32_t WaitReadableMany(IpConnection* const* connections, uint32_t count, uint32_t timeoutMs) = 0;
  virtual uint32_t WaitReadable(uint32_t timeoutMs) = 0;
  virtual uint32_t Receive(void* buffer, uint32_t size, uint32_t* received) = 0;
  virtual uint32_t Send(const void* buffer, uint32_t size) = 0;
  virtual uint32_t SendSome(const void* buffer, uint32_t size, uint32_t* sent) = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() = 0;
  virtual void Poll() = 0;
  virtual uint32_t GetPort() = 0;
  virtual void SetPort(uint32_t port) = 0;
  virtual uint32_t GetPeerAddress() = 0;
  // 0 for a socket connection, 1 for a local one.
  virtual uint32_t GetKind() = 0;
  virtual uint32_t Connect(uint32_t address) = 0;
};

// Growable circular byte buffer guarded by its own lock; one thread may write while another reads.
// One byte always stays free, so equal positions mean empty.
class ByteRing {
 public:
  static constexpr uint32_t kInitialCapacity = 0x80000;

  // Capacity 0 when the storage could not be had; the first write then grows it.
  ByteRing();
  ~ByteRing();
  ByteRing(const ByteRing&) = delete;
  ByteRing& operator=(const ByteRing&) = delete;

  uint32_t Available();
  bool HasData() { return Available() != 0; }
  // Up to size bytes; the count read. The data event is reset when the ring is (or becomes)
  // empty, and by a read of 0 bytes.
  uint32_t Read(void* destination, uint32_t size);
  // Grows first when the bytes would not leave one byte free; sets the data event when the ring
  // was empty. False, nothing written, when the storage cannot grow (no memory, or beyond 32 bits).
  bool Write(const void* source, uint32_t size);
  bool Grow(uint32_t extra);

  uint32_t Capacity();
  Tolm::Event& GetDataEvent() { return m_dataEvent; }

 private:
  uint32_t AvailableLocked() const;
  bool GrowLocked(uint32_t extra);

  uint8_t* m_data = nullptr;
  uint32_t m_capacity = 0;
  uint32_t m_writePos = 0;
  uint32_t m_readPos = 0;
  Tolm::CriticalSection m_lock{Tolm::kDefaultSpinCount};
  Tolm::Event m_dataEvent;
};

struct LocalSendCallback {
  void (*function)(void* context, const void* buffer, uint32_t size) = nullptr;
  void* context = nullptr;
};
struct LocalSendSomeCallback {
  void (*function)(void* context, const void* buffer, uint32_t size, uint32_t* sent) = nullptr;
  void* context = nullptr;
};

class LocalConnection final : public IpConnection {
 public:
  LocalConnection(LocalSendCallback sendCallback, LocalSendSomeCallback sendSomeCallback);
  ~LocalConnection() override;

  uint32_t Control(uint32_t) override { return 0; }
  uint32_t WaitReadableMany(IpConnection* const* connections, uint32_t count, uint32_t timeoutMs) override;
  // 1 when nothing is there to read; otherwise polls the data event and answers 0. Never blocks.
  uint32_t WaitReadable(uint32_t timeoutMs) override;
  // 0 when at least one byte was read, 1 otherwise.
  uint32_t Receive(void* buffer, uint32_t size, uint32_t* received) override;
  uint32_t Send(const void* buffer, uint32_t size) override;
  uint32_t SendSome(const void* buffer, uint32_t size, uint32_t* sent) override;
  void Close() override {}
  bool IsOpen() override { return true; }
  void Poll() override {}
  uint32_t GetPort() override { return 0; }
  void SetPort(uint32_t port) override;
  uint32_t GetPeerAddress() override { return 0; }
  uint32_t GetKind() override { return 1; }
  uint32_t Connect(uint32_t) override { return 0; }

  ByteRing* GetRing() { return m_ring; }

 private:
  LocalSendCallback m_sendCallback;
  LocalSendSomeCallback m_sendSomeCallback;
  ByteRing* m_ring;
  Tolm::CriticalSection m_lock{Tolm::kDefaultSpinCount};
};

// Destroys the connections that a table releases.
class LocalConnectionOwner {
 public:
  virtual ~LocalConnectionOwner() = default;
  virtual void DestroyConnection(LocalConnection* connection) = 0;
};

// Numbers local connections from 1 and routes writes to them. No lock: the connection system
// uses it from one thread (the rings lock themselves).
class LocalConnectionTable {
 public:
  explicit LocalConnectionTable(LocalConnectionOwner* owner = nullptr) : m_owner(owner) {}
  ~LocalConnectionTable() { Clear(); }
  LocalConnectionTable(const LocalConnectionTable&) = delete;
  LocalConnectionTable& operator=(const LocalConnectionTable&) = delete;

  // The new connection's number (the new count); 0 when it could not be made.
  uint32_t Create(LocalSendCallback sendCallback, LocalSendSomeCallback sendSomeCallback);
  // Has the owner destroy the connection (without an owner it is deleted here); its number stays
  // taken. False for a number that names no live connection.
  bool Release(uint32_t number);
  // Writes into the ring of the connection; false for a number that names no live connection.
  bool WriteTo(uint32_t number, const void* buffer, uint32_t size);
  // Null for a number that names no live connection.
  LocalConnection* Get(uint32_t number);
  // Releases the connections still live, frees the list and forgets the owner.
  void Clear();

  uint32_t Count() const { return m_connections.Count(); }
  void SetOwner(LocalConnectionOwner* owner) { m_owner = owner; }

 private:
  EngineArray<LocalConnection*> m_connections;
  LocalConnectionOwner* m_owner;
};
