/*
 * Implements seven editor nodes, most of them with a settings dialog. Constructors bind each kind
 * of link to the list or field that receives it, and UpdateCaption turns the stored fields into
 * the text and colours on the node. Settings registers the editor resources, fills a dialog from
 * the fields, and after OK stores the values and refreshes the caption; on any other result it
 * returns false with the fields unchanged. Where showing a value loses detail, as with colours and
 * operators, the shown form is remembered so that an unedited value is not rewritten.
 */
#include "editor/nodes/Screen.h"

#include "core/Format.h"
#include "editor/EditorResources.h"
#include "editor/nodes/Timing.h"

using namespace mfc;

const EditClassInfo kxEditScreenImageClass("kxEditScreenImage", "kxScreenImage");
const EditClassInfo kxEditTriggerTargetClass("kxEditTriggerTarget", "kxTriggerTarget");
const EditClassInfo kxEditScriptCleanClass("kxEditScriptClean", "kxScriptClean");
const EditClassInfo kxEditTimeScalarClass("kxEditTimeScalar", "kxTimeScalar");
const EditClassInfo kxEditCompareTriggerClass("kxEditCompareTrigger", "kxCompareTrigger");
const EditClassInfo kxEditEntityKilledEventClass("kxEditEntityKilledEvent", "kxEntityKilledEvent");
const EditClassInfo kxEditScriptParameterClass("kxEditScriptParameter", "kxScriptParameter");

// Several codes share one text: 0 and 7 both read "==". The text therefore can't be turned back
// into the original code, which is why Settings parses it just when it has changed.
WString CompareOpName(std::uint32_t code) {
    return code == kxCompareTrigger::OP_NOT_EQUAL ? u"!=" : u"==";
}

namespace {

class ScreenImageDialog : public CDialog {
public:
    ScreenImageDialog(CWnd* parent) : CDialog(IDD_SCREEN_IMAGE, parent) {}
    void DoDataExchange(CDataExchange* dx) override {
        DDX_Text(dx, IDC_IMAGE_FADE_IN, fadeIn);
        DDX_Text(dx, IDC_IMAGE_WAIT, wait);
        DDX_Text(dx, IDC_IMAGE_FADE_OUT, fadeOut);
        // The order must match the components of Color, since Settings copies by index: red is 0,
        // green 1, blue 2 and alpha 3.
        const int ids[4] = {IDC_IMAGE_RED, IDC_IMAGE_GREEN, IDC_IMAGE_BLUE, IDC_IMAGE_ALPHA};
        for (int i = 0; i < 4; ++i) {
            DDX_Text(dx, ids[i], colour[i]);
        }
        DDX_Text(dx, IDC_IMAGE_FILE, image);
        DDX_Text(dx, IDC_IMAGE_SHADER, shader);
        DDX_Check(dx, IDC_IMAGE_LINK_FX, linkFx);
    }
    float fadeIn = 0.0f, wait = 0.0f, fadeOut = 0.0f;
    float colour[4] = {};
    std::u16string image, shader;
    int linkFx = 0;
};

class ScriptCleanDialog : public CDialog {
public:
    ScriptCleanDialog(CWnd* parent) : CDialog(IDD_SCRIPT_CLEAN, parent) {}
    void DoDataExchange(CDataExchange* dx) override { DDX_Check(dx, IDC_CLEAN_WORLD, cleanWorld); }
    int cleanWorld = 0;
};

class TimeScalarDialog : public CDialog {
public:
    TimeScalarDialog(CWnd* parent) : CDialog(IDD_TIME_SCALAR, parent) {}
    void DoDataExchange(CDataExchange* dx) override {
        DDX_Text(dx, IDC_SCALAR, scalar);
        DDX_Text(dx, IDC_SCALAR_FADE_IN, fadeIn);
        DDX_Text(dx, IDC_SCALAR_WAIT, wait);
        DDX_Text(dx, IDC_SCALAR_FADE_OUT, fadeOut);
    }
    float scalar = 0.0f, fadeIn = 0.0f, wait = 0.0f, fadeOut = 0.0f;
};

class CompareTriggerDialog : public CDialog {
public:
    CompareTriggerDialog(CWnd* parent) : CDialog(IDD_COMPARE_TRIGGER, parent) {}
    void DoDataExchange(CDataExchange* dx) override { DDX_Text(dx, IDC_MODE, mode); }
    std::u16string mode;
};

class EntityKilledDialog : public CDialog {
public:
    EntityKilledDialog(CWnd* parent) : CDialog(IDD_ENTITY_KILLED, parent) {}
    void DoDataExchange(CDataExchange* dx) override {
        DDX_Check(dx, IDC_REFER_KILLER, referKiller);
        DDX_Check(dx, IDC_CHECK_ALL_ENTITIES, checkAll);
    }
    int referKiller = 0, checkAll = 0;
};

class ScriptParameterDialog : public CDialog {
public:
    ScriptParameterDialog(CWnd* parent) : CDialog(IDD_SCRIPT_PARAMETER, parent) {}
    void DoDataExchange(CDataExchange* dx) override { DDX_Text(dx, IDC_PARAMETER, parameter); }
    std::u16string parameter;
};

} // namespace

