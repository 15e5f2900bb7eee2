/*
 * Saves and loads the record of a character spawn command and turns that record into a character
 * by two routes. Spawn makes the entity through SpawnEntity, while SpawnRecord hands a transform
 * to the definition found by name. Each save method and its load partner must handle the same
 * fields in the same order.
 */
#include "characters/CreateCharacter.h"

#include "characters/CharacterDefinition.h"
#include "characters/CharacterImpl.h"
#include "core/Logger.h"
#include "core/objects/Scene.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "game/GameMLP.h"

const RegistryName kxCreateCharacterName("kxCreateCharacter");

void kxCreateCharacter::SaveSpawnData(SerialWriter& writer) {
    writer.WriteString(spawnData.name);
    writer.PutSwappedFloat(spawnData.value1);
    writer.PutSwappedFloat(spawnData.value2);
    WritePlacement(writer, spawnData.position, spawnData.rotation);
}

void kxCreateCharacter::LoadSpawnData(SerialReader& reader) {
    reader.ReadString(spawnData.name);
    spawnData.value1 = reader.ReadF32();
    spawnData.value2 = reader.ReadF32();
    ReadPlacement(reader, spawnData.position, spawnData.rotation);
}

void kxCreateCharacter::SpawnRecord(std::uint32_t value) {
    CharacterDefinition* definition = FindCharacterByName(spawnData.name, true);
    if (definition == nullptr) {
        return;
    }
    // The record holds a quaternion, so it becomes a matrix first and is then joined with the
    // position.
    const Matrix44 transform =
        Matrix::FromRotationPosition(QuatToMatrix34(spawnData.rotation), spawnData.position);
    definition->Create(transform, value);
}

void kxCreateCharacter::Spawn() {
    SpawnEntity<GameMLP, kxCharacterImpl>(spawnData, u"kxCreateCharacter", u"Character", spawnData.name);
}

void kxCreateCharacter::SaveCommand(SerialWriter& writer) {
    SaveSpawnData(writer);
    kxTrigger::Save(writer);
}

void kxCreateCharacter::LoadCommand(SerialReader& reader) {
    // Mirrors SaveCommand; with the two calls swapped, each part would be read from the other's
    // bytes.
    LoadSpawnData(reader);
    kxTrigger::Load(reader);
}
