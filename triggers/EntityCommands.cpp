/*
 * Holds the link list format and the source walks that commands share, and three commands built on
 * them: one respawns entities at drawn places, one takes ids out of caches, one passes on a hide
 * flag. Each turns its sources, or the firer when there are none, into ids and sends messages to
 * the objects concerned. The targets are fired once at the end with the original firer. None of
 * the three handlers looks at enabled itself.
 */
#include "triggers/EntityCommands.h"

#include "core/objects/CreatableClasses.h"
#include "core/objects/Payloads.h"
#include "core/objects/Scene.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "platform/win32/Random.h"

#include <atomic>

const RegistryName kxRemoveEntityMessageName("kxRemoveEntityMessage");
const RegistryName kxRespawnEntityName("kxRespawnEntity");
const RegistryName kxRemoveEntityName("kxRemoveEntity");
const RegistryName kxHideEntityName("kxHideEntity");

namespace {

// Shared by all instances: a message object is built for each removal, and the flag keeps its name
// from being registered each time.
std::atomic<bool> removeRegistered{false};

// Asks the object for its placement; false when it is missing or does not answer.
bool AskPlacement(Scene* scene, std::uint32_t objectId, kxOrientation& placement) {
    MessageHandler* object = scene != nullptr ? scene->Find(objectId) : nullptr;
    return object != nullptr &&
           object->HandleMessage(kxOrientationName.id, &placement, sizeof placement, 0) != 0;
}

} // namespace

kxRemoveEntityMessage::kxRemoveEntityMessage() {
    RegisterNameOnce(removeRegistered, kxRemoveEntityMessageName);
}

void WriteLinkList(SerialWriter& writer, const std::vector<std::uint32_t>& links) {
    // The count goes first, then one object reference per link; ReadLinkList depends on this
    // layout.
    writer.PutSwapped(static_cast<std::uint32_t>(links.size()));
    for (std::uint32_t link : links) {
        writer.WriteObject(link);
    }
}

void ReadLinkList(SerialReader& reader, std::vector<std::uint32_t>& links) {
    // Replaces the old entries, so a caller needs no clear before it.
    links.assign(reader.ReadCount(4), 0);
    for (std::uint32_t& link : links) {
        reader.ReadObject(link);
    }
}

// Ids are passed on as reported, without a scene check and with repeats: sources answering 3 and
// 3, 8 give the visits 3, 3, 8. The firer is used only when the source list is empty, not when
// sources stay silent.
void ForEachSourceId(kxTrigger& command, const std::vector<std::uint32_t>& sources, std::uint32_t firer,
                     const std::function<void(std::uint32_t)>& visit) {
    // Copies: a visit may change the command's lists.
    const std::vector<std::uint32_t> list = sources.empty() ? std::vector<std::uint32_t>{firer} : sources;
    for (std::uint32_t source : list) {
        // Each source is asked when its turn comes, so what an earlier visit changed can show in
        // later answers.
        for (std::uint32_t entityId : AskLink(command.owner, source).ids) {
            visit(entityId);
        }
    }
}

void ForEachSourceEntity(kxTrigger& command, const std::vector<std::uint32_t>& sources, std::uint32_t firer,
                         const std::function<void(MessageHandler&)>& visit) {
    ForEachSourceId(command, sources, firer, [&](std::uint32_t entityId) {
        // Looked up just before the visit, so an entity removed by an earlier visit is skipped.
        if (MessageHandler* entity = command.owner != nullptr ? command.owner->Find(entityId) : nullptr) {
            visit(*entity);
        }
    });
}

kxRespawnEntity::kxRespawnEntity() {
    HandlerTable<kxRespawnEntity>::Get().FillOnce([](HandlerTable<kxRespawnEntity>& table) {
        table.Add(kxTriggerMessageName.id,
                  SizedHandler<kxRespawnEntity, std::uint32_t, &kxRespawnEntity::OnTrigger>);
    });
}

