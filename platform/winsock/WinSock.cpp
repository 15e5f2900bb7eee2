// The socket calls over BSD sockets. The system headers come first; their macros that share a name
// with this layer's constants are read into constants of their own and undefined before WinSock.h.
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

// An optimised build makes the C library's byte-order calls macros, which would rename this file's own
// functions of those names; the library's functions remain.
#undef htons
#undef ntohs
#undef htonl
#undef ntohl

namespace {
// Later code passes these SYS_ values to the system calls. The other removed names need no copy,
// because the code reaches them as global enumerators such as ::SOCK_STREAM or through PF_INET.
constexpr int SYS_TCP_NODELAY = TCP_NODELAY;
constexpr int SYS_SO_REUSEADDR = SO_REUSEADDR;
constexpr int SYS_SO_BROADCAST = SO_BROADCAST;
constexpr int SYS_SO_ERROR = SO_ERROR;
constexpr int SYS_SOL_SOCKET = SOL_SOCKET;
constexpr int SYS_MSG_OOB = MSG_OOB;
constexpr int SYS_MSG_PEEK = MSG_PEEK;
} // namespace

#undef TCP_NODELAY
#undef SO_REUSEADDR
#undef SO_BROADCAST
#undef SO_ERROR
#undef SOL_SOCKET
#undef SOMAXCONN
#undef INADDR_ANY
#undef INADDR_NONE
#undef INADDR_LOOPBACK
#undef MSG_OOB
#undef MSG_PEEK
#undef FD_SETSIZE
#undef FD_ZERO
#undef FD_SET
#undef FD_CLR
#undef FD_ISSET
#undef AF_INET
#undef SOCK_STREAM
#undef SOCK_DGRAM
#undef SOCK_RAW
#undef IPPROTO_IP
#undef IPPROTO_ICMP
#undef IPPROTO_TCP
#undef IPPROTO_UDP

#include "platform/winsock/WinSock.h"

namespace winsock {
namespace {

// 21 seconds, used by connect on a blocking stream socket until SetConnectTimeout changes it.
constexpr unsigned DEFAULT_CONNECT_TIMEOUT_MS = 21000;

// What the layer remembers of each socket it made.
struct SocketInfo {
    // The type as the caller passed it to socket, in this layer's constants. It stays 0 in the
    // default record that InfoOf returns for an unknown handle.
    int type = 0;
    bool icmp = false;       // a raw ICMP socket (real or ping)
    bool pingSocket = false; // the unprivileged form
    unsigned connectTimeout = DEFAULT_CONNECT_TIMEOUT_MS;
    // Echo requests sent: sequence number to identifier.
    std::map<std::uint16_t, std::uint16_t> echoes;
};

// Guards Sockets() and startCount. The mutex is not recursive, so Started, InfoOf and
// IsOwnRequest, which lock it themselves, must not be called while it is held. Being a
// function-local static, it is constructed on first use, whatever the start-up order of other
// files.
std::mutex& Lock() {
    static std::mutex lock;
    return lock;
}
// The caller must hold Lock() for as long as it uses the map or an iterator into it.
std::map<SOCKET, SocketInfo>& Sockets() {
    static std::map<SOCKET, SocketInfo> sockets;
    return sockets;
}
int startCount = 0; // under Lock
// Each thread has its own last error. Successful calls leave it as it was, so it means something
// only straight after a call that reported failure.
thread_local int lastError = 0;

// Records the error for WSAGetLastError and returns SOCKET_ERROR, so a failing call can end in one
// return statement.
int Fail(int error) {
    lastError = error;
    return SOCKET_ERROR;
}
// Must run before any other call that could change errno, since it reads the value at this moment.
int FailErrno() {
    return Fail(ErrorFromErrno(errno));
}

bool Started() {
    std::lock_guard<std::mutex> guard(Lock());
    return startCount > 0;
}

// Returns a copy, so callers can use it without the lock through a long blocking call. Changes
// made meanwhile do not show in it. An unknown handle gives a default record, not an error, and
// the system call that follows is left to report the bad handle.
SocketInfo InfoOf(SOCKET s) {
    std::lock_guard<std::mutex> guard(Lock());
    auto it = Sockets().find(s);
    return it != Sockets().end() ? it->second : SocketInfo{};
}

// A handle too large for a descriptor becomes -1 instead of being cut down to some other valid
// number. The system call then fails with EBADF, which ErrorFromErrno turns into WSAENOTSOCK.
int Fd(SOCKET s) {
    return s > static_cast<SOCKET>(INT_MAX) ? -1 : static_cast<int>(s);
}

// Inside this namespace the unqualified sockaddr_in is the layer's own structure and ::sockaddr_in
// is the system's. Port and address are already in network byte order in both, so they are copied
// unchanged.
bool ToSystem(const sockaddr* address, int length, ::sockaddr_in& out) {
    if (address == nullptr || length < static_cast<int>(sizeof(sockaddr_in))) {
        return false;
    }
    sockaddr_in in;
    // Copied out rather than read through a cast pointer, so the caller's buffer needs no
    // particular alignment.
    std::memcpy(&in, address, sizeof(in));
    std::memset(&out, 0, sizeof(out));
    out.sin_family = static_cast<sa_family_t>(in.sin_family);
    out.sin_port = in.sin_port;
    out.sin_addr.s_addr = in.sin_addr.s_addr;
    return true;
}

// Does nothing when either pointer is null or the buffer is too short. recv and callers of accept
// that do not want the address rely on this, and a short buffer is not reported as an error here.
void FromSystem(const ::sockaddr_in& in, sockaddr* address, int* length) {
    if (address == nullptr || length == nullptr || *length < static_cast<int>(sizeof(sockaddr_in))) {
        return;
    }
    sockaddr_in out{};
    out.sin_family = static_cast<std::int16_t>(in.sin_family);
    out.sin_port = in.sin_port;
    out.sin_addr.s_addr = in.sin_addr.s_addr;
    std::memcpy(address, &out, sizeof(out));
    *length = sizeof(sockaddr_in);
}

// A descriptor whose flags cannot be read counts as not blocking.
bool IsBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_NONBLOCK) == 0;
}

