/*
 * Runs one TCP connection from the frame walk: Connect opens the socket, Send frames and queues
 * text, Flush moves queued bytes out, and Receive feeds arriving bytes to the XML parser. The
 * parser's callbacks may call Send or Disconnect in the middle of a read, so a few counters and
 * flags tell Receive afterwards whether the socket went and whether the loss handling already ran.
 * Traffic reaches the shared log only after secret attribute values are starred out. The free
 * functions at the end encrypt login texts and read attributes for the connection classes.
 */
#include "online/connection/VoxConnection.h"

#include "core/ContainerUtil.h"
#include "core/LogFile.h"
#include "core/Logger.h"
#include "core/VarTree.h"
#include "core/web/VoxWire.h"
#include "net/transport/NetClient.h"
#include "net/transport/NetSocket.h"
#include "platform/httpkit/HttpKit.h"

#include <algorithm>
#include <cctype>
#include <memory>

namespace {

// The holder stays empty until VoxLog fills it, so the path is chosen from the console variables
// at first use and not during static initialisation.
std::unique_ptr<LogFile>& VoxLogFile() {
    static std::unique_ptr<LogFile> file;
    return file;
}

bool IsNameChar(char c) {
    // The cast matters: where char is signed, UTF-8 bytes above 0x7F are negative, and isalnum is
    // undefined for those.
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == ':';
}

bool EqualsAsciiNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// The frame text's characters as UTF-8 (ASCII unchanged).
std::string FrameBytes(const WString& text) {
    return win32::ToUtf8(text);
}

} // namespace

LogFile& VoxLog() {
    std::unique_ptr<LogFile>& file = VoxLogFile();
    if (!file) {
        WString path = u"Comm.log";
        if (ToInt(ConsoleVariables.GetString(u"TESTBUILD", u"0")) != 0) {
            path = u"VOXlog - " +
                   WidenString(std::to_string(ToInt(ConsoleVariables.GetString(u"User", u"0"))).c_str()) +
                   u".log";
        }
        file = std::make_unique<LogFile>(path, true);
    }
    // Read at every call, so the echo can be switched while running; the path is fixed by the
    // first call.
    file->echo = ToInt(ConsoleVariables.GetString(u"VOXConsoleLogging", u"0")) != 0;
    return *file;
}

// A character-by-character state machine whose state lives in the members and so carries over to
// the next chunk. `Password="ab` followed by `cd" Id="7"` comes out as `Password="**` and `**"
// Id="7"`. The length never changes, and each stream needs its own mask, fed in order.
std::string VoxLogMask::Apply(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Inside a value only the quote that opened it counts, so an '=' or the other kind of
        // quote there cannot start a new name.
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
            } else if (secret) {
                c = '*';
            }
            continue;
        }
        if (IsNameChar(c)) {
            if (!inWord) {
                word.clear();
                inWord = true;
            }
            // The cap keeps a long run of name characters from growing the buffer. A cut name has
            // 32 characters and can't equal one of the much shorter secret names.
            if (word.size() < 32) {
                word.push_back(c);
            }
            afterEquals = false;
            continue;
        }
        inWord = false;
        if (c == '=') {
            // The name survives blanks before the '=', and blanks after it leave afterEquals set,
            // so `Password = "x"` is masked too.
            lastName = word;
            afterEquals = true;
        } else if ((c == '"' || c == '\'') && afterEquals) {
            quote = c;
            secret = EqualsAsciiNoCase(lastName, "Password") || EqualsAsciiNoCase(lastName, "SessionId") ||
                     (maskUsername && EqualsAsciiNoCase(lastName, "Username"));
            afterEquals = false;
        } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            afterEquals = false;
        }
    }
    return out;
}

VoxConnection::VoxConnection(const WString& connectionName) : name(connectionName) {
    // The list holds a plain pointer, which the destructor has to take out again.
    Engine.frameListeners.push_back(this);
    VoxLog().Write(win32::ToUtf8(name) + ": Opening log");
}

VoxConnection::~VoxConnection() {
    // Disconnect runs no loss handling, so no virtual handler is called while the derived part is
    // already destroyed.
    Disconnect();
    RemoveFromVector(Engine.frameListeners, static_cast<FrameListener*>(this));
    VoxLog().Write(win32::ToUtf8(name) + ": Closing log");
}