// ---- Screen Image

kxEditScreenImage::kxEditScreenImage() {
    BuildNode(*this, u"Screen Image", 2);
    BindLinkVector(&targets, LINK_NORMAL);
}

// Fade times, colour and shader don't appear on the node, so a change to them alone leaves the
// caption text the same.
void kxEditScreenImage::UpdateCaption() {
    captionLines.SetAt(0, Format("Image: %s", Image));
    captionLines.SetAt(1, Format("Wait: %.2f", Wait));
    SetCommandColours(*this);
}

bool kxEditScreenImage::Settings(CWnd* parent) {
    RegisterEditorResources();
    ScreenImageDialog d(parent);
    d.fadeIn = FadeIn;
    d.wait = Wait;
    d.fadeOut = FadeOut;
    // Holds the scaled components as given to the dialog. Multiplying by 255 and dividing again
    // may not return the same float, so the test after OK compares with these and not with Color.
    float shown[4];
    for (int i = 0; i < 4; ++i) {
        shown[i] = Color[i] * 255.0f;
        d.colour[i] = shown[i];
    }
    d.image = Image;
    d.shader = Shader;
    d.linkFx = CheckOf(LinkFXVolume);
    if (d.DoModal() != IDOK) {
        return false;
    }
    FadeIn = d.fadeIn;
    Wait = d.wait;
    FadeOut = d.fadeOut;
    for (int i = 0; i < 4; ++i) {
        // Shown and read back unchanged: the stored value stays, bit for bit.
        if (d.colour[i] != shown[i]) {
            // Back to the stored scale, one component at a time. A component of 0.5 shows as
            // 127.5; typing 51 over it stores 0.2, while the other three keep their values.
            Color[i] = d.colour[i] / 255.0f;
        }
    }
    Image = d.image;
    Shader = d.shader;
    StoreFlag(d.linkFx, LinkFXVolume);
    UpdateCaption();
    return true;
}

// ---- Create Trigger Target

kxEditTriggerTarget::kxEditTriggerTarget() {
    BuildNode(*this, u"Create Trigger Target", 1);
    BindLinkVector(&targets, LINK_NORMAL);
    // Attach is a single field and not a list, so it has room for one link; HasLinkKind stops
    // offering the Subject kind once it is filled.
    BindLinkField(&Attach, LINK_SUBJECT);
}

// Pairs the orientation message's id with OnPlace. The payload type named here must be the one
// sent under that id, because OnPlace reads the position and rotation straight out of it.
void kxEditTriggerTarget::AddOwnHandlers(Table& table) {
    table.Add(kxTriggerSendOrientationName.id,
              SizedHandler<kxEditTriggerTarget, kxTriggerSendOrientation, &kxEditTriggerTarget::OnPlace>);
}

void kxEditTriggerTarget::UpdateCaption() {
    captionLines.SetAt(0, u"");
    SetCommandColours(*this);
}

// Normal links are accepted at any time, Target and Alternate links not at all. Once Attach is
// filled, Subject is refused until the field is 0 again.
bool kxEditTriggerTarget::HasLinkKind(std::uint32_t kind) const {
    if (kind == LINK_SUBJECT) {
        return Attach == 0;
    }
    return kind == LINK_NORMAL;
}

// Overwrites the stored placement with the one from the message. The caption shows neither value,
// so it needs no refresh.
void kxEditTriggerTarget::OnPlace(kxTriggerSendOrientation& placement) {
    Position = placement.position;
    Rotation = placement.rotation;
}

// ---- Script Clean

kxEditScriptClean::kxEditScriptClean() {
    BuildNode(*this, u"Script Clean", 1, true);
    BindLinkVector(&targets, LINK_NORMAL);
}

void kxEditScriptClean::UpdateCaption() {
    // Any nonzero value counts as true, not just 1.
    captionLines.SetAt(0, Format("CleanWorld = %s", FormatBool(CleanWorld != 0)));
    SetCommandColours(*this);
}

bool kxEditScriptClean::Settings(CWnd* parent) {
    RegisterEditorResources();
    ScriptCleanDialog d(parent);
    d.cleanWorld = CheckOf(CleanWorld);
    if (d.DoModal() != IDOK) {
        return false;
    }
    StoreFlag(d.cleanWorld, CleanWorld);
    UpdateCaption();
    return true;
}

// ---- Time Scalar

kxEditTimeScalar::kxEditTimeScalar() {
    BuildNode(*this, u"Time Scalar", 2, true);
    BindLinkVector(&targets, LINK_NORMAL);
}

// The two decimals affect the caption alone: a Scalar of 0.333 reads "0.33" while the field keeps
// its full value. The fade times aren't shown.
void kxEditTimeScalar::UpdateCaption() {
    captionLines.SetAt(0, Format("Scalar = %.2f", Scalar));
    captionLines.SetAt(1, Format("Wait = %.2f", Wait));
    SetCommandColours(*this);
}

