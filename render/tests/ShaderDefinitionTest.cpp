// ".KXS" shader definitions read into their model: styles, techniques, passes, fragments and their
// states, the name tables, the write-mask rule, Load, and the files that must not break the reader.

#include "render/shaders/ShaderDefinition.h"

#include "core/VarTree.h"
#include "core/tests/LogCapture.h"
#include "render/shaders/ShaderCompiler.h"
#include "render/tests/ShaderTestSupport.h"

#include <bit>

namespace {

using namespace d3d9;

// Writes small definition files into the fixture's folder and inspects the model read from them.
// The two fixed-function stage files are written up front, because shaders are compiled while the
// definition is being read.
class ShaderDefinitionTest : public ShaderFixture {
protected:
    void SetUp() override {
        ShaderFixture::SetUp();
        folder.Write("Plain.VKXLS", PLAIN_VERTEX_KXLS);
        folder.Write("Plain.PKXLS", PLAIN_PIXEL_KXLS);
    }

    // Overwrites Test.KXS on each call and reads it in the constructor, so a bad file still gives
    // a definition and shows its fault only in the log and in what is missing from the model.
    std::unique_ptr<ShaderDefinition> Read(const std::string& text, const VarTree& defines = VarTree()) {
        folder.Write("Test.KXS", text);
        return std::make_unique<ShaderDefinition>(video.get(), u"Test.KXS", defines);
    }
};

TEST_F(ShaderDefinitionTest, FileReadsIntoStylesTechniquesPassesAndFragments) {
    // Global defines and the definition's own take different ways: GLOBAL is copied to the front
    // of each technique's list, while OWN stays in ownDefines and does not appear there.
    SetGlobalShaderDefine(u"GLOBAL", u"1");
    VarTree defines;
    defines.Set(u"OWN", u"2");
    // The nesting does not count: the second Technique closes its Style before it.
    std::unique_ptr<ShaderDefinition> definition = Read(R"(<Root>
  <Style Name="Default">
    <Technique DetailID="2">
      <Define SKINNED="1"/>
      <Pass Index="3">
        <Fragment VShader="Plain.VKXLS" PShader="Plain.PKXLS" ZWrite="0" AlphaBlend="1" SrcBlend="one"
                  DestBlend="BothInvSrcAlpha" Culling="cw" ZBias="-0.001" TSSProject1="0" TSSTransform2="2"
                  RefAlpha="511" AlphaTest="Greater" StencilTest2="Nowhere" BlendOpAlpha="RevSub"
                  ClipPlane="TestPlane" Fancy="yes"/>
        <Fragment Culling="Sideways" ZTest="Never" StencilEnable2="1" StencilPass2="Set"/>
      </Pass>
    </Technique>
  </Style>
  <Style Name="Default"/>
  <Technique><Pass/></Technique>
</Root>)",
                                                        defines);
    ASSERT_EQ(definition->styles.size(), 2u);
    EXPECT_EQ(definition->ownDefines, (std::vector<ShaderDefine>{{u"OWN", u"2"}}));
    const ShaderStyle& style = definition->styles[0];
    EXPECT_EQ(style.name, u"Default");
    EXPECT_EQ(style.nameHash, CrcOfWideString(u"Default"));
    EXPECT_EQ(style.selectedTechnique, 0);
    // Two styles of one name: the lookup keeps the first.
    EXPECT_EQ(definition->styleLookup.at(style.nameHash), 0);
    ASSERT_EQ(style.techniques.size(), 1u);
    const ShaderTechnique& technique = style.techniques[0];
    EXPECT_EQ(technique.detailId, 2);
    // The inherited global define comes before the one from the technique's Define element.
    EXPECT_EQ(technique.defines, (std::vector<ShaderDefine>{{u"GLOBAL", u"1"}, {u"SKINNED", u"1"}}));
    ASSERT_EQ(technique.passes.size(), 1u);
    EXPECT_EQ(technique.passes[0].index, 3);
    ASSERT_EQ(technique.passes[0].fragments.size(), 2u);

