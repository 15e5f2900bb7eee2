// The HUD stack: pushing and removing by name, HUDEnabled and its Scroll Lock switch, the game reset,
// HUDREFRESH and PRINTHUDSTACK, CREATEHUD, and no menus during a replay or without a video device.

#include "game/HUD.h"

#include "core/Application.h"
#include "core/CoreServices.h"
#include "core/Engine.h"
#include "core/tests/LogCapture.h"
#include "game/GameRoot.h"
#include "game/GameSubsystem.h"
#include "render/BufferPools.h"
#include "render/ClipStack.h"
#include "render/RenderPassContext.h"
#include "render/SpriteRenderer.h"
#include "render/tests/SpriteDevice.h"
#include "ui/tests/MenuFixture.h"
#include "ui/tests/TestInput.h"
#include "world/WorldHooks.h"
#include "world/WorldMessages.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

constexpr std::uint32_t KEY_SCROLL_LOCK = 70;
constexpr std::uint32_t MOUSE_BUTTON_0 = 255;

inline const RegistryName HudActionFuncName("HudActionFunc");

// A menu function whose click runs an action on the HUD, as Continue on the result panel ends the race
// and takes the panel away.
class HudActionFunc : public EngineObject<HudActionFunc, MessageHandler, HudActionFuncName> {
public:
    HudActionFunc() {
        // The handler table belongs to the class, not to the object, and is filled once. The
        // handler therefore gets its object as self and captures nothing.
        HandlerTable<HudActionFunc>::Get().FillOnce([](HandlerTable<HudActionFunc>& table) {
            table.Add(kxMenuClickedName.id, [](HudActionFunc& self, void*, std::uint32_t, std::uint32_t) {
                ++self.clicks;
                // An empty std::function throws when called, so action must be set before the
                // first click.
                self.action();
            });
        });
    }
    std::function<void()> action;
    int clicks = 0;
};

// Gives each test a HUD with a fake video device, a sprite renderer and scripted input, wired into
// the global Engine. These globals outlive the test, so TearDown clears them or puts the saved
// value back.
class HUDTest : public MenuFixture {
protected:
    HUDTest() : device(640, 480) {}
    void SetUp() override {
        MenuFixture::SetUp();
        renderer = std::make_unique<SpriteRenderer>(&device);
        device.scope = renderer.get();
        // Only the address matters: the tag is an int, so this pointer may be compared but not
        // followed.
        device.silentShader = reinterpret_cast<ShaderInstance*>(&silentTag);
        TheSpriteRenderer = renderer.get();
        Engine.video = &device;
        Engine.input = &input;
        savedDebug = Application.debugMode;
        // Console variables are global, and a value left by an earlier test would change the
        // starting state; unset counts as enabled.
        ConsoleVariables.entries.erase(u"HUDEnabled");
        WriteMenu("A.kxMenu", "<TestItem><Update Func=\"Up\"/></TestItem>");
        WriteMenu("B.kxMenu", "<TestItem/>");
        hud = std::make_unique<kxHUD>();
    }
    void TearDown() override {
        // The HUD goes first, while the engine's video device and input are still set. The
        // renderer goes last, once the global pointer to it is cleared and the buffer pools are
        // released.
        hud.reset();
        if (GameFlow* flow = GetGameFlow()) {
            flow->DeleteCurrentGame();
        }
        RegisterGameFlow(nullptr);
        Application.debugMode = savedDebug;
        ConsoleVariables.entries.erase(u"HUDEnabled");
        Engine.input = nullptr;
        MenuFixture::TearDown();
        Engine.video = nullptr;
        TheSpriteRenderer = nullptr;
        ClipStack.clear();
        device.ReleaseBufferPools(true);
        SpriteRenderer::alphaShader = nullptr;
        renderer.reset();
    }
    // Holds only for a menu whose root is a TestItem, as the cast is not checked. An index beyond
    // the stack throws.
    TestItem* RootOf(std::size_t index) { return static_cast<TestItem*>(hud->menus.at(index)->Root); }
    // Runs one frame in the order input, update, render with a step of 0.02 s. The pass number
    // reaches only the render message, so another pass leaves input and update as they are.
    void Frame(std::int32_t pass = kxHUD::HUD_PASS) {
        float dt = 0.02f;
        hud->HandleMessage(kxUserInputName.id, &dt, sizeof dt, 0);
        hud->HandleMessage(kxUpdateName.id, &dt, sizeof dt, 0);
        RenderPassContext context = RenderPassContext::ForPass(nullptr, pass);
        hud->HandleMessage(kxRenderName.id, &context, sizeof context, 0);
    }

