/*
 * Defines the nodes that act on characters, cars, entities and models, together with their small
 * dialogs and their palette tools. Each constructor sets up a title and a number of caption lines,
 * and some also bind link kinds to the trigger's members. Settings shows a dialog loaded from the
 * trigger, stores the result on OK and then refreshes the caption, while the two character nodes
 * merely ask for confirmation. The damage type names are one shared list, filled by the Hurt
 * Entity constructor and read by its dialog.
 */
#include "editor/nodes/Entities.h"

#include "core/Format.h"
#include "editor/EditorResources.h"
#include "editor/Palette.h"
#include "editor/PaletteTool.h"
#include "game/GameMLP.h"
#include "platform/mfc/Dialog.h"
#include "triggers/VolumeTrigger.h"

using namespace mfc;

const EditClassInfo kxEditCreateCharacterAIClass("kxEditCreateCharacterAI", "kxCreateCharacterAI");
const EditClassInfo kxEditModCharacterClass("kxEditModCharacter", "kxModifyCharacter");
const EditClassInfo kxEditDestroyAIDriverClass("kxEditDestroyAIDriver", "kxDestroyAIDriver");
const EditClassInfo kxEditDestroyEntityClass("kxEditDestroyEntity", "kxDestroyEntity");
const EditClassInfo kxEditHurtEntityClass("kxEditHurtEntity", "kxHurtEntity");
const EditClassInfo kxEditNearEventClass("kxEditNearEvent", "kxNearEvent");
const EditClassInfo kxEditPlayerCarTriggerClass("kxEditPlayerCarTrigger", "kxPlayerCarTrigger");
const EditClassInfo kxEditShowModelClass("kxEditShowModel", "kxShowModel");

// Created on the first call, so it can be used however early a node is constructed. It stays empty
// until a Hurt Entity node fills it.
LabelList& DamageTypeLabels() {
    static LabelList labels;
    return labels;
}

// Each tool takes its name from the palette entry it is then set on, so the two numbers in a line
// must agree. The names are read at this moment and have to be in the palette already.
void RegisterEntityNodeTools() {
    SetPaletteTool(20, new NodeTool<kxEditDestroyAIDriver>(PaletteAt(20).name));
    SetPaletteTool(25, new NodeTool<kxEditDestroyEntity>(PaletteAt(25).name));
    SetPaletteTool(34, new NodeTool<kxEditNearEvent>(PaletteAt(34).name));
    SetPaletteTool(36, new NodeTool<kxEditPlayerCarTrigger>(PaletteAt(36).name));
    SetPaletteTool(41, new NodeTool<kxEditShowModel>(PaletteAt(41).name));
    SetPaletteTool(43, new NodeTool<kxEditHurtEntity>(PaletteAt(43).name));
    SetPaletteTool(45, new NodeTool<kxEditModCharacter>(PaletteAt(45).name));
    SetPaletteTool(46, new NodeTool<kxEditCreateCharacterAI>(PaletteAt(46).name));
}

namespace {

// "OK" and "Cancel" only.
bool ConfirmOnly(unsigned templateId) {
    // Any result other than IDOK counts as a refusal, including the -1 that DoModal returns when
    // the dialog cannot be created.
    RegisterEditorResources();
    CDialog dialog(templateId);
    return dialog.DoModal() == IDOK;
}

class DestroyAIDriverDialog : public CDialog {
public:
    DestroyAIDriverDialog() : CDialog(IDD_DESTROY_AI_DRIVER) {}
    void DoDataExchange(CDataExchange* dx) override { DDX_Check(dx, IDC_KEEP_CAR, keepCar); }
    int keepCar = 0;
};

class HurtEntityDialog : public CDialog {
public:
    HurtEntityDialog() : CDialog(IDD_HURT_ENTITY) {}
    // The first exchange attaches typeBox to its window, which OnInitDialog relies on when it adds
    // the labels.
    void DoDataExchange(CDataExchange* dx) override {
        DDX_Control(dx, IDC_HURT_TYPE, typeBox);
        DDX_Text(dx, IDC_HURT_DAMAGE, damage);
        DDX_CBIndex(dx, IDC_HURT_TYPE, damageType);
    }
    // The order matters: the base call attaches the combo, the labels give it rows, and the second
    // exchange can then select the row of the current damage type.
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        AddLabels(typeBox, DamageTypeLabels());
        UpdateData(FALSE);
        return TRUE;
    }
    CComboBox typeBox;
    int damageType = 0;
    float damage = 0.0f;
};

class NearEventDialog : public CDialog {
public:
    NearEventDialog() : CDialog(IDD_NEAR_EVENT) {}
    void DoDataExchange(CDataExchange* dx) override { DDX_Check(dx, IDC_NEAR_REFER_TARGET, referTarget); }
    int referTarget = 0;
};

