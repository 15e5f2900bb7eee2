/*
 * Builds and runs two modeless panels that edit the car and character definitions held in memory.
 * The dialog templates are assembled in code, and the car panel's layout and data exchange share
 * one field table. Each panel keeps the index of the record on screen, and DoDataExchange moves
 * values directly between the controls and that record, with no working copy. Changing the
 * selection therefore stores the old record, moves the index and shows the new one, in that order.
 * Save is the step that writes a file; Close keeps the edits in memory and ends the panel.
 */
#include "editor/SettingsDialogs.h"

#include "cars/definitions/CarDefinition.h"
#include "characters/CharacterDefinition.h"
#include "core/EngineString.h"
#include "editor/ShellResources.h"
#include "platform/mfc/Controls.h"
#include "platform/mfc/Dialog.h"
#include "platform/mfc/Resources.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

using namespace mfc;

namespace {

// ---- List texts: one entry a line

CString JoinLines(const std::vector<CString>& pieces) {
    // The break goes before each piece but the first, so the text has no trailing break: "a" and
    // "b" give "a\r\nb". An empty list gives an empty text.
    CString text;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) {
            text += u"\r\n";
        }
        text += pieces[i];
    }
    return text;
}

// The pieces between line breaks; empty pieces (a trailing break, an empty text) are none.
std::vector<CString> SplitLines(const CString& text) {
    // For "3.5\r\n\r\n2.1" the pieces end at 3, 5 and 10; the middle one is empty and dropped,
    // leaving "3.5" and "2.1". Blank lines therefore do not hold a place, and later entries move
    // up.
    std::vector<CString> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(u"\r\n", start);
        if (end == CString::npos) {
            end = text.size();
        }
        if (end > start) {
            pieces.push_back(text.substr(start, end - start));
        }
        // Skips the two characters of the break. After the last piece this lands beyond the text's
        // size and ends the loop; after a trailing break it lands exactly on the size, giving one
        // more, empty pass.
        start = end + 2;
    }
    return pieces;
}

CString FormatNumber(const char* format, float value) {
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), format, static_cast<double>(value));
    return CString(WidenString(buffer));
}

// A list edit, one entry a line: `toText` shows an entry, `fromText` reads one back.
template <typename Value, typename ToText, typename FromText>
void ExchangeList(CDataExchange* dx, int id, std::vector<Value>& values, ToText toText, FromText fromText) {
    // After a failure earlier in the same exchange the list is left untouched, so a bad field does
    // not also replace the lists behind it.
    if (dx->Failed() || dx->PrepareEditCtrl(id) == nullptr) {
        return;
    }
    CWnd* edit = dx->m_pDlgWnd->GetDlgItem(id);
    if (dx->m_bSaveAndValidate) {
        CString text;
        edit->GetWindowText(text);
        // The whole list is rebuilt from the text, so lines added or removed by the user change
        // its length. Code that relies on the number of entries must run after this, as the gear
        // count does.
        values.clear();
        for (const CString& piece : SplitLines(text)) {
            values.push_back(fromText(piece));
        }
    } else {
        std::vector<CString> pieces;
        for (const Value& value : values) {
            pieces.push_back(toText(value));
        }
        edit->SetWindowText(JoinLines(pieces).c_str());
    }
}

// A list edit of numbers, each shown with the format.
void ExchangeNumberList(CDataExchange* dx, int id, std::vector<float>& values, const char* format) {
    // One format serves for showing only; reading accepts what ToFloat makes of each line.
    ExchangeList(
        dx, id, values, [&](float value) { return FormatNumber(format, value); },
        [](const CString& piece) { return ToFloat(piece, 0); });
}

void ExchangeTextList(CDataExchange* dx, int id, std::vector<WString>& values) {
    ExchangeList(
        dx, id, values, [](const WString& value) { return CString(value); },
        [](const CString& piece) { return WString(piece); });
}

void ExchangeFlag(CDataExchange* dx, int id, std::uint32_t& flag) {
    // DDX_Check works on an int while the definitions hold unsigned flags, so the value goes
    // through a local. Any nonzero flag shows as checked, and a flag of 4 is stored back as 1.
    int value = flag != 0 ? 1 : 0;
    DDX_Check(dx, id, value);
    // The flag changes only when the exchange is reading the controls and nothing has failed so
    // far; when showing, it is left as it was.
    if (dx->m_bSaveAndValidate && !dx->Failed()) {
        flag = value != 0 ? 1u : 0u;
    }
}

