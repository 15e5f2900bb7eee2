#pragma once
// The engine's audio device interface and its 3D listener; the sound device implements both. Null
// until it exists and in console-only mode. Main thread only.

#include "core/Math.h"

#include <cstdint>

class Listener3D;
class SoundRequest;
class SoundChannel;

// Told when the sound played for it has finished (on the main thread, from the device's Update).
// The device fills `channel` with the channel playing for it and clears it after the call.
class SoundListener {
public:
    virtual ~SoundListener() = default;
    virtual void OnSoundFinished() = 0;

    SoundChannel* channel = nullptr;
};

class AudioDevice {
public:
    virtual ~AudioDevice() = default;
    // Opens the output; the window may be null. False when there is no output (the device then works
    // on its mixer without being heard).
    virtual bool Init(void* window) = 0;
    virtual void FrameBegin() {} // slot 2: no operation
    virtual void Update(float dt) = 0;
    virtual void FrameEnd() {} // slot 4: no operation
    // Slot 5, the looped play of PlayLooped: the request (marked looping, its stream open) stays the
    // caller's, who deletes it after the call. The sound device does nothing here.
    virtual void PlayRequestLooped(SoundRequest* request) { (void)request; }
    // The most voices mixed at once.
    virtual void SetMaxVoices(std::int32_t count) = 0;
    // A channel of the request's sound, not yet playing; the caller ends it with ReleaseChannel.
    virtual SoundChannel* PlayRequest(SoundRequest* request) = 0;
    virtual void ReleaseChannel(SoundChannel* channel) = 0;
    // Decode on a loader thread and play once; the device owns the channel and the request's stream.
    // Dropped when every loader is busy.
    virtual void PlayRequest3D(SoundRequest* request, const Vec3& position, float minDistance,
                               float maxDistance, float volume, SoundListener* listener) = 0;
    virtual void PlayRequestAsync(SoundRequest* request, float volume, SoundListener* listener) = 0;
    // The listener is never told anything after this.
    virtual void ForgetListener(SoundListener* listener) = 0;
    // Exactly 0 mixes nothing (voices still advance); anything else mixes.
    virtual void SetMixing(float value) = 0;
    // The factor on the playback rate of every voice that does not ignore it.
    virtual void SetTimeScale(float scale) = 0;
    // The device's 3D listener, owned by the device; null when it has none.
    virtual Listener3D* GetListener() { return nullptr; }
};

// The listener of 3D sounds: where the ears are, which way they face and how fast they move.
class Listener3D {
public:
    virtual ~Listener3D() = default;
    virtual void SetListenerPosition(const Vec3& position) = 0;
    // x, y, z, w; kept as a rotation matrix.
    virtual void SetListenerOrientation(const Quat& orientation) = 0;
    virtual void SetListenerVelocity(const Vec3& velocity) = 0;
    virtual Vec3 GetListenerPosition() = 0;
    virtual Vec3 GetListenerVelocity() = 0;
    // The orientation back as a unit quaternion.
    virtual Quat GetListenerOrientation() = 0;
};
