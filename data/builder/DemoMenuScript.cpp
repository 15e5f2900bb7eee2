#include "data/builder/DemoMenuScript.h"

#include "core/objects/HostSpace.h"
#include "core/objects/SerialWriter.h"
#include "data/builder/EditorScript.h"
#include "triggers/CameraTrigger.h"
#include "triggers/KeyTrigger.h"
#include "triggers/ScriptLink.h"
#include "triggers/StartTrigger.h"

#include <initializer_list>
#include <numbers>

namespace {

constexpr std::uint32_t KEY_X = 0x2D;
// The entity camera's free mode.
constexpr std::uint32_t CAMERA_FREE = 16;
constexpr float SHOT_SECONDS = 90.0f;

} // namespace

bool WriteDemoMenuScript() {
    PlainHostSpace scene;
    auto* start = new kxStartTrigger();
    auto* night = new kxScriptLink();
    auto* shot = new kxCreateCamera();
    auto* key = new kxKeyTrigger();
    auto* freeCamera = new kxCreateCamera();
    for (kxTrigger* trigger : std::initializer_list<kxTrigger*>{start, night, shot, key, freeCamera}) {
        scene.Add(trigger);
    }
    start->MapPath = u"Maps\\Demo.KXW";
    start->LoadScreen = u"Menu\\Loading.kxMenu";
    start->targets = {night->id, shot->id, key->id};
    // The add form: read at the first pre-cache, its roots fired with the start.
    night->scriptName = u"Atmosphere\\Night";
    night->cleanOldScript = 0;
    // High over the south end, drifting north-west while it turns from north to west.
    shot->Mode = kxCreateCamera::MODE_SCRIPTED;
    shot->StartPosition = Vec3{200.0f, 260.0f, 900.0f};
    shot->StartRotation = Quat::FromAxisAngle(Vec3{1.0f, 0.0f, 0.0f}, -0.25f);
    shot->EndPosition = Vec3{-300.0f, 200.0f, 300.0f};
    shot->EndRotation = QuatMultiply(Quat::FromAxisAngle(Vec3{1.0f, 0.0f, 0.0f}, -0.2f),
                                     Quat::FromAxisAngle(VEC3_UP, std::numbers::pi_v<float> / 2.0f));
    shot->PositionBlend = SHOT_SECONDS;
    shot->RotationBlend = SHOT_SECONDS;
    shot->FovBlend = SHOT_SECONDS;
    shot->SmoothStart[0] = shot->SmoothEnd[0] = 1;
    shot->SmoothStart[1] = shot->SmoothEnd[1] = 1;
    key->Keys = {KEY_X};
    key->targets = {freeCamera->id};
    // The free camera takes over where the shot has got to: no flight of its own.
    freeCamera->Mode = CAMERA_FREE;
    freeCamera->PositionBlend = 0.0f;
    freeCamera->RotationBlend = 0.0f;
    freeCamera->FovBlend = 0.0f;
    freeCamera->StartPosition = freeCamera->EndPosition = Vec3{0.0f, 150.0f, 600.0f};
    LayOutEditorRects(scene, start->id);
    SerialWriter writer;
    writer.scene = &scene;
    return writer.WriteOne(u"Scripts\\Demo\\Menu.kxScript", start->id);
}
