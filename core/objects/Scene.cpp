/*
 * Keeps objects under numeric ids, sends them messages and tells the attached groups as objects
 * come and go. An add enters the object in the map, offers it to the groups and then sends it a
 * message; a removal sends its message first and then undoes both. While depth is above zero,
 * destroyed objects leave the map but wait in a list, so pointers gathered for a running broadcast
 * stay valid until the flush at depth zero deletes them.
 */
#include "core/objects/Scene.h"

#include "core/Logger.h"
#include "core/objects/MessageHandler.h"

#include <algorithm>

namespace {

std::uint32_t SendOneByteMessage(MessageHandler* object, NameId messageId) {
    std::uint8_t payload = 0;
    return object->HandleMessage(messageId, &payload, 1, 0);
}

} // namespace

Scene::~Scene() {
    while (!groups.empty()) {
        groups.back()->owner = nullptr;
        groups.pop_back();
    }
    FlushDestroyed();
    // With depth raised, each Destroy below only queues its object, so none of them is deleted
    // before the map is empty.
    ++depth;
    while (!idMap.empty()) {
        const auto [sceneId, object] = *idMap.begin();
        Destroy(object);
        // An object entered under a second id leaves only its own; drop this entry too, so the loop ends.
        auto entry = idMap.find(sceneId);
        if (entry != idMap.end() && entry->second == object) {
            idMap.erase(entry);
        }
    }
    --depth;
    FlushDestroyed();
    // Queued adds were handed to the scene like the others, but never entered the map.
    for (MessageHandler* object : pendingAdds) {
        object->owner = nullptr;
        delete object;
    }
    pendingAdds.clear();
}

bool Scene::HasHandlerById(std::uint32_t sceneId, NameId messageId) {
    MessageHandler* object = Find(sceneId);
    return object != nullptr && object->HasHandler(messageId);
}

void Scene::Register(MessageHandler* object, std::uint32_t sceneId) {
    // Moves nextId past an explicit id: registering 10 while nextId is 5 makes it 11, and
    // registering 3 leaves it at 5.
    if (nextId <= sceneId) {
        nextId = sceneId + 1;
    }
    object->id = sceneId;
    object->owner = this;
    // An entry already under this id stays, so Find keeps giving the first object. EraseEntry
    // therefore checks whose entry it is before dropping it.
    idMap.try_emplace(sceneId, object);
    for (EntityGroup* group : groups) {
        group->Add(object);
    }
}

void Scene::RegisterNew(MessageHandler* object) {
    Register(object, NewId());
}

std::uint32_t Scene::AddWithId(MessageHandler* object, std::uint32_t sceneId) {
    if (deferAdds != 0) {
        object->owner = this;
        object->id = sceneId;
        pendingAdds.push_back(object);
        return 0;
    }
    Register(object, sceneId);
    return SendSceneAdd(object);
}

std::uint32_t Scene::Add(MessageHandler* object) {
    return AddWithId(object, NewId());
}

std::uint32_t Scene::SendSceneAdd(MessageHandler* object) {
    return SendOneByteMessage(object, kxSceneAddName.id);
}

void Scene::AddPending() {
    std::vector<MessageHandler*> queued;
    // Swapped out first, so an add that is queued again during the loop goes to the emptied list
    // and does not disturb the iteration.
    queued.swap(pendingAdds);
    for (MessageHandler* object : queued) {
        LogPrintf("Adding %s", object->GetClassName());
        AddWithId(object, object->id);
    }
}

void Scene::ChangeId(MessageHandler* object, std::uint32_t sceneId) {
    EraseEntry(object);
    idMap.try_emplace(sceneId, object);
    object->id = sceneId;
}

bool Scene::EraseEntry(MessageHandler* object) {
    auto entry = idMap.find(object->id);
    if (entry == idMap.end() || entry->second != object) {
        return false;
    }
    idMap.erase(entry);
    return true;
}

