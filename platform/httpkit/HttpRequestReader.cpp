// The loopback server's request reader: one HTTP/1.x request from the front of a byte buffer.

#include "platform/httpkit/LoopbackHttpServer.h"

namespace httpkit {

namespace {

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// RFC 9110's token characters.
bool IsTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    switch (c) {
        case '!':
        case '#':
        case '$':
        case '%':
        case '&':
        case '\'':
        case '*':
        case '+':
        case '-':
        case '.':
        case '^':
        case '_':
        case '`':
        case '|':
        case '~':
            return true;
        default:
            return false;
    }
}

// Empty text is no token, so a header line that starts with its colon is refused, and so is a
// request line that starts with a space.
bool IsToken(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (!IsTokenChar(c)) {
            return false;
        }
    }
    return true;
}

// Visible characters and the space and tab inside, and bytes above 0x7F.
bool IsFieldValue(std::string_view text) {
    for (char c : text) {
        // Where char is signed, a byte above 0x7F is negative and would count as a control
        // character without this cast.
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7F) {
            return false;
        }
    }
    return true;
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// Takes decimal digits alone; empty text, a sign or a blank fails. The limit is checked after each
// digit: with limit 100, "101" goes 1, 10, 101 and fails. On failure `length` may hold a partial
// value.
bool ParseLength(std::string_view text, std::size_t limit, std::size_t& length) {
    if (text.empty()) {
        return false;
    }
    length = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        length = length * 10 + std::size_t(c - '0');
        if (length > limit) {
            return false;
        }
    }
    return true;
}

// Splits at the first two spaces. A third space lands in the version, which then matches neither
// text, and two spaces in a row give an empty target; both fail. The request is written after the
// last check, so a refused line leaves it as it was.
bool ParseRequestLine(std::string_view line, HttpRequest& request) {
    const std::size_t first = line.find(' ');
    if (first == std::string_view::npos) {
        return false;
    }
    const std::size_t second = line.find(' ', first + 1);
    if (second == std::string_view::npos) {
        return false;
    }
    const std::string_view method = line.substr(0, first);
    const std::string_view target = line.substr(first + 1, second - first - 1);
    const std::string_view version = line.substr(second + 1);
    if (!IsToken(method) || (version != "HTTP/1.1" && version != "HTTP/1.0")) {
        return false;
    }
    // Origin form only: a path from the root with an optional query, in visible ASCII.
    if (target.empty() || target.front() != '/') {
        return false;
    }
    // Whether char is signed or not, one of the two tests catches bytes above 0x7F.
    for (char c : target) {
        if (c <= 0x20 || c >= 0x7F) {
            return false;
        }
    }
    request.method = method;
    request.target = target;
    request.version = version;
    // "/a?b=1" gives path "/a" and query "b=1". Without a question mark the position is npos and
    // substr takes the whole target as the path.
    const std::size_t question = target.find('?');
    request.path = target.substr(0, question);
    request.query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
    return true;
}

} // namespace

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) {
            return false;
        }
    }
    return true;
}

// The first header of that name wins when it is repeated. The pointer leads into this request's
// header list and is good no longer than that.
const std::string* HttpRequest::Header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (EqualNoCase(key, name)) {
            return &value;
        }
    }
    return nullptr;
}

// Works on a buffer that may end inside a request or hold several. `request` is written for
// Complete alone and `consumed` stays 0 otherwise; after Incomplete the caller tries again with
// more bytes and parsing starts over.
ReadStatus ReadHttpRequest(std::string_view data, HttpRequest& request, std::size_t& consumed,
                           const HttpLimits& limits) {
    consumed = 0;
    const std::size_t searched = data.size() < limits.maxHeaderBytes ? data.size() : limits.maxHeaderBytes;
    const std::size_t end = data.substr(0, searched).find("\r\n\r\n");
    if (end == std::string_view::npos) {
        // A lone line break cannot become a valid header block later either.
        for (std::size_t i = 0; i < searched; ++i) {
            // A CR that is the last byte searched is not judged, since its LF may be the next to
            // arrive.
            const bool crWithoutLf = data[i] == '\r' && i + 1 < searched && data[i + 1] != '\n';
            const bool lfWithoutCr = data[i] == '\n' && (i == 0 || data[i - 1] != '\r');
            if (crWithoutLf || lfWithoutCr) {
                return ReadStatus::Bad;
            }
        }
        return data.size() >= limits.maxHeaderBytes ? ReadStatus::Bad : ReadStatus::Incomplete;
    }
    const std::size_t headerBytes = end + 4;
    if (headerBytes > limits.maxHeaderBytes) {
        return ReadStatus::Bad;
    }

    HttpRequest parsed;
    // For "GET / HTTP/1.1" and "A: b", `end` is 20 and the block 22 bytes, so the find below hits
    // in each turn and the block ends up empty.
    std::string_view block = data.substr(0, end + 2); // each line with its CRLF
    bool firstLine = true;
    bool haveLength = false;
    std::size_t length = 0;
    while (!block.empty()) {
        const std::size_t lineEnd = block.find("\r\n");
        const std::string_view line = block.substr(0, lineEnd);
        block.remove_prefix(lineEnd + 2);
        if (line.find('\r') != std::string_view::npos || line.find('\n') != std::string_view::npos) {
            return ReadStatus::Bad;
        }
        if (firstLine) {
            if (!ParseRequestLine(line, parsed)) {
                return ReadStatus::Bad;
            }
            firstLine = false;
            continue;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            return ReadStatus::Bad;
        }
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = TrimBlanks(line.substr(colon + 1));
        // A blank before the colon fails here, and so does a continuation line, which starts with
        // a blank.
        if (!IsToken(name) || !IsFieldValue(value)) {
            return ReadStatus::Bad;
        }
        if (EqualNoCase(name, "Transfer-Encoding")) {
            return ReadStatus::Bad; // bodies come by Content-Length only
        }
        if (EqualNoCase(name, "Content-Length")) {
            std::size_t this_length = 0;
            // A repeated Content-Length passes when its value is the same; two different ones
            // would leave the end of the body undecided.
            if (!ParseLength(value, limits.maxBodyBytes, this_length) ||
                (haveLength && this_length != length)) {
                return ReadStatus::Bad;
            }
            haveLength = true;
            length = this_length;
        }
        parsed.headers.emplace_back(name, value);
    }
    if (firstLine) {
        return ReadStatus::Bad;
    }
    // Without a Content-Length `length` is 0, and what follows the header block belongs to the
    // next request. headerBytes is at most data.size(), so the subtraction cannot wrap.
    if (data.size() - headerBytes < length) {
        return ReadStatus::Incomplete;
    }
    parsed.body = data.substr(headerBytes, length);
    request = std::move(parsed);
    consumed = headerBytes + length;
    return ReadStatus::Complete;
}

} // namespace httpkit
