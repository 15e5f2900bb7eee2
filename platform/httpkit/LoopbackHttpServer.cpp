// The loopback HTTP server: one thread polls the listening socket and every connection; requests of a
// connection are answered in order, delayed replies without holding up the others.

#include "platform/httpkit/LoopbackHttpServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <list>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace httpkit {

namespace {

using Clock = std::chrono::steady_clock;

// After the last reply of a closing connection, its input is read and dropped this long so that the
// peer sees the reply and not a reset.
constexpr int LINGER_MS = 1000;
// The size of one read, and also the slack added to the bound on waiting input.
constexpr std::size_t READ_PIECE = 64 * 1024;
constexpr std::size_t CHUNK_PIECE = 64 * 1024;

// A status not listed still gets a non-empty phrase; clients go by the number.
const char* Reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

// A line break inside a value would end its header line early, so Serialize leaves such a header
// out.
bool HasNoLineBreak(const std::string& text) {
    return text.find_first_of("\r\n") == std::string::npos;
}

// Looks for a whole item of a comma-separated header value: "Keep-Alive, Close" holds "close",
// "closed" does not. Only the value is lowered, so `token` must be given in lower case. Null
// stands for a missing header.
bool HasToken(const std::string* value, std::string_view token) {
    if (value == nullptr) {
        return false;
    }
    std::string lower;
    for (char c : *value) {
        lower += c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    }
    std::size_t at = 0;
    while (at <= lower.size()) {
        std::size_t comma = lower.find(',', at);
        if (comma == std::string::npos) {
            comma = lower.size();
        }
        std::string_view item(lower.data() + at, comma - at);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) {
            item.remove_prefix(1);
        }
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) {
            item.remove_suffix(1);
        }
        if (item == token) {
            return true;
        }
        at = comma + 1;
    }
    return false;
}

// The header block and the body as they go on the wire.
void Serialize(const HttpResponse& response, bool close, std::string& head, std::string& body) {
    head = "HTTP/1.1 " + std::to_string(response.status) + " " + Reason(response.status) + "\r\n";
    if (HasNoLineBreak(response.contentType)) {
        head += "Content-Type: " + response.contentType + "\r\n";
    }
    if (response.chunked) {
        head += "Transfer-Encoding: chunked\r\n";
    } else {
        // The length is that of the full body, also when Answer cuts the body afterwards; the
        // client then sees fewer bytes than announced.
        head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    }
    for (const auto& [name, value] : response.headers) {
        if (!name.empty() && HasNoLineBreak(name) && HasNoLineBreak(value) &&
            name.find(':') == std::string::npos) {
            head += name + ": " + value + "\r\n";
        }
    }
    if (close) {
        head += "Connection: close\r\n";
    }
    head += "\r\n";
    if (!response.chunked) {
        body = response.body;
        return;
    }
    body.clear();
    static const char HEX[] = "0123456789abcdef";
    for (std::size_t at = 0; at < response.body.size(); at += CHUNK_PIECE) {
        const std::size_t size = std::min(CHUNK_PIECE, response.body.size() - at);
        std::string sizeText;
        // Takes hex digits from the low end and puts each in front: 65536 becomes "10000". `size`
        // is at least 1 here, so the text is never empty and cannot be mistaken for the closing
        // zero chunk.
        for (std::size_t rest = size; rest != 0; rest >>= 4) {
            sizeText.insert(sizeText.begin(), HEX[rest & 15]);
        }
        body += sizeText + "\r\n";
        body.append(response.body, at, size);
        body += "\r\n";
    }
    // The zero chunk ends the body; an empty body consists of this alone.
    body += "0\r\n\r\n";
}

// For replies after which the connection ends: the head says "Connection: close".
std::string PlainReply(int status, const char* text) {
    HttpResponse response;
    response.status = status;
    response.body = text;
    std::string head;
    std::string body;
    Serialize(response, true, head, body);
    return head + body;
}

// Reading turns into Delayed, Stalled or Flushing depending on the reply. Delayed goes back to
// Reading when the reply is due, or on to Stalled or Flushing. No phase leads out of Stalled or
// Lingering; Run drops those connections.
enum class Phase {
    Reading,  // reading requests and answering them in order
    Delayed,  // a reply waits for its time; later requests wait behind it
    Stalled,  // nothing more is sent; the connection stays until the peer leaves
    Flushing, // the last bytes go out, then Lingering
    Lingering // input is dropped until the peer closes or the time is up
};

