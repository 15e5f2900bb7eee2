/*
 * Receives scene messages and turns them into control of whichever entity the local player
 * currently holds. The user-input message runs the entity switch, the camera keys, the input for
 * the entity and the spring, in that order; the update message moves the clocks on which the
 * recording and the spring depend. Handlers look the entity up again through GetEntity, since a
 * switch can change it between messages. A recording exists only once Possess has found both a
 * ghost file and a car; from then on updates lengthen its time and car-input messages append
 * records stamped with it.
 */
#include "game/drivers/HumanDriver.h"

#include "core/Engine.h"
#include "core/Format.h"
#include "core/Logger.h"
#include "core/UpdatePayload.h"
#include "core/VarTree.h"
#include "core/files/FileProvider.h"
#include "core/files/FileWriteStream.h"
#include "core/files/ReadStream.h"
#include "core/game/GameStart.h"
#include "core/input/ForceFeedback.h"
#include "core/input/InputSystem.h"
#include "core/input/KeyControl.h"
#include "core/objects/PayloadAs.h"
#include "core/objects/Payloads.h"
#include "core/objects/Scene.h"
#include "game/GameCar.h"
#include "game/GameContext.h"
#include "game/GameMLP.h"
#include "game/HUD.h"
#include "game/drivers/EntityCamera.h"
#include "game/drivers/GhostHeader.h"
#include "game/drivers/Player.h"
#include "render/RenderPassContext.h"
#include "world/ViewRay.h"
#include "world/WorldMessages.h"
#include "world/objects/StreetFurniture.h"
#include "world/visibility/VisTest.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

const RegistryName kxHumanDriverName("kxHumanDriver");
const RegistryName kxHumanInputName("kxHumanInput");
const RegistryName kxHumanRenderName("kxHumanRender");

namespace {

constexpr float TWO_PI = 6.2831855f;
// Scan codes for the function keys run without a gap from F1 to F10, so KEY_F1 + k in CameraKeys
// walks F1 to F5 for k from 0 to 4.
constexpr std::uint32_t KEY_F1 = 0x3B;
constexpr std::uint32_t KEY_F10 = 0x44;
constexpr std::uint32_t FIRST_KEY_MODES = 5;
constexpr std::uint32_t CHANGE_CAMERA_MODES = 5;
// Floor of the spring's base gain, so a car that reports no force still leaves the spring some
// strength.
constexpr float MIN_SPRING_GAIN = 0.1f;
constexpr float SPRING_FULL_SPEED = 150.0f;
constexpr std::uint32_t ACTION_ADD_BONUS = 0;
constexpr std::uint32_t ACTION_SUBTRACT_BONUS = 1;

// In the order of the effect slots.
constexpr const char16_t* EFFECT_FILES[kxHumanDriver::EFFECT_COUNT] = {
    u"Misc\\SteerSpring.FFE", u"Misc\\Boost.FFE",      u"Misc\\CollisionL.FFE",
    u"Misc\\CollisionR.FFE",  u"Misc\\CollisionF.FFE", u"Misc\\CollisionB.FFE",
};

// When the payload does not fit, the step is 0: the handler still runs, but its clocks stand still
// for that message.
float FrameStep(void* payload, std::uint32_t size) {
    const auto* update = PayloadAs<kxUpdatePayload>(payload, size);
    return update != nullptr ? update->dt : 0.0f;
}

// The entity writes its answer into the payload. One that does not handle the message leaves the
// default, a zero position.
Vec3 PositionOf(MessageHandler& entity) {
    kxOrientation asked;
    entity.HandleMessage(kxOrientationName.id, &asked, sizeof asked, 0);
    return asked.position;
}

// Copies a file found through the providers to the same name below WritePath. The old copy stays when
// the file cannot be read whole or written.
void CopyBelowWritePath(const WString& name) {
    std::unique_ptr<ReadStream> in(OpenFile(name));
    if (in->size < 0) {
        LogPrintf("%s could not be opened", name);
        return;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(in->size));
    // A short read returns before the output is opened, which is what leaves the older copy in
    // place.
    if (in->Read(bytes.data(), in->size) != in->size) {
        LogPrintf("%s could not be read", name);
        return;
    }
    // The reader is closed before the writer opens, because both use the same name and may mean
    // the same file on disk.
    in.reset();
    ReplacingFileWriteStream out(name);
    out.WriteBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    out.Commit();
}

} // namespace

// One of these is built every frame; the static flag keeps the name's registration to the first.
kxHumanInput::kxHumanInput() {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxHumanInputName);
}