bool VoxConnection::Connect(const WString& host, std::uint16_t newPort) {
    const std::string who = win32::ToUtf8(name);
    VoxLog().Write(who + ": Connecting socket");
    // The old socket goes first, then the parser and mask start fresh; half an element or an open
    // quote from the old stream would distort the first bytes of the new one.
    Disconnect();
    Reset();
    receiveMask = VoxLogMask();
    unsent.clear();
    winsock::WSADATA data;
    winsock::WSAStartup(winsock::MAKEWORD(1, 1), &data);
    hostAddress = winsock::htonl(NetClient::Resolve(host));
    port = newPort;
    winsock::SOCKET s = winsock::socket(winsock::AF_INET, winsock::SOCK_STREAM, winsock::IPPROTO_TCP);
    bool connected = false;
    if (s != winsock::INVALID_SOCKET) {
        // The connect below blocks the calling thread, so this timeout bounds how long a frame can
        // stall.
        winsock::SetConnectTimeout(s, CONNECT_TIMEOUT_MS);
        winsock::sockaddr_in to{};
        to.sin_family = winsock::AF_INET;
        to.sin_port = winsock::htons(port);
        to.sin_addr.s_addr = hostAddress;
        connected = winsock::connect(s, reinterpret_cast<winsock::sockaddr*>(&to), sizeof to) == 0;
        if (connected) {
            // Set only after connecting: connect on a non-blocking socket returns at once with an
            // error, which would count as a failure here.
            winsock::u_long nonBlocking = 1;
            winsock::ioctlsocket(s, winsock::FIONBIO, &nonBlocking);
            int noDelay = 1;
            winsock::setsockopt(s, winsock::IPPROTO_TCP, winsock::TCP_NODELAY,
                                reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
        } else {
            NetSocket::Close(s);
        }
    }
    if (!connected) {
        VoxLog().Write(who + ": Failed connecting to server");
        LogPrintf("%s: Failed connecting to server", name);
        return false;
    }
    // The member is set only on success, so IsConnected never reports a half-opened socket.
    socket = s;
    VoxLog().Write(who + ": Connected to server");
    LogPrintf("%s: Connected to server", name);
    return true;
}

// True means the frame was queued whole; part or all of it may still wait in `unsent` when this
// returns.
bool VoxConnection::Send(const WString& frameText) {
    const std::string who = win32::ToUtf8(name);
    if (frameText.size() < voxwire::FRAME_HEAD) {
        VoxLog().Write(who + ": Refused sending a text shorter than the frame head");
        return false;
    }
    std::string frame = FrameBytes(frameText);
    // Non-ASCII characters in the head take more than one byte, so the bytes to replace are
    // counted after conversion. The XML then starts exactly at FRAME_HEAD.
    const std::size_t head = win32::ToUtf8(frameText.substr(0, voxwire::FRAME_HEAD)).size();
    frame.replace(0, head, std::string(voxwire::FRAME_MAGIC) + "    ");
    const std::string_view xml = std::string_view(frame).substr(voxwire::FRAME_HEAD);
    // The min keeps substr from throwing when the text is shorter than the XML declaration.
    const std::string_view element = xml.substr(std::min(xml.size(), voxwire::XML_DECLARATION.size()));
    // The user name is masked only in the Login element itself; the seventh character tells
    // `<Login ` from a longer name such as `<LoginX`.
    VoxLogMask mask(element.size() > 6 && element.substr(0, 6) == "<Login" &&
                    (element[6] == ' ' || element[6] == '/'));
    // Logged before the size and socket tests, so a refused frame shows up in the log as well.
    VoxLog().Write(who + ": Sending: " + mask.Apply(frame));
    if (frame.size() - voxwire::FRAME_HEAD > voxwire::MAX_FRAME_TEXT) {
        VoxLog().Write(who + ": Refused sending a frame of " + std::to_string(frame.size()) + " bytes");
        return false;
    }
    if (!IsConnected()) {
        return false;
    }
    // A frame is taken whole or not at all, which keeps the queue free of cut frames.
    if (unsent.size() + frame.size() > MAX_UNSENT) {
        VoxLog().Write(who + ": Refused sending: " + std::to_string(unsent.size()) + " bytes still wait");
        return false;
    }
    voxwire::WriteFrameLength(frame);
    unsent += frame;
    Flush();
    return true;
}

// The attributes go in as they are, so build them with TextAttribute or IntAttribute, which
// produce valid XML. The limit counts the frame head and declaration too.
bool VoxConnection::SendMessage(const WString& messageName, const WString& attributes) {
    const WString text = u"ZARB    <?xml version=\"1.0\"?><" + messageName + attributes + u"/>";
    if (text.size() > MAX_MESSAGE_CHARS) {
        VoxLog().Write(win32::ToUtf8(name) + ": Refused sending " + win32::ToUtf8(messageName) + " of " +
                       std::to_string(text.size()) + " characters");
        return false;
    }
    return Send(text);
}

void VoxConnection::Flush() {
    while (!unsent.empty() && IsConnected()) {
        const int chunk = static_cast<int>(std::min<std::size_t>(unsent.size(), 1u << 20));
        const int sent = winsock::send(socket, unsent.data(), chunk, 0);
        if (sent <= 0) {
            return; // would block, or an error the next recv reports
        }
        // A partial send leaves the rest in front: of 100 bytes with 60 taken, the last 40 go
        // first next time.
        unsent.erase(0, static_cast<std::size_t>(sent));
    }
}

void VoxConnection::Receive(float dt) {
    (void)dt;
    if (!IsConnected()) {
        return;
    }
    Flush();
    const std::string who = win32::ToUtf8(name);
    receiveBuffer.resize(RECEIVE_SIZE); // made at the first read, kept after
    while (IsConnected()) {
        const int n = winsock::recv(socket, receiveBuffer.data(), static_cast<int>(receiveBuffer.size()), 0);
        if (n > 0) {
            const std::string_view chunk(receiveBuffer.data(), static_cast<std::size_t>(n));
            // Copied before Apply advances the mask, so that the parser's error line can mask this
            // same chunk from the same starting state, even when it begins inside a password.
            errorMask = receiveMask;
            VoxLog().Write(who + ": Receiving: " + receiveMask.Apply(chunk));
            const unsigned lossesBefore = lossCount;
            inRead = true;
            Parse(chunk.data(), chunk.size());
            inRead = false;
            stoppedInRead = false;
            if (!IsConnected()) {
                // Equal counts mean a handler closed the socket without running the loss handling,
                // so it runs here; otherwise it would run twice.
                if (lossCount == lossesBefore) {
                    HandleLoss(true);
                }
                return;
            }
            if (InErrorState()) {
                EndAsLoss(who + ": Disconnected from VOX: the stream holds errors");
                return;
            }
            continue;
        }
        if (n == 0) {
            EndAsLoss(who + ": Disconnected from VOX");
            return;
        }
        const int error = winsock::WSAGetLastError();
        if (error == winsock::WSAEWOULDBLOCK) {
            return;
        }
        EndAsLoss(who + ": Disconnected from VOX. Error = " + std::to_string(error));
        return;
    }
}

void VoxConnection::EndAsLoss(const std::string& line) {
    VoxLog().Write(line);
    // The handling runs while the socket is still open; if it closes the socket itself, the
    // Disconnect after it does nothing.
    HandleLoss(true);
    Disconnect();
}

void VoxConnection::HandleLoss(bool lost) {
    ++lossCount;
    OnDisconnected(lost);
}

bool VoxConnection::Disconnect() {
    if (!IsConnected()) {
        return false;
    }
    VoxLog().Write(win32::ToUtf8(name) + ": Disconnecting socket");
    // Only a close from inside Parse sets this; a close at another time has no remaining chunk to
    // skip.
    stoppedInRead = inRead;
    winsock::shutdown(socket, winsock::SD_BOTH);
    const bool closed = NetSocket::Close(socket);
    socket = winsock::INVALID_SOCKET;
    // The tail of a half-sent frame would be meaningless on another connection.
    unsent.clear();
    return closed;
}

std::string VoxConnection::LogMask(std::string_view chunk) const {
    // Works on a copy, so repeated error lines for one chunk are masked alike.
    VoxLogMask mask = errorMask;
    return mask.Apply(chunk);
}

// One pass over the source, so an inserted '&' is not escaped again: `a&b<c` becomes
// `a&amp;b&lt;c`. An apostrophe may stay, as the value stands in double quotes.
WString VoxConnection::TextAttribute(const char16_t* attributeName, const WString& value) {
    WString escaped;
    for (char16_t c : value) {
        switch (c) {
            case u'&':
                escaped += u"&amp;";
                break;
            case u'<':
                escaped += u"&lt;";
                break;
            case u'>':
                escaped += u"&gt;";
                break;
            case u'"':
                escaped += u"&quot;";
                break;
            default:
                escaped += c;
                break;
        }
    }
    return u" " + WString(attributeName) + u"=\"" + escaped + u"\"";
}

WString VoxConnection::IntAttribute(const char16_t* attributeName, int value) {
    return u" " + WString(attributeName) + u"=\"" + WidenString(std::to_string(value).c_str()) + u"\"";
}

// `out` is written even when the encryption fails, so go by the return value. Only the local UTF-8
// copy is overwritten here; clearing `text` is left to the caller.
bool VoxEncrypt(const char16_t* keyVariable, const WString& text, WString& out) {
    httpkit::RsaPublicKey key;
    if (!key.Import(win32::ToUtf8(ConsoleVariables.GetString(keyVariable, WString())))) {
        return false;
    }
    std::string plain = win32::ToUtf8(text), cipher;
    const bool ok = key.EncryptString(plain, cipher);
    std::fill(plain.begin(), plain.end(), '\0');
    out = WidenString(cipher.c_str());
    return ok;
}

WString VoxDecimal(int value) {
    return WidenString(std::to_string(value).c_str());
}

WString VoxAttribute(const XmlElementFrame& frame, const char16_t* name) {
    if (frame.attributes == nullptr) {
        return WString();
    }
    // The array alternates names and values and ends with a null name.
    for (const char** pair = frame.attributes; pair[0] != nullptr; pair += 2) {
        const char* a = pair[0];
        const char16_t* b = name;
        // Bytes from 0x80 up stop the comparison, so tolower sees ASCII only and a non-ASCII name
        // never matches.
        while (*a != '\0' && *b != u'\0' && static_cast<unsigned char>(*a) < 0x80 && *b < 0x80 &&
               std::tolower(static_cast<unsigned char>(*a)) == std::tolower(static_cast<int>(*b))) {
            ++a;
            ++b;
        }
        if (*a == '\0' && *b == u'\0') {
            return win32::FromUtf8(pair[1] != nullptr ? pair[1] : "");
        }
    }
    return WString();
}
