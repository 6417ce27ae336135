// Every socket here talks only to 127.0.0.1; every wait is bounded.
#include "engine/managed/services/TcpIpConnection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace TcpIpConnectionTestFile {

constexpr uint32_t kLoopback = 0x7F000001u;
constexpr uint32_t kSecond = 1000000;  // microseconds

struct Link {
  TcpIpServer server;
  TcpIpConnection client;
  std::unique_ptr<TcpIpConnection> accepted;
};

// A connected stream pair over loopback.
void Connect(Link& link) {
  ASSERT_EQ(link.server.Listen(), ConnectionResult::Ok);
  ASSERT_NE(link.server.GetPort(), 0u);
  ASSERT_EQ(link.client.Connect("127.0.0.1", static_cast<uint16_t>(link.server.GetPort()), false),
            ConnectionResult::Ok);
  ASSERT_TRUE(link.server.WaitForClient(5));
  link.accepted = link.server.Accept();
  ASSERT_NE(link.accepted, nullptr);
}

std::string ReceiveText(TcpIpConnection& connection, size_t expected) {
  std::string text;
  char buffer[256];
  while (text.size() < expected) {
    if (connection.WaitForData(5 * kSecond) != ConnectionResult::Ok) break;
    uint32_t received = 0;
    if (connection.Receive(buffer, sizeof(buffer), &received) != ConnectionResult::Ok) break;
    text.append(buffer, received);
  }
  return text;
}

TEST(TcpIpConnectionTest, LoopbackEcho) {
  Link link;
  Connect(link);
  EXPECT_FALSE(link.server.IsWaiting());
  // Listening is on loopback only, never every interface.
  EXPECT_EQ(link.server.GetRecord()->local.GetAddress(), kLoopback);
  EXPECT_STREQ(link.accepted->GetPeerAddressText(), "127.0.0.1");
  EXPECT_TRUE(link.accepted->IsStreamConnected());

  const std::string message = "hello over loopback";
  ASSERT_EQ(link.client.SendAll(message.data(), static_cast<uint32_t>(message.size())), ConnectionResult::Ok);
  const std::string got = ReceiveText(*link.accepted, message.size());
  EXPECT_EQ(got, message);
  uint32_t sent = 0;
  ASSERT_EQ(link.accepted->Send(got.data(), static_cast<uint32_t>(got.size()), &sent), ConnectionResult::Ok);
  EXPECT_EQ(sent, got.size());
  EXPECT_EQ(ReceiveText(link.client, message.size()), message);
  // Nothing more is waiting: a receive on the non-blocking socket answers NoData at once.
  char byte;
  uint32_t received = 7;
  EXPECT_EQ(link.client.Receive(&byte, 1, &received), ConnectionResult::NoData);
  EXPECT_EQ(received, 0u);
  EXPECT_EQ(link.client.WaitForData(0), ConnectionResult::NoData);
  EXPECT_EQ(link.client.WaitForEvent(0), ConnectionResult::Ok);  // Ok also when the time ran out
}

TEST(TcpIpConnectionTest, APeerThatClosesIsReportedOnceAndClosesTheConnection) {
  Link link;
  Connect(link);
  link.client.Close();
  ASSERT_EQ(link.accepted->WaitForData(5 * kSecond), ConnectionResult::Ok);
  uint32_t received = 1;
  EXPECT_EQ(link.accepted->Receive(nullptr, 0, &received), ConnectionResult::Ok);  // a zero-sized receive
  EXPECT_TRUE(link.accepted->IsStreamConnected());
  char buffer[8];
  EXPECT_EQ(link.accepted->Receive(buffer, sizeof(buffer), &received), ConnectionResult::ConnectionLost);
  EXPECT_EQ(received, 0u);
  EXPECT_FALSE(link.accepted->IsStreamConnected());
  EXPECT_EQ(link.accepted->Receive(buffer, sizeof(buffer), &received), ConnectionResult::NotConnected);
}

