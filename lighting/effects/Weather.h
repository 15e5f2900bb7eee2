#pragma once
// kxWeather: rain around the camera. Drops are emitted upwind in a 3000-wide square above the view point
// and fall with one common velocity (the wind and the fall speed), drawn as camera-facing streaks. The
// first time a drop comes into view one ray is cast along its whole path against the world's collision
// mesh; at its impact time a drop on a surface that faces the rain becomes a splash, a flat and an
// upright sprite animated over 0.25 s. Both rings are fixed at construction, so rain allocates nothing
// while it runs. Main thread only; needs the video device.

#include "core/Math.h"
#include "core/objects/EngineObject.h"
#include "render/ShaderVarSet.h"
#include "render/SpriteRenderer.h"
#include "world/physics/PhysicsGeom.h"

#include <cstdint>
#include <memory>
#include <vector>

class IndexBuffer;
class ShaderInstance;
class VertexBuffer;
class VertexFormat;
class VideoResource;
class WorldGame;
class kxCamera;
struct RenderPassContext;
struct kxContact;

extern const RegistryName kxWeatherName;

struct RainDrop {
    Vec3 position;
    float age = 0.0f;
    float impactTime = 20.0f; // 20 until the drop's ray has been cast
    std::uint8_t drawn = 0;
    std::uint8_t falling = 0;
    std::uint8_t rayCast = 0;
    Vec3 impactPoint;
    Vec3 impactNormal;
};

struct RainSplash {
    Vec3 position; // 1 unit above the surface
    Vec3 normal;
    Matrix34 orientation = MATRIX34_IDENTITY;
    float age = 0.0f;
    std::uint8_t drawn = 0;
};

class kxWeather : public ShaderVarSet, public EngineObject<kxWeather, MessageHandler, kxWeatherName> {
public:
    static constexpr std::uint32_t RING = 32768;
    static constexpr std::uint32_t RING_MASK = RING - 1;
    static constexpr std::uint32_t BUFFER_VERTICES = 65536;
    static constexpr std::uint32_t INDEX_QUADS = 16384;
    static constexpr std::uint32_t MAX_DRAWN_DROPS = 16364;
    static constexpr std::uint32_t MAX_DRAWN_SPLASHES = 8192;
    static constexpr float DROP_LIFE = 20.0f;
    static constexpr float SPLASH_LIFE = 0.25f;
    static constexpr float SPAWN_HALF_SIZE = 1500.0f;
    static constexpr float WRAP_HALF_SIZE = 750.0f;
    static constexpr float SPLASH_HALF_SIZE = 2.5f;

    kxWeather(WorldGame& game, ShaderVarSet* parentSet);
    ~kxWeather() override;

    // The buffers, the drop texture and shader, "RainSplat.KXT" with a second instance of the shader
    // for splashes; the accumulator, the counts and the ring indices zeroed.
    void Init(const WString& dropTexture, const WString& dropShader);

    virtual void Release();
    // A wind and fall speed that give no finite, non-zero drop velocity emit no rain (logged once).
    virtual void Update(float step);
    virtual void Render(const RenderPassContext& payload);
    virtual void OnContact(const kxContact& contact);

    // The frame's drop and splash geometry (pass 1 with technique 0 of the view camera).
    void PrepareFrame(const kxCamera& camera);
    void CastDropRay(RainDrop& drop);
    void AgeSplashes(float step);

    std::uint32_t LiveDrops() const { return (dropWrite - dropRead) & RING_MASK; }
    std::uint32_t LiveSplashes() const { return (splashWrite - splashRead) & RING_MASK; }

    WorldGame& game;
    std::unique_ptr<VertexFormat> format;
    DynamicBuffer<VertexBuffer> dropVertices;
    DynamicBuffer<VertexBuffer> splashVertices;
    std::unique_ptr<IndexBuffer> indices;
    std::unique_ptr<VideoResource> dropTexture;
    std::unique_ptr<VideoResource> splashTexture;
    std::unique_ptr<ShaderInstance> dropShader;
    std::unique_ptr<ShaderInstance> splashShader;
    bool floatColour = false;

    std::vector<RainDrop> drops;
    std::uint32_t dropRead = 0;
    std::uint32_t dropWrite = 0;
    std::vector<RainSplash> splashes;
    std::uint32_t splashRead = 0;
    std::uint32_t splashWrite = 0;

    Vec3 velocity;
    Vec3 direction;
    float speed = 0.0f;
    Vec3 streakHalf;
    RayGeom ray{1.0f};
    RainDrop* currentDrop = nullptr;
    float accumulator = 0.0f;
    std::uint32_t dropCount = 0;
    std::uint32_t splashCount = 0;
    bool badRateLogged = false;
    bool badMotionLogged = false;

    // Set by the sky's settings after construction.
    Vec3 wind;
    float fallSpeed = 0.0f;
    float dropRate = 0.0f;
    float streakWidth = 0.0f;
    float streakLength = 0.0f;
};
