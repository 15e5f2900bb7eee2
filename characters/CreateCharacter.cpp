#include "characters/CreateCharacter.h"

#include "characters/CharacterDefinition.h"
#include "characters/CharacterImpl.h"
#include "core/Logger.h"
#include "core/objects/Scene.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "game/GameMLP.h"

#include <bit>
#include <memory>

const RegistryName kxCreateCharacterName("kxCreateCharacter");

void kxCreateCharacter::SaveSpawnData(SerialWriter& writer) {
    writer.WriteString(spawnData.name);
    writer.PutSwappedFloat(spawnData.value1);
    writer.PutSwappedFloat(spawnData.value2);
    writer.WriteVec3(spawnData.position);
    const std::uint32_t words[4] = {std::bit_cast<std::uint32_t>(spawnData.rotation.x),
                                    std::bit_cast<std::uint32_t>(spawnData.rotation.y),
                                    std::bit_cast<std::uint32_t>(spawnData.rotation.z),
                                    std::bit_cast<std::uint32_t>(spawnData.rotation.w)};
    writer.WriteU32x4(words);
}

void kxCreateCharacter::LoadSpawnData(SerialReader& reader) {
    reader.ReadString(spawnData.name);
    spawnData.value1 = reader.ReadF32();
    spawnData.value2 = reader.ReadF32();
    reader.ReadVec3(spawnData.position);
    std::uint32_t words[4] = {0, 0, 0, 0};
    reader.ReadU32x4(words);
    spawnData.rotation = {std::bit_cast<float>(words[0]), std::bit_cast<float>(words[1]),
                          std::bit_cast<float>(words[2]), std::bit_cast<float>(words[3])};
}

void kxCreateCharacter::SpawnRecord(std::uint32_t value) {
    CharacterDefinition* definition = FindCharacterByName(spawnData.name, true);
    if (definition == nullptr) {
        return;
    }
    const Matrix44 transform =
        Matrix::FromRotationPosition(QuatToMatrix34(spawnData.rotation), spawnData.position);
    definition->Create(transform, value);
}

void kxCreateCharacter::Spawn() {
    auto* game = dynamic_cast<GameMLP*>(header.owner);
    if (game != nullptr && game->Physics() != nullptr && owner != nullptr) {
        auto character = std::make_unique<kxCharacterImpl>(game, spawnData);
        if (character->IsBuilt()) {
            owner->Add(character.get());
            spawned.push_back(character.release()->id);
        } else {
            LogError("%s: %s ^1%s^7 not found!", u"kxCreateCharacter", u"Character", spawnData.name);
        }
    }
    FireTargets(0);
}

void kxCreateCharacter::SaveCommand(SerialWriter& writer) {
    SaveSpawnData(writer);
    kxTrigger::Save(writer);
}

void kxCreateCharacter::LoadCommand(SerialReader& reader) {
    LoadSpawnData(reader);
    kxTrigger::Load(reader);
}
