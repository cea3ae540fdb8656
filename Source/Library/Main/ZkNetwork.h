// ZkNetwork: TCP connections whose socket events arrive as window messages. Every socket of
// a connection is switched to window-message notification (message 0x505 to the network
// window); the handler turns those messages into work: waiting connections are accepted
// into network handles (handle type 10, record NetConnection), received bytes go into the
// connection's receive ring, queued bytes leave from its send ring. In protocol mode (the
// default) the byte stream is cut into messages, each a 4-byte length in the machine's own
// byte order (little-endian) followed by that many bytes; all bytes queued when a message's
// header is built form one message.
//
// Peers are outside input: a length is checked before anything is reserved for it (0 to the
// receive limit), and a connection holds at most the limit in received bytes; a peer that
// announces a length outside that range is disconnected and logged, its connection ending as
// one the peer closed: the whole messages that came before the bad length stay for the
// program to take. A message that does not fit beside the bytes the program has not taken
// yet waits in the socket until it does.
//
// The framing passes (this file's pure half, ZkNetwork.cpp) run over a table of socket
// calls, so that they also run natively against scripted sockets; Windows/ZkNetworkWin.cpp
// holds the network state, the socket-message handler, accept, the per-frame pump, the end
// and the public calls.
// Depends on: ZkHandle (type 10 and its lock), ZkRingBuffer, ZkMemory, ZkLog, and Winsock
// and user32 through the system API table.
// Leaves out: the network start-up, listening and connecting: no call of the library
// starts the network, so in a program every network call reports "not started".
#pragma once

#include "ZkCommon.h"
#include "ZkHandle.h"
#include "ZkRingBuffer.h"

// The window message that carries socket events: wParam the socket, lParam's low 16 bits the
// event, the next 16 bits the error code.
constexpr uint32_t NETWORK_SOCKET_MESSAGE = 0x505;
// Winsock event codes.
constexpr int32_t NET_EVENT_READ = 1;
constexpr int32_t NET_EVENT_WRITE = 2;
constexpr int32_t NET_EVENT_ACCEPT = 8;
constexpr int32_t NET_EVENT_CONNECT = 16;
constexpr int32_t NET_EVENT_CLOSE = 32;
// An unset socket (INVALID_SOCKET).
constexpr uint64_t NET_NO_SOCKET = ~uint64_t(0);

// Received bytes a connection may hold (whole messages not yet taken and the message being
// read) unless the program sets another limit; also the largest message sent.
constexpr int64_t NETWORK_DEFAULT_RECV_LIMIT = int64_t(16) << 20;
// The largest limit a program may set: what a ring buffer can hold.
constexpr int64_t NETWORK_MAX_RECV_LIMIT = RING_BUFFER_MAX_SIZE;

// The record of a network handle.
struct NetConnection {
  HandleHeader header;
  // While set, read and write events are only remembered (readEventPending,
  // writeEventPending) and RecvSocket and SendSocket refuse the handle. Whoever clears it
  // replays the remembered events.
  int32_t busy;
  int32_t reservedAfterBusy;  // cleared by accept, used by nothing here
  int32_t inUse;              // 1 for a live connection
  int32_t isIPv6;
  int32_t errorFlag;    // the connection failed; receive and send refuse it, the pump deletes it
  int32_t connectWait;  // a connect is under way
  int32_t connected;
  // Set by the owner when a closed connection may go: with connected 0 and autoDeleteLost
  // the per-frame pump deletes the handle.
  int32_t releaseReady;
  int32_t reservedAccept0;  // accept sets 0
  int32_t reservedAccept1;  // accept sets 1
  int32_t protocolMode;     // 1: length-framed messages through the rings
  int32_t autoDeleteLost;
  uint64_t socket;  // NET_NO_SOCKET when there is none
  // Payload bytes of the incoming message still to come; 0 means a header comes next.
  int32_t recvRemain;
  RingBuffer recvBuffer;
  int32_t recvMessageSize;    // length of the message being read
  int32_t recvCompleteBytes;  // bytes in recvBuffer that belong to whole messages
  RingBuffer sendBuffer;
  // Payload bytes of the outgoing message still to go; 0 between messages. While its header
  // is partly out this holds the message's whole length, which the header is sent from.
  int32_t sendRemain;
  int32_t sendHeaderRemain;  // unsent bytes of the outgoing header (0 to 3)
  uint8_t ipv4Address[4];    // the peer's address in network order
  uint16_t ipv6Address[8];   // the peer's address, word by word as received
  int32_t port;              // the peer's port in network order
  int32_t readEventPending;
  int32_t writeEventPending;
  // The header of the next incoming message, read as its bytes arrive: recvHeaderBytes of
  // them are in. At 4 the header is whole but its message does not fit beside the bytes
  // held yet; it stays here until the owner has taken enough.
  uint8_t recvHeader[4];
  int32_t recvHeaderBytes;
  // The peer announced a length outside 0..limit: nothing more is read from this
  // connection, while the whole messages before it can still be taken.
  int32_t recvEnded;
};

