// The timing and logic node types' properties dialogs, driven as a user does.

#include "editor/nodes/Timing.h"

#include "editor/EditorResources.h"
#include "platform/mfc/Testing.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

using namespace mfc;
namespace ui = mfc::scripted;

// One scripted run of a properties dialog. make builds the node, before may change it while no
// dialog is open, steps drive the dialog, and boxAnswers answer the message boxes raised on the
// way. Settings must then return result and the caption must consist of exactly these lines, after
// which check looks at the node's fields.
struct TimingDialogCase {
    const char* name;
    // Returns a bare new pointer; the loop below takes ownership of it in a unique_ptr.
    std::function<EditNode*()> make;
    // May be nullptr, which makes an empty std::function; the loop tests for that, because calling
    // an empty one throws. The same holds for check.
    std::function<void(EditNode&)> before;
    std::vector<ui::Step> steps;
    // A rejected entry raises a box and leaves the dialog open, so such cases answer the box with
    // IDOK here and then end their steps with IDCANCEL, giving a false result.
    std::vector<int> boxAnswers;
    bool result;
    std::vector<const char16_t*> lines;
    std::function<void(EditNode&)> check;
};

// The cast is unchecked: T must be the type that the same row's make creates.
template <typename T>
T& As(EditNode& node) {
    return static_cast<T&>(node);
}

