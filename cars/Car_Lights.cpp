/*
 * Makes a light for each light node in a model's mesh and appends it to the car's list with its
 * name, position and axes; a model without mesh data adds nothing, and calling again adds further
 * entries.
 */
#include "cars/Car.h"
#include "lighting/lights/FastLight.h"
#include "lighting/lights/ModelLight.h"
#include "render/MeshData.h"
#include "render/Model.h"

void kxCar::AddLights(Model& lightModel) {
    const MeshData* mesh = lightModel.data;
    if (mesh == nullptr) {
        return;
    }
    for (std::uint32_t i = 0; i < mesh->lights.count; ++i) {
        const MeshLight& node = mesh->lights.data[i];
        kxFastLight* light = MakeModelLight(node);

        CarLight record;
        record.name = node.name;
        record.light = light;
        record.position = light->position;
        record.rotation = ModelRecordAxes(light->rotation);
        lights.push_back(std::move(record));
    }
}
