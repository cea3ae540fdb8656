// The framing passes of protocol-mode connections over a scripted socket: messages that
// arrive in pieces, headers in pieces, two messages in one arrival, the empty message, the
// receive ring wrapping, the length check (negative, above the limit, not fitting beside the
// bytes held), a peer that closes mid-message; on the send side partial headers, short sends,
// bytes queued while a message is out, the send ring wrapping and the message cap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#if defined(MORVANE_HOST_BUILD)
#include "HostSupport.h"
#endif
#include "ZkNetwork.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A socket whose peer has sent `incoming`, of which the first `arrived` bytes are there.
// Each receive call gives at most the next entry of `receiveCaps` (0 or past the end: no
// cap). Each send call takes at most the next entry of `sendScript` (-1 refuses the call,
// 0 or past the end: takes everything).
struct ScriptedSocket {
  Bytes incoming;
  size_t arrived = 0;
  size_t readAt = 0;
  bool peerClosed = false;  // when everything arrived was read: 0 instead of a failure
  std::vector<int32_t> receiveCaps;
  size_t receiveCall = 0;
  Bytes outgoing;
  std::vector<int32_t> sendScript;
  size_t sendCall = 0;
  int pumps = 0;

  static int32_t Receive(void* context, uint64_t, void* buffer, int32_t bytes) {
    ScriptedSocket* s = static_cast<ScriptedSocket*>(context);
    const int32_t cap = s->receiveCall < s->receiveCaps.size() ? s->receiveCaps[s->receiveCall] : 0;
    s->receiveCall++;
    if (s->readAt == s->arrived) return s->peerClosed ? 0 : -1;
    size_t n = std::min(size_t(bytes), s->arrived - s->readAt);
    if (cap > 0) n = std::min(n, size_t(cap));
    std::memcpy(buffer, s->incoming.data() + s->readAt, n);
    s->readAt += n;
    return int32_t(n);
  }
  static int32_t Send(void* context, uint64_t, const void* buffer, int32_t bytes) {
    ScriptedSocket* s = static_cast<ScriptedSocket*>(context);
    const int32_t entry = s->sendCall < s->sendScript.size() ? s->sendScript[s->sendCall] : 0;
    s->sendCall++;
    if (entry < 0) return -1;
    const int32_t n = entry == 0 ? bytes : std::min(bytes, entry);
    const uint8_t* from = static_cast<const uint8_t*>(buffer);
    s->outgoing.insert(s->outgoing.end(), from, from + n);
    return n;
  }
  static void Pump(void* context) { static_cast<ScriptedSocket*>(context)->pumps++; }

  NetSocketCalls Calls() { return NetSocketCalls{this, Receive, Send, Pump}; }
  void ArriveAll() { arrived = incoming.size(); }
};

Bytes Payload(int size, int seed) {
  Bytes b(static_cast<size_t>(size));
  for (int i = 0; i < size; i++) b[size_t(i)] = uint8_t(seed * 31 + i * 7);
  return b;
}

Bytes Header(int32_t length) {
  Bytes h(4);
  std::memcpy(h.data(), &length, 4);
  return h;
}

void Append(Bytes* to, const Bytes& more) { to->insert(to->end(), more.begin(), more.end()); }

Bytes Frame(const Bytes& payload) {
  Bytes f = Header(int32_t(payload.size()));
  Append(&f, payload);
  return f;
}

constexpr int64_t kLimit = NETWORK_DEFAULT_RECV_LIMIT;

class ZkNetworkFraming : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(&c_, 0, sizeof c_);
    c_.protocolMode = 1;
    c_.inUse = 1;
    c_.connected = 1;
    c_.socket = 7;
  }
  void TearDown() override {
    FreeRingBuffer(&c_.recvBuffer);
    FreeRingBuffer(&c_.sendBuffer);
  }
  int32_t Receive(int64_t limit = kLimit) {
    const NetSocketCalls calls = socket_.Calls();
    return NetFraming_Receive(&c_, &calls, limit);
  }
  int32_t Send(int64_t limit = kLimit) {
    const NetSocketCalls calls = socket_.Calls();
    return NetFraming_Send(&c_, &calls, limit);
  }
  Bytes TakeAll() {
    Bytes b(size_t(c_.recvCompleteBytes));
    EXPECT_EQ(NetFraming_Take(&c_, b.data(), int64_t(b.size())), 0);
    return b;
  }
  void Queue(const Bytes& b) { ASSERT_EQ(NetFraming_Queue(&c_, b.data(), int64_t(b.size())), 0); }

  NetConnection c_;
  ScriptedSocket socket_;
};

