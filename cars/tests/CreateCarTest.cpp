// The car spawn command: spawning on a local game (disabled, fired twice, the start velocity turned once,
// the driver figure hook and model, release through the owner, no definition at all), the host and the
// client's copy over the loopback transport, the dumps of each content version, and a saved dump read back.

#include "cars/commands/CreateCar.h"

#include "cars/CarHooks.h"
#include "cars/CarsSubsystem.h"
#include "cars/tests/CarFileFixtures.h"
#include "cars/tests/CarSceneFixture.h"
#include "cars/tests/DrivingCarFixture.h"
#include "core/files/ReadStream.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"
#include "core/tests/TestScene.h"
#include "game/drivers/Driver.h"
#include "game/drivers/Player.h"
#include "game/tests/LoopbackNet.h"
#include "lighting/effects/CarShadow.h"
#include "render/tests/DeviceTestSupport.h"
#include "triggers/TriggerHooks.h"
#include "triggers/tests/DumpBytes.h"
#include "world/physics/PhysicsBody.h"

#include <bit>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits>
#include <memory>

namespace {

// Serves as a template argument of the class below, so it has to be an object with static storage
// and not a local.
inline const RegistryName triggerCounterName("kxTestTriggerCounter");

// Counts the firings it receives.
class TriggerCounter : public EngineObject<TriggerCounter, MessageHandler, triggerCounterName> {
public:
    // The handler table belongs to the class and not to the object. FillOnce lets the first
    // counter fill it, so later counters do not register the handler again.
    TriggerCounter() {
        HandlerTable<TriggerCounter>::Get().FillOnce([](HandlerTable<TriggerCounter>& table) {
            table.Add(kxTriggerMessageName.id,
                      [](TriggerCounter& self, void*, std::uint32_t, std::uint32_t) { ++self.fired; });
        });
    }
    int fired = 0;
};

// The definitions of the test: a small car of each name, hit points scaled by 1.5.
void InstallDefinitions(std::initializer_list<const char16_t*> names) {
    // The list is global and holds raw pointers that stay alive until ReleaseCarDefinitions. Its
    // order follows the names, which matters where a car is picked by index.
    DynArray<CarDefinition*>& list = CarDefinitions();
    list.SetCount(static_cast<std::uint32_t>(names.size()));
    std::uint32_t i = 0;
    for (const char16_t* name : names) {
        auto* def = new CarDefinition(MakeDrivingDefinition());
        def->Name = name;
        // Name and Id are set together so that both stand for the same car; the copied definition
        // would otherwise keep the Id it came with.
        def->Id = CarNameId(name);
        // A command's 200 hit points become 300 on the car, so a test can tell a scaled value from
        // a raw one, and from one scaled twice (450).
        def->HitpointScale = 1.5f;
        def->Skins.emplace_back();
        list.data[i++] = def;
    }
}

// A game of its own context; the commands live in its scene with the game as their owner.
struct TestGame {
    // Without links this is a local game with a plain scene. With a server link, a client link or
    // both, Connect sets the context up instead. Either way the scene has to exist before the game
    // is built on the context.
    explicit TestGame(std::unique_ptr<NetServerLink> server = nullptr,
                      std::unique_ptr<NetClientLink> client = nullptr) {
        context.server = std::move(server);
        context.client = std::move(client);
        if (context.server == nullptr && context.client == nullptr) {
            context.scene = new PlainHostSpace();
        } else {
            context.Connect();
        }
        context.game = std::make_unique<GameMLP>(context, u"Maps\\None.KXW", u"Scripts\\Test.kxScript");
    }
    // The scene takes the command over, so the returned reference is good until the command is
    // destroyed or the game goes. The owner is set before the command enters the scene.
    kxCreateCar& Command(std::uint32_t commandId) {
        auto* command = new kxCreateCar();
        command->header.owner = context.game.get();
        context.scene->AddWithId(command, commandId);
        return *command;
    }
    // Gives null both for an id that is not in the scene and for an object that is no car.
    kxCar* Car(std::uint32_t carId) { return dynamic_cast<kxCar*>(context.scene->Find(carId)); }
    ::Scene& Objects() { return *context.scene; }

