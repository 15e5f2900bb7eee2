// The engine's menu functions: pops past dialogs, a forced link without a main menu, text keys with a
// further text function, the cursor position and item activation.

#include "ui/LinkFunctions.h"

#include "core/tests/LogCapture.h"
#include "ui/Dialog.h"
#include "ui/GameMenu.h"
#include "ui/MenuFuncRegistry.h"
#include "ui/tests/WidgetFixture.h"

#include <gtest/gtest.h>

namespace {

inline const RegistryName ShoutFuncName("ShoutFunc");

// Adds "!" to a text.
class ShoutFunc : public EngineObject<ShoutFunc, MessageHandler, ShoutFuncName> {
public:
    ShoutFunc() {
        HandlerTable<ShoutFunc>::Get().FillOnce([](HandlerTable<ShoutFunc>& table) {
            table.Add(kxMenuTextName.id, [](ShoutFunc&, void* payload, std::uint32_t, std::uint32_t) {
                static_cast<kxMenuText*>(payload)->Text += u"!";
            });
        });
    }
};

class LinkFunctionsTest : public WidgetFixture {
protected:
    void SetUp() override {
        WidgetFixture::SetUp();
        Engine.textTable[5] = u"Options";
    }
    void TearDown() override {
        Engine.textTable.clear();
        WidgetFixture::TearDown();
    }
    template <typename P>
    static void Send(MessageHandler& function, const RegistryName& message, P& payload) {
        function.HandleMessage(message.id, &payload, sizeof(payload), 0);
    }
};

TEST_F(LinkFunctionsTest, PopDeactivatesEveryMenuButDialogsAndKeepsTheLastOne) {
    kxPopLinkFunc pop;
    WidgetProbe first;
    WidgetProbe second;
    kxDialog dialog;
    first.Active = second.Active = dialog.Active = 1;
    MenuStack stack = {&first};
    kxMenuClicked click;
    click.Stack = &stack;
    Send(pop, kxMenuClickedName, click);
    EXPECT_EQ(first.Active, 0);
    EXPECT_EQ(stack.size(), 1u);
    first.Active = 1;
    stack = {&first, &dialog, &second};
    Send(pop, kxMenuDeactivateName, click);
    EXPECT_EQ(first.Active, 0);
    EXPECT_EQ(second.Active, 0);
    EXPECT_EQ(dialog.Active, 1);
    EXPECT_EQ(stack, (MenuStack{&first, &dialog}));
}

TEST_F(LinkFunctionsTest, AForcedLinkWithoutAMainMenuSwitchesNothing) {
    ASSERT_EQ(MainGameMenu, nullptr);
    LogCapture log;
    kxPushLinkFunc push;
    WidgetProbe menu;
    MenuStack stack = {&menu};
    kxMenuClicked click;
    click.Stack = &stack;
    click.Params.Set(u"ForceMenu", u"1");
    click.Params.Set(u"Link", u"Options");
    Send(push, kxMenuClickedName, click);
    EXPECT_EQ(stack, (MenuStack{&menu}));
    EXPECT_TRUE(log.Contains("ForceMenu without a main menu"));
}

TEST_F(LinkFunctionsTest, ATextKeyIsLookedUpThenOfferedToItsTextFunction) {
    ShoutFunc shout;
    Register(shout, u"Shout");
    kxTextKey key;
    struct Case {
        const char16_t* textFunc;
        const char16_t* expected;
    };
    const Case cases[] = {{u"Shout", u"Options!"}, {u"Unknown", u"Options"}, {u"", u"Options"}};
    for (const Case& c : cases) {
        kxMenuText text;
        text.Params.Set(u"TextKey", u"5");
        text.Params.Set(u"TextFunc", c.textFunc);
        Send(key, kxMenuTextName, text);
        EXPECT_EQ(text.Text, c.expected);
    }
    kxMenuText missing;
    missing.Params.Set(u"TextKey", u"77");
    Send(key, kxMenuTextName, missing);
    EXPECT_EQ(missing.Text, Engine.language.GetText(77)); // the language's placeholder
}

TEST_F(LinkFunctionsTest, CursorPositionAndActivationFunctions) {
    input.cursor[0] = 30;
    input.cursor[1] = 40;
    kxCursorPos cursor;
    kxMenuPos pos;
    pos.X = 1.0f;
    pos.Y = 2.0f;
    Send(cursor, kxMenuPosName, pos);
    EXPECT_EQ(pos.X, 31.0f);
    EXPECT_EQ(pos.Y, 42.0f);

    WidgetProbe item;
    MenuStack stack;
    kxMenuClicked click;
    click.Stack = &stack;
    click.Item = &item;
    kxActivateFunc activate;
    Send(activate, kxMenuClickedName, click);
    EXPECT_EQ(item.Active, 1);
    kxDeactivateFunc deactivate;
    Send(deactivate, kxMenuClickedName, click);
    EXPECT_EQ(item.Active, 0);
}

TEST_F(LinkFunctionsTest, TextHelpersFormatTheirValues) {
    const std::int32_t seven = 7;
    const float half = 0.5f;
    const WString name = u"Ann";
    kxTextHelper helpers[] = {kxTextHelper(&seven), kxTextHelper(&half), kxTextHelper(&name),
                              kxTextHelper(static_cast<const float*>(nullptr))};
    // A directive without an argument prints nothing.
    const WString expected[] = {u"7", u"0.50", u"Hello Ann, %", u"Hello %s, %d%%"};
    for (std::size_t i = 0; i < 4; ++i) {
        kxMenuText text;
        text.Text = u"Hello %s, %d%%"; // a menu text with a stray format: no crash
        Send(helpers[i], kxMenuTextName, text);
        EXPECT_EQ(text.Text, expected[i]);
    }
}

TEST_F(LinkFunctionsTest, LoadingAScriptWithoutAGameLogsIt) {
    LogCapture log;
    kxLoadScriptFunc load;
    kxMenuClicked click;
    click.Params.Set(u"FileName", u"Missions\\Demo.kxScript");
    Send(load, kxMenuClickedName, click);
    EXPECT_TRUE(log.Contains("kxLoadScriptFunc: the game is not built"));
}

TEST_F(LinkFunctionsTest, SlidingReferencesFollowTheFirstItemAndMoveByMult) {
    struct Case {
        const char16_t* mult;
        const char16_t* index;
        float x;
    };
    // From the reference (10, 20) toward the end (110, 220) or the start (0, 0), 1/75 s a frame.
    const Case cases[] = {
        {u"0", u"1", 10.0f}, {u"1000", u"1", 110.0f}, {u"1000", u"0", 0.0f}, {u"37.5", u"1", 60.0f}};
    for (const Case& c : cases) {
        kxSlidingFunc sliding;
        kxMenuPos first;
        first.Params.Set(u"Name", u"Panel");
        first.X = 10.0f;
        first.Y = 20.0f;
        Send(sliding, kxMenuPosName, first);
        kxMenuPos second = first;
        second.X = second.Y = 99.0f;
        Send(sliding, kxMenuPosName, second);
        EXPECT_EQ(second.X, 10.0f); // the reference decides
        VarTree params;
        for (auto [name, value] : {std::pair{u"Name", u"Panel"},
                                   {u"Interpolator", u"lerp"},
                                   {u"EndX", u"110"},
                                   {u"EndY", u"220"},
                                   {u"Mult", c.mult},
                                   {u"Index", c.index}}) {
            params.Set(name, value);
        }
        kxGameMenuUpdate update;
        update.UpdateParams = &params;
        update.DeltaTime = 1.0f / 75.0f;
        Send(sliding, kxGameMenuUpdateName, update);
        Send(sliding, kxMenuPosName, second);
        EXPECT_FLOAT_EQ(second.X, c.x);
    }
}

TEST_F(LinkFunctionsTest, TheFirstMenuInstanceRegistersThem) {
    RunMenuFirstUseHooks();
    for (const char16_t* name :
         {u"kxPushLinkFunc", u"kxPopLinkFunc", u"kxDialogFunc", u"kxCursorPos", u"kxTextKey",
          u"kxActivateFunc", u"kxDeactivateFunc", u"kxLoadScriptFunc", u"kxSlidingFunc"}) {
        EXPECT_NE(ResolveBinding(MenuFuncBinding{nullptr, name, VarTree()}), nullptr);
    }
}

} // namespace
