// Building and destroying a car: without devices from a definition made here (body, wheels, probes,
// scalars, markers, table), and on the null device from the demo content (skin choice, models, plate,
// lights, decal projectors made once per definition, sounds, a definition without chassis files, the
// lights through a game reset).

#include "cars/Car.h"
#include "cars/definitions/CarDefinition.h"
#include "cars/tests/EngineFolders.h"
#include "core/Engine.h"
#include "core/ResourceFactory.h"
#include "core/audio/AudioDecoders.h"
#include "core/files/FileProvider.h"
#include "core/objects/HostSpace.h"
#include "core/tests/LogCapture.h"
#include "game/GameContext.h"
#include "game/GameMLP.h"
#include "game/drivers/EntityCamera.h"
#include "game/drivers/HumanDriver.h"
#include "lighting/lights/FastLight.h"
#include "platform/win32/CodePage.h"
#include "render/Camera.h"
#include "render/Model.h"
#include "render/TextureDecoders.h"
#include "render/tests/DemoContent.h"
#include "render/tests/DeviceTestSupport.h"
#include "world/WorldMessages.h"
#include "world/physics/PhysicsBody.h"
#include "world/physics/PhysicsGeom.h"
#include "world/tests/NoteAudio.h"

#include <bit>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// Constructs cars directly, without spawning them, and checks what the constructor leaves in their
// fields, in the definition and in the log. The plain fixture supplies a game with an empty scene
// and takes a definition built by hand; the derived one adds a null video device and the
// definitions loaded from the demo content, so the same constructor also makes models, lights and
// sounds. The construction markers in the log show which steps ran and in what order. Definitions
// are shared between cars and only pointed to, so they must outlive each car made from them.
CarDefinition MakeDefinition(const WString& name) {
    CarDefinition definition;
    definition.Name = name;
    definition.HitpointScale = 2.0f;
    definition.Mass = 1200.0f;
    definition.BoxHalfSize = {10.0f, 5.0f, 20.0f};
    definition.BoxCentre = {0.0f, 2.0f, 1.0f};
    for (int i = 0; i < 4; ++i) {
        // Even wheels are on the left and odd ones on the right; the first two are at the front,
        // since forward is -z. Wheel 2 is at {-8, -3, 14} with radius 3.5.
        definition.WheelPositions[i] = {i % 2 == 0 ? -8.0f : 8.0f, -3.0f, i < 2 ? -14.0f : 14.0f};
        definition.WheelRadii[i] = i < 2 ? 3.0f : 3.5f;
    }
    for (const char16_t* skin : {u"_Red", u"_Blue", u"_Green"}) {
        definition.Skins.push_back(CarSkin{skin});
    }
    definition.TrailPoints = {{-9.0f, 0.0f, 20.0f}, {9.0f, 0.0f, 20.0f}};
    return definition;
}

// The comparison allows only a few rounding steps relative to the value, so it suits copied
// numbers; computed ones near zero need a fixed tolerance instead.
void ExpectSame(const Vec3& a, const Vec3& b) {
    EXPECT_FLOAT_EQ(a.x, b.x);
    EXPECT_FLOAT_EQ(a.y, b.y);
    EXPECT_FLOAT_EQ(a.z, b.z);
}

ControlBlock BlockWithSkin(std::uint32_t skin) {
    ControlBlock block;
    // The skin number travels as raw bits in a float slot. A plain conversion would store 7 as
    // 7.0f, whose bits read back as a quite different integer.
    block.parameters[0] = std::bit_cast<float>(skin);
    return block;
}

// The construction markers among the log lines, in order.
std::vector<std::string> Markers(const LogCapture& log) {
    std::vector<std::string> found;
    for (const WString& line : log.lines) {
        const std::string text = win32::ToUtf8(line);
        const std::size_t at = text.find("CarX");
        if (at != std::string::npos) {
            // Whatever the log puts before the marker is cut off, but text after it would stay and
            // break the comparison.
            found.push_back(text.substr(at));
        }
    }
    return found;
}

// Both ends are included: 4 to 7 gives four markers.
std::vector<std::string> MarkerRange(int first, int last) {
    std::vector<std::string> range;
    for (int i = first; i <= last; ++i) {
        range.push_back("CarX" + std::to_string(i));
    }
    return range;
}

