/*
 * Gives the sky, light, lighting and post effect nodes their captions, settings and placement
 * handling. Load Sky and Post effect edit copies in a modal dialog and store them on OK, while the
 * light and lighting nodes open modeless windows that work on the nodes themselves. Nodes and
 * windows refer to each other, so a dying node first leaves or destroys its windows, and a copied
 * node starts with none. Placement messages carry the conjugate of the stored rotation, so each
 * handler conjugates on the way in and on the way out. RegisterLightingTools ties the node types
 * to their palette entries.
 */
#include "editor/nodes/Lighting.h"

#include "core/Format.h"
#include "editor/EditorResources.h"
#include "editor/nodes/LightingWindows.h"
#include "editor/nodes/Timing.h"
#include "lighting/lights/LightCommand.h"
#include "lighting/renderer/FastLighting.h"
#include "platform/mfc/CommonDialogs.h"
#include "platform/mfc/Controls.h"
#include "platform/win32/Time.h"
#include "render/RenderPassContext.h"
#include "render/SpriteRenderer.h"
#include "render/TriggerRender.h"
#include "render/VideoDevice.h"
#include "world/render/Sky.h"

#include <cmath>

using namespace mfc;

// Each object is a template argument of its node class, which needs external linkage. The extern
// declarations in the header give these const objects that linkage.
const EditClassInfo kxEditLoadSkyClass("kxEditLoadSky", "kxLoadSky");
const EditClassInfo kxEditSpotLightClass("kxEditSpotLight", "kxSpotLight");
const EditClassInfo kxEditFastLightClass("kxEditFastLight", "kxCreateFastLight");
const EditClassInfo kxEditGlobalLightingClass("kxEditGlobalLighting", "kxGlobalLighting");
const EditClassInfo kxEditLightingSettingsClass("kxEditLightingSettings", "kxLightingSettings");
const EditClassInfo kxEditCreatePostEffectClass("kxEditCreatePostEffect", "kxCreatePostEffect");

// A count and not a flag: a colour dialog blocks only its parent, so a second one can be opened
// from another window before the first closes.
int OpenColourDialogCount = 0;

// Values outside 0 to 1 wrap and are not clamped: 1.0 gives 255, 0.5 gives 127, 1.5 gives 382 and
// so 126, and -0.5 gives -127 and so 129.
std::uint8_t ColourByte(float component) {
    const double scaled = std::trunc(static_cast<double>(component) * 255.0);
    // Infinity and NaN have no remainder, and converting them to an integer is undefined, so they
    // become 0.
    if (!std::isfinite(scaled)) {
        return 0;
    }
    // The remainder is taken in double because a large component may not fit an integer type. fmod
    // keeps the sign of its first argument, so a negative result is lifted by 256 into the byte's
    // range.
    double low = std::fmod(scaled, 256.0);
    if (low < 0.0) {
        low += 256.0;
    }
    return static_cast<std::uint8_t>(low);
}

