/*
 * The game root's vector of strings is the log for the flow, the root and the replays, so a test
 * compares one list to check both which calls came and in what order. The flow holds the root by
 * value but reports it as current only after CreateGameRoot. A replay leaves CreateReplay as a raw
 * pointer and becomes the root's property once SetCurrentReplay receives it.
 */
#pragma once
// Test support: a game flow and game root that record what the engine core asks of them, registered
// for the length of one test.

#include "core/EngineString.h"
#include "core/game/GameServices.h"
#include "core/game/PlayerSlot.h"

#include <memory>
#include <string>
#include <vector>

class FakeReplay : public GameReplay {
public:
    explicit FakeReplay(std::vector<std::string>& callLog) : calls(callLog) {}
    void Restart() override { calls.push_back("Restart"); }
    // Refers to the root's log, so a replay must not outlive its root.
    std::vector<std::string>& calls;
};

class FakeGameRoot : public GameRoot {
public:
    void Reset() override { calls.push_back("Reset"); }
    std::vector<PlayerSlot>& PlayerSlots() override { return slots; }
    bool StartGame(const WString& scriptPath, std::uint32_t argument, bool flag1, bool flag2) override {
        calls.push_back("StartGame " + ToNarrow(scriptPath) + " " + std::to_string(argument) + " " +
                        std::to_string(flag1) + " " + std::to_string(flag2));
        return true;
    }
    void LoadScripts(const std::vector<WString>& scriptPaths, bool flag1, bool flag2, bool flag3) override {
        std::string call = "LoadScripts";
        for (const WString& path : scriptPaths) {
            call += " " + ToNarrow(path);
        }
        // The flags are run together here, so three true flags end the entry with "111", while
        // StartGame puts spaces between them.
        calls.push_back(call + " " + std::to_string(flag1) + std::to_string(flag2) + std::to_string(flag3));
    }
    void SetCurrentReplay(GameReplay* newReplay) override {
        calls.push_back("SetCurrentReplay");
        // Takes ownership and deletes the previous replay.
        replay.reset(newReplay);
    }

    // Declared before replay, so it is destroyed after the replay that refers to it.
    std::vector<std::string> calls;
    std::vector<PlayerSlot> slots;
    std::unique_ptr<GameReplay> replay;
};

class FakeGameFlow : public GameFlow {
public:
    FakeGameFlow() { RegisterGameFlow(this); }
    ~FakeGameFlow() override { RegisterGameFlow(nullptr); }
    GameRoot* CurrentGameRoot() override { return current; }
    GameRoot* CreateGameRoot() override {
        // Lands in the same log, so tests that create the root as preparation clear calls
        // afterwards.
        root.calls.push_back("CreateGameRoot");
        current = &root;
        return current;
    }
    GameReplay* CreateReplay(const WString& path, GameRoot& owner) override {
        root.calls.push_back("CreateReplay " + ToNarrow(path) + (&owner == &root ? " root" : " other"));
        return replayOpens ? new FakeReplay(root.calls) : nullptr;
    }
    bool DeleteCurrentGame() override {
        root.calls.push_back("DeleteCurrentGame");
        return current != nullptr;
    }
    Scene* CurrentGameScene() override { return scene; }

    FakeGameRoot root;
    GameRoot* current = nullptr;
    Scene* scene = nullptr;
    bool replayOpens = true; // false: every replay file fails to open
};
