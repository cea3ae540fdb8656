// ZkNetworkWin: the Winsock side of the network layer: the network state, the handler of
// socket messages (0x505), accept into network handles, the receive and send passes over
// Winsock, the per-frame pump with its deletion of failed and released connections, the end,
// and the public connection calls. See ZkNetwork.h.
// Depends on: ZkNetwork.cpp (framing passes), ZkHandle (type 10; its lock is the network
// lock, recursive for its owner), ZkRingBuffer, ZkLog, ZkPrint, and ws2_32 and user32
// through the system API table.
//
// Everything runs on the main thread, except public calls from other threads, which the
// network lock holds back. RecvSocket, SendSocket and AcceptNetWork pump the network
// window's messages while they hold the lock, so a socket message can re-enter this file on
// the same thread: a receive (or send) that arrives while another one runs is not served
// then but remembered in its connection and replayed when the running one ends, since
// Winsock reports a socket's next read event only after the program has read from it.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\Windows\\ZkNetworkWin.cpp"

#include <atomic>
#include <cstdarg>
#include <cstring>

#include "Morvane.h"
#include "ZkChar.h"
#include "ZkLog.h"
#include "ZkMemory.h"
#include "ZkNetwork.h"
#include "ZkPrint.h"
#include "ZkSystemApi.h"
#include "ZkWinAPI.h"

NetworkState g_NetworkState;
int32_t g_NetRecvInProgress = 0;
int32_t g_NetSendInProgress = 0;

namespace {

HandleTypeSlot& NetworkSlot() { return g_HandleTypeTable[HANDLETYPE_NETWORK]; }

// The network lock, taken only while handle type 10 is registered (it is the type's lock)
// and left on every way out.
class NetworkLock {
 public:
  NetworkLock() : taken_(NetworkSlot().registered != 0) {
    if (taken_) ZK_ENTER_LOCK(&NetworkSlot().lock);
  }
  ~NetworkLock() { Leave(); }
  void Leave() {
    if (taken_) LeaveTracedLock(&NetworkSlot().lock);
    taken_ = false;
  }
  NetworkLock(const NetworkLock&) = delete;
  NetworkLock& operator=(const NetworkLock&) = delete;

