#pragma once
// The messages entities send to their listeners, and the two events that listen: the kill event and
// the damage trigger. Fired, each starts listening to the firer (when it keeps listeners) or to the
// entities the firer stands for; a kill or a qualifying hit remembers the victim or the attacker and
// fires the targets.

#include "core/triggers/Trigger.h"
#include "world/WorldMessages.h"

#include <cstdint>
#include <vector>

extern const RegistryName kxEntityDamagedName;
extern const RegistryName kxEntityKilledEventName;
extern const RegistryName kxDamageTriggerName;
// Names in the registry without a class behind them.
extern const RegistryName kxKilledTriggerName;
extern const RegistryName kxEntityDestroyedEventName;

// kxAddEntityListener and kxEntityKilled are the world's (world/WorldMessages.h).

// Sent by a car for every damage it takes, before any kxEntityKilled.
struct kxEntityDamaged {
    kxEntityDamaged();

    std::uint32_t attacker = 0;
    std::uint32_t damaged = 0;
    float amount = 0.0f;
};
static_assert(sizeof(kxEntityDamaged) == 12);

// Enters the two names that no class carries.
void RegisterEntityEventNames();

// The shared start of both events: the firer itself when it takes the listener, else each id it
// reports that the scene holds (appended to `watched` and told to add the listener).
void StartListening(kxTrigger& listener, std::uint32_t firer, std::vector<std::uint32_t>& watched);

class kxEntityKilledEvent : public EngineObject<kxEntityKilledEvent, kxTrigger, kxEntityKilledEventName> {
public:
    kxEntityKilledEvent();

    // Listens; no enabled test, no forwarding, no firing.
    virtual void OnTrigger(std::uint32_t& value);
    virtual void OnKilled(kxEntityKilled& kill);
    // Appends the subject when it is not 0.
    virtual void OnGetTarget(kxGetTriggerTarget& asker);
    void Save(SerialWriter& writer) override;
    void Load(SerialReader& reader) override;

    std::uint32_t subject = 0;
    std::vector<std::uint32_t> watched;
    std::uint32_t ReferKiller = 0;
    std::uint32_t CheckAllEntities = 0;
};

class kxDamageTrigger : public EngineObject<kxDamageTrigger, kxTrigger, kxDamageTriggerName> {
public:
    kxDamageTrigger();

    virtual void OnTrigger(std::uint32_t& value);
    // Counts while enabled and amount >= Threshold.
    virtual void OnDamaged(kxEntityDamaged& hit);
    virtual void OnGetTarget(kxGetTriggerTarget& asker);
    void Save(SerialWriter& writer) override;
    void Load(SerialReader& reader) override;

    std::uint32_t subject = 0;
    std::vector<std::uint32_t> watched;
    std::uint32_t ReferKiller = 0;
    std::uint32_t CheckAllEntities = 0;
    float Threshold = 0.0f;
};
