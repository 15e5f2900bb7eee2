/*
 * Builds and holds what the lobby page shows: the tracks with their races, the drivable cars with
 * their setups, and the current choice of each. The constructor scans the script folders and the
 * car definitions once, and the later methods only look things up in those lists. Track and race
 * are picked by the indices in the host's description, the car by its name. ApplyCarChoice carries
 * a changed car to the connection, the garage view, the statistics and the sliders, so it must run
 * after each such change.
 */
#include "cars/definitions/CarDefinition.h"
#include "cars/definitions/LaunchSimulation.h"
#include "core/Engine.h"
#include "core/Format.h"
#include "core/Logger.h"
#include "core/files/FileProvider.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/HostSpace.h"
#include "core/objects/Scene.h"
#include "core/objects/SerialReader.h"
#include "net/lobby/LobbyFunctions.h"
#include "net/lobby/LobbyPage.h"
#include "platform/win32/Shell.h"
#include "render/VideoDevice.h"
#include "triggers/StartTrigger.h"
#include "ui/Slider.h"

#include <cstring>
#include <memory>

namespace {

constexpr std::uint32_t GAME_NAME_TEXT = 1100015;
constexpr std::uint32_t TRACK_NAME_TEXT = 100;
constexpr std::uint32_t TRACK_NAME_STEP = 10;

// The size passed to GetUserNameW counts UTF-16 units, not bytes, so it matches the buffer's
// length. A failed call or an empty name gives "Player".
WString UserNameOrDefault() {
    win32::WCHAR buffer[1024] = {};
    win32::DWORD size = 1024;
    if (win32::GetUserNameW(buffer, &size) == 0 || buffer[0] == 0) {
        return u"Player";
    }
    return WString(reinterpret_cast<const char16_t*>(buffer));
}

void SetSlider(kxGameMenuItem* item, float value) {
    if (auto* slider = dynamic_cast<kxSlider*>(item)) {
        slider->SetValue(value);
    }
}

} // namespace

// The skin number lies in the first four bytes of the block's parameters. Copying the bytes keeps
// the integer's bits as they are, where an assignment could convert the value.
std::uint32_t MPCarSetup::SkinIndex() const {
    std::uint32_t index = 0;
    std::memcpy(&index, &block.parameters[0], sizeof index);
    return index;
}

void MPCarSetup::SetSkinIndex(std::uint32_t index) {
    std::memcpy(&block.parameters[0], &index, sizeof index);
}

std::int32_t ReadRaceNameKey(const WString& scriptPath) {
    RegisterCreatableClasses();
    if (!FileExists(scriptPath)) {
        return 0;
    }
    std::unique_ptr<Scene> space(CreateHostSpace());
    if (space == nullptr) {
        return 0;
    }
    std::vector<std::uint32_t> roots;
    SerialReader reader;
    reader.scene = space.get();
    for (Factory* factory : CreatableClassFactories()) {
        reader.RegisterFactory(factory);
    }
    // The ids in roots are looked up in a private space that is freed on return, so nothing read
    // from the script outlives this call.
    reader.Read(scriptPath, roots, 0);
    reader.Clear();
    for (const std::uint32_t id : roots) {
        if (auto* start = dynamic_cast<kxStartTrigger*>(space->Find(id))) {
            return start->NameKey;
        }
    }
    return 0;
}

MPLobbyState::MPLobbyState(LobbyPage& owner) : page(owner) {
    gameName = Engine.language.GetText(GAME_NAME_TEXT);
    playerName = UserNameOrDefault();
    kxMPPlayerName& field = PlayerNameField();
    field.text = playerName;
    field.cursorPosition = static_cast<std::int32_t>(playerName.size());
    field.MinChars = 3;
    field.MaxChars = 32;
    field.MaxSize = 110.0f;

    std::vector<WString> folders;
    FindFiles(folders, u"Scripts\\MP\\Track*.", true, true);
    // Text numbers follow the folder's position: the third folder (i = 2) takes text 100 + 10 * 2
    // = 120. Adding a folder in between shifts the names of those behind it.
    for (std::size_t i = 0; i < folders.size(); ++i) {
        MPTrack track;
        track.name =
            Engine.language.GetText(TRACK_NAME_TEXT + TRACK_NAME_STEP * static_cast<std::uint32_t>(i));
        track.image = FormatW(u"%s\\Image.KXT", folders[i]);
        std::vector<WString> scripts;
        // The kinds are listed in this fixed order, and the host's raceIndex counts through the
        // result. With two City scripts and one Drag script, the first Street race has index 3, so
        // host and clients need the same set of scripts.
        for (const char16_t* kind : {u"%s\\City*.kxScript", u"%s\\Drag*.kxScript", u"%s\\Street*.kxScript"}) {
            std::vector<WString> found;
            FindFiles(found, FormatW(kind, folders[i]), true, true);
            scripts.insert(scripts.end(), found.begin(), found.end());
        }
        for (const WString& script : scripts) {
            MPRace race;
            race.script = script;
            const std::int32_t key = ReadRaceNameKey(script);
            if (key != 0) {
                race.name = Engine.language.GetText(static_cast<std::uint32_t>(key));
            } else {
                LogPrintf("Race script %s has no start trigger name", script);
                const std::size_t slash = script.find_last_of(u'\\');
                race.name = script.substr(slash == WString::npos ? 0 : slash + 1);
                // Nine units are the length of the extension: "City1.kxScript" has 14 and becomes
                // "City1".
                if (race.name.size() > 9) {
                    race.name.resize(race.name.size() - 9); // ".kxScript"
                }
            }
            track.races.push_back(std::move(race));
        }
        tracks.push_back(std::move(track));
    }

    LoadCarDefinitions();
    const DynArray<CarDefinition*>& definitions = CarDefinitions();
    for (std::uint32_t i = 0; i < definitions.count; ++i) {
        const CarDefinition* definition = definitions.data[i];
        // A definition with a traffic or parked share is left out, so the lobby offers the
        // remaining cars alone.
        if (definition != nullptr && definition->TrafficMult == 0 && definition->ParkedMult == 0) {
            MPCarSetup setup;
            setup.carName = definition->Name;
            carSetups.push_back(std::move(setup));
        }
    }
    currentCar = carSetups.empty() ? WString(u"Random") : carSetups.front().carName;
    ApplyCarChoice();
}

