#pragma once
// The round-trip time to a host with one ICMP echo request. Re-entrant; the one-time start-up of the
// socket layer and the counter frequency runs under its own lock.

#include "core/EngineString.h"
#include "platform/winsock/WinSock.h"

#include <cstddef>
#include <cstdint>

struct IcmpEchoResult {
    std::uint32_t address;   // the replying host, as received (network order)
    std::uint32_t roundTrip; // whole milliseconds
};

// 1 and the result, or 0 with the last error (win32::GetLastError) set: 10055 for a data size outside
// 8 to 1,024, 10060 when no reply came within the time-out, 59 for a datagram that is not this
// process's echo reply, else the socket layer's error. `count` is not used. The result is untouched
// on failure.
int IcmpEcho(const WString& host, IcmpEchoResult& result, int count, unsigned timeoutMilliseconds,
             unsigned dataSize);
// The steps after the socket is made, on a raw ICMP socket the caller opened and closes.
int IcmpEchoOn(winsock::SOCKET s, const winsock::sockaddr_in& to, IcmpEchoResult& result,
               unsigned timeoutMilliseconds, unsigned dataSize);
// The Internet checksum (RFC 1071) as it lies in memory; an odd last byte is added as the low byte.
std::uint16_t IcmpChecksum(const void* bytes, std::size_t length);
// The datagram (IPv4 header first) is an echo reply with the identifier.
bool IcmpIsEchoReply(const std::uint8_t* datagram, std::size_t length, std::uint16_t identifier);
// The identifier of this process's requests: the low 16 bits of its id.
std::uint16_t IcmpIdentifier();
