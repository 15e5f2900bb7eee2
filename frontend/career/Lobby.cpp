// The multiplayer page's lists and the host's buttons.

#include "core/Logger.h"
#include "frontend/career/CareerLoader.h"
#include "frontend/career/CareerSession.h"
#include "frontend/career/Garage.h"
#include "frontend/career/MPFunctions.h"
#include "frontend/career/TemplateList.h"
#include "game/GameNet.h"
#include "game/GameRoot.h"
#include "ui/GameMenuItem.h"
#include "ui/MultiList.h"
#include "ui/TextButton.h"

#include <algorithm>

namespace {

// The server and player lists share this one rule. It is a function-local static, built on the
// first call, so the returned reference stays good for the whole run.
const TemplateListRule& RowsByHeight() {
    static const TemplateListRule rule = {PLACE_BELOW_BY_HEIGHT, true, u"", 0.0f, 0.0f};
    return rule;
}

const TemplateListRule& ChatRows() {
    static const TemplateListRule rule = {PLACE_BELOW_FIXED_STEP, false, u"", 0.0f, 0.0f};
    return rule;
}

// The cast is made only after IsA confirms the type. A null or other item gives null, which
// callers must test.
kxMultiList* AsList(kxGameMenuItem* item) {
    return item != nullptr && item->IsA(kxMultiListName.id) ? static_cast<kxMultiList*>(item) : nullptr;
}

// Fills the rows for both kxMPServers and kxMPTrack, so the two show the same servers under the
// same keys. Without a session the existing rows are left as they are.
void RefillServerRows(kxMenuItemUpdateItems& payload) {
    MPSessionLink* session = CareerSession();
    if (session == nullptr) {
        return;
    }
    const std::vector<MPServerInfo>& servers = session->servers;
    RefillTemplateList(payload, servers.size(), RowsByHeight(), [&](kxGameMenuItem& row, std::size_t i) {
        const MPServerInfo& s = servers[i];
        // The key is the id in decimal. OnColor compares against this same format and RowKey
        // parses it back, so the three must change together.
        row.IntName = FormatW(u"%u", s.serverId);
        SetRowText(row, 0, s.name);
        SetRowText(row, 1, s.track);
        SetRowText(row, 2, FormatW(u"%d/%d", static_cast<int>(s.curPlayers), static_cast<int>(s.maxPlayers)));
    });
}

// The row's ServerID; none for a key that is not a number.
std::uint32_t RowKey(const kxGameMenuItem* row) {
    if (row == nullptr || row->IntName.empty()) {
        return MP_NO_SERVER_ID;
    }
    std::uint64_t value = 0;
    for (const char16_t c : row->IntName) {
        // The bound is tested before each multiplication, so value * 10 + 9 cannot overflow 64
        // bits however long the key is. "42" goes 0, 4, 42; "4x" stops at the x and gives no
        // server.
        if (c < u'0' || c > u'9' || value > MP_NO_SERVER_ID) {
            return MP_NO_SERVER_ID;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - u'0');
    }
    // The loop tests the value before adding a digit, so the last digit can still carry it past
    // the limit.
    return value > MP_NO_SERVER_ID ? MP_NO_SERVER_ID : static_cast<std::uint32_t>(value);
}

} // namespace

MPPageState& MPPage() {
    static MPPageState state;
    return state;
}

// ---- Servers and tracks

void kxMPServers::OnUpdateItems(kxMenuItemUpdateItems& payload) {
    RefillServerRows(payload);
    if (kxMultiList* list = AsList(payload.List)) {
        list->UpdateLayout();
    }
}

void kxMPServers::OnColor(kxMenuColor& payload) {
    // The first test keeps the "none" value from being formatted and matched as if it were a real
    // id.
    if (payload.Item != nullptr && MPPage().selectedServer != MP_NO_SERVER_ID &&
        payload.Item->IntName == FormatW(u"%u", MPPage().selectedServer)) {
        ReadFloat4List(payload, payload.Params.GetString(u"SelectedColor", WString()));
    }
}

void kxMPServers::OnSelectionChanged(kxMenuItemSelectionChanged& payload) {
    // Losing the selection without a new row keeps the last choice.
    if (payload.NewItem != nullptr) {
        MPPage().selectedServer = RowKey(payload.NewItem);
    }
}

void kxMPServers::OnMenuUpdate(kxGameMenuUpdate&) {}

void kxMPTrack::OnUpdateItems(kxMenuItemUpdateItems& payload) {
    RefillServerRows(payload);
}

// Choosing a row here leaves MPPage().selectedServer alone; only kxMPServers writes it.
void kxMPTrack::OnSelectionChanged(kxMenuItemSelectionChanged&) {}

// ---- Players

void kxMPPlayers::OnUpdateItems(kxMenuItemUpdateItems& payload) {
    MPSessionLink* session = CareerSession();
    if (session == nullptr) {
        return;
    }
    const MPGameMessage& game = session->game;
    // The count comes from the game message, so it is capped before it serves as an index into
    // players.
    const std::size_t count = std::min(game.playerCount, MP_GAME_PLAYERS);
    RefillTemplateList(payload, count, RowsByHeight(), [&](kxGameMenuItem& row, std::size_t i) {
        row.IntName = FormatW(u"%u", game.players[i].connectionId);
        SetRowText(row, 0, ReadWireText(game.players[i].playerName));
    });
}

void kxMPPlayers::OnColor(kxMenuColor& payload) {
    if (payload.Item == nullptr) {
        return;
    }
    // selectedPlayer starts at 0, so before any choice a row numbered 0 takes the colour too.
    if (payload.Active != 0 || RowNumber(payload.Item) == MPPage().selectedPlayer) {
        ReadFloat4List(payload, payload.Params.GetString(u"SelectedColor", WString()));
    }
}

