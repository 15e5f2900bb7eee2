/*
 * Gives the editor its nodes for spawning cars, characters, choppers, ships and airplanes and for
 * giving vehicles AI. Each node is editor behaviour over a runtime command: the constructor sets
 * up title and links, AddOwnHandlers registers the messages it takes, and Settings edits the
 * command through a modal dialog. Settings works on copies: values go into the dialog, and only on
 * OK do they come back, after which the caption is refreshed. A placement message overwrites the
 * position and rotation of the spawn commands, while the AI commands take it without effect. The
 * car node also draws its car, from a cache of models that it owns.
 */
#include "editor/nodes/Vehicles.h"

#include "cars/definitions/CarDefinition.h"
#include "core/Format.h"
#include "core/files/FileProvider.h"
#include "core/objects/PayloadAs.h"
#include "editor/nodes/Entities2.h"
#include "editor/nodes/NodeKit.h"
#include "game/GameMLP.h"
#include "platform/mfc/Controls.h"
#include "platform/mfc/Dialog.h"
#include "render/Model.h"
#include "render/TriggerRender.h"

#include <algorithm>
#include <bit>

using namespace mfc;

// Const objects are local to their file by default; the extern declarations in the header make
// these the single instances that the node templates name by reference. A new node type needs both
// the declaration and the definition.
const EditClassInfo kxEditCreateCarTriggerClass("kxEditCreateCarTrigger", "kxCreateCar");
const EditClassInfo kxEditCreateCharacterClass("kxEditCreateCharacter", "kxCreateCharacter");
const EditClassInfo kxEditCreateChopperClass("kxEditCreateChopper", "kxCreateChopper");
const EditClassInfo kxEditCreateShipClass("kxEditCreateShip", "kxCreateShip");
const EditClassInfo kxEditCreateAirplaneClass("kxEditCreateAirplane", "kxCreateAirplane");
const EditClassInfo kxEditCreateAIClass("kxEditCreateAI", "kxCreateAI");
const EditClassInfo kxEditCreateChopperAIClass("kxEditCreateChopperAI", "kxCreateChopperAI");

// The number is the index of the palette entry that gets the tool, so it must not be one that
// another node type already uses.
void RegisterVehicleNodeTools() {
    SetNodeTool<kxEditCreateCarTrigger>(17);
    SetNodeTool<kxEditCreateCharacter>(44);
    SetNodeTool<kxEditCreateChopper>(64);
    SetNodeTool<kxEditCreateChopperAI>(65);
    SetNodeTool<kxEditCreateShip>(67);
    SetNodeTool<kxEditCreateAirplane>(68);
    SetNodeTool<kxEditCreateAI>(69);
}