int SystemFlags(int flags) {
    // Without MSG_NOSIGNAL, sending on a connection the peer has closed would raise SIGPIPE and by
    // default end the process. With it the call fails with EPIPE, which callers see as
    // WSAECONNRESET. Flags other than the two tested below are dropped.
    int out = MSG_NOSIGNAL;
    if ((flags & MSG_OOB) != 0) {
        out |= SYS_MSG_OOB;
    }
    if ((flags & MSG_PEEK) != 0) {
        out |= SYS_MSG_PEEK;
    }
    return out;
}

// The Internet checksum: the ones' complement of the ones' complement sum of 16-bit words. The
// checksum field itself must be zero while this runs. Each pair is read low byte first, so on a
// little-endian host the result can be copied into the packet as it is.
std::uint16_t Checksum(const std::uint8_t* bytes, std::size_t length) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < length; i += 2) {
        // For example, the bytes 45 00 00 1C give the words 0x0045 and 0x1C00, which sum to
        // 0x1C45, and the returned complement is 0xE3BA.
        sum += static_cast<std::uint32_t>(bytes[i]) | (static_cast<std::uint32_t>(bytes[i + 1]) << 8);
    }
    // An odd last byte counts as a word whose second byte is zero.
    if ((length & 1) != 0) {
        sum += bytes[length - 1];
    }
    // Carries above 16 bits are added back in until none remain: 0x1FFFE becomes 0xFFFE + 1 =
    // 0xFFFF.
    while ((sum >> 16) != 0) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<std::uint16_t>(~sum);
}

// An ICMP message's type, identifier and sequence (the identifier and sequence as the bytes read).
struct EchoFields {
    std::uint8_t type;
    std::uint16_t identifier;
    std::uint16_t sequence;
};
bool ReadEcho(const std::uint8_t* icmp, std::size_t length, EchoFields& out) {
    // The ICMP header takes 8 bytes: type, code, checksum, identifier and sequence. Anything
    // shorter leaves out untouched.
    if (length < 8) {
        return false;
    }
    out.type = icmp[0];
    // The identifier and sequence are never byte-swapped. They are only compared with, or copied
    // over, values read in the same way.
    std::memcpy(&out.identifier, icmp + 4, 2);
    std::memcpy(&out.sequence, icmp + 6, 2);
    return true;
}

// A raw socket on loopback receives its own echo requests too; they are not handed out.
bool IsOwnRequest(SOCKET s, const std::uint8_t* packet, std::size_t length) {
    if (length < 20) {
        return false;
    }
    // The low four bits of the first byte give the IPv4 header length in 32-bit words, so 0x45
    // means 5 * 4 = 20 bytes.
    const std::size_t header = static_cast<std::size_t>(packet[0] & 0x0F) * 4;
    EchoFields echo{};
    // The std::min keeps the remaining length from wrapping below zero. If a 60-byte header is
    // claimed in a 40-byte packet, the remainder is 0 and ReadEcho refuses before reading a byte.
    if (header < 20 || !ReadEcho(packet + header, length - std::min(length, header), echo) ||
        echo.type != 8) {
        return false;
    }
    std::lock_guard<std::mutex> guard(Lock());
    auto it = Sockets().find(s);
    if (it == Sockets().end()) {
        return false;
    }
    // Sequence and identifier must both match a request recorded by sendto, so another program's
    // echo request with the same sequence number is still handed out.
    auto sent = it->second.echoes.find(echo.sequence);
    return sent != it->second.echoes.end() && sent->second == echo.identifier;
}

