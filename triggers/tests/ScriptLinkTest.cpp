/*
 * Tests how kxScriptLink finds, reads and fires another script, and how its replace form asks for
 * a restart instead. Each test writes real script files into the fixture's folder, makes links in
 * a fake game, pre-caches them and then fires them. Reading belongs to the pre-cache and firing
 * uses only the roots it left, so the order of the two matters. The scripts have a LinkedRoot as
 * their root, whose entries in the shared log show which script was reached and with what value.
 */
#include "triggers/ScriptLink.h"

#include "core/objects/SerialWriter.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/HostileNames.h"
#include "core/tests/LogCapture.h"
#include "triggers/TriggersSubsystem.h"
#include "triggers/tests/DumpBytes.h"
#include "triggers/tests/FakeTriggerGame.h"
#include "triggers/tests/Recorder.h"

#include <gtest/gtest.h>

namespace {

using Call = FakeTriggerGame::CallRecord;

// The linked scripts' root, under a name of the factory list: it records the values it is fired with.
inline const RegistryName linkedRootName("kxCreateCar");
// Reading a script creates its objects by class name, so the root needs a name the factory list
// knows and a creation function registered for it.
class LinkedRoot : public EngineObject<LinkedRoot, kxTrigger, linkedRootName> {
public:
    LinkedRoot() {
        HandlerTable<LinkedRoot>::Get().FillOnce([](HandlerTable<LinkedRoot>& table) {
            table.Add(kxTriggerMessageName.id,
                      [](LinkedRoot& self, void* payload, std::uint32_t size, std::uint32_t) {
                          RecordMessage(self, "fire", payload, size);
                      });
        });
    }
    std::string name = "root";
};

MessageHandler* CreateLinkedRoot() {
    return new LinkedRoot();
}

class ScriptLinkTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        RegisterTriggersSubsystem();
        RegisterCreatableClass("kxCreateCar", CreateLinkedRoot);
        ReceivedLog().clear();
        game.scriptPath = u"A\\B\\Main.kxScript";
    }
    void TearDown() override {
        // Takes the test's creation function out of the shared factory list again, so that later
        // tests do not get a LinkedRoot for this name.
        RegisterCreatableClass("kxCreateCar", nullptr);
        FolderFixture::TearDown();
    }
    static void Fire(MessageHandler& trigger, std::uint32_t value) {
        trigger.HandleMessage(kxTriggerMessageName.id, &value, sizeof value, 0);
    }
    // A script of one linked root.
    static void WriteRecorderScript(const WString& path) {
        TestScene scene;
        auto* root = new LinkedRoot();
        scene.Add(root);
        SerialWriter writer;
        writer.scene = &scene;
        ASSERT_TRUE(writer.WriteOne(path, root->id));
    }
    // A clean value of 0 gives the form that adds a script, any other used here the form that
    // replaces the running one. The recorder named own shows whether the link fires its ordinary
    // targets.
    kxScriptLink& Link(const WString& name, std::uint8_t clean) {
        auto& link = game.Make<kxScriptLink>();
        link.scriptName = name;
        link.cleanOldScript = clean;
        link.targets = {game.Make<Recorder>("own").id};
        return link;
    }
    // Reaches every object in the scene, including links that an earlier pre-cache has read in.
    void PreCache() { game.scene->Broadcast(kxTriggerPreCacheName.id, nullptr, 1, 0); }
    std::size_t Count(NameId classId) {
        std::vector<MessageHandler*> all;
        game.scene->Collect(all, 0);
        return static_cast<std::size_t>(std::count_if(
            all.begin(), all.end(), [&](MessageHandler* o) { return o->GetClassID() == classId; }));
    }

    FakeTriggerGame game;
};

TEST_F(ScriptLinkTest, TheAddFormReadsOnceWithTheFolderFallbackAndFiresTheRootsWithTheValue) {
    WriteRecorderScript(u"A\\B\\Bonus.kxScript");
    kxScriptLink& link = Link(u"Bonus", 0);
    game.host = true;
    Fire(link, 5); // before any pre-cache: only the forward
    // As the host, the link forwards its firing even though it has no roots yet.
    EXPECT_EQ(game.calls, (std::vector<Call>{{"forward", link.id}}));
    EXPECT_TRUE(ReceivedLog().empty());

    PreCache();
    PreCache();
    ASSERT_EQ(link.roots.size(), 1u);
    EXPECT_EQ(Count(linkedRootName.id), 1u); // one read copy
    Fire(link, 77);
    // Only the script's root is fired, with the 77 passed through. The link's own target gets
    // nothing.
    EXPECT_EQ(ReceivedLog(), (std::vector<Received>{{"root", "fire", 77}}));

    // Scripts\Bonus.kxScript, once there, comes first; a disabled link does nothing at all.
    link.enabled = 0;
    game.calls.clear();
    Fire(link, 78);
    EXPECT_TRUE(game.calls.empty());
    EXPECT_EQ(ReceivedLog().size(), 1u);
    WriteRecorderScript(u"Scripts\\Bonus.kxScript");
    kxScriptLink& second = Link(u"Bonus", 0);
    // Without a folder in the running script's path the fallback would be Bonus.kxScript beside
    // it, which this test never wrote. The second link can therefore get its root only from
    // Scripts.
    game.scriptPath = u"Main.kxScript";
    PreCache();
    EXPECT_EQ(second.roots.size(), 1u);
    // One copy belongs to each link; reading the same name twice does not share the objects.
    EXPECT_EQ(Count(linkedRootName.id), 2u);
}