// The handler table belongs to the class and is filled by the first driver built, so the lambdas
// take the driver as self and must not capture this.
kxHumanDriver::kxHumanDriver(GameMLP* gameModule) {
    HandlerTable<kxHumanDriver>::Get().FillOnce([](HandlerTable<kxHumanDriver>& table) {
        table.Add(kxSceneAddName.id, [](kxHumanDriver&, void*, std::uint32_t, std::uint32_t) {});
        table.Add(kxSceneDelName.id, [](kxHumanDriver&, void*, std::uint32_t, std::uint32_t) {});
        table.Add(kxUserInputName.id, [](kxHumanDriver& self, void* payload, std::uint32_t size,
                                         std::uint32_t) { self.OnUserInput(FrameStep(payload, size)); });
        table.Add(kxUpdateName.id, [](kxHumanDriver& self, void* payload, std::uint32_t size, std::uint32_t) {
            self.OnUpdate(FrameStep(payload, size));
        });
        table.Add(kxAddTargetName.id, [](kxHumanDriver&, void*, std::uint32_t, std::uint32_t) {});
        table.Add(kxDelTargetName.id, [](kxHumanDriver&, void*, std::uint32_t, std::uint32_t) {});
        table.Add(kxCarInputName.id,
                  [](kxHumanDriver& self, void* payload, std::uint32_t size, std::uint32_t) {
                      // OnCarInput gets a bare pointer and reads CAR_INPUT_SIZE bytes without a
                      // check of its own, so the length has to be tested here.
                      if (payload != nullptr && size >= CAR_INPUT_SIZE) {
                          self.OnCarInput(static_cast<const std::uint8_t*>(payload));
                      }
                  });
        table.Add(kxMPActionMessageName.id,
                  SizedHandler<kxHumanDriver, kxMPActionMessage, &kxHumanDriver::OnMPAction>);
        table.Add(kxVisTestName.id, SizedHandler<kxHumanDriver, kxVisTest, &kxHumanDriver::OnVisTest>);
        table.Add(kxRenderName.id,
                  SizedHandler<kxHumanDriver, const RenderPassContext, &kxHumanDriver::OnRender>);
    });
    game = gameModule;
    // Kept in a member because the destructor removes the menu by the same name. Without a game
    // the prefix is empty and the name is plain RacingHUD.kxMenu.
    hudMenu = FormatW(u"%sRacingHUD.kxMenu", game != nullptr ? game->context->hudPrefix : WString());
    kxHUD::Push(hudMenu);
    if (Engine.input != nullptr && Engine.input->JoystickCount() >= 1) {
        SetUpForceFeedback();
    }
    feedbackTimer = 0.0f;
    if (game != nullptr) {
        game->SetVisibilityOverride(nullptr);
    }
}

// Only ever sets the flag to 1. For another camera the value the sender put there stays as it was.
void kxHumanDriver::OnVisTest(kxVisTest& test) {
    if (game != nullptr && game->camera != nullptr && test.camera == game->camera) {
        test.visible = 1;
    }
}

void kxHumanDriver::OnRender(const RenderPassContext& context) {
    if (game == nullptr || game->camera == nullptr || context.camera != game->camera) {
        return;
    }
    if (MessageHandler* entity = GetEntity()) {
        // The context is const here while the entity receives a writable pointer, so it gets a
        // copy and cannot alter the pass for later receivers.
        RenderPassContext passed = context;
        entity->HandleMessage(kxHumanRenderName.id, &passed, sizeof passed, 0);
    }
}

kxHumanDriver::~kxHumanDriver() {
    // Nothing without a HUD.
    kxHUD::Remove(hudMenu);
}

void kxHumanDriver::SetUpForceFeedback() {
    // The effect loader reads plain files: the copies from the archives go to disk first.
    std::vector<WString> names;
    FindFiles(names, u"Misc\\*.FFE", false, false);
    // FindFiles is given the folder in its pattern, and the names are used as bare file names, so
    // the folder is put back in front.
    for (const WString& name : names) {
        CopyBelowWritePath(u"Misc\\" + name);
    }
    const WString writePath = ConsoleVariables.GetString(u"WritePath", WString());
    for (int slot = 0; slot < EFFECT_COUNT; ++slot) {
        effects[slot].reset(Engine.input->LoadForceFeedback(0, writePath + EFFECT_FILES[slot]));
    }
    if (ForceFeedbackEffectSet* spring = effects[EFFECT_SPRING].get()) {
        // The gain goes to 0 before the start, so the spring runs unfelt until TuneSpring first
        // gives it a strength.
        spring->SetGain(0.0f, true);
        spring->Start();
    }
}

