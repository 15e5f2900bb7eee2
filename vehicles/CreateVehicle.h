#pragma once
// The airplane and ship spawn commands: mission script commands that put one kxAirplane or kxShip of
// their type at their placement each time they fire. Their record (VehicleSpawnData) goes into the
// dump before the trigger's own fields. Each answers with its own name, the factory's, so that a saved
// script reads back; each is still a kxCreateEntityBase. Thread of its game.

#include "triggers/CreateEntityBase.h"
#include "vehicles/Airplane.h"

class Model;
class TriggerOwner;

// The editor's preview of a spawn command: the type's shared model, bound to the command's game's
// variables for this draw, at the placement in the request's pass.
void RenderSpawnPreview(Model* model, TriggerOwner* game, const Vec3& position, const Quat& rotation,
                        void* request);

// The spawn record's fields in dump order: the type as a dump string, HP, Max HP, the position and
// the rotation, each word swapped when the writer swaps; a short dump is the reader's to report.
void SaveVehicleSpawnData(SerialWriter& writer, const VehicleSpawnData& data);
void LoadVehicleSpawnData(SerialReader& reader, VehicleSpawnData& data);

class kxCreateVehicle : public kxCreateEntityBase {
public:
    void SaveCommand(SerialWriter& writer) override;
    void LoadCommand(SerialReader& reader) override;

    VehicleSpawnData spawnData;
};
