// The network layer under Wine on the loopback address, started by the test harness: accept
// into handles, framed messages between two library connections and from plain peers (split
// across many sends, two in one arrival, empty, a header in pieces), the rings wrapping both
// ways, partial headers with a tiny send buffer, peers that announce too much or close
// mid-message, events met while another connection is served, Busy, plain mode, failed
// connects, the pump's deletion rules, calls before the start, and the end.
#include <gtest/gtest.h>

#include "ZkNetworkHarness.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Morvane.h"
#include "ZkLogFileSupport.h"
#include "ZkMemory.h"
#include "ZkSystemApi.h"

namespace {

using Bytes = std::vector<uint8_t>;
using NetHarness::Frame;
using NetHarness::Header;
using NetHarness::Payload;

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Takes everything readable on a connection.
Bytes TakeAll(int handle) {
  const int n = GetNetWorkDataLength(handle);
  Bytes b(size_t(std::max(n, 0)));
  if (n > 0) {
    EXPECT_EQ(RecvNetWorkData(handle, b.data(), n), 0);
  }
  return b;
}

// Pumps until `bytes` bytes have been taken from the connection (taking as they come).
bool ReceiveBytes(int handle, size_t bytes, Bytes* into) {
  return NetHarness::PumpUntil([&] {
    const Bytes more = TakeAll(handle);
    into->insert(into->end(), more.begin(), more.end());
    return into->size() >= bytes;
  });
}

class ZkNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    allocsBefore_ = GetMemAllocCount();
    logStart_ = LogFileSize();
    ASSERT_EQ(NetHarness::Start(true), 0);
    listener_ = NetHarness::Listen(AF_INET, &port_);
    ASSERT_NE(listener_, -1);
  }
  void TearDown() override {
    for (SOCKET s : peers_) closesocket(s);
    // The end also clears the settings a test changed.
    EXPECT_EQ(TerminateNetworkSystem(), 0);
  }
  // A plain peer and the handle the library accepted for it.
  int Peer(SOCKET* peer, int family = AF_INET, int port = 0) {
    const int handle = NetHarness::AcceptPeer(family, port == 0 ? port_ : port, peer);
    if (*peer != INVALID_SOCKET) peers_.push_back(*peer);
    return handle;
  }
  std::wstring Log() const { return LogSince(logStart_); }

  int allocsBefore_ = 0;
  size_t logStart_ = 0;
  int listener_ = -1;
  int port_ = 0;
  std::vector<SOCKET> peers_;
};

// --- Accept ----------------------------------------------------------------------------------

TEST_F(ZkNetwork, AcceptFillsTheConnectionRecord) {
  struct Case {
    const char* name;
    int family;
  };
  for (const Case& k : {Case{"IPv4", AF_INET}, Case{"IPv6", AF_INET6}}) {
    SCOPED_TRACE(k.name);
    int port = port_;
    if (k.family == AF_INET6) {
      const int listener6 = NetHarness::Listen(AF_INET6, &port);
      if (listener6 == -1) {
        GTEST_LOG_(INFO) << "no IPv6 loopback here";
        continue;
      }
    }
    int client = -1, server = -1;
    ASSERT_EQ(NetHarness::Pair(k.family, port, &client, &server), 0);
    const NetConnection* s = NetHarness::Record(server);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->inUse, 1);
    EXPECT_EQ(s->connected, 1);
    EXPECT_EQ(s->busy, 0);
    EXPECT_EQ(s->errorFlag, 0);
    EXPECT_EQ(s->releaseReady, 0);
    EXPECT_EQ(s->reservedAccept1, 1);
    EXPECT_EQ(s->protocolMode, 1);
    EXPECT_EQ(s->autoDeleteLost, 1);
    EXPECT_EQ(s->isIPv6, k.family == AF_INET6 ? 1 : 0);
    // The peer's address and port are those of the client's socket.
    sockaddr_storage local = {};
    int length = sizeof local;
    ASSERT_EQ(getsockname(SOCKET(NetHarness::Record(client)->socket), reinterpret_cast<sockaddr*>(&local), &length),
              0);
    if (k.family == AF_INET6) {
      const sockaddr_in6* a = reinterpret_cast<const sockaddr_in6*>(&local);
      EXPECT_EQ(std::memcmp(s->ipv6Address, &a->sin6_addr, 16), 0);
      EXPECT_EQ(s->port, a->sin6_port);
    } else {
      const sockaddr_in* a = reinterpret_cast<const sockaddr_in*>(&local);
      EXPECT_EQ(std::memcmp(s->ipv4Address, "\x7f\x00\x00\x01", 4), 0);
      EXPECT_EQ(s->port, a->sin_port);
    }
    EXPECT_EQ(IsNetWorkConnected(client), 1);
    EXPECT_EQ(IsNetWorkConnected(server), 1);
    EXPECT_EQ(NetHarness::Record(client)->connectWait, 0);
    g_NetworkState.listenHandle = listener_;
  }
}

