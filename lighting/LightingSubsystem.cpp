#include "lighting/LightingSubsystem.h"

#include "lighting/lights/FastLight.h"
#include "lighting/renderer/FastLighting.h"
#include "world/WorldHooks.h"
#include "world/game/GameWorld.h"

void RegisterLightingSubsystem() {
    WorldInitSlots()[INIT_FRAME_RENDERER] = [](GameWorld& world) -> std::vector<MessageHandler*> {
        return {new kxFastLighting(&world.game, &world.shaderScope)};
    };
    CreateWorldLight() = [](const WorldLightRecord& record) -> MessageHandler* {
        auto* light = new kxFastLight();
        light->persistent = 1;
        switch (record.type) {
            case 0:
                light->SetType(kxFastLight::TYPE_OMNI);
                break;
            case 2:
                light->SetType(kxFastLight::TYPE_DIRECTIONAL);
                break;
            case 3:
                light->SetType(kxFastLight::TYPE_SPOT);
                break;
            default:
                break;
        }
        light->position = record.position;
        light->rotation = record.rotation;
        light->diffuse = record.diffuse;
        light->specular = record.specular;
        light->innerAngle = record.innerAngle;
        light->outerAngle = record.outerAngle;
        light->zNear = record.zNear;
        light->zFar = record.zFar;
        light->shadowMode = record.shadowMode;
        light->shadowWidth = static_cast<std::int32_t>(record.shadowWidth);
        light->shadowHeight = static_cast<std::int32_t>(record.shadowHeight);
        light->TurnOn();
        light->UpdateView();
        return light;
    };
}
