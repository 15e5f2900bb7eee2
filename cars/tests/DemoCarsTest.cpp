// The demo content's cars and boss chopper, as the content builder writes them into the build's data
// folder: every car and its models, paints, decals, cameras and sounds load with nothing missing, the
// car files' bounds are those of their chassis models, and the car shaders compile on the GL device.

#include "cars/commands/ChopperBoss.h"
#include "cars/definitions/CarDefinition.h"
#include "core/ResourceFactory.h"
#include "core/VarTree.h"
#include "core/audio/AudioDecoders.h"
#include "core/files/FileProvider.h"
#include "core/tests/LogCapture.h"
#include "platform/win32/CodePage.h"
#include "render/Model.h"
#include "render/ModelCache.h"
#include "render/TextureDecoders.h"
#include "render/shaders/ShaderInstance.h"
#include "render/tests/DemoContent.h"
#include "render/tests/DeviceTestSupport.h"
#include "world/tests/NoteAudio.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>

namespace {

// The engine's search folders of the textures, sounds and models and its texture and sound decoders
// while it lives.
class EngineFolders {
public:
    EngineFolders() {
        TextureFactory().decoders = {&kxtDecoder, &imageDecoder};
        TextureFactory().folders = {u"Textures", u"Menu\\Images"};
        SoundFactory().folders = {u"Audio"};
        ModelFactory().folders = {u"Models"};
        if (SoundFactory().decoders.empty()) {
            AppendAudioDecoders(SoundFactory().decoders);
        }
    }
    ~EngineFolders() {
        TextureFactory().decoders = textureDecoders;
        TextureFactory().folders = textures;
        SoundFactory().folders = sounds;
        ModelFactory().folders = models;
    }
    EngineFolders(const EngineFolders&) = delete;
    EngineFolders& operator=(const EngineFolders&) = delete;

private:
    KxtTextureDecoder kxtDecoder;
    ImageTextureDecoder imageDecoder;
    std::vector<ResourceDecoder*> textureDecoders = TextureFactory().decoders;
    std::vector<WString> textures = TextureFactory().folders;
    std::vector<WString> sounds = SoundFactory().folders;
    std::vector<WString> models = ModelFactory().folders;
};

// What a lookup of the build's data logs when something it names is not there.
void ExpectNothingMissing(const LogCapture& log) {
    for (const WString& line : log.lines) {
        const std::string text = win32::ToUtf8(line);
        for (const char* word : {"not found", "missing", "is not a", "failed", "rror"}) {
            EXPECT_EQ(text.find(word), std::string::npos) << text;
        }
    }
}

// The box of the model's "CAR" nodes, its bottom raised to the highest wheel centre.
Box ChassisBounds(const Model& model) {
    Vec3 low{1e8f, 1e8f, 1e8f};
    Vec3 high{-1e8f, -1e8f, -1e8f};
    float wheelTop = -1e8f;
    for (std::uint32_t i = 0; i < model.nodes.count; ++i) {
        const ModelNode& node = model.nodes.data[i];
        if (StartsWithNoCase(node.name, u"CAR")) {
            const Box& b = node.nodeBox;
            low = {std::min(low.x, b.centre.x - b.halfExtents.x),
                   std::min(low.y, b.centre.y - b.halfExtents.y),
                   std::min(low.z, b.centre.z - b.halfExtents.z)};
            high = {std::max(high.x, b.centre.x + b.halfExtents.x),
                    std::max(high.y, b.centre.y + b.halfExtents.y),
                    std::max(high.z, b.centre.z + b.halfExtents.z)};
        } else if (StartsWithNoCase(node.name, u"WHEEL_")) {
            wheelTop = std::max(wheelTop, node.position.y);
        }
    }
    low.y = std::max(low.y, wheelTop);
    const Vec3 centre = Vec3Scale(Vec3Add(low, high), 0.5f);
    return {centre, Vec3Sub(high, centre)};
}

std::size_t CountHelpers(const Model& model, const WString& prefix) {
    std::size_t count = 0;
    for (std::uint32_t i = 0; i < model.helpers.count; ++i) {
        count += StartsWithNoCase(model.helpers.data[i].name, prefix) ? 1 : 0;
    }
    return count;
}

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
    } cars[] = {{u"Demo", false, u"_Red"}, {u"DemoCop", true, u"_Patrol"}};
    ASSERT_EQ(CarDefinitions().count, 2u);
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

        for (const CarSkin& skin : definition.Skins) {
            EXPECT_FALSE(TextureFactory().FindFile(skin.ShadowTexture, true).empty());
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
                EXPECT_EQ(CountHelpers(chassis, u"HEADLIGHT"), 2u);
                EXPECT_EQ(CountHelpers(chassis, u"BRAKELIGHT"), 2u);
                EXPECT_EQ(CountHelpers(chassis, u"3RDBRAKELIGHT"), 1u);
                EXPECT_EQ(CountHelpers(chassis, u"COP_"), car.police ? 2u : 0u);
                EXPECT_EQ(chassis.data->lights.count, car.police ? 3u : 1u);

                // The car file's bounds are the chassis model's.
                const Box bounds = ChassisBounds(chassis);
                EXPECT_NEAR(bounds.centre.y, definition.BoxCentre.y, 1e-4f);
                EXPECT_NEAR(bounds.halfExtents.x, definition.BoxHalfSize.x, 1e-4f);
                EXPECT_NEAR(bounds.halfExtents.y, definition.BoxHalfSize.y, 1e-4f);
                EXPECT_NEAR(bounds.halfExtents.z, definition.BoxHalfSize.z, 1e-4f);
                const ModelNode* wheel = chassis.FindNode(u"WHEEL_1");
                EXPECT_NEAR(wheel->nodeBox.halfExtents.y, definition.WheelRadii[0], 1e-4f);
                EXPECT_NEAR(wheel->position.z, definition.WheelPositions[0].z, 1e-4f);
            }
        }
    }

    std::vector<WString> damage;
    ASSERT_TRUE(FindFiles(damage, u"Models\\Damage*.KXM", true, false));
    for (const WString& file : damage) {
        Model model(file, u"\\Demo\\Red");
        EXPECT_GT(model.nodes.count, 0u);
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
        {u"Cars\\kxCarDecal.KXS", u"Default", 1u << 1},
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