    // Declared ahead of the renderer and the HUD, so it is destroyed after them.
    fake::SpriteDevice device;
    std::unique_ptr<SpriteRenderer> renderer;
    TestInput input;
    int silentTag = 0;
    bool savedDebug = false;
    std::unique_ptr<kxHUD> hud;
};

TEST_F(HUDTest, AMenuPushedTwiceStacksTwiceAndOneRemoveTakesTheUpperOne) {
    RecordingFunc& updates = Function(u"Up");
    EXPECT_EQ(CurrentHUD(), hud.get());
    kxHUD::Push(u"A.kxMenu");
    kxHUD::Push(u"B.kxMenu");
    kxHUD::Push(u"A.kxMenu");
    ASSERT_EQ(hud->menus.size(), 3u);
    // Each is enabled and has had its opening update of 10 s.
    EXPECT_EQ(hud->menus[2]->Visible, 1);
    // Only A.kxMenu names an Update function, so three pushes make two calls, one for each A.
    ASSERT_EQ(updates.Of(kxGameMenuUpdateName).size(), 2u);
    // Kept to tell the two A menus apart, since their names alone could not show which one was
    // removed.
    const GameMenu* lower = hud->menus[0].get();

    // Names match without regard to case, and one call removes one menu, the nearest to the top.
    kxHUD::Remove(u"a.KXMENU");
    ASSERT_EQ(hud->menus.size(), 2u);
    EXPECT_EQ(hud->menus[0].get(), lower);
    EXPECT_EQ(hud->MenuNames(), (std::vector<WString>{u"A.kxMenu", u"B.kxMenu"}));
    kxHUD::Remove(u"Missing.kxMenu");
    EXPECT_EQ(hud->menus.size(), 2u);

    // A second HUD is the current one; destroying it leaves none.
    auto second = std::make_unique<kxHUD>();
    EXPECT_EQ(CurrentHUD(), second.get());
    second.reset();
    EXPECT_EQ(CurrentHUD(), nullptr);
    // Push and Remove are static and act on the current HUD. With none they do nothing, although
    // the first HUD still exists and holds two menus.
    kxHUD::Push(u"A.kxMenu");
    kxHUD::Remove(u"A.kxMenu");
    EXPECT_EQ(hud->menus.size(), 2u);
}

TEST_F(HUDTest, HudEnabledZeroStopsInputUpdateAndDrawingUnsetDoesNot) {
    RecordingFunc& updates = Function(u"Up");
    kxHUD::Push(u"A.kxMenu");
    struct Case {
        const char16_t* value; // null: unset
        bool runs;
    };
    for (const Case& c : {Case{nullptr, true}, Case{u"1", true}, Case{u"0", false}}) {
        SCOPED_TRACE(c.value != nullptr ? ToNarrow(c.value) : "unset");
        ConsoleVariables.entries.erase(u"HUDEnabled");
        if (c.value != nullptr) {
            ConsoleVariables.Set(u"HUDEnabled", c.value);
        }
        TestItem* root = RootOf(0);
        // The logs are emptied before each case, so that the one input, update and drawing of its
        // frame are counted on their own.
        root->inputs.clear();
        root->renders.clear();
        updates.received.clear();
        Frame();
        EXPECT_EQ(root->inputs.size(), c.runs ? 1u : 0u);
        EXPECT_EQ(updates.Of(kxGameMenuUpdateName).size(), c.runs ? 1u : 0u);
        EXPECT_EQ(root->renders.size(), c.runs ? 1u : 0u);
    }
    // Only the HUD pass draws.
    ConsoleVariables.entries.erase(u"HUDEnabled");
    RootOf(0)->renders.clear();
    Frame(29);
    EXPECT_TRUE(RootOf(0)->renders.empty());
}

