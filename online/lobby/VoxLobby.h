#pragma once
// The lobby's configuration and room operations: the creation of the online state with its service
// connections, the room filters ("Scripts\Filters.XML"), the room map ("Misc\RoomMap.cfg"), the local
// race list of the offline sections ("Scripts\Races.XML", narrowed by the chosen filters), entering,
// leaving, signing in to and readying a room, the player's online car choice and its figures. Main thread.

#include "core/EngineString.h"
#include "core/game/PlayerSlot.h"
#include "online/connection/VoxState.h"

#include <cstdint>

class VoxClientConnection;
class kxTextField;

// Makes a new VoxState as OnlineState, reads its configuration (LoadRoomConfiguration) and, with
// `connections`, creates the client connections 0 and 1 and adds the texts 3500 and 3502 as message
// lines. True.
bool CreateOnlineState(bool connections);
// The filters of "Scripts\Filters.XML" and the room map of "Misc\RoomMap.cfg" into the state.
void LoadRoomConfiguration(VoxState& state);

// Reads a file through the file providers and hands its elements to OnRoomXmlElement for `state`.
// "%s is not readable" / "%s contains errors"; what was read before stays.
void LoadRoomXml(VoxState& state, const WString& fileName);
// Reads the bytes of a file named `fileName` (for the log) as LoadRoomXml does; false on a parse error.
bool ParseRoomXml(VoxState& state, const WString& fileName, const char* bytes, std::size_t size);
// Empties the room list, then LoadRoomXml("Scripts\Races.XML").
void LoadRoomRaceList(VoxState& state);
// The reader's city, track, manual-gear flag and filter section, kept between reads.
struct RoomXmlReader {
    WString city;
    WString track;
    std::uint8_t manualGear = 0;
    std::int32_t filterSection = 0;
};
RoomXmlReader& RoomReader();

// True when the race passes every filter of the selected section (City, Track, Weather: the field
// begins with the selected value's Name, ignoring case). A filter whose selected index names no value
// plays no part.
bool RaceMatchesRoomFilters(const VoxState& state, const VoxRoom& race);

// The room operations; a service room's requests go on its owner connection (none: dropped, logged).
void EnterGameRoom(VoxState& state, const VoxRoom& room);
void LeaveGameRoom(VoxState& state, const VoxRoom& room);
void LeaveCurrentRoom(VoxState& state, bool clear);
void SignInGameRoom(VoxState& state, const VoxRoom& room);
void SetGameRoomReady(VoxState& state, const VoxRoom& room);
// The connection that owns the room; null (logged with the request's name) when there is none.
VoxClientConnection* RoomOwner(const VoxRoom& room, const char* request);
// "Scripts\<City>\<Track>.kxScript".
WString GameRoomScriptPath(const VoxRoom& room);

// The chat field of the room page, which the page sets; null: DeactivateChatField does nothing.
extern kxTextField* OnlineChatField;
// With a video device: the chat field gives up the keyboard (kxMenuDeactivate with the main menu's
// stack) before a page switch.
void DeactivateChatField();

// The player's online car choice in console variables; each setter marks the configuration changed.
WString GetSelectedCarName();
void SetSelectedCarName(const WString& name);
std::int32_t GetSelectedSkin();
void SetSelectedSkin(std::int32_t skin);
std::int32_t GetSelectedPart(std::int32_t part);
void SetSelectedPart(std::int32_t part, std::int32_t value);
std::int32_t GetSelectedDecal();
void SetSelectedDecal(std::int32_t decal);
WString GetSelectedLicensePlate();
void SetSelectedLicensePlate(const WString& plate);

// The online car setup (gear ratio and suspension 0 at start) and the figures computed from it.
ControlBlock& OnlineCarSetup();
struct OnlineCarFigures {
    float topSpeed = 0.0f;
    float time100 = 0.0f;
    float time160 = 0.0f;
    float time250 = 0.0f;
};
OnlineCarFigures& OnlineCarFigure();
// The car named by CAR (no such car: a random one), the setup's skin and decal slots from SKIN and
// Decal, then its straight-line launch into the figures.
void RecomputeOnlineCarFigures();
