#include "cars/Car.h"
#include "core/Engine.h"
#include "core/Format.h"
#include "core/Math.h"
#include "frontend/pages/MenuFunction.h"
#include "frontend/pages/hud/HudFunctions.h"
#include "frontend/pages/hud/HudLookups.h"
#include "game/GameContext.h"
#include "game/GameMLP.h"
#include "game/drivers/EntityCamera.h"
#include "game/race/Finish.h"
#include "game/race/RaceStandings.h"
#include "render/SpriteRenderer.h"
#include "ui/GameMenuItem.h"
#include "ui/MenuFuncRegistry.h"
#include "ui/MenuMessages.h"

#include <cmath>

const RegistryName kxMenuRotatorName("kxMenuRotator");
const RegistryName kxMenuPositionName("kxMenuPosition");
const RegistryName kxPlayerSpeedName("kxPlayerSpeed");
const RegistryName kxPlayerRPMName("kxPlayerRPM");
const RegistryName kxPlayerGearName("kxPlayerGear");
const RegistryName kxPlayerBoostName("kxPlayerBoost");
const RegistryName kxPlayerCrosshairName("kxPlayerCrosshair");
const RegistryName kxRaceWrongWayName("kxRaceWrongWay");
const RegistryName kxRaceConnectionInterruptedName("kxRaceConnectionInterrupted");
const RegistryName kxPlayerInCarName("kxPlayerInCar");

namespace {

constexpr float MAX_RPM = 8000.0f;
// Language keys of the gears: reverse, neutral, then first gear on.
constexpr double GEAR_TEXT_REVERSE = 80010.0;
// Without car data for this long the connection counts as interrupted.
constexpr float CONNECTION_TIMEOUT = 0.45f;
// How far ahead along the aim the crosshair's point lies.
constexpr float AIM_DISTANCE = 10000.0f;
constexpr float PI_FLOAT = 3.1415927f;

// The answer of the function that the parameter names, else the fallback parameter.
float ValueFromFunction(const VarTree& params, const WString& functionParam, const WString& fallbackParam) {
    MessageHandler* function = LookupMenuFunc(params.GetString(functionParam, WString()));
    if (function != nullptr) {
        return AskMenuValue(*function);
    }
    return HudFloatParam(params, fallbackParam, 0.0f);
}

void SetSpriteTransform(const Matrix44& transform) {
    if (TheSpriteRenderer != nullptr) {
        TheSpriteRenderer->SetTransform(transform);
    }
}

// Turns whatever the item draws about the menu origin by an angle from a value, then moves it to
// (PosX, PosY): needles are laid out around the origin.
class kxMenuRotator : public MenuFunction<kxMenuRotator, MessageHandler, kxMenuRotatorName> {
public:
    virtual void OnBeginRender(kxMenuBeginRender& payload) {
        const float value = ValueFromFunction(payload.Params, u"RotateFunc", u"Rotate");
        const double degree = static_cast<double>(PI_FLOAT) / 180.0;
        const float scale = HudFloatParam(payload.Params, u"RotateScale", 0.0f);
        const float offset = HudFloatParam(payload.Params, u"RotateOffset", 0.0f);
        const auto angle = static_cast<float>(degree * scale * value + degree * offset);
        Matrix44 transform = MATRIX44_IDENTITY;
        Matrix::PostRotateAxis(transform, {0.0f, 0.0f, 1.0f}, angle);
        transform.At(3, 0) = HudFloatParam(payload.Params, u"PosX", 0.0f);
        transform.At(3, 1) = HudFloatParam(payload.Params, u"PosY", 0.0f);
        transform.At(3, 2) = 0.0f;
        SetSpriteTransform(transform);
    }
    virtual void OnEndRender(kxMenuEndRender&) { SetSpriteTransform(MATRIX44_IDENTITY); }

    using Slots = MenuSlots<MenuSlot<kxMenuBeginRenderName, &kxMenuRotator::OnBeginRender>,
                            MenuSlot<kxMenuEndRenderName, &kxMenuRotator::OnEndRender>>;
};

// Puts the item at ("x<n>", "y<n>") for the whole part n of a value.
class kxMenuPosition : public MenuFunction<kxMenuPosition, MessageHandler, kxMenuPositionName> {
public:
    virtual void OnPos(kxMenuPos& payload) {
        const float value = ValueFromFunction(payload.Params, u"PosFunc", u"Pos");
        // Truncated toward zero; a value beyond the integers reads as 0.
        const auto n = std::fabs(value) < 2147483520.0f ? static_cast<std::int32_t>(value) : 0;
        payload.X = HudFloatParam(payload.Params, FormatW(u"x%d", n), 0.0f);
        payload.Y = HudFloatParam(payload.Params, FormatW(u"y%d", n), 0.0f);
    }

