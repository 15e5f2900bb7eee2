// The chopper spawn command: its record in a dump, the choppers it spawns (with their type's health),
// a type that does not exist, and the preview that draws without making anything.

#include "vehicles/CreateChopper.h"

#include "core/objects/SerialWriter.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"
#include "core/tests/TestScene.h"
#include "render/Model.h"
#include "render/TriggerRender.h"
#include "triggers/tests/DumpBytes.h"
#include "vehicles/VehiclesSubsystem.h"
#include "vehicles/definitions/ChopperDefinition.h"
#include "vehicles/tests/ChopperFixtures.h"
#include "vehicles/tests/VehicleTestGame.h"

#include <cmath>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Checks the chopper spawn command first as a record, read from hand-built bytes and written back,
// and then as a live command that is fired and previewed. The live tests share the game t:
// AddCommand gives it a command of a named type, Fire triggers it, and the command's spawned list
// and the size of the scene's id map tell what was made. Types are read from model files, so a
// test that needs one writes the model before the first firing or preview. SetUp and TearDown both
// release the types, since they outlive a game.
class CreateChopperTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        RegisterVehiclesSubsystem();
        ReleaseChopperDefinitions();
        t = std::make_unique<VehicleTestGame>();
    }
    void TearDown() override {
        // Choppers refer to their definition, so the game that holds them is destroyed before the
        // types are released.
        t.reset();
        ReleaseChopperDefinitions();
        FolderFixture::TearDown();
    }
    // The caller gets a plain pointer for its checks; nothing here deletes the command once it is
    // in the scene.
    kxCreateChopper* AddCommand(const WString& type) {
        auto* command = new kxCreateChopper();
        command->header.owner = t->game;
        command->spawnData.type = type;
        t->scene->Add(command);
        return command;
    }
    static void Fire(MessageHandler& command) {
        // Id 0 names no firer: the spawn command takes type and placement from its own spawnData.
        std::uint32_t sender = 0;
        command.HandleMessage(kxTriggerMessageName.id, &sender, sizeof sender, 0);
    }

    std::unique_ptr<VehicleTestGame> t;
};

TEST_F(CreateChopperTest, TheRecordWithItsReservedWordComesBeforeTheTriggerFields) {
    // The rotation (0, half, 0, half) is a quarter turn about y. Its length is 1, as 0.5 + 0.5 =
    // 1, and it differs from the default rotation, so a skipped field shows.
    const float half = std::sqrt(0.5f);
    DumpBytes bytes;
    // The current revision, because the bytes are compared below with what the writer produces.
    bytes.Header(SERIAL_DATA_REVISION, 1).Object(0, HashName("kxCreateChopper"));
    bytes.Str("Demo").U32(7).F32(5.0f).F32(120.0f).F32(1.0f).F32(2.0f).F32(3.0f);
    bytes.F32(0.0f).F32(half).F32(0.0f).F32(half).Base(0);
    folder.Write("Spawn.kxScript", bytes.bytes);

    TestScene loaded;
    const std::uint32_t root = ReadOnlyRoot(u"Spawn.kxScript", loaded);
    ASSERT_NE(root, 0u);
    auto* command = dynamic_cast<kxCreateChopper*>(loaded.Find(root));
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->spawnData.type, u"Demo");
    EXPECT_EQ(command->spawnData.reserved, 7u);
    EXPECT_EQ(command->spawnData.hp, 5.0f);
    EXPECT_EQ(command->spawnData.maxHp, 120.0f);
    EXPECT_EQ(command->spawnData.position.y, 2.0f);
    EXPECT_EQ(command->spawnData.rotation.w, half);
    EXPECT_EQ(command->header.rect[3], 4);
    EXPECT_EQ(command->GetClassName(), u"kxCreateChopper");
    EXPECT_TRUE(command->IsA(kxCreateEntityBaseName.id));

    SerialWriter writer;
    writer.scene = &loaded;
    ASSERT_TRUE(writer.WriteOne(u"Again.kxScript", root));
    // The whole record must match, so the reserved word 7 has to be kept through reading and
    // writing even if nothing else uses it.
    EXPECT_EQ(folder.Read("Again.kxScript"), bytes.bytes);

    // Defaults of a command that was never read or placed in a scene; w = 1 belongs to the
    // rotation that turns nothing.
    const kxCreateChopper fresh;
    EXPECT_TRUE(fresh.spawnData.type.empty());
    EXPECT_EQ(fresh.spawnData.reserved, 0u);
    EXPECT_EQ(fresh.spawnData.hp, 100.0f);
    EXPECT_EQ(fresh.spawnData.maxHp, 100.0f);
    EXPECT_EQ(fresh.spawnData.rotation.w, 1.0f);
}