// One datagram of an ICMP socket in raw form: a ping socket's reply gets an IPv4 header in front and the
// identifier of the request it answers; a raw socket's own looped-back requests are skipped. Returns the
// byte count (cut to the buffer), -1 with errno, or -2 when the datagram was too long.
int ReceiveIcmp(SOCKET s, const SocketInfo& info, char* buffer, int length, int flags, ::sockaddr_in& from) {
    // An IPv4 packet is at most 65535 bytes, so the system never cuts a datagram here. Whether the
    // caller's buffer is too small is worked out at the end from the full size.
    std::vector<std::uint8_t> packet(65536);
    for (;;) {
        socklen_t fromLength = sizeof(from);
        const ssize_t got =
            ::recvfrom(Fd(s), packet.data(), packet.size(), SystemFlags(flags) & ~SYS_MSG_PEEK,
                       reinterpret_cast<::sockaddr*>(&from), &fromLength);
        if (got < 0) {
            return -1;
        }
        std::size_t size = static_cast<std::size_t>(got);
        if (!info.pingSocket) {
            // The skipped datagram has been consumed, so the loop waits for the next one. On a
            // non-blocking socket with nothing else queued, the next pass fails with EAGAIN and
            // the caller sees WSAEWOULDBLOCK.
            if (IsOwnRequest(s, packet.data(), size)) {
                continue;
            }
        } else {
            // A ping socket delivers the ICMP message without its IP header, while callers expect
            // the raw form. The vector starts zeroed, so header fields not set below, such as the
            // destination address, stay zero.
            std::vector<std::uint8_t> raw(20 + size);
            // Version 4 with a header of five 32-bit words, which matches the 20 bytes reserved in
            // front of the message.
            raw[0] = 0x45;
            // The total length field has 16 bits, hence the cap. A 64-byte message gives 84,
            // stored as the bytes 00 54.
            const std::uint16_t total =
                htons(static_cast<u_short>(std::min<std::size_t>(raw.size(), 0xFFFF)));
            std::memcpy(&raw[2], &total, 2);
            raw[8] = 64;
            // Protocol 1 is ICMP.
            raw[9] = 1;
            std::memcpy(&raw[12], &from.sin_addr.s_addr, 4);
            std::memcpy(&raw[20], packet.data(), size);
            EchoFields echo{};
            // The kernel puts its own identifier into requests sent on a ping socket, and replies
            // carry that one. A caller matching replies by the identifier it wrote would reject
            // them, so the recorded one is put back.
            if (ReadEcho(&raw[20], size, echo)) {
                std::lock_guard<std::mutex> guard(Lock());
                // Looked up in the live map and not in info. That copy was taken before the
                // receive, which may have blocked while another thread sent the request now being
                // answered.
                auto it = Sockets().find(s);
                if (it != Sockets().end()) {
                    auto sent = it->second.echoes.find(echo.sequence);
                    if (sent != it->second.echoes.end()) {
                        // Offset 24 is the 20-byte IP header plus 4, the identifier's place in the
                        // ICMP message; the checksum lies at 22. It has to be cleared and computed
                        // again because the identifier it covers has changed.
                        std::memcpy(&raw[24], &sent->second, 2);
                        raw[22] = 0;
                        raw[23] = 0;
                        const std::uint16_t sum = Checksum(&raw[20], size);
                        std::memcpy(&raw[22], &sum, 2);
                    }
                }
            }
            // Computed last, once the other header fields are set. Its own bytes are still zero at
            // this point.
            const std::uint16_t headerSum = Checksum(raw.data(), 20);
            std::memcpy(&raw[10], &headerSum, 2);
            packet.swap(raw);
            size = packet.size();
        }
        // A negative length counts as 0. When the datagram does not fit, its beginning is still
        // copied and the rest is lost, and -2 tells recvfrom to report WSAEMSGSIZE.
        const std::size_t copied = std::min<std::size_t>(size, static_cast<std::size_t>(std::max(length, 0)));
        std::memcpy(buffer, packet.data(), copied);
        return size > copied ? -2 : static_cast<int>(copied);
    }
}

} // namespace

// ---- Start-up

int WSAStartup(WORD versionRequested, WSADATA* data) {
    // The major version is in the low byte and the minor in the high byte: 0x0202 is 2.2, and
    // 0x0001 is 1.0, which is refused. Accepted are 1.1 and higher 1.x, and 2.0 to 2.2.
    const unsigned major = versionRequested & 0xFF;
    const unsigned minor = versionRequested >> 8;
    if (major < 1 || major > 2 || (major == 1 && minor < 1) || (major == 2 && minor > 2)) {
        // Returned directly, without touching the last error or the start count. A refused start
        // must not be paired with WSACleanup.
        return WSAVERNOTSUPPORTED;
    }
    if (data != nullptr) {
        std::memset(data, 0, sizeof(*data));
        data->wVersion = versionRequested;
        data->wHighVersion = MAKEWORD(2, 2);
        std::strcpy(data->szDescription, "BSD sockets");
        std::strcpy(data->szSystemStatus, "Running");
    }
    std::lock_guard<std::mutex> guard(Lock());
    // Starts are counted, and each successful one needs its own WSACleanup. Only the step from 0
    // to 1 raises the limit, and failure to raise it does not fail the start.
    if (startCount++ == 0) {
        // Many connections: the soft descriptor limit goes up to the hard one.
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
    }
    return 0;
}

int WSACleanup() {
    std::lock_guard<std::mutex> guard(Lock());
    if (startCount == 0) {
        return Fail(WSANOTINITIALISED);
    }
    // Sockets still open are not closed here and keep their records; the count only decides
    // whether socket and gethostbyname will work.
    --startCount;
    return 0;
}

int WSAGetLastError() {
    return lastError;
}

void WSASetLastError(int error) {
    lastError = error;
}

