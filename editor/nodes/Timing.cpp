/*
 * Implements the timing and logic nodes, and holds the colour helpers and the seconds dialog that
 * other node files use too. Time, Count and Random have settings: values go into a dialog, come
 * back after OK, and UpdateCaption then redraws the text from them. The other five nodes are
 * complete once their constructor has run, as their captions carry no values. A dialog that
 * doesn't end with OK leaves the fields untouched.
 */
#include "editor/nodes/Timing.h"

#include "core/Format.h"
#include "editor/EditorResources.h"
#include "editor/nodes/NodeKit.h"
#include "platform/mfc/Dialog.h"

using namespace mfc;

const EditClassInfo kxEditTimeTriggerClass("kxEditTimeTrigger", "kxTimeTrigger");
const EditClassInfo kxEditCountTriggerClass("kxEditCountTrigger", "kxCountTrigger");
const EditClassInfo kxEditRandomTriggerClass("kxEditRandomTrigger", "kxRandomTrigger");
const EditClassInfo kxEditDelayTriggerClass("kxEditDelayTrigger", "kxDelayTrigger");
const EditClassInfo kxEditDummyTriggerClass("kxEditDummyTrigger", "kxDummyTrigger");
const EditClassInfo kxEditResetTriggerClass("kxEditResetTrigger", "kxResetTrigger");
const EditClassInfo kxEditEnableTriggerClass("kxEditEnableTrigger", "kxEnableTrigger");
const EditClassInfo kxEditDisableTriggerClass("kxEditDisableTrigger", "kxDisableTrigger");

// Orange marks a trigger. Nodes of other files call this as well, so a change here recolours those
// too.
void SetTriggerColours(GraphNode& node) {
    node.SetBrush(RGB(255, 155, 0));
    node.SetBrush2(RGB(255, 155, 155));
}

// Blue marks a command, which keeps it apart from the orange triggers on the graph.
void SetCommandColours(GraphNode& node) {
    node.SetBrush(RGB(0, 155, 255));
    node.SetBrush2(RGB(155, 155, 255));
}

namespace {

class TimeTriggerDialog : public CDialog {
public:
    // The template is a parameter because two of them share this class, the time trigger's and the
    // script sync's. Each must have an IDC_TIME control.
    explicit TimeTriggerDialog(unsigned templateId) : CDialog(templateId) {}
    void DoDataExchange(CDataExchange* dx) override { DDX_Text(dx, IDC_TIME, time); }
    float time = 0.0f;
};

class CountTriggerDialog : public CDialog {
public:
    CountTriggerDialog() : CDialog(IDD_COUNT_TRIGGER) {}
    void DoDataExchange(CDataExchange* dx) override {
        DDX_Text(dx, IDC_MODE, mode);
        DDX_Text(dx, IDC_INITIAL_COUNT, initialCount);
        DDX_Text(dx, IDC_MAX_COUNT, maxCount);
    }
    std::u16string mode;
    int initialCount = 0;
    int maxCount = 0;
};

class RandomTriggerDialog : public CDialog {
public:
    RandomTriggerDialog() : CDialog(IDD_RANDOM_TRIGGER) {}
    void DoDataExchange(CDataExchange* dx) override { DDX_Text(dx, IDC_PICK_COUNT, count); }
    int count = 0;
};

} // namespace

kxEditTimeTrigger::kxEditTimeTrigger() {
    BuildTriggerNode(*this, u"Time Trigger", 1, false);
}

void kxEditTimeTrigger::UpdateCaption() {
    captionLines.SetAt(0, Format("Time: %.2f", Time));
    SetTriggerColours(*this);
}

// Edits a copy, so the caller's value changes just after OK. The caller refreshes its own caption,
// since this function knows no node.
bool EditSeconds(unsigned templateId, float& seconds) {
    RegisterEditorResources();
    TimeTriggerDialog dialog(templateId);
    dialog.time = seconds;
    if (dialog.DoModal() != IDOK) {
        return false;
    }
    seconds = dialog.time;
    return true;
}

bool kxEditTimeTrigger::Settings(CWnd*) {
    if (!EditSeconds(IDD_TIME_TRIGGER, Time)) {
        return false;
    }
    UpdateCaption();
    return true;
}

kxEditCountTrigger::kxEditCountTrigger() {
    BuildTriggerNode(*this, u"Count Trigger", 3, false);
}

void kxEditCountTrigger::UpdateCaption() {
    captionLines.SetAt(0, Format("Operation: %s", CountCompareOpText(Mode)));
    captionLines.SetAt(1, Format("Initial Count: %d", InitialCount));
    captionLines.SetAt(2, Format("Max Count: %d", MaxCount));
    SetTriggerColours(*this);
}

bool kxEditCountTrigger::Settings(CWnd*) {
    RegisterEditorResources();
    CountTriggerDialog dialog;
    // The text as first shown, for the test after OK. The mode is a code in the node but a text in
    // the dialog.
    const WString shown = CountCompareOpText(Mode);
    dialog.mode = shown;
    dialog.initialCount = InitialCount;
    dialog.maxCount = MaxCount;
    if (dialog.DoModal() != IDOK) {
        return false;
    }
    // An untouched mode keeps its code, even one that shows as another operator.
    if (dialog.mode != shown) {
        // Reached just when the text was edited. Parsing an unedited text could replace a code
        // that shares its text with another one.
        Mode = CountCompareOpCode(dialog.mode);
    }
    InitialCount = dialog.initialCount;
    MaxCount = dialog.maxCount;
    UpdateCaption();
    return true;
}

kxEditRandomTrigger::kxEditRandomTrigger() {
    BuildTriggerNode(*this, u"Random Trigger", 1, false);
}

void kxEditRandomTrigger::UpdateCaption() {
    // PickCount is printed as stored; the dialog edits the same number with no conversion.
    captionLines.SetAt(0, Format("Count = %d", PickCount));
    SetTriggerColours(*this);
}

bool kxEditRandomTrigger::Settings(CWnd*) {
    RegisterEditorResources();
    RandomTriggerDialog dialog;
    dialog.count = PickCount;
    if (dialog.DoModal() != IDOK) {
        return false;
    }
    PickCount = dialog.count;
    UpdateCaption();
    return true;
}

// Has no settings of its own, and its caption refresh sets colours alone.
kxEditDelayTrigger::kxEditDelayTrigger() {
    BuildTriggerNode(*this, u"Delay Trigger", 1, false);
}

kxEditDummyTrigger::kxEditDummyTrigger() {
    BuildTriggerNode(*this, u"Dummy Trigger", 1, false);
}

// Passes true where the five trigger nodes above pass false. Enable and Disable below do the same,
// and all three have command colours and an empty AfterLoad, so treat them as a group when
// changing one.
kxEditResetTrigger::kxEditResetTrigger() {
    BuildTriggerNode(*this, u"Reset Trigger", 1, true);
}

kxEditEnableTrigger::kxEditEnableTrigger() {
    BuildTriggerNode(*this, u"Enable Trigger", 1, true);
}

kxEditDisableTrigger::kxEditDisableTrigger() {
    BuildTriggerNode(*this, u"Disable Trigger", 1, true);
}
