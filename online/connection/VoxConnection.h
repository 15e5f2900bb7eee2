#pragma once
// VoxConnection: one TCP connection to a lobby service server. Requests go out as frames (core/web/
// VoxWire.h) of UTF-8 XML; the replies are one endless element stream read by the XmlStreamParser base.
// No thread of its own: the frame listener walk polls the non-blocking socket on the main thread.
// Bytes a send could not take wait in the connection and go first at the next send or Receive, so no
// frame reaches the service cut or mixed. VoxLog is the traffic log all connections share.

#include "core/Engine.h"
#include "core/EngineString.h"
#include "core/web/XmlStreamParser.h"
#include "platform/winsock/WinSock.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class LogFile;

// "VOXlog - %d.log" (the console variable User) when TESTBUILD is nonzero, else "Comm.log"; opened for
// appending by the first connection, echoed to the console while VOXConsoleLogging is nonzero.
LogFile& VoxLog();

// Masks the values of secret attributes in traffic text: Password and SessionId, and with `login` also
// Username. It remembers where a chunk ended, so a value cut by a read is masked in both lines.
class VoxLogMask {
public:
    explicit VoxLogMask(bool login = false) : maskUsername(login) {}
    // The text with every character inside a secret attribute's quotes shown as '*'.
    std::string Apply(std::string_view text);

private:
    bool maskUsername;
    std::string word;     // the name being read, at most 32 characters
    std::string lastName; // the name before the last '='
    bool inWord = false;
    bool afterEquals = false;
    char quote = 0;
    bool secret = false;
};

// Encrypts the UTF-8 bytes of `text` with the RSAKeyValue in the console variable, as base64; false
// without a usable key.
bool VoxEncrypt(const char16_t* keyVariable, const WString& text, WString& out);
// The value of the frame's first attribute whose name equals `name` ignoring ASCII case, widened from
// UTF-8; empty when there is none. GetXmlAttribute without widening every name it passes.
WString VoxAttribute(const XmlElementFrame& frame, const char16_t* name);
// The decimal text of a number.
WString VoxDecimal(int value);

class VoxConnection : public XmlStreamParser, public FrameListener {
public:
    static constexpr std::size_t RECEIVE_SIZE = 65536;
    // An ordinary request's frame text holds at most this many characters.
    static constexpr std::size_t MAX_MESSAGE_CHARS = 4095;
    // Bytes waiting for the socket; a frame that would pass this is refused.
    static constexpr std::size_t MAX_UNSENT = std::size_t(1) << 20;
    static constexpr unsigned CONNECT_TIMEOUT_MS = 5000;

    // Joins the frame listeners and opens VoxLog when it is not open yet.
    explicit VoxConnection(const WString& connectionName);
    // Disconnects, leaves the frame listeners.
    ~VoxConnection() override;

    // Restarts the stream, resolves the host (NetClient::Resolve) and connects, waiting at most
    // CONNECT_TIMEOUT_MS; then non-blocking with TCP_NODELAY. Logs either way.
    bool Connect(const WString& host, std::uint16_t port);
    // Sends a whole frame text that starts with "ZARB" and four blanks: the length is written over the
    // blanks. Refuses (logged) a text shorter than the head or with more than 64 KiB after it.
    bool Send(const WString& frameText);
    // One empty element: "ZARB    <?xml version="1.0"?><" name attributes "/>"; a frame text over
    // MAX_MESSAGE_CHARS characters is refused, logged.
    bool SendMessage(const WString& messageName, const WString& attributes);
    // The frame update: sends what waits, then reads until the socket would block. A peer that closes,
    // a read error, malformed XML or a message over the parser's bounds ends the connection as a loss
    // (one line, OnDisconnected(true) once). A handler that closes the socket stops the reading; the
    // loss handling then runs once unless the handler ran it (HandleLoss); the dispatchers skip the
    // rest of that read (ReadingStopped).
    void Receive(float dt);
    // Shuts the socket down and closes it; true when the close succeeded.
    bool Disconnect();
    bool IsConnected() const { return socket != winsock::INVALID_SOCKET; }

    void OnFrame(float dt) override { Receive(dt); }

    // Attribute items: " name="value"" (value XML-escaped) and " name="number"".
    static WString TextAttribute(const char16_t* attributeName, const WString& value);
    static WString IntAttribute(const char16_t* attributeName, int value);

    // The bytes still waiting for the socket.
    std::size_t UnsentBytes() const { return unsent.size(); }

    WString name;
    winsock::SOCKET socket = winsock::INVALID_SOCKET;
    std::uint32_t hostAddress = 0; // network order
    std::uint16_t port = 0;

protected:
    // True while the rest of a read must not be handled: a handler of it closed the socket.
    bool ReadingStopped() const { return stoppedInRead; }
    // Runs OnDisconnected and notes that the loss handling ran.
    void HandleLoss(bool lost);
    // The parser's error line: the chunk masked as its traffic line was.
    std::string LogMask(std::string_view chunk) const override;

private:
    void Flush();
    // The loss path of Receive: the line, the handling once, the close.
    void EndAsLoss(const std::string& line);

    std::string unsent;
    std::string receiveBuffer; // Receive's, RECEIVE_SIZE bytes
    VoxLogMask receiveMask;
    VoxLogMask errorMask; // receiveMask as it was before the current chunk
    unsigned lossCount = 0;
    bool inRead = false;
    bool stoppedInRead = false;
};
