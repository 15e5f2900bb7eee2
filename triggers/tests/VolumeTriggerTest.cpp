/*
 * Tests the path from a fired volume trigger to the events it sets off. Firing builds sphere
 * detectors in the physics space, one fixed at the volume or one for each attach link that
 * answers; at each step a detector tests its watched entities and sends enter and leave messages
 * to its volume, which fires its linked events. The detector tests put a VolumeLog in the volume's
 * place to see the bare messages, while the later ones use real volumes and events and read the
 * recorders. Record layout and sphere drawing are covered last.
 */
#include "triggers/VolumeTrigger.h"

#include "core/UpdatePayload.h"
#include "core/objects/SerialWriter.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"
#include "render/Model.h"
#include "render/TriggerRender.h"
#include "render/UnitModels.h"
#include "triggers/LogicTriggers.h"
#include "triggers/TriggerTarget.h"
#include "triggers/TriggersSubsystem.h"
#include "triggers/tests/DumpBytes.h"
#include "triggers/tests/FakeEntities.h"
#include "triggers/tests/FakeTriggerGame.h"
#include "triggers/tests/GeomEntities.h"
#include "triggers/tests/Recorder.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>
#include <string>

namespace {

const RegistryName volumeLogName("kxTestVolumeLog");

// Takes the place of a volume trigger: notes "enter <target> <entity>" and "leave ...".
class VolumeLog : public EngineObject<VolumeLog, MessageHandler, volumeLogName> {
public:
    VolumeLog() {
        // The handlers are shared by all objects of the class, so each gets its object as self and
        // the payload untyped, to be cast to the message it stands for.
        HandlerTable<VolumeLog>::Get().FillOnce([](HandlerTable<VolumeLog>& table) {
            table.Add(kxVolumeEnterName.id, [](VolumeLog& self, void* payload, std::uint32_t, std::uint32_t) {
                self.Note("enter", *static_cast<kxVolumeMessage*>(payload));
            });
            table.Add(kxVolumeLeaveName.id, [](VolumeLog& self, void* payload, std::uint32_t, std::uint32_t) {
                self.Note("leave", *static_cast<kxVolumeMessage*>(payload));
            });
        });
    }
    // Gives lines such as "enter 0 17", where 0 is the target of a detector that rides on nothing.
    void Note(const char* what, const kxVolumeMessage& m) {
        notes.push_back(std::string(what) + " " + std::to_string(m.target) + " " + std::to_string(m.entity));
    }
    std::vector<std::string> notes;
};

// Notes each draw's world matrix and pass.
class RecordingModel : public Model {
public:
    RecordingModel() : Model(u"Models\\UnitSphere.KXM") {}
    // Replaces drawing with a record. The matrix is copied, so it can still be examined after the
    // caller's own is gone.
    void Draw(const Matrix44& world, std::uint32_t pass, std::uint32_t) override {
        draws.push_back({world, pass});
    }
    struct DrawRecord {
        Matrix44 world;
        std::uint32_t pass;
    };
    std::vector<DrawRecord> draws;
};

// Allows a small difference, because turning by a quarter in floats does not give exact zeros.
void ExpectNear(const Vec3& a, const Vec3& b) {
    EXPECT_NEAR(a.x, b.x, 1e-4f);
    EXPECT_NEAR(a.y, b.y, 1e-4f);
    EXPECT_NEAR(a.z, b.z, 1e-4f);
}

class VolumeTriggerTest : public FolderFixture {
protected:
    // The game gets the physics space before anything is fired, since volumes build their detector
    // spheres in it.
    void SetUp() override {
        FolderFixture::SetUp();
        RegisterTriggersSubsystem();
        ReceivedLog().clear();
        game.physics = &physics.space;
        game.scene->Add(&log);
    }
    // The scene goes first, so that entities and detectors give up their geometries while the
    // space they are in still exists.
    void TearDown() override {
        game.scene.reset();
        FolderFixture::TearDown();
    }
    // Adds an entity that the scene owns; the reference is good until the entity is released.
    GeomEntity& Entity(const Vec3& at, bool box = false, bool withBody = false) {
        auto* entity = new GeomEntity(physics.space, box, withBody);
        entity->Place(at);
        game.scene->Add(entity);
        return *entity;
    }
    kxEntityDetector& Detector(std::uint32_t target, const Vec3& offset, float radius,
                               std::uint8_t autoDestroy, const std::vector<std::uint32_t>& entities) {
        auto* detector = new kxEntityDetector(&physics.space, target, offset, radius, autoDestroy, entities);
        // Sends the reports to the log instead of a real volume trigger, so a test can see them
        // without any events in between.
        detector->volume = log.id;
        game.scene->Add(detector);
        return *detector;
    }
    void Step() { game.Step(0.1f); }
    // The value stands for the firer's id, and 0 means that there is none; a volume without
    // sources asks the firer what to watch.
    static void Fire(MessageHandler& trigger, std::uint32_t value = 0) {
        trigger.HandleMessage(kxTriggerMessageName.id, &value, sizeof value, 0);
    }

