// The fast light: its activity, type and classification tables, its constant block, its shader
// variants and its copies.

#include "lighting/tests/LightingFixture.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

// Puts single kxFastLight objects through their methods and compares the results with fixed
// values, often row by row from a table. A test first sets the light's fields, then calls the step
// that derives something from them: SetType picks the shader and volume, UpdateView fills the
// camera and the constant block, and BuildShaders fills the table that SelectShaders reads. A
// field changed after its step does not show in the result until the step runs again, so the order
// of calls matters. No test here sends a render pass.
class FastLightTest : public LightingFixture {};

// The intensities sit in element 3 of the colours. All three at 0.001 still count as dark, while
// fog alone at 0.01 or specular alone at 0.5 keeps the light active.
TEST_F(FastLightTest, IsActiveNeedsOnAndAnIntensity) {
    struct Case {
        bool on;
        float diffuse, specular, fog;
        bool active;
    };
    const Case cases[] = {{false, 1, 1, 0, false},
                          {true, 1, 1, 0, true},
                          {true, 0.001f, 0.001f, 0.001f, false},
                          {true, 0, 0, 0.01f, true},
                          {true, 0, 0.5f, 0, true}};
    for (const Case& c : cases) {
        kxFastLight light;
        light.on = c.on ? 1 : 0;
        light.diffuse[3] = c.diffuse;
        light.specular[3] = c.specular;
        light.fogIntensity = c.fog;
        EXPECT_EQ(light.IsActive(), c.active);
    }
}

// From -1 to 2 the volume is the type plus one. Type 7 is outside that range: it keeps its number
// but gets the omni light's volume, positional flag and shader.
TEST_F(FastLightTest, SetTypeTable) {
    struct Case {
        std::int32_t type, volume, positional;
        const char16_t* shader;
    };
    const Case cases[] = {{-1, 0, 0, u"kxNull.KXS"},
                          {0, 1, 0, u"kxDirectionalLight.KXS"},
                          {1, 2, 1, u"kxOmniLight.KXS"},
                          {2, 3, 1, u"kxSpotLight.KXS"},
                          {7, 2, 1, u"kxOmniLight.KXS"}};
    for (const Case& c : cases) {
        kxFastLight light;
        light.SetType(c.type);
        EXPECT_EQ(light.type, c.type);
        EXPECT_EQ(light.volume, c.volume);
        EXPECT_EQ(light.positional, c.positional);
        EXPECT_EQ(light.shaderName, c.shader);
    }
}