class CarConstructionTest : public ::testing::Test {
protected:
    void SetUp() override {
        context.scene = new PlainHostSpace();
        // The game is constructed from the context, so the scene is put there first.
        context.game = std::make_unique<GameMLP>(context, u"Maps\\None.KXW", u"Scripts\\Test.kxScript");
        game = context.game.get();
    }
    void TearDown() override {
        // The game goes before the definitions, so nothing it still holds can point to a
        // definition already released.
        context.game.reset();
        ReleaseCarDefinitions();
    }

    kxGameContext context;
    GameMLP* game = nullptr;
};

TEST_F(CarConstructionTest, WithoutDevicesTheCarHasItsBodyWheelsAndScalarsButNoModels) {
    CarDefinition definition = MakeDefinition(u"Coupe");
    const ControlBlock block = BlockWithSkin(0);
    LogCapture log;
    auto car = std::make_unique<kxCar>(game, &definition, &block);

    // Without a device markers 2 to 12 are absent; the demo test below expects the full run from 1
    // to 19.
    EXPECT_EQ(Markers(log), (std::vector<std::string>{"CarX1", "CarX13", "CarX14", "CarX15", "CarX16",
                                                      "CarX17", "CarX18", "CarX19"}));
    EXPECT_EQ(car->GetClassName(), u"kxCar");
    EXPECT_TRUE(car->IsA(kxCarName.id));
    EXPECT_FALSE(car->IsA(kxCarDamageObjectName.id));
    for (const RegistryName* message :
         {&kxHumanRenderName, &kxCamEditName, &kxCamSaveName, &kxGetCheckpointName, &kxDelCheckpointName,
          &kxAddCheckpointName, &kxCarInitName, &kxServerCarInputName, &kxCarDataName}) {
        EXPECT_TRUE(car->HasHandler(message->id)) << win32::ToUtf8(message->name);
    }
    // The count is exact, so adding or removing a message handler on the car means changing this
    // number too.
    EXPECT_EQ(HandlerTable<kxCar>::Get().Count(), 35u);

    EXPECT_TRUE(car->chassisModels.empty());
    EXPECT_EQ(car->model, nullptr);
    EXPECT_EQ(car->plateTexture, nullptr);
    EXPECT_TRUE(car->lights.empty());
    EXPECT_EQ(car->definition, &definition);
    EXPECT_EQ(car->game, game);

    // The box is narrower by 0.0005 a side and 0.002 shorter at the nose.
    const Vec3 box = car->chassisGeom->GetExtents();
    // These are half sizes: 10 - 0.0005 across, and 20 - 0.001 along, because the 0.002 is taken
    // off the whole length.
    EXPECT_FLOAT_EQ(box.x, 9.9995f);
    EXPECT_FLOAT_EQ(box.y, 5.0f);
    EXPECT_FLOAT_EQ(box.z, 19.999f);
    EXPECT_EQ(car->chassisGeom->GetCategoryBits(), 0x204u);
    EXPECT_EQ(car->chassisGeom->owner, car.get());
    ASSERT_NE(car->body, nullptr);
    EXPECT_FLOAT_EQ(car->body->GetMass(), 1200.0f);
    EXPECT_NE(car->body->flags & BodyGuarded, 0u);
    EXPECT_EQ(car->chassisGeom->GetBody(), car->body.get());
    // Its rear face stays where the definition's is.
    float boxBounds[6] = {};
    // The bounds hold the centre first, then the half sizes. With the centre moved back to z =
    // 1.001, the rear is at 1.001 + 19.999 = 21 and the nose at 1.001 - 19.999 = -18.998.
    car->chassisGeom->GetBounds(boxBounds);
    EXPECT_NEAR(boxBounds[2] + boxBounds[5], 1.0f + 20.0f, 1e-4f);
    EXPECT_NEAR(boxBounds[2] - boxBounds[5], 1.0f - 20.0f + 0.002f, 1e-4f);

    // The probes sit in the box's front corners at its centre height (the body at the origin).
    const float probeX[2] = {-9.999f, 9.999f};
    for (int i = 0; i < 2; ++i) {
        SphereGeom& probe = *car->probeGeoms[i];
        EXPECT_FLOAT_EQ(probe.GetRadius(), 0.001f);
        EXPECT_EQ(probe.GetCategoryBits(), 0x204u);
        EXPECT_EQ(probe.GetBody(), car->body.get());
        float bounds[6] = {};
        probe.GetBounds(bounds);
        // With its radius of 0.001 a probe reaches x = 10 and z = -19, the faces of the
        // definition's full box. It therefore sticks out of the slightly smaller chassis box by
        // 0.0005 at the side and 0.002 at the nose.
        EXPECT_NEAR(bounds[0], probeX[i], 1e-4f);
        EXPECT_NEAR(bounds[1], 2.0f, 1e-4f);
        EXPECT_NEAR(bounds[2], 1.0f - 19.999f, 1e-4f);
    }
    for (int i = 0; i < 4; ++i) {
        const kxCar::Wheel& wheel = car->wheels[i];
        // The contact sphere is a fifth larger than the wheel: radius 3 gives 3.6 and 3.5 gives
        // 4.2.
        EXPECT_FLOAT_EQ(wheel.sphere->GetRadius(), definition.WheelRadii[i] * 1.2f);
        EXPECT_EQ(wheel.sphere->GetBody(), nullptr);
        EXPECT_EQ(wheel.sphere->GetCategoryBits(), 0u);
        ExpectSame(wheel.position, definition.WheelPositions[i]);
        // The wheels start at 0, 1, 2 and 3, so they do not all stand at the same angle.
        EXPECT_FLOAT_EQ(wheel.spinAngle, static_cast<float>(i));
        EXPECT_FLOAT_EQ(wheel.groundHeight, -1.75f);
        EXPECT_FLOAT_EQ(wheel.compressionLimit, 0.25f);
        // wheelGeoms refers to the same spheres that the wheels hold, so both views must change
        // together.
        EXPECT_EQ(car->wheelGeoms[i], wheel.sphere.get());
    }

    EXPECT_FLOAT_EQ(car->hitpoints, 1000.0f);
    EXPECT_FLOAT_EQ(car->maxHitpoints, 1000.0f);
    // One empty slot for each of the definition's two trail points.
    EXPECT_EQ(car->trailStates, (std::vector<kxSpeedTrail*>{nullptr, nullptr}));
    EXPECT_EQ(car->crashSounds.size(), 6u);
    EXPECT_EQ(car->engineSound1, nullptr);
    EXPECT_EQ(car->inputEnabled, 1);
    EXPECT_EQ(car->lightsOn, 1);
    EXPECT_EQ(car->isScooter, 0);
    EXPECT_FLOAT_EQ(car->contactThreshold, 0.15f);
    EXPECT_EQ(car->lastInput[4], 16);
    // The car is destroyed while the log is still captured, so errors from its destructor count
    // too. The cut-off word matches both "Error" and "error".
    car.reset();
    EXPECT_FALSE(log.Contains("rror"));
}