// One accepted socket with its buffers and state. It owns the descriptor and the SSL object, so
// erasing it from the list closes both.
struct Connection {
    int fd = -1;
    SSL* ssl = nullptr;
    Phase phase = Phase::Reading;
    std::string in;
    std::string out;
    // Bytes of `out` already sent. They stay in the buffer until all of it has gone, which keeps
    // the offsets in `replyEnds` valid.
    std::size_t outAt = 0;
    // The reply of a delayed request, and what happens after it has gone.
    std::string pending;
    // Has a meaning in the Delayed phase only.
    Clock::time_point due;
    bool closeAfterOut = false;
    bool stallAfterOut = false;
    // SSL_read can need to write first, as in a handshake. Run then polls for POLLOUT and Service
    // calls ReadInput again.
    bool sslWantsWrite = false;
    bool inputEnded = false; // the peer sent all it will
    bool broken = false;     // the connection failed
    Clock::time_point lastActivity = Clock::now();
    Clock::time_point lingerEnd;
    // Requests answered whose reply has not gone out whole, and where in `out` each reply ends.
    std::size_t unfinished = 0;
    std::deque<std::size_t> replyEnds;

    ~Connection() {
        // SSL_set_fd does not hand over the descriptor, so SSL_free leaves it open and it is
        // closed separately afterwards.
        if (ssl != nullptr) {
            SSL_free(ssl);
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

} // namespace

// What the server thread and the callers share. Handlers are guarded by the lock and the counters
// are atomic; the descriptors, the port and the TLS context are changed by Start and Stop while no
// server thread runs.
struct LoopbackHttpServer::State {
    LoopbackHttpServerOptions options;
    std::mutex handlersLock;
    std::map<std::pair<std::string, std::string>, HttpHandler> handlers;
    std::string error;
    int listenFd = -1;
    int wakeFd = -1;
    std::uint16_t port = 0;
    SSL_CTX* tls = nullptr;
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::atomic<std::size_t> connectionCount{0};
    std::atomic<std::size_t> peakConnections{0};
    std::atomic<std::size_t> requestCount{0};
    std::atomic<std::size_t> pendingReplies{0};
    std::atomic<std::size_t> peakPendingReplies{0};
    // A list, because Run holds pointers to its elements while Accept may append more.
    std::list<Connection> connections; // the server thread's own

    bool MakeTls();
    void Run();
    void Accept();
    void Service(Connection& c, short events);
    void ReadInput(Connection& c, short events);
    void WriteOutput(Connection& c);
    bool WriteBytes(Connection& c, std::size_t end);
    void HandleRequests(Connection& c);
    void Answer(Connection& c, const HttpRequest& request);
    void StartClosing(Connection& c, const std::string& lastBytes);
    void CountConnections();
    void QueueReply(Connection& c, const std::string& bytes);
    void FinishReplies(Connection& c, std::size_t count);
};

// Builds the context from the PEM texts in the options. On failure `tls` is null again and `error`
// is set, so Start has nothing to undo.
bool LoopbackHttpServer::State::MakeTls() {
    tls = SSL_CTX_new(TLS_server_method());
    if (tls == nullptr) {
        error = "could not make a TLS context";
        return false;
    }
    SSL_CTX_set_min_proto_version(tls, TLS1_2_VERSION);
    // Partial writes let SSL_write report progress record by record. The moving buffer is needed
    // because a new reply appended to `out` may reallocate it between a blocked write and its
    // retry.
    SSL_CTX_set_mode(tls, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    BIO* certBio = BIO_new_mem_buf(options.tlsCertificatePem.data(), int(options.tlsCertificatePem.size()));
    BIO* keyBio = BIO_new_mem_buf(options.tlsPrivateKeyPem.data(), int(options.tlsPrivateKeyPem.size()));
    X509* cert = certBio != nullptr ? PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr) : nullptr;
    EVP_PKEY* key = keyBio != nullptr ? PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr) : nullptr;
    const bool ok = cert != nullptr && key != nullptr && SSL_CTX_use_certificate(tls, cert) == 1 &&
                    SSL_CTX_use_PrivateKey(tls, key) == 1 && SSL_CTX_check_private_key(tls) == 1;
    // The context holds its own references to the certificate and key, and these free functions
    // accept null, so one path serves success and failure.
    X509_free(cert);
    EVP_PKEY_free(key);
    BIO_free(certBio);
    BIO_free(keyBio);
    // The error queue belongs to the thread, and SSL_get_error looks at it; old entries would
    // distort a later result.
    ERR_clear_error();
    if (!ok) {
        error = "the TLS certificate or key could not be used";
        SSL_CTX_free(tls);
        tls = nullptr;
    }
    return ok;
}

// Appends a counted reply and notes where it ends. `bytes` must not be empty, because WriteOutput
// stops one byte before that end.
void LoopbackHttpServer::State::QueueReply(Connection& c, const std::string& bytes) {
    c.out += bytes;
    c.replyEnds.push_back(c.out.size());
}

// Lowers both counts together, so that the total stays the sum of the connections' unfinished
// replies. `count` must not exceed `unfinished`, or the unsigned values wrap.
void LoopbackHttpServer::State::FinishReplies(Connection& c, std::size_t count) {
    c.unfinished -= count;
    pendingReplies -= count;
}

// The peak is compared and stored in two steps, which is enough because the server thread alone
// writes it while it runs.
void LoopbackHttpServer::State::CountConnections() {
    const std::size_t count = connections.size();
    connectionCount = count;
    if (count > peakConnections) {
        peakConnections = count;
    }
}

void LoopbackHttpServer::State::Accept() {
    // Takes connections until accept fails, normally because none is waiting. After another
    // failure the next poll reports the ones still waiting.
    for (;;) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            return;
        }
        if (connections.size() >= options.maxConnections) {
            // Over the limit: what has come is dropped, the reply goes out as far as the socket takes it.
            char drop[4096];
            // Closing a socket with unread input makes TCP send a reset, which can cost the peer
            // the reply.
            while (::recv(fd, drop, sizeof(drop), MSG_DONTWAIT) > 0) {
            }
            // A TLS client has had no handshake yet and could not read a plain reply, so it is
            // just closed.
            if (tls == nullptr) {
                const std::string reply = PlainReply(400, "too many connections\n");
                [[maybe_unused]] const ssize_t sent =
                    ::send(fd, reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            }
            ::shutdown(fd, SHUT_WR);
            ::close(fd);
            continue;
        }
        // WriteOutput sends the last byte of a reply on its own; without TCP_NODELAY that byte
        // could wait until the peer has acknowledged the rest.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        Connection& c = connections.emplace_back();
        c.fd = fd;
        if (tls != nullptr) {
            c.ssl = SSL_new(tls);
            if (c.ssl == nullptr || SSL_set_fd(c.ssl, fd) != 1) {
                // The destructor frees the SSL object, if any, and closes the descriptor.
                connections.pop_back();
                continue;
            }
            // The handshake is not run here; it happens inside the first SSL_read calls, without
            // blocking the other connections.
            SSL_set_accept_state(c.ssl);
        }
        CountConnections();
    }
}

