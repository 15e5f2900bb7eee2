// The chopper: its flight per update, the player's input, the target search and lock, damage through
// the damage table's chopper row with the kill notice and the respawn, the camera answers, leaving the
// scene, and the HUD on a recording canvas with the driver passing the game camera's passes on.

#include "vehicles/Chopper.h"

#include "core/input/KeyControl.h"
#include "core/objects/PayloadAs.h"
#include "core/objects/Payloads.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/NullInput.h"
#include "game/drivers/HumanDriver.h"
#include "game/drivers/Player.h"
#include "render/Model.h"
#include "render/RenderPassContext.h"
#include "render/tests/FakeVideoDevice.h"
#include "vehicles/definitions/ChopperDefinition.h"
#include "vehicles/tests/ChopperFixtures.h"
#include "vehicles/tests/ScriptedInput.h"
#include "vehicles/tests/VehicleTestGame.h"
#include "vehicles/weapons/Explosion.h"
#include "vehicles/weapons/Turret.h"
#include "world/WorldMessages.h"
#include "world/physics/PhysicsGeom.h"
#include "world/visibility/VisTest.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// One step at sixty updates a second. Expectations depend on it: the world velocity case loses 60
// * DT = 1 in its first update.
constexpr float DT = 1.0f / 60.0f;

// Passed as a template argument to an EngineObject base below, so it has to be a named variable
// with static storage and not a temporary.
inline const RegistryName kxTestProbeName("kxTestProbe");
inline const RegistryName kxTestListenerName("kxTestListener");

// A target with the lock bit: it answers kxTargetMessage with its value word and kxOrientation.
class Probe : public EngineObject<Probe, MessageHandler, kxTestProbeName> {
public:
    // HandlerTable<Probe>::Get() gives one table for the class, so the handlers capture nothing
    // and work on the self they are handed. The geometry gets its owner, bits and position before
    // it joins the space.
    Probe(PhysicsSpace* space, const Vec3& at, float targetValue) : value(targetValue) {
        HandlerTable<Probe>::Get().FillOnce([](HandlerTable<Probe>& table) {
            // The answer goes back in the sender's own payload. Of the value only w is written;
            // its other components stay as the sender left them.
            table.Add(kxTargetMessageName.id, [](Probe& self, void* p, std::uint32_t size, std::uint32_t) {
                if (auto* target = PayloadAs<kxTargetMessage>(p, size)) {
                    target->position = self.position;
                    target->value.w = self.value;
                }
            });
            // Fills in the position and leaves the rest of the sender's kxOrientation as it came.
            table.Add(kxOrientationName.id, [](Probe& self, void* p, std::uint32_t size, std::uint32_t) {
                if (auto* frame = PayloadAs<kxOrientation>(p, size)) {
                    frame->position = self.position;
                }
            });
        });
        box.owner = this;
        // The lock bit is the box's whole category and its collide mask is empty, so the box is
        // there to be found, not to push anything.
        box.SetCategoryBits(0x10000);
        box.SetCollideBits(0);
        MoveTo(at);
        space->AddGeom(&box);
    }
    // The space holds a pointer to the box member, so the box has to leave before it is destroyed.
    // Tests destroy probes while the space lives on.
    ~Probe() override {
        if (box.space != nullptr) {
            box.space->RemoveGeom(&box);
        }
    }
    // Keeps two copies of the place together: the space tests the box, the messages answer with
    // position. Moving just one would let a search find the probe in one spot and aim at another.
    void MoveTo(const Vec3& at) {
        position = at;
        box.SetPosition(at);
    }

    BoxGeom box{Vec3{5.0f, 5.0f, 5.0f}};
    Vec3 position;
    // Answered in value.w. The greater value wins the search, and 0 or less is not taken. Tests
    // change it between updates, for instance to -1 to play a wreck.
    float value = 1.0f;
};

// Notes the kill notices it gets.
class Listener : public EngineObject<Listener, MessageHandler, kxTestListenerName> {
public:
    Listener() {
        HandlerTable<Listener>::Get().FillOnce([](HandlerTable<Listener>& table) {
            table.Add(kxEntityKilledName.id, [](Listener& self, void* p, std::uint32_t size, std::uint32_t) {
                if (auto* killed = PayloadAs<kxEntityKilled>(p, size)) {
                    // Copies the notice, because the payload belongs to the sender and need not
                    // outlive the call.
                    self.notices.push_back(*killed);
                }
            });
        });
    }
    std::vector<kxEntityKilled> notices;
};

// Counts the inputs it takes.
class CountingChopper : public kxChopper {
public:
    using kxChopper::kxChopper;
    // Counts first and then hands the input to the base, so lastInput and the flight behave as in
    // a plain kxChopper. The count shows whether a frame led to an input at all.
    void OnChopperInput(const kxChopperInput& input) override {
        ++inputs;
        kxChopper::OnChopperInput(input);
    }
    int inputs = 0;
};

