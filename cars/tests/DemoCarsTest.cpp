// The demo content's cars and boss chopper, as the content builder writes them into the build's data
// folder: every car and its models, paints, decals, cameras and sounds load with nothing missing, the
// car files' bounds are those of their chassis models, a car of each kind builds, enters and leaves a
// game's scene with nothing missing, its cameras keep the view upright and steady behind it, and the
// car and map-view shaders compile on the GL device.

#include "cars/Car.h"
#include "cars/commands/ChopperBoss.h"
#include "cars/definitions/CarDefinition.h"
#include "cars/tests/EngineFolders.h"
#include "core/Format.h"
#include "core/ResourceFactory.h"
#include "core/UpdatePayload.h"
#include "core/VarTree.h"
#include "core/audio/AudioDecoders.h"
#include "core/files/FileProvider.h"
#include "core/objects/HostSpace.h"
#include "core/tests/LogCapture.h"
#include "core/tests/TempFolder.h"
#include "game/GameContext.h"
#include "game/GameMLP.h"
#include "game/drivers/EntityCamera.h"
#include "game/drivers/HumanDriver.h"
#include "platform/win32/CodePage.h"
#include "render/Font.h"
#include "render/Model.h"
#include "render/ModelCache.h"
#include "render/TextureDecoders.h"
#include "render/shaders/ShaderInstance.h"
#include "render/tests/DemoContent.h"
#include "render/tests/DeviceTestSupport.h"
#include "ui/FontTable.h"
#include "world/physics/PhysicsBody.h"
#include "world/tests/NoteAudio.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

// What a lookup of the build's data logs when something it names is not there.
void ExpectNothingMissing(const LogCapture& log) {
    for (const WString& line : log.lines) {
        const std::string text = win32::ToUtf8(line);
        for (const char* word : {"not found", "missing", "is not a", "failed", "rror"}) {
            EXPECT_EQ(text.find(word), std::string::npos) << text;
        }
    }
}

// The font list loaded while it lives; the glyph caches it writes go to a folder of its own.
class LoadedFonts {
public:
    LoadedFonts() {
        ConsoleVariables.Set(u"WritePath", writeFolder.Prefix());
        LoadFonts();
    }
    ~LoadedFonts() {
        FreeFonts();
        ConsoleVariables.Set(u"WritePath", u"");
    }
    LoadedFonts(const LoadedFonts&) = delete;
    LoadedFonts& operator=(const LoadedFonts&) = delete;

private:
    TempFolder writeFolder;
};

class DemoCarsTest : public ::testing::Test {
protected:
    void TearDown() override { ReleaseCarDefinitions(); }
};

