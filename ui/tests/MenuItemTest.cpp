// Menu functions and their registry, the item base's bindings and elements, and the menu messages.

#include "ui/GameMenuItem.h"
#include "ui/MenuFuncRegistry.h"
#include "ui/MenuMessages.h"
#include "ui/tests/MenuFixture.h"

#include <gtest/gtest.h>

namespace {

using MenuItem = MenuFixture;

// Keeps the order written and any repeated names, which matters because the parsing tests below
// expect different bindings from the same attributes in another order.
MenuAttributes Attributes(std::initializer_list<std::pair<const char16_t*, const char16_t*>> pairs) {
    MenuAttributes list;
    for (const auto& [name, value] : pairs) {
        list.push_back({name, value});
    }
    return list;
}

TEST_F(MenuItem, RegistryKeepsTheFirstObjectOfAnIdAndLooksNamesUpAtEverySend) {
    RecordingFunc first;
    RecordingFunc second;
    // Neither object is given a name of its own, so both go under RecordingFunc and the second
    // registration finds the entry taken. The lookup must still return the first.
    RegisterMenuFunc(&first);
    RegisterMenuFunc(&second);
    EXPECT_EQ(LookupMenuFunc(u"RecordingFunc"), &first);
    EXPECT_EQ(LookupMenuFunc(u"recordingfunc"), nullptr); // names are case-sensitive
    EXPECT_EQ(LookupMenuFunc(u""), nullptr);
    // Unregistering by class removes the entry, whichever object of the class is named.
    EXPECT_EQ(UnregisterMenuFunc(&second), 1u);
    EXPECT_EQ(LookupMenuFunc(u"RecordingFunc"), nullptr);
    EXPECT_EQ(UnregisterMenuFunc(&second), 0u);

    // A binding made before its function was registered reaches it once it is.
    MenuFuncBinding binding{nullptr, u"Late", Params({{u"A", u"1"}})};
    kxMenuItemInit payload;
    EXPECT_FALSE(SendThroughBinding(binding, kxMenuItemInitName, payload));
    RecordingFunc& late = Function(u"Late");
    EXPECT_TRUE(SendThroughBinding(binding, kxMenuItemInitName, payload));
    ASSERT_EQ(late.received.size(), 1u);
    EXPECT_EQ(NamesOf(late.received[0].params), "A");
    UnregisterMenuFuncByName(u"Late");
    // The successful send must leave no pointer behind in the binding: with the entry gone, the
    // same binding has to fail again rather than reach the old function.
    EXPECT_FALSE(SendThroughBinding(binding, kxMenuItemInitName, payload));
}

// Parses one or two elements into a fresh item, then checks the function name the binding ends
// with and the names of the parameters it kept.
TEST_F(MenuItem, ActivateAndUpdateElementsKeepTheParametersTheirOrderGives) {
    struct Case {
        const char16_t* element;
        MenuAttributes first;
        MenuAttributes second; // a second element of the same name, when not empty
        const char16_t* function;
        const char* params;
    };
    // Link chooses kxPushLinkFunc, and FadeSpeed is lost after it but kept before it. Return in
    // the third row takes over from Func, giving kxPopLinkFunc while Func stays among the
    // parameters. An Activate binding lists Func itself as a parameter but an Update binding does
    // not, so Speed followed by Func leaves just Speed. A second element adds to the binding: one
    // with just a Sound leaves Mine and its parameter alone.
    const Case cases[] = {
        {u"Activate",
         Attributes({{u"Link", u"Next.kxMenu"}, {u"FadeSpeed", u"2"}}),
         {},
         u"kxPushLinkFunc",
         "Link"},
        {u"activate",
         Attributes({{u"FadeSpeed", u"2"}, {u"Link", u"Next.kxMenu"}}),
         {},
         u"kxPushLinkFunc",
         "FadeSpeed Link"},
        {u"Activate",
         Attributes({{u"Func", u"Mine"}, {u"Return", u"1"}}),
         {},
         u"kxPopLinkFunc",
         "Func Return"},
        {u"Activate", Attributes({{u"Func", u"Mine"}}), Attributes({{u"Sound", u"a.wav"}}), u"Mine", "Func"},
        {u"Update", Attributes({{u"Speed", u"2"}}), Attributes({{u"Func", u"Mover"}}), u"Mover", "Speed"},
        {u"Update", Attributes({{u"Speed", u"2"}}), {}, u"", "Speed"},
    };
    for (const Case& c : cases) {
        kxGameMenuItem item;
        MenuLoader loader;
        EXPECT_TRUE(item.ParseElement(loader, c.element, c.first));
        if (!c.second.empty()) {
            EXPECT_TRUE(item.ParseElement(loader, c.element, c.second));
        }
        // Element names match without regard to case, as the lower-case activate row needs, so the
        // binding to inspect is chosen the same way.
        const MenuFuncBinding& binding =
            EqualsNoCase(c.element, u"Update") ? item.UpdateBinding : item.ActivateBinding;
        EXPECT_EQ(binding.Name, c.function) << ToNarrow(c.element);
        EXPECT_EQ(NamesOf(binding.Params), c.params) << ToNarrow(c.element);
    }
    kxGameMenuItem item;
    MenuLoader loader;
    EXPECT_FALSE(item.ParseElement(loader, u"Clicked", Attributes({{u"Func", u"Mine"}})));
    EXPECT_TRUE(item.ParseElement(loader, u"Activate", Attributes({{u"Sound", u"on.wav"}})));
    EXPECT_EQ(item.ActivateSound, u"on.wav");
}

TEST_F(MenuItem, EnabledIsTheAndOfItsFunctionsEachOptionallyInverted) {
    RecordingFunc& yes = Function(u"Yes");
    RecordingFunc& no = Function(u"No");
    no.enabled = 0;
    struct Case {
        std::vector<MenuAttributes> elements;
        bool enabled;
        // How many messages Yes received, which shows whether the evaluation reached it or stopped
        // at an earlier function.
        std::size_t yesAsked;
    };
    // Not inverts an answer when it is 1; with Not at 2 the refusal of No stands, so the result is
    // false and Yes is not asked. An item without Enabled elements is enabled. A function that is
    // not registered does not count against the item, and Yes is still asked after it. A function
    // named twice is asked twice.
    const Case cases[] = {
        {{}, true, 0},
        {{Attributes({{u"Func", u"Yes"}}), Attributes({{u"Func", u"Yes"}})}, true, 2},
        {{Attributes({{u"Func", u"No"}}), Attributes({{u"Func", u"Yes"}})}, false, 0}, // stops early
        {{Attributes({{u"Func", u"No"}, {u"Not", u"1"}}), Attributes({{u"Func", u"Yes"}})}, true, 1},
        {{Attributes({{u"Not", u"2"}, {u"Func", u"No"}}), Attributes({{u"Func", u"Yes"}})}, false, 0},
        {{Attributes({{u"Func", u"Yes"}, {u"Not", u"1"}})}, false, 1},
        {{Attributes({{u"Func", u"Unregistered"}}), Attributes({{u"Func", u"Yes"}})}, true, 1},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        yes.received.clear();
        kxGameMenuItem item;
        MenuLoader loader;
        for (const MenuAttributes& element : cases[i].elements) {
            item.ParseElement(loader, u"Enabled", element);
        }
        EXPECT_EQ(item.IsEnabled(), cases[i].enabled) << i;
        EXPECT_EQ(yes.received.size(), cases[i].yesAsked) << i;
    }
}

TEST_F(MenuItem, TotalReadsADecimalIntegerAsAFlag) {
    // The text is read as a number and stored as 0 or 1: 5 and -3 both give 1, leading blanks are
    // skipped, and x1 gives 0 because it does not begin with a number.
    const std::pair<const char16_t*, std::uint8_t> cases[] = {{u"0", 0},  {u"5", 1}, {u"  -3", 1},
                                                              {u"x1", 0}, {u"", 0},  {u"1", 1}};
    for (const auto& [text, expected] : cases) {
        kxGameMenuItem item;
        MenuLoader loader;
        item.ParseElement(loader, u"Enabled", Attributes({{u"TOTAL", text}}));
        EXPECT_EQ(item.Total, expected) << ToNarrow(text);
        // An Enabled element without Func still adds a binding.
        EXPECT_EQ(item.EnabledBindings.size(), 1u);
    }
}

TEST_F(MenuItem, ActivationRunsItsFunctionOncePerTransitionAndUpdateResetsTheSender) {
    RecordingFunc& on = Function(u"On");
    RecordingFunc& off = Function(u"Off");
    kxGameMenuItem item;
    MenuLoader loader;
    item.ParseElement(loader, u"Activate", Attributes({{u"Func", u"On"}}));
    item.ParseElement(loader, u"Deactivate", Attributes({{u"Func", u"Off"}, {u"Sound", u"none.wav"}}));
    item.ParseElement(loader, u"Update", Attributes({{u"Func", u"On"}, {u"Step", u"3"}}));
    item.Init();
    // On is named by both Activate and Update, yet it gets one init message.
    EXPECT_EQ(on.Of(kxMenuItemInitName).size(), 1u);
    EXPECT_EQ(off.Of(kxMenuItemInitName).size(), 1u);

    MenuStack stack;
    item.Activate(&stack);
    // The repeated call finds the item active already and sends nothing, so the function runs on
    // the change of state and not on each call. Deactivate below works alike.
    item.Activate(&stack);
    EXPECT_EQ(item.Active, 1);
    const auto activations = on.Of(kxMenuActivateName);
    ASSERT_EQ(activations.size(), 1u);
    EXPECT_EQ(activations[0].stack, &stack);
    EXPECT_EQ(activations[0].item, &item);
    item.Deactivate(&stack);
    item.Deactivate(&stack);
    EXPECT_EQ(item.Active, 0);
    EXPECT_EQ(off.Of(kxMenuDeactivateName).size(), 1u);

    kxGameMenuUpdate update;
    update.Frame = 7;
    // The item enters itself as Item while the function runs, then sets Item and Sender to null,
    // so neither pointer outlives the call in the caller's payload.
    item.HandleMessage(kxGameMenuUpdateName.id, &update, sizeof(update), 0);
    const auto updates = on.Of(kxGameMenuUpdateName);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].item, &item);
    EXPECT_EQ(updates[0].frame, 7u);
    EXPECT_EQ(NamesOf(updates[0].params), "Step");
    EXPECT_EQ(update.Item, nullptr);
    EXPECT_EQ(update.Sender, nullptr);
    // UpdateParams is not reset. It points at the binding's own parameters inside the item, not at
    // a copy, so it must not be used once the item is gone.
    EXPECT_EQ(update.UpdateParams, &item.UpdateBinding.Params);
    // A payload smaller than its record is ignored.
    item.HandleMessage(kxGameMenuUpdateName.id, &update, 1, 0);
    EXPECT_EQ(on.Of(kxGameMenuUpdateName).size(), 1u);
}