 private:
  bool taken_;
};

NetConnection* LookupConnection(int32_t handle) {
  return reinterpret_cast<NetConnection*>(GetLoadedHandleObject(handle, HANDLETYPE_NETWORK));
}

// Calls `visit` with every live network record, newest first; each node's successor is read
// before the visit, so a visit may delete its own record.
template <typename Visit>
void ForEachConnection(Visit visit) {
  if (!NetworkSlot().registered) return;
  HandleListNode* node = NetworkSlot().listHead.next;
  while (node != nullptr && node != &NetworkSlot().listTail) {
    HandleListNode* next = node->next;
    visit(static_cast<NetConnection*>(node->object));
    node = next;
  }
}

NetConnection* FindConnectionBySocket(uint64_t socket) {
  NetConnection* found = nullptr;
  ForEachConnection([&](NetConnection* c) {
    if (found == nullptr && c->socket == socket) found = c;
  });
  return found;
}

int32_t WinsockReceive(void*, uint64_t socket, void* buffer, int32_t bytes) {
  const int result = g_SystemApi.recv(static_cast<SOCKET>(socket), static_cast<char*>(buffer), bytes, 0);
  return result == SOCKET_ERROR ? -1 : result;
}

int32_t WinsockSend(void*, uint64_t socket, const void* buffer, int32_t bytes) {
  const int result = g_SystemApi.send(static_cast<SOCKET>(socket), static_cast<const char*>(buffer), bytes, 0);
  return result == SOCKET_ERROR ? -1 : result;
}

void PumpBetweenPieces(void*) { ProcessNetworkMessages(0); }

const NetSocketCalls kWinsockCalls = {nullptr, WinsockReceive, WinsockSend, PumpBetweenPieces};

void CloseConnectionSocket(NetConnection* c) {
  if (c->socket != NET_NO_SOCKET && c->socket != 0) g_SystemApi.closesocket(static_cast<SOCKET>(c->socket));
  c->socket = NET_NO_SOCKET;
}

// Replays the read (or write) events that were remembered while another receive (or send)
// ran. A replay can remember further events; a few rounds serve them, and whatever is left
// waits for the next per-frame pump.
void ReplayRememberedEvents(bool write) {
  static int32_t replaying[2] = {0, 0};
  int32_t& active = replaying[write ? 1 : 0];
  if (active) return;
  active = 1;
  for (int round = 0; round < 16; round++) {
    bool any = false;
    ForEachConnection([&](NetConnection* c) {
      int32_t& pending = write ? c->writeEventPending : c->readEventPending;
      if (!pending || c->busy) return;
      pending = 0;
      any = true;
      if (write) {
        SendSocket(c->header.handle);
      } else {
        RecvSocket(c->header.handle);
      }
    });
    if (!any) break;
  }
  active = 0;
}

// The checks shared by RecvSocket and SendSocket after their pump: -1 with the log line for
// a dead or failed connection, 0 for one that is not framed, 1 to go on.
int CheckConnection(const NetConnection* c, const ZkWChar* invalidText, const ZkWChar* errorText) {
  if (c == nullptr || !c->inUse) {
    AppendLogTextUTF16LE(invalidText);
    return -1;
  }
  if (c->errorFlag) {
    AppendLogTextUTF16LE(errorText);
    return -1;
  }
  return c->protocolMode == 1 ? 1 : 0;
}

int ReceiveNow(int netHandle) {
  NetConnection* c = LookupConnection(netHandle);
  const int state = CheckConnection(c, ZK_W("有効なネットワークハンドルではありません in RecvSocket\n"),
                                    ZK_W("このネットワークハンドルにはエラーが発生しています in RecvSocket\n"));
  if (state != 1) return state;
  const int32_t result = NetFraming_Receive(c, &kWinsockCalls, NetworkRecvLimit());
  if (result == NETFRAME_LIMIT_BROKEN) {
    // Nothing more is read from this peer: the connection ends as if the peer had closed it,
    // so that the program can still take the messages that came whole before the bad length
    // (a failed connection would be deleted by the next pump, with them). It stays a handle
    // until the program closes it.
    CloseConnectionSocket(c);
    c->connected = 0;
    c->connectWait = 0;
    c->releaseReady = 0;
  }
  return result == NETFRAME_OK ? 0 : -1;
}

int SendNow(int netHandle) {
  NetConnection* c = LookupConnection(netHandle);
  const int state = CheckConnection(c, ZK_W("有効なネットワークハンドルではありません in SendSocket\n"),
                                    ZK_W("このネットワークハンドルにはエラーが発生しています in SendSocket\n"));
  if (state != 1) return state;
  NetFraming_Send(c, &kWinsockCalls, NetworkRecvLimit());
  return 0;
}

// RecvSocket and SendSocket: refuses a bad or Busy handle, and remembers the event of one
// met while another receive (send) runs; else pumps the network window, runs the pass, and
// replays what was remembered meanwhile.
int ServeConnection(int netHandle, bool write) {
  if (!g_NetworkState.started) return -1;
  EnsureSystemApi();
  NetworkLock lock;
  NetConnection* c = LookupConnection(netHandle);
  if (c == nullptr || c->busy) return -1;
  int32_t& inProgress = write ? g_NetSendInProgress : g_NetRecvInProgress;
  if (inProgress) {
    (write ? c->writeEventPending : c->readEventPending) = 1;
    return -1;
  }
  inProgress = 1;
  ProcessNetworkMessages(0);
  const int result = write ? SendNow(netHandle) : ReceiveNow(netHandle);
  inProgress = 0;
  ReplayRememberedEvents(write);
  return result;
}

// A record a public call may use: a live, framed connection.
NetConnection* LookupUsableConnection(int netHandle) {
  NetConnection* c = LookupConnection(netHandle);
  if (c == nullptr || !c->inUse || c->errorFlag || c->protocolMode != 1) return nullptr;
  return c;
}

}  // namespace

int64_t NetworkRecvLimit() {
  return g_NetworkState.recvLimit > 0 ? g_NetworkState.recvLimit : NETWORK_DEFAULT_RECV_LIMIT;
}

int NetworkErrorLog(const ZkWChar* format, ...) {
  ZkWChar text[512];
  va_list args;
  va_start(args, format);
  const int32_t units =
      CodeStr_FormatEngine(TCF_UTF16LE, 1, CharCode_CharFormat(), TCF_UTF16LE, text, 512, format, args);
  va_end(args);
  if (units < 0) text[0] = 0;
  EnsureSystemApi();
  AppendLogFormatUTF16LE(ZK_W("ネットワークログ。%s[%d]"), text, g_SystemApi.WSAGetLastError());
  return -1;
}

int32_t NetConnection_Release(HandleHeader* record) {
  NetConnection* c = reinterpret_cast<NetConnection*>(record);
  EnsureSystemApi();
  CloseConnectionSocket(c);
  FreeRingBuffer(&c->recvBuffer);
  FreeRingBuffer(&c->sendBuffer);
  return 0;
}

