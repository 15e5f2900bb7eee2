/*
 * Looks up rooms, members and room map values for the online state and keeps its message lines and
 * pending requests. Lookups that return a reference answer a miss with a shared static object, so
 * callers need no null check but must not hold on to the result. Room searches, those for the
 * current room included, end in FindRoomIndex, so they match ids the same way.
 */
#include "online/connection/VoxState.h"

#include <algorithm>

VoxState* OnlineState = nullptr;
WString VoxSectionMenus[VoxState::SECTION_COUNT] = {u"Freeride.kxMenu", u"Training_Lobby.kxMenu",
                                                    u"PlayMoney_Lobby.kxMenu", u"RealMoney_Lobby.kxMenu"};

namespace {

VoxRoom& SubstituteRoom() {
    static VoxRoom room;
    return room;
}

} // namespace

std::int32_t VoxRoom::GetPlayerCount() const {
    return std::max(CurPlayers, static_cast<std::int32_t>(users.size()));
}

VoxRoomUser& FindRoomUser(VoxRoom& room, const WString& userName) {
    for (VoxRoomUser& user : room.users) {
        if (EqualsNoCase(user.UserName, userName)) {
            return user;
        }
    }
    static VoxRoomUser empty;
    // Cleared on each miss, so values a caller wrote into the substitute earlier do not leak into
    // the next answer.
    empty = VoxRoomUser();
    return empty;
}

void ReplaceUserStatus(VoxRoom& room, const WString& from, const WString& to) {
    for (VoxRoomUser& user : room.users) {
        if (user.Status == from) {
            user.Status = to;
        }
    }
}

VoxState::VoxState() {
    for (const char16_t* name : {u"SP Racing", u"SP Ghost", u"MP Training", u"MP Racing"}) {
        sections.push_back({name, {}});
    }
}

void VoxState::AddMessageLine(const WString& line) {
    messageLines.push_back(line);
    // One line in, at most one out: with 1000 held, the next makes 1001, the first goes and the
    // dropped count rises by 1.
    if (messageLines.size() > MAX_MESSAGE_LINES) {
        messageLines.erase(messageLines.begin());
        ++droppedMessageLines;
    }
}

void VoxState::SetPending(std::int32_t code) {
    // Only a settled state is remembered: from 2, requests 12 and then 15 leave stateBeforeRequest
    // at 2, not 12.
    if (state < VOX_NO_REQUEST_BELOW) {
        stateBeforeRequest = state;
    }
    state = code;
}

VoxRoom& VoxState::FindCurrentRoom() {
    return FindRoom(*this, currentRoomId);
}

bool VoxState::IsCurrentRoomValid() const {
    if (currentRoomId.empty() || currentRoomId == u"---") {
        return false;
    }
    return FindRoomIndex(*this, currentRoomId) >= 0;
}

std::int32_t FindRoomIndex(const VoxState& state, const WString& id) {
    for (std::size_t i = 0; i < state.rooms.size(); ++i) {
        if (EqualsNoCase(state.rooms[i].Id, id)) {
            return static_cast<std::int32_t>(i);
        }
    }
    return -1;
}

VoxRoom& FindRoom(VoxState& state, const WString& id) {
    const std::int32_t index = FindRoomIndex(state, id);
    if (index >= 0) {
        return state.rooms[static_cast<std::size_t>(index)];
    }
    VoxRoom& room = SubstituteRoom();
    room = VoxRoom();
    room.Id = id;
    room.section = state.currentSection;
    room.listed = 0;
    return room;
}

int RoomMapKey(const VoxState& state, const WString& value, const WString& fallback) {
    for (const WString& name : {value, fallback, WString(u"Default")}) {
        if (!name.empty() && state.roomMap.Has(name)) {
            return ToInt(state.roomMap.GetString(name, u"0"));
        }
    }
    return 0;
}