TEST_F(ZkNetwork, AcceptWithoutAValidListeningHandleFails) {
  g_NetworkState.listenHandle = -1;
  const size_t handles = NetHarness::Handles().size();
  EXPECT_EQ(AcceptNetWork(), -1);
  EXPECT_EQ(NetHarness::Handles().size(), handles);
  g_NetworkState.listenHandle = listener_;
  // Nothing waits to be accepted: the new handle goes again.
  EXPECT_EQ(AcceptNetWork(), -1);
  EXPECT_EQ(NetHarness::Handles().size(), handles);
  EXPECT_NE(Log().find(L"ネットワークログ。acceptに失敗しました["), std::wstring::npos);
}

// --- Messages --------------------------------------------------------------------------------

TEST_F(ZkNetwork, MessagesFlowBothWaysBetweenLibraryConnections) {
  int client = -1, server = -1;
  ASSERT_EQ(NetHarness::Pair(AF_INET, port_, &client, &server), 0);
  const size_t sizes[] = {1, 4, 1000, 65536, 300000, 7, 0, 20000};
  for (int direction = 0; direction < 2; direction++) {
    SCOPED_TRACE(direction == 0 ? "client to server" : "server to client");
    const int from = direction == 0 ? client : server;
    const int to = direction == 0 ? server : client;
    Bytes sent;
    int seed = 1;
    for (size_t size : sizes) {
      const Bytes p = Payload(size, seed++);
      ASSERT_EQ(SendNetWorkData(from, p.data(), int(p.size())), 0);
      sent.insert(sent.end(), p.begin(), p.end());
    }
    Bytes received;
    ASSERT_TRUE(ReceiveBytes(to, sent.size(), &received));
    EXPECT_EQ(received, sent);
    EXPECT_EQ(NetHarness::Record(from)->sendBuffer.stored, 0);
  }
}

// Patterns of a plain peer's sends: after each send, the connection offers exactly the
// payloads of the messages that have arrived whole.
TEST_F(ZkNetwork, PeerSendPatternsReassemble) {
  struct Case {
    const char* name;
    std::vector<size_t> sizes;
    size_t piece;  // bytes per send; 0: all in one send
  };
  const Case cases[] = {
      {"a message split across many sends", {5000}, 37},
      {"a header in pieces", {12}, 1},
      {"two messages in one arrival", {300, 500}, 0},
      {"an empty message between two", {3, 0, 9}, 0},
      {"pieces that straddle messages", {10, 0, 7, 20}, 6},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SOCKET peer;
    const int server = Peer(&peer);
    ASSERT_NE(server, -1);
    Bytes stream, expected;
    std::vector<size_t> ends;
    for (size_t i = 0; i < k.sizes.size(); i++) {
      const Bytes p = Payload(k.sizes[i], int(i) + 3);
      const Bytes f = Frame(p);
      stream.insert(stream.end(), f.begin(), f.end());
      expected.insert(expected.end(), p.begin(), p.end());
      ends.push_back(stream.size());
    }
    const size_t piece = k.piece == 0 ? stream.size() : k.piece;
    Bytes taken;
    for (size_t at = 0; at < stream.size(); at += piece) {
      const size_t end = std::min(at + piece, stream.size());
      ASSERT_TRUE(NetHarness::PeerSend(peer, Bytes(stream.begin() + at, stream.begin() + end)));
      size_t whole = 0;
      for (size_t i = 0; i < ends.size(); i++) {
        if (ends[i] <= end) whole += k.sizes[i];
      }
      ASSERT_TRUE(NetHarness::PumpUntil([&] { return taken.size() + size_t(GetNetWorkDataLength(server)) == whole; }))
          << "after " << end << " bytes";
      const Bytes more = TakeAll(server);
      taken.insert(taken.end(), more.begin(), more.end());
    }
    EXPECT_EQ(taken, expected);
    NetHarness::PumpFor(20);
    EXPECT_EQ(GetNetWorkDataLength(server), 0) << "nothing more than was sent";
  }
}

