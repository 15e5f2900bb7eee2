// Benchmark of the race HUD. First the demo HUD ("Menu\RacingHUD.kxMenu" with the HUD functions) is
// updated and drawn once per frame for a race of eight demo cars on the Direct3D 9 stand-in's null
// device: microseconds per frame. Then, on the device over OpenGL (llvmpipe when headless), the demo
// world is loaded as a game with its frame renderer and a demo car on the circuit: the rear-view
// mirror's picture at 256 x 256 against the game's main view at 800 x 600, in milliseconds per frame.
// The last line: hud_us, mirror_ms and main_ms. Not run by CTest.
// Usage: race_hud_bench [frames]

#include "bench/BenchDevice.h"
#include "bench/BenchGame.h"
#include "cars/Car.h"
#include "cars/definitions/CarDefinition.h"
#include "core/Engine.h"
#include "core/ResourceFactory.h"
#include "core/VarTree.h"
#include "core/game/GameServices.h"
#include "frontend/pages/hud/HudFunctions.h"
#include "frontend/pages/hud/HudMirror.h"
#include "game/GameMLP.h"
#include "game/GameRoot.h"
#include "game/ScriptGame.h"
#include "game/drivers/EntityCamera.h"
#include "game/drivers/Player.h"
#include "game/race/Finish.h"
#include "lighting/LightingSubsystem.h"
#include "render/TextureDecoders.h"
#include "render/d3d9/D3D9Video.h"
#include "render/tests/DemoContent.h"
#include "ui/FontTable.h"
#include "ui/GameMenu.h"
#include "ui/GameMenuItem.h"
#include "ui/MenuFile.h"
#include "ui/MenuFuncRegistry.h"
#include "world/WorldSubsystem.h"
#include "world/roads/CarNet.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr std::int32_t WIDTH = 800;
constexpr std::int32_t HEIGHT = 600;
constexpr int RACERS = 8;
constexpr float STEP = 1.0f / 75.0f;

using Clock = std::chrono::steady_clock;

// Eight demo cars along the street, the first the local player's, and a finish placing them in turn.
kxCar* AddRace(GameMLP& game, CarDefinition* definition) {
    auto* player = new kxPlayer(&game);
    game.scene->Add(player);
    game.scriptGame->currentPlayer = player;
    auto* finish = new kxFinish();
    finish->header.owner = &game;
    game.scene->Add(finish);
    FinishList().push_back(finish);
    kxCar* local = nullptr;
    for (int i = 0; i < RACERS; ++i) {
        ControlBlock controls;
        auto* car = new kxCar(&game, definition, &controls);
        car->SpawnAt({-500.0f + 40.0f * static_cast<float>(i), 2.0f, i % 2 == 0 ? 15.0f : -15.0f},
                     {0.0f, 0.0f, 0.0f, 1.0f}, {}, 0);
        car->displayName = u"Racer";
        car->visibleInMainView = 1;
        RaceResultEntry entry;
        entry.id = car->id;
        entry.place = i;
        entry.timeText = u"+0.00";
        finish->entries.push_back(entry);
        if (i == 0) {
            player->current = car->id;
            local = car;
        }
    }
    game.camera->target = local->id;
    game.camera->Position = {-560.0f, 12.0f, 0.0f};
    game.camera->Rotation = {0.0f, 0.0f, 0.0f, 1.0f};
    game.camera->SetViewport(0, 0, WIDTH, HEIGHT);
    return local;
}

