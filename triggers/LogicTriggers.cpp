/*
 * Steers a mission graph by deciding which links a firing reaches. Each constructor binds the
 * messages its class answers to methods, and each OnTrigger does nothing while its trigger is
 * disabled. Count tests a running number before passing the value on, delay and dummy pass it
 * straight on, enable and disable send a switch message instead of a firing, and random picks
 * among its links. The count trigger also answers text requests, and the random trigger answers
 * requests for the entities its links stand for.
 */
#include "triggers/LogicTriggers.h"

#include "core/Format.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/Scene.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "platform/win32/Random.h"

const RegistryName kxCountTriggerName("kxCountTrigger");
const RegistryName kxDelayTriggerName("kxDelayTrigger");
const RegistryName kxEnableTriggerName("kxEnableTrigger");
const RegistryName kxDisableTriggerName("kxDisableTrigger");
const RegistryName kxDummyTriggerName("kxDummyTrigger");
const RegistryName kxRandomTriggerName("kxRandomTrigger");

namespace {

// The position in this table is the code that Mode holds and CountCompare switches on, so the
// order must stay in step with both: "<" sits at 2 and is case 2.
const char16_t* const COMPARE_TEXTS[] = {u"==", u"!=", u"<", u">", u"<=", u">=", u"%"};

// The switch message to each link found in the scene; no firing, no client rule.
void SwitchLinks(kxTrigger& trigger, NameId messageId) {
    // The size is read again at each step, so the index stays in range if a receiver changes the
    // list.
    for (std::size_t i = 0; i < trigger.targets.size(); ++i) {
        SendOneByte(trigger.owner, trigger.targets[i], messageId);
    }
}

} // namespace

std::uint32_t CountCompareOpCode(const WString& text) {
    for (std::uint32_t code = 0; code < 7; ++code) {
        if (EqualsNoCase(text, COMPARE_TEXTS[code])) {
            return code;
        }
    }
    return 0;
}

WString CountCompareOpText(std::uint32_t code) {
    return code >= 1 && code <= 6 ? WString(COMPARE_TEXTS[code]) : WString(COMPARE_TEXTS[0]);
}

// With mode 6 and a maxCount of 3, counts 0, 3 and 6 pass, so a count that starts at 0 passes on
// the first trigger.
bool CountCompare(std::uint32_t mode, std::int32_t count, std::int32_t maxCount) {
    switch (mode) {
        case 0:
            return count == maxCount;
        case 1:
            return count != maxCount;
        case 2:
            return count < maxCount;
        case 3:
            return count > maxCount;
        case 4:
            return count <= maxCount;
        case 5:
            return count >= maxCount;
        case 6:
            // No remainder by 0; -1 would overflow the quotient of the lowest count.
            return maxCount != 0 && (maxCount == -1 || count % maxCount == 0);
        default:
            return false;
    }
}

kxCountTrigger::kxCountTrigger() {
    HandlerTable<kxCountTrigger>::Get().FillOnce([](HandlerTable<kxCountTrigger>& table) {
        table.Add(kxTriggerResetName.id, PlainHandler<kxCountTrigger, &kxCountTrigger::OnReset>);
        table.Add(kxTriggerMessageName.id,
                  SizedHandler<kxCountTrigger, std::uint32_t, &kxCountTrigger::OnTrigger>);
        table.Add(kxTriggerTextName.id,
                  SizedHandler<kxCountTrigger, kxTriggerText, &kxCountTrigger::CountText>);
    });
}

void kxCountTrigger::OnReset() {
    Count = InitialCount;
}