// A peer that holds back the end of a header costs nothing: the pump returns at once and the
// connection reads on when the rest comes.
TEST_F(ZkNetwork, AHeldBackHeaderDoesNotKeepThePumpBusy) {
  SOCKET peer;
  const int server = Peer(&peer);
  ASSERT_NE(server, -1);
  const Bytes frame = Frame(Payload(40, 2));
  ASSERT_TRUE(NetHarness::PeerSend(peer, Bytes(frame.begin(), frame.begin() + 2)));
  ASSERT_TRUE(NetHarness::PumpUntil([&] { return NetHarness::Record(server)->recvHeaderBytes == 2; }));
  const ULONGLONG start = GetTickCount64();
  for (int i = 0; i < 20; i++) ProcessNetworkMessages(1);
  EXPECT_LT(GetTickCount64() - start, 1000u);
  ASSERT_TRUE(NetHarness::PeerSend(peer, Bytes(frame.begin() + 2, frame.end())));
  Bytes received;
  ASSERT_TRUE(ReceiveBytes(server, 40, &received));
  EXPECT_EQ(received, Payload(40, 2));
}

// Received and queued bytes that reach the end of a ring's storage continue at its start.
TEST_F(ZkNetwork, RingsWrapBothWays) {
  int client = -1, server = -1;
  ASSERT_EQ(NetHarness::Pair(AF_INET, port_, &client, &server), 0);
  const Bytes first = Payload(600, 1);
  ASSERT_EQ(SendNetWorkData(client, first.data(), 600), 0);
  Bytes received;
  ASSERT_TRUE(ReceiveBytes(server, 600, &received));
  // Both rings are now 1600 bytes with their positions at 600; 1500 more bytes wrap in both.
  ASSERT_EQ(NetHarness::Record(client)->sendBuffer.size, 1600);
  ASSERT_EQ(NetHarness::Record(server)->recvBuffer.size, 1600);
  const Bytes second = Payload(1500, 2);
  ASSERT_EQ(SendNetWorkData(client, second.data(), 1500), 0);
  received.clear();
  ASSERT_TRUE(ReceiveBytes(server, 1500, &received));
  EXPECT_EQ(received, second);
  const NetConnection* c = NetHarness::Record(client);
  const NetConnection* s = NetHarness::Record(server);
  EXPECT_EQ(c->sendBuffer.size, 1600);
  EXPECT_EQ(c->sendBuffer.readPos, 500);
  EXPECT_EQ(s->recvBuffer.size, 1600);
  EXPECT_EQ(s->recvBuffer.writePos, 500);
}

// Stands in for a socket with a tiny send buffer: each call takes 1, 2 or 3 bytes in turn of
// a budget of 7 bytes; once the budget is spent the call is refused with WSAEWOULDBLOCK and,
// as Winsock does when room frees, a write event follows. A short send alone brings no event.
struct TinySendBuffer {
  static inline decltype(g_SystemApi.send) real = nullptr;
  static inline int budget = 7;
  static inline int turn = 0;
  static inline int headerRests = 0;
  static inline int refusals = 0;

  static int WSAAPI Send(SOCKET s, const char* data, int bytes, int flags) {
    for (int h : NetHarness::Handles()) {
      const NetConnection* c = NetHarness::Record(h);
      if (c->socket == s && c->sendHeaderRemain > 0) headerRests++;
    }
    if (budget == 0) {
      budget = 7;
      refusals++;
      PostMessageW(static_cast<HWND>(g_NetworkState.window), NETWORK_SOCKET_MESSAGE, s, WSAMAKESELECTREPLY(FD_WRITE, 0));
      WSASetLastError(WSAEWOULDBLOCK);
      return SOCKET_ERROR;
    }
    const int n = real(s, data, std::min({bytes, budget, 1 + turn++ % 3}), flags);
    if (n > 0) budget -= n;
    return n;
  }
};

