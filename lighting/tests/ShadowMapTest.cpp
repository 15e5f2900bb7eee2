// The fast light's shadow maps on the recording wrapper: the per-frame and cached world shadow of a
// game world, the scene fit and the dynamic casters.

#include "core/tests/LogCapture.h"
#include "lighting/tests/LightingFixture.h"
#include "platform/d3dx9/D3DX9Math.h"
#include "render/BufferPools.h"
#include "render/shaders/ShaderInstance.h"
#include "world/game/GameWorld.h"
#include "world/tests/FakeWorldGame.h"
#include "world/visibility/RacingScene.h"
#include "world/visibility/VisTest.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <utility>

namespace {

// Checks when a light draws its shadow maps, with which camera, and over which part of the screen.
// A probe serves as both scene entity and caster: it answers the visibility and shadow queries as
// told and notes each render message, so the tests count draws by technique key instead of looking
// at pixels. The fixture puts the probe in a game world and makes lights in a chosen mode, whose
// BuildShaders, GetShadowTexture and RenderDynamicCasters are then called directly. The last test
// needs no world and compares CasterShadowRect with a brute-force search over pixels and ray
// samples.
inline const RegistryName shadowProbeName("kxTestShadowProbe");

// A scene entity and shadow caster: visible for the cameras it is told (all when none), casting
// unless told not to, noting each kxRender as (pass, technique key, camera).
class ShadowProbe : public EngineObject<ShadowProbe, MessageHandler, shadowProbeName> {
public:
    struct Seen {
        std::int32_t pass;
        std::uint32_t key;
        kxCamera* camera;
    };
    ShadowProbe() {
        HandlerTable<ShadowProbe>::Get().FillOnce([](auto& table) {
            table.Add(kxRenderName.id, [](ShadowProbe& self, void* p, std::uint32_t, std::uint32_t) {
                const auto& context = *static_cast<RenderPassContext*>(p);
                // Notes sub-passes too, with their technique key, so a style drawn in two passes
                // counts twice in Count.
                self.seen.push_back({context.pass, context.techniqueKey, context.camera});
            });
            table.Add(kxVisTestName.id, [](ShadowProbe& self, void* p, std::uint32_t, std::uint32_t) {
                auto& test = *static_cast<kxVisTest*>(p);
                const bool listed = std::find(self.visibleFor.begin(), self.visibleFor.end(), test.camera) !=
                                    self.visibleFor.end();
                // The condition groups as (empty or listed) ? 1 : 0. An empty list therefore means
                // visible to all cameras, and a test that wants the probe hidden must list some
                // other camera.
                test.visible = self.visibleFor.empty() || listed ? 1 : 0;
            });
            table.Add(kxComputeShadowName.id, [](ShadowProbe& self, void* p, std::uint32_t, std::uint32_t) {
                auto& payload = *static_cast<kxComputeShadow*>(p);
                payload.casts = self.casts;
                // A fixed centre, independent of any transform, for lights that place a camera at
                // the caster.
                payload.centre = {1.0f, 2.0f, 3.0f};
            });
        });
    }
    std::size_t Count(std::uint32_t key) const {
        return static_cast<std::size_t>(
            std::count_if(seen.begin(), seen.end(), [key](const Seen& s) { return s.key == key; }));
    }
    std::vector<Seen> seen;
    std::vector<kxCamera*> visibleFor;
    std::uint8_t casts = 1;
};

class ShadowMapTest : public LightingFixture {
protected:
    void SetUp() override {
        LightingFixture::SetUp();
        FullCaps();
        folder.Write("kxRealCarShadow.KXS", LightKxs("caster"));
        game->camera = &camera;
        game->world = std::make_unique<GameWorld>(*game);
        game->world->Init();
        world = static_cast<GameWorld*>(game->world.get());
        probe = new ShadowProbe();
        game->scene->Add(probe);
        // Besides being in the scene, the probe joins the static objects, from which the first
        // test removes it again.
        world->racingScene->AddStaticObject(probe);
        ConsoleVariables.Set(u"ShadowQuality", u"1");
        log.clear();
    }
    void TearDown() override {
        // The lights hold a raw pointer to the game and own textures, so they go before the game
        // and the video of the base fixture.
        lights.clear();
        game.reset();
        LightingFixture::TearDown();
    }
    kxFastLight& Light(std::int32_t type, std::int32_t mode) {
        // Held through pointers, so the returned reference stays valid when a later call makes the
        // vector grow.
        auto& light = *lights.emplace_back(std::make_unique<kxFastLight>());
        light.SetType(type);
        light.shadowMode = mode;
        // Width and height differ so that a mix-up of the two shows in the size checks.
        light.shadowWidth = 128;
        light.shadowHeight = 64;
        light.game = game.get();
        light.TurnOn();
        // Comes after the type is set, since the view depends on it; a test that moves or turns
        // the light afterwards must call it again.
        light.UpdateView();
        return light;
    }

