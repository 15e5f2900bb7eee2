// Shader instances over shared definitions: the definition cache, styles, and technique choice by detail
// level with validation answered by the device (the stand-in's shader model).

#include "render/shaders/ShaderInstance.h"

#include "core/VarTree.h"
#include "core/tests/LogCapture.h"
#include "render/shaders/ShaderCompiler.h"
#include "render/shaders/ShaderDefinition.h"
#include "render/tests/ShaderTestSupport.h"

namespace {

using namespace d3d9;

// The smallest shaders that compile; the tests are about which technique is chosen and draw no
// pixels.
const char* const VS = "float4 main(float4 position : POSITION) : POSITION { return position; }\n";
const char* const PS = "float4 main() : COLOR0 { return float4(1, 1, 1, 1); }\n";

class ShaderInstanceTest : public ShaderFixture {
protected:
    void SetUp() override {
        ShaderFixture::SetUp();
        folder.Write("Plain.VKXLS", PLAIN_VERTEX_KXLS);
        folder.Write("Plain.PKXLS", PLAIN_PIXEL_KXLS);
        folder.Write("Plain.VSH", VS);
        // The define inside the file sets the pixel shader profile it is compiled for, so the same
        // source gives one shader that needs a 3.0 device, one for 2.0 and one for 1.1.
        folder.Write("Model30.PSH", std::string("#define COMPILE_TARGET ps_3_0\n") + PS);
        folder.Write("Model20.PSH", std::string("#define COMPILE_TARGET ps_2_0\n") + PS);
        folder.Write("Model11.PSH", std::string("#define COMPILE_TARGET ps_1_1\n") + PS);
    }

