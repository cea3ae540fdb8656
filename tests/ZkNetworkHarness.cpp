// ZkNetworkHarness: see ZkNetworkHarness.h.
#include "ZkNetworkHarness.h"

#include <atomic>
#include <cstring>

#include "Morvane.h"
#include "ZkHandle.h"
#include "ZkMemory.h"

namespace NetHarness {
namespace {

// Brings up the network layer on the loopback address and supplies both kinds of ends: library
// connections held as handles, whose sockets report events to a message-only window, and plain
// blocking sockets. Start must succeed before Listen or Connect, because both tie their socket to
// the window kept in g_NetworkState. Socket events take effect only while messages are pumped, so
// waits on library state go through PumpUntil. Pair and AcceptPeer recognise the accepted end by
// comparing handle lists from before and after the connect.
constexpr wchar_t kWindowClass[] = L"ZkNetworkHarnessWindow";

LRESULT CALLBACK NetworkWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == NETWORK_SOCKET_MESSAGE) return HandleSocketMessage(window, message, wParam, lParam);
  // Creation messages must reach the default procedure too: a 0 for WM_NCCREATE would make
  // CreateWindowExW fail.
  return DefWindowProcW(window, message, wParam, lParam);
}

std::atomic<bool> g_workerFinished{false};

DWORD WINAPI Worker(void*) {
  while (!std::atomic_ref<int32_t>(g_NetworkState.workerStop).load()) Sleep(1);
  Sleep(20);  // some last work after the stop flag
  // Set before workerEnded, so whoever sees workerEnded at 1 also finds WorkerFinished() true.
  g_workerFinished = true;
  std::atomic_ref<int32_t>(g_NetworkState.workerEnded).store(1);
  return 0;
}

int LoopbackAddress(int family, int port, sockaddr_storage* address) {
  std::memset(address, 0, sizeof *address);
  if (family == AF_INET6) {
    sockaddr_in6* a = reinterpret_cast<sockaddr_in6*>(address);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    a->sin6_port = htons(u_short(port));
    // The length is that of the family's own structure, not of sockaddr_storage; bind and connect
    // receive it as it is.
    return int(sizeof *a);
  }
  sockaddr_in* a = reinterpret_cast<sockaddr_in*>(address);
  a->sin_family = AF_INET;
  a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a->sin_port = htons(u_short(port));
  return int(sizeof *a);
}

// A network handle in use for the socket (closed when no handle can be made), or -1.
int NewRecord(SOCKET s, int family) {
  const int handle = CreateHandle(HANDLETYPE_NETWORK, 0, -1);
  NetConnection* c = Record(handle);
  // Failure shows in the record lookup. The socket belongs to this function from the call on, so
  // callers never close it themselves: after -1 it is already closed, and later failures go
  // through DeleteHandle.
  if (c == nullptr) {
    closesocket(s);
    return -1;
  }
  c->inUse = 1;
  c->isIPv6 = family == AF_INET6;
  c->socket = s;
  return handle;
}

}  // namespace

int Start(bool withWorker) {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return -1;
  if (RegisterHandleType(HANDLETYPE_NETWORK, sizeof(NetConnection), 8192, nullptr, NetConnection_Release,
                         L"NetWork") != 0) {
    return -1;
  }
  // The class outlives each window, and registering the same name twice in a process fails, so
  // repeated starts skip this step.
  static bool classRegistered = false;
  if (!classRegistered) {
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = NetworkWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kWindowClass;
    if (RegisterClassExW(&windowClass) == 0) return -1;
    classRegistered = true;
  }
  // The window belongs to the calling thread, so that same thread must pump its messages.
  HWND window = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) return -1;
  g_NetworkState.window = window;
  g_NetworkState.buffers[0] = MemAlloc(4096, __FILE__, __LINE__);
  g_NetworkState.buffers[1] = MemAlloc(4096, __FILE__, __LINE__);
  if (withWorker) {
    // Cleared before the thread exists; otherwise a value left by an earlier worker could be taken
    // for this one's.
    g_workerFinished = false;
    g_NetworkState.workerThread = CreateThread(nullptr, 0, Worker, nullptr, 0, nullptr);
    if (g_NetworkState.workerThread == nullptr) return -1;
  }
  g_NetworkState.started = 1;
  return 0;
}

