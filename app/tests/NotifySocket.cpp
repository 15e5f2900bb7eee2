/*
 * Gathers what a service sends to a Unix datagram socket: the constructor binds the path, Messages
 * drains the queue into `all`, which keeps growing between calls, and the destructor closes the
 * descriptor.
 */
#include "app/tests/NotifySocket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

NotifySocket::NotifySocket(const std::string& socketPath) : path(socketPath) {
    fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy stops one byte short of the array, so the zeroed last byte still ends the path.
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
}

NotifySocket::~NotifySocket() {
    ::close(fd);
}

std::string NotifySocket::Messages() {
    char buffer[512];
    for (;;) {
        // One recv takes one datagram; MSG_DONTWAIT makes an empty queue return -1, which ends the
        // loop.
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (n <= 0) {
            return all;
        }
        all.append(buffer, static_cast<std::size_t>(n));
        all += '|';
    }
}

std::vector<std::pair<std::string, std::string>> ServiceManagerEnvironment(const std::string& invocation,
                                                                           const std::string& notifyPath,
                                                                           const std::string& statePath) {
    return {{"INVOCATION_ID", invocation}, {"NOTIFY_SOCKET", notifyPath}, {"KX_SERVICE_STATE", statePath}};
}
