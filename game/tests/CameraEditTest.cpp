// The game module's camera editing (CAMEDIT, and the mouse-look modes 10 and 11): the current player's
// entity hands out its camera record of the camera's mode, the mouse turns it, the debug keys move its
// offsets and the camera's field of view, and the guide lines show its axes; and the lens-flare keys
// (LENSFLARE) turning the sky's flare direction.

#include "core/Application.h"
#include "core/Engine.h"
#include "core/console/ConsoleCommand.h"
#include "core/objects/HostSpace.h"
#include "core/objects/PayloadAs.h"
#include "core/objects/Payloads.h"
#include "core/tests/FakeKeyInput.h"
#include "core/tests/LogCapture.h"
#include "game/DebugCommands.h"
#include "game/GameContext.h"
#include "game/GameMLP.h"
#include "game/ScriptGame.h"
#include "game/drivers/EntityCamera.h"
#include "game/drivers/Player.h"
#include "render/tests/KxmTestFile.h"
#include "world/render/Sky.h"
#include "world/tests/GameWorldFixture.h"
#include "world/tests/LineDevice.h"

#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <set>

namespace {

constexpr std::uint32_t NUMPAD_8 = 0x48;
constexpr std::uint32_t NUMPAD_4 = 0x4B;
constexpr std::uint32_t NUMPAD_6 = 0x4D;
constexpr std::uint32_t NUMPAD_PLUS = 0x4E;
constexpr std::uint32_t NUMPAD_2 = 0x50;
constexpr std::uint32_t PAGE_UP = 0xC9;
constexpr std::uint32_t LEFT_SHIFT = 0x2A;
constexpr std::uint32_t RIGHT_SHIFT = 0x36;

void Execute(const char16_t* name) {
    ConsoleCommand* command = FindDebugCommand(name);
    ASSERT_NE(command, nullptr);
    command->Execute(u"");
}

inline const RegistryName editProbeName("kxCamEditProbe");

// An entity with three camera records, handed out by kxCamEdit modulo three as a car does, and a pose.
class EditProbe : public EngineObject<EditProbe, MessageHandler, editProbeName> {
public:
    EditProbe() {
        HandlerTable<EditProbe>::Get().FillOnce([](HandlerTable<EditProbe>& table) {
            table.Add(kxCamEditName.id,
                      [](EditProbe& self, void* payload, std::uint32_t size, std::uint32_t) {
                          if (auto* edit = PayloadAs<kxCamEdit>(payload, size)) {
                              edit->record = &self.records[edit->mode % 3];
                          }
                      });
            table.Add(kxOrientationName.id,
                      [](EditProbe& self, void* payload, std::uint32_t size, std::uint32_t) {
                          if (auto* asked = PayloadAs<kxOrientation>(payload, size)) {
                              asked->position = self.position;
                              asked->rotation = self.rotation;
                          }
                      });
        });
    }
    kxCamMode records[3];
    Vec3 position;
    Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
};

// The angle of a rotation about one axis.
float TurnAbout(const Quat& q, float axisComponent) {
    return 2.0f * std::atan2(axisComponent, q.w);
}

class CameraEditTest : public ::testing::Test {
protected:
    void SetUp() override {
        Application.debugMode = true;
        context.scene = new PlainHostSpace();
        context.game = std::make_unique<GameMLP>(context, u"Maps\\None.KXW", u"Scripts\\Test.kxScript");
        game = context.game.get();
        probe = new EditProbe();
        game->scene->Add(probe);
        auto* player = new kxPlayer(game);
        game->scene->Add(player);
        player->entities = {probe->id};
        player->current = probe->id;
        game->scriptGame->currentPlayer = player;
        Engine.input = &input;
    }
    void TearDown() override {
        Engine.input = nullptr;
        context.game.reset();
        Application.debugMode = savedDebug;
        CameraEditFlag = 0;
    }
    // One input frame with the keys held and the mouse moved.
    void Frame(float dt, std::set<std::uint32_t> held, float mouseX = 0.0f, float mouseY = 0.0f) {
        input.held = std::move(held);
        input.mouse[0] = mouseX;
        input.mouse[1] = mouseY;
        game->Input(dt);
        input.held.clear();
        input.mouse[0] = input.mouse[1] = 0.0f;
    }