TEST_F(MenuItem, RenderSetupBracketsTheDrawingThroughItsFunction) {
    RecordingFunc& setup = Function(u"Setup");
    kxGameMenuItem item;
    MenuLoader loader;
    item.ParseElement(loader, u"RenderSetup", Attributes({{u"Func", u"Setup"}, {u"Mode", u"2"}}));
    item.SendBeginRender();
    item.SendEndRender();
    ASSERT_EQ(setup.received.size(), 2u);
    EXPECT_EQ(setup.received[0].message, kxMenuBeginRenderName.id);
    EXPECT_EQ(setup.received[1].message, kxMenuEndRenderName.id);
    EXPECT_EQ(setup.received[1].item, &item);
    EXPECT_EQ(NamesOf(setup.received[1].params), "Mode");
}

TEST(MenuMessages, ReadFloat4ListFillsTheNumbersGivenAndKeepsTheRest) {
    struct Case {
        const char16_t* text;
        float r, g, b, a;
    };
    const Case cases[] = {
        {u"0.5,0.25", 0.5f, 0.25f, 9.0f, 9.0f}, {u"", 0.0f, 9.0f, 9.0f, 9.0f},
        {u"1,,3", 1.0f, 0.0f, 3.0f, 9.0f},      {u"1,2,3,4,5", 1.0f, 2.0f, 3.0f, 4.0f},
        {u"x,2", 0.0f, 2.0f, 9.0f, 9.0f},
    };
    for (const Case& c : cases) {
        kxMenuColor colour;
        // 9 marks a component the text did not reach. An empty field between commas or one that is
        // not a number is written as 0, so 1,,3 gives 1, 0, 3 and leaves A at 9. A fifth number is
        // ignored.
        colour.R = colour.G = colour.B = colour.A = 9.0f;
        ReadFloat4List(colour, c.text);
        EXPECT_EQ((std::array<float, 4>{colour.R, colour.G, colour.B, colour.A}),
                  (std::array<float, 4>{c.r, c.g, c.b, c.a}))
            << ToNarrow(c.text);
    }
    // A function without a colour handler leaves the sender's colour.
    RecordingFunc function;
    kxMenuColor colour;
    colour.R = 0.3f;
    EXPECT_FALSE(SendThroughBinding(MenuFuncBinding{}, kxMenuColorName, colour));
    // The binding holds the function directly, so no registration is needed. True means that the
    // message reached a function, not that a handler answered it: R keeps 0.3.
    EXPECT_TRUE(SendThroughBinding(MenuFuncBinding{&function, u"", VarTree()}, kxMenuColorName, colour));
    EXPECT_FLOAT_EQ(colour.R, 0.3f);
    EXPECT_EQ(NameRegistry().count(kxMenuColorName.id), 1u);
    EXPECT_EQ(NameRegistry().count(kxGameMenuItemName.id), 1u);
}

} // namespace
