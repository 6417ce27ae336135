#include "runtime/tolm/network/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "runtime/tolm/network/HostAddress.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"

namespace Tolm {

uint32_t SocketErrorFromErrno(int err) {
  switch (err) {
    case 0: return kSocketOk;
    case EWOULDBLOCK: return kSocketWouldBlock;
#if EAGAIN != EWOULDBLOCK
    case EAGAIN: return kSocketWouldBlock;
#endif
    case EINPROGRESS: return kSocketInProgress;
    case EALREADY: return kSocketAlready;
    case ENOTSOCK:
    case EBADF: return kSocketNotSocket;
    case EINVAL: return kSocketInvalid;
    case EDESTADDRREQ: return kSocketDestinationRequired;
    case EMSGSIZE: return kSocketMessageSize;
    case EPROTOTYPE: return kSocketProtocolType;
    case ENOPROTOOPT: return kSocketNoProtocolOption;
    case EPROTONOSUPPORT: return kSocketProtocolNotSupported;
    case EOPNOTSUPP: return kSocketOperationNotSupported;
    case EAFNOSUPPORT: return kSocketFamilyNotSupported;
    case EADDRINUSE: return kSocketAddressInUse;
    case EADDRNOTAVAIL: return kSocketAddressNotAvailable;
    case ENETDOWN: return kSocketNetworkDown;
    case ENETUNREACH: return kSocketNetworkUnreachable;
    case ENETRESET: return kSocketNetworkReset;
    case ECONNABORTED: return kSocketConnectionAborted;
    case ECONNRESET:
    case EPIPE: return kSocketConnectionReset;  // a send to a connection the peer has torn down
    case ENOBUFS:
    case ENOMEM: return kSocketNoBuffers;
    case EISCONN: return kSocketIsConnected;
    case ENOTCONN: return kSocketNotConnected;
    case ETIMEDOUT: return kSocketTimedOut;
    case ECONNREFUSED: return kSocketConnectionRefused;
    case EHOSTDOWN: return kSocketHostDown;
    case EHOSTUNREACH: return kSocketHostUnreachable;
    case EMFILE:
    case ENFILE: return kSocketTooManyOpen;
    default: return kSocketOtherError;
  }
}

uint32_t SocketResultFromErrno(int err) {
  switch (err) {
    case 0: return Ok;
    case EWOULDBLOCK:
#if EAGAIN != EWOULDBLOCK
    case EAGAIN:
#endif
    case ETIMEDOUT: return TimeOut;
    case ECONNREFUSED:
    case EADDRINUSE: return Conflict;
    case EACCES:
    case EPERM: return AccessDenied;
    case EINPROGRESS:
    case EALREADY: return Processing;
    case EISCONN: return AlreadyExist;
    case ENOTCONN:
    case ENOTSOCK:
    case EBADF: return NotInitialized;
    case EINVAL:
    case EFAULT:
    case EDESTADDRREQ:
    case EADDRNOTAVAIL:
    case ENOPROTOOPT: return BadParameter;
    case EMSGSIZE:
    case EMFILE:
    case ENFILE: return Overflow;
    case ENOBUFS:
    case ENOMEM: return OutOfMemory;
    case EPROTOTYPE:
    case EPROTONOSUPPORT:
    case ESOCKTNOSUPPORT:
    case EOPNOTSUPP:
    case EPFNOSUPPORT:
    case EAFNOSUPPORT: return Unsupported;
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTDOWN:
    case EHOSTUNREACH: return DeviceNotReady;
    case ECONNRESET:
    case ECONNABORTED:
    case ENETRESET:
    case EPIPE:
    case EINTR: return OperationAborted;
    case EIO: return LowLevelError;
    default: return Unknown;
  }
}

namespace {

void Fail(uint32_t* error, int err) {
  *error = SocketErrorFromErrno(err);
  SetLastError(SocketResultFromErrno(err));
}

void FailTimedOut(uint32_t* error) {
  *error = kSocketTimedOut;
  SetLastError(TimeOut);
}

// Every operation on a socket that is not open.
void FailNotOpen(uint32_t* error) {
  *error = kSocketNotSocket;
  SetLastError(NotInitialized);
}

bool CheckBuffer(const void* buffer, int32_t length, uint32_t* error) {
  if (length >= 0 && (buffer || length == 0)) return true;
  Fail(error, EINVAL);
  return false;
}

uint64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// Time left of a socket's time-out, counted from construction.
class Deadline {
 public:
  explicit Deadline(uint32_t timeoutMs) : m_timeout(timeoutMs), m_end(NowMs() + timeoutMs) {}
  uint32_t Remaining() const {
    if (m_timeout == kNoTimeout) return kNoTimeout;
    const uint64_t now = NowMs();
    return now >= m_end ? 0 : static_cast<uint32_t>(m_end - now);
  }

