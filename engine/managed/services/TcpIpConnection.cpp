#include "engine/managed/services/TcpIpConnection.h"

#include <atomic>

#include "runtime/tolm/network/HostAddress.h"

namespace {

std::atomic<TcpIpConnectionSystem*> g_system{nullptr};
std::atomic<SocketDiagnosticHook> g_diagnosticHook{nullptr};

uint32_t ToMilliseconds(uint32_t microseconds) {
  if (microseconds == TcpIpConnection::kNoTimeout) return Tolm::kNoTimeout;
  return static_cast<uint32_t>((static_cast<uint64_t>(microseconds) + 999) / 1000);
}

uint32_t SecondsToMilliseconds(uint32_t seconds) {
  const uint64_t ms = static_cast<uint64_t>(seconds) * 1000;
  return ms >= Tolm::kNoTimeout ? Tolm::kNoTimeout - 1 : static_cast<uint32_t>(ms);
}

const char* SocketErrorText(uint32_t code) {
  switch (code) {
    case Tolm::kSocketWouldBlock: return "operation would block";
    case Tolm::kSocketMessageSize: return "message too long";
    case Tolm::kSocketConnectionAborted: return "connection aborted";
    case Tolm::kSocketConnectionReset: return "connection reset";
    case Tolm::kSocketTimedOut: return "timed out";
    case Tolm::kSocketNoBuffers: return "no buffer space";
    case Tolm::kSocketConnectionRefused: return "connection refused";
    case Tolm::kSocketAddressInUse: return "address in use";
    case Tolm::kSocketNotSocket: return "not an open socket";
    default: return "no message found";
  }
}

void FreeRecord(SocketRecord*& record) {
  if (!record) return;
  Tolm::RawSocket::Close(record->handle);
  record->handle = Tolm::kClosedSocket;
  if (record->owned) delete record;
  record = nullptr;
}

// Replaces the record's socket, closing the one it held.
void StoreHandle(SocketRecord* record, Tolm::SocketHandle handle) {
  if (record->handle != handle) Tolm::RawSocket::Close(record->handle);
  record->handle = handle;
}

Tolm::SocketHandle CreateSocket(bool datagram, uint32_t* error) {
  Tolm::SocketHandle handle =
      datagram ? Tolm::RawSocket::CreateDatagram(error) : Tolm::RawSocket::CreateStream(error);
  if (handle != Tolm::kClosedSocket && !Tolm::RawSocket::SetBlocking(handle, false, error)) {
    Tolm::RawSocket::Close(handle);
    handle = Tolm::kClosedSocket;
  }
  return handle;
}

void SetStreamOptions(Tolm::SocketHandle handle) {
  uint32_t error = 0;
  Tolm::RawSocket::SetNoDelay(handle, true, &error);
  Tolm::RawSocket::SetKeepAlive(handle, TcpIpConnection::kKeepAliveIdleMs, TcpIpConnection::kKeepAliveIntervalMs,
                                &error);
}

}  // namespace

// --- start-up --------------------------------------------------------------------------------

TcpIpConnectionSystem::TcpIpConnectionSystem() { g_system.store(this); }

TcpIpConnectionSystem::~TcpIpConnectionSystem() {
  TcpIpConnectionSystem* self = this;
  g_system.compare_exchange_strong(self, nullptr);
}

TcpIpConnectionSystem* TcpIpConnectionSystem::GetInstance() { return g_system.load(); }

void SetSocketDiagnosticHook(SocketDiagnosticHook hook) { g_diagnosticHook.store(hook); }

// --- shared operations -----------------------------------------------------------------------

ConnectionResult TcpIpConnection::MapSocketError(const char* operation, uint32_t socketError) {
  ConnectionResult result;
  switch (socketError) {
    case Tolm::kSocketWouldBlock:
    case Tolm::kSocketInProgress:
      result = ConnectionResult::WouldBlock;
      break;
    case Tolm::kSocketMessageSize:
      result = ConnectionResult::MessageTooLarge;
      break;
    case Tolm::kSocketConnectionAborted:
    case Tolm::kSocketConnectionReset:
    case Tolm::kSocketNetworkReset:
    case Tolm::kSocketTimedOut:
      result = ConnectionResult::ConnectionLost;
      break;
    case Tolm::kSocketNoBuffers:
      result = ConnectionResult::NoBuffers;
      break;
    default:
      result = ConnectionResult::Failed;
      break;
  }
  const SocketDiagnosticHook hook = g_diagnosticHook.load();
  if (hook && socketError != Tolm::kSocketWouldBlock && socketError != Tolm::kSocketConnectionReset)
    hook(operation ? operation : "", socketError, SocketErrorText(socketError));
  return result;
}

