/*
 * Builds the online state and carries out the room operations of the lobby. Both XML files go
 * through one element handler, which remembers the last city, track and filter section, so the
 * order of the elements in a file decides what a race or filter belongs to. Local rooms, those of
 * a section below 2, are entered and left by a menu switch; the others send a request to the
 * connection whose index the room holds. The car choice lives in console variables, from which
 * RecomputeOnlineCarFigures fills the setup and the figures.
 */
#include "online/lobby/VoxLobby.h"

#include "cars/definitions/CarDefinition.h"
#include "cars/definitions/LaunchSimulation.h"
#include "core/Engine.h"
#include "core/Format.h"
#include "core/Logger.h"
#include "core/files/FileProvider.h"
#include "core/files/ReadStream.h"
#include "frontend/pages/options/ConfigFunc.h"
#include "online/connection/VoxClientConnection.h"
#include "ui/GameMenu.h"
#include "ui/TextField.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <expat.h>
#include <memory>

kxTextField* OnlineChatField = nullptr;

namespace {

struct RoomXmlParserDeleter {
    // A unique_ptr calls its deleter just for a non-null pointer, so a parser that could not be
    // created does not get here.
    void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};

WString Attribute(const char** attributes, const char* name) {
    // Expat passes names and values in turn, ended by a null. A missing attribute gives empty
    // text, which the caller can't tell from an attribute that is present but empty.
    for (const char** a = attributes; a != nullptr && a[0] != nullptr && a[1] != nullptr; a += 2) {
        if (EqualsNoCaseA(a[0], name)) {
            return win32::FromUtf8(a[1]);
        }
    }
    return WString();
}

WString LanguageText(const WString& key) {
    // The key is a decimal number in text form. The lookup happens while the file is read, so the
    // filters keep the language that was loaded at that moment.
    return Engine.language.GetText(static_cast<std::uint32_t>(ToInt(key)));
}

// The filters of the reader's section; null (logged) for a section outside 0 to 3.
std::vector<VoxRoomFilter>* ReaderFilters(VoxState& state) {
    // A Zone with a bad index sets the section to -1, so the filters and values inside it are
    // dropped here instead of joining the section of the zone before it.
    const std::int32_t section = RoomReader().filterSection;
    if (section < 0 || section >= static_cast<std::int32_t>(state.sections.size())) {
        return nullptr;
    }
    return &state.sections[static_cast<std::size_t>(section)].filters;
}

// End tags are not handled: a city or track holds until the next one replaces it. City A, Track B
// and two Atmosphere elements thus make two races, both in A on B, as long as the filters let them
// pass.
void OnRoomXmlElement(VoxState& state, const char* name, const char** attributes) {
    RoomXmlReader& reader = RoomReader();
    if (EqualsNoCaseA(name, "City")) {
        reader.city = Attribute(attributes, "Name");
    } else if (EqualsNoCaseA(name, "Track")) {
        // Cleared for each track, since the reader outlives the element; a forced manual gear
        // would otherwise carry over to the tracks after it.
        reader.manualGear = 0;
        reader.track = Attribute(attributes, "Name");
        if (ToInt(Attribute(attributes, "ForceManualGear")) != 0) {
            reader.manualGear = 1;
        }
    } else if (EqualsNoCaseA(name, "Atmosphere")) {
        const WString weather = Attribute(attributes, "Name");
        if (weather.empty()) {
            return;
        }
        if (state.rooms.size() >= MAX_ROOMS) {
            LogPrintf("VOX: more than %d local races, the rest are ignored", static_cast<int>(MAX_ROOMS));
            return;
        }
        VoxRoom race;
        // The Id is the index the race gets when it is added. A race the filters reject is not
        // added, so the next one takes the same number and the Ids run 0, 1, 2 without gaps.
        race.Id = VoxDecimal(static_cast<int>(state.rooms.size()));
        race.section = state.currentSection;
        race.City = reader.city;
        race.Track = reader.track;
        race.Weather = weather;
        race.MinPlayers = race.MaxPlayers = 1;
        race.League = race.Bet = race.WinTable = Engine.language.GetText(4000);
        race.drag = reader.manualGear;
        if (RaceMatchesRoomFilters(state, race)) {
            // The first race that passes the filters becomes the current room, so a freshly loaded
            // list has a selection.
            if (state.rooms.empty()) {
                state.currentRoomId = race.Id;
            }
            state.rooms.push_back(std::move(race));
        }
    } else if (EqualsNoCaseA(name, "Zone")) {
        const WString index = Attribute(attributes, "Index");
        const int section = ToInt(index);
        if (section < 0 || section >= VoxState::SECTION_COUNT) {
            LogPrintf("VOX: a Zone of index %s is ignored", index);
            reader.filterSection = -1; // and the filters in it
            return;
        }
        reader.filterSection = section;
    } else if (EqualsNoCaseA(name, "RoomFilter")) {
        std::vector<VoxRoomFilter>* filters = ReaderFilters(state);
        if (filters == nullptr || filters->size() >= MAX_FILTERS) {
            LogPrintf("VOX: a room filter past %d is ignored", static_cast<int>(MAX_FILTERS));
            return;
        }
        filters->push_back(
            {LanguageText(Attribute(attributes, "Name")), Attribute(attributes, "IntName"), {}, 0});
    } else if (EqualsNoCaseA(name, "RoomFilterValue")) {
        std::vector<VoxRoomFilter>* filters = ReaderFilters(state);
        if (filters == nullptr || filters->empty()) {
            LogPrintf("VOX: a room filter value without its filter is ignored");
            return;
        }
        VoxRoomFilter& filter = filters->back();
        if (filter.values.size() >= MAX_FILTER_VALUES) {
            LogPrintf("VOX: filter %s has %d values, more are ignored", filter.Name,
                      static_cast<int>(MAX_FILTER_VALUES));
            return;
        }
        // Must come before the push_back: the size is then the index this value is about to get. A
        // third value marked as default gives 2; with none marked, the 0 set when the filter was
        // made stays, and with two marked the later one wins.
        if (Attribute(attributes, "IsDefault") == u"true") {
            filter.selected = static_cast<std::int32_t>(filter.values.size());
        }
        filter.values.push_back(
            {LanguageText(Attribute(attributes, "Name")), Attribute(attributes, "IntName")});
    }
}

void XMLCALL RoomXmlStart(void* user, const char* name, const char** attributes) {
    OnRoomXmlElement(*static_cast<VoxState*>(user), name, attributes);
}

// The connection that owns the room; null (logged) when there is none.
VoxClientConnection* OwnerOf(const VoxRoom& room, const char* request) {
    // The room holds an index into the connection list, checked here against its present size. The
    // pointer returned is borrowed and must not be kept over a login, which empties and rebuilds
    // the list.
    if (room.ownerConnection < 0 ||
        room.ownerConnection >= static_cast<std::int32_t>(VoxConnectionList.size())) {
        LogPrintf("VOX: %s for room %s dropped: the room has no connection", request, room.Id);
        return nullptr;
    }
    return VoxConnectionList[static_cast<std::size_t>(room.ownerConnection)].get();
}

void SwitchToMenu(const WString& menu) {
    VarTree params;
    params.Set(u"Link", menu);
    LogPrintf("Online page %s", menu);
    // Without a main menu there is no stack to switch on, and the log line is all that happens.
    if (MainMenu != nullptr) {
        SwitchMenuWithFade(params, MainMenu->Stack);
    }
}

std::int32_t IntVariable(const WString& name) {
    return ToInt(ConsoleVariables.GetString(name, u"0"));
}

void SetVariable(const WString& name, const WString& value) {
    ConsoleVariables.Set(name, value);
    ConfigChanged().MarkChanged();
}

} // namespace