// --- Receiving -------------------------------------------------------------------------------

// Messages arriving a few bytes at a time, with one pass per arrival: a message counts
// only once its last byte is in, and the bytes taken are the payloads in order.
TEST_F(ZkNetworkFraming, MessagesArrivingInPiecesCountOnlyWhenWhole) {
  struct Case {
    const char* name;
    std::vector<int> sizes;
    size_t step;  // bytes per arrival
  };
  const Case cases[] = {
      {"header and payload byte by byte", {1, 9}, 1},
      {"a long message in 7-byte pieces", {5000}, 7},
      {"pieces that straddle message boundaries", {13, 2, 40, 1}, 5},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TearDown();
    SetUp();
    socket_ = ScriptedSocket();
    Bytes expected;
    std::vector<size_t> ends;  // where each message's last byte lies in the stream
    for (size_t i = 0; i < k.sizes.size(); i++) {
      const Bytes p = Payload(k.sizes[i], int(i));
      Append(&socket_.incoming, Frame(p));
      Append(&expected, p);
      ends.push_back(socket_.incoming.size());
    }
    Bytes taken;
    while (socket_.arrived < socket_.incoming.size()) {
      socket_.arrived = std::min(socket_.arrived + k.step, socket_.incoming.size());
      ASSERT_EQ(Receive(), NETFRAME_OK);
      int whole = 0;
      for (size_t i = 0; i < ends.size(); i++) {
        if (ends[i] <= socket_.arrived) whole += k.sizes[i];
      }
      ASSERT_EQ(int(taken.size()) + c_.recvCompleteBytes, whole) << "after " << socket_.arrived << " bytes";
      Append(&taken, TakeAll());
    }
    EXPECT_EQ(taken, expected);
    EXPECT_EQ(socket_.readAt, socket_.incoming.size()) << "every arrived byte was read";
  }
}

TEST_F(ZkNetworkFraming, TwoMessagesInOneArrivalAreReadInOnePass) {
  Append(&socket_.incoming, Frame(Payload(30, 1)));
  Append(&socket_.incoming, Frame(Payload(40, 2)));
  socket_.ArriveAll();
  ASSERT_EQ(Receive(), NETFRAME_OK);
  EXPECT_EQ(c_.recvCompleteBytes, 70);
  EXPECT_EQ(c_.recvRemain, 0);
  Bytes expected = Payload(30, 1);
  Append(&expected, Payload(40, 2));
  EXPECT_EQ(TakeAll(), expected);
}

// An empty message is a header without payload: nothing becomes readable and the pass ends
// there; the next pass goes on with the following message.
TEST_F(ZkNetworkFraming, AnEmptyMessageEndsThePass) {
  Append(&socket_.incoming, Frame(Payload(3, 1)));
  Append(&socket_.incoming, Frame(Bytes()));
  Append(&socket_.incoming, Frame(Payload(4, 2)));
  socket_.ArriveAll();
  ASSERT_EQ(Receive(), NETFRAME_OK);
  EXPECT_EQ(c_.recvCompleteBytes, 3);
  EXPECT_EQ(c_.recvMessageSize, 0);
  ASSERT_EQ(Receive(), NETFRAME_OK);
  EXPECT_EQ(c_.recvCompleteBytes, 7);
  Bytes expected = Payload(3, 1);
  Append(&expected, Payload(4, 2));
  EXPECT_EQ(TakeAll(), expected);
}

// A header in pieces is taken from the socket as it comes (nothing is left waiting there),
// and kept until all four bytes are in.
TEST_F(ZkNetworkFraming, AHeaderInPiecesIsCollected) {
  socket_.incoming = Frame(Payload(6, 3));
  for (size_t arrived = 1; arrived <= 3; arrived++) {
    socket_.arrived = arrived;
    ASSERT_EQ(Receive(), NETFRAME_OK);
    EXPECT_EQ(c_.recvHeaderBytes, int32_t(arrived));
    EXPECT_EQ(socket_.readAt, arrived);
    EXPECT_EQ(c_.recvBuffer.size, 0) << "nothing reserved before the header is whole";
  }
  socket_.ArriveAll();
  ASSERT_EQ(Receive(), NETFRAME_OK);
  EXPECT_EQ(TakeAll(), Payload(6, 3));
}

