#include "triggers/EndGame.h"

#include "core/MainThread.h"
#include "core/VarTree.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "triggers/PlayMusic.h"
#include "triggers/TriggerGame.h"
#include "ui/GameMenu.h"

const RegistryName kxEndGameName("kxEndGame");

namespace {

// The global menu switched to the menu (made on it when there is none), shown or not, and Escape let
// open it.
void ShowEndMenu(const WString& menuName, std::uint8_t success) {
    const bool existed = MainMenu != nullptr;
    if (!existed) {
        CreateMainMenuOnFile(menuName);
    }
    MainMenu->Visible = success;
    if (existed) {
        SwitchMenu(menuName, MainMenu->Stack);
    }
    ConsoleVariables.Set(u"MenuAccess", u"1");
}

} // namespace

kxEndGame::kxEndGame() {
    HandlerTable<kxEndGame>::Get().FillOnce([](HandlerTable<kxEndGame>& table) {
        table.Add(kxTriggerMessageName.id, SizedHandler<kxEndGame, std::uint32_t, &kxEndGame::OnTrigger>);
    });
}

void kxEndGame::OnTrigger(std::uint32_t& value) {
    const std::uint32_t firer = value;
    // A replay rebuilding its game runs the mission's start again: the menus stay with the page that
    // shows the replay, and the replay runs locally.
    if (ReplayRestarting != 0) {
        FireTargetsWith(firer, 0);
        return;
    }
    NetForward(firer);
    TriggerGame* game = TriggerGameOf(header);
    if (game != nullptr) {
        game->CloseServer();
        game->SetMenuEnabled(Silent);
    }
    // The menus belong to the main thread: a server game's worker has the switch done there.
    RunOnMainThread([menuName = MenuName, success = Success] { ShowEndMenu(menuName, success); });
    FireTargetsWith(firer, 0);
}

void kxEndGame::Save(SerialWriter& writer) {
    WriteByte(writer, Success);
    WriteByte(writer, Silent);
    writer.WriteString(MenuName);
    kxTrigger::Save(writer);
}

void kxEndGame::Load(SerialReader& reader) {
    Success = ReadByte(reader);
    Silent = ReadByte(reader);
    MenuName.clear();
    if (reader.dataRevision >= 49) {
        reader.ReadString(MenuName);
    }
    kxTrigger::Load(reader);
}
