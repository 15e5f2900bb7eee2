// The character spawn command: its record in a dump, the characters it spawns and prunes, its
// destruction with them, and the identity every spawn command answers with.

#include "cars/Car.h"
#include "characters/CharactersSubsystem.h"
#include "characters/tests/CharacterFixture.h"
#include "core/VarTree.h"
#include "core/objects/SerialWriter.h"
#include "core/tests/TempFolder.h"
#include "core/tests/TestScene.h"
#include "triggers/tests/DumpBytes.h"

#include <cmath>

namespace {

// Each test runs with a temp folder as both the first place files are looked up and the place
// WritePath names, so a dump a test writes can be read back by its bare file name.
class CreateCharacterTest : public CharacterFixture {
protected:
    void SetUp() override {
        CharacterFixture::SetUp();
        RegisterCharactersSubsystem();
        provider = new FolderProvider(folder.Prefix());
        // The list holds a raw pointer that this fixture owns. Being first, the temp folder comes
        // ahead of the providers already there.
        FileProviders.insert(FileProviders.begin(), provider);
        ConsoleVariables.Set(u"WritePath", folder.Prefix());
    }
    void TearDown() override {
        // The provider leaves the list before it is deleted, or the list would keep a dangling
        // pointer. The base fixture is torn down last, the reverse of SetUp.
        FileProviders.erase(std::find(FileProviders.begin(), FileProviders.end(), provider));
        delete provider;
        ConsoleVariables.Set(u"WritePath", u"");
        CharacterFixture::TearDown();
    }

    // A command of the game's scene, as the game's script reader makes it.
    kxCreateCharacter* AddCommand() {
        auto* command = new kxCreateCharacter();
        command->header.owner = game;
        command->spawnData.name = u"Runner";
        scene->Add(command);
        return command;
    }
    static void Fire(MessageHandler& command) {
        std::uint32_t sender = 0;
        command.HandleMessage(kxTriggerMessageName.id, &sender, sizeof sender, 0);
    }
    // The list goes in holding 123, so a command that ignored the question or appended to the list
    // would leave 123 in the answer and fail the comparisons.
    static std::vector<std::uint32_t> Targets(MessageHandler& command) {
        kxGetTriggerTarget ask;
        ask.ids = {123};
        command.HandleMessage(kxGetTriggerTargetName.id, &ask, sizeof ask, 0);
        return ask.ids;
    }

    TempFolder folder;
    FolderProvider* provider = nullptr;
};

TEST_F(CreateCharacterTest, TheRecordComesBeforeTheTriggerFieldsAndKeepsLatinOneNames) {
    const float half = std::sqrt(0.5f);
    DumpBytes bytes;
    bytes.Header(SERIAL_DATA_REVISION, 1).Object(0, HashName("kxCreateCharacter"));
    // The byte E9 is one Latin-1 character and must widen to U+00E9. The record runs name, two
    // values, position, rotation as x, y, z, w, then the trigger fields. The rotation is a quarter
    // turn about y: 0.5 + 0.5 = 1, a unit quaternion.
    bytes.Str("Runn\xE9r").F32(120.5f).F32(-3.25f).F32(1.0f).F32(2.0f).F32(3.0f);
    bytes.F32(0.0f).F32(half).F32(0.0f).F32(half).Base(0);
    folder.Write("Spawn.kxScript", bytes.bytes);

    TestScene loaded;
    const std::uint32_t root = ReadOnlyRoot(u"Spawn.kxScript", loaded);
    ASSERT_NE(root, 0u);
    auto* command = dynamic_cast<kxCreateCharacter*>(loaded.Find(root));
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->spawnData.name, u"Runn\u00E9r");
    EXPECT_EQ(command->spawnData.value1, 120.5f);
    EXPECT_EQ(command->spawnData.value2, -3.25f);
    EXPECT_EQ(command->spawnData.position.z, 3.0f);
    EXPECT_EQ(command->spawnData.rotation.y, half);
    // This value lies behind the record, so it comes out right only if the reader took exactly the
    // record's bytes.
    EXPECT_EQ(command->header.rect[3], 4);
    // The command answers with its factory's name, so what the game writes reads back.
    EXPECT_EQ(command->GetClassName(), u"kxCreateCharacter");
    EXPECT_EQ(command->GetClassID(), HashName("kxCreateCharacter"));
    EXPECT_TRUE(command->IsA(kxCreateEntityBaseName.id));
    EXPECT_TRUE(command->IsA(kxTriggerName.id));

    SerialWriter writer;
    writer.scene = &loaded;
    ASSERT_TRUE(writer.WriteOne(u"Again.kxScript", root));
    const std::string written = folder.Read("Again.kxScript");
    // Comparing whole files covers field order, widths, the name's encoding and the exact bits of
    // the floats.
    EXPECT_EQ(written, bytes.bytes);
    TestScene again;
    // Starts as true, so the check passes only if ReadDump clears it.
    bool failed = true;
    ReadDump(u"Again.kxScript", again, nullptr, &failed);
    EXPECT_FALSE(failed);
}

TEST_F(CreateCharacterTest, EachFiringSpawnsOneThePrunedListDropsTheDeadAndDestroyTakesTheRest) {
    kxCreateCharacter* command = AddCommand();
    command->spawnData.position = {5.0f, 0.0f, 7.0f};
    // The command is disabled before it fires, and both firings are still expected to spawn.
    command->Disable(nullptr);
    Fire(*command);
    Fire(*command);
    ASSERT_EQ(command->spawned.size(), 2u);
    auto* first = dynamic_cast<kxCharacterImpl*>(scene->Find(command->spawned[0]));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->position.z, 7.0f);
    EXPECT_EQ(Targets(*command), command->spawned);

    const std::uint32_t second = command->spawned[1];
    scene->DestroyById(command->spawned[0]);
    // The scene destroys the character without going through the command. The question is asked
    // before the stored list is compared, so a prune made while answering counts.
    EXPECT_EQ(Targets(*command), (std::vector<std::uint32_t>{second}));
    EXPECT_EQ(command->spawned, (std::vector<std::uint32_t>{second}));

    // The id is copied because the next message destroys the command, and its fields can't be read
    // afterwards.
    const std::uint32_t commandId = command->id;
    command->HandleMessage(kxTriggerDestroyName.id, nullptr, 0, 0);
    EXPECT_EQ(scene->Find(second), nullptr);
    EXPECT_EQ(scene->Find(commandId), nullptr);
}

TEST_F(CreateCharacterTest, OutsideAGameNothingIsSpawnedAndTheTargetsStillFire) {
    auto* command = new kxCreateCharacter();
    scene->Add(command);
    auto* next = new kxCreateCharacter();
    next->header.owner = game;
    next->spawnData.name = u"Runner";
    scene->Add(next);
    // The second command does have a game, so its one spawn shows that the first passed the
    // trigger on although it spawned nothing itself.
    command->targets = {next->id};
    Fire(*command);
    EXPECT_TRUE(command->spawned.empty());
    EXPECT_EQ(next->spawned.size(), 1u);
    // The record's own spawn only looks the kind up.
    next->SpawnRecord(0);
}

} // namespace
