// The menu instance: loading, input, update, drawing through the off-screen target, switching, and
// the main menu through CREATEMENU and MENUENABLED.

#include "ui/GameMenu.h"

#include "core/Engine.h"
#include "core/console/CommandQueue.h"
#include "core/input/VirtualScreen.h"
#include "render/BufferPools.h"
#include "render/ClipStack.h"
#include "render/SpriteRenderer.h"
#include "render/tests/SpriteDevice.h"
#include "ui/TextButton.h"
#include "ui/UiSubsystem.h"
#include "ui/tests/MenuFixture.h"
#include "ui/tests/TestInput.h"

#include <algorithm>
#include <array>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Menus run against a fake device that records its draws, clears, targets and viewports, while
// TestItem records the messages that reach the items. Together they show what a menu sends and in
// what order it draws. Root items are shared through the menu cache, so two menus of the same file
// in one test also share their recorded messages.
class GameMenuTest : public MenuFixture {
protected:
    // A back buffer of another size than the menus' virtual screen, so that the two can be told
    // apart in the viewports.
    GameMenuTest() : device(640, 480) {}
    void SetUp() override {
        MenuFixture::SetUp();
        renderer = std::make_unique<SpriteRenderer>(&device);
        device.scope = renderer.get();
        // The fake device's shader is null; only a tag shader draws nothing.
        device.silentShader = reinterpret_cast<ShaderInstance*>(&silentTag);
        TheSpriteRenderer = renderer.get();
        // Has to be set before a test constructs a GameMenu, which stays empty without a device.
        Engine.video = &device;
        WriteMenu("Main.kxMenu", "<TestItem><Update Func=\"Up\"/></TestItem>");
        // Two items at the top level, so that opening this menu pushes two stack entries.
        WriteMenu("Second.kxMenu", "<Menu><TestItem/><TestItem/></Menu>");
    }
    void TearDown() override {
        // The menu fixture is torn down first, while the device and renderer are still in place.
        MenuFixture::TearDown();
        // Console variables are global; the width set by one test would otherwise carry over into
        // the next.
        ConsoleVariables.entries.erase(u"VirtualRTx");
        Engine.video = nullptr;
        TheSpriteRenderer = nullptr;
        ClipStack.clear();
        // The pooled targets belong to this test's device, so they are released before it is
        // destroyed.
        device.ReleaseBufferPools(true);
        SpriteRenderer::alphaShader = nullptr;
        renderer.reset();
    }
    static TestItem* Item(MessageHandler* entry) { return static_cast<TestItem*>(entry); }

    fake::SpriteDevice device;
    std::unique_ptr<SpriteRenderer> renderer;
    TestInput input;
    int silentTag = 0;
};

