// The demo races of the build's data folder played in-process on the Direct3D 9 device over OpenGL
// (llvmpipe when headless): the backdrop game runs under the main menu, a scripted click picks a race,
// the forward key is held, and the engine's frames run the race to its end page.

#include "cars/CarsSubsystem.h"
#include "cars/definitions/CarDefinition.h"
#include "characters/CharactersSubsystem.h"
#include "core/CoreServices.h"
#include "core/Engine.h"
#include "core/Language.h"
#include "core/ResourceFactory.h"
#include "core/VarTree.h"
#include "core/Window.h"
#include "core/console/CommandQueue.h"
#include "core/game/GameServices.h"
#include "core/game/PlayerSlot.h"
#include "core/input/DirectInputSystem.h"
#include "core/objects/Scene.h"
#include "core/tests/FolderFixture.h"
#include "frontend/pages/PageCommands.h"
#include "frontend/pages/PagesSubsystem.h"
#include "game/GameContext.h"
#include "game/GameMLP.h"
#include "game/GameSubsystem.h"
#include "game/race/Finish.h"
#include "lighting/LightingSubsystem.h"
#include "lighting/effects/SpeedTrail.h"
#include "platform/dinput8/ScriptedEventSource.h"
#include "render/ClipStack.h"
#include "render/RenderSubsystem.h"
#include "render/SpriteRenderer.h"
#include "render/TextureDecoders.h"
#include "render/d3d9/D3D9Video.h"
#include "render/tests/DemoContent.h"
#include "triggers/TriggersSubsystem.h"
#include "ui/FontTable.h"
#include "ui/GameMenu.h"
#include "ui/GameMenuItem.h"
#include "ui/MenuFile.h"
#include "world/WorldSubsystem.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

constexpr int WIDTH = 800;
constexpr int HEIGHT = 600;
// The main menu's race entries.
constexpr int RACES_X = 200;
constexpr int RACE_Y = 396;
constexpr int SPRINT_Y = 446;
// The forward key of the default keys (up arrow).
constexpr std::uint32_t FORWARD_CODE = 200;

class DemoRacePlayTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        content = std::make_unique<DemoContent>();
        TextureFactory().folders = {u"Textures", u"Menu\\Images"};
        TextureFactory().decoders = {&kxtDecoder};
        ConsoleVariables.Set(u"VirtualRTx", u"800");
        ConsoleVariables.Set(u"VirtualRTy", u"600");
        ConsoleVariables.Set(u"FixedFPS", u"30");
        video = std::make_unique<D3D9Video>();
        std::vector<VideoResource*> none;
        video->CreateRenderer(nullptr, {WIDTH, HEIGHT}, PIXEL_X8R8G8B8, none);
        ASSERT_NE(video->device, nullptr);
        Engine.video = video.get();
        renderer = std::make_unique<SpriteRenderer>(video.get());
        TheSpriteRenderer = renderer.get();
        LoadFonts();
        Engine.language = Language(u"Misc\\English.KXL", Engine.textTable);
        RegisterPagesSubsystem();
        RegisterApplicationCommands();
        RegisterRenderSubsystem();
        RegisterTriggersSubsystem();
        RegisterWorldSubsystem();
        RegisterLightingSubsystem();
        RegisterGameSubsystem();
        RegisterCarsSubsystem();
        RegisterCharactersSubsystem();
        ModelFactory().folders = {u"Models"};
        SoundFactory().folders = {u"Audio"};

        dinput::SetEventSource(&source);
        window.reset(CreateAppWindow(u"Race play", {0, 0, WIDTH, HEIGHT}, true, false));
        window->Show();
        input = std::make_unique<DirectInputSystem>();
        ASSERT_TRUE(input->Init(window.get(), true));
        TheInputSystem = input.get();
        Engine.input = input.get();
        Engine.SetFlags(kxEngine::ENGINE_STACK_MODE, true);
        CreateMainMenu(u"Main");
        ASSERT_NE(MainMenu, nullptr);
        MainMenu->Visible = 1;
        LoadOptionsFunctions();
        ExecuteCommandFile(u"Misc\\DefaultInput.cfg", true);
        ConsoleVariables.Set(u"InputDevice", u"Keyboard", true);
    }
    void TearDown() override {
        if (GetGameFlow() != nullptr) {
            GetGameFlow()->DeleteCurrentGame();
        }
        // The speed trails the cars handed back, which the program frees at its release steps.
        kxSpeedTrail::DestroyPool();
        // The car definitions the race loaded stay loaded for the process otherwise.
        ReleaseCarDefinitions();
        Engine.SetFlags(kxEngine::ENGINE_STACK_MODE, false);
        Engine.input = nullptr;
        ModelFactory().folders.clear();
        SoundFactory().folders.clear();
        FreeMenus();
        FreeFonts();
        for (const char16_t* name : {u"FXVolume", u"InputDevice", u"FixedFPS", u"TESTBUILD"}) {
            ConsoleVariables.entries.erase(name);
        }
        Engine.textTable.clear();
        Engine.language = Language(Engine.textTable);
        TheInputSystem = nullptr;
        input.reset();
        if (window != nullptr) {
            auto handle = static_cast<win32::HWND>(window->GetHandle());
            window.reset();
            win32::DestroyWindow(handle);
        }
        dinput::SetEventSource(nullptr);
        ClipStack.clear();
        TheSpriteRenderer = nullptr;
        renderer.reset();
        Engine.video = nullptr;
        video.reset();
        ConsoleVariables.Set(u"VirtualRTx", u"");
        ConsoleVariables.Set(u"VirtualRTy", u"");
        content.reset();
        TextureFactory().folders = savedFolders;
        TextureFactory().decoders = savedDecoders;
        FolderFixture::TearDown();
    }

    // One engine frame: the module step and the drawing.
    void Frame() {
        bool updated = false;
        bool switched = false;
        Engine.timeStep = 1.0f / 30.0f;
        Engine.UpdateMLP(updated, switched);
        video->BeginScene();
        Engine.RenderModules(updated);
        video->EndScene();
        video->Present();
        ++Engine.frameCounter;
    }
    void ClickAt(int x, int y) {
        source.MouseMove(x - input->GetCursor()[0], y - input->GetCursor()[1]);
        Frame();
        ASSERT_EQ(input->GetCursor()[0], x);
        ASSERT_EQ(input->GetCursor()[1], y);
        source.MouseButton(0, true);
        Frame();
        source.MouseButton(0, false);
        Frame();
    }
    // The backdrop game under the main menu, loaded.
    GameMLP* StartBackdrop() {
        GameRoot* root = GetGameFlow() != nullptr ? GetGameFlow()->CreateGameRoot() : nullptr;
        if (root == nullptr) {
            return nullptr;
        }
        root->StartGame(u"Scripts\\Demo\\Menu.kxScript", 1, true, true);
        // The race scripts' players take the root's slots, which only the quick game makes: a human
        // and AI players, as CREATESPGAME gives them.
        std::vector<PlayerSlot>& slots = root->PlayerSlots();
        slots.clear();
        for (std::uint32_t k = 0; k < 4; ++k) {
            PlayerSlot& slot = slots.emplace_back();
            slot.name = k == 0 ? u"Zemi" : u"AI";
            slot.number = k;
            slot.SetAI(k != 0);
            slot.SetControl(ControlBlock(false));
        }
        GameMLP* game = CurrentGame();
        for (int frame = 0; frame < 3000 && game != nullptr && Engine.currentModule != game; ++frame) {
            Frame();
        }
        return game != nullptr && game->IsLoaded() ? game : nullptr;
    }
    // The race's finish, once its script has built it.
    static kxFinish* FindFinish() { return FinishList().empty() ? nullptr : FinishList().back(); }
    // Frames until the finish has ended the race; false when it does not within the limit.
    bool RunToTheEnd(int frameLimit) {
        for (int frame = 0; frame < frameLimit; ++frame) {
            Frame();
            kxFinish* finish = FindFinish();
            if (finish != nullptr && finish->raceEnded != 0) {
                return true;
            }
        }
        return false;
    }
    static bool OnStack(const char16_t* menuName) {
        kxGameMenuItem* page = LoadMenu(menuName, true, VarTree());
        return page != nullptr &&
               std::find(MainMenu->Stack.begin(), MainMenu->Stack.end(), page) != MainMenu->Stack.end();
    }

    std::unique_ptr<DemoContent> content;
    std::unique_ptr<D3D9Video> video;
    std::unique_ptr<SpriteRenderer> renderer;
    std::unique_ptr<Window> window;
    std::unique_ptr<DirectInputSystem> input;
    dinput::ScriptedEventSource source;
    std::vector<WString> savedFolders = TextureFactory().folders;
    std::vector<ResourceDecoder*> savedDecoders = TextureFactory().decoders;
    KxtTextureDecoder kxtDecoder;
};

// Sprint, picked on the main menu over the backdrop game and driven with the forward key held from the
// start: every entry finishes in a place of its own and the end page is on the menu stack.
TEST_F(DemoRacePlayTest, TheSprintDrivenForwardReachesTheEndPage) {
    GameMLP* game = StartBackdrop();
    ASSERT_NE(game, nullptr);
    ClickAt(RACES_X, SPRINT_Y);
    ASSERT_EQ(CurrentGame(), game);
    EXPECT_EQ(game->scriptPath, u"Scripts\\Demo\\Sprint.kxScript");
    source.Key(FORWARD_CODE, true);
    ASSERT_TRUE(RunToTheEnd(30 * 60)) << "the race ends within a minute of game time";
    source.Key(FORWARD_CODE, false);
    kxFinish* finish = FindFinish();
    ASSERT_EQ(finish->entries.size(), 2u);
    std::vector<std::int32_t> places;
    for (const RaceResultEntry& entry : finish->entries) {
        places.push_back(entry.place);
    }
    std::sort(places.begin(), places.end());
    EXPECT_EQ(places, (std::vector<std::int32_t>{0, 1}));
    EXPECT_TRUE(std::any_of(finish->entries.begin(), finish->entries.end(), [](const RaceResultEntry& e) {
        return e.playerDriven != 0 && e.finished != 0;
    })) << "the local entry finishes";
    EXPECT_TRUE(OnStack(u"Racing_End.kxMenu"));
}

} // namespace
