// The fast particle renderer on the null device: the ring, retiring at the read end, the locks, the
// corner vertices and the culled, possibly wrapping span it draws.

#include "lighting/effects/FastParticleRenderer.h"

#include "core/tests/LogCapture.h"
#include "lighting/tests/EffectsFixture.h"
#include "platform/win32/Random.h"

#include <gtest/gtest.h>

namespace {

// Drives a particle renderer through emission, ageing and drawing, then checks its public ring and
// slot indices, its vertex buffer and the draw calls it issued. An added particle takes the slot
// at the write index and fills four vertices there, Update advances the clock and retires from the
// read index, and Render culls what is live and draws the span that remains. Emission time is the
// clock's value at AddParticle, so the order of Update and AddParticle calls decides what expires.
// Slot s owns vertices 4s to 4s + 3, which is how the buffer offsets below are found.
constexpr Vec3 IN_VIEW = {0.0f, 0.0f, -50.0f};
constexpr Vec3 BEHIND = {0.0f, 0.0f, 50.0f};

// The default lifetime outlasts the clock in the tests that use it, so such particles leave only
// when the ring overflows.
FastParticle At(const Vec3& position, float lifetime = 10.0f) {
    FastParticle particle;
    particle.position = position;
    particle.lifetime = lifetime;
    particle.halfSize[0] = particle.halfSize[1] = 1.0f;
    return particle;
}

class FastParticleRendererTest : public EffectsFixture {
protected:
    // Each call replaces the previous renderer, so a reference from an earlier call dangles. The
    // log is cleared last, after the new renderer is built and the old one destroyed, so neither
    // shows up among the draws.
    kxFastParticleRenderer& Make(std::uint32_t capacity) {
        renderer = std::make_unique<kxFastParticleRenderer>(capacity);
        log.clear();
        return *renderer;
    }
    void Render() { renderer->Render(Pass(20)); }
    std::unique_ptr<kxFastParticleRenderer> renderer;
};

TEST_F(FastParticleRendererTest, AFullRingDropsTheOldest) {
    kxFastParticleRenderer& r = Make(4);
    for (int i = 0; i < 5; ++i) {
        r.AddParticle(At({static_cast<float>(i), 0.0f, -50.0f}));
    }
    // One slot stays free so that equal indices mean empty: a ring of 4 holds 3. The fourth add
    // pushes the read index to 1 and the fifth, landing in slot 0, pushes it to 2, leaving x = 2,
    // 3, 4 in slots 2, 3, 0.
    EXPECT_EQ(r.slots.LiveCount(), 3u);
    EXPECT_EQ(r.slots.readIndex, 2u);
    EXPECT_EQ(r.slots.writeIndex, 1u);
    for (std::uint32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(r.ring[(r.slots.readIndex + k) % 4].position.x, static_cast<float>(k + 2));
    }
}

TEST_F(FastParticleRendererTest, ExpiryOnlyAtTheReadEnd) {
    kxFastParticleRenderer& r = Make(8);
    r.AddParticle(At(IN_VIEW, 1.0f));
    r.Update(1.0f);
    EXPECT_EQ(r.slots.LiveCount(), 1u) << "live at emission time + lifetime";
    r.Update(0.01f);
    EXPECT_EQ(r.slots.LiveCount(), 0u);

    r.AddParticle(At(IN_VIEW, 5.0f));
    r.AddParticle(At(IN_VIEW, 0.5f));
    r.Update(1.0f);
    EXPECT_EQ(r.slots.LiveCount(), 2u) << "the short one waits behind the long one";
    // The clock is now 6.51, past the long particle's end at 6.01, so both retire in one update;
    // the short one had been due since 1.51.
    r.Update(4.5f);
    EXPECT_EQ(r.slots.LiveCount(), 0u);
}

TEST_F(FastParticleRendererTest, CornersCarryTheTableAndTheCullRadius) {
    kxFastParticleRenderer& r = Make(8);
    FastParticle particle = At({1.0f, 2.0f, 3.0f});
    particle.halfSize[0] = 3.0f;
    particle.halfSize[1] = 4.0f;
    particle.uv[0] = 0.5f;
    particle.uv[1] = 0.25f;
    particle.velocity = {7.0f, 8.0f, 9.0f};
    particle.value28 = 6.0f;
    // Advancing the clock before the add makes the emission time 2 rather than the initial 0, so a
    // value that was never written would show.
    r.Update(2.0f);
    r.AddParticle(particle);
    // The radius is the half diagonal of the quad: sqrt(3 * 3 + 4 * 4) = 5.
    EXPECT_FLOAT_EQ(r.ring[0].cullRadius, 5.0f);
    EXPECT_FLOAT_EQ(r.ring[0].emitTime, 2.0f);
    const auto vertices = ReadVertices<FastParticleVertex>(*r.vertices, 0, 4);
    const float expected[4][4] = {{-3, -4, 0, 0}, {-3, 4, 0, 0.25f}, {3, -4, 0.5f, 0}, {3, 4, 0.5f, 0.25f}};
    for (int corner = 0; corner < 4; ++corner) {
        SCOPED_TRACE(corner);
        const FastParticleVertex& v = vertices[corner];
        EXPECT_EQ(v.halfSize[0], expected[corner][0]);
        EXPECT_EQ(v.halfSize[1], expected[corner][1]);
        EXPECT_EQ(v.uv[0], expected[corner][2]);
        EXPECT_EQ(v.uv[1], expected[corner][3]);
        EXPECT_EQ(v.position.y, 2.0f);
        EXPECT_EQ(v.velocity.z, 9.0f);
        EXPECT_EQ(v.emitTime, 2.0f);
        EXPECT_EQ(v.value28, 6.0f);
    }
}

TEST_F(FastParticleRendererTest, LocksOpenAndCloseAsCallersUseThem) {
    kxFastParticleRenderer& r = Make(8);
    r.AddParticle(At(IN_VIEW));
    EXPECT_FALSE(r.slots.IsLockOpen());
    EXPECT_FALSE(r.vertices->IsLocked());
    r.AddParticle(At({5.0f, 0.0f, -50.0f}));
    EXPECT_EQ(ReadVertices<FastParticleVertex>(*r.vertices, 4, 1)[0].position.x, 5.0f);

    LogCapture capture;
    // Room for one slot only: the first add fills slot 2, and the second, for slot 3, logs an
    // error and leaves vertices 12 to 15 unwritten.
    r.LockParticles(1);
    r.AddParticle(At(IN_VIEW));
    EXPECT_FALSE(capture.Contains("Error"));
    r.AddParticle(At({9.0f, 0.0f, 0.0f}));
    EXPECT_TRUE(capture.Contains("Error"));
    r.Unlock();
    EXPECT_FALSE(r.vertices->IsLocked());
    EXPECT_EQ(r.slots.LiveCount(), 4u) << "a particle past the lock still enters the ring";
    EXPECT_NE(ReadVertices<FastParticleVertex>(*r.vertices, 12, 1)[0].position.x, 9.0f);
}

TEST_F(FastParticleRendererTest, AWrappingLockWritesBothParts) {
    kxFastParticleRenderer& r = Make(4);
    r.AddParticle(At(IN_VIEW, 0.1f));
    r.AddParticle(At(IN_VIEW, 0.1f));
    r.AddParticle(At(IN_VIEW, 0.1f));
    // All three expire, leaving the ring empty with both indices at 3, so the next lock starts in
    // the last slot.
    r.Update(1.0f);
    r.LockParticles(10); // at most capacity - 1 slots: 3 and then 0, 1
    for (int i = 0; i < 3; ++i) {
        r.AddParticle(At({static_cast<float>(10 + i), 0.0f, -50.0f}));
    }
    r.Unlock();
    EXPECT_EQ(ReadVertices<FastParticleVertex>(*r.vertices, 12, 1)[0].position.x, 10.0f);
    EXPECT_EQ(ReadVertices<FastParticleVertex>(*r.vertices, 0, 1)[0].position.x, 11.0f);
    EXPECT_EQ(ReadVertices<FastParticleVertex>(*r.vertices, 4, 1)[0].position.x, 12.0f);
}

TEST_F(FastParticleRendererTest, DrawsTheSpanBetweenTheFirstAndLastVisible) {
    struct Case {
        const char* name;
        std::vector<Vec3> positions; // emitted into slots 6, 7, 0, 1 of a ring of 8
        std::vector<std::string> draws;
    };
    // Each slot takes 4 vertices, 6 indices and 2 triangles, so slots 6 and 7 give Draw(24, 8, 36,
    // 4). A span crossing the ring's end needs a second call starting at vertex 0.
    const std::vector<Case> cases = {
        {"wrapping span in two calls",
         {IN_VIEW, IN_VIEW, IN_VIEW, IN_VIEW},
         {Draw(24, 8, 36, 4), Draw(0, 8, 0, 4)}},
        {"last slot and the ring's start",
         {BEHIND, IN_VIEW, IN_VIEW, BEHIND},
         {Draw(28, 4, 42, 2), Draw(0, 4, 0, 2)}},
        {"invisible between visible ones is drawn",
         {IN_VIEW, BEHIND, BEHIND, IN_VIEW},
         {Draw(24, 8, 36, 4), Draw(0, 8, 0, 4)}},
        {"camera looking away", {BEHIND, BEHIND, BEHIND, BEHIND}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kxFastParticleRenderer& r = Make(8);
        // Six short-lived particles move both indices to 6 once they expire, which puts the case's
        // four into slots 6, 7, 0 and 1.
        for (int i = 0; i < 6; ++i) {
            r.AddParticle(At(IN_VIEW, 0.1f));
        }
        r.Update(1.0f);
        for (const Vec3& position : c.positions) {
            r.AddParticle(At(position));
        }
        log.clear();
        Render();
        EXPECT_EQ(Draws(), c.draws);
    }
}

TEST_F(FastParticleRendererTest, ASpanWithoutWrapIsOneCallAndOtherPassesDrawNothing) {
    kxFastParticleRenderer& r = Make(8);
    r.AddParticle(At(BEHIND));
    r.AddParticle(At(IN_VIEW));
    r.AddParticle(At(IN_VIEW));
    r.AddParticle(At(BEHIND));
    r.Render(Pass(5));
    EXPECT_TRUE(Draws().empty());
    Render();
    // The culled ends, slots 0 and 3, are trimmed, leaving slots 1 and 2: 8 vertices from vertex 4
    // and 4 triangles from index 6.
    EXPECT_EQ(Draws(), (std::vector<std::string>{Draw(4, 8, 6, 4)}));
}

TEST_F(FastParticleRendererTest, CullingFollowsTheParticleAlongItsPath) {
    kxFastParticleRenderer& r = Make(8);
    FastParticle particle = At(BEHIND);
    particle.velocity = {0.0f, 0.0f, -100.0f};
    r.AddParticle(particle);
    Render();
    EXPECT_TRUE(Draws().empty());
    // Culling uses position plus velocity times age: 50 - 100 * 1 = -50, although the stored
    // position is still behind the camera.
    r.Update(1.0f); // now at z = -50
    Render();
    EXPECT_EQ(Draws().size(), 1u);
}

TEST(FastParticleTest, SmokeDefaultsComeFromTheGenerator) {
    win32::srand(7);
    const int r0 = win32::rand();
    const int r1 = win32::rand();
    const int r2 = win32::rand();
    // Reseeding replays the same three numbers, so the checks also pin the order in which they are
    // used: lifetime, spin, then angle. Lifetime is 1.5, 1 or 0.75, and spin runs from -10 to 9.
    win32::srand(7);
    const FastParticle smoke = FastParticle::MakeSmoke();
    EXPECT_FLOAT_EQ(smoke.lifetime, 3.0f / static_cast<float>(r0 % 3 + 2));
    EXPECT_EQ(smoke.spin, static_cast<float>(r1 % 20 - 10));
    EXPECT_FLOAT_EQ(smoke.angle, static_cast<float>(r2) / 32767.0f * 6.2831853f);
    EXPECT_EQ(smoke.colour1[3], 1.0f);
    EXPECT_EQ(smoke.value23, 1.0f);
    // The generator's state is shared, so a fixed seed is put back for whatever runs next.
    win32::srand(1);
}

} // namespace
