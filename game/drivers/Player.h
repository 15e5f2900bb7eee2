#pragma once
// kxPlayer: the scene entity that stands for one participant of a game. It lists the entities the
// participant may control (a car, a character on foot), knows the one controlled now and the driver
// that steers it, passes camera, placement, target, geometry and respawn messages on to that entity and
// tells its listeners when that entity is killed. The player owns none of them: all are entities of the
// same scene. Thread of its game.

#include "core/EngineString.h"
#include "core/Math.h"
#include "core/objects/EngineObject.h"

#include <cstdint>
#include <vector>

class GameMLP;
struct kxAddEntityListener;
struct kxDelEntityListener;
struct kxEntityKilled;
struct kxMPActionMessage;

extern const RegistryName kxPlayerName;

class kxPlayer : public EngineObject<kxPlayer, MessageHandler, kxPlayerName> {
public:
    explicit kxPlayer(GameMLP* gameModule = nullptr);

    // kxGameReset: the player releases itself through its scene; one in no scene (the game mode's
    // embedded player) stays.
    void OnGameReset();
    // Hands the message, payload and size unchanged to the current entity (which may write its answer
    // into the payload); nothing when current is 0, the player is in no scene or the scene lacks it.
    // The entity's HandleMessage result, 0 when nothing was sent.
    std::uint32_t Forward(NameId messageId, void* payload, std::uint32_t size);
    void OnAddEntityListener(kxAddEntityListener& add);
    // Removes the first occurrence.
    void OnDelEntityListener(kxDelEntityListener& remove);
    // Tells every listener, in order, when the killed entity is the current one.
    void OnEntityKilled(kxEntityKilled& kill);
    // Operation 0 adds the value to the bonus counter, 1 subtracts it; others change nothing.
    void OnMPAction(kxMPActionMessage& action);

    // The current entity's answer to a default kxOrientation; zero and (0, 0, 0, 1) without one.
    Vec3 GetPosition();
    Quat GetRotation();
    // The first of the entities whose class is exactly kxCar (kxCharacterImpl); null when none is in the
    // scene.
    MessageHandler* FindCar();
    MessageHandler* FindCharacter();
    // current becomes the entity after it in entities (the first after the last, and the first when
    // current is not listed); nothing with no entities.
    void SwitchEntity();

    GameMLP* game = nullptr;
    // Scene ids of the objects told of a kill of the current entity.
    std::vector<std::uint32_t> listeners;
    WString name;
    // Scene ids of the entities the participant may control, in order (the car first).
    std::vector<std::uint32_t> entities;
    // The entity controlled now; 0 for none.
    std::uint32_t current = 0;
    // The driver attached to this player.
    std::uint32_t driver = 0;

private:
    MessageHandler* FindEntityOfClass(NameId classId);
};
