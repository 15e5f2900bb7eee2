/*
 * Defines the nodes that spawn or change drivers, sounds and pedestrians, each linking a trigger's
 * fields to the graph, a caption and a dialog. A constructor builds the node with a fixed number
 * of caption lines and binds link kinds to the members that store them. Settings copies the fields
 * into a dialog, runs it, and writes them back and rebuilds the caption only after OK. The two
 * pedestrian nodes share one list of mode names, which has to be filled before a mode is shown or
 * chosen. Sounds and pedestrians also take their place from a placement message, outside any
 * dialog.
 */
#include "editor/nodes/Drivers.h"

#include "core/Format.h"
#include "core/files/FileProvider.h"
#include "editor/EditorResources.h"
#include "editor/nodes/Timing.h"
#include "platform/mfc/Controls.h"

using namespace mfc;

// Each entry pairs the name of an editor class with the name of the trigger class it derives from.
const EditClassInfo kxEditCreateAIDriverTriggerClass("kxEditCreateAIDriverTrigger", "kxCreateAIDriver");
const EditClassInfo kxEditCreateDriverTriggerClass("kxEditCreateDriverTrigger", "kxCreateHumanDriver");
const EditClassInfo kxEditCreateSoundClass("kxEditCreateSound", "kxCreateSound");
const EditClassInfo kxEditCreatePedClass("kxEditCreatePed", "kxCreatePed");
const EditClassInfo kxEditModifyPedClass("kxEditModifyPed", "kxModifyPed");

NameList pedestrianNames;

// The list is a function-local static, so it exists from the first call on, whatever the order in
// which static objects are set up. Dialog combos, captions and StoreIndex all use this one list,
// so a row number means the same in each.
NameList& PedModeNames() {
    static NameList names;
    return names;
}

// The list is emptied first, so a repeated call starts afresh. Until it has run, the type combo of
// the Create Pedestrian dialog has no rows.
void FindPedestrianNames() {
    pedestrianNames.clear();
    FindFiles(pedestrianNames, u"Pedestrians\\*", false, false);
}