    std::unique_ptr<FakeWorldGame> game = std::make_unique<FakeWorldGame>();
    GameWorld* world = nullptr;
    ShadowProbe* probe = nullptr; // the scene's
    std::vector<std::unique_ptr<kxFastLight>> lights;
};

TEST_F(ShadowMapTest, ModeZeroHasNoShadowAndModeTwoDrawsAPooledMapEachFrame) {
    kxFastLight& none = Light(kxFastLight::TYPE_SPOT, 0);
    none.BuildShaders(game.get(), &scope);
    EXPECT_EQ(none.GetShadowTexture(), nullptr);
    EXPECT_EQ(none.cachedShadow, nullptr);

    // Off the static list the probe is still drawn in mode 2, which shows that this map does not
    // depend on that list.
    world->racingScene->RemoveStaticObject(probe);
    kxFastLight& light = Light(kxFastLight::TYPE_SPOT, 2);
    LogCapture captured;
    VideoResource* map = light.GetShadowTexture();
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->GetFormat(), PIXEL_R32F);
    EXPECT_EQ(map->GetWidth(), 128.0f);
    EXPECT_EQ(map->GetHeight(), 64.0f);
    ASSERT_EQ(DepthStencilPool().size(), 1u);
    EXPECT_EQ(DepthStencilPool()[0].format, PIXEL_D24S8);
    EXPECT_EQ(DepthStencilPool()[0].width, 128u);
    // The depth buffer is back in the pool once the map is drawn, free for the next user.
    EXPECT_EQ(DepthStencilPool()[0].free, 1);
    const std::uint32_t genShadow = CrcOfWideString(u"GenShadow");
    // One draw for each of the passes 0 and 1, both from the light's own camera as checked below.
    ASSERT_EQ(probe->Count(genShadow), 2u);
    EXPECT_EQ(probe->seen[0].pass, 0);
    EXPECT_EQ(probe->seen[1].pass, 1);
    EXPECT_EQ(probe->seen[0].camera, &light.camera);
    // The map was taken off the target stack again, leaving its bottom entry.
    EXPECT_EQ(video->renderTargetStack.size(), 1u);
    EXPECT_TRUE(captured.Contains(u"Rendering dynamic shadow"));
    // The next frame takes the same pooled map again.
    EXPECT_EQ(light.GetShadowTexture(), map);
}

