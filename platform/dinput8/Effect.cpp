// Force-feedback effects: their parameters, and downloading and playing them through the source.

#include "platform/dinput8/DInput8Local.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace dinput {

namespace {

// Holds one force-feedback effect as the application described it and turns it into a HapticEffect
// that the current event source can upload and run. SetParameters checks and stores the caller's
// data and marks it dirty; Download converts it through ToHaptic and uploads it; Start downloads
// first if needed, then runs it. The shared state is sourceId, negative while nothing is uploaded,
// and dirty, set when the uploaded copy is out of date. Uploading needs exclusive acquisition, so
// parameters set before that wait for a later Download or Start.
constexpr DWORD MAX_CUSTOM_SAMPLES = 65536;

bool IsCondition(HapticEffect::Type type) {
    return type == HapticEffect::SPRING || type == HapticEffect::DAMPER || type == HapticEffect::INERTIA ||
           type == HapticEffect::FRICTION;
}

bool IsPeriodic(HapticEffect::Type type) {
    return type >= HapticEffect::SINE && type <= HapticEffect::SAWTOOTH_DOWN;
}

// The polar direction of a direction array: hundredths of a degree clockwise from north (-y).
LONG PolarDirection(DWORD flags, const std::vector<LONG>& directions) {
    if (directions.empty()) {
        return 0;
    }
    if ((flags & DIEFF_POLAR) != 0) {
        // C++ keeps the sign of the dividend in %, so the added turn brings negatives into 0 to
        // 35999: -4500 stays -4500, then becomes 31500.
        return ((directions[0] % 36000) + 36000) % 36000;
    }
    const double x = directions[0];
    const double y = directions.size() > 1 ? directions[1] : 0.0;
    if (x == 0.0 && y == 0.0) {
        return 0;
    }
    // Passing x first and -y second puts zero at north and makes angles grow clockwise: (1, 0)
    // gives 90 degrees and (-1, 0) gives -90, which the next line turns into 270, or 27000.
    const double degrees = std::atan2(x, -y) * 180.0 / 3.14159265358979323846;
    return static_cast<LONG>(std::lround(degrees < 0.0 ? degrees + 360.0 : degrees) * 100) % 36000;
}

} // namespace

Effect::Effect(Device* owner, HapticEffect::Type effectType, REFGUID effectGuid)
    : device(owner), type(effectType), guid(effectGuid), axes{DIJOFS_X} {
    device->AddRef();
}

Effect::~Effect() {
    // Unloading comes first because it asks the device for its controller index, and the Release
    // below may drop the last reference to it.
    Unload();
    device->Release();
}

ULONG Effect::AddRef() {
    return ++references;
}

ULONG Effect::Release() {
    ULONG left = --references;
    if (left == 0) {
        delete this;
    }
    return left;
}

HRESULT Effect::GetEffectGuid(GUID* outGuid) {
    if (outGuid == nullptr) {
        return DIERR_INVALIDPARAM;
    }
    *outGuid = guid;
    return DI_OK;
}

// Gives the byte count SetParameters expects for this type. Conditions take one DICONDITION per
// axis, so two axes need twice the size of one.
DWORD Effect::TypeSpecificSize(DWORD axisCount) const {
    if (type == HapticEffect::CONSTANT) {
        return sizeof(DICONSTANTFORCE);
    }
    if (type == HapticEffect::RAMP) {
        return sizeof(DIRAMPFORCE);
    }
    if (IsPeriodic(type)) {
        return sizeof(DIPERIODIC);
    }
    if (IsCondition(type)) {
        return sizeof(DICONDITION) * std::max<DWORD>(axisCount, 1);
    }
    return sizeof(DICUSTOMFORCE);
}

