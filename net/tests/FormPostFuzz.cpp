// Fuzz target: a form-post reply cut into reads. The first byte sets the size of the reads the rest
// arrives in; each segment goes through ParseMessage and the escapes.
#include "net/tests/FormPostSupport.h"
#include "tools/fuzzing/FuzzTarget.h"

void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    seeds.push_back(
        {"hosts", std::string(1, '\x03') + "HTTP/1.1 200 OK\r\n\r\n<GH_OK 7 ab$24$00$Z><UH_OK A$24B>"});
    seeds.push_back({"scores", std::string(1, '\x00') + "<TS_OK Ann Lee Demo 500000><LS_OK x y 1><AS_OK>"});
    seeds.push_back({"open", std::string(1, '\x10') + "junk<CH_OK 1"});
}

void FuzzOne(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return;
    }
    RecordingPostClient client;
    const std::size_t chunk = static_cast<std::size_t>(data[0]) * 4 + 1;
    const char* bytes = reinterpret_cast<const char*>(data);
    for (std::size_t offset = 1; offset < size; offset += chunk) {
        if (!client.ConsumeRead(bytes + offset, std::min(chunk, size - offset))) {
            break;
        }
    }
    for (const auto& [code, value] : client.replies) {
        const std::string again = UnescapeBytes(EscapeBytes(value.data(), value.size()).data(),
                                                EscapeBytes(value.data(), value.size()).size());
        if (again != value || code.find(' ') != std::string::npos) {
            __builtin_trap();
        }
    }
    (void)UnescapeBytes(bytes, size);
}