    using Slots = MenuSlots<MenuSlot<kxMenuPosName, &kxMenuPosition::OnPos>>;
};

// A gauge whose text is its own value as "%.0f".
template <typename T>
void FormatOwnValue(T& self, kxMenuText& payload) {
    payload.Text = FormatW(u"%.0f", static_cast<double>(AskMenuValue(self)));
}

class kxPlayerSpeed : public MenuFunction<kxPlayerSpeed, MessageHandler, kxPlayerSpeedName> {
public:
    virtual void OnText(kxMenuText& payload) { FormatOwnValue(*this, payload); }
    // The body's speed times 0.36 and 0.75, in double precision.
    virtual void OnValue(kxMenuValue& payload) {
        if (kxCar* car = FindLocalVehicle()) {
            const float speed = Vec3::Length(car->GetLinearVelocity());
            payload.Value =
                static_cast<float>(static_cast<double>(speed) * static_cast<double>(0.36f) * 0.75);
        }
    }

    using Slots = MenuSlots<MenuSlot<kxMenuTextName, &kxPlayerSpeed::OnText>,
                            MenuSlot<kxMenuValueName, &kxPlayerSpeed::OnValue>>;
};

class kxPlayerRPM : public MenuFunction<kxPlayerRPM, MessageHandler, kxPlayerRPMName> {
public:
    virtual void OnText(kxMenuText& payload) { FormatOwnValue(*this, payload); }
    // The larger of the engine's and the received engine speed, at most 8000.
    virtual void OnValue(kxMenuValue& payload) {
        if (kxCar* car = FindLocalVehicle()) {
            const float rpm = car->engineRpm > car->wheelRpm ? car->engineRpm : car->wheelRpm;
            payload.Value = rpm > MAX_RPM ? MAX_RPM : rpm;
        }
    }

    using Slots = MenuSlots<MenuSlot<kxMenuTextName, &kxPlayerRPM::OnText>,
                            MenuSlot<kxMenuValueName, &kxPlayerRPM::OnValue>>;
};

class kxPlayerGear : public MenuFunction<kxPlayerGear, MessageHandler, kxPlayerGearName> {
public:
    // Red while in a forward gear other than the optimal one, else white.
    virtual void OnColor(kxMenuColor& payload) {
        kxCar* car = FindLocalVehicle();
        if (car == nullptr) {
            return;
        }
        const std::int32_t gear = car->controls.gear;
        const bool wrongGear = gear > 0 && gear != car->GetOptimalGear(0.0f);
        payload.R = 1.0f;
        payload.G = wrongGear ? 0.0f : 1.0f;
        payload.B = wrongGear ? 0.0f : 1.0f;
        payload.A = 1.0f;
    }
    // The language text of key 80011 + gear (80010 reverse, 80011 neutral).
    virtual void OnText(kxMenuText& payload) {
        const double key = static_cast<double>(AskMenuValue(*this)) + GEAR_TEXT_REVERSE + 1.0;
        if (key < 0.0 || key > 4294967295.0) {
            return;
        }
        payload.Text = Engine.language.GetText(static_cast<std::uint32_t>(key));
    }
    virtual void OnValue(kxMenuValue& payload) {
        if (kxCar* car = FindLocalVehicle()) {
            payload.Value = static_cast<float>(car->controls.gear);
        }
    }

    using Slots = MenuSlots<MenuSlot<kxMenuColorName, &kxPlayerGear::OnColor>,
                            MenuSlot<kxMenuTextName, &kxPlayerGear::OnText>,
                            MenuSlot<kxMenuValueName, &kxPlayerGear::OnValue>>;
};

class kxPlayerBoost : public MenuFunction<kxPlayerBoost, MessageHandler, kxPlayerBoostName> {
public:
    // The boost's charge over the control block's boost factor (the one a race set-up scales it by).
    virtual void OnValue(kxMenuValue& payload) {
        if (kxCar* car = FindLocalVehicle()) {
            payload.Value = car->GetBoostLevel() / car->control.scales103[1];
        }
    }

