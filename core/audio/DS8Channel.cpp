// The sound device's channels: volume, pan, pitch, time, and 3D falloff, pan and Doppler shift.

#include "core/audio/DS8Audio.h"
#include "core/audio/SoundRequest.h"

#include <cmath>

namespace {

constexpr float DOPPLER_SOUND_SPEED = 33000.0f;
constexpr float DOPPLER_MIN_SHIFT = -0.13043477f;
constexpr float DOPPLER_MAX_SHIFT = 0.15f;
// Exponent put on distances before the Doppler speed is taken from them: 100 becomes about 501.
constexpr float DISTANCE_WARP = 1.35f;

// Not a number counts as the low end.
float ClampOrLow(float value, float lo, float hi) {
    return value >= lo ? (value <= hi ? value : hi) : lo;
}

} // namespace

DS8Channel::DS8Channel(DS8Audio* owner, const WString& channelName) : device(owner), name(channelName) {}

// The mixer holds a plain pointer to a playing voice and this does not take it out, so the channel
// must be stopped first. Clones share the data's reference count, hence the device lock.
DS8Channel::~DS8Channel() {
    delete emitter;
    emitter = nullptr;
    CriticalSectionLock guard(device->lock);
    SoundMixer::ReleaseData(voice);
}

void DS8Channel::SetValue(float newVolume) {
    value = ClampOrLow(newVolume, 0.0f, 1.0f);
    volume = parent != nullptr ? value * parent->GetValue() : value;
    {
        CriticalSectionLock guard(device->mixer.lock);
        // With an emitter the gain also depends on the distance, so the new volume waits for the
        // next Update3D.
        if (emitter == nullptr) {
            SoundMixer::SetGainPan(voice, volume, voice.pan);
        }
    }
    if (streamer != nullptr) {
        // The mixer's lock is released by now. Play and SetTime take the streamer's lock first and
        // the mixer's second; holding them the other way round here could deadlock.
        CriticalSectionLock guard(streamer->lock);
        streamer->stream->SetVolume(volume);
    }
}

float DS8Channel::GetValue() {
    return value;
}

SoundChannel* DS8Channel::Clone() {
    // The copy shares the samples but starts from the defaults of AttachData: gain 1, centre pan,
    // pitch 1, position 0. Volume, distances and streamer are not carried over.
    auto* copy = new DS8Channel(device, name);
    {
        CriticalSectionLock guard(device->lock);
        SoundMixer::AttachData(copy->voice, voice.data);
        device->channels.push_back(copy);
    }
    if (emitter != nullptr) {
        copy->Enable3D();
    }
    return copy;
}

DecoderStream* DS8Channel::GetStream() {
    return streamer != nullptr ? streamer->stream : nullptr;
}

void DS8Channel::Play(bool loop) {
    if (streamer != nullptr) {
        CriticalSectionLock guard(streamer->lock);
        bool stopped = false;
        {
            CriticalSectionLock mixing(device->mixer.lock);
            stopped = !voice.playing;
        }
        // A stream that played to its end starts again from its beginning.
        if (streamer->ended && stopped) {
            SetTime(0.0f);
        }
        streamer->stream->SetLoopCount(loop ? -1 : 1);
    }
    CriticalSectionLock guard(device->mixer.lock);
    // The voice of a streamed sound circles its buffer until it is stopped; the passes of the
    // music are left to the stream's own loop count.
    voice.loopCount = streamer != nullptr || loop ? -1 : 1;
    if (!voice.playing) {
        voice.playing = true;
        // Sets gain and pan before the first mix; the step of 0 clears the Doppler shift and
        // stores the distance to compare with next time. The lock is taken again inside, so it
        // must be re-entrant.
        Update3D(0.0f);
        device->mixer.AddVoice(&voice);
    }
}

// Keeps the position, so a later Play goes on from there.
void DS8Channel::Stop() {
    device->mixer.RemoveVoice(&voice);
}

// Moves only the voice; a stream keeps its place, unlike with SetTime.
void DS8Channel::Rewind() {
    CriticalSectionLock guard(device->mixer.lock);
    voice.position = 0;
}

