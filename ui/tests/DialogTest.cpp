// Dialogs on a menu stack over a root panel: what reaches the entries below them for input, update
// and render under Modal and Overlapping, a lone dialog, the owner's UserValue and menu switches.

#include "ui/Dialog.h"

#include "ui/tests/WidgetFixture.h"

#include <gtest/gtest.h>

namespace {

// Messages go only to the top entry of the stack, so whatever a lower panel's probe records was
// passed down by the dialogs above it. The tests read the flags' effect from the probes' counts
// and from the dialogs' own Active and Visibility.
class DialogTest : public WidgetFixture {
protected:
    // A root panel with a probe, then the dialogs of the flags, bottom to top, each with a probe.
    void Build(std::initializer_list<const char*> dialogFlags) {
        root = Load<kxPanel>(R"(<kxPanel><Size x="800" y="600"/><WidgetProbe/></kxPanel>)");
        // ASSERT_NE returns without a value when it fails, so Build has to stay a void function.
        ASSERT_NE(root, nullptr);
        stack = {root};
        for (const char* flags : dialogFlags) {
            // The flags are put in as raw markup before the probe. They make no child of their
            // own, so the probe is still child 0, where ProbeOf looks for it.
            kxDialog* dialog = Load<kxDialog>(std::string("<kxDialog><Size x=\"100\" y=\"100\"/>") + flags +
                                              "<WidgetProbe/></kxDialog>");
            ASSERT_NE(dialog, nullptr);
            dialogs.push_back(dialog);
            stack.push_back(dialog);
        }
    }
    // The cast is unchecked: the panel's first child has to be a WidgetProbe. A panel without
    // children makes at() throw.
    static WidgetProbe* ProbeOf(kxPanel* panel) { return static_cast<WidgetProbe*>(panel->Children.at(0)); }
    // One frame in fixed order: input, then update, then render. The tests depend on this order,
    // since input can deactivate a dialog that the update of the same frame activates again.
    // UserValue travels with the update only, and the default cursor of 50, 50 lies inside the 100
    // x 100 dialogs.
    void Frame(std::uint32_t userValue = 0, float x = 50, float y = 50) {
        MessageHandler* top = stack.back();
        kxGameMenuInput in;
        in.Stack = &stack;
        in.X = x;
        in.Y = y;
        top->HandleMessage(kxGameMenuInputName.id, &in, sizeof(in), 0);
        kxGameMenuUpdate update;
        update.Stack = &stack;
        update.UserValue = userValue;
        top->HandleMessage(kxGameMenuUpdateName.id, &update, sizeof(update), 0);
        kxGameMenuRender render;
        render.Stack = &stack;
        top->HandleMessage(kxGameMenuRenderName.id, &render, sizeof(render), 0);
    }

