// The debug console commands: present only in a game module built with DEBUG, the debug states, the
// sky's values and settings files, gravity, and the camera commands on the current game.

#include "game/DebugCommands.h"

#include "core/Application.h"
#include "core/console/ConsoleCommand.h"
#include "core/objects/HostSpace.h"
#include "core/tests/LogCapture.h"
#include "game/GameContext.h"
#include "game/GameMLP.h"
#include "game/ScriptGame.h"
#include "game/drivers/EntityCamera.h"
#include "game/drivers/Player.h"
#include "game/tests/FakeCar.h"
#include "render/tests/KxmTestFile.h"
#include "world/objects/Lumo.h"
#include "world/physics/PhysicsSpace.h"
#include "world/render/Sky.h"
#include "world/render/WorldRender.h"
#include "world/tests/GameWorldFixture.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace {

// The names that must join the game's command table in a debug build and be absent from it
// otherwise. The join test walks this list both ways, so a debug command that is not named here
// goes unchecked there.
const char16_t* const COMMAND_NAMES[] = {
    u"MENUEDITOR", u"SHOWZQ",     u"ENTITYDUMP",    u"WATERR",      u"WATERG",      u"WATERB",
    u"WATERINT0",  u"WATERINT1",  u"WATERALPHA",    u"FINDTEXTURE", u"SETSTEPSIZE", u"LENSFLARE",
    u"FLARESAVE",  u"SETGRAVITY", u"CAMEDIT",       u"SAVECAM",     u"SAVELIGHT",   u"TELEPORT",
    u"CAMLOC",     u"CAMFIX",     u"GAMESCREENSHOT"};

// Runs the command found by FindDebugCommand directly, without the game's command table. ASSERT_NE
// returns from this helper only, so an unknown name fails the test without a null call, but the
// calling test goes on with its next line. An empty argument stands for a command typed alone.
void DebugCommandsTestExecute(const char16_t* name, const WString& argument = u"") {
    ConsoleCommand* command = FindDebugCommand(name);
    ASSERT_NE(command, nullptr) << ToNarrow(WString(name));
    command->Execute(argument);
}

// A game module on a world without a video device, built with or without DEBUG.
class DebugCommandsTest : public ::testing::Test {
protected:
    void SetUp() override { Build(true); }
    // The game goes first, while debugMode still has the value it was built with. The other lines
    // put back state that outlives the fixture, so a flag, texture name or step frequency set by
    // one test does not reach the next.
    void TearDown() override {
        context.game.reset();
        Application.debugMode = savedDebug;
        CameraEditFlag = 0;
        LensFlareEditFlag = 0;
        ShowAdRectangles = false;
        FindTextureList().clear();
        PhysicsStepFrequency = 75.0f;
    }
    // Replaces the game, so a test can call it again with the other setting. debugMode must be set
    // before GameMLP is constructed, because construction decides whether the commands join. The
    // raw game pointer is refreshed last, since the reset destroys the object it pointed to.
    void Build(bool debug) {
        context.game.reset();
        Application.debugMode = debug;
        context.scene = new PlainHostSpace();
        context.game = std::make_unique<GameMLP>(context, u"Maps\\None.KXW", u"Scripts\\Test.kxScript");
        game = context.game.get();
    }
    // A car in the scene, driven by a player in the scene that is the current player.
    FakeCar& AddDrivenCar() {
        // Sets the whole chain that a command follows to the current entity: the script game's
        // current player, the entity id in that player, and the scene that resolves the id. With
        // one link left out there would be no entity to act on.
        auto* car = new FakeCar();
        game->scene->Add(car);
        auto* player = new kxPlayer(game);
        game->scene->Add(player);
        player->entities = {car->id};
        player->current = car->id;
        game->scriptGame->currentPlayer = player;
        return *car;
    }

    kxGameContext context;
    GameMLP* game = nullptr;
    // Read when the fixture is constructed, which is before SetUp runs Build and overwrites the
    // setting.
    bool savedDebug = Application.debugMode;
};

TEST_F(DebugCommandsTest, TheCommandsJoinOnlyAModuleBuiltWithDebug) {
    for (const char16_t* name : COMMAND_NAMES) {
        EXPECT_EQ(game->commands.count(name), 1u) << ToNarrow(WString(name));
        EXPECT_NE(FindDebugCommand(name), nullptr);
    }
    // The same names now have to be missing from the rebuilt game, and TryCommand has to report
    // them as not handled.
    Build(false);
    for (const char16_t* name : COMMAND_NAMES) {
        EXPECT_EQ(game->commands.count(name), 0u) << ToNarrow(WString(name));
        EXPECT_FALSE(game->TryCommand(name, u""));
    }
}