TEST_F(HUDTest, ScrollLockSwitchesTheHudOnlyInDebugMode) {
    kxHUD::Push(u"B.kxMenu");
    // The key stays down for the whole test, and each input message handled in debug mode switches
    // once.
    input.down = {KEY_SCROLL_LOCK};
    float dt = 0.02f;

    Application.debugMode = false;
    hud->HandleMessage(kxUserInputName.id, &dt, sizeof dt, 0);
    EXPECT_EQ(ConsoleVariables.Get(u"HUDEnabled").isSet, false);
    EXPECT_EQ(RootOf(0)->inputs.size(), 1u);

    Application.debugMode = true;
    // Unset counts as on, so the first switch writes 0. The variable is tested after the key, so
    // this message already skips the menus, and the next one, which writes 1, feeds them again.
    hud->HandleMessage(kxUserInputName.id, &dt, sizeof dt, 0);
    EXPECT_EQ(ConsoleVariables.GetString(u"HUDEnabled", u""), u"0");
    EXPECT_EQ(RootOf(0)->inputs.size(), 1u); // switched off in this very frame
    hud->HandleMessage(kxUserInputName.id, &dt, sizeof dt, 0);
    EXPECT_EQ(ConsoleVariables.GetString(u"HUDEnabled", u""), u"1");
    EXPECT_EQ(RootOf(0)->inputs.size(), 2u);
}

TEST_F(HUDTest, AGameResetEmptiesTheStackAndLaterPushesStartClean) {
    kxHUD::Push(u"A.kxMenu");
    kxHUD::Push(u"B.kxMenu");
    kxGameReset reset;
    EXPECT_NE(hud->HandleMessage(kxGameResetName.id, &reset, sizeof reset, 0), 0u);
    EXPECT_TRUE(hud->menus.empty());
    kxHUD::Push(u"B.kxMenu");
    EXPECT_EQ(hud->MenuNames(), (std::vector<WString>{u"B.kxMenu"}));
}

TEST_F(HUDTest, HudRefreshReloadsAnEditedFileInPlaceAndPrintHudStackLogsTheNames) {
    kxHUD::Push(u"B.kxMenu");
    kxHUD::Push(u"A.kxMenu");
    // The file changes while its menu is open. Only a reload can turn the root from a TestItem
    // into a TestButton, and B has to keep its place below A.
    WriteMenu("B.kxMenu", "<TestButton/>");
    ASSERT_TRUE(Engine.ExecuteCommand(u"HUDREFRESH", u""));
    ASSERT_EQ(hud->menus.size(), 2u);
    EXPECT_EQ(hud->MenuNames(), (std::vector<WString>{u"B.kxMenu", u"A.kxMenu"}));
    ASSERT_NE(hud->menus[0]->Root, nullptr);
    EXPECT_EQ(hud->menus[0]->Root->GetClassID(), TestButtonName.id);
    EXPECT_EQ(hud->menus[1]->Root->GetClassID(), TestItemName.id);
    EXPECT_EQ(hud->menus[0]->Visible, 1);

    LogCapture log;
    ASSERT_TRUE(Engine.ExecuteCommand(u"PRINTHUDSTACK", u""));
    EXPECT_TRUE(log.Contains(u"B.kxMenu"));
    EXPECT_TRUE(log.Contains(u"A.kxMenu"));
}

