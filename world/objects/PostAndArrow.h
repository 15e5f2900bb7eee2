#pragma once
// Two small placed objects. kxTrackArrow is a custom-drawn model of direction arrows whose texture
// scrolls in quarter steps four times a second and points the way of the current race. kxFlitsPaal
// is a speed-camera post: a damage object with a flash overlay that nothing raises. Main thread.

#include "render/Camera.h"
#include "world/objects/DamageObject.h"

#include <cstdint>

extern const RegistryName kxTrackArrowName;
extern const RegistryName kxFlitsPaalName;

class kxTrackArrow : public EngineObject<kxTrackArrow, kxWorldObject, kxTrackArrowName> {
public:
    explicit kxTrackArrow(WorldGame& game);

    virtual void OnUpdate(float dt);
    // "ArrowOffset", "ArrowDirection" and "ArrowMatrix" in the world's shader scope.
    void AfterPlacement() override;
    void SetupShader(ShaderInstance* shader) override;
    // The scroll offset at the current time: 0 unless "TrackArrowAnimation" is on.
    float Offset() const;
    // The last race HUD window's arrow direction, 1 without one.
    static float Direction();

    WorldGame& game;
    float timer = 0.0f;
    Matrix44 arrowMatrix = MATRIX44_IDENTITY;
    std::uint32_t offsetId = 0;
    std::uint32_t directionId = 0;
    std::uint32_t matrixId = 0;
};

class kxFlitsPaal : public EngineObject<kxFlitsPaal, kxDamageObject, kxFlitsPaalName> {
public:
    static constexpr float FLASH_RANGE = 1000.0f;
    static constexpr std::int32_t FLASH_PASS = 30;

    kxFlitsPaal(WorldGame& game, const WString& soundPattern);

    void OnGameReset() override;
    void OnVisTest(kxVisTest& test) override;
    void OnRender(RenderPassContext& context) override;
    virtual void OnUpdate(float dt);

    kxCamera camera;
    float flash = 0.0f;
    float cooldown = -5.0f;
};
