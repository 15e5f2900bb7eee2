// The AI driver on a fake car: target choice (priority, distance, sight, triggers as candidates),
// stopping short, throttle and brake, the stuck reversal, the turret orders, and a disabled driver.

#include "game/drivers/AIDriver.h"

#include "core/UpdatePayload.h"
#include "core/objects/HostSpace.h"
#include "core/triggers/Trigger.h"
#include "game/GameContext.h"
#include "game/GameMLP.h"
#include "game/drivers/GhostHeader.h"
#include "game/drivers/Player.h"
#include "game/tests/FakeCar.h"
#include "world/WorldMessages.h"
#include "world/physics/PhysicsGeom.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

inline const RegistryName targetGeomName("kxTestTargetGeom");
inline const RegistryName standInName("kxTestStandIn");

// A sphere the sight ray can aim at, known to the scene by its id.
class TargetGeom : public SphereGeom, public EngineObject<TargetGeom, MessageHandler, targetGeomName> {
public:
    // The sight ray meets the geometry base, while the scene knows the handler base; the owner
    // pointer leads from the first to the second. The cast picks that base explicitly, as the
    // class has two.
    TargetGeom() : SphereGeom(5.0f) { PhysicsGeom::owner = static_cast<MessageHandler*>(this); }
};

// A trigger standing for the entities of its list.
class StandIn : public EngineObject<StandIn, MessageHandler, standInName> {
public:
    StandIn() {
        HandlerTable<StandIn>::Get().FillOnce([](HandlerTable<StandIn>& table) {
            table.Add(kxGetTriggerTargetName.id,
                      [](StandIn& self, void* payload, std::uint32_t, std::uint32_t) {
                          auto& ask = *static_cast<kxGetTriggerTarget*>(payload);
                          // Appends, so ids that are already in the request stay in front.
                          ask.ids.insert(ask.ids.end(), self.ids.begin(), self.ids.end());
                      });
        });
    }
    std::vector<std::uint32_t> ids;
};

// A game with the AI driver on its car at the origin, candidates to add, and a wall (the world's mesh)
// at x = 500 when asked.
struct AIWorld {
    // The order matters: the car joins the scene before its id is copied to the player, and
    // Possess comes last because it works on the player's current car.
    AIWorld() {
        context.scene = new PlainHostSpace();
        context.game = std::make_unique<GameMLP>(context, u"Maps\\None.KXW", u"Scripts\\Test.kxScript");
        scene = context.scene;
        scene->Add(car);
        driver = new kxAIDriver(context.game.get());
        kxPlayer* player = driver->GetPlayer();
        player->entities = {car->id};
        player->current = car->id;
        driver->Possess(0);
    }

    void AddWall() {
        // A ray from the origin to a candidate at x = 800 has to cross this plane, while one along
        // z stays at x = 0 and misses it.
        wall.SetPosition({500, 0, 0});
        context.game->collisionMesh = &wall;
    }
    // A candidate car at the position; with sight, the ray must reach its geometry there.
    FakeCar* Candidate(const Vec3& position, float priority, bool sight = false,
                       float maxHitPoints = 100.0f) {
        auto* candidate = new FakeCar();
        scene->Add(candidate);
        candidate->position = position;
        candidate->priority = priority;
        candidate->maxHitpoints = maxHitPoints;
        if (sight) {
            auto* geometry = new TargetGeom();
            // The geometry is added before its id is handed to the candidate. Without sight the
            // reference keeps the fake car's default, which the table uses as the case with no
            // sight test.
            scene->Add(geometry);
            geometry->SetPosition(position);
            candidate->geometryId = geometry->id;
        }
        return candidate;
    }
    // A trigger standing for the candidates, linked to the driver.
    void Link(std::initializer_list<FakeCar*> candidates) {
        auto* standIn = new StandIn();
        scene->Add(standIn);
        for (FakeCar* c : candidates) {
            standIn->ids.push_back(c->id);
        }
        driver->targetLinks.push_back(standIn->id);
    }
    // Each repeat is a full step of dt, so Update(1.0f, 3) is three updates of one second and not
    // one of three.
    void Update(float dt, int times = 1) {
        for (int i = 0; i < times; ++i) {
            kxUpdatePayload update{dt};
            driver->HandleMessage(kxUpdateName.id, &update, sizeof update, 0);
        }
    }