TEST_F(ShadowMapTest, ModeOneBuildsTheCachedShadowOnceAndShadowQualityZeroDeletesIt) {
    kxFastLight& light = Light(kxFastLight::TYPE_SPOT, 1);
    light.BuildShaders(game.get(), &scope);
    ASSERT_NE(light.cachedShadow, nullptr);
    // In mode 1 the getter hands out the stored texture; the count of two below covers the build
    // and this call, so the getter draws nothing.
    EXPECT_EQ(light.GetShadowTexture(), light.cachedShadow.get());
    EXPECT_EQ(light.cachedShadow->GetName(), u"CachedShadow");
    EXPECT_EQ(light.cachedShadow->GetFormat(), PIXEL_R32F);
    const std::uint32_t genShadow = CrcOfWideString(u"GenShadow");
    EXPECT_EQ(probe->Count(genShadow), 2u);
    EXPECT_EQ(probe->Count(CrcOfWideString(u"RenderPos")), 0u); // spot lights get no scene fit

    VideoResource* built = light.cachedShadow.get();
    light.BuildShaders(game.get(), &scope);
    EXPECT_EQ(light.cachedShadow.get(), built);
    // The equal pointer alone could be a new texture at the old address; the unchanged count
    // proves that nothing was drawn again.
    EXPECT_EQ(probe->Count(genShadow), 2u);

    ConsoleVariables.Set(u"ShadowQuality", u"0");
    // Setting the variable does nothing by itself: the cached texture goes at the next
    // BuildShaders.
    light.BuildShaders(game.get(), &scope);
    EXPECT_EQ(light.cachedShadow, nullptr);
    EXPECT_EQ(light.GetShadowTexture(), nullptr);
}

TEST_F(ShadowMapTest, AnEmptySceneFitKeepsTheDirectionalView) {
    kxFastLight& light = Light(kxFastLight::TYPE_DIRECTIONAL, 1);
    // Kept to show that a fit without a result leaves the light where it was.
    const Vec3 before = light.position;
    LogCapture captured;
    light.BuildShaders(game.get(), &scope);
    // The fit counts as done even though it found nothing, which is why the second build below
    // does not try again.
    EXPECT_EQ(light.fitted, 1);
    EXPECT_EQ(probe->Count(CrcOfWideString(u"RenderPos")), 1u);
    // The probe answers the position draw without drawing anything, so the measured box is empty
    // and its minimum reads as zero.
    EXPECT_TRUE(captured.Contains(u"Min = 0.00, 0.00, 0.00"));
    EXPECT_TRUE(captured.Contains(u"ShadowCalc took"));
    EXPECT_TRUE(captured.Contains(u"empty view"));
    // The width and far distance are still those of the unfitted directional light; sizing the
    // view to an empty box would make it zero wide.
    EXPECT_EQ(light.orthoWidth, 10000.0f);
    EXPECT_EQ(light.zFar, 1000.0f);
    EXPECT_EQ(light.position.z, before.z);
    // A second build neither fits nor draws again.
    light.BuildShaders(game.get(), &scope);
    EXPECT_EQ(probe->Count(CrcOfWideString(u"RenderPos")), 1u);
}

TEST_F(ShadowMapTest, ASceneFitSizesTheOrthographicViewToTheBox) {
    kxFastLight& light = Light(kxFastLight::TYPE_DIRECTIONAL, 1);
    light.position = {5.0f, 0.0f, 0.0f};
    light.UpdateView();
    // Copied before the fit, because the fit moves the light and updates its camera, while the box
    // is given in this old view.
    const Matrix44 view = light.camera.View;
    // The box runs from -10 to 10, -5 to 5 and 20 to 60 in view space: width 20, height 10 and
    // depth 60 - 20 = 40. The near plane becomes 0 because the light itself moves to the box's
    // near face.
    light.ApplySceneFit({-10.0f, -5.0f, 20.0f}, {10.0f, 5.0f, 60.0f});
    EXPECT_FLOAT_EQ(light.orthoWidth, 20.0f);
    EXPECT_FLOAT_EQ(light.orthoHeight, 10.0f);
    EXPECT_FLOAT_EQ(light.zNear, 0.0f);
    EXPECT_FLOAT_EQ(light.zFar, 40.0f);
    // The new position is (0, 0, 20) of the old view.
    const Vec3 inView = Matrix44TransformCoord(view, light.position);
    EXPECT_NEAR(inView.x, 0.0f, 1e-4f);
    EXPECT_NEAR(inView.y, 0.0f, 1e-4f);
    EXPECT_NEAR(inView.z, 20.0f, 1e-4f);
    // The fit also refreshes the camera, so no further UpdateView is needed for the new size to
    // reach it.
    EXPECT_FLOAT_EQ(light.camera.OrthoWidth, 20.0f);
}