// A payload that reaches the end of the ring's storage is received in two parts; each row
// says how much the receive calls give.
TEST_F(ZkNetworkFraming, AReceivedPayloadWrapsAroundTheRing) {
  struct Case {
    const char* name;
    std::vector<int32_t> caps;  // receive calls after the header
    int64_t writePosAfterPass;
    int32_t remainAfterPass;
  };
  // The ring is 1600 bytes with its positions at 1500; the message has 300 bytes.
  const Case cases[] = {
      {"both parts whole", {0, 0}, 200, 0},
      {"the first part short", {60, 0}, 1560, 240},
      {"the second part short", {0, 50}, 50, 150},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TearDown();
    SetUp();
    socket_ = ScriptedSocket();
    Append(&socket_.incoming, Frame(Payload(1500, 1)));
    socket_.ArriveAll();
    ASSERT_EQ(Receive(), NETFRAME_OK);
    ASSERT_EQ(c_.recvBuffer.size, 2500);
    (void)TakeAll();
    // Move the positions to 1500 of a 1600-byte ring.
    FreeRingBuffer(&c_.recvBuffer);
    ASSERT_EQ(ReserveRingBuffer(&c_.recvBuffer, 600), 0);
    ASSERT_EQ(c_.recvBuffer.size, 1600);
    c_.recvBuffer.readPos = c_.recvBuffer.writePos = 1500;

    const Bytes payload = Payload(300, 9);
    socket_ = ScriptedSocket();
    socket_.incoming = Frame(payload);
    socket_.receiveCaps = {4};
    for (int32_t cap : k.caps) socket_.receiveCaps.push_back(cap);
    socket_.ArriveAll();
    ASSERT_EQ(Receive(), NETFRAME_OK);
    EXPECT_EQ(c_.recvBuffer.writePos, k.writePosAfterPass);
    EXPECT_EQ(c_.recvRemain, k.remainAfterPass);
    EXPECT_EQ(c_.recvBuffer.size, 1600) << "no growth: the ring had room";
    socket_.receiveCaps.clear();
    socket_.receiveCall = 0;
    ASSERT_EQ(Receive(), NETFRAME_OK);
    EXPECT_EQ(TakeAll(), payload);
  }
}

// Lengths a peer may not announce, alone or behind a whole message in the same arrival, with
// a valid message after them: nothing is reserved for the bad length and nothing after it is
// read, on this pass or later ones, while the message before it stays whole and takeable.
// The connection is not marked failed, which would have the pump delete it with that message.
TEST_F(ZkNetworkFraming, ALengthOutsideTheLimitEndsReadingAfterTheMessagesBefore) {
  struct Case {
    const char* name;
    int32_t length;
    int64_t limit;
  };
  const Case cases[] = {
      {"one past the default limit", int32_t(NETWORK_DEFAULT_RECV_LIMIT + 1), kLimit},
      {"-1 (all bits set)", int32_t(0xFFFFFFFFu), kLimit},
      {"2 GB (the sign bit)", int32_t(0x80000000u), kLimit},
      {"just under 2 GB", 0x7FFFFFFF, kLimit},
      {"one past the limit set", 1001, 1000},
      {"past the largest limit", int32_t(NETWORK_MAX_RECV_LIMIT + 1), NETWORK_MAX_RECV_LIMIT},
  };
  for (const Case& k : cases) {
    for (const int before : {0, 100}) {
      SCOPED_TRACE(std::string(k.name) + (before ? ", behind a 100-byte message" : ", alone"));
      TearDown();
      SetUp();
      socket_ = ScriptedSocket();
#if defined(MORVANE_HOST_BUILD)
      HostLogClear();
#endif
      const Bytes message = Payload(before, 5);
      if (before > 0) Append(&socket_.incoming, Frame(message));
      const size_t lieEnds = socket_.incoming.size() + 4;
      Append(&socket_.incoming, Header(k.length));
      Append(&socket_.incoming, Frame(Payload(64, 1)));
      socket_.ArriveAll();
      EXPECT_EQ(Receive(k.limit), NETFRAME_LIMIT_BROKEN);
      EXPECT_EQ(c_.errorFlag, 0);
      EXPECT_EQ(c_.recvEnded, 1);
      EXPECT_EQ(socket_.readAt, lieEnds);
      EXPECT_FALSE(NetFraming_HeaderHeld(&c_)) << "no header waits for room";
      if (before == 0) {
        EXPECT_EQ(c_.recvBuffer.buffer, nullptr);
        EXPECT_EQ(c_.recvBuffer.size, 0);
      } else {
        EXPECT_LE(c_.recvBuffer.size, 4096) << "nothing reserved for the bad length";
      }
      // Later passes read nothing and log nothing more.
      EXPECT_EQ(Receive(k.limit), NETFRAME_OK);
      EXPECT_EQ(socket_.readAt, lieEnds);
      ASSERT_EQ(c_.recvCompleteBytes, before);
      EXPECT_EQ(TakeAll(), message);
#if defined(MORVANE_HOST_BUILD)
      const std::u16string log = HostLogText();
      const std::u16string line = u"受信メッセージのサイズが上限を超えている";
      const size_t at = log.find(line);
      EXPECT_NE(at, std::u16string::npos);
      if (at != std::u16string::npos) {
        EXPECT_EQ(log.find(line, at + 1), std::u16string::npos) << "logged once";
      }
#endif
    }
  }
}

