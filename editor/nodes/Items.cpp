/*
 * Builds the editor nodes that hand out or control items, create multiplayer cars, show scores,
 * cache entities, run multiplayer actions and spawn a boss, and registers their palette tools.
 * Constructors fill shared name lists, build the node and bind link kinds to the command's fields.
 * Captions and combo boxes read the same lists, and a node stores the position of a name, not its
 * text. Settings copies fields into a dialog, and after IDOK stores them and refreshes the node.
 * Two nodes hold a single Target, so the link kinds they report depend on whether it is already
 * set.
 */
#include "editor/nodes/Items.h"

#include "core/Format.h"
#include "editor/EditorResources.h"
#include "editor/nodes/Timing.h"

using namespace mfc;

const EditClassInfo kxEditControlItemClass("kxEditControlItem", "kxControlItem");
const EditClassInfo kxEditGiveItemClass("kxEditGiveItem", "kxGiveItem");
const EditClassInfo kxEditMPCreateCarClass("kxEditMPCreateCar", "kxMPCreateCar");
const EditClassInfo kxEditMPScoreMenuClass("kxEditMPScoreMenu", "kxMPScoreMenu");
const EditClassInfo kxEditEntityCacheClass("kxEditEntityCache", "kxEntityCache");
const EditClassInfo kxEditMPActionClass("kxEditMPAction", "kxMPAction");
const EditClassInfo kxEditSpawnBossClass("kxEditSpawnBoss", "kxSpawnBoss");

NameList& ControlItemNames() {
    static NameList names;
    return names;
}

NameList& ControlActionNames() {
    static NameList names;
    return names;
}

NameList& GiveItemNames() {
    static NameList names;
    return names;
}

NameList& MPActionNames() {
    static NameList names;
    return names;
}

namespace {

// A dialog of combo boxes over shared lists: filled after the base initialisation, then the members
// go to the controls again, which selects the stored entries.
class ListDialog : public CDialog {
public:
    ListDialog(UINT id, CWnd* parent) : CDialog(id, parent) {}
    BOOL OnInitDialog() override {
        // The base call runs an exchange while the boxes are still empty, so no entry can be
        // selected yet. It only writes to the controls, so the members keep their indices for the
        // second exchange below.
        CDialog::OnInitDialog();
        for (const auto& [id, list] : lists) {
            // FillCombo finds the box by its control ID, so derived dialogs need no combo box
            // members.
            FillCombo(*this, id, *list);
        }
        UpdateData(FALSE);
        return TRUE;
    }
    // Pairs of control ID and list. A derived constructor must set them before DoModal, because
    // OnInitDialog reads them. The pointers refer to function-local statics, which outlive the
    // dialog.
    std::vector<std::pair<int, const NameList*>> lists;
};

class ControlItemDialog : public ListDialog {
public:
    ControlItemDialog(CWnd* parent) : ListDialog(IDD_CONTROL_ITEM, parent) {
        // These IDs must be the ones DoDataExchange uses below; a box missing here would stay
        // empty and could show no selection.
        lists = {{IDC_ITEM, &ControlItemNames()}, {IDC_ITEM_ACTION, &ControlActionNames()}};
    }
    void DoDataExchange(CDataExchange* dx) override {
        DDX_CBIndex(dx, IDC_ITEM, item);
        DDX_CBIndex(dx, IDC_ITEM_ACTION, action);
    }
    int item = 0, action = 0;
};

class GiveItemDialog : public ListDialog {
public:
    GiveItemDialog(CWnd* parent) : ListDialog(IDD_GIVE_ITEM, parent) {
        lists = {{IDC_ITEM, &GiveItemNames()}};
    }
    void DoDataExchange(CDataExchange* dx) override { DDX_CBIndex(dx, IDC_ITEM, item); }
    int item = 0;
};

class MPActionDialog : public ListDialog {
public:
    MPActionDialog(CWnd* parent) : ListDialog(IDD_MP_ACTION, parent) {
        lists = {{IDC_MP_ACTION, &MPActionNames()}};
    }
    void DoDataExchange(CDataExchange* dx) override {
        DDX_CBIndex(dx, IDC_MP_ACTION, action);
        DDX_Text(dx, IDC_MP_AMOUNT, amount);
    }
    // An index into MPActionNames; amount is a separate signed number typed by the user.
    int action = 0;
    int amount = 0;
};

class MPCreateCarDialog : public CDialog {
public:
    MPCreateCarDialog(CWnd* parent) : CDialog(IDD_MP_CREATE_CAR, parent) {}
    void DoDataExchange(CDataExchange* dx) override {
        DDX_Text(dx, IDC_MP_VELOCITY, velocity);
        DDX_Text(dx, IDC_MP_HP, hp);
        DDX_Text(dx, IDC_MP_MAX_HP, maxHp);
        DDX_Check(dx, IDC_MP_HORN, horn);
        DDX_Check(dx, IDC_MP_LIGHTS, lights);
        DDX_Text(dx, IDC_MP_DRIVER, driver);
        DDX_Text(dx, IDC_MP_PRIORITY, priority);
        DDX_Check(dx, IDC_MP_RANDOM, randomLocations);
    }
    float velocity = 0.0f, hp = 0.0f, maxHp = 0.0f, priority = 0.0f;
    int horn = 0, lights = 0, randomLocations = 0;
    std::u16string driver;
};

class EntityCacheDialog : public CDialog {
public:
    // There is nothing to exchange, so DoDataExchange is not overridden; the dialog only reports
    // how it was closed.
    EntityCacheDialog(CWnd* parent) : CDialog(IDD_ENTITY_CACHE, parent) {}
};

class SpawnBossDialog : public CDialog {
public:
    SpawnBossDialog(CWnd* parent) : CDialog(IDD_SPAWN_BOSS, parent) {}
    void DoDataExchange(CDataExchange* dx) override { DDX_Text(dx, IDC_BOSS, bossName); }
    std::u16string bossName;
};

// Normal and Subject, and Target while the field holds none.
bool SingleTargetKinds(std::uint32_t kind, std::uint32_t target) {
    return kind == LINK_NORMAL || kind == LINK_SUBJECT || (kind == LINK_TARGET && target == 0);
}

} // namespace

