#pragma once
// kxFastParticleRenderer: soft particles written once. Each particle goes into a ring slot and into
// the slot's four vertices when it is emitted; the vertex program of "kxFastParticle.KXS" computes its
// position, size, colour and angle from those values and the time. The CPU only retires expired
// particles at the read end and culls the live span against the camera. The game world makes one
// (16384 particles, "Smoke.KXT"), into which cars and rockets emit smoke. Main thread only.

#include "core/Math.h"
#include "core/objects/EngineObject.h"
#include "lighting/effects/EffectRing.h"
#include "lighting/effects/ParticleVertex.h"
#include "render/ShaderVarSet.h"

#include <cstdint>
#include <memory>
#include <vector>

class IndexBuffer;
class ShaderInstance;
class VertexBuffer;
class VertexFormat;
class kxCamera;
struct RenderPassContext;

extern const RegistryName kxFastParticleRendererName;

// One particle: fields 0 to 28 reach its vertices unchanged (but the corner values), the cull radius
// stays on the CPU. The colours and fields 16, 20, 22, 23, 27 and 28 mean what the shader makes of them.
struct FastParticle : FastParticleVertex {
    // Set by AddParticle: sqrt(half width^2 + half height^2).
    float cullRadius = 0.0f;

    // The defaults of a smoke puff: lifetime 3 / (r mod 3 + 2), spin (r mod 20) - 10, start angle a
    // random fraction of a full turn; r a fresh win32::rand value each.
    static FastParticle MakeSmoke();
    // position + velocity x age + acceleration x age^2 / 2.
    Vec3 PositionAt(float age) const;
};
static_assert(sizeof(FastParticle) == 120);

class kxFastParticleRenderer
    : public ShaderVarSet,
      public EngineObject<kxFastParticleRenderer, MessageHandler, kxFastParticleRendererName> {
public:
    static constexpr std::uint32_t SLOT_VERTICES = 4;
    static constexpr std::uint32_t SLOT_INDICES = 6;

    // Runs Init; needs the engine's video device for its buffers and shader (without one it keeps its
    // ring and draws nothing).
    explicit kxFastParticleRenderer(std::uint32_t capacity);
    ~kxFastParticleRenderer() override;

    // Clock and indices 0, buffers "FastParticleRenderer" (the index buffer filled), the ring of default
    // particles, the shader with this renderer as its parent, the variable "Tex0".
    void Init(std::uint32_t capacity);
    // Loads the texture through the device's loader into "Tex0".
    void SetTexture(const WString& name);

    // A lock for n particles from the write index, in two parts when it wraps (see EffectRing::Lock).
    void LockParticles(std::uint32_t n);
    // Into the ring at the write index, its four vertices into the open lock (or a one-slot lock of its
    // own, closed again). A used-up lock logs "Error"; the particle still enters the ring.
    void AddParticle(const FastParticle& particle);
    void Unlock();

    virtual void Update(float step);
    virtual void Render(const RenderPassContext& payload);

    // True when the particle at the slot is inside the camera's frustum at the current clock.
    bool IsVisible(const kxCamera& camera, std::uint32_t slot) const;

    std::unique_ptr<VertexFormat> format;
    std::unique_ptr<VertexBuffer> vertices;
    std::unique_ptr<IndexBuffer> indices;
    std::unique_ptr<ShaderInstance> shader;
    std::unique_ptr<VideoResource> texture;
    std::uint32_t tex0Id = 0;
    std::vector<FastParticle> ring;
    EffectRing slots;
    float clock = 0.0f;
};

// The game world's instance, or null.
extern kxFastParticleRenderer* CurrentFastParticleRenderer;
