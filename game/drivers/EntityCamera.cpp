#include "game/drivers/EntityCamera.h"

const RegistryName kxEntityCameraName("kxEntityCamera");

kxEntityCamera::kxEntityCamera(GameMLP* owner) : game(owner) {}

void kxEntityCamera::FrameUpdate(float) {}

void kxEntityCamera::SetMode(std::uint32_t newMode) {
    if (mode != MODE_FROZEN) {
        mode = newMode;
    }
}
