#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the tests and the project's service programs: one thread
// serves every connection; handlers are picked by method and path. Requests carry their body by
// Content-Length only. A request over the limits (headers 8 KiB, body 1 MiB), a malformed one and a
// connection beyond the 64th get 400 and are closed.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace httpkit {

// ASCII letters compared ignoring case, every other byte as it is.
bool EqualNoCase(std::string_view a, std::string_view b);

struct HttpRequest {
    std::string method;  // as sent: "GET", "POST"
    std::string target;  // the request target as sent
    std::string path;    // the target up to '?'
    std::string query;   // after '?', without it; empty when there is none
    std::string version; // "HTTP/1.1" or "HTTP/1.0"
    std::vector<std::pair<std::string, std::string>> headers; // in order; values without outer blanks
    std::string body;

    // The first header of that name, ignoring case; null when there is none.
    const std::string* Header(std::string_view name) const;
};

struct HttpLimits {
    // The request line and the header lines with the blank line after them.
    std::size_t maxHeaderBytes = 8192;
    std::size_t maxBodyBytes = 1u << 20;
};

enum class ReadStatus {
    Incomplete, // more bytes are needed (and allowed)
    Complete,   // one request read
    Bad,        // malformed or over a limit
};

// Reads one request from the front of `data`. On Complete, `request` holds it and `consumed` is its
// length in bytes; what follows may be the next request.
ReadStatus ReadHttpRequest(std::string_view data, HttpRequest& request, std::size_t& consumed,
                           const HttpLimits& limits = {});

struct HttpResponse {
    int status = 200;
    std::string contentType = "text/plain";
    std::string body;
    // Further headers, e.g. {"Location", "/other"}.
    std::vector<std::pair<std::string, std::string>> headers;

    // For tests of the client side. The server thread never waits for any of them.
    int delayMs = 0;                      // the reply goes out this long after the request arrived
    bool stall = false;                   // no reply at all; the connection stays open until the peer leaves
    bool chunked = false;                 // the body in chunked transfer coding, in pieces of up to 64 KiB
    std::size_t cutAfterBytes = SIZE_MAX; // the connection closes after this many body bytes
    std::size_t stallAfterBytes = SIZE_MAX; // after this many body bytes nothing more is sent
};

// Runs on the server thread; one that blocks holds up every connection (use delayMs).
using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

struct LoopbackHttpServerOptions {
    std::uint16_t port = 0; // 0: a free port, see Port()
    std::size_t maxConnections = 64;
    HttpLimits limits;
    // A connection that has sent a partial request, or nothing, for this long is closed.
    int idleTimeoutMs = 30000;
    // PEM texts of a certificate and its private key; with both the server speaks https.
    std::string tlsCertificatePem;
    std::string tlsPrivateKeyPem;
};

class LoopbackHttpServer {
public:
    explicit LoopbackHttpServer(LoopbackHttpServerOptions options = {});
    ~LoopbackHttpServer(); // stops
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    // A handler for an exact method and path (no query); a later one for the same pair replaces it.
    // Unknown paths get 404, a known path with another method 405. Allowed before and after Start.
    void Handle(std::string method, std::string path, HttpHandler handler);
    void HandleGet(std::string path, HttpHandler handler) {
        Handle("GET", std::move(path), std::move(handler));
    }
    void HandlePost(std::string path, HttpHandler handler) {
        Handle("POST", std::move(path), std::move(handler));
    }

    // Listens on 127.0.0.1 and starts the server thread; false (and an error text) when that fails.
    bool Start();
    const std::string& Error() const;
    // Closes every connection and joins the thread.
    void Stop();

    std::uint16_t Port() const;
    // "http://127.0.0.1:<port>" (https with TLS) followed by `pathAndQuery`.
    std::string Url(std::string_view pathAndQuery = "/") const;

    // Connections open now, and the most open at once since Start.
    std::size_t ConnectionCount() const;
    std::size_t PeakConnectionCount() const;
    // Requests handed to handlers since Start.
    std::size_t RequestCount() const;
    // Requests answered whose reply has not yet been written whole (delayed, stalled or on its way),
    // now and the most at once since Start. A client sees its reply only after it left this count.
    std::size_t PendingReplyCount() const;
    std::size_t PeakPendingReplyCount() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace httpkit