    kxGameContext context;
};

// The value is the trigger message's single payload word. A host passes it on to its clients, so a
// test that looks at the network picks its own.
void Fire(MessageHandler& command, std::uint32_t value = 77) {
    command.HandleMessage(kxTriggerMessageName.id, &value, sizeof value, 0);
}

// Asks by message, as another object would. After the call the command's SpawnedCars no longer
// lists cars that have left the scene.
std::vector<std::uint32_t> Targets(MessageHandler& command) {
    kxGetTriggerTarget asked;
    command.HandleMessage(kxGetTriggerTargetName.id, &asked, sizeof asked, 0);
    return asked.ids;
}

// Three definitions are installed for every test, so a pick by id uses id modulo 3. The games are
// locals of the test bodies and are gone before TearDown releases the definitions their cars point
// to.
class CreateCarTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterCarsSubsystem();
        InstallDefinitions({u"Coupe", u"Van", u"Truck"});
    }
    void TearDown() override {
        // The hook is global and the tests set lambdas that capture their locals by reference.
        // Left in place, it would reach into a finished test.
        CarCreationHooks().CreateDriverFigure = nullptr;
        ReleaseCarDefinitions();
    }
};

TEST_F(CreateCarTest, ADisabledCommandBuildsAndFiresNothing) {
    TestGame game;
    kxCreateCar& command = game.Command(500);
    auto* counter = new TriggerCounter();
    game.Objects().AddWithId(counter, 600);
    // The counter is a real target of the command, so a count of 0 means that the disabled command
    // held back, not that nobody was listening.
    command.targets = {600};
    command.enabled = 0;
    Fire(command);
    EXPECT_TRUE(command.SpawnedCars.empty());
    // Searches the scene by class too, so a car that was built but not listed in SpawnedCars would
    // also be found.
    EXPECT_EQ(game.Objects().FindByClass(kxCarName.id), nullptr);
    EXPECT_EQ(counter->fired, 0);
}

TEST_F(CreateCarTest, EachFiringBuildsACarAndTheTargetsListOnlyTheCarsThatLive) {
    TestGame game;
    kxCreateCar& command = game.Command(500);
    auto* counter = new TriggerCounter();
    game.Objects().AddWithId(counter, 600);
    command.targets = {600};
    command.CarType = u"Van";
    // With the definition's scale of 1.5 the car gets 200 * 1.5 = 300 hit points out of 400 * 1.5
    // = 600.
    command.HitPoints = 200.0f;
    command.MaxHitPoints = 400.0f;
    command.Priority = 0.75f;
    command.LightsOn = 1;
    command.Boost = 0.3f;
    Fire(command);
    Fire(command);
    ASSERT_EQ(command.SpawnedCars.size(), 2u);
    // Cars are listed in the order they were fired, with rising ids; the first car stays alive
    // when the second is built.
    EXPECT_LT(command.SpawnedCars[0], command.SpawnedCars[1]);
    EXPECT_EQ(counter->fired, 2);
    // The trigger target query returns the spawned cars. The command's own targets field is
    // something else: the objects that get fired when a car is built.
    EXPECT_EQ(Targets(command), command.SpawnedCars);
    kxCar* car = game.Car(command.SpawnedCars[0]);
    ASSERT_NE(car, nullptr);
    EXPECT_EQ(car->definition->Name, u"Van");
    EXPECT_EQ(car->definitionName, u"Van");
    EXPECT_FLOAT_EQ(car->hitpoints, 300.0f);
    EXPECT_FLOAT_EQ(car->maxHitpoints, 600.0f);
    EXPECT_FLOAT_EQ(car->priority, 0.75f);
    EXPECT_EQ(car->lightsOn, 1);
    EXPECT_EQ(car->computerDriven, 1);
    EXPECT_FLOAT_EQ(car->GetBoostLevel(), 0.3f);
    EXPECT_EQ(car->driverModel, nullptr);

    const std::uint32_t survivor = command.SpawnedCars[1];
    game.Objects().Destroy(car);
    // Destroy only marks the car; it leaves the scene with this flush, and the car pointer dangles
    // from here on.
    game.Objects().FlushDestroyed();
    EXPECT_EQ(Targets(command), (std::vector<std::uint32_t>{survivor}));
    EXPECT_EQ(command.SpawnedCars, (std::vector<std::uint32_t>{survivor}));
}

