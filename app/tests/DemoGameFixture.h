#pragma once
// Test support: the demo played in-process with the game's subsystems, the default keys and the race
// HUD's functions over DemoPlayFixture: engine frames at a fixed 30 per second, scripted clicks, and the
// backdrop game under the main menu.

#include "app/tests/DemoPlayFixture.h"
#include "cars/CarsSubsystem.h"
#include "cars/definitions/CarDefinition.h"
#include "characters/CharactersSubsystem.h"
#include "core/Engine.h"
#include "core/EngineVideo.h"
#include "core/VarTree.h"
#include "core/console/CommandQueue.h"
#include "core/console/EngineCommands.h"
#include "core/game/GameServices.h"
#include "core/game/PlayerSlot.h"
#include "core/objects/Scene.h"
#include "frontend/pages/hud/HudFunctions.h"
#include "game/GameMLP.h"
#include "game/GameSubsystem.h"
#include "lighting/LightingSubsystem.h"
#include "lighting/effects/SpeedTrail.h"
#include "platform/win32/CodePage.h"
#include "render/RenderSubsystem.h"
#include "triggers/TriggersSubsystem.h"
#include "ui/GameMenu.h"
#include "vehicles/ChopperHud.h"
#include "vehicles/VehiclesSubsystem.h"
#include "vehicles/definitions/ChopperDefinition.h"
#include "vehicles/definitions/VehicleDefinition.h"
#include "world/WorldSubsystem.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

// The forward key of the default keys (up arrow).
inline constexpr std::uint32_t FORWARD_CODE = 200;
// The race result panel's Continue.
inline constexpr int CONTINUE_X = 400;
inline constexpr int CONTINUE_Y = 308;

class DemoGameFixture : public DemoPlayFixture {
protected:
    static constexpr float FRAME = 1.0f / 30.0f;

    void BeforeWindow() override {
        ConsoleVariables.Set(u"FixedFPS", u"30");
        RegisterRenderSubsystem();
        RegisterTriggersSubsystem();
        RegisterWorldSubsystem();
        RegisterLightingSubsystem();
        RegisterGameSubsystem();
        RegisterCarsSubsystem();
        RegisterCharactersSubsystem();
        RegisterVehiclesSubsystem();
        ModelFactory().folders = {u"Models"};
        SoundFactory().folders = {u"Audio"};
    }
    void AfterInput() override {
        Engine.input = input.get();
        Engine.SetFlags(kxEngine::ENGINE_STACK_MODE, true);
    }
    void BeforeInputDevice() override {
        ExecuteCommandFile(u"Misc\\DefaultInput.cfg", true);
        LoadRacingHudFunctions();
    }
    void TearDown() override {
        if (GetGameFlow() != nullptr) {
            GetGameFlow()->DeleteCurrentGame();
        }
        // The speed trails the cars handed back, which the program frees at its release steps.
        kxSpeedTrail::DestroyPool();
        // The car and chopper definitions the game loaded stay loaded for the process otherwise, and
        // so do the chopper HUD's fonts: the program frees them at its release steps.
        ReleaseCarDefinitions();
        ReleaseChopperDefinitions();
        ReleaseVehicleDefinitions();
        ReleaseChopperHudShared();
        Engine.SetFlags(kxEngine::ENGINE_STACK_MODE, false);
        Engine.input = nullptr;
        ModelFactory().folders.clear();
        SoundFactory().folders.clear();
        for (const char16_t* name : {u"FXVolume", u"FixedFPS", u"TESTBUILD"}) {
            ConsoleVariables.entries.erase(name);
        }
        DemoPlayFixture::TearDown();
    }

    // A frame whose back buffer is kept before it is shown.
    std::vector<std::uint32_t> GrabbedFrame(int& width, int& height) {
        bool updated = false;
        bool switched = false;
        Engine.timeStep = FRAME;
        Engine.UpdateMLP(updated, switched);
        video->BeginScene();
        Engine.RenderModules(updated);
        video->EndScene();
        std::vector<std::uint32_t> pixels;
        Engine.video->GrabScreen(pixels, width, height);
        video->Present();
        ++Engine.frameCounter;
        return pixels;
    }
    // With KX_SHOT_DIR set, the frame as "<name>.TGA" there.
    static void Shoot(const std::vector<std::uint32_t>& pixels, int width, int height, const char* name) {
        const char* dir = std::getenv("KX_SHOT_DIR");
        if (dir != nullptr && !pixels.empty()) {
            WriteScreenshotFile(win32::FromUtf8(std::string(dir) + "/" + name + ".TGA"), pixels, width,
                                height, true);
        }
    }

    // The game's objects of that class, in its scene's id order.
    template <typename T>
    static std::vector<T*> All(GameMLP& game) {
        std::vector<T*> found;
        for (const auto& [id, object] : game.scene->idMap) {
            if (auto* typed = dynamic_cast<T*>(object)) {
                found.push_back(typed);
            }
        }
        return found;
    }
    // How many of the game's shots of that class (rockets, bullets) the entity fired.
    template <typename T>
    static std::size_t FiredBy(GameMLP& game, std::uint32_t ownerId) {
        std::size_t count = 0;
        for (T* shot : All<T>(game)) {
            count += shot->ownerId == ownerId ? 1 : 0;
        }
        return count;
    }

    void Frame() override { EngineFrame(FRAME); }
    void Frames(int count) {
        for (int frame = 0; frame < count; ++frame) {
            Frame();
        }
    }
    // A key pressed for one frame and released in the next.
    void Tap(std::uint32_t code) {
        source.Key(code, true);
        Frame();
        source.Key(code, false);
        Frame();
    }
    // The backdrop game under the main menu, loaded; null when it does not load.
    GameMLP* StartBackdrop() {
        GameRoot* root = GetGameFlow() != nullptr ? GetGameFlow()->CreateGameRoot() : nullptr;
        if (root == nullptr) {
            return nullptr;
        }
        root->StartGame(u"Scripts\\Demo\\Menu.kxScript", 1, true, true);
        GameMLP* game = CurrentGame();
        for (int frame = 0; frame < 3000 && game != nullptr && Engine.currentModule != game; ++frame) {
            Frame();
        }
        return game != nullptr && game->IsLoaded() ? game : nullptr;
    }
    // The backdrop game under the main menu, loaded, with the player slots the race scripts' players
    // take, which only the quick game makes: a human and AI players, as CREATESPGAME gives them.
    GameMLP* StartRaceBackdrop() {
        GameMLP* game = StartBackdrop();
        if (game == nullptr) {
            return nullptr;
        }
        std::vector<PlayerSlot>& slots = GetGameFlow()->CurrentGameRoot()->PlayerSlots();
        slots.clear();
        for (std::uint32_t k = 0; k < 4; ++k) {
            PlayerSlot& slot = slots.emplace_back();
            slot.name = k == 0 ? u"Zemi" : u"AI";
            slot.number = k;
            slot.SetAI(k != 0);
            slot.SetControl(ControlBlock(false));
        }
        return game;
    }
};