void kxHumanDriver::Possess(kxPlayer* newPlayer, kxEntityCamera* newCamera) {
    // The player is bound first: the camera target, and the car looked up for the recording, both
    // come from the current entity of this player.
    BindPlayer(newPlayer);
    camera = newCamera;
    if (camera != nullptr) {
        camera->target = CurrentEntityId();
        const std::int32_t mode = GetVarInt(ConsoleVariables.Get(u"DefaultCam"), DEFAULT_CAMERA_MODE);
        camera->SetMode(static_cast<std::uint32_t>(mode));
    }
    if (newPlayer != nullptr) {
        newPlayer->driver = id;
    }
    // Dropped before the early returns, so possessing again without a ghost file or a car does not
    // go on filling the old recording. Other holders of the shared pointer keep theirs.
    recording.reset();
    if (game == nullptr || game->context->ghostFile.empty()) {
        return;
    }
    auto* car = dynamic_cast<GameCar*>(GetEntity());
    if (car == nullptr) {
        return;
    }
    recording = std::make_shared<GhostHeader>();
    recording->name = car->playerName;
    recording->car = car->definitionName;
    recording->control = car->control;
    recording->number = game->context->FindPlayerSlot(car->playerName).number;
}

void kxHumanDriver::SettleCamera(kxEntityCamera* settled) {
    if (settled == nullptr) {
        return;
    }
    for (int step = 0; step < SETTLE_STEPS; ++step) {
        kxUpdatePayload update;
        update.dt = 1.0f;
        settled->HandleMessage(kxFinalUpdateName.id, &update, sizeof update, 0);
    }
}

std::uint32_t kxHumanDriver::CurrentEntityId() const {
    MessageHandler* entity = GetEntity();
    return entity != nullptr ? entity->id : 0;
}

// The switch comes first, so the input message and the spring of this same frame already go to the
// new entity.
void kxHumanDriver::OnUserInput(float dt) {
    if (SwitchEntityKey.WentDown()) {
        SwitchEntity();
    }
    CameraKeys();
    kxHumanInput message;
    message.dt = dt;
    // The flag is passed on rather than tested: a disabled driver still sends its message each
    // frame, and the entity decides what to do with it.
    message.enabled = enabled;
    if (MessageHandler* entity = GetEntity()) {
        entity->HandleMessage(kxHumanInputName.id, &message, sizeof message, 0);
    }
    // TuneSpring sets the timer to 0.1 and OnUpdate counts it down. With updates of 0.03 s it goes
    // 0.07, 0.04, 0.01, -0.02, so the spring is tuned again after the fourth.
    if (Engine.input != nullptr && Engine.input->JoystickCount() >= 1 && feedbackTimer < 0.0f) {
        if (auto* car = dynamic_cast<GameCar*>(GetEntity())) {
            TuneSpring(*car);
        }
    }
}

// Needs both a car and a character in the scene. Leaving asks for a speed below 50 and an unlocked
// car; entering asks for less than 50 units between the two.
void kxHumanDriver::SwitchEntity() {
    kxPlayer* controller = GetPlayer();
    if (controller == nullptr) {
        return;
    }
    MessageHandler* car = controller->FindCar();
    MessageHandler* character = controller->FindCharacter();
    if (car == nullptr || character == nullptr) {
        return;
    }
    auto* carState = dynamic_cast<GameCar*>(car);
    if (carState == nullptr) {
        return;
    }
    if (controller->current == car->id) {
        if (Vec3::Length(carState->GetLinearVelocity()) >= LEAVE_SPEED || carState->leaveLocked != 0) {
            return;
        }
        // The character is placed before control passes to it, so it is already beside the car
        // when the player takes over.
        LeaveCar(*car, *character);
        controller->SwitchEntity();
    } else if (controller->current == character->id) {
        if (Vec3::Length(Vec3Sub(carState->GetPosition(), PositionOf(*character))) >= ENTER_DISTANCE) {
            return;
        }
        // Steps to the entity listed after the character, wrapping round; with a list of just car
        // and character that is the car.
        controller->SwitchEntity();
    }
}