// ---- The car dialog's fields, in exchange order

enum FieldKind {
    // The kind decides which member pointer of CarField is valid. The gears and torque kinds use
    // neither, since DoDataExchange names their lists directly.
    INTEGER_FIELD,
    NUMBER_FIELD,
    GEARS_FIELD,
    TORQUE_FIELD
};

// Ties a control id to a member of CarDefinition. For a single value exactly one of the two
// pointers is set, the one its kind calls for; a mismatch would dereference a null member pointer
// during the exchange. Int and Num keep the pair consistent.
struct CarField {
    int id;
    const char16_t* label;
    FieldKind kind;
    std::int32_t CarDefinition::*integer = nullptr;
    float CarDefinition::*number = nullptr;
};

CarField Int(int id, const char16_t* label, std::int32_t CarDefinition::*member) {
    return {id, label, INTEGER_FIELD, member, nullptr};
}
CarField Num(int id, const char16_t* label, float CarDefinition::*member) {
    return {id, label, NUMBER_FIELD, nullptr, member};
}

// The order matters twice: fields are exchanged in it, and CarTemplate gives each single value the
// next free slot in it. A new row therefore needs an id unused in this dialog and shifts all later
// fields on the panel.
const std::vector<CarField>& CarFields() {
    static const std::vector<CarField> fields{
        Int(1097, u"Name:", &CarDefinition::DisplayNameTextId),
        Num(1151, u"Hitpoints scale:", &CarDefinition::HitpointScale),
        {IDC_CAR_GEARS, u"Gears:", GEARS_FIELD},
        Num(1098, u"Differential ratio:", &CarDefinition::DifferentialRatio),
        Num(1099, u"Transmission efficiency:", &CarDefinition::TransmissionEfficiency),
        {IDC_CAR_TORQUE, u"Torque:", TORQUE_FIELD},
        Num(1101, u"Torque scale:", &CarDefinition::TorqueScale),
        Num(1100, u"Roll friction:", &CarDefinition::RollFriction),
        Num(1123, u"Aero Friction:", &CarDefinition::AeroFriction),
        Num(1125, u"Rotational friction:", &CarDefinition::RotationalFriction),
        Num(IDC_CAR_MASS, u"Mass:", &CarDefinition::Mass),
        Num(1129, u"Brake Power:", &CarDefinition::BrakePower),
        Num(1130, u"Suspension ERP:", &CarDefinition::SuspensionErp),
        Num(1131, u"Suspension CFM:", &CarDefinition::SuspensionCfm),
        Int(1127, u"Traffic mult:", &CarDefinition::TrafficMult),
        Int(1128, u"Parked mult:", &CarDefinition::ParkedMult),
        Num(1132, u"Steering angle:", &CarDefinition::SteeringAngle),
        Num(1133, u"Accel1 pitch RPM:", &CarDefinition::Accel1PitchRpm),
        Num(1134, u"Accel2 Pitch RPM:", &CarDefinition::Accel2PitchRpm),
        Num(1135, u"Accel2 Min RPM", &CarDefinition::Accel2MinRpm),
        Num(1136, u"Accel2 Max RPM", &CarDefinition::Accel2MaxRpm),
        Num(1137, u"Accel2 Min Volume:", &CarDefinition::Accel2MinVolume),
        Num(1138, u"Accel2 Max Volume:", &CarDefinition::Accel2MaxVolume),
        Num(1139, u"Collision ERP:", &CarDefinition::CollisionErp),
        Num(1140, u"Collision CFM:", &CarDefinition::CollisionCfm),
        Num(1105, u"0-100:", &CarDefinition::Time0To100),
        Num(1106, u"0-160:", &CarDefinition::Time0To160),
        Num(1109, u"Top Speed:", &CarDefinition::TopSpeed),
        Num(1107, u"Weight:", &CarDefinition::Weight),
        Int(1104, u"Class:", &CarDefinition::CarClass),
        Num(1141, u"Burnout speed 1:", &CarDefinition::BurnoutSpeed1),
        Num(1142, u"Burnout speed 2:", &CarDefinition::BurnoutSpeed2),
        Num(1145, u"Burnout volume 1:", &CarDefinition::BurnoutVolume1),
        Num(1146, u"Burnout volume 2:", &CarDefinition::BurnoutVolume2),
        Num(1143, u"Blur speed 1:", &CarDefinition::BlurSpeed1),
        Num(1144, u"Blur speed 2:", &CarDefinition::BlurSpeed2),
        Num(1147, u"Blur amount 1:", &CarDefinition::BlurAmount1),
        Num(1148, u"Blur amount 2:", &CarDefinition::BlurAmount2),
        Num(1149, u"Boost blur add:", &CarDefinition::BoostBlurAdd),
        Num(1150, u"Boost blur scale:", &CarDefinition::BoostBlurScale),
        Num(1152, u"Drift start vel", &CarDefinition::DriftStartVelocity),
        Num(1153, u"Drift vel range:", &CarDefinition::DriftVelocityRange),
        Num(1154, u"Drift damper:", &CarDefinition::DriftDamper),
    };
    return fields;
}

