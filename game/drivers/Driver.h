#pragma once
// kxDriver: the scene entity that steers the entity one kxPlayer controls, by messages to it; the base
// of every driver class. A plain kxDriver steers nothing and only marks another machine's car as
// driven. kxGhostDriver replays a car-input recording into its car at the recorded times. A driver
// keeps no pointer to its vehicle: it is the player's current entity. Thread of its game.

#include "core/Math.h"
#include "core/objects/EngineObject.h"
#include "game/ScriptGame.h"

#include <cstdint>
#include <memory>

class GameMLP;
class kxEntityCamera;
class kxPlayer;
struct GhostHeader;

extern const RegistryName kxDriverName;
extern const RegistryName kxGhostDriverName;

class kxDriver : public EngineObject<kxDriver, MessageHandler, kxDriverName>, public RoadPositionTarget {
public:
    kxDriver();
    // A player of its own that no scene took goes with the driver.
    ~kxDriver() override;

    // kxGameReset: nothing (drivers are not released by a reset; the scene destroys them).
    virtual void GameReset();
    // The road-network position of the vehicle, after the script game placed it; no driver uses it.
    void SetRoadPosition(const kxCarNet::Node& node, const Quat& rotation) override;
    virtual void Enable();
    virtual void Disable();
    // The car touched something; nothing here.
    virtual void OnCollision();

    // The player's current entity; null without a player, with current 0 or when the scene lacks it.
    MessageHandler* GetEntity() const;
    // The player, while it is still the object of its scene id: a game reset releases the players
    // while their drivers stay. Null without one.
    kxPlayer* GetPlayer() const;
    // Makes the player this driver's and this driver the player's (its driver field).
    void AttachPlayer(kxPlayer* attached);
    // Takes the player without telling it (the possess operations set its driver field themselves).
    void BindPlayer(kxPlayer* bound);

    GameMLP* game = nullptr;
    kxPlayer* player = nullptr;
    kxEntityCamera* camera = nullptr;
    std::uint8_t enabled = 1;
    Vec3 aimOrigin;
    Vec3 aimDirection;
    std::uint32_t aimTargets[2] = {0, 0};

protected:
    // Makes a player of the driver's own, added to the game's scene (kept by the driver without one),
    // and binds it.
    void MakeOwnPlayer();
    // Joins the game's scene under the id, or under a new id for 0; nothing when already in a scene
    // or without a game.
    void JoinGameScene(std::uint32_t sceneId);

private:
    std::unique_ptr<kxPlayer> unplacedPlayer;
    // The scene and id the player had when taken; an id of 0 (a player in no scene) is trusted.
    Scene* playerScene = nullptr;
    std::uint32_t playerId = 0;
};

class kxGhostDriver : public EngineObject<kxGhostDriver, kxDriver, kxGhostDriverName> {
public:
    // The game is not kept; without a recording the driver does nothing.
    kxGhostDriver(GameMLP* gameModule, std::shared_ptr<GhostHeader> ghost);

    // kxPreUpdate: sends, in order, every record whose time has been reached to the current entity as
    // kxCarInput; enabled or not.
    virtual void Feed();
    // kxUpdate: clock += dt.
    virtual void Advance(float dt);

    std::shared_ptr<GhostHeader> recording;
    std::uint32_t next = 0;
    float clock = 0.0f; // seconds since creation
};
