// The human driver on a fake car, with a real input system fed by scripted device events: the camera
// keys, leaving and entering the car, the steering spring, the recording and the racing HUD.

#include "game/drivers/HumanDriver.h"

#include "core/Engine.h"
#include "core/UpdatePayload.h"
#include "core/VarTree.h"
#include "core/Window.h"
#include "core/files/FolderProvider.h"
#include "core/input/DirectInputSystem.h"
#include "core/input/ForceFeedback.h"
#include "core/input/KeyControl.h"
#include "core/objects/HostSpace.h"
#include "core/tests/FolderFixture.h"
#include "game/GameContext.h"
#include "game/GameMLP.h"
#include "game/HUD.h"
#include "game/drivers/EntityCamera.h"
#include "game/drivers/GhostHeader.h"
#include "game/drivers/Player.h"
#include "game/tests/FakeCar.h"
#include "platform/dinput8/ScriptedEventSource.h"
#include "render/tests/FakeVideoDevice.h"
#include "world/physics/PhysicsGeom.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

// The fixture sets up a game whose player owns a fake car and a fake character, and the tests
// check what the driver does to them. Scripted events in the source reach the input system when
// Frame updates it. The driver then gets the user input message and the update message, and the
// results show in the payloads, camera, effects or menus. Frame needs both StartInput and
// MakeDriver to have run. Controllers, effect files, console variables and context settings that
// shape a driver must be in place before MakeDriver.
constexpr float HUMAN_DRIVER_TEST_FRAME = 0.04f;
constexpr std::uint32_t KEY_F3 = 0x3D;
constexpr std::uint32_t KEY_F10 = 0x44;
constexpr std::uint32_t KEY_SWITCH = 0x12;
constexpr std::uint32_t KEY_CHANGE = 0x2E;
constexpr std::uint32_t KEY_LOOK_BACK = 0x30;

inline const RegistryName characterName("kxCharacterImpl");

// A character on foot: answers its placement and notes where it is placed.
class FakeCharacter : public EngineObject<FakeCharacter, MessageHandler, characterName> {
public:
    // The handler table belongs to the class and not to one object, so the handlers reach the
    // instance through self and capture nothing.
    FakeCharacter() {
        HandlerTable<FakeCharacter>::Get().FillOnce([](HandlerTable<FakeCharacter>& table) {
            table.Add(kxOrientationName.id,
                      [](FakeCharacter& self, void* payload, std::uint32_t, std::uint32_t) {
                          // The answer is written into the sender's own payload.
                          static_cast<kxOrientation*>(payload)->position = self.position;
                      });
            table.Add(kxRespawnMessageName.id,
                      [](FakeCharacter& self, void* payload, std::uint32_t, std::uint32_t) {
                          // The message is kept as a copy, and the position follows it, so a later
                          // orientation query answers with the new place.
                          self.placements.push_back(*static_cast<kxRespawnMessage*>(payload));
                          self.position = self.placements.back().position;
                      });
        });
    }
    Vec3 position;
    std::vector<kxRespawnMessage> placements;
};

// A wheel with one axis that also carries the force. The effectTypes mask sets each bit below
// TYPE_COUNT, so the device claims support for all effect types.
dinput::ControllerDesc Wheel() {
    dinput::ControllerDesc d;
    d.name = u"Test Wheel";
    d.axisMask = 1u << dinput::AXIS_X;
    d.buttons = 4;
    d.forceFeedback = true;
    d.forceFeedbackAxes = 1;
    d.effectTypes = (1u << dinput::HapticEffect::TYPE_COUNT) - 1;
    d.gain = true;
    return d;
}

// A two-sided quad from -10 to 30 in height, standing on the line from (x0, z0) to (x1, z1).
void AddWall(TriMeshGeom& mesh, float x0, float z0, float x1, float z1) {
    // Indices count from the vertices already in the mesh: the second wall added starts at 4, so
    // several walls can share one mesh.
    const auto first = static_cast<std::uint32_t>(mesh.Vertices().size());
    mesh.Vertices().insert(mesh.Vertices().end(), {{x0, -10, z0}, {x0, 30, z0}, {x1, 30, z1}, {x1, -10, z1}});
    // Two triangles cover the quad, and the same two follow with reversed winding, which lets a
    // ray hit the wall from either side.
    for (std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u, 0u, 2u, 1u, 0u, 3u, 2u}) {
        mesh.Triangles().push_back(first + i);
    }
}

class HumanDriverTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        // SetUp runs for each test, but the window handlers are registered once per process, hence
        // the static flag.
        static bool registered = false;
        if (!registered) {
            RegisterWindowHandlers();
            registered = true;
        }
        // The source has to be in place before StartInput creates the input system that reads from
        // it.
        dinput::SetEventSource(&source);
        // A value left over from elsewhere would change the mode the camera starts in.
        ConsoleVariables.entries.erase(u"DefaultCam");
        // The bindings are globals shared with other tests, so TearDown puts them back in this
        // same order: switch, change, look back.
        savedKeys = {SwitchEntityKey.keys[0], ChangeCameraKey.keys[0], LookBackKey.keys[0]};
        SwitchEntityKey.keys[0] = KEY_SWITCH;
        ChangeCameraKey.keys[0] = KEY_CHANGE;
        LookBackKey.keys[0] = KEY_LOOK_BACK;

        context.scene = new PlainHostSpace();
        context.game = std::make_unique<GameMLP>(context, u"Maps\\None.KXW", u"Scripts\\Test.kxScript");
        game = context.game.get();
        scene = game->scene;
        scene->Add(player);
        scene->Add(car);
        scene->Add(character);
        // The walls and distances in the tests are laid out around this point. A character at x =
        // 150 and z = 50, for example, is exactly 50 away.
        car->position = {100, 0, 50};
        car->playerName = u"Zemi";
        car->definitionName = u"Coupe";
        car->owningPlayer = player;
        player->entities = {car->id, character->id};
        player->current = car->id;
    }
    void TearDown() override {
        // The effects go before the input system.
        context.game.reset();
        Engine.input = nullptr;
        TheInputSystem = nullptr;
        input.reset();
        if (window != nullptr) {
            // The handle is read while the window object still exists, because the native window
            // is destroyed after that object.
            win32::HWND handle = window->handle;
            window.reset();
            win32::DestroyWindow(handle);
        }
        // The source is a member of the fixture and dies with it, so the global pointer is cleared
        // here, after the input system is gone.
        dinput::SetEventSource(nullptr);
        SwitchEntityKey.keys[0] = savedKeys[0];
        ChangeCameraKey.keys[0] = savedKeys[1];
        LookBackKey.keys[0] = savedKeys[2];
        for (const char16_t* name : {u"DefaultCam", u"InputDevice", u"Wheel_FFLevel"}) {
            ConsoleVariables.entries.erase(name);
        }
        if (data != nullptr) {
            // The provider list holds a plain pointer to the folder that data owns. It must leave
            // the list before data is freed.
            FileProviders.erase(std::find(FileProviders.begin(), FileProviders.end(), data.get()));
        }
        FolderFixture::TearDown();
    }

    // The input system on a window; controllers added before it are its joysticks.
    void StartInput() {
        window.reset(static_cast<kxWindow*>(CreateAppWindow(u"Human driver", {0, 0, 320, 240}, true, false)));
        window->Show();
        input = std::make_unique<DirectInputSystem>();
        ASSERT_TRUE(input->Init(window.get(), true));
        Engine.input = input.get();
        TheInputSystem = input.get();
    }
    // A second folder in front of the providers, holding the effect files the game ships.
    void ShipEffectFiles() {
        data = std::make_unique<FolderProvider>(shipped.Prefix());
        FileProviders.insert(FileProviders.begin(), data.get());
        shipped.Write("Misc/SteerSpring.FFE", "[Effect]\nName=Spring\nType=Spring\n");
        for (const char* name : {"Boost", "CollisionL", "CollisionR", "CollisionF", "CollisionB"}) {
            shipped.Write(std::string("Misc/") + name + ".FFE", "[Effect]\nName=Bump\nType=ConstantForce\n");
        }
    }
    // Makes a driver, adds it to the scene and lets it take over the player and the camera. The
    // member driver then points to the new one. A test that wants a second driver destroys the
    // first through the scene, and must not call Frame until the next MakeDriver.
    kxHumanDriver& MakeDriver() {
        driver = new kxHumanDriver(game);
        scene->Add(driver);
        driver->Possess(player, game->camera);
        kxHumanDriver::SettleCamera(game->camera);
        return *driver;
    }
    // One game frame: the devices, then the driver's input and update steps.
    void Frame(float dt = HUMAN_DRIVER_TEST_FRAME) {
        // The devices come first, so that the driver sees the keys of this frame and not those of
        // the frame before.
        input->Update(dt);
        kxUpdatePayload step{dt};
        driver->HandleMessage(kxUserInputName.id, &step, sizeof step, 0);
        driver->HandleMessage(kxUpdateName.id, &step, sizeof step, 0);
    }
    // Presses the key for one frame and lets it go.
    void Tap(std::uint32_t key) {
        // The release gets a frame of its own, so the next Tap of the same key counts as a new
        // press. One Tap therefore advances the time by two frames, 0.08 s.
        source.Key(key, true);
        Frame();
        source.Key(key, false);
        Frame();
    }
    // Sends the driver a five-byte car input. The first byte tells the inputs apart, and the fixed
    // rest lets a test check that the whole input was kept.
    void CarInput(std::uint8_t first) {
        std::uint8_t bytes[5] = {first, 2, 3, 4, 16};
        driver->HandleMessage(fakeCarInputName.id, bytes, sizeof bytes, 0);
    }
    // Finds the spring among the effects of the first controller, or returns null. It needs a
    // controller, since at(0) throws on an empty list. The pointer leads into the source's own
    // data, so a test can watch the effect change from frame to frame.
    dinput::ScriptedEventSource::PlayedEffect* SpringEffect() {
        for (auto& played : source.controllers.at(0).effects) {
            if (played.effect.type == dinput::HapticEffect::SPRING) {
                return &played;
            }
        }
        return nullptr;
    }

    dinput::ScriptedEventSource source;
    std::unique_ptr<kxWindow> window;
    std::unique_ptr<DirectInputSystem> input;
    TempFolder shipped;
    std::unique_ptr<FolderProvider> data;
    std::vector<std::uint32_t> savedKeys;
    kxGameContext context;
    GameMLP* game = nullptr;
    Scene* scene = nullptr;
    kxPlayer* player = new kxPlayer();
    FakeCar* car = new FakeCar();
    FakeCharacter* character = new FakeCharacter();
    kxHumanDriver* driver = nullptr;
};

