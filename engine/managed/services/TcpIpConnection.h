#pragma once
// A small socket layer for tools and debug links, over the runtime's sockets: a listening
// endpoint, a stream or datagram connection, and result codes. It moves raw bytes; framing
// belongs to its users. Every socket is non-blocking and waits are polls with time-outs.
//
// Listening and bound sockets use loopback unless the caller names another local address.
#include <cstdint>
#include <memory>

#include "runtime/tolm/network/Socket.h"

enum class ConnectionResult : uint32_t {
  Ok = 0,
  NoData = 1,  // nothing arrived in time, or a receive would block
  ConnectionLost = 2,
  NotConnected = 3,  // no socket, or not a stream connection where one is needed
  Failed = 5,
  WouldBlock = 6,  // a send would block or the system is out of buffers
  MessageTooLarge = 7,
  NoBuffers = 8,
};

// Host-order local address every bind uses unless told otherwise.
constexpr uint32_t kTcpIpDefaultBindAddress = Tolm::kDebugServiceAddress;
constexpr uint32_t kTcpIpAnyAddress = 0;

struct SocketRecord {
  Tolm::SocketHandle handle = Tolm::kClosedSocket;
  Tolm::SocketAddress local;
  Tolm::SocketAddress peer;  // target of datagram sends, sender of the last datagram received
  uint8_t datagram = 0;
  uint8_t owned = 1;  // allocated by the layer and freed on close
  int32_t forcedPeerPort = -1;
};

// Start-up object of the layer; a global pointer names the live instance.
class TcpIpConnectionSystem {
 public:
  static constexpr const char* kInitScopeName = "::Engine::Init::TcpIpConnectionSystem";
  TcpIpConnectionSystem();
  ~TcpIpConnectionSystem();
  TcpIpConnectionSystem(const TcpIpConnectionSystem&) = delete;
  TcpIpConnectionSystem& operator=(const TcpIpConnectionSystem&) = delete;
  static TcpIpConnectionSystem* GetInstance();
};

// Receives the operation name, the runtime's socket error code and its text of every mapped
// error except would-block and connection reset. The message the layer would print is
// "Socket error in %s: %i (%s)\n" with these three values.
using SocketDiagnosticHook = void (*)(const char* operation, uint32_t code, const char* text);
void SetSocketDiagnosticHook(SocketDiagnosticHook hook);

class TcpIpConnection;

// The connection interface: a destructor only.
class IpConnection {
 public:
  virtual ~IpConnection() = default;
};

class ITcpIpServer {
 public:
  virtual ~ITcpIpServer() = default;
  virtual std::unique_ptr<TcpIpConnection> Accept() = 0;
  virtual bool WaitForClientOrData(TcpIpConnection* connection, uint32_t timeoutSeconds) = 0;
  virtual bool WaitForClient(uint32_t timeoutSeconds) = 0;
  virtual uint32_t GetPort() const = 0;
};

class TcpIpServer final : public ITcpIpServer {
 public:
  TcpIpServer() = default;
  ~TcpIpServer() override;
  TcpIpServer(const TcpIpServer&) = delete;
  TcpIpServer& operator=(const TcpIpServer&) = delete;

  // A connection owned by the caller (non-blocking, no Nagle delay, keep-alive), or null.
  std::unique_ptr<TcpIpConnection> Accept() override;
  // False when the wait runs out or fails.
  bool WaitForClientOrData(TcpIpConnection* connection, uint32_t timeoutSeconds) override;
  bool WaitForClient(uint32_t timeoutSeconds) override;
  uint32_t GetPort() const override { return m_port; }

  // Listens on the configured port (0: any free one; GetPort then tells which). A failed bind
  // keeps the socket but never listens: listening unbound would open every interface.
  ConnectionResult Listen();
  // The first port of [base, base + count) that binds; false (no socket) when none does.
  bool ListenOnFreePort(uint32_t basePort, uint32_t count);
  void SetPort(uint32_t port) { m_port = port & 0xFFFFu; }
  void SetBindAddress(uint32_t hostOrderAddress) { m_bindAddress = hostOrderAddress; }
  bool IsWaiting() const { return m_waiting != 0; }
  const SocketRecord* GetRecord() const { return m_record; }

 private:
  ConnectionResult StartListening();
  void CloseRecord();

  SocketRecord* m_record = nullptr;
  uint32_t m_port = 0;
  uint8_t m_waiting = 0;
  uint32_t m_bindAddress = kTcpIpDefaultBindAddress;
};

