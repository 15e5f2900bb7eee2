#include "data/builder/EditorScript.h"

#include "core/objects/HostSpace.h"
#include "core/objects/SerialWriter.h"
#include "core/triggers/Trigger.h"
#include "triggers/LogicTriggers.h"
#include "triggers/StartTrigger.h"
#include "triggers/TimeTrigger.h"

#include <cstdint>
#include <initializer_list>
#include <map>
#include <set>
#include <vector>

namespace {

// The editor's node sizes: the mission node, and a node of one caption line (title band, line, margin).
constexpr int MISSION_WIDTH = 120;
constexpr int MISSION_HEIGHT = 60;
constexpr int NODE_WIDTH = 150;
constexpr int NODE_HEIGHT = 16 + 16 + 5;
constexpr int COLUMN_STEP = 200;
constexpr int ROW_STEP = 70;

} // namespace

void LayOutEditorRects(Scene& scene, unsigned rootId) {
    std::set<std::uint32_t> seen{rootId};
    std::vector<std::uint32_t> layer{rootId};
    for (int depth = 0; !layer.empty(); ++depth) {
        std::vector<std::uint32_t> next;
        int row = 0;
        for (std::uint32_t id : layer) {
            auto* trigger = dynamic_cast<kxTrigger*>(scene.Find(id));
            if (trigger == nullptr) {
                continue;
            }
            std::int32_t* r = trigger->header.rect;
            if (r[2] <= r[0] || r[3] <= r[1]) {
                const bool root = depth == 0;
                r[0] = 20 + depth * COLUMN_STEP;
                r[1] = 20 + row * ROW_STEP;
                r[2] = r[0] + (root ? MISSION_WIDTH : NODE_WIDTH);
                r[3] = r[1] + (root ? MISSION_HEIGHT : NODE_HEIGHT);
            }
            ++row;
            for (std::uint32_t target : trigger->targets) {
                if (seen.insert(target).second) {
                    next.push_back(target);
                }
            }
        }
        layer = std::move(next);
    }
}

// The start fires a 5 s timer and a delay; the timer counts up to 3 and re-arms itself through a reset,
// the delay passes on to a dummy that enables the count again; a disable trigger stands ready.
bool WriteEditorScript() {
    PlainHostSpace scene;
    auto* start = new kxStartTrigger();
    auto* timer = new kxTimeTrigger();
    auto* delay = new kxDelayTrigger();
    auto* count = new kxCountTrigger();
    auto* dummy = new kxDummyTrigger();
    auto* enable = new kxEnableTrigger();
    auto* disable = new kxDisableTrigger();
    for (kxTrigger* trigger :
         std::initializer_list<kxTrigger*>{start, timer, delay, count, dummy, enable, disable}) {
        scene.Add(trigger);
    }
    start->MapPath = u"Maps\\Demo.KXW";
    start->targets = {timer->id, delay->id};
    timer->Time = 5.0f;
    timer->targets = {count->id, disable->id};
    delay->targets = {dummy->id};
    dummy->targets = {enable->id};
    enable->targets = {count->id};
    count->Mode = 2; // "<"
    count->MaxCount = 3;
    disable->targets = {dummy->id};
    LayOutEditorRects(scene, start->id);
    SerialWriter writer;
    writer.scene = &scene;
    return writer.WriteOne(u"Scripts\\Demo\\Editor.kxScript", start->id);
}
