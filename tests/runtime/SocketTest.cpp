#include "runtime/tolm/network/Socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "runtime/tolm/memory/Allocator.h"
#include "runtime/tolm/network/HostAddress.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/system/System.h"
#include "tests/common/RuntimeFixture.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace SocketTestFile {

using Tolm::DatagramSocket;
using Tolm::SocketAddress;
using Tolm::StreamSocket;

constexpr uint32_t kLoopback = 0x7F000001u;

// The runtime is up so that accepted sockets come from the main heap; every test checks that
// they all went back.
class SocketTest : public RuntimeFixture {
 protected:
  SocketTest() : RuntimeFixture("accepted sockets") {}

  // A listener on loopback at a port the system picks.
  static void Listen(StreamSocket& listener) {
    ASSERT_TRUE(listener.IsOpen());
    ASSERT_TRUE(listener.Bind("127.0.0.1", 0)) << listener.GetError();
    ASSERT_TRUE(listener.Listen(4)) << listener.GetError();
    ASSERT_NE(listener.GetPort(), 0);
  }

  // A connected pair: the client and the accepted end.
  static StreamSocket* ConnectPair(StreamSocket& listener, StreamSocket& client) {
    Listen(listener);
    if (!client.Connect("127.0.0.1", listener.GetPort())) {
      ADD_FAILURE() << "connect failed: " << client.GetError();
      return nullptr;
    }
    StreamSocket* accepted = listener.Accept();
    EXPECT_NE(accepted, nullptr) << listener.GetError();
    return accepted;
  }
};

using SocketStreamTest = SocketTest;
using SocketDatagramTest = SocketTest;
using SocketHostTest = SocketTest;

TEST(SocketErrorTable, ErrnoMapsToSocketCodesAndResults) {
  struct Case {
    int err;
    uint32_t code;
    uint32_t result;
  };
  const Case cases[] = {
      {0, Tolm::kSocketOk, Tolm::Ok},
      {EAGAIN, Tolm::kSocketWouldBlock, Tolm::TimeOut},
      {EWOULDBLOCK, Tolm::kSocketWouldBlock, Tolm::TimeOut},
      {ETIMEDOUT, Tolm::kSocketTimedOut, Tolm::TimeOut},
      {EINPROGRESS, Tolm::kSocketInProgress, Tolm::Processing},
      {EALREADY, Tolm::kSocketAlready, Tolm::Processing},
      {ENOTSOCK, Tolm::kSocketNotSocket, Tolm::NotInitialized},
      {EBADF, Tolm::kSocketNotSocket, Tolm::NotInitialized},
      {EINVAL, Tolm::kSocketInvalid, Tolm::BadParameter},
      {EDESTADDRREQ, Tolm::kSocketDestinationRequired, Tolm::BadParameter},
      {EMSGSIZE, Tolm::kSocketMessageSize, Tolm::Overflow},
      {EPROTOTYPE, Tolm::kSocketProtocolType, Tolm::Unsupported},
      {ENOPROTOOPT, Tolm::kSocketNoProtocolOption, Tolm::BadParameter},
      {EPROTONOSUPPORT, Tolm::kSocketProtocolNotSupported, Tolm::Unsupported},
      {EOPNOTSUPP, Tolm::kSocketOperationNotSupported, Tolm::Unsupported},
      {EAFNOSUPPORT, Tolm::kSocketFamilyNotSupported, Tolm::Unsupported},
      {EADDRINUSE, Tolm::kSocketAddressInUse, Tolm::Conflict},
      {EADDRNOTAVAIL, Tolm::kSocketAddressNotAvailable, Tolm::BadParameter},
      {ENETDOWN, Tolm::kSocketNetworkDown, Tolm::DeviceNotReady},
      {ENETUNREACH, Tolm::kSocketNetworkUnreachable, Tolm::DeviceNotReady},
      {ENETRESET, Tolm::kSocketNetworkReset, Tolm::OperationAborted},
      {ECONNABORTED, Tolm::kSocketConnectionAborted, Tolm::OperationAborted},
      {ECONNRESET, Tolm::kSocketConnectionReset, Tolm::OperationAborted},
      {EPIPE, Tolm::kSocketConnectionReset, Tolm::OperationAborted},
      {ENOBUFS, Tolm::kSocketNoBuffers, Tolm::OutOfMemory},
      {ENOMEM, Tolm::kSocketNoBuffers, Tolm::OutOfMemory},
      {EISCONN, Tolm::kSocketIsConnected, Tolm::AlreadyExist},
      {ENOTCONN, Tolm::kSocketNotConnected, Tolm::NotInitialized},
      {ECONNREFUSED, Tolm::kSocketConnectionRefused, Tolm::Conflict},
      {EHOSTDOWN, Tolm::kSocketHostDown, Tolm::DeviceNotReady},
      {EHOSTUNREACH, Tolm::kSocketHostUnreachable, Tolm::DeviceNotReady},
      {EMFILE, Tolm::kSocketTooManyOpen, Tolm::Overflow},
      {ENFILE, Tolm::kSocketTooManyOpen, Tolm::Overflow},
      {EACCES, Tolm::kSocketOtherError, Tolm::AccessDenied},
      {EPERM, Tolm::kSocketOtherError, Tolm::AccessDenied},
      {EINTR, Tolm::kSocketOtherError, Tolm::OperationAborted},
      {EIO, Tolm::kSocketOtherError, Tolm::LowLevelError},
      {ENOENT, Tolm::kSocketOtherError, Tolm::Unknown},
      {-1, Tolm::kSocketOtherError, Tolm::Unknown},
      {99999, Tolm::kSocketOtherError, Tolm::Unknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Tolm::SocketErrorFromErrno(c.err), c.code) << "errno " << c.err;
    EXPECT_EQ(Tolm::SocketResultFromErrno(c.err), c.result) << "errno " << c.err;
  }
}