TEST_F(DemoCarsTest, EveryCarAndTheBossLoadWithNothingMissing) {
    DemoContent content;
    EngineFolders folders;
    auto video = MakeNullDevice(nullptr);
    EngineVideoScope scope(video.get());
    LogCapture log;

    LoadCarDefinitions();
    const struct {
        const char16_t* name;
        bool police;
        const char16_t* firstSkin;
    } cars[] = {{u"Demo", false, u"_Red"}, {u"DemoCop", true, u"_Patrol"}, {u"DemoGun", false, u"_Red"}};
    ASSERT_EQ(CarDefinitions().count, 3u);
    for (const auto& car : cars) {
        SCOPED_TRACE(win32::ToUtf8(car.name));
        const std::int32_t index = FindCarIndexByName(car.name, false);
        ASSERT_GE(index, 0);
        CarDefinition& definition = *CarDefinitions().data[index];
        EXPECT_EQ(definition.GearCount, 5);
        EXPECT_EQ(definition.GearRatios.size(), 7u);
        ASSERT_EQ(definition.Skins.size(), 2u);
        EXPECT_EQ(definition.Skins[0].Name, car.firstSkin);
        ASSERT_EQ(definition.Parts.size(), 1u);
        ASSERT_EQ(definition.Parts[0].Variations.size(), 2u);
        ASSERT_EQ(definition.Decals.size(), 1u);
        ASSERT_EQ(definition.Decals[0].Variations.size(), 1u);
        EXPECT_NE(definition.Decals[0].Variations[0].Texture, nullptr);
        EXPECT_NE(definition.Decals[0].Variations[0].Shader, nullptr);
        EXPECT_EQ(definition.CameraModes.size(), 3u);
        ASSERT_EQ(definition.EngineSounds.size(), 1u);
        EXPECT_FALSE(SoundFactory().FindFile(definition.EngineSounds[0].FileName, true).empty());
        EXPECT_FALSE(TextureFactory().FindFile(definition.MenuImage, true).empty());
        ASSERT_EQ(definition.ChassisFiles.size(), 2u);
        EXPECT_EQ(definition.ChassisFiles[0], WString(u"Vehicles\\") + car.name + u"\\Chassis.KXM");
        // The sounds a car opens by name in its folder.
        for (const char16_t* sound :
             {u"Engine_1.WAV", u"Engine_2.WAV", u"Burnout.WAV", u"Skid.WAV", u"Gear.WAV", u"Horn.wav"}) {
            const WString path = WString(u"Vehicles\\") + car.name + u"\\" + sound;
            EXPECT_FALSE(SoundFactory().FindFile(path, true).empty());
        }

        for (const CarSkin& skin : definition.Skins) {
            EXPECT_FALSE(TextureFactory().FindFile(skin.ShadowTexture, true).empty());
            // Loaded for what it logs.
            std::unique_ptr<ShaderInstance> shadow(video->LoadShader(skin.ShadowShader, VarTree()));
            for (const WString& file : definition.ChassisFiles) {
                Model chassis(file, skin.Name);
                ASSERT_GT(chassis.nodes.count, 0u);
                // Each paint is its own texture variant of the body.
                const NamedBlob& paint = chassis.data->materials.data[0].parameters[0];
                const std::string texture(reinterpret_cast<const char*>(paint.data.data), paint.data.count);
                EXPECT_NE(texture.find(win32::ToUtf8(skin.Name)), std::string::npos) << texture;
                for (const CarPart& part : definition.Parts) {
                    for (const CarPartVariation& variation : part.Variations) {
                        EXPECT_NE(chassis.FindNode(variation.Ref), nullptr) << win32::ToUtf8(variation.Ref);
                    }
                }
                for (const char16_t* node : {u"CAR", u"WHEEL_1", u"WHEEL_2", u"WHEEL_3", u"WHEEL_4",
                                             u"DAMAGE_DOOR_L", u"DAMAGE_DOOR_R", u"DAMAGE_HOOD", u"BOOST"}) {
                    EXPECT_NE(chassis.FindNode(node), nullptr) << win32::ToUtf8(node);
                }
                bool projector = false;
                for (std::uint32_t n = 0; n < chassis.nodes.count; ++n) {
                    projector = projector ||
                                StartsWithNoCase(chassis.nodes.data[n].name, definition.Decals[0].Reference);
                }
                EXPECT_TRUE(projector);
                EXPECT_EQ(chassis.data->lights.count, car.police ? 3u : 1u);
                // The second variation of the part shows, the first hides.
                ApplyCarPartChoiceList(definition, chassis, {1});
                EXPECT_TRUE(chassis.FindNode(definition.Parts[0].Variations[0].Ref)->hidden);
                EXPECT_FALSE(chassis.FindNode(definition.Parts[0].Variations[1].Ref)->hidden);
            }
        }
    }

    // The tags of the main chassis, and bounds recomputed from it that are those of the car file.
    for (const auto& car : cars) {
        SCOPED_TRACE(win32::ToUtf8(car.name));
        CarDefinition& definition = *CarDefinitions().data[FindCarIndexByName(car.name, false)];
        Model chassis(definition.ChassisFiles[0], definition.Skins[0].Name);
        CollectCarModelTags(definition, chassis);
        EXPECT_EQ(definition.HeadLights.size(), 2u);
        EXPECT_EQ(definition.BrakeLights.size(), 2u);
        EXPECT_EQ(definition.ThirdBrakeLights.size(), 1u);
        EXPECT_EQ(definition.RearLights.size(), 2u);
        EXPECT_EQ(definition.TrailPoints.size(), 2u);
        EXPECT_NE(definition.DriverPosition.y, 0.0f);
        ASSERT_EQ(definition.CopLights.size(), car.police ? 2u : 0u);
        if (car.police) {
            EXPECT_NEAR(definition.CopLights[0].Radius, 1.5f, 1e-5f);
            EXPECT_EQ(definition.CopLights[1].ColourIndex, CopLightPoint::COLOUR_BLUE);
        }
        const CarDefinition fromFile = definition;
        RecomputeCarBounds(definition);
        for (int axis = 0; axis < 3; ++axis) {
            EXPECT_NEAR((&definition.BoxCentre.x)[axis], (&fromFile.BoxCentre.x)[axis], 1e-4f);
            EXPECT_NEAR((&definition.BoxHalfSize.x)[axis], (&fromFile.BoxHalfSize.x)[axis], 1e-4f);
            EXPECT_NEAR((&definition.WheelBaseCentre.x)[axis], (&fromFile.WheelBaseCentre.x)[axis], 1e-4f);
            for (int wheel = 0; wheel < 4; ++wheel) {
                EXPECT_NEAR((&definition.WheelPositions[wheel].x)[axis],
                            (&fromFile.WheelPositions[wheel].x)[axis], 1e-4f);
            }
        }
        for (int wheel = 0; wheel < 4; ++wheel) {
            EXPECT_NEAR(definition.WheelRadii[wheel], fromFile.WheelRadii[wheel], 1e-4f);
        }
    }

    std::vector<WString> damage;
    ASSERT_TRUE(FindFiles(damage, u"Models\\Damage*.KXM", true, false));
    for (const WString& file : damage) {
        Model model(file, u"\\Demo\\Red");
        EXPECT_GT(model.nodes.count, 0u);
    }
    // The shared car sounds: the boost and one file for each of the six crash groups.
    EXPECT_FALSE(SoundFactory().FindFile(u"Boost.WAV", true).empty());
    for (int group = 0; group < 6; ++group) {
        std::vector<WString> crashes;
        EXPECT_TRUE(FindFiles(crashes, Format("Audio\\Crash%d*.WAV", group), true, false));
        EXPECT_EQ(crashes.size(), 1u) << group;
    }
    // The map view's textures and the demo world's map picture.
    for (const char16_t* texture : {u"HUD_MapMask.KXT", u"HUD_MapBorder.KXT", u"Maps\\Demo.KXT"}) {
        EXPECT_FALSE(TextureFactory().FindFile(texture, true).empty());
    }
    Model lights(u"CarLights.KXM");
    ASSERT_EQ(lights.data->lights.count, 2u);
    EXPECT_EQ(lights.data->lights.data[0].type, 3u);

    {
        NoteAudio audio;
        kxChopperBoss boss;
        ASSERT_NE(boss.model, nullptr);
        EXPECT_GT(boss.model->nodes.count, 0u);
        const Vec3 box = boss.box->GetExtents();
        EXPECT_NEAR(box.x, boss.model->halfExtents.x, 1e-4f);
        EXPECT_GT(box.x, 1.0f);
        kxChopperRocket rocket;
        boss.HandleMessage(kxChopperRocketName.id, &rocket, sizeof rocket, 0);
        EXPECT_EQ(audio.loops, std::vector<WString>{u"Audio\\Heli.WAV"});
        EXPECT_EQ(audio.oneShots, std::vector<WString>{u"Audio\\Rocket_Start.WAV"});
    }
    ExpectNothingMissing(log);
}

