#pragma once
// One playing instance of a sound: a gain node (its own volume times its group's) with pan, pitch,
// priority, time and an optional 3D emitter with distance falloff and Doppler shift. The sound device
// makes channels; PlayRequest's belong to the caller, who ends them with ReleaseChannel. Main thread.

#include "core/Math.h"
#include "core/audio/VolumeGroup.h"

class DecoderStream;

class SoundChannel : public GainNode {
public:
    // Clamped to 0..1; the effective volume is it times the group's value.
    void SetValue(float volume) override = 0;
    // The own volume.
    float GetValue() override = 0;
    // Another channel of the same device on the same sound; positioned when this one is.
    virtual SoundChannel* Clone() = 0;
    // The stream of a streamed channel, else null.
    virtual DecoderStream* GetStream() = 0;
    // Starts playing when it is not; `loop` plays it over and over, else once.
    virtual void Play(bool loop) = 0;
    virtual void Stop() = 0;
    virtual void Rewind() = 0;
    virtual void StopAndRewind() = 0;
    // Clamped to 0.1..10.
    virtual void SetPitch(float pitch) = 0;
    virtual void SetIgnoreTimeScale(bool ignore) = 0;
    // Higher priorities are mixed first when more voices play than are mixed.
    virtual void SetPriority(float priority) = 0;
    virtual void SetTime(float seconds) = 0;
    virtual float GetTime() = 0;
    // Seconds; 0 for a sound without samples.
    virtual float GetLength() = 0;
    virtual bool IsPlaying() = 0;
    virtual void Disable3D() = 0;
    virtual void Enable3D() = 0;
    // Clamped to -1 (left) .. 1 (right); a positioned channel takes its pan from its position.
    virtual void SetPan(float pan) = 0;
    // The emitter's distances, positions and Doppler; nothing without an emitter.
    virtual void SetDistances(float minDistance, float maxDistance) = 0;
    virtual void GetDistances(float& outMin, float& outMax) = 0;
    virtual void SetEmitterPosition(const Vec3& position) = 0;
    virtual void SetEmitterVelocity(const Vec3& velocity) = 0;
    virtual void SetDoppler(bool on) = 0;
    // Takes the other channel's Doppler state, so that a sound handed on keeps its shift.
    virtual void CopyDopplerState(SoundChannel* other) = 0;
};