TEST(SocketErrorTable, LookUpFailuresMapToResults) {
  struct Case {
    int lookup;
    int err;
    uint32_t result;
  };
  const Case cases[] = {
      {0, 0, Tolm::Ok},
      {EAI_NONAME, 0, Tolm::NotFound},
      {EAI_AGAIN, 0, Tolm::DeviceNotReady},
      {EAI_FAIL, 0, Tolm::LowLevelError},
      {EAI_NODATA, 0, Tolm::BadParameter},
      {EAI_MEMORY, 0, Tolm::OutOfMemory},
      {EAI_SYSTEM, EINTR, Tolm::LowLevelError},
      {EAI_SYSTEM, EMFILE, Tolm::Overflow},
      {EAI_FAMILY, 0, Tolm::Unsupported},
      {EAI_SERVICE, 0, Tolm::Unsupported},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Tolm::HostResultFromLookupError(c.lookup, c.err), c.result) << "look-up error " << c.lookup;
}

TEST(SocketAddressRecord, LayoutAndByteOrder) {
  EXPECT_EQ(offsetof(SocketAddress, family), 0u);
  EXPECT_EQ(offsetof(SocketAddress, port), 2u);
  EXPECT_EQ(offsetof(SocketAddress, address), 4u);
  EXPECT_EQ(offsetof(SocketAddress, text), 16u);

  SocketAddress a;
  EXPECT_FALSE(a.IsValid());
  a.Set(0xC0A80102u, 0x1234);  // 192.168.1.2
  EXPECT_EQ(a.family, AF_INET);
  EXPECT_EQ(a.port, htons(0x1234));
  EXPECT_EQ(a.address, htonl(0xC0A80102u));
  EXPECT_EQ(a.GetPort(), 0x1234);
  EXPECT_EQ(a.GetAddress(), 0xC0A80102u);
  EXPECT_TRUE(a.IsValid());
  EXPECT_STREQ(a.GetText(), "192.168.1.2");

  a.Set(0xFFFFFFFFu, 65535);  // the longest text fills the buffer exactly
  EXPECT_STREQ(a.GetText(), "255.255.255.255");

  a.Set(0, 80);  // no address
  EXPECT_FALSE(a.IsValid());
  a.Set(kLoopback, 0);  // the family alone keeps the first word non-zero
  EXPECT_TRUE(a.IsValid());

  SocketAddress b;
  b.CopyFrom(a);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0);
  b.Clear();
  EXPECT_EQ(b.family, 0);
  EXPECT_EQ(b.address, 0u);
  EXPECT_FALSE(b.IsValid());
}

