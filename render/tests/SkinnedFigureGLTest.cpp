// The demo figure of the build's data folder drawn by its skinned shader on OpenGL (llvmpipe when
// headless): the bind pose covers the figure's place in the colours of its materials, and a bone matrix
// that raises the right arm moves the arm's pixels. The frames are also saved as
// test-output/SkinnedFigure*.TGA in the build folder for a person to see.

#include "core/Engine.h"
#include "core/console/EngineCommands.h"
#include "core/tests/LogCapture.h"
#include "platform/win32/CodePage.h"
#include "render/Camera.h"
#include "render/Model.h"
#include "render/Skeleton.h"
#include "render/d3d9/D3D9Video.h"
#include "render/shaders/ShaderInstance.h"
#include "render/tests/DemoContent.h"
#include "render/tests/DeviceTestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string_view>

namespace {

constexpr int WIDTH = 160;
constexpr int HEIGHT = 120;

constexpr float WALKER_ORIGIN_HEIGHT = 10.0f;

class SkinnedFigureGLTest : public testing::Test {
protected:
    void SetUp() override {
        video = MakeGLDevice({WIDTH, HEIGHT});
        ASSERT_NE(video->device, nullptr);
        engineVideo = std::make_unique<EngineVideoScope>(video.get());
        camera.SetViewport(0, 0, WIDTH, HEIGHT);
        camera.Position = {0.0f, 5.0f, 10.0f};
        camera.Update();
        viewProjection = Matrix44Transpose(camera.ViewProjection);
        scope.SetMatrix(scope.AddVariable(u"ViewProj", 3, false, true), &viewProjection);
        scope.SetData(scope.AddVariable(u"CamPos", SHADER_VAR_BLOCK, false, true), &camera.Position, 12);
    }
    void TearDown() override {
        engineVideo.reset();
        video.reset();
    }

    std::vector<std::uint32_t> Draw(Skeleton& skeleton, const char* file, std::uint32_t pass = 1,
                                    std::uint32_t technique = 0) {
        video->BeginScene();
        video->Clear(0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0);
        // The Walker's origin stands 10 units above its soles, as a pedestrian's does: lifted by as
        // much, the figure stands on y = 0.
        Matrix44 standing = MATRIX44_IDENTITY;
        standing.At(3, 1) = WALKER_ORIGIN_HEIGHT;
        EXPECT_NE(skeleton.DrawSkinnedMesh(standing, pass, technique) & (1u << pass), 0u);
        video->EndScene();
        video->Present();
        std::vector<std::uint32_t> pixels = GrabFrame(*video, WIDTH, HEIGHT);
        const std::filesystem::path output = std::filesystem::path(KX_TEST_OUTPUT_DIR) / file;
        std::filesystem::create_directories(output.parent_path());
        WriteScreenshotFile(WidenString(output.string().c_str()), pixels, WIDTH, HEIGHT, true);
        return pixels;
    }

    std::uint32_t PixelAt(const std::vector<std::uint32_t>& pixels, const Vec3& point) const {
        const Vec2 p = camera.ProjectPoint(point);
        const int x = static_cast<int>(p.x);
        const int y = static_cast<int>(p.y);
        EXPECT_TRUE(x >= 0 && x < WIDTH && y >= 0 && y < HEIGHT) << x << ", " << y;
        if (x < 0 || x >= WIDTH || y < 0 || y >= HEIGHT) {
            return 0;
        }
        return pixels[static_cast<std::size_t>(y) * WIDTH + x];
    }

