#include "data/builder/RaceScripts.h"

#include "cars/commands/CreateCar.h"
#include "characters/CreateCharacter.h"
#include "characters/pedestrians/CreatePed.h"
#include "characters/traffic/SpawnTraffic.h"
#include "core/Facing.h"
#include "core/Math.h"
#include "core/files/FileProvider.h"
#include "core/files/ReadStream.h"
#include "core/objects/HostSpace.h"
#include "core/objects/SerialWriter.h"
#include "core/tests/SoundFiles.h"
#include "data/builder/EditorScript.h"
#include "data/builder/TextureFile.h"
#include "game/race/Checkpoint.h"
#include "game/race/Finish.h"
#include "game/race/RushPlayer.h"
#include "game/race/RushStart.h"
#include "triggers/EndGame.h"
#include "triggers/ResetTrigger.h"
#include "triggers/ScriptLink.h"
#include "triggers/StartTrigger.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace {

const Vec3 EAST{1.0f, 0.0f, 0.0f};
const Vec3 NORTH{0.0f, 0.0f, 1.0f};

// A short beep: higher for the release.
bool WriteBeep(int number) {
    constexpr std::uint32_t RATE = 22050;
    const std::uint32_t count = number == 0 ? RATE * 3 / 5 : RATE / 4;
    const double frequency = number == 0 ? 880.0 : 440.0;
    std::vector<std::int16_t> samples;
    for (std::uint32_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / RATE;
        const double fade = 1.0 - static_cast<double>(i) / count;
        samples.push_back(
            static_cast<std::int16_t>(9000.0 * fade * std::sin(2.0 * std::numbers::pi * frequency * t)));
    }
    return WriteDataFile(u"Audio\\" + WidenString(std::to_string(number).c_str()) + u".WAV",
                         soundfiles::Wav16(1, RATE, samples));
}

// The Rush players' map icon: a light dot on a clear field.
std::uint32_t MapCarTexel(int x, int y) {
    const float dx = static_cast<float>(x) - 7.5f;
    const float dy = static_cast<float>(y) - 7.5f;
    return dx * dx + dy * dy <= 36.0f ? 0xFFF0F0F0u : 0x00000000u;
}

struct Racer {
    const char16_t* car;
    Vec3 position;
    float boost = 1.0f;
};

// A Walker by the road: `watching` makes it watch the first car; else `mode` and `animation`.
struct Walker {
    Vec3 position;
    bool watching;
    std::uint32_t mode;
    const char16_t* animation;
};

// A Rush race of the racers (slot i drives racer i) through the gates, `laps` times round.
struct Gate {
    Vec3 position;
    Vec3 direction;
    float radius;
};

// The race's extras: traffic (none at 0), the Runner by the start line and the Walkers; with ownCars
// every player drives the car its slot chose.
struct Extras {
    std::uint32_t traffic = 0;
    bool runner = false;
    std::vector<Walker> walkers;
    bool ownCars = false;
};

// A race for a network game (networked): no end game at its start, which would close the host's server
// as the race begins. A lobby race has a name key other than 0. The menu its finish shows.
struct LobbyRace {
    std::int32_t nameKey = 0;
    const char16_t* endMenu = u"Main.kxMenu";
    bool networked = false;
};