TEST_F(DebugCommandsTest, TogglesSetsAndTheTextureListFollowTheirRules) {
    DebugCommandsTestExecute(u"CAMEDIT");
    EXPECT_EQ(CameraEditFlag, 1);
    DebugCommandsTestExecute(u"CAMEDIT");
    EXPECT_EQ(CameraEditFlag, 0);
    DebugCommandsTestExecute(u"SHOWZQ");
    EXPECT_TRUE(ShowAdRectangles);
    DebugCommandsTestExecute(u"SHOWZQ");
    EXPECT_FALSE(ShowAdRectangles);

    DebugCommandsTestExecute(u"FINDTEXTURE", u"Road01");
    DebugCommandsTestExecute(u"FINDTEXTURE", u"Grass");
    // New names go to the end in the spelling that was typed.
    EXPECT_EQ(FindTextureList(), (std::vector<WString>{u"Road01", u"Grass"}));
    // The same name again, or in other letter case, removes it.
    DebugCommandsTestExecute(u"FINDTEXTURE", u"ROAD01");
    EXPECT_EQ(FindTextureList(), std::vector<WString>{u"Grass"});
    DebugCommandsTestExecute(u"FINDTEXTURE", u"Grass");
    EXPECT_TRUE(FindTextureList().empty());

    // Only the setting changes; the world keeps its step.
    DebugCommandsTestExecute(u"SETSTEPSIZE", u"120");
    // The argument is a frequency in steps per second, not a step length: 120 is stored as it is,
    // while STEP stays at 1/75 of a second.
    EXPECT_FLOAT_EQ(PhysicsStepFrequency.load(), 120.0f);
    EXPECT_FLOAT_EQ(WorldBase::STEP, 1.0f / 75.0f);

    // Per thread: another thread's game sees none of it.
    DebugCommandsTestExecute(u"CAMEDIT");
    // Starts at 1, so reading 0 afterwards proves that the other thread wrote its own value. On
    // this thread the flag is 1 at that moment.
    std::uint8_t elsewhere = 1;
    std::thread([&] { elsewhere = CameraEditFlag; }).join();
    EXPECT_EQ(elsewhere, 0);
}

TEST_F(DebugCommandsTest, SetGravityPointsDownByTheArgumentAndNoArgumentRemovesIt) {
    const struct {
        const char16_t* argument;
        // The expected y is the argument with its sign turned: 9.81 gives -9.81 and -5 gives an
        // upward 5. An empty argument, run while gravity is still 5, brings it back to 0, and text
        // that is no number counts as 0 too.
        float y;
    } cases[] = {{u"9.81", -9.81f}, {u"-5", 5.0f}, {u"", 0.0f}, {u"fast", 0.0f}};
    for (const auto& c : cases) {
        DebugCommandsTestExecute(u"SETGRAVITY", c.argument);
        const Vec3 gravity = game->physicsSpace->GetGravity();
        EXPECT_FLOAT_EQ(gravity.x, 0.0f);
        EXPECT_FLOAT_EQ(gravity.y, c.y) << ToNarrow(WString(c.argument));
        EXPECT_FLOAT_EQ(gravity.z, 0.0f);
    }
}

TEST_F(DebugCommandsTest, TeleportPlacesTheCurrentEntityAtTheCameraWithoutVelocity) {
    FakeCar& car = AddDrivenCar();
    // A moving car, so that the zero velocity in the message must come from the command and not
    // from the car's state.
    car.velocity = {30.0f, 0.0f, 0.0f};
    game->camera->Position = {10.0f, 2.5f, -3.25f};
    game->camera->Rotation = {0.0f, 0.6f, 0.0f, 0.8f};
    DebugCommandsTestExecute(u"TELEPORT");
    const auto payloads = car.Payloads(kxRespawnMessageName.id);
    ASSERT_EQ(payloads.size(), 1u);
    ASSERT_EQ(payloads[0].size(), sizeof(kxRespawnMessage));
    // Read as ten floats: three of position, four of rotation, three of velocity. They are copied
    // out because the payload is held as bytes.
    float fields[10];
    std::memcpy(fields, payloads[0].data(), sizeof fields);
    // The camera's rotation turns the world into the view, so the entity gets its conjugate: y
    // changes from 0.6 to -0.6 and w stays 0.8.
    const float expected[10] = {10.0f, 2.5f, -3.25f, 0.0f, -0.6f, 0.0f, 0.8f, 0.0f, 0.0f, 0.0f};
    for (int i = 0; i < 10; ++i) {
        EXPECT_FLOAT_EQ(fields[i], expected[i]) << i;
    }

    // CAMLOC prints the camera's own rotation, not the conjugate sent by TELEPORT, so y is 0.60
    // here, with two decimals.
    LogCapture log;
    DebugCommandsTestExecute(u"CAMLOC");
    EXPECT_TRUE(log.Contains("Pos = 10.00, 2.50, -3.25"));
    EXPECT_TRUE(log.Contains("Rot = 0.00, 0.60, 0.00, 0.80"));
}

