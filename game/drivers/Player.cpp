/*
 * Relays messages sent to a player on to the entity it controls at that moment, so a sender need
 * not know whether that is a car or a character. Entities and listeners are held as scene ids and
 * looked up in owner at each use, so one that has left the scene is simply not found. The position
 * and rotation getters go through the same relay as messages from outside, while news of a kill
 * travels outward to the listeners. Changing current redirects all of this at once.
 */
#include "game/drivers/Player.h"

#include "core/objects/PayloadAs.h"
#include "core/objects/Payloads.h"
#include "core/objects/Scene.h"
#include "game/drivers/EntityCamera.h"
#include "world/WorldMessages.h"
#include "world/objects/StreetFurniture.h"

#include <algorithm>

const RegistryName kxPlayerName("kxPlayer");

namespace {

enum : std::uint32_t {
    // Both values must agree with the operation codes in HumanDriver.cpp, which decodes the same
    // message.
    PLAYER_ACTION_ADD_BONUS = 0,
    PLAYER_ACTION_SUBTRACT_BONUS = 1,
};

// The classes the player looks for among its entities, built above the game flow.
const NameId CAR_CLASS = HashName("kxCar");
const NameId CHARACTER_CLASS = HashName("kxCharacterImpl");

// Passes the message on to the current entity whatever its payload.
template <const RegistryName& Message>
void ForwardHandler(kxPlayer& self, void* payload, std::uint32_t size, std::uint32_t) {
    // The name is a template argument, so each message gets a plain function of its own and
    // nothing has to be captured.
    self.Forward(Message.id, payload, size);
}

} // namespace

kxPlayer::kxPlayer(GameMLP* gameModule) : game(gameModule) {
    HandlerTable<kxPlayer>::Get().FillOnce([](HandlerTable<kxPlayer>& table) {
        table.Add(kxGameResetName.id,
                  [](kxPlayer& self, void*, std::uint32_t, std::uint32_t) { self.OnGameReset(); });
        table.Add(kxSceneAddName.id, [](kxPlayer&, void*, std::uint32_t, std::uint32_t) {});
        table.Add(kxSceneDelName.id, [](kxPlayer&, void*, std::uint32_t, std::uint32_t) {});
        // Forwarded payloads go on with their size unchecked, since the player reads nothing from
        // them. The sized entries further down are read here.
        table.Add(kxRespawnMessageName.id, ForwardHandler<kxRespawnMessageName>);
        table.Add(kxOrientationName.id, ForwardHandler<kxOrientationName>);
        table.Add(kxTargetMessageName.id, ForwardHandler<kxTargetMessageName>);
        table.Add(kxGetGeometryName.id, ForwardHandler<kxGetGeometryName>);
        table.Add(kxCamOrientationName.id, ForwardHandler<kxCamOrientationName>);
        table.Add(kxCamModeOverrideName.id, ForwardHandler<kxCamModeOverrideName>);
        table.Add(kxCamModeName.id, ForwardHandler<kxCamModeName>);
        table.Add(kxAddEntityListenerName.id,
                  SizedHandler<kxPlayer, kxAddEntityListener, &kxPlayer::OnAddEntityListener>);
        table.Add(kxDelEntityListenerName.id,
                  SizedHandler<kxPlayer, kxDelEntityListener, &kxPlayer::OnDelEntityListener>);
        table.Add(kxEntityKilledName.id, SizedHandler<kxPlayer, kxEntityKilled, &kxPlayer::OnEntityKilled>);
        table.Add(kxMPActionMessageName.id, SizedHandler<kxPlayer, kxMPActionMessage, &kxPlayer::OnMPAction>);
    });
}

void kxPlayer::OnGameReset() {
    // Released outside a scene, the embedded player would be deleted under its owner.
    if (owner != nullptr) {
        // May delete this object, so no member may be touched after it.
        Release();
    }
}

// A result of 0 does not tell whether nothing was sent or the entity itself answered 0.
std::uint32_t kxPlayer::Forward(NameId messageId, void* payload, std::uint32_t size) {
    MessageHandler* entity = current != 0 && owner != nullptr ? owner->Find(current) : nullptr;
    return entity != nullptr ? entity->HandleMessage(messageId, payload, size, 0) : 0;
}

void kxPlayer::OnAddEntityListener(kxAddEntityListener& add) {
    // Duplicates are kept: an id added twice is told twice and needs two removals.
    listeners.push_back(add.listener);
}

void kxPlayer::OnDelEntityListener(kxDelEntityListener& remove) {
    const auto found = std::find(listeners.begin(), listeners.end(), remove.listener);
    if (found != listeners.end()) {
        listeners.erase(found);
    }
}

void kxPlayer::OnEntityKilled(kxEntityKilled& kill) {
    if (kill.killed != current || owner == nullptr) {
        return;
    }
    // A copy: a listener may add or remove listeners while it is told.
    for (std::uint32_t listener : std::vector<std::uint32_t>(listeners)) {
        // The owner is tested again for each listener, because one of them may take the player out
        // of its scene. Ids no longer in the scene are passed over.
        if (MessageHandler* told = owner != nullptr ? owner->Find(listener) : nullptr) {
            // Each listener gets a fresh copy, so what one writes into it does not reach the next.
            kxEntityKilled copy = kill;
            told->HandleMessage(kxEntityKilledName.id, &copy, sizeof copy, 0);
        }
    }
}

void kxPlayer::OnMPAction(kxMPActionMessage& action) {
    if (action.operation == PLAYER_ACTION_ADD_BONUS) {
        CollectedBonusCount.fetch_add(action.value);
    } else if (action.operation == PLAYER_ACTION_SUBTRACT_BONUS) {
        CollectedBonusCount.fetch_sub(action.value);
    }
}

Vec3 kxPlayer::GetPosition() {
    kxOrientation asked;
    Forward(kxOrientationName.id, &asked, sizeof asked);
    return asked.position;
}

Quat kxPlayer::GetRotation() {
    kxOrientation asked;
    Forward(kxOrientationName.id, &asked, sizeof asked);
    return asked.rotation;
}

MessageHandler* kxPlayer::FindEntityOfClass(NameId classId) {
    if (owner == nullptr) {
        return nullptr;
    }
    // The list's order decides between two entities of the same class, and ids missing from the
    // scene are skipped.
    for (std::uint32_t entityId : entities) {
        MessageHandler* entity = owner->Find(entityId);
        if (entity != nullptr && entity->GetClassID() == classId) {
            return entity;
        }
    }
    return nullptr;
}

MessageHandler* kxPlayer::FindCar() {
    return FindEntityOfClass(CAR_CLASS);
}

MessageHandler* kxPlayer::FindCharacter() {
    return FindEntityOfClass(CHARACTER_CLASS);
}

void kxPlayer::SwitchEntity() {
    if (entities.empty()) {
        return;
    }
    const auto found = std::find(entities.begin(), entities.end(), current);
    // With entities {7, 9} and current 9 the position is 1, next is 2, and 2 % 2 leads back to 7.
    // The ids must be distinct: the search stops at the first match, so in {7, 9, 7, 11} the step
    // would never get to 11.
    const std::size_t next =
        found == entities.end() ? 0 : static_cast<std::size_t>(found - entities.begin()) + 1;
    current = entities[next % entities.size()];
}
