/*
 * Ties the online code to the game by filling hooks; the room and countdown hooks look up the
 * global OnlineState at each call, so they can be registered before a state exists.
 */
#include "online/OnlineSubsystem.h"

#include "core/Secrets.h"
#include "frontend/pages/results/ResultsFunctions.h"
#include "game/race/Finish.h"
#include "online/connection/VoxServerConnection.h"
#include "online/garage/GaragePage.h"
#include "online/lobby/VoxLobby.h"
#include "online/lobby/VoxPage.h"

#include <memory>

void RegisterOnlineSubsystem() {
    MarkVariableSecret(u"VOX_PASS");
    OnlineRoom().leaveCurrentRoom = [](bool clear) {
        if (OnlineState != nullptr) {
            LeaveCurrentRoom(*OnlineState, clear);
        }
    };
    OnlineRoom().roomTypeMenu = []() {
        // Checked before the table is indexed: no state, or a section of -1, gives an empty
        // string.
        if (OnlineState == nullptr || OnlineState->currentSection < 0 ||
            OnlineState->currentSection >= VoxState::SECTION_COUNT) {
            return WString();
        }
        return VoxSectionMenus[OnlineState->currentSection];
    };
    OnlineFinishCountdown() = [](std::int32_t seconds) {
        if (OnlineState != nullptr) {
            OnlineState->countdown = seconds;
            // Zeroed with each new countdown, so time from the previous one is not carried over.
            OnlineState->countdownElapsed = 0.0f;
        }
    };
    // Each call makes a new connection, which the caller owns.
    GameServerLinkHook() = [](std::uint32_t index, MessageHandler& owner) -> std::unique_ptr<GameServerLink> {
        return std::make_unique<VoxServerConnection>(index, owner);
    };
    OnlineResultsHook() = &QueueOnlineResults;
    RegisterGaragePageFactory();
    RegisterVoxPageLoader();
}