namespace {

COLORREF ColourOf(const float* rgb) {
    return RGB(ColourByte(rgb[0]), ColourByte(rgb[1]), ColourByte(rgb[2]));
}

// Writes three floats only, so a fourth component stored behind them, such as an alpha, stays as
// it was.
void StoreColour(float* rgb, COLORREF colour) {
    rgb[0] = static_cast<float>(GetRValue(colour)) / 255.0f;
    rgb[1] = static_cast<float>(GetGValue(colour)) / 255.0f;
    rgb[2] = static_cast<float>(GetBValue(colour)) / 255.0f;
}

// The placement's rotation is the conjugate of the stored one, both ways.
template <typename Answer>
void AnswerPlacement(Answer& answer, const Vec3& position, const Quat& rotation) {
    answer.position = position;
    // Conjugating twice gives the same quaternion back, so a placement that was sent and stored is
    // answered with the rotation it came with.
    answer.rotation = QuatConjugate(rotation);
}

// Holds the values between node and controls. The caller fills the members before DoModal and
// reads them back after OK, so a cancelled dialog never touches the node.
class LoadSkyDialog : public CDialog {
public:
    explicit LoadSkyDialog(CWnd* parent) : CDialog(IDD_LOAD_SKY, parent) {}
    // Runs in both directions: members to controls when the dialog opens, controls to members on
    // OK. The numbers are control ids and must match the IDD_LOAD_SKY template.
    void DoDataExchange(CDataExchange* dx) override {
        DDX_Text(dx, 1097, name);
        DDX_Text(dx, 1098, degrees);
        DDX_Check(dx, 1033, weather);
        DDX_Text(dx, 1150, texture);
        DDX_Text(dx, 1112, shader);
        DDX_Text(dx, 1152, density);
        DDX_Text(dx, 1113, fallMag);
        DDX_Text(dx, 1116, windMag);
        DDX_Text(dx, 1114, size[0]);
        DDX_Text(dx, 1115, size[1]);
    }
    std::u16string name, texture, shader;
    float degrees = 0.0f, density = 0.0f, fallMag = 0.0f, windMag = 0.0f;
    float size[2] = {};
    int weather = 0;
};

class PostEffectDialog : public CDialog {
public:
    explicit PostEffectDialog(CWnd* parent) : CDialog(IDD_POST_EFFECT, parent) {}
    BOOL OnInitDialog() override {
        // The entries must be in the box before the base call, because that call runs the data
        // exchange, which selects the entry whose text matches kind.
        if (auto* box = static_cast<CComboBox*>(GetDlgItem(IDC_POST_EFFECT_KIND))) {
            box->AddString(u"Bloom");
            box->AddString(u"Cartoon");
        }
        return CDialog::OnInitDialog();
    }
    void DoDataExchange(CDataExchange* dx) override { DDX_CBString(dx, IDC_POST_EFFECT_KIND, kind); }
    std::u16string kind;
};

// Every node of the type in the pending list that is free; an attached one gets the error box. The list
// is emptied.
template <typename Node>
std::vector<Node*> CollectFree(std::vector<GraphNode*>& pending, const char16_t* attachedText) {
    std::vector<Node*> collected;
    for (GraphNode* listed : pending) {
        // A node of another type is passed over without a message, yet it still leaves the pending
        // list at the end.
        auto* node = dynamic_cast<Node*>(listed);
        if (node == nullptr) {
            continue;
        }
        // A node belongs to one window at a time. With three nodes pending and one attached, the
        // user sees one error box and the other two are collected.
        if (node->window != nullptr) {
            MessageBoxW(nullptr, attachedText, u"Error", MB_OK);
            continue;
        }
        collected.push_back(node);
    }
    pending.clear();
    return collected;
}

// Puts all collected nodes into one window. With nothing collected no window is made, which is the
// case when every pending node was refused.
template <typename Window, typename Node>
void OpenMultiNodeWindow(const std::vector<Node*>& collected, unsigned templateId) {
    if (collected.empty()) {
        return;
    }
    RegisterEditorResources();
    auto* window = new Window(collected);
    // The nodes are attached before the window opens, so a failed opening has to undo this for
    // each of them.
    window->AttachAll();
    if (!window->Open(templateId)) {
        // The nodes must let go before the delete, or they would keep pointers to a freed window.
        // The window is still used after the last Detach, so a Detach with false must not delete
        // it.
        for (Node* node : collected) {
            window->Detach(node, false);
        }
        delete window;
    }
}

} // namespace

bool ChooseColour(float* rgb, CWnd* parent) {
    CColorDialog dialog(ColourOf(rgb), CC_FULLOPEN, parent);
    if (dialog.DoModal() != IDOK) {
        return false;
    }
    // The choice comes back in steps of 1/255, so even confirming an unchanged colour can move it:
    // 0.5 is shown as 127 and stored as about 0.498.
    StoreColour(rgb, dialog.GetColor());
    return true;
}

// The caller isn't told whether the user confirmed. The dialog runs its own message loop, so other
// window code can run meanwhile and see the raised count.
void PickColour(float* rgb, CWnd* parent) {
    ++OpenColourDialogCount;
    ChooseColour(rgb, parent);
    --OpenColourDialogCount;
}

// ---- Load Sky

kxEditLoadSky::kxEditLoadSky() {
    BuildNode(*this, u"Load Sky", 1);
    BindLinkVector(&targets, LINK_NORMAL);
}

