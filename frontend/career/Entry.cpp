// The multiplayer page's entry items: finding, hosting and joining, the fixed car and tuning
// switches, the host name and the chat line.

#include "core/Engine.h"
#include "core/VarTree.h"
#include "frontend/career/CareerLoader.h"
#include "frontend/career/MPFunctions.h"
#include "ui/GameMenu.h"

#include <vector>

namespace {

bool Hosting() {
    const MPSessionLink* session = CareerSession();
    return session != nullptr && session->IsHosting();
}

// A session that joined a game hosted elsewhere.
bool JoinedElsewhere() {
    const MPSessionLink* session = CareerSession();
    return session != nullptr && session->IsClient() && !session->IsHosting();
}

// The variable is kept as text and read as a number, so a value other than zero counts as set, not
// just the "1" that FlagClicked writes.
bool FlagSet(const char16_t* name) {
    return ToInt(ConsoleVariables.GetString(name, WString())) != 0;
}

// The stack that raised the click wins over the main menu's. The result is null when the payload
// has none and there is no main menu, so callers must test it.
MenuStack* StackOf(const kxMenuClicked& payload) {
    if (payload.Stack != nullptr) {
        return payload.Stack;
    }
    return MainMenu != nullptr ? &MainMenu->Stack : nullptr;
}

// Success follows the item's link; failure shows the "Failed" menu.
void FollowOutcome(kxMenuClicked& payload, bool success) {
    // Both outcomes need a stack to act on, so the success link is not followed without one
    // either.
    MenuStack* stack = StackOf(payload);
    if (stack == nullptr) {
        return;
    }
    if (success) {
        SwitchMenuWithFade(payload.Params, *stack);
        return;
    }
    // The "Failed" parameter names the menu to show. An item without it leaves the player on the
    // current page.
    const WString failed = payload.Params.GetString(u"Failed", WString());
    if (!failed.empty()) {
        SwitchMenu(failed, *stack);
    }
}

// The host can use the item whatever the flag says, while everybody else can use it only while the
// flag is off. With the flag at "1", a joined player gets 0 and the host gets 1.
void FlagEnabled(kxMenuEnabled& payload, const char16_t* name) {
    payload.Enabled = Hosting() || !FlagSet(name) ? 1 : 0;
}

// The variable flips even without a session. With one, the game timer is cut to 0.1 so that the
// game's description picks up the new setting soon.
void FlagClicked(const char16_t* name) {
    ConsoleVariables.Set(name, FlagSet(name) ? u"0" : u"1");
    if (MPSessionLink* session = CareerSession()) {
        session->gameTimer = 0.1f;
    }
}

// The "Enabled" and "Disabled" parameters hold numbers of language texts, not the words
// themselves. The flag's state picks between them, not whether the item can be clicked.
void FlagText(kxMenuText& payload, const char16_t* name) {
    const int key = ToInt(payload.Params.GetString(FlagSet(name) ? u"Enabled" : u"Disabled", WString()));
    payload.Text = Engine.language.GetText(static_cast<std::uint32_t>(key));
}

} // namespace

void kxMPFindServers::OnClicked(kxMenuClicked& payload) {
    MPSessionLink* session = CareerSession();
    if (session == nullptr) {
        return;
    }
    if (ToInt(payload.Params.GetString(u"Local", WString())) != 0) {
        session->ListenLocal();
    } else {
        session->ListServers();
    }
}

void kxMPCreateServer::OnClicked(kxMenuClicked& payload) {
    MPSessionLink* session = CareerSession();
    if (session == nullptr) {
        return;
    }
    const bool live = ToInt(payload.Params.GetString(u"Live", WString())) != 0;
    const bool hosted = session->Host(live);
    // The description (and so the announcement) gets the track and the settings soon.
    if (hosted) {
        session->gameTimer = 0.1f;
    }
    // This runs for a failed start too, because it is what leads to the "Failed" menu.
    FollowOutcome(payload, hosted);
}

// The server comes from the page's shared state, so a row must have been selected there before
// this click. The result of Join decides between the item's link and the "Failed" menu.
void kxMPJoinServer::OnClicked(kxMenuClicked& payload) {
    MPSessionLink* session = CareerSession();
    if (session == nullptr) {
        return;
    }
    FollowOutcome(payload, session->Join(MPPage().selectedServer));
}

void kxMPServer::OnEnabled(kxMenuEnabled& payload) {
    payload.Enabled = Hosting() ? 1 : 0;
}

