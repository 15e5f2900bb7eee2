// The demo races of the build's data folder played in-process on the Direct3D 9 device over OpenGL
// (llvmpipe when headless): the backdrop game runs under the main menu, a scripted click picks a race,
// the forward key is held, and the engine's frames run the race to its end page.

#include "app/tests/DemoPlayFixture.h"
#include "cars/CarsSubsystem.h"
#include "cars/definitions/CarDefinition.h"
#include "characters/CharactersSubsystem.h"
#include "core/Engine.h"
#include "core/Format.h"
#include "core/VarTree.h"
#include "core/console/CommandQueue.h"
#include "core/game/GameServices.h"
#include "core/game/PlayerSlot.h"
#include "core/objects/Scene.h"
#include "frontend/pages/hud/HudFunctions.h"
#include "frontend/pages/results/HighScoreFunctions.h"
#include "game/GameContext.h"
#include "game/GameMLP.h"
#include "game/GameSubsystem.h"
#include "game/HUD.h"
#include "game/race/Finish.h"
#include "lighting/LightingSubsystem.h"
#include "lighting/effects/SpeedTrail.h"
#include "render/RenderSubsystem.h"
#include "triggers/TriggersSubsystem.h"
#include "ui/GameMenu.h"
#include "ui/GameMenuItem.h"
#include "ui/MenuFile.h"
#include "ui/MenuFuncRegistry.h"
#include "ui/MenuMessages.h"
#include "world/WorldSubsystem.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

// The main menu's race entries.
constexpr int RACES_X = 200;
constexpr int RACE_Y = 396;
constexpr int SPRINT_Y = 446;
// The forward key of the default keys (up arrow).
constexpr std::uint32_t FORWARD_CODE = 200;

