/*
 * Covers the table of creatable classes and the loading of script dumps. The fixture registers a
 * fake trigger for one slot, writes a dump from a scene of such triggers and loads it again, which
 * has to create them, give them new ids, restore their targets and fire the roots. Handlers and
 * destructor append to one shared list of events, and the tests read the order of these steps from
 * it. Registrations are global, so the fixture takes them back at the end.
 */
#include "core/objects/CreatableClasses.h"

#include "core/objects/EngineObject.h"
#include "core/objects/HostSpace.h"
#include "core/objects/MessageHandler.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"
#include "core/tests/TestScene.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// A named object at namespace scope, because the class template below takes it as an argument. Its
// id is what GetClassID returns for the fake trigger.
const RegistryName dummyTriggerName("kxDummyTrigger");

std::vector<std::string> events;

// Stands in for the mission triggers' kxDummyTrigger: saves and loads one optional target.
class FakeTrigger : public EngineObject<FakeTrigger, MessageHandler, dummyTriggerName> {
public:
    FakeTrigger() {
        // The handler table belongs to the class and is shared by its objects, so the handlers are
        // given self instead of capturing this.
        HandlerTable<FakeTrigger>::Get().FillOnce([](HandlerTable<FakeTrigger>& table) {
            // The payload is a SerialWriter when saving and a SerialReader when loading. Both
            // handlers have to treat the same fields in the same order, here just the target.
            table.Add(kxSerializeSaveName.id,
                      [](FakeTrigger& self, void* payload, std::uint32_t, std::uint32_t) {
                          static_cast<SerialWriter*>(payload)->WriteObject(self.target);
                      });
            // The target is loaded while this object is still being loaded, which is why a target
            // reports its add before the trigger that names it.
            table.Add(kxSerializeLoadName.id,
                      [](FakeTrigger& self, void* payload, std::uint32_t, std::uint32_t) {
                          static_cast<SerialReader*>(payload)->ReadObject(self.target);
                      });
            table.Add(kxSceneAddName.id, [](FakeTrigger& self, void*, std::uint32_t, std::uint32_t) {
                events.push_back("add " + std::to_string(self.id));
            });
            // The payload points to a 32-bit id, logged as the sender, so the size is 4.
            table.Add(kxTriggerMessageName.id,
                      [](FakeTrigger& self, void* payload, std::uint32_t size, std::uint32_t) {
                          events.push_back("trigger " + std::to_string(self.id) + " from " +
                                           std::to_string(*static_cast<std::uint32_t*>(payload)) + " size " +
                                           std::to_string(size));
                      });
        });
    }
    ~FakeTrigger() override { events.push_back("delete"); }

    std::uint32_t target = 0;
};

// The caller owns the result; the slot test below deletes the one it makes.
MessageHandler* CreateFakeTrigger() {
    return new FakeTrigger();
}

class CreatableClassesTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        events.clear();
        RegisterHostSpaceFactory(MakeTestScene);
        RegisterCreatableClass("kxDummyTrigger", CreateFakeTrigger);
    }
    void TearDown() override {
        // Null empties the slot again, and the scene maker is taken back the same way, so neither
        // stays behind for later tests.
        RegisterCreatableClass("kxDummyTrigger", nullptr);
        RegisterHostSpaceFactory(nullptr);
        FolderFixture::TearDown();
    }
    // Writes a dump of fake triggers from a scene whose ids start at 100.
    void WriteScript(const std::vector<std::uint32_t>& targets, const std::vector<std::uint32_t>& roots) {
        {
            // The scene lives in a block of its own, so it is gone before the events are cleared.
            // What building and destroying it recorded then cannot mix with the events of the
            // load.
            TestScene scene(100);
            for (std::uint32_t target : targets) {
                auto* trigger = new FakeTrigger();
                // Targets are plain ids, so trigger 100 can name 101 before that one is added.
                trigger->target = target;
                scene.Add(trigger);
            }
            SerialWriter writer;
            writer.scene = &scene;
            EXPECT_TRUE(writer.Write(u"Mission.kxScript", roots));
        }
        events.clear();
    }
};

} // namespace

TEST_F(CreatableClassesTest, TheListKeeps75SlotsInTableOrder) {
    RegisterCreatableClasses();
    const std::vector<Factory*> first = CreatableClassFactories();
    // Registering again, the whole list or one class, must fill the existing slots and not append:
    // the size and the factory pointers stay the same.
    RegisterCreatableClasses();
    EXPECT_TRUE(RegisterCreatableClass("kxDummyTrigger", CreateFakeTrigger));
    ASSERT_EQ(CreatableClassFactories().size(), CREATABLE_CLASS_COUNT);
    EXPECT_EQ(CreatableClassFactories(), first);

    const std::pair<std::size_t, const char*> slots[] = {
        {0, "kxCreateAIDriver"},    {12, "kxDummyTrigger"},    {21, "kxStartTrigger"},
        {55, "kxCreateChopper"},    {58, "kxCreateCharacter"}, {70, "kxScriptSync"},
        {71, "kxCreateChopperAI"},  {72, "kxNearEvent"},       {73, "kxModifyCharacter"},
        {74, "kxCreateCharacterAI"}};
    for (const auto& [index, name] : slots) {
        EXPECT_EQ(first[index]->classId, HashName(name)) << name;
    }
    // An empty slot creates nothing; a registered one creates its class.
    EXPECT_EQ(first[21]->Create(), nullptr);
    MessageHandler* made = first[12]->Create();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetClassID(), dummyTriggerName.id);
    delete made;

    LogCapture log;
    // A name outside the table is refused and logged, even with a valid create function.
    EXPECT_FALSE(RegisterCreatableClass("kxCreateEntityBase", CreateFakeTrigger));
    EXPECT_TRUE(log.Contains("kxCreateEntityBase is not a creatable class"));
}

TEST_F(CreatableClassesTest, LoadScriptDumpFiresItsRootsWithIdsFromThree) {
    // Root 100 targets 101; root 102 targets nothing; a null root.
    // Once through a registered space maker, once through core's plain space.
    for (HostSpaceFactory maker : {MakeTestScene, static_cast<HostSpaceFactory>(nullptr)}) {
        RegisterHostSpaceFactory(maker);
        WriteScript({101, 0, 0}, {100, 102, 0});
        EXPECT_TRUE(LoadScriptDump(u"Mission.kxScript"));
        // Ids are given out from 3 as objects are met: root 100 becomes 3, its target 101 becomes
        // 4 and root 102 becomes 5. Both roots fire after the last add, with 0 as the sender. The
        // null root fires nothing, and the target is not fired by the loader. All three objects
        // are deleted in the end.
        EXPECT_EQ(events,
                  (std::vector<std::string>{"add 4", "add 3", "add 5", "trigger 3 from 0 size 4",
                                            "trigger 5 from 0 size 4", "delete", "delete", "delete"}));
    }
}

TEST_F(CreatableClassesTest, LoadScriptDumpOnMissingNullAndForeignFiles) {
    LogCapture log;
    EXPECT_FALSE(LoadScriptDump(u"Missing.kxScript"));

    // A dump with nothing but a null root loads successfully and causes no events.
    WriteScript({}, {0});
    EXPECT_TRUE(LoadScriptDump(u"Mission.kxScript"));
    EXPECT_TRUE(events.empty());

    folder.Write("Other.kxScript", "not a dump at all");
    // Only the missing file gives false. A file that is no dump gives true, and none of the three
    // loads writes to the log.
    EXPECT_TRUE(LoadScriptDump(u"Other.kxScript"));
    EXPECT_TRUE(log.lines.empty());
}
