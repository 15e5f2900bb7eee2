#include "triggers/TimeScalar.h"

#include "core/Math.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "triggers/TriggerGame.h"

const RegistryName kxTimeScalarName("kxTimeScalar");

kxTimeScalar::kxTimeScalar() {
    HandlerTable<kxTimeScalar>::Get().FillOnce([](HandlerTable<kxTimeScalar>& table) {
        table.Add(kxTriggerMessageName.id, SizedHandler<kxTimeScalar, std::uint32_t, &kxTimeScalar::Start>);
        table.Add(kxTriggerResetName.id, PlainHandler<kxTimeScalar, &kxTimeScalar::OnReset>);
        table.Add(kxUpdateName.id, SizedHandler<kxTimeScalar, kxUpdatePayload, &kxTimeScalar::Update>);
    });
}

kxTimeScalar::~kxTimeScalar() {
    if (Running()) {
        if (TriggerGame* game = TriggerGameOf(header)) {
            game->SetTimeScale(1.0f);
        }
    }
}

void kxTimeScalar::Start(std::uint32_t&) {
    if (enabled != 0) {
        Elapsed = 0.0f;
    }
}

void kxTimeScalar::OnReset() {
    TriggerGame* game = TriggerGameOf(header);
    if (Running() && game != nullptr) {
        game->SetTimeScale(1.0f);
    }
    Elapsed = FadeIn + Wait;
}

void kxTimeScalar::Update(kxUpdatePayload& update) {
    const float total = Total();
    if (Elapsed >= total) {
        return;
    }
    TriggerGame* game = TriggerGameOf(header);
    const float hold = FadeIn + Wait;
    const float before = Elapsed;
    const float scale = game != nullptr ? game->TimeScale() : 1.0f;
    // At a scale of 0 (or below) the scaled step says nothing: the clock takes the unscaled one.
    Elapsed += scale > 0.0f ? update.dt / scale : game->UnscaledFrameTime();
    if (before < hold && Elapsed >= hold) {
        FireTargets(0);
    }
    const float e = Elapsed;
    float f;
    if (e < FadeIn) {
        f = e / FadeIn;
    } else if (e - FadeIn < Wait) {
        f = 1.0f;
    } else {
        const float x = e - FadeIn - Wait;
        f = FadeOut <= x ? 0.0f : 1.0f - x / FadeOut;
    }
    f = Clamp(f, 0.0f, 1.0f);
    if (game != nullptr) {
        game->SetTimeScale(1.0f + (Scalar - 1.0f) * f);
    }
}

void kxTimeScalar::Save(SerialWriter& writer) {
    writer.PutSwappedFloat(Scalar);
    writer.PutSwappedFloat(FadeIn);
    writer.PutSwappedFloat(Wait);
    writer.PutSwappedFloat(FadeOut);
    kxTrigger::Save(writer);
}

void kxTimeScalar::Load(SerialReader& reader) {
    Scalar = reader.ReadF32();
    FadeIn = reader.ReadF32();
    Wait = reader.ReadF32();
    FadeOut = reader.ReadF32();
    kxTrigger::Load(reader);
    Elapsed = Total();
}