kxEditLoadSky::kxEditLoadSky(const kxEditLoadSky& source) : EditNodeClass(source) {
    // Cleared after the base copy, so that two nodes never hold the same three objects.
    sky = nullptr;
    flare = nullptr;
    rain = nullptr;
}

void kxEditLoadSky::UpdateCaption() {
    captionLines.SetAt(0, skyName);
    SetCommandColours(*this);
}

bool kxEditLoadSky::Settings(CWnd* parent) {
    RegisterEditorResources();
    LoadSkyDialog d(parent);
    d.name = skyName;
    // The node keeps radians and the dialog shows degrees. The shown number is kept to tell later
    // whether the user changed it.
    const float shown = Rotation * 180.0f / LIGHT_PI;
    d.degrees = shown;
    d.weather = CheckOf(weather);
    d.texture = Texture;
    d.shader = Shader;
    d.density = Density;
    d.fallMag = FallMag;
    d.windMag = WindMag;
    d.size[0] = Size[0];
    d.size[1] = Size[1];
    if (d.DoModal() != IDOK) {
        return false;
    }
    skyName = d.name;
    // Converted back only after a change, because the trip through degrees and back could alter
    // the last digits of the stored angle. Entering 90 stores about 1.5708.
    if (d.degrees != shown) {
        Rotation = d.degrees * LIGHT_PI / 180.0f;
    }
    StoreFlag(d.weather, weather);
    Texture = d.texture;
    Shader = d.shader;
    Density = d.density;
    FallMag = d.fallMag;
    WindMag = d.windMag;
    Size[0] = d.size[0];
    Size[1] = d.size[1];
    UpdateCaption();
    return true;
}

// ---- Post effect

kxEditCreatePostEffect::kxEditCreatePostEffect() {
    BuildNode(*this, u"Post effect", 1);
    BindLinkVector(&targets, LINK_NORMAL);
}

void kxEditCreatePostEffect::AddOwnHandlers(Table& table) {
    // An empty handler: the message is accepted and nothing is done with it here.
    table.Add(kxTriggerRenderName.id, [](kxEditCreatePostEffect&, void*, std::uint32_t, std::uint32_t) {});
}

void kxEditCreatePostEffect::UpdateCaption() {
    captionLines.SetAt(0, Format("Effect: %s", WString(PostEffectKindName(kind))));
    SetBrush(RGB(155, 155, 255));
    SetBrush2(RGB(200, 200, 255));
}

bool kxEditCreatePostEffect::Settings(CWnd* parent) {
    RegisterEditorResources();
    PostEffectDialog d(parent);
    d.kind = PostEffectKindName(kind);
    if (d.DoModal() != IDOK) {
        return false;
    }
    // The texts must match the entries added in OnInitDialog and the names from
    // PostEffectKindName. A new kind has to be added in all of these places, or it can't be chosen
    // or shown as selected.
    if (d.kind == u"Bloom") {
        kind = POST_EFFECT_BLOOM;
    } else if (d.kind == u"Cartoon") {
        kind = POST_EFFECT_CARTOON;
    }
    UpdateCaption();
    return true;
}

// ---- Spotlight

kxEditSpotLight::kxEditSpotLight() {
    BuildNode(*this, u"Spotlight", 3);
    BindLinkVector(&targets, LINK_NORMAL);
}

// The member window is not in the initialiser list, so it takes its default of null. A copied
// pointer would make the new node's destructor detach it from a window it had never joined.
kxEditSpotLight::kxEditSpotLight(const kxEditSpotLight& source) : EditNodeClass(source) {
    showFrustum = 0;
}

kxEditSpotLight::~kxEditSpotLight() {
    if (window != nullptr) {
        window->Detach(this, true);
    }
}

void kxEditSpotLight::AddOwnHandlers(Table& table) {
    // The first message writes a placement into the node, the second asks the node for its own.
    table.Add(kxTriggerSendOrientationName.id,
              SizedHandler<kxEditSpotLight, kxTriggerSendOrientation, &kxEditSpotLight::OnSendOrientation>);
    table.Add(kxTriggerOrientationName.id,
              SizedHandler<kxEditSpotLight, kxTriggerOrientation, &kxEditSpotLight::OnTriggerOrientation>);
}