    // A technique of one pass and one fragment with those shaders.
    static std::string Technique(int detail, const char* pixel = "Plain.PKXLS",
                                 const char* vertex = "Plain.VKXLS") {
        // The Pass has no Index and counts as index 0, so a style made of such techniques has pass
        // mask 1.
        return "<Technique DetailID=\"" + std::to_string(detail) + "\"><Pass><Fragment VShader=\"" + vertex +
               "\" PShader=\"" + pixel + "\"/></Pass></Technique>";
    }
};

TEST_F(ShaderInstanceTest, EqualFileAndDefinesShareOneDefinition) {
    folder.Write("Shared.KXS", "<Root><Style Name=\"Default\">" + Technique(1) + "</Style></Root>");
    VarTree defines;
    // The same name with another value is a different set of defines, so it must lead to a
    // definition of its own.
    defines.Set(u"A", u"1");
    VarTree other;
    other.Set(u"A", u"2");
    std::unique_ptr<ShaderInstance> first = Load(u"Shared.KXS", defines);
    std::unique_ptr<ShaderInstance> second = Load(u"Shared.KXS", defines);
    std::unique_ptr<ShaderInstance> different = Load(u"Shared.KXS", other);
    ASSERT_NE(first->definition, nullptr);
    EXPECT_EQ(second->definition, first->definition);
    // The count is of instances that share the definition: first and second here, while the one
    // with A = 2 stands alone. That makes two cached definitions for three instances on the
    // device.
    EXPECT_EQ(first->definition->referenceCount, 2u);
    EXPECT_NE(different->definition, first->definition);
    EXPECT_EQ(different->definition->referenceCount, 1u);
    EXPECT_EQ(ShaderDefinitionCache().size(), 2u);
    EXPECT_EQ(video->shaders.size(), 3u);

    second.reset();
    EXPECT_EQ(first->definition->referenceCount, 1u);
    first.reset();
    different.reset();
    // The last instance to go takes its definition out of the cache.
    EXPECT_TRUE(ShaderDefinitionCache().empty());
    EXPECT_TRUE(video->shaders.empty());
    // The next load reads the file again.
    folder.Write("Shared.KXS", "<Root><Style Name=\"Changed\"/></Root>");
    // Same name and same defines as before: a definition left in the cache would be found again,
    // and it has no style called Changed.
    std::unique_ptr<ShaderInstance> again = Load(u"Shared.KXS", defines);
    EXPECT_EQ(again->GetName(), u"Shared.KXS");
    // Style names match without regard to case.
    EXPECT_TRUE(again->SelectStyleByName(u"changed"));
}

TEST_F(ShaderInstanceTest, MissingFileGivesAnInstanceThatDrawsNothing) {
    LogCapture capture;
    std::unique_ptr<ShaderInstance> shader = Load(u"Nowhere.KXS");
    EXPECT_TRUE(capture.Contains("ShaderFactory: Shader ^1Nowhere.KXS^7 not found!"));
    // The factory still hands back an instance, so callers get no null pointer. Without a
    // definition, index queries answer -1, counts and masks 0, and validation fails.
    EXPECT_EQ(shader->definition, nullptr);
    EXPECT_EQ(shader->GetStyleIndex(), -1);
    EXPECT_FALSE(shader->ValidateStyle(0, 0));
    EXPECT_EQ(shader->GetFragmentCount(0, 0), 0u);
    EXPECT_EQ(shader->GetPassMask(0), 0u);
    EXPECT_EQ(shader->Validate(), -1);
    // An instance without a definition is not entered in the device's list.
    EXPECT_TRUE(video->shaders.empty());
}

TEST_F(ShaderInstanceTest, FirstPassMaskSelectsTheDefaultStyle) {
    folder.Write("Styles.KXS",
                 "<Root><Style Name=\"Other\">" + Technique(1) + "</Style><Style Name=\"Default\">" +
                     "<Technique><Pass Index=\"2\"/><Pass Index=\"35\"/></Technique></Style></Root>");
    folder.Write("NoDefault.KXS",
                 "<Root><Style Name=\"A\">" + Technique(1) + "</Style><Style Name=\"B\"/></Root>");
    std::unique_ptr<ShaderInstance> styled = Load(u"Styles.KXS");
    // Until a mask is asked for, the first style in the file is the current one.
    EXPECT_EQ(styled->GetStyleIndex(), 0);
    // Index 35 shares bit 3 with Index 3.
    EXPECT_EQ(styled->GetPassMask(0), (1u << 2) | (1u << 3));
    // Hash 0 asks for the current style, and the first such call moved the selection from Other to
    // Default, so the query changes the instance.
    EXPECT_EQ(styled->GetStyleIndex(), 1);
    EXPECT_EQ(styled->GetPassMask(CrcOfWideString(u"Other")), 1u);
    // A hash that no style has gives an empty mask, which is not an error.
    EXPECT_EQ(styled->GetPassMask(CrcOfWideString(u"Nothing")), 0u);

    std::unique_ptr<ShaderInstance> plain = Load(u"NoDefault.KXS");
    // Style 1 is selected first to show that asking for the mask leaves the selection alone when
    // no style is called Default.
    ASSERT_TRUE(plain->SelectStyle(1));
    plain->GetPassMask(0);
    EXPECT_EQ(plain->GetStyleIndex(), 1);
    EXPECT_FALSE(plain->SelectStyleByHash(CrcOfWideString(u"Default")));
    // The file has two styles, so index 2 is just past the end and is refused.
    EXPECT_FALSE(plain->SelectStyle(2));
}

// The technique a style draws with: the last one of the detail level (or the nearest level below),
// stepping on past techniques that the device cannot run.
TEST_F(ShaderInstanceTest, TechniqueFollowsTheDetailLevelAndTheDevice) {
    struct Case {
        const char* what;
        ShaderModel model;
        std::uint32_t detail;
        std::string techniques;
        std::int32_t chosen;
    };
    const std::string model30 = Technique(3, "Model30.PSH", "Plain.VSH");
    const std::string model20 = Technique(2, "Model20.PSH", "Plain.VSH");
    const std::string model11 = Technique(1, "Model11.PSH", "Plain.VSH");
    // The expected number is the technique's position in the file, not its DetailID. With detail 3
    // on a 2.0 device, the search starts at position 0, whose ps_3_0 shader cannot run, and moves
    // on to position 1. With detail 2, position 0 is passed over although the device could run it.
    const Case cases[] = {
        {"detail 3 picks the last of DetailID 3", SHADER_MODEL_3_0, 3,
         Technique(1) + Technique(3) + Technique(3), 2},
        {"detail 2 finds none and steps down to 1", SHADER_MODEL_3_0, 2, Technique(3) + Technique(1), 1},
        {"detail 0 starts at the first", SHADER_MODEL_3_0, 0, Technique(3) + Technique(1), 0},
        {"the device runs the best", SHADER_MODEL_3_0, 3, model30 + model20 + model11, 0},
        {"a 2.0 device steps past 3.0", SHADER_MODEL_2_0, 3, model30 + model20 + model11, 1},
        {"a 1.1 device steps to the last", SHADER_MODEL_1_1, 3, model30 + model20 + model11, 2},
        {"a lower detail skips the best", SHADER_MODEL_3_0, 2, model30 + model20 + model11, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case writes different techniques under the same file name, so no definition may be
        // left over from the case before. The old device goes here, and the instance at the end of
        // each round.
        MakeDevice(c.model);
        SetShaderDetail(c.detail);
        folder.Write("Detail.KXS", "<Root><Style Name=\"Default\">" + c.techniques + "</Style></Root>");
        std::unique_ptr<ShaderInstance> shader = Load(u"Detail.KXS");
        EXPECT_EQ(shader->Validate(), c.chosen);
        EXPECT_TRUE(shader->ValidateStyle(0, 0));
        EXPECT_TRUE(shader->IsStyleValid(0));
        EXPECT_TRUE(shader->HasAllShaders());
        // A validated style is recorded in the definition under the hash of its name, so instances
        // that share the definition share the result.
        EXPECT_EQ(shader->definition->validatedStyles.count(CrcOfWideString(u"Default")), 1u);
    }
}

TEST_F(ShaderInstanceTest, StyleThatNoTechniqueRunsFailsOnce) {
    // Neither ps_3_0 nor ps_2_0 runs on a 1.1 device, so both techniques of the style are tried
    // and fail.
    MakeDevice(SHADER_MODEL_1_1);
    folder.Write("Hard.KXS", "<Root><Style Name=\"Default\">" + Technique(1, "Model30.PSH", "Plain.VSH") +
                                 Technique(1, "Model20.PSH", "Plain.VSH") + "</Style></Root>");
    LogCapture capture;
    std::unique_ptr<ShaderInstance> shader = Load(u"Hard.KXS");
    EXPECT_FALSE(shader->ValidateStyle(0, 0));
    EXPECT_TRUE(capture.Contains("Shader 'Hard.KXS', style 'Default' failed to validate"));
    // A selection of -1 marks the style as failed, and asking again gives the same answer.
    EXPECT_EQ(shader->definition->styles[0].selectedTechnique, -1);
    EXPECT_FALSE(shader->ValidateStyle(0, 0));
    EXPECT_EQ(shader->Validate(), -1);
    // The answer is a number and not a bool: -1 for a failed style here, 1 for a valid one in the
    // test of passes below.
    EXPECT_EQ(shader->HasValidTechnique(0, true), -1);

    // With the report flag clear the last technique stays selected.
    shader->SetSelectedTechnique(0, 0);
    shader->SetReportFlag(false);
    EXPECT_TRUE(shader->ValidateStyle(0, 0));
    EXPECT_EQ(shader->definition->styles[0].selectedTechnique, 1);
}

// A pass that was never validated keeps its technique invalid until it is asked for.
TEST_F(ShaderInstanceTest, EveryPassOfATechniqueIsValidatedBeforeItIsValid) {
    folder.Write("Passes.KXS", R"(<Root><Style Name="Default"><Technique>
        <Pass Index="0"><Fragment VShader="Plain.VKXLS" PShader="Plain.PKXLS"/></Pass>
        <Pass Index="4"><Fragment VShader="Plain.VKXLS" PShader="Plain.PKXLS"/></Pass>
        <Pass Index="5"/></Technique></Style></Root>)");
    std::unique_ptr<ShaderInstance> shader = Load(u"Passes.KXS");
    // The reference stays good while the instance holds the definition, so it shows how later
    // calls change the technique.
    ShaderTechnique& technique = shader->definition->styles[0].techniques[0];
    EXPECT_TRUE(shader->ValidateStyle(0, 0));
    EXPECT_EQ(technique.valid, 0);
    EXPECT_FALSE(shader->IsStyleValid(0));
    // A pass index that the technique lacks is accepted at once; its fragments are the first pass's.
    EXPECT_TRUE(shader->ValidateStyle(9, 0));
    EXPECT_EQ(shader->GetFragmentCount(9, 0), 1u);
    // Passes 0 and 4 have now both been asked for. Pass 5 has no fragments and does not hold the
    // technique back, so it becomes valid.
    EXPECT_TRUE(shader->ValidateStyle(4, 0));
    EXPECT_EQ(technique.valid, 1);
    EXPECT_EQ(shader->HasValidTechnique(0, true), 1);

    // A new detail level invalidates; the selected technique stays.
    SetShaderDetail(1);
    EXPECT_EQ(technique.valid, 0);
    // Position 1 in the list is the pass with Index 4; passes are stored in file order and not by
    // their index.
    EXPECT_EQ(technique.passes[1].validated, 0);
    EXPECT_EQ(shader->definition->detailLevel, 1u);
    EXPECT_TRUE(shader->definition->validatedStyles.empty());
}

TEST_F(ShaderInstanceTest, ParentChangeClearsTheParameterCaches) {
    folder.Write("Cached.KXS", "<Root><Style Name=\"Default\">" + Technique(1) + "</Style></Root>");
    std::unique_ptr<ShaderInstance> shader = Load(u"Cached.KXS");
    ShaderVarSet first;
    ShaderVarSet second;
    shader->SetParent(&first);
    // The file has one style, technique, pass and fragment, so 0 is the place to look at each
    // level.
    ShaderInstance::FragmentLists& lists = shader->parameterTree.at(0).at(0).at(0).fragments.at(0);
    // The sevens are a mark that a reset would wipe out. Setting the same parent again must keep
    // them; a different parent must zero them, since what was cached belongs to the variables of
    // the old one.
    lists.vertex = {7, 7};
    shader->SetParent(&first);
    EXPECT_EQ(lists.vertex, (ShaderBindingCache{7, 7}));
    shader->SetParent(&second);
    EXPECT_EQ(lists.vertex, (ShaderBindingCache{0, 0}));

    // A clone shares the definition and adds to its count, but has a parameter tree of its own.
    // The caller owns it.
    std::unique_ptr<ShaderInstance> copy(shader->Clone());
    EXPECT_EQ(copy->definition, shader->definition);
    EXPECT_EQ(shader->definition->referenceCount, 2u);
    EXPECT_EQ(copy->parameterTree.size(), 1u);
}

// The device takes the definitions with it; what an owner still holds is deleted by the owner as before.
TEST_F(ShaderInstanceTest, InstancesOutlivingTheirDeviceAreDetached) {
    folder.Write("Held.KXS", "<Root><Style Name=\"Default\">" + Technique(1) + "</Style></Root>");
    std::unique_ptr<ShaderInstance> held = Load(u"Held.KXS");
    ASSERT_NE(held->definition, nullptr);
    // The device goes first while the instance is still held. It has to clear the instance's
    // definition pointer, or the later delete by the owner would reach into freed memory.
    video.reset();
    EXPECT_EQ(held->definition, nullptr);
    EXPECT_EQ(held->GetFragmentCount(0, 0), 0u);
    EXPECT_TRUE(ShaderDefinitionCache().empty());
    // The compiled shaders are cached outside the device object, so these caches have to be
    // emptied along with it.
    EXPECT_TRUE(VertexShaderCache().empty());
    EXPECT_TRUE(PixelShaderCache().empty());
}

} // namespace
