#include "runtime/tolm/network/HostAddress.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/network/Socket.h"

namespace Tolm {

namespace {

std::atomic<SocketService*> g_socketService{nullptr};

// Copies at most size - 1 characters and always terminates.
void CopyBounded(char* dst, size_t size, const char* src) {
  size_t n = 0;
  if (src)
    while (n + 1 < size && src[n]) {
      dst[n] = src[n];
      ++n;
    }
  dst[n] = '\0';
}

bool HasLetter(const char* text) {
  for (; *text; ++text) {
    const char c = *text;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  }
  return false;
}

// Names in the reserved "invalid" domain never resolve; answering here keeps them off the network.
bool IsReservedInvalidName(const char* name) {
  size_t length = std::strlen(name);
  if (length > 0 && name[length - 1] == '.') --length;
  static const char kLabel[] = "invalid";
  constexpr size_t kLabelLength = sizeof(kLabel) - 1;
  if (length < kLabelLength) return false;
  const char* tail = name + length - kLabelLength;
  if (strncasecmp(tail, kLabel, kLabelLength) != 0) return false;
  return length == kLabelLength || tail[-1] == '.';
}

void AddressText(uint32_t networkAddress, char* text) {
  in_addr in;
  in.s_addr = networkAddress;
  if (!inet_ntop(AF_INET, &in, text, kAddressTextSize)) text[0] = '\0';
}

}  // namespace

uint32_t HostResultFromLookupError(int lookupError, int err) {
  switch (lookupError) {
    case 0: return Ok;
    case EAI_NONAME: return NotFound;
    case EAI_AGAIN: return DeviceNotReady;
    case EAI_FAIL: return LowLevelError;
#ifdef EAI_NODATA
    case EAI_NODATA: return BadParameter;  // the name exists but has no IPv4 address
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return BadParameter;
#endif
    case EAI_MEMORY: return OutOfMemory;
    case EAI_SYSTEM: return err == EINTR ? LowLevelError : SocketResultFromErrno(err);
    default: return Unsupported;
  }
}

// --- host record ------------------------------------------------------------------------------

void HostAddress::Clear() {
  std::memset(m_name, 0, sizeof(m_name));
  m_address = 0;
  m_result = Ok;
  std::memset(m_text, 0, sizeof(m_text));
}

void HostAddress::LookUp(const char* host, bool reportFailure) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address instead of one per socket type
  hints.ai_flags = AI_CANONNAME;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(host, nullptr, &hints, &found);
  const int err = errno;
  if (rc != 0 || !found) {
    if (reportFailure) m_result = HostResultFromLookupError(rc != 0 ? rc : EAI_NONAME, err);
    if (found) freeaddrinfo(found);
    return;
  }
  CopyBounded(m_name, sizeof(m_name), found->ai_canonname ? found->ai_canonname : host);
  for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET && entry->ai_addr && entry->ai_addrlen >= sizeof(sockaddr_in)) {
      sockaddr_in in;
      std::memcpy(&in, entry->ai_addr, sizeof(in));
      m_address = in.sin_addr.s_addr;
      break;
    }
  }
  freeaddrinfo(found);
}

HostAddress::HostAddress() {
  Clear();
  char local[kHostNameSize] = {};
  if (gethostname(local, sizeof(local) - 1) != 0) return;
  local[sizeof(local) - 1] = '\0';
  LookUp(local, false);
}

HostAddress::HostAddress(const char* host) {
  Clear();
  if (!host) {
    m_result = BadParameter;
    return;
  }
  if (!HasLetter(host)) {
    // inet_aton rather than inet_addr: 255.255.255.255 is an address, not a failure.
    in_addr in;
    if (inet_aton(host, &in) == 0) {
      m_result = BadParameter;
      return;
    }
    m_address = in.s_addr;
    CopyBounded(m_name, sizeof(m_name), host);
    return;
  }
  if (IsReservedInvalidName(host)) {
    m_result = NotFound;
    return;
  }
  LookUp(host, true);
}

uint32_t HostAddress::GetAddress() const { return ntohl(m_address); }

const char* HostAddress::GetAddressText() {
  AddressText(m_address, m_text);
  return m_text;
}

bool ResolveSocketAddress(const char* host, uint16_t port, SocketAddress* out) {
  HostAddress resolved(host);
  if (resolved.GetResult() != Ok) {
    SetLastError(resolved.GetResult() > Unknown ? Unknown : resolved.GetResult());
    out->Clear();
    return false;
  }
  out->family = AF_INET;
  out->port = htons(port);
  out->address = resolved.GetNetworkAddress();
  std::memset(out->zero, 0, sizeof(out->zero));
  return true;
}

// --- socket service ---------------------------------------------------------------------------

SocketService::SocketService() = default;

SocketService::~SocketService() { Stop(); }

bool SocketService::Start() {
  if (m_started) return true;
  SetLastError(Ok);
  m_addressText[0] = '\0';
  m_hostName[0] = '\0';
  // The socket layer needs no start of its own here: sends carry MSG_NOSIGNAL and handles are
  // made close-on-exec, so only the local host's record is left to build.
  HostAddress local;
  CopyBounded(m_addressText, sizeof(m_addressText), local.GetAddressText());
  CopyBounded(m_hostName, sizeof(m_hostName), local.GetName());
  m_started = 1;
  return true;
}

bool SocketService::Stop() {
  if (!m_started) return true;
  m_started = 0;
  return true;
}

bool SocketService::Restart() {
  m_started = 0;
  m_reserved = 0;
  return Start();
}

SocketService* GetSocketService() { return g_socketService.load(std::memory_order_acquire); }
void PublishSocketService(SocketService* service) { g_socketService.store(service, std::memory_order_release); }

}  // namespace Tolm