    const ShaderFragment& first = technique.passes[0].fragments[0];
    EXPECT_NE(first.vertexShader, nullptr);
    EXPECT_NE(first.pixelShader, nullptr);
    EXPECT_EQ(first.depthWrite, 0);
    EXPECT_EQ(first.alphaBlend, 1);
    // State names are matched without regard to case and stored as Direct3D 9 values, ready to be
    // sent: "one" is D3DBLEND_ONE, 2, and "cw" is D3DCULL_CW, 2.
    EXPECT_EQ(first.srcBlend, 2u);
    EXPECT_EQ(first.destBlend, 13u);
    EXPECT_EQ(first.culling, 2u);
    // Compared by bits, because the device takes the depth bias as the raw bits of the float.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(first.depthBias), std::bit_cast<std::uint32_t>(-0.001f));
    // One entry per texture stage. TSSProject1 gives stage 1 the projected flag, 256, even though
    // its value is "0", and TSSTransform2 stores its number, 2, for stage 2.
    EXPECT_EQ(first.textureTransformFlags, (std::array<std::uint32_t, 4>{0, 256, 2, 0}));
    // 511 is more than eight bits hold. Clamping and masking both give 255 here, so this check
    // does not tell them apart.
    EXPECT_EQ(first.alphaRef, 255);
    EXPECT_EQ(first.alphaTest, 5u);
    // An unknown name in this stencil state is kept as a marker, unlike the unknown culling name
    // in the second fragment, which ends as 3, counter-clockwise.
    EXPECT_EQ(first.backStencilTest, UNKNOWN_STATE_NAME);
    EXPECT_EQ(first.blendOpAlpha, 3u);
    EXPECT_EQ(first.clipPlanes, std::vector<std::uint32_t>{ShaderVarSet::GetVariableId(u"TestPlane")});
    // An attribute that is no known state becomes a define of the fragment.
    EXPECT_EQ(first.defines, (std::vector<ShaderDefine>{{u"Fancy", u"yes"}}));

    const ShaderFragment& second = technique.passes[0].fragments[1];
    EXPECT_EQ(second.vertexShader, nullptr);
    EXPECT_EQ(second.culling, 3u);
    EXPECT_EQ(second.depthTest, 1u);
    EXPECT_EQ(second.twoSidedStencil, 1);
    EXPECT_EQ(second.backStencilPass, 3u);
    // Left out of the file, the blend factors are source alpha, 5, and inverse source alpha, 6,
    // and the write mask is 15, all four channels.
    EXPECT_EQ(second.srcBlend, 5u);
    EXPECT_EQ(second.destBlend, 6u);
    EXPECT_EQ(second.colourWriteMask, 15u);

    // The loose Technique went to the most recent Style, the second one. Without a DetailID it
    // gets -1, and a Pass without an Index gets 0.
    const ShaderTechnique& later = definition->styles[1].techniques.at(0);
    EXPECT_EQ(later.detailId, -1);
    EXPECT_EQ(later.passes.at(0).index, 0);
}