// Several system errors may share one result, so the mapping cannot be reversed. It serves both
// errno and the value read through SO_ERROR. Codes without a case come out as WSAEINVAL.
int ErrorFromErrno(int error) {
    switch (error) {
        case 0:
            return 0;
        case EINTR:
            return WSAEINTR;
        case EBADF:
        case ENOTSOCK:
            return WSAENOTSOCK;
        case EACCES:
        case EPERM:
            return WSAEACCES;
        case EFAULT:
            return WSAEFAULT;
        case EINVAL:
            return WSAEINVAL;
        case EMFILE:
        case ENFILE:
            return WSAEMFILE;
        // Where EWOULDBLOCK has the same value as EAGAIN, a second case label would not compile,
        // hence the condition below.
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
        // A non-blocking connect that has only begun gives EINPROGRESS. Callers of this layer see
        // WSAEWOULDBLOCK for it and then wait with select.
        case EINPROGRESS:
            return WSAEWOULDBLOCK;
        case EALREADY:
            return WSAEALREADY;
        case EDESTADDRREQ:
            return WSAEDESTADDRREQ;
        case EMSGSIZE:
            return WSAEMSGSIZE;
        case EPROTOTYPE:
            return WSAEPROTOTYPE;
        case ENOPROTOOPT:
            return WSAENOPROTOOPT;
        case EPROTONOSUPPORT:
        case ESOCKTNOSUPPORT:
            return WSAEPROTONOSUPPORT;
        case EOPNOTSUPP:
            return WSAEOPNOTSUPP;
        case EAFNOSUPPORT:
            return WSAEAFNOSUPPORT;
        case EADDRINUSE:
            return WSAEADDRINUSE;
        case EADDRNOTAVAIL:
            return WSAEADDRNOTAVAIL;
        case ENETDOWN:
            return WSAENETDOWN;
        case ENETUNREACH:
            return WSAENETUNREACH;
        case ECONNABORTED:
            return WSAECONNABORTED;
        case ECONNRESET:
        case EPIPE:
            return WSAECONNRESET;
        case ENOBUFS:
        case ENOMEM:
            return WSAENOBUFS;
        case EISCONN:
            return WSAEISCONN;
        case ENOTCONN:
            return WSAENOTCONN;
        case ESHUTDOWN:
            return WSAESHUTDOWN;
        case ETIMEDOUT:
            return WSAETIMEDOUT;
        case ECONNREFUSED:
            return WSAECONNREFUSED;
        case EHOSTUNREACH:
        case EHOSTDOWN:
            return WSAEHOSTUNREACH;
        default:
            return WSAEINVAL;
    }
}

// ---- Addresses

u_short htons(u_short value) {
    // The leading :: matters in these four functions: an unqualified call would find the function
    // itself and recurse without end.
    return ::htons(value);
}
u_short ntohs(u_short value) {
    return ::ntohs(value);
}
u_long htonl(u_long value) {
    return ::htonl(value);
}
u_long ntohl(u_long value) {
    return ::ntohl(value);
}

u_long inet_addr(const char* text) {
    ::in_addr address{};
    // A single blank is the any-address.
    if (text != nullptr && text[0] == ' ' && text[1] == '\0') {
        return INADDR_ANY;
    }
    // inet_aton also takes shortened forms, so "127.1" gives 127.0.0.1. The result is in network
    // byte order.
    if (text == nullptr || ::inet_aton(text, &address) == 0) {
        return INADDR_NONE;
    }
    return address.s_addr;
}

// Resolves a name to its first IPv4 address. The result lives in storage owned by the calling
// thread: the next call on that thread overwrites it, and the caller must not free it.
hostent* gethostbyname(const char* name) {
    struct Entry {
        hostent host{};
        std::string name;
        std::uint32_t address = 0;
        // The second slot stays null and ends the address list. The single null in aliases makes
        // that list empty.
        char* addresses[2] = {nullptr, nullptr};
        char* aliases[1] = {nullptr};
    };
    thread_local Entry entry;
    if (!Started()) {
        lastError = WSANOTINITIALISED;
        return nullptr;
    }
    if (name == nullptr) {
        lastError = WSAHOST_NOT_FOUND;
        return nullptr;
    }
    addrinfo hints{};
    hints.ai_family = PF_INET;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) {
        lastError = WSAHOST_NOT_FOUND;
        return nullptr;
    }
    const addrinfo* first = found;
    // Skips entries that are not IPv4 or are too short for the copy below.
    while (first != nullptr && (first->ai_family != PF_INET || first->ai_addrlen < sizeof(::sockaddr_in))) {
        first = first->ai_next;
    }
    if (first == nullptr) {
        ::freeaddrinfo(found);
        lastError = WSANO_DATA;
        return nullptr;
    }
    ::sockaddr_in in{};
    // The address has to be copied out before the result list is freed.
    std::memcpy(&in, first->ai_addr, sizeof(in));
    ::freeaddrinfo(found);
    entry.name = name;
    entry.address = in.sin_addr.s_addr;
    // The hostent points into entry itself, so entry must stay in place and keep its contents
    // while the caller reads the result.
    entry.addresses[0] = reinterpret_cast<char*>(&entry.address);
    entry.host.h_name = entry.name.data();
    entry.host.h_aliases = entry.aliases;
    entry.host.h_addrtype = AF_INET;
    entry.host.h_length = 4;
    entry.host.h_addr_list = entry.addresses;
    return &entry.host;
}

// ---- Sockets

