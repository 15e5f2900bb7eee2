#pragma once
// kxLensFlare: the sun's lens flare, five additive sprites on the line from the sun's screen point
// through the screen centre, fading in while the sun is in view and not hidden and out otherwise. An
// occlusion query of the unit box at the sun decides whether it is hidden, issued at most once every
// ten device polls. Made by the sky loading; it leaves on kxGameReset. Main thread.

#include "core/Math.h"
#include "core/objects/EngineObject.h"
#include "render/OcclusionQuery.h"

#include <array>
#include <cstdint>
#include <memory>

class VideoResource;
class kxCamera;
struct RenderPassContext;

extern const RegistryName kxLensFlareName;

class kxLensFlare : public EngineObject<kxLensFlare, MessageHandler, kxLensFlareName>, public OcclusionQuery {
public:
    static constexpr std::int32_t FLARE_PASS = 28;
    static constexpr std::int32_t POLLS_BETWEEN_QUERIES = 10;
    static constexpr float VIRTUAL_WIDTH = 200.0f;
    static constexpr float VIRTUAL_HEIGHT = 150.0f;

    // Loads "vlare0.KXT" to "vlare4.KXT" and registers the query with the device (none without one).
    kxLensFlare();
    // Unregisters the query; the textures go with it.
    ~kxLensFlare() override;

    // kxGameReset: leaves through its scene.
    virtual void ReleaseOnReset();
    // Fades in by 10 dt while the sun is in view and not hidden, else out by 5 dt, within [0, 1].
    virtual void Update(float dt);
    // Pass 28 with a current sky: the in-view test, the query and the sprites.
    virtual void Render(RenderPassContext& payload);

    // The sprites' alpha: sqrt(intensity / 5).
    float Alpha() const;

    // The device's answer: stores it and waits ten polls before the next query.
    void OnVisibility(bool hidden) override;

    // The sun in front of the camera, 10000 units along the sky's turned flare direction.
    static Vec3 SunPosition(const kxCamera& camera, const Vec3& flareDirection, float skyRotation);
    // In view unless some frustum plane has it 10 units or more outside.
    static bool InView(const kxCamera& camera, const Vec3& point);
    // Pixels to the 200 x 150 virtual screen of a back buffer of that size.
    static Vec2 ToVirtual(const Vec2& pixel, std::int32_t backBufferWidth, std::int32_t backBufferHeight);
    // The five sprite centres for a virtual sun point.
    static std::array<Vec2, 5> SpritePoints(const Vec2& sun);
    // Whether sprites 2 to 5 are drawn: the point on the virtual screen [0, 200] x [0, 150].
    static bool OnVirtualScreen(const Vec2& point);

    std::array<std::unique_ptr<VideoResource>, 5> textures;
    float intensity = 0.0f;
    std::uint32_t effectId = 0;
    std::uint8_t inView = 0;
    std::uint8_t occluded = 1;
};