    kxGameContext context;
    GameMLP* game = nullptr;
    EditProbe* probe = nullptr;
    FakeKeyInput input;
    bool savedDebug = Application.debugMode;
};

TEST_F(CameraEditTest, CamEditMovesTheOffsetsTheRotationAndTheFieldOfViewOfTheModesRecord) {
    Execute(u"CAMEDIT");
    game->camera->mode = 4;
    kxCamMode& record = probe->records[1];

    Frame(0.5f, {NUMPAD_6});
    Frame(0.5f, {PAGE_UP, NUMPAD_8});
    EXPECT_EQ(record.offset.x, 5.0f);
    EXPECT_EQ(record.offset.y, 5.0f);
    EXPECT_EQ(record.offset.z, 5.0f);
    // A Shift key moves the look-at instead.
    Frame(0.5f, {LEFT_SHIFT, NUMPAD_4});
    Frame(0.25f, {RIGHT_SHIFT, NUMPAD_2});
    EXPECT_EQ(record.lookAt.x, -5.0f);
    EXPECT_EQ(record.lookAt.z, -2.5f);
    EXPECT_EQ(record.offset.x, 5.0f);
    // The other records stay as they were.
    EXPECT_EQ(probe->records[0].offset.x, 0.0f);
    EXPECT_EQ(probe->records[2].lookAt.x, 0.0f);

    // Slowly while CAMEDIT is on: 0.00175 radians per mouse unit, about the vertical.
    Frame(0.02f, {}, 100.0f);
    EXPECT_NEAR(TurnAbout(record.rotation, record.rotation.y), 0.175f, 1e-5f);

    const float fov = game->camera->Fov;
    LogCapture log;
    Frame(0.1f, {NUMPAD_PLUS});
    EXPECT_NEAR(game->camera->Fov, fov + 0.05f, 1e-6f);
    EXPECT_TRUE(log.Contains("FOV = "));

    // CAMEDIT again ends the editing.
    Execute(u"CAMEDIT");
    Frame(0.5f, {NUMPAD_6}, 100.0f);
    EXPECT_EQ(record.offset.x, 5.0f);
    EXPECT_NEAR(TurnAbout(record.rotation, record.rotation.y), 0.175f, 1e-5f);
}

TEST_F(CameraEditTest, TheFlagTheModeAndDebugDecideWhatIsEdited) {
    const struct {
        bool flag;
        bool debug;
        std::uint32_t mode;
        float turnPerUnit; // 0: the mouse turns nothing
        bool keysMove;
    } cases[] = {
        {true, true, 4, 0.00175f, true},  {true, false, 0, 0.00175f, false},
        {false, true, 4, 0.0f, false},    {true, true, 12, 0.0f, false},
        {true, true, 13, 0.0f, false},    {false, false, 10, 0.0175f, false},
        {false, true, 11, 0.0175f, true}, {true, true, 10, 0.00175f, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "flag " << c.flag << " debug " << c.debug << " mode " << c.mode);
        for (kxCamMode& record : probe->records) {
            record = kxCamMode();
        }
        CameraEditFlag = c.flag ? 1 : 0;
        Application.debugMode = c.debug;
        game->camera->mode = c.mode;
        Frame(0.5f, {NUMPAD_6}, 10.0f);
        const kxCamMode& record = probe->records[c.mode % 3];
        EXPECT_NEAR(TurnAbout(record.rotation, record.rotation.y), 10.0f * c.turnPerUnit, 1e-5f);
        EXPECT_EQ(record.offset.x, c.keysMove ? 5.0f : 0.0f);
    }
}

TEST_F(CameraEditTest, MouseLookModesUndoATurnBelowTheHorizonOrPastUpright) {
    game->camera->mode = 10;
    kxCamMode& record = probe->records[1];
    // Mouse down looks down: 0.0875 radians is allowed, 0.1225 is not.
    Frame(0.02f, {}, 0.0f, 5.0f);
    EXPECT_NEAR(TurnAbout(record.rotation, record.rotation.x), 0.0875f, 1e-5f);
    Frame(0.02f, {}, 0.0f, 2.0f);
    EXPECT_NEAR(TurnAbout(record.rotation, record.rotation.x), 0.0875f, 1e-5f);

    // Up by 1.4 radians is allowed; by 1.75 the up axis would point down.
    record.rotation = {0.0f, 0.0f, 0.0f, 1.0f};
    Frame(0.02f, {}, 0.0f, -100.0f);
    EXPECT_EQ(record.rotation.w, 1.0f);
    Frame(0.02f, {}, 0.0f, -80.0f);
    EXPECT_NEAR(TurnAbout(record.rotation, record.rotation.x), -1.4f, 1e-4f);

    // The editor's own modes have no limit.
    CameraEditFlag = 1;
    game->camera->mode = 4;
    probe->records[1].rotation = {0.0f, 0.0f, 0.0f, 1.0f};
    Frame(0.02f, {}, 0.0f, 100.0f);
    EXPECT_NEAR(TurnAbout(record.rotation, record.rotation.x), 0.175f, 1e-5f);
}

TEST_F(CameraEditTest, TheGuideLinesCrossTheEntityAlongItsAxesTurnedByTheRecord) {
    Execute(u"CAMEDIT");
    game->camera->mode = 1;
    probe->position = {100.0f, 5.0f, -20.0f};
    // 60 degrees of the entity and 30 of the record: a quarter turn in all.
    probe->rotation = Quat::FromAxisAngle(VEC3_UP, 1.0471976f);
    probe->records[1].rotation = Quat::FromAxisAngle(VEC3_UP, 0.5235988f);
    LineDevice device;
    game->DrawCameraGuides();
    ASSERT_EQ(device.lines.size(), 2u);
    // The side axis turns to -z, the view axis to +x; each line reaches 60 to either side.
    const Vec3 expected[2][2] = {{{100.0f, 5.0f, 40.0f}, {100.0f, 5.0f, -80.0f}},
                                 {{40.0f, 5.0f, -20.0f}, {160.0f, 5.0f, -20.0f}}};
    for (int i = 0; i < 2; ++i) {
        const Vec3* ends[2] = {&device.lines[i].from, &device.lines[i].to};
        for (int e = 0; e < 2; ++e) {
            EXPECT_NEAR(ends[e]->x, expected[i][e].x, 1e-3f) << i << " " << e;
            EXPECT_NEAR(ends[e]->y, expected[i][e].y, 1e-3f) << i << " " << e;
            EXPECT_NEAR(ends[e]->z, expected[i][e].z, 1e-3f) << i << " " << e;
        }
    }
    EXPECT_NE(device.lines[0].colour, device.lines[1].colour);

    // No record handed out, no lines.
    device.lines.clear();
    game->scriptGame->currentPlayer->current = 0;
    game->DrawCameraGuides();
    EXPECT_TRUE(device.lines.empty());
}

// The lens-flare keys on a sky of a drawn world, in a game module of its own.
class LensFlareKeysTest : public GameWorldFixture {
protected:
    void SetUp() override {
        GameWorldFixture::SetUp();
        WriteSkyFiles();
        sky = std::make_unique<kxSky>(*world, 0.0f, u"Skies\\Demo");
        // A game module without a video device.
        EngineVideo* drawn = Engine.video;
        Engine.video = nullptr;
        context.scene = new PlainHostSpace();
        context.game = std::make_unique<GameMLP>(context, u"Maps\\None.KXW", u"Scripts\\Test.kxScript");
        Engine.video = drawn;
        Engine.input = &input;
    }
    void TearDown() override {
        Engine.input = nullptr;
        context.game.reset();
        sky.reset();
        Application.debugMode = savedDebug;
        LensFlareEditFlag = 0;
        GameWorldFixture::TearDown();
    }
    Vec3 FlareAfter(const Vec3& start, std::uint32_t key, float dt) {
        sky->flareVector = start;
        input.held = {key};
        context.game->Input(dt);
        input.held.clear();
        return sky->flareVector;
    }

