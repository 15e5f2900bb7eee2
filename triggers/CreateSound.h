#pragma once
// Plays a sound of the "Audio" folder when fired: once, or as a kept loop that follows the entity of
// its position link until it is destroyed or handed over (kxGetTriggerSound). Main thread.

#include "core/EngineString.h"
#include "core/Math.h"
#include "core/UpdatePayload.h"
#include "core/triggers/Trigger.h"

#include <cstdint>
#include <vector>

class SoundChannel;

extern const RegistryName kxCreateSoundName;
extern const RegistryName kxGetTriggerSoundName;

// The asker takes over the sound the receiver holds (null: none). Holds a channel of this process:
// a local message only, never delivered from a peer or a replay.
struct kxGetTriggerSound {
    kxGetTriggerSound();

    SoundChannel* sound = nullptr;
};

class kxCreateSound : public EngineObject<kxCreateSound, kxTrigger, kxCreateSoundName> {
public:
    kxCreateSound();
    // Releases the loops it still holds.
    // Every saved field; no playing instances.
    kxCreateSound(const kxCreateSound& other);
    ~kxCreateSound() override;

    using kxTrigger::Release;

    // Picks one file matching "Audio\<SoundName>" with win32::rand and plays it; fires the targets
    // with the value also when nothing matched. A name that would leave Audio\ plays nothing (logged
    // once). Nothing while disabled.
    virtual void OnTrigger(std::uint32_t& value);
    // Moves every kept loop with the linked entity.
    virtual void Update(kxUpdatePayload& update);
    // Hands over the newest kept loop.
    virtual void OnGetSound(kxGetTriggerSound& asker);
    // Stops and releases every kept loop, then releases the command.
    void Release(void* payload) override;
    void Save(SerialWriter& writer) override;
    void Load(SerialReader& reader) override;

    // The sound's place: the offset in the frame of the linked entity, else the offset itself. False
    // when the link gives no entity placement.
    bool Placement(Vec3& outPosition) const;

    std::uint32_t PositionLink = 0;
    WString SoundName;
    std::uint8_t Spatial = 0;
    Vec3 Offset;
    float MinDistance = 100.0f;
    float MaxDistance = 1000.0f;
    std::uint8_t Looped = 0;
    std::uint8_t SpecialVolume = 0;
    // The kept loops, oldest first; each firing of a looped command adds one.
    std::vector<SoundChannel*> instances;
    std::uint8_t refusedLogged = 0;

private:
    void ReleaseInstances();
};
