// Server games of the demo Race on worker threads, as the dedicated server runs them: loaded on the main
// thread without a video device, then ticked on threads of their own, each tick given one world step of
// game time whatever the machine's load. A test build, so that race drivers drive the racers. Four games
// ticked on four threads at once each reach, step for step, the state of the same game ticked alone: every
// car's, figure's and pedestrian's place, and the finish's clock and entries.

#include "cars/Car.h"
#include "cars/CarsSubsystem.h"
#include "cars/definitions/CarDefinition.h"
#include "characters/Character.h"
#include "characters/CharactersSubsystem.h"
#include "core/Engine.h"
#include "core/Format.h"
#include "core/Language.h"
#include "core/LogFile.h"
#include "core/MainThread.h"
#include "core/ResourceFactory.h"
#include "core/VarTree.h"
#include "core/game/PlayerSlot.h"
#include "core/objects/Scene.h"
#include "core/tests/FolderFixture.h"
#include "game/GameMLP.h"
#include "game/GameSubsystem.h"
#include "game/ServerGame.h"
#include "game/race/Finish.h"
#include "lighting/LightingSubsystem.h"
#include "lighting/effects/SpeedTrail.h"
#include "platform/win32/Random.h"
#include "platform/win32/Time.h"
#include "render/RenderSubsystem.h"
#include "render/tests/DemoContent.h"
#include "triggers/TriggersSubsystem.h"
#include "ui/GameMenu.h"
#include "world/WorldBase.h"
#include "world/WorldSubsystem.h"
#include "world/physics/PhysicsGeom.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int GAMES = 4;
// Thirty seconds of game time: the countdown, the start and the first lap round the town, with the
// traffic driving and the figures about.
constexpr int STEPS = 75 * 30;
// The tick's clock counts this many a second, so that the instants between the test's reading and the
// tick's own come to nothing: every tick runs exactly one world step.
constexpr double TICK_CLOCK_FREQUENCY = 1e12;

std::string Exact(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%a", static_cast<double>(value));
    return text;
}

std::string Place(const float* position) {
    return Exact(position[0]) + " " + Exact(position[1]) + " " + Exact(position[2]);
}

// What a game is after its steps: one line per scene object (id, class and, for what has a place, the
// place, exactly) and the finish's clock and entries.
struct GameState {
    std::vector<std::string> objects;
    std::vector<std::string> finish;
    int cars = 0;
    int characters = 0;
    int moved = 0;
};

GameState Observe(kxServerGame& server, const std::vector<std::string>& start) {
    GameState state;
    std::vector<MessageHandler*> objects;
    server.GetScene()->Collect(objects, 0);
    for (MessageHandler* object : objects) {
        std::string line = ToNarrow(Format("%d %s", static_cast<int>(object->id), object->GetClassName()));
        if (auto* car = dynamic_cast<kxCar*>(object)) {
            const Vec3 p = car->GetPosition();
            const float xyz[3] = {p.x, p.y, p.z};
            line += " " + Place(xyz);
            ++state.cars;
        } else if (auto* character = dynamic_cast<kxCharacter*>(object)) {
            const float xyz[3] = {character->position.x, character->position.y, character->position.z};
            line += " " + Place(xyz);
            ++state.characters;
        } else if (auto* geom = dynamic_cast<PhysicsGeom*>(object)) {
            line += " " + Place(geom->GetPosition());
        }
        state.objects.push_back(line);
    }
    // Id and class: the line's first two words.
    const auto key = [](const std::string& line) {
        return line.substr(0, line.find(' ', line.find(' ') + 1));
    };
    for (const std::string& line : state.objects) {
        for (const std::string& before : start) {
            if (key(before) == key(line) && before != line) {
                ++state.moved;
            }
        }
    }
    const kxFinish* finish = dynamic_cast<const kxFinish*>(server.GetScene()->FindByClass(kxFinishName.id));
    if (finish != nullptr) {
        state.finish.push_back("clock " + Exact(finish->GameTimer) + " running " +
                               std::to_string(finish->raceRunning));
        for (const RaceResultEntry& entry : finish->entries) {
            state.finish.push_back(ToNarrow(Format(
                "%d place %d laps %d finished %d", static_cast<int>(entry.id), static_cast<int>(entry.place),
                static_cast<int>(entry.laps), static_cast<int>(entry.finished))));
        }
    }
    return state;
}

class ServerRaceThreadsTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        content = std::make_unique<DemoContent>();
        ModelFactory().folders = {u"Models"};
        SoundFactory().folders = {u"Audio"};
        RegisterRenderSubsystem();
        RegisterTriggersSubsystem();
        RegisterWorldSubsystem();
        RegisterLightingSubsystem();
        RegisterGameSubsystem();
        RegisterCarsSubsystem();
        RegisterCharactersSubsystem();
        Engine.language = Language(u"Misc\\English.KXL", Engine.textTable);
        ConsoleVariables.Set(u"TESTBUILD", u"1");
        // The dedicated server loads the car definitions at its start.
        LoadCarDefinitions();
    }
    void TearDown() override {
        // What the games handed to the main thread, as its next frame would run it.
        RunMainThreadTasks();
        // The mission's end-game command makes the global menu.
        FreeMenus();
        ConsoleVariables.entries.erase(u"MenuAccess");
        ConsoleVariables.entries.erase(u"TESTBUILD");
        kxSpeedTrail::DestroyPool();
        ReleaseCarDefinitions();
        Engine.textTable.clear();
        Engine.language = Language(Engine.textTable);
        ModelFactory().folders.clear();
        SoundFactory().folders.clear();
        content.reset();
        FolderFixture::TearDown();
    }

    // A server game of the Race as the dedicated server makes it, three computer players in its slots,
    // loaded from the same random state as every other; null when it does not load.
    static kxServerGame* Load(int index) {
        auto* server = new kxServerGame(nullptr);
        const WString name = FormatW(u"Race%d", index);
        server->gameId = name;
        server->replayName = name;
        server->log = std::make_unique<LogFile>(name + u".log", false);
        const char16_t* cars[3] = {u"Demo", u"DemoCop", u"Demo"};
        for (std::uint32_t k = 0; k < 3; ++k) {
            PlayerSlot& slot = server->slots.emplace_back();
            slot.name = FormatW(u"AI %d", static_cast<int>(k));
            slot.car = cars[k];
            slot.number = k;
            slot.SetAI(true);
            slot.SetControl(ControlBlock(false));
        }
        win32::srand(1);
        if (!server->kxGameContext::StartGame(u"Scripts\\Demo\\Race.kxScript", true, true, true) ||
            server->game == nullptr || server->GetScene() == nullptr) {
            server->Stop();
            return nullptr;
        }
        server->StartGame();
        return server;
    }

    // On the calling thread: the game's steps, one a tick, what it is then, and its stop.
    static void Run(kxServerGame* server, GameState& state) {
        const std::vector<std::string> start = Observe(*server, {}).objects;
        server->clock.frequency = TICK_CLOCK_FREQUENCY;
        server->clock.Start();
        for (int step = 0; step < STEPS; ++step) {
            // Half a step past the time the world has run ahead: one step, whatever the remainder.
            const double due = WorldBase::STEP / 2.0 - server->game->world->stepAccumulator;
            win32::LARGE_INTEGER now{};
            win32::QueryPerformanceCounter(&now);
            server->clock.last = now.QuadPart - static_cast<std::int64_t>(due * TICK_CLOCK_FREQUENCY);
            server->Tick();
        }
        state = Observe(*server, start);
        server->Stop();
    }

    std::unique_ptr<DemoContent> content;
};

TEST_F(ServerRaceThreadsTest, FourGamesOnFourThreadsEachRunAsOneGameAlone) {
    GameState alone;
    {
        kxServerGame* server = Load(0);
        ASSERT_NE(server, nullptr);
        std::thread worker(Run, server, std::ref(alone));
        worker.join();
    }
    // The Race as it is: its three racers driven round the first lap, the Runner and the Walkers.
    EXPECT_GE(alone.cars, 3);
    EXPECT_GE(alone.characters, 1);
    EXPECT_GE(alone.moved, 3);
    ASSERT_EQ(alone.finish.size(), 4u);
    for (std::size_t k = 1; k < alone.finish.size(); ++k) {
        EXPECT_EQ(alone.finish[k].find(" laps 0 "), std::string::npos) << alone.finish[k];
    }

    std::vector<kxServerGame*> servers;
    for (int index = 1; index <= GAMES; ++index) {
        kxServerGame* server = Load(index);
        ASSERT_NE(server, nullptr);
        servers.push_back(server);
    }
    std::vector<GameState> states(GAMES);
    std::vector<std::thread> workers;
    for (int index = 0; index < GAMES; ++index) {
        workers.emplace_back(Run, servers[static_cast<std::size_t>(index)],
                             std::ref(states[static_cast<std::size_t>(index)]));
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    EXPECT_TRUE(ServerGames().empty());
    for (int index = 0; index < GAMES; ++index) {
        const GameState& state = states[static_cast<std::size_t>(index)];
        EXPECT_EQ(state.objects, alone.objects) << "game " << index;
        EXPECT_EQ(state.finish, alone.finish) << "game " << index;
    }
}

} // namespace
