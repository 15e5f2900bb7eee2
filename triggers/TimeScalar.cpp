/*
 * Keeps the whole state of a slow-down in Elapsed: below Total() the command runs, otherwise it is
 * idle. Starting, resetting and loading set Elapsed and then call FollowClock, which makes the
 * registration with the game match; Tick advances it and does the same at its end. New code that
 * changes Elapsed or a duration must call FollowClock too.
 */
#include "triggers/TimeScalar.h"

#include "core/Logger.h"
#include "core/Math.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "triggers/TriggerGame.h"

#include <cmath>

const RegistryName kxTimeScalarName("kxTimeScalar");

kxTimeScalar::kxTimeScalar() {
    HandlerTable<kxTimeScalar>::Get().FillOnce([](HandlerTable<kxTimeScalar>& table) {
        table.Add(kxTriggerMessageName.id, SizedHandler<kxTimeScalar, std::uint32_t, &kxTimeScalar::Start>);
        table.Add(kxTriggerResetName.id, PlainHandler<kxTimeScalar, &kxTimeScalar::OnReset>);
    });
}

kxTimeScalar::kxTimeScalar(const kxTimeScalar& other)
    : EngineObject(other), FrameClock(other), Scalar(other.Scalar), FadeIn(other.FadeIn), Wait(other.Wait),
      FadeOut(other.FadeOut) {}

kxTimeScalar::~kxTimeScalar() {
    TriggerGame* game = TriggerGameOf(header);
    // Only a running command restores the scale, so destroying an idle one does not disturb a
    // scale set by another.
    if (Running() && game != nullptr) {
        game->SetTimeScale(1.0f);
    }
    if (clockGame != nullptr) {
        clockGame->RemoveFrameClock(*this);
    }
}

// clockGame remembers where the clock is registered, so it is removed from that game even if the
// header's owner has changed since.
void kxTimeScalar::FollowClock() {
    TriggerGame* game = Running() ? TriggerGameOf(header) : nullptr;
    if (game == clockGame) {
        return;
    }
    if (clockGame != nullptr) {
        clockGame->RemoveFrameClock(*this);
    }
    clockGame = game;
    if (clockGame != nullptr) {
        clockGame->AddFrameClock(*this);
    }
}

void kxTimeScalar::Start(std::uint32_t&) {
    if (enabled != 0) {
        Elapsed = 0.0f;
    }
    FollowClock();
}

void kxTimeScalar::OnReset() {
    TriggerGame* game = TriggerGameOf(header);
    if (Running() && game != nullptr) {
        game->SetTimeScale(1.0f);
    }
    // Starting exactly at the hold's end means Tick no longer sees it crossed, so the fade back
    // plays without firing the targets.
    Elapsed = FadeIn + Wait;
    FollowClock();
}

void kxTimeScalar::Tick(float dt) {
    const float total = Total();
    if (!(Elapsed < total)) {
        FollowClock();
        return;
    }
    TriggerGame* game = TriggerGameOf(header);
    const float hold = FadeIn + Wait;
    const float before = Elapsed;
    Elapsed += dt;
    if (before < hold && Elapsed >= hold) {
        FireTargets(0);
    }
    // Read again after the firing, since a target may have restarted or reset this command.
    const float e = Elapsed;
    float f;
    if (e < FadeIn) {
        f = e / FadeIn;
    } else if (e - FadeIn < Wait) {
        f = 1.0f;
    } else {
        const float x = e - FadeIn - Wait;
        // With the default times and Scalar 0.2, Elapsed 10.75 gives x = 0.25 and f = 0.5, so the
        // scale is 0.6. The test also keeps a FadeOut of 0 from dividing, and the last tick ends
        // at a scale of exactly 1.
        f = FadeOut <= x ? 0.0f : 1.0f - x / FadeOut;
    }
    f = Clamp(f, 0.0f, 1.0f);
    if (game != nullptr) {
        game->SetTimeScale(1.0f + (Scalar - 1.0f) * f);
    }
    FollowClock();
}

void kxTimeScalar::Save(SerialWriter& writer) {
    writer.PutSwappedFloat(Scalar);
    writer.PutSwappedFloat(FadeIn);
    writer.PutSwappedFloat(Wait);
    writer.PutSwappedFloat(FadeOut);
    kxTrigger::Save(writer);
}

void kxTimeScalar::Load(SerialReader& reader) {
    struct Field {
        float kxTimeScalar::*field;
        const char* name;
        float fallback; // the constructor's value
    };
    for (const Field& f :
         {Field{&kxTimeScalar::Scalar, "Scalar", 1.0f}, Field{&kxTimeScalar::FadeIn, "FadeIn", 0.5f},
          Field{&kxTimeScalar::Wait, "Wait", 10.0f}, Field{&kxTimeScalar::FadeOut, "FadeOut", 0.5f}}) {
        const float value = reader.ReadF32();
        if (std::isfinite(value)) {
            this->*f.field = value;
        } else {
            LogError("kxTimeScalar: %S %f refused, %f kept", f.name, value, f.fallback);
            this->*f.field = f.fallback;
        }
    }
    kxTrigger::Load(reader);
    // Elapsed equal to the new total means idle, whatever durations were loaded.
    Elapsed = Total();
    FollowClock();
}
