#pragma once
// kxHumanDriver: the local player's driver. Each frame it turns the input devices into a kxHumanInput
// for the entity the player controls, switches the player between car and character on foot, drives
// the game camera's mode keys, plays the steering spring on a joystick, shows the racing HUD while it
// lives and, when the game has a ghost file, records the car's inputs. Thread of its game.

#include "core/EngineString.h"
#include "core/Math.h"
#include "game/drivers/Driver.h"

#include <cstdint>
#include <memory>

class ForceFeedbackEffectSet;
class GameCar;
class GameMLP;
class kxEntityCamera;
class kxPlayer;
struct GhostHeader;
struct RenderPassContext;
struct kxMPActionMessage;
struct kxVisTest;

extern const RegistryName kxHumanDriverName;
extern const RegistryName kxHumanInputName;
// Passed on by the driver, with the render payload, for each pass of the game camera.
extern const RegistryName kxHumanRenderName;

// What the human driver sends the controlled entity every frame; the entity reads its own key
// controls when it gets it.
struct kxHumanInput {
    kxHumanInput();

    float dt = 0.0f;
    std::uint8_t enabled = 1;
    std::uint8_t padding[3] = {};
};
static_assert(sizeof(kxHumanInput) == 8);

class kxHumanDriver : public EngineObject<kxHumanDriver, kxDriver, kxHumanDriverName> {
public:
    enum Effect : int {
        EFFECT_SPRING,
        EFFECT_BOOST,
        EFFECT_COLLISION_LEFT,
        EFFECT_COLLISION_RIGHT,
        EFFECT_COLLISION_FRONT,
        EFFECT_COLLISION_BACK,
        EFFECT_COUNT,
    };
    static constexpr float LEAVE_SPEED = 50.0f;
    static constexpr float ENTER_DISTANCE = 50.0f;
    static constexpr int EXIT_DIRECTIONS = 32;
    static constexpr float EXIT_RAY_HEIGHT = 10.0f;
    static constexpr float EXIT_RAY_LENGTH = 50000.0f;
    static constexpr float EXIT_DISTANCE = 10.0f;
    static constexpr float FEEDBACK_INTERVAL = 0.1f;
    static constexpr std::uint32_t DEFAULT_CAMERA_MODE = 4;
    static constexpr int SETTLE_STEPS = 100;

    // Pushes "<hudPrefix>RacingHUD.kxMenu" on the HUD; with a joystick, copies the "Misc\*.FFE" files
    // below WritePath, loads the six effects for joystick 0 from there and starts the spring at gain 0.
    // Clears the world's visibility override. `gameModule` may be null (no HUD, no override).
    explicit kxHumanDriver(GameMLP* gameModule);
    // Removes the racing HUD when a HUD exists; the recording and the effects go with the driver.
    ~kxHumanDriver() override;
    kxHumanDriver(const kxHumanDriver&) = delete;
    kxHumanDriver& operator=(const kxHumanDriver&) = delete;

    // Takes the player and the camera: the camera follows the current entity in the mode DefaultCam
    // (4 when unset), the player's driver becomes this one, and with a ghost file a recording of the
    // current car starts (none without a current car).
    void Possess(kxPlayer* newPlayer, kxEntityCamera* newCamera);
    // 100 camera steps of 1 s, so that the camera rests before the first frame is drawn.
    static void SettleCamera(kxEntityCamera* settled);

    // kxUserInput: the entity switch, the camera keys, kxHumanInput, the spring.
    virtual void OnUserInput(float dt);
    // kxUpdate: the recording's clock, the camera's target, the feedback timer.
    virtual void OnUpdate(float dt);
    // kxCarInput from the car: appended to the recording when there is one.
    virtual void OnCarInput(const std::uint8_t* input);
    // kxMPActionMessage: operation 0 adds the value to the bonus counter, 1 subtracts it.
    virtual void OnMPAction(kxMPActionMessage& action);
    // kxVisTest: visible to the game camera only, so that it hears that camera's passes.
    virtual void OnVisTest(kxVisTest& test);
    // kxRender: each pass of the game camera goes on to the current entity as kxHumanRender.
    virtual void OnRender(const RenderPassContext& context);

    // The current entity's scene id; 0 without a player.
    std::uint32_t CurrentEntityId() const;
    // The effect set of a slot; null without a joystick.
    ForceFeedbackEffectSet* GetEffect(int slot) const { return effects[slot].get(); }

    std::unique_ptr<ForceFeedbackEffectSet> effects[EFFECT_COUNT];
    // Decreases every update; the spring is re-tuned once it is below 0.
    float feedbackTimer = 0.0f;
    // The recording of this drive; the finish takes it over.
    std::shared_ptr<GhostHeader> recording;
    // "<hudPrefix>RacingHUD.kxMenu", pushed by the constructor.
    WString hudMenu;

private:
    void SetUpForceFeedback();
    void SwitchEntity();
    // Places the character beside the car, on the first side free of the world's mesh.
    void LeaveCar(MessageHandler& car, MessageHandler& character);
    void CameraKeys();
    void TuneSpring(GameCar& car);
};