// A "Not" of exactly 1 swaps the two colours. While hosting, such an item compares true with true,
// which gives false, and so takes "DisabledColor".
void kxMPServer::OnColor(kxMenuColor& payload) {
    const bool inverted = ToInt(payload.Params.GetString(u"Not", WString())) == 1;
    const bool enabled = Hosting() != inverted;
    ReadFloat4List(payload,
                   payload.Params.GetString(enabled ? u"EnabledColor" : u"DisabledColor", WString()));
}

void kxMPFixedCar::OnEnabled(kxMenuEnabled& payload) {
    FlagEnabled(payload, u"FixedCar");
}
void kxMPFixedCar::OnClicked(kxMenuClicked&) {
    FlagClicked(u"FixedCar");
}
void kxMPFixedCar::OnText(kxMenuText& payload) {
    FlagText(payload, u"FixedCar");
}

void kxMPFixedTuning::OnEnabled(kxMenuEnabled& payload) {
    FlagEnabled(payload, u"FixedTuning");
}
void kxMPFixedTuning::OnClicked(kxMenuClicked&) {
    FlagClicked(u"FixedTuning");
}
void kxMPFixedTuning::OnText(kxMenuText& payload) {
    FlagText(payload, u"FixedTuning");
}

void kxMPHostName::OnText(kxMenuText& payload) {
    MPSessionLink* session = CareerSession();
    const WString hostName = session != nullptr ? ReadWireText(session->game.hostName) : DefaultHostName();
    // The name is filled in only while the field is empty and unfocused, so a player who has
    // deleted the text to type a new one does not get the old one back in mid-edit.
    if (focused == 0 && text.empty()) {
        text = hostName;
        cursorPosition = static_cast<std::int32_t>(text.size());
    }
    // A joined player sees the host's name as plain text. Returning before UpdateText keeps the
    // field's own editable text off the screen.
    if (JoinedElsewhere()) {
        payload.Text = hostName;
        return;
    }
    UpdateText(payload);
}

// A blank name is ignored, and so is an edit by a player who joined another host's game, since the
// name shown there is not theirs to change.
void kxMPHostName::OnTextChanged(kxTextChanged& payload) {
    const WString name = TrimString(payload.Text);
    if (name.empty() || JoinedElsewhere()) {
        return;
    }
    // DefaultHostName returns a reference, so this changes the shared default and works without a
    // session. With one, the game's description and the player's own entry must both get the name
    // to stay in step.
    DefaultHostName() = name;
    if (MPSessionLink* session = CareerSession()) {
        WriteWireText(session->game.hostName, name);
        session->own.name = name;
        session->gameTimer = 0.1f;
    }
}

void kxMPChatField::OnText(kxMenuText& payload) {
    if (focused != 0) {
        UpdateText(payload);
    }
}

// The trimmed copy is taken before the field is cleared, so clearing cannot affect what is sent.
// The field empties even when the line is blank or there is no session, and the line is then
// dropped.
void kxMPChatField::OnTextChanged(kxTextChanged& payload) {
    const WString line = TrimString(payload.Text);
    text.clear();
    cursorPosition = 0;
    MPSessionLink* session = CareerSession();
    if (line.empty() || session == nullptr) {
        return;
    }
    // The length is in bytes and counts no terminator: "hello" has 5 characters of 2 bytes and
    // goes out as 10.
    session->SendToServer(0, kxChatMessageName.id, line.data(),
                          static_cast<std::uint32_t>(line.size() * sizeof(char16_t)));
}

std::unique_ptr<MessageHandler> MakeMPFindServers() {
    return MakeMenuFunction<kxMPFindServers>();
}
std::unique_ptr<MessageHandler> MakeMPCreateServer() {
    return MakeMenuFunction<kxMPCreateServer>();
}
std::unique_ptr<MessageHandler> MakeMPJoinServer() {
    return MakeMenuFunction<kxMPJoinServer>();
}
std::unique_ptr<MessageHandler> MakeMPServer() {
    return MakeMenuFunction<kxMPServer>();
}
std::unique_ptr<MessageHandler> MakeMPFixedCar() {
    return MakeMenuFunction<kxMPFixedCar>();
}
std::unique_ptr<MessageHandler> MakeMPFixedTuning() {
    return MakeMenuFunction<kxMPFixedTuning>();
}
std::unique_ptr<MessageHandler> MakeMPHostName() {
    return MakeMenuFunction<kxMPHostName>();
}
std::unique_ptr<MessageHandler> MakeMPChatField() {
    return MakeMenuFunction<kxMPChatField>();
}
