/*
 * Turns a form into raw HTTP text and moves it through a non-blocking socket in small steps. Post
 * builds the request, has Reconnect replace the old socket and parks the text in pending; repeated
 * calls of Receive then finish the connect, send the text and read the answer. Bytes read pass
 * through TakeRead and ConsumeSegments to ParseMessage and OnReply, where a derived class may post
 * again, so the read path looks at the members afresh after each callback. The members socket,
 * connecting, pending and fill together hold the state, and Close and Reconnect reset it.
 */
#include "net/session/FormPostClient.h"

#include "core/Format.h"
#include "core/Logger.h"
#include "net/transport/NetClient.h"
#include "platform/win32/CodePage.h"

#include <algorithm>
#include <cstring>

namespace {

// Each byte as its code-page character, in pieces the logger's format takes.
void LogBytes(const char* bytes, std::size_t count) {
    // A read of 5000 bytes is logged as pieces of 2048, 2048 and 904.
    constexpr std::size_t PIECE = 2048;
    for (std::size_t start = 0; start < count; start += PIECE) {
        WString text;
        const std::size_t end = std::min(count, start + PIECE);
        for (std::size_t i = start; i < end; ++i) {
            // Without the cast to unsigned char, bytes above 0x7F would be negative where char is
            // signed.
            text.push_back(static_cast<char16_t>(win32::Widen1252(static_cast<unsigned char>(bytes[i]))));
        }
        LogPrintf("%s", text);
    }
}

std::string Narrow(const WString& text) {
    std::string out;
    for (const char16_t unit : text) {
        out.push_back(win32::Narrow1252(unit));
    }
    return out;
}

// Takes both letter cases, so 'b' and 'B' give 11; -1 cannot be mistaken for a digit's value.
int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Must directly follow the failed call, because a later socket call can overwrite the thread's
// last error. Both codes mean the operation is still under way.
bool WouldBlock() {
    const int error = winsock::WSAGetLastError();
    return error == winsock::WSAEWOULDBLOCK || error == winsock::WSAEINPROGRESS;
}

} // namespace

std::string EscapeBytes(const void* bytes, std::size_t count) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    const auto* in = static_cast<const unsigned char*>(bytes);
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char byte = in[i];
        // "$" is escaped too, as "$24", because UnescapeBytes would otherwise read it as the start
        // of an escape. A line feed becomes "$0A".
        if (byte < 0x20 || byte > 0x7E || byte == '$') {
            out.push_back('$');
            out.push_back(HEX[byte >> 4]);
            out.push_back(HEX[byte & 15]);
        } else {
            out.push_back(static_cast<char>(byte));
        }
    }
    return out;
}