uint32_t TcpIpConnection::BindFirstFreePort(SocketRecord** record, uint32_t basePort, uint32_t count, bool datagram,
                                            uint32_t hostOrderBindAddress) {
  FreeRecord(*record);
  SocketRecord* fresh = new SocketRecord;
  fresh->datagram = datagram ? 1 : 0;
  for (uint64_t port = basePort; port < static_cast<uint64_t>(basePort) + count && port <= 0xFFFF; ++port) {
    uint32_t error = 0;
    const Tolm::SocketHandle handle = CreateSocket(datagram, &error);
    if (handle == Tolm::kClosedSocket) break;
    Tolm::SocketAddress address;
    address.Set(hostOrderBindAddress, static_cast<uint16_t>(port));
    if (Tolm::RawSocket::BindTo(handle, address, &fresh->local, &error)) {
      fresh->handle = handle;
      *record = fresh;
      return static_cast<uint32_t>(port);
    }
    Tolm::RawSocket::Close(handle);
  }
  delete fresh;
  *record = nullptr;
  return 0;
}

// --- server ----------------------------------------------------------------------------------

TcpIpServer::~TcpIpServer() { CloseRecord(); }

void TcpIpServer::CloseRecord() {
  FreeRecord(m_record);
  m_waiting = 0;
}

ConnectionResult TcpIpServer::StartListening() {
  uint32_t error = 0;
  if (!Tolm::RawSocket::Listen(m_record->handle, 5, &error)) return TcpIpConnection::MapSocketError("listen", error);
  m_waiting = 1;
  Tolm::RawSocket::SetKeepAlive(m_record->handle, TcpIpConnection::kKeepAliveIdleMs,
                                TcpIpConnection::kKeepAliveIntervalMs, &error);
  return ConnectionResult::Ok;
}

ConnectionResult TcpIpServer::Listen() {
  CloseRecord();
  uint32_t error = 0;
  const Tolm::SocketHandle handle = CreateSocket(false, &error);
  if (handle == Tolm::kClosedSocket) return TcpIpConnection::MapSocketError("socket", error);
  m_record = new SocketRecord;
  m_record->handle = handle;
  Tolm::SocketAddress address;
  address.Set(m_bindAddress, static_cast<uint16_t>(m_port));
  if (!Tolm::RawSocket::BindTo(handle, address, &m_record->local, &error))
    return TcpIpConnection::MapSocketError("bind", error);
  m_port = m_record->local.GetPort();  // the port the system chose for port 0
  return StartListening();
}

bool TcpIpServer::ListenOnFreePort(uint32_t basePort, uint32_t count) {
  CloseRecord();
  const uint32_t port = TcpIpConnection::BindFirstFreePort(&m_record, basePort, count, false, m_bindAddress);
  if (!m_record) return false;
  m_port = port;
  return StartListening() == ConnectionResult::Ok;
}

std::unique_ptr<TcpIpConnection> TcpIpServer::Accept() {
  if (!m_record) return nullptr;
  uint32_t error = 0;
  SocketRecord* record = new SocketRecord;
  const Tolm::SocketHandle handle = Tolm::RawSocket::Accept(m_record->handle, &record->peer, &error);
  // The accepted socket is made non-blocking like every other socket of the layer.
  if (handle == Tolm::kClosedSocket || !Tolm::RawSocket::SetBlocking(handle, false, &error)) {
    Tolm::RawSocket::Close(handle);
    delete record;
    return nullptr;
  }
  record->handle = handle;
  record->local = m_record->local;
  SetStreamOptions(handle);
  auto connection = std::make_unique<TcpIpConnection>();
  connection->SetRecord(record);
  m_waiting = 0;
  return connection;
}