TEST_F(ZkNetwork, PartialHeadersWithATinySendBuffer) {
  int client = -1, server = -1;
  ASSERT_EQ(NetHarness::Pair(AF_INET, port_, &client, &server), 0);
  int tiny = 1;
  setsockopt(SOCKET(NetHarness::Record(client)->socket), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&tiny),
             sizeof tiny);
  TinySendBuffer::real = g_SystemApi.send;
  g_SystemApi.send = TinySendBuffer::Send;
  Bytes sent;
  for (int i = 0; i < 40; i++) {
    const Bytes p = Payload(size_t(1 + (i * 7) % 23), i);
    ASSERT_EQ(SendNetWorkData(client, p.data(), int(p.size())), 0);
    sent.insert(sent.end(), p.begin(), p.end());
    ProcessNetworkMessages(1);
  }
  Bytes received;
  const bool all = ReceiveBytes(server, sent.size(), &received);
  g_SystemApi.send = TinySendBuffer::real;
  ASSERT_TRUE(all);
  EXPECT_EQ(received, sent);
  EXPECT_GT(TinySendBuffer::headerRests, 0) << "some header went out in parts";
  EXPECT_GT(TinySendBuffer::refusals, 0);
}

// --- Peers that break the rules --------------------------------------------------------------

// A peer that announces a length outside 0..limit, alone or behind a whole message in the
// same arrival, is disconnected with nothing reserved for that length; the connection then
// stands as one its peer closed: the program, running its frames, still finds the handle and
// takes the message that came before, until it closes the handle itself.
TEST_F(ZkNetwork, APeerThatAnnouncesTooMuchIsClosedAfterItsWholeMessages) {
  struct Case {
    const char* name;
    int32_t length;
    int limit;  // 0: the default
  };
  const Case cases[] = {
      {"one past the default limit", int32_t(NETWORK_DEFAULT_RECV_LIMIT + 1), 0},
      {"-1 (all bits set)", int32_t(0xFFFFFFFFu), 0},
      {"2 GB (the sign bit)", int32_t(0x80000000u), 0},
      {"just under 2 GB", 0x7FFFFFFF, 0},
      {"a negative length", -5, 0},
      {"one past the limit the program set", 1001, 1000},
  };
  for (const Case& k : cases) {
    for (const size_t before : {size_t(0), size_t(100)}) {
      SCOPED_TRACE(std::string(k.name) + (before ? ", behind a 100-byte message" : ", alone"));
      SetNetWorkRecvLimit(k.limit == 0 ? int(NETWORK_DEFAULT_RECV_LIMIT) : k.limit);
      const size_t logAt = LogFileSize();
      SOCKET peer;
      const int server = Peer(&peer);
      ASSERT_NE(server, -1);
      const int64_t memoryBefore = GetMemTotalSize();
      const Bytes message = Payload(before, 7);
      ASSERT_TRUE(NetHarness::PeerSend(
          peer, Join({before ? Frame(message) : Bytes(), Header(k.length), Frame(Payload(5000, 1))})));
      // The program's frames: the per-frame pump with its deletions.
      ASSERT_TRUE(NetHarness::PumpUntil([&] { return IsNetWorkConnected(server) != 1; }));
      NetHarness::PumpFor(50);
      ASSERT_EQ(IsNetWorkConnected(server), 0) << "closed, and still a handle";
      EXPECT_EQ(NetHarness::Record(server)->socket, NET_NO_SOCKET);
      EXPECT_TRUE(NetHarness::PeerSeesClose(peer));
      if (before == 0) {
        EXPECT_EQ(GetMemTotalSize(), memoryBefore) << "nothing reserved";
      } else {
        EXPECT_LE(GetMemTotalSize() - memoryBefore, 4096) << "nothing reserved for the bad length";
      }
      ASSERT_EQ(GetNetWorkDataLength(server), int(before));
      EXPECT_EQ(TakeAll(server), message);
      Bytes one(1);
      EXPECT_EQ(RecvNetWorkData(server, one.data(), 1), -1) << "nothing after the bad length";
      EXPECT_EQ(SendNetWorkData(server, one.data(), 1), -1);
      NetHarness::PumpFor(20);
      EXPECT_EQ(GetNetWorkDataLength(server), 0);
      EXPECT_EQ(CloseNetWork(server), 0);
      EXPECT_EQ(IsNetWorkConnected(server), -1);
      const std::wstring log = LogSince(logAt);
      const std::wstring line = L"受信メッセージのサイズが上限を超えているため接続を閉じます";
      const size_t at = log.find(line);
      EXPECT_NE(at, std::wstring::npos);
      if (at != std::wstring::npos) {
        EXPECT_EQ(log.find(line, at + 1), std::wstring::npos) << "logged once";
      }
      EXPECT_EQ(log.find(L"リングバッファ"), std::wstring::npos);
    }
  }
}