TEST_F(ZkNetworkFraming, AMessageOfExactlyTheLimitIsTaken) {
  const Bytes payload = Payload(1000, 4);
  socket_.incoming = Frame(payload);
  socket_.ArriveAll();
  ASSERT_EQ(Receive(1000), NETFRAME_OK);
  EXPECT_EQ(TakeAll(), payload);
}

// A message that fits the limit but not beside the bytes the owner has not taken waits in
// the socket; once the owner has taken enough, the next pass reads it.
TEST_F(ZkNetworkFraming, AMessageWaitsUntilTheOwnerMakesRoom) {
  Append(&socket_.incoming, Frame(Payload(700, 1)));
  Append(&socket_.incoming, Frame(Payload(400, 2)));
  socket_.ArriveAll();
  ASSERT_EQ(Receive(1000), NETFRAME_OK);
  EXPECT_EQ(c_.recvCompleteBytes, 700);
  EXPECT_TRUE(NetFraming_HeaderHeld(&c_));
  EXPECT_EQ(socket_.readAt, 708u) << "the second payload stays in the socket";
  ASSERT_EQ(Receive(1000), NETFRAME_OK);
  EXPECT_EQ(socket_.readAt, 708u) << "still no room";

  Bytes first(300);
  ASSERT_EQ(NetFraming_Take(&c_, first.data(), 300), 0);
  ASSERT_EQ(Receive(1000), NETFRAME_OK);
  EXPECT_FALSE(NetFraming_HeaderHeld(&c_));
  EXPECT_EQ(c_.recvCompleteBytes, 800);
  Bytes expected = Payload(700, 1);
  Bytes rest = TakeAll();
  first.insert(first.end(), rest.begin(), rest.end());
  Append(&expected, Payload(400, 2));
  EXPECT_EQ(first, expected);
  EXPECT_LE(c_.recvBuffer.stored, 1000);
}

TEST_F(ZkNetworkFraming, APeerThatClosesMidMessageLeavesItIncomplete) {
  Append(&socket_.incoming, Frame(Payload(20, 1)));
  Bytes cut = Frame(Payload(50, 2));
  cut.resize(30);
  Append(&socket_.incoming, cut);
  socket_.ArriveAll();
  socket_.peerClosed = true;
  ASSERT_EQ(Receive(), NETFRAME_OK);
  EXPECT_EQ(c_.recvCompleteBytes, 20);
  EXPECT_EQ(c_.recvRemain, 24);
  ASSERT_EQ(Receive(), NETFRAME_OK);
  EXPECT_EQ(c_.recvCompleteBytes, 20);
  EXPECT_EQ(TakeAll(), Payload(20, 1));
  Bytes none(1);
  EXPECT_EQ(NetFraming_Take(&c_, none.data(), 1), -1) << "the cut message never becomes readable";
}

// --- Sending ---------------------------------------------------------------------------------

// A header that the socket takes only in part is finished, before any payload byte, by the
// next pass; short sends that the socket did not refuse are tried again at once.
TEST_F(ZkNetworkFraming, APartlySentHeaderIsFinishedFirst) {
  struct Case {
    const char* name;
    std::vector<int32_t> script;  // send calls of the first pass
    int32_t headerRemain;         // after the first pass
    size_t outgoing;              // bytes out after the first pass
  };
  const Case cases[] = {
      {"one byte, then refused", {1, -1}, 3, 1},
      {"two bytes, then refused", {2, -1}, 2, 2},
      {"three bytes, then refused", {3, -1}, 1, 3},
      {"short pieces until refused", {1, 1, 1, -1}, 1, 3},
      {"short pieces that complete it", {1, 2, 1, 5, -1}, 0, 9},
  };
  const Bytes payload = Payload(100, 5);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TearDown();
    SetUp();
    socket_ = ScriptedSocket();
    Queue(payload);
    socket_.sendScript = k.script;
    ASSERT_EQ(Send(), NETFRAME_OK);
    EXPECT_EQ(c_.sendHeaderRemain, k.headerRemain);
    EXPECT_EQ(socket_.outgoing.size(), k.outgoing);
    socket_.sendScript.clear();
    ASSERT_EQ(Send(), NETFRAME_OK);
    EXPECT_EQ(socket_.outgoing, Frame(payload));
    EXPECT_EQ(c_.sendBuffer.stored, 0);
    EXPECT_EQ(c_.sendRemain, 0);
  }
}