// Reads until the socket has no more, the input ends, the connection fails or the bound is
// reached. It moves bytes into `in` and sets flags; requests are taken out by HandleRequests and
// dead connections are removed by Run.
void LoopbackHttpServer::State::ReadInput(Connection& c, short events) {
    // Input beyond what one request may hold waits in the socket while a reply is held back.
    const std::size_t bound = options.limits.maxHeaderBytes + options.limits.maxBodyBytes + READ_PIECE;
    char buffer[READ_PIECE];
    c.sslWantsWrite = false;
    while (!c.inputEnded && !c.broken) {
        const bool dropping = c.phase == Phase::Lingering || c.phase == Phase::Flushing;
        // Tested before the read, so `in` can pass the bound by up to one piece less a byte.
        if (!dropping && c.in.size() >= bound) {
            // The peer has gone or stopped sending with more than a request waiting: nothing of it is read.
            c.inputEnded = (events & POLLRDHUP) != 0;
            return;
        }
        ssize_t got = 0;
        // By Lingering the TLS session has been shut down and the input is thrown away, so the raw
        // bytes are read without decrypting them.
        if (c.ssl != nullptr && c.phase != Phase::Lingering) {
            const int n = SSL_read(c.ssl, buffer, int(sizeof(buffer)));
            if (n <= 0) {
                const int reason = SSL_get_error(c.ssl, n);
                ERR_clear_error();
                if (reason == SSL_ERROR_WANT_READ) {
                    return;
                }
                if (reason == SSL_ERROR_WANT_WRITE) {
                    c.sslWantsWrite = true;
                    return;
                }
                c.inputEnded = true;
                // A close notice from the peer ends its input but lets queued replies go out;
                // another error ends the connection.
                c.broken = reason != SSL_ERROR_ZERO_RETURN;
                return;
            }
            got = n;
        } else {
            got = ::recv(c.fd, buffer, sizeof(buffer), 0);
            if (got < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                    return;
                }
                c.broken = true;
                return;
            }
            // The peer has closed its sending side; it may still be reading, so the connection is
            // not marked broken.
            if (got == 0) {
                c.inputEnded = true;
                return;
            }
        }
        // Input alone resets the idle clock; sending a reply does not.
        c.lastActivity = Clock::now();
        if (!dropping) {
            c.in.append(buffer, std::size_t(got));
        }
    }
}