// An accept that hands the new socket a value it is given whenever that value is free, as
// Winsock may (Wine's own accept happens to take others): the accepted socket moves to a
// duplicate of its handle with that value.
struct GivenValueAccept {
  static inline decltype(g_SystemApi.accept) real = nullptr;
  static inline uint64_t wanted = 0;
  static SOCKET WSAAPI Accept(SOCKET s, sockaddr* address, int* length) {
    const SOCKET accepted = real(s, address, length);
    if (accepted == INVALID_SOCKET) return accepted;
    std::vector<HANDLE> others;
    SOCKET result = accepted;
    for (int i = 0; i < 64 && result == accepted; i++) {
      HANDLE duplicate = nullptr;
      if (!DuplicateHandle(GetCurrentProcess(), HANDLE(accepted), GetCurrentProcess(), &duplicate, 0, FALSE,
                           DUPLICATE_SAME_ACCESS)) {
        break;
      }
      if (uint64_t(uintptr_t(duplicate)) == wanted) {
        result = SOCKET(duplicate);
      } else {
        others.push_back(duplicate);
      }
    }
    for (HANDLE h : others) CloseHandle(h);
    if (result != accepted) CloseHandle(HANDLE(accepted));
    return result;
  }
};

// Events Winsock may post at any time: a recv of one socket that posts, at its first call,
// the accept event of the listening socket and a close event of its own socket.
struct EventsDuringRecv {
  static inline decltype(g_SystemApi.recv) real = nullptr;
  static inline uint64_t socket = 0;
  static inline uint64_t listener = 0;
  static inline bool posted = false;
  static int WSAAPI Recv(SOCKET s, char* buffer, int bytes, int flags) {
    if (!posted && uint64_t(s) == socket) {
      posted = true;
      HWND window = static_cast<HWND>(g_NetworkState.window);
      PostMessageW(window, NETWORK_SOCKET_MESSAGE, WPARAM(listener), MAKELPARAM(FD_ACCEPT, 0));
      PostMessageW(window, NETWORK_SOCKET_MESSAGE, WPARAM(socket), MAKELPARAM(FD_CLOSE, 0));
    }
    return real(s, buffer, bytes, flags);
  }
};