// Microseconds per frame of the HUD's update and drawing, on a null-backend device.
double MeasureHud(int frames, CarDefinition* definition) {
    BenchDevice device(WIDTH, HEIGHT, BenchDevice::Backend::NULL_DEVICE);
    if (!device.Ready()) {
        std::fprintf(stderr, "race_hud_bench: no null device\n");
        return -1.0;
    }
    D3D9Video* video = device.video.get();
    LoadFonts();
    double us = -1.0;
    float bounds[6] = {-1000.0f, -50.0f, -500.0f, 1000.0f, 50.0f, 500.0f};
    kxCarNet net(bounds);
    net.centre = {0.0f, 0.0f, 0.0f};
    net.halfExtent = {800.0f, 0.0f, 400.0f};
    if (GameMLP* game = StartBenchGame(u"Maps\\None.KXW")) {
        game->carNets.race = &net;
        AddRace(*game, definition);
        MenuStack stack;
        const MenuItemList items = LoadMenuItems(u"RacingHUD.kxMenu", false, VarTree());
        auto frame = [&](std::uint32_t number) {
            for (kxGameMenuItem* item : items) {
                kxGameMenuUpdate update;
                update.Stack = &stack;
                update.DeltaTime = STEP;
                update.Frame = number;
                item->HandleMessage(kxGameMenuUpdateName.id, &update, sizeof(update), 0);
            }
            video->BeginScene();
            for (kxGameMenuItem* item : items) {
                kxGameMenuRender render;
                render.Stack = &stack;
                item->HandleMessage(kxGameMenuRenderName.id, &render, sizeof(render), 0);
            }
            video->EndScene();
        };
        frame(0);
        const auto start = Clock::now();
        for (int i = 0; i < frames; ++i) {
            frame(static_cast<std::uint32_t>(i + 1));
        }
        us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / frames;
        std::printf("HUD: %zu root items, %d racers\n", items.size(), RACERS);
        game->carNets.race = nullptr;
    } else {
        std::fprintf(stderr, "race_hud_bench: no game\n");
    }
    FinishList().clear();
    GetGameFlow()->DeleteCurrentGame();
    FreeMenus();
    FreeFonts();
    return us;
}

// The mirror and the main view on the demo circuit, over OpenGL.
void MeasureMirror(int frames, CarDefinition* definition, double& outMirror, double& outMain) {
    BenchDevice device(WIDTH, HEIGHT);
    if (!device.Ready()) {
        std::fprintf(stderr, "race_hud_bench: no OpenGL device\n");
        return;
    }
    if (GameMLP* game = StartBenchGame(u"Maps\\Demo.KXW")) {
        AddRace(*game, definition);
        kxPlayerMirror mirror;
        VarTree params;
        params.Set(u"x", u"256");
        params.Set(u"y", u"256");
        outMirror = device.MeasureFrames(frames, [&] {
            kxMenuImage image;
            image.Params = params;
            mirror.HandleMessage(kxMenuImageName.id, &image, sizeof(image), 0);
        });
        std::printf("mirror: %s\n",
                    mirror.visibleSet != nullptr ? "rendered" : "not rendered (no frame renderer)");
        outMain = device.MeasureFrames(frames, [&] { game->Render(); });
        mirror.HandBack();
    } else {
        std::fprintf(stderr, "race_hud_bench: Maps\\Demo.KXW did not load from %s\n", KX_DATA_DIR);
    }
    FinishList().clear();
    GetGameFlow()->DeleteCurrentGame();
}

} // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    DemoContent content;
    KxtTextureDecoder kxtDecoder;
    ImageTextureDecoder imageDecoder;
    TextureFactory().decoders = {&kxtDecoder, &imageDecoder};
    TextureFactory().folders = {u"Textures", u"Menu\\Images"};
    ModelFactory().folders = {u"Models"};
    RegisterWorldSubsystem();
    RegisterLightingSubsystem();
    RegisterGameFlowService();
    RunMenuFirstUseHooks();
    LoadRacingHudFunctions();
    // The HUD's texts, so that no missing key is logged in the measured frames.
    Engine.LoadLanguage(u"English");
    LoadCarDefinitions();
    if (CarDefinitions().count == 0) {
        std::printf("no car files in %s: build the content first\n", KX_DATA_DIR);
        return 1;
    }
    CarDefinition* definition = CarDefinitions().data[0];

    const double hudUs = MeasureHud(frames, definition);
    double mirrorMs = -1.0;
    double mainMs = -1.0;
    MeasureMirror(std::max(1, frames / 10), definition, mirrorMs, mainMs);

    ReleaseCarDefinitions();
    TextureFactory().decoders.clear();
    std::printf("hud_us=%.3f mirror_ms=%.3f main_ms=%.3f\n", hudUs, mirrorMs, mainMs);
    return 0;
}
