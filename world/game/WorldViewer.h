#pragma once
// The world viewer: a module that shows one world file on a scene of its own, so that
// "PUSHMLP WorldViewer <world path> [<sky> | <script>]" loads and draws a world before the game module
// exists. It is its own game for the world: it builds a GameWorld, runs the eight load steps in Update (one
// call a frame, logged), then steps the world; Render pushes the camera variables and draws the main view's
// passes 0 to 31. The arrow keys move the camera, the mouse turns it; P and U lay a road
// (kxFastTrack) from the camera. A last word ending in ".kxScript" names a mission script that starts
// once the world is loaded: read into the viewer's scene (the viewer owns its triggers), pre-cached,
// its roots fired. The post effects run around the main view's passes. Main thread.

#include "core/MLP.h"
#include "core/objects/Scene.h"
#include "core/triggers/TriggerOwner.h"
#include "render/Camera.h"
#include "world/WorldGame.h"
#include "world/game/MapCache.h"

#include <cstdint>
#include <memory>

class GameWorld;

class kxWorldViewer : public MLP, public WorldGame, public TriggerOwner {
public:
    static constexpr float MOVE_SPEED = 200.0f;
    static constexpr float TURN_SPEED = 0.005f;

    // With a sky name the sky "Skies\<sky>" joins the scene, as a sky command's pre-cache makes it.
    explicit kxWorldViewer(const WString& worldFile, const WString& sky = WString());
    // The script to start after the load steps ("" for none).
    kxWorldViewer(const WString& worldFile, const WString& sky, const WString& script);
    // The scene's entities go before the world.
    ~kxWorldViewer() override;

    void Input(float dt) override;
    void Update(float dt) override;
    void Render() override;
    void OnPop() override;

    Scene* ContextScene() override { return viewScene.get(); }
    void NetReceive() override {}
    void NetSend() override {}
    void PollConnection() override {}
    void StepReplay(float) override {}
    void AddReplayTime(float) override {}
    kxCamera* MainCamera() override { return &camera; }
    const WString& WorldFileName() override { return worldFile; }
    MLP& CommandMap() override { return *this; }
    MapCacheHolder& MapCaches() override { return caches; }

    // A viewer plays alone: no network, no replay.
    bool HasHostSpace() const override { return false; }
    bool HasClientSpace() const override { return false; }
    bool ReplayPlaying() const override { return false; }
    void SendToAllConnections(std::uint32_t, NameId, const void*, std::uint32_t) override {}

    // Reads the script into the scene through the factory list, pre-caches it and fires its roots.
    void StartScript();

    // True once the eighth step has ended.
    bool Loaded() const { return loadSlot >= LOAD_SLOTS; }

    static constexpr std::int32_t LOAD_SLOTS = 8;

    WString worldFile;
    WString script;
    kxCamera camera;
    std::unique_ptr<GameWorld> world;
    std::int32_t loadSlot = 0;
    std::int32_t subStep = 0;
    float yaw = 0.0f;
    float pitch = 0.0f;

private:
    class ViewScene : public Scene {
    public:
        std::uint32_t NewId() override { return nextId++; }
    };

    MapCacheHolder caches;
    std::unique_ptr<ViewScene> viewScene = std::make_unique<ViewScene>();
};

// Registers the viewer's factory for PUSHMLP (once).
void RegisterWorldViewer();