RoomXmlReader& RoomReader() {
    // Made on the first call and shared by every read, which is how the values last from one
    // element callback to the next.
    static RoomXmlReader reader;
    return reader;
}

bool CreateOnlineState(bool connections) {
    OnlineState = new VoxState();
    VoxState& state = *OnlineState;
    // Stays 0 until the configuration is read and the connections exist; the login button tests
    // this flag before it lets itself be used.
    state.initialised = 0;
    LoadRoomConfiguration(state);
    if (connections) {
        for (std::uint32_t index = 0; index < 2; ++index) {
            VoxConnectionList.push_back(std::make_unique<VoxClientConnection>(index));
        }
        state.AddMessageLine(Engine.language.GetText(3500));
        state.AddMessageLine(Engine.language.GetText(3502));
    }
    state.initialised = 1;
    return true;
}

void LoadRoomConfiguration(VoxState& state) {
    LoadRoomXml(state, u"Scripts\\Filters.XML");
    state.roomMap.LoadFile(u"Misc\\RoomMap.cfg");
}

bool ParseRoomXml(VoxState& state, const WString& fileName, const char* bytes, std::size_t size) {
    std::unique_ptr<XML_ParserStruct, RoomXmlParserDeleter> parser(XML_ParserCreate(nullptr));
    // XML_Parse takes its length as an int, so a larger buffer is refused here rather than cut
    // down by the cast below.
    bool ok = parser != nullptr && size <= static_cast<std::size_t>(INT_MAX);
    if (ok) {
        XML_SetUserData(parser.get(), &state);
        XML_SetElementHandler(parser.get(), RoomXmlStart, nullptr);
        // The whole file goes in as one final piece, so a document that ends too early is an error
        // too. Elements before the error have already been handled.
        ok = XML_Parse(parser.get(), bytes, static_cast<int>(size), XML_TRUE) == XML_STATUS_OK;
    }
    if (!ok) {
        LogPrintf("%s contains errors", fileName);
    }
    return ok;
}

