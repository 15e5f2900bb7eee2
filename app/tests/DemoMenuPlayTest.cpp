// The demo menus of the build's data folder played with the mouse, in-process on the Direct3D 9
// device over OpenGL (llvmpipe when headless): the input system reads a scripted event source, MainMenu
// gets its input, update and drawing frame by frame over a white frame, and the presented frames are read
// back.

#include "app/tests/DemoPlayFixture.h"
#include "core/Engine.h"
#include "core/VarTree.h"
#include "core/audio/VolumeGroup.h"
#include "core/console/CommandQueue.h"
#include "core/console/GameCommands.h"
#include "core/game/GameServices.h"
#include "core/input/KeyControl.h"
#include "core/tests/LogCapture.h"
#include "frontend/pages/hud/HudFunctions.h"
#include "game/GameMLP.h"
#include "game/GameSubsystem.h"
#include "game/HUD.h"
#include "lighting/LightingSubsystem.h"
#include "render/RenderSubsystem.h"
#include "render/tests/DeviceTestSupport.h"
#include "triggers/KeyTrigger.h"
#include "triggers/LogicTriggers.h"
#include "triggers/TriggersSubsystem.h"
#include "ui/GameMenu.h"
#include "ui/GameMenuItem.h"
#include "ui/MenuFile.h"
#include "ui/MenuMessages.h"
#include "ui/Panel.h"
#include "ui/TextButton.h"
#include "world/WorldSubsystem.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

constexpr float FRAME = 1.0f / 60.0f;
// The main menu's entries: the three missions, then the options.
constexpr int FLYOVER_Y = 196;
constexpr int INTRO_Y = 246;
constexpr int TIMERS_Y = 296;
constexpr int OPTIONS_Y = 346;
// The dialog's Quit.
constexpr int QUIT_X = 540;
constexpr int QUIT_Y = 430;
// The intro's key.
constexpr std::uint32_t SPACE_CODE = 57;
// The in-game menu's way back to the main menu.
constexpr int INGAME_BACK_X = 140;
constexpr int INGAME_BACK_Y = 92;

class DemoMenuPlayTest : public DemoPlayFixture {
protected:
    void BeforeWindow() override {
        ConsoleVariables.Set(u"FXVolume", u"0.5");
        ConsoleVariables.Set(u"LocalShadowQuality", u"Medium");
    }
    void TearDown() override {
        if (gameStarted) {
            engineFrames = false;
            if (GetGameFlow() != nullptr) {
                GetGameFlow()->DeleteCurrentGame();
            }
            Engine.input = nullptr;
            Engine.SetFlags(kxEngine::ENGINE_STACK_MODE, false);
            ModelFactory().folders.clear();
            SoundFactory().folders.clear();
        }
        for (const char16_t* name : {u"FXVolume", u"LocalShadowQuality"}) {
            ConsoleVariables.entries.erase(name);
        }
        DemoPlayFixture::TearDown();
    }

    // One engine frame of the menu: input, update, drawing and the frame read back. Once a game runs,
    // the engine's module step and drawing (the game module feeds the menu).
    void Frame() override {
        if (engineFrames) {
            EngineFrame(FRAME);
            pixels = GrabFrame(*video, WIDTH, HEIGHT);
            return;
        }
        input->Update(FRAME);
        MainMenu->Input();
        MainMenu->Update(FRAME, 0);
        video->BeginScene();
        video->Clear(1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0);
        MainMenu->Render(0.0f, 0.0f);
        video->EndScene();
        video->Present();
        ++Engine.frameCounter;
        pixels = GrabFrame(*video, WIDTH, HEIGHT);
    }
    std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y * WIDTH + x)]; }
    MessageHandler* Top() const { return MainMenu->Stack.empty() ? nullptr : MainMenu->Stack.back(); }

    // The demo's backdrop game under the main menu, loaded frame by frame behind the loading screen;
    // null when it does not load. The test's frames are engine frames from then on.
    GameMLP* StartBackdropGame() {
        RegisterRenderSubsystem();
        RegisterTriggersSubsystem();
        RegisterWorldSubsystem();
        RegisterLightingSubsystem();
        RegisterGameSubsystem();
        ModelFactory().folders = {u"Models"};
        SoundFactory().folders = {u"Audio"};
        Engine.SetFlags(kxEngine::ENGINE_STACK_MODE, true);
        Engine.input = input.get();
        gameStarted = true;
        GameRoot* root = GetGameFlow() != nullptr ? GetGameFlow()->CreateGameRoot() : nullptr;
        if (root == nullptr) {
            return nullptr;
        }
        // The loading screen takes over and loads the town frame by frame.
        EXPECT_FALSE(root->StartGame(u"Scripts\\Demo\\Menu.kxScript", 1, true, true));
        GameMLP* game = CurrentGame();
        if (game == nullptr) {
            return nullptr;
        }
        engineFrames = true;
        for (int frame = 0; frame < 3000 && Engine.currentModule != game; ++frame) {
            Frame();
        }
        return Engine.currentModule == game && game->IsLoaded() ? game : nullptr;
    }

    bool engineFrames = false;
    bool gameStarted = false;
    std::vector<std::uint32_t> pixels;
};

