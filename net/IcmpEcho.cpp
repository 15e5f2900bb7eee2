/*
 * Measures the round trip to an IPv4 host by sending one ICMP echo request on a raw socket and
 * waiting for one datagram in return. IcmpEcho resolves the host and owns the socket, while
 * IcmpEchoOn builds, sends and times the request and IcmpIsEchoReply checks what came back. Both
 * need the one-time start-up first, as it opens Winsock and reads the counter frequency that the
 * time is divided by. Failures go through the thread's last error and a return of 0.
 */
#include "net/IcmpEcho.h"

#include "platform/win32/Files.h"
#include "platform/win32/Process.h"
#include "platform/win32/Time.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace {

constexpr int ERROR_NO_BUFFER = 10055;
constexpr int ERROR_TIMED_OUT = 10060;
constexpr int ERROR_UNEXPECTED = 59;
constexpr unsigned MIN_DATA = 8;
constexpr unsigned MAX_DATA = 1024;
constexpr int REPLY_SIZE = 1024;
// Eight bytes of ICMP header plus the 4-byte tick count; the caller's data size comes on top, so
// 32 bytes of data make a request of 44.
constexpr std::size_t REQUEST_HEADER = 12;
constexpr std::uint8_t FILLER = 0x45;

// The lock guards the one attempt: done says it was made, started that it succeeded. The frequency
// does not change afterwards.
struct StartUp {
    std::mutex lock;
    bool done = false;
    bool started = false;
    std::int64_t frequency = 0;
};

StartUp& IcmpEchoState() {
    static StartUp state;
    return state;
}

// Windows Sockets 2.2 and the counter frequency, once per process.
bool StartOnce() {
    StartUp& state = IcmpEchoState();
    std::lock_guard<std::mutex> guard(state.lock);
    // Marked done before the attempt, so a failed start-up is not tried again and later calls get
    // false.
    if (!state.done) {
        state.done = true;
        winsock::WSADATA data;
        const int error = winsock::WSAStartup(winsock::MAKEWORD(2, 2), &data);
        win32::LARGE_INTEGER frequency{};
        state.started = error == 0 && win32::QueryPerformanceFrequency(&frequency) != 0;
        state.frequency = frequency.QuadPart;
        if (error != 0) {
            win32::SetLastError(static_cast<win32::DWORD>(error));
        }
    }
    // A frequency of 0 is refused here because the round trip is divided by it.
    return state.started && state.frequency > 0;
}

std::int64_t Stamp() {
    win32::LARGE_INTEGER now{};
    win32::QueryPerformanceCounter(&now);
    return now.QuadPart;
}

// Returns the 0 that means failure, so a caller can set the error and leave in one statement.
int Fail(int error) {
    win32::SetLastError(static_cast<win32::DWORD>(error));
    return 0;
}

} // namespace

// Pairs of bytes are read low byte first, so the result can be copied into the packet as it lies.
// The bytes 08 00 00 00 sum to 0x0008 and give 0xFFF7, stored as F7 FF.
std::uint16_t IcmpChecksum(const void* bytes, std::size_t length) {
    const auto* data = static_cast<const std::uint8_t*>(bytes);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < length; i += 2) {
        sum += static_cast<std::uint32_t>(data[i]) | (static_cast<std::uint32_t>(data[i + 1]) << 8);
    }
    if ((length & 1) != 0) {
        sum += data[length - 1];
    }
    // Adds the carries back into the low 16 bits. One round may carry again: 0x1FFFF becomes
    // 0x10000 and then 1, hence the loop.
    while ((sum >> 16) != 0) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<std::uint16_t>(~sum);
}

std::uint16_t IcmpIdentifier() {
    return static_cast<std::uint16_t>(win32::GetCurrentProcessId() & 0xFFFF);
}

bool IcmpIsEchoReply(const std::uint8_t* datagram, std::size_t length, std::uint16_t identifier) {
    if (datagram == nullptr || length < 1) {
        return false;
    }
    // The low four bits of the first byte give the IPv4 header's length in 32-bit words: 0x45
    // means 5 words, 20 bytes, so at least 28 bytes are needed to reach past the ICMP header.
    const std::size_t header = static_cast<std::size_t>(datagram[0] & 0x0F) * 4;
    if (length < header + 8) {
        return false;
    }
    std::uint16_t id = 0;
    std::memcpy(&id, datagram + header + 4, sizeof id);
    // Type 0 is an echo reply. The identifier was copied into the request in memory order and is
    // read back the same way, so no byte swap is needed.
    return datagram[header] == 0 && id == identifier;
}