TEST_F(ShadowMapTest, CastersThatRefuseAreOutOfViewOrMeetAnOmniLightDrawNoMap) {
    MakeRenderer();
    TextureDesc description = RenderTargetDescription(PIXEL_A8R8G8B8, 64, 48);
    std::unique_ptr<VideoResource> lightTexture(video->CreateTexture(description));
    // The renderer gets a raw pointer to a texture this test owns, so the slot is emptied at the
    // end, before the texture goes.
    renderer->buffers[kxFastLighting::BUFFER_LIGHT] = lightTexture.get();
    renderer->shadowCasters = {probe};
    const std::uint32_t genShadowDiff = CrcOfWideString(u"GenShadow_Diff");
    struct Case {
        const char* name;
        std::int32_t type;
        std::uint8_t casts;
        bool seenByMain;
        bool seenByLight;
        std::int32_t drawn;
    };
    // The main camera must see the caster in all cases. A directional light does not ask its own
    // camera, so the first case draws although the light does not see the probe, while a spot
    // light asks both. An omni light draws nothing even when both see it.
    const Case cases[] = {
        {"directional", kxFastLight::TYPE_DIRECTIONAL, 1, true, false, 1},
        {"refuses", kxFastLight::TYPE_DIRECTIONAL, 0, true, true, 0},
        {"out of the main view", kxFastLight::TYPE_DIRECTIONAL, 1, false, true, 0},
        {"omni", kxFastLight::TYPE_OMNI, 1, true, true, 0},
        {"spot, outside the light", kxFastLight::TYPE_SPOT, 1, true, false, 0},
        {"spot, inside the light", kxFastLight::TYPE_SPOT, 1, true, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kxFastLight& light = Light(c.type, 0);
        light.dynamicShadows = 1;
        light.BuildShaders(game.get(), &scope);
        // One probe serves all cases, so the draws of the case before, and those of BuildShaders,
        // are dropped here.
        probe->seen.clear();
        probe->casts = c.casts;
        kxCamera unrelated;
        // Keeps the list from being empty, which would make the probe visible to all cameras and
        // spoil the out-of-view cases.
        probe->visibleFor = {&unrelated};
        if (c.seenByMain) {
            probe->visibleFor.push_back(&camera);
        }
        if (c.seenByLight) {
            probe->visibleFor.push_back(&light.camera);
        }
        log.clear();
        light.RenderDynamicCasters(*renderer);
        EXPECT_EQ(light.castersDrawn, c.drawn);
        // A drawn caster takes two passes, so the count is 2 or nothing.
        EXPECT_EQ(probe->Count(genShadowDiff), c.drawn == 1 ? 2u : 0u);
        // The light texture is bound (and cleared) only for a drawn caster.
        EXPECT_EQ(Calls("Clear(").size(), c.drawn == 1 ? 2u : 0u);
        EXPECT_EQ(video->renderTargetStack.size(), 1u);
    }
    kxFastLight& off = Light(kxFastLight::TYPE_DIRECTIONAL, 0);
    // Set to 1 beforehand, so that a call that resets the count can be told from one that returns
    // at once.
    off.castersDrawn = 1;
    off.RenderDynamicCasters(*renderer);
    EXPECT_EQ(off.castersDrawn, 1); // dynamic shadows off: nothing happens
    renderer->buffers[kxFastLighting::BUFFER_LIGHT] = nullptr;
}

TEST_F(ShadowMapTest, TheOrthographicCasterCameraStands50UnitsFromTheCasterAlongTheLight) {
    kxFastLight& light = Light(kxFastLight::TYPE_DIRECTIONAL, 0);
    // A tilt away from the default direction, so that the position checks cover more than one
    // axis.
    light.rotation = Quat::FromAxisAngle({1.0f, 0.0f, 0.0f}, 0.5f);
    light.UpdateView();
    const kxCamera caster = light.CasterCamera({1.0f, 2.0f, 3.0f});
    EXPECT_TRUE(caster.IsOrtho());
    EXPECT_FLOAT_EQ(caster.OrthoWidth, 50.0f);
    EXPECT_FLOAT_EQ(caster.OrthoHeight, 50.0f);
    EXPECT_FLOAT_EQ(caster.Near, 0.0f);
    EXPECT_FLOAT_EQ(caster.Far, 200.0f);
    const Vec3 d = light.constants.direction;
    // The camera stands at centre + 50 * direction. With the centre at (1, 2, 3) and a direction
    // of (0, 0, 1), for example, that would be (1, 2, 53).
    EXPECT_NEAR(caster.Position.x, 1.0f + 50.0f * d.x, 1e-4f);
    EXPECT_NEAR(caster.Position.y, 2.0f + 50.0f * d.y, 1e-4f);
    EXPECT_NEAR(caster.Position.z, 3.0f + 50.0f * d.z, 1e-4f);
    EXPECT_EQ(caster.Rotation.x, light.rotation.x);

    kxFastLight& spot = Light(kxFastLight::TYPE_SPOT, 0);
    // A spot light already has a position, so its caster camera stays there and the given centre
    // does not move it.
    EXPECT_EQ(spot.CasterCamera({1.0f, 2.0f, 3.0f}).Position.x, spot.camera.Position.x);
}

// The inverse view-projection as the light pass uploads it.
Matrix44 UploadedInverse(const kxCamera& view) {
    d3dx::D3DXMATRIX in(Matrix44Multiply(view.View, view.Projection).m);
    d3dx::D3DXMATRIX out;
    d3dx::D3DXMatrixInverse(&out, nullptr, &in);
    Matrix44 m;
    std::memcpy(m.m, &out, sizeof m.m);
    // The upload holds the matrix transposed; code that wants to transform points with it has to
    // transpose it back, as the rectangle test does.
    return Matrix44Transpose(m);
}

// A point of normalised device coordinates carried to the world by the inverse view-projection.
Vec3 Unproject(const Matrix44& toWorld, float x, float y, float z) {
    const Vec3 p = Matrix44TransformCoord(toWorld, {x, y, z});
    // The inverse of a perspective projection leaves a w other than 1. It is worked out here from
    // the fourth column, and dividing by it gives the world point.
    const float w = x * toWorld.At(0, 3) + y * toWorld.At(1, 3) + z * toWorld.At(2, 3) + toWorld.At(3, 3);
    return Vec3Scale(p, 1.0f / w);
}

// The caster's screen rectangle against every pixel whose rebuilt position, somewhere along its ray,
// lies in the caster camera's box (its map's footprint, from the near plane on): each such pixel is
// inside, and the rectangle is no more than the margin the shader's offsets need larger (a few pixels
// for the sampling).
TEST(CasterShadowRectTest, TheRectangleHoldsEveryPixelTheMapCanDarken) {
    constexpr int W = 64;
    constexpr int H = 48;
    kxCamera view;
    view.SetDefaults();
    view.SetViewport(0, 0, W, H);
    view.Position = {0.0f, 150.0f, 300.0f};
    view.Rotation = Quat::FromAxisAngle({1, 0, 0}, 0.45f);
    view.Update();
    const Matrix44 inverse = UploadedInverse(view);
    // Undoes the transpose of the upload for Unproject, while CasterShadowRect gets the matrix in
    // its uploaded form.
    const Matrix44 toWorld = Matrix44Transpose(inverse);
    struct Case {
        const char* name;
        Vec3 centre;
        float sunAngle;
        bool some;
        // The rectangle is less than half the frame.
        bool small;
    };
    const Case cases[] = {
        {"sun overhead, in the middle", {0.0f, 0.0f, 0.0f}, 1.5f, true, true},
        {"sun overhead, at the side", {-60.0f, 0.0f, 10.0f}, 1.5f, true, true},
        {"sun behind the camera", {0.0f, 0.0f, 0.0f}, 1.0f, true, false},
        {"far out of view", {20000.0f, 0.0f, 0.0f}, 1.0f, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kxFastLight light;
        light.SetType(kxFastLight::TYPE_DIRECTIONAL);
        light.rotation = Quat::FromAxisAngle({1, 0, 0}, c.sunAngle);
        light.UpdateView();
        const kxCamera caster = light.CasterCamera(c.centre);
        // The pixels the map's footprint reaches, and those it reaches widened by 12 units (more than
        // the shader's offsets at 8192 units).
        IntRect exact = {W, H, 0, 0};
        IntRect wide = {W, H, 0, 0};
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                // Pixel centres in device coordinates: x = 0 gives 0.5 / 64 * 2 - 1, about -0.984.
                // The y axis is turned over, as rows count downwards: y = 0 gives about 0.979.
                const float nx = (static_cast<float>(x) + 0.5f) / W * 2.0f - 1.0f;
                const float ny = 1.0f - (static_cast<float>(y) + 0.5f) / H * 2.0f;
                const Vec3 nearPoint = Unproject(toWorld, nx, ny, 0.0f);
                const Vec3 farPoint = Unproject(toWorld, nx, ny, 1.0f);
                for (int step = 0; step <= 600; ++step) {
                    const float t = static_cast<float>(step) / 600.0f;
                    // Squaring t crowds the samples towards the near plane: step 60 of 600 lies at
                    // 0.01 of the ray and step 300 at 0.25. Even steps would be coarse near the
                    // camera, where a thin part of the box could slip between two samples.
                    const Vec3 p = Vec3Add(nearPoint, Vec3Scale(Vec3Sub(farPoint, nearPoint), t * t));
                    const Vec3 local = Matrix44TransformCoord(caster.View, p);
                    for (auto [margin, box] : {std::pair{0.0f, &exact}, std::pair{12.0f, &wide}}) {
                        // 25 is half the caster camera's width and height of 50. Depth is bounded
                        // on the near side alone, so points beyond the far plane count as well.
                        if (std::fabs(local.x) <= 25.0f + margin && std::fabs(local.y) <= 25.0f + margin &&
                            local.z >= -margin) {
                            box->left = std::min(box->left, x);
                            box->top = std::min(box->top, y);
                            // Right and bottom are exclusive: a hit at x = 5 alone gives left 5
                            // and right 6.
                            box->right = std::max(box->right, x + 1);
                            box->bottom = std::max(box->bottom, y + 1);
                        }
                    }
                }
            }
        }
        IntRect rect;
        const bool some = CasterShadowRect(inverse, caster, W, H, rect);
        EXPECT_EQ(some, c.some);
        // Makes sure the case itself is what it claims, by the search and not by the function
        // under test.
        EXPECT_EQ(exact.left < exact.right, c.some);
        if (!some || exact.left >= exact.right) {
            continue;
        }
        // Too small a rectangle would cut off part of the shadow, so it has to hold the exact box
        // on all four sides.
        EXPECT_LE(rect.left, exact.left);
        EXPECT_LE(rect.top, exact.top);
        EXPECT_GE(rect.right, exact.right);
        EXPECT_GE(rect.bottom, exact.bottom);
        // The upper limit: the widened box and three pixels more on each side. Without it a
        // function that returned the whole frame would pass.
        EXPECT_GE(rect.left, wide.left - 3);
        EXPECT_GE(rect.top, wide.top - 3);
        EXPECT_LE(rect.right, wide.right + 3);
        EXPECT_LE(rect.bottom, wide.bottom + 3);
        if (c.small) {
            // Fewer than 64 * 48 / 2 = 1536 pixels.
            EXPECT_LT((rect.right - rect.left) * (rect.bottom - rect.top), W * H / 2);
        }
    }
    // A perspective caster camera (a spot light's) covers the whole texture.
    kxFastLight spot;
    spot.SetType(kxFastLight::TYPE_SPOT);
    spot.UpdateView();
    IntRect rect;
    // The centre is left at zero, as it has no say in a spot light's camera.
    EXPECT_TRUE(CasterShadowRect(inverse, spot.CasterCamera({}), W, H, rect));
    EXPECT_EQ(rect.right - rect.left, W);
    EXPECT_EQ(rect.bottom - rect.top, H);
}

} // namespace
