/*
 * Shows what its sources stand for on the screen: as text, as map icons, as a 3D arrow towards the
 * nearest one, or through a menu item. PreCache loads the arrow; OnTrigger fills Sources, loads
 * the texture and sets Shown; from then on Render chooses the drawing by pass and DisplayKind
 * until OnReset hides it. The custom kind draws nothing here: the link registers itself as a menu
 * function and answers the menu's messages for colour, text and image.
 */
#include "triggers/HUDLink.h"

#include "core/Engine.h"
#include "core/Format.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/Payloads.h"
#include "core/objects/Scene.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "render/Camera.h"
#include "render/Font.h"
#include "render/Geometry.h"
#include "render/Model.h"
#include "render/RenderPassContext.h"
#include "render/ShaderVarSet.h"
#include "render/SpriteRenderer.h"
#include "render/VideoDevice.h"
#include "triggers/EntityCommands.h"
#include "triggers/TriggerGame.h"
#include "ui/FontTable.h"
#include "ui/MenuFuncRegistry.h"
#include "ui/MenuMessages.h"

const RegistryName kxHUDLinkName("kxHUDLink");

namespace {

constexpr Colour4 WHITE{1.0f, 1.0f, 1.0f, 1.0f};
constexpr float VIRTUAL_WIDTH = 800.0f;
constexpr float VIRTUAL_HEIGHT = 600.0f;
constexpr float ICON_SIZE = 18.0f;
// Compared with squared distances, so the arrow finds targets up to about 31,600 units away.
constexpr float ARROW_SEARCH = 1e9f;
// The arrow's place in front of its camera.
constexpr Vec3 ARROW_POSITION{0.0f, 800.0f, -3000.0f};

VideoDevice* Device() {
    return static_cast<VideoDevice*>(Engine.video);
}

// The source's text in the mode; false when it is missing or does not answer.
bool AskText(Scene* scene, std::uint32_t source, std::uint32_t mode, WString& outText) {
    MessageHandler* object = scene != nullptr ? scene->Find(source) : nullptr;
    if (object == nullptr) {
        return false;
    }
    // The mode goes in and the text comes back in the same payload; on failure outText keeps its
    // content.
    kxTriggerText ask;
    ask.mode = mode;
    if (object->HandleMessage(kxTriggerTextName.id, &ask, sizeof ask, 0) == 0) {
        return false;
    }
    outText = std::move(ask.text);
    return true;
}

// Takes the name's menu function out when this link is the one registered under it; another object
// holding the name keeps it.
void UnregisterOwnName(MessageHandler& link, const WString& name) {
    const NameId nameId = MenuFuncId(name);
    if (FindMenuFunc(nameId) == &link) {
        UnregisterMenuFuncById(nameId);
    }
}

// A direction in the ground plane, normalised.
Vec3 Flat(Vec3 direction) {
    // The height goes before the length is taken, so (3, 7, 4) becomes (0.6, 0, 0.8).
    direction.y = 0.0f;
    Vec3Normalize(direction);
    return direction;
}

} // namespace

kxHUDLink::kxHUDLink() {
    HandlerTable<kxHUDLink>::Get().FillOnce([](HandlerTable<kxHUDLink>& table) {
        table.Add(kxTriggerPreCacheName.id, PlainHandler<kxHUDLink, &kxHUDLink::PreCache>);
        table.Add(kxTriggerResetName.id, PlainHandler<kxHUDLink, &kxHUDLink::OnReset>);
        table.Add(kxTriggerMessageName.id, SizedHandler<kxHUDLink, std::uint32_t, &kxHUDLink::OnTrigger>);
        table.Add(kxRenderName.id, SizedHandler<kxHUDLink, RenderPassContext, &kxHUDLink::Render>);
        table.Add(kxMenuColorName.id, SizedHandler<kxHUDLink, kxMenuColor, &kxHUDLink::OnMenuColor>);
        table.Add(kxMenuTextName.id, SizedHandler<kxHUDLink, kxMenuText, &kxHUDLink::OnMenuText>);
        table.Add(kxMenuImageName.id, SizedHandler<kxHUDLink, kxMenuImage, &kxHUDLink::OnMenuImage>);
    });
}

