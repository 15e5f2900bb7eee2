#pragma once
// What the trigger classes ask of the game module and its context beyond the trigger owner: the game
// log, the start hold and the time scale. The game flow's owner implements it; a trigger reaches it
// through its header's owner (TriggerGameOf), and without one takes its no-game path.

#include "core/EngineString.h"
#include "core/Math.h"
#include "core/triggers/Trigger.h"
#include "world/visibility/VisData.h"

#include <cstdint>
#include <vector>

class MessageHandler;
class PhysicsSpace;
class ShaderInstance;
class ShaderVarSet;
class kxCamera;
class kxCreateCamera;

// A named object of the world file, in the world's load order.
struct WorldObjectEntry {
    std::uint32_t sceneId = 0;
    WString name;
};

// A clock the game runs once a frame on the unscaled frame time, outside the world step: a time scale of
// 0 runs no world step, so a clock inside it could never give the time back.
class FrameClock {
public:
    virtual ~FrameClock() = default;
    virtual void Tick(float dt) = 0;
};

class TriggerGame {
public:
    virtual ~TriggerGame() = default;

    // One line to the context's game log; nothing when it has none.
    virtual void WriteGameLog(const WString& line) = 0;
    // The start hold: while set, the game waits on its hold images for a key.
    virtual void SetStartHold(bool hold) = 0;
    virtual void AddHoldImage(std::uint32_t sceneId) = 0;
    // The factor of every frame step before the world is updated (1.0 by default).
    virtual float TimeScale() const = 0;
    virtual void SetTimeScale(float scale) = 0;
    // This frame's step before the time scale.
    virtual float UnscaledFrameTime() const = 0;
    // The frame clocks, ticked in the order added while the game runs (not while it stands still). A
    // clock is removed before it goes; adding one twice adds it once.
    virtual void AddFrameClock(FrameClock& clock) = 0;
    virtual void RemoveFrameClock(FrameClock& clock) = 0;
    // Sets both aim-target ids of a driver (an object the game made as a driver; others are left be).
    virtual void SetDriverAimTargets(MessageHandler& driver, std::uint32_t targetId) = 0;

    // The context's replay recorder: whether there is one, its clock, and one event for the replay to
    // deliver again (nothing without a recorder).
    virtual bool HasReplayRecorder() const = 0;
    virtual float ReplayRecorderTime() const = 0;
    virtual void RecordEvent(float time, std::uint32_t sceneId, NameId messageId, const void* payload,
                             std::uint32_t size) = 0;
    // The ghost recording the race runs against; empty without one.
    virtual WString GhostFile() const = 0;
    // The path of the script the game module read.
    virtual WString ScriptPath() const = 0;
    // The context restarts the game with the script in its next update (a reset when asked).
    virtual void RequestRestart(const WString& script, bool reset) = 0;
    // The server's connection ids in order; empty without a server.
    virtual std::vector<std::uint32_t> ServerConnections() const = 0;
    // The connection's routing entry for the object admits the message.
    virtual void AdmitMessage(std::uint32_t connection, std::uint32_t objectId, NameId messageId) = 0;
    // Through the client space to the server's object of that scene id; nothing without a client.
    virtual void SendToServer(std::uint32_t objectId, NameId messageId, const void* payload,
                              std::uint32_t size) = 0;
    // Flushes and disconnects every connection and closes the server's sockets; nothing without one.
    virtual void CloseServer() = 0;
    // The game root's menuEnabled flag: set, the game runs on under the global menu.
    virtual void SetMenuEnabled(std::uint8_t enabled) = 0;
    // The script game's message: the text of the language key for 6 s, with "Audio\<key>.WAV" as voice.
    virtual void ShowMessage(std::uint32_t kind, std::uint32_t key) = 0;
    // The HUD stack: pushes the menu; removes the topmost menu of that name.
    virtual void PushHUD(const WString& menuName) = 0;
    virtual void RemoveHUD(const WString& menuName) = 0;
    // The game camera; null without one.
    virtual kxCamera* GameCamera() = 0;
    // Where the game camera stands; zero without one.
    virtual Vec3 GameCameraPosition() = 0;
    // The game module's shader variables (models attach to them); null without a drawn game.
    virtual ShaderVarSet* RenderVariables() = 0;
    // The script game's map projection: the point's place on the HUD map in 800 x 600 units; false
    // without a map. And the shader of the map's sprites.
    virtual bool GetMapPosition(const Vec3& position, Vec2& outScreen) = 0;
    virtual ShaderInstance* MapShader() = 0;

    // The game world's physics space; null without a world.
    virtual PhysicsSpace* Physics() = 0;
    // The world's named objects in load order; empty without a world.
    virtual std::vector<WorldObjectEntry> WorldObjects() = 0;
    // The world's visibility override (null: the world's own data) and the index of the world's
    // visibility data against which a saved set was sampled; what saved sets resolve their ids with.
    virtual VisData* VisibilityOverride() = 0;
    virtual void SetVisibilityOverride(VisData* data) = 0;
    virtual std::uint32_t VisibilityBaseIndex() = 0;
    virtual VisLinks VisibilityLinks() = 0;
    // The drawn world's shader scope; null without one.
    virtual ShaderVarSet* WorldShaderVariables() = 0;
    // The game camera's mode (the entity camera's numbering), its mode switch (which may refuse) and
    // its target entity (0 for none). Nothing without a camera.
    virtual std::uint32_t GameCameraMode() = 0;
    virtual void SetGameCameraMode(std::uint32_t mode) = 0;
    virtual void SetGameCameraTarget(std::uint32_t sceneId) = 0;
    // The context's active script camera: the camera command whose shot runs, null when none.
    virtual kxCreateCamera* ActiveScriptCamera() = 0;
    virtual void SetActiveScriptCamera(kxCreateCamera* command) = 0;
};

inline TriggerGame* TriggerGameOf(const TriggerHeader& header) {
    return dynamic_cast<TriggerGame*>(header.owner);
}
