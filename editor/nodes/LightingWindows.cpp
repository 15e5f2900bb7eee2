/*
 * Moves values between the controls of the light and lighting windows and the nodes they edit.
 * Control notifications reach OnCommand, which stores through UpdateData and DoDataExchange or, in
 * the settings window, through Exchange. While a window writes its own controls, filling is set,
 * so the notifications this causes store nothing. Node and window point at each other, and both
 * links are cut as the window goes. Destroying a window also deletes its object, so DestroyWindow
 * has to be the last step of a method.
 */
#include "editor/nodes/LightingWindows.h"

#include "editor/EditorResources.h"
#include "editor/MissionEditor.h"
#include "editor/nodes/NodeKit.h"
#include "platform/mfc/App.h"
#include "platform/mfc/CommonDialogs.h"
#include "platform/mfc/Controls.h"

#include <algorithm>
#include <cstdio>
#include <string>

using namespace mfc;

namespace {

int CommandId(WPARAM wParam) {
    return static_cast<int>(wParam & 0xFFFF);
}
UINT CommandCode(WPARAM wParam) {
    return static_cast<UINT>((wParam >> 16) & 0xFFFF);
}

// Removes every entry equal to the item; a list without it stays as it is.
template <typename T>
void Unlist(std::vector<T*>& list, T* item) {
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

// A flag through a check box; a box that shows the flag's state keeps its value.
template <typename Flag>
void ExchangeCheck(CDataExchange* dx, int id, Flag& flag) {
    // A flag of 4 shows as ticked: left ticked it stays 4, cleared it becomes 0, and ticked again
    // from 0 it becomes 1.
    int checked = CheckOf(static_cast<std::uint32_t>(flag));
    DDX_Check(dx, id, checked);
    if (dx->m_bSaveAndValidate && !dx->Failed()) {
        StoreFlag(checked, flag);
    }
}

// Radians shown as degrees; the degrees read back unchanged keep the stored value.
void ExchangeDegrees(CDataExchange* dx, int id, float& radians) {
    // Both sides of the later comparison start from this one conversion, so an untouched angle is
    // not rounded again on its way back to radians. A typed 45 is stored as a quarter of LIGHT_PI.
    const float shown = radians * 180.0f / LIGHT_PI;
    float degrees = shown;
    DDX_Text(dx, id, degrees);
    if (dx->m_bSaveAndValidate && !dx->Failed() && degrees != shown) {
        radians = degrees * LIGHT_PI / 180.0f;
    }
}

void AddStrings(CDialog& dialog, int id, std::initializer_list<const char16_t*> texts) {
    auto* box = static_cast<CComboBox*>(dialog.GetDlgItem(id));
    if (box == nullptr) {
        return;
    }
    // Emptied first, so filling the same box again does not double its rows.
    box->ResetContent();
    for (const char16_t* text : texts) {
        box->AddString(text);
    }
}

} // namespace

// ---- LightingWindow

LightingWindow::~LightingWindow() {
    // The copy of the handle in listed still finds the entry when the window itself is already
    // gone; it is null if Open never succeeded.
    if (listed != nullptr) {
        editorWindows.erase(std::remove(editorWindows.begin(), editorWindows.end(), listed),
                            editorWindows.end());
    }
}

bool LightingWindow::Open(unsigned templateId) {
    CWinApp* app = AfxGetApp();
    CWnd* parent = app != nullptr ? app->m_pMainWnd : nullptr;
    // The window is listed only after it exists, so a failed Open leaves editorWindows unchanged.
    if (!Create(templateId, parent) || m_hWnd == nullptr) {
        return false;
    }
    listed = m_hWnd;
    editorWindows.push_back(listed);
    ShowWindow(win32::SW_SHOW);
    return true;
}

void LightingWindow::Fill() {
    // The former state is put back rather than false, so a Fill inside another fill does not lift
    // the outer guard. FastLightWindow also calls it in the middle of a store, where the guard
    // returns to false.
    const bool was = filling;
    filling = true;
    UpdateData(FALSE);
    filling = was;
}

// ---- NodesWindow

template <typename Derived, typename Node>
void NodesWindow<Derived, Node>::Detach(Node* node, bool closeWhenEmpty) {
    node->window = nullptr;
    Derived::MarkAttached(*node, false);
    Unlist(nodes, node);
    // DestroyWindow comes last because it ends in the deletion of this object. OnDestroy passes
    // false for closeWhenEmpty, as the window is already going down there.
    if (closeWhenEmpty && nodes.empty() && m_hWnd != nullptr) {
        DestroyWindow();
    }
}

template <typename Derived, typename Node>
BOOL NodesWindow<Derived, Node>::OnInitDialog() {
    filling = true;
    // The combo boxes need their rows before the base class runs the first exchange, which selects
    // rows by index.
    Derived::FillLists(*this);
    CDialog::OnInitDialog();
    filling = false;
    return TRUE;
}

template <typename Derived, typename Node>
void NodesWindow<Derived, Node>::OnDestroy() {
    // Detach erases from nodes, so the loop walks a copy.
    const std::vector<Node*> left = nodes;
    for (Node* node : left) {
        Detach(node, false);
    }
    CDialog::OnDestroy();
}

template <typename Derived, typename Node>
void NodesWindow<Derived, Node>::Close() {
    // PickFirstColour is still running on this object while its dialog is open, and closing would
    // delete the object under it.
    if (colourDialogs > 0) {
        return;
    }
    UpdateData(TRUE);
    DestroyWindow();
}

// The button id must be one for which ColourOf gives a colour, since the result is dereferenced
// unchecked; OnCommand tests this before calling.
template <typename Derived, typename Node>
void NodesWindow<Derived, Node>::PickFirstColour(int buttonId) {
    if (nodes.empty()) {
        return;
    }
    // Chosen into a copy: the nodes may change while the dialog is open.
    Colour4 chosen = *Derived::ColourOf(*nodes.front(), buttonId);
    ++colourDialogs;
    const bool confirmed = ChooseColour(chosen.data(), this);
    --colourDialogs;
    if (!confirmed || nodes.empty() || m_hWnd == nullptr) {
        return;
    }
    // Only the first three components come from the dialog; the fourth is read afresh from the
    // node now in front. Choosing 1, 0, 0 while that node holds 0.5 as its fourth gives every node
    // 1, 0, 0, 0.5. The store that follows then takes the fourth component from its edit field.
    Colour4 values = *Derived::ColourOf(*nodes.front(), buttonId);
    std::copy(chosen.begin(), chosen.begin() + 3, values.begin());
    for (Node* node : nodes) {
        *Derived::ColourOf(*node, buttonId) = values;
    }
    UpdateData(TRUE);
}

template <typename Derived, typename Node>
BOOL NodesWindow<Derived, Node>::OnCommand(WPARAM wParam, LPARAM lParam) {
    const int id = CommandId(wParam);
    const UINT code = CommandCode(wParam);
    // These three ids are the check boxes of both window types; a new check box has to be added
    // here, or its click stores nothing.
    const bool checkBox = id == 1156 || id == 1158 || id == 1159;
    if (code == BN_CLICKED && id == IDC_LIGHT_CLOSE) {
        Close();
        return TRUE;
    }
    // The list is tested first because front() needs an entry. A null colour means the id is no
    // colour button, and the click goes on to the tests below.
    if (code == BN_CLICKED && !nodes.empty() && Derived::ColourOf(*nodes.front(), id) != nullptr) {
        PickFirstColour(id);
        return TRUE;
    }
    if (code == EN_CHANGE || code == CBN_SELCHANGE || (code == BN_CLICKED && checkBox)) {
        // A store during filling would read controls that are not filled yet and write their
        // contents over the nodes. The notification still counts as handled.
        if (!filling) {
            UpdateData(TRUE);
        }
        return TRUE;
    }
    return CDialog::OnCommand(wParam, lParam);
}

// The member bodies of the template live in this source file, so each window type needs its
// instantiation here for other sources to link against them.
template class NodesWindow<SpotLightWindow, kxEditSpotLight>;
template class NodesWindow<FastLightWindow, kxEditFastLight>;

// ---- SpotLightWindow

Colour4* SpotLightWindow::ColourOf(kxEditSpotLight& node, int buttonId) {
    switch (buttonId) {
        case 1153:
            return &node.params.ambient;
        case 1154:
            return &node.params.diffuse;
        case 1155:
            return &node.params.specular;
        default:
            return nullptr;
    }
}

void SpotLightWindow::DoDataExchange(CDataExchange* dx) {
    // When showing, each node overwrites the controls, so the last one's values stay visible. When
    // storing, each node takes all the fields, not just the edited one: with angles of 30 and 60
    // degrees attached, the window shows 60, and editing any other field gives both nodes 60.
    for (kxEditSpotLight* node : nodes) {
        SpotLightParams& p = node->params;
        // Left out for several nodes, as storing would give them all the same name.
        if (nodes.size() == 1) {
            DDX_Text(dx, 1097, p.name);
        }
        DDX_Text(dx, 1103, p.ambient[3]);
        DDX_Text(dx, 1108, p.diffuse[3]);
        DDX_Text(dx, 1110, p.specular[3]);
        ExchangeCheck(dx, 1156, p.dynamicShadows);
        DDX_Text(dx, 1111, p.shadowWidth);
        DDX_Text(dx, 1112, p.shadowHeight);
        ExchangeCheck(dx, 1158, p.dynamic);
        ExchangeCheck(dx, 1159, p.ambientInShadow);
        ExchangeDegrees(dx, 1113, p.fov);
        DDX_Text(dx, 1114, p.aspect);
        DDX_Text(dx, 1115, p.xyFalloff);
        DDX_Text(dx, 1118, p.zNear);
        DDX_Text(dx, 1157, p.zFar);
        DDX_Text(dx, 1120, p.zFalloff);
        DDX_Text(dx, 1121, p.flare);
        // A field that fails ends the whole exchange; nodes earlier in the list have already taken
        // their values.
        if (dx->Failed()) {
            return;
        }
        node->UpdateCaption();
    }
}

// ---- FastLightWindow

Colour4* FastLightWindow::ColourOf(kxEditFastLight& node, int buttonId) {
    switch (buttonId) {
        case 1154:
            return &node.light.diffuse;
        case 1155:
            return &node.light.specular;
        default:
            return nullptr;
    }
}

// The row number is the stored value, so the order matters: Omni is type 1 and Cone is volume 3.
void FastLightWindow::FillLists(CDialog& dialog) {
    AddStrings(dialog, 1083, {u"Directional", u"Omni", u"Spot"});
    AddStrings(dialog, 1084, {u"None", u"Fullscreen", u"Sphere", u"Cone"});
}

void FastLightWindow::DoDataExchange(CDataExchange* dx) {
    const bool store = dx->m_bSaveAndValidate != FALSE;
    // Iterates over a copy, so the loop does not depend on nodes staying the same during the
    // refill and the node updates below.
    const std::vector<kxEditFastLight*> attached = nodes;
    for (kxEditFastLight* node : attached) {
        kxFastLight& l = node->light;
        int type = l.type;
        DDX_CBIndex(dx, 1083, type);
        if (dx->Failed()) {
            return;
        }
        // The other controls still show values of the former type, and storing them would
        // overwrite what SetType has just set, so this branch skips them. With no row selected the
        // index is -1 and the type is kept.
        if (store && type >= 0 && type != l.type) {
            // A new type brings its volume, positional flag and shader: the window shows them.
            l.SetType(type);
            Fill();
        } else {
            int volume = l.volume;
            DDX_CBIndex(dx, 1084, volume);
            if (store && volume >= 0) {
                l.volume = volume;
            }
            ExchangeCheck(dx, 1159, l.positional);
            DDX_Text(dx, 1121, l.shaderName);
            DDX_Text(dx, 1108, l.diffuse[3]);
            DDX_Text(dx, 1110, l.specular[3]);
            DDX_Text(dx, 1116, l.fogIntensity);
            DDX_Text(dx, 1113, l.fogFalloff);
            ExchangeCheck(dx, 1156, l.shadowMode);
            ExchangeCheck(dx, 1158, l.dynamicShadows);
            DDX_Text(dx, 1111, l.shadowWidth);
            DDX_Text(dx, 1112, l.shadowHeight);
            DDX_Text(dx, 1119, l.zScale);
            DDX_Text(dx, 1162, l.zBias);
            DDX_Text(dx, 1120, l.orthoWidth);
            DDX_Text(dx, 1163, l.orthoHeight);
            ExchangeDegrees(dx, 1160, l.innerAngle);
            ExchangeDegrees(dx, 1161, l.outerAngle);
            DDX_Text(dx, 1118, l.zNear);
            DDX_Text(dx, 1157, l.zFar);
            if (dx->Failed()) {
                return;
            }
        }
        // Caption and live lights are refreshed after showing as well as after storing.
        node->UpdateCaption();
        node->UpdateLiveLights();
    }
}

// ---- GlobalLightingWindow

GlobalLightingWindow::GlobalLightingWindow(kxEditGlobalLighting& owner) : node(&owner) {
    node->windows.push_back(this);
    node->show = 1;
    // Opening the window makes its node the current one only if some node is current already; a
    // null pointer stays null.
    if (CurrentGlobalLighting != nullptr) {
        CurrentGlobalLighting = node;
    }
}

BOOL GlobalLightingWindow::OnInitDialog() {
    filling = true;
    CDialog::OnInitDialog();
    filling = false;
    return TRUE;
}

void GlobalLightingWindow::DoDataExchange(CDataExchange* dx) {
    kxGlobalLighting& g = *node;
    DDX_Text(dx, 1103, g.ambient[3]);
    DDX_Text(dx, 1142, g.lights[0].colour[3]);
    DDX_Text(dx, 1109, g.lights[1].colour[3]);
    DDX_Text(dx, 1110, g.lights[2].colour[3]);
    int current = g.currentLight;
    // The radio group starts at 1143 and yields a position counted from 0, or -1 when no button is
    // ticked, in which case the current light is kept.
    DDX_Radio(dx, 1143, current);
    if (dx->m_bSaveAndValidate && !dx->Failed() && current >= 0) {
        g.currentLight = current;
    }
    DDX_Text(dx, 1111, g.shadowWidth);
    DDX_Text(dx, 1112, g.shadowHeight);
    ExchangeDegrees(dx, 1113, g.fov);
    DDX_Text(dx, 1114, g.aspect);
    DDX_Text(dx, 1118, g.zNear);
    DDX_Text(dx, 1157, g.zFar);
    DDX_Text(dx, 1119, g.zScale);
    DDX_Text(dx, 1158, g.zBias);
}

void GlobalLightingWindow::Apply() {
    // Stored first, so that the camera update and the redraw work with the new values.
    UpdateData(TRUE);
    node->UpdateShadowCamera();
    node->RedrawShadow(false);
}

void GlobalLightingWindow::Close() {
    Apply();
    DestroyWindow();
}

void GlobalLightingWindow::OnDestroy() {
    if (node != nullptr) {
        node->show = 0;
        Unlist(node->windows, this);
        // With node null, OnCommand passes any later notification to the base class instead of
        // reaching for the node.
        node = nullptr;
    }
    CDialog::OnDestroy();
}

// The dialog works directly on the given colour, which must therefore belong to the node, unlike
// PickFirstColour with its copy.
void GlobalLightingWindow::PickGlobalColour(Colour4& colour) {
    if (ChooseColour(colour.data(), this) && node != nullptr) {
        Apply();
    }
}

BOOL GlobalLightingWindow::OnCommand(WPARAM wParam, LPARAM lParam) {
    const int id = CommandId(wParam);
    const UINT code = CommandCode(wParam);
    if (node == nullptr) {
        return CDialog::OnCommand(wParam, lParam);
    }
    if (code == BN_CLICKED) {
        switch (id) {
            case IDC_LIGHT_CLOSE:
                Close();
                return TRUE;
            case 1154:
                Apply();
                node->RedrawShadow(true);
                return TRUE;
            case 1153:
                PickGlobalColour(node->ambient);
                return TRUE;
            case 1141:
                PickGlobalColour(node->lights[0].colour);
                return TRUE;
            case 1155:
                PickGlobalColour(node->lights[1].colour);
                return TRUE;
            case 1160:
                PickGlobalColour(node->lights[2].colour);
                return TRUE;
            case 1143:
            case 1144:
            case 1145:
                if (!filling) {
                    Apply();
                }
                return TRUE;
            default:
                break;
        }
    }
    if (code == EN_CHANGE) {
        if (!filling) {
            Apply();
        }
        return TRUE;
    }
    return CDialog::OnCommand(wParam, lParam);
}

// ---- LightingSettingsWindow

namespace {

enum class SettingsFieldKind {
    FLOAT,
    COUNT,
    TEXT
};

// One field of the settings record: kind tells which of the three pointers is set, and the other
// two are null. The pointers lead into the record itself, so a list of fields must not outlive it.
struct SettingsField {
    int id;
    SettingsFieldKind kind;
    float* number;
    std::int32_t* count;
    WString* text;
};

// The window's fields in exchange order.
std::vector<SettingsField> SettingsFields(kxLightingSettings& s) {
    auto f = [](int id, float& value) {
        return SettingsField{id, SettingsFieldKind::FLOAT, &value, nullptr, nullptr};
    };
    auto c = [](int id, std::int32_t& value) {
        return SettingsField{id, SettingsFieldKind::COUNT, nullptr, &value, nullptr};
    };
    auto t = [](int id, WString& value) {
        return SettingsField{id, SettingsFieldKind::TEXT, nullptr, nullptr, &value};
    };
    return {f(1103, s.ambient[3]),
            f(1116, s.fogColour[3]),
            f(1125, s.fogNear),
            f(1126, s.fogFar),
            f(1104, s.bloomColour[3]),
            f(1117, s.bloomStart),
            f(1119, s.bloomEnd),
            c(1122, s.bloomRepeatX),
            c(1123, s.bloomRepeatY),
            t(1124, s.bloomShaderX),
            t(1129, s.bloomShaderY),
            t(1128, s.bloomFinalShader),
            f(1127, s.waterColour[3]),
            f(1105, s.water0),
            f(1106, s.water1),
            f(1120, s.lerpFogColour[3]),
            f(1118, s.reflectionColour[3]),
            f(1121, s.reflectionMultiplier[3]),
            f(1130, s.scalar),
            f(1131, s.lightIntensity)};
}

// Typing in these three fields stores nothing by itself; their text is taken with the next full
// store, set off by another field, a colour button or the close button.
bool HasChangeEntry(int id) {
    return id != 1121 && id != 1130 && id != 1131;
}

// At most `limit` characters of the text, narrowed for the C scanner (non-ASCII ends the number).
std::string Leading(const CString& text, std::size_t limit) {
    std::string narrow;
    for (std::size_t i = 0; i < text.size() && i < limit; ++i) {
        const char16_t ch = text[i];
        // A text such as 12é becomes "12?", which scans as 12.
        narrow.push_back(ch < 0x80 ? static_cast<char>(ch) : '?');
    }
    return narrow;
}

} // namespace

LightingSettingsWindow::LightingSettingsWindow(kxEditLightingSettings& owner) : node(&owner) {
    node->windows.push_back(this);
}

LightingSettingsWindow::~LightingSettingsWindow() {
    if (node != nullptr) {
        Unlist(node->windows, this);
    }
}

BOOL LightingSettingsWindow::OnInitDialog() {
    filling = true;
    CDialog::OnInitDialog();
    filling = false;
    // The class has no DoDataExchange of its own, so the base call above fills none of these
    // fields and this call does.
    Exchange(false);
    return TRUE;
}

void LightingSettingsWindow::Exchange(bool store) {
    if (node == nullptr || m_hWnd == nullptr) {
        return;
    }
    const bool was = filling;
    // Showing always raises the guard, while storing leaves it as it was, since it changes no
    // control.
    filling = !store || was;
    for (const SettingsField& field : SettingsFields(*node)) {
        if (!store) {
            if (field.kind == SettingsFieldKind::TEXT) {
                SetDlgItemText(field.id, field.text->c_str());
                continue;
            }
            char shown[64];
            if (field.kind == SettingsFieldKind::FLOAT) {
                // Six significant digits: 0.1234567 shows as 0.123457.
                std::snprintf(shown, sizeof shown, "%.*g", 6, static_cast<double>(*field.number));
            } else {
                std::snprintf(shown, sizeof shown, "%d", static_cast<int>(*field.count));
            }
            const std::string narrow(shown);
            SetDlgItemText(field.id, WString(narrow.begin(), narrow.end()).c_str());
            continue;
        }
        CString text;
        GetDlgItemText(field.id, text);
        if (field.kind == SettingsFieldKind::TEXT) {
            *field.text = text;
        } else if (field.kind == SettingsFieldKind::FLOAT) {
            double value = 0.0;
            // Since typing stores at once, emptying 1125 sets fogNear to 0 straight away, whereas
            // emptying 1122 leaves bloomRepeatX alone.
            if (std::sscanf(Leading(text, 399).c_str(), "%lf", &value) != 1) {
                value = 0.0;
            }
            *field.number = static_cast<float>(value);
        } else {
            int value = 0;
            if (std::sscanf(Leading(text, 63).c_str(), "%d", &value) == 1) {
                *field.count = value;
            }
        }
    }
    filling = was;
    node->Apply(nullptr);
}

void LightingSettingsWindow::OnCloseButton() {
    // The count is not a member of this window, so a colour dialog opened elsewhere can hold back
    // the closing too.
    if (OpenColourDialogCount > 0) {
        return;
    }
    Exchange(true);
    DestroyWindow();
}

BOOL LightingSettingsWindow::OnCommand(WPARAM wParam, LPARAM lParam) {
    const int id = CommandId(wParam);
    const UINT code = CommandCode(wParam);
    if (node == nullptr) {
        return CDialog::OnCommand(wParam, lParam);
    }
    if (code == BN_CLICKED) {
        Colour4* colour = nullptr;
        switch (id) {
            case IDC_LIGHT_CLOSE:
                OnCloseButton();
                return TRUE;
            case 1153:
                colour = &node->ambient;
                break;
            case 1162:
                colour = &node->fogColour;
                break;
            case 1166:
                colour = &node->lerpFogColour;
                break;
            case 1163:
                colour = &node->bloomColour;
                break;
            case 1164:
                colour = &node->waterColour;
                break;
            case 1165:
                colour = &node->reflectionColour;
                break;
            case 1167:
                colour = &node->reflectionMultiplier;
                break;
            default:
                break;
        }
        if (colour != nullptr) {
            PickColour(colour->data(), this);
            // Runs however the colour dialog ended, storing every field and applying the record.
            Exchange(true);
            return TRUE;
        }
    }
    if (code == EN_CHANGE) {
        if (!filling && HasChangeEntry(id)) {
            Exchange(true);
        }
        return TRUE;
    }
    return CDialog::OnCommand(wParam, lParam);
}