bool WriteRace(const WString& path, const std::vector<Racer>& racers, const std::vector<Gate>& gates,
               std::uint32_t laps, bool atNight, const Extras& extras, const LobbyRace& lobby = LobbyRace()) {
    PlainHostSpace scene;
    const auto add = [&scene](auto* trigger) {
        scene.Add(trigger);
        return trigger;
    };
    kxStartTrigger* start = AddDemoStart(scene);
    start->NameKey = lobby.nameKey;
    if (lobby.networked) {
        // The lobby and the career show their own in-game menus.
        start->targets.clear();
    }
    auto* night = add(new kxScriptLink());
    night->scriptName = u"Atmosphere\\Night";
    night->cleanOldScript = 0;

    std::vector<kxCheckpoint*> checkpoints;
    for (const Gate& gate : gates) {
        auto* checkpoint = add(new kxCheckpoint());
        checkpoint->position = gate.position;
        checkpoint->rotation = FacingAlong(gate.direction);
        checkpoint->radius = gate.radius;
        checkpoints.push_back(checkpoint);
    }
    for (std::size_t i = 0; i + 1 < checkpoints.size(); ++i) {
        checkpoints[i]->targets = {checkpoints[i + 1]->id};
    }
    auto* finish = add(new kxFinish());
    finish->LapCount = laps;
    checkpoints.back()->targets = {finish->id};
    finish->lapLinks = {checkpoints.front()->id};
    auto* toMenu = add(new kxEndGame());
    toMenu->Success = 1;
    toMenu->MenuName = lobby.endMenu;
    finish->targets = {toMenu->id};
    finish->alternateTargets = {toMenu->id};

    auto* rushStart = add(new kxRushStart());
    if (atNight) {
        start->targets.push_back(night->id);
    }
    for (std::size_t i = 0; i < racers.size(); ++i) {
        auto* creator = add(new kxCreateCar());
        creator->CarType = racers[i].car;
        creator->Position = racers[i].position;
        creator->Boost = racers[i].boost;
        creator->Rotation = FacingAlong(EAST);
        creator->DriverName = u"Rider";
        creator->targets = {checkpoints.front()->id};
        auto* player = add(new kxRushCreatePlayer());
        player->Name = u"Player " + WidenString(std::to_string(i + 1).c_str());
        player->AllowCarselect = extras.ownCars ? 1 : 0;
        player->targets = {creator->id};
        start->targets.push_back(player->id);
        finish->racerLinks.push_back(creator->id);
        rushStart->Cars.push_back(creator->id);
    }
    auto* reset = add(new kxResetTrigger());
    reset->targets = {finish->id};
    start->targets.push_back(reset->id);
    start->targets.push_back(rushStart->id);

    if (extras.traffic != 0) {
        auto* traffic = add(new kxSpawnTraffic());
        traffic->count = extras.traffic;
        start->targets.push_back(traffic->id);
    }
    if (extras.runner) {
        // On the grass north of the grid, facing the street, clear of the cars turning south.
        auto* runner = add(new kxCreateCharacter());
        runner->spawnData.name = u"Runner";
        runner->spawnData.position = {racers.front().position.x + 20.0f, 0.0f, 60.0f};
        runner->spawnData.rotation = FacingFigure({0.0f, 0.0f, -1.0f});
        start->targets.push_back(runner->id);
    }
    // After the players, whose creators then hold the first car.
    for (const Walker& walker : extras.walkers) {
        auto* ped = add(new kxCreatePed());
        ped->pedType = u"Walker";
        // On the ground: a pedestrian stands on its placement.
        ped->position = walker.position;
        ped->rotation = FacingFigure({0.0f, 0.0f, walker.position.z < 0.0f ? 1.0f : -1.0f});
        ped->mode = walker.mode;
        if (walker.watching) {
            ped->targetLink = finish->racerLinks.front();
        }
        if (walker.animation != nullptr) {
            ped->animationName = walker.animation;
        }
        start->targets.push_back(ped->id);
    }

    LayOutEditorRects(scene, start->id);
    SerialWriter writer;
    writer.scene = &scene;
    return writer.WriteOne(path, start->id);
}

// A file written before, under another name; false when it cannot be read or written.
bool CopyDataFile(const WString& from, const WString& to) {
    std::unique_ptr<ReadStream> stream(OpenFile(from));
    if (stream == nullptr) {
        return false;
    }
    std::string bytes;
    char buffer[4096];
    for (std::int32_t got = stream->Read(buffer, sizeof buffer); got > 0;
         got = stream->Read(buffer, sizeof buffer)) {
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return !bytes.empty() && WriteDataFile(to, bytes);
}

// The garage races' grid: the player's car in front, the computer cars without boost from `gap` behind
// it, two a row 20 apart, 10 to either side of the player's line.
std::vector<Racer> Grid(const Vec3& front, std::size_t count, float gap) {
    std::vector<Racer> grid = {{u"Demo", front}};
    for (std::size_t i = 1; i < count; ++i) {
        const float row = static_cast<float>((i - 1) / 2);
        const float side = (i - 1) % 2 == 0 ? -10.0f : 10.0f;
        grid.push_back({u"Demo", {front.x - gap - 20.0f * row, front.y, front.z + side}, 0.0f});
    }
    return grid;
}

// The garage page's picture of track k: grass with the road drawn, the sprint a straight, the circuit a
// loop; the night tracks darker, the ghost track's road pale blue.
std::uint32_t TrackPictureTexel(int k, int x, int y) {
    constexpr int W = 128;
    constexpr int H = 96;
    const bool circuit = k == 1 || k == 2;
    const bool night = k == 2 || k == 3;
    bool road = false;
    if (circuit) {
        const bool across = (y >= 16 && y < 24) || (y >= 72 && y < 80);
        const bool along = (x >= 16 && x < 24) || (x >= W - 24 && x < W - 16);
        road = (across && x >= 16 && x < W - 16) || (along && y >= 16 && y < 80);
    } else {
        road = y >= H / 2 - 6 && y < H / 2 + 6 && x >= 8 && x < W - 8;
    }
    const std::uint32_t grass = night ? 0xFF0C2410u : 0xFF2E7A34u;
    const std::uint32_t asphalt = k == 4 ? 0xFF90B8E8u : (night ? 0xFF404048u : 0xFF808088u);
    return road ? asphalt : grass;
}

} // namespace