bool TcpIpServer::WaitForClientOrData(TcpIpConnection* connection, uint32_t timeoutSeconds) {
  const Tolm::SocketHandle handles[2] = {
      m_record ? m_record->handle : Tolm::kClosedSocket,
      connection && connection->GetRecord() ? connection->GetRecord()->handle : Tolm::kClosedSocket};
  if (handles[0] == Tolm::kClosedSocket && handles[1] == Tolm::kClosedSocket) return false;
  bool readable[2];
  uint32_t error = 0;
  if (Tolm::RawSocket::SelectReadable(handles, 2, readable, SecondsToMilliseconds(timeoutSeconds), &error) <= 0)
    return false;
  return m_record != nullptr;
}

bool TcpIpServer::WaitForClient(uint32_t timeoutSeconds) { return WaitForClientOrData(nullptr, timeoutSeconds); }

// --- connection ------------------------------------------------------------------------------

void TcpIpConnection::Close() { FreeRecord(m_record); }

void TcpIpConnection::SetRecord(SocketRecord* record) {
  if (record != m_record) Close();
  m_record = record;
}

void TcpIpConnection::AttachStorage(SocketRecord* storage) {
  Close();
  *storage = SocketRecord{};
  storage->owned = 0;
  m_record = storage;
}

ConnectionResult TcpIpConnection::HandleError(const char* operation, uint32_t socketError) {
  const ConnectionResult result = MapSocketError(operation, socketError);
  if (result == ConnectionResult::ConnectionLost && IsStreamConnected()) Close();
  return result;
}

namespace {
ConnectionResult WaitResult(TcpIpConnection& connection, int32_t ready, uint32_t error) {
  if (ready > 0) return ConnectionResult::Ok;
  if (ready == 0) return ConnectionResult::NoData;
  const ConnectionResult result = connection.HandleError("select", error);
  if (result == ConnectionResult::ConnectionLost) return result;
  return result == ConnectionResult::WouldBlock ? ConnectionResult::NoData : ConnectionResult::Failed;
}
}  // namespace

ConnectionResult TcpIpConnection::WaitForEvent(uint32_t timeoutMicroseconds) {
  if (!IsStreamConnected()) return ConnectionResult::NotConnected;
  bool readable = false, failed = false;
  uint32_t error = 0;
  if (!Tolm::RawSocket::Select(m_record->handle, &readable, nullptr, &failed, ToMilliseconds(timeoutMicroseconds),
                               &error) &&
      error != Tolm::kSocketTimedOut)
    return ConnectionResult::Failed;
  return ConnectionResult::Ok;
}

ConnectionResult TcpIpConnection::WaitForAnyReadable(TcpIpConnection* const* connections, uint32_t count,
                                                     uint32_t timeoutMicroseconds) {
  constexpr uint32_t kMaxSockets = 64;
  Tolm::SocketHandle handles[kMaxSockets];
  bool readable[kMaxSockets];
  uint32_t used = 0;
  for (uint32_t i = 0; connections && i < count && used < kMaxSockets; ++i) {
    const TcpIpConnection* other = connections[i];
    if (other && other->m_record && other->GetKind() == GetKind()) handles[used++] = other->m_record->handle;
  }
  if (used == 0) return ConnectionResult::NotConnected;
  uint32_t error = 0;
  const int32_t ready =
      Tolm::RawSocket::SelectReadable(handles, used, readable, ToMilliseconds(timeoutMicroseconds), &error);
  return WaitResult(*this, ready, error);
}

ConnectionResult TcpIpConnection::WaitForData(uint32_t timeoutMicroseconds) {
  if (!m_record) return ConnectionResult::NotConnected;
  bool readable = false;
  uint32_t error = 0;
  const int32_t ready =
      Tolm::RawSocket::SelectReadable(&m_record->handle, 1, &readable, ToMilliseconds(timeoutMicroseconds), &error);
  return WaitResult(*this, ready, error);
}