TEST_F(GameMenuTest, RendersIntoAPooledVirtualTargetStretchedOverTheBackBuffer) {
    // Set before the construction, because the menu has already taken its width from the variable
    // when the constructor returns.
    ConsoleVariables.Set(u"VirtualRTx", u"1024");
    GameMenu menu(u"Main.kxMenu", true);
    ASSERT_NE(menu.Root, nullptr);
    EXPECT_EQ(menu.VirtualWidth, 1024);
    EXPECT_EQ(menu.VirtualHeight, 600);
    EXPECT_EQ(menu.Stack, (MenuStack{menu.Root}));
    EXPECT_EQ(menu.Root->Active, 1);
    ASSERT_NE(menu.CursorTexture, nullptr);
    TestItem* root = Item(menu.Root);
    input.cursor[0] = 30;
    input.cursor[1] = 40;

    // Hidden: the cleared target only, no render message and no cursor.
    menu.Render(0.0f, 0.0f);
    EXPECT_TRUE(root->renders.empty());
    // The single draw is the stretch of the target over the back buffer, which takes place even
    // for a hidden menu.
    ASSERT_EQ(device.draws.size(), 1u);
    ASSERT_FALSE(TexturePool().empty());
    const TexturePoolRecord& pooled = TexturePool().back();
    EXPECT_EQ(pooled.description.width, 1024u);
    EXPECT_EQ(pooled.description.height, 600u);
    EXPECT_EQ(pooled.description.renderTarget, 1);
    EXPECT_EQ(pooled.free, 1); // given back
    EXPECT_EQ(device.draws[0].texture, pooled.texture);
    ASSERT_EQ(device.clears.size(), 1u);
    EXPECT_EQ(device.clears[0].flags, CLEAR_COLOUR | CLEAR_DEPTH | CLEAR_STENCIL);
    EXPECT_EQ(device.clears[0].colour, (Colour4{0.0f, 0.0f, 0.0f, 0.0f}));
    ASSERT_GE(device.renderTargetCalls.size(), 2u);
    EXPECT_EQ(device.renderTargetCalls[0].resource, pooled.texture);
    // The last calls for target and depth buffer pass null: the menu takes off what it bound, and
    // the viewport goes back to the full 640 x 480.
    EXPECT_EQ(device.renderTargetCalls.back().resource, nullptr);
    ASSERT_FALSE(device.depthStencilCalls.empty());
    EXPECT_NE(device.depthStencilCalls[0].resource, nullptr);
    EXPECT_EQ(device.depthStencilCalls.back().resource, nullptr);
    ASSERT_FALSE(device.viewports.empty());
    const FloatRect& first = device.viewports.front().rect;
    const FloatRect& last = device.viewports.back().rect;
    EXPECT_EQ((std::array<float, 4>{first.left, first.top, first.right, first.bottom}),
              (std::array<float, 4>{0.0f, 0.0f, 1024.0f, 600.0f}));
    EXPECT_EQ((std::array<float, 4>{last.left, last.top, last.right, last.bottom}),
              (std::array<float, 4>{0.0f, 0.0f, 640.0f, 480.0f}));

    // Visible: the top item draws, then the cursor, then the stretch.
    device.draws.clear();
    menu.Visible = 1;
    menu.Render(5.0f, 6.0f);
    ASSERT_EQ(root->renders.size(), 1u);
    EXPECT_EQ(root->renders[0].Stack, &menu.Stack);
    EXPECT_FLOAT_EQ(root->renders[0].OffsetX, 5.0f);
    EXPECT_FLOAT_EQ(root->renders[0].Alpha, 1.0f);
    EXPECT_EQ(root->renders[0].Selected, nullptr);
    // TestItem only records its render message, so the cursor and the stretch are the only draws.
    // The cursor comes first because it is drawn into the virtual target.
    ASSERT_EQ(device.draws.size(), 2u);
    EXPECT_EQ(device.draws[0].texture, menu.CursorTexture);
    EXPECT_EQ(device.draws[1].texture, pooled.texture);
    EXPECT_EQ(TexturePool().size(), 1u); // the same pooled target each frame

    // RenderDirect marks the selected item in half-transparent red, whatever Visible says.
    menu.Visible = 0;
    menu.RenderDirect(menu.Root);
    ASSERT_EQ(root->renders.size(), 2u);
    EXPECT_EQ(root->renders[1].Selected, menu.Root);
    EXPECT_FLOAT_EQ(root->renders[1].Green, 0.0f);
    EXPECT_FLOAT_EQ(root->renders[1].AlphaTint, 0.5f);
}

