#pragma once
// Hands an item to the entities its recipients stand for: kinds 0 and 1 take a car's special add-on
// away, kind 3 fills its boost; the other kinds change nothing. Main thread.

#include "core/triggers/Trigger.h"

#include <cstdint>
#include <vector>

extern const RegistryName kxGiveItemName;

class kxGiveItem : public EngineObject<kxGiveItem, kxTrigger, kxGiveItemName> {
public:
    enum ItemKind : std::uint32_t {
        ITEM_NOTHING = 0,
        ITEM_NO_SPECIAL = 1,
        ITEM_BOOST = 3,
    };

    kxGiveItem();

    // While enabled: the entities of Recipients (passing the own id on), else of the firer (passing
    // its id on), receive the item; then the targets fire.
    virtual void OnTrigger(std::uint32_t& value);
    // Passed on to every recipient that exists.
    virtual void OnGetTarget(kxGetTriggerTarget& asker);
    void Save(SerialWriter& writer) override;
    // LastEntityOnly from content version 17 on.
    void Load(SerialReader& reader) override;

    std::vector<std::uint32_t> Recipients;
    std::uint32_t Item = ITEM_NOTHING;
    // Only the last collected entity receives the item.
    std::uint8_t LastEntityOnly = 0;
};
