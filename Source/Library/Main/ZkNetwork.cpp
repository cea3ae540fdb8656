// ZkNetwork: the framing passes of protocol-mode connections, over a table of socket calls.
// See ZkNetwork.h. Pure: the Winsock side is in Windows/ZkNetworkWin.cpp.
#include "ZkNetwork.h"

#include <algorithm>
#include <cstring>

#include "ZkLog.h"
#include "ZkMemory.h"

#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkNetwork.cpp"

namespace {

void WrapPositions(RingBuffer* ring) {
  if (ring->readPos == ring->size) ring->readPos = 0;
  if (ring->writePos == ring->size) ring->writePos = 0;
}

// Moves up to `n` bytes between the socket and the ring's storage from `position` on, in two
// calls when they reach the end of the storage. The count moved, or -1 when the first call
// failed; `position` ends past the bytes moved (the start of the storage when exactly the
// first part moved and the second call failed).
template <typename Call>
int64_t MoveThroughRing(RingBuffer* ring, int64_t* position, int64_t n, Call call) {
  const int64_t p = *position;
  if (p + n <= ring->size) {
    const int32_t count = call(ring->buffer + p, static_cast<int32_t>(n));
    if (count < 0) return -1;
    *position = p + count;
    return count;
  }
  const int64_t tail = ring->size - p;
  const int32_t first = call(ring->buffer + p, static_cast<int32_t>(tail));
  if (first < 0) return -1;
  if (first < tail) {
    *position = p + first;
    return first;
  }
  const int32_t second = call(ring->buffer, static_cast<int32_t>(n - tail));
  if (second < 0) {
    *position = 0;
    return first;
  }
  *position = second;
  return first + second;
}

void Pump(const NetSocketCalls* calls) {
  if (calls->pump != nullptr) calls->pump(calls->context);
}

}  // namespace

int32_t NetFraming_Receive(NetConnection* c, const NetSocketCalls* calls, int64_t limit) {
  RingBuffer* ring = &c->recvBuffer;
  // A peer that broke the framing is not read again: whatever it sends after the bad length
  // has no place in the stream.
  if (c->recvEnded) return NETFRAME_OK;
  for (;;) {
    if (c->recvRemain == 0) {
      // The header is taken as its bytes arrive. Peeking until all four are there would
      // leave them in the socket, and Winsock then reports the same read event again and
      // again while the peer holds back the rest.
      while (c->recvHeaderBytes < 4) {
        const int32_t got =
            calls->receive(calls->context, c->socket, c->recvHeader + c->recvHeaderBytes, 4 - c->recvHeaderBytes);
        if (got <= 0) return NETFRAME_OK;
        c->recvHeaderBytes += got;
      }
      int32_t length;
      std::memcpy(&length, c->recvHeader, 4);
      if (length < 0 || length > limit) {
        AppendLogFormatUTF16LE(ZK_W("受信メッセージのサイズが上限を超えているため接続を閉じます(データサイズ %d byte 上限 %lld byte)"),
                               length, static_cast<long long>(limit));
        // The messages that arrived whole before the bad length stay with the owner, who
        // takes them as from a connection the peer closed; the connection fails only for
        // what comes after.
        c->recvHeaderBytes = 0;
        c->recvEnded = 1;
        return NETFRAME_LIMIT_BROKEN;
      }
      // The message waits in the socket until the owner has taken enough bytes; the socket
      // then holds the peer back.
      if (ring->stored + length > limit) return NETFRAME_OK;
      c->recvHeaderBytes = 0;
      c->recvMessageSize = length;
      if (length == 0) return NETFRAME_OK;
      if (ReserveRingBuffer(ring, length) != 0) {
        AppendLogFormatUTF16LE(ZK_W("受信データを保存するリングバッファのリサイズに失敗しました(データサイズ %d byte)"), length);
        c->errorFlag = 1;
        return NETFRAME_RING_FAILED;
      }
      c->recvRemain = length;
    }

    WrapPositions(ring);
    const int64_t count = MoveThroughRing(ring, &ring->writePos, c->recvRemain, [&](uint8_t* at, int32_t bytes) {
      return calls->receive(calls->context, c->socket, at, bytes);
    });
    if (count < 0) return NETFRAME_OK;
    ring->stored += count;
    c->recvRemain -= static_cast<int32_t>(count);
    if (c->recvRemain == 0) c->recvCompleteBytes += c->recvMessageSize;
    Pump(calls);
    if (count == 0 || c->recvRemain != 0) return NETFRAME_OK;
  }
}

