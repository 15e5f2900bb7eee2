/*
 * Start arms a countdown in Remaining, Tick runs it down with each update and fires the targets
 * when it reaches zero. Remaining doubles as the state: above zero means waiting, zero means idle.
 * Beside this, Start notes the server's connections in pendingClients, and OnSync strikes them off
 * as their messages arrive; the countdown does not wait for them.
 */
#include "triggers/ScriptSync.h"

#include "core/Format.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "triggers/TimeTrigger.h"
#include "triggers/TriggerGame.h"

#include <algorithm>
#include <atomic>

const RegistryName kxScriptSyncName("kxScriptSync");
const RegistryName kxSyncMessageName("kxSyncMessage");

namespace {
std::atomic<bool> syncRegistered{false};
} // namespace

kxSyncMessage::kxSyncMessage() {
    RegisterNameOnce(syncRegistered, kxSyncMessageName);
}

kxScriptSync::kxScriptSync() {
    HandlerTable<kxScriptSync>::Get().FillOnce([](HandlerTable<kxScriptSync>& table) {
        table.Add(kxTriggerMessageName.id, SizedHandler<kxScriptSync, std::uint32_t, &kxScriptSync::Start>);
        table.Add(kxUpdateName.id, SizedHandler<kxScriptSync, kxUpdatePayload, &kxScriptSync::Tick>);
        table.Add(kxTriggerResetName.id, PlainHandler<kxScriptSync, &kxScriptSync::OnReset>);
        table.Add(kxTriggerTextName.id, SizedHandler<kxScriptSync, kxTriggerText, &kxScriptSync::SyncText>);
        // From peers: a short payload is dropped.
        table.Add(kxSyncMessageName.id,
                  [](kxScriptSync& self, void* payload, std::uint32_t size, std::uint32_t flags) {
                      if (payload != nullptr && size >= sizeof(kxSyncMessage)) {
                          self.OnSync(flags);
                      }
                  });
    });
}

void kxScriptSync::Start(std::uint32_t& value) {
    if (enabled == 0) {
        return;
    }
    const std::uint32_t firer = value;
    if (TriggerGame* game = TriggerGameOf(header)) {
        kxSyncMessage sync;
        for (std::uint32_t connection : game->ServerConnections()) {
            game->AdmitMessage(connection, id, kxSyncMessageName.id);
            pendingClients.push_back(connection);
        }
        if (header.owner->HasClientSpace()) {
            game->SendToServer(id, kxSyncMessageName.id, &sync, sizeof sync);
        }
    }
    NetForward(firer);
    // Tick takes 0 as idle, so a Time of 0 or less would never fire; the tiny minimum makes it
    // fire on the next update that has a positive dt. Firing again during a wait starts it over.
    Remaining = std::max(Time, 1e-9f);
}

void kxScriptSync::Tick(kxUpdatePayload& update) {
    // Written as a negation so that a NaN also counts as idle.
    if (!(Remaining > 0.0f)) {
        return;
    }
    Remaining -= update.dt;
    if (Remaining <= 0.0f) {
        // Cleared before firing: a target that starts this trigger again sets a new Remaining,
        // which clearing afterwards would wipe out.
        Remaining = 0.0f;
        FireTargets(0);
    }
}

// Cancels a running wait without firing the targets; pendingClients is left as it is.
void kxScriptSync::OnReset() {
    Remaining = 0.0f;
}

void kxScriptSync::SyncText(kxTriggerText& text) {
    FormatCountdownText(text, Time, Remaining);
}

void kxScriptSync::OnSync(std::uint32_t connection) {
    // A report from a connection that is not pending is ignored.
    const auto found = std::find(pendingClients.begin(), pendingClients.end(), connection);
    if (found != pendingClients.end()) {
        pendingClients.erase(found);
    }
}

void kxScriptSync::Save(SerialWriter& writer) {
    writer.PutSwappedFloat(Time);
    kxTrigger::Save(writer);
}

void kxScriptSync::Load(SerialReader& reader) {
    Time = reader.ReadF32();
    kxTrigger::Load(reader);
}
