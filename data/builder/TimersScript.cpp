#include "data/builder/TimersScript.h"

#include "core/objects/HostSpace.h"
#include "core/objects/SerialWriter.h"
#include "data/builder/EditorScript.h"
#include "triggers/LogicTriggers.h"
#include "triggers/StartTrigger.h"
#include "triggers/TimeScalar.h"
#include "triggers/TimeTrigger.h"
#include "triggers/TriggerTarget.h"

#include <initializer_list>

// The start, on the demo world, fires a delay and a 2 s timer; the delay counts once at the start, the timer
// counts again and slows the game to half speed for 2 s. Two markers take the count's and the slow-down's
// firings.
bool WriteTimersScript() {
    PlainHostSpace scene;
    auto* start = new kxStartTrigger();
    auto* delay = new kxDelayTrigger();
    auto* count = new kxCountTrigger();
    auto* timer = new kxTimeTrigger();
    auto* scalar = new kxTimeScalar();
    auto* marker = new kxTriggerTarget();
    auto* rider = new kxTriggerTarget();
    for (kxTrigger* trigger :
         std::initializer_list<kxTrigger*>{start, delay, count, timer, scalar, marker, rider}) {
        scene.Add(trigger);
    }
    start->MapPath = u"Maps\\Demo.KXW";
    start->targets = {timer->id, delay->id};
    delay->targets = {count->id};
    count->Mode = 2; // "<"
    count->MaxCount = 10;
    count->targets = {marker->id};
    timer->Time = 2.0f;
    timer->targets = {count->id, scalar->id};
    scalar->Scalar = 0.5f;
    scalar->FadeIn = 0.5f;
    scalar->Wait = 1.0f;
    scalar->FadeOut = 0.5f;
    scalar->targets = {rider->id};
    marker->Position = Vec3{0.0f, 0.0f, 10.0f};
    rider->Position = Vec3{0.0f, 2.0f, 0.0f};
    rider->Attach = marker->id;
    LayOutEditorRects(scene, start->id);
    SerialWriter writer;
    writer.scene = &scene;
    return writer.WriteOne(u"Scripts\\Demo\\Timers.kxScript", start->id);
}
