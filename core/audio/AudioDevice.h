#pragma once
// The engine's audio device interface; the sound device implements it. Null until it exists and in
// console-only mode.

#include "core/Math.h"

#include <cstdint>

class SoundRequest;
class SoundChannel;
class SoundListener;

class AudioDevice {
public:
    virtual ~AudioDevice() = default;
    virtual bool Init(void* window) = 0;
    virtual void FrameBegin() {} // slot 2: no operation
    virtual void Update(float dt) = 0;
    virtual void FrameEnd() {} // slot 4: no operation
    virtual void Slot5(std::int32_t) {}
    virtual void SetMaxVoices(std::int32_t count) = 0;
    virtual SoundChannel* PlayRequest(SoundRequest* request) = 0;
    virtual void ReleaseChannel(SoundChannel* channel) = 0;
    virtual void PlayRequest3D(SoundRequest* request, const Vec3& position, float minDistance,
                               float maxDistance, float volume, SoundListener* listener) = 0;
    virtual void PlayRequestAsync(SoundRequest* request, float volume, SoundListener* listener) = 0;
    virtual void ForgetListener(SoundListener* listener) = 0;
    virtual void SetMixing(float value) = 0;
    virtual void SetTimeScale(float scale) = 0;
};
