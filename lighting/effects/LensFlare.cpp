/*
 * Shows a flare whose strength follows whether the sun can be seen. Render places the sun, stores
 * the in-view result and, when no query is running, draws a box at the sun inside an occlusion
 * query; the answer arrives later through OnVisibility. Update reads both results and moves the
 * intensity, which Render turns into the sprites' alpha. The flare therefore reacts some frames
 * after the sun is covered or uncovered, and the fade hides that delay.
 */
#include "lighting/effects/LensFlare.h"

#include "core/Engine.h"
#include "core/EngineString.h"
#include "core/NameId.h"
#include "core/UpdatePayload.h"
#include "render/Camera.h"
#include "render/Model.h"
#include "render/RenderPassContext.h"
#include "render/SpriteRenderer.h"
#include "render/UnitModels.h"
#include "render/VideoDevice.h"
#include "render/shaders/ShaderInstance.h"
#include "world/WorldMessages.h"
#include "world/render/Sky.h"

#include <algorithm>
#include <cmath>
#include <string>

const RegistryName kxLensFlareName("kxLensFlare");

namespace {

constexpr float SUN_DISTANCE = 10000.0f;
constexpr float OUT_OF_VIEW = -10.0f;
constexpr float SUN_BOX_SCALE = 10.0f;
constexpr float FADE_IN = 10.0f;
constexpr float FADE_OUT = 5.0f;

VideoDevice* LensFlareDevice() {
    return static_cast<VideoDevice*>(Engine.video);
}

} // namespace

kxLensFlare::kxLensFlare() {
    // The table is shared by the class, so the handlers are added once and receive their instance
    // as self.
    HandlerTable<kxLensFlare>::Get().FillOnce([](auto& table) {
        table.Add(kxGameResetName.id,
                  [](kxLensFlare& self, void*, std::uint32_t, std::uint32_t) { self.ReleaseOnReset(); });
        table.Add(kxUpdateName.id, [](kxLensFlare& self, void* payload, std::uint32_t size, std::uint32_t) {
            if (payload != nullptr && size >= sizeof(kxUpdatePayload)) {
                self.Update(static_cast<kxUpdatePayload*>(payload)->dt);
            }
        });
        table.Add(kxRenderName.id, [](kxLensFlare& self, void* payload, std::uint32_t, std::uint32_t) {
            self.Render(*static_cast<RenderPassContext*>(payload));
        });
    });
    effectId = CrcOfWideString(u"Occlusion_Test");
    VideoDevice* video = LensFlareDevice();
    if (video == nullptr) {
        return;
    }
    for (std::size_t i = 0; i < textures.size(); ++i) {
        textures[i].reset(video->LoadTexture(u"vlare" + WidenString(std::to_string(i).c_str()) + u".KXT"));
    }
    video->AddOcclusionQuery(this);
}

kxLensFlare::~kxLensFlare() {
    if (device != nullptr) {
        device->RemoveOcclusionQuery(this);
    }
}

void kxLensFlare::ReleaseOnReset() {
    Release();
}

float kxLensFlare::Alpha() const {
    return std::sqrt(intensity / 5.0f);
}

// Setting age here holds back the next query, since Render issues one only at age 0.
void kxLensFlare::OnVisibility(bool hidden) {
    occluded = hidden ? 1 : 0;
    age = POLLS_BETWEEN_QUERIES;
}

void kxLensFlare::Update(float dt) {
    if (occluded == 0 && inView != 0) {
        intensity += FADE_IN * dt;
    } else {
        intensity -= FADE_OUT * dt;
    }
    intensity = std::clamp(intensity, 0.0f, 1.0f);
}

Vec3 kxLensFlare::SunPosition(const kxCamera& camera, const Vec3& flareDirection, float skyRotation) {
    const Matrix44 turn = QuatToMatrix44(Quat::FromAxisAngle(VEC3_UP, skyRotation));
    const Vec3 direction = Matrix44TransformNormal(turn, flareDirection);
    // The offset starts at the camera, so the sun keeps its direction however far the camera
    // travels.
    return Vec3Add(Vec3Scale(direction, SUN_DISTANCE), camera.Position);
}

bool kxLensFlare::InView(const kxCamera& camera, const Vec3& p) {
    for (const FrustumPlane& plane : camera.Planes) {
        // The signed distance is positive on the inner side of the plane. A sun at -5 still counts
        // as in view and one at -10 does not, so the flare survives slightly past the screen edge.
        const float distance = plane.normal.x * p.x + plane.normal.y * p.y + plane.normal.z * p.z - plane.d;
        if (distance <= OUT_OF_VIEW) {
            return false;
        }
    }
    return true;
}

