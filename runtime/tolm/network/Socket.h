#pragma once
// IPv4 stream and datagram sockets over BSD sockets. Every operation leaves a socket error code
// in its object (0 = none) and, on failure, also sets the calling thread's last error. Waits use
// poll, so descriptors of any number work; sends never raise SIGPIPE.
#include <cstddef>
#include <cstdint>

namespace Tolm {

class Allocator;

// Socket error codes kept in every socket.
enum SocketError : uint32_t {
  kSocketOk = 0,
  kSocketWouldBlock = 1,
  kSocketInProgress = 2,
  kSocketAlready = 3,
  kSocketNotSocket = 4,  // also every operation on a socket that is not open
  kSocketInvalid = 5,
  kSocketDestinationRequired = 6,
  kSocketMessageSize = 7,  // also a datagram longer than the caller's buffer
  kSocketProtocolType = 8,
  kSocketNoProtocolOption = 9,
  kSocketProtocolNotSupported = 10,
  kSocketOperationNotSupported = 11,
  kSocketFamilyNotSupported = 12,
  kSocketAddressInUse = 13,
  kSocketAddressNotAvailable = 14,
  kSocketNetworkDown = 15,
  kSocketNetworkUnreachable = 16,
  kSocketNetworkReset = 17,
  kSocketConnectionAborted = 18,
  kSocketConnectionReset = 19,  // also a send to a peer that has gone
  kSocketNoBuffers = 20,
  kSocketIsConnected = 21,
  kSocketNotConnected = 22,
  kSocketTimedOut = 23,  // also a wait that ran out of time
  kSocketConnectionRefused = 24,
  kSocketHostDown = 25,
  kSocketHostUnreachable = 26,
  kSocketTooManyOpen = 27,
  kSocketOtherError = 28,
};

// errno of a failed socket call as a socket error code (0 stays 0; unknown values give 28).
uint32_t SocketErrorFromErrno(int err);
// errno of a failed socket call as the runtime's result code (0 gives Ok; unknown values Unknown).
uint32_t SocketResultFromErrno(int err);

using SocketHandle = int;
constexpr SocketHandle kClosedSocket = -1;
constexpr uint32_t kNoTimeout = 0xFFFFFFFFu;
// Host-order address the runtime's own debug listeners bind to: loopback, never every interface.
constexpr uint32_t kDebugServiceAddress = 0x7F000001u;

// Wait kinds of Socket::Wait.
constexpr uint32_t kWaitReadable = 1;
constexpr uint32_t kWaitWritable = 2;
constexpr uint32_t kWaitErrored = 4;  // not kWaitFailed: that is the thread waits' result code

// The system's IPv4 socket address (16 bytes) followed by a buffer for its dotted text.
struct SocketAddress {
  uint16_t family = 0;
  uint16_t port = 0;     // network byte order
  uint32_t address = 0;  // network byte order
  uint8_t zero[8] = {};
  char text[16] = {};

  void Set(uint32_t hostOrderAddress, uint16_t hostOrderPort);
  void Clear();  // the first 16 bytes
  void CopyFrom(const SocketAddress& other) { *this = other; }
  bool IsValid() const;
  uint16_t GetPort() const;
  uint32_t GetAddress() const;
  // Dotted text of the address, written into the record's own buffer.
  const char* GetText();
};
static_assert(sizeof(SocketAddress) == 32, "socket address record is 16 bytes plus the text buffer");

class StreamSocket;

class Socket {
 public:
  Socket() = default;
  virtual ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Every operation here does nothing and fails; the socket classes below give them meaning.
  virtual bool Open();
  virtual void Close();
  virtual bool Bind(uint16_t port);
  virtual bool Connect(const char* host, uint16_t port);
  virtual int32_t Send(const void* buffer, int32_t length);
  virtual int32_t Receive(void* buffer, int32_t length);
  virtual bool Select(bool* readable, bool* writable, bool* failed);
  virtual bool Wait(uint32_t kinds);
  virtual bool SetReuseAddress(bool on);
  virtual bool GetReuseAddress();
  virtual bool SetBlocking(bool on);
  virtual bool GetBlocking();
  virtual bool SetSendBufferSize(int32_t bytes);
  virtual int32_t GetSendBufferSize();
  virtual bool SetReceiveBufferSize(int32_t bytes);
  virtual int32_t GetReceiveBufferSize();
  virtual int32_t GetAvailable();
  virtual bool IsOpen();
  virtual uint16_t GetPort();
  virtual const char* GetAddressText();
  virtual const char* ToText();