// Copies out only the groups named in flags. A buffer that is too small gets the needed size or
// count written back with DIERR_MOREDATA, so the caller can ask again; groups handled before that
// point have already been written.
HRESULT Effect::GetParameters(DIEFFECT* effect, DWORD flags) {
    if (effect == nullptr || effect->dwSize != sizeof(DIEFFECT)) {
        return DIERR_INVALIDPARAM;
    }
    if ((flags & DIEP_TYPESPECIFICPARAMS) != 0) {
        const DWORD size = static_cast<DWORD>(typeSpecific.size());
        if (effect->cbTypeSpecificParams < size || (size > 0 && effect->lpvTypeSpecificParams == nullptr)) {
            effect->cbTypeSpecificParams = size;
            return DIERR_MOREDATA;
        }
        effect->cbTypeSpecificParams = size;
        if (type == HapticEffect::CUSTOM && size == sizeof(DICUSTOMFORCE)) {
            // The stored bytes still hold the pointer the caller once passed in, so it is replaced
            // with this object's own sample array. The next successful SetParameters replaces that
            // array, whatever its flags, so the pointer handed out is good only until then.
            std::memcpy(&customHandedOut, typeSpecific.data(), size);
            customHandedOut.rglForceData = samples.empty() ? nullptr : samples.data();
            std::memcpy(effect->lpvTypeSpecificParams, &customHandedOut, size);
        } else if (size > 0) {
            std::memcpy(effect->lpvTypeSpecificParams, typeSpecific.data(), size);
        }
    }
    if ((flags & DIEP_AXES) != 0) {
        if (effect->cAxes < axes.size() || effect->rgdwAxes == nullptr) {
            effect->cAxes = static_cast<DWORD>(axes.size());
            return DIERR_MOREDATA;
        }
        effect->cAxes = static_cast<DWORD>(axes.size());
        std::copy(axes.begin(), axes.end(), effect->rgdwAxes);
    }
    if ((flags & DIEP_DIRECTION) != 0) {
        if (effect->cAxes < directions.size() || (!directions.empty() && effect->rglDirection == nullptr)) {
            effect->cAxes = static_cast<DWORD>(directions.size());
            return DIERR_MOREDATA;
        }
        std::copy(directions.begin(), directions.end(), effect->rglDirection);
        effect->dwFlags =
            (effect->dwFlags & ~DWORD(DIEFF_CARTESIAN | DIEFF_POLAR | DIEFF_SPHERICAL)) | directionFlags;
    }
    if ((flags & DIEP_ENVELOPE) != 0) {
        if (!hasEnvelope) {
            effect->lpEnvelope = nullptr;
        } else if (effect->lpEnvelope != nullptr) {
            *effect->lpEnvelope = envelope;
        }
    }
    if ((flags & DIEP_DURATION) != 0) {
        effect->dwDuration = duration;
    }
    if ((flags & DIEP_SAMPLEPERIOD) != 0) {
        effect->dwSamplePeriod = samplePeriod;
    }
    if ((flags & DIEP_GAIN) != 0) {
        effect->dwGain = gain;
    }
    if ((flags & DIEP_TRIGGERBUTTON) != 0) {
        effect->dwTriggerButton = triggerButton;
    }
    if ((flags & DIEP_TRIGGERREPEATINTERVAL) != 0) {
        effect->dwTriggerRepeatInterval = triggerRepeat;
    }
    if ((flags & DIEP_STARTDELAY) != 0) {
        effect->dwStartDelay = startDelay;
    }
    return DI_OK;
}

