// The sky: its settings files made in the test, the water values it publishes, its dome and the
// current-sky rule.

#include "world/render/Sky.h"

#include "core/ResourceFactory.h"
#include "core/tests/LogCapture.h"
#include "render/Model.h"
#include "render/tests/KxmTestFile.h"
#include "world/WorldMessages.h"
#include "world/tests/GameWorldFixture.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

// A settings file: the tag, then u32s and floats in order.
struct KrsFile {
    // Returns the object so that a file can be written as one chain; the bytes land in the order
    // of the calls.
    KrsFile& U32(std::uint32_t v) {
        bytes.U32(v);
        return *this;
    }
    KrsFile& Floats(std::initializer_list<float> values) {
        bytes.Floats(values);
        return *this;
    }
    // Fills the 3 * 17 = 51 floats that the test files of versions 0, 1 and 3 carry before their
    // fog values. No case expects a 9, so a reader that took one of these for a setting would
    // fail.
    KrsFile& Legacy() {
        for (int i = 0; i < 3 * 17; ++i) {
            bytes.F32(9.0f);
        }
        return *this;
    }
    // The tag is put in front only here, so the first U32 of a chain directly follows it.
    std::string Text() const { return "KX2" + bytes.text; }
    kxm::Bytes bytes;
};

// Sixteen bytes after the tag. The last float, 0.5, differs from the default of -1 in
// flareVector.z, which shows whether the file was applied.
std::string ValidFlare() {
    return KrsFile().U32(0x10000000).Floats({0.0f, -1.0f, 0.5f}).Text();
}

class SkyTest : public GameWorldFixture {
protected:
    void SetUp() override {
        GameWorldFixture::SetUp();
        WriteSkyFiles();
    }
    void TearDown() override {
        // The skies refer to the fixture's world, so they go before the base class takes it down.
        // With none left, CurrentSky has to be null.
        skies.clear();
        EXPECT_EQ(CurrentSky, nullptr);
        GameWorldFixture::TearDown();
    }
    // The fixture owns the sky. The returned reference stays good when more are made, because the
    // vector holds pointers and not the skies themselves.
    kxSky& Make(const char* name = "Demo", float rotation = 0.0f) {
        skies.push_back(std::make_unique<kxSky>(*world, rotation, u"Skies\\" + WidenString(name)));
        return *skies.back();
    }
    // An empty string writes no file, which is how a test gets a folder with a missing one. It
    // doesn't remove a file written earlier.
    void WriteSky(const std::string& flare, const std::string& lighting, const char* name = "Demo") {
        const std::string base = std::string("Skies/") + name + "/";
        if (!flare.empty()) {
            folder.Write(base + "Flare.KRS", flare);
        }
        if (!lighting.empty()) {
            folder.Write(base + "Lighting.KRS", lighting);
        }
    }
    std::vector<std::unique_ptr<kxSky>> skies;
};