TEST_F(DebugCommandsTest, CamFixKeepsTheViewDirectionAndLevelsTheUpAxis) {
    // Looking along a diagonal, rolled.
    Quat rolled{0.0f, 0.0f, 0.0f, 1.0f};
    QuatRotateAboutY(rolled, 0.7f);
    QuatRotateAboutNegX(rolled, 0.3f);
    QuatRotateAboutZ(rolled, 0.5f);
    game->camera->Rotation = rolled;
    // Both rotations start out rolled, because the command has to level the stored one as well as
    // the published one.
    game->camera->storedRotation = rolled;
    DebugCommandsTestExecute(u"CAMFIX");
    for (const Quat* fixed : {&game->camera->Rotation, &game->camera->storedRotation}) {
        // The conjugate turns view axes into world axes, so row 0 is the camera's side axis, row 1
        // its up axis and row 2 the axis it looks along. Row 2 must survive the fix unchanged.
        const Matrix34 before = QuatToMatrix34(QuatConjugate(rolled));
        const Matrix34 after = QuatToMatrix34(QuatConjugate(*fixed));
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(after.At(2, c), before.At(2, c), 1e-4f) << c;
        }
        // No roll left: the side axis is level.
        EXPECT_NEAR(after.At(0, 1), 0.0f, 1e-4f);
        // A camera hanging upside down also has a level side axis; a positive y of the up axis
        // rules that out.
        EXPECT_GT(after.At(1, 1), 0.0f);
    }
}

inline const RegistryName presetProbeName("kxCamSaveProbe");
const RegistryName camSaveMessage("kxCamSave");

// Notes kxCamSave.
class PresetProbe : public EngineObject<PresetProbe, MessageHandler, presetProbeName> {
public:
    PresetProbe() {
        // The handler table belongs to the class and is filled once, however many probes are made.
        // The handler therefore captures nothing and gets its probe as self.
        HandlerTable<PresetProbe>::Get().FillOnce([](HandlerTable<PresetProbe>& table) {
            table.Add(camSaveMessage.id, [](PresetProbe& self, void*, std::uint32_t size, std::uint32_t) {
                self.saves.push_back(size);
            });
        });
    }
    std::vector<std::uint32_t> saves;
};

TEST_F(DebugCommandsTest, SaveCamReachesOnlyAnEntityOfTheScene) {
    auto* probe = new PresetProbe();
    game->scene->Add(probe);
    auto* player = new kxPlayer(game);
    game->scene->Add(player);
    game->scriptGame->currentPlayer = player;
    // No entity, then one the scene does not hold.
    DebugCommandsTestExecute(u"SAVECAM");
    player->current = 0x7777;
    DebugCommandsTestExecute(u"SAVECAM");
    EXPECT_TRUE(probe->saves.empty());
    player->current = probe->id;
    DebugCommandsTestExecute(u"SAVECAM");
    // One message with a payload of one byte, sent by the third call alone.
    EXPECT_EQ(probe->saves, std::vector<std::uint32_t>{1});
    // The rest runs without a sky or a renderer.
    for (const char16_t* name :
         {u"ENTITYDUMP", u"GAMESCREENSHOT", u"SAVELIGHT", u"FLARESAVE", u"LENSFLARE"}) {
        DebugCommandsTestExecute(name);
    }
    // Without a current sky LENSFLARE leaves its edit flag off.
    EXPECT_EQ(LensFlareEditFlag, 0);
}

// A settings file: the tag, then u32s and floats in order.
std::string KrsText(std::uint32_t version, std::initializer_list<float> values) {
    kxm::Bytes bytes;
    bytes.U32(version);
    bytes.Floats(values);
    return "KX2" + bytes.text;
}

