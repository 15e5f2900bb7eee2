// Particle groups and the particle renderer on the null device: acquiring and giving back sets, moving
// them, gathering and batching them, the two vertex forms and the quads turned to the view.

#include "lighting/effects/ParticleGroup.h"

#include "lighting/effects/ParticleRenderer.h"
#include "lighting/effects/ParticleVertex.h"
#include "lighting/tests/EffectsFixture.h"
#include "world/tests/FakeWorldGame.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

namespace {

// A texture stand-in: the renderer only passes it on.
class MarkerTexture : public VideoResource {
public:
    PixelFormat GetFormat() const override { return PIXEL_A8R8G8B8; }
};

// A visible set of `quads` unit quads at the position.
ParticleSet* AddSet(kxParticleGroup& group, VideoResource* texture, std::uint32_t quads,
                    const Vec3& position = {0.0f, 0.0f, -50.0f}) {
    // ACQUIRE_ALWAYS gives a set even when the group is at its capacity, so the pointer can be
    // used without a null check.
    ParticleSet* set = group.AcquireSet(kxParticleGroup::ACQUIRE_ALWAYS);
    set->texture = texture;
    set->blendMode = ParticleSet::BLEND_ADDITIVE;
    set->position = position;
    for (std::uint32_t i = 0; i < quads; ++i) {
        // The first four values are the quad's texture coordinates, the last four its corner
        // offset and its width and height.
        set->quads.push_back({0.0f, 0.0f, 1.0f, 1.0f, -0.5f, -0.5f, 1.0f, 1.0f});
    }
    // The radius is worked out from the quads, so this has to follow the last push_back. A set
    // that skips it keeps the radius it had, which is 0 for a new one.
    set->ComputeRadius();
    return set;
}

// Fills a group to its default capacity of 1000 and then asks once more under each policy: refuse
// gives null, oldest recycles in place, always grows the list.
TEST(ParticleGroupTest, AcquireSetAtCapacityFollowsThePolicy) {
    kxParticleGroup group;
    std::vector<ParticleSet*> made;
    for (int i = 0; i < 1000; ++i) {
        made.push_back(group.AcquireSet(kxParticleGroup::ACQUIRE_REFUSE));
    }
    ASSERT_NE(made.back(), nullptr);
    EXPECT_EQ(group.AcquireSet(kxParticleGroup::ACQUIRE_REFUSE), nullptr);
    // 7 is none of the policies used here; at capacity such a value refuses too.
    EXPECT_EQ(group.AcquireSet(7), nullptr);

    made.front()->position = {1.0f, 2.0f, 3.0f};
    // The extra bit 64 shows which flags recycling touches. SET_SHOW_ONCE has to go and the
    // moving, visible and reset bits have to come on, while 64 has to survive, so the flags are
    // changed bit by bit and not simply overwritten.
    made.front()->flags = ParticleSet::SET_SHOW_ONCE | 64;
    ParticleSet* oldest = group.AcquireSet(kxParticleGroup::ACQUIRE_OLDEST);
    EXPECT_EQ(oldest, made.front());
    // The recycled set moves from the front of the list to the back. The front therefore stays the
    // oldest, and a further ACQUIRE_OLDEST would take the next one; the count stays at 1000.
    EXPECT_EQ(group.activeSets.back().get(), oldest);
    EXPECT_EQ(oldest->position.x, 0.0f);
    EXPECT_EQ(oldest->flags,
              ParticleSet::SET_MOVING | ParticleSet::SET_VISIBLE | ParticleSet::SET_RESET | 64);
    EXPECT_EQ(group.activeSets.size(), 1000u);

    ParticleSet* extra = group.AcquireSet(kxParticleGroup::ACQUIRE_ALWAYS);
    EXPECT_NE(extra, nullptr);
    EXPECT_EQ(group.activeSets.size(), 1001u);
}

// Follows the two lists through giving back and reuse. From active a, b, c the steps lead to
// active b with free a, c; the next acquire takes c, the last one freed.
TEST(ParticleGroupTest, GivenBackSetsAreReusedLastFirst) {
    kxParticleGroup group;
    ParticleSet* a = group.AcquireSet(2);
    ParticleSet* b = group.AcquireSet(2);
    ParticleSet* c = group.AcquireSet(2);
    ParticleSet stranger;
    // A set the group does not hold is ignored, and so is the second release of a below. Without
    // that check a would be in the free list twice and could be handed out to two owners.
    group.ReleaseSet(&stranger);
    group.ReleaseSet(a);
    group.ReleaseSet(a);
    EXPECT_EQ(group.freeSets.size(), 1u);
    group.RemoveSetAt(1); // c
    // An index past the end changes nothing: only b is left at this point.
    group.RemoveSetAt(9);
    EXPECT_EQ(group.activeSets.size(), 1u);
    EXPECT_EQ(group.activeSets.front().get(), b);
    // The pointer is still good here because a removed set goes to the free list and is not
    // deleted. The colour is spoiled so that the reset on reuse shows.
    c->colour = {0.5f, 0.5f, 0.5f, 0.5f};
    EXPECT_EQ(group.AcquireSet(0), c);
    EXPECT_EQ(c->colour[3], 1.0f);
    group.ClearSets();
    EXPECT_TRUE(group.activeSets.empty());
    // Clearing frees b and the reused c, which join a, so the count is 3 and no set is lost.
    EXPECT_EQ(group.freeSets.size(), 3u);
}

// Compares a set that keeps moving, one that moves for a single update and one without the moving
// flag, over two steps of half a second.
TEST(ParticleGroupTest, UpdateMovesMovingSets) {
    kxParticleGroup group;
    ParticleSet* moving = group.AcquireSet(2);
    moving->velocity = {1.0f, 0.0f, 0.0f};
    ParticleSet* once = group.AcquireSet(2);
    once->velocity = {1.0f, 0.0f, 0.0f};
    once->flags |= ParticleSet::SET_MOVE_ONCE;
    ParticleSet* still = group.AcquireSet(2);
    still->velocity = {1.0f, 0.0f, 0.0f};
    still->flags = 0;
    group.acceleration = {0.0f, -2.0f, 0.0f};
    group.Update(0.5f);
    group.Update(0.5f);
    EXPECT_FLOAT_EQ(moving->position.x, 1.0f);
    EXPECT_FLOAT_EQ(moving->velocity.y, -2.0f);
    // Velocity is advanced before position. It is -1 after the first step and -2 after the second,
    // so y ends at -0.5 - 1.0 = -1.5; moving first and accelerating afterwards would give -0.5.
    EXPECT_FLOAT_EQ(moving->position.y, -1.0f * 0.5f - 2.0f * 0.5f);
    // SET_MOVE_ONCE lets only the first step through: 1 * 0.5 = 0.5.
    EXPECT_FLOAT_EQ(once->position.x, 0.5f);
    EXPECT_EQ(still->position.x, 0.0f);
}

// The radius is the largest corner distance over the quads, not that of the last one. The first
// quad reaches (-25, -25), about 35.4 away; the second reaches only (3, 4), which is 5 away.
TEST(ParticleSetTest, ComputeRadiusUsesTheFarCorners) {
    ParticleSet set;
    EXPECT_EQ(set.radius, 0.0f);
    set.quads.push_back({0, 0, 1, 1, -25.0f, -25.0f, 50.0f, 50.0f});
    set.quads.push_back({0, 0, 1, 1, 1.0f, 2.0f, 2.0f, 2.0f});
    set.ComputeRadius();
    EXPECT_FLOAT_EQ(set.radius, std::sqrt(25.0f * 25.0f * 2.0f));
}

class ParticleRendererTest : public EffectsFixture {
protected:
    // Replaces the renderer and makes it the current one. The assignment builds the new renderer
    // before it destroys the old, so the global is set after both. The log is cleared last to drop
    // what the construction recorded.
    kxParticleRenderer& Make(std::uint32_t capacity = kxParticleRenderer::DEFAULT_CAPACITY) {
        renderer = std::make_unique<kxParticleRenderer>(capacity);
        CurrentParticleRenderer = renderer.get();
        log.clear();
        return *renderer;
    }
    void TearDown() override {
        // The renderer goes before the base fixture is torn down, while the device its vertex
        // buffer came from is still there.
        renderer.reset();
        EffectsFixture::TearDown();
    }
    std::unique_ptr<kxParticleRenderer> renderer;
    MarkerTexture a;
    MarkerTexture b;
};

// Sets that share texture and blend mode end up in one batch: 2 + 1 quads for a, 3 for b, with the
// invisible set left out.
TEST_F(ParticleRendererTest, BatchesByTextureAndBlendMode) {
    kxParticleRenderer& r = Make();
    kxParticleGroup group;
    AddSet(group, &a, 2);
    AddSet(group, &a, 1);
    AddSet(group, &b, 3);
    AddSet(group, &b, 1)->flags = 0; // not visible
    r.BuildBatches(&camera, group.activeSets);
    ASSERT_EQ(r.batches.size(), 2u);
    EXPECT_EQ(r.batches[0].texture, &a);
    EXPECT_EQ(r.batches[0].quadCount, 3u);
    EXPECT_EQ(r.batches[1].texture, &b);
    EXPECT_EQ(r.batches[1].quadCount, 3u);

    r.DrawBatches(Pass(20));
    // Three quads are 12 vertices, 18 indices and 6 triangles, so the second batch begins at
    // vertex 12 and index 18.
    EXPECT_EQ(Draws(), (std::vector<std::string>{Draw(0, 12, 0, 6), Draw(12, 12, 18, 6)}));
    log.clear();
    // The same batches draw nothing in pass 4, so the pass is checked when drawing and not when
    // gathering.
    r.DrawBatches(Pass(4));
    EXPECT_TRUE(Draws().empty());

    // The second set now differs from the first in blend mode alone, which is enough to split the
    // batch of texture a: 2 + 1 = 3 batches.
    group.activeSets[1]->blendMode = ParticleSet::BLEND_MODULATE;
    r.BuildBatches(&camera, group.activeSets);
    EXPECT_EQ(r.batches.size(), 3u);
}

// The first build gathers the set and marks it with SET_GATHERED. The second sees the mark, leaves
// the set out and takes the mark off again.
TEST_F(ParticleRendererTest, AShowOnceSetIsDrawnOnce) {
    kxParticleRenderer& r = Make();
    kxParticleGroup group;
    ParticleSet* set = AddSet(group, &a, 1);
    set->flags |= ParticleSet::SET_SHOW_ONCE;
    r.BuildBatches(&camera, group.activeSets);
    EXPECT_EQ(r.batches.size(), 1u);
    EXPECT_NE(set->flags & ParticleSet::SET_GATHERED, 0);
    r.BuildBatches(&camera, group.activeSets);
    EXPECT_TRUE(r.batches.empty());
    EXPECT_EQ(set->flags & ParticleSet::SET_GATHERED, 0);
}

// 17000 sets of one quad are more than the default renderer capacity of 16384, so gathering has to
// end inside the list.
TEST_F(ParticleRendererTest, GatheringStopsAtTheCapacity) {
    kxParticleRenderer& r = Make();
    kxParticleGroup group;
    group.capacity = 20000;
    for (int i = 0; i < 17000; ++i) {
        AddSet(group, &a, 1);
    }
    r.BuildBatches(&camera, group.activeSets);
    ASSERT_EQ(r.batches.size(), 1u);
    EXPECT_EQ(r.batches[0].quadCount, 16384u);
    // Index 16384 is the first set that no longer fits. It is neither marked as gathered nor
    // hidden, so it stays available to a later build.
    EXPECT_EQ(group.activeSets[16384]->flags & ParticleSet::SET_GATHERED, 0);
    EXPECT_NE(group.activeSets[16384]->flags & ParticleSet::SET_VISIBLE, 0);
    // Ending early must still unlock the vertex buffer.
    EXPECT_FALSE(r.vertices.buffer->IsLocked());
}

TEST_F(ParticleRendererTest, VertexFormsFollowCapabilityFlagZero) {
    for (bool hardware : {false, true}) {
        SCOPED_TRACE(hardware);
        if (hardware) {
            video->deviceFlags |= VideoDevice::DEVICE_HARDWARE_VERTEX_SHADERS;
        } else {
            video->deviceFlags &= ~VideoDevice::DEVICE_HARDWARE_VERTEX_SHADERS;
        }
        // The renderer is made after the flag is set, because it chooses its vertex form when it
        // is constructed.
        kxParticleRenderer& r = Make();
        // Position and texture coordinates take 12 + 8 bytes in both forms. Four colour floats add
        // 16 and give 36; one packed colour adds 4 and gives 24.
        EXPECT_EQ(r.vertices.buffer->stride, hardware ? 36u : 24u);
        kxParticleGroup group;
        // Packing multiplies by 255 and cuts the fraction: 0.5 gives 127.5 and so 127, where
        // rounding would give 128. The float form keeps the values as they are.
        AddSet(group, &a, 1)->colour = {1.0f, 0.5f, 0.25f, 0.2f};
        r.BuildBatches(&camera, group.activeSets);
        if (hardware) {
            const auto v = ReadVertices<FloatParticleVertex>(*r.vertices.buffer, 0, 1)[0];
            EXPECT_EQ(v.colour[1], 0.5f);
            EXPECT_EQ(v.colour[3], 0.2f);
        } else {
            const auto v = ReadVertices<PackedParticleVertex>(*r.vertices.buffer, 0, 1)[0];
            // Blue, green, red, alpha bytes: 63, 127, 255, 51.
            EXPECT_EQ(v.colour, 0x33FF7F3Fu);
        }
    }
}

TEST_F(ParticleRendererTest, QuadsFaceTheCamera) {
    kxParticleRenderer& r = Make();
    // Turning the camera about two axes makes sure that a quad simply laid in the world's x-y
    // plane would fail the checks below.
    camera.Rotation = Quat::FromAxisAngle({0.0f, 1.0f, 0.0f}, 0.7f);
    Quat::Pitch(camera.Rotation, 0.3f);
    camera.Update();
    // A point 50 units ahead of the camera.
    const Vec3 ahead = Vec3Add(camera.Position, Vec3Scale(camera.ViewPlane.normal, 50.0f));
    kxParticleGroup group;
    ParticleSet* set = AddSet(group, &a, 1, ahead);
    set->quads[0] = {0.0f, 0.0f, 1.0f, 1.0f, -2.0f, -2.0f, 4.0f, 4.0f};
    set->angle = 0.0f;
    r.BuildBatches(&camera, group.activeSets);
    const auto v = ReadVertices<FloatParticleVertex>(*r.vertices.buffer, 0, 4);
    Vec2 screen[4];
    for (int i = 0; i < 4; ++i) {
        const Vec3 offset = Vec3Sub(v[i].position, ahead);
        const Vec3& n = camera.ViewPlane.normal;
        // The dot product with the view normal is the corner's depth relative to the set's
        // position. Zero means that the quad lies parallel to the view plane.
        EXPECT_NEAR(offset.x * n.x + offset.y * n.y + offset.z * n.z, 0.0f, 1e-3f) << "corner " << i;
        EXPECT_NEAR(Vec3::Length(offset), std::sqrt(32.0f), 1e-3f);
        screen[i] = camera.ProjectPoint(v[i].position);
    }
    // An upright square on the screen: corners 0 and 1 share a column, 0 and 2 a row.
    EXPECT_NEAR(screen[0].x, screen[1].x, 0.01f);
    EXPECT_NEAR(screen[0].y, screen[2].y, 0.01f);
    // The corners share one depth, so perspective does not distort the quad, and equal sides in
    // the world stay equal on the screen.
    EXPECT_NEAR(std::fabs(screen[0].x - screen[2].x), std::fabs(screen[0].y - screen[1].y), 0.01f);
    // Texture coordinates: (left, bottom), (left, top), (right, bottom), (right, top).
    EXPECT_EQ(v[0].u, 0.0f);
    EXPECT_EQ(v[0].v, 1.0f);
    EXPECT_EQ(v[1].v, 0.0f);
    EXPECT_EQ(v[3].u, 1.0f);

    set->angle = std::numbers::pi_v<float> / 2.0f;
    r.BuildBatches(&camera, group.activeSets);
    // The second build writes behind the first in the same buffer, so its quad is the last four
    // vertices before the cursor, not the ones at 0.
    const auto turned = ReadVertices<FloatParticleVertex>(*r.vertices.buffer, r.vertices.cursor - 4, 4);
    EXPECT_NEAR(turned[0].position.x, v[2].position.x, 1e-3f) << "a quarter turn takes corner 0 to 2";
    EXPECT_NEAR(turned[0].position.y, v[2].position.y, 1e-3f);
}

// Sends the render message four times. The first three each break one condition (camera, key,
// pass) and must draw nothing; the last meets them all. The group draws through the current
// renderer, which is why Make is called although its result is not used.
TEST_F(ParticleRendererTest, HaloGroupsDrawOnlyForTheViewCameraInPass20) {
    Make();
    FakeWorldGame game;
    game.camera = &camera;
    kxParticleGroupImpl group(&game, new MarkerTexture(), ParticleSet::BLEND_ADDITIVE);
    ParticleSet* set = group.AcquireTexturedSet(2);
    EXPECT_EQ(set->texture, group.groupTexture);
    EXPECT_EQ(set->blendMode, ParticleSet::BLEND_ADDITIVE);
    set->position = {0.0f, 0.0f, -50.0f};
    set->quads.push_back({0, 0, 1, 1, -1, -1, 2, 2});
    // A copy has the same values at another address, so this shows that the camera is compared by
    // identity.
    kxCamera other = camera;
    RenderPassContext otherView = RenderPassContext::ForPass(&other, 20);
    group.HandleMessage(kxRenderName.id, &otherView, sizeof otherView, 0);
    RenderPassContext keyed = Pass(20, 99);
    group.HandleMessage(kxRenderName.id, &keyed, sizeof keyed, 0);
    RenderPassContext early = Pass(4);
    group.HandleMessage(kxRenderName.id, &early, sizeof early, 0);
    EXPECT_TRUE(Draws().empty());
    RenderPassContext view = Pass(20);
    group.HandleMessage(kxRenderName.id, &view, sizeof view, 0);
    EXPECT_EQ(Draws().size(), 1u);
}

} // namespace