bool Scene::Remove(MessageHandler* object) {
    // Sent while the object still has its owner, id and groups, so its handler can use them.
    SendOneByteMessage(object, kxSceneDelName.id);
    for (EntityGroup* group : groups) {
        group->Remove(object);
    }
    bool wasInMap = EraseEntry(object);
    object->owner = nullptr;
    // Only ids with the top bit set are reset: 0x7FFFFFFF stays on the object, 0x80000000 becomes
    // 0. A kept id does not mean the object is still in the map.
    if (object->id >= 0x80000000u) {
        object->id = 0;
    }
    return wasInMap;
}

void Scene::Destroy(MessageHandler* object) {
    if (depth > 0) {
        if (std::find(deferredDestroys.begin(), deferredDestroys.end(), object) != deferredDestroys.end()) {
            return;
        }
        Remove(object);
        // Remove cleared the owner. It is set again so that a Release on the waiting object comes
        // back to Destroy, which finds it in the list and ignores it, instead of deleting it at
        // once.
        object->owner = this;
        deferredDestroys.push_back(object);
        return;
    }
    Remove(object);
    delete object;
}

void Scene::DestroyById(std::uint32_t sceneId) {
    if (MessageHandler* object = Find(sceneId)) {
        Destroy(object);
    }
}

void Scene::FlushDestroyed() {
    if (depth > 0) {
        return;
    }
    while (!deferredDestroys.empty()) {
        MessageHandler* object = deferredDestroys.back();
        // Without an owner the destructor skips Unregister. The entry is popped before the delete,
        // so a flush nested in the destructor cannot meet the same object again.
        object->owner = nullptr;
        deferredDestroys.pop_back();
        delete object;
    }
}

MessageHandler* Scene::Find(std::uint32_t sceneId) const {
    if (sceneId == 0) {
        return nullptr;
    }
    auto entry = idMap.find(sceneId);
    return entry == idMap.end() ? nullptr : entry->second;
}

MessageHandler* Scene::FindByClass(NameId classId) const {
    for (const auto& [sceneId, object] : idMap) {
        if (object->GetClassID() == classId) {
            return object;
        }
    }
    return nullptr;
}

void Scene::Collect(std::vector<MessageHandler*>& list, NameId messageId) const {
    for (const auto& [sceneId, object] : idMap) {
        if (messageId == 0 || object->HasHandler(messageId)) {
            list.push_back(object);
        }
    }
}

std::uint32_t Scene::Broadcast(NameId messageId, void* payload, std::uint32_t size, std::uint32_t flags) {
    ++depth;
    // Receivers are gathered before any handler runs, because handlers may change the map. An
    // object added meanwhile misses this message; one passed to Destroy meanwhile still gets it,
    // as its deletion waits for depth 0.
    std::vector<MessageHandler*> receivers;
    for (const auto& [sceneId, object] : idMap) {
        if (object->HasHandler(messageId)) {
            receivers.push_back(object);
        }
    }
    std::uint32_t handled = 0;
    for (MessageHandler* object : receivers) {
        handled += object->HandleMessage(messageId, payload, size, flags);
    }
    if (--depth == 0) {
        FlushDestroyed();
    }
    return handled;
}

void Scene::AddGroup(EntityGroup* group) {
    group->owner = this;
    groups.push_back(group);
    group->Clear();
    for (const auto& [sceneId, object] : idMap) {
        group->Add(object);
    }
}

void Scene::RemoveGroup(EntityGroup* group) {
    group->owner = nullptr;
    groups.erase(std::remove(groups.begin(), groups.end(), group), groups.end());
}

// Runs from the MessageHandler destructor, when the derived parts are already gone. Groups get
// Forget here because their Remove may ask HasHandler, which is pure virtual by then; Forget must
// only compare the pointer.
void Scene::Unregister(MessageHandler* object) {
    for (EntityGroup* group : groups) {
        group->Forget(object);
    }
    EraseEntry(object);
}