void kxEditSpotLight::UpdateCaption() {
    captionLines.SetAt(0, params.name);
    captionLines.SetAt(1, Format("Shadow: %s", FormatBool(params.dynamicShadows != 0)));
    SetCommandColours(*this);
}

// Returns true even when no window was opened, and the pending list is empty afterwards in every
// case.
bool kxEditSpotLight::OpenSettings(CWnd*, std::vector<GraphNode*>& pending) {
    OpenMultiNodeWindow<SpotLightWindow>(
        CollectFree<kxEditSpotLight>(pending, u"Spotlight is already attached to a dialog"), IDD_SPOT_LIGHT);
    return true;
}

void kxEditSpotLight::OnSendOrientation(kxTriggerSendOrientation& placement) {
    params.position = placement.position;
    params.rotation = QuatConjugate(placement.rotation);
}

void kxEditSpotLight::OnTriggerOrientation(kxTriggerOrientation& answer) {
    AnswerPlacement(answer, params.position, params.rotation);
}

// ---- Fast Light

kxEditFastLight::kxEditFastLight() {
    BuildNode(*this, u"Fast Light", 3);
    BindLinkVector(&targets, LINK_NORMAL);
}

// Written out so that window starts as null and is not copied. The creation time still equals the
// source's until AfterClone runs.
kxEditFastLight::kxEditFastLight(const kxEditFastLight& source) : EditNodeClass(source) {}

kxEditFastLight::~kxEditFastLight() {
    // The window was given raw pointers to its nodes, so it must drop this one before the memory
    // goes.
    if (window != nullptr) {
        window->Detach(this, true);
    }
}

void kxEditFastLight::AddOwnHandlers(Table& table) {
    table.Add(kxTriggerSendOrientationName.id,
              SizedHandler<kxEditFastLight, kxTriggerSendOrientation, &kxEditFastLight::OnSendOrientation>);
    table.Add(kxTriggerOrientationName.id,
              SizedHandler<kxEditFastLight, kxTriggerOrientation, &kxEditFastLight::OnTriggerOrientation>);
}

void kxEditFastLight::UpdateCaption() {
    static const char16_t* const TYPES[] = {u"Directional", u"Omni", u"Spot"};
    // The type is the index into the table, so the range is tested first: 1 shows Omni, while 7 or
    // -1 shows a question mark.
    captionLines.SetAt(0, light.type >= 0 && light.type <= 2 ? WString(TYPES[light.type]) : WString(u"?"));
    captionLines.SetAt(1, light.shaderName);
    captionLines.SetAt(2, Format("Shadow: %s", FormatBool(light.shadowMode != 0)));
    SetCommandColours(*this);
}

bool kxEditFastLight::OpenSettings(CWnd*, std::vector<GraphNode*>& pending) {
    OpenMultiNodeWindow<FastLightWindow>(
        CollectFree<kxEditFastLight>(pending, u"Fastlight is already attached to a dialog"), IDD_FAST_LIGHT);
    return true;
}

void kxEditFastLight::AfterClone() {
    win32::LARGE_INTEGER now{};
    win32::QueryPerformanceCounter(&now);
    // The creation time is the key by which UpdateLiveLights finds its lights, so a clone that
    // kept the old number would overwrite the lights of its source.
    light.creationTime = now.QuadPart;
}

void kxEditFastLight::OnSendOrientation(kxTriggerSendOrientation& placement) {
    light.position = placement.position;
    light.rotation = QuatConjugate(placement.rotation);
    // Comes last, because it copies the values just stored in light.
    UpdateLiveLights();
}

void kxEditFastLight::OnTriggerOrientation(kxTriggerOrientation& answer) {
    AnswerPlacement(answer, light.position, light.rotation);
}

// Finds the lights by creation time: with a template of time 5000, each live light of time 5000 is
// overwritten and one of time 7000 is left alone. Without a renderer for the current scene there
// is nothing to update.
void kxEditFastLight::UpdateLiveLights() {
    kxFastLighting* renderer = FindFrameRenderer(CurrentGameScene());
    if (renderer == nullptr) {
        return;
    }
    for (kxFastLight* live : renderer->lights) {
        // Empty slots are skipped, and so is the template's own light should it be in the list,
        // since it would be copied onto itself.
        if (live != nullptr && live != &light && live->creationTime == light.creationTime) {
            live->CopyParameters(light);
            // Follows the copy, so that the view is worked out from the new parameters and not the
            // old ones.
            live->UpdateView();
        }
    }
}

