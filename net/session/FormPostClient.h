#pragma once
// FormPostClient: posts forms to the master server's pages over a raw non-blocking TCP socket, one
// fresh connection per request, and reads replies made of segments between "<" and ">", each a code
// and optional escaped data. The connect never blocks the frame: the request goes out from Receive
// once the socket is writable, and a connect that takes longer than the give-up time is dropped.
// Polled by its owner every frame. Main thread.

#include "core/EngineString.h"
#include "platform/winsock/WinSock.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class FormPostClient {
public:
    static constexpr std::size_t BUFFER_SIZE = 262144;
    static constexpr float CONNECT_GIVE_UP = 5.0f;

    FormPostClient();
    virtual ~FormPostClient();
    FormPostClient(const FormPostClient&) = delete;
    FormPostClient& operator=(const FormPostClient&) = delete;

    // One reply segment: the code before the first blank, the rest unescaped as data.
    virtual void ParseMessage(const std::string& segment);
    // The base knows CH_OK, CH_NOTOK, UH_OK, DH_OK and GH_OK and does nothing with them.
    virtual void OnReply(const std::string& code, const std::string& data);

    // Stores host and port and reconnects.
    bool Open(const WString& hostText, std::uint32_t portNumber);
    // Closes the socket and starts a non-blocking connect to host and port. False when the host does
    // not resolve or the connect fails at once.
    bool Reconnect();
    // The request on a fresh connection; sent once the connect completes.
    void Post(const WString& page, const std::string& body);
    // No request waits to be sent (a new Post would replace it).
    bool RequestSent() const { return pending.empty(); }
    // Post with the bytes escaped.
    void PostData(const WString& page, const void* bytes, std::size_t count);
    // Sends a waiting request when the socket has become writable, then reads until the socket would
    // block or closes, handing each whole segment to ParseMessage. The last recv's result: -1 while
    // nothing (more) is there or without a socket, 0 when the server closed the connection.
    int Receive();

    void CreateHost();
    void DestroyHost();
    void GetHosts();

    // The request bytes Post sends.
    std::string BuildRequest(const WString& page, const std::string& body) const;

    winsock::SOCKET socket = winsock::INVALID_SOCKET;
    WString host;
    std::uint32_t port = 0;
    std::unique_ptr<char[]> buffer;
    std::uint32_t fill = 0;
    std::uint32_t gameId = 0;
    // Seconds a connect may take before the request is given up.
    float connectGiveUp = CONNECT_GIVE_UP;

    // Whole segments out of the buffer, each to ParseMessage; what follows the last ">" stays.
    void ConsumeSegments();
    // One read's bytes as Receive takes them (as far as the buffer holds them): logged once, cut into
    // segments; a full buffer without an end is dropped and the socket closed (false).
    bool ConsumeRead(const char* bytes, std::size_t count);

private:
    // The count bytes just read behind the fill.
    bool TakeRead(std::uint32_t count);
    void Close();
    // The waiting request, once the connect completed; false while it is still under way.
    bool SendPending();

    std::string pending;
    bool connecting = false;
    std::chrono::steady_clock::time_point connectStart;
    bool started = false;
};

// Bytes below 0x20, above 0x7E and "$" as "$%02X"; the rest as they are.
std::string EscapeBytes(const void* bytes, std::size_t count);
// "$" and two hexadecimal digits give one byte, "$Z" ends the data; any other character, a "$" without
// two digits too, stands for itself.
std::string UnescapeBytes(const char* text, std::size_t count);
// "%d.%d.%d.%d" of the four bytes, lowest first.
WString IpToText(std::uint32_t address);