namespace {

// The position in this list is the mode number kept in the trigger: 0 is Idle, 3 is Dead, 10 is AI
// Terrorist 1. Inserting or reordering names would change the meaning of modes already stored.
void FillPedModes() {
    FillOnce(PedModeNames(), {u"Idle", u"Walk", u"Run", u"Dead", u"Stand Fire", u"Walk Fire", u"Run Fire",
                              u"Fire", u"Launch", u"Pray", u"AI Terrorist 1"});
}

// Holds plain copies of the trigger's settings while the dialog is open. Flags are ints here
// because DDX_Check exchanges an int.
class AIDriverDialog : public CDialog {
public:
    AIDriverDialog(CWnd* parent) : CDialog(IDD_CREATE_AI_DRIVER, parent) {}
    // One routine serves both directions: it loads the controls when the dialog opens and reads
    // them back on OK. A new setting therefore needs a line here as well as one in each half of
    // Settings.
    void DoDataExchange(CDataExchange* dx) override {
        DDX_Check(dx, IDC_AI_FOLLOW_PATH, followPath);
        DDX_Text(dx, IDC_AI_FIRST_PATH_NODE, firstPathNode);
        DDX_Text(dx, IDC_AI_WEAPON_LEVEL, weaponLevel);
        DDX_Check(dx, IDC_AI_SPAWN_NEAR, spawnNear);
        DDX_Check(dx, IDC_AI_RESPAWN_NEAR, respawnNear);
        DDX_Check(dx, IDC_AI_SPAWN_ROCKETS, spawnRockets);
        DDX_Check(dx, IDC_AI_HORN, horn);
        DDX_Check(dx, IDC_AI_LIGHTS, lights);
        DDX_Check(dx, IDC_AI_NON_AGGRESSIVE, nonAggressive);
        DDX_Text(dx, IDC_AI_MAX_VELOCITY, maxVelocity);
        DDX_Text(dx, IDC_AI_MAX_ACCELERATION, maxAcceleration);
        DDX_Check(dx, IDC_AI_WEAPON_CONTROL, weaponControl);
        DDX_Check(dx, IDC_AI_BOOST_CONTROL, boostControl);
        DDX_Check(dx, IDC_AI_CRUSH_TRAFFIC, crushTraffic);
        DDX_Text(dx, IDC_AI_DRIVER, driver);
        DDX_Text(dx, IDC_AI_PRIORITY, priority);
    }
    int followPath = 0;
    std::u16string firstPathNode;
    int weaponLevel = 0;
    int spawnNear = 0, respawnNear = 0, spawnRockets = 0, horn = 0, lights = 0, nonAggressive = 0;
    float maxVelocity = 0.0f;
    float maxAcceleration = 0.0f;
    int weaponControl = 0, boostControl = 0, crushTraffic = 0;
    std::u16string driver;
    float priority = 0.0f;
};

class CreateSoundDialog : public CDialog {
public:
    CreateSoundDialog(CWnd* parent) : CDialog(IDD_CREATE_SOUND, parent) {}
    // The three coordinates are exchanged as separate edits straight into the vector's components.
    // The two distances are taken as typed, with no check that the minimum is below the maximum.
    void DoDataExchange(CDataExchange* dx) override {
        DDX_Text(dx, IDC_SOUND_NAME, soundName);
        DDX_Check(dx, IDC_SOUND_SPATIAL, spatial);
        DDX_Text(dx, IDC_SOUND_X, position.x);
        DDX_Text(dx, IDC_SOUND_Y, position.y);
        DDX_Text(dx, IDC_SOUND_Z, position.z);
        DDX_Text(dx, IDC_SOUND_MIN, minDistance);
        DDX_Text(dx, IDC_SOUND_MAX, maxDistance);
        DDX_Check(dx, IDC_SOUND_LOOPED, looped);
        DDX_Check(dx, IDC_SOUND_SPECIAL_VOLUME, specialVolume);
    }
    std::u16string soundName;
    int spatial = 0;
    Vec3 position;
    float minDistance = 0.0f, maxDistance = 0.0f;
    int looped = 0, specialVolume = 0;
};

class CreatePedDialog : public CDialog {
public:
    CreatePedDialog(CWnd* parent) : CDialog(IDD_CREATE_PED, parent) {}
    // The base call already runs one exchange, but the combos are still empty then and have no row
    // to select. The second exchange, after both are filled, is what makes the current type and
    // mode appear.
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        FillCombo(*this, IDC_PED_TYPE, pedestrianNames);
        FillCombo(*this, IDC_PED_MODE, PedModeNames());
        UpdateData(FALSE);
        return TRUE;
    }
    // The type is exchanged as text but the mode as a row number, so the type does not depend on
    // the order of its list while the mode does.
    void DoDataExchange(CDataExchange* dx) override {
        DDX_CBString(dx, IDC_PED_TYPE, pedType);
        DDX_CBIndex(dx, IDC_PED_MODE, mode);
        DDX_Text(dx, IDC_PED_ANIMATION, animation);
        DDX_Text(dx, IDC_PED_HP, hp);
        DDX_Text(dx, IDC_PED_MAX_HP, maxHp);
        DDX_Text(dx, IDC_PED_PRIORITY, priority);
    }
    std::u16string pedType;
    int mode = 0;
    std::u16string animation;
    float hp = 0.0f, maxHp = 0.0f, priority = 0.0f;
};

