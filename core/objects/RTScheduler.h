#pragma once
// kxRTScheduler: wakes scene objects at times they choose. Registered with a Scene as an entity group,
// it takes in every object that handles kxScheduleMessage; each Process asks the due objects when
// they want to be asked next: on the next step (0), after a delay (> 0) or not again (< 0). Used on
// the thread of its Scene.

#include "core/objects/EngineObject.h"
#include "core/objects/Scene.h"

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

extern const RegistryName kxRTSchedulerName;
extern const RegistryName kxScheduleMessageName;

// The payload: the delay the object answers with. The scheduler sends -1.
struct kxScheduleMessage {
    kxScheduleMessage();

    float delay = -1.0f;
};

// The step Process advances by.
struct SchedulerStep {
    float length = 0.0f;
};

class kxRTScheduler : public EngineObject<kxRTScheduler, MessageHandler, kxRTSchedulerName>,
                      public EntityGroup {
public:
    kxRTScheduler();
    // Leaves its Scene as a group and as an object.
    ~kxRTScheduler() override;

    // Asks the members due this step, then the timeline entries whose wake time has come, in order of
    // time and address; advances the clock and returns the new current index.
    std::uint8_t Process(const SchedulerStep& step);

    // An object that handles kxScheduleMessage joins the current step list.
    void Add(MessageHandler* object) override;
    void Remove(MessageHandler* object) override;
    // Drops the object wherever it waits: a step list, parked or the timeline.
    void Forget(MessageHandler* object) override;
    void Clear() override {}
    std::uint32_t Broadcast(NameId, void*, std::uint32_t, std::uint32_t) override { return 0; }

    using TimelineKey = std::pair<float, std::uintptr_t>; // wake time, object address
    float now = 0.0f;
    std::vector<MessageHandler*> stepLists[2];
    std::uint8_t current = 0;
    std::multimap<TimelineKey, MessageHandler*> timeline;
    std::vector<MessageHandler*> parked;

private:
    void Ask(MessageHandler* object);

    // The list being asked by Process and the next member to ask; -1 when no Process runs.
    int processing = -1;
    std::size_t nextToAsk = 0;
    MessageHandler* beingAsked = nullptr;
};
