#include "triggers/EndGame.h"

#include "core/VarTree.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "triggers/PlayMusic.h"
#include "triggers/TriggerGame.h"
#include "ui/GameMenu.h"

const RegistryName kxEndGameName("kxEndGame");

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
    }
    const bool existed = MainMenu != nullptr;
    if (!existed) {
        CreateMainMenuOnFile(MenuName);
    }
    if (game != nullptr) {
        game->SetMenuEnabled(Silent);
    }
    MainMenu->Visible = Success;
    if (existed) {
        SwitchMenu(MenuName, MainMenu->Stack);
    }
    ConsoleVariables.Set(u"MenuAccess", u"1");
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
