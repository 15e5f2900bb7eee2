#pragma once
// A placed marker of the mission graph: a position and a rotation, optionally riding with another
// object, that commands ask for a place; fired, it passes the firing on.

#include "core/Math.h"
#include "core/objects/Payloads.h"
#include "core/triggers/Trigger.h"

struct kxTriggerRender;

extern const RegistryName kxTriggerTargetName;

class kxTriggerTarget : public EngineObject<kxTriggerTarget, kxTrigger, kxTriggerTargetName> {
public:
    kxTriggerTarget();

    virtual void OnTrigger(std::uint32_t& value);
    virtual void OnGetTarget(kxGetTriggerTarget& asker);
    virtual void OnTriggerOrientation(kxTriggerOrientation& placement);
    // Two white lines through the video device: up, and along the marker's third axis.
    virtual void OnRender(kxTriggerRender& render);
    virtual void OnOrientation(kxOrientation& placement);
    virtual void OnTargetMessage(kxTargetMessage& target);
    void Save(SerialWriter& writer) override;
    void Load(SerialReader& reader) override;

    Vec3 Position;
    Quat Rotation{0.0f, 0.0f, 0.0f, 1.0f};
    std::uint32_t Attach = 0;
};
