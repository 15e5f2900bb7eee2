#pragma once
// What the world calls on its game (the game module with its game context, built above the world):
// the scene and its six entity groups, the network, the replay player and recorder, the car nets, the
// world file name, the camera, the map cache and the command map. The game flow implements it; the
// world writes the scene, physics, car-net and path-node fields. Used on the game's own thread.

#include "core/EngineString.h"
#include "core/objects/Scene.h"
#include "world/game/WorldPathNode.h"

#include <memory>

class MapCacheHolder;
class MLP;
class PhysicsGeom;
class PhysicsSpace;
class ShaderVarSet;
class WorldBase;
class kxCamera;
class kxCarNet;
class kxViewRay;
class kxRacingScene;

// The game's two car nets. Not owned: a drawn world's nets belong to the scene, a server world's to
// its map cache.
struct CarNetPair {
    // First slot: the file's second net.
    kxCarNet* traffic = nullptr;
    // Second slot: the file's first net.
    kxCarNet* race = nullptr;
};

class WorldGame {
public:
    static constexpr int GROUP_COUNT = 6;

    // The first three groups filter kxPreUpdate, kxUpdate and kxFinalUpdate.
    WorldGame();
    virtual ~WorldGame();
    WorldGame(const WorldGame&) = delete;
    WorldGame& operator=(const WorldGame&) = delete;

    // The game context's scene; the world's Init stores it in `scene`.
    virtual Scene* ContextScene() = 0;
    // The context's network link: receive, and send; nothing without a link.
    virtual void NetReceive() = 0;
    virtual void NetSend() = 0;
    // The poll of the context's network connection; nothing without one.
    virtual void PollConnection() = 0;
    // The replay player's step; nothing without a player.
    virtual void StepReplay(float dt) = 0;
    // kxReplayRecorder::AddTime; nothing without a recorder.
    virtual void AddReplayTime(float dt) = 0;
    // The main camera, or null.
    virtual kxCamera* MainCamera() = 0;
    // The entity the main camera follows, or null.
    virtual MessageHandler* CameraTarget() { return nullptr; }
    // The path of the world file, ending in its four-character extension.
    virtual const WString& WorldFileName() = 0;
    // The module whose command map takes the world's console commands.
    virtual MLP& CommandMap() = 0;
    // The context's holder of the server's map cache.
    virtual MapCacheHolder& MapCaches() = 0;

    // The game's view ray, made at the first call, casting in the current world's space against its
    // collision mesh.
    kxViewRay& ViewRay();

    Scene* scene = nullptr;
    PhysicsSpace* physics = nullptr;
    // The current world's collision mesh (its kxWorldGeometry), or null.
    PhysicsGeom* collisionMesh = nullptr;
    EntityClassGroup groups[GROUP_COUNT];
    CarNetPair carNets;
    // The world's own path nodes (the last world load replaces them).
    std::unique_ptr<WorldPathNodeList> pathNodes;
    // The client game's racing scene, which sets and clears it; null on the server.
    kxRacingScene* racingScene = nullptr;
    // The drawn world and its shader scope, set by the world while it lives; null on the server.
    WorldBase* currentWorld = nullptr;
    ShaderVarSet* worldShaderScope = nullptr;
    // The game context's text field; the world only tests it for being empty.
    WString contextText;

private:
    std::unique_ptr<kxViewRay> viewRay;
};
