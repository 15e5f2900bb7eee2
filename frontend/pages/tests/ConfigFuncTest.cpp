/*
 * Checks how kxConfigFunc ties menu items to console variables and how ConfigChanged tracks, saves
 * and loads changes. The fixture's helpers build menu messages and send them to a handler, and the
 * tests then read the answer from the payload, the variables, the log or the written file. Console
 * variables and the ConfigChanged object outlive a single message, so the tests set the tracking
 * state they need and erase variables they made.
 */
#include "frontend/pages/options/ConfigFunc.h"

#include "core/tests/LogCapture.h"
#include "frontend/pages/MenuFunction.h"
#include "frontend/pages/tests/PagesFixture.h"

#include <gtest/gtest.h>

namespace {

// Answers kxMenuEnabled with `enabled`, else what kxConfigFunc does.
const RegistryName DisabledOptionName("TestDisabledOption");
// Derives from kxConfigFunc and adds a slot for the enabled question alone, so the colour answer
// under test is still the base's.
class DisabledOption : public MenuFunction<DisabledOption, kxConfigFunc, DisabledOptionName> {
public:
    void OnEnabled(kxMenuEnabled& payload) { payload.Enabled = enabled; }

    using Slots = MenuSlots<MenuSlot<kxMenuEnabledName, &DisabledOption::OnEnabled>>;

    std::uint8_t enabled = 0;
};

class ConfigFuncTest : public PagesFixture {
protected:
    // A null entry stands for a selection that went away. AffectPreset is added on request, since
    // its presence is what makes the choice touch VideoPreset.
    void Select(kxGameMenuItem* list, kxGameMenuItem* entry, bool affectPreset = false) {
        kxMenuItemSelectionChanged payload;
        payload.List = list;
        payload.NewItem = entry;
        if (affectPreset) {
            payload.Params.Set(u"AffectPreset", u"1");
        }
        Send(func, kxMenuItemSelectionChangedName, payload);
    }
    // Clicks go to the shared ConfigChanged object, not to func, because that object holds the
    // tracking and changed flags.
    void Click(const VarTree& params) {
        kxMenuClicked payload;
        payload.Params = params;
        payload.Stack = &stack;
        Send(ConfigChanged(), kxMenuClickedName, payload);
    }
    static VarTree Params(std::initializer_list<std::pair<const char16_t*, const char16_t*>> values) {
        VarTree params;
        for (const auto& [name, value] : values) {
            params.Set(name, value);
        }
        return params;
    }
    // Alpha starts at 1 and the handler hides an item by setting it to 0. With "Not" the answer is
    // reversed, for items that show while nothing has changed.
    bool Shown(bool notParam) {
        kxMenuColor payload;
        payload.A = 1.0f;
        if (notParam) {
            payload.Params.Set(u"Not", u"1");
        }
        Send(ConfigChanged(), kxMenuColorName, payload);
        return payload.A != 0.0f;
    }