TEST(TcpIpConnectionTest, OperationsWithoutASocketAnswerNotConnected) {
  TcpIpConnection closed;
  TcpIpConnection datagram;
  ASSERT_EQ(datagram.OpenDatagram(0), ConnectionResult::Ok);
  char buffer[4] = {};
  uint32_t count = 0;
  const ConnectionResult results[] = {
      closed.WaitForEvent(0),
      closed.WaitForData(0),
      closed.Receive(buffer, sizeof(buffer), &count),
      closed.Send(buffer, sizeof(buffer), &count),
      closed.SendAll(buffer, sizeof(buffer)),
      closed.EnableBroadcast(),
      datagram.WaitForEvent(0),  // only for stream connections
  };
  for (size_t i = 0; i < std::size(results); ++i) EXPECT_EQ(results[i], ConnectionResult::NotConnected) << i;
  EXPECT_EQ(closed.GetPeerAddressText(), nullptr);
  EXPECT_EQ(closed.GetPeerAddress(), 0u);
  TcpIpServer server;
  EXPECT_EQ(server.Accept(), nullptr);
  EXPECT_FALSE(server.WaitForClient(0));
}

TEST(TcpIpConnectionTest, DatagramsIncludingEmptyOnesAndTheForcedPeerPort) {
  TcpIpConnection a, b, c;
  ASSERT_EQ(b.OpenDatagram(0), ConnectionResult::Ok);
  ASSERT_EQ(c.OpenDatagram(0), ConnectionResult::Ok);
  EXPECT_EQ(b.GetRecord()->local.GetAddress(), kLoopback);
  const uint16_t bPort = b.GetRecord()->local.GetPort();
  const uint16_t cPort = c.GetRecord()->local.GetPort();
  ASSERT_EQ(a.ConnectAddress(kLoopback, bPort, true), ConnectionResult::Ok);
  EXPECT_FALSE(a.IsStreamConnected());

  uint32_t sent = 0, received = 9;
  char buffer[16];
  ASSERT_EQ(a.Send("", 0, &sent), ConnectionResult::Ok);  // an empty datagram
  ASSERT_EQ(b.WaitForData(5 * kSecond), ConnectionResult::Ok);
  EXPECT_EQ(b.Receive(buffer, sizeof(buffer), &received), ConnectionResult::Ok);
  EXPECT_EQ(received, 0u);
  EXPECT_NE(b.GetRecord(), nullptr);  // data, not a close

  // b answers to c's port whoever sent: the sender's address with the forced port.
  b.SetForcedPeerPortOnly(cPort);
  ASSERT_EQ(a.Send("ping", 4, &sent), ConnectionResult::Ok);
  ASSERT_EQ(b.WaitForData(5 * kSecond), ConnectionResult::Ok);
  ASSERT_EQ(b.Receive(buffer, sizeof(buffer), &received), ConnectionResult::Ok);
  EXPECT_EQ(std::string(buffer, received), "ping");
  EXPECT_EQ(b.GetPeerAddress(), kLoopback);
  EXPECT_EQ(b.GetPeerPort(), b.GetRecord()->peer.port);
  EXPECT_EQ(b.GetRecord()->peer.GetPort(), cPort);
  ASSERT_EQ(b.Send("pong", 4, &sent), ConnectionResult::Ok);
  TcpIpConnection* both[] = {&a, &c};
  ASSERT_EQ(c.WaitForAnyReadable(both, 2, 5 * kSecond), ConnectionResult::Ok);
  ASSERT_EQ(c.Receive(buffer, sizeof(buffer), &received), ConnectionResult::Ok);
  EXPECT_EQ(std::string(buffer, received), "pong");
  EXPECT_EQ(a.Receive(buffer, sizeof(buffer), &received), ConnectionResult::NoData);
  EXPECT_EQ(c.WaitForAnyReadable(both, 2, 0), ConnectionResult::NoData);

  // SetForcedPeerPort also rewrites the stored peer at once.
  a.SetForcedPeerPort(cPort);
  EXPECT_EQ(a.GetRecord()->peer.GetPort(), cPort);
}