// One item serves two menus here, since both load Main.kxMenu through the cache. Its recorded
// inputs therefore mix, and the stack pointer in an update tells which menu sent it.
TEST_F(GameMenuTest, InputCarriesTheCursorWhenShownAndUpdatesCountFrames) {
    RecordingFunc& up = Function(u"Up");
    input.cursor[0] = 30;
    input.cursor[1] = 40;
    Engine.time = 2.5f;
    GameMenu shown(u"Main.kxMenu", true);
    shown.Input();
    TestItem* root = Item(shown.Root);
    ASSERT_EQ(root->inputs.size(), 1u);
    EXPECT_FLOAT_EQ(root->inputs[0].X, 30.0f);
    EXPECT_FLOAT_EQ(root->inputs[0].ScreenY, 40.0f);
    EXPECT_FLOAT_EQ(root->inputs[0].Time, 2.5f);
    EXPECT_EQ(root->inputs[0].Inside, 1);

    // While a full-window menu of its own size holds the cursor area (the menu editor's 1250 x 600), a
    // menu of another size gets the cursor scaled into its own units, and draws it there; a menu of
    // the held size gets it as it is.
    HoldCursorArea({1250, 600});
    // The cursor is now in units of the held 1250 x 600 area, while this menu is 800 wide and 600
    // high.
    input.cursor[0] = 1000;
    input.cursor[1] = 450;
    shown.Input();
    ASSERT_EQ(root->inputs.size(), 2u);
    // 1000 * 800 / 1250 = 640. The heights are equal, so 450 stays as it is.
    EXPECT_FLOAT_EQ(root->inputs[1].X, 640.0f);
    EXPECT_FLOAT_EQ(root->inputs[1].ScreenY, 450.0f);
    shown.Visible = 1;
    device.draws.clear();
    shown.Render(0.0f, 0.0f);
    ASSERT_EQ(device.draws.size(), 2u);
    EXPECT_EQ(device.draws[0].texture, shown.CursorTexture);
    ASSERT_FALSE(device.draws[0].vertices.empty());
    // The smallest x of the cursor's vertices is its left edge, whatever order the vertices come
    // in.
    float left = device.draws[0].vertices[0].x;
    for (const SpriteVertex& vertex : device.draws[0].vertices) {
        left = std::min(left, vertex.x);
    }
    EXPECT_NEAR(left, 640.0f, 1.0f);
    // With the width of the held area no scaling applies, and 1000 arrives unchanged.
    shown.VirtualWidth = 1250;
    shown.Input();
    ASSERT_EQ(root->inputs.size(), 3u);
    EXPECT_FLOAT_EQ(root->inputs[2].X, 1000.0f);
    // The area, the width and the cursor are put back, and the record is cut to its first input,
    // so the counts for the second menu start from 1.
    ReleaseCursorArea();
    shown.VirtualWidth = 800;
    input.cursor[0] = 30;
    input.cursor[1] = 40;
    root->inputs.resize(1);

    GameMenu hidden(u"Main.kxMenu", false);
    EXPECT_EQ(hidden.Root, shown.Root); // the cache shares the items
    // A menu made without a cursor loads no texture for it and sends 0, 0 as the position,
    // although the input device stands at 30, 40.
    EXPECT_EQ(hidden.CursorTexture, nullptr);
    hidden.Input();
    ASSERT_EQ(root->inputs.size(), 2u);
    EXPECT_FLOAT_EQ(root->inputs[1].X, 0.0f);
    EXPECT_FLOAT_EQ(root->inputs[1].Y, 0.0f);

    hidden.Update(0.1f, 7);
    hidden.Update(0.1f, 7);
    const auto updates = up.Of(kxGameMenuUpdateName);
    ASSERT_EQ(updates.size(), 2u);
    // The frame number is the count of updates before this one, so the first carries 0.
    EXPECT_EQ(updates[0].frame, 0u);
    EXPECT_EQ(updates[1].frame, 1u);
    EXPECT_EQ(updates[0].stack, &hidden.Stack);

    // Close deactivates and empties; nothing is sent then.
    hidden.Visible = 1;
    hidden.Close();
    EXPECT_TRUE(hidden.Stack.empty());
    EXPECT_EQ(hidden.Visible, 0);
    // Close reaches the shared item itself, so it is inactive for the other menu as well.
    EXPECT_EQ(root->Active, 0);
    hidden.Input();
    hidden.Update(0.1f, 0);
    EXPECT_EQ(root->inputs.size(), 2u);
    EXPECT_EQ(up.Of(kxGameMenuUpdateName).size(), 2u);
    // Root outlives Close, which lets Reopen put it back on the stack and activate it without
    // loading the file again.
    hidden.Reopen();
    EXPECT_EQ(hidden.Stack, (MenuStack{hidden.Root}));
    EXPECT_EQ(root->Active, 1);

    // A menu without items does nothing, and without a device stays empty.
    GameMenu missing(u"Missing.kxMenu", true);
    EXPECT_EQ(missing.Root, nullptr);
    missing.Render(0.0f, 0.0f);
    // The device is removed before the construction. The menu then has neither items nor shader,
    // even though the items of this file are in the cache.
    Engine.video = nullptr;
    GameMenu headless(u"Main.kxMenu", true);
    EXPECT_EQ(headless.Root, nullptr);
    EXPECT_EQ(headless.SpriteShader, nullptr);
}