bool IsOrange(std::uint32_t pixel) {
    return (pixel >> 16 & 0xFF) > 0xC0 && (pixel >> 8 & 0xFF) > 0x50 && (pixel & 0xFF) < 0x40;
}

TEST_F(DemoMenuPlayTest, TheOptionsPageOpensItsSliderAndListTakeTheMouseAndBackReturns) {
    Frame();
    kxGameMenuItem* main = MainMenu->Root;
    ASSERT_EQ(Top(), main);
    const std::vector<std::uint32_t> mainFrame = pixels;
    EXPECT_FALSE(IsOrange(At(330, 202))) << std::hex << At(330, 202) << ": no slider on the main page";

    // A mission button logs that there is no game yet and opens the in-game menu, whose button leads
    // back.
    {
        LogCapture log;
        ClickAt(400, FLYOVER_Y);
        EXPECT_TRUE(log.Contains("kxLoadScriptFunc: the game is not built"));
        ASSERT_EQ(MainMenu->Stack.size(), 2u);
        EXPECT_NE(Top(), main);
        ClickAt(INGAME_BACK_X, INGAME_BACK_Y);
        EXPECT_EQ(MainMenu->Stack, (MenuStack{main}));
    }

    ClickAt(400, OPTIONS_Y);
    ASSERT_EQ(MainMenu->Stack.size(), 2u);
    kxGameMenuItem* options = MenuItemOf(Top());
    ASSERT_NE(options, main);
    EXPECT_TRUE(IsOrange(At(330, 202))) << std::hex << At(330, 202) << ": the volume bar";
    EXPECT_NE(pixels, mainFrame);

    // Pressed at the track's left end and dragged to three quarters of its 200 pixels.
    EXPECT_EQ(ConsoleVariables.Get(u"FXVolume").GetFloat(0.0f), 0.5f);
    MoveTo(322, 202);
    source.MouseButton(0, true);
    Frame();
    MoveTo(470, 202);
    source.MouseButton(0, false);
    Frame();
    EXPECT_NEAR(ConsoleVariables.Get(u"FXVolume").GetFloat(0.0f), 0.75f, 0.001f);
    EXPECT_TRUE(IsOrange(At(460, 202))) << std::hex << At(460, 202);

    // The detail list opens on a click on its box and closes on the entry chosen.
    EXPECT_EQ(ConsoleVariables.GetString(u"LocalShadowQuality", u""), u"Medium");
    ClickAt(420, 272);
    ASSERT_NE(Top(), options);
    ClickAt(350, 372);
    EXPECT_EQ(ConsoleVariables.GetString(u"LocalShadowQuality", u""), u"High");
    EXPECT_EQ(MenuItemOf(Top()), options);

    ClickAt(400, 476);
    EXPECT_EQ(MainMenu->Stack, (MenuStack{main}));
    EXPECT_FALSE(IsOrange(At(330, 202)));
    // The way there again: the page comes from the cache with the value kept.
    ClickAt(400, OPTIONS_Y);
    EXPECT_EQ(MenuItemOf(Top()), options);
    EXPECT_TRUE(IsOrange(At(460, 202)));
}

// The dialog on the main page holds Quit, which ends the program's loop; a click on the dialog beside
// the button does nothing.
TEST_F(DemoMenuPlayTest, TheMainPagesDialogQuitsTheProgram) {
    Frame();
    Engine.engineFlags |= kxEngine::ENGINE_RUNNING;
    ClickAt(QUIT_X - 90, QUIT_Y - 34);
    EXPECT_TRUE(Engine.IsRunning());
    EXPECT_EQ(Top(), MainMenu->Root);
    ClickAt(QUIT_X, QUIT_Y);
    EXPECT_FALSE(Engine.IsRunning());
}