void LoopbackHttpServer::State::WriteOutput(Connection& c) {
    // The last byte of each reply goes out after the reply has left the pending count.
    while (c.outAt < c.out.size()) {
        // Bytes with no recorded end: a 400 reply from StartClosing, or the last byte of a reply
        // already counted as finished.
        if (c.replyEnds.empty()) {
            if (!WriteBytes(c, c.out.size())) {
                return;
            }
            continue;
        }
        const std::size_t end = c.replyEnds.front();
        // A 100-byte reply at the front has `end` 100: bytes 0 to 98 go out, the count drops, then
        // byte 99 follows. A client that has the whole reply thus finds it gone from the pending
        // count.
        if (!WriteBytes(c, end - 1)) {
            return;
        }
        c.replyEnds.pop_front();
        FinishReplies(c, 1);
        // If this byte does not fit, the reply's end is already removed and the byte goes out with
        // whatever the next call writes.
        if (!WriteBytes(c, end)) {
            return;
        }
    }
    // `replyEnds` is empty at this point, so the offsets can start from 0 again.
    c.out.clear();
    c.outAt = 0;
    // The order matters: the TLS close notice has to go out before the sending side is shut.
    // SSL_shutdown is called once and the peer's own notice is not waited for.
    if (c.phase == Phase::Flushing) {
        if (c.ssl != nullptr) {
            SSL_shutdown(c.ssl);
            ERR_clear_error();
        }
        ::shutdown(c.fd, SHUT_WR);
        c.phase = Phase::Lingering;
        c.lingerEnd = Clock::now() + std::chrono::milliseconds(LINGER_MS);
    }
}

// Writes out[outAt, end); false when the socket takes no more for now or the connection failed.
bool LoopbackHttpServer::State::WriteBytes(Connection& c, std::size_t end) {
    while (c.outAt < end) {
        const std::size_t size = end - c.outAt;
        if (c.ssl != nullptr) {
            // SSL_write takes an int, so large buffers go in pieces of at most 1 MiB.
            const int n = SSL_write(c.ssl, c.out.data() + c.outAt, int(std::min<std::size_t>(size, 1 << 20)));
            if (n <= 0) {
                const int reason = SSL_get_error(c.ssl, n);
                ERR_clear_error();
                // The two "want" results mean try again after the next poll; the unsent bytes stay
                // in `out`.
                c.broken = reason != SSL_ERROR_WANT_WRITE && reason != SSL_ERROR_WANT_READ;
                return false;
            }
            c.outAt += std::size_t(n);
        } else {
            // MSG_NOSIGNAL covers this path; SSL_write has no such flag, which is why Run blocks
            // SIGPIPE.
            const ssize_t n = ::send(c.fd, c.out.data() + c.outAt, size, MSG_NOSIGNAL);
            if (n < 0) {
                c.broken = errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
                return false;
            }
            c.outAt += std::size_t(n);
        }
    }
    return true;
}

// After a malformed request the start of the next one is unknown, so the remaining input is
// dropped. Replies already in `out` still go first. `lastBytes` is not counted as a pending reply.
void LoopbackHttpServer::State::StartClosing(Connection& c, const std::string& lastBytes) {
    c.out += lastBytes;
    c.in.clear();
    c.phase = Phase::Flushing;
}