std::string UnescapeBytes(const char* text, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        // Tested before the digits; "Z" is no hexadecimal digit, so the end mark can't collide
        // with an escaped byte.
        if (text[i] == '$' && i + 1 < count && text[i + 1] == 'Z') {
            break;
        }
        // Both digits must lie within count. "A$42C" gives "ABC", while "$4" at the end stays as
        // the two characters "$4".
        if (text[i] == '$' && i + 2 < count) {
            const int high = HexValue(text[i + 1]);
            const int low = HexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                // Skips the two digits; the loop's own step passes the "$".
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

WString IpToText(std::uint32_t address) {
    return FormatW(u"%d.%d.%d.%d", static_cast<int>(address & 0xFF), static_cast<int>((address >> 8) & 0xFF),
                   static_cast<int>((address >> 16) & 0xFF), static_cast<int>((address >> 24) & 0xFF));
}

FormPostClient::FormPostClient() : buffer(std::make_unique<char[]>(BUFFER_SIZE)) {
    winsock::WSADATA data;
    // Remembered so that the destructor calls WSACleanup only for a WSAStartup that succeeded.
    started = winsock::WSAStartup(winsock::MAKEWORD(1, 1), &data) == 0;
}

FormPostClient::~FormPostClient() {
    // The socket has to be closed while Winsock is still started, so this precedes WSACleanup.
    Close();
    if (started) {
        winsock::WSACleanup();
    }
}

// Can be called at any time, also without a socket. It discards the waiting request but leaves
// fill alone; Reconnect and TakeRead clear that where they need to.
void FormPostClient::Close() {
    if (socket != winsock::INVALID_SOCKET) {
        winsock::shutdown(socket, 2);
        winsock::closesocket(socket);
        socket = winsock::INVALID_SOCKET;
    }
    connecting = false;
    pending.clear();
}

bool FormPostClient::Open(const WString& hostText, std::uint32_t portNumber) {
    // Host and port are kept even when the connect fails, so a later Post tries them again.
    host = hostText;
    port = portNumber;
    return Reconnect();
}

bool FormPostClient::Reconnect() {
    Close();
    // The rest of an old reply must not be joined to the first bytes of the new connection.
    fill = 0;
    const std::uint32_t address = NetClient::Resolve(host);
    if (address == winsock::INADDR_NONE) {
        LogPrintf("Could not resolve %s", host);
        return false;
    }
    const winsock::SOCKET s = winsock::socket(winsock::AF_INET, winsock::SOCK_STREAM, winsock::IPPROTO_TCP);
    if (s == winsock::INVALID_SOCKET) {
        return false;
    }
    winsock::u_long nonBlocking = 1;
    const int noDelay = 1;
    // Set before connect, which would otherwise hold up the caller until the server answers or the
    // attempt times out.
    winsock::ioctlsocket(s, winsock::FIONBIO, &nonBlocking);
    winsock::setsockopt(s, winsock::IPPROTO_TCP, winsock::TCP_NODELAY,
                        reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
    winsock::sockaddr_in to{};
    to.sin_family = winsock::AF_INET;
    to.sin_port = winsock::htons(static_cast<winsock::u_short>(port));
    to.sin_addr.s_addr = winsock::htonl(address);
    // A non-blocking connect normally fails with "would block", which here counts as started;
    // SendPending finds out later how it ended.
    if (winsock::connect(s, reinterpret_cast<const winsock::sockaddr*>(&to), sizeof to) != 0 &&
        !WouldBlock()) {
        LogPrintf("Could not connect to %s:%d", host, static_cast<int>(port));
        winsock::closesocket(s);
        return false;
    }
    // The member is set only now, so after any failure above it stays INVALID_SOCKET and Receive
    // returns -1.
    socket = s;
    connecting = true;
    connectStart = std::chrono::steady_clock::now();
    return true;
}

std::string FormPostClient::BuildRequest(const WString& page, const std::string& body) const {
    std::string text = "POST " + Narrow(page) + " HTTP/1.1\r\n";
    text += "Host: " + Narrow(host) + ":" + std::to_string(port) + "\r\n";
    text += "Content-Type: application/x-www-form-urlencoded\r\n";
    // Counts the body alone, not the headers: "GameID=7" with its line end is 10. The second line
    // end closes the headers.
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    return text + body;
}

void FormPostClient::Post(const WString& page, const std::string& body) {
    const std::string request = BuildRequest(page, body);
    if (Reconnect()) {
        // Must come after Reconnect, whose Close clears pending. When Reconnect fails, the request
        // is dropped and RequestSent stays true.
        pending = request;
    }
}

void FormPostClient::PostData(const WString& page, const void* bytes, std::size_t count) {
    Post(page, EscapeBytes(bytes, count));
}

void FormPostClient::CreateHost() {
    Post(u"/Game_CreateHost.php", "GameID=" + std::to_string(gameId) + "\r\n");
}

void FormPostClient::DestroyHost() {
    Post(u"/Game_DestroyHost.php", std::string());
}

void FormPostClient::GetHosts() {
    Post(u"/Game_GetHosts.php", "GameID=" + std::to_string(gameId));
}

// True once the connect is complete and nothing is left to send; false while either is unfinished
// and also after a failure, when Close has removed the socket.
bool FormPostClient::SendPending() {
    if (connecting) {
        winsock::fd_set writable;
        winsock::FD_ZERO(&writable);
        winsock::FD_SET(socket, &writable);
        winsock::fd_set failed;
        winsock::FD_ZERO(&failed);
        winsock::FD_SET(socket, &failed);
        // A zero timeout makes select a mere look at the socket, so the frame does not wait.
        const winsock::timeval now{0, 0};
        const int ready = winsock::select(0, nullptr, &writable, &failed, &now);
        int error = 0;
        int length = sizeof error;
        if (ready > 0) {
            winsock::getsockopt(socket, winsock::SOL_SOCKET, winsock::SO_ERROR,
                                reinterpret_cast<char*>(&error), &length);
        }
        // Winsock reports a failed non-blocking connect in the exception set, not the writable
        // one, so both that set and SO_ERROR are checked.
        if (ready > 0 && (error != 0 || winsock::FD_ISSET(socket, &failed))) {
            LogPrintf("Could not connect to %s:%d", host, static_cast<int>(port));
            Close();
            return false;
        }
        if (ready <= 0) {
            const float waited =
                std::chrono::duration<float>(std::chrono::steady_clock::now() - connectStart).count();
            // The clock started in Reconnect, so the limit covers the whole attempt, however
            // rarely Receive is called.
            if (waited > connectGiveUp) {
                LogPrintf("Giving up connecting to %s:%d after %.1f s", host, static_cast<int>(port),
                          static_cast<double>(waited));
                Close();
            }
            return false;
        }
        connecting = false;
    }
    while (!pending.empty()) {
        const int sent = winsock::send(socket, pending.data(), static_cast<int>(pending.size()), 0);
        if (sent <= 0) {
            // The socket's send buffer is full: what remains in pending goes out at a later
            // Receive.
            if (sent < 0 && WouldBlock()) {
                return false;
            }
            LogPrintf("Could not send the request to %s:%d", host, static_cast<int>(port));
            Close();
            return false;
        }
        // send may take only part. Of 300 bytes with 200 taken, 100 stay for the next round.
        pending.erase(0, static_cast<std::size_t>(sent));
    }
    return true;
}

void FormPostClient::ConsumeSegments() {
    // Begin and end are worked out anew each round, because ParseMessage may post a request and so
    // set fill to 0.
    while (fill > 0) {
        const char* begin = buffer.get();
        const char* end = begin + fill;
        const char* open = std::find(begin, end, '<');
        if (open == end) {
            return;
        }
        const char* close = std::find(open + 1, end, '>');
        if (close == end) {
            return;
        }
        // Copied out before the buffer moves, and the buffer is settled before the callback. With
        // "xx<A b>yy" the segment is "A b", used is 7, and "yy" stays with fill 2. Text before
        // "<", such as the HTTP headers, is dropped along with it.
        const std::string segment(open + 1, close);
        const auto used = static_cast<std::uint32_t>(close + 1 - begin);
        std::memmove(buffer.get(), close + 1, fill - used);
        fill -= used;
        ParseMessage(segment);
        if (socket == winsock::INVALID_SOCKET && fill == 0) {
            return;
        }
    }
}

bool FormPostClient::TakeRead(std::uint32_t count) {
    LogPrintf("^1START OF MESSAGE");
    LogBytes(buffer.get() + fill, count);
    LogPrintf("^1END OF MESSAGE");
    fill += count;
    ConsumeSegments();
    // Checked after the segments are cut, so a full buffer that holds a whole segment is first
    // emptied of it.
    if (fill >= BUFFER_SIZE) {
        LogPrintf("Dropping a reply of %d bytes from %s:%d without an end", static_cast<int>(fill), host,
                  static_cast<int>(port));
        fill = 0;
        Close();
        return false;
    }
    return true;
}

bool FormPostClient::ConsumeRead(const char* bytes, std::size_t count) {
    // Bytes beyond the free space are left out, which keeps the copy within the buffer.
    const std::size_t taken = std::min<std::size_t>(count, BUFFER_SIZE - fill);
    std::memcpy(buffer.get() + fill, bytes, taken);
    return TakeRead(static_cast<std::uint32_t>(taken));
}

int FormPostClient::Receive() {
    if (socket == winsock::INVALID_SOCKET) {
        return -1;
    }
    // Also runs with nothing to send, to complete a connect begun by Open.
    if ((connecting || !pending.empty()) && !SendPending()) {
        return -1;
    }
    for (;;) {
        // The free space is never 0 here, as TakeRead empties a full buffer; a read of length 0
        // would look like the server closing.
        const int got = winsock::recv(socket, buffer.get() + fill, static_cast<int>(BUFFER_SIZE - fill), 0);
        if (got == 0) {
            Close();
            return 0;
        }
        if (got < 0) {
            // Any other error ends the connection. The result is -1 in both cases, so only the
            // socket member tells them apart.
            if (!WouldBlock()) {
                Close();
            }
            return -1;
        }
        // A reply may have closed the socket or posted the next request on a fresh one.
        if (!TakeRead(static_cast<std::uint32_t>(got)) || socket == winsock::INVALID_SOCKET || connecting ||
            !pending.empty()) {
            return -1;
        }
    }
}

void FormPostClient::ParseMessage(const std::string& segment) {
    const std::size_t blank = segment.find(' ');
    if (blank == std::string::npos) {
        OnReply(segment, std::string());
        return;
    }
    // "CH_OK 12$24" gives the code "CH_OK" and the data "12$". Only the first blank separates;
    // later ones belong to the data.
    OnReply(segment.substr(0, blank), UnescapeBytes(segment.data() + blank + 1, segment.size() - blank - 1));
}

void FormPostClient::OnReply(const std::string& code, const std::string& data) {
    (void)data;
    // CH_OK, CH_NOTOK, UH_OK, DH_OK and GH_OK are known here and need nothing; users override.
    (void)code;
}
