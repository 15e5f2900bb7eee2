/*
 * Stands in for the game behind the triggers: requests turn into entries in public lists, and
 * questions are answered from public fields that a test sets beforehand. Objects get into the
 * scene through Make or LoadMission with this game as their owner, and Step then moves time
 * forward. Some requests also go into one common call list, which shows the order between
 * different kinds of request.
 */
#pragma once
// Test support: a game that owns triggers. It records what they send to the peers and write to the game
// log, keeps the start hold and the time scale, and runs a mission headless: a script read into its
// scene through the factory list, its roots fired, then kxUpdate steps with the scaled frame time.

#include "core/UpdatePayload.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/MessageHandler.h"
#include "core/objects/SerialReader.h"
#include "core/tests/TestScene.h"
#include "core/triggers/Trigger.h"
#include "triggers/StartTrigger.h"
#include "triggers/TriggerGame.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Plays two parts: the owner that a trigger's header points to, and the set of game services that
// triggers call.
class FakeTriggerGame : public TriggerOwner, public TriggerGame {
public:
    struct PeerMessage {
        std::uint32_t objectId = 0;
        NameId messageId = 0;
        std::vector<std::uint8_t> payload;
    };

    FakeTriggerGame() : traffic(NET_BOUNDS), scene(std::make_unique<TestScene>()) {}
    // The scene goes first: its triggers still reach this game while they are destroyed.
    ~FakeTriggerGame() override { scene.reset(); }

    bool HasHostSpace() const override { return host; }
    bool HasClientSpace() const override { return client; }
    bool ReplayPlaying() const override { return replay; }
    void SendToAllConnections(std::uint32_t objectId, NameId messageId, const void* payload,
                              std::uint32_t size) override {
        // The bytes are copied because the caller's payload, often a local variable, need not
        // outlive the call.
        PeerMessage message{objectId, messageId, std::vector<std::uint8_t>(size)};
        // An empty message may come with a null pointer, which memcpy must not be given.
        if (size != 0) {
            std::memcpy(message.payload.data(), payload, size);
        }
        peerLog.push_back(std::move(message));
        // Entered in the common list as well, so a test can see whether the forward came before or
        // after other calls.
        Call("forward", objectId);
    }

    void WriteGameLog(const WString& line) override { gameLog.push_back(line); }
    void SetStartHold(bool hold) override { startHold = hold; }
    void AddHoldImage(std::uint32_t sceneId) override { holdImages.push_back(sceneId); }
    float TimeScale() const override { return timeScale; }
    void SetTimeScale(float scale) override { timeScale = scale; }
    float UnscaledFrameTime() const override { return unscaledFrameTime; }
    void AddFrameClock(FrameClock& clock) override {
        // A clock added twice is kept once, otherwise it would tick twice in a single Step.
        if (std::find(clocks.begin(), clocks.end(), &clock) == clocks.end()) {
            clocks.push_back(&clock);
        }
    }
    // Removing a clock that is not in the list changes nothing.
    void RemoveFrameClock(FrameClock& clock) override { std::erase(clocks, &clock); }
    void SetDriverAimTargets(MessageHandler& driver, std::uint32_t targetId) override {
        // Stores the driver's id and not its address, so the entry stays readable after the driver
        // is destroyed.
        aims.emplace_back(driver.id, targetId);
    }

