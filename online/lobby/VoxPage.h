#pragma once
// The online lobby page: LOADVOXFUNCTIONS and its seven steps, the login and account items, the room
// types with their room lists, the player search, the filters and the lobby's buttons. The functions
// read and change OnlineState and send through VoxConnectionList; none keeps state of its own but the
// button group's index. Main thread.

#include "frontend/pages/MenuFunction.h"
#include "ui/LinkFunctions.h"
#include "ui/TextField.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#define KX_VOX_NAME(N) extern const RegistryName N##Name;
KX_VOX_NAME(kxVOXPushLink)
KX_VOX_NAME(kxLoginName)
KX_VOX_NAME(kxLoginPass)
KX_VOX_NAME(kxVOXLogin)
KX_VOX_NAME(kxVOXCancelLogin)
KX_VOX_NAME(kxVOXLogout)
KX_VOX_NAME(kxSPFreeRide)
KX_VOX_NAME(kxSPGhostRide)
KX_VOX_NAME(kxMPTraining)
KX_VOX_NAME(kxMPRacing)
KX_VOX_NAME(kxFindPlayer)
KX_VOX_NAME(kxFindPlayerField)
KX_VOX_NAME(kxVOXSelectedRace)
KX_VOX_NAME(kxVOXRefreshRooms)
KX_VOX_NAME(kxVOXRoomFilters)
KX_VOX_NAME(kxVOXRoomFilterValues)
KX_VOX_NAME(kxVOXLeaveLobby)
KX_VOX_NAME(kxVOXSelectedButton)
#undef KX_VOX_NAME

// The disabled grey and the hidden colour.
inline constexpr Colour4 VOX_GREY = {0.5f, 0.5f, 0.5f, 1.0f};
inline constexpr Colour4 VOX_HIDDEN = {1.0f, 1.0f, 1.0f, 0.0f};
// a + (b - a) * t in each channel, t clamped to [0, 1].
Colour4 ColourLerp(const Colour4& a, const Colour4& b, float t);

// ---- Login and account

// Enabled while logged in ("Not" non-zero: while logged out); the click opens "LoggedInLink" while
// logged in, else "Link"; while logged in the text is the language text of "LoggedInKey".
class kxVOXPushLink : public MenuFunction<kxVOXPushLink, kxPushLinkFunc, kxVOXPushLinkName> {
public:
    virtual void OnClicked(kxMenuClicked& payload);
    virtual void OnEnabled(kxMenuEnabled& payload);
    virtual void OnText(kxMenuText& payload);
    using Slots = MenuSlots<MenuSlot<kxMenuClickedName, &kxVOXPushLink::OnClicked>,
                            MenuSlot<kxMenuEnabledName, &kxVOXPushLink::OnEnabled>,
                            MenuSlot<kxMenuTextName, &kxVOXPushLink::OnText>>;
};

// The field's own text only while it has the focus or holds a character (else the item's prompt).
#define KX_VOX_FIELD(N)                                                                                      \
    class N : public MenuFunction<N, kxTextField, N##Name> {                                                 \
    public:                                                                                                  \
        virtual void OnText(kxMenuText& payload);                                                            \
        virtual void OnTextChanged(kxTextChanged& payload);                                                  \
        using Slots =                                                                                        \
            MenuSlots<MenuSlot<kxMenuTextName, &N::OnText>, MenuSlot<kxTextChangedName, &N::OnTextChanged>>; \
    };
KX_VOX_FIELD(kxLoginName)
// Draws one '*' a character, never its text.
KX_VOX_FIELD(kxLoginPass)
KX_VOX_FIELD(kxFindPlayerField)
#undef KX_VOX_FIELD

class kxVOXLogin : public MenuFunction<kxVOXLogin, MessageHandler, kxVOXLoginName> {
public:
    virtual void OnEnabled(kxMenuEnabled& payload);
    virtual void OnColor(kxMenuColor& payload);
    // The login sequence over VoxConnectionList.
    virtual void OnClicked(kxMenuClicked& payload);
    using Slots = MenuSlots<MenuSlot<kxMenuEnabledName, &kxVOXLogin::OnEnabled>,
                            MenuSlot<kxMenuColorName, &kxVOXLogin::OnColor>,
                            MenuSlot<kxMenuClickedName, &kxVOXLogin::OnClicked>>;
};