bool DemoScript::Write(const WString& path) {
    LayOutEditorRects(scene, start->id);
    SerialWriter writer;
    writer.scene = &scene;
    return writer.WriteOne(path, start->id);
}

kxStartTrigger* AddDemoStart(Scene& scene) {
    auto* start = new kxStartTrigger();
    auto* toGame = new kxEndGame();
    scene.Add(start);
    scene.Add(toGame);
    start->MapPath = u"Maps\\Demo.KXW";
    toGame->Success = 0;
    toGame->MenuName = u"Ingame.kxMenu";
    start->targets = {toGame->id};
    return start;
}

Quat FacingFigure(const Vec3& direction) {
    return Quat::FromAxisAngle(VEC3_UP, std::atan2(direction.x, direction.z));
}

bool WriteRaceScripts() {
    if (!WriteTexture(u"Textures\\Map_Car.KXT", 16, 16, MapCarTexel)) {
        return false;
    }
    for (int number = 0; number <= 3; ++number) {
        if (!WriteBeep(number)) {
            return false;
        }
    }
    // The circuit follows the world's race net round the town: from the grid on the street west of
    // the town south beside it, north along the north-south street through the gate at z = 400, and
    // back south past the town's western edge onto the street through the finish at x = -800, just
    // behind the grid.
    const std::vector<Racer> three = {{u"Demo", {-700.0f, 0.0f, 15.0f}},
                                      {u"DemoCop", {-730.0f, 0.0f, -5.0f}},
                                      {u"Demo", {-760.0f, 0.0f, 30.0f}}};
    const std::vector<Gate> circuit = {{{0.0f, 0.0f, 400.0f}, NORTH, 250.0f},
                                       {{-800.0f, 0.0f, 0.0f}, EAST, 250.0f}};
    // The AI car starts 100 units behind the player's and without boost: the player is through first
    // with the throttle held. Both start on the street's middle line, the race net's; the finish is short
    // of the crossing and of the race net's crossing node, so that the sprint's spur node past it is the
    // one the AI car makes for. The sprint is a duel on a clear street: the race has the traffic.
    const std::vector<Racer> two = {{u"Demo", {-850.0f, 0.0f, 0.0f}},
                                    {u"DemoCop", {-950.0f, 0.0f, -10.0f}, 0.0f}};
    const std::vector<Gate> street = {{{-200.0f, 0.0f, 0.0f}, EAST, 450.0f}};
    // Three Walkers on the south side watch the first car; on the north side one prays and one lies dead.
    Extras race;
    race.traffic = 16;
    race.runner = true;
    race.walkers = {{{-350.0f, 0.0f, -70.0f}, true, 0, nullptr},
                    {{-300.0f, 0.0f, -75.0f}, true, 0, nullptr},
                    {{-250.0f, 0.0f, -70.0f}, true, 0, nullptr},
                    {{-420.0f, 0.0f, 62.0f}, false, 0, u"Pray.KXA"},
                    {{-220.0f, 0.0f, 60.0f}, false, 3, nullptr}};
    // The lobby's track: the circuit for four and the sprint, back to the lobby after the finish, with
    // the mini-map's picture of the world as the track's image.
    const std::vector<Racer> four = {{u"Demo", {-700.0f, 0.0f, 15.0f}},
                                     {u"DemoCop", {-730.0f, 0.0f, -5.0f}},
                                     {u"Demo", {-760.0f, 0.0f, 30.0f}},
                                     {u"DemoCop", {-790.0f, 0.0f, 10.0f}}};
    const LobbyRace circuitRace = {1100230, u"MP.kxMenu", true};
    const LobbyRace sprintRace = {1100231, u"MP.kxMenu", true};
    // The career's network races: the sprint and the circuit for four, without traffic.
    const LobbyRace careerRace = {0, u"Main.kxMenu", true};
    // The online rooms' races, which the dedicated server runs: each player in the car and setup of the
    // room's car page, back to the room after the finish.
    const LobbyRace roomRace = {0, u"GameRoom.kxMenu", true};
    Extras roomCars;
    roomCars.ownCars = true;
    return WriteRace(u"Scripts\\Demo\\Race.kxScript", three, circuit, 2, true, race) &&
           WriteRace(u"Scripts\\Demo\\Sprint.kxScript", two, street, 1, false, Extras()) &&
           WriteRace(u"Scripts\\Demo\\NetSprint.kxScript", two, street, 1, false, Extras(), careerRace) &&
           WriteRace(u"Scripts\\Demo\\NetRace.kxScript", four, circuit, 2, true, Extras(), careerRace) &&
           WriteRace(u"Scripts\\Halvorne\\Sprint.kxScript", two, street, 1, false, roomCars, roomRace) &&
           WriteRace(u"Scripts\\Halvorne\\Race.kxScript", four, circuit, 2, true, roomCars, roomRace) &&
           WriteRace(u"Scripts\\MP\\Track1\\City1.kxScript", four, circuit, 1, false, Extras(),
                     circuitRace) &&
           WriteRace(u"Scripts\\MP\\Track1\\Street1.kxScript", two, street, 1, false, Extras(), sprintRace) &&
           CopyDataFile(u"Maps\\Demo.KXT", u"Scripts\\MP\\Track1\\Image.KXT");
}