// A menu with a button that reacts to clicks is fed the cursor; the others are not. A click whose
// function removes that very menu, pushes another or resets the game during the HUD's input takes effect
// once the loop is done: the running menu is never freed under it (the sanitizer build catches that).
TEST_F(HUDTest, AClickableMenuGetsTheCursorAndItsClickMayTakeItAwayDuringTheInput) {
    WriteMenu("Panel.kxMenu", "<TestButton><Clicked Func=\"HudAction\"/></TestButton>");
    WriteMenu("Hover.kxMenu", "<TestButton><Activate Func=\"Up\"/></TestButton>");
    Function(u"Up");
    HudActionFunc function;
    // The registry keeps the address of this local object, which is why the loop at the end takes
    // the entry out before the object is destroyed.
    RegisterMenuFuncAs(&function, u"HudAction");
    struct Case {
        const char* name;
        std::function<void()> action;
        std::vector<WString> after;
    };
    const Case cases[] = {
        {"remove itself, push another",
         [] {
             kxHUD::Remove(u"Panel.kxMenu");
             kxHUD::Push(u"B.kxMenu");
         },
         {u"A.kxMenu", u"Hover.kxMenu", u"B.kxMenu"}},
        {"remove itself twice and the one below",
         [] {
             kxHUD::Remove(u"Panel.kxMenu");
             kxHUD::Remove(u"Panel.kxMenu"); // nothing more of that name
             kxHUD::Remove(u"Hover.kxMenu");
         },
         {u"A.kxMenu"}},
        {"game reset",
         [this] {
             kxGameReset reset;
             hud->HandleMessage(kxGameResetName.id, &reset, sizeof reset, 0);
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the stack left by the previous case; the reset works without a payload.
        hud->HandleMessage(kxGameResetName.id, nullptr, 0, 0);
        kxHUD::Push(u"A.kxMenu");
        kxHUD::Push(u"Hover.kxMenu");
        kxHUD::Push(u"Panel.kxMenu");
        ASSERT_EQ(hud->menus.size(), 3u);
        // Only the button with a Clicked function counts; hover activation alone does not.
        EXPECT_EQ(hud->menus[0]->ShowCursor, 0);
        EXPECT_EQ(hud->menus[1]->ShowCursor, 0);
        EXPECT_EQ(hud->menus[2]->ShowCursor, 1);

        function.action = c.action;
        function.clicks = 0;
        input.cursor[0] = 50; // inside the button's 10, 20 .. 110, 70, away from the corner
        input.cursor[1] = 40;
        input.down = {MOUSE_BUTTON_0};
        TestItem* lower = RootOf(0);
        lower->inputs.clear();
        float dt = 0.02f;
        hud->HandleMessage(kxUserInputName.id, &dt, sizeof dt, 0);
        // Released so that the extra frame at the end of the case carries no second press.
        input.down.clear();
        EXPECT_EQ(function.clicks, 1);
        // The click ran in the middle of the input loop. By the time HandleMessage returns, the
        // removals and pushes it asked for have been carried out.
        EXPECT_EQ(hud->MenuNames(), c.after);
        EXPECT_EQ(hud->menus.size(), c.after.size());
        ASSERT_EQ(lower->inputs.size(), 1u);
        EXPECT_EQ(lower->inputs[0].X, 0.0f); // not fed the cursor
        Frame();                             // the stack left is whole
    }
    // erase returns the entry after the erased one, so the iterator moves on in both branches and
    // an erased entry is not touched again.
    for (auto entry = MenuFuncRegistry().begin(); entry != MenuFuncRegistry().end();) {
        entry = entry->second == &function ? MenuFuncRegistry().erase(entry) : std::next(entry);
    }
}

TEST_F(HUDTest, NothingIsPushedDuringAReplayOrWithoutAVideoDevice) {
    Engine.video = nullptr;
    // A HUD exists here, so it is the missing video device that stops the push, not the lack of a
    // current HUD.
    kxHUD::Push(u"A.kxMenu");
    EXPECT_TRUE(hud->menus.empty());
    Engine.video = &device;

    RegisterGameSubsystem();
    RegisterGameFlowService(); // registered once per process; the fixture unregisters it
    GameRoot* root = GetGameFlow()->CreateGameRoot();
    // Restart does nothing, as only the presence of a replay counts here.
    struct QuietReplay : GameReplay {
        void Restart() override {}
    };
    root->SetCurrentReplay(new QuietReplay());
    kxHUD::Push(u"A.kxMenu");
    EXPECT_TRUE(hud->menus.empty());
    GetGameFlow()->DeleteCurrentGame();

    // CREATEHUD goes to the current HUD.
    ASSERT_NE(GetHudService(), nullptr);
    // The game was deleted and its replay no longer blocks, so the menu that was refused twice
    // above now gets onto the stack.
    GetHudService()->PushHud(u"A.kxMenu");
    EXPECT_EQ(hud->menus.size(), 1u);
    ASSERT_TRUE(WorldInitSlots()[INIT_HUD]);
}

} // namespace