TEST_F(CreateChopperTest, EachFiringSpawnsAChopperWithItsTypesHealth) {
    ASSERT_TRUE(WriteChopperModel(u"Demo", {{u"CHOPPER", {}, {10.0f, 5.0f, 20.0f}}}));
    kxCreateChopper* command = AddCommand(u"Demo");
    // Must have no effect: the choppers below are expected to have 250, the health of their type,
    // and not this 5.
    command->spawnData.hp = 5.0f;
    command->spawnData.position = {1.0f, 70.0f, 3.0f};
    // Disabled on purpose: a trigger message sent straight to the command must still spawn.
    command->Disable(nullptr);
    Fire(*command);
    Fire(*command);
    ASSERT_EQ(command->spawned.size(), 2u);
    for (std::uint32_t id : command->spawned) {
        auto* chopper = dynamic_cast<kxChopper*>(t->scene->Find(id));
        ASSERT_NE(chopper, nullptr);
        EXPECT_EQ(chopper->health, 250.0f);
        EXPECT_EQ(chopper->position.y, 70.0f);
        EXPECT_EQ(chopper->definition->name, u"Demo");
    }
    kxGetTriggerTarget ask;
    command->HandleMessage(kxGetTriggerTargetName.id, &ask, sizeof ask, 0);
    // Both ids in spawn order. This is the answer from which an AI command picks its last vehicle.
    EXPECT_EQ(ask.ids, command->spawned);
}

TEST_F(CreateChopperTest, WithoutAnyTypeNothingIsMadeAndTheTargetsStillFire) {
    // No model was written, so there is no type at all, not even a first one to fall back on.
    kxCreateChopper* command = AddCommand(u"Nope");
    kxCreateChopper* next = AddCommand(u"Nope");
    command->targets = {next->id};
    LogCapture log;
    // Counted after both commands were added, so a chopper made and left in the scene would change
    // the number.
    const std::size_t before = t->scene->idMap.size();
    Fire(*command);
    EXPECT_TRUE(command->spawned.empty());
    EXPECT_TRUE(next->spawned.empty());
    EXPECT_EQ(t->scene->idMap.size(), before);
    EXPECT_TRUE(log.Contains("kxCreateChopper: Chopper ^1Nope^7 not found!"));
}

TEST_F(CreateChopperTest, ThePreviewMakesNothing) {
    ASSERT_TRUE(WriteChopperModel(u"Demo", {{u"CHOPPER", {}, {10.0f, 5.0f, 20.0f}}}));
    // A name that matches no type, while Demo exists: the preview has to fall back instead of
    // drawing nothing.
    kxCreateChopper* command = AddCommand(u"Other");
    const std::size_t before = t->scene->idMap.size();
    kxTriggerRender request;
    request.passIndex = 3;
    command->HandleMessage(kxTriggerRenderName.id, &request, sizeof request, 0);
    // The same message without a request must pass without making anything either.
    command->HandleMessage(kxTriggerRenderName.id, nullptr, 0, 0);
    EXPECT_EQ(t->scene->idMap.size(), before);
    EXPECT_TRUE(command->spawned.empty());
    // An assertion that stops the test, because front() on an empty list is undefined.
    ASSERT_EQ(ChopperDefinitions().size(), 1u)
        << "the preview read the types; an unknown name draws the first";
    EXPECT_EQ(ChopperDefinitions().front()->model->parent, t->game->RenderVariables())
        << "bound to this game's variables for the draw";
}

} // namespace
