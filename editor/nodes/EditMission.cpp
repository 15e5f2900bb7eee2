/*
 * Implements the root node of a mission graph, the dialog that edits its start trigger, and the
 * tool that makes and copies such nodes. Settings runs the dialog in a fixed order: Fill copies
 * the trigger into members, OnInitDialog builds the car lists, OnOK collects the selected cars,
 * and Store writes back. Along the way a snapshot of what was shown is kept in `shown`. Store
 * compares against it, so that pressing OK on an untouched dialog does not rewrite values that
 * were converted for display.
 */
#include "editor/nodes/EditMission.h"

#include "core/ContainerUtil.h"
#include "core/files/FileProvider.h"
#include "editor/EditorResources.h"
#include "editor/PaletteTool.h"

using namespace mfc;

const EditClassInfo kxEditMissionClass("kxEditMission", "kxStartTrigger");

namespace {

// These control tables run in parallel and are indexed by team number, 0 red, 1 blue, 2 green, 3
// gold. The same number is stored as TeamIndex, so the order must not change.
const int TEAM_CHECKS[4] = {IDC_RED_TEAM, IDC_BLUE_TEAM, IDC_GREEN_TEAM, IDC_GOLD_TEAM};
const int TEAM_NAMES[4] = {IDC_RED_NAME, IDC_BLUE_NAME, IDC_GREEN_NAME, IDC_GOLD_NAME};
const int TEAM_LISTS[4] = {IDC_RED_CARS, IDC_BLUE_CARS, IDC_GREEN_CARS, IDC_GOLD_CARS};
const int FORCED_CARS[4] = {IDC_FORCED_CAR1, IDC_FORCED_CAR2, IDC_FORCED_CAR3, IDC_FORCED_CAR4};
const int FORCED_COLOURS[4] = {IDC_FORCED_COLOUR1, IDC_FORCED_COLOUR2, IDC_FORCED_COLOUR3,
                               IDC_FORCED_COLOUR4};
// The row number is the stored AIMode, from 0 for Equal Type to 4 for Lower Class. The limit of 5
// in Fill has to follow the length of this table.
const char16_t* const AI_MODES[] = {u"Equal Type", u"Equal Color", u"Equal Class", u"Higher Class",
                                    u"Lower Class"};

// Shown as one more than stored; wraps as the stored word does.
int Plus(std::int32_t value, int delta) {
    // The sum is done unsigned because signed overflow is undefined. A stored -1 plus 1 gives 0,
    // and 2147483647 plus 1 wraps to -2147483648, which a delta of -1 takes back again.
    return static_cast<int>(static_cast<std::uint32_t>(value) + static_cast<std::uint32_t>(delta));
}

// Both values are in the form shown, not the form stored. A flag stored as 2 and still ticked
// compares 1 with 1 and keeps its 2, where a plain assignment would turn it into 1.
template <typename Field>
void StoreIfChanged(Field& field, int value, int shownValue) {
    if (value != shownValue) {
        field = static_cast<Field>(value);
    }
}

} // namespace

kxEditMission::kxEditMission() {
    caption = u"Mission";
    // CanLinkTo tests this kind on the target, which is what keeps one mission node from linking
    // to another or to itself.
    nodeKind = NODE_KIND_MISSION;
    SetBrush(RGB(255, 0, 0));
    SetBrush2(RGB(128, 0, 0));
    SetLineColour(RGB(255, 255, 255));
    SetTextColour(RGB(255, 255, 255));
    freeLinks = 0;
    BindLinkVector(&targets, LINK_NORMAL);
}

// The cast gives null for a null target as well as for a graph node that is not an EditNode, so
// both are refused without a separate check.
bool kxEditMission::CanLinkTo(GraphNode* target, std::uint32_t kind) {
    const auto* node = dynamic_cast<EditNode*>(target);
    return kind == LINK_NORMAL && node != nullptr && node->nodeKind == 0;
}

// The link is stored as the id of the target's handler, not as a pointer. A null target or a node
// without a handler is silently ignored, and linking the same target twice stores its id twice.
void kxEditMission::AddLink(GraphNode* target, std::uint32_t) {
    if (target != nullptr && target->GetHandler() != nullptr) {
        targets.push_back(target->GetHandler()->id);
    }
}

void kxEditMission::RemoveLink(GraphNode* target, std::uint32_t) {
    if (target != nullptr && target->GetHandler() != nullptr) {
        RemoveFromVector(targets, target->GetHandler()->id);
    }
}

// Fill has to run before DoModal, since the controls load from the members it sets. Cancelling
// skips Store, so the trigger stays untouched.
bool kxEditMission::Settings(CWnd* parent) {
    RegisterEditorResources();
    kxMissionDialog dialog(parent);
    dialog.Fill(*this);
    if (dialog.DoModal() != IDOK) {
        return false;
    }
    dialog.Store(*this);
    return true;
}

// ---- The mission dialog

kxMissionDialog::kxMissionDialog(CWnd* parent) : CDialog(IDD_MISSION, parent) {}