// Leaves out the texture and the arrow: the destructor deletes both, so copied pointers would be
// freed twice. Sources and Shown are not taken over either; the copy gets them from its own
// firing.
kxHUDLink::kxHUDLink(const kxHUDLink& other)
    : EngineObject(other), Image(other.Image), Color(other.Color), DisplayKind(other.DisplayKind),
      TextFormat(other.TextFormat), Name(other.Name), Links(other.Links) {}

kxHUDLink::~kxHUDLink() {
    // Without this the menu registry would keep a pointer to a destroyed link.
    UnregisterOwnName(*this, Name);
    delete texture;
    delete arrow;
}

void kxHUDLink::PreCache() {
    if (DisplayKind != KIND_ARROW) {
        return;
    }
    // Frees the model of an earlier call, so PreCache can run again.
    delete arrow;
    arrow = new Model(u"Models\\Arrow.KXM", u"");
    TriggerGame* game = TriggerGameOf(header);
    // Without render variables the arrow gets no parent; DrawArrow draws nothing in that case.
    if (ShaderVarSet* variables = game != nullptr ? game->RenderVariables() : nullptr) {
        arrow->SetParent(variables);
    }
}

// Texture and Sources stay. Only Shown and the menu entry are taken back, and the next firing sets
// both again.
void kxHUDLink::OnReset() {
    Shown = 0;
    UnregisterOwnName(*this, Name);
}

void kxHUDLink::OnTrigger(std::uint32_t& value) {
    if (enabled == 0) {
        return;
    }
    // Copied first because `value` refers to the sender's payload.
    const std::uint32_t firer = value;
    NetForward(firer);
    Shown = 1;
    delete texture;
    // Cleared because the load below may be skipped; the old pointer would then be deleted a
    // second time later.
    texture = nullptr;
    if (!Image.empty() && Device() != nullptr) {
        texture = Device()->LoadTexture(Image);
    }
    // Links replace the list, so repeated firing changes nothing. Without them each firing adds
    // its firer: 5 and then 8 gives 5, 8, and both are shown.
    if (!Links.empty()) {
        Sources = Links;
    } else {
        Sources.push_back(firer);
    }
    // From here on the menu finds this link under Name, until a reset or the destructor takes the
    // entry out.
    if (DisplayKind == KIND_CUSTOM) {
        RegisterMenuFuncAs(this, Name);
    }
    FireTargets(0);
}

std::vector<kxHUDLink::Target> kxHUDLink::LiveTargets() {
    std::vector<Target> live;
    // The firer is given as 0 because, without Links, OnTrigger has already put the firers into
    // Sources.
    ForEachSourceEntity(*this, Sources, 0, [&](MessageHandler& entity) {
        kxTargetMessage ask;
        // An entity can answer and still ask not to be shown, by leaving x at 0.
        if (entity.HandleMessage(kxTargetMessageName.id, &ask, sizeof ask, 0) != 0 && ask.value.x != 0.0f) {
            live.push_back({entity.id, ask.position});
        }
    });
    return live;
}

void kxHUDLink::Render(RenderPassContext& pass) {
    if (Shown == 0 || TheSpriteRenderer == nullptr) {
        return;
    }
    if (pass.pass == PASS_OVERLAY) {
        // Positions below count in units of an 800 by 600 screen. The renderer is shared, so the
        // size is cleared again after drawing; left set, it would also apply to whatever is drawn
        // next.
        TheSpriteRenderer->SetVirtualSize(VIRTUAL_WIDTH, VIRTUAL_HEIGHT);
        if (DisplayKind == KIND_SPACE1 || DisplayKind == KIND_SPACE2) {
            // The two text kinds use separate rows, at y 10 and y 60, so a link of each kind can
            // be shown at the same time.
            DrawTexts(DisplayKind == KIND_SPACE1 ? 10.0f : 60.0f);
        } else if (DisplayKind == KIND_MAP) {
            DrawMapIcons();
        }
        TheSpriteRenderer->ClearVirtualSize();
    } else if (pass.pass == PASS_ARROW && DisplayKind == KIND_ARROW) {
        DrawArrow();
    }
}

