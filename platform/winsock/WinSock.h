#pragma once
// The Windows Sockets calls the game transport, the ICMP echo test and the online connections make,
// with their names, constants, error codes and non-blocking rules, over the system's BSD sockets. IPv4
// only. Engine code includes this header and never a system socket header.
//
// Differences from the plain BSD calls that a caller never sees: every send suppresses SIGPIPE (a
// closed peer gives WSAECONNRESET); a bound stream socket that listens reuses its address, so a port
// can be listened on again at once after a close while a port in use still fails with WSAEADDRINUSE;
// a blocking connect gives up with WSAETIMEDOUT after 21 seconds, as the platform's does; WSAStartup
// raises the process's soft descriptor limit to its hard one. A raw ICMP socket is a real raw socket
// where the process may make one, else an unprivileged ping socket whose replies are handed back in
// raw form: an IPv4 header in front and the identifier of the request they answer.

#include <cstdint>
// The C library's select macros, which its standard headers bring in, would hide this layer's calls:
// the header is read here once and its macros go.
#include <sys/select.h>
#undef FD_SETSIZE
#undef FD_ZERO
#undef FD_SET
#undef FD_CLR
#undef FD_ISSET

namespace winsock {

using SOCKET = std::uintptr_t;
using WORD = std::uint16_t;
using u_long = std::uint32_t;
using u_short = std::uint16_t;

inline constexpr SOCKET INVALID_SOCKET = ~SOCKET(0);
inline constexpr int SOCKET_ERROR = -1;

constexpr WORD MAKEWORD(unsigned low, unsigned high) {
    return static_cast<WORD>((low & 0xFF) | ((high & 0xFF) << 8));
}

// ---- Start-up

struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[257];
    char szSystemStatus[129];
};

// Versions 1.1 to 2.2 start (0); each start counts and WSACleanup takes one back. Another version:
// WSAVERNOTSUPPORTED. Creating a socket or looking up a name needs a started layer.
int WSAStartup(WORD versionRequested, WSADATA* data);
// 0, or SOCKET_ERROR with WSANOTINITIALISED when nothing is started.
int WSACleanup();

// The calling thread's error of its last failed call: the system's errno mapped to the codes below
// (ErrorFromErrno).
int WSAGetLastError();
void WSASetLastError(int error);

inline constexpr int WSAEINTR = 10004;
inline constexpr int WSAEBADF = 10009;
inline constexpr int WSAEACCES = 10013;
inline constexpr int WSAEFAULT = 10014;
inline constexpr int WSAEINVAL = 10022;
inline constexpr int WSAEMFILE = 10024;
inline constexpr int WSAEWOULDBLOCK = 10035;
inline constexpr int WSAEINPROGRESS = 10036;
inline constexpr int WSAEALREADY = 10037;
inline constexpr int WSAENOTSOCK = 10038;
inline constexpr int WSAEDESTADDRREQ = 10039;
inline constexpr int WSAEMSGSIZE = 10040;
inline constexpr int WSAEPROTOTYPE = 10041;
inline constexpr int WSAENOPROTOOPT = 10042;
inline constexpr int WSAEPROTONOSUPPORT = 10043;
inline constexpr int WSAEOPNOTSUPP = 10045;
inline constexpr int WSAEAFNOSUPPORT = 10047;
inline constexpr int WSAEADDRINUSE = 10048;
inline constexpr int WSAEADDRNOTAVAIL = 10049;
inline constexpr int WSAENETDOWN = 10050;
inline constexpr int WSAENETUNREACH = 10051;
inline constexpr int WSAECONNABORTED = 10053;
inline constexpr int WSAECONNRESET = 10054;
inline constexpr int WSAENOBUFS = 10055;
inline constexpr int WSAEISCONN = 10056;
inline constexpr int WSAENOTCONN = 10057;
inline constexpr int WSAESHUTDOWN = 10058;
inline constexpr int WSAETIMEDOUT = 10060;
inline constexpr int WSAECONNREFUSED = 10061;
inline constexpr int WSAEHOSTUNREACH = 10065;
inline constexpr int WSAVERNOTSUPPORTED = 10092;
inline constexpr int WSANOTINITIALISED = 10093;
inline constexpr int WSAHOST_NOT_FOUND = 11001;
inline constexpr int WSANO_DATA = 11004;

// The code of an errno value; one without a code here gives WSAEINVAL.
int ErrorFromErrno(int error);

// ---- Addresses and byte order

inline constexpr int AF_INET = 2;
inline constexpr u_long INADDR_ANY = 0;
inline constexpr u_long INADDR_NONE = 0xFFFFFFFFu;
inline constexpr u_long INADDR_LOOPBACK = 0x7F000001u;

struct in_addr {
    u_long s_addr; // network order
};

struct sockaddr {
    u_short sa_family;
    char sa_data[14];
};

