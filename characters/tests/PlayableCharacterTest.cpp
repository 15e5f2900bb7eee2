// The playable character on a fixture world: walking and running by root motion, jumping, fight moves
// with their combos, blows between two figures, damage and death, and the camera's answers.

#include "cars/Car.h"
#include "characters/CharacterMessages.h"
#include "characters/FightMove.h"
#include "characters/tests/CharacterFixture.h"
#include "core/objects/Payloads.h"
#include "game/drivers/EntityCamera.h"
#include "game/drivers/Player.h"
#include "render/Animation.h"
#include "world/WorldMessages.h"

#include <cmath>

namespace {

// The root bone's travel along z per second of the animation, in drawn units.
float RootSpeed(const Animation& animation) {
    // Looks for the channel by its name; with no "Pelvis" channel the result is 0, which callers
    // must rule out before they use the speed as a measure. Only the two ends of the channel
    // count, not the path between them.
    for (std::uint32_t c = 0; c < animation.ChannelNames.count; ++c) {
        if (animation.ChannelNames.data[c] == u"Pelvis") {
            Vec3 first;
            Vec3 last;
            animation.ChannelEnds(c, first, last);
            // A channel going from z = 1 to z = 4 in an animation of 1.5 seconds gives 3 / 1.5 =
            // 2, times CharacterScale to bring it to the units of a figure's position.
            return (last.z - first.z) / animation.GetLength() * CharacterScale;
        }
    }
    return 0.0f;
}

// Records the kills it is told of.
const RegistryName killListenerName("kxTestKillListener");
class KillListener : public EngineObject<KillListener, MessageHandler, killListenerName> {
public:
    KillListener() {
        // The handler captures nothing and is given its object as self, so one table can serve
        // both listeners that a test creates.
        HandlerTable<KillListener>::Get().FillOnce([](HandlerTable<KillListener>& table) {
            table.Add(kxEntityKilledName.id,
                      [](KillListener& self, void* payload, std::uint32_t, std::uint32_t) {
                          // The payload is copied, so a test can still read the kill after the
                          // sender's message is gone.
                          self.kills.push_back(*static_cast<kxEntityKilled*>(payload));
                      });
        });
    }
    std::vector<kxEntityKilled> kills;
};

class PlayableCharacterTest : public CharacterFixture {
protected:
    // Distance covered along z in `seconds` of holding forward (with or without the run key).
    float WalkFor(kxCharacterImpl* runner, float seconds, bool run) {
        // Keys in held stay pressed over all the frames below, until they are cleared after the
        // run.
        input.held.insert(KEY_UP);
        if (run) {
            input.held.insert(KEY_RSHIFT);
        }
        const float start = runner->position.z;
        // Adding 0.5 before the cut to int rounds to the nearest whole frame: a quotient of
        // 59.9999 gives 60 frames, not 59.
        Frames(static_cast<int>(seconds / STEP + 0.5f), {runner});
        // Releases every held key, also those a test pressed before the call.
        input.held.clear();
        return runner->position.z - start;
    }
};

TEST_F(PlayableCharacterTest, ForwardCarriesTheRunnerByItsWalkAndTheWalkKeyRuns) {
    kxCharacterImpl* walker = Spawn();
    Frames(3, {walker});
    const float walkSpeed = RootSpeed(*walker->definition->Walk);
    // RootSpeed gives 0 when the channel is missing, and the tolerance below, a share of this
    // speed, would then shrink to nothing.
    ASSERT_GT(walkSpeed, 0.0f);
    const float walked = WalkFor(walker, 1.0f, false);
    EXPECT_EQ(walker->skeleton->LastTrackAnimation(), walker->definition->Walk);
    // The tolerance is a quarter of the speed either way: an animation speed of 40 accepts 30 to
    // 50 units in the one second walked.
    EXPECT_NEAR(walked, walkSpeed, walkSpeed * 0.25f);
    EXPECT_NEAR(walker->position.x, 0.0f, 1e-3f);

    // A second figure starts from rest, well to the side of the first, so the run is measured
    // without any walking before it.
    kxCharacterImpl* runner = Spawn({50.0f, 0.0f, 0.0f});
    Frames(3, {runner});
    const float ran = WalkFor(runner, 1.0f, true);
    EXPECT_EQ(runner->skeleton->LastTrackAnimation(), runner->definition->Run);
    const float runSpeed = RootSpeed(*runner->definition->Run);
    EXPECT_GT(runSpeed, walkSpeed);
    EXPECT_NEAR(ran, runSpeed, runSpeed * 0.25f);
}

TEST_F(PlayableCharacterTest, AJumpWhileWalkingPlaysJump2WithoutGravityThenLands) {
    kxCharacterImpl* runner = Spawn();
    input.held.insert(KEY_UP);
    // The figure must already be walking when the jump key comes, since the test is about the jump
    // made on the move.
    Frames(30, {runner});
    input.down.insert(KEY_J);
    Frames(2, {runner});
    EXPECT_EQ(runner->skeleton->LastTrackAnimation(), runner->definition->Jump2);
    EXPECT_FALSE(runner->mainBody->GetGravityMode());
    EXPECT_EQ(runner->moveState, static_cast<std::uint32_t>(AK_JUMP));
    // The division is cut to whole frames, then two are added to get past the end: a jump of 50.4
    // steps gives 50 + 2 = 52, on top of the two frames already run.
    const int jumpFrames = static_cast<int>(runner->definition->Jump2->GetLength() / STEP) + 2;
    Frames(jumpFrames, {runner});
    EXPECT_TRUE(runner->mainBody->GetGravityMode());
    // The forward key has been held all along, so the end of the jump leads back to walking.
    EXPECT_EQ(runner->moveState, static_cast<std::uint32_t>(AK_WALK));
    // With gravity on again the body gets 60 more frames to come down, and must then be within one
    // unit of the ground's height.
    Frames(60, {runner});
    EXPECT_NEAR(BodyPosition(*runner->mainBody).y, 0.0f, 1.0f);
}

TEST_F(PlayableCharacterTest, AComboKeyDuringTheMoveStartsWhenItsTimerRunsOutAndNotDuringTheEnd) {
    kxCharacterImpl* runner = Spawn();
    Frames(3, {runner});
    // The first move is started with KEY_F, and its first combo with KEY_G while that move runs.
    FightMove* punch = runner->definition->Moves[0];
    FightMove* kick = punch->Combos[0];
    input.down.insert(KEY_F);
    Frame({runner});
    ASSERT_EQ(runner->currentMove, punch);
    input.down.insert(KEY_G);
    Frame({runner});
    // The combo key only queues the kick; the punch stays current until its own timer has run out.
    EXPECT_EQ(runner->queuedMove, kick);
    EXPECT_EQ(runner->currentMove, punch);
    // The frame whose step takes the timer to 0 or below starts the combo.
    while (runner->moveTimer > STEP) {
        // With 2.5 steps left on the timer this runs two frames, to 1.5 and then 0.5, and the
        // punch must last through both. The single frame after the loop then crosses 0.
        Frame({runner});
        ASSERT_EQ(runner->currentMove, punch);
    }
    Frame({runner});
    EXPECT_EQ(runner->currentMove, kick);
    EXPECT_EQ(runner->queuedMove, nullptr);
    // Nothing is queued now, so the kick runs out and leaves no current move.
    while (runner->currentMove != nullptr) {
        Frame({runner});
    }
    // The end time must still be running here, or the key press below would not test that a move
    // is refused during it.
    ASSERT_GT(runner->moveEndTimer, 0.0f);
    input.down.insert(KEY_G);
    Frame({runner});
    EXPECT_EQ(runner->currentMove, nullptr);
}

TEST_F(PlayableCharacterTest, APunchHitsTheOtherFigureOncePerMoveWithItsRagdollTime) {
    kxCharacterImpl* puncher = Spawn();
    // The victim stands 4 units ahead along z, the way a figure walks when forward is held.
    kxCharacterImpl* victim = Spawn({0.0f, 0.0f, 4.0f});
    Frames(3, {puncher});
    FightMove* punch = puncher->definition->Moves[0];
    input.down.insert(KEY_F);
    Frame({puncher});
    ASSERT_EQ(puncher->currentMove, punch);
    // The whole move is played, so a blow that counted again in a later frame would show in the
    // victim's health.
    while (puncher->currentMove == punch) {
        Frame({puncher});
    }
    // Either reaction is accepted: a running knock timer or an active ragdoll.
    EXPECT_EQ(victim->knockTimer > 0.0f || victim->ragdollActive, true);
    // One blow takes an eighth of the move's Damage: a Damage of 40 leaves 145 of 150, while a
    // second hit would leave 140.
    EXPECT_FLOAT_EQ(victim->health, 150.0f - punch->Damage * 0.125f);
    EXPECT_EQ(puncher->health, 150.0f);
}

TEST_F(PlayableCharacterTest, DamageToZeroTellsTheListenersKeepsTheFigureDownAndTurnsTheCamera) {
    kxCharacterImpl* runner = Spawn();
    auto* own = new KillListener();
    // One listener is entered on the figure and the other on its player, to show that a kill is
    // told along both ways.
    auto* playersOwn = new KillListener();
    scene->Add(own);
    scene->Add(playersOwn);
    auto* player = new kxPlayer(game);
    scene->Add(player);
    player->entities = {runner->id};
    player->current = runner->id;
    // No object in the scene has the id 9999; telling the listeners must cope with such an entry.
    player->listeners = {playersOwn->id, 9999};
    runner->SetPlayer(player);
    runner->listeners = {own->id};

    kxDamageMessage damage;
    damage.source = 42;
    // Sent directly, the value counts in full: 150 falls to 50, and the second message would give
    // -50 but stops at exactly 0.
    damage.value = 100.0f;
    damage.kind = 2;
    runner->HandleMessage(kxDamageMessageName.id, &damage, sizeof damage, 0);
    EXPECT_EQ(runner->health, 50.0f);
    EXPECT_TRUE(own->kills.empty());
    runner->HandleMessage(kxDamageMessageName.id, &damage, sizeof damage, 0);
    EXPECT_EQ(runner->health, 0.0f);
    ASSERT_EQ(own->kills.size(), 1u);
    EXPECT_EQ(own->kills[0].killer, 42u);
    EXPECT_EQ(own->kills[0].killed, runner->id);
    EXPECT_EQ(playersOwn->kills.size(), 1u);
    // Dead: further damage is ignored, the figure lies as a ragdoll and stays there.
    runner->HandleMessage(kxDamageMessageName.id, &damage, sizeof damage, 0);
    EXPECT_EQ(own->kills.size(), 1u);
    // Holding forward for 120 frames must not get the dead figure up again.
    input.held.insert(KEY_UP);
    Frames(120, {runner});
    EXPECT_TRUE(runner->ragdollActive);

    struct Case {
        std::uint32_t asked;
        std::uint32_t answered;
    };
    // The dead figure answers by writing into the message itself: of the modes tried, 13 is kept,
    // while 12 and 0 both become 9.
    for (const Case& c : {Case{12, 9}, Case{13, 13}, Case{0, 9}}) {
        kxCamModeOverride mode;
        mode.mode = c.asked;
        runner->HandleMessage(kxCamModeOverrideName.id, &mode, sizeof mode, 0);
        EXPECT_EQ(mode.mode, c.answered) << c.asked;
    }
}

TEST_F(PlayableCharacterTest, AnAITargetLeadsTheFigureAndAnUnknownOneLeavesTheDrive) {
    kxCharacterImpl* hunter = Spawn();
    kxCharacterImpl* prey = Spawn({30.0f, 0.0f, 40.0f});
    kxAITarget target;
    target.target = prey->id;
    hunter->HandleMessage(kxAITargetName.id, &target, sizeof target, 0);
    // The message only names the target; the drive toward it is looked at after a frame has run.
    Frame();
    EXPECT_TRUE(hunter->moving);
    EXPECT_TRUE(hunter->running);
    // The prey is 30 along x and 40 along z, so 50 away, and the unit direction is 30 / 50 = 0.6
    // and 40 / 50 = 0.8.
    EXPECT_NEAR(hunter->restDrive.x, 0.6f, 1e-3f);
    EXPECT_NEAR(hunter->restDrive.z, 0.8f, 1e-3f);

    // A target the scene does not hold: the drive stays as it was, not toward the origin.
    kxCharacterImpl* other = Spawn({100.0f, 0.0f, 0.0f});
    // The drive starts along -z, at right angles to the way to the origin. Being turned to the
    // origin or cleared would both make z 0, so the check on z catches either.
    other->restDrive = other->moveDrive = {0.0f, 0.0f, -1.0f};
    target.target = 9999;
    other->HandleMessage(kxAITargetName.id, &target, sizeof target, 0);
    Frame();
    EXPECT_EQ(other->restDrive.z, -1.0f);
    EXPECT_FALSE(other->moving);
}

TEST_F(PlayableCharacterTest, TheCameraPresetIndexWrapsAroundTheTenRecords) {
    kxCharacterImpl* runner = Spawn();
    // The test edits the preset in the figure's definition, so the old record is copied first and
    // put back at the end. The checks between are EXPECTs, which let the test go on to that point
    // even when they fail.
    const kxCamMode kept = runner->definition->CamModes[3];
    runner->definition->CamModes[3].offset = {1.0f, 2.0f, 3.0f};
    kxCamMode mode;
    // The index is taken modulo ten: 13 leads to record 3, as does the 23 below.
    mode.mode = 13;
    runner->HandleMessage(kxCamModeName.id, &mode, sizeof mode, 0);
    EXPECT_EQ(mode.offset.z, 3.0f);
    // The handler receives this as plain memory, so the order and types of the fields have to
    // match what it reads: the index first, then the pointer it fills in.
    struct {
        std::uint32_t index;
        kxCamMode* record;
    } edit{23, nullptr};
    runner->HandleMessage(kxCamEditName.id, &edit, sizeof edit, 0);
    // The answer is the address of the definition's own record and not of a copy, so an edit
    // through it changes the preset.
    EXPECT_EQ(edit.record, &runner->definition->CamModes[3]);
    kxCamOrientation orientation;
    runner->HandleMessage(kxCamOrientationName.id, &orientation, sizeof orientation, 0);
    EXPECT_EQ(orientation.position.x, runner->position.x);
    EXPECT_EQ(orientation.heading.w, runner->facing.w);
    runner->definition->CamModes[3] = kept;
}

} // namespace