// DS_SETFONT belongs with the font name and size given in the templates. WS_POPUP suits panels
// that are created without a parent.
constexpr DWORD PANEL_STYLE = DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE;
constexpr DWORD EDIT_STYLE = ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;
// ES_WANTRETURN makes Enter start a new line, which is how a user adds an entry; without it the
// key would go to the dialog's default button.
constexpr DWORD LIST_EDIT_STYLE =
    ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL | WS_VSCROLL | WS_BORDER | WS_TABSTOP;

// Shared by both panels, which is why SettingsPanel::List can find the selector by a single id.
// The style must not include sorting: the dialogs use the position in the list as the index of the
// definition.
void AddTopRow(DialogTemplate& t, DWORD listStyle) {
    // The height of 200 includes the opened list; the closed box shows only its edit line.
    t.controls.push_back(
        {WC_COMBOBOX, u"", IDC_SETTINGS_LIST, 7, 7, 150, 200, listStyle | WS_VSCROLL | WS_TABSTOP});
    t.controls.push_back({WC_BUTTON, u"Save", IDC_SETTINGS_SAVE, 165, 7, 50, 14, BS_PUSHBUTTON | WS_TABSTOP});
    t.controls.push_back(
        {WC_BUTTON, u"Close", IDC_SETTINGS_CLOSE, 220, 7, 50, 14, BS_PUSHBUTTON | WS_TABSTOP});
}

DialogTemplate CarTemplate() {
    DialogTemplate t{
        IDD_CAR_SETTINGS, u"Car settings", PANEL_STYLE, 0, 0, 593, 439, u"MS Sans Serif", 8, {}, {}};
    AddTopRow(t, CBS_DROPDOWN);
    t.controls.push_back(
        {WC_BUTTON, u"Multiplay available", IDC_CAR_MULTIPLAY, 285, 9, 90, 10, BS_AUTOCHECKBOX | WS_TABSTOP});
    // The two lists in the first column, the other fields in three columns of label and edit.
    t.controls.push_back({WC_STATIC, u"Gears:", IDC_STATIC, 7, 30, 60, 8, SS_LEFT});
    t.controls.push_back({WC_EDIT, u"", IDC_CAR_GEARS, 7, 40, 60, 80, LIST_EDIT_STYLE});
    t.controls.push_back({WC_STATIC, u"Torque:", IDC_STATIC, 7, 128, 60, 8, SS_LEFT});
    static const char16_t* rows[] = {u"1000:", u"2000:", u"3000:", u"4000:", u"5000:",
                                     u"6000:", u"7000:", u"8000:", u"9000:"};
    // The labels are fixed text, one every 9 units, beside the torque edit that starts at 138.
    // They name its lines by position, so the first entry belongs to 1000 and the ninth to 9000.
    for (int i = 0; i < 9; ++i) {
        t.controls.push_back({WC_STATIC, rows[i], IDC_STATIC, 7, 140 + i * 9, 24, 8, SS_LEFT});
    }
    // ES_NUMBER lets only digits be typed, which agrees with the "%.0f" format used for this list:
    // it shows no decimal point.
    t.controls.push_back({WC_EDIT, u"", IDC_CAR_TORQUE, 32, 138, 50, 86, LIST_EDIT_STYLE | ES_NUMBER});
    int slot = 0;
    for (const CarField& field : CarFields()) {
        // The two lists were placed by hand above. Skipping them before the slot advances leaves
        // no gap in the grid.
        if (field.kind == GEARS_FIELD || field.kind == TORQUE_FIELD) {
            continue;
        }
        // Slots fill downwards, 15 to a column. Slot 17 gives column 1 and row 2, so x is 95 + 165
        // = 260 and y is 30 + 52 = 82, with the edit at 348. The 41 single values fill two columns
        // and 11 rows of the third; a fourth column would start at 590, at the edge of the 593
        // wide panel.
        const int column = slot / 15;
        const int row = slot % 15;
        const int x = 95 + column * 165;
        const int y = 30 + row * 26;
        t.controls.push_back({WC_STATIC, field.label, IDC_STATIC, x, y + 2, 85, 8, SS_LEFT});
        t.controls.push_back({WC_EDIT, u"", static_cast<UINT>(field.id), x + 88, y, 65, 12, EDIT_STYLE});
        ++slot;
    }
    return t;
}

