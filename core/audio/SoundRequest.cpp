/*
 * Turns a sound name into an opened decoder stream inside a SoundRequest on the stack, then passes
 * that request to one of the device's play calls. The request deletes its stream on return unless
 * streamHandedOver says the device now owns it, so that flag has to be right before the call. When
 * the lookup fails, Play substitutes silence while the other play functions do nothing.
 */
#include "core/audio/SoundRequest.h"

#include "core/audio/AudioDevice.h"

#include <cstring>

SilentStream::SilentStream() {
    name = u"Default";
    format.wFormatTag = dsound::WAVE_FORMAT_PCM;
    format.nChannels = 1;
    format.nSamplesPerSec = 22050;
    format.nAvgBytesPerSec = 44100;
    format.nBlockAlign = 2;
    format.wBitsPerSample = 16;
    dataBytes = 44100;
}

std::int32_t SilentStream::Read(void* buffer, std::int32_t bytes) {
    if (bytes <= 0) {
        return 0;
    }
    std::memset(buffer, 0, static_cast<std::size_t>(bytes));
    return bytes;
}

float SilentStream::Length() {
    // Integer division: 44100 / 44100 gives 1.
    return static_cast<float>(dataBytes / format.nAvgBytesPerSec);
}

SoundRequest::~SoundRequest() {
    if (!streamHandedOver) {
        delete stream;
    }
}

bool ResolveSoundRequest(SoundRequest& request, const WString& name) {
    const WString path = SoundFactory().FindFile(name, true);
    if (path.empty()) {
        return false;
    }
    // The cast relies on the sound factory holding SoundDecoder objects only.
    auto* decoder = static_cast<SoundDecoder*>(SoundFactory().FindDecoder(path));
    if (decoder == nullptr) {
        return false;
    }
    request.name = path;
    request.stream = decoder->Open(path);
    return request.stream != nullptr;
}

SoundChannel* Play(AudioDevice* device, const WString& name, bool positioned, bool streamed, bool flagC) {
    if (device == nullptr) {
        return nullptr;
    }
    SoundRequest request;
    request.positioned = positioned;
    // A streamed sound goes on reading after PlayRequest returns, so its stream goes to the
    // device; otherwise the request deletes it on return.
    request.streamHandedOver = streamed;
    request.flagC = flagC;
    if (!ResolveSoundRequest(request, name)) {
        request.name = u"Default";
        // The silent stream is not handed over, even when streaming was asked for, so it is
        // deleted with the request.
        request.streamHandedOver = false;
        request.flagC = false;
        request.stream = new SilentStream();
    }
    return device->PlayRequest(&request);
}

void PlayAsync(AudioDevice* device, const WString& name, float volume, SoundListener* listener) {
    // Written as a negation so that NaN is turned away too.
    if (!(volume > 0.0f) || device == nullptr) {
        return;
    }
    SoundRequest request;
    if (ResolveSoundRequest(request, name)) {
        request.streamHandedOver = true;
        device->PlayRequestAsync(&request, volume, listener);
    }
}

void PlayLooped(AudioDevice* device, const WString& name, float volume, std::uint32_t /*flags*/) {
    if (!(volume > 0.0f) || device == nullptr) {
        return;
    }
    // streamHandedOver stays false here, so the stream must not be used after PlayRequestLooped
    // returns.
    SoundRequest request;
    if (ResolveSoundRequest(request, name)) {
        request.looping = true;
        device->PlayRequestLooped(&request);
    }
}

bool Play3D(AudioDevice* device, const WString& name, const Vec3& position, float minDistance,
            float maxDistance, float volume, SoundListener* listener) {
    if (!(volume > 0.0f) || device == nullptr) {
        return false;
    }
    SoundRequest request;
    request.positioned = true;
    if (!ResolveSoundRequest(request, name)) {
        return false;
    }
    request.streamHandedOver = true;
    device->PlayRequest3D(&request, position, minDistance, maxDistance, volume, listener);
    return true;
}