SOCKET socket(int family, int type, int protocol) {
    if (!Started()) {
        lastError = WSANOTINITIALISED;
        return INVALID_SOCKET;
    }
    if (family != AF_INET) {
        lastError = WSAEAFNOSUPPORT;
        return INVALID_SOCKET;
    }
    SocketInfo info;
    info.type = type;
    int fd = -1;
    if (type == SOCK_STREAM && (protocol == 0 || protocol == IPPROTO_TCP)) {
        fd = ::socket(PF_INET, ::SOCK_STREAM | SOCK_CLOEXEC, 0);
    } else if (type == SOCK_DGRAM && (protocol == 0 || protocol == IPPROTO_UDP)) {
        fd = ::socket(PF_INET, ::SOCK_DGRAM | SOCK_CLOEXEC, 0);
    } else if (type == SOCK_RAW && protocol == IPPROTO_ICMP) {
        info.icmp = true;
        fd = ::socket(PF_INET, ::SOCK_RAW | SOCK_CLOEXEC, ::IPPROTO_ICMP);
        // Raw sockets usually need privileges. If they are refused, the kernel's ping socket is
        // tried, and pingSocket makes ReceiveIcmp rebuild the raw form for the caller.
        if (fd < 0 && (errno == EPERM || errno == EACCES)) {
            const int rawError = errno;
            fd = ::socket(PF_INET, ::SOCK_DGRAM | SOCK_CLOEXEC, ::IPPROTO_ICMP);
            info.pingSocket = fd >= 0;
            if (fd < 0) {
                // If both attempts fail, the raw socket's permission error is reported, so the
                // caller sees WSAEACCES and not whatever the fallback gave.
                errno = rawError;
            }
        }
    } else {
        lastError = WSAEPROTONOSUPPORT;
        return INVALID_SOCKET;
    }
    if (fd < 0) {
        FailErrno();
        return INVALID_SOCKET;
    }
    const SOCKET s = static_cast<SOCKET>(fd);
    std::lock_guard<std::mutex> guard(Lock());
    // Assignment replaces any record left under the same number, since the system reuses
    // descriptor numbers.
    Sockets()[s] = info;
    return s;
}

int closesocket(SOCKET s) {
    const int fd = Fd(s);
    {
        std::lock_guard<std::mutex> guard(Lock());
        // The record goes before the descriptor is closed. Once closed, the number can be given at
        // once to a socket made on another thread, and erasing afterwards would remove that
        // socket's record. A handle not in the map, such as one already closed, fails without
        // reaching close.
        if (Sockets().erase(s) == 0) {
            return Fail(WSAENOTSOCK);
        }
    }
    if (::close(fd) != 0) {
        return FailErrno();
    }
    return 0;
}

int shutdown(SOCKET s, int how) {
    const int mode = how == SD_RECEIVE ? SHUT_RD : how == SD_SEND ? SHUT_WR : how == SD_BOTH ? SHUT_RDWR : -1;
    if (mode < 0) {
        return Fail(WSAEINVAL);
    }
    if (::shutdown(Fd(s), mode) != 0) {
        return FailErrno();
    }
    return 0;
}

int ioctlsocket(SOCKET s, long command, u_long* argp) {
    if (command != FIONBIO || argp == nullptr) {
        return Fail(WSAEINVAL);
    }
    const int fd = Fd(s);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) {
        return FailErrno();
    }
    // Only the O_NONBLOCK bit changes, so the other status flags survive.
    const int wanted = *argp != 0 ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
    if (::fcntl(fd, F_SETFL, wanted) != 0) {
        return FailErrno();
    }
    return 0;
}

int setsockopt(SOCKET s, int level, int name, const char* value, int length) {
    if (value == nullptr || length < 1) {
        return Fail(WSAEFAULT);
    }
    int flag = 0;
    // Callers may pass a full int or a single byte. With a length of 1 to 3 only the first byte
    // counts, and nothing is read beyond the caller's buffer.
    if (length >= static_cast<int>(sizeof(int))) {
        std::memcpy(&flag, value, sizeof(int));
    } else {
        flag = static_cast<unsigned char>(value[0]);
    }
    // All three supported options are switches, so any non-zero value is passed on as 1.
    flag = flag != 0 ? 1 : 0;
    int sysLevel = 0;
    int sysName = 0;
    if (level == SOL_SOCKET && name == SO_REUSEADDR) {
        sysLevel = SYS_SOL_SOCKET;
        sysName = SYS_SO_REUSEADDR;
    } else if (level == SOL_SOCKET && name == SO_BROADCAST) {
        sysLevel = SYS_SOL_SOCKET;
        sysName = SYS_SO_BROADCAST;
    } else if (level == IPPROTO_TCP && name == TCP_NODELAY) {
        sysLevel = ::IPPROTO_TCP;
        sysName = SYS_TCP_NODELAY;
    } else {
        return Fail(WSAENOPROTOOPT);
    }
    if (::setsockopt(Fd(s), sysLevel, sysName, &flag, sizeof(flag)) != 0) {
        return FailErrno();
    }
    return 0;
}

int getsockopt(SOCKET s, int level, int name, char* value, int* length) {
    if (value == nullptr || length == nullptr || *length < static_cast<int>(sizeof(int))) {
        return Fail(WSAEFAULT);
    }
    // The pending socket error is the only option that can be read.
    if (level != SOL_SOCKET || name != SO_ERROR) {
        return Fail(WSAENOPROTOOPT);
    }
    int error = 0;
    socklen_t size = sizeof(error);
    if (::getsockopt(Fd(s), SYS_SOL_SOCKET, SYS_SO_ERROR, &error, &size) != 0) {
        return FailErrno();
    }
    // Reading SO_ERROR also clears it in the system, so a second read normally gives 0. The value
    // is translated, so a refused connection reads as WSAECONNREFUSED and not as the system's
    // number.
    const int code = ErrorFromErrno(error);
    std::memcpy(value, &code, sizeof(code));
    *length = sizeof(int);
    return 0;
}

