// The pedestrian spawn command: what each firing creates, the ids it keeps and prunes, its destruction
// with them, its record in a dump, the target it hands on, its refusals, and one id for a pedestrian
// on the host and on a client.

#include "characters/pedestrians/CreatePed.h"

#include "characters/CharactersSubsystem.h"
#include "characters/tests/PedFixture.h"
#include "core/tests/LogCapture.h"
#include "core/tests/TempFolder.h"
#include "core/tests/TestScene.h"
#include "game/tests/LoopbackNet.h"
#include "triggers/tests/DumpBytes.h"

#include <cmath>

namespace {

inline const RegistryName listTriggerName("kxTestListTrigger");

// A trigger whose targets name the given ids.
class ListTrigger : public EngineObject<ListTrigger, MessageHandler, listTriggerName> {
public:
    explicit ListTrigger(std::vector<std::uint32_t> answer) : ids(std::move(answer)) {
        // The handler captures nothing and gets its object as self, so a table filled once serves
        // every instance.
        HandlerTable<ListTrigger>::Get().FillOnce([](HandlerTable<ListTrigger>& table) {
            table.Add(kxGetTriggerTargetName.id,
                      [](ListTrigger& self, void* p, std::uint32_t, std::uint32_t) {
                          // Replaces the asker's list with the ids held at that moment, so a test
                          // can change the answer between two firings.
                          static_cast<kxGetTriggerTarget*>(p)->ids = self.ids;
                      });
        });
    }
    std::vector<std::uint32_t> ids;
};

// A command of the game's scene, as the game's script reader makes it.
kxCreatePed* AddCommand(GameMLP& game, Scene& scene, std::uint32_t id = 0) {
    auto* command = new kxCreatePed();
    command->header.owner = &game;
    command->pedType = u"Walker";
    command->position = {30.0f, 4.0f, -7.0f};
    // An id of 0 lets the scene pick one. The network test passes its own, so that the host's and
    // the client's commands share it.
    id != 0 ? scene.AddWithId(command, id) : scene.Add(command);
    return command;
}

void Fire(MessageHandler& command) {
    std::uint32_t sender = 0;
    command.HandleMessage(kxTriggerMessageName.id, &sender, sizeof sender, 0);
}

std::vector<std::uint32_t> Targets(MessageHandler& command) {
    kxGetTriggerTarget ask;
    command.HandleMessage(kxGetTriggerTargetName.id, &ask, sizeof ask, 0);
    return ask.ids;
}

class CreatePedTest : public PedFixture {
protected:
    // Gives null both for an id the scene lacks and for an object of another type.
    kxScriptPed* Pedestrian(std::uint32_t id) { return dynamic_cast<kxScriptPed*>(scene->Find(id)); }
};

TEST_F(CreatePedTest, EachFiringCreatesOnePedestrianAtThePlacement) {
    kxCreatePed* command = AddCommand(*game, *scene);
    Fire(*command);
    Fire(*command);
    ASSERT_EQ(command->createdIds.size(), 2u);
    EXPECT_NE(command->createdIds[0], command->createdIds[1]);
    for (const std::uint32_t id : command->createdIds) {
        kxScriptPed* pedestrian = Pedestrian(id);
        ASSERT_NE(pedestrian, nullptr);
        EXPECT_FLOAT_EQ(pedestrian->Position().x, 30.0f);
        EXPECT_NEAR(pedestrian->Position().y, 4.0f, 1e-4f);
        // The test sets no priority, so the pedestrian gets the command's default of 0.35, the
        // same value that a record without a priority word leaves.
        EXPECT_EQ(pedestrian->priority, 0.35f);
        EXPECT_EQ(pedestrian->definition, walker.get());
    }

    // Disabling stops a firing, so the count stays at two. It does not stop a pedestrian sent by
    // the host, which the network test covers.
    command->enabled = 0;
    Fire(*command);
    EXPECT_EQ(command->createdIds.size(), 2u);
}

TEST_F(CreatePedTest, TheAnswerDropsDestroyedPedestriansAndDestroyTakesTheRest) {
    kxCreatePed* command = AddCommand(*game, *scene);
    for (int i = 0; i < 3; ++i) {
        Fire(*command);
    }
    // A copy, because the command prunes its own list. The indices 0 to 2 keep naming the same
    // pedestrians after one is destroyed.
    const std::vector<std::uint32_t> made = command->createdIds;
    scene->DestroyById(made[1]);
    // The survivors keep their order: of three ids the middle one goes, leaving the first and the
    // third.
    EXPECT_EQ(Targets(*command), (std::vector<std::uint32_t>{made[0], made[2]}));
    EXPECT_EQ(command->createdIds, (std::vector<std::uint32_t>{made[0], made[2]}));

    const std::uint32_t commandId = command->id;
    std::uint8_t none = 0;
    command->HandleMessage(kxTriggerDestroyName.id, &none, 1, 0);
    // Flushed before the lookups, so that a destruction still pending can't make an id look alive.
    scene->FlushDestroyed();
    EXPECT_EQ(scene->Find(made[0]), nullptr);
    EXPECT_EQ(scene->Find(made[2]), nullptr);
    EXPECT_EQ(scene->Find(commandId), nullptr);
}

TEST_F(CreatePedTest, TheTargetIsTheLastIdOfTheLinkAndHitPointsTakeTheSecondValue) {
    // Three different ids, so that taking the first or the middle one would show: the pedestrian
    // must get 12.
    auto* list = new ListTrigger({5, 9, 12});
    scene->Add(list);
    kxCreatePed* command = AddCommand(*game, *scene);
    command->targetLink = list->id;
    // The two values differ so that a mix-up shows: health must start at the second, 40, and not
    // at 10, while the maximum is expected at 50.
    command->hitPoints = 10.0f;
    command->maxHitPoints = 40.0f;
    Fire(*command);
    kxScriptPed* pedestrian = Pedestrian(command->createdIds.back());
    ASSERT_NE(pedestrian, nullptr);
    EXPECT_EQ(pedestrian->targetId, 12u);
    EXPECT_EQ(pedestrian->health, 40.0f);
    EXPECT_EQ(pedestrian->maxHealth, 50.0f);

    // The link is asked again at each firing. With nothing in the answer the new pedestrian's
    // target is 0, not the 12 of the firing before.
    list->ids.clear();
    Fire(*command);
    EXPECT_EQ(Pedestrian(command->createdIds.back())->targetId, 0u);
}

TEST_F(CreatePedTest, APriorityWordIsReadFromRevision12On) {
    TempFolder folder;
    auto* provider = new FolderProvider(folder.Prefix());
    // Of the tests here only this one reads a dump, so it sets up the folder and the registration
    // itself. The provider is owned by this function and leaves the list before it is deleted.
    FileProviders.insert(FileProviders.begin(), provider);
    RegisterCharactersSubsystem();
    // The two sides of the format change: 11 is the last revision without the word and 12 the
    // first with it.
    for (const std::uint32_t revision : {11u, 12u}) {
        SCOPED_TRACE(revision);
        DumpBytes bytes;
        bytes.Header(revision, 1).Object(0, HashName("kxCreatePed"));
        bytes.Str("Walker").F32(1.0f).F32(2.0f).F32(3.0f);
        bytes.F32(0.0f).F32(0.0f).F32(0.0f).F32(1.0f);
        bytes.U32(9).Str("Pray.KXA").F32(10.0f).F32(40.0f).Empty(1);
        // The word adds four bytes between the record and the trigger fields. A reader that
        // expected it in revision 11, or missed it in 12, would read everything behind it four
        // bytes off, and the header check at the end of the loop would fail.
        if (revision >= 12) {
            bytes.F32(0.75f);
        }
        bytes.Base(0);
        folder.Write("Peds.kxScript", bytes.bytes);

        // A fresh scene for each revision, so the single root found belongs to the file just
        // written.
        TestScene loaded;
        bool failed = true;
        const std::vector<std::uint32_t> roots = ReadDump(u"Peds.kxScript", loaded, nullptr, &failed);
        EXPECT_FALSE(failed);
        ASSERT_EQ(roots.size(), 1u);
        auto* command = dynamic_cast<kxCreatePed*>(loaded.Find(roots[0]));
        ASSERT_NE(command, nullptr);
        EXPECT_EQ(command->pedType, u"Walker");
        EXPECT_EQ(command->position.z, 3.0f);
        EXPECT_EQ(command->rotation.w, 1.0f);
        EXPECT_EQ(command->mode, 9u);
        EXPECT_EQ(command->animationName, u"Pray.KXA");
        EXPECT_EQ(command->hitPoints, 10.0f);
        EXPECT_EQ(command->maxHitPoints, 40.0f);
        EXPECT_EQ(command->targetLink, 0u);
        // Without the word the command keeps its default of 0.35.
        EXPECT_EQ(command->priority, revision >= 12 ? 0.75f : 0.35f);
        EXPECT_EQ(command->header.rect[3], 4); // the trigger fields follow
    }
    FileProviders.erase(std::find(FileProviders.begin(), FileProviders.end(), provider));
    delete provider;
}

TEST_F(CreatePedTest, ARefusedAnimationNameOrNoKindAtAllIsLogged) {
    kxCreatePed* command = AddCommand(*game, *scene);
    // The names cover both kinds of slash and a step to the parent folder. A plain file name such
    // as Pray.KXA is accepted, as the next test shows.
    for (const char16_t* name : {u"..\\Pray.KXA", u"Sub/Pray.KXA", u"Sub\\Pray.KXA"}) {
        command->animationName = name;
        // Made anew for each name, so a line logged for an earlier one can't satisfy the check.
        LogCapture log;
        Fire(*command);
        EXPECT_TRUE(log.Contains(u"refused animation name"));
        EXPECT_EQ(command->customAnimation, nullptr);
    }
    EXPECT_EQ(command->createdIds.size(), 3u); // made all the same

    // With the list of kinds emptied a firing creates nothing, so the count stays at the three
    // made in the loop.
    PedDefinitionList().Free();
    LogCapture log;
    Fire(*command);
    EXPECT_TRUE(log.Contains(u"no pedestrian kind"));
    EXPECT_EQ(command->createdIds.size(), 3u);
}

TEST_F(CreatePedTest, TheCustomAnimationIsTheKindsAndOutlivesTheCommands) {
    kxCreatePed* first = AddCommand(*game, *scene);
    kxCreatePed* second = AddCommand(*game, *scene);
    first->animationName = second->animationName = u"Pray.KXA";
    Fire(*first);
    Fire(*second);
    ASSERT_NE(first->customAnimation, nullptr);
    // Equal pointers mean that both commands use one loaded animation. The kind accordingly holds
    // a single entry, not one per command.
    EXPECT_EQ(second->customAnimation, first->customAnimation);
    ASSERT_EQ(walker->customAnims.size(), 1u);
    EXPECT_EQ(walker->customAnims[0].first, u"Pray.KXA");
    // The kind's entry owns the animation and the commands only point at it, so this pointer stays
    // good after both commands are destroyed.
    const Animation* kept = walker->customAnims[0].second.get();
    EXPECT_EQ(kept, first->customAnimation);
    scene->DestroyById(first->id);
    scene->DestroyById(second->id);
    scene->FlushDestroyed();
    // The next mission's command finds it again.
    kxCreatePed* later = AddCommand(*game, *scene);
    later->animationName = u"Pray.KXA";
    Fire(*later);
    EXPECT_EQ(later->customAnimation, kept);
    EXPECT_EQ(walker->customAnims.size(), 1u);
}

TEST_F(CreatePedTest, HostAndClientCreateThePedestrianUnderOneId) {
    // Declared before the two contexts and so destroyed after them, since they hold the server and
    // the client it made.
    LoopbackNet net;
    kxGameContext host;
    host.server = net.MakeServer();
    host.Connect();
    host.game = std::make_unique<GameMLP>(host, u"Maps\\None.KXW", u"Scripts\\Test.kxScript");
    kxGameContext client;
    client.client = net.MakeClient(2);
    client.Connect();
    client.game = std::make_unique<GameMLP>(client, u"Maps\\None.KXW", u"Scripts\\Test.kxScript");
    // The client's scene hands out ids of its own, so the pedestrian's id says where it came from.
    client.scene->NewId();

    // Both sides place their command under the same id, so that what the host's command sends
    // reaches its counterpart on the client.
    constexpr std::uint32_t COMMAND_ID = 0x2000;
    kxCreatePed* hostCommand = AddCommand(*host.game, *host.scene, COMMAND_ID);
    kxCreatePed* clientCommand = AddCommand(*client.game, *client.scene, COMMAND_ID);
    Fire(*hostCommand);
    // Only the host's command was fired, and its message waits until Deliver. The client's
    // pedestrian therefore comes from the message alone.
    ASSERT_EQ(net.SentWith(kxCreatePedMessageName.id).size(), 1u);
    net.Deliver();
    ASSERT_EQ(hostCommand->createdIds.size(), 1u);
    ASSERT_EQ(clientCommand->createdIds.size(), 1u);
    EXPECT_EQ(clientCommand->createdIds[0], hostCommand->createdIds[0]);
    EXPECT_NE(dynamic_cast<kxScriptPed*>(client.scene->Find(hostCommand->createdIds[0])), nullptr);

    // The same id again is taken on the client: the second gets a new one, logged.
    kxCreatePedMessage again{0, hostCommand->createdIds[0]};
    {
        LogCapture log;
        clientCommand->HandleMessage(kxCreatePedMessageName.id, &again, sizeof again, 0);
        EXPECT_TRUE(log.Contains(u"is taken"));
    }
    // The taken id does not cost the pedestrian: the list grows to two, and the new entry has an
    // id other than the host's.
    ASSERT_EQ(clientCommand->createdIds.size(), 2u);
    EXPECT_NE(clientCommand->createdIds[1], hostCommand->createdIds[0]);

    // The host takes no pedestrian from a connection, and nobody takes a short record.
    hostCommand->HandleMessage(kxCreatePedMessageName.id, &again, sizeof again, 2);
    EXPECT_EQ(hostCommand->createdIds.size(), 1u);
    // A size of 7 ends before the record does, so the message is dropped and the count stays at
    // two.
    clientCommand->HandleMessage(kxCreatePedMessageName.id, &again, 7, 0);
    EXPECT_EQ(clientCommand->createdIds.size(), 2u);
    // A disabled command still makes what the host sends.
    clientCommand->enabled = 0;
    // An id not yet in use on the client, so it must be taken over unchanged.
    kxCreatePedMessage fresh{0, 0x3000};
    clientCommand->HandleMessage(kxCreatePedMessageName.id, &fresh, sizeof fresh, 0);
    EXPECT_EQ(clientCommand->createdIds.back(), 0x3000u);

    // The games go first, while both contexts and the net between them are still whole.
    client.game.reset();
    host.game.reset();
}

} // namespace
