// ZkNetworkHarness: test-only start-up, listening and connecting for the network layer, which
// the library itself does not offer. They are made as a start-up of the library would make
// them: Winsock started, handle type 10 registered with the library's release callback, a
// message-only window whose procedure hands message 0x505 to HandleSocketMessage, then the
// started flag; listening and connecting handles as the network layer expects them. Also
// plain blocking sockets as outside peers.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <functional>
#include <vector>

#include "ZkNetwork.h"

namespace NetHarness {

// Starts the network: 0 or -1. `withWorker` also starts a worker thread that ends once it
// sees the stop flag, as the end expects of one.
int Start(bool withWorker = false);
// True once the worker thread has finished its last work.
bool WorkerFinished();
// Listens on the loopback address of `family` (AF_INET or AF_INET6): the listening handle, or
// -1 when that address cannot be bound. *port gets the port.
int Listen(int family, int* port);
// Starts a connect to the loopback port: a handle waiting for its connect event, or -1.
int Connect(int family, int port);
NetConnection* Record(int handle);
// Live network handles, newest first.
std::vector<int> Handles();
// Runs the per-frame network pump (with deletion) until `done` holds or the time is up.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 10000);
// Pumps for a while.
void PumpFor(int milliseconds);
// The handle accepted for a connection made after `before` was taken (Handles()), or -1.
int NewHandle(const std::vector<int>& before, int exclude = -1);
// Connects a library connection to the listening port and waits for both ends: 0 or -1.
int Pair(int family, int port, int* client, int* server);

// Outside peers: plain blocking sockets.
SOCKET PeerConnect(int family, int port);
bool PeerSend(SOCKET s, const std::vector<uint8_t>& bytes);
// Receives exactly bytes.size() bytes; false on close, error or time-out.
bool PeerReceive(SOCKET s, std::vector<uint8_t>* bytes, int timeoutMs = 10000);
// True once the peer's side reads the end of the stream (or a reset) within the time.
bool PeerSeesClose(SOCKET s, int timeoutMs = 10000);
// Connects a peer and waits for the library to accept it: the accepted handle, or -1.
int AcceptPeer(int family, int port, SOCKET* peer);

// A message as it travels: the 4-byte little-endian length and the payload.
std::vector<uint8_t> Frame(const std::vector<uint8_t>& payload);
std::vector<uint8_t> Header(int32_t length);
std::vector<uint8_t> Payload(size_t size, int seed);

}  // namespace NetHarness
