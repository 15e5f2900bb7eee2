#pragma once
// The airplane spawn command (see CreateVehicle.h).

#include "vehicles/CreateVehicle.h"

extern const RegistryName kxCreateAirplaneName;

class kxCreateAirplane : public kxCreateVehicle {
public:
    WString GetClassName() const override { return kxCreateAirplaneName.name; }
    NameId GetClassID() const override { return kxCreateAirplaneName.id; }
    bool IsA(NameId classId) const override {
        return classId == kxCreateAirplaneName.id || kxCreateEntityBase::IsA(classId);
    }

    // A kxAirplane of the command's game, entered into the command's scene, its id kept; then the
    // command's targets fire. Without a game with physics nothing is made; without any airplane type
    // nothing is made (logged) and the targets still fire.
    void Spawn() override;
    // kxTriggerRender: the type's model at the placement; makes nothing.
    void RenderPreview(void* payload) override;
};
