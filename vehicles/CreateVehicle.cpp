/*
 * Holds what the airplane and ship spawn commands share, their record's dump format and the
 * preview drawing, along with each command's own Spawn and RenderPreview. The base class saves and
 * loads the record for both, so they differ only in the entity they make and the definition list
 * they search. The chopper command uses the same preview function.
 */
#include "vehicles/CreateVehicle.h"

#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "core/triggers/TriggerOwner.h"
#include "game/GameMLP.h"
#include "render/Model.h"
#include "render/TriggerRender.h"
#include "vehicles/CreateAirplane.h"
#include "vehicles/CreateShip.h"
#include "vehicles/Ship.h"
#include "vehicles/definitions/VehicleDefinition.h"

const RegistryName kxCreateAirplaneName("kxCreateAirplane");
const RegistryName kxCreateShipName("kxCreateShip");

void RenderSpawnPreview(Model* model, TriggerOwner* game, const Vec3& position, const Quat& rotation,
                        void* payload) {
    if (payload == nullptr || model == nullptr) {
        return;
    }
    // The cast is unchecked, so callers must pass a kxTriggerRender or null.
    const auto& request = *static_cast<const kxTriggerRender*>(payload);
    // The model is shared by its type, so it is bound again before each preview draw. If the owner
    // is not a GameMLP, the model keeps the parent it had.
    if (auto* module = dynamic_cast<GameMLP*>(game)) {
        model->SetParent(module->RenderVariables());
    }
    const Matrix44 world = Matrix::FromRotationPosition(QuatToMatrix34(rotation), position);
    model->DrawPass(world, request.passIndex, 0, nullptr);
}

// Unlike the chopper's record, this one has no reserved word between the type and HP, so the two
// formats cannot be read with each other's loader.
void SaveVehicleSpawnData(SerialWriter& writer, const VehicleSpawnData& data) {
    writer.WriteString(data.type);
    writer.PutSwappedFloat(data.hp);
    writer.PutSwappedFloat(data.maxHp);
    kxCreateEntityBase::WritePlacement(writer, data.position, data.rotation);
}

void LoadVehicleSpawnData(SerialReader& reader, VehicleSpawnData& data) {
    reader.ReadString(data.type);
    data.hp = reader.ReadF32();
    data.maxHp = reader.ReadF32();
    kxCreateEntityBase::ReadPlacement(reader, data.position, data.rotation);
}

// The record precedes the trigger's fields, and LoadCommand depends on that order.
void kxCreateVehicle::SaveCommand(SerialWriter& writer) {
    SaveVehicleSpawnData(writer, spawnData);
    kxTrigger::Save(writer);
}

void kxCreateVehicle::LoadCommand(SerialReader& reader) {
    LoadVehicleSpawnData(reader, spawnData);
    kxTrigger::Load(reader);
}

void kxCreateAirplane::Spawn() {
    SpawnEntity<GameMLP, kxAirplane>(spawnData, u"kxCreateAirplane", u"Airplane", spawnData.type);
}

void kxCreateAirplane::RenderPreview(void* payload) {
    // The lookup may give null, which is passed on as a null model and draws nothing.
    VehicleDefinition* definition = FindAirplaneDefinition(spawnData.type);
    RenderSpawnPreview(definition != nullptr ? definition->model.get() : nullptr, header.owner,
                       spawnData.position, spawnData.rotation, payload);
}

void kxCreateShip::Spawn() {
    SpawnEntity<GameMLP, kxShip>(spawnData, u"kxCreateShip", u"Ship", spawnData.type);
}

void kxCreateShip::RenderPreview(void* payload) {
    VehicleDefinition* definition = FindShipDefinition(spawnData.type);
    RenderSpawnPreview(definition != nullptr ? definition->model.get() : nullptr, header.owner,
                       spawnData.position, spawnData.rotation, payload);
}
