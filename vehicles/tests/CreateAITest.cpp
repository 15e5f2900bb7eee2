// The AI commands: the vehicles they serve (links or the firer), one AI per entry for its last
// vehicle, the chopper AI replaced, and their records in dumps of revisions 33 and 34 read back
// through the factory list.

#include "vehicles/ai/CreateAI.h"

#include "core/objects/SerialWriter.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/TestScene.h"
#include "triggers/tests/DumpBytes.h"
#include "vehicles/VehiclesSubsystem.h"
#include "vehicles/definitions/ChopperDefinition.h"
#include "vehicles/tests/ChopperFixtures.h"
#include "vehicles/tests/VehicleTestGame.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

// Fires the AI commands in a live game and checks which vehicles get an AI, then takes the same
// commands through dumps. Spawner plays the part of a spawn command: it answers the target
// question with ids the test chose, so a command can meet zero, one or several vehicles. The
// fixture's game t must exist before AddCommand, SpawnerOf or AIs is used. Fire delivers the
// trigger directly, so results can be checked right after it. The dump tests read into scenes of
// their own.
inline const RegistryName kxTestSpawnerName("kxTestSpawner");

// A spawn command's answer: what it spawned.
class Spawner : public EngineObject<Spawner, MessageHandler, kxTestSpawnerName> {
public:
    Spawner() {
        // The table belongs to the class and not to the object, so it is filled once; the handler
        // gets the spawner asked as self.
        HandlerTable<Spawner>::Get().FillOnce([](HandlerTable<Spawner>& table) {
            table.Add(kxGetTriggerTargetName.id, [](Spawner& self, void* p, std::uint32_t, std::uint32_t) {
                // Relies on the sender passing a kxGetTriggerTarget with this id. The assignment
                // replaces the list, so an empty spawner answers with an empty one.
                static_cast<kxGetTriggerTarget*>(p)->ids = self.spawned;
            });
        });
    }
    // In spawn order: the last id is the one that should get the AI.
    std::vector<std::uint32_t> spawned;
};

class CreateAITest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        RegisterVehiclesSubsystem();
        // Chopper types outlive a test, so drop those an earlier one may have read before this
        // game starts.
        ReleaseChopperDefinitions();
        t = std::make_unique<VehicleTestGame>();
    }
    void TearDown() override {
        // The game goes before the types, because choppers in its scene still refer to their
        // definition.
        t.reset();
        ReleaseChopperDefinitions();
        FolderFixture::TearDown();
    }
    template <typename T>
    T* AddCommand() {
        auto* command = new T();
        command->header.owner = t->game;
        t->scene->Add(command);
        return command;
    }
    // The payload is the firer's id. A command without links asks that object for its vehicles.
    static void Fire(MessageHandler& command, std::uint32_t sender) {
        command.HandleMessage(kxTriggerMessageName.id, &sender, sizeof sender, 0);
    }
    std::vector<kxAI*> AIs() const {
        std::vector<kxAI*> found;
        // The cast relies on OfClass returning objects of the class asked for.
        for (MessageHandler* object : t->OfClass(kxAIName.id)) {
            found.push_back(static_cast<kxAI*>(object));
        }
        return found;
    }
    // The vehicles are plain Spawners too, since kxCreateAI is expected to take any object's id.
    // SpawnerOf(3) adds four objects: three vehicles and the spawner that names them.
    Spawner* SpawnerOf(int count) {
        Spawner* spawner = t->Add(new Spawner());
        for (int i = 0; i < count; ++i) {
            spawner->spawned.push_back(t->Add(new Spawner())->id);
        }
        return spawner;
    }

    std::unique_ptr<VehicleTestGame> t;
};

