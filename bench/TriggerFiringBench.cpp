// Benchmark of the mission triggers: relays firing their leaves in a scene of 20,000 objects, and
// 10,000 running timers stepped by kxUpdate through the scene's update group. Not run by CTest.
// Usage: trigger_firing_bench

#include "core/UpdatePayload.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/HostSpace.h"
#include "core/objects/Scene.h"
#include "triggers/LogicTriggers.h"
#include "triggers/TimeTrigger.h"

#include <chrono>
#include <cstdio>
#include <vector>

namespace {

constexpr int SCENE_OBJECTS = 20000;
constexpr int RELAYS = 100;
constexpr int LEAVES = 5;
constexpr int TIMERS = 10000;

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// ns per fired link: every relay fires its leaves (dummy triggers without links).
double FiringBench() {
    PlainHostSpace scene;
    std::vector<kxDummyTrigger*> relays;
    int objects = 0;
    for (int r = 0; r < RELAYS; ++r) {
        auto* relay = new kxDummyTrigger();
        scene.Add(relay);
        relays.push_back(relay);
        ++objects;
        for (int l = 0; l < LEAVES; ++l) {
            auto* leaf = new kxDummyTrigger();
            scene.Add(leaf);
            relay->targets.push_back(leaf->id);
            ++objects;
        }
    }
    for (; objects < SCENE_OBJECTS; ++objects) {
        scene.Add(new kxCountTrigger());
    }
    constexpr int ROUNDS = 2000;
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < ROUNDS; ++round) {
        for (kxDummyTrigger* relay : relays) {
            relay->FireTargets(0);
        }
    }
    return Seconds(start) * 1e9 / (double(ROUNDS) * RELAYS * LEAVES);
}

// ns per timer per kxUpdate: timers that stay running, in a scene of 20,000 other objects.
double TimerBench() {
    PlainHostSpace scene;
    EntityClassGroup updates;
    updates.AddMessageFilter(kxUpdateName.id);
    scene.AddGroup(&updates);
    for (int i = 0; i < SCENE_OBJECTS; ++i) {
        scene.Add(new kxDummyTrigger());
    }
    for (int i = 0; i < TIMERS; ++i) {
        auto* timer = new kxTimeTrigger();
        scene.Add(timer);
        timer->Time = 1e9f;
        std::uint32_t value = 0;
        timer->HandleMessage(kxTriggerMessageName.id, &value, sizeof value, 0);
    }
    constexpr int UPDATES = 2000;
    kxUpdatePayload update;
    update.dt = 1.0f / 60.0f;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < UPDATES; ++i) {
        updates.Broadcast(kxUpdateName.id, &update, sizeof update, 0);
    }
    const double ns = Seconds(start) * 1e9 / (double(UPDATES) * TIMERS);
    scene.RemoveGroup(&updates);
    return ns;
}

} // namespace

int main() {
    std::printf("%d relays x %d leaves in a scene of %d objects: %.1f ns per fired link\n", RELAYS, LEAVES,
                SCENE_OBJECTS, FiringBench());
    std::printf("%d timers: %.1f ns per timer per kxUpdate\n", TIMERS, TimerBench());
    return 0;
}