// ---- Global lighting

kxEditGlobalLighting::kxEditGlobalLighting() {
    BuildNode(*this, u"Global lighting", 3);
    BindLinkVector(&targets, LINK_NORMAL);
}

// The windows list is not copied and starts empty, so destroying the copy leaves the source's
// windows open.
kxEditGlobalLighting::kxEditGlobalLighting(const kxEditGlobalLighting& source) : EditNodeClass(source) {
    show = 0;
}

kxEditGlobalLighting::~kxEditGlobalLighting() {
    // The loop runs over a copy of the list, so it stays valid if a window takes itself off
    // windows while it is being destroyed.
    const std::vector<GlobalLightingWindow*> open = windows;
    for (GlobalLightingWindow* window : open) {
        window->DestroyWindow();
    }
}

void kxEditGlobalLighting::AddOwnHandlers(Table& table) {
    table.Add(kxRenderName.id,
              SizedHandler<kxEditGlobalLighting, RenderPassContext, &kxEditGlobalLighting::OnRender>);
    table.Add(kxTriggerSendOrientationName.id, SizedHandler<kxEditGlobalLighting, kxTriggerSendOrientation,
                                                            &kxEditGlobalLighting::OnSendOrientation>);
    table.Add(kxTriggerOrientationName.id, SizedHandler<kxEditGlobalLighting, kxTriggerOrientation,
                                                        &kxEditGlobalLighting::OnTriggerOrientation>);
}

void kxEditGlobalLighting::UpdateCaption() {
    captionLines.SetAt(0, u"");
    captionLines.SetAt(1, u"");
    captionLines.SetAt(2, u"");
    SetCommandColours(*this);
}

// The window is modeless: true means that it opened, not that the user confirmed anything. Each
// call makes another window, and one that fails to open is deleted here.
bool kxEditGlobalLighting::Settings(CWnd*) {
    RegisterEditorResources();
    PreCache();
    auto* window = new GlobalLightingWindow(*this);
    if (!window->Open(IDD_GLOBAL_LIGHTING)) {
        delete window;
        return false;
    }
    return true;
}

void kxEditGlobalLighting::OnSendOrientation(kxTriggerSendOrientation& placement) {
    // The index may point at no light. With three lights only 0 to 2 pass, and otherwise the
    // placement is ignored.
    if (currentLight < 0 || currentLight >= static_cast<std::int32_t>(lights.size())) {
        return;
    }
    Light& moved = lights[static_cast<std::size_t>(currentLight)];
    moved.position = placement.position;
    moved.rotation = QuatConjugate(placement.rotation);
    // The direction is the third row of the matrix of the rotation as it arrived, (0, 0, 1) for no
    // rotation. The stored conjugate would give the transposed matrix and so a different
    // direction.
    const Matrix44 rotation = QuatToMatrix44(placement.rotation);
    moved.direction = {rotation.At(2, 0), rotation.At(2, 1), rotation.At(2, 2)};
    // Redrawn only after position, rotation and direction are all set, so that the shadow doesn't
    // mix old and new values.
    RedrawShadow(false);
}

void kxEditGlobalLighting::OnTriggerOrientation(kxTriggerOrientation& answer) {
    // Without a valid current light the answer keeps whatever the sender put in it.
    if (currentLight < 0 || currentLight >= static_cast<std::int32_t>(lights.size())) {
        return;
    }
    const Light& current = lights[static_cast<std::size_t>(currentLight)];
    AnswerPlacement(answer, current.position, current.rotation);
}