void kxHUDLink::DrawTexts(float y) {
    Font* font = FindFont(u"BigFontHUD");
    // Loops over a copy, since the sources run their own handlers and one of them might fire this
    // link and change Sources.
    for (std::uint32_t source : std::vector<std::uint32_t>(Sources)) {
        WString text;
        if (!AskText(owner, source, TextFormat, text)) {
            continue;
        }
        // The text starts left of the origin by its width plus 10: one 120 wide starts at -130 and
        // ends at -10, so texts of different lengths line up at their right end. Without a font
        // the width counts as 0.
        const float width = font != nullptr ? font->GetTextWidth(text) : 0.0f;
        TheSpriteRenderer->DrawText(text, font, 9, Vec2{-(width + 10.0f), y}, 33, WHITE, nullptr, false);
    }
}

void kxHUDLink::DrawMapIcons() {
    TriggerGame* game = TriggerGameOf(header);
    if (game == nullptr) {
        return;
    }
    // With no texture loaded the sprite is still drawn, with a null texture and a default source
    // rectangle.
    const FloatRect source = texture != nullptr ? GetTextureRect(*texture) : FloatRect{};
    for (const Target& target : LiveTargets()) {
        Vec2 spot;
        // A target for which the game gives no map position gets no icon.
        if (!game->GetMapPosition(target.position, spot)) {
            continue;
        }
        // Centres the icon on the spot: at (100, 50) it covers 91 to 109 across and 41 to 59 down.
        const float half = ICON_SIZE / 2.0f;
        TheSpriteRenderer->DrawSprite(texture, source,
                                      FloatRect{spot.x - half, spot.y - half, spot.x + half, spot.y + half},
                                      Color, game->MapShader());
    }
}