// The snapshot at the end is taken from the converted members, so Store compares like with like.
// The cars are missing from it, because their shown form is known only once the list boxes are
// filled.
void kxMissionDialog::Fill(const kxStartTrigger& start) {
    mapPath = start.MapPath;
    loadScreen = start.LoadScreen;
    textureDir = start.TextureDir;
    allowStart = start.AllowStart;
    pauseOnStart = start.PauseOnStart;
    nameNumber = start.NameKey;
    descriptionNumber = start.DescriptionKey;
    internalName = start.InternalName;
    imageName = start.ImageName;
    multiplay = start.Multiplay;
    for (TeamBlock& block : teams) {
        block.enabled = 0;
        block.nameNumber = 0;
        block.cars.clear();
    }
    // A later entry of a team overwrites an earlier one.
    for (const MissionTeam& team : start.Teams) {
        // There are controls for four teams only. An entry with a higher index is not shown, and
        // it stays in the trigger as long as Store does not rebuild the teams.
        if (team.TeamIndex < 4) {
            TeamBlock& block = teams[team.TeamIndex];
            block.enabled = 1;
            block.nameNumber = team.TeamName;
            block.cars = team.Members;
        }
    }
    respect = start.Respect;
    money = start.Money;
    contacts = start.Contacts;
    // A mode outside the table, such as 7, becomes -1 and selects no row. Store skips negative
    // modes, so the 7 survives unless the user picks a row.
    aiMode = start.AIMode < 5 ? static_cast<int>(start.AIMode) : -1;
    playOnce = start.PlayOnce;
    for (int i = 0; i < 4; ++i) {
        forcedCars[i] = start.ForcedCars[i].Car;
        forcedColours[i] = Plus(start.ForcedCars[i].Color, 1);
    }
    shown.allowStart = allowStart;
    shown.pauseOnStart = pauseOnStart;
    shown.multiplay = multiplay;
    shown.playOnce = playOnce;
    shown.aiMode = aiMode;
    for (int i = 0; i < 4; ++i) {
        shown.forcedColours[i] = forcedColours[i];
        shown.enabled[i] = teams[i].enabled;
        shown.nameNumber[i] = teams[i].nameNumber;
    }
}

// DDX_Control attaches the list and combo objects to their windows during the first exchange.
// Which cars are selected is not exchanged here: OnInitDialog sets the selection and OnOK reads
// it.
void kxMissionDialog::DoDataExchange(CDataExchange* dx) {
    DDX_Text(dx, IDC_MAP_PATH, mapPath);
    DDX_Text(dx, IDC_LOAD_SCREEN, loadScreen);
    DDX_Text(dx, IDC_TEXTURE_DIR, textureDir);
    DDX_Check(dx, IDC_ALLOW_START, allowStart);
    DDX_Check(dx, IDC_PAUSE_ON_START, pauseOnStart);
    DDX_Text(dx, IDC_MISSION_NAME, nameNumber);
    DDX_Text(dx, IDC_MISSION_DESCRIPTION, descriptionNumber);
    DDX_Text(dx, IDC_INTERNAL_NAME, internalName);
    DDX_Text(dx, IDC_IMAGE_NAME, imageName);
    DDX_Check(dx, IDC_MULTIPLAY, multiplay);
    for (int i = 0; i < 4; ++i) {
        DDX_Check(dx, TEAM_CHECKS[i], teams[i].enabled);
        DDX_Text(dx, TEAM_NAMES[i], teams[i].nameNumber);
        DDX_Control(dx, TEAM_LISTS[i], teams[i].list);
    }
    DDX_Text(dx, IDC_RESPECT, respect);
    DDX_Text(dx, IDC_MONEY, money);
    DDX_Text(dx, IDC_CONTACTS, contacts);
    DDX_Control(dx, IDC_AI_MODE, aiModeBox);
    DDX_CBIndex(dx, IDC_AI_MODE, aiMode);
    DDX_Check(dx, IDC_PLAY_ONCE, playOnce);
    for (int i = 0; i < 4; ++i) {
        DDX_Text(dx, FORCED_CARS[i], forcedCars[i]);
        DDX_Text(dx, FORCED_COLOURS[i], forcedColours[i]);
    }
}