// A start velocity of 100 along z becomes -36 along z on the body, a factor of -0.36. With the
// quarter turn about y the result must lie along row 2 of the rotation. Turning twice would make a
// half turn and give +36 along z, which the check would catch.
TEST_F(CreateCarTest, TheStartVelocityIsTurnedByTheRotationOnce) {
    TestGame game;
    kxCreateCar& command = game.Command(500);
    command.CarType = u"Coupe";
    command.Velocity = {0.0f, 0.0f, 100.0f};
    command.Position = {10.0f, 0.0f, 20.0f};
    const Quat turned = Quat::FromAxisAngle({0.0f, 1.0f, 0.0f}, 1.5707964f);
    const struct {
        Quat rotation;
        Vec3 velocity;
    } cases[] = {{{0.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, -36.0f}},
                 {turned, Vec3Scale(RowOf(turned, 2), -36.0f)}};
    for (const auto& c : cases) {
        command.Rotation = c.rotation;
        Fire(command);
        // Each pass adds another car to the same command, so the newest is at the back of the
        // list.
        kxCar* car = game.Car(command.SpawnedCars.back());
        ASSERT_NE(car, nullptr);
        const float* v = car->body->GetLinearVelocity();
        ExpectVecNear({v[0], v[1], v[2]}, c.velocity);
        // This query reports the command's own position and rotation, not those of the car it
        // built.
        kxTriggerOrientation where;
        command.HandleMessage(kxTriggerOrientationName.id, &where, sizeof where, 0);
        ExpectVecNear(where.position, command.Position);
        EXPECT_FLOAT_EQ(where.rotation.y, c.rotation.y);
    }
}

TEST_F(CreateCarTest, ANamedDriverGetsItsFigureAndOnlyAModelFileAModel) {
    auto video = MakeNullDevice(nullptr);
    EngineVideoScope scope(video.get());
    std::vector<WString> asked;
    // Stands in for the code that makes driver figures: it notes the name and returns an id that
    // belongs to no object, which the car should simply store.
    CarCreationHooks().CreateDriverFigure = [&asked](const WString& name, kxCar&) {
        asked.push_back(name);
        return 4242u;
    };
    // The cars go before the device's pools, which hold their plates.
    {
        TestGame game;
        kxCreateCar& command = game.Command(500);
        Fire(command);
        // No driver name is set yet, so the hook is not called: the list checked at the end holds
        // just the two later names.
        EXPECT_EQ(game.Car(command.SpawnedCars.back())->driverFigureId, 0u);
        // A character's name makes the figure and no model, which no file of that name would give.
        LogCapture log;
        command.DriverName = u"Rider";
        Fire(command);
        kxCar* car = game.Car(command.SpawnedCars.back());
        EXPECT_EQ(car->driverFigureId, 4242u);
        EXPECT_EQ(car->driverModel, nullptr);
        EXPECT_FALSE(log.Contains("Rider^7 not found"));
        // A model file's name also loads the driver model (missing here, and said so).
        command.DriverName = u"Models\\Driver.KXM";
        Fire(command);
        // The model object exists even though its file does not; the failed load shows in the log
        // and not as a null pointer.
        EXPECT_NE(game.Car(command.SpawnedCars.back())->driverModel, nullptr);
        EXPECT_TRUE(log.Contains("Driver.KXM^7 not found"));
        EXPECT_EQ(asked, (std::vector<WString>{u"Rider", u"Models\\Driver.KXM"}));
    }
    // The game has been destroyed with its block by now, so no car still holds buffers from these
    // pools.
    video->ReleaseBufferPools(true);
}

