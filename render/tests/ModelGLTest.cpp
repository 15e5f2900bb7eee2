// A box model drawn through a camera by the device on OpenGL (llvmpipe when headless), read back as
// pixels. The frame is also saved as test-output/BoxModel.TGA in the build folder for a person to see.
// Then the unit models, seen from outside and from inside.

#include "core/Engine.h"
#include "core/console/EngineCommands.h"
#include "core/tests/FolderFixture.h"
#include "render/Camera.h"
#include "render/Model.h"
#include "render/UnitModels.h"
#include "render/d3d9/D3D9Video.h"
#include "render/tests/DemoContent.h"
#include "render/tests/DeviceTestSupport.h"
#include "render/tests/KxmTestFile.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <utility>

namespace {

// The viewport, the device and the grabbed frame share this size, so a pixel sits at y * 160 + x
// and the middle one at (80, 60).
constexpr int WIDTH = 160;
constexpr int HEIGHT = 120;

// Positions are row vectors: World is applied first, then ViewProj. Swapping the factors or their
// order would need the matrices to be set the other way round as well.
const char* const BOX_VS = R"(
float4x4 World;
float4x4 ViewProj;
struct Output {
    float4 position : POSITION;
    float4 colour : COLOR0;
};
Output main(float3 position : POSITION, float4 colour : COLOR0) {
    Output o;
    o.position = mul(mul(float4(position, 1), World), ViewProj);
    o.colour = colour;
    return o;
}
)";
const char* const BOX_PS = R"(
float4 main(float4 colour : COLOR0) : COLOR0 { return colour; }
)";
// The pass has no Index, and the test draws it as pass 0.
const char* const BOX_KXS = R"(<Root><Style Name="Default"><Technique><Pass>
  <Fragment VShader="Box.VSH" PShader="Box.PSH"/>
</Pass></Technique></Style></Root>)";

class ModelGLTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        folder.Write("Box.VSH", BOX_VS);
        folder.Write("Box.PSH", BOX_PS);
        folder.Write("Box.KXS", BOX_KXS);
        video = MakeGLDevice({WIDTH, HEIGHT});
        ASSERT_NE(video->device, nullptr);
        engineVideo = std::make_unique<EngineVideoScope>(video.get());
    }
    // The scope that was given the device goes before the device itself.
    void TearDown() override {
        engineVideo.reset();
        video.reset();
        FolderFixture::TearDown();
    }

    std::unique_ptr<D3D9Video> video;
    std::unique_ptr<EngineVideoScope> engineVideo;
};

TEST_F(ModelGLTest, BoxModelDrawnThroughACamera) {
    // Every corner its own colour: x, y and z pick red, green and blue.
    kxm::File file = kxm::BoxFile("Box.KXS");
    // Eight vertices of three floats and one packed colour, 16 bytes each. They replace the vertex
    // bytes of the box file, while its indices stay as they were.
    kxm::Bytes vertices;
    Vec3 corners[8];
    BoxCorners({{0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}}, corners);
    for (const Vec3& c : corners) {
        vertices.Floats({c.x, c.y, c.z});
        // The low side of each axis gets 0x40 and not 0, so no corner is black and a covered pixel
        // can be told from the cleared background. The corner (1, -1, 1) becomes 0xFFFF40FF.
        vertices.U32(0xFF000000u | (c.x > 0 ? 0xFF0000u : 0x400000u) | (c.y > 0 ? 0xFF00u : 0x4000u) |
                     (c.z > 0 ? 0xFFu : 0x40u));
    }
    file.sets[0].streams[0].vertexBytes = vertices.text;
    folder.Write("Box.KXM", file.Write());
    Model model(u"Box.KXM");
    ASSERT_EQ(model.nodes.count, 1u);

    kxCamera camera;
    camera.SetViewport(0, 0, WIDTH, HEIGHT);
    camera.Position = {0.0f, 0.0f, 4.0f};
    camera.Update();
    ShaderVarSet scope;
    // Shader matrices are stored by columns unless told otherwise, so the row-vector matrix of the
    // camera is transposed before it is set.
    const Matrix44 viewProjection = Matrix44Transpose(camera.ViewProjection);
    scope.SetMatrix(scope.AddVariable(u"ViewProj", 3, false, true), &viewProjection);
    // The model itself holds no ViewProj; its shader finds the value through the parent set.
    model.SetParent(&scope);

    // Turned so that three faces show.
    Matrix44 world = MATRIX44_IDENTITY;
    Matrix::PostRotateAxis(world, {0.0f, 1.0f, 0.0f}, 0.6f);
    Matrix::PostRotateAxis(world, {1.0f, 0.0f, 0.0f}, 0.4f);
    video->BeginScene();
    video->Clear(0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0);
    model.Draw(world, 0, 0);
    video->EndScene();
    video->Present();
    const std::vector<std::uint32_t> pixels = GrabFrame(*video, WIDTH, HEIGHT);

    const std::filesystem::path output = std::filesystem::path(KX_TEST_OUTPUT_DIR) / "BoxModel.TGA";
    std::filesystem::create_directories(output.parent_path());
    EXPECT_TRUE(WriteScreenshotFile(WidenString(output.string().c_str()), pixels, WIDTH, HEIGHT, true));
    // An uncompressed TGA is an 18-byte header and three bytes a pixel: 18 + 160 * 120 * 3 =
    // 57618.
    EXPECT_EQ(std::filesystem::file_size(output), 18u + WIDTH * HEIGHT * 3u);

    // The box covers the middle; outside its projected bounds nothing is drawn.
    const Box placed = TransformBox({model.centre, model.halfExtents}, world);
    const FloatRect rect = camera.ProjectBox(placed);
    // The box must end inside the frame on the left and right, or the loop below would have no
    // empty columns to check there.
    ASSERT_GT(rect.left, 2.0f);
    ASSERT_LT(rect.right, WIDTH - 2.0f);
    int covered = 0;
    for (int y = 0; y < HEIGHT; ++y) {
        for (int x = 0; x < WIDTH; ++x) {
            const std::uint32_t pixel = pixels[static_cast<std::size_t>(y) * WIDTH + x];
            // Pixels are judged at their centres, with one pixel of slack around the rectangle for
            // rounding. With a left edge of 50, columns up to 48 count as outside, as 48.5 < 49.
            const bool outside = x + 0.5f < rect.left - 1.0f || x + 0.5f > rect.right + 1.0f ||
                                 y + 0.5f < rect.top - 1.0f || y + 0.5f > rect.bottom + 1.0f;
            if (outside) {
                EXPECT_EQ(pixel, 0u) << x << ", " << y;
            }
            covered += pixel != 0 ? 1 : 0;
        }
    }
    EXPECT_NE(pixels[static_cast<std::size_t>(HEIGHT / 2) * WIDTH + WIDTH / 2], 0u);
    // More than a tenth of the frame, 1920 of 19200 pixels, so that a sliver or a stray line does
    // not pass as a box.
    EXPECT_GT(covered, WIDTH * HEIGHT / 10);
}

