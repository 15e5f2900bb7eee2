#pragma once
// The demo editing mission's course: the player's car with a human driver on the eastern street, a
// camera shot over the start that hands the camera back to the car, a gate short of the wall and the
// finish behind it.

#include <cstdint>

class Scene;
class kxStartTrigger;

// Adds them to the scene; the start fires the car, its driver, the shot and the race's reset. Answers the
// car command's id.
std::uint32_t AddEditorCourse(Scene& scene, kxStartTrigger& start);