TEST_F(CarConstructionTest, AScooterIsANameThatStartsWithTheWordIgnoringCase) {
    const struct {
        const char16_t* name;
        std::uint8_t scooter;
    } cases[] = {{u"SCOOTER_Red", 1}, {u"scooter", 1}, {u"ScooterDeluxe", 1}, {u"MiniScooter", 0}};
    for (const auto& c : cases) {
        CarDefinition definition = MakeDefinition(c.name);
        const ControlBlock block;
        kxCar car(game, &definition, &block);
        EXPECT_EQ(car.isScooter, c.scooter) << win32::ToUtf8(c.name);
        // The right to throw the rider follows the scooter flag in both directions.
        EXPECT_EQ(car.canEjectRider, c.scooter);
    }
}

class DemoCarTest : public CarConstructionTest {
protected:
    void SetUp() override {
        CarConstructionTest::SetUp();
        video = MakeNullDevice(nullptr);
        scope = std::make_unique<EngineVideoScope>(video.get());
        // The definitions are loaded last, once the device and its scope are in place.
        LoadCarDefinitions();
    }
    void TearDown() override {
        // The base goes first so that the game and the definitions are released while the device
        // still exists. The scope was given a bare pointer to the device, so it is dropped before
        // the device itself.
        CarConstructionTest::TearDown();
        video->ReleaseBufferPools(true);
        scope.reset();
        video.reset();
    }
    // This is the entry in the shared table, not a copy: a change made through it is seen by later
    // cars until TearDown releases the definitions.
    CarDefinition& Demo() { return *CarDefinitions().data[FindCarIndexByName(u"Demo", false)]; }

    // As members, the content and folders are ready before SetUp loads from them and last until
    // after TearDown.
    DemoContent content;
    EngineFolders folders;
    std::unique_ptr<D3D9Video> video;
    std::unique_ptr<EngineVideoScope> scope;
};