#define KX_VOX_CLICK(N)                                                                                      \
    class N : public MenuFunction<N, MessageHandler, N##Name> {                                              \
    public:                                                                                                  \
        virtual void OnClicked(kxMenuClicked& payload);                                                      \
        using Slots = MenuSlots<MenuSlot<kxMenuClickedName, &N::OnClicked>>;                                 \
    };
// Every connection's disconnect handling (not lost), in list order.
KX_VOX_CLICK(kxVOXCancelLogin)
// The same while logged in; else nothing.
KX_VOX_CLICK(kxVOXLogout)
KX_VOX_CLICK(kxVOXRefreshRooms)
KX_VOX_CLICK(kxVOXLeaveLobby)
#undef KX_VOX_CLICK

// ---- Room types and lists

// Room types 0 and 1 (the local races): enabled, colour, click, room list, selection.
#define KX_VOX_LOCAL_TYPE(N)                                                                                 \
    class N : public MenuFunction<N, MessageHandler, N##Name> {                                              \
    public:                                                                                                  \
        virtual void OnEnabled(kxMenuEnabled& payload);                                                      \
        virtual void OnColor(kxMenuColor& payload);                                                          \
        virtual void OnClicked(kxMenuClicked& payload);                                                      \
        virtual void OnUpdateItems(kxMenuItemUpdateItems& payload);                                          \
        virtual void OnSelectionChanged(kxMenuItemSelectionChanged& payload);                                \
        using Slots =                                                                                        \
            MenuSlots<MenuSlot<kxMenuEnabledName, &N::OnEnabled>, MenuSlot<kxMenuColorName, &N::OnColor>,    \
                      MenuSlot<kxMenuClickedName, &N::OnClicked>,                                            \
                      MenuSlot<kxMenuItemUpdateItemsName, &N::OnUpdateItems>,                                \
                      MenuSlot<kxMenuItemSelectionChangedName, &N::OnSelectionChanged>>;                     \
    };
KX_VOX_LOCAL_TYPE(kxSPFreeRide)
KX_VOX_LOCAL_TYPE(kxSPGhostRide)
// The player search: selected type -1, the search on every connection; its result list.
KX_VOX_LOCAL_TYPE(kxFindPlayer)
#undef KX_VOX_LOCAL_TYPE

// Room types 2 and 3 (the service's rooms): as the local types, with the "NotKey" text.
#define KX_VOX_ROOM_TYPE(N)                                                                                  \
    class N : public MenuFunction<N, MessageHandler, N##Name> {                                              \
    public:                                                                                                  \
        virtual void OnEnabled(kxMenuEnabled& payload);                                                      \
        virtual void OnColor(kxMenuColor& payload);                                                          \
        virtual void OnClicked(kxMenuClicked& payload);                                                      \
        virtual void OnText(kxMenuText& payload);                                                            \
        virtual void OnUpdateItems(kxMenuItemUpdateItems& payload);                                          \
        virtual void OnSelectionChanged(kxMenuItemSelectionChanged& payload);                                \
        using Slots =                                                                                        \
            MenuSlots<MenuSlot<kxMenuEnabledName, &N::OnEnabled>, MenuSlot<kxMenuColorName, &N::OnColor>,    \
                      MenuSlot<kxMenuClickedName, &N::OnClicked>, MenuSlot<kxMenuTextName, &N::OnText>,      \
                      MenuSlot<kxMenuItemUpdateItemsName, &N::OnUpdateItems>,                                \
                      MenuSlot<kxMenuItemSelectionChangedName, &N::OnSelectionChanged>>;                     \
    };
KX_VOX_ROOM_TYPE(kxMPTraining)
KX_VOX_ROOM_TYPE(kxMPRacing)
#undef KX_VOX_ROOM_TYPE

// Marks the row of the current room.
class kxVOXSelectedRace : public MenuFunction<kxVOXSelectedRace, MessageHandler, kxVOXSelectedRaceName> {
public:
    virtual void OnColor(kxMenuColor& payload);
    virtual void OnFont(kxMenuFont& payload);
    using Slots = MenuSlots<MenuSlot<kxMenuColorName, &kxVOXSelectedRace::OnColor>,
                            MenuSlot<kxMenuFontName, &kxVOXSelectedRace::OnFont>>;
};