  // Receives until the buffer is full or a receive gives less than one byte (peer closed, error,
  // time-out); returns the bytes received.
  int32_t ReceiveAll(void* buffer, int32_t length);

  uint32_t GetError() const { return m_lastError; }
  uint32_t GetTimeout() const { return m_timeout; }
  // Milliseconds of blocking sends, receives, accepts and Select; kNoTimeout waits without limit.
  void SetTimeout(uint32_t milliseconds) { m_timeout = milliseconds; }

  uint32_t m_lastError = kSocketOk;
  uint8_t m_blocking = 1;
  uint32_t m_timeout = kNoTimeout;
};

class StreamSocketBase : public Socket {
 public:
  virtual StreamSocket* Accept() = 0;
  virtual bool Listen(int32_t backlog) = 0;
  virtual bool SetNagle(bool enabled) = 0;
  virtual bool GetNagle() = 0;
  virtual bool SetLinger(bool on) = 0;
  virtual bool GetLinger() = 0;
  virtual bool SetLingerTime(uint16_t seconds) = 0;
  virtual uint16_t GetLingerTime() = 0;
};

// What both socket kinds do the same way on their one handle and address (defined for the two
// bases the kinds use).
template <typename Base>
class HandleSocket : public Base {
 public:
  void Close() override;
  bool Bind(uint16_t port) override;
  // Binds to the address the host text names (a dotted address or a name); a text that does not
  // resolve fails as Connect does and never falls back to every interface.
  bool Bind(const char* host, uint16_t port);
  bool Connect(const char* host, uint16_t port) override;
  int32_t Send(const void* buffer, int32_t length) override;
  bool Select(bool* readable, bool* writable, bool* failed) override;
  bool Wait(uint32_t kinds) override;
  bool SetReuseAddress(bool on) override;
  bool GetReuseAddress() override;
  bool SetBlocking(bool on) override;
  bool GetBlocking() override;
  bool SetSendBufferSize(int32_t bytes) override;
  int32_t GetSendBufferSize() override;
  bool SetReceiveBufferSize(int32_t bytes) override;
  int32_t GetReceiveBufferSize() override;
  int32_t GetAvailable() override;
  bool IsOpen() override;
  uint16_t GetPort() override;

  SocketHandle GetHandle() const { return m_handle; }
  // Local address after Bind; the peer after Connect or for an accepted socket.
  SocketAddress& GetSocketAddress() { return m_address; }

 protected:
  SocketHandle m_handle = kClosedSocket;
  SocketAddress m_address;
};

// TCP socket.
class StreamSocket : public HandleSocket<StreamSocketBase> {
 public:
  // A new socket; a null heap means the main heap (sockets made by Accept come from it).
  explicit StreamSocket(Allocator* heap = nullptr);
  // Adopts an open handle; kClosedSocket makes a new socket instead.
  StreamSocket(Allocator* heap, SocketHandle handle);
  // A new socket bound to every local address and the port.
  StreamSocket(uint16_t port, Allocator* heap);
  ~StreamSocket() override;

  bool Open() override;
  int32_t Receive(void* buffer, int32_t length) override;
  const char* GetAddressText() override;
  const char* ToText() override;
  // The caller owns the new socket (release it with Tolm::Delete).
  StreamSocket* Accept() override;
  bool Listen(int32_t backlog) override;
  bool SetNagle(bool enabled) override;
  bool GetNagle() override;
  bool SetLinger(bool on) override;
  bool GetLinger() override;
  bool SetLingerTime(uint16_t seconds) override;
  uint16_t GetLingerTime() override;

  Allocator* GetHeap() const { return m_heap; }

 private:
  Allocator* m_heap;
};

// UDP socket.
class DatagramSocket : public HandleSocket<Socket> {
 public:
  DatagramSocket();
  explicit DatagramSocket(uint16_t port);  // bound to every local address and the port
  ~DatagramSocket() override;

  bool Open() override;
  // A datagram longer than the buffer fills it, loses the rest and fails (error 7).
  int32_t Receive(void* buffer, int32_t length) override;