// Socket messages name a socket by its value alone, and a closed socket's value may go to the
// next socket made. A connection is let go (its peer announces too much, or its program closes
// it) while an accept event and a close event of its socket wait in the queue, in that order;
// the test's accept hands the new socket the old value whenever that value is free. The close
// event queued for the old socket reaches no connection accepted later: the accept serves the
// queue before it takes a connection, so such events meet no connection at all.
TEST_F(ZkNetwork, EventsQueuedForAClosedConnectionReachNoLaterOne) {
  for (const bool peerBreaksTheLimit : {true, false}) {
    SCOPED_TRACE(peerBreaksTheLimit ? "the peer announces too much" : "the program closes the connection");
    SOCKET first;
    const int x = Peer(&first);
    ASSERT_NE(x, -1);
    NetHarness::PumpFor(50);
    const uint64_t oldSocket = NetHarness::Record(x)->socket;
    const uint64_t listenSocket = NetHarness::Record(listener_)->socket;
    const std::vector<int> before = NetHarness::Handles();
    const SOCKET second = NetHarness::PeerConnect(AF_INET, port_);
    ASSERT_NE(second, INVALID_SOCKET);
    peers_.push_back(second);
    GivenValueAccept::real = g_SystemApi.accept;
    GivenValueAccept::wanted = oldSocket;
    g_SystemApi.accept = GivenValueAccept::Accept;
    if (peerBreaksTheLimit) {
      // The events come while the receive that meets the length runs.
      EventsDuringRecv::real = g_SystemApi.recv;
      EventsDuringRecv::socket = oldSocket;
      EventsDuringRecv::listener = listenSocket;
      EventsDuringRecv::posted = false;
      g_SystemApi.recv = EventsDuringRecv::Recv;
      ASSERT_TRUE(NetHarness::PeerSend(first, Header(0x7FFFFFFF)));
      for (int i = 0; i < 2000 && NetHarness::Record(x)->recvEnded == 0; i++) {
        ProcessNetworkMessages(0);
        Sleep(1);
      }
      g_SystemApi.recv = EventsDuringRecv::real;
      EXPECT_TRUE(EventsDuringRecv::posted);
      EXPECT_EQ(NetHarness::Record(x)->recvEnded, 1);
      EXPECT_EQ(IsNetWorkConnected(x), 0);
    } else {
      HWND window = static_cast<HWND>(g_NetworkState.window);
      ASSERT_TRUE(PostMessageW(window, NETWORK_SOCKET_MESSAGE, WPARAM(listenSocket), MAKELPARAM(FD_ACCEPT, 0)));
      ASSERT_TRUE(PostMessageW(window, NETWORK_SOCKET_MESSAGE, WPARAM(oldSocket), MAKELPARAM(FD_CLOSE, 0)));
      ASSERT_EQ(CloseNetWork(x), 0);
    }
    ProcessNetworkMessages(0);
    g_SystemApi.accept = GivenValueAccept::real;
    const int y = NetHarness::NewHandle(before, x);
    ASSERT_NE(y, -1) << "the second peer was accepted";
    EXPECT_EQ(IsNetWorkConnected(y), 1);
    // The old socket closes once the queue is drained, and the new connection carries
    // messages.
    EXPECT_TRUE(NetHarness::PeerSeesClose(first));
    ASSERT_TRUE(NetHarness::PeerSend(second, Frame(Payload(100, 3))));
    Bytes got;
    ASSERT_TRUE(ReceiveBytes(y, 100, &got));
    EXPECT_EQ(got, Payload(100, 3));
  }
}

TEST_F(ZkNetwork, APeerThatClosesMidMessage) {
  SOCKET peer;
  const int server = Peer(&peer);
  ASSERT_NE(server, -1);
  const Bytes whole = Payload(100, 1);
  Bytes cut = Frame(Payload(400, 2));
  cut.resize(150);
  ASSERT_TRUE(NetHarness::PeerSend(peer, Join({Frame(whole), cut})));
  closesocket(peer);
  peers_.clear();
  ASSERT_TRUE(NetHarness::PumpUntil([&] { return IsNetWorkConnected(server) == 0; }));
  EXPECT_EQ(GetNetWorkDataLength(server), 100);
  EXPECT_EQ(TakeAll(server), whole);
  Bytes one(1);
  EXPECT_EQ(RecvNetWorkData(server, one.data(), 1), -1);
  // A closed connection stays a handle until its owner lets it go.
  NetHarness::PumpFor(50);
  EXPECT_EQ(IsNetWorkConnected(server), 0);
  EXPECT_EQ(SendNetWorkData(server, one.data(), 1), -1);
  EXPECT_EQ(CloseNetWork(server), 0);
  EXPECT_EQ(IsNetWorkConnected(server), -1);
  EXPECT_EQ(CloseNetWork(server), -1);
}

// --- Re-entry --------------------------------------------------------------------------------

// Receiving on one connection pumps the network window; a read event of another connection
// met there is replayed once that receive ends, not lost (Winsock reports no further read
// event until the program reads).
TEST_F(ZkNetwork, AReadEventMetWhileAnotherConnectionIsServedIsReplayed) {
  SOCKET px, py;
  const int x = Peer(&px);
  const int y = Peer(&py);
  ASSERT_NE(x, -1);
  ASSERT_NE(y, -1);
  NetHarness::PumpFor(50);
  const Bytes a = Payload(3000, 1);
  const Bytes b = Payload(2000, 2);
  ASSERT_TRUE(NetHarness::PeerSend(px, Frame(a)));
  ASSERT_TRUE(NetHarness::PeerSend(py, Frame(b)));
  Sleep(200);  // both read events now wait in the queue
  EXPECT_EQ(RecvSocket(x), 0);
  EXPECT_EQ(GetNetWorkDataLength(x), 3000);
  EXPECT_EQ(GetNetWorkDataLength(y), 2000);
  EXPECT_EQ(NetHarness::Record(y)->readEventPending, 0);
  EXPECT_EQ(TakeAll(y), b);
  EXPECT_EQ(TakeAll(x), a);
}