class ModifyPedDialog : public CDialog {
public:
    ModifyPedDialog(CWnd* parent) : CDialog(IDD_MODIFY_PED, parent) {}
    // As in the Create Pedestrian dialog, the mode combo needs its rows before the exchange that
    // selects one, hence the explicit UpdateData after the base call has done its own.
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        FillCombo(*this, IDC_PED_MODE, PedModeNames());
        UpdateData(FALSE);
        return TRUE;
    }
    // Each check box says whether the value beside it is to be changed. The values are exchanged
    // whatever the state of the boxes, so clearing a box does not lose its value.
    void DoDataExchange(CDataExchange* dx) override {
        DDX_Check(dx, IDC_MODIFY_MODE_CHECK, changeMode);
        DDX_CBIndex(dx, IDC_PED_MODE, mode);
        DDX_Check(dx, IDC_MODIFY_ANIMATION_CHECK, changeAnimation);
        DDX_Text(dx, IDC_PED_ANIMATION, animation);
        DDX_Check(dx, IDC_MODIFY_HP_CHECK, changeHp);
        DDX_Text(dx, IDC_PED_HP, hp);
        DDX_Check(dx, IDC_MODIFY_MAX_HP_CHECK, changeMaxHp);
        DDX_Text(dx, IDC_PED_MAX_HP, maxHp);
        DDX_Check(dx, IDC_MODIFY_PRIORITY_CHECK, changePriority);
        DDX_Text(dx, IDC_PED_PRIORITY, priority);
    }
    int changeMode = 0, mode = 0, changeAnimation = 0, changeHp = 0, changeMaxHp = 0, changePriority = 0;
    std::u16string animation;
    float hp = 0.0f, maxHp = 0.0f, priority = 0.0f;
};

} // namespace

// ---- Create AI Driver

kxEditCreateAIDriverTrigger::kxEditCreateAIDriverTrigger() {
    // The 3 is the number of caption lines, which UpdateCaption fills at indices 0 to 2. Adding a
    // line there means raising the count here.
    BuildNode(*this, nullptr, 3);
    BindLinkVector(&targets, LINK_NORMAL);
    BindLinkVector(&CarLinks, LINK_SUBJECT);
    BindLinkVector(&TargetLinks, LINK_TARGET);
}

// Flags count as set for any nonzero value, so the caption does not rely on them being exactly 1.
void kxEditCreateAIDriverTrigger::UpdateCaption() {
    captionLines.SetAt(0, Format("Random spawn: %s", FormatBool(SpawnNearTarget != 0)));
    captionLines.SetAt(1, Format("Random respawn: %s", FormatBool(RespawnNearTarget != 0)));
    captionLines.SetAt(2, Format("Follow path: %s", FormatBool(FollowPath != 0)));
    SetCommandColours(*this);
}

// Nothing in the node changes before DoModal returns IDOK, so cancelling leaves fields and caption
// as they were and returns false.
bool kxEditCreateAIDriverTrigger::Settings(CWnd* parent) {
    RegisterEditorResources();
    AIDriverDialog d(parent);
    d.followPath = CheckOf(FollowPath);
    d.firstPathNode = FirstPathNode;
    d.weaponLevel = static_cast<int>(WeaponLevel);
    d.spawnNear = CheckOf(SpawnNearTarget);
    d.respawnNear = CheckOf(RespawnNearTarget);
    d.spawnRockets = CheckOf(SpawnRockets);
    d.horn = CheckOf(TurnOnHorn);
    d.lights = CheckOf(TurnOnLights);
    d.nonAggressive = CheckOf(NonAggressive);
    d.maxVelocity = MaxVelocity;
    d.maxAcceleration = MaxAcceleration;
    d.weaponControl = CheckOf(AllowWeaponControl);
    d.boostControl = CheckOf(AllowBoostControl);
    d.crushTraffic = CheckOf(CrushTraffic);
    d.driver = DriverModel;
    d.priority = Priority;
    if (d.DoModal() != IDOK) {
        return false;
    }
    StoreFlag(d.followPath, FollowPath);
    FirstPathNode = d.firstPathNode;
    // The level is unsigned in the trigger but signed in the dialog. The two casts undo each
    // other: a stored 4294967295 is shown as -1 and goes back as 4294967295.
    WeaponLevel = static_cast<std::uint32_t>(d.weaponLevel);
    StoreFlag(d.spawnNear, SpawnNearTarget);
    StoreFlag(d.respawnNear, RespawnNearTarget);
    StoreFlag(d.spawnRockets, SpawnRockets);
    StoreFlag(d.horn, TurnOnHorn);
    StoreFlag(d.lights, TurnOnLights);
    StoreFlag(d.nonAggressive, NonAggressive);
    MaxVelocity = d.maxVelocity;
    MaxAcceleration = d.maxAcceleration;
    StoreFlag(d.weaponControl, AllowWeaponControl);
    StoreFlag(d.boostControl, AllowBoostControl);
    StoreFlag(d.crushTraffic, CrushTraffic);
    DriverModel = d.driver;
    Priority = d.priority;
    UpdateCaption();
    return true;
}