TEST_F(DemoCarTest, ADemoCarBuildsItsModelsPlateLightsAndSounds) {
    CarDefinition& definition = Demo();
    ASSERT_EQ(definition.Skins.size(), 2u);
    // Skin 7 of three is the second.
    definition.Skins.push_back(definition.Skins[0]);
    // 7 % 3 = 1, the index of the skin whose name and shadow colour are checked below.
    const ControlBlock block = BlockWithSkin(7);
    // Declared before the car, so it notes each sound made in the constructor and is still there
    // to count the releases.
    NoteAudio audio;
    LogCapture log;
    auto car = std::make_unique<kxCar>(game, &definition, &block);

    // Markers 4 to 7 for each chassis model.
    std::vector<std::string> markers = MarkerRange(1, 3);
    for (std::size_t i = 0; i < definition.ChassisFiles.size(); ++i) {
        const std::vector<std::string> model = MarkerRange(4, 7);
        markers.insert(markers.end(), model.begin(), model.end());
    }
    const std::vector<std::string> rest = MarkerRange(8, 19);
    markers.insert(markers.end(), rest.begin(), rest.end());
    EXPECT_EQ(Markers(log), markers);
    ASSERT_EQ(car->chassisModels.size(), definition.ChassisFiles.size());
    ASSERT_EQ(car->model, car->chassisModels[0].get());
    const NamedBlob& paint = car->model->data->materials.data[0].parameters[0];
    // The parameter is a block of raw bytes with a count, so the string is built from both instead
    // of relying on a terminator.
    const std::string texture(reinterpret_cast<const char*>(paint.data.data), paint.data.count);
    EXPECT_NE(texture.find(win32::ToUtf8(definition.Skins[1].Name)), std::string::npos) << texture;
    EXPECT_EQ(car->model->parent, &car->shaderVars);
    std::vector<WString> damage;
    FindFiles(damage, u"Models\\Damage*.KXM", true, false);
    EXPECT_EQ(car->damageModels.size(), damage.size());
    EXPECT_NE(car->shadowShader, nullptr);
    EXPECT_NE(car->shadowTexture, nullptr);
    EXPECT_FLOAT_EQ(car->shadowColour.w, definition.Skins[1].ShadowColour.w);

    ASSERT_NE(car->plateTexture, nullptr);
    ShaderVariable* plate = car->shaderVars.FindVariable(ShaderVarSet::GetVariableId(u"LicensePlateTex"));
    ASSERT_NE(plate, nullptr);

    // The two lamps of the shared lights model first, then the body's one; all persistent.
    Model shared(u"CarLights.KXM");
    // The loop below indexes by this sum, so a mismatch has to stop the test here.
    ASSERT_EQ(car->lights.size(), shared.data->lights.count + car->model->data->lights.count);
    for (std::size_t i = 0; i < car->lights.size(); ++i) {
        const kxCar::CarLight& lamp = car->lights[i];
        // Past the shared lamps the index starts again in the car's own model: with two shared
        // lamps, lamp 2 is the model's lamp 0.
        const MeshLight& node = i < shared.data->lights.count
                                    ? shared.data->lights.data[i]
                                    : car->model->data->lights.data[i - shared.data->lights.count];
        EXPECT_EQ(lamp.name, node.name);
        ASSERT_NE(lamp.light, nullptr);
        EXPECT_EQ(lamp.light->persistent, 1);
        EXPECT_EQ(lamp.light->on, 1);
        ExpectSame(lamp.light->position, node.position);
        EXPECT_FLOAT_EQ(lamp.light->zFar, node.further[3]);
        // Node type 3 becomes a spot light, and any other type an omni light.
        EXPECT_EQ(lamp.light->type, node.type == 3 ? kxFastLight::TYPE_SPOT : kxFastLight::TYPE_OMNI);
        EXPECT_EQ(lamp.light->owner, nullptr);
    }

    // Five named sounds, then the engine layers; each with its range.
    ASSERT_NE(car->engineSound1, nullptr);
    const struct {
        SoundChannel* channel;
        float far;
    } ranges[] = {{car->engineSound1, 2500.0f},
                  {car->engineSound2, 2500.0f},
                  {car->burnoutSound, 2500.0f},
                  {car->skidSound, 500.0f},
                  {car->gearSound, 250.0f}};
    for (const auto& range : ranges) {
        float nearDistance = 0.0f;
        float farDistance = 0.0f;
        range.channel->GetDistances(nearDistance, farDistance);
        EXPECT_FLOAT_EQ(nearDistance, 100.0f);
        EXPECT_FLOAT_EQ(farDistance, range.far);
    }
    EXPECT_EQ(car->engineLayerSounds.size(), definition.EngineSounds.size());
    std::size_t crash = 0;
    // The size of each crash group depends on the content, so the channels are added up.
    for (const auto& group : car->crashSounds) {
        crash += group.size();
    }
    const std::size_t played = audio.channels.size();
    EXPECT_EQ(played, 5 + definition.EngineSounds.size() + crash);
    car.reset();
    EXPECT_EQ(audio.released.size(), played);
}