class PlayerCarTriggerDialog : public CDialog {
public:
    PlayerCarTriggerDialog() : CDialog(IDD_PLAYER_CAR_TRIGGER) {}
    void DoDataExchange(CDataExchange* dx) override { DDX_Text(dx, IDC_SPEED_LIMIT, speed); }
    float speed = 0.0f;
};

class ShowModelDialog : public CDialog {
public:
    ShowModelDialog() : CDialog(IDD_SHOW_MODEL) {}
    // The model name is free text and is not checked against existing models here.
    void DoDataExchange(CDataExchange* dx) override {
        DDX_Text(dx, IDC_SHOW_MODEL_NAME, model);
        DDX_Check(dx, IDC_SHOW_MODEL_COLLISION, collision);
    }
    std::u16string model;
    int collision = 0;
};

} // namespace

// ---- Create AI Character, Modify Character

kxEditCreateCharacterAI::kxEditCreateCharacterAI() {
    // The number is the count of caption lines, so UpdateCaption may set index 0 and no other.
    SetUpCommandNode(*this, u"Create AI Character", 1, true);
}

void kxEditCreateCharacterAI::UpdateCaption() {
    captionLines.SetAt(0, WString());
    SetCommandColours(*this);
}

// The trigger has no field to edit here. OK still returns true and refreshes the caption, just as
// for a node whose settings were changed.
bool kxEditCreateCharacterAI::Settings(CWnd*) {
    if (!ConfirmOnly(IDD_CREATE_CHARACTER_AI)) {
        return false;
    }
    UpdateCaption();
    return true;
}

kxEditModCharacter::kxEditModCharacter() {
    SetUpCommandNode(*this, u"Modify Character", 1, true);
}

void kxEditModCharacter::UpdateCaption() {
    captionLines.SetAt(0, WString());
    SetCommandColours(*this);
}

// Works like the Create AI Character node: OK confirms without changing a field, and any other
// result returns false before the caption is touched.
bool kxEditModCharacter::Settings(CWnd*) {
    if (!ConfirmOnly(IDD_MOD_CHARACTER)) {
        return false;
    }
    UpdateCaption();
    return true;
}

// ---- Destroy AI Driver, Destroy Entity

kxEditDestroyAIDriver::kxEditDestroyAIDriver() {
    SetUpCommandNode(*this, u"Destroy AI Driver", 1, false);
}

void kxEditDestroyAIDriver::UpdateCaption() {
    captionLines.SetAt(0, Format("Keep Car : %s", FormatBool(KeepCar != 0)));
    SetCommandColours(*this);
}

// Any nonzero KeepCar is shown as a ticked box, and the caption applies the same test, so the two
// agree.
bool kxEditDestroyAIDriver::Settings(CWnd*) {
    RegisterEditorResources();
    DestroyAIDriverDialog dialog;
    dialog.keepCar = KeepCar != 0 ? 1 : 0;
    if (dialog.DoModal() != IDOK) {
        return false;
    }
    StoreCheck(KeepCar, dialog.keepCar);
    UpdateCaption();
    return true;
}

kxEditDestroyEntity::kxEditDestroyEntity() {
    SetUpCommandNode(*this, u"Destroy Entity", 1, true);
}

void kxEditDestroyEntity::UpdateCaption() {
    // This node has nothing to report, so its single line is blank.
    captionLines.SetAt(0, WString());
    SetCommandColours(*this);
}

// ---- Hurt Entity

kxEditHurtEntity::kxEditHurtEntity() {
    // The position in this list is the stored DamageType: 0 Fire, 1 Explosion, 2 Bullet, 3 Hit.
    // New names belong at the end, or stored types would change their meaning.
    FillOnce(DamageTypeLabels(), {u"Fire", u"Explosion", u"Bullet", u"Hit"});
    SetUpCommandNode(*this, u"Hurt Entity", 1, true);
    // The kinds are easy to mix up here: the Subject link fills SourceTrigger, while the entities
    // in Subjects come from Target links. In the Show Model node, Subjects is bound to Subject
    // links instead.
    BindLinkField(&SourceTrigger, LINK_SUBJECT);
    BindLinkVector(&Subjects, LINK_TARGET);
}

// Accepts every kind below LINK_KINDS whatever is already stored, so the Subject link is still
// offered when SourceTrigger is set.
bool kxEditHurtEntity::HasLinkKind(std::uint32_t kind) const {
    return kind < LINK_KINDS;
}

void kxEditHurtEntity::UpdateCaption() {
    // Shows two decimals, so a damage of 12.5 reads "Damage = 12.50". The damage type appears in
    // the dialog only.
    captionLines.SetAt(0, Format("Damage = %.2f", Damage));
    SetCommandColours(*this);
}