    // The space outlives the scene, whose entities and detectors hold geometries in it.
    TestSpace physics;
    FakeTriggerGame game;
    VolumeLog& log = *new VolumeLog(); // the scene's
};

// A new detector does not yet know where its entities are, so the first update reports both
// states, a leave for the far one included. After that an entity is reported only when it crosses
// the surface.
TEST_F(VolumeTriggerTest, TheFirstUpdateReportsEveryEntityThenOnlyChanges) {
    GeomEntity& inside = Entity(Vec3{1.0f, 0.0f, 0.0f});
    GeomEntity& outside = Entity(Vec3{100.0f, 0.0f, 0.0f}, true);
    const auto in = std::to_string(inside.id);
    const auto out = std::to_string(outside.id);
    Detector(0, VEC3_ZERO, 5.0f, 1, {inside.id, outside.id});
    Step();
    EXPECT_EQ(log.notes, (std::vector<std::string>{"enter 0 " + in, "leave 0 " + out}));
    Step();
    EXPECT_EQ(log.notes.size(), 2u);
    // The two change places: 50 is outside the radius of 5 and 3 is inside. The reports follow the
    // order of the watched list, so the leave comes first.
    inside.Place(Vec3{50.0f, 0.0f, 0.0f});
    outside.Place(Vec3{0.0f, 3.0f, 0.0f});
    Step();
    EXPECT_EQ(log.notes, (std::vector<std::string>{"enter 0 " + in, "leave 0 " + out, "leave 0 " + in,
                                                   "enter 0 " + out}));
}

TEST_F(VolumeTriggerTest, AVanishedEntityLeavesTheWatchedListForGood) {
    GeomEntity& first = Entity(VEC3_ZERO);
    GeomEntity& second = Entity(VEC3_ZERO);
    FakeDriver& noGeometry = *new FakeDriver();
    game.scene->Add(&noGeometry);
    // Three of the four cannot be tested: one is released before the first update, one has no
    // geometry and 999 is not in the scene. A single update drops them all and sends no leave for
    // them.
    kxEntityDetector& detector = Detector(0, VEC3_ZERO, 5.0f, 1, {first.id, noGeometry.id, 999, second.id});
    first.Release();
    Step();
    ASSERT_EQ(detector.watched.size(), 1u);
    EXPECT_EQ(detector.watched[0].entity, second.id);
    EXPECT_EQ(detector.watched[0].state, kxEntityDetector::STATE_INSIDE);
    EXPECT_EQ(log.notes, (std::vector<std::string>{"enter 0 " + std::to_string(second.id)}));
}

TEST_F(VolumeTriggerTest, ARidingDetectorSitsAtTheOffsetInItsTargetsFrame) {
    GeomEntity& car = Entity(Vec3{100.0f, 0.0f, 0.0f}, true);
    // A quarter turn about the up axis takes the offset (10, 0, 0) to (0, 0, -10), so the detector
    // belongs at (100, 0, -10).
    car.rotation = Quat::FromAxisAngle(VEC3_UP, std::numbers::pi_v<float> / 2.0f);
    GeomEntity& nearTurned = Entity(Vec3{100.0f, 0.0f, -10.0f});
    // Stands where the detector would be if the offset were not turned. It is about 14 away from
    // the right place, with a radius of 2, so it must be reported as outside.
    GeomEntity& nearUnturned = Entity(Vec3{110.0f, 0.0f, 0.0f});
    kxEntityDetector& detector =
        Detector(car.id, Vec3{10.0f, 0.0f, 0.0f}, 2.0f, 1, {nearTurned.id, nearUnturned.id});
    Step();
    ExpectNear(detector.Position(), Vec3{100.0f, 0.0f, -10.0f});
    kxOrientation placement;
    detector.HandleMessage(kxOrientationName.id, &placement, sizeof placement, 0);
    ExpectNear(placement.position, Vec3{100.0f, 0.0f, -10.0f});
    const auto target = std::to_string(car.id);
    // The reports name the car as target, which lets events refer to the carrier as well as to the
    // entity.
    EXPECT_EQ(log.notes,
              (std::vector<std::string>{"enter " + target + " " + std::to_string(nearTurned.id),
                                        "leave " + target + " " + std::to_string(nearUnturned.id)}));
}

// Runs the same loss twice. Without AutoDestroy the detector lets go of its target and goes on
// from the last place; with it the detector is removed.
TEST_F(VolumeTriggerTest, ALostTargetRemovesTheDetectorOrLeavesItWhereItWasLastSeen) {
    for (std::uint8_t autoDestroy : {std::uint8_t{0}, std::uint8_t{1}}) {
        SCOPED_TRACE(autoDestroy);
        log.notes.clear();
        if (log.owner == nullptr) {
        }
        GeomEntity& car = Entity(Vec3{0.0f, 0.0f, 50.0f});
        GeomEntity& watched = Entity(Vec3{0.0f, 0.0f, 100.0f});
        kxEntityDetector& detector = Detector(car.id, VEC3_ZERO, 3.0f, autoDestroy, {watched.id});
        // Copied because the detector may be gone after the step that notices the loss.
        const std::uint32_t detectorId = detector.id;
        Step();
        EXPECT_EQ(log.notes.size(), 1u); // leave
        car.Release();
        // Only 1 away from where the car was, with a radius of 3. The entity is therefore inside
        // as soon as testing resumes.
        watched.Place(Vec3{0.0f, 0.0f, 51.0f});
        Step();
        EXPECT_EQ(log.notes.size(), 1u); // no test in the frame the target went
        if (autoDestroy == 1) {
            EXPECT_EQ(game.scene->Find(detectorId), nullptr);
            // What follows concerns the detector that stays, and the reference to this one must
            // not be used any more.
            continue;
        }
        ASSERT_EQ(game.scene->Find(detectorId), &detector);
        EXPECT_EQ(detector.target, 0u);
        Step();
        ASSERT_EQ(log.notes.size(), 2u);
        EXPECT_EQ(log.notes[1], "enter 0 " + std::to_string(watched.id));
        ExpectNear(detector.Position(), Vec3{0.0f, 0.0f, 50.0f});
        // Removed so that the next round has just its own detector and entity writing to the log.
        detector.Release();
        watched.Release();
    }
}

TEST_F(VolumeTriggerTest, TheSpherePushesNothing) {
    GeomEntity& ball = Entity(Vec3{0.5f, 0.0f, 0.0f}, false, true);
    // The ball moves inside the sphere. Had the collision pass made a contact between the two, its
    // velocity would change.
    ball.body->SetLinearVelocity(Vec3{3.0f, 0.0f, 0.0f});
    Detector(0, VEC3_ZERO, 5.0f, 1, {ball.id});
    // Each round runs the detector, then the collision pass, then the physics step. The ball
    // travels 3 * 3 / 75 = 0.12 in all, so it stays inside and gives one report.
    for (int i = 0; i < 3; ++i) {
        Step();
        physics.space.CollideAll();
        physics.space.Step(1.0f / 75.0f);
    }
    EXPECT_EQ(log.notes.size(), 1u);
    const float* velocity = ball.body->GetLinearVelocity();
    EXPECT_FLOAT_EQ(velocity[0], 3.0f);
    EXPECT_FLOAT_EQ(velocity[1], 0.0f);
    EXPECT_FLOAT_EQ(velocity[2], 0.0f);
}

TEST_F(VolumeTriggerTest, ADetectorAnswersAsAnAliveTargetAndLeavesOnAGameReset) {
    kxEntityDetector& detector = Detector(0, Vec3{4.0f, 5.0f, 6.0f}, 1.0f, 1, {});
    kxTargetMessage target;
    // The sevens show which parts the answer writes: x becomes 1, y becomes 0, and z is left as it
    // was.
    target.value = Vec4{7.0f, 7.0f, 7.0f, 7.0f};
    EXPECT_EQ(detector.HandleMessage(kxTargetMessageName.id, &target, sizeof target, 0), 1u);
    ExpectNear(target.position, Vec3{4.0f, 5.0f, 6.0f});
    EXPECT_EQ(target.value.x, 1.0f);
    EXPECT_EQ(target.value.y, 0.0f);
    EXPECT_EQ(target.value.z, 7.0f);
    kxGetGeometry query;
    detector.HandleMessage(kxGetGeometryName.id, &query, sizeof query, 0);
    EXPECT_EQ(query.geometry, detector.sphere);
    // Taken before the reset, after which the detector can no longer be looked up through the
    // object itself.
    const std::uint32_t id = detector.id;
    kxGameReset reset;
    detector.HandleMessage(kxGameResetName.id, &reset, sizeof reset, 0);
    EXPECT_EQ(game.scene->Find(id), nullptr);
}

// Firing again adds a detector beside the old one instead of replacing it. Both then find the same
// entity, so the enter event fires twice.
TEST_F(VolumeTriggerTest, EachFiringBuildsAnotherFixedDetectorAndEntriesAreReportedTwice) {
    GeomEntity& inside = Entity(Vec3{20.0f, 0.0f, 0.0f});
    FakeSpawner& source = game.Make<FakeSpawner>();
    source.entities = {inside.id};
    kxEnterEvent& enter = game.Make<kxEnterEvent>();
    Recorder& after = game.Make<Recorder>("after");
    enter.targets = {after.id};
    kxVolumeTrigger& volume = game.Make<kxVolumeTrigger>();
    volume.Position = Vec3{20.0f, 0.0f, 0.0f};
    volume.Radius = 4.0f;
    volume.EnterLinks = {enter.id};
    volume.SourceLinks = {source.id};
    Fire(volume);
    Fire(volume);
    ASSERT_EQ(volume.Detectors.size(), 2u);
    kxGetTriggerTarget ask;
    // These stale ids must be replaced by the answer, not added to.
    ask.ids = {77, 78, 79};
    volume.HandleMessage(kxGetTriggerTargetName.id, &ask, sizeof ask, 0);
    EXPECT_EQ(ask.ids, volume.Detectors);
    for (std::uint32_t id : volume.Detectors) {
        auto* detector = dynamic_cast<kxEntityDetector*>(game.scene->Find(id));
        ASSERT_NE(detector, nullptr);
        // With no attach links the detector has no target and stays at the volume's position.
        EXPECT_EQ(detector->target, 0u);
        EXPECT_EQ(detector->volume, volume.id);
    }
    Step();
    EXPECT_EQ(ReceivedLog(),
              (std::vector<Received>{{"after", "fire", enter.id}, {"after", "fire", enter.id}}));
    kxGetTriggerTarget subject;
    enter.HandleMessage(kxGetTriggerTargetName.id, &subject, sizeof subject, 0);
    EXPECT_EQ(subject.ids, (std::vector<std::uint32_t>{inside.id}));

    // Asking also tidies up: the id of a detector that no longer exists is dropped from the
    // volume's own list, not just from the answer.
    game.scene->Find(volume.Detectors[0])->Release();
    volume.HandleMessage(kxGetTriggerTargetName.id, &ask, sizeof ask, 0);
    EXPECT_EQ(ask.ids.size(), 1u);
    EXPECT_EQ(volume.Detectors, ask.ids);
}

// A volume's radius the physics layer cannot take (NaN, negative, infinite) is refused with a log line:
// the detector is built, runs its updates and reports nothing inside.
TEST_F(VolumeTriggerTest, AnUnusableRadiusIsRefusedAndTheVolumeDetectsNothing) {
    for (float radius :
         {std::numeric_limits<float>::quiet_NaN(), -4.0f, std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(radius);
        LogCapture capture;
        GeomEntity& inside = Entity(Vec3{20.0f, 0.0f, 0.0f});
        FakeSpawner& source = game.Make<FakeSpawner>();
        source.entities = {inside.id};
        kxEnterEvent& enter = game.Make<kxEnterEvent>();
        Recorder& after = game.Make<Recorder>("after");
        enter.targets = {after.id};
        kxVolumeTrigger& volume = game.Make<kxVolumeTrigger>();
        volume.Position = Vec3{20.0f, 0.0f, 0.0f};
        volume.Radius = radius;
        volume.EnterLinks = {enter.id};
        volume.SourceLinks = {source.id};
        // Cleared in each round, so the check at the end speaks for this radius alone.
        ReceivedLog().clear();
        Fire(volume);
        ASSERT_EQ(volume.Detectors.size(), 1u);
        // The entity sits at the very centre, so a sphere of any usable radius would have reported
        // it by now.
        Step();
        Step();
        EXPECT_TRUE(capture.Contains("sphere radius"));
        EXPECT_TRUE(ReceivedLog().empty());
    }
}

TEST_F(VolumeTriggerTest, WithoutSourcesTheFirerIsAskedAndEachAttachLinkGivesARider) {
    FakeSpawner& firer = game.Make<FakeSpawner>();
    GeomEntity& watched = Entity(VEC3_ZERO);
    firer.entities = {watched.id};
    kxVolumeTrigger& volume = game.Make<kxVolumeTrigger>();
    std::vector<std::uint32_t> riders;
    for (int i = 0; i < 3; ++i) {
        FakeSpawner& link = game.Make<FakeSpawner>();
        // A link may stand for several entities. The detector rides on the last of them, here 600
        // + i, and not on 500 + i.
        link.entities = {500u + i, 600u + i};
        riders.push_back(600u + i);
        volume.AttachLinks.push_back(link.id);
    }
    volume.AttachLinks.push_back(game.Make<FakeSpawner>().id); // stands for nothing
    volume.AttachLinks.push_back(12345);                       // not in the scene
    // The volume has no source links, so the firer named in the message supplies the entities to
    // watch.
    Fire(volume, firer.id);
    // Five links give three detectors: the one that answers with nothing and the unknown id are
    // passed over, with no fixed detector in their place.
    ASSERT_EQ(volume.Detectors.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        auto* detector = dynamic_cast<kxEntityDetector*>(game.scene->Find(volume.Detectors[i]));
        ASSERT_NE(detector, nullptr);
        // These ids need not belong to real objects, as the detectors are examined before any
        // update.
        EXPECT_EQ(detector->target, riders[i]);
        ASSERT_EQ(detector->watched.size(), 1u);
        EXPECT_EQ(detector->watched[0].entity, watched.id);
    }
}

TEST_F(VolumeTriggerTest, AReferTargetEventOnAFixedDetectorFiresWithNoSubject) {
    GeomEntity& inside = Entity(VEC3_ZERO);
    FakeSpawner& source = game.Make<FakeSpawner>();
    source.entities = {inside.id};
    kxEnterEvent& enter = game.Make<kxEnterEvent>();
    // With this flag the event takes the detector's target as its subject instead of the entity. A
    // fixed detector has target 0, so the old 55 must give way to 0, and the event fires all the
    // same.
    enter.ReferTarget = 1;
    enter.subject = 55;
    Recorder& after = game.Make<Recorder>("after");
    enter.targets = {after.id};
    kxLeaveEvent& leave = game.Make<kxLeaveEvent>();
    leave.targets = {after.id};
    leave.enabled = 0;
    kxVolumeTrigger& volume = game.Make<kxVolumeTrigger>();
    volume.EnterLinks = {enter.id};
    volume.LeaveLinks = {leave.id};
    volume.SourceLinks = {source.id};
    Fire(volume);
    Step();
    EXPECT_EQ(enter.subject, 0u);
    EXPECT_EQ(ReceivedLog(), (std::vector<Received>{{"after", "fire", enter.id}}));
    kxGetTriggerTarget ask;
    enter.HandleMessage(kxGetTriggerTargetName.id, &ask, sizeof ask, 0);
    // A subject of 0 gives an empty answer, not a list holding 0.
    EXPECT_TRUE(ask.ids.empty());
    // A fired event and a disabled one: neither answers kxTriggerMessage, the disabled one keeps its subject.
    EXPECT_EQ(enter.HandleMessage(kxTriggerMessageName.id, &ask, 4, 0), 0u);
    inside.Place(Vec3{0.0f, 100.0f, 0.0f});
    // Set just before the entity leaves, to show that a disabled event neither stores a subject
    // nor fires.
    leave.subject = 9;
    Step();
    EXPECT_EQ(leave.subject, 9u);
    EXPECT_EQ(ReceivedLog().size(), 1u);
}

// A volume is not a kxTrigger, so the messages that enable, disable or query one go unanswered and
// leave the payload as it was.
TEST_F(VolumeTriggerTest, AnswersOnlyItsOwnMessages) {
    kxVolumeTrigger& volume = game.Make<kxVolumeTrigger>();
    std::uint8_t flag = 7;
    for (NameId message : {kxTriggerEnableName.id, kxTriggerDisableName.id, kxTriggerEnabledName.id}) {
        EXPECT_EQ(volume.HandleMessage(message, &flag, 1, 0), 0u);
        EXPECT_FALSE(volume.HasHandler(message));
    }
    EXPECT_EQ(flag, 7);
    EXPECT_EQ(volume.enabled, 1);
    EXPECT_FALSE(volume.IsA(kxTriggerName.id));
    // The field still counts although no message changes it: a disabled volume builds no detector
    // when fired.
    volume.enabled = 0;
    Fire(volume);
    EXPECT_TRUE(volume.Detectors.empty());
}

// Reads a record built by hand and writes it again, so that reader and writer are both held to the
// same bytes.
TEST_F(VolumeTriggerTest, TheRecordKeepsItsListsInTheOrderEnterLeaveSourceAttach) {
    DumpBytes dump;
    dump.Header(64, 1).Object(0, kxVolumeTriggerName.id);
    dump.U32(2).F32(1.0f).F32(2.0f).F32(3.0f).F32(7.5f).U8(0);
    // The four rect values come ahead of the link lists, each of which begins with its own count.
    dump.U32(10).U32(20).U32(30).U32(40);
    // enter 1, leave 2, source 1, attach 1: dummy triggers, each with the base record and no links
    dump.U32(1).Object(1, kxDummyTriggerName.id).Base(0);
    // Object numbers run on through the whole dump and the empty link takes one too, which is why
    // the source trigger after it is number 4.
    dump.U32(2).Object(2, kxDummyTriggerName.id).Base(0).Empty(3);
    dump.U32(1).Object(4, kxDummyTriggerName.id).Base(0);
    // One link, which is just the number 1: it refers back to the enter trigger already read
    // instead of describing a new object.
    dump.U32(1).U32(1);
    folder.Write("Volume.kxScript", dump.bytes);
    bool failed = true;
    const std::vector<std::uint32_t> roots = ReadDump(u"Volume.kxScript", *game.scene, &game, &failed);
    ASSERT_FALSE(failed);
    auto* volume = dynamic_cast<kxVolumeTrigger*>(game.scene->Find(roots.at(0)));
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->VolumeType, 2u);
    ExpectNear(volume->Position, Vec3{1.0f, 2.0f, 3.0f});
    EXPECT_EQ(volume->Radius, 7.5f);
    EXPECT_EQ(volume->AutoDestroy, 0);
    EXPECT_EQ(volume->header.rect[3], 40);
    // The owner is not in the file; the reader gives each volume the one passed to ReadDump.
    EXPECT_EQ(volume->header.owner, static_cast<TriggerOwner*>(&game));
    ASSERT_EQ(volume->EnterLinks.size(), 1u);
    ASSERT_EQ(volume->LeaveLinks.size(), 2u);
    EXPECT_EQ(volume->LeaveLinks[1], 0u);
    ASSERT_EQ(volume->SourceLinks.size(), 1u);
    // The reference back must lead to the same object, so both lists hold the same id.
    EXPECT_EQ(volume->AttachLinks, volume->EnterLinks);
    EXPECT_NE(volume->LeaveLinks[0], volume->EnterLinks[0]);
    EXPECT_NE(volume->SourceLinks[0], volume->EnterLinks[0]);
    EXPECT_TRUE(volume->Detectors.empty());

    SerialWriter writer;
    writer.scene = game.scene.get();
    ASSERT_TRUE(writer.WriteOne(u"Again.kxScript", volume->id));
    // Equal bytes also show that the shared trigger is written once and referred to the second
    // time.
    EXPECT_EQ(folder.Read("Again.kxScript"), dump.bytes);
}

TEST_F(VolumeTriggerTest, TheSphereDrawsAtTheVolumeOrAtEachAnsweringAttachLink) {
    auto* sphere = new RecordingModel();
    // The drawing code takes its model from this global, so the recording one is put there for the
    // length of the test.
    UnitSphereModel = sphere;
    kxVolumeTrigger& volume = game.Make<kxVolumeTrigger>();
    volume.Position = Vec3{1.0f, 2.0f, 3.0f};
    volume.Radius = 4.0f;
    kxTriggerRender render;
    render.passIndex = 17;
    volume.HandleMessage(kxTriggerRenderName.id, &render, sizeof render, 0);
    volume.HandleMessage(kxTriggerRenderName.id, &render, sizeof render, 0);
    ASSERT_EQ(sphere->draws.size(), 2u);
    // The radius 4 is the scale on the diagonal, and the position stands in elements 12 to 14.
    const Matrix44 expected{{4, 0, 0, 0, 0, 4, 0, 0, 0, 0, 4, 0, 1, 2, 3, 1}};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(sphere->draws[0].world.m[i], expected.m[i]) << i;
    }
    EXPECT_EQ(sphere->draws[0].pass, kxVolumeTrigger::SPHERE_PASS);

    sphere->draws.clear();
    kxTriggerTarget& marker = game.Make<kxTriggerTarget>();
    marker.Position = Vec3{100.0f, 0.0f, 0.0f};
    marker.Rotation = Quat::FromAxisAngle(VEC3_UP, std::numbers::pi_v<float> / 2.0f);
    // The first link answers with nothing and is not drawn, so one sphere remains, at the marker.
    volume.AttachLinks = {game.Make<FakeSpawner>().id, marker.id};
    volume.HandleMessage(kxTriggerRenderName.id, &render, sizeof render, 0);
    ASSERT_EQ(sphere->draws.size(), 1u);
    const Matrix44& world = sphere->draws[0].world;
    // Still the full scale: the marker's turn moves the offset but does not enter the sphere's own
    // axes, where it would bring this element close to 0.
    EXPECT_EQ(world.m[0], 4.0f);
    // The offset (1, 2, 3) turned a quarter about +Y: (3, 2, -1) from the marker.
    ExpectNear(Vec3{world.m[12], world.m[13], world.m[14]}, Vec3{103.0f, 2.0f, -1.0f});
    // Cleared before the delete, so the global does not point at a model that is gone.
    UnitSphereModel = nullptr;
    delete sphere;
}

} // namespace