// The socket reports its next write event only after a call it refused, so a pass goes on
// after a short send until the socket refuses or everything is out.
TEST_F(ZkNetworkFraming, ShortSendsContinueUntilRefused) {
  const Bytes payload = Payload(100, 6);
  Queue(payload);
  socket_.sendScript = {4, 10, 10, 30};  // then everything
  ASSERT_EQ(Send(), NETFRAME_OK);
  EXPECT_EQ(socket_.outgoing, Frame(payload));
  EXPECT_EQ(socket_.sendCall, 5u);

  TearDown();
  SetUp();
  socket_ = ScriptedSocket();
  Queue(payload);
  socket_.sendScript = {4, 10, 10, -1};
  ASSERT_EQ(Send(), NETFRAME_OK);
  EXPECT_EQ(c_.sendRemain, 80);
  socket_.sendScript.clear();
  ASSERT_EQ(Send(), NETFRAME_OK);
  EXPECT_EQ(socket_.outgoing, Frame(payload));
}

TEST_F(ZkNetworkFraming, BytesQueuedWhileAMessageIsOutFormTheNextMessage) {
  const Bytes first = Payload(50, 1);
  const Bytes second = Payload(30, 2);
  Queue(first);
  socket_.sendScript = {4, 20, -1};
  ASSERT_EQ(Send(), NETFRAME_OK);
  Queue(second);
  socket_.sendScript.clear();
  ASSERT_EQ(Send(), NETFRAME_OK);
  Bytes expected = Frame(first);
  Append(&expected, Frame(second));
  EXPECT_EQ(socket_.outgoing, expected);
}

TEST_F(ZkNetworkFraming, ASentPayloadWrapsAroundTheRing) {
  struct Case {
    const char* name;
    std::vector<int32_t> script;  // after the header
    int64_t readPosAfterPass;
  };
  // The ring is 1600 bytes with its positions at 600; the message has 1500 bytes.
  const Case cases[] = {
      {"both parts whole", {0, 0}, 500},
      {"the first part short, then refused", {400, -1}, 1000},
      {"the second part refused", {0, -1}, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TearDown();
    SetUp();
    socket_ = ScriptedSocket();
    Queue(Payload(600, 1));
    ASSERT_EQ(Send(), NETFRAME_OK);
    ASSERT_EQ(c_.sendBuffer.size, 1600);
    const Bytes payload = Payload(1500, 2);
    Queue(payload);
    ASSERT_EQ(c_.sendBuffer.size, 1600) << "the queue wrapped without growing";
    ASSERT_EQ(c_.sendBuffer.writePos, 500);
    socket_ = ScriptedSocket();
    socket_.sendScript = {4};
    for (int32_t entry : k.script) socket_.sendScript.push_back(entry);
    socket_.sendScript.push_back(-1);
    ASSERT_EQ(Send(), NETFRAME_OK);
    EXPECT_EQ(c_.sendBuffer.readPos, k.readPosAfterPass);
    socket_.sendScript.clear();
    socket_.sendCall = 0;
    ASSERT_EQ(Send(), NETFRAME_OK);
    EXPECT_EQ(socket_.outgoing, Frame(payload));
  }
}

// No message is longer than the limit, so that a peer with the same limit takes it.
TEST_F(ZkNetworkFraming, MessagesSentAreCutAtTheLimit) {
  const Bytes payload = Payload(250, 3);
  Queue(payload);
  ASSERT_EQ(Send(100), NETFRAME_OK);
  Bytes expected;
  Append(&expected, Frame(Bytes(payload.begin(), payload.begin() + 100)));
  Append(&expected, Frame(Bytes(payload.begin() + 100, payload.begin() + 200)));
  Append(&expected, Frame(Bytes(payload.begin() + 200, payload.end())));
  EXPECT_EQ(socket_.outgoing, expected);
}

TEST_F(ZkNetworkFraming, NothingQueuedSendsNothing) {
  ASSERT_EQ(Send(), NETFRAME_OK);
  EXPECT_EQ(socket_.sendCall, 0u);
  EXPECT_EQ(NetFraming_Queue(&c_, nullptr, -1), -1);
  EXPECT_EQ(NetFraming_Queue(&c_, nullptr, 0), 0);
  ASSERT_EQ(Send(), NETFRAME_OK);
  EXPECT_EQ(socket_.sendCall, 0u);
}

}  // namespace