void kxCountTrigger::OnTrigger(std::uint32_t& value) {
    if (enabled == 0) {
        return;
    }
    NetForward(value);
    // Tested before the step, so the first trigger after a reset sees InitialCount itself. From 0
    // with MaxCount 3 and mode 2, triggers one to three see 0, 1 and 2 and fire; the fourth sees 3
    // and does not.
    const bool passes = CountCompare(Mode, Count, MaxCount);
    // Wraps at 2^31 rather than overflowing.
    Count = static_cast<std::int32_t>(static_cast<std::uint32_t>(Count) + 1u);
    // Count has already moved on here, so a target that triggers this object again is tested
    // against the next number.
    if (passes) {
        FireTargetsWith(value, 0);
    }
}

void kxCountTrigger::CountText(kxTriggerText& text) {
    switch (text.mode) {
        case 0:
            text.text = Format("%d", Count);
            break;
        case 1:
            // What is left to MaxCount: 5 minus 2 gives "3", and a count past it gives a negative
            // number, as 5 minus 7 gives "-2". Unsigned subtraction wraps where a signed one would
            // overflow.
            text.text = Format("%d", static_cast<std::int32_t>(static_cast<std::uint32_t>(MaxCount) -
                                                               static_cast<std::uint32_t>(Count)));
            break;
        case 2:
            text.text = Format("%d/%d", Count, MaxCount);
            break;
        // Other modes leave the asker's text as it came.
        default:
            break;
    }
}

void kxCountTrigger::Save(SerialWriter& writer) {
    writer.PutSwapped(static_cast<std::uint32_t>(InitialCount));
    writer.PutSwapped(static_cast<std::uint32_t>(MaxCount));
    writer.PutSwapped(Mode);
    kxTrigger::Save(writer);
}

void kxCountTrigger::Load(SerialReader& reader) {
    InitialCount = static_cast<std::int32_t>(reader.ReadU32());
    MaxCount = static_cast<std::int32_t>(reader.ReadU32());
    // Count itself is not saved; a loaded trigger starts over from InitialCount.
    Count = InitialCount;
    Mode = reader.ReadU32();
    kxTrigger::Load(reader);
}

kxDelayTrigger::kxDelayTrigger() {
    HandlerTable<kxDelayTrigger>::Get().FillOnce([](HandlerTable<kxDelayTrigger>& table) {
        table.Add(kxTriggerMessageName.id,
                  SizedHandler<kxDelayTrigger, std::uint32_t, &kxDelayTrigger::OnTrigger>);
        table.Add(kxTriggerDelayName.id, PlainHandler<kxDelayTrigger, &kxDelayTrigger::OnDelay>);
    });
}

void kxDelayTrigger::OnTrigger(std::uint32_t& value) {
    if (enabled != 0) {
        FireTargetsWith(value, 0);
    }
}

kxEnableTrigger::kxEnableTrigger() {
    HandlerTable<kxEnableTrigger>::Get().FillOnce([](HandlerTable<kxEnableTrigger>& table) {
        table.Add(kxTriggerMessageName.id,
                  SizedHandler<kxEnableTrigger, std::uint32_t, &kxEnableTrigger::OnTrigger>);
    });
}

void kxEnableTrigger::OnTrigger(std::uint32_t& value) {
    if (enabled == 0) {
        return;
    }
    NetForward(value);
    SwitchLinks(*this, kxTriggerEnableName.id);
}

kxDisableTrigger::kxDisableTrigger() {
    HandlerTable<kxDisableTrigger>::Get().FillOnce([](HandlerTable<kxDisableTrigger>& table) {
        table.Add(kxTriggerMessageName.id,
                  SizedHandler<kxDisableTrigger, std::uint32_t, &kxDisableTrigger::OnTrigger>);
    });
}

void kxDisableTrigger::OnTrigger(std::uint32_t& value) {
    if (enabled == 0) {
        return;
    }
    NetForward(value);
    SwitchLinks(*this, kxTriggerDisableName.id);
}