namespace {

// The placement handler of a node type whose OnSendOrientation may be its base's.
template <typename Node>
void PlaceHandler(Node& node, void* payload, std::uint32_t size, std::uint32_t) {
    // A payload that is not accepted as a placement gives null, and the message then leaves the
    // node as it was.
    if (auto* placement = PayloadAs<kxTriggerSendOrientation>(payload, size)) {
        node.OnSendOrientation(*placement);
    }
}

// The first control parameter is declared as a float but carries the bits of an integer, so it is
// reinterpreted and not converted. The integer 2 stored this way is a tiny float near zero, which
// a numeric cast would turn into 0.
std::int32_t SkinWord(const ControlBlock& block) {
    return std::bit_cast<std::int32_t>(block.parameters[0]);
}

class CreateCarDialog : public CDialog {
public:
    CreateCarDialog() : CDialog(IDD_CREATE_CAR) {}
    void DoDataExchange(CDataExchange* dx) override {
        DDX_Text(dx, IDC_SPAWN_VELOCITY, velocity);
        // The type is only read here, never shown: when the dialog opens, this exchange runs
        // before the list has rows. OnInitDialog fills the box and shows the type instead.
        if (dx->m_bSaveAndValidate) {
            DDX_CBString(dx, IDC_CAR_TYPE, type);
        }
        DDX_Text(dx, IDC_SPAWN_HP, hp);
        DDX_Text(dx, IDC_SPAWN_MAX_HP, maxHp);
        DDX_Check(dx, IDC_CAR_HORN, horn);
        DDX_Check(dx, IDC_CAR_LIGHTS, lights);
        DDX_Text(dx, IDC_CAR_DRIVER, driver);
        DDX_Text(dx, IDC_CAR_PRIORITY, priority);
        DDX_Text(dx, IDC_CAR_COLOR, colour);
        DDX_Check(dx, IDC_CAR_ALLOW_SPOT, allowSpot);
        DDX_Text(dx, IDC_CAR_BOOST, boost);
    }
    // The cars of "Vehicles\*.KXC" without their extension; the row equal to the type is selected,
    // else none, and the type stands in the edit.
    BOOL OnInitDialog() override {
        // The base call runs the first exchange and so fills the other controls; the type box is
        // dealt with afterwards.
        CDialog::OnInitDialog();
        auto* box = static_cast<CComboBox*>(GetDlgItem(IDC_CAR_TYPE));
        if (box != nullptr) {
            std::vector<WString> files;
            FindFiles(files, u"Vehicles\\*.KXC", false, false);
            int selected = -1;
            for (const WString& file : files) {
                // Drops the four characters of the extension: "Tanker.KXC" has ten characters and
                // gives the row "Tanker". The length test keeps the unsigned subtraction from
                // wrapping on a shorter name.
                const WString row = file.size() >= 4 ? file.substr(0, file.size() - 4) : WString();
                const int index = box->AddString(row.c_str());
                // The first equal row wins. The comparison is exact, so a type that differs from
                // the file name in case counts as unlisted and goes to the edit below.
                if (selected < 0 && row == type) {
                    selected = index;
                }
            }
            // Selecting -1 clears the selection and the edit text, so the unlisted type has to be
            // written after this call. It then survives an OK, because the exchange reads the
            // edit.
            box->SetCurSel(selected);
            if (selected < 0) {
                box->SetWindowText(type.c_str());
            }
        }
        return TRUE;
    }
    float velocity = 0.0f;
    std::u16string type;
    float hp = 0.0f;
    float maxHp = 0.0f;
    int horn = 0;
    int lights = 0;
    std::u16string driver;
    float priority = 0.0f;
    // One above the stored skin number; Settings converts in both directions.
    int colour = 0;
    int allowSpot = 0;
    float boost = 0.0f;
};

// "Type", "HP" and "Max HP"; "Velocity " stays empty and is not read.
class SpawnDialog : public CDialog {
public:
    explicit SpawnDialog(unsigned id) : CDialog(id) {}
    void DoDataExchange(CDataExchange* dx) override {
        DDX_Text(dx, IDC_SPAWN_NAME, name);
        DDX_Text(dx, IDC_SPAWN_HP, hp);
        DDX_Text(dx, IDC_SPAWN_MAX_HP, maxHp);
    }
    std::u16string name;
    float hp = 0.0f;
    float maxHp = 0.0f;
};

// The spawn record's name and two values through the dialog; true on OK.
bool EditSpawnRecord(unsigned templateId, WString& name, float& hp, float& maxHp) {
    // The dialog names its template by id, so the resources are registered before it is built and
    // opened. The other Settings methods keep the same order.
    RegisterEditorResources();
    SpawnDialog dialog(templateId);
    dialog.name = name;
    dialog.hp = hp;
    dialog.maxHp = maxHp;
    // The caller's values are references into its spawn record; returning here leaves them
    // untouched on Cancel.
    if (dialog.DoModal() != IDOK) {
        return false;
    }
    name = dialog.name;
    hp = dialog.hp;
    maxHp = dialog.maxHp;
    return true;
}

class ChopperAIDialog : public CDialog {
public:
    explicit ChopperAIDialog(unsigned id) : CDialog(id) {}
    void DoDataExchange(CDataExchange* dx) override {
        // Unbound, the exchange neither fills nor reads a control. Opening the dialog already runs
        // an exchange, so the flag must be set before DoModal.
        if (!bound) {
            return;
        }
        DDX_Text(dx, IDC_CHOPPER_AI_VELOCITY, velocity);
        DDX_Text(dx, IDC_CHOPPER_AI_THROTTLE, throttle);
        DDX_Check(dx, IDC_CHOPPER_AI_CANNON, cannon);
        DDX_Check(dx, IDC_CHOPPER_AI_ROCKETS, rockets);
        DDX_Check(dx, IDC_CHOPPER_AI_MISSILES, missiles);
        DDX_Check(dx, IDC_CHOPPER_AI_MOVE, move);
        // Relies on five consecutive control ids starting at the XZ one, in the order of the
        // pointer array in kxEditCreateChopperAI::Settings. Reordering either side ties boxes to
        // the wrong flags.
        for (int i = 0; i < 5; ++i) {
            DDX_Check(dx, IDC_CHOPPER_AI_CONSTRAIN_XZ + i, constraints[i]);
        }
    }
    // Create AI shows the same controls bound to nothing.
    bool bound = true;
    float velocity = 0.0f;
    float throttle = 0.0f;
    int cannon = 0;
    int rockets = 0;
    int missiles = 0;
    int move = 0;
    int constraints[5] = {};
};

} // namespace

