#pragma once
// BoostEffect: a car's boost: the flame nodes of its models, the boost sound, the fuel it burns and,
// for the local player's car, the screen's motion blur. One per car, made at scene entry and deleted
// with the car. Main thread.

#include <cstdint>
#include <vector>

class GameMLP;
class SoundChannel;
class kxCar;
struct ModelNode;

class BoostEffect {
public:
    static constexpr float MIN_DISTANCE = 500.0f;
    static constexpr float MAX_DISTANCE = 1000.0f;
    // Boosting cannot start, or stop, at or below this much fuel.
    static constexpr float MIN_FUEL = 0.01f;
    static constexpr float IDLE_FLAME = 3.0f;
    static constexpr float BOOST_FLAME = 1.1f;

    // Starts "Boost.WAV" (not yet playing) when there is an audio device.
    explicit BoostEffect(GameMLP* owningGame);
    // Stops the channel and hands it back.
    ~BoostEffect();
    BoostEffect(const BoostEffect&) = delete;
    BoostEffect& operator=(const BoostEffect&) = delete;

    // A full tank, not boosting; the car's "BOOST" nodes are gathered and hidden.
    void Init(kxCar* boosted);
    // Nothing while the fuel is at or below MIN_FUEL; else starts (once, when there is fuel) or stops
    // the boost.
    void SetBoosting(bool boosting);
    // The flame nodes, the local player's motion blur, the flame and the fuel burn.
    void Update(float dt);

    kxCar* car = nullptr;            // not owned
    SoundChannel* channel = nullptr; // null without an audio device
    GameMLP* game = nullptr;
    std::vector<ModelNode*> boostNodes; // nodes of the car's models
    float fuel = 1.0f;                  // 0 to 1
    float flame = IDLE_FLAME;
    std::uint8_t active = 0;
};
