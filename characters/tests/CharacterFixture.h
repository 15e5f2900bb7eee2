#pragma once
// Test support for the character entity: the build's data folder (the demo Runner) in front of the
// file providers, a game module without devices over a plain scene with a ground plane at y = 0 in its
// physics space, characters spawned on it, the game frame's order of update, collision and step, and an
// input system whose held keys and mouse movement the test sets.

#include "characters/CharacterDefinition.h"
#include "characters/CharacterImpl.h"
#include "characters/CreateCharacter.h"
#include "core/UpdatePayload.h"
#include "core/files/FileProvider.h"
#include "core/files/FolderProvider.h"
#include "core/input/KeyControl.h"
#include "core/objects/HostSpace.h"
#include "game/GameContext.h"
#include "game/GameMLP.h"
#include "game/drivers/HumanDriver.h"
#include "platform/win32/CodePage.h"
#include "ui/tests/TestInput.h"
#include "world/physics/PhysicsBody.h"
#include "world/physics/PhysicsGeom.h"
#include "world/physics/PhysicsSpace.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <vector>

// Keys held and the mouse moved as the test says; the keys that went down come from TestInput.
class HeldInput : public TestInput {
public:
    std::uint8_t KeyState(std::uint32_t code) override { return held.count(code) != 0 ? 0x80 : 0; }
    const float* GetMouseMove() override { return mouse; }

    std::set<std::uint32_t> held;
    float mouse[3] = {0.0f, 0.0f, 0.0f};
};

// Scan codes the tests bind.
inline constexpr std::uint32_t KEY_UP = 200;
inline constexpr std::uint32_t KEY_RSHIFT = 54;
inline constexpr std::uint32_t KEY_J = 36;
inline constexpr std::uint32_t KEY_F = 0x21;
inline constexpr std::uint32_t KEY_G = 0x22;

class CharacterFixture : public ::testing::Test {
protected:
    static constexpr float STEP = 1.0f / 60.0f;

    void SetUp() override {
        data = new FolderProvider(WidenString(KX_DATA_DIR) + u"\\");
        FileProviders.insert(FileProviders.begin(), data);
        context.scene = new PlainHostSpace();
        context.game = std::make_unique<GameMLP>(context, u"Maps\\None.KXW", u"Scripts\\Test.kxScript");
        game = context.game.get();
        scene = context.scene;
        space = game->Physics();
        // The server world makes its collision space when it loads a world file; there is none here.
        space->CreateCollisionSpace();
        ground = std::make_unique<PlaneGeom>(0.0f, 1.0f, 0.0f, 0.0f);
        space->AddGeom(ground.get());
        for (KeyControl* control : {&CharacterKeys[0], &WalkKey, &JumpKey, &FireKeys[0], &FireKeys[1]}) {
            saved.push_back({control, control->keys[0], control->keys[1]});
            control->keys[0] = control->keys[1] = UNBOUND_KEY;
        }
        CharacterKeys[0].keys[0] = KEY_UP;
        WalkKey.keys[0] = KEY_RSHIFT;
        JumpKey.keys[0] = KEY_J;
    }
    void TearDown() override {
        for (const SavedKeys& keys : saved) {
            keys.control->keys[0] = keys.first;
            keys.control->keys[1] = keys.second;
        }
        ground.reset();
        context.game.reset();
        FileProviders.erase(std::find(FileProviders.begin(), FileProviders.end(), data));
        delete data;
    }

    // A Runner in the game's scene (which owns it).
    kxCharacterImpl* Spawn(const Vec3& at = {}, const Quat& facing = {0.0f, 0.0f, 0.0f, 1.0f}) {
        CharacterSpawnData spawn;
        spawn.name = u"Runner";
        spawn.position = at;
        spawn.rotation = facing;
        auto* character = new kxCharacterImpl(game, spawn);
        EXPECT_TRUE(character->IsBuilt());
        scene->Add(character);
        characters.push_back(character);
        return character;
    }

    // One game frame: input to the driven characters, their update, collision and the step.
    void Frame(const std::vector<kxCharacterImpl*>& driven = {}) {
        for (kxCharacterImpl* character : driven) {
            kxHumanInput human;
            character->HandleMessage(kxHumanInputName.id, &human, sizeof human, 0);
        }
        kxUpdatePayload update{STEP};
        for (kxCharacterImpl* character : characters) {
            character->HandleMessage(kxUpdateName.id, &update, sizeof update, 0);
        }
        space->CollideAll();
        space->Step(STEP);
        input.down.clear();
    }
    void Frames(int count, const std::vector<kxCharacterImpl*>& driven = {}) {
        for (int i = 0; i < count; ++i) {
            Frame(driven);
        }
    }

    static Vec3 BodyPosition(PhysicsBody& body) {
        const float* p = body.GetPosition();
        return {p[0], p[1], p[2]};
    }

    struct SavedKeys {
        KeyControl* control;
        std::uint32_t first;
        std::uint32_t second;
    };

    FolderProvider* data = nullptr;
    HeldInput input;
    kxGameContext context;
    GameMLP* game = nullptr;
    Scene* scene = nullptr;
    PhysicsSpace* space = nullptr;
    std::unique_ptr<PlaneGeom> ground;
    std::vector<kxCharacterImpl*> characters;
    std::vector<SavedKeys> saved;
};