    using Slots = MenuSlots<MenuSlot<kxMenuValueName, &kxPlayerBoost::OnValue>>;
};

class kxPlayerCrosshair : public MenuFunction<kxPlayerCrosshair, MessageHandler, kxPlayerCrosshairName> {
public:
    // The screen point of the aim, far along the aim's Z axis turned by the car's body.
    virtual void OnPos(kxMenuPos& payload) {
        kxCar* car = FindLocalVehicle();
        GameMLP* game = HudGame();
        if (car == nullptr || game == nullptr || game->camera == nullptr) {
            return;
        }
        const Matrix34 aim = QuatToMatrix34(car->turretAim);
        const Vec3 axis{aim.At(2, 0), aim.At(2, 1), aim.At(2, 2)};
        const Vec3 direction = Vec3::TransformNormal(axis, QuatToMatrix44(car->GetRotation()));
        const Vec3 point = Vec3Sub(car->GetPosition(), Vec3Scale(direction, AIM_DISTANCE));
        const Vec2 screen = game->camera->ProjectPoint(point);
        payload.X = screen.x;
        payload.Y = screen.y;
    }

    using Slots = MenuSlots<MenuSlot<kxMenuPosName, &kxPlayerCrosshair::OnPos>>;
};

class kxRaceWrongWay : public MenuFunction<kxRaceWrongWay, MessageHandler, kxRaceWrongWayName> {
public:
    // The alpha is the wrong-way fade of the local result entry's car.
    virtual void OnColor(kxMenuColor& payload) {
        kxFinish* finish = FindCurrentFinish();
        const RaceResultEntry* local = LocalEntry(finish);
        kxCar* car = local != nullptr ? EntryCar(*finish, *local) : nullptr;
        if (car != nullptr) {
            payload.A = car->wrongWayLevel;
        }
    }

    using Slots = MenuSlots<MenuSlot<kxMenuColorName, &kxRaceWrongWay::OnColor>>;
};

class kxRaceConnectionInterrupted
    : public MenuFunction<kxRaceConnectionInterrupted, MessageHandler, kxRaceConnectionInterruptedName> {
public:
    // Hidden while car data arrives; after 0.45 s without it, blinks with the engine's running time.
    // Only a network client gets car data: a local or hosting game has no connection to lose.
    virtual void OnColor(kxMenuColor& payload) {
        kxCar* car = FindLocalVehicle();
        if (car == nullptr) {
            return;
        }
        const kxGameContext* context = car->game != nullptr ? car->game->context : nullptr;
        if (context == nullptr || !context->IsClientOnly() || car->netStateAge < CONNECTION_TIMEOUT) {
            payload.A = 0.0f;
            return;
        }
        payload.A = std::sin(4.0f * Engine.time) > 0.0f ? 1.0f : 0.0f;
    }

    using Slots = MenuSlots<MenuSlot<kxMenuColorName, &kxRaceConnectionInterrupted::OnColor>>;
};

// Hides the car's items while the local player is not in a car (on foot): the colour of the function
// that ColorFunc names, when there is one, and the alpha 0 without a car.
class kxPlayerInCar : public MenuFunction<kxPlayerInCar, MessageHandler, kxPlayerInCarName> {
public:
    virtual void OnColor(kxMenuColor& payload) {
        MessageHandler* first = LookupMenuFunc(payload.Params.GetString(u"ColorFunc", WString()));
        if (first != nullptr && first != this) {
            first->HandleMessage(kxMenuColorName.id, &payload, sizeof payload, 0);
        }
        if (FindLocalVehicle() == nullptr) {
            payload.A = 0.0f;
        }
    }

    using Slots = MenuSlots<MenuSlot<kxMenuColorName, &kxPlayerInCar::OnColor>>;
};

} // namespace

const HudFunctionMaker MakeMenuRotator = MakeMenuFunction<kxMenuRotator>;
const HudFunctionMaker MakeMenuPosition = MakeMenuFunction<kxMenuPosition>;
const HudFunctionMaker MakePlayerSpeed = MakeMenuFunction<kxPlayerSpeed>;
const HudFunctionMaker MakePlayerRPM = MakeMenuFunction<kxPlayerRPM>;
const HudFunctionMaker MakePlayerGear = MakeMenuFunction<kxPlayerGear>;
const HudFunctionMaker MakePlayerBoost = MakeMenuFunction<kxPlayerBoost>;
const HudFunctionMaker MakePlayerCrosshair = MakeMenuFunction<kxPlayerCrosshair>;
const HudFunctionMaker MakeRaceWrongWay = MakeMenuFunction<kxRaceWrongWay>;
const HudFunctionMaker MakeRaceConnectionInterrupted = MakeMenuFunction<kxRaceConnectionInterrupted>;
const HudFunctionMaker MakePlayerInCar = MakeMenuFunction<kxPlayerInCar>;