class DemoRacePlayTest : public DemoPlayFixture {
protected:
    void BeforeWindow() override {
        ConsoleVariables.Set(u"FixedFPS", u"30");
        RegisterRenderSubsystem();
        RegisterTriggersSubsystem();
        RegisterWorldSubsystem();
        RegisterLightingSubsystem();
        RegisterGameSubsystem();
        RegisterCarsSubsystem();
        RegisterCharactersSubsystem();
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
        LoadHighScoreFunctions();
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
        for (const char16_t* name : {u"FXVolume", u"FixedFPS", u"TESTBUILD"}) {
            ConsoleVariables.entries.erase(name);
        }
        DemoPlayFixture::TearDown();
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
    // The text the race HUD's function of that name gives an item of that text.
    static WString HudText(const char16_t* function, const WString& text, const VarTree& params = VarTree()) {
        MessageHandler* handler = LookupMenuFunc(function);
        kxMenuText ask;
        ask.Params = params;
        ask.Text = text;
        if (handler != nullptr) {
            handler->HandleMessage(kxMenuTextName.id, &ask, sizeof ask, 0);
        }
        return ask.Text;
    }
    // Sends the menu function a click from the main menu's stack, as its item would.
    static void Click(const char16_t* function) {
        MessageHandler* handler = LookupMenuFunc(function);
        ASSERT_NE(handler, nullptr) << "no menu function " << ToNarrow(function);
        kxMenuClicked click;
        click.Stack = &MainMenu->Stack;
        handler->HandleMessage(kxMenuClickedName.id, &click, sizeof click, 0);
    }
    static bool OnTop(const char16_t* menuName) {
        return !MainMenu->Stack.empty() && MainMenu->Stack.back() == LoadMenu(menuName, true, VarTree());
    }
    static bool OnStack(const char16_t* menuName) {
        kxGameMenuItem* page = LoadMenu(menuName, true, VarTree());
        return page != nullptr &&
               std::find(MainMenu->Stack.begin(), MainMenu->Stack.end(), page) != MainMenu->Stack.end();
    }
};

// Sprint, picked on the main menu over the backdrop game and driven with the forward key held from the
// start: the local car is through first and its result panel shows; the panel's Continue ends the race
// with every entry in a place of its own and the high-score page on the menu stack, whose Continue
// leads back to the main menu.
TEST_F(DemoRacePlayTest, TheSprintDrivenForwardReachesTheEndPage) {
    GameMLP* game = StartBackdrop();
    ASSERT_NE(game, nullptr);
    ClickAt(RACES_X, SPRINT_Y);
    ASSERT_EQ(CurrentGame(), game);
    EXPECT_EQ(game->scriptPath, u"Scripts\\Demo\\Sprint.kxScript");
    source.Key(FORWARD_CODE, true);
    // While forward is held the HUD's speed rises and its place follows the local entry out of 2; once
    // the local car is through while the other races on, the result panel is on the HUD and shows its
    // entry.
    std::vector<int> speeds;
    bool placeSeen = false;
    bool panelSeen = false;
    for (int frame = 0; frame < 30 * 60; ++frame) {
        Frame();
        kxFinish* finish = FindFinish();
        if (finish == nullptr || finish->raceEnded != 0) {
            break;
        }
        const std::int32_t local = finish->FindLocalResult();
        if (local < 0) {
            continue;
        }
        const RaceResultEntry& entry = finish->entries[static_cast<std::size_t>(local)];
        if (entry.finished == 0) {
            speeds.push_back(ToInt(HudText(u"kxPlayerSpeed", u"%s")));
            if (HudText(u"kxPlayerRacePos", u"%d/%d") == FormatW(u"%d/%d", entry.place + 1, 2)) {
                placeSeen = true;
            }
        } else if (!panelSeen && CurrentHUD() != nullptr) {
            const std::vector<WString> names = CurrentHUD()->MenuNames();
            ASSERT_NE(std::find(names.begin(), names.end(), u"Racing_Finish.kxMenu"), names.end());
            VarTree first;
            first.Set(u"Index", u"0");
            EXPECT_EQ(HudText(u"kxRaceResultsName", u"", first), finish->GetResultName(local));
            EXPECT_EQ(HudText(u"kxRaceResultsTotalTime", u"", first), finish->GetResultTimeText(local));
            EXPECT_FALSE(HudText(u"kxRaceResultsPlace", u"").empty());
            panelSeen = true;
            // The panel's Continue ends the race at once.
            MessageHandler* next = LookupMenuFunc(u"kxRaceResultsContinue");
            ASSERT_NE(next, nullptr);
            kxMenuClicked click;
            next->HandleMessage(kxMenuClickedName.id, &click, sizeof click, 0);
        }
    }
    ASSERT_TRUE(RunToTheEnd(30 * 60)) << "the race ends within a minute of game time";
    source.Key(FORWARD_CODE, false);
    const auto moving = std::find_if(speeds.begin(), speeds.end(), [](int speed) { return speed > 0; });
    ASSERT_NE(moving, speeds.end());
    EXPECT_GT(*std::max_element(moving, speeds.end()), *moving);
    EXPECT_TRUE(placeSeen);
    kxFinish* finish = FindFinish();
    // The AI car starts behind: the local car is through first, and the panel shows until Continue.
    const std::int32_t local = finish->FindLocalResult();
    ASSERT_GE(local, 0);
    EXPECT_EQ(finish->entries[static_cast<std::size_t>(local)].place, 0);
    EXPECT_EQ(finish->entries[static_cast<std::size_t>(local)].laps, finish->LapCount);
    EXPECT_TRUE(panelSeen);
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
    ASSERT_TRUE(OnStack(u"Racing_End.kxMenu"));
    // The high-score page's Continue fires the finish's targets: the race's end-game back to the main menu.
    Click(u"kxHighscoresContinue");
    Frame();
    EXPECT_TRUE(OnTop(u"Main.kxMenu"));
    EXPECT_EQ(MainMenu->Visible, 1);
}

} // namespace