// Works on copies of the stored values and commits them together, so a call refused with
// DIERR_INVALIDPARAM leaves the effect as it was. DI_DOWNLOADSKIPPED is a success: the parameters
// are stored but not uploaded.
HRESULT Effect::SetParameters(const DIEFFECT* effect, DWORD flags) {
    if (effect == nullptr || effect->dwSize != sizeof(DIEFFECT)) {
        return DIERR_INVALIDPARAM;
    }
    // Everything is checked before anything changes.
    std::vector<DWORD> newAxes = axes;
    if ((flags & DIEP_AXES) != 0) {
        if (effect->cAxes == 0 || effect->cAxes > 2 || effect->rgdwAxes == nullptr) {
            return DIERR_INVALIDPARAM;
        }
        newAxes.assign(effect->rgdwAxes, effect->rgdwAxes + effect->cAxes);
    }
    std::vector<LONG> newDirections = directions;
    DWORD newDirectionFlags = directionFlags;
    if ((flags & DIEP_DIRECTION) != 0) {
        newDirectionFlags = effect->dwFlags & (DIEFF_CARTESIAN | DIEFF_POLAR | DIEFF_SPHERICAL);
        if (effect->rglDirection == nullptr ||
            (newDirectionFlags != DIEFF_CARTESIAN && newDirectionFlags != DIEFF_POLAR &&
             newDirectionFlags != DIEFF_SPHERICAL)) {
            return DIERR_INVALIDPARAM;
        }
        // The length comes from newAxes, not effect->cAxes, so a call that sets the direction
        // alone must pass one value for each axis already stored.
        newDirections.assign(effect->rglDirection, effect->rglDirection + newAxes.size());
    }
    DIENVELOPE newEnvelope = envelope;
    bool newHasEnvelope = hasEnvelope;
    if ((flags & DIEP_ENVELOPE) != 0) {
        newHasEnvelope = effect->lpEnvelope != nullptr;
        if (newHasEnvelope) {
            if (effect->lpEnvelope->dwSize != sizeof(DIENVELOPE)) {
                return DIERR_INVALIDPARAM;
            }
            newEnvelope = *effect->lpEnvelope;
        }
    }
    std::vector<BYTE> newTypeSpecific = typeSpecific;
    std::vector<LONG> newSamples = samples;
    if ((flags & DIEP_TYPESPECIFICPARAMS) != 0) {
        const DWORD size = effect->cbTypeSpecificParams;
        // A condition effect may give one DICONDITION per axis or a single one for all axes. The
        // size is judged against newAxes, so axes changed in the same call count.
        const bool sizeFits = size == TypeSpecificSize(static_cast<DWORD>(newAxes.size())) ||
                              (IsCondition(type) && size == sizeof(DICONDITION));
        if (!sizeFits || effect->lpvTypeSpecificParams == nullptr) {
            return DIERR_INVALIDPARAM;
        }
        const auto* bytes = static_cast<const BYTE*>(effect->lpvTypeSpecificParams);
        newTypeSpecific.assign(bytes, bytes + size);
        if (type == HapticEffect::CUSTOM) {
            DICUSTOMFORCE custom{};
            std::memcpy(&custom, bytes, sizeof(custom));
            if (custom.cChannels == 0 || custom.cSamples > MAX_CUSTOM_SAMPLES ||
                custom.cSamples % custom.cChannels != 0 ||
                (custom.cSamples > 0 && custom.rglForceData == nullptr)) {
                return DIERR_INVALIDPARAM;
            }
            // The samples are copied because the caller's array need not outlive this call. They
            // must fill whole frames: 5 samples over 2 channels are refused above, 6 are accepted.
            newSamples.assign(custom.rglForceData, custom.rglForceData + custom.cSamples);
        }
    }
    if ((flags & DIEP_GAIN) != 0 && effect->dwGain > DI_FFNOMINALMAX) {
        return DIERR_INVALIDPARAM;
    }

    axes = std::move(newAxes);
    directions = std::move(newDirections);
    // Keeps one direction per axis after every commit. Going from one axis to two without a new
    // direction turns {1} into {1, 0}.
    directions.resize(axes.size(), 0);
    directionFlags = newDirectionFlags;
    envelope = newEnvelope;
    hasEnvelope = newHasEnvelope;
    typeSpecific = std::move(newTypeSpecific);
    samples = std::move(newSamples);
    if ((flags & DIEP_DURATION) != 0) {
        duration = effect->dwDuration;
    }
    if ((flags & DIEP_SAMPLEPERIOD) != 0) {
        samplePeriod = effect->dwSamplePeriod;
    }
    if ((flags & DIEP_GAIN) != 0) {
        gain = effect->dwGain;
    }
    if ((flags & DIEP_TRIGGERBUTTON) != 0) {
        triggerButton = effect->dwTriggerButton;
    }
    if ((flags & DIEP_TRIGGERREPEATINTERVAL) != 0) {
        triggerRepeat = effect->dwTriggerRepeatInterval;
    }
    if ((flags & DIEP_STARTDELAY) != 0) {
        startDelay = effect->dwStartDelay;
    }
    dirty = true;

    if ((flags & DIEP_NODOWNLOAD) != 0 || !device->IsExclusivelyAcquired()) {
        return DI_DOWNLOADSKIPPED;
    }
    // A failure here does not undo the commit: the new values stay stored and dirty, and a later
    // Download tries again. An effect still without type-specific parameters ends here with
    // DIERR_INCOMPLETEEFFECT.
    HRESULT hr = Download();
    if (FAILED(hr)) {
        return hr;
    }
    if ((flags & DIEP_START) != 0) {
        return Start(1, 0);
    }
    return DI_OK;
}

HRESULT Effect::Download() {
    if (!device->IsExclusivelyAcquired()) {
        return DIERR_NOTEXCLUSIVEACQUIRED;
    }
    if (typeSpecific.empty()) {
        return DIERR_INCOMPLETEEFFECT;
    }
    // DI_NOEFFECT is a success code, so Start carries on after it and plays the copy already
    // uploaded.
    if (!dirty && sourceId >= 0) {
        return DI_NOEFFECT;
    }
    // The present id goes along with the new data, negative if the effect is not uploaded yet.
    // sourceId and dirty change only after success, so a failed upload can be retried.
    const int id = CurrentEventSource().UploadEffect(device->ControllerIndex(), sourceId, ToHaptic());
    if (id < 0) {
        return DIERR_DEVICEFULL;
    }
    sourceId = id;
    dirty = false;
    return DI_OK;
}

