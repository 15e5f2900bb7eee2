// Fuzz target: the loopback server's request reader over a buffer of pipelined requests.
#include "platform/httpkit/LoopbackHttpServer.h"
#include "tools/fuzzing/FuzzTarget.h"

void FuzzOne(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    for (;;) {
        httpkit::HttpRequest request;
        std::size_t consumed = 0;
        if (httpkit::ReadHttpRequest(rest, request, consumed) != httpkit::ReadStatus::Complete) {
            return;
        }
        rest.remove_prefix(consumed);
    }
}

void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    seeds.push_back({"get.http", "GET /a?b=c HTTP/1.1\r\nHost: x\r\n\r\n"});
}
