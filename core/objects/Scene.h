#pragma once
// The space of live engine objects of one game, mission loader or editor document: scene ids, lookup,
// kxSceneAdd and kxSceneDel, entity groups, and the deferred deletion of objects while the scene is
// being iterated. A Scene and its groups are used on one thread; no lock is taken.

#include "core/EngineString.h"
#include "core/NameId.h"

#include <cstdint>
#include <map>
#include <vector>

class EntityGroup;
class MessageHandler;

// Abstract: a derived scene hands out new ids (the network layer's host space starts at 3). The Scene
// owns the objects in its id map; destroying it destroys them.
class Scene {
public:
    Scene() = default;
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;
    // Drops the groups, then sends kxSceneDel to every object in ascending id order and deletes them in
    // the reverse order; objects still waiting in pending adds are deleted too.
    virtual ~Scene();

    // False when the id is 0 or not in the map, else the object's HasHandler.
    virtual bool HasHandlerById(std::uint32_t sceneId, NameId messageId);
    // A fresh id: a derived scene hands out nextId and then increments it.
    virtual std::uint32_t NewId() = 0;

    // Enters the object under `sceneId` without telling it; an id already in the map keeps its
    // earlier object (the later one still records the scene and the id). Raises nextId above the id
    // and offers the object to every group.
    void Register(MessageHandler* object, std::uint32_t sceneId);
    void RegisterNew(MessageHandler* object);
    // With defer adds set, only queues the object (owner and id set); else Register and kxSceneAdd,
    // returning HandleMessage's result.
    std::uint32_t AddWithId(MessageHandler* object, std::uint32_t sceneId);
    std::uint32_t Add(MessageHandler* object);
    // kxSceneAdd alone, for objects registered by the dump reader.
    std::uint32_t SendSceneAdd(MessageHandler* object);
    // Logs "Adding %s" for each queued object and adds it under its stored id; call with defer adds clear.
    void AddPending();
    void ChangeId(MessageHandler* object, std::uint32_t sceneId);
    // kxSceneDel, the groups' Remove, out of the id map, owner cleared; the id is cleared only when it
    // has the top bit set. True when the object was in the map.
    bool Remove(MessageHandler* object);
    // Removes and deletes the object, or while the scene is iterated queues it for FlushDestroyed.
    void Destroy(MessageHandler* object);
    void DestroyById(std::uint32_t sceneId);
    // At depth 0 deletes the queued objects, the last queued first.
    void FlushDestroyed();
    // Null when the id is 0 or not in the map.
    MessageHandler* Find(std::uint32_t sceneId) const;
    // The first object in ascending id order of that class, or null.
    MessageHandler* FindByClass(NameId classId) const;
    // Appends, in ascending id order, every object that handles the message (every object for 0).
    void Collect(std::vector<MessageHandler*>& list, NameId messageId) const;
    // Sends the message to every object that handles it, in ascending id order; returns how many
    // handled it. Objects destroyed meanwhile are deleted when the broadcast ends.
    std::uint32_t Broadcast(NameId messageId, void* payload, std::uint32_t size, std::uint32_t flags);
    // Registers the group and offers it every object (Clear, then Add in ascending id order).
    void AddGroup(EntityGroup* group);
    void RemoveGroup(EntityGroup* group);
    // Used by the MessageHandler destructor: every group forgets the object, its id leaves the map.
    void Unregister(MessageHandler* object);
    // Logs the objects counted by class at level 0.
    void EntityDump() const;

    std::map<std::uint32_t, MessageHandler*> idMap;
    std::vector<EntityGroup*> groups;
    std::vector<MessageHandler*> pendingAdds;
    std::vector<MessageHandler*> deferredDestroys;
    std::vector<WString> strings;
    std::vector<std::uint32_t> values;
    std::int32_t depth = 0;      // iterations in progress
    std::uint32_t deferAdds = 0; // non-zero: adds queue
    std::uint32_t nextId = 0;    // the derived scene's counter
    std::uint32_t reserved = 0;

private:
    // Erases the id's entry when it holds this object.
    bool EraseEntry(MessageHandler* object);
};

// A live subset of a Scene's objects.
class EntityGroup {
public:
    EntityGroup() = default;
    EntityGroup(const EntityGroup&) = delete;
    EntityGroup& operator=(const EntityGroup&) = delete;
    // Leaves the owning scene.
    virtual ~EntityGroup();

    // Offered every object that enters the scene.
    virtual void Add(MessageHandler* object) = 0;
    // Told every object that leaves the scene.
    virtual void Remove(MessageHandler* object) = 0;
    // Told every object destroyed while still in the scene.
    virtual void Forget(MessageHandler* object) = 0;
    virtual void Clear() {}
    virtual std::uint32_t Broadcast(NameId messageId, void* payload, std::uint32_t size, std::uint32_t flags);

    Scene* owner = nullptr;
};

// The group the game sends per-frame messages through: the objects that handle any message of the
// filter, or whose class is in the class filter.
class EntityClassGroup : public EntityGroup {
public:
    EntityClassGroup() = default;

    // Appends the id and, with an owner, offers the group every object of the scene again.
    void AddMessageFilter(NameId messageId);
    bool Qualifies(MessageHandler* object) const;

    // Appends a qualifying object (duplicates are not checked).
    void Add(MessageHandler* object) override;
    void Remove(MessageHandler* object) override;
    void Forget(MessageHandler* object) override;
    void Clear() override;
    // Sends the message to the members in order; a member added meanwhile gets it too, and removing a
    // member keeps the ones after it. Returns the sum of the results.
    std::uint32_t Broadcast(NameId messageId, void* payload, std::uint32_t size,
                            std::uint32_t flags) override;

    std::vector<NameId> messageFilter;
    std::vector<NameId> classFilter;
    std::int32_t cursor = -1; // the member being messaged, -1 when no broadcast runs
    std::vector<MessageHandler*> members;
    bool holdScene = false; // the broadcast raises the scene's depth

private:
    void Erase(std::vector<MessageHandler*>::iterator member);
};