struct sockaddr_in {
    std::int16_t sin_family;
    u_short sin_port; // network order
    in_addr sin_addr;
    char sin_zero[8];
};
static_assert(sizeof(sockaddr_in) == 16 && sizeof(sockaddr) == 16);

u_short htons(u_short value);
u_short ntohs(u_short value);
u_long htonl(u_long value);
u_long ntohl(u_long value);

// A dotted IPv4 address ("a.b.c.d", also the shorter forms a.b.c, a.b and a, decimal, octal or hex
// parts) in network order; INADDR_ANY for a single blank; INADDR_NONE for anything else.
u_long inet_addr(const char* text);

struct hostent {
    char* h_name;
    char** h_aliases;
    std::int16_t h_addrtype;
    std::int16_t h_length;
    char** h_addr_list; // IPv4 addresses, network order, 4 bytes each
};

// The first IPv4 address of the name (getaddrinfo), in a record the calling thread keeps until its next
// call; null with WSAHOST_NOT_FOUND when the name has none.
hostent* gethostbyname(const char* name);

// ---- Sockets

inline constexpr int SOCK_STREAM = 1;
inline constexpr int SOCK_DGRAM = 2;
inline constexpr int SOCK_RAW = 3;
inline constexpr int IPPROTO_IP = 0;
inline constexpr int IPPROTO_ICMP = 1;
inline constexpr int IPPROTO_TCP = 6;
inline constexpr int IPPROTO_UDP = 17;

SOCKET socket(int family, int type, int protocol);
// 0 or SOCKET_ERROR.
int closesocket(SOCKET s);

inline constexpr int SD_RECEIVE = 0;
inline constexpr int SD_SEND = 1;
inline constexpr int SD_BOTH = 2;
int shutdown(SOCKET s, int how);

// FIONBIO: *argp non-zero makes the socket non-blocking, zero blocking.
inline constexpr long FIONBIO = static_cast<long>(0x8004667Eu);
int ioctlsocket(SOCKET s, long command, u_long* argp);

inline constexpr int SOL_SOCKET = 0xFFFF;
inline constexpr int SO_REUSEADDR = 0x0004;
inline constexpr int SO_BROADCAST = 0x0020;
inline constexpr int SO_ERROR = 0x1007;
inline constexpr int TCP_NODELAY = 0x0001; // level IPPROTO_TCP
// Options take an int (BOOL) value.
int setsockopt(SOCKET s, int level, int name, const char* value, int length);
int getsockopt(SOCKET s, int level, int name, char* value, int* length);

int bind(SOCKET s, const sockaddr* address, int length);
inline constexpr int SOMAXCONN = 0x7FFFFFFF;
int listen(SOCKET s, int backlog);
SOCKET accept(SOCKET s, sockaddr* address, int* length);
// The address the socket is bound to (a port of 0 bound becomes the one the system chose).
int getsockname(SOCKET s, sockaddr* address, int* length);
// A blocking socket waits until the connection is made, refused (WSAECONNREFUSED) or the connect
// time-out has passed (WSAETIMEDOUT); a non-blocking one gives WSAEWOULDBLOCK while it is under way.
int connect(SOCKET s, const sockaddr* address, int length);
// The time a blocking connect on this socket waits, in milliseconds (21,000 by default). Not a Windows
// call: the transport's connect time-out.
int SetConnectTimeout(SOCKET s, unsigned milliseconds);

inline constexpr int MSG_OOB = 0x1;
inline constexpr int MSG_PEEK = 0x2;
// Bytes sent, or SOCKET_ERROR.
int send(SOCKET s, const char* buffer, int length, int flags);
// Bytes received, 0 when the peer closed, or SOCKET_ERROR. A datagram longer than the buffer is cut
// and gives WSAEMSGSIZE with the buffer filled, as the platform does.
int recv(SOCKET s, char* buffer, int length, int flags);
int sendto(SOCKET s, const char* buffer, int length, int flags, const sockaddr* to, int toLength);
int recvfrom(SOCKET s, char* buffer, int length, int flags, sockaddr* from, int* fromLength);

// ---- select

inline constexpr unsigned FD_SETSIZE = 64;

struct fd_set {
    unsigned fd_count;
    SOCKET fd_array[FD_SETSIZE];
};

struct timeval {
    long tv_sec;
    long tv_usec;
};

void FD_ZERO(fd_set* set);
// Appends the socket unless it is there or the set is full.
void FD_SET(SOCKET s, fd_set* set);
void FD_CLR(SOCKET s, fd_set* set);
bool FD_ISSET(SOCKET s, const fd_set* set);

// Waits until a socket of the sets is ready or the time-out passes (null: no limit); the sets keep the
// ready sockets. The count ignores nfds. Returns the number of ready sockets, 0 on a time-out, or
// SOCKET_ERROR. A failed connect is reported in the except set, as the platform does.
int select(int nfds, fd_set* readSet, fd_set* writeSet, fd_set* exceptSet, const timeval* timeout);

} // namespace winsock