// ---- Create Car

kxEditCreateCarTrigger::kxEditCreateCarTrigger() {
    SetUpCommandNode(*this, u"Create Car", 1, false);
}

// Only the base is copied; the cache and the random pick start at their defaults. Copying the
// cache would leave two nodes holding the same raw pointers, and both destructors would delete
// them. A new member of this class that must survive a copy has to be added here.
kxEditCreateCarTrigger::kxEditCreateCarTrigger(const kxEditCreateCarTrigger& source)
    : EditNodeClass(source) {}

kxEditCreateCarTrigger::~kxEditCreateCarTrigger() {
    for (CachedModel& entry : ModelCache) {
        delete entry.model;
    }
}

void kxEditCreateCarTrigger::AddOwnHandlers(Table& table) {
    // The placement sets Position and Rotation, which the render handler reads, so a moved car
    // shows at its new place the next time it is drawn.
    table.Add(kxTriggerSendOrientationName.id, PlaceHandler<kxEditCreateCarTrigger>);
    table.Add(
        kxTriggerRenderName.id,
        SizedHandler<kxEditCreateCarTrigger, kxTriggerRender, &kxEditCreateCarTrigger::OnTriggerRender>);
}

void kxEditCreateCarTrigger::UpdateCaption() {
    captionLines.SetAt(0, Format("Type: %s", CarType));
    SetCommandColours(*this);
}

void kxEditCreateCarTrigger::OnSendOrientation(kxTriggerSendOrientation& placement) {
    Position = placement.position;
    Rotation = placement.rotation;
}

// Looks the type up strictly first, and falls back to a remembered random pick only when no car
// has that name.
std::int32_t kxEditCreateCarTrigger::DrawnDefinition() {
    const std::int32_t named = FindCarIndexByName(CarType, false);
    if (named >= 0) {
        return named;
    }
    const std::int32_t count = static_cast<std::int32_t>(CarDefinitions().count);
    // Picks again when there is no pick yet, when the type has changed, or when the pick is past
    // the end: a pick of 7 with 5 definitions loaded is replaced. Otherwise the old pick stays, as
    // a new one for each drawing would make the car flicker between models. A failed pick stays
    // negative and is tried again on the next call.
    if (randomDefinition < 0 || randomDefinition >= count || randomType != CarType) {
        randomType = CarType;
        randomDefinition = FindCarIndexByName(CarType, true);
    }
    return randomDefinition;
}

void kxEditCreateCarTrigger::OnTriggerRender(kxTriggerRender& render) {
    const std::int32_t index = DrawnDefinition();
    if (index < 0 || static_cast<std::uint32_t>(index) >= CarDefinitions().count) {
        return;
    }
    const CarDefinition& definition = *CarDefinitions().data[index];
    // The model is built from the first chassis file, so a definition without one draws nothing.
    if (definition.ChassisFiles.empty()) {
        return;
    }
    // Keeps the upper bound at 0 or more, as clamp needs its bounds in order even when there are
    // no skins. With three skins the bound is 2: a stored 5 draws skin 2, and a stored -1 draws
    // skin 0. The stored value itself is not changed.
    const std::int32_t lastSkin =
        std::max<std::int32_t>(static_cast<std::int32_t>(definition.Skins.size()) - 1, 0);
    const std::int32_t skin = std::clamp(SkinWord(Controls), 0, lastSkin);
    // One model is kept for each pair of definition and skin drawn so far, so going back to an
    // earlier type or skin loads nothing. Entries stay until the node is destroyed.
    auto cached = std::find_if(ModelCache.begin(), ModelCache.end(), [&](const CachedModel& entry) {
        return entry.definition == index && entry.skin == skin;
    });
    if (cached == ModelCache.end()) {
        // With no skins the clamped index is still 0, so the skin list must not be read in that
        // case.
        Model* model = definition.Skins.empty()
                           ? new Model(definition.ChassisFiles[0])
                           : new Model(definition.ChassisFiles[0], definition.Skins[skin].Name);
        ModelCache.push_back({index, skin, model});
        // The push may move the vector's storage, which invalidates the iterator from the search;
        // it is taken again from the new end.
        cached = ModelCache.end() - 1;
    }
    if (GameMLP* game = CurrentGame()) {
        // Set at each drawing and not at creation, so that a cached model follows the game that is
        // current now.
        cached->model->SetParent(game->RenderVariables());
    }
    const Matrix44 world = Matrix::FromRotationPosition(QuatToMatrix34(Rotation), Position);
    // Despite its name this is the call that receives the world matrix and the pass, so the
    // drawing depends on it. The 0 is what leaves the boost nodes out.
    MarkBoostNodes(world, render.passIndex, 0, cached->model);
}