// Echo over loopback: the server thread echoes whatever arrives until the client closes, and
// reports that it saw the close as a zero-byte receive rather than data.
TEST_F(SocketStreamTest, LoopbackEcho) {
  StreamSocket listener;
  Listen(listener);
  EXPECT_STREQ(listener.GetAddressText(), "127.0.0.1");  // bound where asked, not everywhere
  // A socket object serves one thread at a time: read the port before the server owns it.
  const uint16_t listenPort = listener.GetPort();

  int32_t serverEnd = 1;
  uint32_t serverEndError = 99;
  uint16_t serverPeerPort = 0;
  std::string serverPeerText;
  std::thread server([&] {
    StreamSocket* peer = listener.Accept();
    if (!peer) return;
    serverPeerPort = peer->GetPort();
    serverPeerText = peer->ToText();
    peer->SetNagle(false);  // small echoes go out at once instead of waiting for an ack
    char buffer[1000];
    for (;;) {
      const int32_t n = peer->Receive(buffer, sizeof(buffer));
      if (n <= 0) {
        serverEnd = n;
        serverEndError = peer->GetError();
        break;
      }
      if (peer->Send(buffer, n) != n) break;
    }
    Tolm::Delete(peer);
  });

  StreamSocket client;
  ASSERT_TRUE(client.Connect("localhost", listenPort)) << client.GetError();
  EXPECT_EQ(client.GetPort(), listenPort);  // the peer's port after Connect
  ASSERT_TRUE(client.SetNagle(false));
  std::vector<char> sent(200000), back(sent.size());
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 + 3);
  size_t done = 0;
  while (done < sent.size()) {
    // Alternate sends and receives so neither direction fills up.
    const int32_t chunk = static_cast<int32_t>(std::min<size_t>(4096, sent.size() - done));
    ASSERT_EQ(client.Send(sent.data() + done, chunk), chunk) << client.GetError();
    ASSERT_EQ(client.ReceiveAll(back.data() + done, chunk), chunk) << client.GetError();
    done += static_cast<size_t>(chunk);
  }
  EXPECT_EQ(sent, back);
  client.Close();
  server.join();

  EXPECT_EQ(serverEnd, 0);
  EXPECT_EQ(serverEndError, Tolm::kSocketOk);
  EXPECT_NE(serverPeerPort, 0);
  EXPECT_EQ(serverPeerText, "127.0.0.1");
}

TEST_F(SocketStreamTest, ClosedPeerIsReportedNotReadAsData) {
  StreamSocket listener, client;
  StreamSocket* accepted = ConnectPair(listener, client);
  ASSERT_NE(accepted, nullptr);

  // The peer sends 3 bytes and closes: a receive for 10 gets the 3, the next one reports the close.
  ASSERT_EQ(accepted->Send("abc", 3), 3);
  accepted->Close();
  client.SetTimeout(60000);
  ASSERT_TRUE(client.Wait(Tolm::kWaitReadable));
  EXPECT_EQ(client.GetAvailable(), 3);
  char buffer[10];
  std::memset(buffer, 'x', sizeof(buffer));
  EXPECT_EQ(client.ReceiveAll(buffer, sizeof(buffer)), 3);
  EXPECT_EQ(std::string(buffer, 4), "abcx");
  EXPECT_EQ(client.Receive(buffer, sizeof(buffer)), 0);
  EXPECT_EQ(client.GetError(), Tolm::kSocketOk);
  Tolm::Delete(accepted);
}

TEST_F(SocketStreamTest, ResetPeerFailsReceiveAndSendWithoutSignal) {
  StreamSocket listener, client;
  StreamSocket* accepted = ConnectPair(listener, client);
  ASSERT_NE(accepted, nullptr);

  // Linger on with time 0 makes the close a reset.
  ASSERT_TRUE(accepted->SetLinger(true));
  ASSERT_TRUE(accepted->SetLingerTime(0));
  EXPECT_TRUE(accepted->GetLinger());
  EXPECT_EQ(accepted->GetLingerTime(), 0);
  accepted->Close();
  Tolm::Delete(accepted);

  client.SetTimeout(60000);
  ASSERT_TRUE(client.Wait(Tolm::kWaitReadable)) << client.GetError();
  char buffer[8];
  EXPECT_EQ(client.Receive(buffer, sizeof(buffer)), -1);
  EXPECT_EQ(client.GetError(), Tolm::kSocketConnectionReset);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::OperationAborted);
  // Sending on the dead connection fails; a SIGPIPE would end the test process here.
  EXPECT_EQ(client.Send("x", 1), -1);
  EXPECT_EQ(client.GetError(), Tolm::kSocketConnectionReset);
}

