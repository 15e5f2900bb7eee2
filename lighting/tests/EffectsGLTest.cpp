// The effects with the demo shaders and textures on the Direct3D 9 device over OpenGL (llvmpipe when
// headless): a smoke particle and an explosion frame land where the camera sees them.

#include "core/Engine.h"
#include "core/ResourceFactory.h"
#include "core/tests/FolderFixture.h"
#include "lighting/effects/Explosion.h"
#include "lighting/effects/FastParticleRenderer.h"
#include "lighting/effects/ParticleRenderer.h"
#include "lighting/effects/ParticleVertex.h"
#include "render/Camera.h"
#include "render/RenderPassContext.h"
#include "render/TextureDecoders.h"
#include "render/d3d9/D3D9Video.h"
#include "render/tests/DemoContent.h"
#include "render/tests/DeviceTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Renders one pass 20 frame of a particle effect on a real device and checks pixels at points
// worked out with the camera. The fixture makes the device the engine's current one, publishes the
// camera's matrices and a timer in a scope that the particle renderers take as parent, and clears
// the shared explosion kinds before and after. Each test sets its effect up with known values,
// passes a drawing callback to Frame, and compares the lit place with places that must stay black.
constexpr int EFFECTS_GL_TEST_WIDTH = 32;
constexpr int EFFECTS_GL_TEST_HEIGHT = 24;

class EffectsGLTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        video = MakeGLDevice({EFFECTS_GL_TEST_WIDTH, EFFECTS_GL_TEST_HEIGHT});
        // When this fails the test body is skipped, but TearDown still runs.
        ASSERT_NE(video->device, nullptr);
        savedVideo = Engine.video;
        Engine.video = video.get();
        TextureFactory().decoders = {&kxtDecoder};
        camera.SetDefaults();
        camera.SetViewport(0, 0, EFFECTS_GL_TEST_WIDTH, EFFECTS_GL_TEST_HEIGHT);
        camera.Update();
        view = Matrix44Transpose(camera.View);
        projection = Matrix44Transpose(camera.Projection);
        // Multiplied as view then projection and transposed last; transposing the two factors
        // first would need the opposite order.
        viewProjection = Matrix44Transpose(Matrix44Multiply(camera.View, camera.Projection));
        scope.SetMatrix(scope.AddVariable(u"View", 3, false, true), &view);
        scope.SetMatrix(scope.AddVariable(u"Proj", 3, false, true), &projection);
        scope.SetMatrix(scope.AddVariable(u"ViewProj", 3, false, true), &viewProjection);
        timerId = scope.AddVariable(u"Timer", SHADER_VAR_INLINE, false, false);
        scope.SetFloat(timerId, 0.0f);
        ExplosionKinds().clear();
    }
    // Whatever was made on the device goes before the device: the kinds outlive a single test and
    // their animations point at its textures, and the renderers hold its buffers. The engine's
    // pointer is put back before video is destroyed, so it does not dangle.
    void TearDown() override {
        ExplosionKinds().clear();
        particles.reset();
        renderer.reset();
        TextureFactory().decoders = savedDecoders;
        Engine.video = savedVideo;
        video.reset();
        FolderFixture::TearDown();
    }
    // One frame of pass 20 from every drawer, as 0xRRGGBB rows.
    template <class Draw>
    std::vector<std::uint32_t> Frame(Draw draw) {
        video->BeginScene();
        video->Clear(CLEAR_COLOUR | CLEAR_DEPTH, {0, 0, 0, 1}, 1.0f, 0);
        draw(RenderPassContext::ForPass(&camera, 20));
        video->EndScene();
        video->Present();
        return GrabFrame(*video, EFFECTS_GL_TEST_WIDTH, EFFECTS_GL_TEST_HEIGHT);
    }
    static std::uint32_t At(const std::vector<std::uint32_t>& pixels, int x, int y) {
        return pixels[static_cast<std::size_t>(y * EFFECTS_GL_TEST_WIDTH + x)];
    }
    static int Red(std::uint32_t pixel) { return static_cast<int>((pixel >> 16) & 0xFF); }

    DemoContent content;
    std::unique_ptr<D3D9Video> video;
    EngineVideo* savedVideo = nullptr;
    std::vector<ResourceDecoder*> savedDecoders = TextureFactory().decoders;
    KxtTextureDecoder kxtDecoder;
    ShaderVarSet scope;
    std::uint32_t timerId = 0;
    Matrix44 view;
    Matrix44 projection;
    Matrix44 viewProjection;
    kxCamera camera;
    std::unique_ptr<kxFastParticleRenderer> particles;
    std::unique_ptr<kxParticleRenderer> renderer;
};