void DS8Channel::StopAndRewind() {
    Stop();
    Rewind();
}

void DS8Channel::SetPitch(float pitch) {
    basePitch = ClampOrLow(pitch, 0.1f, 10.0f);
    CriticalSectionLock guard(device->mixer.lock);
    // With an emitter, the next Update3D brings basePitch into the voice.
    if (emitter == nullptr) {
        voice.pitch = basePitch;
    }
}

void DS8Channel::SetIgnoreTimeScale(bool ignore) {
    CriticalSectionLock guard(device->mixer.lock);
    voice.ignoreTimeScale = ignore;
}

void DS8Channel::SetPriority(float priority) {
    CriticalSectionLock guard(device->mixer.lock);
    voice.priority = priority;
}

void DS8Channel::SetTime(float seconds) {
    if (streamer != nullptr) {
        CriticalSectionLock guard(streamer->lock);
        streamer->stream->SeekTime(seconds);
        streamer->ended = false;
        CriticalSectionLock mixing(device->mixer.lock);
        // A stopped voice restarts at the head of its buffer, with the write position a quarter of
        // it ahead: 11025 for 44100 frames. A playing voice keeps both positions and reads on
        // without a jump.
        if (!voice.playing) {
            voice.position = 0;
            streamer->writePosition = voice.data != nullptr ? voice.data->frameCount / 4 : 0;
        }
        return;
    }
    CriticalSectionLock guard(device->mixer.lock);
    SoundMixer::SetTime(voice, seconds);
}

float DS8Channel::GetTime() {
    if (streamer != nullptr) {
        CriticalSectionLock guard(streamer->lock);
        return streamer->stream->TellTime();
    }
    CriticalSectionLock guard(device->mixer.lock);
    return SoundMixer::GetTime(voice);
}

float DS8Channel::GetLength() {
    if (streamer != nullptr) {
        CriticalSectionLock guard(streamer->lock);
        return streamer->stream->Length();
    }
    if (voice.data == nullptr || voice.data->rate <= 0) {
        return 0.0f;
    }
    // 352800 bytes at 44100 Hz with 4-byte frames last 2 seconds.
    return static_cast<float>(voice.data->bytes.count) /
           (static_cast<float>(voice.data->rate) * static_cast<float>(voice.data->FrameSize()));
}

bool DS8Channel::IsPlaying() {
    CriticalSectionLock guard(device->mixer.lock);
    return voice.playing;
}

void DS8Channel::Disable3D() {
    CriticalSectionLock guard(device->mixer.lock);
    delete emitter;
    emitter = nullptr;
}

void DS8Channel::Enable3D() {
    CriticalSectionLock guard(device->mixer.lock);
    if (emitter == nullptr) {
        emitter = new SoundEmitter();
    }
}

void DS8Channel::SetPan(float pan) {
    const float clamped = ClampOrLow(pan, -1.0f, 1.0f);
    CriticalSectionLock guard(device->mixer.lock);
    if (emitter == nullptr) {
        SoundMixer::SetGainPan(voice, voice.gain, clamped);
    }
}

void DS8Channel::SetDistances(float minDistance, float maxDistance) {
    CriticalSectionLock guard(device->mixer.lock);
    if (emitter != nullptr) {
        emitter->minDistance = minDistance;
        emitter->maxDistance = maxDistance;
        // Update3D compares squares, so this has to change together with maxDistance. It also
        // divides by maximum minus minimum, so the two must differ.
        emitter->maxDistanceSquared = maxDistance * maxDistance;
    }
}

// Without an emitter both outputs stay untouched, so the caller should give them values first.
void DS8Channel::GetDistances(float& outMin, float& outMax) {
    CriticalSectionLock guard(device->mixer.lock);
    if (emitter != nullptr) {
        outMin = emitter->minDistance;
        outMax = emitter->maxDistance;
    }
}