TEST_F(SocketStreamTest, ReceiveAcceptAndSelectTimeOut) {
  StreamSocket listener, client;
  StreamSocket* accepted = ConnectPair(listener, client);
  ASSERT_NE(accepted, nullptr);

  // Nothing is ever sent: a 100 ms receive gives up with the time-out, never success.
  client.SetTimeout(100);
  Tolm::ClearLastError();
  char buffer[16];
  EXPECT_EQ(client.Receive(buffer, sizeof(buffer)), -1);
  EXPECT_EQ(client.GetError(), Tolm::kSocketTimedOut);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::TimeOut);
  EXPECT_TRUE(client.IsOpen());

  // No second connection is pending.
  listener.SetTimeout(100);
  EXPECT_EQ(listener.Accept(), nullptr);
  EXPECT_EQ(listener.GetError(), Tolm::kSocketTimedOut);

  // A time-out of 0 polls: not readable yet, writable at once.
  client.SetTimeout(0);
  bool readable = true;
  EXPECT_FALSE(client.Select(&readable, nullptr, nullptr));
  EXPECT_FALSE(readable);
  EXPECT_EQ(client.GetError(), Tolm::kSocketTimedOut);
  bool writable = false;
  EXPECT_TRUE(client.Select(nullptr, &writable, nullptr));
  EXPECT_TRUE(writable);
  EXPECT_EQ(client.GetError(), Tolm::kSocketOk);

  // Once data is there the same receive succeeds.
  ASSERT_EQ(accepted->Send("hi", 2), 2);
  client.SetTimeout(60000);
  EXPECT_EQ(client.Receive(buffer, sizeof(buffer)), 2);
  EXPECT_EQ(client.GetError(), Tolm::kSocketOk);
  Tolm::Delete(accepted);
}

// With a time-out a send never blocks beyond it, even when the buffer has room for only part of
// the data: it sends what fits and then times out.
TEST_F(SocketStreamTest, SendToPeerThatNeverReadsTimesOut) {
  StreamSocket listener, client;
  StreamSocket* accepted = ConnectPair(listener, client);
  ASSERT_NE(accepted, nullptr);
  ASSERT_TRUE(accepted->SetReceiveBufferSize(4096));
  ASSERT_TRUE(client.SetSendBufferSize(4096));
  client.SetTimeout(100);

  std::vector<char> block(64 * 1024, 'z');
  int32_t result = 0;
  int64_t total = 0;
  for (int i = 0; i < 10000 && result >= 0; ++i) {
    result = client.Send(block.data(), static_cast<int32_t>(block.size()));
    if (result > 0) total += result;
  }
  EXPECT_EQ(result, -1);
  EXPECT_EQ(client.GetError(), Tolm::kSocketTimedOut);
  EXPECT_GT(total, 0);
  Tolm::Delete(accepted);
}

TEST_F(SocketStreamTest, ClosedSocketOperationsGiveNotASocket) {
  StreamSocket s;
  s.SetTimeout(5);
  ASSERT_TRUE(s.SetBlocking(false));
  s.Close();
  EXPECT_FALSE(s.IsOpen());
  EXPECT_EQ(s.m_blocking, 1);  // Close resets the mode and the time-out
  EXPECT_EQ(s.GetTimeout(), Tolm::kNoTimeout);
  EXPECT_EQ(s.GetError(), Tolm::kSocketOk);

  char buffer[4];
  bool flag = false;
  struct Op {
    const char* name;
    bool failed;
  };
  const Op ops[] = {
      {"Bind", !s.Bind(0)},
      {"Bind host", !s.Bind("127.0.0.1", 0)},
      {"Connect", !s.Connect("127.0.0.1", 1)},
      {"Send", s.Send("a", 1) == -1},
      {"Receive", s.Receive(buffer, 4) == -1},
      {"Select", !s.Select(&flag, nullptr, nullptr)},
      {"Wait", !s.Wait(Tolm::kWaitReadable)},
      {"SetReuseAddress", !s.SetReuseAddress(true)},
      {"GetReuseAddress", !s.GetReuseAddress()},
      {"SetBlocking", !s.SetBlocking(false)},
      {"GetBlocking", !s.GetBlocking()},
      {"SetSendBufferSize", !s.SetSendBufferSize(8192)},
      {"GetSendBufferSize", s.GetSendBufferSize() == 0},
      {"SetReceiveBufferSize", !s.SetReceiveBufferSize(8192)},
      {"GetReceiveBufferSize", s.GetReceiveBufferSize() == 0},
      {"GetAvailable", s.GetAvailable() == -1},
      {"GetPort", s.GetPort() == 0},
      {"GetAddressText", s.GetAddressText() == nullptr},
      {"ToText", s.ToText() == nullptr},
      {"Accept", s.Accept() == nullptr},
      {"Listen", !s.Listen(1)},
      {"SetNagle", !s.SetNagle(false)},
      {"SetLinger", !s.SetLinger(true)},
      {"SetLingerTime", !s.SetLingerTime(3)},
  };
  for (const Op& op : ops) EXPECT_TRUE(op.failed) << op.name;
  EXPECT_EQ(s.GetError(), Tolm::kSocketNotSocket);

  // These three leave the error word alone.
  s.m_lastError = 77;
  EXPECT_FALSE(s.GetNagle());
  EXPECT_FALSE(s.GetLinger());
  EXPECT_EQ(s.GetLingerTime(), 0);
  EXPECT_EQ(s.m_lastError, 77u);
  s.Close();  // closing again only clears the error
  EXPECT_EQ(s.GetError(), Tolm::kSocketOk);

  // Each failing operation sets the error on its own.
  s.m_lastError = 0;
  EXPECT_EQ(s.Receive(buffer, 4), -1);
  EXPECT_EQ(s.GetError(), Tolm::kSocketNotSocket);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::NotInitialized);

  DatagramSocket d;
  d.Close();
  SocketAddress to;
  to.Set(kLoopback, 9);
  EXPECT_EQ(d.SendTo(to, "a", 1), -1);
  EXPECT_EQ(d.GetError(), Tolm::kSocketNotSocket);
  d.m_lastError = 0;
  EXPECT_FALSE(d.GetBroadcast());
  EXPECT_EQ(d.GetError(), Tolm::kSocketNotSocket);
  EXPECT_TRUE(d.Open());
  EXPECT_TRUE(d.IsOpen());
}