bool kxEditCreateCarTrigger::Settings(CWnd*) {
    RegisterEditorResources();
    CreateCarDialog dialog;
    // The dialog has one number for a vector, the z component. The shown value is kept so that a
    // real edit can be told from an untouched field.
    const float shownVelocity = Velocity.z;
    // The dialog counts colours from 1: a stored skin of 0 shows as 1, and an entered 0 is stored
    // as -1.
    const int shownColour = SkinWord(Controls) + 1;
    dialog.velocity = shownVelocity;
    dialog.type = CarType;
    dialog.hp = HitPoints;
    dialog.maxHp = MaxHitPoints;
    dialog.horn = CheckOf(HornOn);
    dialog.lights = CheckOf(LightsOn);
    dialog.driver = DriverName;
    dialog.priority = Priority;
    dialog.colour = shownColour;
    dialog.allowSpot = CheckOf(AllowSpot);
    dialog.boost = Boost;
    if (dialog.DoModal() != IDOK) {
        return false;
    }
    // An edit replaces the whole vector, so x and y are cleared only then. From {1, 0, 20},
    // entering 25 gives {0, 0, 25}, while leaving 20 keeps the 1.
    if (dialog.velocity != shownVelocity) {
        Velocity = Vec3{0.0f, 0.0f, dialog.velocity};
    }
    CarType = dialog.type;
    HitPoints = dialog.hp;
    MaxHitPoints = dialog.maxHp;
    StoreFlag(dialog.horn, HornOn);
    StoreFlag(dialog.lights, LightsOn);
    DriverName = dialog.driver;
    Priority = dialog.priority;
    if (dialog.colour != shownColour) {
        // Writes the integer's bits, the form SkinWord reads: colour 3 is stored as the bits of
        // the integer 2. Assigning the number as a float would be read back as a huge skin index.
        Controls.parameters[0] = std::bit_cast<float>(dialog.colour - 1);
    }
    StoreFlag(dialog.allowSpot, AllowSpot);
    Boost = dialog.boost;
    // The caption shows CarType, so it is rebuilt after the new type is in place.
    UpdateCaption();
    return true;
}

// ---- Create Character

kxEditCreateCharacter::kxEditCreateCharacter() {
    SetUpCommandNode(*this, u"Create Character", 1, true);
}

void kxEditCreateCharacter::AddOwnHandlers(Table& table) {
    table.Add(kxTriggerSendOrientationName.id, PlaceHandler<kxEditCreateCharacter>);
}

void kxEditCreateCharacter::UpdateCaption() {
    captionLines.SetAt(0, spawnData.name);
    SetCommandColours(*this);
}

void kxEditCreateCharacter::OnSendOrientation(kxTriggerSendOrientation& placement) {
    // The spawn record itself holds the placement here, unlike the car node, which has its own
    // Position and Rotation.
    spawnData.position = placement.position;
    spawnData.rotation = placement.rotation;
}

bool kxEditCreateCharacter::Settings(CWnd*) {
    // The record's two unnamed values are edited in the dialog's HP and Max HP fields, in that
    // order.
    if (!EditSpawnRecord(IDD_CREATE_CHARACTER, spawnData.name, spawnData.value1, spawnData.value2)) {
        return false;
    }
    UpdateCaption();
    return true;
}

// ---- Create Chopper, Ship and Airplane

template <typename Node, typename Runtime, const EditClassInfo& Info>
void VehicleSpawnNode<Node, Runtime, Info>::AddOwnHandlers(Table& table) {
    // Node inherits OnSendOrientation from this template; the handler calls it on the concrete
    // node type.
    table.Add(kxTriggerSendOrientationName.id, PlaceHandler<Node>);
}

template <typename Node, typename Runtime, const EditClassInfo& Info>
void VehicleSpawnNode<Node, Runtime, Info>::UpdateCaption() {
    // The base class depends on the template parameters, so its members are found only through
    // this->.
    this->captionLines.SetAt(0, this->spawnData.type);
    SetCommandColours(*this);
}

template <typename Node, typename Runtime, const EditClassInfo& Info>
void VehicleSpawnNode<Node, Runtime, Info>::OnSendOrientation(kxTriggerSendOrientation& placement) {
    this->spawnData.position = placement.position;
    this->spawnData.rotation = placement.rotation;
}

