#include "vehicles/CreateChopper.h"

#include "core/Logger.h"
#include "core/objects/Scene.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "game/GameMLP.h"
#include "render/Model.h"
#include "render/TriggerRender.h"
#include "vehicles/definitions/ChopperDefinition.h"

#include <bit>
#include <memory>

const RegistryName kxCreateChopperName("kxCreateChopper");

void kxCreateChopper::SaveSpawnData(SerialWriter& writer) {
    writer.WriteString(spawnData.type);
    writer.PutSwapped(spawnData.reserved);
    writer.PutSwappedFloat(spawnData.hp);
    writer.PutSwappedFloat(spawnData.maxHp);
    writer.WriteVec3(spawnData.position);
    const std::uint32_t words[4] = {std::bit_cast<std::uint32_t>(spawnData.rotation.x),
                                    std::bit_cast<std::uint32_t>(spawnData.rotation.y),
                                    std::bit_cast<std::uint32_t>(spawnData.rotation.z),
                                    std::bit_cast<std::uint32_t>(spawnData.rotation.w)};
    writer.WriteU32x4(words);
}

void kxCreateChopper::LoadSpawnData(SerialReader& reader) {
    reader.ReadString(spawnData.type);
    spawnData.reserved = reader.ReadU32();
    spawnData.hp = reader.ReadF32();
    spawnData.maxHp = reader.ReadF32();
    reader.ReadVec3(spawnData.position);
    std::uint32_t words[4] = {0, 0, 0, 0};
    reader.ReadU32x4(words);
    spawnData.rotation = {std::bit_cast<float>(words[0]), std::bit_cast<float>(words[1]),
                          std::bit_cast<float>(words[2]), std::bit_cast<float>(words[3])};
}

void kxCreateChopper::Spawn() {
    auto* game = dynamic_cast<GameMLP*>(header.owner);
    if (game != nullptr && game->Physics() != nullptr && owner != nullptr) {
        auto chopper = std::make_unique<kxChopper>(game, spawnData);
        if (chopper->IsBuilt()) {
            owner->Add(chopper.get());
            spawned.push_back(chopper.release()->id);
        } else {
            LogError("%s: %s ^1%s^7 not found!", u"kxCreateChopper", u"Chopper", spawnData.type);
        }
    }
    FireTargets(0);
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
    if (payload == nullptr) {
        return;
    }
    const auto& request = *static_cast<const kxTriggerRender*>(payload);
    ChopperDefinition* definition = FindChopperDefinition(spawnData.type);
    if (definition == nullptr || definition->model == nullptr) {
        return;
    }
    // The shared model takes this game's variables for this draw.
    if (auto* game = dynamic_cast<GameMLP*>(header.owner)) {
        definition->model->SetParent(game->RenderVariables());
    }
    const Matrix44 world =
        Matrix::FromRotationPosition(QuatToMatrix34(spawnData.rotation), spawnData.position);
    definition->model->DrawPass(world, request.passIndex, 0, nullptr);
}
