#pragma once
// Host records that resolve names to IPv4 addresses, and the socket service that the runtime
// starts once per process and that remembers the local host's name and address.
#include <cstdint>

namespace Tolm {

struct SocketAddress;

constexpr uint32_t kHostNameSize = 360;  // 359 characters and the terminator
constexpr uint32_t kAddressTextSize = 16;

// Failure of a name look-up (an EAI_* code; errno for EAI_SYSTEM) as the runtime's result code.
uint32_t HostResultFromLookupError(int lookupError, int err);

class HostAddress {
 public:
  // The local host: its official name and first address. A failed look-up leaves the record
  // empty with result Ok.
  HostAddress();
  // A text without letters is taken as a dotted address (no look-up; the text becomes the name);
  // any other text is looked up. Names under the reserved ".invalid" domain never resolve.
  explicit HostAddress(const char* host);

  const char* GetName() const { return m_name; }
  uint32_t GetAddress() const;  // host byte order
  uint32_t GetNetworkAddress() const { return m_address; }
  uint32_t GetResult() const { return m_result; }
  // Dotted text of the address, kept in the record.
  const char* GetAddressText();

  char m_name[kHostNameSize];
  uint32_t m_address;  // network byte order
  uint32_t m_result;
  char m_text[kAddressTextSize];

 private:
  void Clear();
  void LookUp(const char* host, bool reportFailure);
};

// Address of a host and port: resolves the text; when that fails the runtime's last error takes
// the result and the address is cleared (not valid, so a connect to it is refused). False then.
bool ResolveSocketAddress(const char* host, uint16_t port, SocketAddress* out);

class SocketService {
 public:
  SocketService();
  ~SocketService();  // stops when started
  SocketService(const SocketService&) = delete;
  SocketService& operator=(const SocketService&) = delete;

  // Once started, later calls only answer true. Starting resolves the local host.
  bool Start();
  bool Stop();
  // Clears the started flag and starts again (the local host is resolved anew).
  bool Restart();

  bool IsStarted() const { return m_started != 0; }
  const char* GetLocalHostName() const { return m_hostName; }
  const char* GetLocalAddressText() const { return m_addressText; }

  uint32_t m_reserved = 0;  // cleared by construction and restart; nothing reads it
  char m_hostName[kHostNameSize] = {};
  char m_addressText[kAddressTextSize] = {};
  uint8_t m_started = 0;
};

// Process-wide socket service; null while the runtime is down.
SocketService* GetSocketService();
void PublishSocketService(SocketService* service);

}  // namespace Tolm
