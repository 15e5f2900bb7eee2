#pragma once
// The career's multiplayer page (the loader's rows 46 to 64): the ghost and multiplayer lap and
// player-count settings, the server, track, player and chat lists, the kick, push, pop and destroy
// buttons, and the entry items: finding, hosting and joining, the fixed car and tuning switches, the
// host name and the chat line. Every item works on the program's session and does nothing without
// one. Main thread only.

#include "frontend/career/CareerNames.h"
#include "frontend/pages/MenuFunction.h"
#include "frontend/pages/options/ConfigFunc.h"
#include "game/MPSessionLink.h"
#include "ui/TextField.h"

#include <cstdint>
#include <memory>

// The page's choices: the ServerID of the server row and the connection id of the player row chosen
// last.
struct MPPageState {
    std::uint32_t selectedServer = MP_NO_SERVER_ID;
    std::int32_t selectedPlayer = 0;
};
MPPageState& MPPage();

// ---- Settings

class kxGhostLapCount : public MenuFunction<kxGhostLapCount, kxConfigFunc, kxGhostLapCountName> {
public:
    // "MaxLapCount" entries (10 when absent), built once.
    virtual void OnUpdateItems(kxMenuItemUpdateItems& payload);
    // The variable, then the current race's ghost information again.
    virtual void OnSelectionChanged(kxMenuItemSelectionChanged& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuItemUpdateItemsName, &kxGhostLapCount::OnUpdateItems>,
                            MenuSlot<kxMenuItemSelectionChangedName, &kxGhostLapCount::OnSelectionChanged>>;
};

// The player limit of the hosted game; a client shows the host's.
class kxMPMaxPlayers : public MenuFunction<kxMPMaxPlayers, kxConfigFunc, kxMPMaxPlayersName> {
public:
    virtual void OnInitSelection(kxMenuItemInitSelection& payload);
    virtual void OnUpdateItems(kxMenuItemUpdateItems& payload);
    virtual void OnSelectionChanged(kxMenuItemSelectionChanged& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuItemInitSelectionName, &kxMPMaxPlayers::OnInitSelection>,
                            MenuSlot<kxMenuItemUpdateItemsName, &kxMPMaxPlayers::OnUpdateItems>,
                            MenuSlot<kxMenuItemSelectionChangedName, &kxMPMaxPlayers::OnSelectionChanged>>;
};

// The lap count of the hosted game; a client shows the host's.
class kxMPLapCount : public MenuFunction<kxMPLapCount, kxConfigFunc, kxMPLapCountName> {
public:
    virtual void OnInitSelection(kxMenuItemInitSelection& payload);
    virtual void OnUpdateItems(kxMenuItemUpdateItems& payload);
    virtual void OnSelectionChanged(kxMenuItemSelectionChanged& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuItemInitSelectionName, &kxMPLapCount::OnInitSelection>,
                            MenuSlot<kxMenuItemUpdateItemsName, &kxMPLapCount::OnUpdateItems>,
                            MenuSlot<kxMenuItemSelectionChangedName, &kxMPLapCount::OnSelectionChanged>>;
};

// ---- Lists and buttons

// The server list: rows keyed by ServerID with name, track and "players/limit".
class kxMPServers : public MenuFunction<kxMPServers, MessageHandler, kxMPServersName> {
public:
    virtual void OnUpdateItems(kxMenuItemUpdateItems& payload);
    virtual void OnColor(kxMenuColor& payload);
    virtual void OnSelectionChanged(kxMenuItemSelectionChanged& payload);
    virtual void OnMenuUpdate(kxGameMenuUpdate& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuItemUpdateItemsName, &kxMPServers::OnUpdateItems>,
                            MenuSlot<kxMenuColorName, &kxMPServers::OnColor>,
                            MenuSlot<kxMenuItemSelectionChangedName, &kxMPServers::OnSelectionChanged>,
                            MenuSlot<kxGameMenuUpdateName, &kxMPServers::OnMenuUpdate>>;
};

// The same rows as kxMPServers, without the layout and the selection.
class kxMPTrack : public MenuFunction<kxMPTrack, MessageHandler, kxMPTrackName> {
public:
    virtual void OnUpdateItems(kxMenuItemUpdateItems& payload);
    virtual void OnSelectionChanged(kxMenuItemSelectionChanged& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuItemUpdateItemsName, &kxMPTrack::OnUpdateItems>,
                            MenuSlot<kxMenuItemSelectionChangedName, &kxMPTrack::OnSelectionChanged>>;
};

// The game's players: rows keyed by connection id with the player's name.
class kxMPPlayers : public MenuFunction<kxMPPlayers, MessageHandler, kxMPPlayersName> {
public:
    virtual void OnUpdateItems(kxMenuItemUpdateItems& payload);
    virtual void OnColor(kxMenuColor& payload);
    virtual void OnSelectionChanged(kxMenuItemSelectionChanged& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuItemUpdateItemsName, &kxMPPlayers::OnUpdateItems>,
                            MenuSlot<kxMenuColorName, &kxMPPlayers::OnColor>,
                            MenuSlot<kxMenuItemSelectionChangedName, &kxMPPlayers::OnSelectionChanged>>;
};

// The chat lines, one row each, added and never rewritten; the list scrolled to its end.
class kxMPChatWindow : public MenuFunction<kxMPChatWindow, MessageHandler, kxMPChatWindowName> {
public:
    virtual void OnUpdateItems(kxMenuItemUpdateItems& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuItemUpdateItemsName, &kxMPChatWindow::OnUpdateItems>>;

    std::uint32_t builtForTrim = 0;
};

// The host's kick of the selected player (never the first connection).
class kxMPKick : public MenuFunction<kxMPKick, MessageHandler, kxMPKickName> {
public:
    virtual void OnEnabled(kxMenuEnabled& payload);
    virtual void OnClicked(kxMenuClicked& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuEnabledName, &kxMPKick::OnEnabled>,
                            MenuSlot<kxMenuClickedName, &kxMPKick::OnClicked>>;
};

// Every client opens the menu of "Link".
class kxMPPushLinkFunc : public MenuFunction<kxMPPushLinkFunc, MessageHandler, kxMPPushLinkFuncName> {
public:
    virtual void OnClicked(kxMenuClicked& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuClickedName, &kxMPPushLinkFunc::OnClicked>>;
};

// Every client closes its top menu.
class kxMPPopLinkFunc : public MenuFunction<kxMPPopLinkFunc, MessageHandler, kxMPPopLinkFuncName> {
public:
    virtual void OnClicked(kxMenuClicked& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuClickedName, &kxMPPopLinkFunc::OnClicked>>;
};

// Ends the hosted or joined game: the session's network side and the game root's links.
class kxMPDestroyServer : public MenuFunction<kxMPDestroyServer, MessageHandler, kxMPDestroyServerName> {
public:
    virtual void OnClicked(kxMenuClicked& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuClickedName, &kxMPDestroyServer::OnClicked>>;
};

// ---- Entry items

// "Local" non-zero: the local network; else the master server's list.
class kxMPFindServers : public MenuFunction<kxMPFindServers, MessageHandler, kxMPFindServersName> {
public:
    virtual void OnClicked(kxMenuClicked& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuClickedName, &kxMPFindServers::OnClicked>>;
};

// Hosts ("Live" non-zero: on the master server); the item's link, or "Failed".
class kxMPCreateServer : public MenuFunction<kxMPCreateServer, MessageHandler, kxMPCreateServerName> {
public:
    virtual void OnClicked(kxMenuClicked& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuClickedName, &kxMPCreateServer::OnClicked>>;
};

// Joins the selected server; the item's link, or "Failed".
class kxMPJoinServer : public MenuFunction<kxMPJoinServer, MessageHandler, kxMPJoinServerName> {
public:
    virtual void OnClicked(kxMenuClicked& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuClickedName, &kxMPJoinServer::OnClicked>>;
};

// Enabled while hosting; "EnabledColor" or "DisabledColor" by hosting and "Not".
class kxMPServer : public MenuFunction<kxMPServer, MessageHandler, kxMPServerName> {
public:
    virtual void OnEnabled(kxMenuEnabled& payload);
    virtual void OnColor(kxMenuColor& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuEnabledName, &kxMPServer::OnEnabled>,
                            MenuSlot<kxMenuColorName, &kxMPServer::OnColor>>;
};

// The switch of "FixedCar": every client drives the host's car.
class kxMPFixedCar : public MenuFunction<kxMPFixedCar, MessageHandler, kxMPFixedCarName> {
public:
    virtual void OnEnabled(kxMenuEnabled& payload);
    virtual void OnClicked(kxMenuClicked& payload);
    virtual void OnText(kxMenuText& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuEnabledName, &kxMPFixedCar::OnEnabled>,
                            MenuSlot<kxMenuClickedName, &kxMPFixedCar::OnClicked>,
                            MenuSlot<kxMenuTextName, &kxMPFixedCar::OnText>>;
};

// The switch of "FixedTuning": every client uses the host's set-up.
class kxMPFixedTuning : public MenuFunction<kxMPFixedTuning, MessageHandler, kxMPFixedTuningName> {
public:
    virtual void OnEnabled(kxMenuEnabled& payload);
    virtual void OnClicked(kxMenuClicked& payload);
    virtual void OnText(kxMenuText& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuEnabledName, &kxMPFixedTuning::OnEnabled>,
                            MenuSlot<kxMenuClickedName, &kxMPFixedTuning::OnClicked>,
                            MenuSlot<kxMenuTextName, &kxMPFixedTuning::OnText>>;
};

// The host's name: edited on the host, shown on a client.
class kxMPHostName : public MenuFunction<kxMPHostName, kxTextField, kxMPHostNameName> {
public:
    virtual void OnText(kxMenuText& payload);
    virtual void OnTextChanged(kxTextChanged& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuTextName, &kxMPHostName::OnText>,
                            MenuSlot<kxTextChangedName, &kxMPHostName::OnTextChanged>>;
};

// The chat line: Enter sends it to the host, which relays it with the sender's name.
class kxMPChatField : public MenuFunction<kxMPChatField, kxTextField, kxMPChatFieldName> {
public:
    virtual void OnText(kxMenuText& payload);
    virtual void OnTextChanged(kxTextChanged& payload);

