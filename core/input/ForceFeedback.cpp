/*
 * Drives a list of DirectInput effects as one unit. Start and Stop are gated by the playing flag,
 * so repeated calls send nothing to the device, while the two setters write to the effects whether
 * or not the set is playing. The effect pointers must stay valid until the destructor, which gives
 * up one reference to each.
 */
#include "core/input/ForceFeedback.h"

#include "core/input/InputLocal.h"

#include <cstring>

ForceFeedbackEffectSet::~ForceFeedbackEffectSet() {
    for (dinput::IDirectInputEffect* effect : effects) {
        effect->Unload();
        effect->Release();
    }
}

void ForceFeedbackEffectSet::Start() {
    if (joystick == nullptr || playing != 0) {
        return;
    }
    playing = 1;
    for (dinput::IDirectInputEffect* effect : effects) {
        effect->Start(dinput::INFINITE, 0);
    }
}

void ForceFeedbackEffectSet::Stop() {
    if (playing == 0) {
        return;
    }
    playing = 0;
    for (dinput::IDirectInputEffect* effect : effects) {
        effect->Stop();
    }
}

void ForceFeedbackEffectSet::SetMagnitude(float value, bool download) {
    magnitude = value;
    // 0.5 becomes 5000 and 1.5 is held at 10000. The sign survives, so -0.5 becomes -5000.
    const std::int32_t word = TruncateClamped(double(value) * 10000.0, -10000, 10000);
    for (dinput::IDirectInputEffect* effect : effects) {
        // Room for the largest type-specific block (two conditions, or a custom force).
        alignas(8) dinput::BYTE parameters[64] = {};
        dinput::DIEFFECT parameterBlock{};
        parameterBlock.dwSize = sizeof(parameterBlock);
        parameterBlock.cbTypeSpecificParams = sizeof(parameters);
        parameterBlock.lpvTypeSpecificParams = parameters;
        if (dinput::FAILED(effect->GetParameters(&parameterBlock, dinput::DIEP_TYPESPECIFICPARAMS)) ||
            parameterBlock.cbTypeSpecificParams < sizeof(word)) {
            continue;
        }
        // Just the first four bytes change. The rest of the block goes back as GetParameters
        // filled it, so the effect's other type-specific values are kept.
        std::memcpy(parameters, &word, sizeof(word));
        effect->SetParameters(&parameterBlock,
                              dinput::DIEP_TYPESPECIFICPARAMS | (download ? 0 : dinput::DIEP_NODOWNLOAD));
    }
}

void ForceFeedbackEffectSet::SetGain(float value, bool download) {
    gain = value;
    dinput::DIEFFECT parameterBlock{};
    parameterBlock.dwSize = sizeof(parameterBlock);
    // Unlike the magnitude, a negative gain ends at 0.
    parameterBlock.dwGain = static_cast<dinput::DWORD>(TruncateClamped(double(value) * 10000.0, 0, 10000));
    for (dinput::IDirectInputEffect* effect : effects) {
        effect->SetParameters(&parameterBlock, dinput::DIEP_GAIN | (download ? 0 : dinput::DIEP_NODOWNLOAD));
    }
}
