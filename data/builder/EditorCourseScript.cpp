#include "data/builder/EditorCourseScript.h"

#include "cars/commands/CreateCar.h"
#include "core/Facing.h"
#include "core/objects/Scene.h"
#include "game/race/Checkpoint.h"
#include "game/race/Finish.h"
#include "triggers/CameraTrigger.h"
#include "triggers/DriverSpawning.h"
#include "triggers/ResetTrigger.h"
#include "triggers/StartTrigger.h"

namespace {

const Vec3 COURSE_EAST{1.0f, 0.0f, 0.0f};
// The eastern street between the crossing and the wall: the start, and the gate short of the wall.
const Vec3 COURSE_START{100.0f, 0.0f, 15.0f};
const Vec3 COURSE_GATE{450.0f, 0.0f, 0.0f};
constexpr float COURSE_GATE_RADIUS = 40.0f;
// The camera's own mode, which the shot hands back.
constexpr std::uint32_t CHASE_MODE = 0;

} // namespace

std::uint32_t AddEditorCourse(Scene& scene, kxStartTrigger& start) {
    const auto add = [&scene](auto* trigger) {
        scene.Add(trigger);
        return trigger;
    };
    auto* car = add(new kxCreateCar());
    car->CarType = u"Demo";
    car->Position = COURSE_START;
    car->Rotation = FacingAlong(COURSE_EAST);
    car->DriverName = u"Rider";
    auto* human = add(new kxCreateHumanDriver());
    human->EntityLinks = {car->id};

    // Down from above the street onto the start in 3 s, then back to the car's own camera.
    auto* shot = add(new kxCreateCamera());
    shot->StartPosition = Vec3{100.0f, 70.0f, 220.0f};
    shot->EndPosition = Vec3{100.0f, 35.0f, 110.0f};
    shot->PositionBlend = shot->RotationBlend = shot->FovBlend = 3.0f;
    shot->SmoothStart[0] = shot->SmoothEnd[0] = 1;
    auto* back = add(new kxCreateCamera());
    back->Mode = CHASE_MODE;
    back->TargetLink = car->id;
    back->PositionBlend = back->RotationBlend = back->FovBlend = 0.0f;
    shot->targets = {back->id};

    auto* gate = add(new kxCheckpoint());
    gate->position = COURSE_GATE;
    gate->rotation = FacingAlong(COURSE_EAST);
    gate->radius = COURSE_GATE_RADIUS;
    auto* finish = add(new kxFinish());
    finish->racerLinks = {car->id};
    car->targets = {gate->id};
    gate->targets = {finish->id};
    auto* reset = add(new kxResetTrigger());
    reset->targets = {finish->id};
    start.targets.insert(start.targets.end(), {car->id, human->id, shot->id, reset->id});
    return car->id;
}