    kxPanel* root = nullptr;
    std::vector<kxDialog*> dialogs;
    // Bottom entry first; back() is the top, the one that Frame sends to.
    MenuStack stack;
};

TEST_F(DialogTest, StacksPassInputUpdateAndRenderDownByTheirFlags) {
    struct Case {
        const char* lower;
        const char* upper;
        int rootInputs, lowerInputs;
        int rootUpdates, lowerUpdates;
        float lowerVisibility;
        std::uint8_t lowerActive;
        int lowerRenders;
    };
    // Modal on the upper dialog keeps input from both entries below but lets updates and drawing
    // through. On the lower dialog it cuts off only the root, so the counts are 0 and 1.
    // Overlapping leaves input alone but takes update, activity, visibility and drawing from the
    // lower dialog, while the root still gets its one update. With both flags the two effects add
    // up.
    const Case cases[] = {
        {"", "", 1, 1, 1, 1, 1, 1, 1},
        {"", "<Modal/>", 0, 0, 1, 1, 1, 1, 1},
        {"<Modal/>", "", 0, 1, 1, 1, 1, 1, 1},
        {"", "<Overlapping/>", 1, 1, 1, 0, 0, 0, 0},
        {"", "<Modal/><Overlapping/>", 0, 0, 1, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Build appends to this list and replaces only the stack, so without the clear dialogs[0]
        // would still be the first case's dialog.
        dialogs.clear();
        // Emptied as well, or front() below would give the root probe of an earlier case.
        drawOrder.clear();
        Build({c.lower, c.upper});
        Frame();
        kxDialog* lower = dialogs[0];
        kxDialog* upper = dialogs[1];
        // Names the failing row, as all cases run through the same expectations.
        const std::string label = std::string(c.lower) + " under " + c.upper;
        EXPECT_EQ(static_cast<int>(ProbeOf(root)->inputs.size()), c.rootInputs) << label;
        EXPECT_EQ(static_cast<int>(ProbeOf(lower)->inputs.size()), c.lowerInputs) << label;
        EXPECT_EQ(ProbeOf(root)->updates, c.rootUpdates) << label;
        EXPECT_EQ(ProbeOf(lower)->updates, c.lowerUpdates) << label;
        EXPECT_EQ(ProbeOf(upper)->updates, 1) << label;
        EXPECT_EQ(lower->Visibility, c.lowerVisibility) << label;
        EXPECT_EQ(lower->Active, c.lowerActive) << label;
        EXPECT_EQ(upper->Visibility, 1.0f) << label;
        EXPECT_EQ(upper->Active, 1) << label;
        EXPECT_EQ(static_cast<int>(ProbeOf(lower)->renders.size()), c.lowerRenders) << label;
        // Drawn bottom-up, the root at the menu's alpha.
        ASSERT_FALSE(drawOrder.empty()) << label;
        EXPECT_EQ(drawOrder.front(), ProbeOf(root)) << label;
        EXPECT_EQ(drawOrder.back(), ProbeOf(upper)) << label;
        EXPECT_EQ(ProbeOf(root)->renders.at(0).alpha, 1.0f) << label;
    }
}

// With a single stack entry there is nothing below to pass messages to, and the dialog has to cope
// with that.
TEST_F(DialogTest, ALoneDialogPassesNothingOnAndAUserValueFreezesIt) {
    kxDialog* dialog = Load<kxDialog>(R"(<kxDialog><Size x="100" y="100"/><WidgetProbe/></kxDialog>)");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->HoverActivation, 0);
    EXPECT_EQ(dialog->Visibility, 0.0f); // until its first update
    stack = {dialog};
    Frame();
    EXPECT_EQ(dialog->Active, 1);
    EXPECT_EQ(dialog->Visibility, 1.0f);
    EXPECT_EQ(ProbeOf(dialog)->updates, 1);
    EXPECT_EQ(ProbeOf(dialog)->renders.size(), 1u);
    // A UserValue other than 0 in the update switches the dialog off: it turns inactive and
    // invisible, and its children get neither update nor render. Both counts below therefore stay
    // at the 1 of the first frame.
    Frame(1);
    EXPECT_EQ(dialog->Active, 0);
    EXPECT_EQ(dialog->Visibility, 0.0f);
    EXPECT_EQ(ProbeOf(dialog)->updates, 1);
    EXPECT_EQ(ProbeOf(dialog)->renders.size(), 1u);
}

// The cursor at 500, 500 is outside the dialog in each frame. In frame 1 the input finds it still
// inactive and sends no Deactivate, then the update activates it. Frames 2 and 3 each deactivate
// on input and activate on update. That makes 3 activations and 2 deactivations, with the dialog
// active at the end because the update comes last.
TEST_F(DialogTest, AnUncoveredDialogWithTheCursorOutsideIsDeactivatedByInputAndActivatedByUpdate) {
    RecordingFunc& on = Function(u"On");
    RecordingFunc& off = Function(u"Off");
    kxDialog* dialog = Load<kxDialog>(R"(<kxDialog><Size x="100" y="100"/><Activate Func="On"/>
        <Deactivate Func="Off"/></kxDialog>)");
    ASSERT_NE(dialog, nullptr);
    stack = {dialog};
    for (int frame = 0; frame < 3; ++frame) {
        Frame(0, 500, 500);
    }
    EXPECT_EQ(dialog->Active, 1);
    EXPECT_EQ(on.Of(kxMenuActivateName).size(), 3u);
    EXPECT_EQ(off.Of(kxMenuDeactivateName).size(), 2u);
}

// The switch message works in both directions: the dialog takes its starting Visibility and its
// FadeSpeed from it, and an Overlapping dialog raises ReplaceCount for the sender to read.
TEST_F(DialogTest, AMenuSwitchSetsTheVisibilityOfAnInactiveDialogAndCountsOverlapping) {
    kxDialog* dialog = Load<kxDialog>(R"(<kxDialog><Overlapping/><Fullscreen/><NoAudioOverlap/></kxDialog>)");
    ASSERT_NE(dialog, nullptr);
    kxMenuSwitchMessage message;
    message.FadeStart = 0.5f;
    message.FadeSpeed = 3.0f;
    dialog->HandleMessage(kxMenuSwitchMessageName.id, &message, sizeof(message), 0);
    EXPECT_EQ(dialog->Visibility, 0.5f);
    EXPECT_EQ(dialog->FadeSpeed, 3.0f);
    EXPECT_EQ(message.ReplaceCount, 1u);
    EXPECT_EQ(dialog->Fullscreen, 1);
    EXPECT_EQ(dialog->AudioOverlap, 0.0f);
}

} // namespace