// Each demo car, built on a game over the demo world with the null device and a noting audio device,
// enters the game's scene and leaves it again with nothing logged missing: every sound, texture,
// shader, model and the plate's font it asks for is there.
TEST_F(DemoCarsTest, EachCarBuildsEntersAndLeavesTheSceneWithNothingMissing) {
    DemoContent content;
    EngineFolders folders;
    auto video = MakeNullDevice(nullptr);
    EngineVideoScope scope(video.get());
    NoteAudio audio;
    LogCapture log;
    LoadedFonts fonts;
    EXPECT_NE(FindFont(u"LicensePlateFont"), TheDefaultFont);
    LoadCarDefinitions();
    {
        kxGameContext context;
        context.scene = new PlainHostSpace();
        context.game = std::make_unique<GameMLP>(context, u"Maps\\Demo.KXW", u"Scripts\\Test.kxScript");
        Scene& scene = *context.scene;
        const struct {
            const char16_t* name;
            const char* special;
            std::size_t lights; // the two head lamps, the brake lamp and the police car's two lamps
        } cars[] = {{u"Demo", "kxCarHorn", 3}, {u"DemoCop", "kxCarCop", 5}};
        for (const auto& c : cars) {
            SCOPED_TRACE(win32::ToUtf8(c.name));
            audio.loops.clear();
            CarDefinition* definition = CarDefinitions().data[FindCarIndexByName(c.name, false)];
            const ControlBlock controls;
            auto* car = new kxCar(context.game.get(), definition, &controls);
            EXPECT_EQ(car->chassisModels.size(), 2u);
            EXPECT_EQ(car->damageModels.size(), 1u);
            EXPECT_NE(car->mapTexture, nullptr);
            EXPECT_NE(car->mapMaskSprite, nullptr);
            EXPECT_EQ(car->crashSounds.size(), 6u);
            for (const std::vector<SoundChannel*>& group : car->crashSounds) {
                EXPECT_EQ(group.size(), 1u);
            }
            EXPECT_EQ(car->engineLayerSounds.size(), 1u);
            EXPECT_EQ(car->lights.size(), c.lights);

            car->SpawnAt({0.0f, 1.0f, 300.0f}, {0.0f, 0.0f, 0.0f, 1.0f}, {}, 0);
            const std::uint32_t id = car->id;
            if (scene.Find(id) != car) {
                ADD_FAILURE() << "not in the scene";
                delete car;
                continue;
            }
            for (std::size_t i = 0; i < car->lights.size(); ++i) {
                EXPECT_NE(scene.Find(id + kxCar::LIGHT_ID_STEP * static_cast<std::uint32_t>(i + 1)), nullptr);
            }
            EXPECT_NE(scene.FindByClass(HashName(c.special)), nullptr);
            EXPECT_NE(car->boostEffect, nullptr);
            EXPECT_EQ(car->headLightHalos.count, 2u);
            EXPECT_EQ(car->brakeLightHalos.count, 2u);
            // Every sound was found: none fell back to the silent stand-in.
            const std::vector<WString> expected = {WString(u"Vehicles\\") + c.name + u"\\Engine_1.WAV",
                                                   WString(u"Vehicles\\") + c.name + u"\\Horn.wav",
                                                   u"Audio\\Boost.WAV", u"Audio\\Crash5a.WAV"};
            for (const WString& sound : expected) {
                EXPECT_NE(std::find(audio.loops.begin(), audio.loops.end(), sound), audio.loops.end())
                    << win32::ToUtf8(sound);
            }
            EXPECT_EQ(std::find(audio.loops.begin(), audio.loops.end(), u"Default"), audio.loops.end());

            // Out of the scene the car is its remover's to delete.
            car->RemoveFromScene();
            scene.FlushDestroyed();
            EXPECT_EQ(scene.Find(id), nullptr);
            EXPECT_EQ(scene.Find(id + kxCar::LIGHT_ID_STEP), nullptr);
            EXPECT_EQ(scene.FindByClass(HashName(c.special)), nullptr);
            delete car;
        }
    }
    // The plate's render target and depth buffer wait in the pools.
    video->ReleaseBufferPools(true);
    ExpectNothingMissing(log);
}

