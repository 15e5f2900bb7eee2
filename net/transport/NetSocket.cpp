/*
 * Closes the socket even when the shutdown fails, as on an unconnected listener.
 */
#include "net/transport/NetSocket.h"

bool NetSocket::Close(winsock::SOCKET s) {
    winsock::shutdown(s, winsock::SD_BOTH);
    return winsock::closesocket(s) == 0;
}
