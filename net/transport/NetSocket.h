#pragma once
// Closing a transport socket.

#include "platform/winsock/WinSock.h"

namespace NetSocket {
// Shuts the socket down both ways and closes it; true when the close succeeded.
bool Close(winsock::SOCKET s);
} // namespace NetSocket