TEST_F(GameMenuTest, SwitchingPushesTheNewItemsAndDeactivatesOnlyWhenOneReplaces) {
    GameMenu menu(u"Main.kxMenu", true);
    TestItem* main = Item(menu.Root);
    // Loaded through the cache, so these are the same objects that SwitchMenu pushes and the
    // stacks can be compared by pointer.
    const MenuItemList second = LoadMenuItems(u"Second.kxMenu", true, VarTree());
    ASSERT_EQ(second.size(), 2u);

    SwitchMenu(u"Second.kxMenu", menu.Stack);
    // The items are pushed in file order, the last one on top. Neither asks to replace, so the
    // main item stays active.
    EXPECT_EQ(menu.Stack, (MenuStack{main, second[0], second[1]}));
    EXPECT_EQ(main->deactivations, 0);
    ASSERT_EQ(Item(second[1])->switches.size(), 1u);
    EXPECT_FLOAT_EQ(Item(second[1])->switches[0].FadeSpeed, 1.0f);
    EXPECT_EQ(FindListenerIndex(menu.Stack, second[1]), 2);

    // A menu already on the stack moves to the top.
    SwitchMenu(u"Main.kxMenu", menu.Stack);
    EXPECT_EQ(menu.Stack, (MenuStack{second[0], second[1], main}));
    SwitchMenu(u"Missing.kxMenu", menu.Stack);
    // A menu that yields no items leaves the stack as it was.
    EXPECT_EQ(menu.Stack.size(), 3u);

    // One item that replaces: every current entry is deactivated first.
    Item(second[1])->replaces = 1;
    SwitchMenuWithFade(Params({{u"FadeSpeed", u"2.5"}, {u"Link", u"Second.kxMenu"}}), menu.Stack);
    // The stack was second[0], second[1], main. The two items being opened come off first, which
    // leaves main to be deactivated, and are then pushed above it. A deactivated entry keeps its
    // place on the stack.
    EXPECT_EQ(menu.Stack, (MenuStack{main, second[0], second[1]}));
    EXPECT_EQ(main->deactivations, 1);
    EXPECT_EQ(Item(second[0])->deactivations, 0); // taken off the stack before the switch
    const kxMenuSwitchMessage& message = Item(second[1])->switches.back();
    EXPECT_FLOAT_EQ(message.FadeSpeed, 2.5f);
    // The link gave only a FadeSpeed, so FadeStart keeps its default of 1.
    EXPECT_FLOAT_EQ(message.FadeStart, 1.0f);
    EXPECT_EQ(message.ReplaceCount, 1u);
    EXPECT_EQ(message.Stack, &menu.Stack);

    // Without the cache the items are new.
    SwitchMenuWithFade(Params({{u"NoCache", u"1"}, {u"Link", u"Second.kxMenu"}}), menu.Stack);
    // The cached items stay on the stack and two new ones join them, 3 + 2 = 5, the first at index
    // 3.
    ASSERT_EQ(menu.Stack.size(), 5u);
    EXPECT_NE(menu.Stack[3], second[0]);

    // The result tells whether the entry was found. Removing it again is harmless and returns
    // false, and its index is then -1.
    EXPECT_TRUE(RemoveFromStack(menu.Stack, main));
    EXPECT_FALSE(RemoveFromStack(menu.Stack, main));
    EXPECT_EQ(FindListenerIndex(menu.Stack, main), -1);
}

TEST_F(GameMenuTest, ALinkHandsItsOtherParametersToTheOpenedMenu) {
    WriteMenu("Error.kxMenu", "<Menu><kxTextButton><Text Func=\"kxTextKey\"/></kxTextButton></Menu>");
    MenuStack stack;
    // Without the cache the items are built for this link, so its TextKey can reach the text
    // function. The stack may start empty.
    SwitchMenuWithFade(Params({{u"Link", u"Error.kxMenu"}, {u"TextKey", u"1499"}, {u"NoCache", u"1"}}),
                       stack);
    ASSERT_EQ(stack.size(), 1u);
    // Stack entries are message handlers, so MenuItemOf has to lead back to the menu item before
    // the cast to the button type.
    auto* text = dynamic_cast<kxTextButton*>(MenuItemOf(stack[0]));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(ToNarrow(text->TextFunction.Params.GetString(u"TextKey", WString())), "1499");
}

TEST_F(GameMenuTest, AStartScriptMakesTheMainMenuAndMenuEnabledShowsIt) {
    CommandQueue queue;
    CommandQueue* saved = TheCommandQueue;
    // The local queue stands in for the global one only until the script has run. It is put back
    // before the first ASSERT, which could leave the test early with the pointer aimed at a dead
    // object.
    TheCommandQueue = &queue;
    RegisterUiSubsystem();
    // The order of the lines matters: MENUENABLED acts on the main menu, which CREATEMENU has to
    // make first.
    folder.Write("Start.cfg", "CREATEMENU Main\r\nMENUENABLED 0\r\n");
    ExecuteCommandFile(u"Start.cfg", false);
    // Reading the file only queues its commands; they take effect here.
    RunQueuedCommands();
    TheCommandQueue = saved;
    ASSERT_NE(MainMenu, nullptr);
    // CREATEMENU adds the extension to the name it is given.
    EXPECT_EQ(MainMenu->Name, u"Main.kxMenu");
    EXPECT_EQ(MainMenu->ShowCursor, 1);
    EXPECT_EQ(MainMenu->Visible, 0);
    EXPECT_EQ(MainGameMenu, nullptr);

    TestItem* root = Item(MainMenu->Root);
    // Run directly and not through the queue, so the result can be checked on the next line.
    EXPECT_TRUE(Engine.ExecuteCommand(u"MENUENABLED", u"1"));
    EXPECT_EQ(MainMenu->Visible, 1);
    MainMenu->Input();
    MainMenu->Render(0.0f, 0.0f);
    EXPECT_EQ(root->inputs.size(), 1u);
    EXPECT_EQ(root->renders.size(), 1u);

    // A second CREATEMENU replaces the pointer; the first menu lives on until the release.
    GameMenu* first = MainMenu;
    // The old menu is not destroyed by this, so pointers to it stay usable, as the check of its
    // Root shows.
    EXPECT_TRUE(Engine.ExecuteCommand(u"CREATEMENU", u"Second"));
    EXPECT_NE(MainMenu, first);
    EXPECT_EQ(first->Root, root);
}

} // namespace