// Two cars are released in different ways: one belongs to a player with a driver in the scene, the
// other to nobody.
TEST_F(CreateCarTest, DestroyingTheCommandReleasesEachCarAndItsDriver) {
    TestGame game;
    kxCreateCar& command = game.Command(500);
    Fire(command);
    Fire(command);
    const std::uint32_t driven = command.SpawnedCars[0];
    const std::uint32_t alone = command.SpawnedCars[1];
    auto* driver = new kxDriver();
    game.Objects().Add(driver);
    const std::uint32_t driverId = driver->id;
    // The player is a local and the car keeps a plain pointer to it. That works because the car is
    // gone after the flush below, before the player leaves scope.
    kxPlayer player(game.context.game.get());
    player.driver = driverId;
    game.Car(driven)->owningPlayer = &player;

    // The destroy message carries no payload. The command takes itself out as well (id 500 below),
    // so its reference is dead after the flush.
    command.HandleMessage(kxTriggerDestroyName.id, nullptr, 0, 0);
    game.Objects().FlushDestroyed();
    // The driven car goes with its driver: it would outlive the player otherwise.
    for (std::uint32_t id : {driverId, driven, alone, 500u}) {
        EXPECT_EQ(game.Objects().Find(id), nullptr) << id;
    }
}

TEST_F(CreateCarTest, WithoutAnyDefinitionNothingIsBuiltAndItIsLogged) {
    // Drops the three definitions from SetUp, so the list is empty when the command looks for a
    // car.
    ReleaseCarDefinitions();
    TestGame game;
    kxCreateCar& command = game.Command(500);
    auto* counter = new TriggerCounter();
    game.Objects().AddWithId(counter, 600);
    command.targets = {600};
    LogCapture log;
    Fire(command);
    EXPECT_TRUE(command.SpawnedCars.empty());
    // The targets are fired for a car that was built, not for the attempt.
    EXPECT_EQ(counter->fired, 0);
    EXPECT_TRUE(log.Contains("no car definitions"));
}

// The host has a server link and its own client link, the other machine just a client link. Both
// games run in one process and share the global definition list and hooks.
TEST_F(CreateCarTest, TheHostsClientsBuildTheSameCarUnderTheSameIdWithScaledHitPoints) {
    LoopbackNet net;
    TestGame host(net.MakeServer(), net.MakeClient(1));
    TestGame client(nullptr, net.MakeClient(2));
    // An unknown car type: every machine takes the definition at the id modulo the count.
    for (const char16_t* type : {u"Truck", u"NoSuchCar"}) {
        SCOPED_TRACE(ToNarrow(type));
        // Both commands have the same id, since the host's message is addressed to the object id
        // and has to find its counterpart on the client.
        kxCreateCar& onHost = host.Command(500);
        kxCreateCar& onClient = client.Command(500);
        auto* counter = new TriggerCounter();
        client.Objects().AddWithId(counter, 600);
        onClient.targets = {600};
        // The message carries no car settings, so the client builds from its own command. Both
        // must hold the same fields for the cars to match.
        for (kxCreateCar* command : {&onHost, &onClient}) {
            command->CarType = type;
            command->HitPoints = 200.0f;
            command->DriverName = u"Rider";
        }
        int figures = 0;
        // Both games call this one hook, so a total of 1 shows that the host made the figure and
        // the client did not.
        CarCreationHooks().CreateDriverFigure = [&figures](const WString&, kxCar&) {
            ++figures;
            return 0u;
        };
        Fire(onHost, 31);
        // The second pass may still find the first pass's message in the record, so the last one
        // is taken.
        const auto messages = net.SentWith(kxCreateCarMessageName.id);
        ASSERT_FALSE(messages.empty());
        const LoopbackNet::Message& sent = messages.back();
        ASSERT_EQ(sent.payload.size(), 8u);
        EXPECT_EQ(sent.target, 500u);
        ASSERT_EQ(onHost.SpawnedCars.size(), 1u);
        const std::uint32_t carId = onHost.SpawnedCars[0];
        // The payload is two 32-bit words: the trigger value and the id of the car the host has
        // just built. The client needs that id to give its copy the same one.
        const std::uint32_t words[2] = {31u, carId};
        EXPECT_EQ(std::memcmp(sent.payload.data(), words, 8), 0);
        // The host's car exists before this call; the client's copy is built when the message
        // arrives.
        net.Deliver();

        kxCar* hostCar = host.Car(carId);
        kxCar* clientCar = client.Car(carId);
        ASSERT_NE(hostCar, nullptr);
        ASSERT_NE(clientCar, nullptr);
        EXPECT_EQ(clientCar->definition, hostCar->definition);
        if (WString(type) == u"NoSuchCar") {
            // Both machines know the same car id and have the same number of definitions, so id
            // modulo 3 gives them the same car without sending the choice.
            EXPECT_EQ(hostCar->definition, CarDefinitions().data[carId % 3]);
        }
        EXPECT_FLOAT_EQ(hostCar->hitpoints, 300.0f);
        // 200 * 1.5 = 300 on the client too: it scales its own command's value once. Scaling a
        // value the host had already scaled would give 450.
        EXPECT_FLOAT_EQ(clientCar->hitpoints, 300.0f);
        EXPECT_EQ(onClient.SpawnedCars, (std::vector<std::uint32_t>{carId}));
        // The copy fires nothing and makes no figure.
        EXPECT_EQ(counter->fired, 0);
        EXPECT_EQ(figures, 1);

        // A repeated or empty id builds nothing more.
        LogCapture log;
        // The repeated id belongs to a car in the client's scene, so it is refused with a log
        // line. Id 0 means the host built no car.
        kxCreateCarMessage again;
        again.carId = carId;
        onClient.HandleMessage(kxCreateCarMessageName.id, &again, sizeof again, 0);
        again.carId = 0;
        onClient.HandleMessage(kxCreateCarMessageName.id, &again, sizeof again, 0);
        EXPECT_EQ(onClient.SpawnedCars.size(), 1u);
        EXPECT_TRUE(log.Contains("is not free"));
        // The second pass uses ids 500 and 600 again, so both scenes must be rid of these objects,
        // and flushed, before it starts.
        for (TestGame* game : {&host, &client}) {
            game->Objects().Destroy(game->Car(carId));
            game->Objects().Destroy(game->Objects().Find(500));
        }
        client.Objects().Destroy(counter);
        host.Objects().FlushDestroyed();
        client.Objects().FlushDestroyed();
    }
}

