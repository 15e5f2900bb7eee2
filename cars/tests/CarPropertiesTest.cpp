// The car properties file: one table of files and what they give, CARREFRESH and the camera presets.

#include "cars/definitions/CarDefinition.h"
#include "cars/tests/CarFileFixtures.h"
#include "core/Engine.h"
#include "core/Format.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"
#include "render/d3d9/D3D9Texture.h"
#include "render/tests/ShaderTestSupport.h"

#include <functional>
#include <gtest/gtest.h>
#include <numbers>
#include <thread>

namespace {

// Writes properties files into a test folder, reads them into a definition and checks the result,
// including the defaults left by a missing, empty or broken file. Camera presets lie beside the
// properties file as numbered CAM files, and are read along with it. Some tests go through the
// global list of definitions instead, to check the refresh command and a first lookup made by
// several threads. A second fixture adds a video device, without which decals hold no texture or
// shader.
constexpr const char* PROPERTIES = "Vehicles/Sport/Properties.XML";

class CarPropertiesTest : public FolderFixture {
protected:
    void TearDown() override {
        // The list of definitions is global, so it is released here; otherwise the next test would
        // find this test's cars.
        ReleaseCarDefinitions();
        FolderFixture::TearDown();
    }
    // Starts from a new definition, so nothing carries over between cases. The name decides which
    // folder under Vehicles is read.
    CarDefinition Read() {
        CarDefinition d;
        d.Name = u"Sport";
        ReadCarProperties(d);
        return d;
    }
};

void ExpectDefaultLooks(const CarDefinition& d) {
    // A failed ASSERT leaves just this helper, so the caller's loop still goes on to its next
    // case.
    ASSERT_EQ(d.Skins.size(), 1u);
    const CarSkin& skin = d.Skins[0];
    EXPECT_TRUE(skin.Name.empty());
    EXPECT_EQ(skin.MenuColour.x, 1.0f);
    EXPECT_EQ(skin.MenuColour.w, 1.0f);
    EXPECT_EQ(skin.ShadowColour.x, 0.0f);
    EXPECT_EQ(skin.ShadowColour.w, 1.0f);
    EXPECT_EQ(skin.ShadowTexture, u"CarShadow.KXT");
    EXPECT_EQ(skin.ShadowShader, u"kxCarShadow.KXS");
    ASSERT_EQ(d.CameraModes.size(), 1u);
    // The default field of view is 45 degrees, held in radians.
    EXPECT_FLOAT_EQ(d.CameraModes[0].profileA[kxCamMode::P_FOV], std::numbers::pi_v<float> / 4);
}

TEST_F(CarPropertiesTest, EachFileGivesItsLooks) {
    struct Case {
        const char* what;
        const char* xml; // null: no file
        // Checked both ways, so a message logged without cause fails too. A missing file is no
        // reading error, but an empty one is.
        bool readingError;
        std::function<void(const CarDefinition&)> check;
    };
    const Case cases[] = {
        {"missing", nullptr, false, ExpectDefaultLooks},
        {"empty", "", true, ExpectDefaultLooks},
        {"colours",
         R"(<Car><Skin Name="Blue" MenuR="255" MenuG="12abc" MenuB="abc" ShadowR="255" ShadowA="0.5"
              ShadowTexture="Blob.KXT"/></Car>)",
         false,
         [](const CarDefinition& d) {
             ASSERT_EQ(d.Skins.size(), 1u);
             const CarSkin& skin = d.Skins[0];
             EXPECT_EQ(skin.Name, u"Blue");
             // Menu colours are given from 0 to 255 and divided, so 255 becomes 1.
             EXPECT_EQ(skin.MenuColour.x, 1.0f);
             EXPECT_FLOAT_EQ(skin.MenuColour.y, 12.0f / 255.0f); // leading digits count
             // The text "abc" has no leading digits and counts as 0, not as the default of 1.
             EXPECT_EQ(skin.MenuColour.z, 0.0f);
             // The element gives no alpha, so the default stays.
             EXPECT_EQ(skin.MenuColour.w, 1.0f);
             EXPECT_EQ(skin.ShadowColour.x, 1.0f);
             EXPECT_EQ(skin.ShadowColour.w, 0.5f); // not divided
             EXPECT_EQ(skin.ShadowTexture, u"Blob.KXT");
             EXPECT_EQ(skin.ShadowShader, u"kxCarShadow.KXS");
         }},
        {"cameras",
         R"(<Car><Camera FOV0="90" Vel1="100" RotLerp1="0.25" ShockLerp0="0.3" RotateAngle1="0.1"
              EntityVisible="0" Attached="2" Unknown="5"/><Camera/></Car>)",
         false,
         [](const CarDefinition& d) {
             ASSERT_EQ(d.CameraModes.size(), 2u);
             const kxCamMode& first = d.CameraModes[0];
             EXPECT_EQ(first.offset.z, 30.0f); // from preset 1
             // The angle is given in degrees: 90 becomes half of pi. The suffix 0 goes to profileA
             // and the suffix 1 to profileB.
             EXPECT_FLOAT_EQ(first.profileA[kxCamMode::P_FOV], std::numbers::pi_v<float> / 2);
             // FOV1 is absent, so this profile keeps its 45 degrees.
             EXPECT_FLOAT_EQ(first.profileB[kxCamMode::P_FOV], std::numbers::pi_v<float> / 4);
             // Speeds are divided by 0.36 on reading, so 100 becomes about 277.8. Vel0 is absent
             // and leaves the lower end at 0.
             EXPECT_FLOAT_EQ(first.rampHigh, 100.0f / 0.36f);
             EXPECT_EQ(first.rampLow, 0.0f);
             EXPECT_EQ(first.profileB[kxCamMode::P_ROTATION_SMOOTHING], 0.25f);
             // RotLerp1 sets the other profile alone; this one keeps its value of 1.
             EXPECT_EQ(first.profileA[kxCamMode::P_ROTATION_SMOOTHING], 1.0f);
             EXPECT_EQ(first.profileA[10], 0.3f);
             EXPECT_EQ(first.profileB[11], 0.1f);
             EXPECT_EQ(first.drawTarget, 0);
             // Attached is 2 in the file: a non-zero value is stored as 1. The unknown attribute
             // beside it is passed over.
             EXPECT_EQ(first.rigid, 1);
             EXPECT_EQ(d.CameraModes[1].offset.z, 0.0f); // preset 2 is missing
         }},
        {"other case", R"(<car><skin name="a"/><SKIN NAME="b"/><iMaGe nAmE="Menu.KXT"/></car>)", false,
         [](const CarDefinition& d) {
             // Element and attribute names match in whatever case they are written, so both skins
             // count.
             ASSERT_EQ(d.Skins.size(), 2u);
             EXPECT_EQ(d.Skins[1].Name, u"b");
             EXPECT_EQ(d.MenuImage, u"Menu.KXT");
         }},
        {"a variation first",
         R"(<Car><PartVariation Name="1" Ref="Stray"/><DecalVariation Name="2"/>
              <Part Name="5"><PartVariation Name="1" Ref="Door_A"/><PartVariation Name="2" Ref="Door_B"/></Part></Car>)",
         false,
         [](const CarDefinition& d) {
             // The two variations before the first part have no owner and are dropped. They must
             // not create a part or decal of their own, nor end up in the part that follows.
             ASSERT_EQ(d.Parts.size(), 1u);
             EXPECT_EQ(d.Parts[0].Id, 5);
             ASSERT_EQ(d.Parts[0].Variations.size(), 2u);
             EXPECT_EQ(d.Parts[0].Variations[0].Ref, u"Door_A");
             EXPECT_EQ(d.Parts[0].Variations[1].Id, 2);
             EXPECT_TRUE(d.Decals.empty());
         }},
        {"decal, sound and steering",
         R"(<Car><Decal Name="3" Reference="Plate" Aspect="2.5"><DecalVariation Name="1" Texture="Plate.KXT"
              Shader="kxDecal.KXS"/></Decal><EngineSound FileName="Idle.WAV" RPMStart0="500" AccelScale="0.5"/>
              <FakeSteer Mult0="1.5" FinalLerp="0.2"/></Car>)",
         false,
         [](const CarDefinition& d) {
             ASSERT_EQ(d.Decals.size(), 1u);
             EXPECT_EQ(d.Decals[0].Reference, u"Plate");
             EXPECT_EQ(d.Decals[0].Aspect, 2.5f);
             ASSERT_EQ(d.Decals[0].Variations.size(), 1u);
             EXPECT_EQ(d.Decals[0].Variations[0].Texture, nullptr); // no video device
             EXPECT_EQ(d.Decals[0].Variations[0].Shader, nullptr);
             ASSERT_EQ(d.EngineSounds.size(), 1u);
             EXPECT_EQ(d.EngineSounds[0].FileName, u"Idle.WAV");
             EXPECT_EQ(d.EngineSounds[0].RPMStart0, 500.0f);
             EXPECT_EQ(d.EngineSounds[0].AccelScale, 0.5f);
             // An attribute that isn't given leaves its number at 0.
             EXPECT_EQ(d.EngineSounds[0].PitchEnd, 0.0f);
             EXPECT_EQ(d.FakeSteer.Mult0, 1.5f);
             EXPECT_EQ(d.FakeSteer.FinalLerp, 0.2f);
             // Without an Image element the definition falls back to this name.
             EXPECT_EQ(d.MenuImage, u"Missing.KXT");
         }},
        {"broken", R"(<Car><Skin Name="Kept"/><Skin)", true,
         [](const CarDefinition& d) {
             // What was read before the error is kept, and no default skin is added to it. The
             // camera, which the file never reached, still gets its default mode.
             ASSERT_EQ(d.Skins.size(), 1u);
             EXPECT_EQ(d.Skins[0].Name, u"Kept");
             EXPECT_EQ(d.CameraModes.size(), 1u);
         }},
    };
    kxCamMode preset;
    preset.mode = 5; // keeps its offset as given
    preset.offset = {0.0f, 8.0f, 30.0f};
    // Saved once before the loop, which removes just the properties file, so the preset is there
    // for the cases that have a camera.
    ASSERT_TRUE(SaveCameraPreset(u"Vehicles\\Sport\\1.CAM", preset));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the file of the case before, which the case without a file depends on. Removing a
        // file that isn't there is no error.
        std::filesystem::remove(std::filesystem::path(folder.path) / PROPERTIES);
        if (c.xml != nullptr) {
            folder.Write(PROPERTIES, c.xml);
        }
        // Made anew for each case, so an error logged by an earlier file can't satisfy this one.
        LogCapture log;
        const CarDefinition d = Read();
        c.check(d);
        EXPECT_EQ(log.Contains("Car reading error in Vehicles\\Sport\\Properties.XML"), c.readingError);
    }
}