int bind(SOCKET s, const sockaddr* address, int length) {
    ::sockaddr_in in{};
    if (!ToSystem(address, length, in)) {
        return Fail(WSAEFAULT);
    }
    if (InfoOf(s).type == SOCK_STREAM) {
        // Listeners reuse their address: a closed listener's port can be listened on again at once.
        const int on = 1;
        ::setsockopt(Fd(s), SYS_SOL_SOCKET, SYS_SO_REUSEADDR, &on, sizeof(on));
    }
    if (::bind(Fd(s), reinterpret_cast<const ::sockaddr*>(&in), sizeof(in)) != 0) {
        return FailErrno();
    }
    return 0;
}

int listen(SOCKET s, int backlog) {
    // A negative backlog is taken as 0.
    if (::listen(Fd(s), backlog < 0 ? 0 : backlog) != 0) {
        return FailErrno();
    }
    return 0;
}

// The new socket gets a record of its own, with the default connect time-out and not the
// listener's.
SOCKET accept(SOCKET s, sockaddr* address, int* length) {
    ::sockaddr_in in{};
    socklen_t inLength = sizeof(in);
    // The accepted socket keeps the listener's blocking mode, as on the platform.
    const int flags = IsBlocking(Fd(s)) ? SOCK_CLOEXEC : SOCK_CLOEXEC | SOCK_NONBLOCK;
    const int fd = ::accept4(Fd(s), reinterpret_cast<::sockaddr*>(&in), &inLength, flags);
    if (fd < 0) {
        FailErrno();
        return INVALID_SOCKET;
    }
    FromSystem(in, address, length);
    const SOCKET accepted = static_cast<SOCKET>(fd);
    SocketInfo info;
    info.type = SOCK_STREAM;
    std::lock_guard<std::mutex> guard(Lock());
    Sockets()[accepted] = info;
    return accepted;
}

int getsockname(SOCKET s, sockaddr* address, int* length) {
    // Checked here because FromSystem would silently skip a bad buffer and the call would then
    // report success.
    if (address == nullptr || length == nullptr || *length < static_cast<int>(sizeof(sockaddr_in))) {
        return Fail(WSAEFAULT);
    }
    ::sockaddr_in in{};
    socklen_t inLength = sizeof(in);
    if (::getsockname(Fd(s), reinterpret_cast<::sockaddr*>(&in), &inLength) != 0) {
        return FailErrno();
    }
    FromSystem(in, address, length);
    return 0;
}

// Takes effect from the next blocking connect, because connect copies the record before it starts
// waiting. With 0, a connect that cannot finish at once times out immediately.
int SetConnectTimeout(SOCKET s, unsigned milliseconds) {
    std::lock_guard<std::mutex> guard(Lock());
    auto it = Sockets().find(s);
    if (it == Sockets().end()) {
        return Fail(WSAENOTSOCK);
    }
    it->second.connectTimeout = milliseconds;
    return 0;
}

int connect(SOCKET s, const sockaddr* address, int length) {
    ::sockaddr_in in{};
    if (!ToSystem(address, length, in)) {
        return Fail(WSAEFAULT);
    }
    const int fd = Fd(s);
    const SocketInfo info = InfoOf(s);
    const int flags = ::fcntl(fd, F_GETFL);
    // Datagram sockets, sockets already non-blocking and unknown handles go straight to the
    // system's connect. Only a blocking stream socket needs the timed wait below.
    if (info.type != SOCK_STREAM || flags < 0 || (flags & O_NONBLOCK) != 0) {
        if (::connect(fd, reinterpret_cast<const ::sockaddr*>(&in), sizeof(in)) != 0) {
            return FailErrno();
        }
        return 0;
    }
    // A blocking connect waits at most the socket's connect time-out.
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int result = ::connect(fd, reinterpret_cast<const ::sockaddr*>(&in), sizeof(in));
    // errno is saved at once, because later calls may change it.
    int error = result == 0 ? 0 : errno;
    if (result != 0 && error == EINPROGRESS) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(info.connectTimeout);
        for (;;) {
            // The remaining time is worked out afresh on each pass, so a wait broken by a signal
            // does not start the full time-out again.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                error = ETIMEDOUT;
                break;
            }
            pollfd entry{fd, POLLOUT, 0};
            const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready < 0) {
                error = errno;
                break;
            }
            // poll gives 0 when the time has run out with no event on the socket.
            if (ready == 0) {
                error = ETIMEDOUT;
                break;
            }
            socklen_t size = sizeof(error);
            // The socket becomes ready whether the connection succeeded or failed. The pending
            // error tells which: 0 for success, otherwise the cause, such as ECONNREFUSED.
            if (::getsockopt(fd, SYS_SOL_SOCKET, SYS_SO_ERROR, &error, &size) != 0) {
                error = errno;
            }
            break;
        }
    }
    ::fcntl(fd, F_SETFL, flags);
    // By now the original blocking mode is back, after success, failure and time-out alike.
    if (error != 0) {
        return Fail(ErrorFromErrno(error));
    }
    return 0;
}

int send(SOCKET s, const char* buffer, int length, int flags) {
    if (length < 0 || (buffer == nullptr && length > 0)) {
        return Fail(WSAEFAULT);
    }
    const ssize_t sent = ::send(Fd(s), buffer, static_cast<std::size_t>(length), SystemFlags(flags));
    if (sent < 0) {
        return FailErrno();
    }
    // May be less than length, for instance on a non-blocking stream whose send buffer is nearly
    // full. The caller has to send the rest.
    return static_cast<int>(sent);
}

