// The gear and suspension sliders, the speed and acceleration texts and the speed curves.

#include "frontend/career/Tuning.h"

#include "core/Engine.h"
#include "core/Format.h"
#include "frontend/career/Garage.h"
#include "frontend/career/GarageFunctions.h"
#include "render/SpriteRenderer.h"

namespace {

// The current curve is green; the curve with the next upgrade is drawn after it in red.
constexpr Colour4 CURRENT_CURVE = {0.0f, 1.0f, 0.0f, 1.0f};
constexpr Colour4 UPGRADE_CURVE = {1.0f, 0.0f, 0.0f, 1.0f};

// Text ids below, at and above 0 of a tuning value.
WString TuningText(float value, std::uint32_t first) {
    // With first = 500, a value of -0.2 gives text 500, exactly 0 gives 501 and 0.2 gives 502.
    const std::uint32_t key = value < 0.0f ? first : (value == 0.0f ? first + 1 : first + 2);
    return Engine.language.GetText(key);
}

// A gear or suspension value of a set-up.
struct TuningValue {
    // Pointers to the getter and setter let one set of functions below serve both sliders; only
    // the accessors and the first text id differ.
    float (ControlBlock::*get)() const;
    void (ControlBlock::*set)(float);
    std::uint32_t firstText;
};

// Each entry takes three consecutive text ids from its first: 500 to 502 for gears, 510 to 512 for
// suspension.
const TuningValue GEAR = {&ControlBlock::GearingTune, &ControlBlock::SetGearingTune, 500};
const TuningValue SUSPENSION = {&ControlBlock::DragTune, &ControlBlock::SetDragTune, 510};

bool OwnsCars() {
    const CareerProfile* profile = CurrentProfile();
    return profile != nullptr && !profile->ownedCars.empty();
}

void TuningTextOf(kxMenuText& payload, const TuningValue& value) {
    if (CareerProfile* profile = CurrentProfile()) {
        payload.Text = TuningText((profile->CurrentSetup().*value.get)(), value.firstText);
    }
}

void TuningValueOf(kxMenuValue& payload, const TuningValue& value) {
    // Without an owned car the slider's value stays as the caller set it, and the MP set-up is not
    // read either.
    if (!OwnsCars()) {
        return;
    }
    const ControlBlock& setup = IsMPItem(payload.Params) ? MPCars().setup : CurrentProfile()->CurrentSetup();
    payload.Value = (setup.*value.get)();
}

// Stores the slider's value in the set-up it belongs to and simulates the car again, so that the
// texts and the curve, which read SharedPerformance, follow the slider.
void TuningChanged(kxMenuItemValueChanged& payload, const TuningValue& value) {
    if (!OwnsCars()) {
        return;
    }
    if (!IsMPItem(payload.Params)) {
        if (OwnedCar* car = KnownCurrentCar()) {
            (car->setup.*value.set)(payload.Value);
            // The setter has to run first, since the simulation works from the stored set-up. The
            // profile is marked dirty only when a current car was found and changed.
            SimulateCareerCar(*car->car, car->type, car->setup, SharedPerformance());
            MarkProfileDirty();
        }
        return;
    }
    // The MP set-up is separate from the owned cars, so this path does not mark the profile dirty.
    // The value is stored and the player record sent even when no MP car is chosen; only the
    // simulation is skipped.
    ControlBlock& setup = MPCars().setup;
    (setup.*value.set)(payload.Value);
    if (OwnedCar* car = CurrentMPCar(); car != nullptr && car->car != nullptr) {
        SimulateCareerCar(*car->car, 0, setup, SharedPerformance());
    }
    SendPlayerRecordSoon();
}

void FormatTime(kxMenuText& payload, float value) {
    // The text already in the payload is the format string, and the result replaces it.
    payload.Text = FormatW(payload.Text, static_cast<double>(value));
}

} // namespace

