/*
 * Builds the editor's Checkpoint and Finish nodes and lets the user edit them in modal dialogs.
 * Each constructor binds the node's link lists and sets its first caption. Settings copies the
 * node's fields into a dialog object, runs it, and copies them back only on OK, then renews the
 * caption. A checkpoint also takes its position and rotation from a placement message.
 */
#include "editor/nodes/Race.h"

#include "core/Format.h"
#include "editor/EditorResources.h"
#include "editor/nodes/NodeKit.h"
#include "game/GameMLP.h"
#include "platform/mfc/Dialog.h"

using namespace mfc;

const EditClassInfo kxEditCheckpointClass("kxEditCheckpoint", "kxCheckpoint");
const EditClassInfo kxEditFinishClass("kxEditFinish", "kxFinish");

void RegisterRaceNodeTools() {
    SetNodeTool<kxEditCheckpoint>(59);
    SetNodeTool<kxEditFinish>(60);
}

namespace {

// Holds working copies of the node's fields, so cancelling leaves the node untouched.
class CheckpointDialog : public CDialog {
public:
    CheckpointDialog() : CDialog(IDD_CHECKPOINT) {}
    void DoDataExchange(CDataExchange* dx) override {
        DDX_Text(dx, IDC_CHECKPOINT_MESH, mesh);
        DDX_Text(dx, IDC_CHECKPOINT_SOUND, sound);
        DDX_Text(dx, IDC_CHECKPOINT_HUD, hud);
        DDX_Text(dx, IDC_CHECKPOINT_VISUAL, visual);
        DDX_Check(dx, IDC_CHECKPOINT_ALWAYS, always);
        DDX_Text(dx, IDC_CHECKPOINT_SIZE, size);
    }
    std::u16string mesh;
    std::u16string sound;
    std::u16string hud;
    std::u16string visual;
    int always = 0;
    float size = 0.0f;
};

class FinishDialog : public CDialog {
public:
    FinishDialog() : CDialog(IDD_FINISH) {}
    void DoDataExchange(CDataExchange* dx) override {
        DDX_Text(dx, IDC_FINISH_LAPS, laps);
        DDX_Text(dx, IDC_FINISH_DIRECTION, direction);
        DDX_Text(dx, IDC_FINISH_LOOK_AHEAD, lookAhead);
    }
    UINT laps = 0;
    UINT direction = 0;
    float lookAhead = 0.0f;
};

} // namespace

// ---- Checkpoint

kxEditCheckpoint::kxEditCheckpoint() {
    SetUpCommandNode(*this, u"Checkpoint", 1, true);
    BindLinkVector(&alternateTargets, LINK_ALTERNATE);
}

// Ties the message's id to OnSendOrientation; without this entry the placement would not reach
// that method through the table.
void kxEditCheckpoint::AddOwnHandlers(Table& table) {
    table.Add(kxTriggerSendOrientationName.id,
              SizedHandler<kxEditCheckpoint, kxTriggerSendOrientation, &kxEditCheckpoint::OnSendOrientation>);
}

void kxEditCheckpoint::UpdateCaption() {
    captionLines.SetAt(0, Format("AlwaysRender = %s", FormatBool(AlwaysRender != 0)));
    SetCommandColours(*this);
}

void kxEditCheckpoint::OnSendOrientation(kxTriggerSendOrientation& placement) {
    position = placement.position;
    rotation = placement.rotation;
}

bool kxEditCheckpoint::Settings(CWnd*) {
    RegisterEditorResources();
    CheckpointDialog dialog;
    dialog.mesh = modelName;
    dialog.sound = soundName;
    dialog.hud = hudTextureName;
    dialog.visual = visualTextureName;
    // The box knows only 0 and 1. StoreFlag below writes only if the tick has changed, so an
    // AlwaysRender of 5 survives an OK with the box still ticked.
    dialog.always = CheckOf(AlwaysRender);
    dialog.size = radius;
    if (dialog.DoModal() != IDOK) {
        return false;
    }
    modelName = dialog.mesh;
    soundName = dialog.sound;
    hudTextureName = dialog.hud;
    visualTextureName = dialog.visual;
    StoreFlag(dialog.always, AlwaysRender);
    radius = dialog.size;
    UpdateCaption();
    return true;
}

// ---- Finish

kxEditFinish::kxEditFinish() {
    SetUpCommandNode(*this, u"Finish", 2, true);
    // Each list gets its own link kind; the Normal kind is already taken by the trigger's targets
    // in the setup call.
    BindLinkVector(&racerLinks, LINK_TARGET);
    BindLinkVector(&lapLinks, LINK_SUBJECT);
    BindLinkVector(&alternateTargets, LINK_ALTERNATE);
}

void kxEditFinish::UpdateCaption() {
    SetCommandColours(*this);
}

bool kxEditFinish::Settings(CWnd*) {
    RegisterEditorResources();
    FinishDialog dialog;
    dialog.laps = LapCount;
    dialog.direction = trackDirection;
    dialog.lookAhead = aiLookAheadTime;
    // Anything but OK returns false before the first assignment, so the caller can tell that
    // nothing changed.
    if (dialog.DoModal() != IDOK) {
        return false;
    }
    LapCount = dialog.laps;
    trackDirection = dialog.direction;
    aiLookAheadTime = dialog.lookAhead;
    UpdateCaption();
    return true;
}