MPLobbyState::~MPLobbyState() {
    delete trackImage;
}

// Matches the name without regard to case. When nothing matches, currentCar itself is rewritten to
// the first setup. With no setups the caller gets a shared placeholder that is reset on each such
// call, so changes written to it do not last.
MPCarSetup& MPLobbyState::CurrentCarSetup() {
    for (MPCarSetup& setup : carSetups) {
        if (EqualsNoCase(setup.carName, currentCar)) {
            return setup;
        }
    }
    if (carSetups.empty()) {
        static MPCarSetup none;
        none = MPCarSetup();
        none.carName = u"Random";
        currentCar = none.carName;
        return none;
    }
    currentCar = carSetups.front().carName;
    return carSetups.front();
}

// The index comes from the host's description and may lie beyond the local tracks, hence the range
// check; callers must expect null.
const MPTrack* MPLobbyState::CurrentTrack() const {
    return description.trackIndex < tracks.size() ? &tracks[description.trackIndex] : nullptr;
}

const MPRace* MPLobbyState::CurrentRace() const {
    const MPTrack* track = CurrentTrack();
    return track != nullptr && description.raceIndex < track->races.size()
               ? &track->races[description.raceIndex]
               : nullptr;
}

WString MPLobbyState::CurrentRaceScript() const {
    const MPRace* race = CurrentRace();
    return race != nullptr ? race->script : WString();
}

MPPlayerRecord* MPLobbyState::FindPlayer(std::uint32_t connectionId) {
    for (MPPlayerRecord& player : players) {
        if (player.record.connectionId == connectionId) {
            return &player;
        }
    }
    return nullptr;
}

// Does nothing until the page has a connection that hosts or has joined, which also covers the
// constructor's call while the page has no connection yet.
void MPLobbyState::ApplyCarChoice() {
    kxMPLobbyConnection* connection = page.connection.get();
    if (connection == nullptr || carSetups.empty() || (!connection->Hosting() && !connection->Joined())) {
        return;
    }
    connection->SendPlayerData();
    // Runs before the index lookup because it may change currentCar to the first car's name.
    MPCarSetup& setup = CurrentCarSetup();
    const std::int32_t index = FindCarIndexByName(currentCar, true);
    if (index >= 0) {
        GarageRender().SetCar(CarDefinitions().data[index], setup.SkinIndex());
    }
    ComputeCarStats();
    SetSlider(CarGear().slider, setup.block.GearingTune());
    SetSlider(CarSuspension().slider, setup.block.DragTune());
    CarSkins().rebuild = true;
    // Under a restriction the description carries the host's car, so a change has to go out again
    // to every connection.
    if (description.carRestriction != 0) {
        connection->SendHostData(0);
    }
}

void MPLobbyState::ComputeCarStats() {
    if (carSetups.empty()) {
        return;
    }
    const std::int32_t index = FindCarIndexByName(currentCar, true);
    if (index < 0) {
        return;
    }
    SimulateCarAcceleration(*CarDefinitions().data[index], CurrentCarSetup().block, page.time100,
                            page.time160, page.time250, page.topSpeed);
}

Texture* MPLobbyState::TrackImage() {
    const MPTrack* track = CurrentTrack();
    if (track == nullptr) {
        return nullptr;
    }
    if (trackImageIndex != static_cast<std::int32_t>(description.trackIndex)) {
        // The index is stored before the load, so an image that fails to load is not tried again
        // each frame, only after the track changes.
        trackImageIndex = static_cast<std::int32_t>(description.trackIndex);
        delete trackImage;
        auto* device = static_cast<VideoDevice*>(Engine.video);
        trackImage = device != nullptr ? device->LoadTexture(track->image) : nullptr;
    }
    return trackImage;
}