// ---- Control Item

kxEditControlItem::kxEditControlItem() {
    // One test covers both lists, so they must be filled together. Positions are the stored
    // values: item 2 is Weapon and state 1 is Start. New names belong at the end, or existing
    // nodes change meaning.
    if (ControlItemNames().empty()) {
        FillOnce(ControlItemNames(), {u"Boost", u"Special", u"Weapon", u"Horn"});
        FillOnce(ControlActionNames(), {u"Stop", u"Start"});
    }
    BuildNode(*this, u"Control Item", 2, true);
    BindLinkVector(&targets, LINK_NORMAL);
    BindLinkVector(&carLinks, LINK_SUBJECT);
    // A single id, not a vector, which is why HasLinkKind has to look at its current value.
    BindLinkField(&targetLink, LINK_TARGET);
}

void kxEditControlItem::UpdateCaption() {
    captionLines.SetAt(0, ListText(ControlItemNames(), item));
    captionLines.SetAt(1, ListText(ControlActionNames(), state));
    SetCommandColours(*this);
}

bool kxEditControlItem::Settings(CWnd* parent) {
    RegisterEditorResources();
    ControlItemDialog d(parent);
    // The stored value is used directly as the combo index, which works only while the box keeps
    // the order of the list.
    d.item = static_cast<int>(item);
    d.action = static_cast<int>(state);
    if (d.DoModal() != IDOK) {
        return false;
    }
    // DDX_CBIndex gives -1 for an empty selection, so the index goes through StoreIndex with its
    // list instead of being assigned.
    StoreIndex(d.item, ControlItemNames(), item);
    StoreIndex(d.action, ControlActionNames(), state);
    // Comes after the stores, because the caption looks up the names from the node's own item and
    // state.
    UpdateCaption();
    return true;
}

bool kxEditControlItem::HasLinkKind(std::uint32_t kind) const {
    return SingleTargetKinds(kind, targetLink);
}

// ---- Give Item