// The default culling keeps the faces a unit model turns toward the view: seen from outside, the box and
// the sphere cover the middle; seen from inside, every face is turned away and nothing is drawn.
TEST_F(ModelGLTest, UnitModelsShowTheirOutsideAndCullTheirInside) {
    DemoContent content;
    // The unit models are loaded from files, so these have to be written first.
    ASSERT_TRUE(WriteUnitModels());
    LoadUnitModels();
    ASSERT_NE(UnitBoxModel, nullptr);
    ASSERT_NE(UnitSphereModel, nullptr);
    Matrix44 world = MATRIX44_IDENTITY;
    Matrix44Scale(world, {10.0f, 10.0f, 10.0f});
    const std::pair<Model*, const char*> models[] = {{UnitBoxModel, "box"}, {UnitSphereModel, "sphere"}};
    for (const auto& [model, name] : models) {
        // At 40 the camera stands outside the enlarged models; at 0 it stands at their centre,
        // where the faces show their backs.
        for (const float distance : {40.0f, 0.0f}) {
            kxCamera camera;
            camera.SetDefaults();
            camera.SetViewport(0, 0, WIDTH, HEIGHT);
            camera.Position = {0.0f, 0.0f, distance};
            camera.Update();
            ShaderVarSet scope;
            const Matrix44 viewProjection = Matrix44Transpose(camera.ViewProjection);
            scope.SetMatrix(scope.AddVariable(u"ViewProj", 3, false, true), &viewProjection);
            static constexpr float WHITE[4] = {1.0f, 1.0f, 1.0f, 1.0f};
            // White makes whatever is drawn differ from the black background, which the counts
            // below rely on.
            scope.SetData(scope.AddVariable(u"DebugColor", 1, false, true), WHITE, sizeof WHITE);
            model->SetParent(&scope);
            video->BeginScene();
            video->Clear(0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0);
            model->Draw(world, 0, 0);
            video->EndScene();
            video->Present();
            const std::vector<std::uint32_t> pixels = GrabFrame(*video, WIDTH, HEIGHT);
            // The variable set dies at the end of this round while the model lives on, so the
            // model has to let go of it first.
            model->SetParent(nullptr);
            // The top byte is masked off, so alpha alone does not count as something drawn.
            const auto drawn = std::count_if(pixels.begin(), pixels.end(),
                                             [](std::uint32_t pixel) { return (pixel & 0xFFFFFFu) != 0; });
            const std::uint32_t middle = pixels[static_cast<std::size_t>(HEIGHT / 2) * WIDTH + WIDTH / 2];
            if (distance > 0.0f) {
                EXPECT_NE(middle & 0xFFFFFFu, 0u) << name;
            } else {
                EXPECT_EQ(drawn, 0) << name;
            }
        }
    }
    // Freed here because TearDown destroys the device the models were loaded on.
    FreeUnitModels();
}

} // namespace