    kxConfigFunc func;
    MenuStack stack;
};

TEST_F(ConfigFuncTest, ListsAndSlidersReadAndWriteTheVariableOfTheirIntName) {
    kxGameMenuItem* list = Item(u"TestDetail");
    kxMenuItemInitSelection init;
    init.List = list;
    // A leftover text proves that the handler overwrites the name: TestDetail is not set yet, so
    // the answer must be empty.
    init.SelectName = u"stale";
    Send(func, kxMenuItemInitSelectionName, init);
    EXPECT_EQ(init.SelectName, u"");

    // A real preset number is needed first, so that the switch to -1 is a change the listener can
    // see.
    ConsoleVariables.Set(u"VideoPreset", u"2");
    std::vector<std::string> order;
    struct Recorder : VarListener {
        std::vector<std::string>* order;
        bool OnChange(const WString& name, const WString&) override {
            order->push_back(ToNarrow(name));
            return true;
        }
    } recorder;
    recorder.order = &order;
    ConsoleVariables.AddListener(u"VideoPreset", &recorder);
    ConsoleVariables.AddListener(u"TestDetail", &recorder);
    // Emptied after registering, so that just the calls caused by the selection are compared.
    order.clear();
    Select(list, Item(u"High Detail"), true);
    // The preset must be reset before the option itself is written; the recorder keeps the order
    // of the calls to show this.
    EXPECT_EQ(order, (std::vector<std::string>{"VideoPreset", "TestDetail"}));
    EXPECT_EQ(Var(u"VideoPreset"), "-1");
    Send(func, kxMenuItemInitSelectionName, init);
    EXPECT_EQ(init.SelectName, u"High Detail");
    // Losing the selection must not wipe the stored value.
    Select(list, nullptr);
    EXPECT_EQ(Var(u"TestDetail"), "High Detail");
    // The recorder is a local object, so it has to be unregistered before it goes out of scope.
    ConsoleVariables.RemoveListenerFromAll(&recorder);

    kxGameMenuItem* slider = Item(u"TestLevel");
    kxMenuValue value;
    value.Item = slider;
    // Starting from 9 shows that an unset variable is answered with 0 and not by leaving the
    // payload alone.
    value.Value = 9.0f;
    Send(func, kxMenuValueName, value);
    EXPECT_EQ(value.Value, 0.0f);
    kxMenuItemValueChanged changed;
    changed.Item = slider;
    changed.Value = 1.0f;
    Send(func, kxMenuItemValueChangedName, changed);
    // Slider values are stored as text with six decimals.
    EXPECT_EQ(Var(u"TestLevel"), "1.000000");
    // 0.25 has an exact binary form, so the trip through text can be compared with EXPECT_EQ.
    changed.Value = 0.25f;
    Send(func, kxMenuItemValueChangedName, changed);
    Send(func, kxMenuValueName, value);
    EXPECT_EQ(value.Value, 0.25f);
    ConsoleVariables.entries.erase(u"TestDetail");
    ConsoleVariables.entries.erase(u"TestLevel");
    ConsoleVariables.entries.erase(u"VideoPreset");
}

TEST_F(ConfigFuncTest, DerivedOptionsDimWhenTheyAnswerDisabled) {
    DisabledOption option;
    EXPECT_TRUE(option.IsA(kxConfigFuncName.id));
    EXPECT_TRUE(option.IsA(DisabledOptionName.id));
    EXPECT_FALSE(func.IsA(DisabledOptionName.id));
    for (std::uint8_t enabled : {0, 1}) {
        option.enabled = enabled;
        kxMenuColor colour;
        colour.R = colour.G = colour.B = colour.A = 0.8f;
        Send(option, kxMenuColorName, colour);
        // A disabled option has its colour halved, 0.8 to 0.4, while alpha keeps 0.8; an enabled
        // one is left as it was.
        const float expected = enabled != 0 ? 0.8f : 0.4f;
        EXPECT_FLOAT_EQ(colour.R, expected);
        EXPECT_FLOAT_EQ(colour.B, expected);
        EXPECT_FLOAT_EQ(colour.A, 0.8f);
    }
    // The base answers no kxMenuEnabled: the colour stays.
    kxMenuColor colour;
    colour.R = 0.8f;
    Send(func, kxMenuColorName, colour);
    EXPECT_FLOAT_EQ(colour.R, 0.8f);
}

TEST_F(ConfigFuncTest, ClicksAndTrackingDecideWhatShows) {
    kxGameMenuItem* slider = Item(u"TestLevel");
    kxMenuItemValueChanged change;
    change.Item = slider;
    change.Value = 3.0f;
    // The rows form one sequence: each starts from the tracking and changed flags the row before
    // it left behind, so their order matters.
    const struct {
        const char* what;
        VarTree params;
        bool changeFirst;
        std::uint8_t tracking, changed; // after
    } cases[] = {
        {"a change while not tracking is not marked", VarTree(), true, 0, 0},
        {"TRACKCHANGES starts tracking", Params({{u"TRACKCHANGES", u"1"}, {u"Background", u"Main"}}), false,
         1, 0},
        {"the first change shows", VarTree(), true, 1, 1},
        {"SAVE clears changed", Params({{u"SAVE", u"1"}}), false, 1, 0},
        {"leaving unchanged without Link keeps tracking", Params({{u"Other", u"1"}}), false, 1, 0},
        {"leaving unchanged with Link stops tracking", Params({{u"Link", u"Main"}}), false, 0, 0},
        {"TRACKCHANGES again", Params({{u"TRACKCHANGES", u"1"}}), true, 1, 0},
        {"a change", VarTree(), true, 1, 1},
        {"LOAD clears changed", Params({{u"LOAD", u"1"}}), false, 1, 0},
        {"NOTRACKCHANGES", Params({{u"NOTRACKCHANGES", u"1"}}), false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The change is sent before the click. In the "TRACKCHANGES again" row it therefore
        // arrives while tracking is still off, and changed stays 0 although tracking ends at 1.
        if (c.changeFirst) {
            // The value moves with each change, 3 to 4 and onwards, so the handler never gets the
            // same number twice.
            change.Value += 1.0f;
            Send(func, kxMenuItemValueChangedName, change);
        }
        // Rows with empty parameters test a change alone and send no click.
        if (c.params.entries.size() != 0) {
            Click(c.params);
        }
        EXPECT_EQ(ConfigChanged().tracking, c.tracking);
        EXPECT_EQ(ConfigChanged().changed, c.changed);
        // Visibility and the enabled answer must both follow the changed flag, with the "Not" form
        // as its exact opposite.
        EXPECT_EQ(Shown(false), c.changed != 0);
        EXPECT_EQ(Shown(true), c.changed == 0);
        kxMenuEnabled enabled;
        Send(ConfigChanged(), kxMenuEnabledName, enabled);
        EXPECT_EQ(enabled.Enabled, c.changed);
    }
    // The second row passed "Main" as Background; by the end of the sequence it must be empty
    // again.
    EXPECT_EQ(ConfigChanged().background, u"");
    ConsoleVariables.entries.erase(u"TestLevel");
}

TEST_F(ConfigFuncTest, SaveAndLoadKeepValuesAsTheyStand) {
    ConsoleVariables.Set(u"TestBlanks", u"Pad 2 Button 3");
    ConsoleVariables.Set(u"TestEmpty", u"");
    ConsoleVariables.Set(u"TestCase", u"KXK_W");
    // Both flags are set directly, so the save has a pending change to clear without one being
    // made first.
    ConfigChanged().tracking = 1;
    ConfigChanged().changed = 1;
    Click(Params({{u"SAVE", u"1"}}));
    EXPECT_EQ(ConfigChanged().changed, 0);
    const std::string file = folder.Read("Config.cfg");
    // The value is written unquoted to the end of the line, blanks included. An empty value still
    // leaves the blank after the name, as the next check shows.
    EXPECT_NE(file.find("VAR TestBlanks Pad 2 Button 3\r\n"), std::string::npos);
    EXPECT_NE(file.find("VAR TestEmpty \r\n"), std::string::npos);

    // LOAD: a case-only difference calls no listener.
    struct Counter : VarListener {
        int calls = 0;
        bool OnChange(const WString&, const WString&) override {
            ++calls;
            return true;
        }
    } counter;
    // The file holds "KXK_W" at this point and the variable now differs from it in case alone. The
    // load must treat them as equal and keep "kxk_w", while the two other variables get their
    // saved values back.
    ConsoleVariables.Set(u"TestCase", u"kxk_w", true);
    ConsoleVariables.Set(u"TestBlanks", u"x");
    ConsoleVariables.Set(u"TestEmpty", u"y");
    ConsoleVariables.AddListener(u"TestCase", &counter);
    // Reset after registering, so that the count covers the load alone.
    counter.calls = 0;
    Click(Params({{u"LOAD", u"1"}}));
    EXPECT_EQ(counter.calls, 0);
    EXPECT_EQ(Var(u"TestCase"), "kxk_w");
    EXPECT_EQ(Var(u"TestBlanks"), "Pad 2 Button 3");
    EXPECT_EQ(Var(u"TestEmpty"), "");
    ConsoleVariables.RemoveListenerFromAll(&counter);
    for (const char16_t* name : {u"TestBlanks", u"TestEmpty", u"TestCase"}) {
        ConsoleVariables.entries.erase(name);
    }
}

TEST_F(ConfigFuncTest, AFailedSaveKeepsTheChangesUnsaved) {
    // A plain file takes the place of the folder that WritePath names below, so nothing can be
    // created under it and the save has to fail.
    folder.Write("blocker", "a file where the folder should be");
    ConsoleVariables.Set(u"WritePath", folder.Prefix() + u"blocker\\");
    ConfigChanged().tracking = 1;
    ConfigChanged().changed = 1;
    LogCapture log;
    Click(Params({{u"SAVE", u"1"}}));
    // A failed save must leave the change marked, or the player would lose it without being asked
    // to save again.
    EXPECT_EQ(ConfigChanged().changed, 1);
    EXPECT_TRUE(log.Contains("could not be written"));

    // TESTBUILD stops the save, which counts as done.
    ConsoleVariables.Set(u"TESTBUILD", u"1");
    Click(Params({{u"SAVE", u"1"}}));
    EXPECT_EQ(ConfigChanged().changed, 0);
    // Switched back so that saves in later tests are written.
    ConsoleVariables.Set(u"TESTBUILD", u"0");
}

TEST_F(ConfigFuncTest, TheSettingsFileNameNamesTheFile) {
    // Replaces the name the save writes to. The test then looks for the variable in this file and
    // checks that Config.cfg was not created beside it.
    SettingsFileName = u"Player.CFG";
    ConsoleVariables.Set(u"TestOwn", u"1");
    Click(Params({{u"SAVE", u"1"}}));
    EXPECT_NE(folder.Read("Player.CFG").find("VAR TestOwn 1\r\n"), std::string::npos);
    EXPECT_FALSE(folder.Exists("Config.cfg"));
    ConsoleVariables.entries.erase(u"TestOwn");
}

} // namespace
