// The projected decals on the null device: the slot ring and its one or two draws, the box the
// vertices span, the texture matrix, and the street lamps' renderer behind the world's hook.

#include "lighting/effects/SmartDecalRenderer.h"

#include "lighting/tests/EffectsFixture.h"
#include "render/Camera.h"
#include "render/Geometry.h"
#include "render/shaders/ShaderInstance.h"
#include "world/WorldHooks.h"
#include "world/tests/FakeWorldGame.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

// Drives the decal renderer at three levels. AddDecal fills a ring of slots, each a box of eight
// vertices, and the tests read the boxes back or set the ring's two indexes by hand to see which
// spans Render draws. TextureMatrix is static and is tested without a renderer, by projecting
// points and by comparison with a real camera. The last tests follow the global pointers to shared
// renderers, which have to become null when their renderer is destroyed, whether by its scene or
// by a plain delete.
constexpr Vec3 SMART_DECAL_RENDERER_TEST_UP = {0.0f, 1.0f, 0.0f};

// Where the texture matrix takes a world point: (u, v, depth, w).
Vec4 Project(const Matrix44& rows, const Vec3& p) {
    // Each result is one row times (x, y, z, 1), so the translation is expected in column 3. This
    // is the transposed form of the engine's row-vector matrices.
    auto row = [&](int r) {
        return p.x * rows.At(r, 0) + p.y * rows.At(r, 1) + p.z * rows.At(r, 2) + rows.At(r, 3);
    };
    return {row(0), row(1), row(2), row(3)};
}

// Make replaces the previous renderer and clears the log after the shader is loaded, so that a
// test sees only its own draws. The shader files are written for pass 3, which makes that the only
// pass where these tests expect a draw.
class SmartDecalRendererTest : public EffectsFixture {
protected:
    void SetUp() override {
        EffectsFixture::SetUp();
        for (const char* name : {"kxSmartDecal_Mod.KXS", "kxSmartDecal_Add.KXS"}) {
            folder.Write(name, EffectKxs(3));
        }
    }
    kxSmartDecalRenderer& Make() {
        decals = std::make_unique<kxSmartDecalRenderer>(nullptr, 0);
        decals->SetTexture(nullptr, video->LoadShader(u"kxSmartDecal_Mod.KXS", VarTree()));
        log.clear();
        return *decals;
    }
    std::unique_ptr<kxSmartDecalRenderer> decals;
};

TEST_F(SmartDecalRendererTest, AFullRingDropsTheOldest) {
    kxSmartDecalRenderer& d = Make();
    // The ring keeps one slot free, because equal read and write indexes mean empty. With 8192
    // slots the last of these adds brings the write index back to 0 and pushes the read index to
    // 1, which leaves 8191 live decals.
    for (std::uint32_t i = 0; i < kxSmartDecalRenderer::SLOTS; ++i) {
        d.AddDecal({static_cast<float>(i), 0.0f, 0.0f}, SMART_DECAL_RENDERER_TEST_UP, {5.0f, 5.0f, 2.5f});
    }
    EXPECT_EQ(d.LiveCount(), 8191u);
    EXPECT_EQ(d.slots.readIndex, 1u) << "the first decal is gone";
    // This decal goes into slot 0, the free one, and the read index moves on to 2. Slot 2 must
    // still hold its own decal, the one laid at x = 2.
    d.AddDecal({}, SMART_DECAL_RENDERER_TEST_UP, {5.0f, 5.0f, 2.5f});
    EXPECT_EQ(d.LiveCount(), 8191u);
    EXPECT_EQ(d.slots.readIndex, 2u) << "the first two are gone";
    const auto slot2 = ReadVertices<DecalVertex>(*d.vertices, 2 * 8, 8);
    EXPECT_EQ(slot2[0].decalCentre.x, 2.0f);
}

TEST_F(SmartDecalRendererTest, DrawsTheLiveSpanInOneOrTwoCalls) {
    kxSmartDecalRenderer& d = Make();
    d.Render(Pass(3));
    EXPECT_TRUE(Draws().empty()) << "empty ring";
    // The span runs over the end of the ring: slots 8000 to 8191 are 192 decals and slots 0 to 99
    // are 100 more. One indexed draw covers only a continuous range, hence two calls. A decal
    // takes 8 vertices, 30 indices and 10 triangles.
    d.slots.readIndex = 8000;
    d.slots.writeIndex = 100;
    d.Render(Pass(20));
    EXPECT_TRUE(Draws().empty()) << "the technique does not draw in pass 20";
    d.Render(Pass(3));
    EXPECT_EQ(Draws(), (std::vector<std::string>{Draw(8000 * 8, 192 * 8, 8000 * 30, 192 * 10),
                                                 Draw(0, 100 * 8, 0, 100 * 10)}));
    log.clear();
    // Now the read index is below the write index, so one call is enough: 90 slots from slot 10,
    // starting at vertex 10 x 8 = 80 and index 10 x 30 = 300.
    d.slots.readIndex = 10;
    d.Render(Pass(3));
    EXPECT_EQ(Draws(), (std::vector<std::string>{Draw(80, 90 * 8, 300, 90 * 10)}));
}