// Ties a control id to a number of the selected joint. The label is empty in both tables, because
// the visible texts come from the rows in CharacterTemplate.
struct JointEdit {
    int id;
    const char16_t* label;
    float RagdollJoint::*member;
};

DialogTemplate CharacterTemplate() {
    DialogTemplate t{IDD_CHARACTER_SETTINGS,
                     u"Character Settings",
                     PANEL_STYLE,
                     0,
                     0,
                     500,
                     401,
                     u"MS Sans Serif",
                     8,
                     {},
                     {}};
    AddTopRow(t, CBS_DROPDOWN);
    // CBS_SIMPLE keeps the joint list permanently open, so the whole skeleton can be seen while a
    // joint is edited.
    t.controls.push_back(
        {WC_COMBOBOX, u"", IDC_JOINT_LIST, 7, 28, 200, 220, CBS_SIMPLE | WS_VSCROLL | WS_TABSTOP});
    t.controls.push_back({WC_BUTTON, u"Settings", IDC_STATIC, 215, 28, 278, 120, BS_GROUPBOX});
    // The position is that of the check box or label; an edit sits 62 units to the right, so Mass
    // has its label at 222 and its edit at 284. Some ids also occur in the car panel, which does
    // no harm because ids are looked up within one dialog.
    const struct {
        int id;
        const char16_t* label;
        int x;
        int y;
        bool check;
    } rows[] = {
        {IDC_JOINT_MASS, u"Mass:", 222, 42, false},
        {IDC_LIMIT_ANGLE1, u"Limit Angle", 222, 60, true},
        {1139, u"Min angle 1:", 222, 76, false},
        {1140, u"Max angle 1:", 222, 92, false},
        {1143, u"Stop CFM:", 222, 108, false},
        {1144, u"Stop ERP:", 222, 124, false},
        {IDC_LIMIT_ANGLE2, u"Limit Angle", 356, 60, true},
        {1141, u"Min angle 2:", 356, 76, false},
        {1142, u"Max angle 2:", 356, 92, false},
        {1147, u"Stop CFM:", 356, 108, false},
        {1148, u"Stop ERP:", 356, 124, false},
    };
    for (const auto& row : rows) {
        if (row.check) {
            t.controls.push_back({WC_BUTTON, row.label, static_cast<UINT>(row.id), row.x, row.y, 80, 10,
                                  BS_AUTOCHECKBOX | WS_TABSTOP});
        } else {
            t.controls.push_back({WC_STATIC, row.label, IDC_STATIC, row.x, row.y + 2, 60, 8, SS_LEFT});
            t.controls.push_back(
                {WC_EDIT, u"", static_cast<UINT>(row.id), row.x + 62, row.y, 60, 12, EDIT_STYLE});
        }
    }
    t.controls.push_back({WC_STATIC, u"Actions", IDC_STATIC, 215, 156, 60, 8, SS_LEFT});
    t.controls.push_back({WC_EDIT, u"", IDC_ACTIONS, 215, 166, 278, 228, LIST_EDIT_STYLE});
    return t;
}