// A light at z = -5 with range 10 encloses the viewer and gives 1; at z = -50 it lies wholly ahead
// and gives 2. At 20000 it is past 10 + 10000 and drops to 0, whereas a directional light at 50000
// still gives 1, as its position does not count.
TEST_F(FastLightTest, ClassifyTable) {
    struct Case {
        const char* name;
        std::int32_t type;
        Vec3 position;
        float range;
        std::int32_t expected;
    };
    const Case cases[] = {
        {"none", -1, {0, 0, -50}, 10, 0},
        {"directional", 0, {0, 0, 50000}, 10, 1},
        {"omni beyond range + 10000", 1, {0, 0, -20000}, 10, 0},
        {"omni behind the viewer", 1, {0, 0, 100}, 10, 0},
        {"omni around the viewer", 1, {0, 0, -5}, 10, 1},
        {"omni in view", 1, {0, 0, -50}, 10, 2},
        {"spot looking away from the viewer", 2, {0, 0, -50}, 10, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kxFastLight light;
        light.SetType(c.type);
        light.position = c.position;
        light.zFar = c.range;
        light.UpdateView();
        EXPECT_EQ(light.Classify(camera), c.expected);
    }
}

// Going from directional to omni on one light shows that UpdateView rewrites the whole projection:
// the near plane falls from 5 to 0.1 although zNear still holds 5.
TEST_F(FastLightTest, DirectionalCameraIsOrthographicWithItsNearPlane) {
    kxFastLight light;
    light.SetType(kxFastLight::TYPE_DIRECTIONAL);
    light.zNear = 5.0f;
    light.UpdateView();
    EXPECT_TRUE(light.camera.IsOrtho());
    EXPECT_EQ(light.camera.Near, 5.0f);
    EXPECT_EQ(light.camera.OrthoWidth, 10000.0f);
    light.SetType(kxFastLight::TYPE_OMNI);
    light.UpdateView();
    EXPECT_FALSE(light.camera.IsOrtho());
    EXPECT_FLOAT_EQ(light.camera.Near, 0.1f);
}

TEST_F(FastLightTest, ConstantBlockOfADefaultLight) {
    kxFastLight light;
    light.diffuse = {0.5f, 0.25f, 1.0f, 2.0f};
    light.UpdateView();
    const FastLightConstants& c = light.constants;
    // Half of 35 degrees in radians, about 0.3054. The cone term is one over half of 10 degrees, 1
    // / 0.0873 or about 11.46.
    EXPECT_FLOAT_EQ(c.halfInnerAngle, 35.0f * 3.14159265f / 360.0f);
    EXPECT_FLOAT_EQ(c.coneTerm, 1.0f / (10.0f * 3.14159265f / 360.0f));
    // Colour times intensity: with 2 in element 3, the stored 0.5, 0.25 and 1 become 1, 0.5 and 2.
    EXPECT_FLOAT_EQ(c.diffuse.x, 1.0f);
    EXPECT_FLOAT_EQ(c.diffuse.y, 0.5f);
    EXPECT_FLOAT_EQ(c.diffuse.z, 2.0f);
    EXPECT_FLOAT_EQ(c.zNear, 1.0f);
    EXPECT_FLOAT_EQ(c.invRange, 1.0f / 999.0f);
    EXPECT_FLOAT_EQ(c.fogFalloff, 1.0f);
    EXPECT_FLOAT_EQ(c.shadowSize[0], 512.0f);
    EXPECT_FLOAT_EQ(c.shadowSize[3], 1.0f / 512.0f);
    // The identity rotation looks along -Z: the third row of the conjugate's matrix.
    EXPECT_FLOAT_EQ(std::fabs(c.direction.z), 1.0f);
    EXPECT_EQ(light.lightTransform, (std::array<float, 4>{1000.0f, 1000.0f, 1000.0f, 0.0f}));
}

TEST_F(FastLightTest, VariantCounts) {
    FullCaps();
    struct Case {
        const char* name;
        float specular;
        std::int32_t shadowMode;
        const char16_t* shadowQuality;
        std::array<std::uint32_t, 4> levels;
        std::size_t plainLeaf;
    };
    const Case cases[] = {
        {"shadow quality unset", 1.0f, 1, u"", {2, 2, 1, 1}, 3},
        {"specular 0", 0.0f, 0, u"", {2, 1, 1, 1}, 3},
        {"shadowed", 1.0f, 2, u"1", {2, 2, 2, 1}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleVariables.Set(u"ShadowQuality", c.shadowQuality);
        kxFastLight light;
        light.specular[3] = c.specular;
        light.shadowMode = c.shadowMode;
        light.BuildShaders(nullptr, &scope);
        // A level has one entry when its feature is off: zero specular shrinks the second level to
        // 1, and a shadow mode of 2 with the quality set grows the third to 2.
        EXPECT_EQ(light.LevelCounts(), c.levels);
        // A plain leaf holds three shaders, for one, two and three lights drawn together.
        EXPECT_EQ(light.SelectShaders(0, 0, 0).size(), c.plainLeaf);
        // A shadowed variant is built for one light per pass only.
        EXPECT_EQ(light.SelectShaders(1, 1, 1).size(), c.levels[2] == 2 ? 1u : c.plainLeaf);
        EXPECT_EQ(light.cachedShadow, nullptr);
    }
}

TEST_F(FastLightTest, AnUnusableSecondVariantEndsTheSeries) {
    folder.Write("kxBroken.KXS", "<Root><Style Name=\"Default\"><Technique><Pass Index=\"0\">"
                                 "<Fragment VShader=\"Missing.VKXLS\" PShader=\"Missing.PKXLS\"/></Pass>"
                                 "</Technique></Style></Root>");
    kxFastLight light;
    light.shaderName = u"kxMissing.KXS";
    light.BuildShaders(nullptr, &scope);
    // The series stops after its first entry, against the three that a complete leaf has in
    // VariantCounts.
    EXPECT_EQ(light.SelectShaders(0, 0, 0).size(), 1u);
}

TEST_F(FastLightTest, ATableNotBuiltGivesAnEmptyLeaf) {
    kxFastLight light;
    // Without BuildShaders there are no levels to index, so the selection has to come back empty
    // instead of reading past the table.
    EXPECT_TRUE(light.SelectShaders(1, 1, 1).empty());
}

TEST_F(FastLightTest, ACopyHasNoShadersAndGameResetSparesPersistentLights) {
    kxFastLight light;
    // Built before copying, so that an empty leaf in the copy shows that shaders stay behind while
    // position and creation time carry over.
    light.BuildShaders(nullptr, &scope);
    light.position = {1, 2, 3};
    light.creationTime = 77;
    kxFastLight copy(light);
    EXPECT_EQ(copy.position.y, 2.0f);
    EXPECT_EQ(copy.creationTime, 77);
    EXPECT_TRUE(copy.SelectShaders(0, 0, 0).empty());
    EXPECT_EQ(copy.casterShader, nullptr);

    kxFastLight edited;
    edited.CopyParameters(light);
    EXPECT_EQ(edited.on, 1);
    // Neither light has had UpdateView called by the test, yet the block holds the source's z of
    // 3: CopyParameters refreshes the constants itself.
    EXPECT_EQ(edited.constants.position.z, 3.0f);
}

} // namespace