// Runs the handler on the server thread, so a slow handler holds up all connections; a delay
// belongs in the response's delayMs. Leaves the connection in the phase that decides whether
// HandleRequests goes on to the next request.
void LoopbackHttpServer::State::Answer(Connection& c, const HttpRequest& request) {
    HttpHandler handler;
    bool pathKnown = false;
    {
        // The handler is copied out and called without the lock, so it may itself call Handle, and
        // Handle on other threads does not wait for it.
        std::lock_guard<std::mutex> lock(handlersLock);
        auto found = handlers.find({request.method, request.path});
        if (found != handlers.end()) {
            handler = found->second;
        }
        // With just GET "/a" registered, POST "/a" gets 405 and "/b" gets 404. Paths match exactly
        // and without the query.
        for (const auto& entry : handlers) {
            pathKnown = pathKnown || entry.first.second == request.path;
        }
    }
    ++c.unfinished;
    const std::size_t pending = ++pendingReplies;
    if (pending > peakPendingReplies) {
        peakPendingReplies = pending;
    }
    HttpResponse response;
    if (handler) {
        // Counts requests that found a handler, before it runs; 404 and 405 replies are left out.
        ++requestCount;
        try {
            response = handler(request);
        } catch (...) {
            response = HttpResponse();
            response.status = 500;
            response.body = "handler failed\n";
        }
    } else {
        response.status = pathKnown ? 405 : 404;
        response.body = pathKnown ? "method not allowed\n" : "not found\n";
    }

    // The request stays in the pending count until its connection is dropped, as no reply will
    // finish it.
    if (response.stall) {
        c.phase = Phase::Stalled;
        return;
    }
    const std::string* connection = request.Header("Connection");
    // HTTP/1.1 keeps the connection open unless told to close; HTTP/1.0 closes it unless told to
    // keep it.
    const bool close = HasToken(connection, "close") ||
                       (request.version == "HTTP/1.0" && !HasToken(connection, "keep-alive"));
    const bool cut = response.cutAfterBytes != SIZE_MAX;
    const bool stallAfter = response.stallAfterBytes != SIZE_MAX;
    std::string head;
    std::string body;
    Serialize(response, close || cut, head, body);
    // The cut counts body bytes as sent, chunk framing included, and the head goes out whole. A
    // chunked "hello" is "5\r\nhello\r\n0\r\n\r\n"; cut after 4 bytes it ends as "5\r\nh".
    if (cut && response.cutAfterBytes < body.size()) {
        body.resize(response.cutAfterBytes);
    }
    // With both limits set the shorter one holds, and below stalling wins over closing.
    if (stallAfter && response.stallAfterBytes < body.size()) {
        body.resize(response.stallAfterBytes);
    }
    c.closeAfterOut = close || cut;
    c.stallAfterOut = stallAfter;
    // The close and stall flags are already on the connection, so HandleRequests can finish the
    // reply when it is due without the response.
    if (response.delayMs > 0) {
        c.pending = head + body;
        c.due = Clock::now() + std::chrono::milliseconds(response.delayMs);
        c.phase = Phase::Delayed;
        return;
    }
    QueueReply(c, head + body);
    if (c.stallAfterOut) {
        c.phase = Phase::Stalled;
    } else if (c.closeAfterOut) {
        c.in.clear();
        c.phase = Phase::Flushing;
    }
}

// Sends a delayed reply that has come due, then answers buffered requests in order. The loop ends
// as soon as a reply is delayed, stalls or closes the connection, which keeps later replies from
// overtaking it.
void LoopbackHttpServer::State::HandleRequests(Connection& c) {
    if (c.phase == Phase::Delayed && Clock::now() >= c.due) {
        QueueReply(c, c.pending);
        c.pending.clear();
        c.phase = Phase::Reading;
        if (c.stallAfterOut) {
            c.phase = Phase::Stalled;
        } else if (c.closeAfterOut) {
            c.in.clear();
            c.phase = Phase::Flushing;
        }
    }
    while (c.phase == Phase::Reading && !c.in.empty()) {
        HttpRequest request;
        std::size_t consumed = 0;
        const ReadStatus status = ReadHttpRequest(c.in, request, consumed, options.limits);
        if (status == ReadStatus::Incomplete) {
            return;
        }
        if (status == ReadStatus::Bad) {
            StartClosing(c, PlainReply(400, "bad request\n"));
            return;
        }
        // Removed before Answer, which may clear the whole input. A complete request has consumed
        // at least its header block, so the loop moves on.
        c.in.erase(0, consumed);
        Answer(c, request);
    }
}

