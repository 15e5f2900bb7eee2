#pragma once
// FireMaker: the particle group of additive fire sprites ("Fire.KXT") that fade and spin until they
// are gone, drawn in pass 4 for any camera. The game world makes one; nothing takes fire sets yet, so
// it holds none unless a caller is added. Main thread only.

#include "core/objects/EngineObject.h"
#include "lighting/effects/ParticleGroup.h"

#include <cstdint>
#include <memory>

struct RenderPassContext;

extern const RegistryName FireMakerName;

class FireSet : public ParticleSet {
public:
    // ParticleSet::Reset; fade rate 1.5 / (r mod 3 + 2), spin (r mod 20) - 10, a random start angle;
    // one quad (0, 0, 1, 1) at (-5, -5) of size (10, 10), its radius, and blend mode 1.
    void Reset() override;

    float fadeRate = 0.0f; // alpha lost per second
    std::int8_t spin = 0;  // radians per second
};

class FireMaker : public EngineObject<FireMaker, kxParticleGroup, FireMakerName> {
public:
    // Loads "Fire.KXT" through the device's loader when there is a device.
    FireMaker();
    ~FireMaker() override;

    // Moves the sets, fades and spins them, and gives back the sets whose alpha reached 0.
    void Update(float step) override;
    std::unique_ptr<ParticleSet> CreateSet() override;
    // In pass 4 for any camera, through the current particle renderer.
    virtual void Render(const RenderPassContext& payload);

    std::unique_ptr<VideoResource> texture;
};

// The game world's instance, or null.
extern FireMaker* CurrentFireMaker;