intptr_t HandleSocketMessage(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  (void)window;
  (void)message;
  if (!g_NetworkState.started) return -1;
  NetworkLock lock;
  NetConnection* c = FindConnectionBySocket(static_cast<uint64_t>(wParam));
  if (c == nullptr) {
    lock.Leave();
    AppendLogTextUTF16LE(ZK_W("通信エラー No.1\n"));
    return 0;
  }
  const int32_t event = static_cast<int32_t>(lParam & 0xFFFF);
  const int32_t error = static_cast<int32_t>((lParam >> 16) & 0xFFFF);
  if (c->busy) {
    if (event == NET_EVENT_READ) c->readEventPending = 1;
    if (event == NET_EVENT_WRITE) c->writeEventPending = 1;
    return 1;
  }
  switch (event) {
    case NET_EVENT_READ:
      RecvSocket(c->header.handle);
      return 1;
    case NET_EVENT_WRITE:
      SendSocket(c->header.handle);
      return 1;
    case NET_EVENT_ACCEPT:
      return AcceptNetWork();
    case NET_EVENT_CONNECT:
      if (error == 0) {
        c->connected = 1;
        c->connectWait = 0;
      }
      return 1;
    case NET_EVENT_CLOSE:
      c->connected = 0;
      c->releaseReady = 0;
      return 1;
    default:
      return 1;
  }
}

int AcceptNetWork() {
  if (!g_NetworkState.started) return -1;
  EnsureSystemApi();
  NetworkLock lock;
  ProcessNetworkMessages(0);

  const NetConnection* listener = LookupConnection(g_NetworkState.listenHandle);
  if (listener == nullptr) return -1;
  const int32_t handle = CreateHandle(HANDLETYPE_NETWORK, 0, -1);
  NetConnection* c = handle == -1 ? nullptr : LookupConnection(handle);
  if (c == nullptr) {
    AppendLogTextUTF16LE(ZK_W("accept 用のハンドル作成に失敗しました \n"));
    return -1;
  }
  c->socket = NET_NO_SOCKET;
  c->busy = 0;
  c->reservedAfterBusy = 0;
  c->isIPv6 = listener->isIPv6;
  c->errorFlag = 0;
  c->connectWait = 0;
  c->inUse = 1;
  c->connected = 1;
  c->releaseReady = 0;
  c->reservedAccept0 = 0;
  c->reservedAccept1 = 1;
  c->protocolMode = g_NetworkState.noProtocol == 0 ? 1 : 0;
  c->autoDeleteLost = g_NetworkState.keepLostHandles == 0 ? 1 : 0;
  if (c->protocolMode) {
    SetupRingBuffer(&c->recvBuffer);
    c->recvRemain = 0;
    c->recvMessageSize = 0;
    c->recvCompleteBytes = 0;
    c->recvHeaderBytes = 0;
    c->recvEnded = 0;
    SetupRingBuffer(&c->sendBuffer);
    c->sendRemain = 0;
    c->sendHeaderRemain = 0;
  }

  sockaddr_in6 address6 = {};
  sockaddr_in address4 = {};
  sockaddr* address = c->isIPv6 ? reinterpret_cast<sockaddr*>(&address6) : reinterpret_cast<sockaddr*>(&address4);
  int addressBytes = c->isIPv6 ? int(sizeof address6) : int(sizeof address4);
  const SOCKET accepted = g_SystemApi.accept(static_cast<SOCKET>(listener->socket), address, &addressBytes);
  if (accepted == INVALID_SOCKET) {
    NetworkErrorLog(ZK_W("acceptに失敗しました"));
    DeleteHandle(handle);
    return -1;
  }
  c->socket = static_cast<uint64_t>(accepted);
  if (c->isIPv6) {
    std::memcpy(c->ipv6Address, &address6.sin6_addr, sizeof c->ipv6Address);
    c->port = address6.sin6_port;
  } else {
    std::memcpy(c->ipv4Address, &address4.sin_addr, sizeof c->ipv4Address);
    c->port = address4.sin_port;
  }

  if (g_SystemApi.WSAAsyncSelect(accepted, static_cast<HWND>(g_NetworkState.window), NETWORK_SOCKET_MESSAGE,
                                 FD_READ | FD_WRITE | FD_CLOSE) == SOCKET_ERROR) {
    NetworkErrorLog(ZK_W("WSAAsyncSelectのエラー in AcceptNetWork"));
    DeleteHandle(handle);
    return -1;
  }
  return 1;
}