// Tries up to 32 headings, 11.25 degrees apart, starting from the car's own rotation: i = 8 is a
// quarter turn. The reference cast throws for anything but a GameCar; SwitchEntity has already
// made the same cast successfully.
void kxHumanDriver::LeaveCar(MessageHandler& car, MessageHandler& character) {
    auto& carState = dynamic_cast<GameCar&>(car);
    const Vec3 carPosition = carState.GetPosition();
    const Quat carRotation = carState.GetRotation();
    kxViewRay* ray = game != nullptr ? &game->ViewRay() : nullptr;
    Vec3 side;
    Quat turned;
    // The first side whose ray hits nothing; the last one when all of them hit.
    for (int i = 0; i < EXIT_DIRECTIONS; ++i) {
        turned = carRotation;
        Quat::Yaw(turned, static_cast<float>(i) * (1.0f / EXIT_DIRECTIONS) * TWO_PI);
        const Matrix34 axes = QuatToMatrix34(turned);
        // The height is dropped so the ray runs level and the exit point stays at the car's height
        // even when the car is tilted.
        side = {axes.At(0, 0), 0.0f, axes.At(0, 2)};
        Vec3Normalize(side);
        if (ray == nullptr) {
            break;
        }
        // The ray belongs to the game and is used by others, so filters left from an earlier cast
        // are cleared before each one.
        ray->targetGeom = nullptr;
        ray->ignoredGeom = nullptr;
        ray->Set(Vec3Add(carPosition, {0.0f, EXIT_RAY_HEIGHT, 0.0f}), side);
        if (!ray->Cast(EXIT_RAY_LENGTH)) {
            break;
        }
    }
    kxRespawnMessage placement(Vec3Add(carPosition, Vec3Scale(side, EXIT_DISTANCE)), turned, VEC3_ZERO);
    character.HandleMessage(kxRespawnMessageName.id, &placement, sizeof placement, 0);
}

void kxHumanDriver::CameraKeys() {
    InputSystem* input = Engine.input;
    if (camera == nullptr || input == nullptr) {
        return;
    }
    // Written directly: SetMode's messages are not wanted here.
    for (std::uint32_t k = 0; k < FIRST_KEY_MODES; ++k) {
        // Later tests win: with F1 and F3 both held the mode becomes 2, and F10 overrides either.
        // The change key then steps on from that result, 4 going to 0.
        if (input->KeyState(KEY_F1 + k) != 0) {
            camera->mode = k;
        }
    }
    if (input->KeyState(KEY_F10) != 0) {
        camera->mode = kxEntityCamera::MODE_TV;
    }
    if (ChangeCameraKey.WentDown()) {
        camera->mode = (camera->mode + 1) % CHANGE_CAMERA_MODES;
    }
    // Written every frame, so letting go of the key also ends the look back.
    camera->lookBack = LookBackKey.IsActive() ? 1 : 0;
}

// Blends the gain by speed while the car touches the ground. With force 0.5, level 1, speed 75 and
// full throttle, the base is 0.5, the far end 1.0 and the blend 75 / 150, giving gain 0.75 and
// magnitude -0.5. In the air the gain stays at the base. An unset level counts as 0, which leaves
// no offset.
void kxHumanDriver::TuneSpring(GameCar& car) {
    ForceFeedbackEffectSet* spring = effects[EFFECT_SPRING].get();
    if (spring == nullptr) {
        return;
    }
    const float force = car.forceFeedback.x;
    const float offset = force * ConsoleVariables.Get(DeviceVariable(u"FFLevel")).GetFloat(0.0f);
    const float base = std::max(std::fabs(force), MIN_SPRING_GAIN);
    float gain = base;
    if (car.HasGroundContact()) {
        const float speed = Vec3::Length(car.GetLinearVelocity());
        gain = LerpClamped(base, LerpClamped(0.5f, 1.0f, car.controls.throttle), speed / SPRING_FULL_SPEED);
    }
    spring->SetMagnitude(-offset, true);
    spring->SetGain(gain, true);
    feedbackTimer = FEEDBACK_INTERVAL;
}

void kxHumanDriver::OnUpdate(float dt) {
    if (recording != nullptr) {
        recording->time += dt;
    }
    if (camera != nullptr) {
        // Refreshed on every update, so the camera follows an entity switch without SwitchEntity
        // having to tell it.
        camera->target = CurrentEntityId();
    }
    feedbackTimer -= dt;
}

void kxHumanDriver::OnCarInput(const std::uint8_t* input) {
    if (recording == nullptr) {
        return;
    }
    // Append takes a reference to an array of exactly this size, which a pointer cannot supply,
    // hence the local copy.
    std::uint8_t bytes[CAR_INPUT_SIZE];
    std::copy(input, input + CAR_INPUT_SIZE, bytes);
    recording->Append(bytes);
}

// The counter is changed with atomic operations, so concurrent additions are not lost. Other
// operation values leave it alone.
void kxHumanDriver::OnMPAction(kxMPActionMessage& action) {
    if (action.operation == ACTION_ADD_BONUS) {
        CollectedBonusCount.fetch_add(action.value);
    } else if (action.operation == ACTION_SUBTRACT_BONUS) {
        CollectedBonusCount.fetch_sub(action.value);
    }
}