int IcmpEchoOn(winsock::SOCKET s, const winsock::sockaddr_in& to, IcmpEchoResult& result,
               unsigned timeoutMilliseconds, unsigned dataSize) {
    if (dataSize < MIN_DATA || dataSize > MAX_DATA) {
        return Fail(ERROR_NO_BUFFER);
    }
    if (!StartOnce()) {
        return 0;
    }
    std::vector<std::uint8_t> request(REQUEST_HEADER + dataSize, FILLER);
    // Type 8 is an echo request. The checksum field must be zero while the sum is taken and is
    // filled in afterwards.
    request[0] = 8;
    request[1] = 0;
    request[2] = 0;
    request[3] = 0;
    const std::uint16_t identifier = IcmpIdentifier();
    std::memcpy(&request[4], &identifier, sizeof identifier);
    request[6] = 0;
    request[7] = 0;
    const std::uint32_t ticks = win32::GetTickCount();
    std::memcpy(&request[8], &ticks, sizeof ticks);
    const std::uint16_t checksum = IcmpChecksum(request.data(), request.size());
    std::memcpy(&request[2], &checksum, sizeof checksum);

    const std::int64_t sent = Stamp();
    if (winsock::sendto(s, reinterpret_cast<const char*>(request.data()), static_cast<int>(request.size()), 0,
                        reinterpret_cast<const winsock::sockaddr*>(&to),
                        sizeof to) == winsock::SOCKET_ERROR) {
        return Fail(winsock::WSAGetLastError());
    }
    winsock::fd_set ready;
    winsock::FD_ZERO(&ready);
    winsock::FD_SET(s, &ready);
    // Splits the milliseconds: 2500 becomes 2 seconds and 500000 microseconds.
    const winsock::timeval wait{static_cast<long>(timeoutMilliseconds / 1000),
                                static_cast<long>((timeoutMilliseconds % 1000) * 1000)};
    // Winsock ignores the first argument, which other platforms need as the highest descriptor
    // plus one.
    const int waited = winsock::select(0, &ready, nullptr, nullptr, &wait);
    if (waited == winsock::SOCKET_ERROR) {
        return Fail(winsock::WSAGetLastError());
    }
    if (waited == 0) {
        return Fail(ERROR_TIMED_OUT);
    }
    std::uint8_t reply[REPLY_SIZE];
    winsock::sockaddr_in from{};
    int fromLength = sizeof from;
    const int got = winsock::recvfrom(s, reinterpret_cast<char*>(reply), sizeof reply, 0,
                                      reinterpret_cast<winsock::sockaddr*>(&from), &fromLength);
    const std::int64_t received = Stamp();
    if (got == winsock::SOCKET_ERROR) {
        return Fail(winsock::WSAGetLastError());
    }
    if (!IcmpIsEchoReply(reply, static_cast<std::size_t>(got), identifier)) {
        return Fail(ERROR_UNEXPECTED);
    }
    result.address = from.sin_addr.s_addr;
    // Multiplying first keeps the milliseconds: at 10,000,000 counts a second, 123456 counts give
    // 12, the fraction cut off.
    result.roundTrip = static_cast<std::uint32_t>((received - sent) * 1000 / IcmpEchoState().frequency);
    return 1;
}

int IcmpEcho(const WString& host, IcmpEchoResult& result, int count, unsigned timeoutMilliseconds,
             unsigned dataSize) {
    (void)count;
    // Checked here as well as in IcmpEchoOn, so that a bad size fails before the name lookup and
    // the socket.
    if (dataSize < MIN_DATA || dataSize > MAX_DATA) {
        return Fail(ERROR_NO_BUFFER);
    }
    if (!StartOnce()) {
        return 0;
    }
    const std::string name = ToNarrow(host);
    winsock::sockaddr_in to{};
    to.sin_family = winsock::AF_INET;
    // Dotted addresses are parsed directly; other text gives INADDR_NONE and goes to the name
    // lookup, whose first address is already in network order.
    to.sin_addr.s_addr = winsock::inet_addr(name.c_str());
    if (to.sin_addr.s_addr == winsock::INADDR_NONE) {
        const winsock::hostent* entry = winsock::gethostbyname(name.c_str());
        if (entry == nullptr || entry->h_addr_list == nullptr || entry->h_addr_list[0] == nullptr) {
            return Fail(winsock::WSAGetLastError());
        }
        std::memcpy(&to.sin_addr.s_addr, entry->h_addr_list[0], sizeof to.sin_addr.s_addr);
    }
    // Windows lets only administrators open raw sockets; for others this fails and the socket
    // error is passed on.
    const winsock::SOCKET s = winsock::socket(winsock::AF_INET, winsock::SOCK_RAW, winsock::IPPROTO_ICMP);
    if (s == winsock::INVALID_SOCKET) {
        return Fail(winsock::WSAGetLastError());
    }
    const int done = IcmpEchoOn(s, to, result, timeoutMilliseconds, dataSize);
    // Closing the socket may change the last error, so it is saved first and put back on failure.
    const win32::DWORD error = win32::GetLastError();
    winsock::closesocket(s);
    if (done == 0) {
        win32::SetLastError(error);
    }
    return done;
}