int32_t NetFraming_Send(NetConnection* c, const NetSocketCalls* calls, int64_t limit) {
  RingBuffer* ring = &c->sendBuffer;
  if (ring->stored == 0) return NETFRAME_OK;
  for (;;) {
    uint8_t header[4];
    if (c->sendHeaderRemain > 0) {
      // The rest of a header: the length has not changed since it was built.
      std::memcpy(header, &c->sendRemain, 4);
      const int32_t sent = calls->send(calls->context, c->socket, header + 4 - c->sendHeaderRemain, c->sendHeaderRemain);
      if (sent <= 0) return NETFRAME_OK;
      c->sendHeaderRemain -= sent;
      // A short send is tried again: the socket reports its next write event only after a
      // call it refused.
      if (c->sendHeaderRemain > 0) continue;
    } else if (c->sendRemain == 0) {
      // A new message: whatever is queued now, up to the limit.
      c->sendRemain = static_cast<int32_t>(std::min(ring->stored, limit));
      std::memcpy(header, &c->sendRemain, 4);
      const int32_t sent = calls->send(calls->context, c->socket, header, 4);
      if (sent <= 0) {
        c->sendRemain = 0;
        return NETFRAME_OK;
      }
      if (sent < 4) {
        c->sendHeaderRemain = 4 - sent;
        continue;
      }
    }

    WrapPositions(ring);
    const int64_t count = MoveThroughRing(ring, &ring->readPos, c->sendRemain, [&](uint8_t* at, int32_t bytes) {
      return calls->send(calls->context, c->socket, at, bytes);
    });
    if (count < 0) return NETFRAME_OK;
    ring->stored -= count;
    c->sendRemain -= static_cast<int32_t>(count);
    Pump(calls);
    // Go on with the rest of a message the socket took only in part (see above), or with
    // the next message.
    if (count == 0 || (c->sendRemain == 0 && ring->stored == 0)) return NETFRAME_OK;
  }
}

int32_t NetFraming_Queue(NetConnection* c, const void* data, int64_t bytes) {
  RingBuffer* ring = &c->sendBuffer;
  if (bytes < 0) return -1;
  if (bytes == 0) return 0;
  const int64_t held = ring->stored;
  if (ReserveRingBuffer(ring, bytes) != 0) {
    // A failed allocation takes the queued bytes with it: the stream is broken.
    if (ring->buffer == nullptr && held > 0) c->errorFlag = 1;
    return -1;
  }
  WrapPositions(ring);
  const uint8_t* from = static_cast<const uint8_t*>(data);
  const int64_t first = std::min(bytes, ring->size - ring->writePos);
  std::memcpy(ring->buffer + ring->writePos, from, static_cast<size_t>(first));
  if (first < bytes) std::memcpy(ring->buffer, from + first, static_cast<size_t>(bytes - first));
  ring->writePos = first < bytes ? bytes - first : ring->writePos + first;
  ring->stored += bytes;
  return 0;
}

int32_t NetFraming_Take(NetConnection* c, void* destination, int64_t bytes) {
  if (bytes < 0 || bytes > c->recvCompleteBytes) return -1;
  if (bytes == 0) return 0;
  if (ReadRingBuffer(&c->recvBuffer, destination, bytes, 0) != 0) return -1;
  c->recvCompleteBytes -= static_cast<int32_t>(bytes);
  return 0;
}
