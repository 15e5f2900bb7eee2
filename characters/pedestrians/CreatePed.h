#pragma once
// The pedestrian spawn command: loads every pedestrian kind when its mission is pre-cached; each firing
// creates one scripted pedestrian of its kind at its placement, gives it its mode, animation, hit
// points and target, asks every network connection to do the same and fires its own targets. It keeps
// the ids of what it made, answers with them and destroys them with itself. In the mission editor it
// shows the kind's body at its placement. Thread of its game.

#include "core/EngineString.h"
#include "core/Math.h"
#include "core/triggers/Trigger.h"

#include <cstdint>
#include <vector>

class Animation;
class kxScriptPed;
struct kxTriggerRender;

extern const RegistryName kxCreatePedName;
extern const RegistryName kxCreatePedMessageName;

// Host to client: the firing's scene id and the id reserved for the new pedestrian, under which every
// machine creates it.
#pragma pack(push, 1)
struct kxCreatePedMessage {
    std::uint32_t firer = 0;
    std::uint32_t pedestrian = 0;
};
#pragma pack(pop)
static_assert(sizeof(kxCreatePedMessage) == 8);

class kxCreatePed : public EngineObject<kxCreatePed, kxTrigger, kxCreatePedName> {
public:
    static constexpr std::uint32_t PRIORITY_REVISION = 12;

    kxCreatePed();
    // The pedestrians stay; the custom animation is kept with the pedestrian kind.
    // Every saved field; no created pedestrians, no custom animation.
    kxCreatePed(const kxCreatePed& other);
    ~kxCreatePed() override = default;

    using kxTrigger::Release;

    virtual void OnPreCache();
    // Nothing while disabled.
    virtual void OnTriggerMessage(std::uint32_t& firer);
    // Creates one pedestrian. A host takes it only from itself; a payload shorter than the record is
    // ignored. Handled whether or not the command is enabled.
    virtual void OnCreatePedMessage(void* payload, std::uint32_t size, std::uint32_t flags);
    virtual void OnGetTriggerTarget(kxGetTriggerTarget& target);
    virtual void OnTriggerOrientation(kxTriggerOrientation& orientation);
    virtual void OnTriggerRender(kxTriggerRender& render);
    // Destroys the pedestrians it made, then itself.
    void Release(void* payload) override;
    void Save(SerialWriter& writer) override;
    void Load(SerialReader& reader) override;

    // The pedestrian made for the message, or null (no game, no kind).
    kxScriptPed* CreatePedestrian(const kxCreatePedMessage& message);

    std::vector<std::uint32_t> createdIds;
    // Not owned: the kind's (CustomPedAnimation).
    Animation* customAnimation = nullptr;
    WString pedType;
    Vec3 position;
    Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
    std::uint32_t targetLink = 0;
    std::uint32_t mode = 0;
    WString animationName;
    float hitPoints = 25.0f;
    float maxHitPoints = 25.0f;
    float priority = 0.35f;
};