// Run calls this for each polled connection in every turn, even without events; that is how a
// delayed reply goes out when its time has come.
void LoopbackHttpServer::State::Service(Connection& c, short events) {
    // Both directions are down or the socket failed, so no reply can arrive any more. For a
    // lingering connection this is a normal end.
    if ((events & (POLLHUP | POLLERR)) != 0) {
        c.broken = true;
        return;
    }
    if ((events & (POLLIN | POLLRDHUP)) != 0 || c.sslWantsWrite) {
        ReadInput(c, events);
    }
    HandleRequests(c);
    if (!c.out.empty()) {
        WriteOutput(c);
    }
    // A request that came whole with the reply to the one before it.
    HandleRequests(c);
    if (!c.out.empty()) {
        WriteOutput(c);
    }
}

// Each turn drops finished connections, builds the poll set, sleeps until an event or the earliest
// deadline, then accepts and services. Connections are erased at the top only, so the pointers in
// `polled` stay valid through the turn.
void LoopbackHttpServer::State::Run() {
    // A peer that leaves while a TLS reply is written must not end the process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    std::vector<pollfd> polls;
    std::vector<Connection*> polled;
    while (!stopping) {
        const Clock::time_point now = Clock::now();
        // Connections that are done, or idle past the time-out.
        for (auto it = connections.begin(); it != connections.end();) {
            Connection& c = *it;
            bool drop = false;
            if (c.broken) {
                drop = true;
            } else if (c.phase == Phase::Lingering) {
                drop = c.inputEnded || now >= c.lingerEnd;
            } else if (c.inputEnded) {
                // What came whole has been answered; a reply still held back goes out first.
                drop = c.phase == Phase::Stalled || (c.phase == Phase::Reading && c.out.empty());
            } else if (c.phase == Phase::Reading && c.out.empty() && options.idleTimeoutMs > 0) {
                drop = now - c.lastActivity >= std::chrono::milliseconds(options.idleTimeoutMs);
            }
            if (drop) {
                // Replies that were never sent leave the total along with their connection.
                FinishReplies(c, c.unfinished);
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
        CountConnections();

        polls.clear();
        polled.clear();
        // These two keep places 0 and 1, so connection i is found at i + 2 below. The wake
        // descriptor is never read: Stop writes to it after setting `stopping`, and the loop then
        // ends.
        polls.push_back({wakeFd, POLLIN, 0});
        polls.push_back({listenFd, POLLIN, 0});
        Clock::time_point wake = now + std::chrono::milliseconds(1000);
        for (Connection& c : connections) {
            short events = 0;
            const std::size_t bound =
                options.limits.maxHeaderBytes + options.limits.maxBodyBytes + READ_PIECE;
            if (!c.inputEnded) {
                events |= POLLRDHUP;
                // Without POLLIN a full connection's bytes stay in the socket, and TCP makes the
                // peer wait.
                if (c.phase == Phase::Lingering || c.phase == Phase::Flushing || c.in.size() < bound) {
                    events |= POLLIN;
                }
            }
            if (!c.out.empty() || c.sslWantsWrite) {
                events |= POLLOUT;
            }
            if (c.phase == Phase::Delayed) {
                wake = std::min(wake, c.due);
            }
            if (c.phase == Phase::Lingering) {
                wake = std::min(wake, c.lingerEnd);
            }
            if (c.phase == Phase::Reading && options.idleTimeoutMs > 0) {
                wake = std::min(wake, c.lastActivity + std::chrono::milliseconds(options.idleTimeoutMs));
            }
            polls.push_back({c.fd, events, 0});
            polled.push_back(&c);
        }
        // Rounded up: with 0.4 ms left, 0 would make poll return at once, again and again, until
        // the deadline. A deadline already past gives a wait of 0.
        const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
        const int ready = ::poll(polls.data(), polls.size(), int(std::max<long long>(0, waitMs)));
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (stopping) {
            break;
        }
        if ((polls[1].revents & POLLIN) != 0) {
            // New connections are not in `polled`, so they get their first read in the next turn.
            Accept();
        }
        for (std::size_t i = 0; i < polled.size(); ++i) {
            Service(*polled[i], polls[i + 2].revents);
        }
    }
    // Brings the pending count back to 0 before the connections and their counts are gone.
    for (Connection& c : connections) {
        FinishReplies(c, c.unfinished);
    }
    connections.clear();
    CountConnections();
}

LoopbackHttpServer::LoopbackHttpServer(LoopbackHttpServerOptions options)
    : state_(std::make_unique<State>()) {
    state_->options = std::move(options);
}

LoopbackHttpServer::~LoopbackHttpServer() {
    Stop();
}

// Replaces an earlier handler for the same method and path. It may be called while the server runs
// and counts from the next request answered.
void LoopbackHttpServer::Handle(std::string method, std::string path, HttpHandler handler) {
    std::lock_guard<std::mutex> lock(state_->handlersLock);
    state_->handlers[{std::move(method), std::move(path)}] = std::move(handler);
}

// Opens the sockets, then starts the thread, so the port is known and clients can connect when it
// returns true. On failure Error tells why and what was opened has been released; after Stop it
// can be called again.
bool LoopbackHttpServer::Start() {
    State& s = *state_;
    if (s.thread.joinable()) {
        s.error = "already started";
        return false;
    }
    s.error.clear();
    // One PEM text is enough to ask for TLS; if the other is missing MakeTls fails, and the server
    // does not fall back to plain HTTP.
    const bool wantTls = !s.options.tlsCertificatePem.empty() || !s.options.tlsPrivateKeyPem.empty();
    if (wantTls && !s.MakeTls()) {
        return false;
    }
    s.listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    s.wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (s.listenFd < 0 || s.wakeFd < 0) {
        s.error = std::string("socket: ") + std::strerror(errno);
        Stop();
        return false;
    }
    // Lets a fixed port be bound again while connections of an earlier run are still in TIME_WAIT.
    const int one = 1;
    ::setsockopt(s.listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(s.options.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s.listenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(s.listenFd, SOMAXCONN) != 0) {
        s.error = std::string("bind: ") + std::strerror(errno);
        Stop();
        return false;
    }
    // With port 0 in the options the system picks one; this reads back which.
    socklen_t length = sizeof(address);
    ::getsockname(s.listenFd, reinterpret_cast<sockaddr*>(&address), &length);
    s.port = ntohs(address.sin_port);
    // Reset before the thread exists, so the thread's own counting cannot be overwritten.
    s.stopping = false;
    s.connectionCount = 0;
    s.peakConnections = 0;
    s.requestCount = 0;
    s.pendingReplies = 0;
    s.peakPendingReplies = 0;
    s.thread = std::thread([&s] { s.Run(); });
    return true;
}

const std::string& LoopbackHttpServer::Error() const {
    return state_->error;
}

// Sets the flag before the wake-up, so the woken thread sees it, and closes the descriptors after
// the join because Run polls them until then. Calling it twice is harmless. It must not be called
// from a handler, which runs on the very thread being joined.
void LoopbackHttpServer::Stop() {
    State& s = *state_;
    if (s.thread.joinable()) {
        s.stopping = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(s.wakeFd, &one, sizeof(one));
        s.thread.join();
    }
    if (s.listenFd >= 0) {
        ::close(s.listenFd);
        s.listenFd = -1;
    }
    if (s.wakeFd >= 0) {
        ::close(s.wakeFd);
        s.wakeFd = -1;
    }
    if (s.tls != nullptr) {
        SSL_CTX_free(s.tls);
        s.tls = nullptr;
    }
}

// The port stays readable after Stop; it is 0 until a Start has bound one.
std::uint16_t LoopbackHttpServer::Port() const {
    return state_->port;
}

// The scheme follows the live TLS context and the port comes from Start, so call it while the
// server is started. The argument is appended unchanged and has to begin with a slash.
std::string LoopbackHttpServer::Url(std::string_view pathAndQuery) const {
    std::string url = state_->tls != nullptr ? "https://" : "http://";
    url += "127.0.0.1:" + std::to_string(state_->port);
    url += pathAndQuery;
    return url;
}

// Brought up to date by the server thread as it accepts and once per turn, so a connection just
// closed may be counted a little longer.
std::size_t LoopbackHttpServer::ConnectionCount() const {
    return state_->connectionCount;
}

std::size_t LoopbackHttpServer::PeakConnectionCount() const {
    return state_->peakConnections;
}

std::size_t LoopbackHttpServer::RequestCount() const {
    return state_->requestCount;
}

std::size_t LoopbackHttpServer::PendingReplyCount() const {
    return state_->pendingReplies;
}

// The highest value since the last successful Start; it survives Stop.
std::size_t LoopbackHttpServer::PeakPendingReplyCount() const {
    return state_->peakPendingReplies;
}

} // namespace httpkit