    using Slots = MenuSlots<MenuSlot<kxMenuTextName, &kxMPChatField::OnText>,
                            MenuSlot<kxTextChangedName, &kxMPChatField::OnTextChanged>>;
};

std::unique_ptr<MessageHandler> MakeGhostLapCount();
std::unique_ptr<MessageHandler> MakeMPFindServers();
std::unique_ptr<MessageHandler> MakeMPServers();
std::unique_ptr<MessageHandler> MakeMPCreateServer();
std::unique_ptr<MessageHandler> MakeMPDestroyServer();
std::unique_ptr<MessageHandler> MakeMPJoinServer();
std::unique_ptr<MessageHandler> MakeMPHostName();
std::unique_ptr<MessageHandler> MakeMPTrack();
std::unique_ptr<MessageHandler> MakeMPMaxPlayers();
std::unique_ptr<MessageHandler> MakeMPPlayers();
std::unique_ptr<MessageHandler> MakeMPLapCount();
std::unique_ptr<MessageHandler> MakeMPChatWindow();
std::unique_ptr<MessageHandler> MakeMPChatField();
std::unique_ptr<MessageHandler> MakeMPPushLinkFunc();
std::unique_ptr<MessageHandler> MakeMPPopLinkFunc();
std::unique_ptr<MessageHandler> MakeMPServer();
std::unique_ptr<MessageHandler> MakeMPFixedTuning();
std::unique_ptr<MessageHandler> MakeMPFixedCar();
std::unique_ptr<MessageHandler> MakeMPKick();
