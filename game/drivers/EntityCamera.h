#pragma once
// The camera of a running game: a camera that is also a scene entity, follows one target entity and
// computes its pose and field of view every frame from what the target supplies.

#include "render/Camera.h"

#include <cstdint>

class GameMLP;

extern const RegistryName kxEntityCameraName;

class kxEntityCamera : public EngineObject<kxEntityCamera, kxCamera, kxEntityCameraName> {
public:
    // The frozen mode: SetMode refuses every change while it holds.
    static constexpr std::uint32_t MODE_FROZEN = 16;

    explicit kxEntityCamera(GameMLP* owner);

    // The frame update.
    void FrameUpdate(float dt);
    std::uint32_t GetMode() const { return mode; }
    void SetMode(std::uint32_t newMode);

    GameMLP* game = nullptr;
    std::uint32_t mode = 0;
};