TEST_F(ZkNetwork, ABusyConnectionRemembersItsEvents) {
  SOCKET peer;
  const int server = Peer(&peer);
  ASSERT_NE(server, -1);
  NetConnection* s = NetHarness::Record(server);
  s->busy = 1;
  ASSERT_TRUE(NetHarness::PeerSend(peer, Frame(Payload(10, 1))));
  ASSERT_TRUE(NetHarness::PumpUntil([&] { return s->readEventPending == 1; }));
  EXPECT_EQ(GetNetWorkDataLength(server), 0);
  EXPECT_EQ(RecvSocket(server), -1);
  EXPECT_EQ(SendSocket(server), -1);
  // Whoever clears Busy replays what was remembered.
  s->busy = 0;
  s->readEventPending = 0;
  EXPECT_EQ(RecvSocket(server), 0);
  EXPECT_EQ(TakeAll(server), Payload(10, 1));
}

// --- Plain mode, connects, the pump ------------------------------------------------------------

TEST_F(ZkNetwork, PlainConnectionsAreNotFramed) {
  g_NetworkState.noProtocol = 1;
  SOCKET peer;
  const int server = Peer(&peer);
  ASSERT_NE(server, -1);
  const NetConnection* s = NetHarness::Record(server);
  EXPECT_EQ(s->protocolMode, 0);
  ASSERT_TRUE(NetHarness::PeerSend(peer, Payload(10, 1)));
  NetHarness::PumpFor(100);
  EXPECT_EQ(RecvSocket(server), 0);
  EXPECT_EQ(SendSocket(server), 0);
  u_long waiting = 0;
  ASSERT_EQ(ioctlsocket(SOCKET(s->socket), FIONREAD, &waiting), 0);
  EXPECT_EQ(waiting, 10u) << "the bytes stay in the socket";
  EXPECT_EQ(s->recvBuffer.buffer, nullptr);
  EXPECT_EQ(SendNetWorkData(server, "x", 1), -1);
  EXPECT_EQ(GetNetWorkDataLength(server), -1);
}

TEST_F(ZkNetwork, AFailedConnectLeavesTheFlags) {
  // A port with nobody listening: bound and closed again.
  SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
  closesocket(probe);
  const int client = NetHarness::Connect(AF_INET, ntohs(address.sin_port));
  ASSERT_NE(client, -1);
  NetHarness::PumpFor(300);
  const NetConnection* c = NetHarness::Record(client);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->connectWait, 1);
  EXPECT_EQ(c->connected, 0);
  EXPECT_EQ(IsNetWorkConnected(client), 0);
}

