/*
 * Runs a countdown held in Remaining, where 0 means idle. Start fills it from Time, the update
 * message drains it, and the targets fire on the tick that empties it; a reset empties it without
 * firing. The text functions only read the two times.
 */
#include "triggers/TimeTrigger.h"

#include "core/Format.h"
#include "core/NameId.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"

#include <algorithm>

const RegistryName kxTimeTriggerName("kxTimeTrigger");

// Fractions are cut, not rounded: 125.7 gives 2 minutes and 5 seconds, shown as "2:05".
WString FormatMinSec(float seconds) {
    const float t = std::max(seconds, 0.0f);
    const int minutes = static_cast<int>(t / 60.0);
    const int rest = static_cast<int>(t - 60.0f * static_cast<float>(minutes));
    return rest >= 10 ? Format("%d:%d", minutes, rest) : Format("%d:0%d", minutes, rest);
}

kxTimeTrigger::kxTimeTrigger() {
    HandlerTable<kxTimeTrigger>::Get().FillOnce([](HandlerTable<kxTimeTrigger>& table) {
        table.Add(kxTriggerResetName.id, PlainHandler<kxTimeTrigger, &kxTimeTrigger::OnReset>);
        table.Add(kxUpdateName.id, SizedHandler<kxTimeTrigger, kxUpdatePayload, &kxTimeTrigger::Tick>);
        table.Add(kxTriggerMessageName.id, SizedHandler<kxTimeTrigger, std::uint32_t, &kxTimeTrigger::Start>);
        table.Add(kxTriggerTextName.id, SizedHandler<kxTimeTrigger, kxTriggerText, &kxTimeTrigger::TimeText>);
    });
}

void kxTimeTrigger::OnReset() {
    Remaining = 0.0f;
}

void kxTimeTrigger::Tick(kxUpdatePayload& update) {
    if (!(Remaining > 0.0f)) {
        return;
    }
    Remaining -= update.dt;
    if (Remaining <= 0.0f) {
        // Set to idle before firing, so a target that starts this timer again keeps its new time.
        Remaining = 0.0f;
        FireTargets(0);
    }
}

void kxTimeTrigger::Start(std::uint32_t& value) {
    if (enabled == 0) {
        return;
    }
    NetForward(value);
    // A Time of 0 would look idle and never fire; the tiny minimum makes it fire on the next tick
    // with a normal step.
    Remaining = std::max(Time, 1e-9f);
}

void kxTimeTrigger::TimeText(kxTriggerText& text) {
    FormatCountdownText(text, Time, Remaining);
}

void FormatCountdownText(kxTriggerText& text, float time, float remaining) {
    const float elapsed = time - remaining;
    // Chosen by the total, so the style does not change during a countdown: 90 s with 30 left
    // reads "1:00/1:30" in mode 2, while a total of exactly 60 still uses tenths.
    const bool clock = time > 60.0f;
    switch (text.mode) {
        case 0:
            text.text = clock ? FormatMinSec(elapsed) : Format("%.1f", elapsed);
            break;
        case 1:
            text.text = clock ? FormatMinSec(remaining) : Format("%.1f", remaining);
            break;
        case 2:
            text.text = clock ? Format("%s/%s", FormatMinSec(elapsed), FormatMinSec(time))
                              : Format("%.1f/%.1f", elapsed, time);
            break;
        default:
            break;
    }
}

void kxTimeTrigger::Save(SerialWriter& writer) {
    writer.PutSwappedFloat(Time);
    kxTrigger::Save(writer);
}

void kxTimeTrigger::Load(SerialReader& reader) {
    Time = reader.ReadF32();
    // The time left is not saved, so a loaded timer waits to be fired.
    Remaining = 0.0f;
    kxTrigger::Load(reader);
}
