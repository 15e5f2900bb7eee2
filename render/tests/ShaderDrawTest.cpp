// The device's draws through shader instances, on the recording wrapper: one draw per fragment of the
// current pass, each after its own states.

#include "render/VertexBuffer.h"
#include "render/shaders/ShaderInstance.h"
#include "render/tests/ShaderTestSupport.h"

#include <bit>

namespace {

using namespace d3d9;

// Draws through a style of two fragments with contrasting states and reads the recorded device
// calls back from the log. Order matters as much as presence, so Nth finds the draws and Between
// looks for a state in the stretch before them.
class ShaderDrawTest : public ShaderFixture {
protected:
    void SetUp() override {
        ShaderFixture::SetUp();
        folder.Write("Plain.VKXLS", PLAIN_VERTEX_KXLS);
        folder.Write("Plain.PKXLS", PLAIN_PIXEL_KXLS);
        // The three clip plane attributes differ in case because XML allows an attribute name only
        // once per element, while the reader takes all three as ClipPlane.
        folder.Write("Two.KXS", R"(<Root><Style Name="Default"><Technique><Pass>
  <Fragment VShader="Plain.VKXLS" PShader="Plain.PKXLS" Culling="CW" ZBias="-0.001" AlphaTest="Greater"
            RefAlpha="128" ClipPlane="TestPlane0" clipplane="TestPlane1" CLIPPLANE="TestPlane2"/>
  <Fragment VShader="Plain.VKXLS" PShader="Plain.PKXLS" Culling="None" StencilEnable="1" StencilEnable2="1"
            StencilPass2="Incr" AlphaBlend="1" SrcBlend="One" SeperateAlphaBlend="1" SrcBlendAlpha="Zero"
            TSSTransform0="2"/>
</Pass></Technique></Style><Style Name="Empty"/></Root>)");
        vertices.reset(video->CreateVertexBuffer(16, 4, false, true));
        indices.reset(video->CreateIndexBuffer(6, 4, false, true));
        // The position's three floats take 12 bytes, so the colour starts at offset 12 and its 4
        // bytes end the vertex at 16.
        format.reset(video->CreateVertexFormat({{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                                {0, 12, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0}}));
        shader = Load(u"Two.KXS");
        ASSERT_NE(shader->definition, nullptr);
        // Planes 0 and 2 exist in the shader's scope, plane 1 does not.
        for (const char16_t* name : {u"TestPlane0", u"TestPlane2"}) {
            shader->SetData(shader->AddVariable(name, SHADER_VAR_BLOCK, false, true), plane, sizeof plane);
        }
        video->SetStreamSource(0, vertices.get());
        video->SetIndexBuffer(indices.get());
        video->SetVertexFormat(format.get());
        // Drops the calls made while setting up, so the log starts with the test's own.
        log.clear();
    }
    void TearDown() override {
        // The inversion belongs to the device, not to the shader. The shader, buffers and format
        // are then let go before the fixture's teardown, as they were made on its device.
        video->SetCullInversion(false);
        shader.reset();
        vertices.reset();
        indices.reset();
        format.reset();
        ShaderFixture::TearDown();
    }

    // The index of the n-th recorded call starting with `prefix`; the log's size when there is none.
    std::size_t Nth(const std::string& prefix, int n) const {
        for (std::size_t i = 0; i < log.size(); ++i) {
            // n goes down only on a match, since && skips the right side otherwise: with n = 1 the
            // first match is passed over and the second returned. Searching backwards from
            // position 0 compares just the start of the line.
            if (log[i].rfind(prefix, 0) == 0 && n-- == 0) {
                return i;
            }
        }
        return log.size();
    }
    bool Between(std::size_t from, std::size_t to, const std::string& call) const {
        // The call at `to` is not included, and the second bound lets a caller pass the log's size
        // from a failed Nth.
        for (std::size_t i = from; i < to && i < log.size(); ++i) {
            if (log[i] == call) {
                return true;
            }
        }
        return false;
    }

    const float plane[4] = {0.0f, 1.0f, 0.0f, 2.0f};
    std::unique_ptr<VertexBuffer> vertices;
    std::unique_ptr<IndexBuffer> indices;
    std::unique_ptr<VertexFormat> format;
    std::unique_ptr<ShaderInstance> shader;
};

TEST_F(ShaderDrawTest, EachFragmentDrawsAfterItsOwnStates) {
    video->SetShader(shader.get(), 0, 0);
    video->renderStats = {};
    video->DrawIndexed({0, 6}, {0, 4}, PRIMITIVE_TRIANGLE_LIST);
    // Everything counts once per fragment: six indices are two triangles, so 4 polygons, and four
    // vertices make 8.
    EXPECT_EQ(video->renderStats.renderCalls, 2);
    EXPECT_EQ(video->renderStats.polygons, 4);
    EXPECT_EQ(video->renderStats.vertices, 8);
    // Validation applied both fragments and asked the device; then each draw follows its fragment. The
    // states that two fragments share are not sent again (the caches), the others before each draw.
    EXPECT_EQ(Calls("ValidateDevice(").size(), 2u);
    // The second validation leaves the second fragment's states on the device. States in which the
    // fragments differ must therefore be sent again after this point, while one that only a single
    // fragment sets may stay cached from validation, which is why some checks search from 0.
    const std::size_t validated = Nth("ValidateDevice(", 1);
    const std::size_t first = Nth("DrawIndexedPrimitive(", 0);
    const std::size_t second = Nth("DrawIndexedPrimitive(", 1);
    // The second draw lies after the first, so this one check makes both indices valid.
    ASSERT_LT(second, log.size());
    EXPECT_EQ(log[first], "DrawIndexedPrimitive(4, 0, 0, 4, 0, 2) = 0");
    EXPECT_TRUE(Between(validated, first, "SetRenderState(22, 2) = 0"));
    EXPECT_TRUE(
        Between(validated, first,
                "SetRenderState(195, " + std::to_string(std::bit_cast<std::uint32_t>(-0.001f)) + ") = 0"));
    EXPECT_TRUE(Between(validated, first, "SetRenderState(15, 1) = 0"));
    EXPECT_TRUE(Between(0, first, "SetRenderState(25, 5) = 0"));
    EXPECT_TRUE(Between(0, first, "SetRenderState(24, 128) = 0"));
    EXPECT_TRUE(Between(validated, first, "SetRenderState(52, 0) = 0"));
    // The enable mask has a bit per plane: planes 0 and 2 give 1 + 4 = 5. The plane missing from
    // the shader's scope keeps its number but is neither sent nor enabled.
    EXPECT_TRUE(Between(validated, first, "SetRenderState(152, 5) = 0"));
    EXPECT_TRUE(Between(validated, first, "SetClipPlane(0, data) = 0"));
    EXPECT_TRUE(Between(validated, first, "SetClipPlane(2, data) = 0"));
    EXPECT_FALSE(Between(validated, first, "SetClipPlane(1, data) = 0"));

    EXPECT_TRUE(Between(first, second, "SetRenderState(22, 1) = 0"));
    EXPECT_TRUE(Between(first, second, "SetRenderState(52, 1) = 0"));
    EXPECT_TRUE(Between(0, second, "SetRenderState(185, 1) = 0"));
    EXPECT_TRUE(Between(0, second, "SetRenderState(188, 7) = 0"));
    EXPECT_TRUE(Between(first, second, "SetRenderState(27, 1) = 0"));
    EXPECT_TRUE(Between(0, second, "SetRenderState(19, 2) = 0"));
    EXPECT_TRUE(Between(first, second, "SetRenderState(206, 1) = 0"));
    EXPECT_TRUE(Between(0, second, "SetRenderState(207, 1) = 0"));
    EXPECT_TRUE(Between(first, second, "SetRenderState(15, 0) = 0"));
    EXPECT_TRUE(Between(first, second, "SetTextureStageState(0, 24, 2) = 0"));
    // The second fragment names no planes, so the mask left by the first has to be cleared.
    EXPECT_TRUE(Between(first, second, "SetRenderState(152, 0) = 0"));
    // Fixed-function shaders on both: lighting stays off, sent once.
    EXPECT_EQ(Calls("SetRenderState(137, 0)").size(), 1u);

    // A second draw validates nothing again; mirrored culling swaps clockwise and counter-clockwise.
    log.clear();
    video->SetCullInversion(true);
    video->Draw({0, 3}, PRIMITIVE_TRIANGLE_LIST);
    EXPECT_TRUE(Calls("ValidateDevice(").empty());
    // Three vertices are one triangle, drawn once for each of the two fragments.
    EXPECT_EQ(Calls("DrawPrimitive(4, 0, 1)").size(), 2u);
    // Just one call: the first fragment's clockwise, 2, turns into 3, while the second fragment's
    // "None" has no opposite and stays 1.
    EXPECT_EQ(Calls("SetRenderState(22, 3)").size(), 1u);
}

TEST_F(ShaderDrawTest, StyleWithoutFragmentsOrWithoutNameDrawsNothing) {
    struct Case {
        const char* what;
        std::uint32_t styleHash;
    };
    // A style can be empty or missing from the definition; both end without a draw call rather
    // than falling back to the Default style.
    for (const Case& c : {Case{"a style without techniques", CrcOfWideString(u"Empty")},
                          Case{"a style the definition lacks", CrcOfWideString(u"Nothing")}}) {
        SCOPED_TRACE(c.what);
        video->SetShader(shader.get(), 0, c.styleHash);
        video->DrawIndexed({0, 6}, {0, 4}, PRIMITIVE_TRIANGLE_LIST);
        EXPECT_TRUE(Calls("DrawIndexedPrimitive(").empty());
    }
    // With no shader set, the plain draw is skipped too.
    video->SetShader(nullptr, 0, 0);
    video->Draw({0, 3}, PRIMITIVE_TRIANGLE_LIST);
    EXPECT_TRUE(Calls("DrawPrimitive(").empty());
}

} // namespace