// The sky commands on a sky of a drawn world.
class DebugSkyTest : public GameWorldFixture {
protected:
    void SetUp() override {
        GameWorldFixture::SetUp();
        WriteSkyFiles();
    }
    // The sky was built on the fixture's world, so it has to go before the base class tears that
    // world down.
    void TearDown() override {
        sky.reset();
        LensFlareEditFlag = 0;
        GameWorldFixture::TearDown();
    }

    std::unique_ptr<kxSky> sky;
};

TEST_F(DebugSkyTest, WaterValuesLensFlareAndTheSavedFilesMatchTheSky) {
    const std::string flare = KrsText(0x10000000, {0.25f, -1.0f, 0.5f});
    const std::string lighting =
        KrsText(6, {1.5f, 900.0f, 0.25f, 0.5f, 0.75f, 1.0f, 2.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.6f, 1.7f, 0.9f});
    ASSERT_EQ(lighting.size(), 63u);
    ASSERT_EQ(flare.size(), 19u);
    folder.Write("Skies/Demo/Flare.KRS", flare);
    folder.Write("Skies/Demo/Lighting.KRS", lighting);
    sky = std::make_unique<kxSky>(*world, 0.0f, u"Skies\\Demo");
    ASSERT_EQ(CurrentSky, sky.get());

    // Saved right after the load: the same bytes.
    DebugCommandsTestExecute(u"SAVELIGHT");
    DebugCommandsTestExecute(u"FLARESAVE");
    // Comparing whole files before a value is changed checks the field order, the version and the
    // float bits at once.
    EXPECT_EQ(folder.Read("Skies/Demo/Lighting.KRS"), lighting);
    EXPECT_EQ(folder.Read("Skies/Demo/Flare.KRS"), flare);

    DebugCommandsTestExecute(u"WATERG", u"255");
    // Colour arguments are divided by 255: 255 becomes 1, 51 becomes 0.2, and no argument gives 0.
    // WATERINT0 and WATERINT1 are stored unscaled.
    EXPECT_EQ(sky->WaterColor.y, 1.0f);
    DebugCommandsTestExecute(u"WATERR");
    EXPECT_EQ(sky->WaterColor.x, 0.0f);
    DebugCommandsTestExecute(u"WATERB", u"51");
    EXPECT_FLOAT_EQ(sky->WaterColor.z, 0.2f);
    DebugCommandsTestExecute(u"WATERINT0", u"255");
    EXPECT_EQ(sky->WaterInt0, 255.0f);
    DebugCommandsTestExecute(u"WATERINT1", u"3");
    DebugCommandsTestExecute(u"WATERALPHA", u"0.5");
    EXPECT_EQ(sky->WaterInt1, 3.0f);
    EXPECT_EQ(sky->WaterAlpha, 0.5f);
    // WATERALPHA has a field of its own; the fourth colour component keeps the 0.4 loaded from the
    // file.
    EXPECT_EQ(sky->WaterColor.w, 0.4f);

    // Cleared first, so the command has to set it. Unlike CAMEDIT this is no toggle: the second
    // call leaves the flag at 1.
    sky->hasFlare = 0;
    DebugCommandsTestExecute(u"LENSFLARE");
    DebugCommandsTestExecute(u"LENSFLARE");
    EXPECT_EQ(LensFlareEditFlag, 1);
    EXPECT_EQ(sky->hasFlare, 1);

    // The changed values are what the next load reads.
    sky->flareVector = {0.0f, 0.0f, -1.0f};
    DebugCommandsTestExecute(u"SAVELIGHT");
    DebugCommandsTestExecute(u"FLARESAVE");
    // Dropped before the reload. A plain assignment would construct the new sky while the old one
    // still lived and destroy the old one last.
    sky.reset();
    sky = std::make_unique<kxSky>(*world, 0.0f, u"Skies\\Demo");
    EXPECT_EQ(sky->WaterColor.x, 0.0f);
    EXPECT_EQ(sky->WaterColor.y, 1.0f);
    EXPECT_EQ(sky->WaterInt0, 255.0f);
    EXPECT_EQ(sky->WaterAlpha, 0.5f);
    EXPECT_EQ(sky->FogFar, 900.0f);
    EXPECT_EQ(sky->flareVector.z, -1.0f);
    // Unchanged sizes show that saving replaces the file's content instead of adding to it.
    EXPECT_EQ(folder.Read("Skies/Demo/Lighting.KRS").size(), 63u);
    EXPECT_EQ(folder.Read("Skies/Demo/Flare.KRS").size(), 19u);
}

} // namespace