// Gives each test a fresh folder with the "Test" chopper type, a game, a scripted input system and
// a camera behind the origin. The static helpers drive a chopper through HandleMessage, so the
// handlers are tested along with the methods behind them.
class ChopperTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        // Runs before the model is written, so that a definition loaded by an earlier test cannot
        // stand in for this folder's "Test" type. CameraAnswers, for one, changes presets inside
        // its definition.
        ReleaseChopperDefinitions();
        // Three weapon channels on four turret nodes: the two pods share WEAPONID 2, which gives
        // the channel test two turrets to choose between. A fatal failure here keeps the test body
        // from running.
        ASSERT_TRUE(WriteChopperModel(
            u"Test", {{u"CHOPPER_BODY", {0.0f, 0.0f, 0.0f}, {10.0f, 5.0f, 20.0f}},
                      {u"Heli blades [main]", {0.0f, 8.0f, 0.0f}, {40.0f, 0.2f, 2.0f}},
                      {u"GUN",
                       {0.0f, -5.0f, -18.0f},
                       {0.5f, 0.5f, 3.0f},
                       u"ENTITY kxTurret\nWEAPONID 1\nWEAPON kxChaingun\nWEAPONLOOP Audio\\None*.WAV"},
                      {u"POD_L",
                       {-8.0f, -3.0f, -4.0f},
                       {0.8f, 0.8f, 3.0f},
                       u"ENTITY kxTurret\nWEAPONID 2\nWEAPON kxRocket"},
                      {u"POD_R",
                       {8.0f, -3.0f, -4.0f},
                       {0.8f, 0.8f, 3.0f},
                       u"ENTITY kxTurret\nWEAPONID 2\nWEAPON kxRocket"},
                      {u"BOMBS",
                       {0.0f, -6.0f, 0.0f},
                       {1.0f, 1.0f, 2.0f},
                       u"ENTITY kxTurret\nWEAPONID 4\nWEAPON kxBombLauncher"}}));
        t = std::make_unique<VehicleTestGame>();
        // The global points at a member of this fixture, so TearDown has to clear it before the
        // fixture goes.
        TheInputSystem = &input;
        kxEntityCamera* camera = t->game->camera;
        // The middle of this viewport is (400, 300): the point unprojected below, the cursor Spawn
        // sets and the place the captured mouse returns to.
        camera->SetViewport(0, 0, 800, 600);
        camera->Position = {0.0f, 0.0f, 100.0f};
        // The camera looks along -z, down the chopper's nose.
        for (const Quat rotation : {Quat{0.0f, 0.0f, 0.0f, 1.0f}, Quat{0.0f, 1.0f, 0.0f, 0.0f}}) {
            // Tries no turn and then a half turn about y, and keeps the first whose view through
            // the middle runs towards -z. This way the fixture does not depend on which way an
            // unrotated camera faces. Update comes before Unproject so that the new rotation is in
            // effect.
            camera->Rotation = rotation;
            camera->Update();
            if (Vec3Sub(camera->Unproject(400.0f, 300.0f), camera->Position).z < 0.0f) {
                break;
            }
        }
    }
    // Undoes SetUp backwards. The game goes before the definitions because choppers refer to them
    // through their definition member, and the folder goes last.
    void TearDown() override {
        TheInputSystem = nullptr;
        t.reset();
        ReleaseChopperDefinitions();
        FolderFixture::TearDown();
    }

    template <typename T = kxChopper>
    T* Spawn(const Vec3& at = {}, const Quat& rotation = {0.0f, 0.0f, 0.0f, 1.0f}) {
        // The hp of 5 differs from the 250 the built chopper is expected to have, so health taken
        // from the spawn data would show. T may be a subclass taking the same constructor
        // arguments, such as CountingChopper. Callers get a plain pointer and do not delete it.
        ChopperSpawnData spawn;
        spawn.type = u"Test";
        spawn.position = at;
        spawn.rotation = rotation;
        spawn.hp = 5.0f;
        auto* chopper = t->Add(new T(t->game, spawn));
        // Puts the crosshair in the middle of the view, so the aim runs down -z as the target
        // tests assume.
        chopper->cursor = {400.0f, 300.0f};
        return chopper;
    }
    static void Update(kxChopper& chopper, float dt = DT) {
        kxUpdatePayload update{dt};
        chopper.HandleMessage(kxUpdateName.id, &update, sizeof update, 0);
    }
    static void Send(kxChopper& chopper, const kxChopperInput& input) {
        // HandleMessage takes a mutable pointer because some handlers answer in the payload; the
        // cast lets callers pass a const input. An input stays in force over later updates until
        // another replaces it, so the flight cases send once and then loop.
        chopper.HandleMessage(kxChopperInputName.id, const_cast<kxChopperInput*>(&input), sizeof input, 0);
    }
    // The payload carries nothing set by the test. The keys, mouse movement and cursor come from
    // the scripted input system, so set those up before the call.
    static void HumanInput(kxChopper& chopper) {
        kxHumanInput input;
        chopper.HandleMessage(kxHumanInputName.id, &input, sizeof input, 0);
    }
    // The source comes back as the killer in the kill notice, hence a default that is easy to
    // recognise. The kind decides how much of the amount counts: 8 of kind 1 costs the chopper 1
    // health.
    static void Damage(kxChopper& chopper, float amount, std::uint32_t kind, std::uint32_t source = 77) {
        kxDamageMessage damage;
        damage.source = source;
        damage.value = amount;
        damage.kind = kind;
        chopper.HandleMessage(kxDamageMessageName.id, &damage, sizeof damage, 0);
    }
    // Counts the explosion objects in the game at this moment, so the numbers add up over
    // successive hits.
    std::size_t Explosions() const { return t->OfClass(kxExplosionName.id).size(); }

    ScriptedInput input;
    std::unique_ptr<VehicleTestGame> t;
};

// Unsigned angle in radians between two unit vectors. Without the clamp, rounding could push the
// dot product of equal vectors just past 1, and acos would return NaN.
float Angle(const Vec3& a, const Vec3& b) {
    return std::acos(Clamp(a.x * b.x + a.y * b.y + a.z * b.z, -1.0f, 1.0f));
}