TEST_F(DemoMenuPlayTest, TheControlsPageRebindsAKeyAndSavesIt) {
    // Each run begins with the default keys.
    ExecuteCommandFile(u"Misc\\DefaultInput.cfg", true);
    EXPECT_EQ(ConsoleVariables.GetString(u"Keyboard_ForwardKey_0", u""), u"KXK_UP");
    Frame();
    ClickAt(400, OPTIONS_Y);
    kxGameMenuItem* options = MenuItemOf(Top());
    ClickAt(200, 368);
    ASSERT_NE(MenuItemOf(Top()), options) << "the controls page";
    kxGameMenuItem* controls = MenuItemOf(Top());

    // Forward's first binding waits for the next key: W.
    ClickAt(350, 148);
    EXPECT_EQ(MenuItemOf(Top()), nullptr) << "the key control is on top";
    source.Key(17, true);
    Frame();
    source.Key(17, false);
    Frame();
    EXPECT_EQ(MenuItemOf(Top()), controls);
    EXPECT_EQ(ConsoleVariables.GetString(u"Keyboard_ForwardKey_0", u""), u"KXK_W");
    EXPECT_EQ(ForwardKey.keys[0], 17u);

    ClickAt(350, 468);
    EXPECT_NE(folder.Read("Config.cfg").find("VAR Keyboard_ForwardKey_0 KXK_W\r\n"), std::string::npos);

    // The next start: the default keys, then the saved settings over them.
    ExecuteCommandFile(u"Misc\\DefaultInput.cfg", true);
    EXPECT_EQ(ForwardKey.keys[0], 200u);
    ExecuteCommandFile(u"Config.cfg", true);
    EXPECT_EQ(ForwardKey.keys[0], 17u);
}

// The options page leads to the display, quality, sound and language pages and back; a preset chosen on
// the quality page runs its script and stays chosen; a language chosen on the language page loads its texts.
TEST_F(DemoMenuPlayTest, TheOptionsSubPagesOpenAndAPresetRunsItsScript) {
    RegisterLanguageService(&EngineLanguageService());
    ConsoleVariables.Set(u"VideoPreset", u"-1");
    Frame();
    ClickAt(400, OPTIONS_Y);
    kxGameMenuItem* options = MenuItemOf(Top());
    ASSERT_NE(options, MainMenu->Root);
    for (int page = 0; page < 4; ++page) {
        ClickAt(590, 198 + 40 * page);
        ASSERT_NE(MenuItemOf(Top()), options) << "page " << page;
        if (page == 1) {
            // The preset list opens beside its box; its fourth row is the high preset.
            ClickAt(370, 148);
            ClickAt(480, 240);
            EXPECT_EQ(ConsoleVariables.GetString(u"VideoPreset", u""), u"2");
            EXPECT_EQ(ConsoleVariables.GetString(u"ReflectionQuality", u""), u"3");
            EXPECT_EQ(ConsoleVariables.GetString(u"TextureQuality", u""), u"0");
        }
        if (page == 3) {
            // The language list holds both files; its first row (Deutsch) switches the texts.
            ClickAt(440, 162);
            ClickAt(390, 194);
            EXPECT_EQ(Engine.languageName, u"Deutsch");
            EXPECT_EQ(Engine.language.GetText(102), u"Zurueck");
        }
        ClickAt(400, 476);
        ASSERT_EQ(MenuItemOf(Top()), options) << "page " << page;
    }
    for (const char16_t* name : {u"VideoPreset", u"TextureQuality", u"ShadowQuality", u"ReflectionQuality",
                                 u"LightingQuality", u"MotionBlur", u"PostFX", u"CarLighting", u"Language"}) {
        ConsoleVariables.entries.erase(name);
    }
    Engine.languageName.clear();
}