  int32_t SendTo(const SocketAddress& to, const void* buffer, int32_t length);
  int32_t ReceiveFrom(SocketAddress* from, void* buffer, int32_t length);
  bool SetBroadcast(bool on);
  bool GetBroadcast();

};

// Operations on a raw handle. Each returns the call's result and, on failure, stores the socket
// error code in *error (never null) and sets the calling thread's last error.
namespace RawSocket {
SocketHandle CreateStream(uint32_t* error);
SocketHandle CreateDatagram(uint32_t* error);
void Close(SocketHandle handle);
// Binds to every local address and the port, then reads the bound address.
bool Bind(SocketHandle handle, uint16_t port, SocketAddress* bound, uint32_t* error);
// Binds to the given address (port included), then reads the bound address.
bool BindTo(SocketHandle handle, const SocketAddress& address, SocketAddress* bound, uint32_t* error);
// Refuses (false, no error) an address that is not valid; copies it into *peer on success.
bool Connect(SocketHandle handle, const SocketAddress& address, SocketAddress* peer, uint32_t* error);
int32_t Send(SocketHandle handle, const void* buffer, int32_t length, uint32_t* error, bool dontWait = false);
// A result of 0 (peer closed) also stores the mapped error when there is one.
int32_t Receive(SocketHandle handle, void* buffer, int32_t length, uint32_t* error, bool dontWait = false);
int32_t SendTo(SocketHandle handle, const SocketAddress& to, const void* buffer, int32_t length, uint32_t* error,
               bool dontWait = false);
// A datagram longer than the buffer gives -1 with error 7; *from may be null.
int32_t ReceiveFrom(SocketHandle handle, SocketAddress* from, void* buffer, int32_t length, uint32_t* error,
                    bool dontWait = false);
bool SetReuseAddress(SocketHandle handle, bool on, uint32_t* error);
bool GetReuseAddress(SocketHandle handle, uint32_t* error);
bool SetSendBufferSize(SocketHandle handle, int32_t bytes, uint32_t* error);
int32_t GetSendBufferSize(SocketHandle handle, uint32_t* error);
bool SetReceiveBufferSize(SocketHandle handle, int32_t bytes, uint32_t* error);
int32_t GetReceiveBufferSize(SocketHandle handle, uint32_t* error);
bool SetBroadcast(SocketHandle handle, bool on, uint32_t* error);
bool GetBroadcast(SocketHandle handle, uint32_t* error);
bool SetBlocking(SocketHandle handle, bool blocking, uint32_t* error);
int32_t GetAvailable(SocketHandle handle, uint32_t* error);  // 0 on failure
// Waits up to the time-out (kNoTimeout: without limit; 0: a poll) for the kinds whose pointer is
// not null. Running out of time gives false with error 23.
bool Select(SocketHandle handle, bool* readable, bool* writable, bool* failed, uint32_t timeoutMs,
            uint32_t* error);
// The peer's address goes to *peer (cleared first); kClosedSocket on failure.
SocketHandle Accept(SocketHandle handle, SocketAddress* peer, uint32_t* error);
bool Listen(SocketHandle handle, int32_t backlog, uint32_t* error);
bool SetNoDelay(SocketHandle handle, bool on, uint32_t* error);
// Keep-alive on, with the idle time before the first probe and the time between probes.
bool SetKeepAlive(SocketHandle handle, uint32_t idleMs, uint32_t intervalMs, uint32_t* error);
// Takes the socket's pending error (the outcome of a connect that did not finish at once) as a
// socket error code; 0 when there is none.
uint32_t TakePendingError(SocketHandle handle, uint32_t* error);
// Waits up to the time-out for any of the handles to become readable (an error or a hang-up
// counts). Returns how many are; readable[i] tells which. 0 with error 23 when the time runs
// out, -1 on failure. Closed handles are passed over.
int32_t SelectReadable(const SocketHandle* handles, uint32_t count, bool* readable, uint32_t timeoutMs,
                       uint32_t* error);
bool SetLinger(SocketHandle handle, bool on, uint32_t* error);
bool GetLinger(SocketHandle handle, uint32_t* error);
bool SetLingerTime(SocketHandle handle, uint16_t seconds, uint32_t* error);
uint16_t GetLingerTime(SocketHandle handle, uint32_t* error);
}  // namespace RawSocket

}  // namespace Tolm