HRESULT Effect::Start(DWORD iterations, DWORD) {
    HRESULT hr = Download();
    if (FAILED(hr)) {
        return hr;
    }
    return CurrentEventSource().RunEffect(device->ControllerIndex(), sourceId, iterations)
               ? DI_OK
               : DIERR_NOTDOWNLOADED;
}

HRESULT Effect::Stop() {
    if (sourceId >= 0) {
        CurrentEventSource().StopEffect(device->ControllerIndex(), sourceId);
    }
    return DI_OK;
}

HRESULT Effect::Unload() {
    if (sourceId >= 0) {
        CurrentEventSource().DestroyEffect(device->ControllerIndex(), sourceId);
        // Forgetting the id keeps the destructor from destroying the same upload again after an
        // explicit Unload, and makes the next Download upload afresh.
        sourceId = -1;
    }
    dirty = true;
    return DI_OK;
}

// SetParameters checks the range of the gain but not of levels, coefficients and saturations, so
// those are brought into range here; GetParameters still returns them as they were given.
HapticEffect Effect::ToHaptic() const {
    HapticEffect h;
    h.type = type;
    h.duration = duration;
    h.startDelay = startDelay;
    h.gain = gain;
    h.axes = static_cast<DWORD>(std::max<std::size_t>(axes.size(), 1));
    // A single non-polar axis has only a sign: negative points to 27000, west, and the rest to
    // 9000, east. PolarDirection would turn a zero into 0, north.
    h.direction = h.axes == 1 && (directionFlags & DIEFF_POLAR) == 0
                      ? (directions.empty() || directions[0] >= 0 ? 9000 : 27000)
                      : PolarDirection(directionFlags, directions);
    h.envelope = hasEnvelope;
    h.attackLevel = std::min(envelope.dwAttackLevel, DI_FFNOMINALMAX);
    h.attackTime = envelope.dwAttackTime;
    h.fadeLevel = std::min(envelope.dwFadeLevel, DI_FFNOMINALMAX);
    h.fadeTime = envelope.dwFadeTime;
    auto level = [](LONG v) { return std::clamp<LONG>(v, -LONG(DI_FFNOMINALMAX), LONG(DI_FFNOMINALMAX)); };
    auto amount = [](DWORD v) { return std::min(v, DI_FFNOMINALMAX); };
    if (type == HapticEffect::CONSTANT && typeSpecific.size() >= sizeof(DICONSTANTFORCE)) {
        DICONSTANTFORCE c;
        std::memcpy(&c, typeSpecific.data(), sizeof(c));
        h.level = level(c.lMagnitude);
    } else if (type == HapticEffect::RAMP && typeSpecific.size() >= sizeof(DIRAMPFORCE)) {
        DIRAMPFORCE r;
        std::memcpy(&r, typeSpecific.data(), sizeof(r));
        h.rampStart = level(r.lStart);
        h.rampEnd = level(r.lEnd);
    } else if (IsPeriodic(type) && typeSpecific.size() >= sizeof(DIPERIODIC)) {
        DIPERIODIC p;
        std::memcpy(&p, typeSpecific.data(), sizeof(p));
        h.magnitude = amount(p.dwMagnitude);
        h.offset = level(p.lOffset);
        h.phase = p.dwPhase % 36000;
        h.period = p.dwPeriod;
    } else if (IsCondition(type) && typeSpecific.size() >= sizeof(DICONDITION)) {
        const std::size_t count = typeSpecific.size() / sizeof(DICONDITION);
        for (std::size_t i = 0; i < 2; ++i) {
            DICONDITION c;
            // The index stops at the last condition stored, so a single one serves both entries.
            // The size test above ensures that count - 1 cannot wrap.
            std::memcpy(&c, typeSpecific.data() + std::min(i, count - 1) * sizeof(DICONDITION), sizeof(c));
            h.conditions[i] = {level(c.lOffset),
                               level(c.lPositiveCoefficient),
                               level(c.lNegativeCoefficient),
                               amount(c.dwPositiveSaturation),
                               amount(c.dwNegativeSaturation),
                               std::clamp<LONG>(c.lDeadBand, 0, LONG(DI_FFNOMINALMAX))};
        }
    } else if (type == HapticEffect::CUSTOM && typeSpecific.size() >= sizeof(DICUSTOMFORCE)) {
        DICUSTOMFORCE c;
        // Only the plain numbers are taken from this copy. Its rglForceData is the caller's old
        // pointer, so the values come from samples instead.
        std::memcpy(&c, typeSpecific.data(), sizeof(c));
        h.channels = c.cChannels;
        h.samplePeriod = c.dwSamplePeriod;
        h.samples.reserve(samples.size());
        for (LONG s : samples) {
            h.samples.push_back(level(s));
        }
    }
    return h;
}

} // namespace dinput