TEST_F(ScriptLinkTest, WithoutAFolderTheFallbackIsInTheDataFolder) {
    WriteRecorderScript(u"Bonus.kxScript");
    game.scriptPath = u"Main.kxScript";
    kxScriptLink& link = Link(u"Bonus", 0);
    PreCache();
    ASSERT_EQ(link.roots.size(), 1u);
    EXPECT_NE(game.scene->Find(link.roots[0]), nullptr);
}

TEST_F(ScriptLinkTest, TheReplaceFormAsksForTheRestartWithoutFallback) {
    WriteRecorderScript(u"A\\B\\Bonus.kxScript");
    kxScriptLink& link = Link(u"Bonus", 1);
    PreCache();
    EXPECT_TRUE(link.roots.empty());
    Fire(link, 3);
    // The request names the path in Scripts although the only file lies in A\B: this form builds
    // the path without looking for the file, and it reads nothing in the pre-cache.
    EXPECT_EQ(game.restartScript, u"Scripts\\Bonus.kxScript");
    EXPECT_EQ(game.calls, (std::vector<Call>{{"restart", 1}}));
    EXPECT_TRUE(ReceivedLog().empty());
}

TEST_F(ScriptLinkTest, ASelfLinkingScriptIsReadOnceAndNamesLeavingTheDataFoldersAreRefused) {
    {
        TestScene scene;
        auto* self = new kxScriptLink();
        self->scriptName = u"Loop";
        self->cleanOldScript = 0;
        scene.Add(self);
        SerialWriter writer;
        writer.scene = &scene;
        ASSERT_TRUE(writer.WriteOne(u"Scripts\\Loop.kxScript", self->id));
    }
    LogCapture log;
    Link(u"Loop", 0);
    for (int i = 0; i < 4; ++i) {
        PreCache();
    }
    // The outer link and the one copy it read. The copy names the same script, so without the
    // guard each broadcast would add another level.
    EXPECT_EQ(Count(kxScriptLinkName.id), 2u);
    EXPECT_TRUE(log.Contains("Scripts\\Loop.kxScript is already being read"));

    // The file exists where the climbing names would lead, so the empty roots come from the
    // refusal and not from a file that could not be found.
    WriteRecorderScript(u"Up.kxScript");
    // The names go up directly, start at a root, name a drive, and step down once but up twice,
    // which ends one level above the start.
    for (const char16_t* name : {u"..\\Up", u"\\Up", u"C:\\Up", u"Sub\\..\\..\\Up"}) {
        kxScriptLink& bad = Link(name, 0);
        // Called on this link alone; a broadcast would pre-cache the links made earlier as well.
        bad.PreCache();
        EXPECT_TRUE(bad.roots.empty());
    }
    // A name that climbs back into its own start is kept.
    WriteRecorderScript(u"Scripts\\Up.kxScript");
    // One step down and one up cancel out, so the name resolves to Scripts\Up.kxScript.
    kxScriptLink& inside = Link(u"Sub\\..\\Up", 0);
    inside.PreCache();
    EXPECT_EQ(inside.roots.size(), 1u);
    EXPECT_TRUE(log.Contains("refused script name ..\\Up"));
}

TEST_F(ScriptLinkTest, BothFormsRefuseANameLeavingTheScriptFolders) {
    WriteRecorderScript(u"Outside.kxScript");
    WriteRecorderScript(u"tmp\\Outside.kxScript");
    std::vector<WString> names = HostileNames();
    // Adds a full path to a file that exists, next to the list of relative and malformed names.
    names.push_back(folder.Prefix() + u"Outside");
    for (const WString& name : names) {
        SCOPED_TRACE(ToNarrow(name));
        // The calls, the restart request and the log start empty for each name, so a result left
        // by the one before cannot hide a failure.
        game.calls.clear();
        game.restartScript.clear();
        LogCapture log;
        kxScriptLink& add = Link(name, 0);
        add.PreCache();
        // Firing after the refused pre-cache must not reach anything either, not even the link's
        // own target.
        Fire(add, 3);
        EXPECT_TRUE(add.roots.empty());
        kxScriptLink& replace = Link(name, 1);
        Fire(replace, 3);
        EXPECT_TRUE(game.restartScript.empty());
        EXPECT_TRUE(game.calls.empty());
        EXPECT_TRUE(log.Contains(u"kxScriptLink: refused script name " + name));
    }
    EXPECT_TRUE(ReceivedLog().empty());
}

TEST_F(ScriptLinkTest, Version47HasNoCleanByte) {
    for (std::uint32_t version : {47u, 48u}) {
        DumpBytes dump;
        dump.Header(version, 1).Object(1, kxScriptLinkName.id).Str("Bonus");
        // The byte is written as 0 because the default without it is 1. A record of version 47 is
        // therefore a replacing link, and the two versions can be told apart.
        if (version >= 48) {
            dump.U8(0);
        }
        dump.Base(0);
        folder.Write("Link.kxScript", dump.bytes);
        TestScene scene;
        bool failed = true;
        std::vector<std::uint32_t> roots = ReadDump(u"Link.kxScript", scene, nullptr, &failed);
        EXPECT_FALSE(failed);
        ASSERT_EQ(roots.size(), 1u);
        auto* link = dynamic_cast<kxScriptLink*>(scene.Find(roots[0]));
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->scriptName, u"Bonus");
        EXPECT_EQ(link->cleanOldScript, version >= 48 ? 0 : 1);
        EXPECT_EQ(link->header.rect[0], 1);
    }
}

} // namespace
