#include "data/builder/FlyoverScript.h"

#include "core/objects/HostSpace.h"
#include "core/objects/SerialWriter.h"
#include "data/builder/EditorScript.h"
#include "data/builder/TextureFile.h"
#include "render/UnitModels.h"
#include "triggers/BuildingTrigger.h"
#include "triggers/CameraTrigger.h"
#include "triggers/EntityCommands.h"
#include "triggers/ScreenImage.h"
#include "triggers/StartTrigger.h"
#include "triggers/TriggerTarget.h"

#include <cmath>
#include <initializer_list>
#include <numbers>
#include <utility>

namespace {

constexpr float SHAFT_HALF = 1.5f;
constexpr float SHAFT_LENGTH = 20.0f;
constexpr float HEAD_HALF = 5.0f;
constexpr float TIP = 35.0f;

// Appends the triangle with its own flat normal; wound clockwise seen from outside.
void Triangle(std::vector<MeshVertex>& vertices, std::vector<std::uint32_t>& indices, const Vec3& a,
              const Vec3& b, const Vec3& c) {
    Vec3 n = Vec3Cross(Vec3Sub(c, a), Vec3Sub(b, a));
    Vec3Normalize(n);
    for (const Vec3& p : {a, b, c}) {
        indices.push_back(static_cast<std::uint32_t>(vertices.size()));
        vertices.push_back({{p.x, p.y, p.z, n.x, n.y, n.z, 0.0f, 0.0f}});
    }
}

void Quad(std::vector<MeshVertex>& vertices, std::vector<std::uint32_t>& indices, const Vec3& a,
          const Vec3& b, const Vec3& c, const Vec3& d) {
    Triangle(vertices, indices, a, b, c);
    Triangle(vertices, indices, a, c, d);
}

// The title card: a dark blue field with a light band across its middle.
std::uint32_t TitleTexel(int, int y) {
    return y >= 12 && y < 20 ? 0xFFE8E0B0u : 0xFF182848u;
}

} // namespace

MeshBuildResult MakeArrowModel() {
    std::vector<MeshVertex> vertices;
    std::vector<std::uint32_t> indices;
    const float s = SHAFT_HALF;
    // The shaft from z = 0 to SHAFT_LENGTH: four sides and the back.
    const Vec3 back[4] = {{-s, -s, 0.0f}, {s, -s, 0.0f}, {s, s, 0.0f}, {-s, s, 0.0f}};
    Vec3 front[4];
    for (int i = 0; i < 4; ++i) {
        front[i] = Vec3{back[i].x, back[i].y, SHAFT_LENGTH};
    }
    for (int i = 0; i < 4; ++i) {
        const int j = (i + 1) % 4;
        Quad(vertices, indices, back[i], front[i], front[j], back[j]);
    }
    Quad(vertices, indices, back[0], back[1], back[2], back[3]);
    // The head: a square base at SHAFT_LENGTH and four sides meeting at the tip.
    const float h = HEAD_HALF;
    const Vec3 base[4] = {
        {-h, -h, SHAFT_LENGTH}, {h, -h, SHAFT_LENGTH}, {h, h, SHAFT_LENGTH}, {-h, h, SHAFT_LENGTH}};
    const Vec3 tip{0.0f, 0.0f, TIP};
    for (int i = 0; i < 4; ++i) {
        Triangle(vertices, indices, base[i], tip, base[(i + 1) % 4]);
    }
    Quad(vertices, indices, base[0], base[1], base[2], base[3]);

    return UnitModel(u"Models\\Arrow.KXM", u"Arrow", std::move(vertices), std::move(indices));
}

// The start holds on the title card; the key's reset of the card fires the flight and the arrow at
// the crossing; the end of the flight hides the houses.
bool WriteFlyoverScript() {
    if (!MakeArrowModel().Save() || !WriteTexture(u"Textures\\Title.KXT", 64, 32, TitleTexel)) {
        return false;
    }
    PlainHostSpace scene;
    auto* start = new kxStartTrigger();
    auto* title = new kxScreenImage();
    auto* flight = new kxCreateCamera();
    auto* arrow = new kxShowModel();
    auto* marker = new kxTriggerTarget();
    auto* houses = new kxBuildingTrigger();
    auto* hide = new kxHideEntity();
    for (kxTrigger* trigger :
         std::initializer_list<kxTrigger*>{start, title, flight, arrow, marker, houses, hide}) {
        scene.Add(trigger);
    }
    start->MapPath = u"Maps\\Demo.KXW";
    start->PauseOnStart = 1;
    start->targets = {title->id};
    title->Image = u"Title.KXT";
    title->FadeIn = 0.5f;
    title->Wait = 10000.0f;
    title->FadeOut = 0.5f;
    title->targets = {flight->id, arrow->id};
    // Along the main street from the south end, turning from north to east as it crosses the town.
    flight->Mode = kxCreateCamera::MODE_SCRIPTED;
    flight->StartPosition = Vec3{0.0f, 120.0f, 900.0f};
    flight->EndPosition = Vec3{-400.0f, 250.0f, -500.0f};
    flight->EndRotation = Quat::FromAxisAngle(VEC3_UP, std::numbers::pi_v<float> / 2.0f);
    flight->EndFov = 1.0f;
    flight->PositionBlend = 6.0f;
    flight->RotationBlend = 6.0f;
    flight->FovBlend = 6.0f;
    flight->SmoothStart[0] = flight->SmoothEnd[0] = 1;
    flight->SmoothStart[1] = flight->SmoothEnd[1] = 1;
    flight->targets = {hide->id};
    marker->Position = Vec3{0.0f, 0.0f, 0.0f};
    // Standing upright at the crossing: the arrow's +z turned to +y.
    arrow->Rotation = Quat::FromAxisAngle(Vec3{1.0f, 0.0f, 0.0f}, -std::numbers::pi_v<float> / 2.0f);
    arrow->Subjects = {marker->id};
    houses->Name = u"House";
    hide->Sources = {houses->id};
    LayOutEditorRects(scene, start->id);
    SerialWriter writer;
    writer.scene = &scene;
    return writer.WriteOne(u"Scripts\\Demo\\Flyover.kxScript", start->id);
}