TEST_F(SocketStreamTest, OptionsRoundTrip) {
  StreamSocket s;
  ASSERT_TRUE(s.IsOpen());
  EXPECT_TRUE(s.GetBlocking());

  // Blocking mode: the second identical request answers from the field without a system call,
  // which shows when the descriptor's mode was changed behind the object's back.
  ASSERT_TRUE(s.SetBlocking(false));
  EXPECT_FALSE(s.GetBlocking());
  EXPECT_NE(fcntl(s.GetHandle(), F_GETFL) & O_NONBLOCK, 0);
  fcntl(s.GetHandle(), F_SETFL, fcntl(s.GetHandle(), F_GETFL) & ~O_NONBLOCK);
  EXPECT_TRUE(s.SetBlocking(false));
  EXPECT_EQ(fcntl(s.GetHandle(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_TRUE(s.SetBlocking(true));
  EXPECT_TRUE(s.SetBlocking(false));
  EXPECT_NE(fcntl(s.GetHandle(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_TRUE(s.SetBlocking(true));

  EXPECT_TRUE(s.SetReuseAddress(true));
  EXPECT_TRUE(s.GetReuseAddress());
  EXPECT_TRUE(s.SetReuseAddress(false));
  EXPECT_FALSE(s.GetReuseAddress());

  EXPECT_TRUE(s.GetNagle());
  EXPECT_TRUE(s.SetNagle(false));
  EXPECT_FALSE(s.GetNagle());
  EXPECT_TRUE(s.SetNagle(true));
  EXPECT_TRUE(s.GetNagle());

  EXPECT_FALSE(s.GetLinger());
  EXPECT_TRUE(s.SetLingerTime(7));  // the time part alone; linger stays off
  EXPECT_EQ(s.GetLingerTime(), 7);
  EXPECT_FALSE(s.GetLinger());
  EXPECT_TRUE(s.SetLinger(true));
  EXPECT_TRUE(s.GetLinger());
  EXPECT_EQ(s.GetLingerTime(), 7);
  EXPECT_TRUE(s.SetLinger(true));  // unchanged: no write
  EXPECT_TRUE(s.SetLinger(false));
  EXPECT_FALSE(s.GetLinger());

  EXPECT_TRUE(s.SetSendBufferSize(16384));
  EXPECT_GE(s.GetSendBufferSize(), 16384);
  EXPECT_TRUE(s.SetReceiveBufferSize(16384));
  EXPECT_GE(s.GetReceiveBufferSize(), 16384);
  EXPECT_EQ(s.GetAvailable(), 0);

  // Bad buffers are refused before any call.
  EXPECT_EQ(s.Send(nullptr, 4), -1);
  EXPECT_EQ(s.GetError(), Tolm::kSocketInvalid);
  char buffer[4];
  EXPECT_EQ(s.Receive(buffer, -1), -1);
  EXPECT_EQ(s.GetError(), Tolm::kSocketInvalid);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::BadParameter);

  DatagramSocket d;
  EXPECT_FALSE(d.GetBroadcast());
  EXPECT_TRUE(d.SetBroadcast(true));
  EXPECT_TRUE(d.GetBroadcast());
  EXPECT_EQ(d.GetAddressText(), nullptr);  // datagram sockets keep the base's text slots
  EXPECT_EQ(d.ToText(), nullptr);
}

TEST_F(SocketStreamTest, BindTakesTheGivenAddressOrFails) {
  // A name that does not resolve fails the bind; the socket stays unbound rather than taking
  // every interface.
  StreamSocket s;
  Tolm::ClearLastError();
  EXPECT_FALSE(s.Bind("nowhere.invalid", 0));
  EXPECT_EQ(s.GetError(), Tolm::kSocketOk);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::NotFound);
  EXPECT_FALSE(s.Bind(nullptr, 0));
  EXPECT_EQ(Tolm::GetLastError(), Tolm::BadParameter);
  sockaddr_in bound{};
  socklen_t size = sizeof(bound);
  ASSERT_EQ(getsockname(s.GetHandle(), reinterpret_cast<sockaddr*>(&bound), &size), 0);
  EXPECT_EQ(bound.sin_port, 0);

  // An address that is not local (documentation range) is refused by the system.
  EXPECT_FALSE(s.Bind("192.0.2.1", 0));
  EXPECT_EQ(s.GetError(), Tolm::kSocketAddressNotAvailable);

  EXPECT_TRUE(s.Bind("127.0.0.1", 0));
  EXPECT_STREQ(s.GetAddressText(), "127.0.0.1");
  EXPECT_NE(s.GetPort(), 0);

  // The port constructor binds every interface, as asked.
  StreamSocket any(static_cast<uint16_t>(0), nullptr);
  EXPECT_STREQ(any.GetAddressText(), "0.0.0.0");
  EXPECT_NE(any.GetPort(), 0);

  // A port in use: the second listener is refused.
  StreamSocket first, second;
  ASSERT_TRUE(first.Bind("127.0.0.1", 0));
  ASSERT_TRUE(first.Listen(1));
  EXPECT_FALSE(second.Bind("127.0.0.1", first.GetPort()));
  EXPECT_EQ(second.GetError(), Tolm::kSocketAddressInUse);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::Conflict);
}

TEST_F(SocketStreamTest, ConnectFailures) {
  // A name that does not resolve: no socket error, the runtime's last error tells why.
  StreamSocket s;
  Tolm::ClearLastError();
  EXPECT_FALSE(s.Connect("no-such-host.invalid", 80));
  EXPECT_EQ(s.GetError(), Tolm::kSocketOk);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::NotFound);
  EXPECT_TRUE(s.IsOpen());
  EXPECT_EQ(s.GetSocketAddress().family, 0);  // the address was cleared

  // Nobody listens on a port that was just released.
  uint16_t port;
  {
    StreamSocket probe;
    ASSERT_TRUE(probe.Bind("127.0.0.1", 0));
    port = probe.GetPort();
  }
  EXPECT_FALSE(s.Connect("127.0.0.1", port));
  EXPECT_EQ(s.GetError(), Tolm::kSocketConnectionRefused);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::Conflict);
}

// Accept with no heap behind it: the connection is dropped and the error says why.
TEST(SocketAcceptWithoutHeap, DropsTheConnection) {
  if (Tolm::IsStarted()) GTEST_SKIP() << "runtime already started in this process";
  StreamSocket listener;
  ASSERT_EQ(listener.GetHeap(), nullptr);
  ASSERT_TRUE(listener.Bind("127.0.0.1", 0));
  ASSERT_TRUE(listener.Listen(1));
  StreamSocket client;
  ASSERT_TRUE(client.Connect("127.0.0.1", listener.GetPort()));
  EXPECT_EQ(listener.Accept(), nullptr);
  EXPECT_EQ(listener.GetError(), Tolm::kSocketNoBuffers);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::OutOfMemory);
  char buffer[4];
  client.SetTimeout(60000);
  EXPECT_LE(client.Receive(buffer, sizeof(buffer)), 0);  // closed by the listener's side
}