void Scene::EntityDump() const {
    struct TypeRecord {
        NameId classId;
        WString className;
        int count;
    };
    LogPrintf("^1EntityDump list (%d entities active)", static_cast<int>(idMap.size()));
    std::vector<TypeRecord> types;
    for (const auto& [sceneId, object] : idMap) {
        const NameId classId = object->GetClassID();
        auto type = std::find_if(types.begin(), types.end(),
                                 [classId](const TypeRecord& record) { return record.classId == classId; });
        if (type == types.end()) {
            types.push_back(TypeRecord{classId, object->GetClassName(), 1});
        } else {
            ++type->count;
        }
    }
    LogPrintf("^1EntityDump stats (%d types active)", static_cast<int>(types.size()));
    for (const TypeRecord& type : types) {
        LogPrintf("EntityType: Name = %s", type.className);
        LogPrintf("EntityType: Count = %d", type.count);
        LogPrintf("");
    }
    LogPrintf("^1EntityDump complete (%d entities active) (%d types active)", static_cast<int>(idMap.size()),
              static_cast<int>(types.size()));
}

EntityGroup::~EntityGroup() {
    if (owner != nullptr) {
        owner->RemoveGroup(this);
    }
}

std::uint32_t EntityGroup::Broadcast(NameId, void*, std::uint32_t, std::uint32_t) {
    return 0;
}

void EntityClassGroup::AddMessageFilter(NameId messageId) {
    messageFilter.push_back(messageId);
    if (owner != nullptr) {
        Clear();
        for (const auto& [sceneId, object] : owner->idMap) {
            Add(object);
        }
    }
}

// Either filter is enough: one handled message, or an exact class id. A derived class does not
// match through its base, and with both filters empty nothing qualifies.
bool EntityClassGroup::Qualifies(MessageHandler* object) const {
    for (NameId messageId : messageFilter) {
        if (object->HasHandler(messageId)) {
            return true;
        }
    }
    if (!classFilter.empty()) {
        const NameId classId = object->GetClassID();
        return std::find(classFilter.begin(), classFilter.end(), classId) != classFilter.end();
    }
    return false;
}

void EntityClassGroup::Add(MessageHandler* object) {
    if (Qualifies(object)) {
        members.push_back(object);
    }
}

void EntityClassGroup::Erase(std::vector<MessageHandler*>::iterator member) {
    // Keeps a running Broadcast in step. With cursor at 2, erasing member 1 or 2 makes it 1, so
    // the loop's increment lands on the former member 3, now at 2; erasing member 3 leaves it
    // alone. After a Broadcast it is -1, which no position reaches.
    if (member - members.begin() <= cursor) {
        --cursor;
    }
    members.erase(member);
}

void EntityClassGroup::Remove(MessageHandler* object) {
    if (!Qualifies(object)) {
        return;
    }
    auto member = std::find(members.begin(), members.end(), object);
    if (member != members.end()) {
        Erase(member);
    }
}

void EntityClassGroup::Forget(MessageHandler* object) {
    auto member = std::find(members.begin(), members.end(), object);
    if (member != members.end()) {
        Erase(member);
    }
}

void EntityClassGroup::Clear() {
    members.clear();
}

std::uint32_t EntityClassGroup::Broadcast(NameId messageId, void* payload, std::uint32_t size,
                                          std::uint32_t flags) {
    // Kept in a local so that depth is lowered on the scene it was raised on, even if a handler
    // detaches the group meanwhile.
    Scene* scene = holdScene ? owner : nullptr;
    if (scene != nullptr) {
        ++scene->depth;
    }
    std::uint32_t handled = 0;
    // The size is read again each round, so a member that joins during the loop gets the message
    // too, unlike in Scene::Broadcast.
    for (cursor = 0; cursor < static_cast<std::int32_t>(members.size()); ++cursor) {
        handled += members[static_cast<std::size_t>(cursor)]->HandleMessage(messageId, payload, size, flags);
    }
    cursor = -1;
    if (scene != nullptr) {
        --scene->depth;
        scene->FlushDestroyed();
    }
    return handled;
}