// ---- The dialogs

// A modeless panel that Enter and Escape leave open; only Close ends it, and it deletes itself.
class SettingsPanel : public CDialog {
public:
    // The default handlers would end the dialog, so both are emptied; Enter and Escape arrive
    // here.
    void OnOK() override {}
    void OnCancel() override {}

protected:
    // Runs as the last message of the window's life. The panel must therefore be created with new,
    // and nothing may touch it once DestroyWindow has returned.
    void PostNcDestroy() override { delete this; }
    // Valid only while the window exists, and only because AddTopRow puts this control in both
    // templates.
    CComboBox& List() { return *static_cast<CComboBox*>(GetDlgItem(IDC_SETTINGS_LIST)); }
};

// Edits the live car definitions. The selector's position, carIndex and the position in
// CarDefinitions are the same number, which holds as long as the names are added in order and the
// list is not sorted or changed.
class kxCarSettingsDialog : public SettingsPanel {
public:
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        CComboBox& list = List();
        DynArray<CarDefinition*>& cars = CarDefinitions();
        for (std::size_t i = 0; i < static_cast<std::size_t>(cars.count); ++i) {
            RecomputeCarBounds(*cars.data[i]);
            list.AddString(cars.data[i]->Name.c_str());
        }
        list.SetCurSel(0);
        // Shows the car at carIndex, which is still 0 and so agrees with the selection just made.
        UpdateData(FALSE);
        return TRUE;
    }

    void DoDataExchange(CDataExchange* dx) override {
        // Held for the whole exchange, as the fields are read from and written to the shared
        // definitions in place. It is released on return, before OnSave takes it again for writing
        // the file.
        CriticalSectionLock hold(CarDefinitionsLock());
        DynArray<CarDefinition*>& cars = CarDefinitions();
        // GetCurSel answers -1 when nothing is selected, and the list may be empty. In both cases
        // no control and no car is touched.
        if (carIndex < 0 || static_cast<std::size_t>(carIndex) >= static_cast<std::size_t>(cars.count)) {
            return;
        }
        CarDefinition& car = *cars.data[carIndex];
        for (const CarField& field : CarFields()) {
            switch (field.kind) {
                case INTEGER_FIELD:
                    DDX_Text(dx, field.id, car.*field.integer);
                    break;
                case NUMBER_FIELD:
                    DDX_Text(dx, field.id, car.*field.number);
                    break;
                case GEARS_FIELD:
                    ExchangeNumberList(dx, field.id, car.GearRatios, "%.3f");
                    if (dx->m_bSaveAndValidate && !dx->Failed()) {
                        // The count is two less than the number of ratios: 8 lines give 6. The
                        // size is made signed before the subtraction, so a list of one entry gives
                        // -1 and is raised to 0 instead of wrapping to a huge number.
                        car.GearCount = std::max(0, static_cast<int>(car.GearRatios.size()) - 2);
                    }
                    break;
                case TORQUE_FIELD:
                    // Shown as whole numbers: 312.6 appears as 313, and that is what a later read
                    // stores.
                    ExchangeNumberList(dx, field.id, car.TorqueCurve, "%.0f");
                    break;
            }
        }
    }

    void OnSelectCar() {
        // At this point the list already shows the new choice while carIndex still names the old
        // car, so the controls are stored where they belong. Moving the index first would write
        // the old car's values into the new one.
        UpdateData(TRUE);
        carIndex = List().GetCurSel();
        UpdateData(FALSE);
    }
    void OnSave() {
        // A field that does not read leaves the file as it was.
        if (!UpdateData(TRUE)) {
            return;
        }
        // The exchange has released the lock by now, so it is taken afresh and the index is tested
        // again before the car is used.
        CriticalSectionLock hold(CarDefinitionsLock());
        DynArray<CarDefinition*>& cars = CarDefinitions();
        if (carIndex >= 0 && static_cast<std::size_t>(carIndex) < static_cast<std::size_t>(cars.count)) {
            WriteCarFile(*cars.data[carIndex]);
        }
    }
    // Overrides the default closing, so the title bar's close box does nothing and the Close
    // button is the way out.
    void OnClose() override {}
    void OnCloseButton() {
        // Keeps the last edits in the definition in memory, without writing the file.
        // DestroyWindow must stay the final statement, since it leads to the deletion of this
        // object.
        UpdateData(TRUE);
        DestroyWindow();
    }

    // The car whose values the controls hold, not always the one selected in the list: the two
    // differ during a change of selection. It is -1 when nothing is selected.
    int carIndex = 0;

    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(kxCarSettingsDialog, SettingsPanel)