// Sample i sits at i / LAUNCH_STEPS of the width, so the last one falls one step short of the
// right edge. Both branches use the same sample rectangles.
void DrawSpeedCurve(SpriteRenderer& renderer, const FloatRect& area, const float (&speeds)[LAUNCH_STEPS],
                    const Colour4& colour, bool batched) {
    const float width = area.right - area.left;
    const float height = area.bottom - area.top;
    const auto sample = [&](int i) {
        const float x = area.left + width * static_cast<float>(i) / static_cast<float>(LAUNCH_STEPS);
        // Screen y grows downwards, so speed is subtracted from the bottom edge: in an area 100
        // high, a speed of 200 lies 200 / 400 * 100 * 0.36 = 18 above the bottom.
        const float y = area.top + height - speeds[i] / 400.0f * height * 0.36f;
        return FloatRect{x, y, x + 1.0f, y + 1.0f};
    };
    if (!batched) {
        for (int i = 0; i < LAUNCH_STEPS; ++i) {
            renderer.DrawRect(sample(i), colour, SpriteRenderer::alphaShader);
        }
        return;
    }
    // Without a white texture the quads use the full 0 to 1 texture range.
    const FloatRect source = renderer.whiteTexture != nullptr ? GetTextureRect(*renderer.whiteTexture)
                                                              : FloatRect{0.0f, 0.0f, 1.0f, 1.0f};
    // The same count goes to Begin and Flush and matches the quads added between them; change the
    // three together.
    renderer.Begin(LAUNCH_STEPS, renderer.whiteTexture, SpriteRenderer::alphaShader);
    for (int i = 0; i < LAUNCH_STEPS; ++i) {
        renderer.AddQuad(source, sample(i), colour);
    }
    renderer.Flush(LAUNCH_STEPS, true, PRIMITIVE_TRIANGLE_LIST);
}

void kxCarGear::OnText(kxMenuText& payload) {
    TuningTextOf(payload, GEAR);
}

void kxCarGear::OnValue(kxMenuValue& payload) {
    TuningValueOf(payload, GEAR);
}

void kxCarGear::OnValueChanged(kxMenuItemValueChanged& payload) {
    TuningChanged(payload, GEAR);
}

void kxCarSuspension::OnText(kxMenuText& payload) {
    TuningTextOf(payload, SUSPENSION);
}

void kxCarSuspension::OnValue(kxMenuValue& payload) {
    TuningValueOf(payload, SUSPENSION);
}

void kxCarSuspension::OnValueChanged(kxMenuItemValueChanged& payload) {
    TuningChanged(payload, SUSPENSION);
}

void kxCarSpeed::OnText(kxMenuText& payload) {
    FormatTime(payload, SharedPerformance().EndSpeed);
}

void kxCarAccel0::OnText(kxMenuText& payload) {
    FormatTime(payload, SharedPerformance().Time100);
}

void kxCarAccel1::OnText(kxMenuText& payload) {
    FormatTime(payload, SharedPerformance().Time160);
}

void kxCarAccel2::OnText(kxMenuText& payload) {
    const float time = SharedPerformance().Time250;
    // -1 is a marker, not a measured time, so the exact comparison is intended. The "NotReached"
    // parameter then supplies the id of the text shown instead.
    if (time == -1.0f) {
        payload.Text = Engine.language.GetText(
            static_cast<std::uint32_t>(ToInt(payload.Params.Get(u"NotReached").value)));
    } else {
        FormatTime(payload, time);
    }
}

void kxCarGraphRender::OnBeginRender(kxMenuBeginRender&) {}

// Draws in the end-render message. The current curve needs just a renderer and an item; the second
// needs an upgrade parameter equal to 1 and a current car. If both upgrade parameters are 1, the
// engine one wins.
void kxCarGraphRender::OnEndRender(kxMenuEndRender& payload) {
    SpriteRenderer* renderer = TheSpriteRenderer;
    if (renderer == nullptr || payload.Item == nullptr) {
        return;
    }
    FloatRect area;
    payload.Item->GetRect(area);
    DrawSpeedCurve(*renderer, area, SharedPerformance().Speeds, CURRENT_CURVE);
    const bool engine = ToInt(payload.Params.Get(u"EngineUpgrade").value) == 1;
    const bool transmission = !engine && ToInt(payload.Params.Get(u"TransmissionUpgrade").value) == 1;
    const OwnedCar* car = KnownCurrentCar();
    if ((!engine && !transmission) || car == nullptr) {
        return;
    }
    // Works on a copy, so previewing the next level leaves the owned car's set-up as it was.
    ControlBlock next = car->setup;
    if (engine) {
        next.SetPowerLevel1(next.PowerLevel1() + 1);
    } else {
        next.SetPowerLevel2(next.PowerLevel2() + 1);
    }
    // The result goes to UpgradePerformance, which keeps the current car's figures in
    // SharedPerformance intact for the texts.
    SimulateCareerCar(*car->car, 0, next, UpgradePerformance());
    DrawSpeedCurve(*renderer, area, UpgradePerformance().Speeds, UPGRADE_CURVE);
}
