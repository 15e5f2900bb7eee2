/*
 * Turns a light record of a model into a live kxFastLight and converts record types and rotations
 * for the engine. MakeModelLight uses ModelLightType itself but copies the rotation unturned, so a
 * caller that needs engine axes applies ModelRecordAxes separately.
 */
#include "lighting/lights/ModelLight.h"

#include "lighting/lights/FastLight.h"
#include "render/MeshData.h"

#include <cmath>

std::int32_t ModelLightType(std::uint32_t recordType) {
    switch (recordType) {
        case 0:
            return kxFastLight::TYPE_OMNI;
        case 2:
            return kxFastLight::TYPE_DIRECTIONAL;
        case 3:
            return kxFastLight::TYPE_SPOT;
        default:
            return -1;
    }
}

Quat ModelRecordAxes(const Quat& rotation) {
    // A quaternion holds the sine and cosine of half the angle, so pi/4 here gives a turn of pi/2,
    // with both values about 0.7071. The products do not commute: Z is combined with the rotation
    // first, then X, then Y.
    const float s = std::sin(3.1415927f / 4.0f);
    const float c = std::cos(3.1415927f / 4.0f);
    const Quat aboutZ{0.0f, 0.0f, s, c};
    const Quat aboutX{s, 0.0f, 0.0f, c};
    const Quat aboutY{0.0f, s, 0.0f, c};
    return QuatMultiply(aboutY, QuatMultiply(aboutX, QuatMultiply(aboutZ, rotation)));
}

kxFastLight* MakeModelLight(const MeshLight& record) {
    auto* light = new kxFastLight();
    // Kept through game resets: the owner removes and deletes it.
    light->persistent = 1;
    // Record type 1, for example, yields -1, so SetType is skipped and the constructor's type
    // stays.
    if (const std::int32_t type = ModelLightType(record.type); type >= 0) {
        light->SetType(type);
    }
    light->position = record.position;
    light->rotation = record.rotation;
    light->diffuse = {record.firstColour.x, record.firstColour.y, record.firstColour.z, record.firstColour.w};
    light->specular = {record.secondColour.x, record.secondColour.y, record.secondColour.z,
                       record.secondColour.w};
    light->zNear = record.further[2];
    light->zFar = record.further[3];
    light->shadowMode = record.flag ? 1 : 0;
    light->shadowWidth = static_cast<std::int32_t>(record.extra[0]);
    light->shadowHeight = static_cast<std::int32_t>(record.extra[1]);
    // Switched on last, once all the record's values are in place.
    light->TurnOn();
    return light;
}