TEST_F(HumanDriverTest, EachFrameSendsTheStepAndTheEnabledFlagToTheCurrentEntity) {
    StartInput();
    kxHumanDriver& human = MakeDriver();
    EXPECT_EQ(player->driver, human.id);
    EXPECT_EQ(game->camera->target, car->id);
    Frame(0.25f);
    // A disabled driver goes on sending each frame; only the flag drops to 0.
    human.Disable();
    Frame(0.5f);
    const auto sent = car->Payloads(fakeHumanInputName.id);
    ASSERT_EQ(sent.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        // The payload is the step as a float in bytes 0 to 3, then the enabled flag in byte 4.
        ASSERT_EQ(sent[i].size(), 8u);
        float dt = 0.0f;
        std::memcpy(&dt, sent[i].data(), sizeof dt);
        EXPECT_FLOAT_EQ(dt, i == 0 ? 0.25f : 0.5f);
        EXPECT_EQ(sent[i][4], i == 0 ? 1 : 0);
    }

    // Without a current entity nothing is sent and the camera follows nothing.
    player->current = 0;
    Frame();
    EXPECT_EQ(car->Payloads(fakeHumanInputName.id).size(), 2u);
    EXPECT_EQ(game->camera->target, 0u);
}

TEST_F(HumanDriverTest, TheCameraStartsInDefaultCamOrMode4) {
    StartInput();
    MakeDriver();
    EXPECT_EQ(game->camera->GetMode(), 4u);
    // The mode is picked when a driver takes the camera, so the first driver goes and a second one
    // is made after DefaultCam is set.
    context.game->scene->DestroyById(driver->id);
    ConsoleVariables.Set(u"DefaultCam", u"2");
    MakeDriver();
    EXPECT_EQ(game->camera->GetMode(), 2u);
}

