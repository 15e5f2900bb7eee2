// The engine's menu functions: pops past dialogs, a forced link without a main menu, text keys with a
// further text function, the cursor position, item activation, web links, list steps and sliding
// references.

#include "ui/LinkFunctions.h"

#include "core/tests/LogCapture.h"
#include "ui/Dialog.h"
#include "ui/GameMenu.h"
#include "ui/MenuFuncRegistry.h"
#include "ui/MultiList.h"
#include "ui/WebPage.h"
#include "ui/tests/WidgetFixture.h"

#include <gtest/gtest.h>

namespace {

// Sends menu functions the messages a menu would and checks what they leave in the payload, the
// menu stack or their own records. Send passes a payload built by the test, so a function's answer
// is read straight from it; a few tests load real widgets or menus instead and let those send the
// messages. The engine's text table, the main menu pointer and the web page launcher outlive a
// test, so they are put back after use.
inline const RegistryName ShoutFuncName("ShoutFunc");

// Adds "!" to a text.
class ShoutFunc : public EngineObject<ShoutFunc, MessageHandler, ShoutFuncName> {
public:
    ShoutFunc() {
        HandlerTable<ShoutFunc>::Get().FillOnce([](HandlerTable<ShoutFunc>& table) {
            table.Add(kxMenuTextName.id, [](ShoutFunc&, void* payload, std::uint32_t, std::uint32_t) {
                // Appending instead of assigning shows the order: "Options!" comes out only if the
                // key's text was looked up before this ran.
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
    // Empties the table while the base fixture is still up, so key 5 does not reach later tests.
    void TearDown() override {
        Engine.textTable.clear();
        WidgetFixture::TearDown();
    }
    // P must be the struct the message's handler expects: the payload travels as a void pointer,
    // with nothing but its size to describe it.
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
    // A stack of one keeps its menu although that menu was deactivated, so the stack does not
    // become empty.
    EXPECT_EQ(stack.size(), 1u);
    first.Active = 1;
    // click holds the address of the vector, so the new contents assigned here are what the next
    // message works on.
    stack = {&first, &dialog, &second};
    Send(pop, kxMenuDeactivateName, click);
    EXPECT_EQ(first.Active, 0);
    EXPECT_EQ(second.Active, 0);
    EXPECT_EQ(dialog.Active, 1);
    // One entry goes although two menus were deactivated: first stays on the stack, inactive,
    // below the dialog.
    EXPECT_EQ(stack, (MenuStack{&first, &dialog}));
}

TEST_F(LinkFunctionsTest, AForcedLinkWithoutAMainMenuSwitchesNothing) {
    // A main menu left behind by another test would send the forced link down the other path.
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
    // Key 5 gives "Options" in all three cases; an unknown or an empty function name leaves the
    // looked-up text as it is.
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
    // The cursor is added to the position already in the payload: 1 + 30 = 31 and 2 + 40 = 42.
    EXPECT_EQ(pos.X, 31.0f);
    EXPECT_EQ(pos.Y, 42.0f);

    WidgetProbe item;
    MenuStack stack;
    kxMenuClicked click;
    click.Stack = &stack;
    // Activation works on the clicked item, so the stack can be empty.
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
    // The pointer's type picks the format: the integer and the float replace the text, with two
    // decimals for 0.5, while a string fills the text's own %s. In "Hello %s, %d%%" that gives
    // "Hello Ann, %", as %d has no argument left and %% prints one percent sign. A null pointer
    // leaves the text alone; the cast is there because a bare nullptr does not say which type is
    // meant.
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
        // A new function for each case, as a reference kept under "Panel" would carry over into
        // the next one.
        kxSlidingFunc sliding;
        kxMenuPos first;
        first.Params.Set(u"Name", u"Panel");
        first.X = 10.0f;
        first.Y = 20.0f;
        // The first position asked for under a name is kept as that name's reference.
        Send(sliding, kxMenuPosName, first);
        kxMenuPos second = first;
        // 99 in the payload shows that the answer comes from the reference and not from the item
        // asking.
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
        // The step is Mult times the frame time, capped at the whole way: 37.5 / 75 = 0.5 gives 10
        // + 0.5 * 100 = 60, while 1000 / 75 is over 13 and stops at 110, or at 0 for Index 0.
        EXPECT_FLOAT_EQ(second.X, c.x);
    }
}

TEST_F(LinkFunctionsTest, TheFirstMenuInstanceRegistersThem) {
    RunMenuFirstUseHooks();
    for (const char16_t* name : {u"kxPushLinkFunc", u"kxPopLinkFunc", u"kxDialogFunc", u"kxLoadScriptFunc",
                                 u"kxCursorPos", u"kxTextKey", u"kxWebLink", u"kxActivateFunc",
                                 u"kxDeactivateFunc", u"kxListUpdater", u"kxSlidingFunc"}) {
        // The binding holds just a name and no function, so a result other than null means the
        // name is registered.
        EXPECT_NE(ResolveBinding(MenuFuncBinding{nullptr, name, VarTree()}), nullptr);
    }
}

TEST_F(LinkFunctionsTest, LinksPushOnARealMenuStackWithTheFadeWrittenBeforeTheLink) {
    // The home menu's activation links to the page; only the fade written before "Link" reaches it.
    WriteMenu("Home.kxMenu", R"(<WidgetProbe><Activate FadeSpeed="3" Link="Page.kxMenu" FadeEnd="0.5"/>
        </WidgetProbe>)");
    WriteMenu("Page.kxMenu", "<kxDialog/>");
    // Func comes last, so that ForceMenu and Link, written before it, belong to its parameters.
    WriteMenu("Other.kxMenu",
              R"(<WidgetProbe><Clicked ForceMenu="1" Link="Page.kxMenu" Func="kxPushLinkFunc"/>
        </WidgetProbe>)");
    GameMenu home(u"Home.kxMenu", false);
    // Loading activates the root, whose link has already pushed the page by the time the
    // constructor returns.
    ASSERT_EQ(home.Stack.size(), 2u);
    ASSERT_EQ(home.Stack[1]->GetClassID(), kxDialogName.id);
    auto* page = static_cast<kxDialog*>(home.Stack[1]);
    EXPECT_EQ(page->FadeSpeed, 3.0f);
    // FadeEnd="0.5" stands after Link, so the page keeps 1.
    EXPECT_EQ(page->FadeEnd, 1.0f);

    // A forced link from another menu instance opens the page on the main menu's stack.
    kxPopLinkFunc::Pop(&home.Stack);
    ASSERT_EQ(home.Stack, (MenuStack{home.Root}));
    GameMenu other(u"Other.kxMenu", false);
    MainGameMenu = &home;
    kxMenuClicked click;
    // The click carries the other menu's stack; ForceMenu is what sends the page to home's
    // instead.
    click.Stack = &other.Stack;
    other.Root->HandleMessage(kxMenuClickedName.id, &click, sizeof(click), 0);
    // Cleared before the checks, as home is a local and the pointer must not outlive it.
    MainGameMenu = nullptr;
    // The second link opens the same dialog object again; its fade speed is back at 1 because this
    // link names none.
    EXPECT_EQ(home.Stack, (MenuStack{home.Root, page}));
    EXPECT_EQ(page->FadeSpeed, 1.0f);
    EXPECT_EQ(other.Stack, (MenuStack{other.Root}));
}

// Records what would have been started.
std::vector<std::pair<WString, WString>> launched;

// A plain function, since its address is handed to SetWebPageLauncher; that is why the record it
// fills stands outside the test. Returning true reports the start as done.
bool RecordLaunch(const WString& program, const WString& address) {
    launched.emplace_back(program, address);
    return true;
}

TEST_F(LinkFunctionsTest, AWebLinkCachesItsAddressThenOpensIt) {
    launched.clear();
    SetWebPageLauncher(&RecordLaunch);
    // The link takes its first address from this variable when it is built, so the variable is set
    // beforehand.
    ConsoleVariables.Set(u"WebLinkAddress", u"https://home.example/");
    kxWebLink link;
    EXPECT_EQ(link.Address, u"https://home.example/");

    kxMenuClicked cache;
    cache.Params.Set(u"URL", u"http://news.example/page?a=1&b=2");
    cache.Params.Set(u"Cache", u"1");
    Send(link, kxMenuClickedName, cache);
    EXPECT_TRUE(launched.empty());
    // Without a URL of its own, this click opens the address kept by the one before.
    kxMenuClicked click;
    Send(link, kxMenuClickedName, click);
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0].second, u"http://news.example/page?a=1&b=2");

    // Only web addresses reach the browser.
    LogCapture log;
    // Besides foreign schemes, the list has a text without a scheme and an https address with
    // nothing after the slashes.
    for (const char16_t* address : {u"file:///etc/passwd", u"-new-window", u"https://", u"javascript:x()"}) {
        kxMenuClicked other;
        other.Params.Set(u"URL", address);
        Send(link, kxMenuClickedName, other);
    }
    EXPECT_EQ(launched.size(), 1u);
    EXPECT_TRUE(log.Contains("is not a web address"));
    SetWebPageLauncher(nullptr);
}

TEST_F(LinkFunctionsTest, TheBrowserProgramIsTakenFromItsCommand) {
    // A quoted program ends at its closing quote, an unquoted one at the first space. Leading
    // spaces are skipped, and the result is quoted when its path holds a space:
    // "/usr/bin/xdg-open" loses its quotes, the one under Program Files keeps them. Without a
    // closing quote the whole rest counts as the program, and blank input gives an empty one.
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"\"C:\\Program Files\\Web\\browse.exe\" -- \"%1\"", u"\"C:\\Program Files\\Web\\browse.exe\""},
        {u"  \"/usr/bin/xdg-open\" \"%1\"", u"/usr/bin/xdg-open"},
        {u"/usr/bin/opener -url %1", u"/usr/bin/opener"},
        {u"/usr/bin/opener", u"/usr/bin/opener"},
        {u"\"/opt/web browser/run", u"\"/opt/web browser/run\""}, // no closing quote
        {u"", u""},
        {u"   ", u""},
    };
    for (const auto& [command, program] : cases) {
        EXPECT_EQ(BrowserProgram(command), program) << ToNarrow(command);
    }
}

TEST_F(LinkFunctionsTest, AListStepTakesEffectInTheUpdateOfTheSameFrameOnly) {
    kxListUpdater updater;
    Register(updater, u"Lister");
    // An area lower than its items, so that the layout keeps the scroll target.
    kxMultiList* list = Load<kxMultiList>("<kxMultiList><Update Func=\"Lister\" Name=\"Cars\" Offset=\"50\"/>"
                                          "<Size x=\"100\" y=\"5\"/><WidgetProbe/><WidgetProbe/>"
                                          "<WidgetProbe/></kxMultiList>");
    ASSERT_NE(list, nullptr);
    MenuStack stack;
    const auto update = [&] {
        kxGameMenuUpdate payload;
        payload.Stack = &stack;
        payload.DeltaTime = 1.0f / 75.0f;
        list->HandleMessage(kxGameMenuUpdateName.id, &payload, sizeof(payload), 0);
    };
    update();                                                    // nothing recorded: only the scroll target
    EXPECT_EQ(list->CurrentItem, list->ItemArea.Children.at(0)); // the empty name matched the first
    EXPECT_EQ(list->ItemArea.ScrollBar.ScrollValue[1], 0.0f);

    kxMenuClicked click;
    click.Params.Set(u"Name", u"Cars");
    click.Params.Set(u"Action", u"next");
    Send(updater, kxMenuClickedName, click);
    // The step keeps the click's offset (0 without one), its direction and the engine frame.
    ASSERT_EQ(updater.Steps.count(u"Cars"), 1u);
    EXPECT_EQ(updater.Steps[u"Cars"].Offset, 0.0f);
    EXPECT_EQ(updater.Steps[u"Cars"].Direction, 1);
    EXPECT_EQ(updater.Steps[u"Cars"].Frame, static_cast<std::uint32_t>(Engine.frameCounter));
    // One step forward goes from the first item to the second, and the element's Offset of 50 puts
    // the scroll target at 50.
    update();
    EXPECT_EQ(list->CurrentItem, list->ItemArea.Children.at(1));
    EXPECT_EQ(list->ItemArea.ScrollBar.ScrollValue[1], 50.0f);
    // The recorded step carries the old frame number, so after this it no longer applies and the
    // list stays on the second item.
    ++Engine.frameCounter;
    update();
    EXPECT_EQ(list->CurrentItem, list->ItemArea.Children.at(1));
    EXPECT_EQ(list->ItemArea.ScrollBar.ScrollValue[1], 50.0f);

    click.Params.Set(u"Action", u"Prev");
    click.Params.Set(u"Offset", u"2.5");
    // Recorded under the advanced frame counter, so the following update takes it and goes back to
    // the first item.
    Send(updater, kxMenuClickedName, click);
    EXPECT_EQ(updater.Steps.size(), 1u); // the later click replaces the name's step
    EXPECT_EQ(updater.Steps[u"Cars"].Offset, 2.5f);
    EXPECT_EQ(updater.Steps[u"Cars"].Direction, -1);
    update();
    EXPECT_EQ(list->CurrentItem, list->ItemArea.Children.at(0));
    EXPECT_EQ(list->ItemArea.ScrollBar.ScrollValue[1], 0.0f);
}

TEST_F(LinkFunctionsTest, ClearingSlidingReferencesByNameOrAll) {
    kxSlidingFunc sliding;
    for (const char16_t* name : {u"A", u"B", u"C"}) {
        kxMenuPos pos;
        pos.Params.Set(u"Name", name);
        // Asking for a position is what creates the reference under each name.
        Send(sliding, kxMenuPosName, pos);
    }
    kxMenuClicked click;
    click.Params.Set(u"Name", u"B");
    Send(sliding, kxMenuClickedName, click); // without ClearReference nothing is forgotten
    EXPECT_EQ(sliding.References.size(), 3u);
    click.Params.Set(u"ClearReference", u"1");
    Send(sliding, kxMenuClickedName, click);
    EXPECT_EQ(sliding.References.count(u"B"), 0u);
    EXPECT_EQ(sliding.References.size(), 2u);
    // With ClearReference set, an empty name clears the remaining two, A and C.
    click.Params.Set(u"Name", u"");
    Send(sliding, kxMenuClickedName, click);
    EXPECT_TRUE(sliding.References.empty());
}

} // namespace