TEST_F(CreateAITest, EachFiringGivesTheLastVehicleOfEachEntryAnAI) {
    Spawner* three = SpawnerOf(3);
    kxCreateAI* command = AddCommand<kxCreateAI>();
    // Ids picked without looking at the scene: the test only compares that the list reaches the AI
    // unchanged.
    command->candidates = {7, 8};
    Fire(*command, three->id);
    std::vector<kxAI*> made = AIs();
    ASSERT_EQ(made.size(), 1u) << "no links: the firer's last vehicle";
    EXPECT_EQ(made[0]->vehicleId, three->spawned.back());
    EXPECT_EQ(made[0]->candidates, command->candidates);
    Fire(*command, three->id);
    EXPECT_EQ(AIs().size(), 2u) << "every firing adds one";

    Spawner* none = SpawnerOf(0);
    Spawner* one = SpawnerOf(1);
    kxCreateAI* linked = AddCommand<kxCreateAI>();
    // Three entries: a spawner with no vehicles, one with a single vehicle, and an id meant to
    // match no object. One of them yields an AI, so the two from before become three.
    linked->vehicles = {none->id, one->id, 4242};
    Fire(*linked, three->id);
    made = AIs();
    ASSERT_EQ(made.size(), 3u) << "an empty or missing entry gets none";
    // The firer was again the spawner of three, so finding the linked vehicle here shows that
    // links win over the firer.
    EXPECT_EQ(made.back()->vehicleId, one->spawned[0]);
    kxGetTriggerTarget ask;
    // The command has just made an AI but names no targets, so a command linked to it would get
    // nothing from it.
    linked->HandleMessage(kxGetTriggerTargetName.id, &ask, sizeof ask, 0);
    EXPECT_TRUE(ask.ids.empty());
}

TEST_F(CreateAITest, TheChopperAIIsReplaced) {
    // The model has to be on disk before the chopper is made, because its type is found through
    // the folder.
    ASSERT_TRUE(WriteChopperModel(u"Test", {{u"CHOPPER_BODY", {}, {10.0f, 5.0f, 20.0f}}}));
    ChopperSpawnData spawn;
    spawn.type = u"Test";
    auto* chopper = t->Add(new kxChopper(t->game, spawn));
    Spawner* spawner = t->Add(new Spawner());
    spawner->spawned = {chopper->id};
    auto* command = AddCommand<kxCreateChopperAI>();
    command->settings.constrainUpDown = 1;
    Fire(*command, spawner->id);
    // Keep the id and not just the pointer: the second firing destroys this AI, and the id can
    // still be looked up afterwards.
    const std::uint32_t first = chopper->aiId;
    auto* ai = dynamic_cast<kxChopperAI*>(t->scene->Find(first));
    ASSERT_NE(ai, nullptr);
    EXPECT_EQ(ai->chopper, chopper);
    EXPECT_EQ(ai->settings.constrainUpDown, 1u);
    Fire(*command, spawner->id);
    EXPECT_NE(chopper->aiId, first);
    // Destroyed objects leave the scene at the flush, so the lookup of the old id has to come
    // after it.
    t->scene->FlushDestroyed();
    EXPECT_EQ(t->scene->Find(first), nullptr) << "the old one is gone";
    EXPECT_EQ(t->OfClass(kxChopperAIName.id).size(), 1u);

    // Not a chopper: no chopper AI.
    Spawner* other = SpawnerOf(1);
    Fire(*command, other->id);
    EXPECT_EQ(t->OfClass(kxChopperAIName.id).size(), 1u);
}

// The chopper AI record of a dump: links, the bytes, the floats, the constraints from revision 34.
std::string ChopperAIDump(std::uint32_t revision) {
    DumpBytes bytes;
    bytes.Header(revision, 1).Object(0, HashName("kxCreateChopperAI"));
    // The link is written in place: a count of 1, then the whole linked command with its two empty
    // lists and its own trigger fields.
    bytes.U32(1).Object(1, HashName("kxCreateAI")).U32(0).U32(0).Base(0);
    // Back in the outer command: its candidate list, empty.
    bytes.U32(0);
    // Neighbouring flags differ, so a reader that swaps two of them is caught: move 1, cannon 0,
    // rockets 1, missiles 0.
    bytes.U8(1).U8(0).U8(1).U8(0).F32(0.5f).F32(250.0f);
    if (revision >= 34) {
        // Five more bytes. A reader that expected them in revision 33 would eat into the trigger
        // fields that follow.
        bytes.U8(1).U8(0).U8(1).U8(0).U8(1);
    }
    bytes.Base(0);
    return bytes.bytes;
}

