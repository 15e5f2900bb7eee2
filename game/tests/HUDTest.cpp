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

#include <gtest/gtest.h>
#include <memory>

namespace {

constexpr std::uint32_t KEY_SCROLL_LOCK = 70;

class HUDTest : public MenuFixture {
protected:
    HUDTest() : device(640, 480) {}
    void SetUp() override {
        MenuFixture::SetUp();
        renderer = std::make_unique<SpriteRenderer>(&device);
        device.scope = renderer.get();
        device.silentShader = reinterpret_cast<ShaderInstance*>(&silentTag);
        TheSpriteRenderer = renderer.get();
        Engine.video = &device;
        Engine.input = &input;
        savedDebug = Application.debugMode;
        ConsoleVariables.entries.erase(u"HUDEnabled");
        WriteMenu("A.kxMenu", "<TestItem><Update Func=\"Up\"/></TestItem>");
        WriteMenu("B.kxMenu", "<TestItem/>");
        hud = std::make_unique<kxHUD>();
    }
    void TearDown() override {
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
    TestItem* RootOf(std::size_t index) { return static_cast<TestItem*>(hud->menus.at(index)->Root); }
    void Frame(std::int32_t pass = kxHUD::HUD_PASS) {
        float dt = 0.02f;
        hud->HandleMessage(kxUserInputName.id, &dt, sizeof dt, 0);
        hud->HandleMessage(kxUpdateName.id, &dt, sizeof dt, 0);
        RenderPassContext context = RenderPassContext::ForPass(nullptr, pass);
        hud->HandleMessage(kxRenderName.id, &context, sizeof context, 0);
    }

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
    ASSERT_EQ(updates.Of(kxGameMenuUpdateName).size(), 2u);
    const GameMenu* lower = hud->menus[0].get();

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
    input.down = {KEY_SCROLL_LOCK};
    float dt = 0.02f;

    Application.debugMode = false;
    hud->HandleMessage(kxUserInputName.id, &dt, sizeof dt, 0);
    EXPECT_EQ(ConsoleVariables.Get(u"HUDEnabled").isSet, false);
    EXPECT_EQ(RootOf(0)->inputs.size(), 1u);

    Application.debugMode = true;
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

TEST_F(HUDTest, NothingIsPushedDuringAReplayOrWithoutAVideoDevice) {
    Engine.video = nullptr;
    kxHUD::Push(u"A.kxMenu");
    EXPECT_TRUE(hud->menus.empty());
    Engine.video = &device;

    RegisterGameSubsystem();
    GameRoot* root = GetGameFlow()->CreateGameRoot();
    struct QuietReplay : GameReplay {
        void Restart() override {}
    };
    root->SetCurrentReplay(new QuietReplay());
    kxHUD::Push(u"A.kxMenu");
    EXPECT_TRUE(hud->menus.empty());
    GetGameFlow()->DeleteCurrentGame();

    // CREATEHUD goes to the current HUD.
    ASSERT_NE(GetHudService(), nullptr);
    GetHudService()->PushHud(u"A.kxMenu");
    EXPECT_EQ(hud->menus.size(), 1u);
    ASSERT_TRUE(WorldInitSlots()[INIT_HUD]);
}

} // namespace
