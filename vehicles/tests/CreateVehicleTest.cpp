// The airplane and ship spawn commands: their record in a dump, the vehicles each firing makes, a
// missing type, and the preview that draws without making anything.

#include "core/objects/SerialWriter.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"
#include "core/tests/TestScene.h"
#include "render/Model.h"
#include "render/TriggerRender.h"
#include "triggers/tests/DumpBytes.h"
#include "vehicles/CreateAirplane.h"
#include "vehicles/CreateShip.h"
#include "vehicles/Ship.h"
#include "vehicles/VehiclesSubsystem.h"
#include "vehicles/definitions/VehicleDefinition.h"
#include "vehicles/tests/ChopperFixtures.h"
#include "vehicles/tests/VehicleTestGame.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Describes one kind of spawn command so that the same tests can run for airplanes and ships.
// Kinds lists both, and each test loops over them, making commands with make, looking at what they
// spawned with read and at the loaded types with definitions. The loop passes share the fixture's
// game and folder, so a test takes its counts anew for each kind and overwrites the files it
// reuses. Types come from model files under the kind's folder, which have to exist before a
// command is fired or previewed.
struct Kind {
    const char* command;
    const char16_t* folder;
    // Returns a new object that the caller has to place: AddCommand gives it to the scene, the
    // defaults check to a unique_ptr.
    std::function<kxCreateVehicle*()> make;
    std::function<const std::vector<std::unique_ptr<VehicleDefinition>>&()> definitions;
    // The made entity's position and HP, or false when it is not of the kind.
    std::function<bool(MessageHandler*, Vec3&, float&)> read;
};

// The order matters to WithoutAnyTypeNothingIsMade, which pairs its log lines with the kinds by
// position.
std::vector<Kind> Kinds() {
    return {
        {"kxCreateAirplane", u"Planes", [] { return new kxCreateAirplane(); }, AirplaneDefinitions,
         [](MessageHandler* object, Vec3& position, float& hp) {
             // Null for a missing object as well as for one of another class; position and hp are
             // then left as they were.
             auto* plane = dynamic_cast<kxAirplane*>(object);
             if (plane != nullptr) {
                 position = plane->Position();
                 hp = plane->hp;
             }
             return plane != nullptr;
         }},
        {"kxCreateShip", u"Ships", [] { return new kxCreateShip(); }, ShipDefinitions,
         [](MessageHandler* object, Vec3& position, float& hp) {
             auto* ship = dynamic_cast<kxShip*>(object);
             if (ship != nullptr) {
                 position = ship->Position();
                 hp = ship->hp;
             }
             return ship != nullptr;
         }},
    };
}

class CreateVehicleTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        RegisterVehiclesSubsystem();
        // Types are kept outside the game, so each test starts by dropping them and reads its own.
        ReleaseVehicleDefinitions();
        t = std::make_unique<VehicleTestGame>();
    }
    void TearDown() override {
        // The game goes first, so that its vehicles are gone when their types are released.
        t.reset();
        ReleaseVehicleDefinitions();
        FolderFixture::TearDown();
    }
    kxCreateVehicle* AddCommand(const Kind& kind, const WString& type) {
        kxCreateVehicle* command = kind.make();
        // The command reaches its game through the owner, which is therefore set before it enters
        // the scene.
        command->header.owner = t->game;
        command->spawnData.type = type;
        t->scene->Add(command);
        return command;
    }
    static void Fire(MessageHandler& command) {
        std::uint32_t sender = 0;
        command.HandleMessage(kxTriggerMessageName.id, &sender, sizeof sender, 0);
    }

    std::unique_ptr<VehicleTestGame> t;
};