// ---- The world's effects ----

#include "lighting/effects/EffectSlots.h"
#include "lighting/effects/Explosion.h"
#include "lighting/effects/FastParticleRenderer.h"
#include "lighting/effects/FastSparks.h"
#include "lighting/effects/FireMaker.h"
#include "world/WorldHooks.h"
#include "world/game/GameWorld.h"

namespace {

// Fixture for tests that let a GameWorld build the effects through the registered hooks.
class WorldEffectsTest : public EffectsFixture {
protected:
    void TearDown() override {
        // The world goes first, while the device and the global state its effects use are still in
        // place.
        game.reset();
        // The slots outlive the test. Left filled, they would make these effects in the next world
        // that another test initialises.
        for (auto& slot : WorldInitSlots()) {
            slot = nullptr;
        }
        StreetHaloHook() = nullptr;
        ExplosionKinds().clear();
        EffectsFixture::TearDown();
    }
    std::unique_ptr<FakeWorldGame> game;
};

TEST_F(WorldEffectsTest, GameWorldInitCreatesAndDrawsTheEffects) {
    // Registering has to come before Init, which runs the hooks in the slots.
    RegisterEffectSlots();
    game = std::make_unique<FakeWorldGame>();
    game->camera = &camera;
    auto& world = *new GameWorld(*game);
    game->world.reset(&world);
    world.Init();

    ASSERT_NE(CurrentFireMaker, nullptr);
    ASSERT_NE(CurrentFastParticleRenderer, nullptr);
    ASSERT_NE(CurrentExplosionMaker, nullptr);
    ASSERT_NE(CurrentParticleRenderer, nullptr);
    ASSERT_NE(CurrentFastSparks, nullptr);
    EXPECT_EQ(PublishedSparks(), CurrentFastSparks);
    EXPECT_EQ(CurrentFastParticleRenderer->slots.capacity, 16384u);
    EXPECT_EQ(CurrentFastSparks->slots.capacity, 3275u);
    EXPECT_EQ(CurrentFastParticleRenderer->parent, &world.shaderScope);
    EXPECT_EQ(CurrentParticleRenderer->parent, &world.shaderScope);
    EXPECT_EQ(ExplosionKinds().size(), 7u) << "the explosion maker loads its resources";
    for (kxParticleGroupImpl* group : HaloGroups) {
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->blendMode, ParticleSet::BLEND_ADDITIVE);
    }

