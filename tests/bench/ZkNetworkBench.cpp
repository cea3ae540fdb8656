// A benchmark program, not a test: MB/s of framed 4 KB messages over loopback between two
// library connections (queued with SendNetWorkData, served by the per-frame network pump on
// one thread, taken with RecvNetWorkData), beside a plain blocking Winsock loop on the same
// wire format (a sending thread, a receiving loop). Rounds of the three alternate:
// - library, 4 KB on the wire: the next message is queued once the last one has gone out,
//   so every message travels as its own 4 KB frame;
// - library, queued ahead: 4 KB messages are queued up to 256 KB ahead of the socket; bytes
//   queued while a message is going out travel together as the next frame;
// - the plain loop: a 4-byte header and a 4 KB payload per message.
//   ZkNetworkBench [megabytes per round (default 64)] [rounds (default 5)]
#include "ZkNetworkHarness.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "Morvane.h"

namespace {

constexpr int kMessage = 4096;
// Bytes the queued-ahead rounds keep queued ahead of the socket.
constexpr int64_t kQueueAhead = 256 * 1024;

double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// `queueAhead` 0 queues a message only when the send ring is empty.
double LibraryRound(int client, int server, int64_t total, int64_t queueAhead) {
  const std::vector<uint8_t> message = NetHarness::Payload(kMessage, 1);
  std::vector<uint8_t> sink(static_cast<size_t>(NETWORK_DEFAULT_RECV_LIMIT));
  int64_t sent = 0, received = 0;
  const double start = Seconds();
  while (received < total) {
    for (;;) {
      const int64_t queued = NetHarness::Record(client)->sendBuffer.stored;
      if (sent >= total || (queueAhead == 0 ? queued > 0 : queued >= queueAhead)) break;
      if (SendNetWorkData(client, message.data(), kMessage) != 0) return -1;
      sent += kMessage;
    }
    ProcessNetworkMessages(1);
    const int ready = GetNetWorkDataLength(server);
    if (ready > 0) {
      if (RecvNetWorkData(server, sink.data(), ready) != 0) return -1;
      received += ready;
    }
  }
  return double(total) / (Seconds() - start) / 1e6;
}

bool ReceiveExactly(SOCKET s, uint8_t* into, int bytes) {
  while (bytes > 0) {
    const int n = recv(s, reinterpret_cast<char*>(into), bytes, 0);
    if (n <= 0) return false;
    into += n;
    bytes -= n;
  }
  return true;
}

bool SendExactly(SOCKET s, const uint8_t* from, int bytes) {
  while (bytes > 0) {
    const int n = send(s, reinterpret_cast<const char*>(from), bytes, 0);
    if (n <= 0) return false;
    from += n;
    bytes -= n;
  }
  return true;
}

double PlainRound(int64_t total) {
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  bind(listener, reinterpret_cast<sockaddr*>(&address), length);
  listen(listener, 1);
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  SOCKET out = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  connect(out, reinterpret_cast<sockaddr*>(&address), length);
  SOCKET in = accept(listener, nullptr, nullptr);
  closesocket(listener);

  const std::vector<uint8_t> message = NetHarness::Payload(kMessage, 1);
  const int64_t count = total / kMessage;
  const double start = Seconds();
  std::thread sender([&] {
    const int32_t header = kMessage;
    for (int64_t i = 0; i < count; i++) {
      if (!SendExactly(out, reinterpret_cast<const uint8_t*>(&header), 4)) break;
      if (!SendExactly(out, message.data(), kMessage)) break;
    }
  });
  std::vector<uint8_t> payload(kMessage);
  int64_t received = 0;
  for (int64_t i = 0; i < count; i++) {
    int32_t header = 0;
    if (!ReceiveExactly(in, reinterpret_cast<uint8_t*>(&header), 4) || header != kMessage) break;
    if (!ReceiveExactly(in, payload.data(), header)) break;
    received += header;
  }
  const double seconds = Seconds() - start;
  sender.join();
  closesocket(out);
  closesocket(in);
  return received == count * kMessage ? double(received) / seconds / 1e6 : -1;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t megabytes = argc > 1 ? std::atoll(argv[1]) : 64;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const int64_t total = megabytes * 1024 * 1024;
  if (NetHarness::Start() != 0) return 1;
  int port = 0;
  if (NetHarness::Listen(AF_INET, &port) == -1) return 1;
  int client = -1, server = -1;
  if (NetHarness::Pair(AF_INET, port, &client, &server) != 0) return 1;

  std::vector<double> single, ahead, plain;
  for (int r = 0; r < rounds; r++) {
    single.push_back(LibraryRound(client, server, total, 0));
    ahead.push_back(LibraryRound(client, server, total, kQueueAhead));
    plain.push_back(PlainRound(total));
    std::printf("round %d: library 4 KB frames %.1f MB/s, library queued ahead %.1f MB/s, plain loop %.1f MB/s\n",
                r + 1, single.back(), ahead.back(), plain.back());
    std::fflush(stdout);
  }
  const double s = Median(single), a = Median(ahead), p = Median(plain);
  std::printf("framed %d-byte messages over loopback, %lld MB per round, median of %d rounds:\n", kMessage,
              static_cast<long long>(megabytes), rounds);
  std::printf("  library connections, 4 KB on the wire (one thread): %8.1f MB/s  (%.2f x plain)\n", s, s / p);
  std::printf("  library connections, queued ahead (one thread):     %8.1f MB/s  (%.2f x plain)\n", a, a / p);
  std::printf("  plain blocking Winsock send/recv (two threads):     %8.1f MB/s\n", p);
  TerminateNetworkSystem();
  return 0;
}