TEST_F(HumanDriverTest, CameraKeysSetTheModeDirectly) {
    StartInput();
    MakeDriver();
    kxEntityCamera& camera = *game->camera;
    // F10 is applied after F1 to F5.
    source.Key(KEY_F3, true);
    Frame();
    EXPECT_EQ(camera.mode, 2u);
    // F3 is still held here. Mode 9 wins over mode 2 because of the order in which the keys are
    // applied.
    source.Key(KEY_F10, true);
    Frame();
    EXPECT_EQ(camera.mode, 9u);
    source.Key(KEY_F3, false);
    source.Key(KEY_F10, false);
    Frame();
    // Letting the keys go does not bring an earlier mode back.
    EXPECT_EQ(camera.mode, 9u);

    // The change key cycles through 0 to 4, whatever mode it starts from, the frozen one too.
    for (auto [from, to] : {std::pair{9u, 0u}, {4u, 0u}, {16u, 2u}, {1u, 2u}}) {
        camera.mode = from;
        Tap(KEY_CHANGE);
        EXPECT_EQ(camera.mode, to) << "from " << from;
    }

    // Unlike the camera modes, looking back lasts only while its key is held.
    source.Key(KEY_LOOK_BACK, true);
    Frame();
    EXPECT_EQ(camera.lookBack, 1);
    source.Key(KEY_LOOK_BACK, false);
    Frame();
    EXPECT_EQ(camera.lookBack, 0);
}

TEST_F(HumanDriverTest, LeavingTheCarTakesTheFirstSideFreeOfTheWorldMesh) {
    // Side i is the car's first axis turned by i / 32 of a full turn: (cos a, 0, -sin a).
    const auto side = [](int i) {
        const float a = static_cast<float>(i) / 32.0f * 6.2831855f;
        return Vec3{std::cos(a), 0.0f, -std::sin(a)};
    };
    struct Case {
        const char* name;
        float speed;
        std::uint8_t locked;
        // A wall over the sides 0 and 1; walls all around the car.
        bool wall;
        bool enclosed;
        // The car's own turn, in 32nds.
        int carTurn;
        int expectedSide; // counted from the unturned car; -1: the player stays in the car
    } cases[] = {
        {"open ground", 0.0f, 0, false, false, 0, 0},
        {"open ground, the car turned a quarter", 0.0f, 0, false, false, 8, 8},
        {"a wall over the first two sides", 49.9f, 0, true, false, 0, 2},
        {"every side hits: the last one", 0.0f, 0, false, true, 0, 31},
        {"too fast", 50.0f, 0, false, false, 0, -1},
        {"locked", 0.0f, 1, false, false, 0, -1},
    };
    StartInput();
    MakeDriver();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TriMeshGeom mesh;
        if (c.wall) {
            // The wall stands 20 in front of the car, which is at (100, 0, 50), and spans z from
            // 44 to 70. Side 0 meets x = 120 at z = 50 and side 1 at about 46, so both hit. Side 2
            // gets there at about 41.7 and passes the wall's end, so it is the first free one.
            AddWall(mesh, 120, 44, 120, 70);
        }
        if (c.enclosed) {
            // Four walls, each 30 from the car, close a square around it. The diagonal sides meet
            // them only at the corners, about 42.4 away, so the driver's check has to reach at
            // least that far for all 32 sides to hit.
            AddWall(mesh, 130, -100, 130, 200);
            AddWall(mesh, 70, -100, 70, 200);
            AddWall(mesh, 0, 20, 200, 20);
            AddWall(mesh, 0, 80, 200, 80);
        }
        ASSERT_TRUE(mesh.Vertices().empty() || mesh.Build());
        game->collisionMesh = mesh.Vertices().empty() ? nullptr : &mesh;
        car->velocity = {0, 0, c.speed};
        car->rotation = Quat::FromAxisAngle({0, 1, 0}, static_cast<float>(c.carTurn) / 32.0f * 6.2831855f);
        car->leaveLocked = c.locked;
        // The case before may have left the player on foot, so each case puts the player back in
        // the car.
        player->current = car->id;
        character->placements.clear();

        Tap(KEY_SWITCH);
        // The mesh lives only for this round of the loop, so the game must let go of it before the
        // continue below or the end of the round.
        game->collisionMesh = nullptr;
        if (c.expectedSide < 0) {
            EXPECT_EQ(player->current, car->id);
            EXPECT_TRUE(character->placements.empty());
            continue;
        }
        EXPECT_EQ(player->current, character->id);
        ASSERT_EQ(character->placements.size(), 1u);
        const kxRespawnMessage& placed = character->placements[0];
        // The character is set down 10 from the car along the chosen side. Side 2 gives about
        // (109.24, 0, 46.17).
        const Vec3 expected = Vec3Add(car->position, Vec3Scale(side(c.expectedSide), 10.0f));
        EXPECT_NEAR(placed.position.x, expected.x, 1e-4f);
        EXPECT_NEAR(placed.position.y, expected.y, 1e-4f);
        EXPECT_NEAR(placed.position.z, expected.z, 1e-4f);
        // Turned about the vertical axis by the side's angle.
        const float half = static_cast<float>(c.expectedSide) / 64.0f * 6.2831855f;
        EXPECT_NEAR(placed.rotation.y, std::sin(half), 1e-5f);
        EXPECT_NEAR(placed.rotation.w, std::cos(half), 1e-5f);
    }
}