TEST_F(SocketDatagramTest, LoopbackRoundTrip) {
  DatagramSocket a, b;
  ASSERT_TRUE(a.Bind("127.0.0.1", 0));
  ASSERT_TRUE(b.Bind("127.0.0.1", 0));
  SocketAddress toB;
  toB.Set(kLoopback, b.GetPort());

  const char ping[] = "ping over udp";
  ASSERT_EQ(a.SendTo(toB, ping, sizeof(ping)), static_cast<int32_t>(sizeof(ping)));
  b.SetTimeout(60000);
  char buffer[64] = {};
  SocketAddress from;
  ASSERT_EQ(b.ReceiveFrom(&from, buffer, sizeof(buffer)), static_cast<int32_t>(sizeof(ping)));
  EXPECT_STREQ(buffer, ping);
  EXPECT_EQ(from.GetPort(), a.GetPort());
  EXPECT_STREQ(from.GetText(), "127.0.0.1");

  // The reply goes back to where the datagram came from.
  ASSERT_EQ(b.SendTo(from, "pong", 4), 4);
  a.SetTimeout(60000);
  EXPECT_EQ(a.Receive(buffer, sizeof(buffer)), 4);
  EXPECT_EQ(std::string(buffer, 4), "pong");

  // Connected datagram sockets use Send and Receive.
  ASSERT_TRUE(a.Connect("127.0.0.1", b.GetPort()));
  EXPECT_EQ(a.GetPort(), b.GetPort());
  ASSERT_EQ(a.Send("abc", 3), 3);
  EXPECT_EQ(b.Receive(buffer, sizeof(buffer)), 3);
}