kxEditGiveItem::kxEditGiveItem() {
    // Positions are the stored values, from 0 for Nothing to 10 for Rocket. They differ from the
    // Control Item list: Boost is 3 here but 0 there, so the two numberings must not be mixed.
    FillOnce(GiveItemNames(), {u"Nothing", u"No special", u"No weapon", u"Boost", u"Rock", u"Airstrike",
                               u"Flamer", u"Mines", u"Minigun", u"Missile", u"Rocket"});
    BuildNode(*this, u"Give Item", 1, true);
    BindLinkVector(&targets, LINK_NORMAL);
    BindLinkVector(&Recipients, LINK_SUBJECT);
}

void kxEditGiveItem::UpdateCaption() {
    captionLines.SetAt(0, ListText(GiveItemNames(), Item));
    SetCommandColours(*this);
}

bool kxEditGiveItem::Settings(CWnd* parent) {
    RegisterEditorResources();
    GiveItemDialog d(parent);
    d.item = static_cast<int>(Item);
    if (d.DoModal() != IDOK) {
        return false;
    }
    StoreIndex(d.item, GiveItemNames(), Item);
    UpdateCaption();
    return true;
}

// ---- MP Create Car

kxEditMPCreateCar::kxEditMPCreateCar() {
    BuildNode(*this, u"MP Create Car", 1);
    BindLinkVector(&targets, LINK_NORMAL);
    BindLinkVector(&SpawnLinks, LINK_SUBJECT);
}

void kxEditMPCreateCar::UpdateCaption() {
    // Of the settings, only this flag reaches the caption; speed, hit points, driver and priority
    // are seen in the dialog alone.
    captionLines.SetAt(0, Format("RandomLocations = %s", FormatBool(RandomLocations != 0)));
    SetCommandColours(*this);
}

bool kxEditMPCreateCar::Settings(CWnd* parent) {
    RegisterEditorResources();
    MPCreateCarDialog d(parent);
    // The dialog edits a single speed, taken from the z component; x and y are not shown.
    d.velocity = Velocity.z;
    d.hp = HitPoints;
    d.maxHp = MaxHitPoints;
    d.horn = CheckOf(TurnOnHorn);
    d.lights = CheckOf(TurnOnLights);
    d.driver = DriverModel;
    d.priority = Priority;
    d.randomLocations = CheckOf(RandomLocations);
    if (d.DoModal() != IDOK) {
        return false;
    }
    // An unchanged speed leaves the whole vector alone. With (3, 0, 10) the box shows 10:
    // confirming it keeps the 3, while typing 12 stores (0, 0, 12) and drops the sideways part.
    if (d.velocity != Velocity.z) {
        Velocity = Vec3{0.0f, 0.0f, d.velocity};
    }
    HitPoints = d.hp;
    MaxHitPoints = d.maxHp;
    // StoreFlag takes the dialog's value first and the field second; CheckOf above does the
    // reverse conversion.
    StoreFlag(d.horn, TurnOnHorn);
    StoreFlag(d.lights, TurnOnLights);
    DriverModel = d.driver;
    Priority = d.priority;
    StoreFlag(d.randomLocations, RandomLocations);
    UpdateCaption();
    return true;
}

// ---- MP Score Menu

kxEditMPScoreMenu::kxEditMPScoreMenu() {
    BuildNode(*this, u"MP Score Menu", 1);
    BindLinkVector(&targets, LINK_NORMAL);
    BindLinkVector(&SideLinks, LINK_SUBJECT);
}

void kxEditMPScoreMenu::UpdateCaption() {
    captionLines.SetAt(0, u"");
    SetCommandColours(*this);
}

// ---- Entity Cache

kxEditEntityCache::kxEditEntityCache() {
    BuildNode(*this, u"Entity Cache", 2, true);
    BindLinkVector(&targets, LINK_NORMAL);
}

void kxEditEntityCache::UpdateCaption() {
    // Both caption lines are blanked, matching the 2 given to BuildNode.
    captionLines.SetAt(0, u"");
    captionLines.SetAt(1, u"");
    SetCommandColours(*this);
}