TEST_F(HumanDriverTest, EnteringTheCarNeedsTheCharacterNearerThan50) {
    StartInput();
    MakeDriver();
    // The car is at x = 100, so the distances are 50 and 49.9: the limit itself is already too
    // far.
    for (auto [x, enters] : {std::pair{150.0f, false}, {149.9f, true}}) {
        player->current = character->id;
        character->position = {x, 0, 50};
        Tap(KEY_SWITCH);
        EXPECT_EQ(player->current, enters ? car->id : character->id) << x;
    }
    // Neither the car nor the character: nothing happens.
    auto* other = new FakeCar();
    scene->Add(other);
    player->entities.push_back(other->id);
    player->current = other->id;
    Tap(KEY_SWITCH);
    EXPECT_EQ(player->current, other->id);
}

TEST_F(HumanDriverTest, ASteerSpringIsTunedAtMostEveryTenthOfASecond) {
    ShipEffectFiles();
    // The wheel is added before StartInput, which makes it a joystick, and the files are shipped
    // before MakeDriver, which loads them.
    source.AddController(Wheel());
    StartInput();
    ConsoleVariables.Set(u"InputDevice", u"Wheel");
    ConsoleVariables.Set(u"Wheel_FFLevel", u"0.5");
    kxHumanDriver& human = MakeDriver();

    // The shipped files are copied below WritePath and the effects loaded from there.
    EXPECT_EQ(folder.Read("Misc/SteerSpring.FFE"), shipped.Read("Misc/SteerSpring.FFE"));
    EXPECT_EQ(folder.Read("Misc/CollisionB.FFE"), shipped.Read("Misc/CollisionB.FFE"));
    for (int slot = 0; slot < kxHumanDriver::EFFECT_COUNT; ++slot) {
        ASSERT_NE(human.GetEffect(slot), nullptr);
        ASSERT_EQ(human.GetEffect(slot)->effects.size(), 1u) << slot;
        // Only the spring ever starts.
        EXPECT_EQ(human.GetEffect(slot)->playing, slot == kxHumanDriver::EFFECT_SPRING ? 1 : 0) << slot;
    }
    dinput::ScriptedEventSource::PlayedEffect* spring = SpringEffect();
    ASSERT_NE(spring, nullptr);
    EXPECT_TRUE(spring->running);
    // The spring runs from the start but without strength until the first tuning.
    EXPECT_EQ(spring->effect.gain, 0u);

    // |f| 0.05 on the ground, standing: gain 0.1; offset -f * level.
    car->forceFeedback = {0.05f, 0, 0};
    struct Step {
        float force;
        bool tuned;
    } steps[] = {{0.05f, false}, {0.05f, true}, {0.3f, false}, {0.3f, false}, {0.3f, true}};
    float lastGain = 0.0f;
    for (const Step& step : steps) {
        car->forceFeedback.x = step.force;
        const int uploads = spring->uploads;
        Frame();
        EXPECT_EQ(spring->uploads > uploads, step.tuned);
        if (step.tuned) {
            // The gain never falls below 0.1: a force of 0.05 gives 1000 and 0.3 gives 3000. The
            // offset has no such floor: at level 0.5 the two forces give -250 and -1500.
            lastGain = std::max(std::fabs(step.force), 0.1f);
            EXPECT_EQ(spring->effect.conditions[0].offset,
                      static_cast<dinput::LONG>(std::lround(-step.force * 0.5f * 10000)));
        }
        // Checked in untuned steps too, where the gain must still be the one from the last tuning,
        // or 0 before the first.
        EXPECT_EQ(spring->effect.gain, static_cast<dinput::DWORD>(std::lround(lastGain * 10000)));
    }

    // The gain moves from |f| towards the throttle's 0.5 to 1 with the speed, on the ground only.
    struct Gain {
        float force;
        bool ground;
        float speed;
        float throttle;
        dinput::DWORD gain;
    } gains[] = {
        {0.05f, true, 150.0f, 1.0f, 10000},
        {0.05f, false, 150.0f, 1.0f, 1000},
        {0.05f, true, 75.0f, 0.0f, 3000},
        {-0.4f, true, 300.0f, 0.5f, 7500},
    };
    for (const Gain& g : gains) {
        car->forceFeedback.x = g.force;
        car->groundContact = g.ground;
        car->velocity = {g.speed, 0, 0};
        car->controls.throttle = g.throttle;
        // A timer below zero makes a tuning due in the next frame, so each row needs only one.
        human.feedbackTimer = -1.0f;
        Frame();
        EXPECT_NEAR(static_cast<double>(spring->effect.gain), g.gain, 1.0) << g.force << " " << g.speed;
    }
}