TEST(TcpIpConnectionTest, ListenOnFreePortSkipsTakenPorts) {
  // Find three free consecutive ports and take the first two (bounded tries: other processes
  // may hold ports of a range).
  for (int attempt = 0; attempt < 20; ++attempt) {
    TcpIpServer first;
    ASSERT_EQ(first.Listen(), ConnectionResult::Ok);
    const uint32_t base = first.GetPort();
    if (base > 0xFFFD) continue;
    TcpIpServer second;
    second.SetPort(base + 1);
    if (second.Listen() != ConnectionResult::Ok) continue;
    TcpIpServer server;
    if (!server.ListenOnFreePort(base, 3)) continue;  // base + 2 taken by someone else
    EXPECT_EQ(server.GetPort(), base + 2);
    EXPECT_TRUE(server.IsWaiting());
    TcpIpServer none;
    EXPECT_FALSE(none.ListenOnFreePort(base, 3));
    EXPECT_EQ(none.GetRecord(), nullptr);
    return;
  }
  FAIL() << "no range of three free ports found";
}

TEST(TcpIpConnectionTest, FailedConnectsLeaveTheConnectionAsItWas) {
  uint32_t freePort;
  {
    TcpIpServer probe;
    ASSERT_EQ(probe.Listen(), ConnectionResult::Ok);
    freePort = probe.GetPort();
  }
  TcpIpConnection connection;
  EXPECT_EQ(connection.ConnectAddress(kLoopback, static_cast<uint16_t>(freePort), false), ConnectionResult::Failed);
  EXPECT_EQ(connection.GetRecord(), nullptr);
  EXPECT_EQ(connection.Connect("nothing.invalid", 80, false), ConnectionResult::NotConnected);
  EXPECT_EQ(connection.Connect(nullptr, 80, false), ConnectionResult::NotConnected);

  // A live connection survives a failed second connect.
  Link link;
  Connect(link);
  SocketRecord* before = link.client.GetRecord();
  const Tolm::SocketHandle handle = before->handle;
  EXPECT_NE(link.client.ConnectAddress(kLoopback, static_cast<uint16_t>(freePort), false), ConnectionResult::Ok);
  EXPECT_EQ(link.client.GetRecord(), before);
  EXPECT_EQ(link.client.GetRecord()->handle, handle);
  EXPECT_EQ(link.client.SendAll("x", 1), ConnectionResult::Ok);
  EXPECT_EQ(ReceiveText(*link.accepted, 1), "x");
}

// A connect to a listener whose queue is full gets no answer; it must end at its time-out.
TEST(TcpIpConnectionTest, ConnectEndsAtItsTimeOut) {
  TcpIpServer server;
  ASSERT_EQ(server.Listen(), ConnectionResult::Ok);
  std::vector<std::unique_ptr<TcpIpConnection>> clients;
  ConnectionResult last = ConnectionResult::Ok;
  for (int i = 0; i < 16 && last == ConnectionResult::Ok; ++i) {
    clients.push_back(std::make_unique<TcpIpConnection>());
    last = clients.back()->ConnectAddress(kLoopback, static_cast<uint16_t>(server.GetPort()), false, 100);
  }
  EXPECT_EQ(last, ConnectionResult::ConnectionLost);  // timed out
  EXPECT_EQ(clients.back()->GetRecord(), nullptr);
}

