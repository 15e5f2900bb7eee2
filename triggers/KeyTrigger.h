#pragma once
// Fires its targets, once armed, at the first frame one of its keys answers the key mode's binding
// query. The firing goes through kxKeyTriggerFire, which peers and replays deliver again. Main thread.

#include "core/triggers/Trigger.h"

#include <cstdint>
#include <vector>

extern const RegistryName kxKeyTriggerName;
extern const RegistryName kxKeyTriggerFireName;

// The firing time on the replay recorder's clock (0 without a recorder).
struct kxKeyTriggerFire {
    kxKeyTriggerFire();

    float time = 0.0f;
};

class kxKeyTrigger : public EngineObject<kxKeyTrigger, kxTrigger, kxKeyTriggerName> {
public:
    // The keys KXK_SPACE, KXK_ENTER and KXK_RETURN.
    kxKeyTrigger();

    // Ignored during a replay, a ghost race and while not armed; else the first key that answers
    // fires the trigger through its own kxKeyTriggerFire.
    virtual void OnInput();
    virtual void OnReset();
    // Fires the targets with the own id, disarms, forwards the firing to the peers on a host and
    // hands it to the replay recorder.
    virtual void OnFire(kxKeyTriggerFire& fire);
    // Arms while enabled; arming is not forwarded.
    virtual void OnTrigger();
    void Save(SerialWriter& writer) override;
    void Load(SerialReader& reader) override;

    std::uint8_t Armed = 0;
    std::vector<std::uint32_t> Keys;
    std::uint32_t KeyMode = 0;
};