TEST_F(SocketDatagramTest, ReceiveIsBoundedByTheBufferAndReportsTheCut) {
  DatagramSocket a, b;
  ASSERT_TRUE(a.Bind("127.0.0.1", 0));
  ASSERT_TRUE(b.Bind("127.0.0.1", 0));
  SocketAddress toB;
  toB.Set(kLoopback, b.GetPort());
  std::vector<char> big(100);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('A' + i % 26);
  ASSERT_EQ(a.SendTo(toB, big.data(), 100), 100);
  ASSERT_EQ(a.SendTo(toB, big.data(), 100), 100);

  char buffer[32];
  std::memset(buffer, '#', sizeof(buffer));
  b.SetTimeout(60000);
  SocketAddress from;
  EXPECT_EQ(b.ReceiveFrom(&from, buffer, 10), -1);
  EXPECT_EQ(b.GetError(), Tolm::kSocketMessageSize);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::Overflow);
  EXPECT_EQ(std::string(buffer, 10), std::string(big.data(), 10));
  EXPECT_EQ(buffer[10], '#');  // nothing written past the caller's length
  EXPECT_EQ(from.GetPort(), a.GetPort());

  EXPECT_EQ(b.Receive(buffer, 10), -1);  // the plain receive reports the cut the same way
  EXPECT_EQ(b.GetError(), Tolm::kSocketMessageSize);
  EXPECT_EQ(buffer[10], '#');

  // Nothing left: a short time-out ends the wait.
  b.SetTimeout(100);
  EXPECT_EQ(b.Receive(buffer, sizeof(buffer)), -1);
  EXPECT_EQ(b.GetError(), Tolm::kSocketTimedOut);

  // Non-blocking without data: would block.
  ASSERT_TRUE(b.SetBlocking(false));
  EXPECT_EQ(b.Receive(buffer, sizeof(buffer)), -1);
  EXPECT_EQ(b.GetError(), Tolm::kSocketWouldBlock);
}

TEST_F(SocketHostTest, ResolvesNamesAndDottedAddresses) {
  struct Case {
    const char* text;
    uint32_t result;
    uint32_t address;  // host order; checked when the result is Ok
    const char* name;  // null: not checked
  };
  const Case cases[] = {
      {"localhost", Tolm::Ok, kLoopback, nullptr},
      {"127.0.0.1", Tolm::Ok, kLoopback, "127.0.0.1"},
      {"10.20.30.40", Tolm::Ok, 0x0A141E28u, "10.20.30.40"},
      {"255.255.255.255", Tolm::Ok, 0xFFFFFFFFu, "255.255.255.255"},
      {"1.2.3.4.5", Tolm::BadParameter, 0, nullptr},
      {"1.2.3.256", Tolm::BadParameter, 0, nullptr},
      {"....", Tolm::BadParameter, 0, nullptr},
      {"", Tolm::BadParameter, 0, nullptr},
      {"nothing-here.invalid", Tolm::NotFound, 0, nullptr},
      {"A.B.INVALID.", Tolm::NotFound, 0, nullptr},
      {"invalid", Tolm::NotFound, 0, nullptr},
  };
  for (const Case& c : cases) {
    Tolm::HostAddress host(c.text);
    EXPECT_EQ(host.GetResult(), c.result) << c.text;
    if (c.result == Tolm::Ok) {
      EXPECT_EQ(host.GetAddress(), c.address) << c.text;
      EXPECT_EQ(host.GetNetworkAddress(), htonl(c.address)) << c.text;
    } else {
      EXPECT_EQ(host.GetAddress(), 0u) << c.text;
      EXPECT_STREQ(host.GetName(), "") << c.text;
    }
    if (c.name) {
      EXPECT_STREQ(host.GetName(), c.name) << c.text;
    }
  }

  Tolm::HostAddress none(nullptr);
  EXPECT_EQ(none.GetResult(), Tolm::BadParameter);
  Tolm::HostAddress local("localhost");
  EXPECT_STREQ(local.GetAddressText(), "127.0.0.1");
  EXPECT_NE(local.GetName()[0], '\0');

  // A dotted text longer than the name field (leading zeros) resolves and its name is cut.
  const std::string longDotted = "127.0.0." + std::string(500, '0') + "1";
  Tolm::HostAddress tooLong(longDotted.c_str());
  EXPECT_EQ(tooLong.GetResult(), Tolm::Ok);
  EXPECT_EQ(tooLong.GetAddress(), kLoopback);
  EXPECT_EQ(std::strlen(tooLong.GetName()), Tolm::kHostNameSize - 1);
}