ON_CBN_SELCHANGE(IDC_SETTINGS_LIST, &kxCarSettingsDialog::OnSelectCar)
ON_BN_CLICKED(IDC_SETTINGS_SAVE, &kxCarSettingsDialog::OnSave)
ON_BN_CLICKED(IDC_SETTINGS_CLOSE, &kxCarSettingsDialog::OnCloseButton)
END_MESSAGE_MAP()

const JointEdit JOINT_NUMBERS_1[] = {{1139, u"", &RagdollJoint::MinAngle1},
                                     {1140, u"", &RagdollJoint::MaxAngle1},
                                     {1143, u"", &RagdollJoint::StopCFM1},
                                     {1144, u"", &RagdollJoint::StopERP1}};
// The ids follow the rows of CharacterTemplate and are not one run: 1143 and 1144 belong to the
// first limit, 1147 and 1148 to this one. Swapping them would store one limit's values in the
// other.
const JointEdit JOINT_NUMBERS_2[] = {{1141, u"", &RagdollJoint::MinAngle2},
                                     {1142, u"", &RagdollJoint::MaxAngle2},
                                     {1147, u"", &RagdollJoint::StopCFM2},
                                     {1148, u"", &RagdollJoint::StopERP2}};

// Edits the characters at two levels: characterIndex picks the character, jointIndex one of its
// joints. Both must name what the controls show before an exchange reads them, so each handler
// stores first and moves its index afterwards.
class kxCharacterSettingsDialog : public SettingsPanel {
public:
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        CComboBox& list = List();
        for (CharacterDefinition* character : CharacterDefinitions()) {
            list.AddString(character->Name.c_str());
        }
        list.SetCurSel(0);
        // The controls must hold the first character's values now, because OnSelectCharacter
        // starts by reading them back into it. Blank controls would be read as edits.
        UpdateData(FALSE);
        // Fills the joint list, which depends on the character and is still empty here.
        OnSelectCharacter();
        return TRUE;
    }

    // Answers null for an empty list or an index of -1, and each caller tests for it. The pointer
    // is looked up anew on each call and not kept between messages.
    CharacterDefinition* Character() {
        std::vector<CharacterDefinition*>& all = CharacterDefinitions();
        return characterIndex >= 0 && static_cast<std::size_t>(characterIndex) < all.size()
                   ? all[static_cast<std::size_t>(characterIndex)]
                   : nullptr;
    }

    void DoDataExchange(CDataExchange* dx) override {
        CharacterDefinition* character = Character();
        if (character == nullptr) {
            return;
        }
        // A character without joints, or a list with no joint selected, skips this block only; the
        // action files below belong to the character and are still exchanged.
        if (jointIndex >= 0 && static_cast<std::size_t>(jointIndex) < character->Joints.size()) {
            RagdollJoint& joint = character->Joints[static_cast<std::size_t>(jointIndex)];
            DDX_Text(dx, IDC_JOINT_MASS, joint.Mass);
            ExchangeFlag(dx, IDC_LIMIT_ANGLE1, joint.LimitAngle1);
            for (const JointEdit& edit : JOINT_NUMBERS_1) {
                DDX_Text(dx, edit.id, joint.*edit.member);
            }
            ExchangeFlag(dx, IDC_LIMIT_ANGLE2, joint.LimitAngle2);
            for (const JointEdit& edit : JOINT_NUMBERS_2) {
                DDX_Text(dx, edit.id, joint.*edit.member);
            }
        }
        ExchangeTextList(dx, IDC_ACTIONS, character->ActionFiles);
    }

    void OnSelectCharacter() {
        // Stores the controls under the old character and joint, both of which are still indexed.
        // It must come before the joint list is emptied and the indices change.
        UpdateData(TRUE);
        characterIndex = List().GetCurSel();
        auto& joints = *static_cast<CComboBox*>(GetDlgItem(IDC_JOINT_LIST));
        joints.ResetContent();
        if (CharacterDefinition* character = Character()) {
            for (const RagdollJoint& joint : character->Joints) {
                CString text;
                // Indents by depth, since the list is flat: a joint of depth 2 reads "+ + parent -
                // child", one of depth 0 has no marks. Joints are added in their stored order, so
                // the list position can serve as jointIndex.
                for (std::uint32_t i = 0; i < joint.Depth; ++i) {
                    text += u"+ ";
                }
                text += joint.ParentBone + u" - " + joint.ChildBone;
                joints.AddString(text.c_str());
            }
        }
        joints.SetCurSel(0);
        // Selecting by code sends no change notification, so OnSelectJoint does not run; the index
        // is set and the fields are shown here by hand.
        jointIndex = 0;
        UpdateData(FALSE);
    }
    void OnSelectJoint() {
        // Puts the edits into the joint that was on screen before jointIndex takes the new choice.
        // The action list is read and shown again along with it.
        UpdateData(TRUE);
        jointIndex = static_cast<CComboBox*>(GetDlgItem(IDC_JOINT_LIST))->GetCurSel();
        UpdateData(FALSE);
    }
    void OnSave() {
        // A failed read stops here, before anything is written. On success the whole character is
        // passed on, so edits made earlier to its other joints are saved too, not just those of
        // the joint on screen.
        if (!UpdateData(TRUE)) {
            return;
        }
        if (CharacterDefinition* character = Character()) {
            WriteCharacterDefinition(*character);
        }
    }
    // As in the car panel, the title bar's close box is ignored.
    void OnClose() override {}
    void OnCloseButton() {
        // Takes the edits into memory and leaves the file alone; the object is gone after
        // DestroyWindow.
        UpdateData(TRUE);
        DestroyWindow();
    }

    int characterIndex = 0;
    int jointIndex = 0;

    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(kxCharacterSettingsDialog, SettingsPanel)