void kxMPPlayers::OnSelectionChanged(kxMenuItemSelectionChanged& payload) {
    if (payload.NewItem != nullptr) {
        MPPage().selectedPlayer = RowNumber(payload.NewItem);
    }
}

// ---- Chat

void kxMPChatWindow::OnUpdateItems(kxMenuItemUpdateItems& payload) {
    MPSessionLink* session = CareerSession();
    if (session == nullptr || payload.Children == nullptr) {
        return;
    }
    std::vector<kxGameMenuItem*>& rows = *payload.Children;
    // After a trim of the lines every row is built again.
    if (builtForTrim != ChatTrimCount()) {
        // Rows match lines by index alone, so after a trim a kept row could show text that is no
        // longer its line. Storing the count makes the rebuild happen once per trim.
        builtForTrim = ChatTrimCount();
        for (kxGameMenuItem* row : rows) {
            // The pointers are raw, so each row is freed before clear() drops the last reference
            // to it here.
            delete row;
        }
        rows.clear();
    }
    const std::vector<WString>& lines = session->chatLines;
    // Taken before the refill, which changes rows. With 3 rows and 5 lines it is 3: the callback
    // skips rows 0 to 2 and writes 3 and 4.
    const std::size_t before = std::min(rows.size(), lines.size());
    kxMultiList* list = AsList(payload.List);
    RefillTemplateList(payload, lines.size(), ChatRows(), [&](kxGameMenuItem& row, std::size_t i) {
        if (i < before) {
            return;
        }
        if (auto* text = dynamic_cast<kxTextButton*>(&row)) {
            text->Text = lines[i];
        }
    });
    // With no new rows the reader's scroll position is kept. The layout goes first so that the end
    // is that of the list with its new rows.
    if (list != nullptr && rows.size() > before) {
        list->UpdateLayout();
        list->ItemArea.ScrollBar.SetFraction(1.0f);
    }
}

// ---- The host's buttons

void kxMPKick::OnEnabled(kxMenuEnabled& payload) {
    MPSessionLink* session = CareerSession();
    // Undoes the signed storage of the connection id: a stored -1 becomes 4294967295 again.
    const auto id = static_cast<std::uint32_t>(MPPage().selectedPlayer);
    payload.Enabled =
        session != nullptr && session->IsHosting() && session->FindConnectionIndex(id) > 0 ? 1 : 0;
}

void kxMPKick::OnClicked(kxMenuClicked&) {
    MPSessionLink* session = CareerSession();
    if (session == nullptr || !session->IsHosting()) {
        return;
    }
    const auto id = static_cast<std::uint32_t>(MPPage().selectedPlayer);
    // The same test as in OnEnabled, made again because the connection may have gone since the
    // button was drawn. Index 0, the first connection, is refused like an id that is not found.
    if (session->FindConnectionIndex(id) <= 0) {
        return;
    }
    session->Kick(id);
}

void kxMPPushLinkFunc::OnClicked(kxMenuClicked& payload) {
    MPSessionLink* session = CareerSession();
    if (session == nullptr) {
        return;
    }
    // The whole struct is sent, so it is zeroed first; otherwise bytes the name does not fill
    // could carry stack contents.
    MPPushLinkMessage message{};
    WriteWireText(message.linkName, payload.Params.GetString(u"Link", WString()));
    // Sent under kxMPPushLinkName, not the kxMPPushLinkFuncName that names this button's own
    // class.
    session->SendToClients(TARGET_FRONT_END, kxMPPushLinkName.id, &message, sizeof message, ALL_CONNECTIONS);
}

void kxMPPopLinkFunc::OnClicked(kxMenuClicked&) {
    if (MPSessionLink* session = CareerSession()) {
        // The message carries no data; this byte only gives the send an address and a size.
        const std::uint8_t unused = 0;
        session->SendToClients(TARGET_FRONT_END, kxMPPopLinkName.id, &unused, sizeof unused, ALL_CONNECTIONS);
    }
}

void kxMPDestroyServer::OnClicked(kxMenuClicked&) {
    if (MPSessionLink* session = CareerSession()) {
        session->Teardown();
    }
    // Tested apart from the session, so the root's links are cleared even when there is no session
    // to tear down.
    if (kxGameRoot* root = CurrentGameRoot()) {
        root->SetLinks(nullptr, nullptr);
    }
}

// Each factory gives the caller sole ownership of a new handler. The choices live in MPPage(), so
// they outlast any one handler.
std::unique_ptr<MessageHandler> MakeMPServers() {
    return MakeMenuFunction<kxMPServers>();
}
std::unique_ptr<MessageHandler> MakeMPTrack() {
    return MakeMenuFunction<kxMPTrack>();
}
std::unique_ptr<MessageHandler> MakeMPPlayers() {
    return MakeMenuFunction<kxMPPlayers>();
}
// A new window starts with builtForTrim at 0, so if the trim count has moved on, its first update
// with a session and a row list rebuilds every row.
std::unique_ptr<MessageHandler> MakeMPChatWindow() {
    return MakeMenuFunction<kxMPChatWindow>();
}
std::unique_ptr<MessageHandler> MakeMPKick() {
    return MakeMenuFunction<kxMPKick>();
}
std::unique_ptr<MessageHandler> MakeMPPushLinkFunc() {
    return MakeMenuFunction<kxMPPushLinkFunc>();
}
std::unique_ptr<MessageHandler> MakeMPPopLinkFunc() {
    return MakeMenuFunction<kxMPPopLinkFunc>();
}
std::unique_ptr<MessageHandler> MakeMPDestroyServer() {
    return MakeMenuFunction<kxMPDestroyServer>();
}