void kxEditGlobalLighting::OnRender(RenderPassContext& context) {
    // The map and the sprite renderer may both be absent and are used without further tests below.
    // The pass and key limits keep the preview out of the other passes.
    if (show == 0 || context.pass != 16 || context.techniqueKey != 0 || GlobalShadowMap == nullptr ||
        TheSpriteRenderer == nullptr) {
        return;
    }
    TheSpriteRenderer->DrawSprite(GlobalShadowMap.get(), GetTextureRect(*GlobalShadowMap),
                                  FloatRect{0.0f, 0.0f, 128.0f, 128.0f}, Colour4{1.0f, 1.0f, 1.0f, 1.0f},
                                  nullptr);
}

void kxEditGlobalLighting::RedrawShadow(bool flag) {
    VideoDevice* device = LightDevice();
    // Without a device RenderShadow is still called, only without the begin and end around it.
    if (device == nullptr) {
        RenderShadow(flag);
        return;
    }
    device->BeginScene();
    RenderShadow(flag);
    device->EndScene();
}

// ---- Lighting Settings

kxEditLightingSettings::kxEditLightingSettings() {
    // A snapshot taken at construction. Where there is no global lighting or no sky, the matching
    // values keep their initial state.
    if (CurrentGlobalLighting != nullptr) {
        ambient = CurrentGlobalLighting->ambient;
    }
    if (const kxSky* sky = CurrentSky; sky != nullptr) {
        fogNear = sky->FogNear;
        fogFar = sky->FogFar;
        // The fourth component is not part of the colour: it carries the fog's intensity here and
        // the water's alpha in the next line.
        fogColour = {sky->FogColor.x, sky->FogColor.y, sky->FogColor.z, sky->FogInt};
        waterColour = {sky->WaterColor.x, sky->WaterColor.y, sky->WaterColor.z, sky->WaterAlpha};
        water0 = sky->WaterInt0;
        water1 = sky->WaterInt1;
    }
    BuildNode(*this, u"Lighting Settings", 3);
    BindLinkVector(&targets, LINK_NORMAL);
}

// As with the global lighting node, the list of windows starts empty in the copy.
kxEditLightingSettings::kxEditLightingSettings(const kxEditLightingSettings& source)
    : EditNodeClass(source) {}

kxEditLightingSettings::~kxEditLightingSettings() {
    // Copied first for the same reason as in the global lighting node: destroying a window may
    // change the list.
    const std::vector<LightingSettingsWindow*> open = windows;
    for (LightingSettingsWindow* window : open) {
        window->DestroyWindow();
    }
}

void kxEditLightingSettings::AddOwnHandlers(Table& table) {
    // Both placement messages get empty handlers: a sent placement is dropped, and a request for
    // one comes back unfilled.
    table.Add(kxTriggerSendOrientationName.id,
              [](kxEditLightingSettings&, void*, std::uint32_t, std::uint32_t) {});
    table.Add(kxTriggerOrientationName.id,
              [](kxEditLightingSettings&, void*, std::uint32_t, std::uint32_t) {});
}

void kxEditLightingSettings::UpdateCaption() {
    captionLines.SetAt(0, u"");
    captionLines.SetAt(1, u"");
    captionLines.SetAt(2, u"");
    SetCommandColours(*this);
}

bool kxEditLightingSettings::Settings(CWnd*) {
    RegisterEditorResources();
    // The window gets the node itself and not a copy, which is why the destructor has to close it
    // before the node goes.
    auto* window = new LightingSettingsWindow(*this);
    if (!window->Open(IDD_LIGHTING_SETTINGS)) {
        delete window;
        return false;
    }
    return true;
}

// The numbers are palette positions and must agree with the palette's own order. Entries 70 and 71
// build their tools by hand, because each passes its own palette name together with the same
// runtime id.
void RegisterLightingTools() {
    SetNodeTool<kxEditLoadSky>(51);
    // Both entries make spot-light nodes; records of either runtime id open as one.
    SetPaletteTool(70, new NodeTool<kxEditSpotLight>(PaletteAt(70).name, kxCreateSpotLightName.id));
    SetPaletteTool(71, new NodeTool<kxEditSpotLight>(PaletteAt(71).name, kxCreateSpotLightName.id));
    SetNodeTool<kxEditGlobalLighting>(72);
    SetNodeTool<kxEditCreatePostEffect>(73);
    SetNodeTool<kxEditFastLight>(74);
    SetNodeTool<kxEditLightingSettings>(75);
}