TEST_F(ShaderDefinitionTest, ZeroOneBlendBecomesAColourWriteMaskWhereTheDeviceHasOne) {
    const char* text = R"(<Root><Style><Technique><Pass>
        <Fragment AlphaBlend="1" SrcBlend="Zero" DestBlend="One"/>
        <Fragment AlphaBlend="1" SrcBlend="One" DestBlend="One"/>
      </Pass></Technique></Style></Root>)";
    struct Case {
        DWORD caps;
        std::uint32_t mask;
        std::uint8_t blend;
    };
    // Zero times the source plus one times the target leaves the target as it was. A device with
    // write masks gets the same result from mask 0 with blending off; without that capability the
    // blend stays on and the mask stays 15.
    for (const Case& c : {Case{D3DPMISCCAPS_COLORWRITEENABLE, 0, 0}, Case{0, 15, 1}}) {
        SCOPED_TRACE(c.caps);
        // The rule is applied while the file is read, so the capability has to be set before Read.
        video->caps.PrimitiveMiscCaps = c.caps;
        std::unique_ptr<ShaderDefinition> definition = Read(text);
        const std::vector<ShaderFragment>& fragments =
            definition->styles.at(0).techniques.at(0).passes.at(0).fragments;
        ASSERT_EQ(fragments.size(), 2u);
        EXPECT_EQ(fragments[0].colourWriteMask, c.mask);
        EXPECT_EQ(fragments[0].alphaBlend, c.blend);
        // One plus One does change the target, so this fragment keeps its blend on either device.
        EXPECT_EQ(fragments[1].colourWriteMask, 15u);
        EXPECT_EQ(fragments[1].alphaBlend, 1);
    }
}

// Defines that follow VShader in the element are not seen by its compile.
TEST_F(ShaderDefinitionTest, ShaderCompilesWithTheDefinesStandingAtItsAttribute) {
    folder.Write("NeedsX.VSH", R"(
#ifndef X
#error X is not defined
#endif
float4 main(float4 position : POSITION) : POSITION { return position; }
)");
    // The capture must stand before Read, which compiles the shaders and logs their errors.
    LogCapture capture;
    std::unique_ptr<ShaderDefinition> definition = Read(R"(<Root><Style><Technique><Pass>
        <Fragment VShader="NeedsX.VSH" Define="X"/>
        <Fragment Define="X" VShader="NeedsX.VSH"/>
      </Pass></Technique></Style></Root>)");
    const std::vector<ShaderFragment>& fragments =
        definition->styles.at(0).techniques.at(0).passes.at(0).fragments;
    ASSERT_EQ(fragments.size(), 2u);
    // Attributes are handled in file order. Here VShader comes first, so X is not yet defined and
    // the #error line stops the compile; in the second fragment X is already on the list.
    EXPECT_EQ(fragments[0].vertexShader, nullptr);
    EXPECT_TRUE(capture.Contains("ShaderFactory: Error compiling vertex shader ^1NeedsX.VSH: "));
    ASSERT_NE(fragments[1].vertexShader, nullptr);
    // Define="X" adds X with an empty value, and the shader keeps the list it was compiled with.
    EXPECT_EQ(fragments[1].vertexShader->ShaderDefines, (std::vector<ShaderDefine>{{u"X", u""}}));
}