// The scale is a whole number of pixels per unit: at 800 x 600 both divisions give 4, so pixel
// (400, 300) becomes (100, 75). The lower limit of 1 also prevents a division by zero.
Vec2 kxLensFlare::ToVirtual(const Vec2& pixel, std::int32_t backBufferWidth, std::int32_t backBufferHeight) {
    // A back buffer smaller than the virtual screen counts as one pixel per unit.
    const std::int32_t perUnitX = std::max(backBufferWidth / static_cast<std::int32_t>(VIRTUAL_WIDTH), 1);
    const std::int32_t perUnitY = std::max(backBufferHeight / static_cast<std::int32_t>(VIRTUAL_HEIGHT), 1);
    return {pixel.x / static_cast<float>(perUnitX), pixel.y / static_cast<float>(perUnitY)};
}

// Steps of half the way from sun to centre are carried on past the centre. A sun at (40, 25) gives
// a step of (30, 25) and the points (40, 25), (70, 50), (100, 75), (130, 100) and (160, 125).
std::array<Vec2, 5> kxLensFlare::SpritePoints(const Vec2& sun) {
    const float centreX = VIRTUAL_WIDTH / 2.0f;
    const float centreY = VIRTUAL_HEIGHT / 2.0f;
    const float hx = std::trunc((centreX - sun.x) / 2.0f);
    const float hy = std::trunc((centreY - sun.y) / 2.0f);
    return {Vec2{sun.x, sun.y}, Vec2{sun.x + hx, sun.y + hy}, Vec2{centreX, centreY},
            Vec2{centreX + hx, centreY + hy},
            Vec2{VIRTUAL_WIDTH - std::trunc(sun.x), VIRTUAL_HEIGHT - std::trunc(sun.y)}};
}

bool kxLensFlare::OnVirtualScreen(const Vec2& point) {
    return point.x >= 0.0f && point.x <= VIRTUAL_WIDTH && point.y >= 0.0f && point.y <= VIRTUAL_HEIGHT;
}

void kxLensFlare::Render(RenderPassContext& payload) {
    if (payload.pass != FLARE_PASS || CurrentSky == nullptr || payload.camera == nullptr) {
        return;
    }
    const kxCamera& camera = *payload.camera;
    const Vec3 sun = SunPosition(camera, CurrentSky->flareVector, CurrentSky->rotation);
    if (nativeQuery == nullptr) {
        return;
    }
    inView = InView(camera, sun) ? 1 : 0;
    // A new query waits until the last one is answered and its delay has run out. The box must be
    // drawn between Begin and End, because the query measures just what is drawn there.
    if (inView != 0 && pending == 0 && age == 0 && UnitBoxModel != nullptr) {
        Begin();
        Matrix44 world = MATRIX44_IDENTITY;
        Matrix44Scale(world, {SUN_BOX_SCALE, SUN_BOX_SCALE, SUN_BOX_SCALE});
        Matrix44Translate(world, sun);
        UnitBoxModel->Draw(world, static_cast<std::uint32_t>(FLARE_PASS), effectId);
        End();
    }
    // This return comes before the virtual size is set, so each SetVirtualSize below is matched by
    // its ClearVirtualSize.
    if (intensity <= 0.0f || TheSpriteRenderer == nullptr || device == nullptr) {
        return;
    }
    TheSpriteRenderer->SetVirtualSize(VIRTUAL_WIDTH, VIRTUAL_HEIGHT);
    const Vec2 point = ToVirtual(camera.ProjectPoint(sun), device->backBufferWidth, device->backBufferHeight);
    const std::array<Vec2, 5> points = SpritePoints(point);
    const Colour4 colour = {1.0f, 1.0f, 1.0f, Alpha()};
    // With the sun's point off the screen only the first sprite is drawn, as its edge may still
    // reach into the picture.
    const std::size_t count = OnVirtualScreen(point) ? points.size() : 1;
    for (std::size_t i = 0; i < count; ++i) {
        VideoResource* texture = textures[i].get();
        if (texture == nullptr) {
            continue;
        }
        const Vec2 size = texture->GetSize();
        const FloatRect destination = {points[i].x - size.x / 2.0f, points[i].y - size.y / 2.0f,
                                       points[i].x + size.x / 2.0f, points[i].y + size.y / 2.0f};
        TheSpriteRenderer->DrawSprite(texture, GetTextureRect(*texture), destination, colour,
                                      SpriteRenderer::addShader);
    }
    TheSpriteRenderer->ClearVirtualSize();
}