int RecvSocket(int netHandle) { return ServeConnection(netHandle, false); }

int SendSocket(int netHandle) { return ServeConnection(netHandle, true); }

int ProcessNetworkMessages(int deleteClosed) {
  if (g_NetworkState.window == nullptr || !g_NetworkState.started) return 0;
  EnsureSystemApi();
  NetworkLock lock;
  if (deleteClosed) {
    ForEachConnection([](NetConnection* c) {
      if (!c->inUse) return;
      if (c->errorFlag || (!c->connected && c->releaseReady && c->autoDeleteLost)) DeleteHandle(c->header.handle);
    });
  }
  MSG message;
  while (WinAPI_PeekMessage(&message, static_cast<HWND>(g_NetworkState.window), 0, 0, PM_REMOVE)) {
    g_SystemApi.TranslateMessage(&message);
    g_SystemApi.DispatchMessageW(&message);
  }
  if (deleteClosed && !g_NetRecvInProgress && !g_NetSendInProgress) {
    ReplayRememberedEvents(false);
    ReplayRememberedEvents(true);
  }
  return 0;
}

int TerminateNetworkSystem() {
  if (!g_NetworkState.started) return 0;
  EnsureSystemApi();
  NetworkErrorLog(ZK_W("ネットワーク関連の終了処理を行います \n"));

  if (g_NetworkState.workerThread != nullptr) {
    std::atomic_ref<int32_t>(g_NetworkState.workerStop).store(1);
    while (!std::atomic_ref<int32_t>(g_NetworkState.workerEnded).load()) g_SystemApi.Sleep(1);
    g_SystemApi.CloseHandle(static_cast<HANDLE>(g_NetworkState.workerThread));
    g_NetworkState.workerThread = nullptr;
  }

  UnregisterHandleType(HANDLETYPE_NETWORK);
  for (void*& buffer : g_NetworkState.buffers) {
    if (buffer != nullptr) MemFree(buffer);
    buffer = nullptr;
  }
  if (g_NetworkState.window != nullptr) {
    WinAPI_PostMessage(static_cast<HWND>(g_NetworkState.window), WM_CLOSE, 0, 0);
    if (!g_NetworkState.windowPumpOff) ProcessNetworkMessages(0);
  }

  g_NetworkState = NetworkState{};
  g_SystemApi.WSACleanup();
  NetworkErrorLog(ZK_W("ネットワーク関連の終了処理は完了しました\n"));
  return 0;
}

// --- Public calls -----------------------------------------------------------------------------

int SendNetWorkData(int netHandle, const void* data, int length) {
  if (!g_NetworkState.started || length < 0 || (length > 0 && data == nullptr)) return -1;
  NetworkLock lock;
  NetConnection* c = LookupUsableConnection(netHandle);
  if (c == nullptr || (!c->connected && !c->connectWait)) return -1;
  if (NetFraming_Queue(c, data, length) != 0) return -1;
  SendSocket(netHandle);
  return 0;
}

int GetNetWorkDataLength(int netHandle) {
  if (!g_NetworkState.started) return -1;
  NetworkLock lock;
  const NetConnection* c = LookupUsableConnection(netHandle);
  return c == nullptr ? -1 : c->recvCompleteBytes;
}

int RecvNetWorkData(int netHandle, void* buffer, int length) {
  if (!g_NetworkState.started || length < 0 || (length > 0 && buffer == nullptr)) return -1;
  NetworkLock lock;
  NetConnection* c = LookupUsableConnection(netHandle);
  if (c == nullptr || NetFraming_Take(c, buffer, length) != 0) return -1;
  // A message that waited for room may fit now.
  if (NetFraming_HeaderHeld(c)) RecvSocket(netHandle);
  return 0;
}

int IsNetWorkConnected(int netHandle) {
  if (!g_NetworkState.started) return -1;
  NetworkLock lock;
  const NetConnection* c = LookupConnection(netHandle);
  if (c == nullptr || !c->inUse) return -1;
  return c->connected && !c->errorFlag ? 1 : 0;
}

int CloseNetWork(int netHandle) {
  if (!g_NetworkState.started) return -1;
  NetworkLock lock;
  if (LookupConnection(netHandle) == nullptr) return -1;
  return DeleteHandle(netHandle);
}

int SetNetWorkRecvLimit(int bytes) {
  if (bytes <= 0 || bytes > NETWORK_MAX_RECV_LIMIT) return -1;
  g_NetworkState.recvLimit = bytes;
  return 0;
}