void DS8Channel::SetEmitterPosition(const Vec3& position) {
    CriticalSectionLock guard(device->mixer.lock);
    if (emitter != nullptr) {
        emitter->position = position;
    }
}

void DS8Channel::SetEmitterVelocity(const Vec3& velocity) {
    CriticalSectionLock guard(device->mixer.lock);
    if (emitter != nullptr) {
        emitter->velocity = velocity;
    }
}

void DS8Channel::SetDoppler(bool on) {
    CriticalSectionLock guard(device->mixer.lock);
    if (emitter != nullptr) {
        emitter->dopplerOn = on;
    }
}

void DS8Channel::CopyDopplerState(SoundChannel* other) {
    // The cast is unchecked: the other channel must be a DS8Channel too. The last distance goes
    // along with the shift, else the next Update3D would take the gap between the two emitters for
    // movement.
    auto* source = static_cast<DS8Channel*>(other);
    CriticalSectionLock guard(device->mixer.lock);
    if (emitter != nullptr && source != nullptr && source->emitter != nullptr) {
        emitter->lastWarpedDistance = source->emitter->lastWarpedDistance;
        emitter->dopplerShift = source->emitter->dopplerShift;
    }
}

void DS8Channel::Update3D(float dt) {
    CriticalSectionLock guard(device->mixer.lock);
    if (emitter == nullptr) {
        return;
    }
    const Vec3 relative = Vec3Sub(emitter->position, device->listenerPosition);
    const float squared = relative.x * relative.x + relative.y * relative.y + relative.z * relative.z;
    const float distance = std::sqrt(squared);
    // Kept in the same (warped) measure as the Doppler step compares it with.
    const float warped = SignOf(distance) * std::pow(std::fabs(distance), DISTANCE_WARP);
    // Out of range the voice is silent but its position runs on. The distance is still stored, so
    // coming back into range does not look like a sudden leap.
    if (squared > emitter->maxDistanceSquared) {
        SoundMixer::SetGainPan(voice, 0.0f, 0.0f);
        voice.pitch = basePitch;
        emitter->lastWarpedDistance = warped;
        return;
    }
    const Matrix34& m = device->listenerOrientation;
    // Projects the offset on the matrix's first column. With (1, 0, 0) there, an offset of (3, 0,
    // 4) gives 3, and over the distance 5 a pan of 0.6.
    const float sideways = relative.x * m.At(0, 0) + relative.y * m.At(1, 0) + relative.z * m.At(2, 0);
    // At the listener itself the sound comes from straight ahead.
    const float pan = distance > 0.0f ? sideways / distance : 0.0f;
    // With distances 100 to 500, a sound at 200 is a quarter of the way out and keeps 0.75 of its
    // volume.
    const float falloff = LerpClamped(
        1.0f, 0.0f, (distance - emitter->minDistance) / (emitter->maxDistance - emitter->minDistance));
    SoundMixer::SetGainPan(voice, falloff * volume, pan);

    if (dt > 0.0f && emitter->dopplerOn) {
        // Positive while the sound comes nearer. If the warped distance falls by 66 in 0.02 s, the
        // speed is 3300, the raw shift 33000 / 29700 - 1 = 0.111, and a quarter of that, 0.028, is
        // used.
        const float speed = (warped - emitter->lastWarpedDistance) / -dt;
        float shift = DOPPLER_SOUND_SPEED / (DOPPLER_SOUND_SPEED - speed) - 1.0f;
        shift = shift > 0.0f ? shift * 0.25f : shift * 0.5f;
        shift = Clamp(shift, DOPPLER_MIN_SHIFT, DOPPLER_MAX_SHIFT);
        // Eases towards the new shift: a step of 0.02 s covers a tenth of the gap, 0.2 s or more
        // all of it.
        emitter->dopplerShift = LerpClamped(emitter->dopplerShift, shift, dt * 5.0f);
        voice.pitch = basePitch + emitter->dopplerShift;
    } else {
        emitter->dopplerShift = 0.0f;
        voice.pitch = basePitch;
    }
    emitter->lastWarpedDistance = warped;
}