// Chooses the nearest live target, then draws the arrow at a fixed place with a camera of its own,
// so only its rotation depends on the target. All early returns come before the depth clear and
// the matrix push, so leaving early changes no render state.
void kxHUDLink::DrawArrow() {
    TriggerGame* game = TriggerGameOf(header);
    kxCamera* gameCamera = game != nullptr ? game->GameCamera() : nullptr;
    ShaderVarSet* variables = game != nullptr ? game->RenderVariables() : nullptr;
    if (gameCamera == nullptr || variables == nullptr || arrow == nullptr || Device() == nullptr) {
        return;
    }
    float nearest = ARROW_SEARCH;
    const Target* best = nullptr;
    // Must outlive the search, because `best` points into this vector and is read again for the
    // direction.
    const std::vector<Target> live = LiveTargets();
    for (const Target& target : live) {
        const Vec3 d = Vec3Sub(gameCamera->Position, target.position);
        const float distance = d.x * d.x + d.y * d.y + d.z * d.z;
        // Squared distances give the same order without a root. Of two equally near targets the
        // first one stays.
        if (distance < nearest) {
            nearest = distance;
            best = &target;
        }
    }
    if (best == nullptr) {
        return;
    }
    // Takes over the viewport and field of view of the game camera but not its place, so the arrow
    // keeps its spot on the screen while the game camera moves. It lies about 3105 units from the
    // origin, well within the far plane of 5000.
    kxCamera camera;
    camera.SetNear(0.01f);
    camera.SetFar(5000.0f);
    camera.SetViewport(gameCamera->Viewport.left, gameCamera->Viewport.top, gameCamera->Viewport.right,
                       gameCamera->Viewport.bottom);
    camera.SetFov(gameCamera->Fov);
    // Has to follow the setters, as View and Projection are read from this camera below.
    camera.Update();
    // Clears depth only: the picture stays, but nothing drawn earlier can hide the arrow.
    Device()->Clear(CLEAR_DEPTH, WHITE, 1.0f, 0);
    const std::uint32_t viewProjId = ShaderVarSet::GetVariableId(u"ViewProj");
    const Matrix44 viewProjection = Matrix44Transpose(Matrix44Multiply(camera.View, camera.Projection));
    // Replaces the view projection for the arrow alone; PopValue at the end has to match this
    // push.
    variables->PushMatrix(viewProjId, &viewProjection);

    // This direction and the camera's facing are both flattened, so neither a height difference
    // nor a tilted camera tips the arrow up or down.
    const Vec3 toCamera = Flat(Vec3Sub(gameCamera->Position, best->position));
    const Matrix34 cameraAxes = QuatToMatrix34(gameCamera->Rotation);
    const Vec3 facing = Flat(Vec3{cameraAxes.m[8], cameraAxes.m[9], cameraAxes.m[10]});
    Matrix44 alongTarget;
    Matrix44 alongCamera;
    LookRotationWorldUp(toCamera, alongTarget);
    LookRotationWorldUp(facing, alongCamera);
    // Joins both headings, so the arrow turns when the target's direction changes and also when
    // the camera turns.
    const Quat rotation = QuatMultiply(MatrixToQuat(alongTarget), MatrixToQuat(alongCamera));
    const Matrix44 world = Matrix::FromRotationPosition(QuatToMatrix34(rotation), ARROW_POSITION);
    // Draws the model with each index below PASS_ARROW, the pass in which Render comes here.
    for (std::uint32_t index = 0; index < static_cast<std::uint32_t>(PASS_ARROW); ++index) {
        arrow->Draw(world, index, 0);
    }
    variables->PopValue(viewProjId);
}

void kxHUDLink::OnMenuColor(kxMenuColor& color) {
    color.R = Color[0];
    color.G = Color[1];
    color.B = Color[2];
    color.A = Color[3];
}

void kxHUDLink::OnMenuText(kxMenuText& text) {
    // The result of one source is the format for the next, so a second answer goes into the text
    // the first one produced. A source without an answer leaves the text unchanged.
    for (std::uint32_t source : std::vector<std::uint32_t>(Sources)) {
        WString answer;
        if (AskText(owner, source, TextFormat, answer)) {
            // The item's text is the format by design; FormatW is safe with any text.
            text.Text = FormatW(text.Text, answer);
        }
    }
}

void kxHUDLink::OnMenuImage(kxMenuImage& image) {
    // Null before the first firing or without an image. The link stays the owner, and its next
    // firing deletes the texture, so the pointer should not be kept.
    image.Texture = texture;
}

void kxHUDLink::Save(SerialWriter& writer) {
    writer.WriteString(Image);
    for (float component : Color) {
        writer.PutSwappedFloat(component);
    }
    writer.PutSwapped(DisplayKind);
    writer.PutSwapped(TextFormat);
    writer.WriteString(Name);
    // Only the configured Links are saved, not the firers gathered in Sources.
    WriteLinkList(writer, Links);
    kxTrigger::Save(writer);
}

void kxHUDLink::Load(SerialReader& reader) {
    reader.ReadString(Image);
    for (float& component : Color) {
        component = reader.ReadF32();
    }
    DisplayKind = reader.ReadU32();
    TextFormat = reader.ReadU32();
    // Cleared first, so data before revision 57, which holds no name, does not leave an old one in
    // place.
    Name.clear();
    if (reader.dataRevision >= 57) {
        reader.ReadString(Name);
    }
    ReadLinkList(reader, Links);
    // Starts from the saved links alone; firers collected before the load are dropped.
    Sources = Links;
    kxTrigger::Load(reader);
}