TEST_F(SmartDecalRendererTest, ABulletDecalSpansTheSurface) {
    kxSmartDecalRenderer& d = Make();
    const Vec3 contact = {10.0f, 0.0f, -20.0f};
    const Vec3 p =
        Vec3Add(contact, Vec3Scale(SMART_DECAL_RENDERER_TEST_UP, 1.25f)); // what a bullet hit passes
    // The box starts at p and runs its depth of 2.5 against the normal, from y = 1.25 to y =
    // -1.25. The surface at y = 0 thus lies halfway through it, and geometry slightly above or
    // below the contact is still inside.
    d.AddDecal(p, SMART_DECAL_RENDERER_TEST_UP, {5.0f, 5.0f, 2.5f});
    const auto v = ReadVertices<DecalVertex>(*d.vertices, 0, 8);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(v[i].position.y, i < 4 ? 1.25f : -1.25f);
        EXPECT_FLOAT_EQ(std::fabs(v[i].position.x - contact.x), 2.5f);
        EXPECT_FLOAT_EQ(std::fabs(v[i].position.z - contact.z), 2.5f);
        EXPECT_EQ(v[i].normal.y, 1.0f);
        EXPECT_EQ(v[i].decalCentre.y, 1.25f);
        // The texture matrix belongs to the decal as a whole, so the eight vertices have to carry
        // the same one.
        EXPECT_EQ(v[i].row[3][3], v[0].row[3][3]);
    }
    // The near face's corners go round the box: 0 and 2 are opposite, 4 to 7 copy 0 to 3.
    EXPECT_FLOAT_EQ(v[0].position.x + v[2].position.x, 2.0f * contact.x);
    EXPECT_FLOAT_EQ(v[1].position.z + v[3].position.z, 2.0f * contact.z);
    EXPECT_EQ(v[5].position.x, v[1].position.x);
}

TEST_F(SmartDecalRendererTest, TheTextureMatrixMapsTheBoxOntoTheTexture) {
    const Vec3 p = {10.0f, 5.0f, -20.0f};
    const Vec3 size = {200.0f, 100.0f, 25.0f};
    // Half a texel, 0.5 / 64 = 0.0078125, is added to both coordinates, so the decal's centre maps
    // to 0.5078125 and not to 0.5.
    const float half = 0.5f / 64.0f;
    for (const Vec3& n : {SMART_DECAL_RENDERER_TEST_UP, Vec3{0.0f, 0.0f, 1.0f}, Vec3{1.0f, 0.0f, 0.0f},
                          Vec3{0.0f, -1.0f, 0.0f}}) {
        SCOPED_TRACE(testing::Message() << n.x << " " << n.y << " " << n.z);
        const Matrix44 m = kxSmartDecalRenderer::TextureMatrix(p, n, size, 64.0f, 64.0f);
        const Vec4 centre = Project(m, p);
        EXPECT_NEAR(centre.x, 0.5f + half, 1e-5f);
        EXPECT_NEAR(centre.y, 0.5f + half, 1e-5f);
        EXPECT_NEAR(centre.z, 0.0f, 1e-5f);
        // The projection is orthographic, so w stays 1 and the coordinates need no divide.
        EXPECT_NEAR(centre.w, 1.0f, 1e-5f);
        EXPECT_NEAR(Project(m, Vec3Sub(p, Vec3Scale(n, 25.0f))).z, 1.0f, 1e-5f) << "the far end";
        Matrix44 orientation = MATRIX44_IDENTITY;
        LookRotationWorldUp(n, orientation);
        const Vec3 right = {orientation.At(0, 0), orientation.At(0, 1), orientation.At(0, 2)};
        const Vec3 up = {orientation.At(1, 0), orientation.At(1, 1), orientation.At(1, 2)};
        // Half the width, 100 of 200, and half the height, 50 of 100, each move the coordinate by
        // 0.5, from the centre to an edge. The absolute value leaves open which way the texture
        // runs.
        EXPECT_NEAR(std::fabs(Project(m, Vec3Add(p, Vec3Scale(right, 100.0f))).x - centre.x), 0.5f, 1e-4f);
        EXPECT_NEAR(std::fabs(Project(m, Vec3Add(p, Vec3Scale(up, 50.0f))).y - centre.y), 0.5f, 1e-4f);
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                EXPECT_TRUE(std::isfinite(m.At(r, c))) << "straight up or down keeps the default side axis";
            }
        }
    }
}

