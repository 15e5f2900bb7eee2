// Fuzz target: the loopback server's request reader over a buffer of pipelined requests, with the
// server's limits and with small ones.
#include "platform/httpkit/LoopbackHttpServer.h"
#include "tools/fuzzing/FuzzTarget.h"

namespace {

// The view shrinks by `consumed` after each complete request, so every round starts at the next
// pipelined one. The first result other than Complete ends the walk.
void ReadAll(std::string_view rest, const httpkit::HttpLimits& limits) {
    for (;;) {
        httpkit::HttpRequest request;
        std::size_t consumed = 0;
        // A complete read that consumed nothing would parse the same bytes forever, and a count
        // above the view's size would make remove_prefix undefined, so both end the loop too.
        if (httpkit::ReadHttpRequest(rest, request, consumed, limits) != httpkit::ReadStatus::Complete ||
            consumed == 0 || consumed > rest.size()) {
            return;
        }
        // The result is dropped; the call is here to run the header lookup over parsed input.
        request.Header("content-length");
        rest.remove_prefix(consumed);
    }
}

} // namespace

void FuzzOne(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    ReadAll(bytes, httpkit::HttpLimits());
    httpkit::HttpLimits small;
    // Small limits let short inputs reach the limit checks: the partial seed declares a body of
    // 100 bytes, well over 16.
    small.maxHeaderBytes = 64;
    small.maxBodyBytes = 16;
    ReadAll(bytes, small);
}

void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    seeds.push_back({"get.http",
                     "GET /MRX_ListServers.php?Version=3&Name=a%20b HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n"
                     "Accept: */*\r\n\r\n"});
    seeds.push_back({"post.http",
                     "POST /Game_CreateHost.php HTTP/1.1\r\nHost: h\r\nContent-Type: "
                     "application/x-www-form-urlencoded\r\nContent-Length: 11\r\n\r\nName=x&Id=1"});
    // The two body bytes "xy" touch the next "GET", so the third request is found only if
    // `consumed` counts the body exactly.
    seeds.push_back({"pipelined.http",
                     "GET /a HTTP/1.1\r\n\r\nPOST /b?c HTTP/1.0\r\nContent-Length: 2\r\n"
                     "Connection: keep-alive\r\n\r\nxyGET /c HTTP/1.1\r\nConnection: close\r\n\r\n"});
    seeds.push_back({"partial.http", "POST /p HTTP/1.1\r\nContent-Length: 100\r\n\r\nshort"});
    seeds.push_back(
        {"chunked.http", "POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"});
}