    StreetHaloHook()({0.0f, 0.0f, -50.0f});
    // at(0) throws if the hook added no set, so the test fails there instead of reading past the
    // end.
    ParticleSet& halo = *HaloGroups[HALO_STREET]->activeSets.at(0);
    EXPECT_EQ(halo.quads.size(), 1u);
    EXPECT_EQ(halo.quads[0].w, 50.0f);
    EXPECT_NE(halo.flags & ParticleSet::SET_VISIBLE, 0);
    // The 50 wide quad is centred, so its corners are 25 away on both axes and the radius is about
    // 35.4.
    EXPECT_FLOAT_EQ(halo.radius, std::sqrt(2.0f * 25.0f * 25.0f));
    FastParticle smoke;
    smoke.position = {0.0f, 0.0f, -50.0f};
    smoke.halfSize[0] = smoke.halfSize[1] = 2.0f;
    CurrentFastParticleRenderer->AddParticle(smoke);

    log.clear();
    // Runs pass 20 alone, the one in which the halo groups draw.
    world.RenderFrame(&camera, {20, 1}, world.visibleSet);
    EXPECT_EQ(Draws().size(), 2u) << "the street halo and the smoke";

    // Destroying the world has to clear the global pointers too; otherwise later code would reach
    // freed effects through them.
    game.reset();
    EXPECT_EQ(CurrentFastSparks, nullptr);
    EXPECT_EQ(PublishedSparks(), nullptr);
    EXPECT_EQ(HaloGroups[HALO_STREET], nullptr);
    EXPECT_EQ(CurrentParticleRenderer, nullptr);
}

} // namespace
