#pragma once
// A sphere in the world that the mission graph watches. Fired, the volume trigger builds entity
// detectors (one fixed in the world, or one riding with the entity of each attach link) that watch the
// entities its source links stand for; it passes their kxVolumeEnter and kxVolumeLeave on to its enter
// and leave links, the volume events below. It is no kxTrigger: it has its own light base and handler
// table, and answers nothing else (no enable, disable or enabled message). Main thread.

#include "core/Math.h"
#include "core/objects/EngineObject.h"
#include "core/objects/PayloadAs.h"
#include "core/triggers/Trigger.h"
#include "triggers/EntityDetector.h"

#include <cstdint>
#include <vector>

class SerialReader;
class SerialWriter;
struct kxTriggerRender;

extern const RegistryName kxVolumeTriggerName;
extern const RegistryName kxEnterEventName;
extern const RegistryName kxLeaveEventName;

class kxVolumeTrigger : public EngineObject<kxVolumeTrigger, MessageHandler, kxVolumeTriggerName> {
public:
    // The model pass the sphere draws in.
    static constexpr std::uint32_t SPHERE_PASS = 2;

    kxVolumeTrigger();
    // Every saved field; no detectors.
    kxVolumeTrigger(const kxVolumeTrigger& other);

    virtual void OnRelease();
    // While enabled: builds the detectors of this firing; the older ones stay.
    virtual void OnTrigger(std::uint32_t& value);
    // Drops the detectors that left the scene, then replaces the asker's ids with the rest.
    virtual void OnGetTarget(kxGetTriggerTarget& asker);
    virtual void OnTriggerOrientation(kxTriggerOrientation& placement);
    // The shared unit sphere at the volume, or at each attach link's placement; on every call.
    virtual void OnRender(kxTriggerRender& render);
    virtual void OnEnter(kxVolumeEnter& message);
    virtual void OnLeave(kxVolumeLeave& message);
    // The whole record; no trigger base record follows.
    virtual void Save(SerialWriter& writer);
    virtual void Load(SerialReader& reader);

    TriggerHeader header;
    std::uint8_t enabled = 1;
    std::uint8_t loopCutLogged = 0;
    std::vector<std::uint32_t> Detectors;
    // Every volume is a sphere, whatever the editor chose.
    std::uint32_t VolumeType = 0;
    Vec3 Position;
    float Radius = 10.0f;
    std::uint8_t AutoDestroy = 1;
    std::vector<std::uint32_t> AttachLinks;
    std::vector<std::uint32_t> SourceLinks;
    std::vector<std::uint32_t> EnterLinks;
    std::vector<std::uint32_t> LeaveLinks;

private:
    void PassOn(const std::vector<std::uint32_t>& links, NameId messageId, kxVolumeMessage& message);
};

// The enter and leave events: twins that differ in the volume message they take. On it, while enabled,
// the subject becomes the entity (ReferTarget 0) or the followed target (1) and the targets fire.
// kxTriggerMessage is not handled. The subject is appended to kxGetTriggerTarget when not 0.
template <const RegistryName& Name, typename Message, const RegistryName& MessageName>
class kxVolumeEvent : public EngineObject<kxVolumeEvent<Name, Message, MessageName>, kxTrigger, Name> {
public:
    kxVolumeEvent() {
        HandlerTable<kxVolumeEvent>::Get().FillOnce([](HandlerTable<kxVolumeEvent>& table) {
            table.Add(MessageName.id, SizedHandler<kxVolumeEvent, Message, &kxVolumeEvent::OnVolume>);
            table.Add(kxGetTriggerTargetName.id,
                      SizedHandler<kxVolumeEvent, kxGetTriggerTarget, &kxVolumeEvent::OnGetTarget>);
        });
    }

    virtual void OnVolume(Message& message) {
        if (this->enabled == 0) {
            return;
        }
        if (ReferTarget == 0) {
            subject = message.entity;
        } else if (ReferTarget == 1) {
            subject = message.target;
        }
        this->FireTargets(0);
    }
    virtual void OnGetTarget(kxGetTriggerTarget& asker) {
        if (subject != 0) {
            asker.ids.push_back(subject);
        }
    }
    void Save(SerialWriter& writer) override;
    void Load(SerialReader& reader) override;

    std::uint32_t subject = 0;
    std::uint32_t ReferTarget = 0;
};

using kxEnterEvent = kxVolumeEvent<kxEnterEventName, kxVolumeEnter, kxVolumeEnterName>;
using kxLeaveEvent = kxVolumeEvent<kxLeaveEventName, kxVolumeLeave, kxVolumeLeaveName>;
extern template class kxVolumeEvent<kxEnterEventName, kxVolumeEnter, kxVolumeEnterName>;
extern template class kxVolumeEvent<kxLeaveEventName, kxVolumeLeave, kxVolumeLeaveName>;