TEST_F(EffectsGLTest, ASmokeParticleLandsWhereItDrifted) {
    particles = std::make_unique<kxFastParticleRenderer>(16);
    particles->SetParent(&scope);
    particles->SetTexture(u"Smoke.KXT");
    FastParticle smoke = FastParticle::MakeSmoke();
    // Angle, spin and lifetime are set by hand so the picture does not depend on the values
    // MakeSmoke chose.
    smoke.angle = 0.0f;
    smoke.spin = 0.0f;
    smoke.lifetime = 10.0f;
    smoke.position = {-20.0f, 0.0f, -50.0f};
    smoke.velocity = {20.0f, 0.0f, 0.0f}; // at the centre after one second
    smoke.halfSize[0] = smoke.halfSize[1] = 12.0f;
    particles->AddParticle(smoke);
    // The renderer and the Timer variable are both moved on by the same second, so they agree on
    // the particle's age: x = -20 + 20 * 1 = 0.
    particles->Update(1.0f);
    scope.SetFloat(timerId, 1.0f);
    const auto pixels = Frame([&](const RenderPassContext& pass) { particles->Render(pass); });
    EXPECT_GT(Red(At(pixels, EFFECTS_GL_TEST_WIDTH / 2, EFFECTS_GL_TEST_HEIGHT / 2)), 60)
        << "grey smoke at the centre";
    EXPECT_EQ(At(pixels, 1, 1), 0u);
    EXPECT_EQ(At(pixels, EFFECTS_GL_TEST_WIDTH - 2, EFFECTS_GL_TEST_HEIGHT / 2), 0u);
    // With a half size of 12 the drifted smoke reaches left to about x = -12, so a pixel at x =
    // -20 is black only if the particle really moved.
    const Vec2 start = camera.ProjectPoint({-20.0f, 0.0f, -50.0f});
    EXPECT_EQ(At(pixels, static_cast<int>(start.x), static_cast<int>(start.y)), 0u)
        << "it left its start point";
}

TEST_F(EffectsGLTest, AnExplosionFrameShowsAtItsPoint) {
    renderer = std::make_unique<kxParticleRenderer>();
    renderer->SetParent(&scope);
    CurrentParticleRenderer = renderer.get();
    kxExplosionMaker::LoadResources();
    ExplosionKind* kind = kxExplosionMaker::FindKind(0);
    ASSERT_NE(kind, nullptr);
    ExplosionAnimation* source = nullptr;
    // The kind may list several folders in no fixed order, so the wanted animation is picked by
    // its eight frames.
    for (const auto& animation : kind->animations) {
        if (animation->frames.size() == 8) {
            source = animation.get();
        }
    }
    ASSERT_NE(source, nullptr) << "Textures\\FX\\Explosion1";
    kxExplosionMaker maker;
    auto* set = static_cast<ExplosionSet*>(maker.AcquireSet(2));
    // The set owns and advances its own clone; the source stays in the kind table at its starting
    // time.
    set->SetAnimation(std::unique_ptr<ExplosionAnimation>(source->Clone()));
    set->Start(10.0f);
    set->position = {10.0f, 5.0f, -50.0f};
    // A step of zero keeps the animation at its first frame, the one whose brightness is checked
    // below.
    maker.Update(0.0f);
    const auto pixels = Frame([&](const RenderPassContext& pass) { maker.Render(pass); });
    // The middle of the frame texture: the mean of the quad's four corners as written.
    const void* bits = renderer->vertices.buffer->Lock({renderer->vertices.cursor - 4, 4}, 0);
    ASSERT_NE(bits, nullptr);
    Vec3 middle;
    for (int i = 0; i < 4; ++i) {
        const Vec3& corner = static_cast<const FloatParticleVertex*>(bits)[i].position;
        middle = Vec3Add(middle, Vec3Scale(corner, 0.25f));
    }
    renderer->vertices.buffer->Unlock();
    const Vec2 pixel = camera.ProjectPoint(middle);
    const int x = static_cast<int>(pixel.x);
    const int y = static_cast<int>(pixel.y);
    // Keeps the pixel inside the frame before it is used as an index, and away from the corner
    // tested last.
    ASSERT_TRUE(x > 2 && x < EFFECTS_GL_TEST_WIDTH - 2 && y > 2 && y < EFFECTS_GL_TEST_HEIGHT - 2)
        << x << ", " << y;
    EXPECT_GT(Red(At(pixels, x, y)), 150) << "the first frame's bright middle";
    // Takes the corner diagonally across from the explosion: with x below 16 and y below 12 that
    // is column 31, row 23.
    EXPECT_EQ(At(pixels, x < EFFECTS_GL_TEST_WIDTH / 2 ? EFFECTS_GL_TEST_WIDTH - 1 : 0,
                 y < EFFECTS_GL_TEST_HEIGHT / 2 ? EFFECTS_GL_TEST_HEIGHT - 1 : 0),
              0u);
    CurrentParticleRenderer = nullptr;
}

} // namespace