void kxRespawnEntity::OnTrigger(std::uint32_t& value) {
    const std::uint32_t firer = value;
    std::vector<std::uint32_t> places;
    for (std::uint32_t placementId : std::vector<std::uint32_t>(Placements)) {
        kxOrientation probe;
        // The probe only sorts the entries: an object that gives a placement is a place itself,
        // while any other stands for the ids it reports. Place 10 and a group answering 11, 12
        // make the three places 10, 11, 12.
        if (AskPlacement(owner, placementId, probe)) {
            places.push_back(placementId);
        } else {
            for (std::uint32_t member : AskLink(owner, placementId).ids) {
                places.push_back(member);
            }
        }
    }
    // Without a place the chain ends here: the targets are not fired. This also keeps the modulo
    // below from dividing by zero.
    if (places.empty()) {
        return;
    }
    // One draw per reported id, whether or not the scene still holds it.
    ForEachSourceId(*this, Sources, firer, [&](std::uint32_t entityId) {
        // With the places 10, 11, 12 a draw of 7 gives index 1, so 11. Entities may draw the same
        // place.
        const std::uint32_t pick = places[static_cast<std::size_t>(win32::rand()) % places.size()];
        kxOrientation placement;
        // The placement is read afresh, so a place that moved is used where it is now. One that
        // gives none skips this entity only, without a second draw.
        if (!AskPlacement(owner, pick, placement)) {
            return;
        }
        // The owner cannot be null here, since AskPlacement fails without a scene.
        if (MessageHandler* entity = owner->Find(entityId)) {
            kxRespawnMessage respawn(placement.position, placement.rotation, placement.vector);
            entity->HandleMessage(kxRespawnMessageName.id, &respawn, sizeof respawn, 0);
        }
    });
    FireTargetsWith(firer, 0);
}

void kxRespawnEntity::Save(SerialWriter& writer) {
    WriteLinkList(writer, Sources);
    WriteLinkList(writer, Placements);
    kxTrigger::Save(writer);
}

void kxRespawnEntity::Load(SerialReader& reader) {
    ReadLinkList(reader, Sources);
    ReadLinkList(reader, Placements);
    kxTrigger::Load(reader);
}

kxRemoveEntity::kxRemoveEntity() {
    HandlerTable<kxRemoveEntity>::Get().FillOnce([](HandlerTable<kxRemoveEntity>& table) {
        table.Add(kxTriggerMessageName.id,
                  SizedHandler<kxRemoveEntity, std::uint32_t, &kxRemoveEntity::OnTrigger>);
    });
}

void kxRemoveEntity::OnTrigger(std::uint32_t& value) {
    const std::uint32_t firer = value;
    // Copied because a handler called in the walk may change the member list.
    const std::vector<std::uint32_t> caches = Caches;
    ForEachSourceId(*this, Sources, firer, [&](std::uint32_t entityId) {
        // Each cache gets one message per reported id; the entity itself is sent nothing. As
        // kxEntityCache drops one occurrence per message, an id reported twice loses two.
        for (std::uint32_t cacheId : caches) {
            if (MessageHandler* cache = owner != nullptr ? owner->Find(cacheId) : nullptr) {
                kxRemoveEntityMessage remove;
                remove.entity = entityId;
                cache->HandleMessage(kxRemoveEntityMessageName.id, &remove, sizeof remove, 0);
            }
        }
    });
    FireTargetsWith(firer, 0);
}

void kxRemoveEntity::Save(SerialWriter& writer) {
    WriteLinkList(writer, Sources);
    WriteLinkList(writer, Caches);
    kxTrigger::Save(writer);
}

void kxRemoveEntity::Load(SerialReader& reader) {
    ReadLinkList(reader, Sources);
    ReadLinkList(reader, Caches);
    kxTrigger::Load(reader);
}

kxHideEntity::kxHideEntity() {
    HandlerTable<kxHideEntity>::Get().FillOnce([](HandlerTable<kxHideEntity>& table) {
        table.Add(kxTriggerMessageName.id,
                  SizedHandler<kxHideEntity, std::uint32_t, &kxHideEntity::OnTrigger>);
    });
}

void kxHideEntity::OnTrigger(std::uint32_t& value) {
    const std::uint32_t firer = value;
    ForEachSourceEntity(*this, Sources, firer, [&](MessageHandler& entity) {
        // Built anew for each entity, so a handler that writes into it cannot affect the next one.
        kxHideEntityMessage hide;
        hide.hide = Hide;
        entity.HandleMessage(kxHideEntityMessageName.id, &hide, sizeof hide, 0);
    });
    FireTargetsWith(firer, 0);
}

void kxHideEntity::Save(SerialWriter& writer) {
    WriteLinkList(writer, Sources);
    WriteByte(writer, Hide);
    kxTrigger::Save(writer);
}

void kxHideEntity::Load(SerialReader& reader) {
    ReadLinkList(reader, Sources);
    // Read without a revision check, as the layout here is the same for all data.
    Hide = ReadByte(reader);
    kxTrigger::Load(reader);
}