TEST_F(HumanDriverTest, WithoutAJoystickNoEffectIsCopiedOrLoaded) {
    ShipEffectFiles();
    StartInput();
    kxHumanDriver& human = MakeDriver();
    EXPECT_FALSE(folder.Exists("Misc"));
    for (int slot = 0; slot < kxHumanDriver::EFFECT_COUNT; ++slot) {
        EXPECT_EQ(human.GetEffect(slot), nullptr);
    }
    car->forceFeedback = {0.5f, 0, 0};
    Frame();
    Frame();
    // The timer just runs down from 0. A tuning would have set it again in the second frame, as
    // the wheel test shows. The exact comparison holds because doubling a float loses nothing.
    EXPECT_EQ(human.feedbackTimer, -2 * HUMAN_DRIVER_TEST_FRAME);
}

TEST_F(HumanDriverTest, TheCarsInputsAreRecordedOnlyWithAGhostFile) {
    StartInput();
    kxHumanDriver& plain = MakeDriver();
    EXPECT_EQ(plain.recording, nullptr);
    CarInput(1);
    EXPECT_EQ(plain.recording, nullptr);
    scene->DestroyById(plain.id);

    // The ghost file is read when a driver is made, so it is set between the two drivers.
    context.ghostFile = u"Scripts\\Race_3.kxGhost";
    PlayerSlot other;
    other.name = u"Other";
    other.number = 4;
    PlayerSlot own;
    // The car's player is called Zemi with a capital. The slot is found regardless of case, and
    // its number 7 goes into the header, although another slot comes first.
    own.name = u"zemi";
    own.number = 7;
    context.slots = {other, own};
    car->control.parameters[5] = 2.5f;
    kxHumanDriver& recorder = MakeDriver();
    ASSERT_NE(recorder.recording, nullptr);
    const GhostHeader& ghost = *recorder.recording;
    EXPECT_EQ(ghost.name, u"Zemi");
    EXPECT_EQ(ghost.car, u"Coupe");
    EXPECT_EQ(ghost.number, 7u);
    EXPECT_EQ(ghost.control.parameters[5], 2.5f);
    EXPECT_EQ(ghost.time, 0.0f);
    CarInput(1);
    Frame(0.5f);
    // Two inputs within one frame are both kept, with the same time, since only Frame moves the
    // recording's clock.
    CarInput(9);
    CarInput(10);
    ASSERT_EQ(ghost.records.size(), 3u);
    EXPECT_EQ(ghost.records[0].time, 0.0f);
    EXPECT_EQ(ghost.records[1].time, 0.5f);
    EXPECT_EQ(ghost.records[2].time, 0.5f);
    EXPECT_EQ(ghost.records[1].input[0], 9);
    EXPECT_EQ(ghost.records[1].input[4], 16);
    scene->DestroyById(recorder.id);

    // Without a car to drive there is nothing to record.
    player->current = character->id;
    EXPECT_EQ(MakeDriver().recording, nullptr);
}

TEST_F(HumanDriverTest, TheRacingHudIsPushedWhileTheDriverLives) {
    StartInput();
    fake::Device device;
    kxHUD hud;
    Engine.video = &device;
    // The driver puts this prefix in front of the name of its racing menu, so it must be set
    // before MakeDriver.
    context.hudPrefix = u"HUD\\SP_";
    kxHUD::Push(u"Bars.kxMenu");
    MakeDriver();
    EXPECT_EQ(hud.MenuNames(), (std::vector<WString>{u"Bars.kxMenu", u"HUD\\SP_RacingHUD.kxMenu"}));
    scene->DestroyById(driver->id);
    // Only the driver's own menu goes; the one pushed before it stays.
    EXPECT_EQ(hud.MenuNames(), (std::vector<WString>{u"Bars.kxMenu"}));
    // The device is a local of this test, so the engine must not keep its address.
    Engine.video = nullptr;
}

} // namespace