    bool HasReplayRecorder() const override { return recorder; }
    float ReplayRecorderTime() const override { return recorderTime; }
    void RecordEvent(float time, std::uint32_t sceneId, NameId messageId, const void* payload,
                     std::uint32_t size) override {
        const auto* bytes = static_cast<const std::uint8_t*>(payload);
        // Copies size bytes with no check of its own, so a non-zero size needs a payload of at
        // least that length.
        recorded.push_back({time, sceneId, messageId, std::vector<std::uint8_t>(bytes, bytes + size)});
    }
    WString GhostFile() const override { return ghostFile; }
    WString ScriptPath() const override { return scriptPath; }
    // Nothing is restarted: the last script is remembered and the reset choice is logged as 1 or
    // 0.
    void RequestRestart(const WString& script, bool reset) override {
        restartScript = script;
        Call("restart", reset ? 1 : 0);
    }
    std::vector<std::uint32_t> ServerConnections() const override { return connections; }
    void AdmitMessage(std::uint32_t connection, std::uint32_t objectId, NameId messageId) override {
        admitted.push_back({connection, objectId, messageId});
    }
    // Unlike a send to the peers, this leaves no entry in the common call list, so its order
    // against other calls cannot be read there.
    void SendToServer(std::uint32_t objectId, NameId messageId, const void* payload,
                      std::uint32_t size) override {
        PeerMessage message{objectId, messageId, std::vector<std::uint8_t>(size)};
        if (size != 0) {
            std::memcpy(message.payload.data(), payload, size);
        }
        serverLog.push_back(std::move(message));
    }
    void CloseServer() override {
        // Without a host there is nothing to close and nothing is logged. The flag stays set, so a
        // second call is logged again.
        if (host) {
            Call("close server");
        }
    }
    void SetMenuEnabled(std::uint8_t enabled) override {
        menuEnabled = enabled;
        Call("menu enabled", enabled);
    }
    void ShowMessage(std::uint32_t kind, std::uint32_t key) override { Call("show message", kind, key); }
    // The menu's name becomes part of the entry: a menu called Pause is logged as "push Pause".
    void PushHUD(const WString& menuName) override { Call("push " + ToNarrow(menuName)); }
    void RemoveHUD(const WString& menuName) override { Call("remove " + ToNarrow(menuName)); }

    kxCamera* GameCamera() override { return camera; }
    Vec3 GameCameraPosition() override { return cameraPosition; }
    ShaderVarSet* RenderVariables() override { return renderVariables; }
    // The map is the plane x, z scaled by a tenth around (400, 300).
    bool GetMapPosition(const Vec3& position, Vec2& outScreen) override {
        // Height is ignored. A position with x = 100 and z = -50 lands at (410, 295).
        outScreen = Vec2{400.0f + position.x / 10.0f, 300.0f + position.z / 10.0f};
        return true;
    }
    ShaderInstance* MapShader() override { return mapShader; }

    PhysicsSpace* Physics() override { return physics; }
    std::vector<WorldObjectEntry> WorldObjects() override { return worldObjects; }
    VisData* VisibilityOverride() override { return visibilityOverride; }
    void SetVisibilityOverride(VisData* data) override { visibilityOverride = data; }
    std::uint32_t VisibilityBaseIndex() override { return visibilityBase; }
    // The links borrow the scene and the traffic from this game and must not be used after it is
    // gone.
    VisLinks VisibilityLinks() override {
        VisLinks links;
        links.scene = scene.get();
        links.traffic = &traffic;
        return links;
    }
    ShaderVarSet* WorldShaderVariables() override { return worldVariables; }
    std::uint32_t GameCameraMode() override { return cameraMode; }
    // Mode 16 refuses every change, as the entity camera does.
    void SetGameCameraMode(std::uint32_t mode) override {
        // Logged before the mode is tested, so a refused change still shows in the calls.
        Call("camera mode", mode);
        // Once the mode is 16 this method cannot leave it; a test has to write the field directly.
        if (cameraMode != 16) {
            cameraMode = mode;
        }
    }
    void SetGameCameraTarget(std::uint32_t sceneId) override {
        cameraTarget = sceneId;
        Call("camera target", sceneId);
    }
    kxCreateCamera* ActiveScriptCamera() override { return activeScriptCamera; }
    void SetActiveScriptCamera(kxCreateCamera* command) override { activeScriptCamera = command; }

    // Makes a trigger of this game in its scene.
    template <typename T, typename... Args>
    T& Make(Args&&... args) {
        auto* trigger = new T(std::forward<Args>(args)...);
        // Set before the object enters the scene, so it is never in there without an owner. The
        // constructor, however, runs before this and cannot use the game.
        trigger->header.owner = this;
        scene->Add(trigger);
        return *trigger;
    }

