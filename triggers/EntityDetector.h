#pragma once
// The watcher a volume trigger builds when fired: a physics sphere in the game's space, fixed in the
// world or riding with one entity at an offset, that tests a list of entities every update and tells
// the volume trigger (its owner id) of every entity that enters or leaves with kxVolumeEnter and
// kxVolumeLeave. Never saved; lives until kxGameReset, its target's loss (with AutoDestroy) or the
// scene's end. Main thread.

#include "core/Math.h"
#include "core/objects/EngineObject.h"
#include "core/objects/Payloads.h"
#include "world/WorldMessages.h"

#include <cstdint>
#include <vector>

class PhysicsSpace;
class SphereGeom;

extern const RegistryName kxEntityDetectorName;
extern const RegistryName kxVolumeEnterName;
extern const RegistryName kxVolumeLeaveName;

// The payload of kxVolumeEnter and kxVolumeLeave.
struct kxVolumeMessage {
    std::uint32_t target = 0; // the entity the detector rides with, 0 for a fixed detector
    std::uint32_t entity = 0; // the watched entity that entered or left
};
static_assert(sizeof(kxVolumeMessage) == 8);

struct kxVolumeEnter : kxVolumeMessage {
    kxVolumeEnter();
};
struct kxVolumeLeave : kxVolumeMessage {
    kxVolumeLeave();
};

class kxEntityDetector : public EngineObject<kxEntityDetector, MessageHandler, kxEntityDetectorName> {
public:
    static constexpr std::uint32_t STATE_OUTSIDE = 0;
    static constexpr std::uint32_t STATE_INSIDE = 1;
    static constexpr std::uint32_t STATE_UNTESTED = 0xFFFFFFFFu;
    // The sphere's category bits.
    static constexpr std::uint32_t SPHERE_CATEGORY = 16;

    struct Watched {
        std::uint32_t entity = 0;
        std::uint32_t state = STATE_UNTESTED;
    };

    // The sphere goes into the space (none: the detector tests nothing); every entity starts untested.
    kxEntityDetector(PhysicsSpace* space, std::uint32_t target, const Vec3& offset, float radius,
                     std::uint8_t autoDestroy, const std::vector<std::uint32_t>& entities);
    // Takes the sphere out of the space and frees it.
    ~kxEntityDetector() override;
    kxEntityDetector(const kxEntityDetector&) = delete;
    kxEntityDetector& operator=(const kxEntityDetector&) = delete;

    // Follows the target, then tests the watched entities.
    virtual void OnUpdate(float dt);
    virtual void OnOrientation(kxOrientation& placement);
    virtual void OnTargetMessage(kxTargetMessage& target);
    virtual void OnGetGeometry(kxGetGeometry& query);
    virtual void OnGameReset();

    // The sphere's centre.
    Vec3 Position() const;

    PhysicsSpace* space = nullptr;
    SphereGeom* sphere = nullptr;
    Vec3 offset;
    std::uint32_t target = 0;
    std::uint8_t AutoDestroy = 1;
    std::vector<Watched> watched;
    std::uint32_t volume = 0; // the volume trigger told of entries and exits

private:
    // False when the target is gone: the update ends there.
    bool Follow();
    // The message goes to the volume trigger when it exists.
    void Report(kxVolumeMessage message, NameId messageId, std::uint32_t entity);
};