// The chase view of each demo car in each of its camera modes and in the human driver's default mode 4,
// the car fast and at full lock: the view stays upright (rolled no further than the record's lean into
// the turn), behind the car and steady from frame to frame.
TEST_F(DemoCarsTest, EveryCameraKeepsTheViewUprightSteadyAndBehindTheCar) {
    DemoContent content;
    EngineFolders folders;
    LoadCarDefinitions();
    kxGameContext context;
    context.scene = new PlainHostSpace();
    context.game = std::make_unique<GameMLP>(context, u"Maps\\Demo.KXW", u"Scripts\\Test.kxScript");
    Scene& scene = *context.scene;
    auto* camera = new kxEntityCamera(context.game.get());
    scene.Add(camera);
    for (const char16_t* name : {u"Demo", u"DemoCop", u"DemoGun"}) {
        CarDefinition* definition = CarDefinitions().data[FindCarIndexByName(name, false)];
        const ControlBlock controls;
        auto* car = new kxCar(context.game.get(), definition, &controls);
        // Facing east (its forward is the negated third row), on the street.
        const Quat east = Quat::FromAxisAngle(VEC3_UP, -1.5707964f);
        car->SpawnAt({0.0f, 5.0f, 0.0f}, east, {}, 0);
        ASSERT_EQ(scene.Find(car->id), car);
        camera->target = car->id;
        std::vector<std::uint32_t> modes;
        for (std::uint32_t m = 0; m < definition->CameraModes.size(); ++m) {
            modes.push_back(m);
        }
        modes.push_back(kxHumanDriver::DEFAULT_CAMERA_MODE);
        for (const std::uint32_t mode : modes) {
            for (const float steer : {0.0f, 1.0f, -1.0f}) {
                SCOPED_TRACE(win32::ToUtf8(name) + " mode " + std::to_string(mode) + " steer " +
                             std::to_string(steer));
                const kxCamMode& record = definition->CameraModes[mode % definition->CameraModes.size()];
                car->steerAngle = steer * definition->SteeringAngle;
                car->body->SetLinearVelocity({1000.0f, 0.0f, 0.0f});
                camera->mode = static_cast<std::int32_t>(mode);
                Vec3 lastView;
                for (int frame = 0; frame < 90; ++frame) {
                    kxUpdatePayload update{1.0f / 60.0f};
                    camera->HandleMessage(kxFinalUpdateName.id, &update, sizeof update, 0);
                    const Matrix44 axes = QuatToMatrix44(QuatConjugate(camera->Rotation));
                    const Vec3 right = Vec3::TransformNormal({1.0f, 0.0f, 0.0f}, axes);
                    const Vec3 view = Vec3::TransformNormal({0.0f, 0.0f, -1.0f}, axes);
                    if (frame < 60) {
                        lastView = view;
                        continue;
                    }
                    const float lean =
                        std::fabs(record.profileB[kxCamMode::P_ROTATE_ANGLE] * car->steerAngle);
                    EXPECT_LE(std::fabs(std::asin(right.y)), lean + 0.01f);
                    // Eastward, at most a little up or down; chase views look at the car from behind.
                    EXPECT_GT(view.x, 0.9f);
                    if (record.rigid == 0) {
                        EXPECT_LT(camera->Position.x, car->GetPosition().x);
                    }
                    EXPECT_GT(view.x * lastView.x + view.y * lastView.y + view.z * lastView.z,
                              std::cos(0.01f));
                    lastView = view;
                }
            }
        }
        camera->target = 0;
        car->RemoveFromScene();
        scene.FlushDestroyed();
        delete car;
    }
}

