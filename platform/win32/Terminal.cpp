/*
 * Reads standard input in two steps, a poll that bounds the wait and then one read, and fills
 * closed standard descriptors with the null device.
 */
#include "platform/win32/Terminal.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace win32 {

TerminalRead ReadStandardInput(char* buffer, std::size_t capacity, int milliseconds, std::size_t& outCount) {
    outCount = 0;
    pollfd input{STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&input, 1, milliseconds);
    if (ready < 0 && errno == EINTR) {
        return TERMINAL_TIMEOUT;
    }
    if (ready < 0 || (ready > 0 && (input.revents & POLLNVAL) != 0)) {
        return TERMINAL_END;
    }
    if (ready == 0) {
        return TERMINAL_TIMEOUT;
    }
    const ssize_t count = ::read(STDIN_FILENO, buffer, capacity);
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) {
        return TERMINAL_TIMEOUT;
    }
    // A read of 0 bytes is the end of input, such as a closed pipe whose data has been drained.
    if (count <= 0) {
        return TERMINAL_END;
    }
    outCount = static_cast<std::size_t>(count);
    return TERMINAL_DATA;
}

void KeepStandardStreamsOpen() {
    // open returns the lowest free number, so going upwards gives each closed stream its own
    // number.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1) {
            ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        }
    }
}

} // namespace win32
