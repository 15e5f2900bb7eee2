/*
 * Exercises the hand-off from a script parameter command to the parameter objects whose ids stand
 * in the shared ParameterRegistry. A firing goes from Fire into HandleMessage, the command's name
 * is compared with those of the registered objects, and a match sets values on the targets and
 * then fires them into ReceivedLog. The registry, the log and RushCreatorHook outlive a single
 * test, so SetUp clears the first two and the test that swaps the hook puts it back. The last test
 * fixes the record layout, once by writing and reading back and once from bytes built by hand.
 */
#include "triggers/ScriptParameter.h"

#include "core/objects/SerialWriter.h"
#include "core/tests/FolderFixture.h"
#include "triggers/LogicTriggers.h"
#include "triggers/TimeTrigger.h"
#include "triggers/TriggersSubsystem.h"
#include "triggers/tests/DumpBytes.h"
#include "triggers/tests/FakeTriggerGame.h"
#include "triggers/tests/Recorder.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

inline const RegistryName createCarStandInName("kxCreateCar");

// Stands for the car spawn command, which is built above the triggers.
class CreateCarStandIn : public EngineObject<CreateCarStandIn, kxTrigger, createCarStandInName> {
public:
    std::uint8_t flags[3] = {0, 0, 0};
    WString carName;
};

// The reference cast throws std::bad_cast for a target of another class. The test below also hands
// over a timer, so calling the setter for that one would fail the test.
void SetStandIn(MessageHandler& target, const std::uint8_t flags[3], const WString& carName) {
    auto& standIn = dynamic_cast<CreateCarStandIn&>(target);
    std::copy(flags, flags + 3, standIn.flags);
    standIn.carName = carName;
}

class ScriptParameterTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        RegisterTriggersSubsystem();
        ReceivedLog().clear();
        ParameterRegistry::Access registry;
        registry.ids.clear();
    }
    // The inner block ends the Access before the base class cleans up. The ids are dropped while
    // the game member still exists, because gtest destroys the fixture only after TearDown.
    void TearDown() override {
        {
            ParameterRegistry::Access registry;
            registry.ids.clear();
        }
        FolderFixture::TearDown();
    }
    // The payload is the four bytes of value; the closing 0 is the connection the message came
    // from.
    static void Fire(MessageHandler& trigger, std::uint32_t value) {
        trigger.HandleMessage(kxTriggerMessageName.id, &value, sizeof value, 0);
    }
    // Returns a copy, so the Access has ended by the time the caller compares the ids.
    static std::vector<std::uint32_t> Registry() {
        ParameterRegistry::Access registry;
        return registry.ids;
    }
    // A parameter object made by the test: nothing in the game makes one.
    template <typename T>
    T& Parameter(const char16_t* name) {
        // The object is not entered in the registry here. Each test that needs entries assigns the
        // ids itself, which lets it choose their order and mix in dead ones.
        auto* parameter = new T();
        parameter->Name = name;
        parameter->header.owner = &game;
        game.scene->Add(parameter);
        return *parameter;
    }
    kxScriptParameter& Command(const char16_t* name) {
        auto& command = game.Make<kxScriptParameter>();
        command.Name = name;
        // A braced list is evaluated from left to right, so "a" is made and listed before "b"; the
        // expected logs rely on that order.
        command.targets = {game.Make<Recorder>("a").id, game.Make<Recorder>("b").id};
        return command;
    }

    FakeTriggerGame game;
};

TEST_F(ScriptParameterTest, AParameterOfTheSameNameInAnotherCaseTakesTheTargets) {
    kxScriptParameter& command = Command(u"Player Cars");
    auto& matching = Parameter<kxScriptEntityParameter>(u"PLAYER cars");
    auto& other = Parameter<kxScriptMPCarParameter>(u"Other");
    {
        ParameterRegistry::Access registry;
        // The object with the wrong name stands first, so taking the first entry without comparing
        // names would show in the log.
        registry.ids = {other.id, matching.id};
    }
    game.host = true;
    Fire(command, 9);
    // The parameter fires the targets with its own id; the command fires none of its own.
    EXPECT_EQ(ReceivedLog(), (std::vector<Received>{{"a", "fire", matching.id}, {"b", "fire", matching.id}}));
    // One forward goes out, under the command's id and not the parameter's. The registry keeps
    // both entries, since both objects are alive.
    ASSERT_EQ(game.peerLog.size(), 1u);
    EXPECT_EQ(game.peerLog[0].objectId, command.id);
    EXPECT_EQ(Registry(), (std::vector<std::uint32_t>{other.id, matching.id}));

    // Disabled: not even the network forward.
    ReceivedLog().clear();
    // peerLog is not cleared, so a size still at 1 below means that the second firing sent
    // nothing.
    command.enabled = 0;
    Fire(command, 9);
    EXPECT_TRUE(ReceivedLog().empty());
    EXPECT_EQ(game.peerLog.size(), 1u);
}

