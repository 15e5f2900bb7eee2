// Shader definitions with HLSL shaders, compiled through D3DX and drawn by the device on OpenGL
// (llvmpipe when headless), read back as pixels: a definition's quad, the user draws through the line
// shader, and 32-bit indices past 65536 vertices.

#include "core/tests/FolderFixture.h"
#include "render/VertexBuffer.h"
#include "render/d3d9/D3D9Video.h"
#include "render/shaders/ShaderInstance.h"
#include "render/tests/DeviceTestSupport.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

using namespace d3d9;

// Width and height differ, so a mix-up of the two axes changes the picture; both also size the
// viewport, the ScreenToClip scale and the frame that is read back.
constexpr int SHADER_GL_TEST_WIDTH = 32;
constexpr int SHADER_GL_TEST_HEIGHT = 24;

// Pixel positions through ScreenToClip, the vertex colour times Tint.
const char* const SCREEN_VS = R"(
float4 ScreenToClip;
struct Output {
    float4 position : POSITION;
    float4 colour : COLOR0;
};
Output main(float3 position : POSITION, float4 colour : COLOR0) {
    Output o;
    o.position = float4(position.xy * ScreenToClip.xy + ScreenToClip.zw, 0.5, 1);
    o.colour = colour;
    return o;
}
)";
const char* const TINT_PS = R"(
float4 Tint;
float4 main(float4 colour : COLOR0) : COLOR0 { return colour * Tint; }
)";
const char* const SCREEN_KXS = R"(<Root><Style Name="Default"><Technique><Pass>
  <Fragment VShader="Screen.VSH" PShader="Tint.PSH" Culling="None" ZTest="Always" ZWrite="0"/>
</Pass></Technique></Style></Root>)";

// The layout has to match the vertex format built in SetUp: three floats at offset 0 and the
// colour at offset 12. The 16 bytes asserted below are also the stride that the tests pass to
// CreateVertexBuffer.
struct Vertex {
    float x, y, z;
    std::uint32_t colour;
};
static_assert(sizeof(Vertex) == 16);

class ShaderGLTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        // The files have to be in the folder before the device is made, because the line shader is
        // expected to have its definition as soon as MakeGLDevice returns.
        folder.Write("Screen.VSH", SCREEN_VS);
        folder.Write("Tint.PSH", TINT_PS);
        folder.Write("kxLine.KXS", SCREEN_KXS);
        folder.Write("Quad.KXS", SCREEN_KXS);
        video = MakeGLDevice({SHADER_GL_TEST_WIDTH, SHADER_GL_TEST_HEIGHT});
        ASSERT_NE(video->device, nullptr);
        ASSERT_NE(video->lineShader, nullptr);
        ASSERT_NE(video->lineShader->definition, nullptr);

        // Scale in the first two values, offset in the last two: clip x = x * 2 / 32 - 1 and clip
        // y = 1 - y * 2 / 24. The y scale is negative because screen y grows downwards and clip y
        // upwards; x = 16 gives 0 and y = 24 gives -1.
        const float screenToClip[4] = {2.0f / SHADER_GL_TEST_WIDTH, -2.0f / SHADER_GL_TEST_HEIGHT, -1.0f,
                                       1.0f};
        std::copy(screenToClip, screenToClip + 4, this->screenToClip);
        // The variable is not local, so shaders that have the scope as parent can see it, and it
        // copies its data, so the array may go when SetUp returns.
        scope.SetData(scope.AddVariable(u"ScreenToClip", SHADER_VAR_BLOCK, false, true), screenToClip,
                      sizeof screenToClip);
        // A white tint leaves vertex colours as they are, which holds for each test that does not
        // set its own.
        SetTint(1.0f, 1.0f, 1.0f);
        // This also makes the scope the parent of the line shader, which is how the user draws get
        // ScreenToClip and Tint.
        video->SetViewport(&scope, {0.0f, 0.0f, float(SHADER_GL_TEST_WIDTH), float(SHADER_GL_TEST_HEIGHT)},
                           0.0f, 1.0f);
        format.reset(video->CreateVertexFormat({{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                                {0, 12, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0}}));
    }
    // The format goes while the device that created it still exists. The scope is a member and so
    // outlives the device, whose line shader may point to it.
    void TearDown() override {
        format.reset();
        video.reset();
        FolderFixture::TearDown();
    }

    void SetTint(float r, float g, float b) {
        const float tint[4] = {r, g, b, 1.0f};
        // Adding a name that the set already has gives back the same id and keeps the record, so a
        // repeated call just replaces the four floats.
        const std::uint32_t id = scope.AddVariable(u"Tint", SHADER_VAR_BLOCK, false, true);
        scope.SetData(id, tint, sizeof tint);
    }

    // Clearing to black makes an undrawn pixel read back as 0, which the tests compare against.
    void Begin() {
        video->BeginScene();
        video->Clear(0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0);
    }
    // The presented frame, 0xRRGGBB per pixel.
    std::vector<std::uint32_t> Finish() {
        video->EndScene();
        video->Present();
        return GrabFrame(*video, SHADER_GL_TEST_WIDTH, SHADER_GL_TEST_HEIGHT);
    }
    // Rows follow each other without padding, so (14, 22) is element 22 * 32 + 14 = 718. The
    // caller keeps x below 32 and y below 24.
    static std::uint32_t At(const std::vector<std::uint32_t>& pixels, int x, int y) {
        return pixels[y * SHADER_GL_TEST_WIDTH + x];
    }

    // The corners of the screen rectangle [left, right) x [top, bottom) for a triangle strip or list.
    static void Corners(Vertex* out, float left, float top, float right, float bottom, std::uint32_t colour) {
        // Direct3D 9 puts pixel centres on whole coordinates, so pixel 0 spans -0.5 to 0.5. Moving
        // the edges by half a pixel makes [0, 32) run from -0.5 to 31.5 and cover columns 0 to 31
        // exactly.
        out[0] = {left - 0.5f, top - 0.5f, 0.0f, colour};
        out[1] = {right - 0.5f, top - 0.5f, 0.0f, colour};
        out[2] = {left - 0.5f, bottom - 0.5f, 0.0f, colour};
        out[3] = {right - 0.5f, bottom - 0.5f, 0.0f, colour};
    }

    // Draws the quad of the four vertices from `first` with the shader, its six indices written into
    // `indices` as first + 0, 1, 2, 2, 1, 3, and returns the presented frame.
    std::vector<std::uint32_t> DrawQuad(ShaderInstance* shader, VertexBuffer* vertices, IndexBuffer* indices,
                                        std::uint32_t first) {
        EXPECT_NE(indices->Lock({0, 6}, 0), nullptr);
        // Both triangles share the edge from vertex 1 to vertex 2 and wind the same way. The
        // stored numbers are absolute: with first = 65536 the largest one is 65539.
        const std::uint32_t order[6] = {0, 1, 2, 2, 1, 3};
        for (std::uint32_t i = 0; i < 6; ++i) {
            *indices->GetIndex(i) = first + order[i];
        }
        indices->Unlock();
        Begin();
        video->SetStreamSource(0, vertices);
        video->SetIndexBuffer(indices);
        video->SetVertexFormat(format.get());
        video->SetShader(shader, 0, 0);
        // The second range names the vertices that the indices touch and is not added to them;
        // adding it would send index 65536 to vertex 131072, past the end of a 70000 vertex
        // buffer.
        video->DrawIndexed({0, 6}, {static_cast<std::int32_t>(first), 4}, PRIMITIVE_TRIANGLE_LIST);
        std::vector<std::uint32_t> pixels = Finish();
        // The buffers belong to the caller and are freed at the end of its test, before TearDown
        // drops the device, so they are unbound here.
        video->SetStreamSource(0, nullptr);
        video->SetIndexBuffer(nullptr);
        return pixels;
    }

    float screenToClip[4] = {};
    ShaderVarSet scope;
    std::unique_ptr<D3D9Video> video;
    std::unique_ptr<VertexFormat> format;
};

TEST_F(ShaderGLTest, DefinitionsHlslShadersDrawWithTheScopesConstants) {
    std::unique_ptr<ShaderInstance> quad(video->LoadShader(u"Quad.KXS", VarTree()));
    ASSERT_NE(quad->definition, nullptr);
    ASSERT_TRUE(quad->HasAllShaders());
    // The shaders find ScreenToClip and Tint by name through this parent; the instance itself is
    // given no values.
    quad->SetParent(&scope);
    SetTint(0.2f, 0.4f, 0.6f);
    std::unique_ptr<VertexBuffer> vertices(video->CreateVertexBuffer(sizeof(Vertex), 4, false, true));
    std::unique_ptr<IndexBuffer> indices(video->CreateIndexBuffer(6, 4, false, true));
    auto* v = static_cast<Vertex*>(vertices->Lock({0, 4}, 0));
    ASSERT_NE(v, nullptr);
    Corners(v, 0.0f, 0.0f, SHADER_GL_TEST_WIDTH, SHADER_GL_TEST_HEIGHT, 0xFFFFFFFFu);
    vertices->Unlock();
    // White times the tint gives the tint: 0.2 * 255 = 51 = 0x33, 0.4 * 255 = 102 = 0x66 and 0.6 *
    // 255 = 153 = 0x99. Comparing the whole frame also shows that the quad reaches each edge.
    EXPECT_EQ(DrawQuad(quad.get(), vertices.get(), indices.get(), 0),
              std::vector<std::uint32_t>(SHADER_GL_TEST_WIDTH * SHADER_GL_TEST_HEIGHT, 0x336699u));
}