bool WorkerFinished() { return g_workerFinished; }

int Listen(int family, int* port) {
  SOCKET s = socket(family, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return -1;
  sockaddr_storage address;
  // Port 0 lets bind pick a free port, which getsockname then writes back into the same address.
  int length = LoopbackAddress(family, 0, &address);
  if (bind(s, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(s, SOMAXCONN) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    closesocket(s);
    return -1;
  }
  *port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                   : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  const int handle = NewRecord(s, family);
  if (handle == -1) return -1;
  if (WSAAsyncSelect(s, static_cast<HWND>(g_NetworkState.window), NETWORK_SOCKET_MESSAGE, FD_ACCEPT) != 0) {
    DeleteHandle(handle);
    return -1;
  }
  // NewHandle skips this handle. A second Listen replaces it, so a test that uses two listeners
  // must restore the first.
  g_NetworkState.listenHandle = handle;
  return handle;
}

int Connect(int family, int port) {
  SOCKET s = socket(family, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return -1;
  const int handle = NewRecord(s, family);
  if (handle == -1) return -1;
  NetConnection* c = Record(handle);
  c->connectWait = 1;
  // Both settings are stored inverted: noProtocol 0 gives protocolMode 1, and nonzero gives 0.
  c->protocolMode = g_NetworkState.noProtocol == 0 ? 1 : 0;
  c->autoDeleteLost = g_NetworkState.keepLostHandles == 0 ? 1 : 0;
  // This also makes the socket non-blocking, so it comes before connect: the outcome then arrives
  // as an FD_CONNECT message.
  if (WSAAsyncSelect(s, static_cast<HWND>(g_NetworkState.window), NETWORK_SOCKET_MESSAGE,
                     FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE) != 0) {
    DeleteHandle(handle);
    return -1;
  }
  sockaddr_storage address;
  const int length = LoopbackAddress(family, port, &address);
  // WSAEWOULDBLOCK only means that the connect is under way.
  if (connect(s, reinterpret_cast<sockaddr*>(&address), length) != 0 && WSAGetLastError() != WSAEWOULDBLOCK) {
    DeleteHandle(handle);
    return -1;
  }
  return handle;
}

// Look the record up again after pumping with deletion, which may have removed the handle.
NetConnection* Record(int handle) {
  return reinterpret_cast<NetConnection*>(GetHandleObjectOfType(handle, HANDLETYPE_NETWORK));
}

std::vector<int> Handles() {
  std::vector<int> handles;
  const HandleTypeSlot& slot = g_HandleTypeTable[HANDLETYPE_NETWORK];
  if (!slot.registered) return handles;
  // The head and tail are sentinels inside the slot and carry no handle of their own.
  for (const HandleListNode* node = slot.listHead.next; node != &slot.listTail; node = node->next) {
    handles.push_back(node->handle);
  }
  return handles;
}

bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
  const ULONGLONG end = GetTickCount64() + ULONGLONG(timeoutMs);
  for (;;) {
    ProcessNetworkMessages(1);
    // Tested after each pump and before the deadline, so even a zero time-out gets one full round.
    if (done()) return true;
    if (GetTickCount64() > end) return false;
    Sleep(1);
  }
}

void PumpFor(int milliseconds) {
  PumpUntil([] { return false; }, milliseconds);
}

int NewHandle(const std::vector<int>& before, int exclude) {
  for (int h : Handles()) {
    // With `before` {5}, `exclude` 7 and live handles 9, 7, 5, the result is 9.
    bool known = h == exclude || h == g_NetworkState.listenHandle;
    for (int b : before) known = known || b == h;
    if (!known) return h;
  }
  return -1;
}

int Pair(int family, int port, int* client, int* server) {
  const std::vector<int> before = Handles();
  *client = Connect(family, port);
  if (*client == -1) return -1;
  *server = -1;
  // The accept and the client's connect event may come in either order, so the server handle is
  // kept once found while the wait goes on.
  const bool done = PumpUntil([&] {
    if (*server == -1) *server = NewHandle(before, *client);
    return *server != -1 && IsNetWorkConnected(*client) == 1;
  });
  return done ? 0 : -1;
}

SOCKET PeerConnect(int family, int port) {
  SOCKET s = socket(family, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return s;
  sockaddr_storage address;
  const int length = LoopbackAddress(family, port, &address);
  // The blocking connect returns without any pumping, since the system completes it from the
  // listen backlog.
  if (connect(s, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  BOOL noDelay = TRUE;
  // Without this, small sends could be held back and merged, and tests that send in pieces rely on
  // them leaving promptly.
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
  return s;
}

bool PeerSend(SOCKET s, const std::vector<uint8_t>& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    const int n = send(s, reinterpret_cast<const char*>(bytes.data() + at), int(bytes.size() - at), 0);
    if (n <= 0) return false;
    at += size_t(n);
  }
  return true;
}

bool PeerReceive(SOCKET s, std::vector<uint8_t>* bytes, int timeoutMs) {
  DWORD timeout = DWORD(timeoutMs);
  // The time-out applies to each recv, so data arriving in several parts can take longer in total.
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
  size_t at = 0;
  while (at < bytes->size()) {
    const int n = recv(s, reinterpret_cast<char*>(bytes->data() + at), int(bytes->size() - at), 0);
    if (n <= 0) return false;
    at += size_t(n);
  }
  return true;
}

bool PeerSeesClose(SOCKET s, int timeoutMs) {
  DWORD timeout = DWORD(timeoutMs);
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
  char byte;
  for (;;) {
    const int n = recv(s, &byte, 1, 0);
    if (n == 0) return true;
    // Data still unread is discarded first. An error other than a time-out, such as a reset,
    // counts as closed.
    if (n < 0) return WSAGetLastError() != WSAETIMEDOUT;
  }
}

int AcceptPeer(int family, int port, SOCKET* peer) {
  const std::vector<int> before = Handles();
  *peer = PeerConnect(family, port);
  if (*peer == INVALID_SOCKET) return -1;
  int handle = -1;
  // The result is dropped because handle stays -1 on time-out; the peer socket is still open then
  // and the caller's to close.
  PumpUntil([&] {
    handle = NewHandle(before);
    return handle != -1;
  });
  return handle;
}

std::vector<uint8_t> Header(int32_t length) {
  std::vector<uint8_t> h(4);
  // Negative lengths pass through unchanged: -5 becomes FB FF FF FF.
  std::memcpy(h.data(), &length, 4);
  return h;
}

std::vector<uint8_t> Frame(const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> f(4 + payload.size());
  const int32_t length = int32_t(payload.size());
  std::memcpy(f.data(), &length, 4);
  // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
  if (!payload.empty()) std::memcpy(f.data() + 4, payload.data(), payload.size());
  return f;
}

std::vector<uint8_t> Payload(size_t size, int seed) {
  std::vector<uint8_t> b(size);
  uint32_t x = uint32_t(seed) * 2654435761u + 1;
  for (size_t i = 0; i < size; i++) {
    x = x * 1103515245u + 12345u;
    // The low bits of such a generator repeat quickly, so a higher byte is taken. Seed 0 starts x
    // at 1, the first step gives 0x41C67EA6, and the first byte is 0xC6. Equal seeds give equal
    // bytes.
    b[i] = uint8_t(x >> 16);
  }
  return b;
}

}  // namespace NetHarness
