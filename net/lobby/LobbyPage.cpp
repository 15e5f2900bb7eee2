/*
 * Builds the program's one lobby page and links it to the menu and the console.
 * RegisterLobbyPageCommand adds LOADMPFUNCTIONS, which makes the page, registers the menu
 * functions around it and adds CONNECT. CONNECT then works on the page held by CurrentLobbyPage:
 * it leaves the present game, joins another and shows the game menu.
 */
#include "net/lobby/LobbyPage.h"

#include "core/Engine.h"
#include "core/Logger.h"
#include "core/Subsystems.h"
#include "core/console/ConsoleCommand.h"
#include "core/game/GameServices.h"
#include "game/GameRoot.h"
#include "net/lobby/LobbyFunctions.h"
#include "ui/GameMenu.h"
#include "ui/MenuFuncRegistry.h"

LobbyPage::LobbyPage() {
    NewState();
    connection = std::make_unique<kxMPLobbyConnection>(*this);
}

LobbyPage::~LobbyPage() {
    // The connection was built with the state already in place, so it goes while the state still
    // exists.
    connection.reset();
    state.reset();
}

void LobbyPage::NewState() {
    // The old state goes first: the new one's car choice must not reach the old one's records.
    state.reset();
    // The state pointer is null while the MPLobbyState constructor runs, so code reached from
    // there must not use it.
    state = std::make_unique<MPLobbyState>(*this);
}

kxGameRoot* LobbyPage::Root() {
    if (root != nullptr) {
        return root;
    }
    if (kxGameRoot* current = CurrentGameRoot()) {
        return current;
    }
    if (GameFlow* flow = GetGameFlow()) {
        flow->CreateGameRoot();
    }
    // Asked again because CreateGameRoot's result is not taken here; without a game flow this is
    // still null.
    return CurrentGameRoot();
}

LobbyPage*& CurrentLobbyPage() {
    static LobbyPage* page = nullptr;
    return page;
}

void ShowGameRoom(MenuStack* stack) {
    if (stack == nullptr) {
        if (MainMenu == nullptr) {
            return;
        }
        stack = &MainMenu->Stack;
    }
    VarTree params;
    params.Set(u"Link", u"MP_Game.kxMenu");
    SwitchMenuWithFade(params, *stack);
}

bool ConnectCommand(const WString& argument) {
    LobbyPage* page = CurrentLobbyPage();
    if (page == nullptr) {
        return false;
    }
    WString host = argument;
    std::uint16_t port = LOBBY_GAME_PORT;
    // In "myhost:7000" the colon is at index 6, giving host "myhost" and port 7000. Without a
    // colon LOBBY_GAME_PORT stays.
    const std::size_t colon = argument.find(u':');
    if (colon != WString::npos) {
        host = argument.substr(0, colon);
        port = static_cast<std::uint16_t>(ToInt(argument.substr(colon + 1), 0));
    }
    // The present game is left before the attempt, so a failed join does not return to it.
    page->connection->Leave();
    if (!page->connection->Join(host, port)) {
        LogPrintf("CONNECT: no game at %s:%d", host, static_cast<int>(port));
        return false;
    }
    ShowGameRoom(nullptr);
    return true;
}

namespace {

FunctionCommand& ConnectConsoleCommand() {
    static FunctionCommand command(u"CONNECT",
                                   [](const WString& arguments) { ConnectCommand(TrimString(arguments)); });
    return command;
}

FunctionCommand& LoadCommand() {
    static FunctionCommand command(u"LOADMPFUNCTIONS", [](const WString&) { LoadLobbyPage(); });
    return command;
}

} // namespace

void LoadLobbyPage() {
    static std::unique_ptr<LobbyPage> programPage;
    if (programPage != nullptr) {
        return;
    }
    for (MessageHandler* function : LobbyFunctionsBeforeState()) {
        RegisterMenuFunc(function);
    }
    // The page makes its state, then its connection.
    programPage = std::make_unique<LobbyPage>();
    // Set before the next list is built, so those functions can already find the page.
    CurrentLobbyPage() = programPage.get();
    for (MessageHandler* function : LobbyFunctionsBeforeConnection()) {
        RegisterMenuFunc(function);
    }
    RegisterMenuFunc(programPage->connection.get());
    for (MessageHandler* function : LobbyFunctionsAfterConnection()) {
        RegisterMenuFunc(function);
    }
    Engine.AddCommand(&ConnectConsoleCommand());
}

void RegisterLobbyPageCommand() {
    static bool added = false;
    if (added) {
        return;
    }
    added = true;
    Engine.AddCommand(&LoadCommand());
    // The preview's model, renderer and targets go before the video device.
    RegisterReleaseStep([] { GarageRender().Release(); });
}