TEST(CarShadersGLTest, TheBodyAndDecalStylesCompileForTheirPasses) {
    LogCapture log;
    DemoContent content;
    auto video = MakeGLDevice({32, 24});
    ASSERT_NE(video->device, nullptr);
    const struct {
        const char16_t* file;
        const char16_t* style;
        std::uint32_t passMask;
    } cases[] = {
        {u"Cars\\kxCarBody.KXS", u"Default", 1u << 1},
        {u"Cars\\kxCarBody.KXS", u"GenLighting3MRT_LQ", 1u},
        {u"Cars\\kxCarBody.KXS", u"GenLighting2MRT_HQ", 1u},
        {u"Cars\\kxCarBody.KXS", u"GenLighting0", 1u},
        {u"Cars\\kxCarBody.KXS", u"GenLighting1_LQ", 1u},
        {u"Cars\\kxCarBody.KXS", u"GenLighting2", 1u},
        {u"Cars\\kxCarBody.KXS", u"GenShadow", 1u},
        {u"Cars\\kxCarBody.KXS", u"RenderPos", 1u},
        {u"Cars\\kxCarDecal.KXS", u"Default", 1u << 2},
        {u"Cars\\kxCarDecal.KXS", u"Compatible", 1u << 2},
        {u"kxSprite_Map.KXS", u"Default", 1u},
        {u"kxSprite_MapMask.KXS", u"Default", 1u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(win32::ToUtf8(WString(c.file) + u" " + c.style));
        std::unique_ptr<ShaderInstance> shader(video->LoadShader(c.file, VarTree()));
        ASSERT_NE(shader, nullptr);
        EXPECT_EQ(shader->GetPassMask(CrcOfWideString(c.style)), c.passMask);
        ASSERT_TRUE(shader->SelectStyleByName(c.style));
        EXPECT_TRUE(shader->HasAllShaders());
    }
    ExpectNothingMissing(log);
}

} // namespace