TEST_F(ShaderDefinitionTest, BadFilesEndWithALogLineAndKeepWhatWasRead) {
    // Each loop file has its style before its Load, so the order of the styles shows how far
    // reading went. Starting from Test.KXS, LoopA adds A, LoopB adds B, and the second request for
    // LoopA is stopped, so neither style appears twice.
    folder.Write("LoopA.KXS", R"(<Root><Style Name="A"/><Load Name="LoopB.KXS"/></Root>)");
    folder.Write("LoopB.KXS", R"(<Root><Style Name="B"/><Load Name="LoopA.KXS"/></Root>)");
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::u16string> styles;
        const char* logged;
    };
    const Case cases[] = {
        {"empty file", "", {}, "D3D9Video: Test.KXS contains errors"},
        {"cut short",
         R"(<Root><Style Name="Kept"/><Style Name)",
         {u"Kept"},
         "D3D9Video: Test.KXS contains errors"},
        {"load cycle",
         R"(<Root><Load Name="LoopA.KXS"/></Root>)",
         {u"A", u"B"},
         "D3D9Video: LoopA.KXS loads itself again"},
        {"loads itself",
         R"(<Root><Style Name="Self"/><Load Name="Test.KXS"/></Root>)",
         {u"Self"},
         "D3D9Video: Test.KXS loads itself again"},
        {"missing load",
         R"(<Root><Load Name="Nowhere.KXS"/></Root>)",
         {u"Missing"},
         "ShaderFactory: Shader ^1Nowhere.KXS^7 not found!"},
        {"technique before a style",
         R"(<Root><Technique/><Style Name="S"/></Root>)",
         {u"S"},
         "D3D9Video: Test.KXS: Technique outside a Style is ignored"},
        {"pass before a technique",
         R"(<Root><Style Name="S"/><Pass/><Define A="1"/></Root>)",
         {u"S"},
         "D3D9Video: Test.KXS: Pass outside a Technique is ignored"},
        {"fragment before a pass",
         R"(<Root><Style Name="S"><Technique><Fragment/></Technique></Style></Root>)",
         {u"S"},
         "D3D9Video: Test.KXS: Fragment outside a Pass is ignored"},
        {"missing shader file",
         R"(<Root><Style Name="S"><Technique><Pass><Fragment VShader="No.VSH"/>
           </Pass></Technique></Style></Root>)",
         {u"S"},
         "ShaderFactory: Shader ^1No.VSH^7 not found while compiling Test.KXS!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new capture for each case keeps a line logged by an earlier one from satisfying this
        // check.
        LogCapture capture;
        std::unique_ptr<ShaderDefinition> definition = Read(c.text);
        std::vector<std::u16string> names;
        for (const ShaderStyle& style : definition->styles) {
            names.push_back(style.name);
        }
        // The whole list is compared, so an extra style made from an ignored element would fail as
        // well as a lost one.
        EXPECT_EQ(names, c.styles);
        EXPECT_TRUE(capture.Contains(c.logged));
    }
    // The style of a missing Load: one technique of DetailID 0 without passes, found by its name.
    std::unique_ptr<ShaderDefinition> missing = Read(R"(<Root><Load Name="Nowhere.KXS"/></Root>)");
    // Stops the test before the lines below index into an empty list.
    ASSERT_EQ(missing->styles.at(0).techniques.size(), 1u);
    EXPECT_EQ(missing->styles[0].techniques[0].detailId, 0);
    EXPECT_TRUE(missing->styles[0].techniques[0].passes.empty());
    EXPECT_EQ(missing->styleLookup.at(CrcOfWideString(u"Missing")), 0);
}

TEST_F(ShaderDefinitionTest, ReloadTakesTheSameShadersFromTheCachesAgain) {
    std::unique_ptr<ShaderDefinition> definition = Read(R"(<Root><Style Name="S"><Technique><Pass>
        <Fragment VShader="Plain.VKXLS" PShader="Plain.PKXLS"/></Pass></Technique></Style></Root>)");
    const ShaderFragment& before = definition->styles.at(0).techniques.at(0).passes.at(0).fragments.at(0);
    // The pointer is copied out because the reference above leads into the styles that Reload
    // replaces and must not be used after it.
    VertexShader* vertex = before.vertexShader;
    ASSERT_NE(vertex, nullptr);
    EXPECT_EQ(vertex->referenceCount, 1u);
    // Both marks are set by hand, as if the style had been validated, so that the checks below can
    // see Reload clear them.
    definition->styles[0].techniques[0].valid = 1;
    definition->validatedStyles[1] = 1;

    definition->Reload();
    ASSERT_EQ(definition->styles.size(), 1u);
    EXPECT_EQ(definition->styles[0].techniques.at(0).passes.at(0).fragments.at(0).vertexShader, vertex);
    // Reload takes a reference for the new fragment and gives up the old one: 1 before and 1
    // after. A missed release would leave 2.
    EXPECT_EQ(vertex->referenceCount, 1u);
    EXPECT_EQ(definition->styles[0].techniques[0].valid, 0);
    EXPECT_TRUE(definition->validatedStyles.empty());
    EXPECT_EQ(VertexShaderCache().size(), 1u);

    // The definition held the last references, so both caches empty with it.
    definition.reset();
    EXPECT_TRUE(VertexShaderCache().empty());
    EXPECT_TRUE(PixelShaderCache().empty());
}

} // namespace