TEST_F(CarPropertiesTest, ASecondCameraReportsItsMissingPreset) {
    // Cameras are numbered from 1 in file order, and here no preset was saved, so both numbers
    // must be reported.
    folder.Write(PROPERTIES, "<Car><Camera/><Camera/></Car>");
    LogCapture log;
    Read();
    EXPECT_TRUE(log.Contains("Vehicles\\Sport\\1.CAM is missing!"));
    EXPECT_TRUE(log.Contains("Vehicles\\Sport\\2.CAM is missing!"));
}

TEST_F(CarPropertiesTest, RefreshReadsEveryListOnceAndKeepsTheImage) {
    // The car file is what puts Sport in the list of definitions; the properties file alone would
    // not.
    folder.Write("Vehicles/Sport.KXC", carfile::CarFileBytes(13));
    folder.Write(PROPERTIES, R"(<Car><Skin Name="A"/><Part Name="1"><PartVariation Name="1" Ref="X"/></Part>
        <Decal Name="1"><DecalVariation Name="1"/></Decal><Camera/><EngineSound FileName="E.WAV"/>
        <Image Name="Sport.KXT"/></Car>)");
    LoadCarDefinitions();
    ASSERT_EQ(CarDefinitions().count, 1u);
    // The same content without the Image element, so a change in the counts can come just from the
    // reading itself.
    folder.Write(PROPERTIES, R"(<Car><Skin Name="A"/><Part Name="1"><PartVariation Name="1" Ref="X"/></Part>
        <Decal Name="1"><DecalVariation Name="1"/></Decal><Camera/><EngineSound FileName="E.WAV"/></Car>)");
    ASSERT_TRUE(Engine.TryCommand(u"CARREFRESH", u""));
    const CarDefinition& d = *CarDefinitions().data[0];
    // The refresh fills the definition that already exists. If a list weren't emptied first, it
    // would hold two entries here.
    EXPECT_EQ(d.Skins.size(), 1u);
    EXPECT_EQ(d.CameraModes.size(), 1u);
    EXPECT_EQ(d.EngineSounds.size(), 1u);
    ASSERT_EQ(d.Parts.size(), 1u);
    EXPECT_EQ(d.Parts[0].Variations.size(), 1u);
    ASSERT_EQ(d.Decals.size(), 1u);
    EXPECT_EQ(d.Decals[0].Variations.size(), 1u);
    EXPECT_EQ(d.MenuImage, u"Sport.KXT"); // the file no longer sets it
}

