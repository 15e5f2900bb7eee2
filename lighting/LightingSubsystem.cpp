/*
 * Connects the lighting code to the engine and world layers by filling hooks they expose and
 * registering script command classes by name. The single function runs the registrations in one
 * pass and creates no light or renderer itself. The lambdas it stores do that later, when they are
 * called with a GameWorld: two return the message handlers for a world's creation slots, the third
 * turns a world-light record into a lit light. They capture nothing, so all they work on comes
 * from their arguments.
 */
#include "lighting/LightingSubsystem.h"

#include "core/MLP.h"
#include "core/Subsystems.h"
#include "core/objects/CreatableClasses.h"
#include "lighting/PerfTest.h"
#include "lighting/effects/CarShadow.h"
#include "lighting/effects/EffectSlots.h"
#include "lighting/effects/LoadSky.h"
#include "lighting/effects/PostEffects.h"
#include "lighting/effects/SmartDecalRenderer.h"
#include "lighting/effects/SpeedTrail.h"
#include "lighting/lights/CreateFastLight.h"
#include "lighting/lights/FastLight.h"
#include "lighting/lights/GlobalLighting.h"
#include "lighting/lights/LightUtility.h"
#include "lighting/lights/LightingSettings.h"
#include "lighting/lights/SpotLight.h"
#include "lighting/renderer/FastLighting.h"
#include "lighting/renderer/ScreenCapture.h"
#include "world/WorldGame.h"
#include "world/WorldHooks.h"
#include "world/game/GameWorld.h"

#include <new>

namespace {

// Gives the class registry one plain creation function per command type. A failed allocation
// yields null instead of an exception.
template <typename T>
MessageHandler* CreateCommand() {
    return new (std::nothrow) T();
}

} // namespace

void RegisterLightingSubsystem() {
    RegisterLightUtilityNames();
    RegisterFirstRunDetection();
    CarBlobShadowQueue() = &kxDecalRenderer::QueueRecord;
    RegisterEffectSlots();
    RegisterDecalHooks();
    // The mission script commands of the lighting; kxSpotLight dumps load as kxCreateSpotLight.
    RegisterCreatableClass("kxCreateSpotLight", CreateCommand<kxCreateSpotLight>);
    RegisterCreatableClass("kxGlobalLighting", CreateCommand<kxGlobalLighting>);
    RegisterCreatableClass("kxCreatePostEffect", CreateCommand<kxCreatePostEffect>);
    RegisterCreatableClass("kxCreateFastLight", CreateCommand<kxCreateFastLight>);
    RegisterCreatableClass("kxLightingSettings", CreateCommand<kxLightingSettings>);
    RegisterCreatableClass("kxLoadSky", CreateCommand<kxLoadSky>);
    // The slot function keeps no pointer to what it creates; the returned list is how the caller
    // gets hold of the object. The effects are bound to this world's shader scope, so they must
    // not be used after that world is gone.
    WorldInitSlots()[INIT_POST_EFFECTS] = [](GameWorld& world) -> std::vector<MessageHandler*> {
        return {new kxPostEffects(&world.shaderScope)};
    };
    // Pooled trails belong to no scene: they go at shutdown, before the video device.
    RegisterReleaseStep(&kxSpeedTrail::DestroyPool);
    WorldInitSlots()[INIT_FRAME_RENDERER] = [](GameWorld& world) -> std::vector<MessageHandler*> {
        // The map receives the address of the object ScreenCaptureCommand() refers to, not a new
        // command for this world.
        world.game.CommandMap().AddCommand(&ScreenCaptureCommand());
        return {new kxFastLighting(&world.game, &world.shaderScope)};
    };
    WorldLightCreator() = [](GameWorld&, const WorldLightSettings& record) -> MessageHandler* {
        auto* light = new kxFastLight();
        light->persistent = 1;
        // A negative type means the record names none, and the light keeps the type its
        // constructor gave it.
        if (record.type >= 0) {
            light->SetType(record.type);
        }
        light->position = record.position;
        light->rotation = record.rotation;
        light->diffuse = {record.diffuse.x, record.diffuse.y, record.diffuse.z, record.diffuse.w};
        light->specular = {record.specular.x, record.specular.y, record.specular.z, record.specular.w};
        light->innerAngle = record.innerAngle;
        light->outerAngle = record.outerAngle;
        light->zNear = record.zNear;
        light->zFar = record.zFar;
        light->shadowMode = record.shadowMode;
        light->shadowWidth = static_cast<std::int32_t>(record.shadowWidth);
        light->shadowHeight = static_cast<std::int32_t>(record.shadowHeight);
        // Both calls come after the record's fields are assigned, so they work with its position,
        // angles and planes and not with the constructor's defaults.
        light->TurnOn();
        light->UpdateView();
        return light;
    };
}
