// Fuzz target: the service's element stream as a connection reads it. The first byte sets the size of
// the reads the rest arrives in; each read goes through the traffic log's mask and the parser of one
// socketless connection, restarted for every input.
#include "online/connection/VoxConnection.h"
#include "tools/fuzzing/FuzzTarget.h"

#include <algorithm>

namespace {

class FuzzConnection : public VoxConnection {
public:
    FuzzConnection() : VoxConnection(u"VOX1") {}
    void OnStartElement(const char* name, const char** attributes) override {
        DispatchStart(*this, Messages(), name, attributes);
    }
    void OnEndElement(const char* name) override { DispatchEnd(*this, Messages(), name); }
    void OnMessage(const XmlElementFrame& frame) {
        (void)GetXmlAttribute(frame, u"SessionId", u"");
        (void)GetXmlAttribute(frame, u"Id", u"0");
    }
    static MessageTable<FuzzConnection> Messages() {
        static const XmlMessage<FuzzConnection> table[] = {
            {u"OnLogin", u"OnLogin", &FuzzConnection::OnMessage},
            {u"OnError", u"OnError", &FuzzConnection::OnMessage},
            {u"OnSearchRooms", u"OnSearchRooms", &FuzzConnection::OnMessage},
        };
        return table;
    }
};

// Kept to the end of the process: it leaves the engine's frame listeners, which static destruction may
// already have ended.
FuzzConnection* connection = nullptr;

} // namespace

void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    seeds.push_back({"login", std::string(1, '\x03') +
                                  "<OnLogin SessionId=\"abc-def\" KeldaVersion=\"1\"/><OnError Id=\"20\"/>"});
    seeds.push_back({"rooms", std::string(1, '\x00') +
                                  "<OnSearchRooms><Room Id=\"W2\" City='Demo'><User UserName=\"Ann\"/></Room>"
                                  "</OnSearchRooms>"});
    seeds.push_back({"broken", std::string(1, '\x10') + "<OnLogin Password=\"x><</OnLogin>"});
}

void FuzzOne(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return;
    }
    if (!connection) {
        connection = new FuzzConnection();
    }
    connection->Reset();
    VoxLogMask mask;
    const std::size_t chunk = static_cast<std::size_t>(data[0]) * 4 + 1;
    const char* bytes = reinterpret_cast<const char*>(data);
    for (std::size_t offset = 1; offset < size; offset += chunk) {
        const std::string_view read(bytes + offset, std::min(chunk, size - offset));
        if (mask.Apply(read).size() != read.size()) {
            __builtin_trap();
        }
        connection->Parse(read.data(), read.size());
    }
}