// The record of a command in a dump of that content version: every field the version holds, the
// control words as w + 1, then the trigger's record.
std::string CommandRecord(std::uint32_t version) {
    // The order of these writes is the order in which the command reads its fields; a field moved
    // here would shift everything after it.
    DumpBytes dump;
    dump.Str("Van").F32(1.0f).F32(2.0f).F32(3.0f);
    dump.F32(0.0f).F32(0.6f).F32(0.0f).F32(0.8f);
    dump.F32(0.0f).F32(0.0f).F32(50.0f);
    if (version >= 3) {
        dump.F32(200.0f).F32(400.0f).U8(1).U8(1);
    }
    if (version >= 8) {
        dump.Str("Rider");
    }
    if (version >= 11) {
        dump.F32(0.25f);
    }
    // Writes the words from first up to but not including end. Word w holds w + 1, so word 0 holds
    // 1 and word 78 holds 79, and a word read into the wrong slot shows up.
    auto words = [&dump](int first, int end) {
        for (int w = first; w < end; ++w) {
            dump.F32(static_cast<float>(w + 1));
        }
    };
    // The newest layout has to be tested first, since version 61 also passes the later >= 26 test.
    // Version 60 skips words 38 to 45 and holds 38 + 33 = 71 of the 79; versions 26 to 58 hold
    // word 0 alone.
    if (version >= 61) {
        words(0, 79);
    } else if (version == 60) {
        words(0, 38);
        words(46, 79);
    } else if (version == 59) {
        words(0, 38);
    } else if (version >= 26) {
        words(0, 1);
    }
    if (version >= 28) {
        dump.U8(1);
    }
    if (version >= 30) {
        dump.F32(0.4f);
    }
    dump.Base(0);
    return dump.bytes;
}

