#pragma once
// The career's side of the multiplayer session: the thirteen messages of a game being set up on the
// career page and the two records its timers send. One object is bound to a profile, a menu stack and
// a race starter (each null: the program's current one); the loader binds the program's. Every
// payload is checked against its size before use. Main thread only.

#include "game/MPSessionLink.h"
#include "ui/MenuMessages.h"

#include <cstdint>

class CareerProfile;
class kxRaceStart;

// At most this many chat lines are kept; at the cap the oldest CHAT_DROP go.
inline constexpr std::size_t CHAT_LINE_CAP = 500;
inline constexpr std::size_t CHAT_DROP = 100;
inline constexpr std::uint32_t CHAT_MAX_BYTES = 512;
inline constexpr std::size_t MAX_LISTED_SERVERS = 64;

class CareerSessionFrontEnd : public MPSessionFrontEnd {
public:
    void OnServerMessage(MPSessionLink& link, const void* payload, std::uint32_t size,
                         std::uint32_t connection) override;
    void OnConnect(MPSessionLink& link, const void* payload, std::uint32_t size,
                   std::uint32_t connection) override;
    void OnDisconnect(MPSessionLink& link, const void* payload, std::uint32_t size,
                      std::uint32_t connection) override;
    void OnMPLogin(MPSessionLink& link, const void* payload, std::uint32_t size,
                   std::uint32_t connection) override;
    void OnMPLogout(MPSessionLink& link, const void* payload, std::uint32_t size,
                    std::uint32_t connection) override;
    void OnPing(MPSessionLink& link, const void* payload, std::uint32_t size,
                std::uint32_t connection) override;
    void OnMPPlayerMessage(MPSessionLink& link, const void* payload, std::uint32_t size,
                           std::uint32_t connection) override;
    void OnMPGameMessage(MPSessionLink& link, const void* payload, std::uint32_t size,
                         std::uint32_t connection) override;
    void OnChat(MPSessionLink& link, const void* payload, std::uint32_t size,
                std::uint32_t connection) override;
    // The host's start: the race starter armed with the race type (u32) it names.
    void OnMPStart(MPSessionLink& link, const void* payload, std::uint32_t size,
                   std::uint32_t connection) override;
    void OnMPPushLink(MPSessionLink& link, const void* payload, std::uint32_t size,
                      std::uint32_t connection) override;
    void OnMPPopLink(MPSessionLink& link, const void* payload, std::uint32_t size,
                     std::uint32_t connection) override;
    void OnMPReady(MPSessionLink& link, const void* payload, std::uint32_t size,
                   std::uint32_t connection) override;
    void FillPlayerRecord(MPSessionLink& link, MPPlayerMessage& record) override;
    void FillGameDescription(MPSessionLink& link, MPGameMessage& game) override;

    CareerProfile* Profile() const;
    MenuStack* Stack() const;
    kxRaceStart* Starter() const;

    CareerProfile* profile = nullptr;
    MenuStack* stack = nullptr;
    kxRaceStart* starter = nullptr;

private:
    // Logs the dropped message once per kind.
    void Drop(std::uint32_t kind, const char* what, std::uint32_t size);
    std::uint32_t loggedKinds = 0;
};

// Counts the chat lines' trims: a chat window built before a trim builds its rows afresh.
std::uint32_t& ChatTrimCount();
// A menu name a peer may open: a plain file name (no folder, drive or "..").
bool IsPlainMenuName(const WString& name);
