/*
 * Saves, loads, fires and previews the chopper spawn command. SaveCommand and LoadCommand handle
 * the spawn record first and the trigger's fields second, so the two must change together. Spawn
 * hands the record to the SpawnEntity template, while RenderPreview only looks up the type's model
 * and draws it.
 */
#include "vehicles/CreateChopper.h"

#include "core/Logger.h"
#include "core/objects/Scene.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "game/GameMLP.h"
#include "vehicles/CreateVehicle.h"
#include "vehicles/definitions/ChopperDefinition.h"

const RegistryName kxCreateChopperName("kxCreateChopper");

void kxCreateChopper::SaveSpawnData(SerialWriter& writer) {
    writer.WriteString(spawnData.type);
    // This word has to stay on both sides: without it the reader would take HP from the wrong
    // place, and each later field would shift too.
    writer.PutSwapped(spawnData.reserved);
    writer.PutSwappedFloat(spawnData.hp);
    writer.PutSwappedFloat(spawnData.maxHp);
    WritePlacement(writer, spawnData.position, spawnData.rotation);
}

void kxCreateChopper::LoadSpawnData(SerialReader& reader) {
    reader.ReadString(spawnData.type);
    spawnData.reserved = reader.ReadU32();
    spawnData.hp = reader.ReadF32();
    spawnData.maxHp = reader.ReadF32();
    ReadPlacement(reader, spawnData.position, spawnData.rotation);
}

void kxCreateChopper::Spawn() {
    SpawnEntity<GameMLP, kxChopper>(spawnData, u"kxCreateChopper", u"Chopper", spawnData.type);
}

void kxCreateChopper::SaveCommand(SerialWriter& writer) {
    SaveSpawnData(writer);
    kxTrigger::Save(writer);
}

void kxCreateChopper::LoadCommand(SerialReader& reader) {
    LoadSpawnData(reader);
    kxTrigger::Load(reader);
}

void kxCreateChopper::RenderPreview(void* payload) {
    // An unknown definition becomes a null model, for which RenderSpawnPreview draws nothing.
    ChopperDefinition* definition = FindChopperDefinition(spawnData.type);
    RenderSpawnPreview(definition != nullptr ? definition->model.get() : nullptr, header.owner,
                       spawnData.position, spawnData.rotation, payload);
}
