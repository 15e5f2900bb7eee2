#pragma once
// kxCreateEntityBase: the base of the script commands that create a vehicle or a character each time
// they fire. It keeps the scene ids of what it made, answers kxGetTriggerTarget with those still alive
// and destroys them all with itself on kxTriggerDestroy. A subclass adds its spawn data, reads and
// writes it and makes its entity in Spawn; subclasses keep this class's name and id. Thread of its
// game.

#include "core/triggers/Trigger.h"

#include <cstdint>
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

    // Scene ids of the entities this command made, in creation order; never saved.
    std::vector<std::uint32_t> spawned;
};