ConnectionResult TcpIpConnection::Receive(void* buffer, uint32_t size, uint32_t* received) {
  if (received) *received = 0;
  if (!m_record) return ConnectionResult::NotConnected;
  const int32_t length = size > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(size);
  uint32_t error = 0;
  int32_t n;
  if (m_record->datagram) {
    Tolm::SocketAddress from;
    n = Tolm::RawSocket::ReceiveFrom(m_record->handle, &from, buffer, length, &error, true);
    if (n >= 0) {
      m_record->peer = from;
      if (m_record->forcedPeerPort >= 0)
        m_record->peer.Set(from.GetAddress(), static_cast<uint16_t>(m_record->forcedPeerPort));
      // An empty datagram is a message of no bytes, never a close.
      if (received) *received = static_cast<uint32_t>(n);
      return ConnectionResult::Ok;
    }
  } else {
    n = Tolm::RawSocket::Receive(m_record->handle, buffer, length, &error, true);
    if (n == 0 && length != 0) {
      Close();
      return ConnectionResult::ConnectionLost;
    }
    if (n >= 0) {
      if (received) *received = static_cast<uint32_t>(n);
      return ConnectionResult::Ok;
    }
  }
  const ConnectionResult result = HandleError("recv", error);
  if (result == ConnectionResult::ConnectionLost) return result;
  return result == ConnectionResult::WouldBlock ? ConnectionResult::NoData : ConnectionResult::Failed;
}

namespace {
int32_t SendOnce(SocketRecord& record, const uint8_t* data, uint32_t size, uint32_t* error) {
  const int32_t length = size > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(size);
  if (record.datagram) return Tolm::RawSocket::SendTo(record.handle, record.peer, data, length, error, true);
  return Tolm::RawSocket::Send(record.handle, data, length, error, true);
}
}  // namespace

ConnectionResult TcpIpConnection::Send(const void* data, uint32_t size, uint32_t* sent) {
  uint32_t done = 0;
  if (sent) *sent = 0;
  if (!m_record) return ConnectionResult::NotConnected;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  do {
    uint32_t error = 0;
    const int32_t n = SendOnce(*m_record, bytes + done, size - done, &error);
    if (n < 0) {
      const ConnectionResult mapped = MapSocketError("send", error);
      if (mapped == ConnectionResult::WouldBlock || mapped == ConnectionResult::NoBuffers) {
        if (sent) *sent = done;
        return ConnectionResult::WouldBlock;
      }
      if (sent) *sent = done;
      if (mapped == ConnectionResult::ConnectionLost && IsStreamConnected()) Close();
      return mapped == ConnectionResult::ConnectionLost ? mapped : ConnectionResult::Failed;
    }
    done += static_cast<uint32_t>(n);
    if (n == 0 && done < size) break;  // nothing taken: would spin
  } while (done < size);
  if (sent) *sent = done;
  return done == size ? ConnectionResult::Ok : ConnectionResult::WouldBlock;
}

ConnectionResult TcpIpConnection::SendAll(const void* data, uint32_t size, uint32_t* sent) {
  if (sent) *sent = 0;
  if (!m_record) return ConnectionResult::NotConnected;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  uint32_t chunk = size < kMaxChunk ? size : kMaxChunk;
  uint32_t done = 0;
  while (done < size) {
    const uint32_t remaining = size - done;
    uint32_t error = 0;
    const int32_t n = SendOnce(*m_record, bytes + done, remaining < chunk ? remaining : chunk, &error);
    if (n > 0) {
      done += static_cast<uint32_t>(n);
      if (sent) *sent = done;
      continue;
    }
    const ConnectionResult mapped =
        n < 0 ? MapSocketError("send", error) : ConnectionResult::WouldBlock;  // 0 bytes taken: no room
    if (mapped == ConnectionResult::NoBuffers) {
      chunk = chunk > 1 ? chunk / 2 : 1;
    } else if (mapped != ConnectionResult::WouldBlock) {
      if (mapped == ConnectionResult::ConnectionLost && IsStreamConnected()) Close();
      return mapped == ConnectionResult::ConnectionLost ? mapped : ConnectionResult::Failed;
    }
    // Wait for room instead of retrying at once; a peer that takes nothing for the whole send
    // time-out ends the send.
    bool writable = false;
    if (!Tolm::RawSocket::Select(m_record->handle, nullptr, &writable, nullptr, m_sendTimeoutMs, &error))
      return error == Tolm::kSocketTimedOut ? ConnectionResult::WouldBlock : ConnectionResult::Failed;
  }
  return ConnectionResult::Ok;
}