TEST_F(CreateVehicleTest, TheRecordComesBeforeTheTriggerFields) {
    // With y and w at this value the rotation is a quarter turn about y, of length 0.5 + 0.5 = 1.
    const float half = std::sqrt(0.5f);
    for (const Kind& kind : Kinds()) {
        SCOPED_TRACE(kind.command);
        DumpBytes bytes;
        bytes.Header(SERIAL_DATA_REVISION, 1).Object(0, HashName(kind.command));
        // Type, HP, maximum HP, position. Unlike the chopper's record, no reserved word stands
        // between type and HP.
        bytes.Str("Demo").F32(100.0f).F32(120.0f).F32(1.0f).F32(2.0f).F32(3.0f);
        bytes.F32(0.0f).F32(half).F32(0.0f).F32(half).Base(0);
        folder.Write("Spawn.kxScript", bytes.bytes);

        TestScene loaded;
        const std::uint32_t root = ReadOnlyRoot(u"Spawn.kxScript", loaded);
        ASSERT_NE(root, 0u);
        // The cast to the shared base accepts both kinds; the class name checked below tells them
        // apart.
        auto* command = dynamic_cast<kxCreateVehicle*>(loaded.Find(root));
        ASSERT_NE(command, nullptr);
        EXPECT_EQ(command->spawnData.type, u"Demo");
        EXPECT_EQ(command->spawnData.hp, 100.0f);
        EXPECT_EQ(command->spawnData.maxHp, 120.0f);
        EXPECT_EQ(command->spawnData.position.z, 3.0f);
        EXPECT_EQ(command->spawnData.rotation.w, half);
        EXPECT_EQ(command->GetClassName(), WidenString(kind.command));
        EXPECT_TRUE(command->IsA(kxCreateEntityBaseName.id));

        SerialWriter writer;
        writer.scene = &loaded;
        ASSERT_TRUE(writer.WriteOne(u"Again.kxScript", root));
        // Byte for byte the same, which works because the dump was built in the current revision.
        EXPECT_EQ(folder.Read("Again.kxScript"), bytes.bytes);

        std::unique_ptr<kxCreateVehicle> fresh(kind.make());
        // Type and both HP values start empty or zero here, while a fresh chopper command has 100
        // for both.
        EXPECT_TRUE(fresh->spawnData.type.empty());
        EXPECT_EQ(fresh->spawnData.hp, 0.0f);
        EXPECT_EQ(fresh->spawnData.maxHp, 0.0f);
        EXPECT_EQ(fresh->spawnData.rotation.w, 1.0f);
    }
}

TEST_F(CreateVehicleTest, EachFiringMakesOneAtThePlacement) {
    for (const Kind& kind : Kinds()) {
        SCOPED_TRACE(kind.command);
        ASSERT_TRUE(
            BoxModel(FormatW(u"%s\\Demo\\Body.KXM", kind.folder), {{u"HULL", {}, {10.0f, 5.0f, 20.0f}}})
                .Save());
        kxCreateVehicle* command = AddCommand(kind, u"Demo");
        // The vehicle takes its HP from the command, where a chopper takes its type's. The maximum
        // is left at its default of 0 and must not lower the 100.
        command->spawnData.hp = 100.0f;
        command->spawnData.position = {1.0f, 70.0f, 3.0f};
        Fire(*command);
        Fire(*command);
        ASSERT_EQ(command->spawned.size(), 2u);
        for (std::uint32_t id : command->spawned) {
            Vec3 position;
            // Starts at 0, so the 100 below can only have come from the vehicle.
            float hp = 0.0f;
            ASSERT_TRUE(kind.read(t->scene->Find(id), position, hp));
            EXPECT_EQ(position.y, 70.0f);
            EXPECT_EQ(hp, 100.0f);
        }
        kxGetTriggerTarget ask;
        command->HandleMessage(kxGetTriggerTargetName.id, &ask, sizeof ask, 0);
        // The command answers with both vehicles in spawn order, which is how other commands find
        // them.
        EXPECT_EQ(ask.ids, command->spawned);
    }
}

TEST_F(CreateVehicleTest, WithoutAnyTypeNothingIsMade) {
    // In the order of Kinds(), as i moves on by one with each pass.
    const char* logged[] = {"kxCreateAirplane: Airplane ^1Nope^7 not found!",
                            "kxCreateShip: Ship ^1Nope^7 not found!"};
    int i = 0;
    for (const Kind& kind : Kinds()) {
        SCOPED_TRACE(kind.command);
        kxCreateVehicle* command = AddCommand(kind, u"Nope");
        // A new capture for each kind, made before the firing whose message it has to hold.
        LogCapture log;
        const std::size_t before = t->scene->idMap.size();
        Fire(*command);
        EXPECT_TRUE(command->spawned.empty());
        EXPECT_EQ(t->scene->idMap.size(), before);
        EXPECT_TRUE(log.Contains(logged[i++]));
    }
}

TEST_F(CreateVehicleTest, ThePreviewMakesNothing) {
    for (const Kind& kind : Kinds()) {
        SCOPED_TRACE(kind.command);
        ASSERT_TRUE(
            BoxModel(FormatW(u"%s\\Demo\\Body.KXM", kind.folder), {{u"HULL", {}, {10.0f, 5.0f, 20.0f}}})
                .Save());
        // Demo is the one type on disk, so this name matches none and the preview has to fall
        // back.
        kxCreateVehicle* command = AddCommand(kind, u"Other");
        const std::size_t before = t->scene->idMap.size();
        kxTriggerRender request;
        request.passIndex = 3;
        command->HandleMessage(kxTriggerRenderName.id, &request, sizeof request, 0);
        // A preview message without a request must be accepted too, and make nothing.
        command->HandleMessage(kxTriggerRenderName.id, nullptr, 0, 0);
        EXPECT_EQ(t->scene->idMap.size(), before);
        ASSERT_EQ(kind.definitions().size(), 1u) << "an unknown name draws the first";
        // Drawing binds the model to this game's variables, which shows that the fallback type was
        // really used.
        EXPECT_EQ(kind.definitions().front()->model->parent, t->game->RenderVariables());
    }
}

} // namespace