TEST_F(CreateCarTest, ADumpHoldsTheFieldsOfItsContentVersion) {
    // The versions at which the record changes, plus version 2, which comes before the first
    // change.
    for (std::uint32_t version : {2u, 3u, 8u, 11u, 26u, 28u, 30u, 59u, 60u, 61u}) {
        SCOPED_TRACE(version);
        const std::string bytes = CommandRecord(version);
        MemoryReadStream stream(u"Cars.kxScript", bytes.data(), static_cast<std::int32_t>(bytes.size()));
        SerialReader reader;
        reader.stream = &stream;
        reader.dataRevision = version;
        kxCreateCar command;
        // An untouched command supplies the expected defaults for fields that a version does not
        // hold.
        const kxCreateCar fresh;
        command.Load(reader);
        reader.stream = nullptr;
        ASSERT_FALSE(reader.Failed());
        // Ending exactly at the last byte shows that no field was left unread and none was read
        // that this version does not have.
        EXPECT_EQ(stream.position, static_cast<std::int32_t>(bytes.size()));
        EXPECT_EQ(command.header.rect[3], 4);

        EXPECT_EQ(command.CarType, u"Van");
        ExpectVecNear(command.Position, {1.0f, 2.0f, 3.0f});
        EXPECT_FLOAT_EQ(command.Rotation.y, 0.6f);
        EXPECT_FLOAT_EQ(command.Velocity.z, 50.0f);
        EXPECT_FLOAT_EQ(command.HitPoints, version >= 3 ? 200.0f : fresh.HitPoints);
        EXPECT_FLOAT_EQ(command.MaxHitPoints, version >= 3 ? 400.0f : fresh.MaxHitPoints);
        EXPECT_EQ(command.HornOn, version >= 3 ? 1 : 0);
        EXPECT_EQ(command.LightsOn, version >= 3 ? 1 : 0);
        EXPECT_EQ(command.DriverName, version >= 8 ? u"Rider" : u"");
        EXPECT_FLOAT_EQ(command.Priority, version >= 11 ? 0.25f : 0.5f);
        EXPECT_EQ(command.AllowSpot, version >= 28 ? 1 : 0);
        // A loaded command keeps the boost it was saved with.
        EXPECT_FLOAT_EQ(command.Boost, version >= 30 ? 0.4f : 1.0f);
        for (int w = 0; w < 79; ++w) {
            // Repeats the layout of CommandRecord as a rule for one word. For version 60, word 37
            // is held, word 38 keeps its default and word 46 is held again.
            const bool held = version >= 61 || (version >= 59 && w < 38) || (version == 60 && w >= 46) ||
                              (version >= 26 && w == 0);
            EXPECT_EQ(command.Controls.parameters[w],
                      held ? static_cast<float>(w + 1) : fresh.Controls.parameters[w])
                << w;
        }
    }
}

// Car files no car can be built from, each beside a good one: the load logs it, a spawn of it by name
// builds nothing and says so, a pick of a name no car has lands on the good one only, and a car built
// from it regardless meets no abort of the physics library.
class UnusableCarFileTest : public FolderFixture {
protected:
    // Unlike CreateCarTest this installs no definitions: the test fills the list itself from files
    // in its folder.
    void SetUp() override {
        FolderFixture::SetUp();
        RegisterCarsSubsystem();
    }
    void TearDown() override {
        ReleaseCarDefinitions();
        FolderFixture::TearDown();
    }
};

