#include "cars/Car.h"
#include "lighting/lights/FastLight.h"
#include "render/MeshData.h"
#include "render/Model.h"

#include <cmath>

namespace {

// The fast light's type for a light node's type; -1 keeps the light's own.
std::int32_t LightTypeOf(std::uint32_t nodeType) {
    switch (nodeType) {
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

} // namespace

void kxCar::AddLights(Model& lightModel) {
    const MeshData* mesh = lightModel.data;
    if (mesh == nullptr) {
        return;
    }
    const float s = std::sin(3.1415927f / 4.0f);
    const float c = std::cos(3.1415927f / 4.0f);
    const Quat aboutZ{0.0f, 0.0f, s, c};
    const Quat aboutX{s, 0.0f, 0.0f, c};
    const Quat aboutY{0.0f, s, 0.0f, c};
    for (std::uint32_t i = 0; i < mesh->lights.count; ++i) {
        const MeshLight& node = mesh->lights.data[i];
        auto* light = new kxFastLight();
        // Kept through game resets: the car removes and deletes its lights itself.
        light->persistent = 1;
        if (const std::int32_t type = LightTypeOf(node.type); type >= 0) {
            light->SetType(type);
        }
        light->position = node.position;
        light->rotation = node.rotation;
        light->diffuse = {node.firstColour.x, node.firstColour.y, node.firstColour.z, node.firstColour.w};
        light->specular = {node.secondColour.x, node.secondColour.y, node.secondColour.z,
                           node.secondColour.w};
        light->zNear = node.further[2];
        light->zFar = node.further[3];
        light->shadowMode = node.flag ? 1 : 0;
        light->shadowWidth = static_cast<std::int32_t>(node.extra[0]);
        light->shadowHeight = static_cast<std::int32_t>(node.extra[1]);
        light->TurnOn();

        CarLight record;
        record.name = node.name;
        record.light = light;
        record.position = light->position;
        record.rotation = QuatMultiply(aboutY, QuatMultiply(aboutX, QuatMultiply(aboutZ, light->rotation)));
        lights.push_back(std::move(record));
    }
}