// The backdrop game of the demo start script runs under the main menu; a click on Intro starts that
// mission in the same world, which closes the menu and plays: both cut-scene bars at once, its text in
// the bottom bar after a pause, and Space ends it into the main menu.
TEST_F(DemoMenuPlayTest, TheIntroEntryPlaysItsMissionInTheBackdropGameUntilSpace) {
    LoadRacingHudFunctions();
    GameMLP* game = StartBackdropGame();
    ASSERT_NE(game, nullptr);
    EXPECT_EQ(Top(), MainMenu->Root);

    ClickAt(400, INTRO_Y);
    EXPECT_EQ(CurrentGame(), game) << "the same world: the game is reset, not rebuilt";
    EXPECT_EQ(game->scriptPath, u"Scripts\\Demo\\Intro.kxScript");
    EXPECT_NE(game->scene->FindByClass(kxKeyTriggerName.id), nullptr) << "the mission's key trigger";
    EXPECT_EQ(MainMenu->Visible, 0) << "the intro closes the menu onto the in-game menu";
    ASSERT_NE(CurrentHUD(), nullptr);
    const auto barsShown = [] {
        const std::vector<WString> names = CurrentHUD()->MenuNames();
        return std::find(names.begin(), names.end(), u"CutsceneBars.kxMenu") != names.end();
    };
    EXPECT_TRUE(barsShown());
    // The HUD shows a menu's first root item: one panel holds both bars, the bottom one the text.
    const MenuItemList bars = LoadMenuItems(u"CutsceneBars.kxMenu", true, VarTree());
    ASSERT_EQ(bars.size(), 1u);
    auto* panel = dynamic_cast<kxPanel*>(bars[0]);
    ASSERT_NE(panel, nullptr);
    ASSERT_EQ(panel->Children.size(), 2u);
    auto* bottom = dynamic_cast<kxPanel*>(panel->Children[1]);
    ASSERT_NE(bottom, nullptr);
    ASSERT_EQ(bottom->Children.size(), 1u);
    auto* subtitle = dynamic_cast<kxTextButton*>(bottom->Children[0]);
    ASSERT_NE(subtitle, nullptr);
    const auto subtitleText = [subtitle] {
        kxMenuText text;
        subtitle->HandleMessage(kxMenuTextName.id, &text, sizeof text, 0);
        return text.Text;
    };
    EXPECT_EQ(subtitleText(), u"");

    // Two seconds on, the text is in the bottom bar and the bars stay.
    for (int frame = 0; frame < 120; ++frame) {
        Frame();
    }
    EXPECT_EQ(subtitleText(), Engine.language.GetText(200));
    EXPECT_TRUE(barsShown());
    EXPECT_EQ(MainMenu->Visible, 0);

    source.Key(SPACE_CODE, true);
    Frame();
    source.Key(SPACE_CODE, false);
    Frame();
    EXPECT_FALSE(barsShown());
    EXPECT_EQ(MainMenu->Visible, 1);
    EXPECT_EQ(Top(), MainMenu->Root) << "Space ends the intro in the main menu";
}

// The Timers entry and LOADSCRIPT Demo\Timers typed in the console both run the timers on the demo
// world: the entry in the backdrop game's world, the command on the world its script names.
TEST_F(DemoMenuPlayTest, TheTimersEntryAndLoadScriptRunTheTimersOnTheDemoWorld) {
    GameMLP* game = StartBackdropGame();
    ASSERT_NE(game, nullptr);
    LogCapture log;
    ClickAt(400, TIMERS_Y);
    EXPECT_EQ(CurrentGame(), game);
    EXPECT_EQ(game->scriptPath, u"Scripts\\Demo\\Timers.kxScript");
    EXPECT_NE(game->scene->FindByClass(kxCountTriggerName.id), nullptr) << "the mission's count";
    EXPECT_EQ(MainMenu->Stack.size(), 2u) << "the in-game menu over the main menu";
    ClickAt(INGAME_BACK_X, INGAME_BACK_Y);

    const float volumes[3] = {MainVolumeGroup.value, EntityVolumeGroup.value, FadeVolumeGroup.value};
    RegisterGameCommands();
    MainVolumeGroup.SetValue(volumes[0]);
    EntityVolumeGroup.SetValue(volumes[1]);
    FadeVolumeGroup.SetValue(volumes[2]);
    ASSERT_TRUE(Engine.ExecuteCommand(u"LOADSCRIPT", u"Demo\\Timers"));
    for (int frame = 0; frame < 3000 && CurrentGame() != nullptr && !CurrentGame()->IsLoaded(); ++frame) {
        Frame();
    }
    ASSERT_NE(CurrentGame(), nullptr);
    EXPECT_EQ(CurrentGame()->worldPath, u"Maps\\Demo.KXW");
    EXPECT_TRUE(CurrentGame()->IsLoaded());
    EXPECT_EQ(Engine.currentModule, CurrentGame());
    EXPECT_EQ(CurrentGame()->scriptPath, u"Scripts\\Demo\\Timers.kxScript");
    EXPECT_NE(CurrentGame()->scene->FindByClass(kxCountTriggerName.id), nullptr);
    EXPECT_FALSE(log.Contains("not found")) << "no world file missing";
    EXPECT_FALSE(log.Contains("is not a valid world"));
}

} // namespace
