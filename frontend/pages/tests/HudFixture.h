#pragma once
// Test support for the race HUD functions: the program's game root with a game module on a plain host
// space (no world file, no video device while it is built), a player in the scene that is the game
// mode's current player, cars of a small definition made in code, a finish whose entries the test
// fills, a sprite renderer on the in-memory device, the test's key input and language texts, and
// senders that ask a function as a menu item would.

#include "cars/Car.h"
#include "cars/definitions/CarDefinition.h"
#include "cars/tests/TestCarDefinition.h"
#include "core/Engine.h"
#include "core/Language.h"
#include "core/tests/FolderFixture.h"
#include "game/GameMLP.h"
#include "game/GameNet.h"
#include "game/GameRoot.h"
#include "game/ScriptGame.h"
#include "game/drivers/EntityCamera.h"
#include "game/drivers/Player.h"
#include "game/race/Finish.h"
#include "game/tests/NullNetLinks.h"
#include "render/ClipStack.h"
#include "render/SpriteRenderer.h"
#include "render/tests/SpriteDevice.h"
#include "ui/MenuFuncRegistry.h"
#include "ui/MenuMessages.h"
#include "ui/tests/TestInput.h"
#include "world/physics/PhysicsBody.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

class HudFixture : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        RegisterGameFlowService();
        root = static_cast<kxGameRoot*>(GetGameFlow()->CreateGameRoot());
        root->game = std::make_unique<GameMLP>(*root, u"Maps\\None.KXW", u"Scripts\\Test.kxScript");
        game = root->game.get();
        scene = root->scene;
        player = new kxPlayer(game);
        scene->Add(player);
        game->scriptGame->currentPlayer = player;

        definition = TestCarDefinition(u"HudCar");

        renderer = std::make_unique<SpriteRenderer>(&device);
        device.scope = renderer.get();
        TheSpriteRenderer = renderer.get();
        savedTime = Engine.time;
    }
    void TearDown() override {
        // The test's functions may be gone already: only their pointers are compared.
        for (MessageHandler* function : ownFunctions) {
            std::erase_if(MenuFuncRegistry(),
                          [function](const auto& entry) { return entry.second == function; });
        }
        FinishList().clear();
        GetGameFlow()->DeleteCurrentGame();
        for (std::uint32_t key : ownTexts) {
            Engine.textTable.erase(key);
        }
        Engine.time = savedTime;
        TheSpriteRenderer = nullptr;
        ClipStack.clear();
        SpriteRenderer::alphaShader = nullptr;
        renderer.reset();
        FolderFixture::TearDown();
    }

    // A car of the definition in the game's scene; with `local` the current player drives it.
    kxCar* AddCar(bool local = false, const Vec3& position = {}) {
        ControlBlock controls;
        auto* car = new kxCar(game, &definition, &controls);
        car->SpawnAt(position, {0.0f, 0.0f, 0.0f, 1.0f}, {}, 0);
        if (local) {
            player->current = car->id;
        }
        return car;
    }
    // A finish in the game's scene, last in FinishList, with one entry per id (places in list order).
    kxFinish* AddFinish(const std::vector<std::uint32_t>& racers = {}) {
        auto* finish = new kxFinish();
        finish->header.owner = game;
        scene->Add(finish);
        for (std::size_t i = 0; i < racers.size(); ++i) {
            RaceResultEntry entry;
            entry.id = racers[i];
            entry.place = static_cast<std::int32_t>(i);
            finish->entries.push_back(entry);
        }
        FinishList().push_back(finish);
        return finish;
    }
    // A language text for the length of the test.
    void SetText(std::uint32_t key, const WString& text) {
        Engine.textTable[key] = text;
        ownTexts.push_back(key);
    }
    // A function of the test registered under the name until the test ends.
    void Register(MessageHandler& function, const WString& name) {
        RegisterMenuFuncAs(&function, name);
        ownFunctions.push_back(&function);
    }

    // The function's answers as an item asks for them, the payload first set as given.
    template <typename Payload>
    static void Send(MessageHandler& function, const RegistryName& message, Payload& payload) {
        function.HandleMessage(message.id, &payload, sizeof(payload), 0);
    }
    static float Value(MessageHandler& function, const VarTree& params = {}) {
        kxMenuValue ask;
        ask.Params = params;
        Send(function, kxMenuValueName, ask);
        return ask.Value;
    }
    static WString Text(MessageHandler& function, const WString& incoming = u"<file>",
                        const VarTree& params = {}) {
        kxMenuText ask;
        ask.Params = params;
        ask.Text = incoming;
        Send(function, kxMenuTextName, ask);
        return ask.Text;
    }
    static kxMenuColor Colour(MessageHandler& function, const Vec4& incoming = {0.2f, 0.4f, 0.6f, 0.8f},
                              const VarTree& params = {}) {
        kxMenuColor ask;
        ask.Params = params;
        ask.R = incoming.x;
        ask.G = incoming.y;
        ask.B = incoming.z;
        ask.A = incoming.w;
        Send(function, kxMenuColorName, ask);
        return ask;
    }
    static Vec2 Position(MessageHandler& function, const VarTree& params = {},
                         const Vec2& incoming = {7.0f, 9.0f}) {
        kxMenuPos ask;
        ask.Params = params;
        ask.X = incoming.x;
        ask.Y = incoming.y;
        Send(function, kxMenuPosName, ask);
        return {ask.X, ask.Y};
    }
    // A parameter table from name and value pairs.
    static VarTree Params(std::initializer_list<std::pair<const char16_t*, const char16_t*>> values) {
        VarTree params;
        for (const auto& [name, value] : values) {
            params.Set(name, value);
        }
        return params;
    }

    kxGameRoot* root = nullptr;
    GameMLP* game = nullptr;
    Scene* scene = nullptr;
    kxPlayer* player = nullptr;
    CarDefinition definition;
    fake::SpriteDevice device{1024, 768};
    std::unique_ptr<SpriteRenderer> renderer;
    TestInput input;
    std::vector<MessageHandler*> ownFunctions;
    std::vector<std::uint32_t> ownTexts;
    float savedTime = 0.0f;
};
