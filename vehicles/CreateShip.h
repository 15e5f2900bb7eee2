#pragma once
// The ship spawn command (see CreateVehicle.h).

#include "vehicles/CreateVehicle.h"

extern const RegistryName kxCreateShipName;

class kxCreateShip : public kxCreateVehicle {
public:
    WString GetClassName() const override { return kxCreateShipName.name; }
    NameId GetClassID() const override { return kxCreateShipName.id; }
    bool IsA(NameId classId) const override {
        return classId == kxCreateShipName.id || kxCreateEntityBase::IsA(classId);
    }

    // A kxShip, as the airplane command makes its airplane.
    void Spawn() override;
    // kxTriggerRender: the type's model at the placement; makes nothing.
    void RenderPreview(void* payload) override;
};