TEST_F(ChopperTest, ABuiltChopperHasItsTypeTurretsAndRespawnState) {
    kxChopper* chopper = Spawn({0.0f, 50.0f, 0.0f});
    ASSERT_TRUE(chopper->IsBuilt());
    EXPECT_EQ(chopper->health, 250.0f) << "the type's health, whatever the spawn's hp";
    EXPECT_EQ(chopper->maxHealth, 250.0f);
    EXPECT_EQ(chopper->lives, 3) << "the constructor's respawn costs a life before the three";
    EXPECT_EQ(chopper->turrets.size(), 4u);
    EXPECT_EQ(chopper->mapCamera.mode, 12u);
    EXPECT_EQ(chopper->mapCamera.Far, 1000.0f);
    EXPECT_EQ(chopper->bodyBox.GetCategoryBits(), 4u);
    kxGetGeometry geometry;
    chopper->HandleMessage(kxGetGeometryName.id, &geometry, sizeof geometry, 0);
    EXPECT_EQ(geometry.geometry, &chopper->bodyBox);
    kxTargetMessage asked;
    chopper->HandleMessage(kxTargetMessageName.id, &asked, sizeof asked, 0);
    EXPECT_EQ(asked.target, chopper->id);
    EXPECT_EQ(asked.value.w, 1.0f);
    EXPECT_EQ(asked.position.y, 50.0f);

    // The rotors turn 10 radians an update, whatever the step.
    ModelNode* rotor = chopper->model->FindNode(u"heli blades [MAIN]");
    // The node was written as "Heli blades [main]", so finding it here also shows that the lookup
    // ignores case.
    ASSERT_NE(rotor, nullptr);
    const Quat before = rotor->rotation;
    Update(*chopper, 0.0f);
    // A quaternion holds half the angle, so 10 radians about y give sin(5), about -0.96, times the
    // w of the rotation before. The step of 0 shows that the turn does not scale with time.
    EXPECT_NEAR(rotor->rotation.y, std::sin(5.0f) * (before.w), 1e-4f);
}