void LoadRoomXml(VoxState& state, const WString& fileName) {
    std::string bytes;
    {
        // The inner block ends the stream's life before the parse begins, so the file is not held
        // open while the elements are handled.
        std::unique_ptr<ReadStream> stream(OpenFile(fileName));
        if (stream == nullptr || stream->size < 0) {
            LogPrintf("%s is not readable", fileName);
            return;
        }
        bytes.resize(static_cast<std::size_t>(stream->size));
        const std::int32_t read = stream->Read(bytes.data(), stream->size);
        // A short read cuts the buffer to what arrived, so no zero padding reaches the parser. A
        // negative result leaves it empty, which expat reports as an error.
        bytes.resize(static_cast<std::size_t>(std::max(read, 0)));
    }
    ParseRoomXml(state, fileName, bytes.data(), bytes.size());
}

void LoadRoomRaceList(VoxState& state) {
    // Must come first: race Ids are taken from the list's size, and the first race becomes current
    // just when the list is empty.
    state.rooms.clear();
    LoadRoomXml(state, u"Scripts\\Races.XML");
}

bool RaceMatchesRoomFilters(const VoxState& state, const VoxRoom& race) {
    if (state.currentSection < 0 ||
        state.currentSection >= static_cast<std::int32_t>(state.sections.size())) {
        return true;
    }
    for (const VoxRoomFilter& filter :
         state.sections[static_cast<std::size_t>(state.currentSection)].filters) {
        if (filter.selected < 0 || filter.selected >= static_cast<std::int32_t>(filter.values.size())) {
            continue;
        }
        const WString& wanted = filter.values[static_cast<std::size_t>(filter.selected)].Name;
        // A filter under another name leaves the field null and rejects nothing. For the three
        // known names the test is a prefix: a wanted "Nor" lets "North" and "NORD" pass.
        const WString* field = EqualsNoCase(filter.Name, u"City")      ? &race.City
                               : EqualsNoCase(filter.Name, u"Track")   ? &race.Track
                               : EqualsNoCase(filter.Name, u"Weather") ? &race.Weather
                                                                       : nullptr;
        if (field != nullptr && !StartsWithNoCase(*field, wanted)) {
            return false;
        }
    }
    return true;
}

void EnterGameRoom(VoxState& state, const VoxRoom& room) {
    // Section -1 counts as local too. For a service room currentRoomId is not set here; the
    // request alone goes out.
    if (room.section < 2) {
        state.currentRoomId = room.Id;
        DeactivateChatField();
        SwitchToMenu(u"SPGameRoom.kxMenu");
        return;
    }
    state.AddMessageLine(FormatW(Engine.language.GetText(3003), room.Id));
    if (VoxClientConnection* connection = OwnerOf(room, "EnterRoom")) {
        connection->EnterRoom(room.Id, room.foundUser.empty());
    }
}

void LeaveGameRoom(VoxState& state, const VoxRoom& room) {
    // Decided by the selected section, not by the room's own as in EnterGameRoom. Section -1 has
    // no entry in the menu table, so there the page stays and just the room is cleared.
    if (state.currentSection < 2) {
        DeactivateChatField();
        if (state.currentSection >= 0) {
            SwitchToMenu(VoxSectionMenus[state.currentSection]);
        }
        state.currentRoomId.clear();
        return;
    }
    state.AddMessageLine(FormatW(Engine.language.GetText(3006), room.Id));
    if (VoxClientConnection* connection = OwnerOf(room, "LeaveRoom")) {
        connection->LeaveRoom(room.Id);
    }
}

