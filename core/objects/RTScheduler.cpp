#include "core/objects/RTScheduler.h"

#include <algorithm>
#include <cmath>
#include <limits>

const RegistryName kxRTSchedulerName("kxRTScheduler");
const RegistryName kxScheduleMessageName("kxScheduleMessage");

namespace {

std::atomic<bool> scheduleMessageRegistered{false};

bool EraseFrom(std::vector<MessageHandler*>& list, MessageHandler* object) {
    auto found = std::find(list.begin(), list.end(), object);
    if (found == list.end()) {
        return false;
    }
    list.erase(found);
    return true;
}

} // namespace

kxScheduleMessage::kxScheduleMessage() {
    RegisterNameOnce(scheduleMessageRegistered, kxScheduleMessageName);
}

kxRTScheduler::kxRTScheduler() {
    HandlerTable<kxRTScheduler>::Get().FillOnce([](HandlerTable<kxRTScheduler>&) {});
}

kxRTScheduler::~kxRTScheduler() {
    parked.clear();
    timeline.clear();
    stepLists[0].clear();
    stepLists[1].clear();
    if (EntityGroup::owner != nullptr) {
        EntityGroup::owner->RemoveGroup(this);
    }
}

void kxRTScheduler::Add(MessageHandler* object) {
    if (object->HasHandler(kxScheduleMessageName.id)) {
        stepLists[current].push_back(object);
    }
}

void kxRTScheduler::Remove(MessageHandler* object) {
    if (object->HasHandler(kxScheduleMessageName.id)) {
        Forget(object);
    }
}

void kxRTScheduler::Forget(MessageHandler* object) {
    if (object == beingAsked) {
        beingAsked = nullptr; // gone during its own answer: nothing to file
    }
    if (processing >= 0) {
        // Not yet asked in this Process: it must not be asked after it is gone.
        std::vector<MessageHandler*>& asking = stepLists[processing];
        for (std::size_t i = nextToAsk; i < asking.size(); ++i) {
            if (asking[i] == object) {
                asking[i] = nullptr;
            }
        }
    }
    if (EraseFrom(stepLists[current], object) || EraseFrom(parked, object)) {
        return;
    }
    for (auto entry = timeline.begin(); entry != timeline.end(); ++entry) {
        if (entry->second == object) {
            timeline.erase(entry);
            return;
        }
    }
}

void kxRTScheduler::Ask(MessageHandler* object) {
    kxScheduleMessage message;
    message.delay = -1.0f;
    beingAsked = object;
    object->HandleMessage(kxScheduleMessageName.id, &message, sizeof message, 0);
    if (beingAsked != object) {
        return;
    }
    beingAsked = nullptr;
    const float d = message.delay;
    if (d == 0.0f) {
        stepLists[current].push_back(object);
    } else if (d > 0.0f) {
        // A delay too small to move a large clock still waits for a later step, so the timeline pass
        // below cannot ask the object again and again.
        float wake = now + d;
        if (!(wake > now)) {
            wake = std::nextafter(now, std::numeric_limits<float>::infinity());
        }
        timeline.emplace(TimelineKey{wake, reinterpret_cast<std::uintptr_t>(object)}, object);
    } else {
        parked.push_back(object);
    }
}

std::uint8_t kxRTScheduler::Process(const SchedulerStep& step) {
    // The members of the current list are asked; whatever joins meanwhile (answers of 0, new objects)
    // goes to the other list, which the next Process reads.
    processing = current;
    current = static_cast<std::uint8_t>(1 - current);
    std::vector<MessageHandler*>& asking = stepLists[processing];
    for (nextToAsk = 0; nextToAsk < asking.size();) {
        MessageHandler* object = asking[nextToAsk++];
        if (object != nullptr) {
            Ask(object);
        }
    }
    asking.clear();
    processing = -1;

    while (!timeline.empty()) {
        auto first = timeline.begin();
        if (first->first.first > now) {
            break;
        }
        const TimelineKey key = first->first;
        MessageHandler* object = first->second;
        timeline.erase(key);
        Ask(object);
    }

    now += step.length;
    return current;
}