int sendto(SOCKET s, const char* buffer, int length, int flags, const sockaddr* to, int toLength) {
    if (length < 0 || (buffer == nullptr && length > 0)) {
        return Fail(WSAEFAULT);
    }
    if (to == nullptr) {
        return send(s, buffer, length, flags);
    }
    ::sockaddr_in in{};
    if (!ToSystem(to, toLength, in)) {
        return Fail(WSAEFAULT);
    }
    const SocketInfo info = InfoOf(s);
    // Eight bytes is the least ReadEcho accepts, so its result needs no check here.
    if (info.icmp && length >= 8) {
        EchoFields echo{};
        ReadEcho(reinterpret_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(length), echo);
        if (echo.type == 8) {
            // Recorded before sending, because on loopback the reply or the socket's own copy of
            // the request can arrive before sendto returns. The lock is released again before the
            // system call.
            std::lock_guard<std::mutex> guard(Lock());
            auto it = Sockets().find(s);
            if (it != Sockets().end()) {
                // A repeated sequence number replaces the earlier identifier. Entries stay until
                // the socket is closed, and the 16-bit key limits them to 65536 per socket.
                it->second.echoes[echo.sequence] = echo.identifier;
            }
        }
    }
    const ssize_t sent = ::sendto(Fd(s), buffer, static_cast<std::size_t>(length), SystemFlags(flags),
                                  reinterpret_cast<const ::sockaddr*>(&in), sizeof(in));
    if (sent < 0) {
        return FailErrno();
    }
    return static_cast<int>(sent);
}

int recvfrom(SOCKET s, char* buffer, int length, int flags, sockaddr* from, int* fromLength) {
    if (length < 0 || (buffer == nullptr && length > 0)) {
        return Fail(WSAEFAULT);
    }
    const SocketInfo info = InfoOf(s);
    ::sockaddr_in in{};
    int result = 0;
    if (info.icmp) {
        result = ReceiveIcmp(s, info, buffer, length, flags, in);
        if (result == -1) {
            return FailErrno();
        }
        if (result == -2) {
            // The sender's address is handed out even though the call fails, along with the part
            // of the datagram that fitted.
            FromSystem(in, from, fromLength);
            return Fail(WSAEMSGSIZE);
        }
    } else {
        // recvmsg is used because its msg_flags tells whether a datagram was cut. A plain recvfrom
        // would return the shortened size as if all were well.
        iovec part{buffer, static_cast<std::size_t>(length)};
        msghdr message{};
        message.msg_name = &in;
        message.msg_namelen = sizeof(in);
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        const ssize_t got = ::recvmsg(Fd(s), &message, SystemFlags(flags));
        if (got < 0) {
            // A datagram socket's port-unreachable answer is a reset on the platform.
            if (errno == ECONNREFUSED && info.type == SOCK_DGRAM) {
                return Fail(WSAECONNRESET);
            }
            return FailErrno();
        }
        if (info.type != SOCK_STREAM && (message.msg_flags & MSG_TRUNC) != 0) {
            FromSystem(in, from, fromLength);
            return Fail(WSAEMSGSIZE);
        }
        result = static_cast<int>(got);
    }
    // For TCP the system does not fill in the sender's address on receive, so the connected peer's
    // address is used.
    if (info.type == SOCK_STREAM) {
        ::sockaddr_in peer{};
        socklen_t peerLength = sizeof(peer);
        ::getpeername(Fd(s), reinterpret_cast<::sockaddr*>(&peer), &peerLength);
        in = peer;
    }
    FromSystem(in, from, fromLength);
    return result;
}

int recv(SOCKET s, char* buffer, int length, int flags) {
    return recvfrom(s, buffer, length, flags, nullptr, nullptr);
}

// ---- select

void FD_ZERO(fd_set* set) {
    set->fd_count = 0;
}

// Adding a socket twice has no effect, and a full set ignores the new one without telling the
// caller.
void FD_SET(SOCKET s, fd_set* set) {
    for (unsigned i = 0; i < set->fd_count; ++i) {
        if (set->fd_array[i] == s) {
            return;
        }
    }
    if (set->fd_count < FD_SETSIZE) {
        set->fd_array[set->fd_count++] = s;
    }
}

void FD_CLR(SOCKET s, fd_set* set) {
    for (unsigned i = 0; i < set->fd_count; ++i) {
        if (set->fd_array[i] == s) {
            // The last entry moves into the gap, so order is not kept: removing 5 from {5, 7, 9}
            // leaves {9, 7}. If the entry is itself the last, it is copied onto itself and the
            // count drops by one.
            set->fd_array[i] = set->fd_array[--set->fd_count];
            return;
        }
    }
}

// Accepts a null set as empty, which lets select test its optional sets without checking each
// first.
bool FD_ISSET(SOCKET s, const fd_set* set) {
    for (unsigned i = 0; set != nullptr && i < set->fd_count; ++i) {
        if (set->fd_array[i] == s) {
            return true;
        }
    }
    return false;
}