bool kxEditHurtEntity::Settings(CWnd*) {
    RegisterEditorResources();
    HurtEntityDialog dialog;
    dialog.damageType = static_cast<int>(DamageType);
    dialog.damage = Damage;
    if (dialog.DoModal() != IDOK) {
        return false;
    }
    // The selected row is stored along with its label list, since the combo reports -1 when
    // nothing is selected.
    StoreIndex(dialog.damageType, DamageTypeLabels(), DamageType);
    Damage = dialog.damage;
    UpdateCaption();
    return true;
}

// ---- Near Event

kxEditNearEvent::kxEditNearEvent() {
    SetUpCommandNode(*this, u"Near Event", 1, false);
}

// Restricts incoming Normal links to volume triggers, recognised by the class id of their handler.
// Links of other kinds are accepted from any source, even a null one, while a Normal link from a
// null source or a node without a handler is refused.
bool kxEditNearEvent::AcceptsLinkFrom(GraphNode* source, std::uint32_t kind) {
    if (kind != LINK_NORMAL) {
        return true;
    }
    MessageHandler* handler = source != nullptr ? source->GetHandler() : nullptr;
    return handler != nullptr && handler->GetClassID() == kxVolumeTriggerName.id;
}

void kxEditNearEvent::UpdateCaption() {
    // The field is called NearMode, but caption and dialog present it as the "Refer target"
    // switch.
    captionLines.SetAt(0, Format("Refer target = %s", FormatBool(NearMode != 0)));
    SetCommandColours(*this);
}

bool kxEditNearEvent::Settings(CWnd*) {
    RegisterEditorResources();
    NearEventDialog dialog;
    dialog.referTarget = NearMode != 0 ? 1 : 0;
    if (dialog.DoModal() != IDOK) {
        return false;
    }
    StoreCheck(NearMode, dialog.referTarget);
    UpdateCaption();
    return true;
}

// ---- Player-Car Trigger

kxEditPlayerCarTrigger::kxEditPlayerCarTrigger() {
    SetUpCommandNode(*this, u"Player-Car Trigger", 1, false);
}

// The caption line is left as it was set up and just the colours are refreshed, so the speed can
// be seen only in the dialog.
void kxEditPlayerCarTrigger::UpdateCaption() {
    SetCommandColours(*this);
}

bool kxEditPlayerCarTrigger::Settings(CWnd*) {
    RegisterEditorResources();
    PlayerCarTriggerDialog dialog;
    dialog.speed = Speed;
    if (dialog.DoModal() != IDOK) {
        return false;
    }
    // The speed passes through unconverted in both directions and is not limited to a range.
    Speed = dialog.speed;
    UpdateCaption();
    return true;
}

// ---- Show Model

kxEditShowModel::kxEditShowModel() {
    // Two lines are reserved, for the model name and the collision flag.
    SetUpCommandNode(*this, u"Show Model", 2, true);
    BindLinkVector(&Subjects, LINK_SUBJECT);
}

// Connects the placement message to OnSendOrientation, which is how the model gets its position
// and rotation.
void kxEditShowModel::AddOwnHandlers(Table& table) {
    table.Add(kxTriggerSendOrientationName.id,
              SizedHandler<kxEditShowModel, kxTriggerSendOrientation, &kxEditShowModel::OnSendOrientation>);
}

// Subject links stay on offer however many exist, because they are kept in a vector. Target and
// Alternate links are refused.
bool kxEditShowModel::HasLinkKind(std::uint32_t kind) const {
    return kind == LINK_NORMAL || kind == LINK_SUBJECT;
}

void kxEditShowModel::UpdateCaption() {
    captionLines.SetAt(0, Model);
    captionLines.SetAt(1, Format("Collision = %s", FormatBool(Collision != 0)));
    SetCommandColours(*this);
}

// The dialog edits the model and its collision flag only. Offset and Rotation are not part of it,
// so OK leaves an earlier placement in force.
bool kxEditShowModel::Settings(CWnd*) {
    RegisterEditorResources();
    ShowModelDialog dialog;
    dialog.model = Model;
    dialog.collision = Collision != 0 ? 1 : 0;
    if (dialog.DoModal() != IDOK) {
        return false;
    }
    Model = dialog.model;
    StoreCheck(Collision, dialog.collision);
    UpdateCaption();
    return true;
}

// Both parts of the pose are taken over as sent, so the model gets the very rotation in the
// message, with no extra turn. Each new placement replaces the previous one.
void kxEditShowModel::OnSendOrientation(kxTriggerSendOrientation& placement) {
    Offset = placement.position;
    Rotation = placement.rotation;
}