// The user draw takes its indices from the first of its index range.
// The line shader reads the viewport's scope only while that scope lives.
TEST_F(ShaderGLTest, LineShaderDropsAViewportScopeThatIsDestroyed) {
    {
        ShaderVarSet passing;
        video->SetViewport(&passing, {0.0f, 0.0f, float(SHADER_GL_TEST_WIDTH), float(SHADER_GL_TEST_HEIGHT)},
                           0.0f, 1.0f);
        EXPECT_EQ(video->lineShader->parent, &passing);
    }
    // The set's destruction alone has to clear the pointer, as no other viewport was set in
    // between; otherwise the line shader would look up variables in a dead object.
    EXPECT_EQ(video->lineShader->parent, nullptr);
    video->SetViewport(&scope, {0.0f, 0.0f, float(SHADER_GL_TEST_WIDTH), float(SHADER_GL_TEST_HEIGHT)}, 0.0f,
                       1.0f);
    EXPECT_EQ(video->lineShader->parent, &scope);
    // A scope that is no longer the viewport's can go without touching the line shader.
    auto earlier = std::make_unique<ShaderVarSet>();
    video->SetViewport(earlier.get(), {0.0f, 0.0f, float(SHADER_GL_TEST_WIDTH), float(SHADER_GL_TEST_HEIGHT)},
                       0.0f, 1.0f);
    video->SetViewport(&scope, {0.0f, 0.0f, float(SHADER_GL_TEST_WIDTH), float(SHADER_GL_TEST_HEIGHT)}, 0.0f,
                       1.0f);
    earlier.reset();
    EXPECT_EQ(video->lineShader->parent, &scope);
}

TEST_F(ShaderGLTest, UserIndexedDrawStartsAtItsIndexRange) {
    // The rectangle covers columns 0 to 15 and all 24 rows, which is the left half of the frame.
    const Vec3 positions[4] = {
        {-0.5f, -0.5f, 0.0f}, {15.5f, -0.5f, 0.0f}, {-0.5f, 23.5f, 0.0f}, {15.5f, 23.5f, 0.0f}};
    // The three leading 7s lie outside the four positions. A draw that ignored the start of the
    // range would read 7, 7, 7, 0, 1, 2 and so lose the second triangle.
    const std::uint32_t indices[9] = {7, 7, 7, 0, 1, 2, 2, 1, 3};
    Begin();
    video->DrawUserIndexed(indices, {3, 6}, positions, {0, 4}, {1.0f, 0.0f, 0.0f, 1.0f},
                           PRIMITIVE_TRIANGLE_LIST);
    const std::vector<std::uint32_t> pixels = Finish();
    // (1, 1) lies in the first triangle and (14, 22) in the second, so both must have been drawn;
    // columns 17 and 30 are right of the edge at 15.5 and stay black.
    EXPECT_EQ(At(pixels, 1, 1), 0xFF0000u);
    EXPECT_EQ(At(pixels, 14, 22), 0xFF0000u);
    EXPECT_EQ(At(pixels, 17, 1), 0u);
    EXPECT_EQ(At(pixels, 30, 22), 0u);
}

// Vertices past 65536 are reached through 32-bit indices; 16-bit ones would wrap to the blank first four.
TEST_F(ShaderGLTest, ThirtyTwoBitIndicesReachVerticesPast65536) {
    constexpr std::uint32_t COUNT = 70000;
    constexpr std::uint32_t FIRST = 65536;
    std::unique_ptr<ShaderInstance> quad(video->LoadShader(u"Quad.KXS", VarTree()));
    quad->SetParent(&scope);
    std::unique_ptr<VertexBuffer> vertices(video->CreateVertexBuffer(sizeof(Vertex), COUNT, false, true));
    // The second argument is the number of vertices to be addressed, and it decides the index
    // width: six indices would fit anything, but 70000 vertices need 32 bits.
    std::unique_ptr<IndexBuffer> indices(video->CreateIndexBuffer(6, COUNT, false, true));
    EXPECT_FALSE(indices->Is16Bit());
    auto* v = static_cast<Vertex*>(vertices->Lock({0, COUNT}, 0));
    ASSERT_NE(v, nullptr);
    // These vertices all sit on one point, so triangles made from them have no area; a draw that
    // wrapped round would leave the frame black instead of green.
    std::fill(v, v + COUNT, Vertex{0.0f, 0.0f, 0.0f, 0xFFFFFFFFu});
    Corners(v + FIRST, 0.0f, 0.0f, SHADER_GL_TEST_WIDTH, SHADER_GL_TEST_HEIGHT, 0xFF00FF00u);
    vertices->Unlock();
    EXPECT_EQ(DrawQuad(quad.get(), vertices.get(), indices.get(), FIRST),
              std::vector<std::uint32_t>(SHADER_GL_TEST_WIDTH * SHADER_GL_TEST_HEIGHT, 0x00FF00u));
}

} // namespace