class kxVOXRoomFilters : public MenuFunction<kxVOXRoomFilters, MessageHandler, kxVOXRoomFiltersName> {
public:
    virtual void OnUpdateItems(kxMenuItemUpdateItems& payload);
    virtual void OnText(kxMenuText& payload);
    using Slots = MenuSlots<MenuSlot<kxMenuItemUpdateItemsName, &kxVOXRoomFilters::OnUpdateItems>,
                            MenuSlot<kxMenuTextName, &kxVOXRoomFilters::OnText>>;
};

// The value rows know their filter by the list they were written for (the items carry no integer tag
// of their own): `rowFilter` maps each row and child to its filter index.
class kxVOXRoomFilterValues
    : public MenuFunction<kxVOXRoomFilterValues, MessageHandler, kxVOXRoomFilterValuesName> {
public:
    virtual void OnUpdateItems(kxMenuItemUpdateItems& payload);
    virtual void OnFont(kxMenuFont& payload);
    virtual void OnColor(kxMenuColor& payload);
    virtual void OnInitSelection(kxMenuItemInitSelection& payload);
    virtual void OnSelectionChanged(kxMenuItemSelectionChanged& payload);
    using Slots =
        MenuSlots<MenuSlot<kxMenuItemUpdateItemsName, &kxVOXRoomFilterValues::OnUpdateItems>,
                  MenuSlot<kxMenuFontName, &kxVOXRoomFilterValues::OnFont>,
                  MenuSlot<kxMenuColorName, &kxVOXRoomFilterValues::OnColor>,
                  MenuSlot<kxMenuItemInitSelectionName, &kxVOXRoomFilterValues::OnInitSelection>,
                  MenuSlot<kxMenuItemSelectionChangedName, &kxVOXRoomFilterValues::OnSelectionChanged>>;
    // The filter index of a value row or its child; -1 when unknown.
    std::int32_t FilterOf(const kxGameMenuItem* item) const;

    std::map<const kxGameMenuItem*, std::int32_t> rowFilter;
};

class kxVOXSelectedButton
    : public MenuFunction<kxVOXSelectedButton, MessageHandler, kxVOXSelectedButtonName> {
public:
    virtual void OnImage(kxMenuImage& payload);
    virtual void OnClicked(kxMenuClicked& payload);
    virtual void OnEnabled(kxMenuEnabled& payload);
    using Slots = MenuSlots<MenuSlot<kxMenuImageName, &kxVOXSelectedButton::OnImage>,
                            MenuSlot<kxMenuClickedName, &kxVOXSelectedButton::OnClicked>,
                            MenuSlot<kxMenuEnabledName, &kxVOXSelectedButton::OnEnabled>>;

    std::int32_t selected = -1;
};

// ---- The page

// The objects other functions and the service's handlers reach; null until the loader made them.
struct VoxPageObjects {
    kxLoginName* loginName = nullptr;
    kxLoginPass* password = nullptr;
    kxFindPlayerField* findPlayer = nullptr;
    kxTextField* chatField = nullptr;
    MessageHandler* enterRoom = nullptr;
    MessageHandler* race = nullptr;
    MessageHandler* countdown = nullptr;
    kxVOXSelectedButton* selectedButton = nullptr;
};
VoxPageObjects& VoxPage();

// Loader step 1: the garage page's factory, which the garage page sets; none: the step is skipped.
extern void (*VoxGaragePageFactory)();

// One entry of step 2's creation order: the registered name and its maker. The loader skips an entry
// whose maker is null.
struct VoxPageFunction {
    const char16_t* name;
    std::unique_ptr<MessageHandler> (*make)();
};
std::vector<VoxPageFunction>& VoxPageFunctions();
// Fills the maker of a named entry; false for a name not in the table.
bool SetVoxPageFunction(const char16_t* name, std::unique_ptr<MessageHandler> (*make)());

// The current language's text of a key.
WString VoxText(int key);

// The key updates are checked against: the build's KX_UPDATE_KEY unless set.
extern const char16_t* VoxUpdateKey;

// LOADVOXFUNCTIONS: the seven steps once; a second run logs and does nothing.
void LoadVoxFunctions();
bool VoxFunctionsLoaded();
// Sets LOADVOXFUNCTIONS's loader (RegisterOnlineSubsystem).
void RegisterVoxPageLoader();
