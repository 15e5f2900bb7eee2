#pragma once
// Pooled particle sets: a ParticleSet is a small cluster of camera-facing quads with one position,
// velocity, angle, colour, texture and blend mode. kxParticleGroup hands sets out and takes them back
// (reused first in, first out; a set is deleted only with its group) and moves them each frame;
// kxParticleGroupImpl adds a texture and blend mode and draws its sets in the main view through the
// particle renderer. The game world makes five textured groups for light halos; the explosion and
// fire makers are groups as well. Main thread only.

#include "core/Math.h"
#include "core/objects/EngineObject.h"
#include "render/VideoResource.h"

#include <cstdint>
#include <memory>
#include <vector>

class WorldGame;
struct RenderPassContext;

extern const RegistryName kxParticleGroupName;
extern const RegistryName kxParticleGroupImplName;

// The texture rectangle, the offset x, y and the size w, h. In view-plane units the corners are
// x0 = 2x, x1 = 2(x + w), y0 = 2y, y1 = 2(y + h); the texture's (left, bottom) sits at (x0, y0),
// (left, top) at (x0, y1), (right, bottom) at (x1, y0) and (right, top) at (x1, y1).
struct ParticleQuad {
    float left = 0.0f;
    float top = 0.0f;
    float right = 0.0f;
    float bottom = 0.0f;
    float x = 0.0f;
    float y = 0.0f;
    float w = 0.0f;
    float h = 0.0f;
};
static_assert(sizeof(ParticleQuad) == 32);

class ParticleSet {
public:
    enum ParticleSetFlag : std::uint16_t {
        SET_MOVING = 1u << 0,
        SET_VISIBLE = 1u << 1,
        SET_RESET = 1u << 2,     // set by Reset, read by nothing
        SET_MOVE_ONCE = 1u << 3, // SET_MOVING is cleared after one step
        SET_SHOW_ONCE = 1u << 4, // SET_VISIBLE is cleared once the set was gathered for drawing
        SET_GATHERED = 1u << 5   // gathered for the current draw (the renderer's)
    };
    enum BlendMode : std::int16_t {
        BLEND_MODULATE = 0,
        BLEND_ADDITIVE = 1
    };

    ParticleSet() = default;
    virtual ~ParticleSet() = default;
    // Position, velocity, radius and angle zero, colour white, blend mode 0, no quads; flags moving,
    // visible and reset. The texture stays.
    virtual void Reset();
    // sqrt of the largest (x + w)^2 + (y + h)^2 over the quads; 0 without quads.
    void ComputeRadius();

    Vec3 position;
    float radius = 0.0f;
    Vec3 velocity;
    float angle = 0.0f; // radians, about the view axis
    Colour4 colour = {1.0f, 1.0f, 1.0f, 1.0f};
    VideoResource* texture = nullptr; // bound as "Tex0"; not owned
    std::int16_t blendMode = BLEND_MODULATE;
    std::uint16_t flags = 0; // ParticleSetFlag; bits 6 and up belong to the set's user
    std::vector<ParticleQuad> quads;
};

using ParticleSetList = std::vector<std::unique_ptr<ParticleSet>>;

class kxParticleGroup : public EngineObject<kxParticleGroup, MessageHandler, kxParticleGroupName> {
public:
    // AcquireSet's policies when the active sets have reached the capacity.
    enum AcquirePolicy : std::int32_t {
        ACQUIRE_REFUSE = 0, // null (every policy but 1 and 2)
        ACQUIRE_OLDEST = 1, // the oldest active set, reset and moved to the newest place
        ACQUIRE_ALWAYS = 2  // a new set whatever the count
    };

    kxParticleGroup();
    ~kxParticleGroup() override;

    // Moves the active sets: with a non-zero acceleration the moving ones gain acceleration x step
    // first; then position += velocity x step; a moving set with SET_MOVE_ONCE stops.
    virtual void Update(float step);
    // A new set, Reset.
    virtual std::unique_ptr<ParticleSet> CreateSet();

    // The last free set (reset), else under the capacity or with policy 2 a new one, else with policy 1
    // the oldest active set (reset); null otherwise. The set becomes the newest active one.
    ParticleSet* AcquireSet(std::int32_t policy);
    // An active set goes to the free list; any other pointer is left alone.
    void ReleaseSet(ParticleSet* set);
    void RemoveSetAt(std::size_t index);
    void ClearSets();

    Vec3 acceleration;
    std::int32_t capacity = 1000;
    ParticleSetList freeSets;
    ParticleSetList activeSets; // oldest first
};

class kxParticleGroupImpl
    : public EngineObject<kxParticleGroupImpl, kxParticleGroup, kxParticleGroupImplName> {
public:
    // The texture is the group's own (deleted with it); `game` gives the view camera it draws for.
    kxParticleGroupImpl(WorldGame* game, VideoResource* groupTexture, std::int16_t groupBlendMode);
    ~kxParticleGroupImpl() override;

    std::unique_ptr<ParticleSet> CreateSet() override;
    // AcquireSet, then the set takes the group's texture and blend mode.
    ParticleSet* AcquireTexturedSet(std::int32_t policy);
    // Only for the game's view camera, in pass 20 with technique key 0: its active sets through the
    // current particle renderer.
    virtual void Render(const RenderPassContext& payload);

    WorldGame* game = nullptr;
    std::unique_ptr<VideoResource> ownedTexture;
    VideoResource* groupTexture = nullptr;
    std::int16_t blendMode = ParticleSet::BLEND_ADDITIVE;
};

// The game world's five halo groups, in the order "Halo02.KXT", "halo_copred.KXT", "halo_copblue.KXT",
// "Halo01.KXT", "StreetHalo.KXT"; null while no world has them.
enum HaloGroupIndex : std::uint32_t {
    HALO_02 = 0,
    HALO_COP_RED = 1,
    HALO_COP_BLUE = 2,
    HALO_01 = 3,
    HALO_STREET = 4,
    HALO_GROUP_COUNT = 5
};
extern kxParticleGroupImpl* HaloGroups[HALO_GROUP_COUNT];