BOOL kxMissionDialog::OnInitDialog() {
    // The base call must come first, because its exchange attaches the list boxes used below.
    CDialog::OnInitDialog();
    std::vector<WString> files;
    FindFiles(files, u"Vehicles\\*.KXC", false, false);
    std::vector<WString> rows;
    for (const WString& file : files) {
        // Cuts the four characters of the extension, so "Truck.KXC" is listed as "Truck", the form
        // in which team members are stored.
        rows.push_back(file.size() >= 4 ? file.substr(0, file.size() - 4) : file);
    }
    for (int i = 0; i < 4; ++i) {
        TeamBlock& block = teams[i];
        for (const WString& row : rows) {
            // The index is used at once, while it is still valid: in a sorted list a later
            // insertion may move the row.
            const int index = block.list.AddString(row.c_str());
            for (const WString& car : block.cars) {
                if (EqualsNoCase(car, row)) {
                    block.list.SetSel(index, TRUE);
                    break;
                }
            }
        }
        // Cars of the team that match no file stay listed and selected, so OK keeps them.
        for (const WString& car : block.cars) {
            bool known = false;
            for (const WString& row : rows) {
                known = known || EqualsNoCase(car, row);
            }
            if (!known) {
                block.list.SetSel(block.list.AddString(car.c_str()), TRUE);
            }
        }
        // The snapshot is read back from the list, not copied from the stored team, because OnOK
        // reads it the same way. A team stored as "truck", "Bus" may come back as "Bus", "Truck",
        // and comparing that with the stored form would report a change nobody made.
        shown.cars[i].clear();
        for (int row = 0; row < block.list.GetCount(); ++row) {
            if (block.list.GetSel(row) > 0) {
                CString text;
                block.list.GetText(row, text);
                shown.cars[i].push_back(text);
            }
        }
    }
    for (const char16_t* mode : AI_MODES) {
        aiModeBox.AddString(mode);
    }
    // The mode combo had no rows during the first exchange, so the members are sent to the
    // controls once more.
    UpdateData(FALSE);
    return TRUE;
}

// The selections are read before the base call, which ends the dialog. Check boxes and edits need
// no code here, as the base call exchanges them.
void kxMissionDialog::OnOK() {
    for (TeamBlock& block : teams) {
        block.cars.clear();
        const int count = block.list.GetSelCount();
        // The count can be 0 for no selection or negative on an error, and in both cases the
        // team's car list stays empty.
        if (count > 0) {
            std::vector<int> rows(static_cast<std::size_t>(count));
            const int got = block.list.GetSelItems(count, rows.data());
            for (int i = 0; i < got; ++i) {
                CString text;
                block.list.GetText(rows[static_cast<std::size_t>(i)], text);
                block.cars.push_back(text);
            }
        }
    }
    CDialog::OnOK();
}

// Plain texts and numbers are written back as they are, since they were shown unconverted. Flags,
// teams, AI mode and colours are compared with the snapshot first.
void kxMissionDialog::Store(kxStartTrigger& start) const {
    start.MapPath = mapPath;
    start.LoadScreen = loadScreen;
    start.TextureDir = textureDir;
    StoreIfChanged(start.AllowStart, allowStart != 0 ? 1 : 0, shown.allowStart != 0 ? 1 : 0);
    start.NameKey = nameNumber;
    start.DescriptionKey = descriptionNumber;
    StoreIfChanged(start.PauseOnStart, pauseOnStart != 0 ? 1 : 0, shown.pauseOnStart != 0 ? 1 : 0);
    start.InternalName = internalName;
    start.ImageName = imageName;
    StoreIfChanged(start.Multiplay, multiplay != 0 ? 1 : 0, shown.multiplay != 0 ? 1 : 0);
    bool teamsChanged = false;
    for (int i = 0; i < 4; ++i) {
        teamsChanged = teamsChanged || (teams[i].enabled != 0) != (shown.enabled[i] != 0) ||
                       teams[i].nameNumber != shown.nameNumber[i] || teams[i].cars != shown.cars[i];
    }
    if (teamsChanged) {
        // The teams are rebuilt from the four blocks in index order. A disabled team is dropped
        // with its name and cars, and several entries for one team become one.
        start.Teams.clear();
        for (int i = 0; i < 4; ++i) {
            if (teams[i].enabled != 0) {
                start.Teams.push_back(
                    MissionTeam{static_cast<std::uint32_t>(i), teams[i].nameNumber, teams[i].cars});
            }
        }
    }
    start.Respect = respect;
    start.Money = money;
    start.Contacts = contacts;
    // No selection keeps the mode.
    if (aiMode >= 0 && aiMode != shown.aiMode) {
        start.AIMode = static_cast<std::uint32_t>(aiMode);
    }
    StoreIfChanged(start.PlayOnce, playOnce != 0 ? 1 : 0, shown.playOnce != 0 ? 1 : 0);
    for (int i = 0; i < 4; ++i) {
        start.ForcedCars[i].Car = forcedCars[i];
        if (forcedColours[i] != shown.forcedColours[i]) {
            // Undoes the shift made in Fill: entering 0 stores -1, and entering 3 stores 2.
            start.ForcedCars[i].Color = Plus(forcedColours[i], -1);
        }
    }
}

// ---- The root tool

MissionRootTool::MissionRootTool() : PaletteTool(WString(), kxEditMissionClass.classId) {}

// A plain new node, whose defaults come from the constructor. The caller receives a raw pointer.
EditNode* MissionRootTool::Make() {
    return new kxEditMission;
}

// The cast is unchecked, so the source must really be a mission node. The same holds for SetOwner.
EditNode* MissionRootTool::Copy(EditNode& source) {
    return new kxEditMission(static_cast<kxEditMission&>(source));
}

void MissionRootTool::SetOwner(EditNode& node, TriggerOwner* owner) {
    static_cast<kxEditMission&>(node).header.owner = owner;
}
