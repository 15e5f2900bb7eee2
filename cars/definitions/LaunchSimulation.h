#pragma once
// The launch simulation: a car's drivetrain run without physics or world through a straight launch at
// full throttle, 3375 steps of 1/75 second, for the menus' acceleration figures and the tuning page's
// curves. Any thread; neither the definition nor the control block is changed.

#include <cstdint>

struct CarDefinition;
struct ControlBlock;

inline constexpr int LAUNCH_STEPS = 3375;
inline constexpr float LAUNCH_STEP_TIME = 1.0f / 75.0f;

// What SimulateCarPerformance fills: the times in seconds to 100, 160 and 250 km/h (-1 when not
// reached), the speed after the last step in km/h, and per step the speed (world units per second)
// and the net force.
struct LaunchPerformance {
    float Time100 = -1.0f;
    float Time160 = -1.0f;
    float Time250 = -1.0f;
    float EndSpeed = 0.0f;
    float Speeds[LAUNCH_STEPS] = {};
    float Forces[LAUNCH_STEPS] = {};
};

// The three times and the end speed, the speeds shown scaled by 0.36 x 0.75. A definition whose Mass
// is not above 0 gives times of -1 and an end speed of 0.
void SimulateCarAcceleration(const CarDefinition& definition, const ControlBlock& controls, float& outTime100,
                             float& outTime160, float& outTime250, float& outEndSpeed);
// The same steps with the speeds scaled by 0.36, and both curves (zero for a Mass not above 0).
void SimulateCarPerformance(const CarDefinition& definition, const ControlBlock& controls,
                            LaunchPerformance& out);