    // Declared before the context and so destroyed after it: the game, which may point at the wall
    // as its collision mesh, goes first.
    BoxGeom wall{{1, 1000, 1000}};
    kxGameContext context;
    Scene* scene = nullptr;
    FakeCar* car = new FakeCar();
    kxAIDriver* driver = nullptr;
};

// Each row runs a single update of 0.1 in a world of its own, so no target, stuck time or control
// value carries over from the row before. The rows set only what differs from the defaults given
// in the loop.
TEST(AIDriverTest, DrivesByItsTable) {
    struct Expect {
        int target; // index of the chosen candidate, -1 for none
        float throttle;
        float brake;
        float gear;
        std::size_t turretOrders; // kxTurretTarget messages the car got
    };
    struct Case {
        const char* name;
        std::function<void(AIWorld&, std::vector<FakeCar*>&)> arrange;
        Expect expect;
    };
    const Case cases[] = {
        {"equal priority: the nearer wins",
         [](AIWorld& w, auto& c) {
             // The distances are 400 and 300 on opposite sides, so index 1 wins although it is
             // listed second and lies behind.
             c = {w.Candidate({0, 0, 400}, 1), w.Candidate({0, 0, -300}, 1)};
             w.Link({c[0], c[1]});
         },
         {1, 0.5f, 0, 1, 1}},
        {"equal priority and distance: the first asked",
         [](AIWorld& w, auto& c) {
             // Both are 300 away. Separate links fix the order of asking, so a tie has to keep the
             // earlier candidate.
             c = {w.Candidate({300, 0, 0}, 2), w.Candidate({-300, 0, 0}, 2)};
             w.Link({c[0]});
             w.Link({c[1]});
         },
         {0, 0.5f, 0, 1, 1}},
        {"priority 5 behind the wall loses to priority 1 in sight",
         [](AIWorld& w, auto& c) {
             w.AddWall();
             // Both are 800 away and both have geometry to aim at, so only the wall can outweigh
             // the higher priority.
             c = {w.Candidate({800, 0, 0}, 5, true), w.Candidate({0, 0, 800}, 1, true)};
             w.Link({c[0], c[1]});
         },
         {1, 0.5f, 0, 1, 1}},
        {"no sight test for a reference of 0",
         [](AIWorld& w, auto& c) {
             w.AddWall();
             // The same places as in the row before, but the first candidate has no geometry: its
             // priority of 5 now wins through the wall.
             c = {w.Candidate({800, 0, 0}, 5), w.Candidate({0, 0, 800}, 1, true)};
             w.Link({c[0], c[1]});
         },
         {0, 0.5f, 0, 1, 1}},
        {"a link that does not answer is its own candidate; priority 0 is none",
         [](AIWorld& w, auto& c) {
             c = {w.Candidate({0, 0, 600}, 3), w.Candidate({0, 0, 300}, 0)};
             w.driver->targetLinks = {c[1]->id, c[0]->id};
         },
         {0, 0.5f, 0, 1, 1}},
        {"an indestructible target inside 250: stop",
         [](AIWorld& w, auto& c) {
             // The last argument makes the maximum hit points 0, which is what marks the target as
             // indestructible here. The stop expects full brake, gear 0 and no turret orders.
             c = {w.Candidate({0, 0, 249.9f}, 1, false, 0.0f)};
             w.Link({c[0]});
             w.car->controls.steer = 0.7f;
         },
         {0, 0, 1, 0, 0}},
        {"an indestructible target at 250: drive on",
         [](AIWorld& w, auto& c) {
             // The limit itself is outside the stopping range: 249.9 stops and 250 does not.
             c = {w.Candidate({0, 0, 250}, 1, false, 0.0f)};
             w.Link({c[0]});
         },
         {0, 0.5f, 0, 1, 1}},
        {"a car target inside 250 is driven into",
         [](AIWorld& w, auto& c) {
             c = {w.Candidate({0, 0, 100}, 1)};
             w.Link({c[0]});
         },
         {0, 0.5f, 0, 1, 1}},
        {"full throttle at exactly 27.777777",
         [](AIWorld& w, auto&) {
             // The limit counts as below: the overshoot of 0.5 must have no effect, and the
             // throttle is the level of 0.5 set in the loop.
             w.car->velocity = {0, 0, 27.777777f};
             w.car->overshoot = 0.5f;
         },
         {-1, 0.5f, 0, 1, 1}},
        {"above it a small overshoot takes throttle",
         [](AIWorld& w, auto&) {
             // Just past the limit the overshoot decides: 0.1 gives a throttle of 0.2 and no
             // brake, while 0.25 in the next row gives a brake of 0.5 and no throttle.
             w.car->velocity = {0, 0, 28};
             w.car->overshoot = 0.1f;
         },
         {-1, 0.2f, 0, 1, 1}},
        {"above it a large overshoot brakes",
         [](AIWorld& w, auto&) {
             w.car->velocity = {0, 0, 28};
             w.car->overshoot = 0.25f;
         },
         {-1, 0, 0.5f, 1, 1}},
        {"at the top speed: no throttle",
         [](AIWorld& w, auto&) {
             // The speed lies along x, so a driver that looked only at the z part would read 0 and
             // keep its foot down. Reaching maxSpeed exactly is already enough.
             w.driver->maxSpeed = 20;
             w.car->velocity = {20, 0, 0};
             w.car->overshoot = 0.25f;
         },
         {-1, 0, 0.5f, 1, 1}},
        {"disabled: nothing",
         [](AIWorld& w, auto& c) {
             c = {w.Candidate({0, 0, 100}, 1)};
             w.Link({c[0]});
             w.driver->Disable();
             // A value that no other row expects, so it shows that the disabled driver left the
             // controls alone instead of writing a 0 or its usual level.
             w.car->controls.throttle = 0.3f;
         },
         {-1, 0.3f, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AIWorld w;
        // Half throttle can be told apart from both none and full.
        w.driver->throttleLevel = 0.5f;
        // The speed of 5 is slow enough to count as stuck, but one update of 0.1 is far too short
        // to start the reversal.
        w.car->velocity = {0, 0, 5};
        w.car->optimalGear = 1;
        std::vector<FakeCar*> candidates;
        c.arrange(w, candidates);
        w.Update(0.1f);
        const std::uint32_t expectedTarget = c.expect.target >= 0 ? candidates[c.expect.target]->id : 0;
        // A disabled driver chooses nothing, so its target is not compared; the controls and
        // orders below are.
        if (w.driver->enabled != 0) {
            EXPECT_EQ(w.driver->target, expectedTarget);
        }
        EXPECT_FLOAT_EQ(w.car->controls.throttle, c.expect.throttle);
        EXPECT_FLOAT_EQ(w.car->controls.brake, c.expect.brake);
        EXPECT_FLOAT_EQ(w.car->controls.gear, c.expect.gear);
        const auto aims = w.car->Payloads(kxTurretTargetName.id);
        // ASSERT leaves the whole test, so a wrong count ends the table here before the code below
        // indexes the payload lists.
        ASSERT_EQ(aims.size(), c.expect.turretOrders);
        ASSERT_EQ(w.car->Payloads(kxTurretFireName.id).size(), c.expect.turretOrders);
        if (!aims.empty()) {
            // The size is checked before the copy, which would otherwise read past a payload that
            // is too short.
            ASSERT_EQ(aims[0].size(), 8u);
            kxTurretTarget aim;
            std::memcpy(&aim, aims[0].data(), sizeof aim);
            // Rows without a candidate come here too: the turret is still ordered, with target 0.
            EXPECT_EQ(aim.target, expectedTarget);
            EXPECT_EQ(aim.channel, 0u);
            const auto fire = w.car->Payloads(kxTurretFireName.id)[0];
            ASSERT_EQ(fire.size(), 56u);
            kxTurretFire sent;
            std::memcpy(&sent, fire.data(), sizeof sent);
            EXPECT_EQ(sent.channel, 0u);
            EXPECT_FLOAT_EQ(sent.rotation.w, 1.0f);
            EXPECT_FLOAT_EQ(sent.aim.x + sent.aim.y + sent.aim.z + sent.velocity.z, 0.0f);
            EXPECT_EQ(w.driver->aimTargets[0], expectedTarget);
            EXPECT_FLOAT_EQ(w.car->gearBiases.back(), 0.45f);
        }
    }
}

// The time has to pass three seconds, not just reach them. Three updates at 9.9, just under the
// limit of 10, give 3.0 and no reversal; the fourth gives 4.0 and sets the reversal to 3, but
// still drives in forward gear.
TEST(AIDriverTest, StuckForThreeSecondsBacksOutForThree) {
    AIWorld w;
    w.car->velocity = {0, 0, 9.9f};
    w.Update(1.0f, 3);
    EXPECT_FLOAT_EQ(w.driver->stuck, 3.0f);
    EXPECT_FLOAT_EQ(w.driver->reverse, 0.0f);
    w.Update(1.0f);
    EXPECT_FLOAT_EQ(w.driver->reverse, 3.0f);
    EXPECT_FLOAT_EQ(w.car->controls.gear, 1.0f);
    // Each step lowers the time left before it is checked, so the step that ends at 0 is still
    // driven backwards. The stuck time stays at 4 throughout, neither growing nor clearing.
    for (float left : {2.0f, 1.0f, 0.0f}) {
        w.Update(1.0f);
        EXPECT_FLOAT_EQ(w.driver->reverse, left);
        EXPECT_FLOAT_EQ(w.car->controls.gear, -1.0f);
        EXPECT_FLOAT_EQ(w.car->controls.throttle, 1.0f);
        EXPECT_FLOAT_EQ(w.driver->stuck, 4.0f);
    }
    // Moving again at 10 clears the stuck time.
    w.car->velocity = {0, 0, 10};
    w.Update(1.0f);
    EXPECT_FLOAT_EQ(w.driver->stuck, 0.0f);
    EXPECT_FLOAT_EQ(w.car->controls.gear, 1.0f);
}

TEST(AIDriverTest, WithoutTargetItSteersAtTheLastTargetPosition) {
    AIWorld w;
    // The car is 50 from the origin, so the expected direction is 30/50 = 0.6 and 40/50 = 0.8.
    w.car->position = {30, 0, 40};
    w.Update(0.1f);
    ASSERT_EQ(w.car->steeredAt.size(), 1u);
    // The car's position minus the point steered at, normalised: the origin at first.
    EXPECT_FLOAT_EQ(w.car->steeredAt[0].x, 0.6f);
    EXPECT_FLOAT_EQ(w.car->steeredAt[0].z, 0.8f);
    // Backward axis without a target.
    EXPECT_FLOAT_EQ(w.driver->aimDirection.z, -1.0f);

    // The prey shares the car's x, so the car's position minus the prey's is (0, 0, -60), which
    // normalises to z = -1.
    FakeCar* prey = w.Candidate({30, 0, 100}, 1);
    w.Link({prey});
    w.Update(0.1f);
    // The next update finds no target but must still steer at the place the prey had; falling back
    // to the origin would give z = 0.8 instead of -1.
    w.scene->DestroyById(prey->id);
    w.Update(0.1f);
    EXPECT_EQ(w.driver->target, 0u);
    ASSERT_EQ(w.car->steeredAt.size(), 3u);
    EXPECT_FLOAT_EQ(w.car->steeredAt[2].z, -1.0f);
}

// The first half checks what the Possess(0) in the AIWorld constructor did; with no ghost file
// named, the car gets no recording.
TEST(AIDriverTest, PossessJoinsTheSceneAndGivesTheCarItsPlayerAndARecording) {
    AIWorld w;
    EXPECT_EQ(w.scene->Find(w.driver->id), w.driver);
    EXPECT_EQ(w.driver->GetPlayer()->driver, w.driver->id);
    EXPECT_EQ(w.car->owningPlayer, w.driver->GetPlayer());
    EXPECT_EQ(w.car->recording, nullptr);
    EXPECT_TRUE(w.driver->IsA(kxDriverName.id));

    // The name has to be set before the second driver possesses the car, since that is when the
    // recording is made.
    w.context.ghostFile = u"Ghost.kxGhost";
    auto* second = new kxAIDriver(w.context.game.get());
    second->GetPlayer()->entities = {w.car->id};
    second->GetPlayer()->current = w.car->id;
    // A nonzero argument becomes the driver's scene id.
    second->Possess(0x30000);
    EXPECT_EQ(second->id, 0x30000u);
    ASSERT_NE(w.car->recording, nullptr);
    EXPECT_TRUE(w.car->recording->records.empty());
    // The car already had a player; the later possession takes it over.
    EXPECT_EQ(w.car->owningPlayer, second->GetPlayer());
}

} // namespace