TEST_F(CarPropertiesTest, ThreeCameraModesAreSavedAsThreePresets) {
    CarDefinition d;
    d.Name = u"Sport";
    for (int i = 0; i < 3; ++i) {
        kxCamMode& mode = d.CameraModes.emplace_back();
        // The offsets differ per mode, (1, 10), (2, 20) and (3, 30) in y and z, so presets written
        // in the wrong order would show.
        mode.offset = {0.0f, 1.0f + i, 10.0f * (i + 1)};
    }
    ASSERT_TRUE(SaveCarCameraPresets(d));
    for (int i = 0; i < 3; ++i) {
        // Files count from 1 while the modes count from 0.
        const kxCamMode read = LoadCameraPreset(Format("Vehicles\\Sport\\%d.CAM", i + 1), false);
        EXPECT_EQ(read.offset.y, 1.0f + i);
        EXPECT_EQ(read.offset.z, 10.0f * (i + 1));
    }
    EXPECT_FALSE(folder.Exists("Vehicles/Sport/4.CAM"));
}

TEST_F(CarPropertiesTest, FillsFromSeveralThreadsHappenOnce) {
    folder.Write("Vehicles/Sport.KXC", carfile::CarFileBytes(13));
    folder.Write("Vehicles/Other.KXC", carfile::CarFileBytes(13));
    std::vector<std::thread> threads;
    std::int32_t found[4] = {};
    // Nothing has loaded the definitions yet, so the lookups themselves must fill the list,
    // possibly at the same moment.
    for (int t = 0; t < 4; ++t) {
        // The counter is captured by value because the loop changes it. Each thread writes its own
        // element, so the results need no lock.
        threads.emplace_back([t, &found] { found[t] = FindCarIndexByName(u"Sport", false); });
    }
    // Joined before the results are read, and before the array the threads write to goes out of
    // scope.
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Two car files give two definitions; a second fill would have added them again.
    ASSERT_EQ(CarDefinitions().count, 2u);
    for (std::int32_t index : found) {
        EXPECT_EQ(index, FindCarIndexByName(u"Sport", false));
        EXPECT_GE(index, 0);
    }
}

