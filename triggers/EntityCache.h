#pragma once
// Three small commands over the entities other commands made: the entity cache collects what its
// firers stand for and answers with it, the compare trigger fires one of two lists as two sets of
// entities share a member or not, and the control item switches a control of the linked cars and
// points their drivers at a target. Disabled, each ignores a firing; none forwards one.

#include "core/triggers/Trigger.h"

#include <cstdint>
#include <vector>

extern const RegistryName kxEntityCacheName;
extern const RegistryName kxCompareTriggerName;
extern const RegistryName kxControlItemName;

struct kxRemoveEntityMessage;

class kxEntityCache : public EngineObject<kxEntityCache, kxTrigger, kxEntityCacheName> {
public:
    kxEntityCache();

    // Appends what the firer stands for (duplicates kept), then fires the targets. Fired by itself it
    // adds nothing; fired again while its targets run (a loop back to it) it collects but does not fire
    // again, so a loop cannot copy the list into itself at every turn.
    virtual void OnTrigger(std::uint32_t& value);
    // The asker's list becomes a copy of the cache.
    virtual void OnGetTarget(kxGetTriggerTarget& asker);
    virtual void OnReset();
    // Removes the first occurrence of the id.
    virtual void OnRemoveEntity(kxRemoveEntityMessage& remove);

    std::vector<std::uint32_t> cache;
    std::uint8_t firing = 0; // its targets are running
};

class kxCompareTrigger : public EngineObject<kxCompareTrigger, kxTrigger, kxCompareTriggerName> {
public:
    static constexpr std::uint32_t OP_EQUAL = 0;
    static constexpr std::uint32_t OP_NOT_EQUAL = 1;

    kxCompareTrigger();

    // Set A from the first links (the firer's answer when they give nothing), set B from the second;
    // "==" holds when they share an id, "!=" when they share none. Codes other than 1 count as "==".
    virtual void OnTrigger(std::uint32_t& value);
    virtual void OnReset() {}
    void Save(SerialWriter& writer) override;
    void Load(SerialReader& reader) override;

    std::vector<std::uint32_t> firstLinks;
    std::vector<std::uint32_t> secondLinks;
    std::vector<std::uint32_t> falseTargets;
    std::uint32_t op = OP_EQUAL;
};

class kxControlItem : public EngineObject<kxControlItem, kxTrigger, kxControlItemName> {
public:
    static constexpr std::uint32_t ITEM_BOOST = 0;
    static constexpr std::uint32_t ITEM_SPECIAL = 1;
    static constexpr std::uint32_t ITEM_WEAPON = 2;
    static constexpr std::uint32_t ITEM_HORN = 3;

    kxControlItem();

    // Acts on the cars the links (or the firer) stand for, then fires the targets with the value.
    virtual void OnTrigger(std::uint32_t& value);
    void Save(SerialWriter& writer) override;
    void Load(SerialReader& reader) override;

    std::vector<std::uint32_t> carLinks;
    std::uint32_t item = ITEM_WEAPON;
    std::uint32_t state = 1;
    std::uint32_t targetLink = 0;
    std::uint8_t lastOnly = 0;

private:
    void ActOn(MessageHandler& entity);
};