    DemoContent content;
    std::unique_ptr<D3D9Video> video;
    std::unique_ptr<EngineVideoScope> engineVideo;
    kxCamera camera;
    Matrix44 viewProjection = MATRIX44_IDENTITY;
    ShaderVarSet scope;
};

TEST_F(SkinnedFigureGLTest, TheBindPoseDrawsAndABentArmMovesItsPixels) {
    LogCapture log(2); // missing constants and worse
    Model model(u"Pedestrians\\Walker\\Body.KXM");
    model.SetParent(&scope);
    Skeleton skeleton(u"Pedestrians\\Walker\\Body.KXSK", &model);
    ASSERT_EQ(skeleton.BoneMatrices.count, 16u);

    const std::vector<std::uint32_t> bind = Draw(skeleton, "SkinnedFigure.TGA");
    for (const WString& line : log.lines) {
        ADD_FAILURE() << win32::ToUtf8(line);
    }
    int covered = 0;
    for (std::uint32_t pixel : bind) {
        covered += pixel != 0 ? 1 : 0;
    }
    EXPECT_GT(covered, WIDTH * HEIGHT / 20);
    // The shirt is blue, the head skin-coloured; the hanging hand covers its place, the place the
    // raised hand will take is empty.
    const std::uint32_t chest = PixelAt(bind, {0.0f, 6.8f, 0.6f});
    EXPECT_GT(chest & 0xFF, (chest >> 16) & 0xFF) << std::hex << chest;
    const std::uint32_t face = PixelAt(bind, {0.0f, 8.8f, 0.65f});
    EXPECT_GT((face >> 16) & 0xFF, face & 0xFF) << std::hex << face;
    const Vec3 hanging{1.5f, 4.05f, 0.3f};
    const Vec3 raised{5.1f, 7.45f, 0.3f};
    EXPECT_NE(PixelAt(bind, hanging), 0u);
    EXPECT_EQ(PixelAt(bind, raised), 0u);

    // The right arm turned out about its shoulder to near the horizontal.
    // The bones turn in the model's own space, below the lifted figure.
    const Vec3 shoulder{1.5f, 7.7f - WALKER_ORIGIN_HEIGHT, 0.0f};
    Matrix44 turn = QuatToMatrix44(Quat::FromAxisAngle({0.0f, 0.0f, 1.0f}, 1.5f));
    const Vec3 moved = Vec3Sub(shoulder, Matrix44TransformNormal(turn, shoulder));
    turn.At(3, 0) = moved.x;
    turn.At(3, 1) = moved.y;
    turn.At(3, 2) = moved.z;
    for (const char16_t* name : {u"UpperArmR", u"ForeArmR", u"HandR"}) {
        const Bone* bone = skeleton.FindBone(name);
        ASSERT_NE(bone, nullptr);
        skeleton.BoneMatrices.data[bone->Index] = turn;
    }
    const std::vector<std::uint32_t> bent = Draw(skeleton, "SkinnedFigureBentArm.TGA");
    EXPECT_EQ(PixelAt(bent, hanging), 0u);
    EXPECT_NE(PixelAt(bent, raised), 0u);
    EXPECT_EQ(PixelAt(bent, {0.0f, 6.8f, 0.6f}), chest); // the rest stays
    int changed = 0;
    for (std::size_t i = 0; i < bind.size(); ++i) {
        changed += bind[i] != bent[i] ? 1 : 0;
    }
    EXPECT_GT(changed, 40);
}

// The frame renderer's geometry-buffer and shadow styles compile and draw the figure in pass 0 (the
// material target's style writes zeros); the colour target's style shows it in its material colours.
TEST_F(SkinnedFigureGLTest, TheRenderersStylesDrawInPassZero) {
    LogCapture log(2);
    Model model(u"Pedestrians\\Walker\\Body.KXM");
    model.SetParent(&scope);
    Matrix44 view = Matrix44Transpose(camera.View);
    scope.SetMatrix(scope.AddVariable(u"View", 3, false, true), &view);
    const float zNear = 1.0f;
    const float invZRange = 1.0f / 100.0f;
    scope.SetData(scope.AddVariable(u"ZNear", SHADER_VAR_BLOCK, false, true), &zNear, 4);
    scope.SetData(scope.AddVariable(u"InvZRange", SHADER_VAR_BLOCK, false, true), &invZRange, 4);
    Skeleton skeleton(u"Pedestrians\\Walker\\Body.KXSK", &model);
    for (const char16_t* style : {u"GenLighting3MRT_HQ", u"GenLighting0", u"GenLighting1_HQ", u"GenLighting2",
                                  u"GenShadow", u"GenShadow_Diff", u"RenderPos"}) {
        SCOPED_TRACE(win32::ToUtf8(style));
        const std::vector<std::uint32_t> pixels =
            Draw(skeleton, "SkinnedFigureStyle.TGA", 0, CrcOfWideString(style));
        int covered = 0;
        for (std::uint32_t pixel : pixels) {
            covered += pixel != 0 ? 1 : 0;
        }
        if (std::u16string_view(style) != u"GenLighting2") {
            EXPECT_GT(covered, WIDTH * HEIGHT / 20);
        }
        if (std::u16string_view(style) == u"GenLighting0") {
            const std::uint32_t chest = PixelAt(pixels, {0.0f, 6.8f, 0.6f});
            EXPECT_GT(chest & 0xFF, (chest >> 16) & 0xFF) << std::hex << chest;
        }
    }
    for (const WString& line : log.lines) {
        ADD_FAILURE() << win32::ToUtf8(line);
    }
}

} // namespace