// ---- Create Driver Trigger

kxEditCreateDriverTrigger::kxEditCreateDriverTrigger() {
    // Subject links go to EntityLinks here, while the AI driver node keeps its own in CarLinks.
    BuildNode(*this, u"Create Driver Trigger", 1);
    BindLinkVector(&targets, LINK_NORMAL);
    BindLinkVector(&EntityLinks, LINK_SUBJECT);
}

void kxEditCreateDriverTrigger::UpdateCaption() {
    // This type has no setting to show, so its one caption line is blank and just the colours are
    // refreshed.
    captionLines.SetAt(0, u"");
    SetCommandColours(*this);
}

// ---- Create Sound

kxEditCreateSound::kxEditCreateSound() {
    // Normal links go to a vector and may be many. The Subject link goes to a single field, so
    // HasLinkKind has to stop offering that kind once the field is taken.
    BuildNode(*this, u"Create Sound", 3);
    BindLinkVector(&targets, LINK_NORMAL);
    BindLinkField(&PositionLink, LINK_SUBJECT);
}

// Routes the placement message to OnPlace by its id. Without this entry the node's own OnPlace
// would not be reached through the table.
void kxEditCreateSound::AddOwnHandlers(Table& table) {
    table.Add(kxTriggerSendOrientationName.id,
              SizedHandler<kxEditCreateSound, kxTriggerSendOrientation, &kxEditCreateSound::OnPlace>);
}

void kxEditCreateSound::UpdateCaption() {
    captionLines.SetAt(0, SoundName);
    captionLines.SetAt(1, Format("Spatial = %s", FormatBool(Spatial != 0)));
    captionLines.SetAt(2, Format("Looped = %s", FormatBool(Looped != 0)));
    SetCommandColours(*this);
}

// The offset can be typed here as well as set by OnPlace. Both write the same field, so whichever
// comes last counts.
bool kxEditCreateSound::Settings(CWnd* parent) {
    RegisterEditorResources();
    CreateSoundDialog d(parent);
    d.soundName = SoundName;
    d.spatial = CheckOf(Spatial);
    d.position = Offset;
    d.minDistance = MinDistance;
    d.maxDistance = MaxDistance;
    d.looped = CheckOf(Looped);
    d.specialVolume = CheckOf(SpecialVolume);
    if (d.DoModal() != IDOK) {
        return false;
    }
    SoundName = d.soundName;
    StoreFlag(d.spatial, Spatial);
    Offset = d.position;
    MinDistance = d.minDistance;
    MaxDistance = d.maxDistance;
    StoreFlag(d.looped, Looped);
    StoreFlag(d.specialVolume, SpecialVolume);
    UpdateCaption();
    return true;
}

// A PositionLink of 0 means that no link is stored. Target and Alternate links are refused in any
// state.
bool kxEditCreateSound::HasLinkKind(std::uint32_t kind) const {
    if (kind == LINK_SUBJECT) {
        return PositionLink == 0;
    }
    return kind == LINK_NORMAL;
}

// The rotation in the message is ignored, since this node keeps just an offset.
void kxEditCreateSound::OnPlace(kxTriggerSendOrientation& placement) {
    Offset = placement.position;
}

// ---- Create Pedestrian

kxEditCreatePed::kxEditCreatePed() {
    // The mode names come first, so that they are there for anything that later looks up this
    // node's mode.
    FillPedModes();
    BuildNode(*this, nullptr, 2);
    BindLinkVector(&targets, LINK_NORMAL);
    BindLinkField(&targetLink, LINK_TARGET);
}

void kxEditCreatePed::AddOwnHandlers(Table& table) {
    table.Add(kxTriggerSendOrientationName.id,
              SizedHandler<kxEditCreatePed, kxTriggerSendOrientation, &kxEditCreatePed::OnPlace>);
}

