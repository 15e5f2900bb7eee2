/*
 * Turns a key press into a trigger firing in three steps, linked by messages. The trigger message
 * sets Armed, the input message tests the keys while Armed is set, and a match makes the object
 * send itself a kxKeyTriggerFire. OnFire then fires the targets, clears Armed and passes the
 * record on to connections and recorder. A firing delivered from elsewhere enters at OnFire and so
 * skips the key test and the Armed check.
 */
#include "triggers/KeyTrigger.h"

#include "core/input/KeyBindings.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "triggers/TriggerGame.h"

#include <atomic>

const RegistryName kxKeyTriggerName("kxKeyTrigger");
const RegistryName kxKeyTriggerFireName("kxKeyTriggerFire");

namespace {
std::atomic<bool> fireRegistered{false};
// KXK_SPACE, KXK_ENTER, KXK_RETURN.
constexpr std::uint32_t DEFAULT_KEYS[] = {57, 156, 28};
} // namespace

kxKeyTriggerFire::kxKeyTriggerFire() {
    RegisterNameOnce(fireRegistered, kxKeyTriggerFireName);
}

kxKeyTrigger::kxKeyTrigger() : Keys(std::begin(DEFAULT_KEYS), std::end(DEFAULT_KEYS)) {
    HandlerTable<kxKeyTrigger>::Get().FillOnce([](HandlerTable<kxKeyTrigger>& table) {
        table.Add(kxUserInputName.id, PlainHandler<kxKeyTrigger, &kxKeyTrigger::OnInput>);
        table.Add(kxTriggerResetName.id, PlainHandler<kxKeyTrigger, &kxKeyTrigger::OnReset>);
        table.Add(kxTriggerMessageName.id, PlainHandler<kxKeyTrigger, &kxKeyTrigger::OnTrigger>);
        // Also from peers and replays: a short payload is dropped.
        table.Add(kxKeyTriggerFireName.id,
                  SizedHandler<kxKeyTrigger, kxKeyTriggerFire, &kxKeyTrigger::OnFire>);
    });
}

void kxKeyTrigger::OnInput() {
    TriggerGame* game = TriggerGameOf(header);
    if (Armed == 0 || (header.owner != nullptr && header.owner->ReplayPlaying()) ||
        (game != nullptr && !game->GhostFile().empty())) {
        return;
    }
    bool fires = false;
    // One match is enough; with an empty key list the trigger cannot fire from input.
    for (std::uint32_t key : Keys) {
        if (KeyBindingQuery(key, static_cast<std::int32_t>(KeyMode))) {
            fires = true;
            break;
        }
    }
    if (!fires) {
        return;
    }
    kxKeyTriggerFire fire;
    fire.time = game != nullptr && game->HasReplayRecorder() ? game->ReplayRecorderTime() : 0.0f;
    // Sent as a message rather than by calling OnFire, so a local press takes the same path as a
    // delivered record.
    HandleMessage(kxKeyTriggerFireName.id, &fire, sizeof fire, 0);
}

void kxKeyTrigger::OnReset() {
    Armed = 0;
}

void kxKeyTrigger::OnFire(kxKeyTriggerFire& fire) {
    // Copied before the targets run, so the record sent and stored below is the one that arrived.
    const kxKeyTriggerFire record = fire;
    FireTargets(0);
    // Cleared after the firing, so an arming that reaches this trigger while its targets run does
    // not last.
    Armed = 0;
    TriggerOwner* game = header.owner;
    if (game != nullptr && game->HasHostSpace()) {
        game->SendToAllConnections(id, kxKeyTriggerFireName.id, &record, sizeof record);
    }
    if (TriggerGame* recorder = TriggerGameOf(header); recorder != nullptr && recorder->HasReplayRecorder()) {
        recorder->RecordEvent(record.time, id, kxKeyTriggerFireName.id, &record, sizeof record);
    }
}

void kxKeyTrigger::OnTrigger() {
    if (enabled != 0) {
        Armed = 1;
    }
}

void kxKeyTrigger::Save(SerialWriter& writer) {
    writer.PutSwapped(KeyMode);
    writer.PutSwapped(static_cast<std::uint32_t>(Keys.size()));
    for (std::uint32_t key : Keys) {
        writer.PutSwapped(key);
    }
    kxTrigger::Save(writer);
}

void kxKeyTrigger::Load(SerialReader& reader) {
    KeyMode = reader.ReadU32();
    // Replaces the default keys; a stored count of 0 leaves none.
    Keys.assign(reader.ReadCount(4), 0);
    for (std::uint32_t& key : Keys) {
        key = reader.ReadU32();
    }
    kxTrigger::Load(reader);
}