// With a video device a decal variation holds its texture, clamped, and its shader.
class CarDecalDeviceTest : public ShaderFixture {
protected:
    void SetUp() override {
        ShaderFixture::SetUp();
        savedVideo = Engine.video;
        Engine.video = video.get();
        // Written before the properties are read, because the decal variation loads its shader by
        // this name.
        WritePlainShader("kxDecal.KXS");
    }
    void TearDown() override {
        Engine.video = savedVideo;
        ShaderFixture::TearDown();
    }
    EngineVideo* savedVideo = nullptr;
};

TEST_F(CarDecalDeviceTest, ADecalVariationLoadsItsClampedTextureAndItsShader) {
    folder.Write(PROPERTIES, R"(<Car><Decal Name="1"><DecalVariation Name="1" Texture="Plate.KXT"
        Shader="kxDecal.KXS"/></Decal></Car>)");
    CarDefinition d;
    d.Name = u"Sport";
    ReadCarProperties(d);
    ASSERT_EQ(d.Decals.size(), 1u);
    // The checked access throws on an empty list, which fails the test instead of reading past the
    // end.
    const CarDecalVariation& variation = d.Decals[0].Variations.at(0);
    ASSERT_NE(variation.Texture, nullptr);
    // The addressing modes are part of SamplerSettings, so the texture is cast to reach them; the
    // cast gives null for another type.
    auto* sampler = dynamic_cast<SamplerSettings*>(variation.Texture.get());
    ASSERT_NE(sampler, nullptr);
    // In Direct3D 9 the address mode 3 is clamp.
    EXPECT_EQ(sampler->addressU, 3u);
    EXPECT_EQ(sampler->addressV, 3u);
    EXPECT_NE(variation.Shader, nullptr);
    d.Decals.clear(); // before the device goes
}

} // namespace