bool WriteGarageRaceScripts() {
    for (int k = 0; k <= 4; ++k) {
        const WString name = u"Menu\\Images\\MenuTrack" + WidenString(std::to_string(k).c_str()) + u".KXT";
        if (!WriteTexture(name, 128, 96, [k](int x, int y) { return TrackPictureTexel(k, x, y); })) {
            return false;
        }
    }
    // The paint swatch, which the list tints with the paint's colour.
    if (!WriteTexture(u"Menu\\Images\\Swatch.KXT", 32, 32, [](int, int) { return 0xFFFFFFFFu; })) {
        return false;
    }
    const std::vector<Gate> circuit = {{{0.0f, 0.0f, 400.0f}, NORTH, 250.0f},
                                       {{-800.0f, 0.0f, 0.0f}, EAST, 250.0f}};
    const std::vector<Gate> street = {{{-200.0f, 0.0f, 0.0f}, EAST, 450.0f}};
    Extras own;
    own.ownCars = true;
    const LobbyRace garage = {0, u"VOX_Garage.kxMenu"};
    // As the demo sprint and race: the computer cars start behind the player's.
    const std::vector<Racer> sprintGrid = Grid({-850.0f, 0.0f, 0.0f}, 8, 100.0f);
    const std::vector<Racer> circuitGrid = Grid({-700.0f, 0.0f, 10.0f}, 8, 30.0f);
    return WriteRace(u"Scripts\\Halvorne_TRACK1.kxScript", sprintGrid, street, 1, false, own, garage) &&
           WriteRace(u"Scripts\\Halvorne_TRACK2.kxScript", circuitGrid, circuit, 1, false, own, garage) &&
           WriteRace(u"Scripts\\Halvorne_TRACK3.kxScript", circuitGrid, circuit, 2, true, own, garage) &&
           WriteRace(u"Scripts\\Halvorne_TRACK4.kxScript", sprintGrid, street, 1, true, own, garage) &&
           WriteRace(u"Scripts\\Halvorne_TRACK5.kxScript", Grid({-850.0f, 0.0f, 0.0f}, 2, 100.0f), street, 1,
                     false, own, garage);
}