TEST_F(ChopperTest, FlightPerUpdate) {
    struct Case {
        const char* name;
        std::function<void(ChopperTest&, kxChopper&)> run;
    } cases[] = {
        {"5 % and 0.25 % decay",
         [](ChopperTest&, kxChopper& c) {
             // One update keeps 0.95 of the sideways and vertical speed and 0.9975 of the speed
             // along the nose. The slower decay along z is why the forward case needs far more
             // updates to settle than the others.
             c.localVelocity = {100.0f, 100.0f, 100.0f};
             Update(c);
             EXPECT_NEAR(c.localVelocity.x, 95.0f, 1e-3f);
             EXPECT_NEAR(c.localVelocity.y, 95.0f, 1e-3f);
             EXPECT_NEAR(c.localVelocity.z, 99.75f, 1e-3f);
         }},
        {"world velocity gone at dt 1",
         [](ChopperTest&, kxChopper& c) {
             c.worldVelocity = {60.0f, 0.0f, 0.0f};
             Update(c);
             // Here the loss grows with the step: 60 * (1 - 1/60) = 59, and a step of a full
             // second leaves nothing.
             EXPECT_NEAR(c.worldVelocity.x, 59.0f, 1e-3f);
             Update(c, 1.0f);
             EXPECT_EQ(c.worldVelocity.x, 0.0f);
             Update(c, 3.0f);
             EXPECT_EQ(c.worldVelocity.x, 0.0f);
         }},
        {"0.5 rad yaw at most",
         [](ChopperTest&, kxChopper& c) {
             kxChopperInput in;
             // Input is worth a hundredth of a radian per unit, so 1000 would be 10 radians and is
             // held at 0.5. The later 2.55025 gives about 0.0255 radians, below the limit.
             in.yaw = 1000.0f;
             Send(c, in);
             const Vec3 nose = c.Axis(2);
             Update(c);
             EXPECT_NEAR(Angle(nose, c.Axis(2)), 0.5f, 1e-3f);
             in.yaw = 10.0f * 0.255025f;
             Send(c, in);
             const Vec3 again = c.Axis(2);
             // A step thirty times DT; a turn that scaled with time would miss the expected angle.
             Update(c, 0.5f);
             EXPECT_NEAR(Angle(again, c.Axis(2)), 0.1f * 0.255025f, 1e-3f) << "per update, not per second";
         }},
        {"pitch stopped at 45 degrees",
         [](ChopperTest&, kxChopper& c) {
             // Tilted past 45 degrees one way: the pitch that would tilt further does nothing.
             c.orientation = Quat::FromAxisAngle({1.0f, 0.0f, 0.0f}, 0.9f);
             // Picks the sign that tips the axis downwards, without assuming the rotation's
             // handedness. 0.9 radians is about 51.6 degrees and sin(0.9) is about 0.783, which is
             // past the 0.707 of 45 degrees.
             if (c.Axis(2).y > -0.707f) {
                 c.orientation = Quat::FromAxisAngle({1.0f, 0.0f, 0.0f}, -0.9f);
             }
             ASSERT_LT(c.Axis(2).y, -0.707f);
             kxChopperInput in;
             in.pitch = 50.0f;
             Send(c, in);
             const Vec3 nose = c.Axis(2);
             Update(c);
             // A pitch of 50 would be 0.5 radians. The nose staying put means the whole turn is
             // refused, not shortened.
             EXPECT_NEAR(Angle(nose, c.Axis(2)), 0.0f, 1e-4f);
             in.pitch = -50.0f;
             Send(c, in);
             Update(c);
             EXPECT_NEAR(Angle(nose, c.Axis(2)), 0.5f, 1e-3f) << "the other way still turns";
         }},
        {"forward along -z to 1600",
         [](ChopperTest&, kxChopper& c) {
             kxChopperInput in;
             in.forward = 1.0f;
             Send(c, in);
             // With 0.25 % lost per update the speed closes in slowly: 0.9975 to the power 6000 is
             // about 3e-7, so what is missing from 1600 is far below the tolerance of 1.
             for (int i = 0; i < 6000; ++i) {
                 Update(c);
             }
             EXPECT_NEAR(c.localVelocity.z, -1600.0f, 1.0f);
             EXPECT_LT(c.position.z, -10000.0f);
             EXPECT_NEAR(c.position.x, 0.0f, 1e-2f);
             EXPECT_LT(c.laggedA, -0.99f);
         }},
        {"left along +x",
         [](ChopperTest&, kxChopper& c) {
             kxChopperInput in;
             in.left = 1.0f;
             Send(c, in);
             // 400 updates are plenty at 5 % decay: 0.95 to the power 400 is about 1e-9.
             for (int i = 0; i < 400; ++i) {
                 Update(c);
             }
             EXPECT_NEAR(c.localVelocity.x, 500.0f, 0.1f);
             EXPECT_GT(c.position.x, 1000.0f);
         }},
        {"climb along +y",
         [](ChopperTest&, kxChopper& c) {
             kxChopperInput in;
             in.climb = 1.0f;
             Send(c, in);
             for (int i = 0; i < 400; ++i) {
                 Update(c);
             }
             EXPECT_NEAR(c.localVelocity.y, 400.0f, 0.1f);
             EXPECT_GT(c.position.y, 1000.0f);
             // The climb is cleared so that the two inputs do not work against each other. The
             // descent starts from 400 upwards and still has to settle at -400.
             in.climb = 0.0f;
             in.descend = 1.0f;
             Send(c, in);
             for (int i = 0; i < 400; ++i) {
                 Update(c);
             }
             EXPECT_NEAR(c.localVelocity.y, -400.0f, 0.1f);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kxChopper* chopper = Spawn();
        c.run(*this, *chopper);
        // The next case spawns at the same spot, so the old chopper is flushed out first and
        // cannot be in its way.
        t->scene->Destroy(chopper);
        t->scene->FlushDestroyed();
    }
}

TEST_F(ChopperTest, PlayerInput) {
    auto* chopper = Spawn<CountingChopper>();
    // ForwardKey is shared by the whole program, so its bindings are put back at the end. The
    // checks in between are EXPECTs, which do not return early, so the restoring lines are reached
    // even after a failed check.
    const std::uint32_t saved[2] = {ForwardKey.keys[0], ForwardKey.keys[1]};
    ForwardKey.keys[0] = 0x11;
    ForwardKey.keys[1] = UNBOUND_KEY;

    // Captured mouse: the movement turns, the cursor goes back to the middle.
    input.move[0] = 100.0f;
    input.move[1] = 20.0f;
    input.held = {0x11, kxChopper::KEY_CLIMB, kxChopper::KEY_MOUSE0};
    HumanInput(*chopper);
    EXPECT_EQ(chopper->inputs, 1);
    // 100 * 0.255025 = 25.5025. The vertical movement changes sign on its way to pitch: 20 becomes
    // -5.1005.
    EXPECT_FLOAT_EQ(chopper->lastInput.yaw, 100.0f * 0.255025f);
    EXPECT_FLOAT_EQ(chopper->lastInput.pitch, -20.0f * 0.255025f);
    EXPECT_EQ(chopper->lastInput.forward, 1.0f);
    EXPECT_EQ(chopper->lastInput.climb, 1.0f);
    EXPECT_EQ(chopper->lastInput.buttons, 1u);
    EXPECT_EQ(input.cursor[0], 400);
    EXPECT_EQ(input.cursor[1], 300);
    EXPECT_EQ(chopper->cursor.x, 400.0f);

    // Two equal frames: one message.
    HumanInput(*chopper);
    // The scripted movement is still 100 and 20 and the same keys are held, so the new input
    // equals lastInput and is not sent again.
    EXPECT_EQ(chopper->inputs, 1);

    // Mouse button 1 held frees the cursor: no turn, the crosshair follows the cursor.
    input.held.insert(kxChopper::KEY_MOUSE1);
    // The scripted movement stays at 100 and 20, so the zero yaw and pitch below come from the
    // freed cursor and not from a still mouse.
    input.cursor[0] = 123;
    input.cursor[1] = 45;
    HumanInput(*chopper);
    EXPECT_EQ(chopper->inputs, 2);
    EXPECT_EQ(chopper->lastInput.yaw, 0.0f);
    EXPECT_EQ(chopper->lastInput.pitch, 0.0f);
    EXPECT_EQ(chopper->cursor.x, 123.0f);
    EXPECT_EQ(chopper->cursor.y, 45.0f);

    // Released this frame: bit 1; the scripted camera mode takes the climb keys away.
    input.held.erase(kxChopper::KEY_MOUSE1);
    input.released = {kxChopper::KEY_MOUSE1};
    t->game->camera->mode = kxEntityCamera::MODE_SCRIPTED;
    HumanInput(*chopper);
    // 3 is bit 0 for mouse button 0, still held, plus bit 1 for the release.
    EXPECT_EQ(chopper->lastInput.buttons, 3u);
    // KEY_CLIMB is still in the held set; the camera mode alone makes this 0.
    EXPECT_EQ(chopper->lastInput.climb, 0.0f);

    // A wreck reads no input.
    const int before = chopper->inputs;
    chopper->health = 0.0f;
    // Without the release the buttons would change from 3 to 1, so a living chopper would send a
    // new input. The unchanged count therefore comes from the health and not from the check for
    // equal frames.
    input.released.clear();
    HumanInput(*chopper);
    EXPECT_EQ(chopper->inputs, before);
    ForwardKey.keys[0] = saved[0];
    ForwardKey.keys[1] = saved[1];
}

TEST_F(ChopperTest, ReleasedButtonsFireOneTurretOfTheirChannel) {
    kxChopper* chopper = Spawn();
    std::vector<kxTurret*> pods;
    for (MessageHandler* turret : chopper->turrets) {
        auto* typed = static_cast<kxTurret*>(turret);
        // Selects the two nodes written with WEAPONID 2, POD_L and POD_R.
        if (typed->channelMask == 2) {
            pods.push_back(typed);
        }
    }
    ASSERT_EQ(pods.size(), 2u);
    for (kxTurret* pod : pods) {
        pod->idleTime = 1.0f;
    }
    // The idle times differ so that the choice is settled. No update runs before the checks, so
    // these values change only if the input itself fires a pod, which sets its idle time to 0.
    pods[1]->idleTime = 5.0f;
    kxChopperInput in;
    in.buttons = kxChopperInput::CHANNEL_2_RELEASED;
    Send(*chopper, in);
    EXPECT_EQ(pods[1]->idleTime, 0.0f) << "the pod idle longest fires";
    EXPECT_EQ(pods[0]->idleTime, 1.0f);
}

// Adds a chopper at the origin, probes to lock on to, and a switch for the fire button, which
// decides whether a lock is held or searched anew.
class ChopperTargetTest : public ChopperTest {
protected:
    Probe* AddProbe(const Vec3& at, float value) { return t->Add(new Probe(t->space, at, value)); }
    kxChopper* chopper = nullptr;
    void SetUp() override {
        // The base goes first: Spawn needs the game, the model file and the camera it sets up.
        ChopperTest::SetUp();
        chopper = Spawn();
    }
    // With fire held, a lock stays while its target is in the nose cone and answers a positive
    // value. Without it, each update picks the best candidate afresh.
    void Hold(bool fire) {
        kxChopperInput in;
        in.buttons = fire ? kxChopperInput::FIRE_HELD : 0u;
        Send(*chopper, in);
    }
};

TEST_F(ChopperTargetTest, TheSearchTakesWhatLiesAheadOfTheAim) {
    // Works out the aim from the cursor and camera. The assertion after it guards what the cases
    // rest on, that ahead means -z.
    Update(*chopper);
    ASSERT_LT(chopper->aimDirection.z, -0.99f);
    // Distances are from a chopper at the origin with the camera at z = 100. A probe at (150, 0,
    // -1000) is about 8.5 degrees off the nose: inside the cone, but it loses to a dead-ahead
    // probe of equal value. One at (800, 0, -800) is 45 degrees off and outside.
    struct Case {
        const char* name;
        std::vector<std::pair<Vec3, float>> probes;
        int expected; // index of the probe locked, -1 for none
    } cases[] = {
        {"ahead taken", {{{0.0f, 0.0f, -800.0f}, 1.0f}}, 0},
        {"behind not", {{{0.0f, 0.0f, 800.0f}, 1.0f}}, -1},
        {"behind the camera, ahead of the chopper", {{{0.0f, 0.0f, 400.0f}, 1.0f}}, -1},
        {"equal values by cosine", {{{150.0f, 0.0f, -1000.0f}, 1.0f}, {{0.0f, 0.0f, -1000.0f}, 1.0f}}, 1},
        {"the greater value first", {{{0.0f, 0.0f, -1000.0f}, 1.0f}, {{150.0f, 0.0f, -1000.0f}, 2.0f}}, 1},
        {"0 or negative never", {{{0.0f, 0.0f, -800.0f}, 0.0f}, {{0.0f, 10.0f, -900.0f}, -1.0f}}, -1},
        {"out of the cone", {{{800.0f, 0.0f, -800.0f}, 1.0f}}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Probe*> probes;
        for (const auto& [at, value] : c.probes) {
            probes.push_back(AddProbe(at, value));
        }
        // Fire is not held, so this searches anew and nothing carries over from the case before.
        Update(*chopper);
        EXPECT_EQ(chopper->target, c.expected < 0 ? 0u : probes[static_cast<std::size_t>(c.expected)]->id);
        for (Probe* probe : probes) {
            // Leftover probes would compete in the next case, so they are destroyed and flushed
            // here.
            t->scene->Destroy(probe);
        }
        t->scene->FlushDestroyed();
    }
}

TEST_F(ChopperTargetTest, TheLockHoldsInTheNoseConeAndDropsAWreck) {
    Probe* first = AddProbe({0.0f, 0.0f, -1000.0f}, 1.0f);
    Hold(true);
    Update(*chopper);
    ASSERT_EQ(chopper->target, first->id);
    EXPECT_NEAR(chopper->aimPoint.z, -1000.0f, 1e-3f) << "the turrets aim at the locked target";
    // A better candidate does not take a held lock while the target stays in the cone.
    Probe* better = AddProbe({0.0f, 50.0f, -2000.0f}, 2.0f);
    // About 5.7 degrees off the nose, still in the cone. The other probe has twice the value, so a
    // fresh search would have switched to it.
    first->MoveTo({100.0f, 0.0f, -1000.0f});
    Update(*chopper);
    EXPECT_EQ(chopper->target, first->id);
    // Out of the cone about the nose: lost, the search takes the other.
    first->MoveTo({1500.0f, 0.0f, -1000.0f});
    // The first probe is now about 56 degrees off the nose. Losing the lock and finding the new
    // target happen in the same update.
    Update(*chopper);
    EXPECT_EQ(chopper->target, better->id);
    // Without the fire button the search runs every update.
    Hold(false);
    // With 0.5 against 1 the first probe wins again, although the other one was the target until
    // now.
    better->value = 0.5f;
    first->MoveTo({0.0f, 0.0f, -900.0f});
    Update(*chopper);
    EXPECT_EQ(chopper->target, first->id);
    // A wreck answers -1: the lock is dropped and it is never taken again.
    Hold(true);
    first->value = -1.0f;
    Update(*chopper);
    // The other probe still answers 0.5, which is enough to be taken once the first answers -1.
    EXPECT_EQ(chopper->target, better->id);
    better->value = -1.0f;
    Update(*chopper);
    EXPECT_EQ(chopper->target, 0u);
}

TEST_F(ChopperTest, TwoRocketsKillItThenItWaitsForTheRespawn) {
    kxChopper* chopper = Spawn({0.0f, 40.0f, 0.0f});
    auto* listener = t->Add(new Listener());
    auto* gone = t->Add(new Listener());
    kxAddEntityListener add;
    add.listener = listener->id;
    chopper->HandleMessage(kxAddEntityListenerName.id, &add, sizeof add, 0);
    // The same listener is registered twice on purpose; the single notice expected after the kill
    // shows that a repeat does not add a second entry.
    chopper->HandleMessage(kxAddEntityListenerName.id, &add, sizeof add, 0);
    add.listener = gone->id;
    chopper->HandleMessage(kxAddEntityListenerName.id, &add, sizeof add, 0);
    kxDelEntityListener del;
    del.listener = gone->id;
    chopper->HandleMessage(kxDelEntityListenerName.id, &del, sizeof del, 0);

    // A rocket's hit: 200 of kind 5, a survived hit with its explosion.
    Damage(*chopper, 200.0f, kxChopper::EXPLOSIVE_DAMAGE_KIND);
    EXPECT_EQ(chopper->health, 50.0f);
    EXPECT_EQ(Explosions(), 1u);
    EXPECT_TRUE(listener->notices.empty());
    Damage(*chopper, 200.0f, kxChopper::EXPLOSIVE_DAMAGE_KIND);
    // 50 - 200 is held at 0 and does not go negative.
    EXPECT_EQ(chopper->health, 0.0f);
    EXPECT_EQ(chopper->wreck, 1u);
    // One from the first hit, then two more from the second.
    EXPECT_EQ(Explosions(), 3u) << "the death and the hit";
    ASSERT_EQ(listener->notices.size(), 1u);
    EXPECT_EQ(listener->notices[0].killer, 77u);
    EXPECT_EQ(listener->notices[0].killed, chopper->id);
    EXPECT_TRUE(gone->notices.empty());

    // Damage at 0 is ignored; the wreck answers -1 and does not move.
    Damage(*chopper, 200.0f, kxChopper::EXPLOSIVE_DAMAGE_KIND);
    EXPECT_EQ(Explosions(), 3u);
    EXPECT_EQ(listener->notices.size(), 1u);
    kxTargetMessage asked;
    chopper->HandleMessage(kxTargetMessageName.id, &asked, sizeof asked, 0);
    EXPECT_EQ(asked.value.w, -1.0f);
    // A chopper that still flew would rise by more than 1.5 in one update at this speed. The
    // respawn check further down also needs a velocity that has to be cleared.
    chopper->localVelocity = {0.0f, 100.0f, 0.0f};
    Update(*chopper);
    EXPECT_EQ(chopper->position.y, 40.0f);

    kxRespawnMessage respawn({5.0f, 60.0f, 5.0f}, {0.0f, 0.0f, 0.0f, 1.0f}, {});
    chopper->HandleMessage(kxRespawnMessageName.id, &respawn, sizeof respawn, 0);
    EXPECT_EQ(chopper->health, 250.0f);
    // The chopper began with 3 lives, and this respawn costs one.
    EXPECT_EQ(chopper->lives, 2);
    EXPECT_EQ(chopper->wreck, 0u);
    EXPECT_EQ(chopper->localVelocity.y, 0.0f);
    EXPECT_EQ(chopper->position.y, 60.0f);
    // Kind 2 passes the chopper row too (an eighth of the bullets' 1 is not taken).
    Damage(*chopper, 10.0f, 2);
    EXPECT_EQ(chopper->health, 240.0f);
    // An eighth of 8 is 1, which takes 240 to 239.
    Damage(*chopper, 8.0f, 1);
    EXPECT_EQ(chopper->health, 239.0f);
}

TEST_F(ChopperTest, CameraAnswers) {
    kxChopper* chopper = Spawn();
    chopper->definition->cameraPresets[2].offset = {1.0f, 2.0f, -3.0f};
    kxCamMode mode;
    mode.mode = 12;
    chopper->HandleMessage(kxCamModeName.id, &mode, sizeof mode, 0);
    // Asked for mode 12, the chopper answers with preset 2 and writes that number back into the
    // message.
    EXPECT_EQ(mode.mode, 2u);
    EXPECT_EQ(mode.offset.z, -3.0f);
    kxCamEdit edit;
    edit.mode = 3;
    chopper->HandleMessage(kxCamEditName.id, &edit, sizeof edit, 0);
    // The answer points into the definition itself and is not a copy, so the edit through it shows
    // in the next kxCamMode answer.
    ASSERT_EQ(edit.record, &chopper->definition->cameraPresets[3]);
    edit.record->offset.y = 44.0f;
    mode.mode = 3;
    chopper->HandleMessage(kxCamModeName.id, &mode, sizeof mode, 0);
    EXPECT_EQ(mode.offset.y, 44.0f);
    chopper->HandleMessage(kxCamSaveName.id, nullptr, 0, 0);
    EXPECT_EQ(chopper->definition->cameraPresets[2].offset.x, 0.0f);
    EXPECT_EQ(LoadCameraPreset(u"Choppers\\Test\\3.CAM", false).offset.z, -3.0f);

    // The camera sees the chopper from its nose's side turned half about its up axis.
    kxCamOrientation placement;
    chopper->HandleMessage(kxCamOrientationName.id, &placement, sizeof placement, 0);
    const Matrix34 r = QuatToMatrix34(placement.heading);
    // The chopper is unrotated, so the heading is the half turn alone: it flips z and keeps y.
    EXPECT_NEAR(r.At(2, 2), -1.0f, 1e-4f);
    EXPECT_NEAR(r.At(1, 1), 1.0f, 1e-4f);
}

TEST_F(ChopperTest, LeavingTheSceneTakesTheTurretsAndThePilot) {
    kxChopper* chopper = Spawn();
    auto* pilot = t->Add(new Listener());
    chopper->aiId = pilot->id;
    // Copied now because the pilot object is expected to be gone after the flush, when its id is
    // looked up.
    const std::uint32_t pilotId = pilot->id;
    std::size_t before = t->OfClass(kxTurretName.id).size();
    EXPECT_GE(before, 4u);
    EXPECT_NE(chopper->bodyBox.space, nullptr) << "the body joins the game's collision space";
    t->scene->Destroy(chopper);
    t->scene->FlushDestroyed();
    EXPECT_EQ(t->OfClass(kxTurretName.id).size(), 0u);
    EXPECT_EQ(t->scene->Find(pilotId), nullptr);
}

// The HUD's draws, as a recording canvas sees them.
class RecordingCanvas : public HudCanvas {
public:
    // One record for the three kinds of draw, in call order. Tests pick draws by index, so a
    // change in the HUD's drawing order moves the expectations too.
    struct Draw {
        std::string kind;
        VideoResource* texture = nullptr;
        FloatRect source;
        std::uint8_t alignment = 0;
        Vec2 position;
        std::uint8_t anchor = 0;
        WString text;
    };
    void SetVirtualSize(float width, float height) override { sizes.push_back({width, height}); }
    // Recorded as a 0 by 0 size, so that setting and clearing can be checked in one list.
    void ClearVirtualSize() override { sizes.push_back({0.0f, 0.0f}); }
    void Sprite(VideoResource* texture, const FloatRect& source, std::uint8_t alignment, const Vec2& position,
                std::uint8_t anchor, ShaderInstance*) override {
        draws.push_back({"sprite", texture, source, alignment, position, anchor, {}});
    }
    void TransformedSprite(VideoResource* texture, const FloatRect& source, std::uint8_t alignment,
                           const Vec2& position, std::uint8_t anchor, ShaderInstance*) override {
        draws.push_back({"transformed", texture, source, alignment, position, anchor, {}});
    }
    // Text has no texture, source or alignment argument; 9 is simply filled in for the alignment.
    void Text(const WString& text, Font*, const Vec2& position, std::uint8_t anchor) override {
        draws.push_back({"text", nullptr, {}, 9, position, anchor, text});
    }
    // Ten units a character whatever the font, which makes positions that follow a text
    // predictable.
    float TextWidth(const WString& text, Font*) override { return 10.0f * static_cast<float>(text.size()); }

    std::vector<Draw> draws;
    std::vector<Vec2> sizes;
};

TEST(ChopperHudTest, PassThirtyOneOnlyWithTheBarsAndCounters) {
    fake::Device device;
    ChopperHud hud;
    // Gives the picture and the texture behind it the same size. The expected source rectangles
    // and offsets below are worked out from these sizes.
    const auto texture = [&device](std::uint32_t width, std::uint32_t height) {
        TextureDesc description;
        description.width = description.textureWidth = width;
        description.height = description.textureHeight = height;
        return std::unique_ptr<VideoResource>(device.CreateTexture(description));
    };
    hud.weapons = texture(96, 128);
    hud.radar = texture(128, 64);
    hud.healthBar = texture(50, 12);
    hud.life = texture(16, 16);
    ChopperHudState state;
    state.lives = -1;
    state.health = 0.0f;
    state.maxHealth = 250.0f;
    state.counters[0] = 0;
    state.counters[1] = 2;

    RecordingCanvas canvas;
    for (std::int32_t pass : {0, 30, 32}) {
        hud.Draw(canvas, pass, state);
    }
    EXPECT_TRUE(canvas.draws.empty());
    EXPECT_TRUE(canvas.sizes.empty());

    hud.Draw(canvas, 31, state);
    ASSERT_EQ(canvas.sizes.size(), 2u);
    EXPECT_EQ(canvas.sizes[0].x, 800.0f);
    EXPECT_EQ(canvas.sizes[0].y, 600.0f);
    EXPECT_EQ(canvas.sizes[1].x, 0.0f) << "cleared at the end";
    ASSERT_EQ(canvas.draws.size(), 11u);
    EXPECT_EQ(canvas.draws[0].texture, hud.weapons.get());
    EXPECT_EQ(canvas.draws[0].source.right, 96.0f);
    // A counter at 0 is drawn with "^1" in front of its digit; the counter at 2 is drawn plainly.
    EXPECT_EQ(canvas.draws[1].text, u"^10");
    EXPECT_EQ(canvas.draws[1].position.y, 27.0f);
    EXPECT_EQ(canvas.draws[2].text, u"2");
    EXPECT_EQ(canvas.draws[2].position.y, 88.0f);
    EXPECT_EQ(canvas.draws[3].text, u"-1 x");
    EXPECT_EQ(canvas.draws[4].texture, hud.life.get());
    // "-1 x" has four characters, so the recording canvas measures it as 40, and the life picture
    // follows 12 further on.
    EXPECT_EQ(canvas.draws[4].position.x, 40.0f + 12.0f);
    // The radar group about the bottom right corner.
    EXPECT_EQ(canvas.draws[5].anchor, 36u);
    EXPECT_EQ(canvas.draws[5].alignment, 18u);
    // Half of the radar texture's 128 by 64 is 64 by 32, so a margin of 4 puts the group's middle
    // at -68 and -36 from the corner.
    EXPECT_EQ(canvas.draws[5].position.x, -4.0f - 64.0f);
    EXPECT_EQ(canvas.draws[5].position.y, -4.0f - 32.0f);
    EXPECT_EQ(canvas.draws[6].texture, hud.radar.get());
    EXPECT_EQ(canvas.draws[7].kind, "transformed");
    // The bars at the bottom left; the health bar is empty at 0.
    const RecordingCanvas::Draw& health = canvas.draws[9];
    EXPECT_EQ(health.texture, hud.healthBar.get());
    EXPECT_EQ(health.source.right, 0.0f);
    EXPECT_EQ(health.source.bottom, 12.0f);
    EXPECT_EQ(health.alignment, 12u);
    EXPECT_EQ(health.anchor, 12u);
    EXPECT_EQ(health.position.y, -4.0f);
    EXPECT_EQ(canvas.draws[10].position.x, 64.0f);

    canvas.draws.clear();
    state.health = 125.0f;
    hud.Draw(canvas, 31, state);
    // Half of 250 health shows half of the 50 wide texture.
    EXPECT_EQ(canvas.draws[9].source.right, 25.0f);
}

inline const RegistryName kxTestHudEntityName("kxTestHudEntity");

// Notes the passes of kxHumanRender.
class HudEntity : public EngineObject<HudEntity, MessageHandler, kxTestHudEntityName> {
public:
    HudEntity() {
        HandlerTable<HudEntity>::Get().FillOnce([](HandlerTable<HudEntity>& table) {
            table.Add(kxHumanRenderName.id, [](HudEntity& self, void* p, std::uint32_t size, std::uint32_t) {
                if (auto* context = PayloadAs<RenderPassContext>(p, size)) {
                    // Keeps the pass numbers in the order they arrive, so the test can compare the
                    // whole sequence.
                    self.passes.push_back(context->pass);
                }
            });
        });
    }
    std::vector<std::int32_t> passes;
};

// The human driver passes the game camera's passes on to its entity, and no other camera's.
TEST_F(ChopperTest, TheDriverPassesTheGameCamerasPassesOn) {
    auto* entity = t->Add(new HudEntity());
    auto* driver = t->Add(new kxHumanDriver(t->game));
    auto* player = t->Add(new kxPlayer(t->game));
    player->entities.push_back(entity->id);
    // The entity is made the player's current one before the driver gets the player, so the passes
    // have somewhere to go.
    player->current = entity->id;
    driver->AttachPlayer(player);

    kxVisTest test;
    test.camera = t->game->camera;
    test.visible = 0;
    driver->HandleMessage(kxVisTestName.id, &test, sizeof test, 0);
    EXPECT_EQ(test.visible, 1u);
    kxCamera other;
    test.camera = &other;
    // Reset because the first call left it at 1; otherwise the check could not tell whether the
    // driver answered for this camera.
    test.visible = 0;
    driver->HandleMessage(kxVisTestName.id, &test, sizeof test, 0);
    EXPECT_EQ(test.visible, 0u);

    for (std::int32_t pass : {3, 31}) {
        RenderPassContext context = RenderPassContext::ForPass(t->game->camera, pass);
        driver->HandleMessage(kxRenderName.id, &context, sizeof context, 0);
    }
    // Pass 31 was passed on for the game camera, so the camera is the one thing that can keep this
    // one out of the list.
    RenderPassContext elsewhere = RenderPassContext::ForPass(&other, 31);
    driver->HandleMessage(kxRenderName.id, &elsewhere, sizeof elsewhere, 0);
    EXPECT_EQ(entity->passes, (std::vector<std::int32_t>{3, 31}));
}

} // namespace