// The network layer's global state; TerminateNetworkSystem clears all of it.
struct NetworkState {
  int32_t listenHandle;  // the network handle of the listening socket
  int32_t started;
  void* buffers[2];  // freed by the end when set
  void* window;      // the window the sockets' messages go to (HWND); null when none
  int32_t noProtocol;       // setting: later accepted connections are plain byte streams
  int32_t keepLostHandles;  // setting: the pump keeps closed connections' handles
  int32_t windowPumpOff;    // the end closes the network window without pumping it
  // The network's worker thread (a HANDLE) and its flags, polled with 1 ms sleeps; read and
  // written atomically.
  void* workerThread;
  int32_t workerEnded;
  int32_t workerStop;
  // Setting: received bytes one connection may hold, and the largest message sent;
  // 0 means NETWORK_DEFAULT_RECV_LIMIT.
  int64_t recvLimit;
};

extern NetworkState g_NetworkState;
// Set while RecvSocket or SendSocket runs, for any handle.
extern int32_t g_NetRecvInProgress;
extern int32_t g_NetSendInProgress;

// --- Entry points of the system layer --------------------------------------------------------

// The window procedure's result for message 0x505: 0 when the socket belongs to no network
// handle, the result of AcceptNetWork for an accept event, 1 otherwise; -1 while the network
// has not been started.
intptr_t HandleSocketMessage(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Pumps the network window's messages; `deleteClosed` 1 first deletes failed connections and
// closed ones the owner has released, and replays events that arrived while their connection
// was being served. 0.
int ProcessNetworkMessages(int deleteClosed);
// Deletes every network handle, closes the network window, clears the state and ends Winsock.
// 0.
int TerminateNetworkSystem();

// --- The socket-event work ----------------------------------------------------------------------

// Accepts a waiting connection of the listening handle into a new network handle: 1, or -1.
int AcceptNetWork();
// Reads what has arrived for one connection: 0 when it ran (also when nothing could be read),
// -1 when it refused or failed. A call refused because another receive runs on this thread
// is remembered and replayed once that receive ends.
int RecvSocket(int netHandle);
// Writes queued bytes of one connection: 0 or -1, as RecvSocket.
int SendSocket(int netHandle);
// Logs "ネットワークログ。<text>[<socket error code>]" with the formatted UTF-16 text. -1.
int NetworkErrorLog(const ZkWChar* format, ...);
// The delete callback handle type 10 is registered with: closes the connection's socket and
// frees its rings. 0.
int32_t NetConnection_Release(HandleHeader* record);
// The limit in force (the setting, or the default).
int64_t NetworkRecvLimit();

// --- Framing passes (pure) ----------------------------------------------------------------------

// The socket calls of a framing pass.
struct NetSocketCalls {
  void* context;
  // Bytes received (0 once the peer has closed), or -1 when the call failed (nothing
  // waiting included).
  int32_t (*receive)(void* context, uint64_t socket, void* buffer, int32_t bytes);
  // Bytes the socket took, or -1 when the call failed (a full socket included).
  int32_t (*send)(void* context, uint64_t socket, const void* buffer, int32_t bytes);
  // Runs after every piece of payload moved (the network window's messages are pumped
  // there); may be null.
  void (*pump)(void* context);
};

enum NetFramingResult : int32_t {
  NETFRAME_OK = 0,
  NETFRAME_RING_FAILED = -1,   // the receive ring could not grow (logged, errorFlag set)
  // The peer announced a length outside 0..limit (logged, recvEnded set; the whole messages
  // before it stay takeable).
  NETFRAME_LIMIT_BROKEN = -2,
};

// Reads messages of a protocol-mode connection into its receive ring until the socket has
// nothing more, a message is partly in, an empty message was read, the next message has to
// wait for room, or the peer broke the framing (nothing is read once recvEnded is set).
int32_t NetFraming_Receive(NetConnection* connection, const NetSocketCalls* calls, int64_t limit);
// Sends the queued bytes as messages of at most `limit` bytes until the queue is empty or a
// send call fails (a full socket then reports the next write event).
int32_t NetFraming_Send(NetConnection* connection, const NetSocketCalls* calls, int64_t limit);
// Appends bytes to the send ring: 0, or -1 when the ring cannot hold them (when its storage
// was lost with queued bytes in it, errorFlag is set).
int32_t NetFraming_Queue(NetConnection* connection, const void* data, int64_t bytes);
// Takes `bytes` bytes of whole messages out of the receive ring: 0, or -1 (nothing taken)
// when fewer are held.
int32_t NetFraming_Take(NetConnection* connection, void* destination, int64_t bytes);
// 1 while a whole header waits for room in the receive ring.
inline int32_t NetFraming_HeaderHeld(const NetConnection* connection) { return connection->recvHeaderBytes == 4; }
