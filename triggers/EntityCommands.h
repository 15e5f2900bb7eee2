#pragma once
// The commands that act on the entities other triggers stand for: respawn at a random placement,
// removal from entity caches, hiding. Each takes its Sources (or, without any, its firer), asks each
// for its entities, sends each entity one message and fires its targets with the value it received.
// None tests the enabled flag or forwards its firing. Also the helpers of the commands' link lists.

#include "core/triggers/Trigger.h"
#include "world/WorldMessages.h"

#include <cstdint>
#include <functional>
#include <vector>

extern const RegistryName kxRemoveEntityMessageName;
extern const RegistryName kxRespawnEntityName;
extern const RegistryName kxRemoveEntityName;
extern const RegistryName kxHideEntityName;

// An entity cache forgets the entity of that scene id.
struct kxRemoveEntityMessage {
    kxRemoveEntityMessage();

    std::uint32_t entity = 0;
};

// A link list of a record: the u32 count, then one dump object reference per entry.
void WriteLinkList(SerialWriter& writer, const std::vector<std::uint32_t>& links);
void ReadLinkList(SerialReader& reader, std::vector<std::uint32_t>& links);

// Calls `visit` with every id that each source reports, in order; the sources are `sources`, or the
// firer alone when that list is empty. A source that is missing or does not answer reports nothing.
void ForEachSourceId(kxTrigger& command, const std::vector<std::uint32_t>& sources, std::uint32_t firer,
                     const std::function<void(std::uint32_t)>& visit);
// The same for the reported ids that the command's scene holds.
void ForEachSourceEntity(kxTrigger& command, const std::vector<std::uint32_t>& sources, std::uint32_t firer,
                         const std::function<void(MessageHandler&)>& visit);

class kxRespawnEntity : public EngineObject<kxRespawnEntity, kxTrigger, kxRespawnEntityName> {
public:
    kxRespawnEntity();

    // Each entity goes to a placement drawn with win32::rand; with no placement at all the command
    // stops without firing.
    virtual void OnTrigger(std::uint32_t& value);
    void Save(SerialWriter& writer) override;
    void Load(SerialReader& reader) override;

    std::vector<std::uint32_t> Sources;
    std::vector<std::uint32_t> Placements;
};

class kxRemoveEntity : public EngineObject<kxRemoveEntity, kxTrigger, kxRemoveEntityName> {
public:
    kxRemoveEntity();

    virtual void OnTrigger(std::uint32_t& value);
    void Save(SerialWriter& writer) override;
    void Load(SerialReader& reader) override;

    std::vector<std::uint32_t> Sources;
    std::vector<std::uint32_t> Caches;
};

class kxHideEntity : public EngineObject<kxHideEntity, kxTrigger, kxHideEntityName> {
public:
    kxHideEntity();

    virtual void OnTrigger(std::uint32_t& value);
    void Save(SerialWriter& writer) override;
    void Load(SerialReader& reader) override;

    std::vector<std::uint32_t> Sources;
    std::uint8_t Hide = 1;
};