void TcpIpConnection::SetForcedPeerPort(uint16_t port) {
  if (!m_record || !m_record->datagram) return;
  m_record->forcedPeerPort = port;
  m_record->peer.Set(m_record->peer.GetAddress(), port);
}

const char* TcpIpConnection::GetPeerAddressText() { return m_record ? m_record->peer.GetText() : nullptr; }

ConnectionResult TcpIpConnection::Connect(const char* host, uint16_t port, bool datagram, uint32_t timeoutMs) {
  Tolm::SocketAddress address;
  if (!host || !Tolm::ResolveSocketAddress(host, port, &address)) return ConnectionResult::NotConnected;
  return ConnectAddress(address.GetAddress(), port, datagram, timeoutMs);
}

ConnectionResult TcpIpConnection::ConnectAddress(uint32_t hostOrderAddress, uint16_t port, bool datagram,
                                                 uint32_t timeoutMs) {
  uint32_t error = 0;
  const Tolm::SocketHandle handle = CreateSocket(datagram, &error);
  if (handle == Tolm::kClosedSocket) return MapSocketError("socket", error);
  Tolm::SocketAddress target;
  target.Set(hostOrderAddress, port);
  if (datagram) {
    // Bound now to the local address, so the socket never listens on every interface.
    Tolm::SocketAddress local;
    local.Set(m_bindAddress, 0);
    if (!Tolm::RawSocket::BindTo(handle, local, &local, &error)) {
      Tolm::RawSocket::Close(handle);
      return MapSocketError("bind", error);
    }
    if (!m_record) m_record = new SocketRecord;
    StoreHandle(m_record, handle);
    m_record->local = local;
    m_record->peer = target;
    m_record->datagram = 1;
    return ConnectionResult::Ok;
  }
  bool connected = Tolm::RawSocket::Connect(handle, target, nullptr, &error);
  if (!connected && error == Tolm::kSocketInProgress) {
    bool writable = false;
    if (Tolm::RawSocket::Select(handle, nullptr, &writable, nullptr, timeoutMs, &error)) {
      error = Tolm::RawSocket::TakePendingError(handle, &error);
      connected = error == Tolm::kSocketOk;
    }
  }
  if (!connected) {
    Tolm::RawSocket::Close(handle);
    if (error == Tolm::kSocketOk) return ConnectionResult::Failed;  // an address that is not valid
    return MapSocketError("connect", error);
  }
  if (!m_record) m_record = new SocketRecord;
  StoreHandle(m_record, handle);
  m_record->datagram = 0;
  m_record->local = target;
  m_record->peer = target;
  SetStreamOptions(handle);
  return ConnectionResult::Ok;
}

ConnectionResult TcpIpConnection::OpenDatagram(uint16_t port) {
  uint32_t error = 0;
  const Tolm::SocketHandle handle = CreateSocket(true, &error);
  if (handle == Tolm::kClosedSocket) return MapSocketError("socket", error);
  if (!m_record) m_record = new SocketRecord;
  StoreHandle(m_record, handle);
  m_record->datagram = 1;
  Tolm::SocketAddress local;
  local.Set(m_bindAddress, port);
  if (!Tolm::RawSocket::BindTo(handle, local, &m_record->local, &error)) return MapSocketError("bind", error);
  return ConnectionResult::Ok;
}

uint32_t TcpIpConnection::OpenOnFreePort(uint32_t basePort, uint32_t count, bool datagram) {
  return BindFirstFreePort(&m_record, basePort, count, datagram, m_bindAddress);
}

ConnectionResult TcpIpConnection::EnableBroadcast() {
  if (!m_record) return ConnectionResult::NotConnected;
  uint32_t error = 0;
  if (!Tolm::RawSocket::SetBroadcast(m_record->handle, true, &error) ||
      !Tolm::RawSocket::SetReuseAddress(m_record->handle, true, &error))
    return MapSocketError("setsockopt", error);
  return ConnectionResult::Ok;
}

ConnectionResult TcpIpConnection::EnableKeepAlive() {
  if (!m_record) return ConnectionResult::NotConnected;
  uint32_t error = 0;
  if (!Tolm::RawSocket::SetKeepAlive(m_record->handle, kKeepAliveIdleMs, kKeepAliveIntervalMs, &error))
    return MapSocketError("setsockopt", error);
  return ConnectionResult::Ok;
}