void kxEditCreatePed::UpdateCaption() {
    captionLines.SetAt(0, Format("Type: %s", pedType));
    // The stored number is turned into its name through the shared list, so mode 3 reads "Mode:
    // Dead".
    captionLines.SetAt(1, Format("Mode: %s", ListText(PedModeNames(), mode)));
    SetCommandColours(*this);
}

bool kxEditCreatePed::Settings(CWnd* parent) {
    RegisterEditorResources();
    CreatePedDialog d(parent);
    d.pedType = pedType;
    d.mode = static_cast<int>(mode);
    d.animation = animationName;
    d.hp = hitPoints;
    d.maxHp = maxHitPoints;
    d.priority = priority;
    if (d.DoModal() != IDOK) {
        return false;
    }
    pedType = d.pedType;
    // The row goes back together with the list it indexes, not by a plain cast, because
    // DDX_CBIndex yields -1 when no row is selected.
    StoreIndex(d.mode, PedModeNames(), mode);
    animationName = d.animation;
    hitPoints = d.hp;
    maxHitPoints = d.maxHp;
    priority = d.priority;
    UpdateCaption();
    return true;
}

// Zero in targetLink stands for an empty slot, and Subject and Alternate links are never offered.
bool kxEditCreatePed::HasLinkKind(std::uint32_t kind) const {
    if (kind == LINK_TARGET) {
        return targetLink == 0;
    }
    return kind == LINK_NORMAL;
}

// The rotation must be copied before the turn, because Yaw works on the member in place and a
// later copy would undo it. The angle is pi in radians, so a pedestrian placed with the camera
// looking north faces south.
void kxEditCreatePed::OnPlace(kxTriggerSendOrientation& placement) {
    position = placement.position;
    rotation = placement.rotation;
    Quat::Yaw(rotation, 3.1415927f);
}

// ---- Modify Ped

kxEditModifyPed::kxEditModifyPed() {
    // Either pedestrian node may be the first one made, so this constructor asks for the mode
    // names too.
    FillPedModes();
    BuildNode(*this, nullptr, 1, true);
    BindLinkVector(&targets, LINK_NORMAL);
    BindLinkVector(&Subjects, LINK_SUBJECT);
    BindLinkField(&TargetTrigger, LINK_TARGET);
}

void kxEditModifyPed::UpdateCaption() {
    // The mode is shown even when SetMode is off, so the caption alone does not tell whether the
    // node will change it.
    captionLines.SetAt(0, Format("Mode: %s", ListText(PedModeNames(), Mode)));
    SetCommandColours(*this);
}

// Flags and values are stored independently. A value whose flag is off is still saved and shows up
// again the next time the dialog opens.
bool kxEditModifyPed::Settings(CWnd* parent) {
    RegisterEditorResources();
    ModifyPedDialog d(parent);
    d.changeMode = CheckOf(SetMode);
    d.mode = static_cast<int>(Mode);
    d.changeAnimation = CheckOf(SetAnimation);
    d.animation = Animation;
    d.changeHp = CheckOf(SetHP);
    d.hp = HP;
    d.changeMaxHp = CheckOf(SetMaxHP);
    d.maxHp = MaxHP;
    d.changePriority = CheckOf(SetPriority);
    d.priority = Priority;
    if (d.DoModal() != IDOK) {
        return false;
    }
    StoreFlag(d.changeMode, SetMode);
    StoreIndex(d.mode, PedModeNames(), Mode);
    StoreFlag(d.changeAnimation, SetAnimation);
    Animation = d.animation;
    StoreFlag(d.changeHp, SetHP);
    HP = d.hp;
    StoreFlag(d.changeMaxHp, SetMaxHP);
    MaxHP = d.maxHp;
    StoreFlag(d.changePriority, SetPriority);
    Priority = d.priority;
    UpdateCaption();
    return true;
}

// Each number is the palette entry that gets the tool for the type. Moving an entry in the palette
// means changing its number here.
void RegisterDriverTools() {
    SetNodeTool<kxEditCreateDriverTrigger>(18);
    SetNodeTool<kxEditCreateAIDriverTrigger>(19);
    SetNodeTool<kxEditCreateSound>(22);
    SetNodeTool<kxEditCreatePed>(29);
    SetNodeTool<kxEditModifyPed>(30);
}