TEST_F(CreateAITest, ChopperAIDumpsOfRevisions33And34) {
    for (const std::uint32_t revision : {33u, 34u}) {
        SCOPED_TRACE(revision);
        folder.Write("AI.kxScript", ChopperAIDump(revision));
        TestScene loaded;
        const std::uint32_t root = ReadOnlyRoot(u"AI.kxScript", loaded);
        ASSERT_NE(root, 0u) << "the factory list brings the chopper AI command back";
        auto* command = dynamic_cast<kxCreateChopperAI*>(loaded.Find(root));
        ASSERT_NE(command, nullptr);
        ASSERT_EQ(command->vehicles.size(), 1u);
        EXPECT_NE(dynamic_cast<kxCreateAI*>(loaded.Find(command->vehicles[0])), nullptr);
        EXPECT_TRUE(command->candidates.empty());
        EXPECT_EQ(command->settings.move, 1u);
        EXPECT_EQ(command->settings.cannon, 0u);
        EXPECT_EQ(command->settings.rockets, 1u);
        EXPECT_EQ(command->settings.missiles, 0u);
        EXPECT_EQ(command->settings.throttle, 0.5f);
        EXPECT_EQ(command->settings.velocity, 250.0f);
        // In revision 33 the constraints are not in the record and must stay at 0.
        const std::uint8_t set = revision >= 34 ? 1 : 0;
        EXPECT_EQ(command->settings.constrainRotateXZ, set);
        EXPECT_EQ(command->settings.constrainRotateY, 0u);
        EXPECT_EQ(command->settings.constrainForwardReverse, set);
        EXPECT_EQ(command->settings.constrainUpDown, set);
        // A reader that took a byte too many or too few would find another value here.
        EXPECT_EQ(command->header.rect[3], 4) << "the trigger fields right after";
    }
}

TEST_F(CreateAITest, BothCommandsWriteAndReadBack) {
    TestScene scene;
    auto* ai = new kxCreateAI();
    scene.Add(ai);
    auto* chopperAI = new kxCreateChopperAI();
    scene.Add(chopperAI);
    ai->vehicles = {chopperAI->id};
    // The command is its own candidate, a reference to an object already being written. It must
    // come back as the id the command has in the new scene, which is root.
    ai->candidates = {ai->id};
    chopperAI->settings.throttle = 0.25f;
    chopperAI->settings.constrainLeftRight = 1;
    SerialWriter writer;
    writer.scene = &scene;
    ASSERT_TRUE(writer.WriteOne(u"Both.kxScript", ai->id));
    TestScene loaded;
    const std::uint32_t root = ReadOnlyRoot(u"Both.kxScript", loaded);
    auto* again = dynamic_cast<kxCreateAI*>(loaded.Find(root));
    ASSERT_NE(again, nullptr);
    ASSERT_EQ(again->vehicles.size(), 1u);
    EXPECT_EQ(again->candidates, std::vector<std::uint32_t>{root});
    auto* chopperAgain = dynamic_cast<kxCreateChopperAI*>(loaded.Find(again->vehicles[0]));
    ASSERT_NE(chopperAgain, nullptr);
    EXPECT_EQ(chopperAgain->settings.throttle, 0.25f);
    EXPECT_EQ(chopperAgain->settings.constrainLeftRight, 1u);
    // Cannon and velocity were not set above, so these are the defaults after a round trip.
    EXPECT_EQ(chopperAgain->settings.cannon, 1u);
    EXPECT_EQ(chopperAgain->settings.velocity, 10000000.0f);
}

} // namespace