template <typename Node, typename Runtime, const EditClassInfo& Info>
bool VehicleSpawnNode<Node, Runtime, Info>::Settings(CWnd*) {
    // DIALOG comes from the concrete class and is the only thing that tells the three Settings
    // apart.
    if (!EditSpawnRecord(Node::DIALOG, this->spawnData.type, this->spawnData.hp, this->spawnData.maxHp)) {
        return false;
    }
    UpdateCaption();
    return true;
}

// The member bodies above are visible in this file only, so each node type must be instantiated
// here for other files to link. A further vehicle type needs its own line.
template class VehicleSpawnNode<kxEditCreateChopper, kxCreateChopper, kxEditCreateChopperClass>;
template class VehicleSpawnNode<kxEditCreateShip, kxCreateShip, kxEditCreateShipClass>;
template class VehicleSpawnNode<kxEditCreateAirplane, kxCreateAirplane, kxEditCreateAirplaneClass>;

kxEditCreateChopper::kxEditCreateChopper() {
    SetUpCommandNode(*this, u"Create Chopper", 1, true);
}

kxEditCreateShip::kxEditCreateShip() {
    SetUpCommandNode(*this, u"Create Ship", 1, true);
}

kxEditCreateAirplane::kxEditCreateAirplane() {
    SetUpCommandNode(*this, u"Create Airplane", 1, true);
}

// ---- Create AI and Create Chopper AI

kxEditCreateAI::kxEditCreateAI() {
    SetUpCommandNode(*this, u"Create AI", 1, false);
    // Target links are stored in the vehicles list and Subject links in the candidates. Each kind
    // has one list, so the inherited link handling is enough.
    BindLinkVector(&vehicles, LINK_TARGET);
    BindLinkVector(&candidates, LINK_SUBJECT);
}

void kxEditCreateAI::AddOwnHandlers(Table& table) {
    table.Add(kxTriggerSendOrientationName.id, IgnorePlacement<kxEditCreateAI>);
}

void kxEditCreateAI::UpdateCaption() {
    // There is no caption text to refresh, since none of the command's values is shown on the
    // node.
    SetCommandColours(*this);
}

bool kxEditCreateAI::Settings(CWnd*) {
    RegisterEditorResources();
    ChopperAIDialog dialog(IDD_CREATE_AI);
    // Has to precede DoModal, or the opening exchange would fill the controls with the dialog's
    // defaults.
    dialog.bound = false;
    if (dialog.DoModal() != IDOK) {
        return false;
    }
    UpdateCaption();
    return true;
}

kxEditCreateChopperAI::kxEditCreateChopperAI() {
    SetUpCommandNode(*this, u"Create Chopper AI", 1, false);
    BindLinkVector(&vehicles, LINK_TARGET);
    BindLinkVector(&candidates, LINK_SUBJECT);
}

void kxEditCreateChopperAI::AddOwnHandlers(Table& table) {
    table.Add(kxTriggerSendOrientationName.id, IgnorePlacement<kxEditCreateChopperAI>);
}

void kxEditCreateChopperAI::UpdateCaption() {
    SetCommandColours(*this);
}

bool kxEditCreateChopperAI::Settings(CWnd*) {
    RegisterEditorResources();
    ChopperAIDialog dialog(IDD_CREATE_CHOPPER_AI);
    ChopperAISettings& s = settings;
    // Gives the five separate flags an index, in the order of the dialog's constraint boxes. The
    // pointers lead into the node's own settings, so the loop after OK writes straight to the
    // command.
    std::uint8_t* constraints[5] = {&s.constrainRotateXZ, &s.constrainRotateY, &s.constrainForwardReverse,
                                    &s.constrainLeftRight, &s.constrainUpDown};
    dialog.velocity = s.velocity;
    dialog.throttle = s.throttle;
    dialog.cannon = CheckOf(s.cannon);
    dialog.rockets = CheckOf(s.rockets);
    dialog.missiles = CheckOf(s.missiles);
    dialog.move = CheckOf(s.move);
    for (int i = 0; i < 5; ++i) {
        dialog.constraints[i] = CheckOf(*constraints[i]);
    }
    if (dialog.DoModal() != IDOK) {
        return false;
    }
    s.velocity = dialog.velocity;
    s.throttle = dialog.throttle;
    StoreFlag(dialog.cannon, s.cannon);
    StoreFlag(dialog.rockets, s.rockets);
    StoreFlag(dialog.missiles, s.missiles);
    StoreFlag(dialog.move, s.move);
    for (int i = 0; i < 5; ++i) {
        StoreFlag(dialog.constraints[i], *constraints[i]);
    }
    UpdateCaption();
    return true;
}
