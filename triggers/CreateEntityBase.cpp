/*
 * Holds what the spawning commands share: message dispatch, the list of spawned ids and the
 * placement format. Subclasses append to the list through SpawnEntity, and the handlers call
 * virtual methods, so one table serves them all. Ids are kept instead of pointers, so an entity
 * destroyed elsewhere shows up as a failed scene lookup and not as a dangling pointer.
 */
#include "triggers/CreateEntityBase.h"

#include "core/objects/CreatableClasses.h"
#include "core/objects/Scene.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "render/TriggerRender.h"

#include <algorithm>
#include <bit>

const RegistryName kxCreateEntityBaseName("kxCreateEntityBase");

kxCreateEntityBase::kxCreateEntityBase() {
    using Self = kxCreateEntityBase;
    HandlerTable<Self>::Get().FillOnce([](HandlerTable<Self>& table) {
        table.Add(kxTriggerDestroyName.id,
                  [](Self& self, void*, std::uint32_t, std::uint32_t) { self.OnTriggerDestroy(); });
        table.Add(kxTriggerMessageName.id,
                  [](Self& self, void*, std::uint32_t, std::uint32_t) { self.Spawn(); });
        table.Add(kxGetTriggerTargetName.id, [](Self& self, void* payload, std::uint32_t, std::uint32_t) {
            if (payload != nullptr) {
                self.OnGetTriggerTarget(*static_cast<kxGetTriggerTarget*>(payload));
            }
        });
        table.Add(kxTriggerRenderName.id, [](Self& self, void* payload, std::uint32_t, std::uint32_t) {
            self.RenderPreview(payload);
        });
        table.Add(kxSerializeLoadName.id, [](Self& self, void* payload, std::uint32_t, std::uint32_t) {
            if (payload != nullptr) {
                self.LoadCommand(*static_cast<SerialReader*>(payload));
            }
        });
        table.Add(kxSerializeSaveName.id, [](Self& self, void* payload, std::uint32_t, std::uint32_t) {
            if (payload != nullptr) {
                self.SaveCommand(*static_cast<SerialWriter*>(payload));
            }
        });
    });
}

// Without a scene no id can be confirmed, so the list ends up empty. Removal keeps the order of
// the remaining ids.
void kxCreateEntityBase::PruneSpawned() {
    Scene* scene = owner;
    std::erase_if(spawned, [scene](std::uint32_t sceneId) {
        return sceneId == 0 || scene == nullptr || scene->Find(sceneId) == nullptr;
    });
}

void kxCreateEntityBase::OnGetTriggerTarget(kxGetTriggerTarget& ask) {
    PruneSpawned();
    // The list replaces whatever ids the asker brought along.
    ask.ids = spawned;
}

void kxCreateEntityBase::OnTriggerDestroy() {
    // A copy: destroying an entity may send messages back to this command.
    const std::vector<std::uint32_t> ids = spawned;
    if (owner != nullptr) {
        for (std::uint32_t sceneId : ids) {
            owner->DestroyById(sceneId);
        }
    }
    // Has to stay last: the command itself goes here, so no member may be used afterwards.
    Release(nullptr);
}

void kxCreateEntityBase::WritePlacement(SerialWriter& writer, const Vec3& position, const Quat& rotation) {
    writer.WriteVec3(position);
    // The floats travel as their raw bits in the order x, y, z, w, so every value survives
    // unchanged.
    const std::uint32_t words[4] = {
        std::bit_cast<std::uint32_t>(rotation.x), std::bit_cast<std::uint32_t>(rotation.y),
        std::bit_cast<std::uint32_t>(rotation.z), std::bit_cast<std::uint32_t>(rotation.w)};
    writer.WriteU32x4(words);
}

void kxCreateEntityBase::ReadPlacement(SerialReader& reader, Vec3& position, Quat& rotation) {
    reader.ReadVec3(position);
    // Zeroed so that words the reader leaves unfilled give a zero rotation, which is not a unit
    // quaternion, instead of indeterminate values.
    std::uint32_t words[4] = {0, 0, 0, 0};
    reader.ReadU32x4(words);
    rotation = {std::bit_cast<float>(words[0]), std::bit_cast<float>(words[1]),
                std::bit_cast<float>(words[2]), std::bit_cast<float>(words[3])};
}