// Each case pairs one good file with one bad one and tries every way to a car: by name, through
// the trigger hook, by a pick for an unknown name, and by building it directly.
TEST_F(UnusableCarFileTest, EachIsRefusedWithALogLineAndNoCarIsMadeFromIt) {
    using carfile::CarFileBytes;
    using carfile::CarFileValues;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Takes a complete version 13 file and changes one value, so a refusal can be put down to that
    // value alone.
    const auto with = [](auto change) {
        CarFileValues values;
        change(values);
        return CarFileBytes(13, values);
    };
    const std::string full = CarFileBytes(13);
    struct Case {
        const char* what;
        std::string bytes; // empty: no file
        bool usable;       // a NaN wheel radius is refused as it is read: the wheel keeps radius 0
    };
    const Case cases[] = {
        {"missing", "", false},
        {"cut inside the box", full.substr(0, 210), false},
        {"untagged", "KX3" + full.substr(3), false},
        {"version 7", CarFileBytes(7), false},
        {"NaN box", with([&](CarFileValues& v) { v.boxHalfSize.y = nan; }), false},
        {"negative box", with([](CarFileValues& v) { v.boxHalfSize.x = -9.0f; }), false},
        {"zero box", with([](CarFileValues& v) {
             v.boxHalfSize = {0.0f, 0.0f, 0.0f};
         }),
         false},
        {"negative wheel radius", with([](CarFileValues& v) { v.wheelRadii[2] = -3.0f; }), false},
        {"NaN wheel radius", with([&](CarFileValues& v) { v.wheelRadii[1] = nan; }), true},
        {"zero mass", with([](CarFileValues& v) { v.mass = 0.0f; }), false},
        {"negative mass", with([](CarFileValues& v) { v.mass = -1300.0f; }), false},
        {"NaN mass", with([&](CarFileValues& v) { v.mass = nan; }), false},
    };
    folder.Write("Vehicles/Good.KXC", full);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The previous case's game ended with its loop pass, so no car points to these definitions
        // any more.
        ReleaseCarDefinitions();
        // Clears the file of the previous case, so that a case without bytes really has no file.
        // Removing a file that is not there is no error.
        std::filesystem::remove(std::filesystem::path(folder.path) / "Vehicles/Bad.KXC");
        if (!c.bytes.empty()) {
            folder.Write("Vehicles/Bad.KXC", c.bytes);
        }
        DynArray<CarDefinition*>& list = CarDefinitions();
        list.SetCount(2);
        list.data[0] = new CarDefinition();
        list.data[1] = new CarDefinition();
        LogCapture log;
        LoadCarFile(*list.data[0], u"Good.KXC");
        // The definition can be found by its name even when the file is absent or unreadable.
        // Otherwise the spawn by name below would count as an unknown type and build the good car.
        LoadCarFile(*list.data[1], u"Bad.KXC");
        CarDefinition& bad = *list.data[1];
        EXPECT_TRUE(IsUsableCarDefinition(*list.data[0]));
        EXPECT_EQ(IsUsableCarDefinition(bad), c.usable);
        EXPECT_EQ(log.Contains("Vehicles\\Bad.KXC gives no usable box"), !c.usable);

        TestGame game;
        kxCreateCar& named = game.Command(500);
        named.CarType = u"Bad";
        Fire(named);
        EXPECT_EQ(named.SpawnedCars.size(), c.usable ? 1u : 0u);
        EXPECT_EQ(log.Contains("kxCreateCar: car Bad has no usable box"), !c.usable);
        // The trigger hook is a second way to build a car by name and must refuse the same files,
        // with a null result.
        MessageHandler* hooked = TriggerCreationHooks().CreateCar(*game.context.game, u"Bad", VEC3_ZERO,
                                                                  {0.0f, 0.0f, 0.0f, 1.0f}, VEC3_ZERO, 0);
        EXPECT_EQ(hooked != nullptr, c.usable);
        kxCreateCar& picked = game.Command(501);
        picked.CarType = u"NoSuchCar";
        // One pick proves little, as it depends on the car's id. Twelve firings give twelve ids,
        // so a pick that did not pass over the unusable entry would be likely to land on it.
        for (int i = 0; i < 12; ++i) {
            Fire(picked);
        }
        for (std::uint32_t id : picked.SpawnedCars) {
            kxCar* car = game.Car(id);
            ASSERT_NE(car, nullptr);
            if (!c.usable) {
                EXPECT_EQ(car->definition->Name, u"Good");
            }
        }
        // An unusable entry must not cost a car: each firing falls back to the good definition
        // instead of building nothing.
        EXPECT_EQ(picked.SpawnedCars.size(), 12u);

        // Built from it all the same, the car has no library geometry the library would abort on.
        ControlBlock controls;
        controls.Reset();
        // Built directly, past the checks of the command and the hook, to see what the car itself
        // makes of such a definition.
        auto* car = new kxCar(game.context.game.get(), &bad, &controls);
        car->SpawnAt({0.0f, 50.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}, VEC3_ZERO, 900);
        for (int frame = 0; frame < 3; ++frame) {
            // Three updates of 0.05 s, so the physics really steps with the car and bad geometry
            // would have its chance to abort.
            game.context.game->Update(0.05f);
        }
        // If the car went into a scene, that scene deletes it; deleting it here as well would free
        // it twice.
        if (car->owner == nullptr) {
            delete car;
        }
    }
}

// The folder takes the saved dump. No definitions are needed, since the command is saved and read
// but not fired.
class CreateCarDumpTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        RegisterCarsSubsystem();
    }
};

