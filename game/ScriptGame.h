#pragma once
// The game modes. kxGame holds what every game mode needs: the current player, the short HUD messages
// with their spoken voice, the traffic spawner's car markers, the search through the world's named
// locations, the map projection and the race HUD's record of its mini-map. kxScriptGame, the one
// game-mode entity of every game's scene, adds the map's sprite shader, the placing of a car on the
// nearest road node and the announced collision geometry. Thread of its game.

#include "core/EngineString.h"
#include "core/Math.h"
#include "core/objects/EngineObject.h"
#include "game/drivers/Player.h"
#include "world/roads/CarNet.h"

#include <cstdint>
#include <memory>
#include <vector>

class GameMLP;
class PhysicsGeom;
class ShaderInstance;
class SoundChannel;
class WorldBase;
class WorldCar;
class kxCamera;

extern const RegistryName kxGameName;
extern const RegistryName kxScriptGameName;

struct GameMessage {
    // Chosen by the sender.
    std::uint32_t value = 0;
    WString text;
};

// A car marker of the traffic spawner.
struct TrafficSpot {
    std::uint32_t id = 0;
    Vec3 position;
    Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
};
static_assert(sizeof(TrafficSpot) == 32);

// The race HUD's mini-map as last drawn, written by the HUD's map function each time it draws it: the
// screen point under which the camera's map position lies (the map item's PosX and PosY) and the map
// image's width and height less 32 each.
struct GameMapRecord {
    float posX = 0.0f;
    float posY = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    // Set once the HUD has drawn the map; without it there is no map.
    bool drawn = false;
};

// What a car's owner (a driver) offers to be put on a road node.
class RoadPositionTarget {
public:
    virtual ~RoadPositionTarget() = default;
    virtual void SetRoadPosition(const kxCarNet::Node& node, const Quat& rotation) = 0;
};

// The first location from `start` on whose name begins with the prefix (ignoring case): its name without
// the prefix, its position, its target point and normalise(position - target); the index after it. Not
// found: -1, and only with `start` 0 the outputs become the prefix, zero points and (0, 0, 1). A null
// world has no locations.
std::int32_t FindWorldLocation(const WorldBase* world, const WString& prefix, WString& outName,
                               Vec3& outPosition, Vec3& outTarget, Vec3& outDirection, std::uint32_t start);
// The map projection: the point's offset from the camera over the net's half extents, scaled to the map
// and turned with the camera's heading, around the map's point. False (the output untouched) without a
// drawn map or a net with extent in x and z.
bool ProjectToMap(const GameMapRecord& map, const kxCarNet& net, const kxCamera& camera, const Vec3& point,
                  Vec2& outScreen);
// Hands the net's node nearest to the car and the identity rotation to the car's owner; nothing for an
// empty net, a car without an owner or an owner that cannot be placed.
void PlaceCarOnNet(const kxCarNet& net, WorldCar& car);

class kxGame : public EngineObject<kxGame, MessageHandler, kxGameName> {
public:
    static constexpr float MESSAGE_TIME = 6.0f;
    static constexpr float NEXT_MESSAGE_TIME = 4.0f;

    kxGame();
    ~kxGame() override;
    kxGame(const kxGame&) = delete;
    kxGame& operator=(const kxGame&) = delete;

    // Nothing here; the script game places the car.
    virtual void PlaceOnRoad(WorldCar& car);
    // kxGameReset: no messages, no traffic spots, the default player current again.
    virtual void Reset();
    // kxUpdate: the message on show counts down; when its time is up the next one gets 4 s.
    virtual void Update(float dt);

    // The language text of the id becomes the only message, on show for 6 s. When "Audio\<id>.WAV"
    // exists, the old voice is stopped and released and the file plays once at the in-game sound volume;
    // else the old voice plays on.
    void ShowMessage(std::uint32_t value, std::int32_t textId);
    // FindWorldLocation over the game's world.
    std::int32_t FindLocation(const WString& prefix, WString& outName, Vec3& outPosition, Vec3& outTarget,
                              Vec3& outDirection, std::uint32_t start);
    // ProjectToMap with the map record, the game's race net and camera; false without any of them.
    bool GetMapPosition(const Vec3& point, Vec2& outScreen) const;

    // The local player.
    kxPlayer* CurrentPlayer() const { return currentPlayer; }

    // The spoken line of the last message; none playing at first.
    SoundChannel* voice = nullptr; // the game releases it at its end
    GameMLP* game = nullptr;
    // The mini-map's sprite shader, owned; null without a video device.
    std::unique_ptr<ShaderInstance> mapShader;
    // The first one is on show.
    std::vector<GameMessage> messages;
    float messageTimer = 0.0f;
    // The player used while no other is current; in no scene.
    kxPlayer defaultPlayer;
    kxPlayer* currentPlayer = &defaultPlayer;
    // Filled by the traffic spawner.
    std::vector<TrafficSpot> trafficSpots;
    GameMapRecord map;
};

class kxScriptGame : public EngineObject<kxScriptGame, kxGame, kxScriptGameName> {
public:
    // With a video device, loads the map shader "kxSprite_Map.KXS" under the sprite renderer.
    explicit kxScriptGame(GameMLP& gameModule);
    ~kxScriptGame() override;

    // PlaceCarOnNet over the game's race net.
    void PlaceOnRoad(WorldCar& car) override;
    // kxGeometryAdd and kxGeometryDel: the announced geometry into, or out of, the game's collision space.
    virtual void OnGeometryAdd(PhysicsGeom* geometry);
    virtual void OnGeometryDel(PhysicsGeom* geometry);
};
