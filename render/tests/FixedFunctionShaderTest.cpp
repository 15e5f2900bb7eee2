// The fixed-function shaders of "KXLS" files: vertex processing fed from shader variables, and the
// texture-stage sets that stand in for pixel shaders.

#include "core/tests/LogCapture.h"
#include "render/shaders/FixedVertexShader.h"
#include "render/shaders/TextureStageSet.h"
#include "render/tests/ShaderTestSupport.h"

#include <algorithm>

namespace {

using namespace d3d9;

// Adds two builders to the shader fixture. Each writes its text into the test folder first,
// because the shader classes take only a device and a file name and read the content from there.
class FixedFunctionShaderTest : public ShaderFixture {
protected:
    std::unique_ptr<FixedVertexShader> Vertex(const std::string& text) {
        folder.Write("Test.KXLS", text);
        return std::make_unique<FixedVertexShader>(video.get(), u"Test.KXLS");
    }
    // Uses a file name different from the vertex shader's, which is also the name the parse error
    // message is expected to carry.
    std::unique_ptr<TextureStageSet> Stages(const std::string& text) {
        folder.Write("Stages.KXLS", text);
        return std::make_unique<TextureStageSet>(video.get(), u"Stages.KXLS");
    }
};

TEST_F(FixedFunctionShaderTest, VertexFileReadsIntoStagesLightsAndMaterial) {
    std::unique_ptr<FixedVertexShader> shader = Vertex(R"(<Root Lighting="1">
  <Stage/>
  <Stage TexCoordSource="1.CamSpaceReflection" TexTransform="TestTexMatrix"/>
  <stage texcoordsource="0.SphereMap"/>
  <Stage TexCoordSource="2"/>
  <ClipPlane Data="TestPlane"/>
  <Fogging/>
  <Light Type="Spot" Diffuse="TestLightColour"/>
  <Light Type="Laser"/>
  <Material Diffuse="TestDiffuse" Shininess="TestPower"/>
</Root>)");
    // The attribute on the root turns lighting on, the bare Fogging element is enough for fog, and
    // specular stays 0 because nothing mentions it.
    EXPECT_EQ(shader->lighting, 1);
    EXPECT_EQ(shader->fogging, 1);
    EXPECT_EQ(shader->specular, 0);
    ASSERT_EQ(shader->stages.size(), 4u);
    // A stage without attributes reads the coordinate set of its own number and has no transform
    // variable.
    EXPECT_EQ(shader->stages[0].texCoordSource, 0u);
    EXPECT_EQ(shader->stages[0].transform, NO_VARIABLE_ID);
    // The coordinate set sits in the low half and the Direct3D generation mode in the high half:
    // set 1 with camera-space reflection, 0x30000, gives 0x30001.
    EXPECT_EQ(shader->stages[1].texCoordSource, 0x30001u);
    EXPECT_EQ(shader->stages[1].transform, ShaderVarSet::GetVariableId(u"TestTexMatrix"));
    // Sphere mapping is 0x40000 with set 0. This stage is written in lower case, so it also shows
    // that element and attribute names ignore case.
    EXPECT_EQ(shader->stages[2].texCoordSource, 0x40000u);
    EXPECT_EQ(shader->stages[3].texCoordSource, 2u);
    EXPECT_EQ(shader->clipPlanes, std::vector<std::uint32_t>{ShaderVarSet::GetVariableId(u"TestPlane")});
    ASSERT_EQ(shader->lights.size(), 2u);
    EXPECT_EQ(shader->lights[0].type, 2u);
    EXPECT_EQ(shader->lights[0].diffuse, ShaderVarSet::GetVariableId(u"TestLightColour"));
    EXPECT_EQ(shader->lights[0].ambient, NO_VARIABLE_ID);
    // An unknown light type does not drop the light; it is kept with the value 0x7FFFFFFF, so the
    // list still matches the file. Spot is Direct3D's type 2.
    EXPECT_EQ(shader->lights[1].type, 0x7FFFFFFFu);
    EXPECT_EQ(shader->material[FixedVertexShader::MATERIAL_DIFFUSE],
              ShaderVarSet::GetVariableId(u"TestDiffuse"));
    EXPECT_EQ(shader->material[FixedVertexShader::MATERIAL_EMISSIVE], NO_VARIABLE_ID);
}

// However many stages a file gives, the shader keeps the device's eight, and binding stays inside the
// parameter list and the per-stage state.
TEST_F(FixedFunctionShaderTest, StagesBeyondTheDevicesAreIgnored) {
    // 70 stages leave 62 over the limit, and the material comes after them all, so reading must
    // carry on past the ignored ones.
    std::string text = "<Root>";
    for (int i = 0; i < 70; ++i) {
        text += "<Stage TexTransform=\"TestStageMatrix\"/>";
    }
    text += "<Material Specular=\"TestSpecular\"/></Root>";
    // Has to exist before the shader is built, since the warning is logged while the file is read.
    LogCapture capture;
    std::unique_ptr<FixedVertexShader> shader = Vertex(text);
    EXPECT_EQ(shader->stages.size(), FixedVertexShader::MAX_STAGES);
    // One warning for the whole file, not one for each of the 62 dropped stages.
    EXPECT_EQ(std::count(capture.lines.begin(), capture.lines.end(),
                         u"Test.KXLS: more than 8 stages, the rest are ignored"),
              1);

    ShaderVarSet scope;
    const float specular[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    scope.SetData(scope.AddVariable(u"TestSpecular", SHADER_VAR_BLOCK, false, true), specular,
                  sizeof specular);
    ShaderBindingCache list;
    shader->Apply(&scope, list);
    EXPECT_EQ(list.size(), FixedVertexShader::PARAMETER_LIST_SIZE);
    // Stage state 11 is the texture coordinate index. Stage 7 is the last one kept and falls back
    // to its own number, 7.
    EXPECT_EQ(Calls("SetTextureStageState(7, 11, 7)").size(), 1u);
    D3DMATERIAL9 material{};
    // Reads the material back from the device, which shows that the specular variable still
    // arrived in its place after the full set of stages.
    ASSERT_EQ(video->device->GetMaterial(&material), D3D_OK);
    EXPECT_EQ(material.Specular.r, 0.5f);
}

TEST_F(FixedFunctionShaderTest, BindingSendsOnlyWhatChanged) {
    // The sent values are remembered outside the single shader, so what earlier tests left must go
    // before the first Apply can be expected to send everything.
    ResetFixedFunctionCache();
    std::unique_ptr<FixedVertexShader> everything = Vertex(R"(<Root><Stage/><Stage/>
        <Material Emissive="TestEmissive" Ambient="TestAmbient" Diffuse="TestDiffuse" Specular="TestSpecular"
                  Shininess="TestPower"/></Root>)");
    folder.Write("DiffuseOnly.KXLS", R"(<Root><Material Diffuse="TestDiffuse"/></Root>)");
    FixedVertexShader diffuseOnly(video.get(), u"DiffuseOnly.KXLS");

    ShaderVarSet scope;
    Matrix44 world{};
    // Numbering the elements 0 to 15 makes a transposed matrix recognisable in the log.
    for (int i = 0; i < 16; ++i) {
        world.m[i] = static_cast<float>(i);
    }
    Matrix44 view = world;
    Matrix44 proj = world;
    scope.SetMatrix(scope.AddVariable(u"World", SHADER_VAR_BLOCK, false, false), &world);
    scope.SetMatrix(scope.AddVariable(u"View", SHADER_VAR_BLOCK, false, false), &view);
    scope.SetMatrix(scope.AddVariable(u"Proj", SHADER_VAR_BLOCK, false, false), &proj);
    // Red differs in each colour so that a mix-up shows. The last entry is the power, a single
    // float of 8, which is why only 4 bytes of it are set below.
    float colours[5][4] = {{0.1f, 0, 0, 1}, {0.2f, 0, 0, 1}, {0.3f, 0, 0, 1}, {0.4f, 0, 0, 1}, {8, 0, 0, 0}};
    const char16_t* names[5] = {u"TestEmissive", u"TestAmbient", u"TestDiffuse", u"TestSpecular",
                                u"TestPower"};
    for (int i = 0; i < 5; ++i) {
        scope.SetData(scope.AddVariable(names[i], SHADER_VAR_BLOCK, false, true), colours[i], i < 4 ? 16 : 4);
    }

    ShaderBindingCache list;
    // In Direct3D 9 transform 256 is the world matrix, 2 the view and 3 the projection; each is
    // expected exactly once.
    everything->Apply(&scope, list);
    // Matrices are held transposed for shader constants: World goes to the device as rows 0 4 8 12 ...
    EXPECT_EQ(Calls("SetTransform("),
              (std::vector<std::string>{"SetTransform(256, [0 4 8 12 1 5 9 13 2 6 10 14 3 7 11 15]) = 0",
                                        "SetTransform(2, [0 4 8 12 1 5 9 13 2 6 10 14 3 7 11 15]) = 0",
                                        "SetTransform(3, [0 4 8 12 1 5 9 13 2 6 10 14 3 7 11 15]) = 0"}));
    EXPECT_EQ(Calls("SetTextureStageState(1, 11, 1)").size(), 1u);
    // Render state 137 is lighting, switched off because the root has no Lighting attribute.
    EXPECT_EQ(Calls("SetRenderState(137, 0)").size(), 1u);
    // All five material values travel in one call.
    EXPECT_EQ(Calls("SetMaterial(").size(), 1u);

    log.clear();
    // Same scope, same list and no change in between, so neither matrices nor material may go out
    // again.
    everything->Apply(&scope, list);
    EXPECT_TRUE(Calls("SetTransform(").empty());
    EXPECT_TRUE(Calls("SetMaterial(").empty());

    // A changed value is sent again; a scope without World sends the identity once.
    world.m[0] = 100.0f;
    scope.SetMatrix(scope.FindVariable(ShaderVarSet::GetVariableId(u"World"))->id, &world);
    colours[2][0] = 0.9f;
    scope.SetData(ShaderVarSet::GetVariableId(u"TestDiffuse"), colours[2], 16);
    ShaderVarSet bare;
    ShaderBindingCache diffuseList;
    ShaderBindingCache bareList;
    log.clear();
    // A different shader with a fresh list: the world matrix and the diffuse colour are new to the
    // device, and 100 stays first because transposing leaves the diagonal in place.
    diffuseOnly.Apply(&scope, diffuseList);
    EXPECT_EQ(Calls("SetTransform(256, [100 4 8 12").size(), 1u);
    D3DMATERIAL9 material{};
    ASSERT_EQ(video->device->GetMaterial(&material), D3D_OK);
    EXPECT_EQ(material.Diffuse.r, 0.9f);
    // This shader names only the diffuse colour. Emissive, specular and power keep what the
    // earlier shader sent, so the material is merged and not reset.
    EXPECT_EQ(material.Emissive.r, 0.1f);
    EXPECT_EQ(material.Specular.r, 0.4f);
    EXPECT_EQ(material.Power, 8.0f);

    log.clear();
    diffuseOnly.Apply(&bare, bareList);
    // The second call must add nothing, because the identity is already what the device holds.
    diffuseOnly.Apply(&bare, bareList);
    EXPECT_EQ(Calls("SetTransform(256, [1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1])").size(), 1u);
}

TEST_F(FixedFunctionShaderTest, StageWordsAndArguments) {
    struct OpCase {
        const char16_t* text;
        std::uint32_t value;
    };
    // Words are matched without regard to case and give Direct3D operation numbers, but a space
    // inside the word makes it unknown, which gives 0x7FFFFFFF.
    for (const OpCase& c : {OpCase{u"MODULATE2X", 5}, OpCase{u"Modulate 2x", 0x7FFFFFFF}, OpCase{u"lerp", 26},
                            OpCase{u"BumpEnvMapLuminance", 23}}) {
        EXPECT_EQ(ParseBlendOp(c.text), c.value) << ToNarrow(c.text);
    }
    // Modifiers are added as bits, 0x20 for alpha and 0x10 for complement: current is 1, so
    // current.alpha.complement gives 0x31. When a text holds both TFactor, which is 3, and
    // Texture, which is 2, Texture wins.
    for (const OpCase& c : {OpCase{u"Texture.Alpha", 0x22}, OpCase{u"Diffuse.Complement", 0x10},
                            OpCase{u"current.alpha.complement", 0x31}, OpCase{u"TFactor or Texture", 2},
                            OpCase{u"Temp", 5}, OpCase{u"Nothing", 0x7FFFFFFF}}) {
        EXPECT_EQ(ParseBlendArg(c.text), c.value) << ToNarrow(c.text);
    }
    LogCapture capture;
    std::unique_ptr<TextureStageSet> stages =
        Stages(R"(<Root><Stage Texture="TestBase" ColorOp="Add" AlphaArg1="Diffuse" Other="1"/>
                   <Stage ColorOp="Bogus" ResultArg="Temp"/></Root>)");
    ASSERT_EQ(stages->stages.size(), 2u);
    EXPECT_EQ(stages->stages[0].texture, ShaderVarSet::GetVariableId(u"TestBase"));
    EXPECT_EQ(stages->stages[0].colorOp, 7u);
    // Diffuse is argument 0, a real value and not a sign of a missing one. The first colour
    // argument, which the file leaves out, defaults to 2, the texture.
    EXPECT_EQ(stages->stages[0].alphaArg1, 0u);
    EXPECT_EQ(stages->stages[0].colorArg1, 2u);
    EXPECT_EQ(stages->stages[1].texture, NO_VARIABLE_ID);
    // A bad operation is logged and kept as 0x7FFFFFFF, and the rest of its stage is still read.
    EXPECT_EQ(stages->stages[1].colorOp, 0x7FFFFFFFu);
    EXPECT_EQ(stages->stages[1].resultArg, 5u);
    EXPECT_TRUE(capture.Contains("BlendOp Bogus is invalid"));

    // The second tag is cut off. The stage read before the error is kept, and the error itself is
    // logged.
    std::unique_ptr<TextureStageSet> broken = Stages("<Root><Stage ColorOp=\"Add\"/><Stage");
    EXPECT_EQ(broken->stages.size(), 1u);
    EXPECT_TRUE(capture.Contains("Stages.KXLS contains errors"));
}

TEST_F(FixedFunctionShaderTest, StageSetFitsTheDevicesStagesAndTextures) {
    // The stage limit is exclusive: with 3 blend stages two fit and three do not.
    video->caps.MaxTextureBlendStages = 3;
    video->caps.MaxSimultaneousTextures = 2;
    struct Case {
        const char* text;
        bool fits;
    };
    const Case cases[] = {
        {"<Root><Stage/><Stage/></Root>", true},
        {"<Root><Stage/><Stage/><Stage/></Root>", false},
        {"<Root><Stage/><Stage Texture=\"T\"/></Root>", true},
        {"<Root><Stage/><Stage/></Root><!-- no textures at all -->", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Stages(c.text)->FitsDevice(), c.fits) << c.text;
    }
    // The single texture on the second stage, accepted above with a limit of 2, no longer fits a
    // limit of 1.
    video->caps.MaxSimultaneousTextures = 1;
    EXPECT_FALSE(Stages("<Root><Stage/><Stage Texture=\"T\"/></Root>")->FitsDevice());
}

TEST_F(FixedFunctionShaderTest, StageSetProgramsItsStagesAndDisablesTheRest) {
    TextureDesc description;
    description.width = description.height = description.textureWidth = description.textureHeight = 4;
    description.mipLevels = 1;
    Texture* texture = video->CreateTexture(description);
    ASSERT_NE(texture, nullptr);
    ShaderVarSet scope;
    const std::uint32_t id = scope.AddVariable(u"TestBase", SHADER_VAR_TEXTURE, false, false);
    scope.SetPointer(id, texture); // the set owns it now
    std::unique_ptr<TextureStageSet> stages =
        Stages(R"(<Root><Stage ColorOp="SelectArg1"/><Stage Texture="TestBase"/></Root>)");
    ShaderBindingCache list;
    stages->Apply(&scope, list);
    EXPECT_EQ(list.size(), 2u);
    // Direct3D 9 uses the texture stages only while no pixel shader is bound.
    EXPECT_EQ(video->boundPixelShader, nullptr);
    // Render state 60 is the texture factor, set here to opaque white.
    EXPECT_EQ(Calls("SetRenderState(60, 4294967295)").size(), 1u);
    // Stage state 1 is the colour operation and 2 is SelectArg1, as the file asks.
    EXPECT_EQ(Calls("SetTextureStageState(0, 1, 2)").size(), 1u);
    // The first stage names no texture, so its slot is empty, and the texture lands in the slot of
    // the stage that names it.
    EXPECT_EQ(video->textureCache[0], nullptr);
    EXPECT_EQ(video->textureCache[1], texture);
    for (DWORD stage = 2; stage < 8; ++stage) {
        SCOPED_TRACE(stage);
        // The cache is one flat array with a block of states per stage. Operation 1 is Direct3D's
        // disable, expected for both colour and alpha on the six unused stages.
        EXPECT_EQ(video->stageStateCache[stage * D3D9Video::STAGE_STATE_COUNT + D3DTSS_COLOROP], 1u);
        EXPECT_EQ(video->stageStateCache[stage * D3D9Video::STAGE_STATE_COUNT + D3DTSS_ALPHAOP], 1u);
        EXPECT_EQ(video->textureCache[stage], nullptr);
    }
    // A variable that the scope lacks is reported once per list.
    ShaderVarSet empty;
    ShaderBindingCache emptyList;
    LogCapture capture;
    stages->Apply(&empty, emptyList);
    stages->Apply(&empty, emptyList);
    EXPECT_EQ(
        std::count(capture.lines.begin(), capture.lines.end(), u"PixelShader Constant TestBase not found"),
        1);
}

} // namespace
