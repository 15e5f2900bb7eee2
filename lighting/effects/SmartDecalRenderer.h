#pragma once
// kxSmartDecalRenderer: marks projected onto whatever lies under them (bullet holes, explosion marks,
// pools of street light). Each decal is a box open at its far end whose eight vertices carry the
// decal's texture matrix; the decal shader projects "DecalTexture" onto the surfaces inside the box.
// Decals live in a ring of 8192 slots (at most 8191 live; a full ring drops the oldest), are written
// once and drawn, unculled, in one or two draws. Three instances: the bullets' and the rockets' (kept in
// the two globals below) and one per game for the street lights. Main thread only.

#include "core/Math.h"
#include "core/objects/EngineObject.h"
#include "lighting/effects/EffectRing.h"
#include "render/ShaderVarSet.h"

#include <cstddef>
#include <cstdint>
#include <memory>

class IndexBuffer;
class ShaderInstance;
class VertexBuffer;
class VertexFormat;
class VideoResource;
class WorldGame;
struct RenderPassContext;

extern const RegistryName kxSmartDecalRendererName;

struct DecalVertex {
    Vec3 position;    // box corner
    Vec3 normal;      // the decal's direction
    float row[4][4];  // the texture matrix, one row a texture coordinate
    Vec3 decalCentre; // the decal's position
};
static_assert(sizeof(DecalVertex) == 100);
static_assert(offsetof(DecalVertex, row) == 24 && offsetof(DecalVertex, decalCentre) == 88);

class kxSmartDecalRenderer
    : public ShaderVarSet,
      public EngineObject<kxSmartDecalRenderer, MessageHandler, kxSmartDecalRendererName> {
public:
    static constexpr std::uint32_t SLOTS = 8192;
    static constexpr std::uint32_t SLOT_VERTICES = 8;
    static constexpr std::uint32_t SLOT_INDICES = 30;

    // With the static flag 0 the vertex buffer is dynamic (default pool), with 1 managed. Needs the
    // engine's video device for its buffers.
    kxSmartDecalRenderer(ShaderVarSet* parentSet, std::uint8_t staticFlag);
    ~kxSmartDecalRenderer() override;

    // Takes both; the shader's parent becomes this set and its "DecalTexture" the texture, whose U and V
    // addressing become clamp. Before the first AddDecal.
    void SetTexture(VideoResource* decalTexture, ShaderInstance* decalShader);
    // size = (width, height, depth); the box reaches from the position depth back along -direction.
    void AddDecal(const Vec3& position, const Vec3& direction, const Vec3& size);

    virtual void Update(float step);
    virtual void Render(const RenderPassContext& payload);

    std::uint32_t LiveCount() const { return slots.LiveCount(); }

    // The texture matrix of a decal (transposed view-projection x bias); public for the tests.
    static Matrix44 TextureMatrix(const Vec3& position, const Vec3& direction, const Vec3& size,
                                  float textureWidth, float textureHeight);

    std::unique_ptr<VertexFormat> format;
    std::unique_ptr<VertexBuffer> vertices;
    std::unique_ptr<IndexBuffer> indices;
    std::unique_ptr<ShaderInstance> shader;
    std::unique_ptr<VideoResource> texture;
    EffectRing slots;
};

// Made and fed by the bullets and the rockets, and by the street-light hook; each is cleared when its
// renderer is destroyed (with the game's scene), so the next game makes its own.
extern kxSmartDecalRenderer* BulletDecals;
extern kxSmartDecalRenderer* RocketDecals;
extern kxSmartDecalRenderer* StreetLightDecals;

// Fills the world's street-light decal hook: the first call of a game makes that game's renderer
// ("Lightmap.KXT", "kxSmartDecal_Add.KXS", static flag 1) and enters it into the game's scene.
void RegisterDecalHooks();
// The hook's work: a street lamp's pool of light in the game.
void AddStreetLightDecal(WorldGame& game, const Vec3& position, const Vec3& normal, const Vec3& size);
