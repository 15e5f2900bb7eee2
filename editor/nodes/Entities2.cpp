/*
 * Gives five editor nodes their titles, link bindings, captions and settings dialogs, and hooks
 * their types to palette entries. A constructor names the node and, for Respawn, Remove and Hide,
 * ties link kinds to the command's own vectors. Building Trigger and Damage Trigger open a modal
 * dialog from Settings: node fields are copied into the dialog and come back only after OK, and
 * then UpdateCaption rebuilds what the node shows. The dialogs hold plain copies, so a cancelled
 * edit leaves the node as it was.
 */
#include "editor/nodes/Entities2.h"

#include "core/Format.h"
#include "editor/EditorResources.h"
#include "editor/nodes/NodeKit.h"
#include "game/GameMLP.h"
#include "platform/mfc/Dialog.h"

using namespace mfc;

// The header's extern declarations give these const objects external linkage; without them they
// would be local to this file, and the class templates that name them could not share them across
// files.
const EditClassInfo kxEditBuildingTriggerClass("kxEditBuildingTrigger", "kxBuildingTrigger");
const EditClassInfo kxEditDamageTriggerClass("kxEditDamageTrigger", "kxDamageTrigger");
const EditClassInfo kxEditRespawnEntityClass("kxEditRespawnEntity", "kxRespawnEntity");
const EditClassInfo kxEditRemoveEntityClass("kxEditRemoveEntity", "kxRemoveEntity");
const EditClassInfo kxEditHideEntityClass("kxEditHideEntity", "kxHideEntity");

// The number selects the palette entry, so it has to change along with that entry's position.
void RegisterEntity2NodeTools() {
    SetNodeTool<kxEditBuildingTrigger>(66);
    SetNodeTool<kxEditDamageTrigger>(76);
    SetNodeTool<kxEditRemoveEntity>(77);
    SetNodeTool<kxEditRespawnEntity>(78);
    SetNodeTool<kxEditHideEntity>(79);
}

namespace {

class BuildingTriggerDialog : public CDialog {
public:
    BuildingTriggerDialog() : CDialog(IDD_BUILDING_TRIGGER) {}
    void DoDataExchange(CDataExchange* dx) override { DDX_Text(dx, IDC_BUILDING_NAME, name); }
    std::u16string name;
};

class DamageTriggerDialog : public CDialog {
public:
    DamageTriggerDialog() : CDialog(IDD_DAMAGE_TRIGGER) {}
    // Runs in both directions: members to controls when the dialog opens, controls to members on
    // OK.
    void DoDataExchange(CDataExchange* dx) override {
        DDX_Check(dx, IDC_REFER_KILLER, referKiller);
        DDX_Check(dx, IDC_CHECK_ALL_ENTITIES, checkAll);
        DDX_Text(dx, IDC_DAMAGE_THRESHOLD, threshold);
    }
    int referKiller = 0;
    int checkAll = 0;
    float threshold = 0.0f;
};

} // namespace

// ---- Building Trigger

kxEditBuildingTrigger::kxEditBuildingTrigger() {
    SetUpCommandNode(*this, u"Building Trigger", 1, false);
}

void kxEditBuildingTrigger::AddOwnHandlers(Table& table) {
    table.Add(kxTriggerSendOrientationName.id, IgnorePlacement<kxEditBuildingTrigger>);
}

void kxEditBuildingTrigger::UpdateCaption() {
    // The line is blanked, so the name edited in Settings does not show on the node.
    captionLines.SetAt(0, WString());
    SetCommandColours(*this);
}

bool kxEditBuildingTrigger::Settings(CWnd*) {
    RegisterEditorResources();
    BuildingTriggerDialog dialog;
    dialog.name = Name;
    // A result other than IDOK, which includes a dialog that could not be created, leaves Name
    // untouched.
    if (dialog.DoModal() != IDOK) {
        return false;
    }
    Name = dialog.name;
    UpdateCaption();
    return true;
}

// ---- Damage Trigger

kxEditDamageTrigger::kxEditDamageTrigger() {
    SetUpCommandNode(*this, u"Damage trigger", 1, false);
}

void kxEditDamageTrigger::UpdateCaption() {
    captionLines.SetAt(0, Format("Refer killer = %s", FormatBool(ReferKiller != 0)));
    SetCommandColours(*this);
}

bool kxEditDamageTrigger::Settings(CWnd*) {
    RegisterEditorResources();
    DamageTriggerDialog dialog;
    dialog.referKiller = CheckOf(ReferKiller);
    dialog.checkAll = CheckOf(CheckAllEntities);
    dialog.threshold = Threshold;
    if (dialog.DoModal() != IDOK) {
        return false;
    }
    // StoreFlag takes the dialog's value first and the node's field second.
    StoreFlag(dialog.referKiller, ReferKiller);
    StoreFlag(dialog.checkAll, CheckAllEntities);
    Threshold = dialog.threshold;
    // Has to follow the stores, because the caption reads ReferKiller from the node and not from
    // the dialog.
    UpdateCaption();
    return true;
}

// ---- Respawn, Remove and Hide Entity

kxEditRespawnEntity::kxEditRespawnEntity() {
    SetUpCommandNode(*this, u"Respawn entity", 1, false);
    BindLinkVector(&Sources, LINK_TARGET);
    BindLinkVector(&Placements, LINK_SUBJECT);
}

void kxEditRespawnEntity::UpdateCaption() {
    SetCommandColours(*this);
}

kxEditRemoveEntity::kxEditRemoveEntity() {
    SetUpCommandNode(*this, u"Remove entity", 1, false);
    BindLinkVector(&Sources, LINK_TARGET);
    BindLinkVector(&Caches, LINK_SUBJECT);
}

void kxEditRemoveEntity::UpdateCaption() {
    SetCommandColours(*this);
}

kxEditHideEntity::kxEditHideEntity() {
    SetUpCommandNode(*this, u"Hide entity", 1, false);
    BindLinkVector(&Sources, LINK_TARGET);
}

void kxEditHideEntity::UpdateCaption() {
    // Printed as a number, not as a boolean word, so a value other than 0 or 1 stays visible.
    captionLines.SetAt(0, Format("Hide = %d", static_cast<int>(Hide)));
    SetCommandColours(*this);
}