// Besides plain edits, the rows pin down the odd input. A mode text outside the known ones, such
// as "=<" or an empty one, ends up as "==", stored as 0. A stored mode of 9 is captioned "==" yet
// must still be 9 after OK, so the shown text may not be written back over a field the user left
// alone.
TEST(TimingNodes, Dialogs) {
    const std::vector<TimingDialogCase> cases = {
        {"time typed",
         [] { return new kxEditTimeTrigger; },
         nullptr,
         {ui::SetText(IDC_TIME, u"2.5"), ui::Click(IDOK)},
         {},
         true,
         {u"Time: 2.50"},
         [](EditNode& n) { EXPECT_EQ(As<kxEditTimeTrigger>(n).Time, 2.5f); }},
        {"time not a number keeps the old delay",
         [] { return new kxEditTimeTrigger; },
         [](EditNode& n) { As<kxEditTimeTrigger>(n).Time = 1.25f; },
         {ui::SetText(IDC_TIME, u"x"), ui::Click(IDOK), ui::Click(IDCANCEL)},
         {IDOK},
         false,
         {u"Time: 0.00"},
         [](EditNode& n) {
             // The caption expected above stays at 0.00 although before set 1.25: assigning the
             // field does not rebuild the caption, and neither does a cancelled dialog.
             EXPECT_EQ(As<kxEditTimeTrigger>(n).Time, 1.25f);
             // Guards the [0] below. A failing ASSERT returns from this lambda only, so the loop
             // goes on with the next row.
             ASSERT_FALSE(ui::MessageBoxLog().empty());
             EXPECT_EQ(ui::MessageBoxLog()[0].text, u"Please enter a number.");
         }},
        {"untouched time keeps every bit",
         [] { return new kxEditTimeTrigger; },
         [](EditNode& n) { As<kxEditTimeTrigger>(n).Time = 0.1f + 0.2f; },
         {ui::Click(IDOK)},
         {},
         true,
         {u"Time: 0.30"},
         [](EditNode& n) { EXPECT_EQ(As<kxEditTimeTrigger>(n).Time, 0.1f + 0.2f); }},
        {"count mode <=",
         [] { return new kxEditCountTrigger; },
         nullptr,
         {ui::SetText(IDC_MODE, u"<="), ui::Click(IDOK)},
         {},
         true,
         {u"Operation: <=", u"Initial Count: 0", u"Max Count: 0"},
         [](EditNode& n) { EXPECT_EQ(As<kxEditCountTrigger>(n).Mode, 4u); }},
        {"count mode reversed is ==",
         [] { return new kxEditCountTrigger; },
         nullptr,
         {ui::SetText(IDC_MODE, u"=<"), ui::Click(IDOK)},
         {},
         true,
         {u"Operation: ==", u"Initial Count: 0", u"Max Count: 0"},
         [](EditNode& n) { EXPECT_EQ(As<kxEditCountTrigger>(n).Mode, 0u); }},
        {"count mode empty is ==",
         [] { return new kxEditCountTrigger; },
         nullptr,
         {ui::SetText(IDC_MODE, u""), ui::Click(IDOK)},
         {},
         true,
         {u"Operation: ==", u"Initial Count: 0", u"Max Count: 0"},
         nullptr},
        {"count numbers",
         [] { return new kxEditCountTrigger; },
         nullptr,
         {ui::SetText(IDC_INITIAL_COUNT, u"3"), ui::SetText(IDC_MAX_COUNT, u"10"), ui::Click(IDOK)},
         {},
         true,
         {u"Operation: <", u"Initial Count: 3", u"Max Count: 10"},
         nullptr},
        {"untouched count keeps an unknown mode",
         [] { return new kxEditCountTrigger; },
         [](EditNode& n) { As<kxEditCountTrigger>(n).Mode = 9; },
         {ui::Click(IDOK)},
         {},
         true,
         {u"Operation: ==", u"Initial Count: 0", u"Max Count: 0"},
         [](EditNode& n) { EXPECT_EQ(As<kxEditCountTrigger>(n).Mode, 9u); }},
        {"count cancelled",
         [] { return new kxEditCountTrigger; },
         nullptr,
         {ui::SetText(IDC_MAX_COUNT, u"10"), ui::Click(IDCANCEL)},
         {},
         false,
         {u"Operation: <", u"Initial Count: 0", u"Max Count: 0"},
         [](EditNode& n) { EXPECT_EQ(As<kxEditCountTrigger>(n).MaxCount, 0); }},
        {"random count 0",
         [] { return new kxEditRandomTrigger; },
         nullptr,
         {ui::SetText(IDC_PICK_COUNT, u"0"), ui::Click(IDOK)},
         {},
         true,
         {u"Count = 0"},
         [](EditNode& n) { EXPECT_EQ(As<kxEditRandomTrigger>(n).PickCount, 0); }},
        {"random not an integer",
         [] { return new kxEditRandomTrigger; },
         nullptr,
         {ui::SetText(IDC_PICK_COUNT, u"1.5"), ui::Click(IDOK), ui::Click(IDCANCEL)},
         {IDOK},
         false,
         {u"Count = 1"},
         [](EditNode&) {
             // The same guard as in the time case: without a logged box, index 0 would be out of
             // range.
             ASSERT_FALSE(ui::MessageBoxLog().empty());
             EXPECT_EQ(ui::MessageBoxLog()[0].text, u"Please enter an integer.");
         }},
    };
    for (const TimingDialogCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Answers and logged boxes are shared between cases; leftovers of one row would otherwise
        // answer or be counted in the next.
        ui::DropPendingAnswers();
        ui::ClearMessageBoxLog();
        std::unique_ptr<EditNode> node(c.make());
        if (c.before) {
            c.before(*node);
        }
        // Answers and steps must be queued ahead of Settings, which runs the dialog and returns
        // only once it has closed.
        ui::AnswerMessageBoxes(c.boxAnswers);
        ui::ScriptModal(c.steps);
        EXPECT_EQ(node->Settings(nullptr), c.result);
        // Stops the whole test on a mismatch, since the loop below indexes both lists up to the
        // expected size.
        ASSERT_EQ(node->captionLines.count, c.lines.size());
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            EXPECT_EQ(node->captionLines.data[i], c.lines[i]);
        }
        if (c.check) {
            c.check(*node);
        }
    }
    // Counted over the whole table: a dialog that opened without a script to drive it shows up
    // here.
    EXPECT_EQ(ui::UnscriptedModalLoops(), 0);
}

// These types have no dialog: Settings must return false and raise exactly one box, which the
// queued IDOK closes.
TEST(TimingNodes, SettinglessTypes) {
    const std::vector<std::function<EditNode*()>> makers = {
        [] { return new kxEditDelayTrigger; },   [] { return new kxEditDummyTrigger; },
        [] { return new kxEditResetTrigger; },   [] { return new kxEditEnableTrigger; },
        [] { return new kxEditDisableTrigger; },
    };
    for (const auto& make : makers) {
        ui::DropPendingAnswers();
        ui::ClearMessageBoxLog();
        std::unique_ptr<EditNode> node(make());
        ui::AnswerMessageBoxes({IDOK});
        EXPECT_FALSE(node->Settings(nullptr));
        // Checks the exact count, so a second box fails too, and makes index 0 valid for the next
        // line.
        ASSERT_EQ(ui::MessageBoxLog().size(), 1u);
        EXPECT_EQ(ui::MessageBoxLog()[0].text, u"No settings available for this object.");
    }
}

} // namespace