// What the per-frame pump deletes; the pump without deletion keeps every handle.
TEST_F(ZkNetwork, ThePumpDeletesFailedAndReleasedConnections) {
  struct Case {
    const char* name;
    int32_t inUse, errorFlag, connected, releaseReady, autoDeleteLost;
    bool deleted;
  };
  const Case cases[] = {
      {"failed", 1, 1, 1, 0, 0, true},
      {"closed and released", 1, 0, 0, 1, 1, true},
      {"closed and released, kept by the setting", 1, 0, 0, 1, 0, false},
      {"closed, not released", 1, 0, 0, 0, 1, false},
      {"up and released", 1, 0, 1, 1, 1, false},
      {"not in use", 0, 1, 0, 1, 1, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const int handle = CreateHandle(HANDLETYPE_NETWORK, 0, -1);
    NetConnection* c = NetHarness::Record(handle);
    ASSERT_NE(c, nullptr);
    c->socket = NET_NO_SOCKET;
    c->inUse = k.inUse;
    c->errorFlag = k.errorFlag;
    c->connected = k.connected;
    c->releaseReady = k.releaseReady;
    c->autoDeleteLost = k.autoDeleteLost;
    ProcessNetworkMessages(0);
    EXPECT_NE(NetHarness::Record(handle), nullptr);
    ProcessNetworkMessages(1);
    EXPECT_EQ(NetHarness::Record(handle) == nullptr, k.deleted);
    DeleteHandle(handle);
  }
}

TEST_F(ZkNetwork, ASocketMessageForNoConnectionIsLogged) {
  EXPECT_EQ(HandleSocketMessage(g_NetworkState.window, NETWORK_SOCKET_MESSAGE, 0x12345, FD_READ), 0);
  EXPECT_NE(Log().find(L"通信エラー No.1"), std::wstring::npos);
}

TEST_F(ZkNetwork, PublicCallsRefuseBadArguments) {
  int client = -1, server = -1;
  ASSERT_EQ(NetHarness::Pair(AF_INET, port_, &client, &server), 0);
  const Bytes p = Payload(8, 1);
  EXPECT_EQ(SendNetWorkData(client, nullptr, 1), -1);
  EXPECT_EQ(SendNetWorkData(client, p.data(), -1), -1);
  EXPECT_EQ(SendNetWorkData(client, nullptr, 0), 0);
  EXPECT_EQ(SendNetWorkData(0x12345, p.data(), 8), -1);
  EXPECT_EQ(SendNetWorkData(listener_, p.data(), 8), -1) << "a listening handle carries no data";
  ASSERT_EQ(SendNetWorkData(client, p.data(), 8), 0);
  ASSERT_TRUE(NetHarness::PumpUntil([&] { return GetNetWorkDataLength(server) == 8; }));
  Bytes nine(9);
  EXPECT_EQ(RecvNetWorkData(server, nine.data(), 9), -1);
  EXPECT_EQ(GetNetWorkDataLength(server), 8) << "nothing taken";
  EXPECT_EQ(RecvNetWorkData(server, nullptr, 1), -1);
  EXPECT_EQ(RecvNetWorkData(server, nine.data(), -1), -1);
  EXPECT_EQ(IsNetWorkConnected(-1), -1);
  EXPECT_EQ(SetNetWorkRecvLimit(0), -1);
  EXPECT_EQ(SetNetWorkRecvLimit(int(NETWORK_MAX_RECV_LIMIT) + 1), -1);
  EXPECT_EQ(SetNetWorkRecvLimit(int(NETWORK_MAX_RECV_LIMIT)), 0);
}

// --- The end -----------------------------------------------------------------------------------

TEST_F(ZkNetwork, TheEndClosesEverything) {
  int client = -1, server = -1;
  ASSERT_EQ(NetHarness::Pair(AF_INET, port_, &client, &server), 0);
  SOCKET peer;
  ASSERT_NE(Peer(&peer), -1);
  const Bytes p = Payload(5000, 1);
  ASSERT_EQ(SendNetWorkData(client, p.data(), int(p.size())), 0);
  HWND window = static_cast<HWND>(g_NetworkState.window);

  EXPECT_EQ(TerminateNetworkSystem(), 0);
  EXPECT_TRUE(NetHarness::WorkerFinished());
  EXPECT_EQ(g_HandleTypeTable[HANDLETYPE_NETWORK].registered, 0);
  EXPECT_EQ(g_NetworkState.started, 0);
  EXPECT_EQ(g_NetworkState.window, nullptr);
  EXPECT_EQ(g_NetworkState.workerThread, nullptr);
  EXPECT_EQ(g_NetworkState.buffers[0], nullptr);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(GetMemAllocCount(), allocsBefore_) << "records, rings and buffers are freed";
  EXPECT_TRUE(NetHarness::PeerSeesClose(peer));
  const std::wstring log = Log();
  const size_t begin = log.find(L"ネットワークログ。ネットワーク関連の終了処理を行います");
  const size_t end = log.find(L"ネットワークログ。ネットワーク関連の終了処理は完了しました");
  EXPECT_NE(begin, std::wstring::npos);
  EXPECT_NE(end, std::wstring::npos);
  EXPECT_LT(begin, end);

  // Not started: every call returns at once.
  EXPECT_EQ(HandleSocketMessage(nullptr, NETWORK_SOCKET_MESSAGE, 1, FD_READ), -1);
  EXPECT_EQ(AcceptNetWork(), -1);
  EXPECT_EQ(RecvSocket(server), -1);
  EXPECT_EQ(SendSocket(server), -1);
  EXPECT_EQ(ProcessNetworkMessages(1), 0);
  EXPECT_EQ(TerminateNetworkSystem(), 0);
  EXPECT_EQ(SendNetWorkData(client, p.data(), 1), -1);
  EXPECT_EQ(GetNetWorkDataLength(server), -1);
  EXPECT_EQ(IsNetWorkConnected(server), -1);
  EXPECT_EQ(CloseNetWork(server), -1);
}

}  // namespace