TEST_F(SkyTest, LightingFilesOfEveryVersionFillWhatTheyHold) {
    struct Case {
        const char* name;
        std::string lighting;
        float fogNear, fogFar, fogInt, red, waterInt0, waterInt1, waterAlpha;
    };
    // Version 1 holds the far distance, four colour values and the intensity, so the near distance
    // stays 0. Version 3 puts the near distance first and adds the water colour and its two
    // intensities. Version 6 drops the 51 old floats and ends with the water alpha, and version 9
    // is read the same way. Whatever a version lacks is expected at its default.
    const Case cases[] = {
        {"V0", KrsFile().U32(0).Legacy().Text(), 0, 1000000, 1, 1, 0, 1, 1},
        {"V1", KrsFile().U32(1).Legacy().Floats({5000, 0.5f, 1, 1, 1, 2}).Text(), 0, 5000, 2, 0.5f, 0, 1, 1},
        {"V3",
         KrsFile()
             .U32(3)
             .Legacy()
             .Floats({10, 20, 0.25f, 1, 1, 1, 3, 0.5f, 0.5f, 0.5f, 1, 0.2f, 0.8f})
             .Text(),
         10, 20, 3, 0.25f, 0.2f, 0.8f, 1},
        {"V6", KrsFile().U32(6).Floats({1, 2, 1, 1, 1, 1, 1, 0.5f, 0.5f, 0.5f, 1, 0.1f, 2, 0.7f}).Text(), 1,
         2, 1, 1, 0.1f, 2, 0.7f},
        {"V9", KrsFile().U32(9).Floats({1, 2, 1, 1, 1, 1, 1, 0.5f, 0.5f, 0.5f, 1, 0.1f, 2, 0.7f}).Text(), 1,
         2, 1, 1, 0.1f, 2, 0.7f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder per case keeps one version's files from being read for another.
        WriteSky(ValidFlare(), c.lighting, c.name);
        LogCapture capture;
        kxSky& sky = Make(c.name);
        EXPECT_EQ(sky.hasFlare, 1);
        EXPECT_FLOAT_EQ(sky.flareVector.z, 0.5f);
        EXPECT_FLOAT_EQ(sky.FogNear, c.fogNear);
        EXPECT_FLOAT_EQ(sky.FogFar, c.fogFar);
        EXPECT_FLOAT_EQ(sky.FogInt, c.fogInt);
        EXPECT_FLOAT_EQ(sky.FogColor.x, c.red);
        EXPECT_FLOAT_EQ(sky.WaterInt0, c.waterInt0);
        EXPECT_FLOAT_EQ(sky.WaterInt1, c.waterInt1);
        EXPECT_FLOAT_EQ(sky.WaterAlpha, c.waterAlpha);
        EXPECT_TRUE(capture.Contains(Format("FogFar = %.2f", c.fogFar)));
        // The log shows colours scaled by 255, so a red of 0.5 reads 127.50.
        EXPECT_TRUE(capture.Contains(Format("FogColor = %.2f, 255.00, 255.00, 255.00", c.red * 255.0f)));
        // Skies of earlier cases are still alive here; the newest one must be the current one.
        EXPECT_EQ(CurrentSky, &sky);
    }
}

TEST_F(SkyTest, AMissingOrShortFlareLeavesTheDefaultsAndAShortLightingFileKeepsItsMissingPart) {
    // These seven floats are the whole fog part of version 6 and none of its water part.
    const std::string lighting = KrsFile().U32(6).Floats({1, 2, 1, 1, 1, 1, 1}).Text();
    WriteSky("", lighting, "NoFlare");
    WriteSky("KX2" + std::string(12, '\0'), lighting, "ShortFlare");
    {
        LogCapture capture;
        for (const char* name : {"NoFlare", "ShortFlare"}) {
            SCOPED_TRACE(name);
            kxSky& sky = Make(name);
            EXPECT_EQ(sky.hasFlare, 0);
            EXPECT_FLOAT_EQ(sky.flareVector.z, -1.0f);
            // The lighting file says 2, yet the default remains: without a usable flare file the
            // lighting values are not applied.
            EXPECT_FLOAT_EQ(sky.FogFar, 1000000.0f);
        }
        EXPECT_TRUE(capture.Contains("Flare.KRS is too short"));
    }
    // Fog whole, the water part cut short.
    WriteSky(ValidFlare(), lighting + std::string(8, '\0'), "Short");
    LogCapture capture;
    kxSky& sky = Make("Short");
    EXPECT_FLOAT_EQ(sky.FogFar, 2.0f);
    EXPECT_FLOAT_EQ(sky.WaterInt1, 1.0f);
    // Two zero floats of the water part were present. The colour is still 1 and not 0, so a part
    // that is cut short is dropped as a whole.
    EXPECT_FLOAT_EQ(sky.WaterColor.x, 1.0f);
    EXPECT_TRUE(capture.Contains("Lighting.KRS is too short for version 6"));
}

TEST_F(SkyTest, PassZeroPublishesTheScaledWaterValues) {
    WriteSky(ValidFlare(),
             KrsFile().U32(6).Floats({1, 2, 1, 1, 1, 1, 1, 0.5f, 0.25f, 1, 1, 0.5f, 2, 0.7f}).Text());
    kxSky& sky = Make();
    RenderPassContext context = RenderPassContext::ForPass(&camera, 0);
    sky.OnRender(context);
    ShaderVarSet& scope = world->shaderScope;
    const auto* colour = static_cast<const Vec4*>(scope.FindVariable(sky.waterColorId)->Value());
    // The colour goes out multiplied by WaterInt1, here 2: 0.5 becomes 1 and 0.25 becomes 0.5. The
    // alpha below goes out as it was read.
    EXPECT_FLOAT_EQ(colour->x, 1.0f);
    EXPECT_FLOAT_EQ(colour->y, 0.5f);
    EXPECT_FLOAT_EQ(*static_cast<const float*>(scope.FindVariable(sky.waterStartId)->Value()), 0.25f);
    EXPECT_FLOAT_EQ(*static_cast<const float*>(scope.FindVariable(sky.waterAlphaId)->Value()), 0.7f);
    EXPECT_NE(scope.FindVariable(sky.invSkyRotId), nullptr);
    EXPECT_NE(scope.FindVariable(sky.reflectionTexId), nullptr);
    // The sky's size is set on the dome's own variables, while the values above are in the world's
    // shared scope.
    EXPECT_NE(sky.dome->FindVariable(sky.skySizeId), nullptr);
    // The sky folder was searched only while the dome loaded.
    const std::vector<WString>& folders = TextureFactory().folders;
    EXPECT_EQ(std::find(folders.begin(), folders.end(), u"Skies\\Demo"), folders.end());
}

TEST_F(SkyTest, TheDomeIsCentredOnTheCameraAtItsShareOfTheFarDistance) {
    kxCamera view;
    view.Far = SKY_DOME_FAR;
    view.Position = {100.0f, 5.0f, -20.0f};
    const float turn = 1.5707963f;
    const Matrix44 m = SkyDomeMatrix(view, turn);
    // The zero point passes through rotation and scale unchanged, so what comes out is the
    // translation alone.
    const Vec3 centre = Matrix44TransformCoord(m, VEC3_ZERO);
    EXPECT_NEAR(centre.x, 100.0f, 1e-3f);
    EXPECT_NEAR(centre.y, 5.0f, 1e-3f);
    EXPECT_NEAR(centre.z, -20.0f, 1e-3f);
    const Vec3 edge = Vec3Sub(Matrix44TransformCoord(m, {1.0f, 0.0f, 0.0f}), centre);
    // At a far distance of SKY_DOME_FAR the scale is 0.8. It grows in proportion, so twice that
    // distance gives the 1.6 expected below.
    EXPECT_NEAR(std::sqrt(edge.x * edge.x + edge.y * edge.y + edge.z * edge.z), 0.8f, 1e-5f);
    EXPECT_NEAR(std::fabs(edge.z), 0.8f, 1e-5f); // turned a quarter about the vertical
    view.Far = 2.0f * SKY_DOME_FAR;
    const Vec3 far = Vec3Sub(Matrix44TransformCoord(SkyDomeMatrix(view, 0.0f), {0, 1, 0}), view.Position);
    EXPECT_NEAR(far.y, 1.6f, 1e-5f);
}

TEST_F(SkyTest, TheDomeDrawsInItsOwnPassesAndASecondSkyTakesIt) {
    kxSky& first = Make();
    ASSERT_NE(first.dome, nullptr);
    for (std::int32_t pass : {0, 1, 2, 3}) {
        RenderPassContext context = RenderPassContext::ForPass(&camera, pass);
        first.HandleMessage(kxRenderName.id, &context, sizeof context, 0);
    }
    // Four passes give one draw: the dome's style picks its pass, and the sky must not draw it
    // again in the others.
    EXPECT_EQ(Draws().size(), 1u);

    kxSky& second = Make("Other");
    // There is one dome at a time. Making a second sky takes it from the first, which lives on
    // without one.
    EXPECT_EQ(first.dome, nullptr);
    EXPECT_NE(second.dome, nullptr);
    EXPECT_EQ(CurrentSky, &second);
    // Draws from the loop above must not count in the check that follows.
    log.clear();
    RenderPassContext context = RenderPassContext::ForPass(&camera, 2);
    first.OnRender(context); // still answers, without a dome
    EXPECT_TRUE(Draws().empty());
    // Destroying a sky that is no longer current must leave CurrentSky on the newer one.
    skies.erase(skies.begin());
    EXPECT_EQ(CurrentSky, &second);
}

TEST_F(SkyTest, TheSkyListensToTheDeviceAndLeavesOnAGameReset) {
    kxSky& sky = Make();
    EXPECT_EQ(sky.DeviceListener::owner, video.get());
    sky.refresh = 0;
    sky.OnDeviceLost(video.get());
    EXPECT_EQ(sky.refresh, 1);
    // Ownership passes to the scene. The clear that follows only removes the empty pointer left
    // behind.
    kxSky* inScene = skies.back().release();
    skies.clear();
    game->scene->Add(inScene);
    // Read now, since the object no longer exists when the id is looked up.
    const std::uint32_t id = inScene->id;
    inScene->HandleMessage(kxGameResetName.id, nullptr, 0, 0);
    // The reset only marks the sky for removal; the flush destroys it.
    game->scene->FlushDestroyed();
    EXPECT_EQ(game->scene->Find(id), nullptr);
    EXPECT_EQ(CurrentSky, nullptr);
}

} // namespace