    std::unique_ptr<kxSky> sky;
    kxGameContext context;
    FakeKeyInput input;
    bool savedDebug = Application.debugMode;
};

TEST_F(LensFlareKeysTest, LensFlareLetsTheNumpadTurnTheFlareAboutTheVerticalAndZ) {
    Application.debugMode = true;
    ASSERT_EQ(CurrentSky, sky.get());
    const Vec3 east{1.0f, 0.0f, 0.0f};
    // Not before LENSFLARE.
    EXPECT_EQ(FlareAfter(east, NUMPAD_6, 0.3f).z, 0.0f);
    Execute(u"LENSFLARE");
    const struct {
        std::uint32_t key;
        Vec3 expected; // east turned by dt / 3 = 0.1 radians
    } cases[] = {
        {NUMPAD_6, {std::cos(0.1f), 0.0f, -std::sin(0.1f)}},
        {NUMPAD_4, {std::cos(0.1f), 0.0f, std::sin(0.1f)}},
        {NUMPAD_8, {std::cos(0.1f), std::sin(0.1f), 0.0f}},
        {NUMPAD_2, {std::cos(0.1f), -std::sin(0.1f), 0.0f}},
    };
    for (const auto& c : cases) {
        const Vec3 turned = FlareAfter(east, c.key, 0.3f);
        EXPECT_NEAR(turned.x, c.expected.x, 1e-5f) << c.key;
        EXPECT_NEAR(turned.y, c.expected.y, 1e-5f) << c.key;
        EXPECT_NEAR(turned.z, c.expected.z, 1e-5f) << c.key;
    }
    // Only with debug mode.
    Application.debugMode = false;
    EXPECT_EQ(FlareAfter(east, NUMPAD_6, 0.3f).z, 0.0f);
}

} // namespace
