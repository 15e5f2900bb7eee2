#pragma once
// The career's side of the multiplayer session: what receives the session's messages and fills the
// records its timers send. Until the multiplayer pages are built it takes the messages and sends the
// records as they stand. Main thread only.

#include "game/MPSessionLink.h"

class CareerSessionFrontEnd : public MPSessionFrontEnd {
public:
    void OnServerMessage(MPSessionLink&, const void*, std::uint32_t, std::uint32_t) override {}
    void OnConnect(MPSessionLink&, const void*, std::uint32_t, std::uint32_t) override {}
    void OnDisconnect(MPSessionLink&, const void*, std::uint32_t, std::uint32_t) override {}
    void OnMPLogin(MPSessionLink&, const void*, std::uint32_t, std::uint32_t) override {}
    void OnMPLogout(MPSessionLink&, const void*, std::uint32_t, std::uint32_t) override {}
    void OnPing(MPSessionLink&, const void*, std::uint32_t, std::uint32_t) override {}
    void OnMPPlayerMessage(MPSessionLink&, const void*, std::uint32_t, std::uint32_t) override {}
    void OnMPGameMessage(MPSessionLink&, const void*, std::uint32_t, std::uint32_t) override {}
    void OnChat(MPSessionLink&, const void*, std::uint32_t, std::uint32_t) override {}
    // The host's start: the race starter armed with the race type (u32) it names.
    void OnMPStart(MPSessionLink& link, const void* payload, std::uint32_t size,
                   std::uint32_t connection) override;
    void OnMPPushLink(MPSessionLink&, const void*, std::uint32_t, std::uint32_t) override {}
    void OnMPPopLink(MPSessionLink&, const void*, std::uint32_t, std::uint32_t) override {}
    void OnMPReady(MPSessionLink&, const void*, std::uint32_t, std::uint32_t) override {}
    void FillPlayerRecord(MPSessionLink&, MPPlayerMessage&) override {}
    void FillGameDescription(MPSessionLink&, MPGameMessage&) override {}
};