// A peer that reads nothing: SendAll gives up after the send time-out instead of spinning.
TEST(TcpIpConnectionTest, SendAllToAPeerThatReadsNothingEnds) {
  Link link;
  Connect(link);
  link.client.SetSendTimeout(50);
  std::vector<uint8_t> data(64u << 20, 0x5A);
  uint32_t sent = 0;
  EXPECT_EQ(link.client.SendAll(data.data(), static_cast<uint32_t>(data.size()), &sent), ConnectionResult::WouldBlock);
  EXPECT_GT(sent, 0u);
  EXPECT_LT(sent, data.size());
  EXPECT_TRUE(link.client.IsStreamConnected());
  // Send reports how much went out and never waits.
  uint32_t more = 1;
  EXPECT_EQ(link.client.Send(data.data(), 1u << 20, &more), ConnectionResult::WouldBlock);
  EXPECT_LT(more, 1u << 20);
}

std::vector<std::string> g_diagnostics;
void RecordDiagnostic(const char* operation, uint32_t code, const char*) {
  g_diagnostics.push_back(std::string(operation) + ":" + std::to_string(code));
}

TEST(TcpIpConnectionTest, SocketErrorsMapToResults) {
  struct Case {
    uint32_t error;
    ConnectionResult result;
    bool reported;
  };
  const Case cases[] = {
      {Tolm::kSocketWouldBlock, ConnectionResult::WouldBlock, false},
      {Tolm::kSocketMessageSize, ConnectionResult::MessageTooLarge, true},
      {Tolm::kSocketConnectionAborted, ConnectionResult::ConnectionLost, true},
      {Tolm::kSocketConnectionReset, ConnectionResult::ConnectionLost, false},
      {Tolm::kSocketTimedOut, ConnectionResult::ConnectionLost, true},
      {Tolm::kSocketNoBuffers, ConnectionResult::NoBuffers, true},
      {Tolm::kSocketConnectionRefused, ConnectionResult::Failed, true},
      {Tolm::kSocketOtherError, ConnectionResult::Failed, true},
  };
  SetSocketDiagnosticHook(RecordDiagnostic);
  for (const Case& c : cases) {
    g_diagnostics.clear();
    EXPECT_EQ(TcpIpConnection::MapSocketError("op", c.error), c.result) << c.error;
    EXPECT_EQ(g_diagnostics.size(), c.reported ? 1u : 0u) << c.error;
  }
  SetSocketDiagnosticHook(nullptr);

  // ConnectionLost closes a stream connection, never a datagram one.
  Link link;
  Connect(link);
  EXPECT_EQ(link.client.HandleError("recv", Tolm::kSocketConnectionReset), ConnectionResult::ConnectionLost);
  EXPECT_EQ(link.client.GetRecord(), nullptr);
  TcpIpConnection datagram;
  ASSERT_EQ(datagram.OpenDatagram(0), ConnectionResult::Ok);
  EXPECT_EQ(datagram.HandleError("recv", Tolm::kSocketConnectionReset), ConnectionResult::ConnectionLost);
  EXPECT_NE(datagram.GetRecord(), nullptr);
}

TEST(TcpIpConnectionTest, RecordsAndTheStartUpObject) {
  EXPECT_EQ(TcpIpConnectionSystem::GetInstance(), nullptr);
  {
    TcpIpConnectionSystem system;
    EXPECT_EQ(TcpIpConnectionSystem::GetInstance(), &system);
  }
  EXPECT_EQ(TcpIpConnectionSystem::GetInstance(), nullptr);

  SocketRecord fresh;
  EXPECT_EQ(fresh.forcedPeerPort, -1);
  EXPECT_EQ(fresh.datagram, 0);
  EXPECT_EQ(fresh.owned, 1);
  // Caller storage is closed, never freed (the sanitizer build would catch a free of it).
  SocketRecord storage;
  {
    TcpIpConnection connection;
    connection.AttachStorage(&storage);
    EXPECT_EQ(storage.owned, 0);
    ASSERT_EQ(connection.OpenDatagram(0), ConnectionResult::Ok);
    EXPECT_EQ(connection.GetRecord(), &storage);
    EXPECT_NE(storage.handle, Tolm::kClosedSocket);
  }
  EXPECT_EQ(storage.handle, Tolm::kClosedSocket);
}

}  // namespace TcpIpConnectionTestFile
