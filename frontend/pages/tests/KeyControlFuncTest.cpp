/*
 * Drives one key control's menu function through a small handler stack. A click pushes the
 * function above the page, the next pressed key goes into the slot chosen by the item's name, and
 * the function then leaves the stack. While it is on top, update and render messages still reach
 * the page below, which counts them. The last test checks that registered functions are found by
 * control name.
 */
#include "frontend/pages/options/KeyControlFunc.h"

#include "frontend/pages/PageCommands.h"
#include "frontend/pages/tests/PagesFixture.h"
#include "ui/MenuFuncRegistry.h"

#include <gtest/gtest.h>

namespace {

constexpr std::uint32_t KEY_W = 17;

// Counts the update and render messages that reach it.
const RegistryName PageBelowName("TestPageBelow");
class PageBelow : public EngineObject<PageBelow, MessageHandler, PageBelowName> {
public:
    PageBelow() {
        // The table belongs to the class, not to one page, so it is filled once and the lambdas
        // take the page as an argument instead of capturing this.
        HandlerTable<PageBelow>::Get().FillOnce([](HandlerTable<PageBelow>& table) {
            table.Add(kxGameMenuUpdateName.id,
                      [](PageBelow& page, void*, std::uint32_t, std::uint32_t) { ++page.updates; });
            table.Add(kxGameMenuRenderName.id,
                      [](PageBelow& page, void*, std::uint32_t, std::uint32_t) { ++page.renders; });
        });
    }
    int updates = 0;
    int renders = 0;
};

class KeyControlFuncTest : public PagesFixture {
protected:
    void SetUp() override {
        PagesFixture::SetUp();
        ConsoleVariables.Set(u"InputDevice", u"Keyboard");
        control.SetBindingNames(u"TestCapturedKey");
        control.Listen();
        stack = {&page};
    }
    void TearDown() override {
        // The control is a fixture member and dies with the test, so it must leave the global
        // variables' listener lists first; a later Set would otherwise call a destroyed object.
        ConsoleVariables.RemoveListenerFromAll(&control);
        ConsoleVariables.entries.erase(u"Keyboard_TestCapturedKey_0");
        ConsoleVariables.entries.erase(u"Keyboard_TestCapturedKey_1");
        PagesFixture::TearDown();
    }
    void Click(const WString& intName) {
        kxMenuClicked click;
        click.Item = Item(intName);
        click.Stack = &stack;
        Send(function, kxMenuClickedName, click);
    }
    void InputFrame() {
        kxGameMenuInput in;
        in.Stack = &stack;
        Send(function, kxGameMenuInputName, in);
    }
    // Starts from a prompt that the handler may replace. The prompt survives for the slot being
    // captured and for an item that names no slot.
    WString Text(const WString& intName) {
        kxMenuText text;
        text.Item = Item(intName);
        text.Text = u"Press a key";
        Send(function, kxMenuTextName, text);
        return text.Text;
    }

    KeyControl control;
    // Holds a reference to control, so it is declared after it and destroyed before it.
    kxKeyControl function{control};
    PageBelow page;
    MenuStack stack;
};

TEST_F(KeyControlFuncTest, AClickCapturesTheNextKeyForTheItemsSlot) {
    ConfigChanged().tracking = 1;
    // The last character of the item's name picks the slot, so Forward1 captures into keys[1].
    // Forward0 meanwhile goes on showing its own unbound key, as -1.
    Click(u"Forward1");
    ASSERT_EQ(stack, (MenuStack{&page, &function}));
    EXPECT_EQ(control.captureSlot, 1);
    EXPECT_EQ(Text(u"Forward1"), u"Press a key");
    EXPECT_EQ(Text(u"Forward0"), u"key -1");

    // The page below keeps running and drawing.
    kxGameMenuUpdate update;
    update.Stack = &stack;
    Send(function, kxGameMenuUpdateName, update);
    kxGameMenuRender render;
    render.Stack = &stack;
    Send(function, kxGameMenuRenderName, render);
    EXPECT_EQ(page.updates, 1);
    EXPECT_EQ(page.renders, 1);

    InputFrame(); // nothing pressed: the capture goes on
    EXPECT_EQ(stack.size(), 2u);
    // One input frame with W down ends the capture: the slot returns to -1, the control keeps the
    // number 17, and the variable stores the key by name.
    input.down = {KEY_W};
    InputFrame();
    EXPECT_EQ(stack, (MenuStack{&page}));
    EXPECT_EQ(control.captureSlot, -1);
    EXPECT_EQ(control.keys[1], KEY_W);
    EXPECT_EQ(Var(u"Keyboard_TestCapturedKey_1"), "KXK_W");
    EXPECT_EQ(ConfigChanged().changed, 1);
    EXPECT_EQ(Text(u"Forward1"), u"key 17");
    EXPECT_TRUE(function.WentDown());
}

TEST_F(KeyControlFuncTest, ItemsThatNameNoSlotStartNoCaptureAndKeepTheirText) {
    // A name has to end in 0 or 1 to choose a slot; an empty name, a 2 and a letter choose none.
    for (const char16_t* intName : {u"", u"Key2", u"KeyA"}) {
        Click(intName);
        EXPECT_EQ(stack, (MenuStack{&page})) << ToNarrow(intName);
        EXPECT_EQ(control.captureSlot, -1);
        EXPECT_EQ(Text(intName), u"Press a key");
    }
    // Not on top: no capture.
    input.down = {KEY_W};
    InputFrame();
    EXPECT_FALSE(control.IsBound());
}

TEST_F(KeyControlFuncTest, KeyControlsAreFoundByTheirOwnNamesOnly) {
    LoadOptionsFunctions();
    MessageHandler* forward = LookupMenuFunc(u"ForwardKey");
    ASSERT_NE(forward, nullptr);
    // Comparing addresses shows that the name leads to the global control itself and not to a
    // copy. Array elements are registered with their index, as in GearKeys[6], and the class name
    // finds nothing.
    EXPECT_EQ(&static_cast<kxKeyControl*>(forward)->control, &ForwardKey);
    EXPECT_NE(AsKeyControl(forward), nullptr);
    EXPECT_EQ(LookupMenuFunc(u"kxKeyControl"), nullptr);
    EXPECT_EQ(&static_cast<kxKeyControl*>(LookupMenuFunc(u"GearKeys[6]"))->control, &GearKeys[6]);
    EXPECT_EQ(ForwardKey.bindingNames[1], u"ForwardKey_1");
    EXPECT_EQ(MenuKeys[0].exempt, 1);
    EXPECT_EQ(CharacterKeys[3].exempt, 1);
    EXPECT_EQ(JumpKey.exempt, 0);
}

} // namespace