bool kxEditTimeScalar::Settings(CWnd* parent) {
    RegisterEditorResources();
    TimeScalarDialog d(parent);
    d.scalar = Scalar;
    d.fadeIn = FadeIn;
    d.wait = Wait;
    d.fadeOut = FadeOut;
    if (d.DoModal() != IDOK) {
        return false;
    }
    // The four values are stored together after OK, as typed, with no range check or conversion on
    // the way.
    Scalar = d.scalar;
    FadeIn = d.fadeIn;
    Wait = d.wait;
    FadeOut = d.fadeOut;
    UpdateCaption();
    return true;
}

// ---- Compare Trigger

kxEditCompareTrigger::kxEditCompareTrigger() {
    BuildNode(*this, u"Compare Trigger", 3);
    BindLinkVector(&targets, LINK_NORMAL);
    BindLinkVector(&firstLinks, LINK_SUBJECT);
    BindLinkVector(&secondLinks, LINK_TARGET);
    BindLinkVector(&falseTargets, LINK_ALTERNATE);
}

// The match is exact: "!=" with a space before it, or an empty text, gives OP_EQUAL.
std::uint32_t kxEditCompareTrigger::ParseOperator(const WString& text) {
    return text == u"!=" ? kxCompareTrigger::OP_NOT_EQUAL : kxCompareTrigger::OP_EQUAL;
}

void kxEditCompareTrigger::UpdateCaption() {
    captionLines.SetAt(0, Format("Operation: %s", CompareOpName(op)));
    // The unused lines are blanked, so no earlier text can remain in them.
    captionLines.SetAt(1, u"");
    captionLines.SetAt(2, u"");
    // The one node in this file with trigger colours; the other six use the command colours.
    SetTriggerColours(*this);
}

bool kxEditCompareTrigger::Settings(CWnd* parent) {
    RegisterEditorResources();
    CompareTriggerDialog d(parent);
    // The text before editing, kept because d.mode may change while the dialog runs.
    const WString shown = CompareOpName(op);
    d.mode = shown;
    if (d.DoModal() != IDOK) {
        return false;
    }
    // An untouched mode keeps its code, even one that shows as another operator.
    if (d.mode != shown) {
        // With a stored code of 7 the dialog shows "==". OK without an edit skips this line and
        // keeps 7; changing the text to "!=" stores OP_NOT_EQUAL.
        op = ParseOperator(d.mode);
    }
    UpdateCaption();
    return true;
}

// ---- Entity Killed Event

kxEditEntityKilledEvent::kxEditEntityKilledEvent() {
    BuildNode(*this, u"Entity Killed Event", 1);
    BindLinkVector(&targets, LINK_NORMAL);
}

// CheckAllEntities has no place in the caption, so its state can be seen just in the dialog.
void kxEditEntityKilledEvent::UpdateCaption() {
    captionLines.SetAt(0, Format("Refer killer = %s", FormatBool(ReferKiller != 0)));
    SetCommandColours(*this);
}

bool kxEditEntityKilledEvent::Settings(CWnd* parent) {
    RegisterEditorResources();
    EntityKilledDialog d(parent);
    d.referKiller = CheckOf(ReferKiller);
    d.checkAll = CheckOf(CheckAllEntities);
    if (d.DoModal() != IDOK) {
        return false;
    }
    StoreFlag(d.referKiller, ReferKiller);
    StoreFlag(d.checkAll, CheckAllEntities);
    UpdateCaption();
    return true;
}

// ---- Script Parameter

kxEditScriptParameter::kxEditScriptParameter() {
    BuildNode(*this, u"Script Parameter", 1);
    BindLinkVector(&targets, LINK_NORMAL);
}

// Name serves as both the parameter edited in Settings and the caption, and is shown without a
// label.
void kxEditScriptParameter::UpdateCaption() {
    captionLines.SetAt(0, Name);
    SetCommandColours(*this);
}

bool kxEditScriptParameter::Settings(CWnd* parent) {
    RegisterEditorResources();
    ScriptParameterDialog d(parent);
    d.parameter = Name;
    if (d.DoModal() != IDOK) {
        return false;
    }
    Name = d.parameter;
    UpdateCaption();
    return true;
}

// Slot numbers are shared with the other node files: 38 is the script link and 49 the traffic
// spawner, for example. A new type needs a slot that none of them fills.
void RegisterScreenTools() {
    SetNodeTool<kxEditEntityKilledEvent>(28);
    SetNodeTool<kxEditScreenImage>(31);
    SetNodeTool<kxEditTriggerTarget>(32);
    SetNodeTool<kxEditTimeScalar>(35);
    SetNodeTool<kxEditScriptClean>(37);
    SetNodeTool<kxEditCompareTrigger>(48);
    SetNodeTool<kxEditScriptParameter>(54);
}