    // Reads the script into the scene (links followed, this game as the owner) and fires its roots
    // with 0. False when nothing could be read.
    bool LoadMission(const WString& path) {
        // The classes have to be registered before the loop below asks for their factories.
        RegisterCreatableClasses();
        SerialReader reader;
        reader.scene = scene.get();
        // The cast picks the right base before the pointer is stored; the game has two bases, and
        // their addresses differ.
        reader.context = static_cast<TriggerOwner*>(this);
        for (Factory* factory : CreatableClassFactories()) {
            reader.RegisterFactory(factory);
        }
        // Drops the roots of an earlier load, which would otherwise be fired again.
        roots.clear();
        reader.Read(path, roots, READ_FOLLOWS_LINKS);
        reader.Clear();
        for (std::uint32_t rootId : roots) {
            // Each root is looked up just before it is fired, because firing an earlier one may
            // have removed it.
            if (MessageHandler* root = scene->Find(rootId)) {
                std::uint32_t sender = 0;
                root->HandleMessage(kxTriggerMessageName.id, &sender, sizeof sender, 0);
            }
        }
        // The roots have been fired by now even if the reader failed, so false does not mean that
        // nothing ran.
        return !roots.empty() && !reader.Failed();
    }

    // One frame: kxUpdate with dt scaled by the time scale of the frame's start.
    // The frame clocks on the unscaled step, then kxUpdate on the scaled one.
    void Step(float dt) {
        unscaledFrameTime = dt;
        // Walks a copy because a Tick may add or remove clocks. A clock added meanwhile waits for
        // the next Step.
        const std::vector<FrameClock*> ticking = clocks;
        for (FrameClock* clock : ticking) {
            // A clock that an earlier Tick removed is still in the copy and may be destroyed
            // already, so it is looked up in the live list before it is called.
            if (std::find(clocks.begin(), clocks.end(), clock) != clocks.end()) {
                clock->Tick(dt);
            }
        }
        kxUpdatePayload update;
        // The scale is read after the clocks have ticked, so a change made in a Tick already
        // counts for this update. A step of 0.02 at scale 0.5 sends 0.01.
        update.dt = dt * timeScale;
        scene->Broadcast(kxUpdateName.id, &update, sizeof update, 0);
    }

    bool host = false;
    bool client = false;
    bool replay = false;
    std::vector<PeerMessage> peerLog;
    std::vector<WString> gameLog;
    bool startHold = false;
    std::vector<std::uint32_t> holdImages;
    float timeScale = 1.0f;
    float unscaledFrameTime = 0.0f;
    std::vector<FrameClock*> clocks;
    struct RecordedEvent {
        float time = 0.0f;
        std::uint32_t sceneId = 0;
        NameId messageId = 0;
        std::vector<std::uint8_t> payload;
    };
    struct Admission {
        std::uint32_t connection, objectId;
        NameId messageId;
        // Lets tests compare whole lists of entries at once; CallRecord has the same for that
        // reason.
        bool operator==(const Admission&) const = default;
    };
    struct CallRecord {
        std::string what;
        std::uint32_t a = 0, b = 0;
        bool operator==(const CallRecord&) const = default;
    };
    // One entry per game call, in order; a forward to the peers is logged here too as "forward".
    void Call(std::string what, std::uint32_t a = 0, std::uint32_t b = 0) {
        // The meaning of a and b depends on the entry, and both stay 0 where a call has nothing to
        // add.
        calls.push_back({std::move(what), a, b});
    }

    bool recorder = false;
    float recorderTime = 0.0f;
    std::vector<RecordedEvent> recorded;
    WString ghostFile;
    WString scriptPath;
    WString restartScript;
    std::vector<std::uint32_t> connections;
    std::vector<Admission> admitted;
    std::vector<PeerMessage> serverLog;
    std::uint8_t menuEnabled = 0;
    std::vector<CallRecord> calls;
    kxCamera* camera = nullptr;
    Vec3 cameraPosition;
    ShaderVarSet* renderVariables = nullptr;
    ShaderInstance* mapShader = nullptr;
    PhysicsSpace* physics = nullptr;
    std::vector<WorldObjectEntry> worldObjects;
    VisData* visibilityOverride = nullptr;
    std::uint32_t visibilityBase = 0;
    // Static, so it exists before the constructor hands it to the traffic member.
    static constexpr float NET_BOUNDS[6] = {0, 0, 0, 0, 0, 0};
    kxCarNet traffic;
    ShaderVarSet* worldVariables = nullptr;
    std::uint32_t cameraMode = 4;
    std::uint32_t cameraTarget = 0;
    kxCreateCamera* activeScriptCamera = nullptr;
    // (driver id, target id) per aim set.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> aims;
    // A pointer and not a plain member, so that the destructor can end the scene while the logs
    // and the clock list still exist.
    std::unique_ptr<TestScene> scene;
    std::vector<std::uint32_t> roots;
};