TEST_F(CreateCarDumpTest, ASavedCommandReadsBackWithEveryField) {
    TestScene scene;
    auto* command = new kxCreateCar();
    command->CarType = u"Coupe";
    command->Position = {1.0f, -2.0f, 3.5f};
    command->Rotation = {0.0f, 0.6f, 0.0f, 0.8f};
    command->Velocity = {0.0f, 0.0f, 80.0f};
    command->HitPoints = 250.0f;
    command->MaxHitPoints = 500.0f;
    command->HornOn = 1;
    command->DriverName = u"Rider";
    command->Priority = 0.1f;
    // The bits of the integer 2 seen as a float are a tiny number close to 0. A comparison with a
    // tolerance would take it for 0, so the words are compared byte by byte below.
    command->Controls.parameters[0] = std::bit_cast<float>(2u);
    // Word 40 lies in the range 38 to 45 that version 60 leaves out, so it comes back only if the
    // writer uses the full layout of 79 words.
    command->Controls.parameters[40] = 9.0f;
    command->AllowSpot = 1;
    command->Boost = 0.6f;
    command->header.rect[2] = 7;
    scene.AddWithId(command, 50);
    SerialWriter writer;
    writer.scene = &scene;
    ASSERT_TRUE(writer.WriteOne(u"Cars.kxScript", 50));

    TestScene read;
    // Starts as true, so the check below passes only if the read reports success itself.
    bool failed = true;
    const auto roots = ReadDump(u"Cars.kxScript", read, nullptr, &failed);
    ASSERT_FALSE(failed);
    // Looks the command up by the root id that the read returned instead of assuming that it kept
    // id 50.
    auto* loaded = dynamic_cast<kxCreateCar*>(read.Find(roots.at(0)));
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(loaded->IsA(kxTriggerName.id));
    EXPECT_EQ(loaded->CarType, u"Coupe");
    ExpectVecNear(loaded->Position, command->Position);
    EXPECT_FLOAT_EQ(loaded->Rotation.w, 0.8f);
    EXPECT_FLOAT_EQ(loaded->Velocity.z, 80.0f);
    EXPECT_FLOAT_EQ(loaded->HitPoints, 250.0f);
    EXPECT_FLOAT_EQ(loaded->MaxHitPoints, 500.0f);
    EXPECT_EQ(loaded->HornOn, 1);
    // Left unset beside HornOn = 1, so two flags swapped between writing and reading would be
    // noticed.
    EXPECT_EQ(loaded->LightsOn, 0);
    EXPECT_EQ(loaded->DriverName, u"Rider");
    EXPECT_FLOAT_EQ(loaded->Priority, 0.1f);
    // 79 words of 4 bytes each make 316 bytes.
    EXPECT_EQ(std::memcmp(loaded->Controls.parameters, command->Controls.parameters, 316), 0);
    EXPECT_EQ(loaded->AllowSpot, 1);
    EXPECT_FLOAT_EQ(loaded->Boost, 0.6f);
    EXPECT_EQ(loaded->header.rect[2], 7);
}

} // namespace

namespace {

TEST_F(CreateCarTest, ThePreCacheMakesTheSharedCarShadowOnceWithAVideoDevice) {
    {
        TestGame game;
        kxCreateCar& command = game.Command(500);
        command.HandleMessage(kxTriggerPreCacheName.id, nullptr, 0, 0);
        // Without a video device the pre-cache must get by without making a shadow.
        EXPECT_EQ(kxCarShadow::Instance(), nullptr);
    }
    auto video = MakeNullDevice(nullptr);
    EngineVideoScope scope(video.get());
    {
        TestGame game;
        kxCreateCar& first = game.Command(500);
        kxCreateCar& second = game.Command(501);
        first.HandleMessage(kxTriggerPreCacheName.id, nullptr, 0, 0);
        kxCarShadow* shadow = kxCarShadow::Instance();
        ASSERT_NE(shadow, nullptr);
        // The shadow belongs to the scene of the game whose command asked first, and so it lives
        // as long as that scene.
        EXPECT_EQ(shadow->owner, &game.Objects());
        second.HandleMessage(kxTriggerPreCacheName.id, nullptr, 0, 0);
        // The second command finds the existing shadow and leaves it in place.
        EXPECT_EQ(kxCarShadow::Instance(), shadow);
    }
    // The scene took the shadow with it and the shared pointer is null again, so a later game
    // makes its own instead of using a dead one.
    EXPECT_EQ(kxCarShadow::Instance(), nullptr);
    video->ReleaseBufferPools(true);
}

} // namespace