 private:
  uint32_t m_timeout;
  uint64_t m_end;
};

void ToSystem(const SocketAddress& address, sockaddr_in* out) {
  std::memset(out, 0, sizeof(*out));
  out->sin_family = address.family;
  out->sin_port = address.port;
  out->sin_addr.s_addr = address.address;
}

void FromSystem(const sockaddr_in& in, SocketAddress* out) {
  out->family = in.sin_family;
  out->port = in.sin_port;
  out->address = in.sin_addr.s_addr;
  std::memset(out->zero, 0, sizeof(out->zero));
}

bool SetIntOption(SocketHandle handle, int level, int name, int value, uint32_t* error) {
  if (setsockopt(handle, level, name, &value, sizeof(value)) == 0) return true;
  Fail(error, errno);
  return false;
}

bool GetIntOption(SocketHandle handle, int level, int name, int* value, uint32_t* error) {
  socklen_t size = sizeof(*value);
  *value = 0;
  if (getsockopt(handle, level, name, value, &size) == 0) return true;
  if (error) Fail(error, errno);
  *value = 0;
  return false;
}

bool ReadBoundAddress(SocketHandle handle, SocketAddress* bound, uint32_t* error) {
  sockaddr_in in{};
  socklen_t size = sizeof(in);
  if (getsockname(handle, reinterpret_cast<sockaddr*>(&in), &size) != 0) {
    Fail(error, errno);
    return false;
  }
  if (bound) FromSystem(in, bound);
  return true;
}

SocketHandle Create(int type, int protocol, uint32_t* error) {
  const SocketHandle handle = socket(AF_INET, type | SOCK_CLOEXEC, protocol);
  if (handle < 0) {
    Fail(error, errno);
    return kClosedSocket;
  }
  return handle;
}

}  // namespace

// --- socket address ---------------------------------------------------------------------------

void SocketAddress::Set(uint32_t hostOrderAddress, uint16_t hostOrderPort) {
  family = AF_INET;
  port = htons(hostOrderPort);
  address = htonl(hostOrderAddress);
  std::memset(zero, 0, sizeof(zero));
}

void SocketAddress::Clear() {
  family = 0;
  port = 0;
  address = 0;
  std::memset(zero, 0, sizeof(zero));
}

bool SocketAddress::IsValid() const {
  const uint32_t familyAndPort = static_cast<uint32_t>(family) | (static_cast<uint32_t>(port) << 16);
  return familyAndPort != 0 && address != 0;
}

uint16_t SocketAddress::GetPort() const { return ntohs(port); }
uint32_t SocketAddress::GetAddress() const { return ntohl(address); }

const char* SocketAddress::GetText() {
  in_addr in;
  in.s_addr = address;
  if (!inet_ntop(AF_INET, &in, text, sizeof(text))) text[0] = '\0';
  text[sizeof(text) - 1] = '\0';
  return text;
}

// --- raw handle operations --------------------------------------------------------------------

namespace RawSocket {

SocketHandle CreateStream(uint32_t* error) { return Create(SOCK_STREAM, IPPROTO_TCP, error); }
SocketHandle CreateDatagram(uint32_t* error) { return Create(SOCK_DGRAM, IPPROTO_UDP, error); }

void Close(SocketHandle handle) {
  if (handle >= 0) close(handle);  // never retried: the descriptor is gone even on EINTR
}

bool Bind(SocketHandle handle, uint16_t port, SocketAddress* bound, uint32_t* error) {
  SocketAddress any;
  any.Set(INADDR_ANY, port);
  return BindTo(handle, any, bound, error);
}

bool BindTo(SocketHandle handle, const SocketAddress& address, SocketAddress* bound, uint32_t* error) {
  sockaddr_in in;
  ToSystem(address, &in);
  if (bind(handle, reinterpret_cast<const sockaddr*>(&in), sizeof(in)) != 0) {
    Fail(error, errno);
    return false;
  }
  return ReadBoundAddress(handle, bound, error);
}

bool Connect(SocketHandle handle, const SocketAddress& address, SocketAddress* peer, uint32_t* error) {
  if (!address.IsValid()) return false;
  sockaddr_in in;
  ToSystem(address, &in);
  if (connect(handle, reinterpret_cast<const sockaddr*>(&in), sizeof(in)) != 0) {
    int err = errno;
    if (err == EINTR) {
      // The connection goes on without us; wait for its outcome instead of connecting again.
      pollfd p{handle, POLLOUT, 0};
      int n;
      do n = poll(&p, 1, -1);
      while (n < 0 && errno == EINTR);
      int pending = 0;
      socklen_t size = sizeof(pending);
      if (n < 0)
        err = errno;
      else if (getsockopt(handle, SOL_SOCKET, SO_ERROR, &pending, &size) != 0)
        err = errno;
      else
        err = pending;
    }
    if (err != 0) {
      Fail(error, err);
      return false;
    }
  }
  if (peer) *peer = address;
  return true;
}

int32_t Send(SocketHandle handle, const void* buffer, int32_t length, uint32_t* error, bool dontWait) {
  if (!CheckBuffer(buffer, length, error)) return -1;
  const int flags = MSG_NOSIGNAL | (dontWait ? MSG_DONTWAIT : 0);
  ssize_t n;
  do n = send(handle, buffer, static_cast<size_t>(length), flags);
  while (n < 0 && errno == EINTR);
  if (n < 0) Fail(error, errno);
  return static_cast<int32_t>(n);
}

int32_t Receive(SocketHandle handle, void* buffer, int32_t length, uint32_t* error, bool dontWait) {
  if (!CheckBuffer(buffer, length, error)) return -1;
  const int flags = dontWait ? MSG_DONTWAIT : 0;
  ssize_t n;
  do {
    errno = 0;
    n = recv(handle, buffer, static_cast<size_t>(length), flags);
  } while (n < 0 && errno == EINTR);
  if (n <= 0 && errno != 0) Fail(error, errno);
  return static_cast<int32_t>(n);
}

int32_t SendTo(SocketHandle handle, const SocketAddress& to, const void* buffer, int32_t length, uint32_t* error,
               bool dontWait) {
  if (!CheckBuffer(buffer, length, error)) return -1;
  sockaddr_in in;
  ToSystem(to, &in);
  const int flags = MSG_NOSIGNAL | (dontWait ? MSG_DONTWAIT : 0);
  ssize_t n;
  do n = sendto(handle, buffer, static_cast<size_t>(length), flags, reinterpret_cast<const sockaddr*>(&in), sizeof(in));
  while (n < 0 && errno == EINTR);
  if (n < 0) Fail(error, errno);
  return static_cast<int32_t>(n);
}

int32_t ReceiveFrom(SocketHandle handle, SocketAddress* from, void* buffer, int32_t length, uint32_t* error,
                    bool dontWait) {
  if (!CheckBuffer(buffer, length, error)) return -1;
  // MSG_TRUNC makes the call report the datagram's full length, so a cut datagram is seen.
  const int flags = MSG_TRUNC | (dontWait ? MSG_DONTWAIT : 0);
  sockaddr_in in{};
  socklen_t size = sizeof(in);
  ssize_t n;
  do {
    errno = 0;
    n = recvfrom(handle, buffer, static_cast<size_t>(length), flags, reinterpret_cast<sockaddr*>(&in), &size);
  } while (n < 0 && errno == EINTR);
  if (n > length) {
    if (from) FromSystem(in, from);
    Fail(error, EMSGSIZE);
    return -1;
  }
  if (n <= 0 && errno != 0) Fail(error, errno);
  if (n >= 0 && from) FromSystem(in, from);
  return static_cast<int32_t>(n);
}

bool SetReuseAddress(SocketHandle handle, bool on, uint32_t* error) {
  return SetIntOption(handle, SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0, error);
}

bool GetReuseAddress(SocketHandle handle, uint32_t* error) {
  int value;
  return GetIntOption(handle, SOL_SOCKET, SO_REUSEADDR, &value, error) && value != 0;
}

bool SetSendBufferSize(SocketHandle handle, int32_t bytes, uint32_t* error) {
  return SetIntOption(handle, SOL_SOCKET, SO_SNDBUF, bytes, error);
}

int32_t GetSendBufferSize(SocketHandle handle, uint32_t* error) {
  int value;
  GetIntOption(handle, SOL_SOCKET, SO_SNDBUF, &value, error);
  return value;
}

bool SetReceiveBufferSize(SocketHandle handle, int32_t bytes, uint32_t* error) {
  return SetIntOption(handle, SOL_SOCKET, SO_RCVBUF, bytes, error);
}

int32_t GetReceiveBufferSize(SocketHandle handle, uint32_t* error) {
  int value;
  GetIntOption(handle, SOL_SOCKET, SO_RCVBUF, &value, error);
  return value;
}

bool SetBroadcast(SocketHandle handle, bool on, uint32_t* error) {
  return SetIntOption(handle, SOL_SOCKET, SO_BROADCAST, on ? 1 : 0, error);
}

bool GetBroadcast(SocketHandle handle, uint32_t* error) {
  int value;
  return GetIntOption(handle, SOL_SOCKET, SO_BROADCAST, &value, error) && value != 0;
}

bool SetBlocking(SocketHandle handle, bool blocking, uint32_t* error) {
  int nonBlocking = blocking ? 0 : 1;
  if (ioctl(handle, FIONBIO, &nonBlocking) == 0) return true;
  Fail(error, errno);
  return false;
}

int32_t GetAvailable(SocketHandle handle, uint32_t* error) {
  int bytes = 0;
  if (ioctl(handle, FIONREAD, &bytes) == 0) return bytes;
  Fail(error, errno);
  return 0;
}

bool Select(SocketHandle handle, bool* readable, bool* writable, bool* failed, uint32_t timeoutMs,
            uint32_t* error) {
  if (readable) *readable = false;
  if (writable) *writable = false;
  if (failed) *failed = false;
  if (handle < 0) {  // poll would skip it and wait out the whole time-out
    Fail(error, EBADF);
    return false;
  }
  pollfd p{handle, 0, 0};
  if (readable) p.events |= POLLIN;
  if (writable) p.events |= POLLOUT;
  if (failed) p.events |= POLLPRI;
  const Deadline deadline(timeoutMs);
  int n;
  for (;;) {
    const uint32_t left = deadline.Remaining();
    const int wait = left == kNoTimeout ? -1 : (left > INT_MAX ? INT_MAX : static_cast<int>(left));
    n = poll(&p, 1, wait);
    if (n < 0 && errno == EINTR) continue;
    // A time-out beyond what one poll can wait goes round again.
    if (n == 0 && timeoutMs != kNoTimeout && deadline.Remaining() > 0 && left > INT_MAX) continue;
    break;
  }
  if (n == 0) {
    FailTimedOut(error);
    return false;
  }
  if (n < 0) {
    Fail(error, errno);
    return false;
  }
  if (p.revents & POLLNVAL) {
    Fail(error, EBADF);
    return false;
  }
  // As with select, a socket with an error or a hang-up counts as ready: the next call on it
  // returns at once with the outcome.
  if (readable) *readable = (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  if (writable) *writable = (p.revents & (POLLOUT | POLLHUP | POLLERR)) != 0;
  if (failed) *failed = (p.revents & (POLLPRI | POLLERR | POLLHUP)) != 0;
  return true;
}

SocketHandle Accept(SocketHandle handle, SocketAddress* peer, uint32_t* error) {
  sockaddr_in in{};
  socklen_t size = sizeof(in);
  if (peer) peer->Clear();
  SocketHandle accepted;
  do accepted = accept4(handle, reinterpret_cast<sockaddr*>(&in), &size, SOCK_CLOEXEC);
  while (accepted < 0 && errno == EINTR);
  if (accepted < 0) {
    Fail(error, errno);
    return kClosedSocket;
  }
  if (peer) FromSystem(in, peer);
  return accepted;
}

bool Listen(SocketHandle handle, int32_t backlog, uint32_t* error) {
  if (listen(handle, backlog) == 0) return true;
  Fail(error, errno);
  return false;
}

bool SetNoDelay(SocketHandle handle, bool on, uint32_t* error) {
  return SetIntOption(handle, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0, error);
}

bool SetKeepAlive(SocketHandle handle, uint32_t idleMs, uint32_t intervalMs, uint32_t* error) {
  // The system counts in whole seconds; never below one.
  const int idle = static_cast<int>(idleMs < 1000 ? 1 : (idleMs > 32767000u ? 32767 : idleMs / 1000));
  const int interval = static_cast<int>(intervalMs < 1000 ? 1 : (intervalMs > 32767000u ? 32767 : intervalMs / 1000));
  return SetIntOption(handle, SOL_SOCKET, SO_KEEPALIVE, 1, error) &&
         SetIntOption(handle, IPPROTO_TCP, TCP_KEEPIDLE, idle, error) &&
         SetIntOption(handle, IPPROTO_TCP, TCP_KEEPINTVL, interval, error);
}

uint32_t TakePendingError(SocketHandle handle, uint32_t* error) {
  int pending = 0;
  socklen_t size = sizeof(pending);
  if (getsockopt(handle, SOL_SOCKET, SO_ERROR, &pending, &size) != 0) {
    Fail(error, errno);
    return *error;
  }
  return SocketErrorFromErrno(pending);
}

int32_t SelectReadable(const SocketHandle* handles, uint32_t count, bool* readable, uint32_t timeoutMs,
                       uint32_t* error) {
  constexpr uint32_t kMaxHandles = 64;
  pollfd polls[kMaxHandles];
  const uint32_t n = count < kMaxHandles ? count : kMaxHandles;
  for (uint32_t i = 0; i < n; ++i) {
    readable[i] = false;
    // A negative descriptor is skipped by poll.
    polls[i] = pollfd{handles[i] < 0 ? -1 : handles[i], POLLIN, 0};
  }
  for (uint32_t i = n; i < count; ++i) readable[i] = false;
  const Deadline deadline(timeoutMs);
  int ready;
  for (;;) {
    const uint32_t left = deadline.Remaining();
    const int wait = left == kNoTimeout ? -1 : (left > INT_MAX ? INT_MAX : static_cast<int>(left));
    ready = poll(polls, n, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0 && timeoutMs != kNoTimeout && deadline.Remaining() > 0 && left > INT_MAX) continue;
    break;
  }
  if (ready < 0) {
    Fail(error, errno);
    return -1;
  }
  if (ready == 0) {
    FailTimedOut(error);
    return 0;
  }
  int32_t found = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (polls[i].revents & POLLNVAL) {
      Fail(error, EBADF);
      return -1;
    }
    readable[i] = (polls[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    found += readable[i] ? 1 : 0;
  }
  return found;
}

namespace {
bool ReadLinger(SocketHandle handle, linger* value, uint32_t* error) {
  socklen_t size = sizeof(*value);
  *value = linger{};
  if (getsockopt(handle, SOL_SOCKET, SO_LINGER, value, &size) == 0) return true;
  if (error) Fail(error, errno);
  *value = linger{};
  return false;
}

bool WriteLinger(SocketHandle handle, const linger& value, uint32_t* error) {
  if (setsockopt(handle, SOL_SOCKET, SO_LINGER, &value, sizeof(value)) == 0) return true;
  Fail(error, errno);
  return false;
}
}  // namespace

bool SetLinger(SocketHandle handle, bool on, uint32_t* error) {
  linger value;
  if (!ReadLinger(handle, &value, error)) return false;
  if ((value.l_onoff != 0) == on) return true;
  value.l_onoff = on ? 1 : 0;
  return WriteLinger(handle, value, error);
}

bool GetLinger(SocketHandle handle, uint32_t* error) {
  linger value;
  return ReadLinger(handle, &value, error) && value.l_onoff != 0;
}

bool SetLingerTime(SocketHandle handle, uint16_t seconds, uint32_t* error) {
  linger value;
  if (!ReadLinger(handle, &value, error)) return false;
  if (value.l_linger == seconds) return true;
  value.l_linger = seconds;
  if (value.l_onoff) return WriteLinger(handle, value, error);
  // The system keeps the time only from a write that switches linger on; switching it off again
  // keeps the time for a later SetLinger(true), which would otherwise close with a reset.
  value.l_onoff = 1;
  if (!WriteLinger(handle, value, error)) return false;
  value.l_onoff = 0;
  return WriteLinger(handle, value, error);
}

uint16_t GetLingerTime(SocketHandle handle, uint32_t* error) {
  linger value;
  ReadLinger(handle, &value, error);
  return static_cast<uint16_t>(value.l_linger);
}

}  // namespace RawSocket

// --- socket base ------------------------------------------------------------------------------

Socket::~Socket() = default;
bool Socket::Open() { return false; }
void Socket::Close() {}
bool Socket::Bind(uint16_t) { return false; }
bool Socket::Connect(const char*, uint16_t) { return false; }
int32_t Socket::Send(const void*, int32_t) { return 0; }
int32_t Socket::Receive(void*, int32_t) { return 0; }
bool Socket::Select(bool*, bool*, bool*) { return false; }
bool Socket::Wait(uint32_t) { return false; }
bool Socket::SetReuseAddress(bool) { return false; }
bool Socket::GetReuseAddress() { return false; }
bool Socket::SetBlocking(bool) { return false; }
bool Socket::GetBlocking() { return m_blocking != 0; }
bool Socket::SetSendBufferSize(int32_t) { return false; }
int32_t Socket::GetSendBufferSize() { return 0; }
bool Socket::SetReceiveBufferSize(int32_t) { return false; }
int32_t Socket::GetReceiveBufferSize() { return 0; }
int32_t Socket::GetAvailable() { return 0; }
bool Socket::IsOpen() { return false; }
uint16_t Socket::GetPort() { return 0; }
const char* Socket::GetAddressText() { return nullptr; }
const char* Socket::ToText() { return nullptr; }

int32_t Socket::ReceiveAll(void* buffer, int32_t length) {
  if (!CheckBuffer(buffer, length, &m_lastError)) return 0;
  char* bytes = static_cast<char*>(buffer);
  int32_t total = 0;
  while (total < length) {
    const int32_t n = Receive(bytes + total, length - total);
    if (n < 1) break;
    total += n;
  }
  return total;
}

// Shared bodies of the two socket classes: the handle, the error word and the time-out.
namespace {

struct SocketCore {
  SocketHandle handle;
  uint32_t* error;
  bool timed;  // blocking with a time-out: wait first, then a call that cannot block
  uint32_t timeout;
};

// Waits for the kind within the deadline; false with the wait's error.
bool WaitReady(const SocketCore& core, bool forWrite, const Deadline& deadline) {
  bool ready = false;
  return RawSocket::Select(core.handle, forWrite ? nullptr : &ready, forWrite ? &ready : nullptr, nullptr,
                           deadline.Remaining(), core.error);
}

// Runs a transfer; with a time-out it waits for readiness first and goes round again when the
// wake-up was spurious, until the time is up.
template <typename Call>
int32_t Transfer(const SocketCore& core, bool forWrite, Call call) {
  if (!core.timed) return call(false);
  const Deadline deadline(core.timeout);
  for (;;) {
    if (!WaitReady(core, forWrite, deadline)) return -1;
    const int32_t n = call(true);
    if (n >= 0 || *core.error != kSocketWouldBlock) return n;
    *core.error = kSocketOk;
  }
}

bool SelectOn(SocketHandle handle, uint32_t timeout, bool* readable, bool* writable, bool* failed,
              uint32_t* error) {
  return RawSocket::Select(handle, readable, writable, failed, timeout, error);
}

bool WaitKinds(Socket* socket, uint32_t kinds) {
  bool readable = false, writable = false, failed = false;
  return socket->Select((kinds & kWaitReadable) ? &readable : nullptr, (kinds & kWaitWritable) ? &writable : nullptr,
                        (kinds & kWaitErrored) ? &failed : nullptr);
}

bool BindHost(SocketHandle handle, const char* host, uint16_t port, SocketAddress* bound, uint32_t* error) {
  SocketAddress address;
  if (!ResolveSocketAddress(host, port, &address)) return false;
  return RawSocket::BindTo(handle, address, bound, error);
}

bool ConnectHost(SocketHandle handle, const char* host, uint16_t port, SocketAddress* peer, uint32_t* error) {
  SocketAddress address;
  ResolveSocketAddress(host, port, &address);
  return RawSocket::Connect(handle, address, peer, error);
}

}  // namespace

// The common pattern: a closed socket fails with error 4, an open one starts with error 0.
#define TOLM_SOCKET_REQUIRE_OPEN(failValue) \
  do {                                      \
    if (!this->IsOpen()) {                  \
      FailNotOpen(&this->m_lastError);      \
      return failValue;                     \
    }                                       \
    this->m_lastError = kSocketOk;          \
  } while (0)

// --- operations both socket kinds share -------------------------------------------------------

template <typename Base>
void HandleSocket<Base>::Close() {
  if (m_handle != kClosedSocket) {
    RawSocket::Close(m_handle);
    m_handle = kClosedSocket;
    this->m_blocking = 1;
    this->m_timeout = kNoTimeout;
  }
  this->m_lastError = kSocketOk;
}

template <typename Base>
bool HandleSocket<Base>::Bind(uint16_t port) {
  TOLM_SOCKET_REQUIRE_OPEN(false);
  return RawSocket::Bind(m_handle, port, &m_address, &this->m_lastError);
}

template <typename Base>
bool HandleSocket<Base>::Bind(const char* host, uint16_t port) {
  TOLM_SOCKET_REQUIRE_OPEN(false);
  return BindHost(m_handle, host, port, &m_address, &this->m_lastError);
}

template <typename Base>
bool HandleSocket<Base>::Connect(const char* host, uint16_t port) {
  TOLM_SOCKET_REQUIRE_OPEN(false);
  return ConnectHost(m_handle, host, port, &m_address, &this->m_lastError);
}

template <typename Base>
int32_t HandleSocket<Base>::Send(const void* buffer, int32_t length) {
  TOLM_SOCKET_REQUIRE_OPEN(-1);
  if (!CheckBuffer(buffer, length, &this->m_lastError)) return -1;
  const bool timed = this->m_blocking && this->m_timeout != kNoTimeout;
  const SocketCore core{m_handle, &this->m_lastError, timed, this->m_timeout};
  return Transfer(core, true, [&](bool dontWait) {
    return RawSocket::Send(m_handle, buffer, length, &this->m_lastError, dontWait);
  });
}

template <typename Base>
bool HandleSocket<Base>::Select(bool* readable, bool* writable, bool* failed) {
  TOLM_SOCKET_REQUIRE_OPEN(false);
  return SelectOn(m_handle, this->m_timeout, readable, writable, failed, &this->m_lastError);
}

template <typename Base>
bool HandleSocket<Base>::Wait(uint32_t kinds) {
  TOLM_SOCKET_REQUIRE_OPEN(false);
  return WaitKinds(this, kinds);
}

template <typename Base>
bool HandleSocket<Base>::SetReuseAddress(bool on) {
  TOLM_SOCKET_REQUIRE_OPEN(false);
  return RawSocket::SetReuseAddress(m_handle, on, &this->m_lastError);
}

template <typename Base>
bool HandleSocket<Base>::GetReuseAddress() {
  TOLM_SOCKET_REQUIRE_OPEN(false);
  return RawSocket::GetReuseAddress(m_handle, &this->m_lastError);
}

template <typename Base>
bool HandleSocket<Base>::SetBlocking(bool on) {
  TOLM_SOCKET_REQUIRE_OPEN(false);
  if ((this->m_blocking != 0) == on) return true;
  this->m_blocking = on ? 1 : 0;
  return RawSocket::SetBlocking(m_handle, on, &this->m_lastError);
}

template <typename Base>
bool HandleSocket<Base>::GetBlocking() {
  TOLM_SOCKET_REQUIRE_OPEN(false);
  return this->m_blocking != 0;
}

template <typename Base>
bool HandleSocket<Base>::SetSendBufferSize(int32_t bytes) {
  TOLM_SOCKET_REQUIRE_OPEN(false);
  return RawSocket::SetSendBufferSize(m_handle, bytes, &this->m_lastError);
}

template <typename Base>
int32_t HandleSocket<Base>::GetSendBufferSize() {
  TOLM_SOCKET_REQUIRE_OPEN(0);
  return RawSocket::GetSendBufferSize(m_handle, &this->m_lastError);
}

template <typename Base>
bool HandleSocket<Base>::SetReceiveBufferSize(int32_t bytes) {
  TOLM_SOCKET_REQUIRE_OPEN(false);
  return RawSocket::SetReceiveBufferSize(m_handle, bytes, &this->m_lastError);
}

template <typename Base>
int32_t HandleSocket<Base>::GetReceiveBufferSize() {
  TOLM_SOCKET_REQUIRE_OPEN(0);
  return RawSocket::GetReceiveBufferSize(m_handle, &this->m_lastError);
}

template <typename Base>
int32_t HandleSocket<Base>::GetAvailable() {
  TOLM_SOCKET_REQUIRE_OPEN(-1);
  return RawSocket::GetAvailable(m_handle, &this->m_lastError);
}

template <typename Base>
bool HandleSocket<Base>::IsOpen() { return m_handle != kClosedSocket; }

template <typename Base>
uint16_t HandleSocket<Base>::GetPort() {
  TOLM_SOCKET_REQUIRE_OPEN(0);
  return m_address.GetPort();
}


template class HandleSocket<StreamSocketBase>;
template class HandleSocket<Socket>;

// --- stream socket ----------------------------------------------------------------------------

StreamSocket::StreamSocket(Allocator* heap) : m_heap(heap ? heap : GetMainHeap()) {
  m_address.Clear();
  Open();
}

StreamSocket::StreamSocket(Allocator* heap, SocketHandle handle) : m_heap(heap ? heap : GetMainHeap()) {
  m_address.Clear();
  if (handle == kClosedSocket)
    Open();
  else
    m_handle = handle;
}

StreamSocket::StreamSocket(uint16_t port, Allocator* heap) : StreamSocket(heap) { Bind(port); }

StreamSocket::~StreamSocket() {
  if (m_handle != kClosedSocket) StreamSocket::Close();
  m_lastError = kSocketOk;
}

bool StreamSocket::Open() {
  Close();
  m_handle = RawSocket::CreateStream(&m_lastError);
  return m_handle != kClosedSocket;
}

int32_t StreamSocket::Receive(void* buffer, int32_t length) {
  TOLM_SOCKET_REQUIRE_OPEN(-1);
  if (!CheckBuffer(buffer, length, &m_lastError)) return -1;
  const SocketCore core{m_handle, &m_lastError, m_blocking && m_timeout != kNoTimeout, m_timeout};
  return Transfer(core, false,
                  [&](bool dontWait) { return RawSocket::Receive(m_handle, buffer, length, &m_lastError, dontWait); });
}


const char* StreamSocket::GetAddressText() {
  TOLM_SOCKET_REQUIRE_OPEN(nullptr);
  return m_address.GetText();
}

const char* StreamSocket::ToText() { return GetAddressText(); }

StreamSocket* StreamSocket::Accept() {
  TOLM_SOCKET_REQUIRE_OPEN(nullptr);
  if (m_blocking && m_timeout != kNoTimeout) {
    const SocketCore core{m_handle, &m_lastError, true, m_timeout};
    if (!WaitReady(core, false, Deadline(m_timeout))) return nullptr;
  }
  SocketAddress peer;
  const SocketHandle accepted = RawSocket::Accept(m_handle, &peer, &m_lastError);
  if (accepted == kClosedSocket) return nullptr;
  StreamSocket* socket = New<StreamSocket>(m_heap, m_heap, accepted);
  if (!socket) {
    // Nobody would own the connection: drop it rather than leak the descriptor.
    RawSocket::Close(accepted);
    m_lastError = kSocketNoBuffers;
    SetLastError(OutOfMemory);
    return nullptr;
  }
  socket->m_address = peer;
  return socket;
}

bool StreamSocket::Listen(int32_t backlog) {
  TOLM_SOCKET_REQUIRE_OPEN(false);
  return RawSocket::Listen(m_handle, backlog, &m_lastError);
}

bool StreamSocket::SetNagle(bool enabled) {
  TOLM_SOCKET_REQUIRE_OPEN(false);
  return RawSocket::SetNoDelay(m_handle, !enabled, &m_lastError);
}

bool StreamSocket::GetNagle() {
  if (!IsOpen()) return false;
  m_lastError = kSocketOk;
  int noDelay = 0;
  socklen_t size = sizeof(noDelay);
  getsockopt(m_handle, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size);
  return noDelay == 0;
}

bool StreamSocket::SetLinger(bool on) {
  TOLM_SOCKET_REQUIRE_OPEN(false);
  return RawSocket::SetLinger(m_handle, on, &m_lastError);
}

bool StreamSocket::GetLinger() {
  if (!IsOpen()) return false;
  m_lastError = kSocketOk;
  return RawSocket::GetLinger(m_handle, nullptr);
}

bool StreamSocket::SetLingerTime(uint16_t seconds) {
  TOLM_SOCKET_REQUIRE_OPEN(false);
  return RawSocket::SetLingerTime(m_handle, seconds, &m_lastError);
}

uint16_t StreamSocket::GetLingerTime() {
  if (!IsOpen()) return 0;
  m_lastError = kSocketOk;
  return RawSocket::GetLingerTime(m_handle, nullptr);
}

// --- datagram socket --------------------------------------------------------------------------

DatagramSocket::DatagramSocket() {
  m_address.Clear();
  Open();
}

DatagramSocket::DatagramSocket(uint16_t port) : DatagramSocket() { Bind(port); }

DatagramSocket::~DatagramSocket() {
  if (m_handle != kClosedSocket) DatagramSocket::Close();
  m_lastError = kSocketOk;
}

bool DatagramSocket::Open() {
  Close();
  m_handle = RawSocket::CreateDatagram(&m_lastError);
  return m_handle != kClosedSocket;
}

int32_t DatagramSocket::Receive(void* buffer, int32_t length) {
  TOLM_SOCKET_REQUIRE_OPEN(-1);
  if (!CheckBuffer(buffer, length, &m_lastError)) return -1;
  const SocketCore core{m_handle, &m_lastError, m_blocking && m_timeout != kNoTimeout, m_timeout};
  return Transfer(core, false, [&](bool dontWait) {
    return RawSocket::ReceiveFrom(m_handle, nullptr, buffer, length, &m_lastError, dontWait);
  });
}

int32_t DatagramSocket::SendTo(const SocketAddress& to, const void* buffer, int32_t length) {
  TOLM_SOCKET_REQUIRE_OPEN(-1);
  if (!CheckBuffer(buffer, length, &m_lastError)) return -1;
  const SocketCore core{m_handle, &m_lastError, m_blocking && m_timeout != kNoTimeout, m_timeout};
  return Transfer(core, true, [&](bool dontWait) {
    return RawSocket::SendTo(m_handle, to, buffer, length, &m_lastError, dontWait);
  });
}

int32_t DatagramSocket::ReceiveFrom(SocketAddress* from, void* buffer, int32_t length) {
  TOLM_SOCKET_REQUIRE_OPEN(-1);
  if (!CheckBuffer(buffer, length, &m_lastError)) return -1;
  const SocketCore core{m_handle, &m_lastError, m_blocking && m_timeout != kNoTimeout, m_timeout};
  return Transfer(core, false, [&](bool dontWait) {
    return RawSocket::ReceiveFrom(m_handle, from, buffer, length, &m_lastError, dontWait);
  });
}

bool DatagramSocket::SetBroadcast(bool on) {
  TOLM_SOCKET_REQUIRE_OPEN(false);
  return RawSocket::SetBroadcast(m_handle, on, &m_lastError);
}

bool DatagramSocket::GetBroadcast() {
  TOLM_SOCKET_REQUIRE_OPEN(false);
  return RawSocket::GetBroadcast(m_handle, &m_lastError);
}

#undef TOLM_SOCKET_REQUIRE_OPEN

}  // namespace Tolm
