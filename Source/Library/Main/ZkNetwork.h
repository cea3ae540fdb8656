// ZkNetwork: TCP connections whose socket events arrive as window messages, as far as the
// library's end, message processing and window procedure reach them. TODO: least form of
// the network subsystem; the network subsystem replaces this header and ZkNetwork.cpp.
#pragma once

#include <cstdint>

int TerminateNetworkSystem();
// Pumps the network window's messages; `deleteClosed` 1 deletes closed connections.
int ProcessNetworkMessages(int deleteClosed);
// The window procedure's result for a socket event (message 0x505).
intptr_t HandleSocketMessage(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam);