TEST_F(ScriptParameterTest, StaleEntriesGoInOnePassWithoutSkippingTheNext) {
    kxScriptParameter& command = Command(u"p");
    auto& first = Parameter<kxScriptEntityParameter>(u"p");
    auto& second = Parameter<kxScriptEntityParameter>(u"P");
    auto& gone = Parameter<kxScriptEntityParameter>(u"p");
    // The id is copied first because the reference is dead after Release.
    const std::uint32_t goneId = gone.id;
    gone.Release();
    {
        ParameterRegistry::Access registry;
        // Two dead entries stand side by side. Erasing the 0 moves goneId into its slot, so a loop
        // that stepped on after the erase would leave goneId in the list.
        registry.ids = {first.id, 0, goneId, second.id};
    }
    Fire(command, 0);
    EXPECT_EQ(Registry(), (std::vector<std::uint32_t>{first.id, second.id}));
    EXPECT_EQ(ReceivedLog().size(), 4u); // both parameters fired both targets
    // Index 2 opens the second parameter's pair: the log runs a, b for first, then a, b for
    // second.
    EXPECT_EQ(ReceivedLog()[2], (Received{"a", "fire", second.id}));
}

TEST_F(ScriptParameterTest, ADestroyedCommandLeavesTheRegistry) {
    kxScriptParameter& command = Command(u"p");
    const std::uint32_t commandId = command.id;
    {
        ParameterRegistry::Access registry;
        // Destruction takes out the command's own id from the middle and leaves its neighbours in
        // order.
        registry.ids = {7, commandId, 8};
    }
    command.Release();
    EXPECT_EQ(Registry(), (std::vector<std::uint32_t>{7, 8}));
}

TEST_F(ScriptParameterTest, ParametersSetTheirTargetsBeforeFiring) {
    auto& timer = game.Make<kxTimeTrigger>();
    auto& counter = game.Make<kxCountTrigger>();
    auto& recorder = game.Make<Recorder>("r");
    // The list mixes classes and holds one made-up id, 999. Each parameter has to set the targets
    // of its own kind and get past the others.
    const std::vector<std::uint32_t> targetIds = {timer.id, counter.id, recorder.id, 999};

    auto& timing = Parameter<kxScriptTimerParameter>(u"t");
    timing.Time = 7.5f;
    timing.Apply(targetIds);
    EXPECT_EQ(timer.Time, 7.5f);

    auto& counting = Parameter<kxScriptCountParameter>(u"c");
    counting.Count = 4;
    counting.Apply(targetIds);
    // Setting the value after the firing would leave 4 here, so the 5 proves the order.
    EXPECT_EQ(counter.Count, 5); // 4, then its own firing counts one

    // A Rush player parameter sets the spawn command's flags, the third always to 1, and its car.
    auto& standIn = game.Make<CreateCarStandIn>();
    auto& rush = Parameter<kxRushCreatePlayerParameter>(u"r");
    rush.Flags[0] = 0;
    rush.Flags[1] = 1;
    // The third flag is 0 on purpose: a plain copy would give 0, 1, 0 instead of the expected 0,
    // 1, 1.
    rush.Flags[2] = 0;
    rush.Text2 = u"Coupe";
    const RushCreatorSetter saved = RushCreatorHook();
    RushCreatorHook() = SetStandIn;
    rush.Apply({standIn.id, timer.id});
    // The hook is shared state, so it goes back right after the one call that needs it.
    RushCreatorHook() = saved;
    EXPECT_EQ(std::vector<std::uint8_t>(standIn.flags, standIn.flags + 3),
              (std::vector<std::uint8_t>{0, 1, 1}));
    EXPECT_EQ(standIn.carName, u"Coupe");

    // The class names are known though nothing constructs them at start-up.
    EXPECT_EQ(NameRegistry().at(kxRushCreatePlayerParameterName.id), u"kxRushCreatePlayerParameter");
    EXPECT_TRUE(timing.IsA(kxScriptParameterImplBaseName.id));
    // Parameters are no triggers, so an IsA check for kxTrigger passes them over.
    EXPECT_FALSE(timing.IsA(kxTriggerName.id));

    auto& entities = Parameter<kxScriptEntityParameter>(u"e");
    entities.Entities = {5, 6};
    EXPECT_EQ(AskLink(game.scene.get(), entities.id).ids, (std::vector<std::uint32_t>{5, 6}));
}

TEST_F(ScriptParameterTest, TheRecordHoldsTheNameBeforeTheBase) {
    kxScriptParameter& command = Command(u"Side A");
    SerialWriter writer;
    writer.scene = game.scene.get();
    ASSERT_TRUE(writer.WriteOne(u"Param.kxScript", command.id));
    TestScene again;
    std::vector<std::uint32_t> roots = ReadDump(u"Param.kxScript", again);
    ASSERT_EQ(roots.size(), 1u);
    auto* copy = dynamic_cast<kxScriptParameter*>(again.Find(roots[0]));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->Name, u"Side A");
    EXPECT_EQ(copy->targets.size(), 2u);

    DumpBytes dump;
    // A round trip would also pass if writer and reader agreed on a wrong order. These bytes put
    // the name ahead of the base part, and rect[3] being 4 shows that the base was read from the
    // right place.
    dump.Header(64, 1).Object(1, kxScriptParameterName.id).Str("x").Base(0);
    folder.Write("Bytes.kxScript", dump.bytes);
    roots = ReadDump(u"Bytes.kxScript", again);
    ASSERT_EQ(roots.size(), 1u);
    copy = dynamic_cast<kxScriptParameter*>(again.Find(roots[0]));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->Name, u"x");
    EXPECT_EQ(copy->header.rect[3], 4);
}

} // namespace