TEST_F(DemoCarTest, TheFirstCarOfADefinitionMakesItsProjectorsAndTagsTheSecondLeavesThem) {
    CarDefinition& definition = Demo();
    const ControlBlock block;
    kxCar first(game, &definition, &block);
    EXPECT_EQ(definition.ModelTagsDone, 1);
    ASSERT_EQ(definition.Decals.size(), 1u);
    // The copy holds shared pointers, and comparing them compares addresses, so projectors made
    // again would fail even with equal contents. It also keeps the old ones alive, so a new one
    // cannot turn up at the same address.
    const std::vector<std::shared_ptr<kxCamera>> projectors = definition.Decals[0].Projectors;
    ASSERT_FALSE(projectors.empty());
    const ModelNode* node = first.model->FindNode(definition.Decals[0].Reference + u"_L");
    ASSERT_NE(node, nullptr);
    ExpectSame(projectors[0]->Position, node->position);
    const std::size_t headLights = definition.HeadLights.size();

    kxCar second(game, &definition, &block);
    EXPECT_EQ(definition.Decals[0].Projectors, projectors);
    // A second pass over the model's tags would append the head lights again and raise this count.
    EXPECT_EQ(definition.HeadLights.size(), headLights);
}

TEST_F(DemoCarTest, ADefinitionWithoutChassisFilesGivesACarWithoutMainModelLoggedOnce) {
    // A copy, so that emptying its lists leaves the shared demo definition as it was.
    CarDefinition definition = Demo();
    definition.ChassisFiles.clear();
    // Cleared so that neither car can skip the tag step as already done. It must still be 0
    // afterwards, because without a model there was nothing to read.
    definition.ModelTagsDone = 0;
    for (CarDecal& decal : definition.Decals) {
        decal.Projectors.clear();
    }
    const ControlBlock block;
    LogCapture log;
    {
        kxCar first(game, &definition, &block);
        kxCar second(game, &definition, &block);
        EXPECT_EQ(first.model, nullptr);
        EXPECT_TRUE(first.chassisModels.empty());
        EXPECT_EQ(definition.ModelTagsDone, 0);
        EXPECT_TRUE(definition.Decals[0].Projectors.empty());
        // Only the shared lights model's lamps.
        Model shared(u"CarLights.KXM");
        EXPECT_EQ(first.lights.size(), shared.data->lights.count);
        ASSERT_NE(first.body, nullptr);
    }
    int logged = 0;
    for (const WString& line : log.lines) {
        logged += line.find(u"has no chassis model") != WString::npos ? 1 : 0;
    }
    EXPECT_EQ(logged, 1);
}

TEST_F(DemoCarTest, TheCarsLightsOutliveAGameResetAndGoWithTheCar) {
    const ControlBlock block;
    auto car = std::make_unique<kxCar>(game, &Demo(), &block);
    ASSERT_FALSE(car->lights.empty());
    std::vector<std::uint32_t> ids;
    for (std::size_t i = 0; i < car->lights.size(); ++i) {
        ids.push_back(200000 + static_cast<std::uint32_t>(i));
        game->scene->AddWithId(car->lights[i].light, ids.back());
    }
    for (const kxCar::CarLight& lamp : car->lights) {
        // The reset goes straight to each light. Being persistent, none may ask to be destroyed,
        // and the flush afterwards would carry out such a request before the lookups.
        lamp.light->HandleMessage(kxGameResetName.id, nullptr, 0, 0);
    }
    game->scene->FlushDestroyed();
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(game->scene->Find(ids[i]), car->lights[i].light);
    }
    // One light already out of the scene, the others still in it.
    game->scene->Remove(car->lights[0].light);
    car.reset();
    // Destruction may wait for the flush, so the lookups come after it.
    game->scene->FlushDestroyed();
    for (std::uint32_t id : ids) {
        EXPECT_EQ(game->scene->Find(id), nullptr);
    }
}

} // namespace
