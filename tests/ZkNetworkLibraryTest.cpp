// The network layer inside the started library: the main window procedure hands socket
// messages to it, PumpMessages serves it every frame, and
// EndLibrary ends it. The network itself is started by the test harness.
#include <gtest/gtest.h>

#include "ZkNetworkHarness.h"

#include <functional>
#include <string>
#include <vector>

#include "Morvane.h"
#include "ZkLogFileSupport.h"
#include "ZkSystemWindow.h"

namespace {

using Bytes = std::vector<uint8_t>;

HWND MainWindow() { return static_cast<HWND>(QueryMainWindow()); }

// Runs frames' message processing until `done` holds (at most ten seconds).
bool PumpFramesUntil(const std::function<bool()>& done) {
  const ULONGLONG end = GetTickCount64() + 10000;
  while (GetTickCount64() < end) {
    if (PumpMessages() != 0) return false;
    if (done()) return true;
    Sleep(1);
  }
  return false;
}

// A plain peer connected to the port and the handle the library accepted for it.
int AcceptPeer(int port, SOCKET* peer) {
  const std::vector<int> before = NetHarness::Handles();
  *peer = NetHarness::PeerConnect(AF_INET, port);
  if (*peer == INVALID_SOCKET) return -1;
  int handle = -1;
  PumpFramesUntil([&] {
    handle = NetHarness::NewHandle(before);
    return handle != -1;
  });
  return handle;
}

TEST(ZkNetworkLibrary, TheLibraryServesAndEndsTheNetwork) {
  DeleteFileW(L"Log.txt");
  ChangeWindowMode(1);
  SetRunInBackground(1);
  ASSERT_EQ(InitLibrary(), 0);
  ASSERT_EQ(NetHarness::Start(), 0);
  int port = 0;
  ASSERT_NE(NetHarness::Listen(AF_INET, &port), -1);

  // Accepting and receiving through the per-frame processing.
  SOCKET peer;
  const int server = AcceptPeer(port, &peer);
  ASSERT_NE(server, -1);
  const Bytes payload = NetHarness::Payload(3000, 1);
  ASSERT_TRUE(NetHarness::PeerSend(peer, NetHarness::Frame(payload)));
  ASSERT_TRUE(PumpFramesUntil([&] { return GetNetWorkDataLength(server) == 3000; }));
  Bytes received(3000);
  ASSERT_EQ(RecvNetWorkData(server, received.data(), 3000), 0);
  EXPECT_EQ(received, payload);
  const Bytes reply = NetHarness::Payload(100, 2);
  ASSERT_EQ(SendNetWorkData(server, reply.data(), 100), 0);
  Bytes echoed(104);
  ASSERT_TRUE(NetHarness::PeerReceive(peer, &echoed));
  EXPECT_EQ(echoed, NetHarness::Frame(reply));

  // The main window procedure hands socket messages on.
  const SOCKET serverSocket = SOCKET(NetHarness::Record(server)->socket);
  EXPECT_EQ(SendMessageW(MainWindow(), NETWORK_SOCKET_MESSAGE, serverSocket, WSAMAKESELECTREPLY(FD_CLOSE, 0)), 1);
  EXPECT_EQ(IsNetWorkConnected(server), 0);
  const size_t logAt = LogFileSize();
  EXPECT_EQ(SendMessageW(MainWindow(), NETWORK_SOCKET_MESSAGE, 0x7777, WSAMAKESELECTREPLY(FD_READ, 0)), 0);
  EXPECT_NE(LogSince(logAt).find(L"通信エラー No.1"), std::wstring::npos);

  // A peer that announces a negative length is disconnected through the per-frame
  // processing; the handle stands as a closed connection until the program closes it.
  SOCKET greedy;
  const int failing = AcceptPeer(port, &greedy);
  ASSERT_NE(failing, -1);
  ASSERT_TRUE(NetHarness::PeerSend(greedy, NetHarness::Header(int32_t(0x80000000u))));
  ASSERT_TRUE(PumpFramesUntil([&] { return IsNetWorkConnected(failing) == 0; }));
  EXPECT_TRUE(NetHarness::PeerSeesClose(greedy));
  closesocket(greedy);
  EXPECT_EQ(GetNetWorkDataLength(failing), 0);
  const Bytes refused = NetHarness::Payload(10, 3);
  EXPECT_EQ(SendNetWorkData(failing, refused.data(), 10), -1);
  EXPECT_EQ(CloseNetWork(failing), 0);
  EXPECT_EQ(IsNetWorkConnected(failing), -1);

  // The end closes the connections that are left and ends the network.
  ASSERT_EQ(EndLibrary(), 0);
  EXPECT_TRUE(NetHarness::PeerSeesClose(peer));
  closesocket(peer);
  EXPECT_EQ(g_NetworkState.started, 0);
  const std::wstring log = Utf16Text(ReadFileBytes(L"Log.txt"));
  const size_t begin = log.find(L"ネットワークログ。ネットワーク関連の終了処理を行います");
  const size_t end = log.find(L"ネットワークログ。ネットワーク関連の終了処理は完了しました");
  EXPECT_NE(begin, std::wstring::npos);
  EXPECT_NE(end, std::wstring::npos);
  EXPECT_LT(begin, end);
}

}  // namespace
