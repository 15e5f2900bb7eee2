// Fuzz target: an XML element stream fed in chunks. The first byte's low three bits give the number of
// cut points, the next bytes (one each) the lengths of the chunks before them; the rest is the stream.
// With the first byte's top bit set the stream restarts after each rejected chunk, as a web client does.
#include "core/web/XmlStreamParser.h"
#include "tools/fuzzing/FuzzTarget.h"

#include <algorithm>

namespace {

class FuzzStream : public XmlStreamParser {
public:
    void OnStartElement(const char* name, const char** attributes) override {
        if (!DispatchStart(*this, Messages(), name, attributes)) {
            ++unknown;
        }
    }
    void OnEndElement(const char* name) override { DispatchEnd(*this, Messages(), name); }

    void OnMessage(const XmlElementFrame& frame) {
        seen += GetXmlAttribute(frame, u"Name", u"").size();
        seen += GetXmlAttribute(frame, u"ID", u"0").size();
    }

    std::size_t unknown = 0;
    std::size_t seen = 0;

private:
    static MessageTable<FuzzStream> Messages() {
        static constexpr XmlMessage<FuzzStream> TABLE[] = {
            {u"OnLogin", u"OnLogin", &FuzzStream::OnMessage},
            {u"OnListServers", u"OnListServers", &FuzzStream::OnMessage},
            {u"OnSilent", u"OnSilent", nullptr},
        };
        return TABLE;
    }
};

std::string Header(std::initializer_list<std::uint8_t> lengths, bool restart) {
    std::string header(1, static_cast<char>((restart ? 0x80 : 0) | lengths.size()));
    for (std::uint8_t length : lengths) {
        header.push_back(static_cast<char>(length));
    }
    return header;
}

} // namespace

void FuzzOne(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return;
    }
    const bool restart = (data[0] & 0x80) != 0;
    const std::size_t cuts = std::min<std::size_t>(data[0] & 7, size - 1);
    std::size_t at = 1 + cuts;
    FuzzStream stream;
    stream.Reset();
    for (std::size_t i = 0; i <= cuts; ++i) {
        const std::size_t left = size - at;
        const std::size_t length = i < cuts ? std::min<std::size_t>(data[1 + i], left) : left;
        if (restart && stream.InErrorState()) {
            stream.Reset();
        }
        stream.Parse(reinterpret_cast<const char*>(data + at), length);
        at += length;
    }
}

void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    const std::string messages =
        "<OnLogin Name=\"ann\" ID='7'/><OnListServers><Server Name=\"one\" ID=\"1\"/>"
        "</OnListServers>\r\n<OnSilent><OnLogin/></OnSilent><Other><OnLogin/></Other>";
    seeds.push_back({"whole.xml", Header({}, false) + messages});
    seeds.push_back({"cut.xml", Header({5, 40, 3}, true) + messages});
    seeds.push_back({"bad-then-good.xml", Header({12}, true) + "<OnLogin <<<" + messages});
    seeds.push_back({"declaration.xml", Header({21}, false) + "<?xml version=\"1.0\"?>" + messages});
    std::string deep;
    for (int i = 0; i < 40; ++i) {
        deep += "<OnListServers>";
    }
    seeds.push_back({"deep.xml", Header({100}, true) + deep + messages});
}