int select(int nfds, fd_set* readSet, fd_set* writeSet, fd_set* exceptSet, const timeval* timeout) {
    (void)nfds;
    // Each distinct socket once, even if it is in several sets. entries[i] below always belongs to
    // sockets[i].
    std::vector<SOCKET> sockets;
    for (fd_set* set : {readSet, writeSet, exceptSet}) {
        for (unsigned i = 0; set != nullptr && i < set->fd_count && i < FD_SETSIZE; ++i) {
            bool seen = false;
            for (SOCKET known : sockets) {
                seen = seen || known == set->fd_array[i];
            }
            if (!seen) {
                sockets.push_back(set->fd_array[i]);
            }
        }
    }
    // With no sockets at all the call fails at once, so it cannot be used as a plain sleep.
    if (sockets.empty()) {
        return Fail(WSAEINVAL);
    }
    if (timeout != nullptr && (timeout->tv_sec < 0 || timeout->tv_usec < 0)) {
        return Fail(WSAEINVAL);
    }
    const bool limited = timeout != nullptr;
    // A fixed end time, so repeated passes of the loop share one time-out. Without a time-out the
    // value is not used.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::seconds(limited ? timeout->tv_sec : 0) +
                          std::chrono::microseconds(limited ? timeout->tv_usec : 0);
    std::vector<pollfd> entries(sockets.size());
    for (;;) {
        for (std::size_t i = 0; i < sockets.size(); ++i) {
            entries[i].fd = Fd(sockets[i]);
            entries[i].events = 0;
            entries[i].revents = 0;
            if (FD_ISSET(sockets[i], readSet)) {
                entries[i].events |= POLLIN;
            }
            // A socket in the except set is polled for writing as well. Errors need no request, as
            // poll reports POLLERR whatever was asked.
            if (FD_ISSET(sockets[i], writeSet) || FD_ISSET(sockets[i], exceptSet)) {
                entries[i].events |= POLLOUT;
            }
        }
        int wait = -1;
        if (limited) {
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                deadline - std::chrono::steady_clock::now());
            // Rounded up to whole milliseconds: 500 microseconds gives (500 + 999) / 1000 = 1.
            // Rounding down would give 0 and end the wait too early.
            wait = left.count() <= 0 ? 0 : static_cast<int>((left.count() + 999) / 1000);
        }
        const int ready = ::poll(entries.data(), entries.size(), wait);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return FailErrno();
        }
        // A raw ICMP socket whose only datagram is its own looped-back request is not ready.
        bool retry = false;
        for (std::size_t i = 0; i < sockets.size(); ++i) {
            if ((entries[i].revents & POLLIN) == 0 || !InfoOf(sockets[i]).icmp ||
                InfoOf(sockets[i]).pingSocket) {
                continue;
            }
            // Long enough for the largest IPv4 header, 60 bytes, plus the 8 bytes ReadEcho needs.
            std::uint8_t peek[128];
            // MSG_DONTWAIT is needed because the socket may be in blocking mode and another thread
            // may have taken the datagram since poll returned.
            const ssize_t got = ::recv(entries[i].fd, peek, sizeof(peek), MSG_PEEK | MSG_DONTWAIT);
            if (got > 0 && IsOwnRequest(sockets[i], peek, static_cast<std::size_t>(got))) {
                // Reading even a few bytes of a datagram removes all of it from the queue, so a
                // small buffer is enough to drop it.
                std::uint8_t drop[8];
                ::recv(entries[i].fd, drop, sizeof(drop), MSG_DONTWAIT);
                retry = true;
            }
        }
        // Polls everything again, as the dropped request may have been the socket's only data.
        // Other sockets that were ready are found again, because poll reports a state and not a
        // change.
        if (retry) {
            continue;
        }
        // Results are gathered apart from the caller's sets, which are still needed to see what
        // was asked, both in this loop and on another pass.
        fd_set readOut{};
        fd_set writeOut{};
        fd_set exceptOut{};
        // Counts entries over all three sets, so a socket both readable and writable adds 2.
        int count = 0;
        for (std::size_t i = 0; i < sockets.size(); ++i) {
            const short got = entries[i].revents;
            // A refused non-blocking connect is marked writable as well as failed. It must show up
            // in the except set and not as writable, or the caller would take it for connected.
            const bool failed = (got & (POLLERR | POLLHUP)) != 0;
            // Errors and hang-ups count as readable, so that the caller's next receive returns the
            // error or the end of the stream.
            if (FD_ISSET(sockets[i], readSet) && (got & (POLLIN | POLLERR | POLLHUP)) != 0) {
                FD_SET(sockets[i], &readOut);
                ++count;
            }
            if (FD_ISSET(sockets[i], writeSet) && (got & POLLOUT) != 0 && !failed) {
                FD_SET(sockets[i], &writeOut);
                ++count;
            }
            if (FD_ISSET(sockets[i], exceptSet) && (got & POLLERR) != 0) {
                FD_SET(sockets[i], &exceptOut);
                ++count;
            }
        }
        // poll would return at once for the same events, so the short pause keeps this from
        // spinning. When the deadline has passed, the call falls through with empty sets and
        // returns 0, the answer for a time-out.
        if (count == 0 && ready > 0 && (!limited || std::chrono::steady_clock::now() < deadline)) {
            // Only events outside the asked sets (a failed connect asked for writing): wait on.
            ::poll(nullptr, 0, 10);
            continue;
        }
        if (readSet != nullptr) {
            *readSet = readOut;
        }
        if (writeSet != nullptr) {
            *writeSet = writeOut;
        }
        if (exceptSet != nullptr) {
            *exceptSet = exceptOut;
        }
        return count;
    }
}

} // namespace winsock