class TcpIpConnection final : public IpConnection {
 public:
  static constexpr uint32_t kNoTimeout = 0xFFFFFFFFu;
  static constexpr uint32_t kMaxChunk = 1u << 20;
  static constexpr uint32_t kKeepAliveIdleMs = 15000;
  static constexpr uint32_t kKeepAliveIntervalMs = 1000;
  static constexpr uint32_t kDefaultConnectTimeoutMs = 5000;
  static constexpr uint32_t kDefaultSendTimeoutMs = 5000;

  TcpIpConnection() = default;
  ~TcpIpConnection() override { Close(); }
  TcpIpConnection(const TcpIpConnection&) = delete;
  TcpIpConnection& operator=(const TcpIpConnection&) = delete;

  // Open stream connections only (else NotConnected). Ok whether data came or the time ran out.
  ConnectionResult WaitForEvent(uint32_t timeoutMicroseconds);
  // Waits on every connection of the array of this kind that is open (at most 64).
  ConnectionResult WaitForAnyReadable(TcpIpConnection* const* connections, uint32_t count,
                                      uint32_t timeoutMicroseconds);
  ConnectionResult WaitForData(uint32_t timeoutMicroseconds);
  // Stream: 0 bytes for a non-empty buffer means the peer closed (Close, ConnectionLost).
  // Datagram: an empty datagram is data (Ok, 0 bytes).
  ConnectionResult Receive(void* buffer, uint32_t size, uint32_t* received);
  // Sends everything, waiting for room up to the send time-out each time the system has none;
  // WouldBlock when the peer takes nothing within it.
  ConnectionResult SendAll(const void* data, uint32_t size, uint32_t* sent = nullptr);
  // Sends what the system takes now; WouldBlock with *sent short when it takes no more.
  ConnectionResult Send(const void* data, uint32_t size, uint32_t* sent);
  void Close();
  bool IsStreamConnected() const { return m_record && !m_record->datagram; }
  void Poll() {}
  uint16_t GetPeerPort() const { return m_record ? m_record->peer.port : 0; }  // network order
  void SetForcedPeerPort(uint16_t port);
  // Dotted text of the stored peer address, or null without a record.
  const char* GetPeerAddressText();
  uint32_t GetKind() const { return 0; }
  ConnectionResult HandleError(const char* operation, uint32_t socketError);

  // Resolves the host (a dotted address needs no look-up); NotConnected when it does not resolve.
  ConnectionResult Connect(const char* host, uint16_t port, bool datagram,
                           uint32_t timeoutMs = kDefaultConnectTimeoutMs);
  // A stream connect waits at most timeoutMs; a failed one leaves the connection as it was.
  ConnectionResult ConnectAddress(uint32_t hostOrderAddress, uint16_t port, bool datagram,
                                  uint32_t timeoutMs = kDefaultConnectTimeoutMs);
  ConnectionResult OpenDatagram(uint16_t port);
  // The first free port of [base, base + count); 0 (and no record) when none is.
  uint32_t OpenOnFreePort(uint32_t basePort, uint32_t count, bool datagram);
  ConnectionResult EnableBroadcast();
  ConnectionResult EnableKeepAlive();

  SocketRecord* GetRecord() const { return m_record; }
  // Takes the record (the connection closes it as its owned flag says).
  void SetRecord(SocketRecord* record);
  // Caller storage as an unowned record: initialised as a new record, then marked not owned.
  void AttachStorage(SocketRecord* storage);
  static constexpr uint32_t GetRecordSize() { return sizeof(SocketRecord); }
  void SetForcedPeerPortOnly(int32_t port) {
    if (m_record) m_record->forcedPeerPort = port;
  }
  uint32_t GetPeerAddress() const { return m_record ? m_record->peer.GetAddress() : 0; }  // host order
  void SetBindAddress(uint32_t hostOrderAddress) { m_bindAddress = hostOrderAddress; }
  void SetSendTimeout(uint32_t milliseconds) { m_sendTimeoutMs = milliseconds; }

  // The runtime's socket error code as a result; hands it to the diagnostic hook.
  static ConnectionResult MapSocketError(const char* operation, uint32_t socketError);
  // Binds a new owned record of the kind to the first free port of the range on the given local
  // address; *record is null and the answer 0 when none is free.
  static uint32_t BindFirstFreePort(SocketRecord** record, uint32_t basePort, uint32_t count, bool datagram,
                                    uint32_t hostOrderBindAddress);

 private:
  SocketRecord* m_record = nullptr;
  uint32_t m_bindAddress = kTcpIpDefaultBindAddress;
  uint32_t m_sendTimeoutMs = kDefaultSendTimeoutMs;
};
