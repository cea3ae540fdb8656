// libFuzzer target for the network receive path: a peer's bytes fed to a protocol-mode
// connection's framing (ZkNetwork.cpp) as a socket delivers them, split at points the input
// chooses, with the program taking received bytes between arrivals as RecvNetWorkData does.
// The public calls themselves (Windows/ZkNetworkWin.cpp) need Winsock; this follows them as
// far as the native build reaches: every arrival raises read events the way Winsock posts
// them (one more while a receive call was made and bytes are left), a pass that finds a
// lying length ends the connection as one its peer closed (no more receives, the whole
// messages before it still taken), and a take that leaves a waiting
// header tries the socket again.
//
// Input: byte 0 the receive limit (0: the default 16 MiB, else its square in bytes); byte 1
// the number of steps, then two bytes per step (little-endian: bits 0-11 the bytes that
// arrive, bits 12-15 what the program takes afterwards: 0-7 all whole bytes, 8-11 nothing,
// 12-13 half of them, 14 one byte, 15 one byte more than it holds, which must be refused);
// the rest is the byte stream the peer sent. What the steps leave arrives at the end, the
// peer closes and the program takes everything.
//
// Checked against the stream's own reading (a few lines below, from the message format: a
// 4-byte little-endian length from 0 to the limit, then that many bytes): the bytes taken
// are the payloads of the whole messages before the first length outside 0..limit, in
// order, and nothing else; a connection ends on a lying length exactly when the stream
// holds one after whole messages; the held bytes never pass the limit; at the end nothing
// is left unread in the socket unless the connection ended.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "HostSupport.h"
#include "ZkNetwork.h"

namespace {

using Bytes = std::vector<uint8_t>;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "network receive: %s\n", what);
  std::abort();
}

struct Socket {
  const uint8_t* stream = nullptr;
  size_t size = 0;
  size_t arrived = 0;
  size_t readAt = 0;
  bool peerClosed = false;
  uint64_t receiveCalls = 0;

  static int32_t Receive(void* context, uint64_t, void* buffer, int32_t bytes) {
    Socket* s = static_cast<Socket*>(context);
    s->receiveCalls++;
    if (bytes <= 0) Fail("a receive call asked for no bytes");
    if (s->readAt == s->arrived) return s->peerClosed ? 0 : -1;
    const size_t n = std::min(static_cast<size_t>(bytes), s->arrived - s->readAt);
    std::memcpy(buffer, s->stream + s->readAt, n);
    s->readAt += n;
    return static_cast<int32_t>(n);
  }
  static int32_t Send(void*, uint64_t, const void*, int32_t) { return -1; }
};

// The stream read by the message format alone.
struct Expected {
  Bytes payloads;     // of the whole messages before the first lying length
  bool lie = false;   // a whole header after them gives a length outside 0..limit
};

Expected ReadStream(const uint8_t* p, size_t n, int64_t limit) {
  Expected e;
  size_t at = 0;
  while (n - at >= 4) {
    const int32_t length = static_cast<int32_t>(static_cast<uint32_t>(p[at]) | static_cast<uint32_t>(p[at + 1]) << 8 |
                                                static_cast<uint32_t>(p[at + 2]) << 16 |
                                                static_cast<uint32_t>(p[at + 3]) << 24);
    if (length < 0 || length > limit) {
      e.lie = true;
      break;
    }
    if (n - at - 4 < static_cast<size_t>(length)) break;
    e.payloads.insert(e.payloads.end(), p + at + 4, p + at + 4 + length);
    at += 4 + static_cast<size_t>(length);
  }
  return e;
}

struct Run {
  NetConnection c{};
  Socket socket;
  NetSocketCalls calls{};
  int64_t limit = 0;
  bool ended = false;  // a lying length ended the connection
  Bytes taken;
  const Expected* expected = nullptr;

  void Check() const {
    const RingBuffer& r = c.recvBuffer;
    if (c.recvCompleteBytes < 0 || c.recvCompleteBytes > r.stored) Fail("whole bytes outside the held bytes");
    if (r.stored > limit) Fail("more bytes held than the limit");
    if (taken.size() > expected->payloads.size() ||
        !std::equal(taken.begin(), taken.end(), expected->payloads.begin())) {
      Fail("the bytes taken are not the messages' payloads in order");
    }
  }