TEST_F(SocketHostTest, ServiceKnowsTheLocalHost) {
  Tolm::SocketService* published = Tolm::GetSocketService();
  ASSERT_NE(published, nullptr);
  EXPECT_TRUE(published->IsStarted());

  Tolm::SocketService service;
  EXPECT_FALSE(service.IsStarted());
  EXPECT_TRUE(service.Stop());  // not started: nothing to do
  service.m_reserved = 5;
  ASSERT_TRUE(service.Start());
  EXPECT_TRUE(service.IsStarted());
  EXPECT_EQ(service.m_reserved, 5u);  // only construction and restart clear it
  Tolm::HostAddress local;
  EXPECT_EQ(local.GetResult(), Tolm::Ok);
  EXPECT_STREQ(service.GetLocalHostName(), local.GetName());
  EXPECT_STREQ(service.GetLocalAddressText(), local.GetAddressText());
  EXPECT_STREQ(published->GetLocalHostName(), local.GetName());

  EXPECT_TRUE(service.Start());  // already started
  EXPECT_TRUE(service.Restart());
  EXPECT_EQ(service.m_reserved, 0u);
  EXPECT_TRUE(service.IsStarted());
  EXPECT_TRUE(service.Stop());
  EXPECT_FALSE(service.IsStarted());
}

TEST(SocketServiceLifecycle, PublishedOnlyWhileTheRuntimeIsUp) {
  if (Tolm::IsStarted()) GTEST_SKIP() << "runtime already started in this process";
  EXPECT_EQ(Tolm::GetSocketService(), nullptr);
  Tolm::StartUp();
  ASSERT_NE(Tolm::GetSocketService(), nullptr);
  EXPECT_TRUE(Tolm::GetSocketService()->IsStarted());
  Tolm::Shutdown();
  EXPECT_EQ(Tolm::GetSocketService(), nullptr);
}

// Descriptors above 1023 are out of reach of select's fixed sets; the waits must still work.
TEST_F(SocketDatagramTest, DescriptorsAbove1023Work) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  constexpr rlim_t kNeeded = 1200;
  bool raised = false;
  if (saved.rlim_cur < kNeeded) {
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < kNeeded)
      GTEST_SKIP() << "descriptor limit " << saved.rlim_max << " cannot be raised to " << kNeeded;
    rlimit wanted = saved;
    wanted.rlim_cur = kNeeded;
    if (setrlimit(RLIMIT_NOFILE, &wanted) != 0) GTEST_SKIP() << "descriptor limit cannot be raised";
    raised = true;
  }

  // Fill the low descriptors so the sockets land above 1023.
  std::vector<int> fillers;
  const int probe = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  fillers.push_back(probe);
  while (fillers.back() < 1030) {
    const int fd = dup(probe);
    if (fd < 0) break;
    fillers.push_back(fd);
  }
  ASSERT_GE(fillers.back(), 1030) << "could not open enough descriptors";
  {
    DatagramSocket a, b;
    ASSERT_GT(a.GetHandle(), 1023);
    ASSERT_GT(b.GetHandle(), 1023);
    ASSERT_TRUE(a.Bind("127.0.0.1", 0));
    ASSERT_TRUE(b.Bind("127.0.0.1", 0));

    b.SetTimeout(0);
    bool readable = true;
    EXPECT_FALSE(b.Select(&readable, nullptr, nullptr));  // nothing yet
    EXPECT_EQ(b.GetError(), Tolm::kSocketTimedOut);

    SocketAddress toB;
    toB.Set(kLoopback, b.GetPort());
    ASSERT_EQ(a.SendTo(toB, "high", 4), 4);
    b.SetTimeout(60000);
    EXPECT_TRUE(b.Wait(Tolm::kWaitReadable));
    char buffer[8];
    EXPECT_EQ(b.Receive(buffer, sizeof(buffer)), 4);
    EXPECT_EQ(std::string(buffer, 4), "high");
  }
  for (int fd : fillers) close(fd);
  if (raised) setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace SocketTestFile
