/*
 * Handles two script commands that act on the player's screen through the TriggerGame found from
 * their header. Without a game the screen step is skipped, but an enabled command still forwards
 * and fires its targets, so the script goes on. The message command saves fields of its own, in
 * one fixed order without revision tests; the bars command adds none to the base record.
 */
#include "triggers/TextMessage.h"

#include "core/objects/CreatableClasses.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "triggers/TriggerGame.h"

const RegistryName kxCreateTextMessageName("kxCreateTextMessage");
const RegistryName kxCutSceneBarsName("kxCutSceneBars");

namespace {
const char16_t* const BARS_MENU = u"CutsceneBars.kxMenu";
} // namespace

kxCreateTextMessage::kxCreateTextMessage() {
    HandlerTable<kxCreateTextMessage>::Get().FillOnce([](HandlerTable<kxCreateTextMessage>& table) {
        table.Add(kxTriggerMessageName.id,
                  SizedHandler<kxCreateTextMessage, std::uint32_t, &kxCreateTextMessage::OnTrigger>);
    });
}

void kxCreateTextMessage::OnTrigger(std::uint32_t& value) {
    if (enabled == 0) {
        return;
    }
    // The value arrives by reference, so a copy is kept: the targets get it as it came in, even if
    // it is changed meanwhile.
    const std::uint32_t firer = value;
    NetForward(firer);
    if (TriggerGame* game = TriggerGameOf(header)) {
        game->ShowMessage(0, Key);
    }
    FireTargetsWith(firer, 0);
}

void kxCreateTextMessage::Save(SerialWriter& writer) {
    writer.WriteString(Icon);
    writer.PutSwapped(Key);
    WriteByte(writer, Absolute);
    kxTrigger::Save(writer);
}

void kxCreateTextMessage::Load(SerialReader& reader) {
    reader.ReadString(Icon);
    Key = reader.ReadU32();
    Absolute = ReadByte(reader);
    kxTrigger::Load(reader);
}

kxCutSceneBars::kxCutSceneBars() {
    HandlerTable<kxCutSceneBars>::Get().FillOnce([](HandlerTable<kxCutSceneBars>& table) {
        table.Add(kxTriggerResetName.id, PlainHandler<kxCutSceneBars, &kxCutSceneBars::OnReset>);
        table.Add(kxTriggerMessageName.id,
                  SizedHandler<kxCutSceneBars, std::uint32_t, &kxCutSceneBars::OnTrigger>);
    });
}

void kxCutSceneBars::OnTrigger(std::uint32_t& value) {
    if (enabled == 0) {
        return;
    }
    if (TriggerGame* game = TriggerGameOf(header)) {
        game->PushHUD(BARS_MENU);
    }
    NetForward(value);
    FireTargets(0);
}

// Each trigger pushes one menu and each reset takes one away, so bars pushed twice need two
// resets.
void kxCutSceneBars::OnReset() {
    if (TriggerGame* game = TriggerGameOf(header)) {
        game->RemoveHUD(BARS_MENU);
    }
}
