// Fuzz target: master-server replies through the session's reply dispatcher, as one stream.
#include "core/VarTree.h"
#include "core/tests/RequestThreads.h"
#include "net/session/MPSession.h"
#include "tools/fuzzing/FuzzTarget.h"

#include <chrono>
#include <thread>

namespace {

class QuietFrontEnd : public MPSessionFrontEnd {
public:
#define KX_IGNORE(name)                                                                                      \
    void name(MPSessionLink&, const void*, std::uint32_t, std::uint32_t) override {}
    KX_IGNORE(OnServerMessage)
    KX_IGNORE(OnConnect)
    KX_IGNORE(OnDisconnect)
    KX_IGNORE(OnMPLogin)
    KX_IGNORE(OnMPLogout)
    KX_IGNORE(OnPing)
    KX_IGNORE(OnMPPlayerMessage)
    KX_IGNORE(OnMPGameMessage)
    KX_IGNORE(OnChat)
    KX_IGNORE(OnMPStart)
    KX_IGNORE(OnMPPushLink)
    KX_IGNORE(OnMPPopLink)
    KX_IGNORE(OnMPReady)
#undef KX_IGNORE
    void FillPlayerRecord(MPSessionLink&, MPPlayerMessage&) override {}
    void FillGameDescription(MPSessionLink&, MPGameMessage&) override {}
};

QuietFrontEnd frontEnd;
// Made once and never destroyed: it stays in the engine's frame listeners to the end.
MPSession* session = nullptr;

} // namespace

void FuzzInit() {
    // The update check at construction goes nowhere.
    ConsoleVariables.Set(u"MasterServer", u"127.0.0.1", true);
    ConsoleVariables.Set(u"MasterServerPort", u"1", true);
    session = new MPSession(frontEnd);
    // Its request thread ends before any input, so none is left logging at exit.
    WaitForRequestThreads();
}

void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    seeds.push_back({"list", "<OnListServers><Server ID=\"4\" Name=\"A\" Port=\"5601\" AllowUDP=\"1\"/>"
                             "<OnStartGame/><Server ID=\"5\"/></OnListServers>"});
    seeds.push_back({"create",
                     "<OnCreateServer Success=\"1\" ServerID=\"42\"/><OnAutoUpdate RequireUpdate=\"1\" "
                     "UpdateURL=\"u\"/><OnStrange/><OnPing/>"});
}

void FuzzOne(const std::uint8_t* data, std::size_t size) {
    session->servers.clear();
    session->Reset();
    session->Parse(reinterpret_cast<const char*>(data), size);
}
