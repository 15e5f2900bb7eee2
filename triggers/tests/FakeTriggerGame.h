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

#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

class FakeTriggerGame : public TriggerOwner, public TriggerGame {
public:
    struct PeerMessage {
        std::uint32_t objectId = 0;
        NameId messageId = 0;
        std::vector<std::uint8_t> payload;
    };

    FakeTriggerGame() : scene(std::make_unique<TestScene>()) {}
    // The scene goes first: its triggers still reach this game while they are destroyed.
    ~FakeTriggerGame() override { scene.reset(); }

    bool HasHostSpace() const override { return host; }
    bool HasClientSpace() const override { return client; }
    bool ReplayPlaying() const override { return replay; }
    void SendToAllConnections(std::uint32_t objectId, NameId messageId, const void* payload,
                              std::uint32_t size) override {
        PeerMessage message{objectId, messageId, std::vector<std::uint8_t>(size)};
        if (size != 0) {
            std::memcpy(message.payload.data(), payload, size);
        }
        peerLog.push_back(std::move(message));
    }

    void WriteGameLog(const WString& line) override { gameLog.push_back(line); }
    void SetStartHold(bool hold) override { startHold = hold; }
    void AddHoldImage(std::uint32_t sceneId) override { holdImages.push_back(sceneId); }
    float TimeScale() const override { return timeScale; }
    void SetTimeScale(float scale) override { timeScale = scale; }
    float UnscaledFrameTime() const override { return unscaledFrameTime; }
    void SetDriverAimTargets(MessageHandler& driver, std::uint32_t targetId) override {
        aims.emplace_back(driver.id, targetId);
    }

    // Makes a trigger of this game in its scene.
    template <typename T, typename... Args>
    T& Make(Args&&... args) {
        auto* trigger = new T(std::forward<Args>(args)...);
        trigger->header.owner = this;
        scene->Add(trigger);
        return *trigger;
    }

    // Reads the script into the scene (links followed, this game as the owner) and fires its roots
    // with 0. False when nothing could be read.
    bool LoadMission(const WString& path) {
        RegisterCreatableClasses();
        SerialReader reader;
        reader.scene = scene.get();
        reader.context = static_cast<TriggerOwner*>(this);
        for (Factory* factory : CreatableClassFactories()) {
            reader.RegisterFactory(factory);
        }
        roots.clear();
        reader.Read(path, roots, READ_FOLLOWS_LINKS);
        reader.Clear();
        for (std::uint32_t rootId : roots) {
            if (MessageHandler* root = scene->Find(rootId)) {
                std::uint32_t sender = 0;
                root->HandleMessage(kxTriggerMessageName.id, &sender, sizeof sender, 0);
            }
        }
        return !roots.empty() && !reader.Failed();
    }

    // One frame: kxUpdate with dt scaled by the time scale of the frame's start.
    void Step(float dt) {
        unscaledFrameTime = dt;
        kxUpdatePayload update;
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
    // (driver id, target id) per aim set.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> aims;
    std::unique_ptr<TestScene> scene;
    std::vector<std::uint32_t> roots;
};
