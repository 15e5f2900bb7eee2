#pragma once
// What the lighting's script commands share: the game that read them as the world sees it, the frame
// renderer of a scene, the orientation payload of the editor and the view volume drawn as lines.
// Main thread.

#include "core/Math.h"
#include "core/NameId.h"
#include "render/VideoResource.h"

class GameWorld;
class MessageHandler;
class Scene;
class VideoDevice;
class WorldGame;
class kxCamera;
class kxFastLighting;
struct TriggerHeader;

extern const RegistryName kxSetOrientationName;

// A placement for a script command: position, rotation and one further value (a spot light's FOV).
struct kxSetOrientation {
    kxSetOrientation();

    Vec3 position;
    Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
    float value = 0.0f;
};

// The video device, or null (a dedicated server).
VideoDevice* LightDevice();
// The game that read the trigger (the game module is both its owner and the world's game); null
// outside a game.
WorldGame* WorldGameOf(const TriggerHeader& header);
// That game's drawn world; null without one.
GameWorld* GameWorldOf(const TriggerHeader& header);
// The scene's frame renderer; null without a scene or a renderer in it.
kxFastLighting* FindFrameRenderer(const Scene* scene);
// The camera's view volume as twelve lines: the near corners joined in green, the far ones in red,
// each near corner to its far corner in `edgeColour`. Corners as kxCamera::GetFrustumCorners gives
// them. Nothing without a device.
void DrawViewVolume(const kxCamera& camera, const Colour4& edgeColour);
// The bias matrix rows (0.5, 0, 0, 0), (0, -0.5, 0, 0), (0, 0, depth, 0), (u, v, offset, 1).
Matrix44 TextureBias(float u, float v, float depth, float offset);
