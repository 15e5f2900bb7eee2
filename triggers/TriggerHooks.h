#pragma once
// What the mission triggers ask of the game flow, the cars and the characters, which are built above
// them: the creation hooks those folders' registration functions fill, and the interfaces their
// classes implement (found from an entity with a cross cast; cars answer through WorldCar). An empty
// hook makes nothing: the command that needs it logs that and goes on. Filled once at start-up; used on
// the thread of the game.

#include "core/EngineString.h"
#include "core/Math.h"
#include "world/roads/CarNet.h"

#include <cstdint>
#include <functional>
#include <vector>

class MessageHandler;
class Skeleton;
class TriggerOwner;

// What the AI-driver command hands to the AI driver it makes.
struct AIDriverSettings {
    float maxVelocity = 1000000.0f; // the speed limit, m/s
    float maxAcceleration = 1.0f;   // the throttle
    std::vector<std::uint32_t> targetLinks;
    std::uint8_t allowWeaponControl = 1;
    std::uint8_t allowBoostControl = 1;
    std::uint8_t respawnNearTarget = 0;
    std::uint8_t crushTraffic = 0;
};

struct TriggerHooks {
    // The scene id of the script game's current player (0 for the default player, which is in no
    // scene).
    std::function<std::uint32_t(TriggerOwner& game)> CurrentPlayer;
    // A new player (kxPlayer) of the game, added to the game's scene under a new id, owning the
    // entities in order with the first one current (none for an empty list). Null when none was made.
    std::function<MessageHandler*(TriggerOwner& game, const std::vector<std::uint32_t>& entities)>
        CreatePlayer;
    // A new human driver of the game, added to the game's scene under a new id, that possesses the
    // player with the game's camera; the player becomes the script game's current player. Null when
    // none was made.
    std::function<MessageHandler*(TriggerOwner& game, MessageHandler& player)> CreateHumanDriver;
    // Settles the game's camera at its rest position behind its target.
    std::function<void(TriggerOwner& game)> SettleCamera;
    // A new AI driver of the game (with a player of its own): the car is appended to its player's
    // entities and made current, the driver takes the settings and possesses the car under a new id.
    // Null when none was made.
    std::function<MessageHandler*(TriggerOwner& game, MessageHandler& car, const AIDriverSettings& settings)>
        CreateAIDriver;
    // A new plain driver of the game, added to the game's scene under a new id and attached to the
    // player. Null when none was made.
    std::function<MessageHandler*(TriggerOwner& game, MessageHandler& player)> CreatePlainDriver;
    // A new car of the game from the named definition ("Random", or a name no definition has, gives a
    // random one) with a default control block, placed by SpawnAt at the placement under the scene id
    // (0: a new id). Null when none was made.
    std::function<MessageHandler*(TriggerOwner& game, const WString& definitionName, const Vec3& position,
                                  const Quat& rotation, const Vec3& velocity, std::uint32_t sceneId)>
        CreateCar;
    // A new boss chopper of the game, spawned at the placement with the subject ids and added to the
    // game's scene under the scene id. Null when none was made.
    std::function<MessageHandler*(TriggerOwner& game, const Vec3& position, const Quat& rotation,
                                  const std::vector<std::uint32_t>& subjects, std::uint32_t sceneId)>
        CreateBoss;
    // A new traffic driver of the game (with a player of its own): the player becomes the car's owning
    // player and owns the car as its current entity, and the driver possesses the car on the net from
    // `from` toward `to` with the seed, under the scene id (0: a new id). Null when none was made.
    std::function<MessageHandler*(TriggerOwner& game, MessageHandler& car, kxCarNet& net,
                                  kxCarNet::Node* from, kxCarNet::Node* to, std::uint32_t seed,
                                  std::uint32_t sceneId)>
        CreateTrafficDriver;
};
TriggerHooks& TriggerCreationHooks();

// A character a player may own (kxCharacterImpl).
class TriggerCharacter {
public:
    virtual ~TriggerCharacter() = default;

    // The player that owns the character; null for none. Not owned.
    virtual MessageHandler* OwningPlayer() const = 0;
    virtual void SetOwningPlayer(MessageHandler* player) = 0;
};

// A pedestrian (kxSmartPed) as the commands change and place it.
class TriggerPed {
public:
    virtual ~TriggerPed() = default;

    // Its hit points; 0: dead.
    virtual float PedHealth() const = 0;
    // Its priority as a target.
    virtual float PedPriority() const = 0;
    virtual void SetPedPriority(float priority) = 0;
    // Its kind: the folder below "Pedestrians"; empty without one.
    virtual WString PedKind() const = 0;
    // The box size of its kind's character data; zero without a kind.
    virtual Vec3 PedBoxSize() const = 0;
    // Its own skeleton; null without one.
    virtual Skeleton* PedSkeleton() = 0;
};