kxDummyTrigger::kxDummyTrigger() {
    HandlerTable<kxDummyTrigger>::Get().FillOnce([](HandlerTable<kxDummyTrigger>& table) {
        table.Add(kxTriggerResetName.id, PlainHandler<kxDummyTrigger, &kxDummyTrigger::OnReset>);
        table.Add(kxTriggerMessageName.id,
                  SizedHandler<kxDummyTrigger, std::uint32_t, &kxDummyTrigger::OnTrigger>);
    });
}

void kxDummyTrigger::OnReset() {
    SwitchLinks(*this, kxTriggerResetName.id);
}

void kxDummyTrigger::OnTrigger(std::uint32_t& value) {
    if (enabled != 0) {
        FireTargetsWith(value, 0);
    }
}

kxRandomTrigger::kxRandomTrigger() {
    HandlerTable<kxRandomTrigger>::Get().FillOnce([](HandlerTable<kxRandomTrigger>& table) {
        table.Add(kxTriggerMessageName.id,
                  SizedHandler<kxRandomTrigger, std::uint32_t, &kxRandomTrigger::OnTrigger>);
        table.Add(kxGetTriggerTargetName.id,
                  SizedHandler<kxRandomTrigger, kxGetTriggerTarget, &kxRandomTrigger::RandomTargets>);
    });
}

void kxRandomTrigger::OnTrigger(std::uint32_t& value) {
    if (enabled == 0 || owner == nullptr) {
        return;
    }
    // The candidates are gathered before the first firing, so a link that a receiver disables
    // later can still be picked.
    std::vector<std::uint32_t> candidates;
    for (std::uint32_t link : targets) {
        MessageHandler* target = owner->Find(link);
        std::uint8_t answer = 0;
        // A link counts only if it is found, handles the question and answers with a nonzero byte.
        if (target != nullptr && target->HandleMessage(kxTriggerEnabledName.id, &answer, 1, 0) != 0 &&
            answer != 0) {
            candidates.push_back(link);
        }
    }
    Scene* scene = owner;
    // A receiver may release this trigger: its scene keeps it until the next flush.
    ++scene->depth;
    for (std::int32_t pick = 0; pick < PickCount && !candidates.empty(); ++pick) {
        // The remainder maps the random number to a position: 13 with 5 candidates gives 3.
        const std::size_t index = static_cast<std::size_t>(win32::rand()) % candidates.size();
        // Looked up again, since an earlier receiver may have removed it; a missing one still uses
        // up a pick.
        if (MessageHandler* target = scene->Find(candidates[index])) {
            std::uint32_t payload = value;
            target->HandleMessage(kxTriggerMessageName.id, &payload, sizeof payload, 0);
        }
        // Removal keeps an entry from being picked twice. With PickCount above the number of
        // candidates, the loop ends once the list is empty.
        candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(index));
    }
    --scene->depth;
}

void kxRandomTrigger::RandomTargets(kxGetTriggerTarget& asker) {
    // Works on a copy, since picks are erased from it. Links are not asked whether they are
    // enabled, and each request draws anew, independent of the links OnTrigger fired.
    std::vector<std::uint32_t> links = targets;
    for (std::int32_t pick = 0; pick < PickCount && !links.empty(); ++pick) {
        const std::size_t index = static_cast<std::size_t>(win32::rand()) % links.size();
        // Each pick gets a vector of its own: a receiver that replaces the vector loses no earlier pick.
        LinkAnswer answer = AskLink(owner, links[index]);
        asker.ids.insert(asker.ids.end(), answer.ids.begin(), answer.ids.end());
        links.erase(links.begin() + static_cast<std::ptrdiff_t>(index));
    }
}

void kxRandomTrigger::Save(SerialWriter& writer) {
    writer.PutSwapped(static_cast<std::uint32_t>(PickCount));
    kxTrigger::Save(writer);
}

void kxRandomTrigger::Load(SerialReader& reader) {
    // A PickCount of 0 or below picks nothing.
    PickCount = static_cast<std::int32_t>(reader.ReadU32());
    kxTrigger::Load(reader);
}
