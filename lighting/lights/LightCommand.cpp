/*
 * Holds the small lookups and geometry the lighting commands share. GameWorldOf builds on
 * WorldGameOf, and DrawViewVolume fetches its device through LightDevice. The lookups return null
 * when something is absent, so a caller must test the result before using it.
 */
#include "lighting/lights/LightCommand.h"

#include "core/Engine.h"
#include "core/objects/Scene.h"
#include "core/triggers/Trigger.h"
#include "lighting/renderer/FastLighting.h"
#include "render/Camera.h"
#include "render/VideoDevice.h"
#include "world/WorldGame.h"
#include "world/game/GameWorld.h"

#include <atomic>

const RegistryName kxSetOrientationName("kxSetOrientation");

kxSetOrientation::kxSetOrientation() {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxSetOrientationName);
}

VideoDevice* LightDevice() {
    return static_cast<VideoDevice*>(Engine.video);
}

WorldGame* WorldGameOf(const TriggerHeader& header) {
    return dynamic_cast<WorldGame*>(header.owner);
}

GameWorld* GameWorldOf(const TriggerHeader& header) {
    WorldGame* game = WorldGameOf(header);
    return game != nullptr ? dynamic_cast<GameWorld*>(game->currentWorld) : nullptr;
}

kxFastLighting* FindFrameRenderer(const Scene* scene) {
    if (scene == nullptr) {
        return nullptr;
    }
    return static_cast<kxFastLighting*>(scene->FindByClass(kxFastLightingName.id));
}

void DrawViewVolume(const kxCamera& camera, const Colour4& edgeColour) {
    VideoDevice* device = LightDevice();
    if (device == nullptr) {
        return;
    }
    constexpr Colour4 NEAR_COLOUR = {0.0f, 1.0f, 0.0f, 1.0f};
    constexpr Colour4 FAR_COLOUR = {1.0f, 0.0f, 0.0f, 1.0f};
    Vec3 corners[8];
    camera.GetFrustumCorners(corners);
    // Corners 0 to 3 are the near face, 4 to 7 the far one. The modulo closes both loops: i = 3
    // joins 3 to 0 and 7 to 4.
    for (int i = 0; i < 4; ++i) {
        const int next = (i + 1) % 4;
        device->DrawLine(corners[i], corners[next], NEAR_COLOUR);
        device->DrawLine(corners[4 + i], corners[4 + next], FAR_COLOUR);
        device->DrawLine(corners[i], corners[4 + i], edgeColour);
    }
}

// Meant for row vectors: the last row is multiplied by w, so the shift survives the divide by w.
// With u = v = 0.5, x/w from -1 to 1 becomes 0 to 1, and y/w = 1 becomes 0.
Matrix44 TextureBias(float u, float v, float depth, float offset) {
    Matrix44 bias = MATRIX44_IDENTITY;
    bias.At(0, 0) = 0.5f;
    bias.At(1, 1) = -0.5f;
    bias.At(2, 2) = depth;
    bias.At(3, 0) = u;
    bias.At(3, 1) = v;
    bias.At(3, 2) = offset;
    return bias;
}
