#pragma once
// kxParticleRenderer: the one shared renderer of particle-group sets. A group hands it its sets for
// one camera; it writes their quads, turned to the view, into its dynamic vertex buffer in batches of
// equal texture and blend mode and draws the batches through "kxParticle_Mod.KXS" (blend mode 0) or
// "kxParticle_Add.KXS" (1). The game world makes one with room for 16384 quads. Main thread only.

#include "core/objects/EngineObject.h"
#include "lighting/effects/ParticleGroup.h"
#include "render/ShaderVarSet.h"
#include "render/SpriteRenderer.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class ShaderInstance;
class VertexFormat;
class kxCamera;
struct RenderPassContext;

extern const RegistryName kxParticleRendererName;

struct ParticleBatch {
    VideoResource* texture = nullptr;
    std::int16_t blendMode = 0;
    std::uint32_t quadCount = 0;
};

class kxParticleRenderer : public ShaderVarSet,
                           public EngineObject<kxParticleRenderer, MessageHandler, kxParticleRendererName> {
public:
    static constexpr std::uint32_t DEFAULT_CAPACITY = 16384;

    // Runs Init(capacity); needs the engine's video device (without one it builds and draws nothing).
    explicit kxParticleRenderer(std::uint32_t capacity = DEFAULT_CAPACITY);
    ~kxParticleRenderer() override;

    // The vertex form by the device's capability flag 0, the buffers "ParticleRenderer", the two
    // shaders with this renderer as their parent, the variables "Tex0" and "World".
    void Init(std::uint32_t quadCapacity);

    // Gathers the visible sets (a show-once set loses its visible flag), writes their quads in one
    // lock and records the batches. Gathering stops at the capacity: the sets that do not fit are not
    // drawn this time.
    void BuildBatches(const kxCamera* camera, const ParticleSetList& sets);
    // Draws the batches of the last BuildBatches whose shader has the payload's pass.
    void DrawBatches(const RenderPassContext& payload);

    // The shader of a blend mode (null for an unknown one).
    ShaderInstance* ShaderFor(std::int16_t blendMode) const;

    std::uint32_t capacity = 0;
    bool floatColour = false;
    std::unique_ptr<VertexFormat> format;
    DynamicBuffer<VertexBuffer> vertices;
    std::unique_ptr<IndexBuffer> indices;
    std::uint32_t tex0Id = 0;
    std::uint32_t worldId = 0;
    std::vector<ParticleBatch> batches;
    std::array<std::unique_ptr<ShaderInstance>, 2> shaders;
};

// The game world's instance, or null.
extern kxParticleRenderer* CurrentParticleRenderer;