ON_CBN_SELCHANGE(IDC_SETTINGS_LIST, &kxCharacterSettingsDialog::OnSelectCharacter)
ON_CBN_SELCHANGE(IDC_JOINT_LIST, &kxCharacterSettingsDialog::OnSelectJoint)
ON_BN_CLICKED(IDC_SETTINGS_SAVE, &kxCharacterSettingsDialog::OnSave)
ON_BN_CLICKED(IDC_SETTINGS_CLOSE, &kxCharacterSettingsDialog::OnCloseButton)
END_MESSAGE_MAP()

} // namespace

// The templates are statics, built on the first call, so the addresses handed over stay valid
// after the return.
void RegisterSettingsTemplates() {
    static const DialogTemplate car = CarTemplate();
    static const DialogTemplate character = CharacterTemplate();
    RegisterDialogTemplate(&car);
    RegisterDialogTemplate(&character);
}

CDialog* OpenCarSettings() {
    // The definitions must be there before Create, because OnInitDialog runs inside it and fills
    // the list from them.
    LoadCarDefinitions(1);
    RegisterShellResources();
    auto* dialog = new kxCarSettingsDialog;
    if (!dialog->Create(IDD_CAR_SETTINGS, nullptr)) {
        delete dialog;
        return nullptr;
    }
    dialog->ShowWindow(win32::SW_SHOW);
    // The caller may use the pointer while the panel is open but must not delete it: the panel
    // frees itself when its window goes. Null means that no window could be made.
    return dialog;
}

// Follows the same order and the same ownership as OpenCarSettings: load the characters, create
// the panel, show it, and leave its deletion to the panel itself.
CDialog* OpenCharacterSettings() {
    LoadCharacterList();
    RegisterShellResources();
    auto* dialog = new kxCharacterSettingsDialog;
    if (!dialog->Create(IDD_CHARACTER_SETTINGS, nullptr)) {
        delete dialog;
        return nullptr;
    }
    dialog->ShowWindow(win32::SW_SHOW);
    return dialog;
}