// The matrix is made without a camera: it must stay the orthographic camera's to the bit.
TEST_F(SmartDecalRendererTest, TheTextureMatrixIsTheOrthographicCamerasOwn) {
    const struct {
        Vec3 position;
        Vec3 direction;
        Vec3 size;
        float textureSide;
    } cases[] = {
        {{10.0f, 5.0f, -20.0f}, SMART_DECAL_RENDERER_TEST_UP, {200.0f, 200.0f, 25.0f}, 64.0f},
        {{-3.5f, 0.25f, 800.0f}, {0.0f, -1.0f, 0.0f}, {5.0f, 5.0f, 2.5f}, 32.0f},
        {{1250.0f, 30.0f, -640.0f}, {0.6f, 0.0f, 0.8f}, {5.0f, 5.0f, 2.5f}, 128.0f},
        {{0.0f, 0.0f, 0.0f}, {0.267261f, 0.534522f, -0.801784f}, {200.0f, 100.0f, 25.0f}, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.direction.x << " " << c.direction.y << " " << c.direction.z);
        kxCamera camera;
        camera.SetDefaults();
        camera.flags |= kxCamera::Ortho;
        camera.OrthoWidth = c.size.x;
        camera.OrthoHeight = c.size.y;
        camera.Aspect = 1.0f;
        camera.Near = 0.0f;
        camera.Far = c.size.z;
        camera.Position = c.position;
        Matrix44 orientation = MATRIX44_IDENTITY;
        LookRotationWorldUp(c.direction, orientation);
        camera.Rotation = QuatConjugate(MatrixToQuat(orientation));
        // Update has to follow the last field that is set, because ViewProjection is read from the
        // camera right after it.
        camera.Update();
        const float t = c.textureSide;
        // Takes clip space from -1..1 to 0..1 and turns y over, since v runs down the texture
        // while clip y runs up. The offsets stand in the last row because vectors are rows here;
        // the transpose below moves them to column 3.
        const Matrix44 bias = {{0.5f, 0.0f, 0.0f, 0.0f, 0.0f, -0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f,
                                0.5f + 0.5f / t, 0.5f + 0.5f / t, 0.0f, 1.0f}};
        const Matrix44 expected = Matrix44Transpose(Matrix44Multiply(camera.ViewProjection, bias));
        const Matrix44 m = kxSmartDecalRenderer::TextureMatrix(c.position, c.direction, c.size, t, t);
        for (int r = 0; r < 4; ++r) {
            for (int col = 0; col < 4; ++col) {
                // The comparison is exact on purpose: a rewrite of TextureMatrix that is equal in
                // algebra but rounds in another order fails here.
                EXPECT_EQ(m.At(r, col), expected.At(r, col)) << r << "," << col;
            }
        }
    }
}

TEST_F(SmartDecalRendererTest, StreetLampsShareOneRendererPerGame) {
    RegisterDecalHooks();
    // The second round shows that nothing is left of the first game: a pointer that still held the
    // destroyed renderer would be used again by the hook.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        FakeWorldGame game;
        // The hook puts the renderer it creates into the game's scene, so the scene has to be set
        // before the first lamp.
        game.scene = game.ContextScene();
        StreetLightDecal()(game, {0.0f, 0.5f, 0.0f}, SMART_DECAL_RENDERER_TEST_UP, {150.0f, 150.0f, 25.0f});
        StreetLightDecal()(game, {50.0f, 0.5f, 0.0f}, SMART_DECAL_RENDERER_TEST_UP, {165.0f, 165.0f, 25.0f});
        kxSmartDecalRenderer* renderer = StreetLightDecals;
        ASSERT_NE(renderer, nullptr);
        EXPECT_EQ(renderer->owner, game.scene);
        EXPECT_EQ(renderer->LiveCount(), 2u);
        ASSERT_NE(renderer->shader, nullptr);
        EXPECT_EQ(renderer->shader->parent, renderer);
        EXPECT_EQ(game.scene->FindByClass(kxSmartDecalRendererName.id), renderer);
        game.contextScene.Destroy(renderer);
        EXPECT_EQ(StreetLightDecals, nullptr) << "the next game makes its own";
    }
    // The hook is global to the process, so it is taken out again before other tests run.
    StreetLightDecal() = nullptr;
}

TEST_F(SmartDecalRendererTest, OwnersGlobalsClearWithTheirRenderer) {
    BulletDecals = new kxSmartDecalRenderer(nullptr, 0);
    RocketDecals = new kxSmartDecalRenderer(nullptr, 0);
    // The destructor clears only the pointer that refers to the object being deleted; the rocket
    // renderer keeps its own until its turn.
    delete BulletDecals;
    EXPECT_EQ(BulletDecals, nullptr);
    EXPECT_NE(RocketDecals, nullptr);
    delete RocketDecals;
    EXPECT_EQ(RocketDecals, nullptr);
}

} // namespace
