#pragma once
// kxCreateEntityBase: the base of the script commands that create a vehicle or a character each time
// they fire. It keeps the scene ids of what it made, answers kxGetTriggerTarget with those still alive
// and destroys them all with itself on kxTriggerDestroy. A subclass adds its spawn data, reads and
// writes it and makes its entity in Spawn; subclasses keep this class's name and id. Thread of its
// game.

#include "core/Logger.h"
#include "core/Math.h"
#include "core/objects/Scene.h"
#include "core/triggers/Trigger.h"

#include <cstdint>
#include <memory>
#include <vector>

extern const RegistryName kxCreateEntityBaseName;

class kxCreateEntityBase : public EngineObject<kxCreateEntityBase, kxTrigger, kxCreateEntityBaseName> {
public:
    kxCreateEntityBase();
    ~kxCreateEntityBase() override = default;

    // kxTriggerMessage: makes one entity; the enabled flag is not consulted. Nothing in the base.
    virtual void Spawn() {}
    // kxSerializeSave and kxSerializeLoad: the spawn data, then the trigger's fields. Nothing in the
    // base.
    virtual void SaveCommand(SerialWriter&) {}
    virtual void LoadCommand(SerialReader&) {}
    // kxTriggerRender: the editor's preview. Nothing in the base.
    virtual void RenderPreview(void*) {}

    // kxGetTriggerTarget: drops the ids whose entity is gone, then the answer is the list.
    void OnGetTriggerTarget(kxGetTriggerTarget& ask);
    // kxTriggerDestroy: every spawned entity that still exists, then the command itself.
    void OnTriggerDestroy();
    // The spawned ids whose entity exists, in creation order; the list keeps only those.
    void PruneSpawned();

    // The placement of a spawn record: the position, then the rotation's four words, each swapped
    // when the writer swaps.
    static void WritePlacement(SerialWriter& writer, const Vec3& position, const Quat& rotation);
    // The same words in the same order; a short dump is the reader's to report.
    static void ReadPlacement(SerialReader& reader, Vec3& position, Quat& rotation);

    // Makes an Entity of the command's game from `data`, enters it into the command's scene and keeps
    // its id; then the command's targets fire. Without a game with physics nothing is made; an entity
    // that is not built is dropped and logged as "<command>: <kind> <type> not found!".
    template <class Game, class Entity, class Data>
    void SpawnEntity(const Data& data, const char16_t* command, const char16_t* kind, const WString& type) {
        auto* game = dynamic_cast<Game*>(header.owner);
        if (game != nullptr && game->Physics() != nullptr && owner != nullptr) {
            auto entity = std::make_unique<Entity>(game, data);
            if (entity->IsBuilt()) {
                owner->Add(entity.get());
                spawned.push_back(entity.release()->id);
            } else {
                LogError("%s: %s ^1%s^7 not found!", command, kind, type);
            }
        }
        FireTargets(0);
    }

    // Scene ids of the entities this command made, in creation order; never saved.
    std::vector<std::uint32_t> spawned;
};