void LeaveCurrentRoom(VoxState& state, bool clear) {
    if (state.currentRoomId.empty()) {
        return;
    }
    // Held by value, so the room stays usable while LeaveGameRoom changes the state.
    const VoxRoom room = FindRoom(state, state.currentRoomId);
    LeaveGameRoom(state, room);
    // Matters for service rooms, whose Id LeaveGameRoom leaves in place; in the local sections it
    // is empty by now.
    if (clear) {
        state.currentRoomId.clear();
    }
}

void SignInGameRoom(VoxState& state, const VoxRoom& room) {
    state.AddMessageLine(FormatW(Engine.language.GetText(3009), room.Id));
    if (VoxClientConnection* connection = OwnerOf(room, "SignIn")) {
        // The request carries no room Id, unlike EnterRoom and LeaveRoom; the room serves for the
        // message and for finding the connection. SetGameRoomReady works the same way.
        connection->SignIn();
    }
}

void SetGameRoomReady(VoxState& state, const VoxRoom& room) {
    state.AddMessageLine(FormatW(Engine.language.GetText(3013), room.Id));
    if (VoxClientConnection* connection = OwnerOf(room, "SetReady")) {
        connection->SetReady();
    }
}

VoxClientConnection* RoomOwner(const VoxRoom& room, const char* request) {
    return OwnerOf(room, request);
}

WString GameRoomScriptPath(const VoxRoom& room) {
    return u"Scripts\\" + room.City + u"\\" + room.Track + u".kxScript";
}

void DeactivateChatField() {
    if (Engine.video == nullptr || OnlineChatField == nullptr) {
        return;
    }
    DeactivateMenuItem(OnlineChatField, MainMenu != nullptr ? &MainMenu->Stack : nullptr);
}

WString GetSelectedCarName() {
    return ConsoleVariables.GetString(u"CAR", WString());
}
void SetSelectedCarName(const WString& name) {
    SetVariable(u"CAR", name);
}
std::int32_t GetSelectedSkin() {
    return IntVariable(u"SKIN");
}
void SetSelectedSkin(std::int32_t skin) {
    SetVariable(u"SKIN", VoxDecimal(skin));
}
std::int32_t GetSelectedPart(std::int32_t part) {
    // Every part has a variable of its own: part 3 is kept in PART3. One that was not set reads as
    // 0.
    return IntVariable(u"PART" + VoxDecimal(part));
}
void SetSelectedPart(std::int32_t part, std::int32_t value) {
    SetVariable(u"PART" + VoxDecimal(part), VoxDecimal(value));
}
std::int32_t GetSelectedDecal() {
    return IntVariable(u"Decal");
}
void SetSelectedDecal(std::int32_t decal) {
    SetVariable(u"Decal", VoxDecimal(decal));
}
WString GetSelectedLicensePlate() {
    return ConsoleVariables.GetString(u"LicensePlate", WString());
}
void SetSelectedLicensePlate(const WString& plate) {
    SetVariable(u"LicensePlate", plate);
}

ControlBlock& OnlineCarSetup() {
    // The lambda runs once, on the first call. Later calls return the same block, so changes made
    // through the reference last as long as the program.
    static ControlBlock setup = [] {
        ControlBlock block;
        block.SetGearingTune(0.0f);
        block.SetDragTune(0.0f);
        return block;
    }();
    return setup;
}

OnlineCarFigures& OnlineCarFigure() {
    static OnlineCarFigures figures;
    return figures;
}

void RecomputeOnlineCarFigures() {
    LoadCarDefinitions();
    const std::int32_t index = FindCarIndexByName(GetSelectedCarName(), true);
    // Even with the fallback to a random car there may be no index, and the figures then keep
    // their earlier values.
    if (index < 0 || static_cast<std::uint32_t>(index) >= CarDefinitions().count) {
        LogPrintf("VOX: no car for the online car figures");
        return;
    }
    ControlBlock& setup = OnlineCarSetup();
    const std::int32_t skin = GetSelectedSkin();
    const std::int32_t decal = GetSelectedDecal();
    // Copies the four bytes of the integer as they are, with no conversion to the type of the
    // slot.
    std::memcpy(&setup.parameters[0], &skin, sizeof skin);
    for (int slot = 0; slot < 32; ++slot) {
        // The one decal choice fills 32 slots in a row, 47 to 78.
        std::memcpy(&setup.parameters[47 + slot], &decal, sizeof decal);
    }
    OnlineCarFigures& figures = OnlineCarFigure();
    // The results are passed one by one, the three times first and the top speed last, which is
    // not the order of the struct's fields.
    SimulateCarAcceleration(*CarDefinitions().data[index], setup, figures.time100, figures.time160,
                            figures.time250, figures.topSpeed);
}
