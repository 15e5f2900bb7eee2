#pragma once
// Damages the entities that its subject triggers stand for (or those of its firer) with a fixed amount
// and kind, naming the last target of a source trigger as the damage's source; then fires its targets.

#include "core/triggers/Trigger.h"

#include <cstdint>
#include <vector>

extern const RegistryName kxHurtEntityName;

class kxHurtEntity : public EngineObject<kxHurtEntity, kxTrigger, kxHurtEntityName> {
public:
    kxHurtEntity();

    // Nothing while disabled; not forwarded.
    virtual void OnTrigger(std::uint32_t& value);
    void Save(SerialWriter& writer) override;
    void Load(SerialReader& reader) override;

    std::vector<std::uint32_t> Subjects;
    std::uint32_t SourceTrigger = 0;
    std::uint32_t DamageType = 1;
    float Damage = 0.0f;
};