  // Read events as Winsock posts them: after each pass another one while the pass called
  // receive and bytes are left in the socket.
  void ReadEvents() {
    for (int round = 0; !ended; round++) {
      if (round > 1000000) Fail("read events without end");
      const uint64_t calls0 = socket.receiveCalls;
      const int32_t result = NetFraming_Receive(&c, &calls, limit);
      if (result == NETFRAME_LIMIT_BROKEN) {
        // The connection ends as one its peer closed: the whole messages before the lying
        // length stay takeable, so it is not failed.
        if (!c.recvEnded || c.errorFlag) Fail("a lying length did not end the connection as a closed one");
        ended = true;
      } else if (result != NETFRAME_OK) {
        Fail("the receive ring could not grow");
      }
      Check();
      if (socket.receiveCalls == calls0 || socket.readAt == socket.arrived) break;
    }
  }

  void Take(int64_t bytes) {
    const int32_t held = c.recvCompleteBytes;
    Bytes out(static_cast<size_t>(bytes) + 1);
    if (bytes > held) {
      if (NetFraming_Take(&c, out.data(), bytes) != -1 || c.recvCompleteBytes != held) {
        Fail("a take of more than the whole bytes was not refused");
      }
      return;
    }
    if (NetFraming_Take(&c, out.data(), bytes) != 0) Fail("a take of whole bytes failed");
    if (c.recvCompleteBytes != held - bytes) Fail("a take left the wrong count");
    taken.insert(taken.end(), out.begin(), out.begin() + bytes);
    Check();
    // RecvNetWorkData: a message that waited for room may fit now (an ended connection is
    // refused before its socket is tried).
    if (!ended && NetFraming_HeaderHeld(&c)) ReadEvents();
  }

  void Act(unsigned action) {
    const int64_t held = c.recvCompleteBytes;
    if (action < 8) {
      Take(held);
    } else if (action < 12) {
      return;
    } else if (action < 14) {
      Take(held / 2);
    } else if (action == 14) {
      if (held > 0) Take(1);
    } else {
      Take(held + 1);
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Run run;
  run.limit = data[0] == 0 ? NETWORK_DEFAULT_RECV_LIMIT : int64_t(data[0]) * data[0];
  const size_t steps = data[1];
  size_t at = 2;
  const size_t stepBytes = std::min(steps * 2, size - at);
  const uint8_t* step = data + at;
  at += stepBytes;
  run.socket.stream = data + at;
  run.socket.size = size - at;
  const Expected expected = ReadStream(run.socket.stream, run.socket.size, run.limit);
  run.expected = &expected;
  run.c.protocolMode = 1;
  run.c.inUse = 1;
  run.c.connected = 1;
  run.c.socket = 7;
  run.calls = NetSocketCalls{&run.socket, Socket::Receive, Socket::Send, nullptr};

  for (size_t k = 0; k + 1 < stepBytes; k += 2) {
    const unsigned v = step[k] | step[k + 1] << 8;
    run.socket.arrived = std::min(run.socket.size, run.socket.arrived + (v & 0xFFF));
    run.ReadEvents();
    run.Act(v >> 12);
  }
  run.socket.arrived = run.socket.size;
  run.socket.peerClosed = true;
  run.ReadEvents();
  // The program takes what is there until nothing is left and no message waits for room.
  for (int round = 0; run.c.recvCompleteBytes > 0 || (!run.ended && NetFraming_HeaderHeld(&run.c)); round++) {
    if (round > 1000000) Fail("takes without end");
    run.Take(run.c.recvCompleteBytes);
  }

  if (run.taken != expected.payloads) Fail("not every whole message before the first lying length was taken");
  if (run.ended != expected.lie) Fail(expected.lie ? "a lying length was not seen" : "an honest stream ended");
  if (!run.ended && run.socket.readAt != run.socket.size) Fail("bytes left unread in the socket");
  if (run.c.recvCompleteBytes != 0) Fail("whole bytes left after the last take");
  if (run.ended) {
    // A connection that ended on a lying length is not read again.
    const uint64_t calls0 = run.socket.receiveCalls;
    if (NetFraming_Receive(&run.c, &run.calls, run.limit) != NETFRAME_OK || run.socket.receiveCalls != calls0) {
      Fail("an ended connection was read again");
    }
  }

  FreeRingBuffer(&run.c.recvBuffer);
  FreeRingBuffer(&run.c.sendBuffer);
  HostLogClear();
  return 0;
}