bool kxEditEntityCache::Settings(CWnd* parent) {
    RegisterEditorResources();
    EntityCacheDialog d(parent);
    if (d.DoModal() != IDOK) {
        return false;
    }
    // No field is edited, so OK only reapplies the colours. The result is still true, as for a
    // dialog that changed something.
    SetCommandColours(*this);
    return true;
}

// ---- MP Action

kxEditMPAction::kxEditMPAction() {
    // The order fixes the stored numbers: Operation 0 is Add score and 6 is End game.
    FillOnce(MPActionNames(),
             {u"Add score", u"Del score", u"Add death", u"Del death", u"Add kill", u"Del kill", u"End game"});
    BuildNode(*this, u"MP Action", 1, true);
    BindLinkVector(&targets, LINK_NORMAL);
    BindLinkVector(&Receivers, LINK_SUBJECT);
    // The field called Subject takes the Target link, while Subject links go to Receivers. Go by
    // the link kind here, not by the field's name.
    BindLinkField(&Subject, LINK_TARGET);
}

void kxEditMPAction::UpdateCaption() {
    captionLines.SetAt(0, ListText(MPActionNames(), Operation));
    SetCommandColours(*this);
}

bool kxEditMPAction::Settings(CWnd* parent) {
    RegisterEditorResources();
    MPActionDialog d(parent);
    d.action = static_cast<int>(Operation);
    // Value goes to the dialog without a conversion and is not shown in the caption, which names
    // only the operation.
    d.amount = Value;
    if (d.DoModal() != IDOK) {
        return false;
    }
    StoreIndex(d.action, MPActionNames(), Operation);
    Value = d.amount;
    UpdateCaption();
    return true;
}

bool kxEditMPAction::HasLinkKind(std::uint32_t kind) const {
    // Passes the field bound to the Target link, so a second target is not offered while one is
    // set.
    return SingleTargetKinds(kind, Subject);
}

// ---- Spawn Boss

kxEditSpawnBoss::kxEditSpawnBoss() {
    BuildNode(*this, u"Spawn Boss", 1);
    BindLinkVector(&targets, LINK_NORMAL);
    // The reverse of Control Item and MP Action: here Subject is the single id and Target is the
    // list, held in the vector called Subjects.
    BindLinkField(&ExtraLink, LINK_SUBJECT);
    BindLinkVector(&Subjects, LINK_TARGET);
}

void kxEditSpawnBoss::AddOwnHandlers(Table& table) {
    // Routes the placement message to OnPlace, so the boss gets its position and rotation from the
    // message and not from the dialog.
    table.Add(kxTriggerSendOrientationName.id,
              SizedHandler<kxEditSpawnBoss, kxTriggerSendOrientation, &kxEditSpawnBoss::OnPlace>);
}

void kxEditSpawnBoss::UpdateCaption() {
    captionLines.SetAt(0, BossType);
    SetCommandColours(*this);
}

bool kxEditSpawnBoss::Settings(CWnd* parent) {
    RegisterEditorResources();
    SpawnBossDialog d(parent);
    // The boss type is free text, with no list of names behind it; what is typed is stored as it
    // stands.
    d.bossName = BossType;
    if (d.DoModal() != IDOK) {
        return false;
    }
    BossType = d.bossName;
    UpdateCaption();
    return true;
}

void kxEditSpawnBoss::OnPlace(kxTriggerSendOrientation& placement) {
    // Overwrites the earlier placement. The caption needs no refresh, since it shows only
    // BossType.
    Position = placement.position;
    Rotation = placement.rotation;
}

void RegisterItemTools() {
    // Numbers are palette positions and are not contiguous: 54 is not set here. A type has to keep
    // the number of its own entry, or the palette would create the wrong node.
    SetNodeTool<kxEditGiveItem>(39);
    SetNodeTool<kxEditControlItem>(40);
    SetNodeTool<kxEditSpawnBoss>(53);
    SetNodeTool<kxEditMPCreateCar>(55);
    SetNodeTool<kxEditMPScoreMenu>(56);
    SetNodeTool<kxEditEntityCache>(57);
    SetNodeTool<kxEditMPAction>(58);
}
