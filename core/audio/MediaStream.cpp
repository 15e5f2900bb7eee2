/*
 * Plays a music file through a DirectShow graph that runs by itself from construction to
 * destruction. Read delivers no samples; it is the poll that notices the end of the music and
 * rewinds it, so the music repeats only while Read keeps being called. If a step of the setup
 * fails, every interface is released and set to null, and the later calls test for that.
 */
#include "core/audio/MediaStream.h"

#include <cmath>

namespace {

// Clearing the pointer lets ReleaseAll run twice, as it does when the constructor failed and the
// destructor follows.
template <typename Interface>
void ReleaseInterface(Interface*& object) {
    if (object != nullptr) {
        object->Release();
        object = nullptr;
    }
}

} // namespace

MediaStream::MediaStream(const WString& path) {
    name = path;
    format.wFormatTag = dsound::WAVE_FORMAT_PCM;
    format.nChannels = 1;
    format.nSamplesPerSec = 5512;
    // 5512 frames of 2 bytes each make 11024 bytes a second.
    format.nAvgBytesPerSec = 11024;
    format.nBlockAlign = 2;
    format.wBitsPerSample = 16;
    dataBytes = 11024;
    loopCount = 1;

    // COM needs no initialising here.
    using namespace dshow;
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(&graph))) ||
        FAILED(graph->RenderFile(path.c_str(), nullptr)) ||
        FAILED(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control))) ||
        FAILED(graph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&events))) ||
        FAILED(graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking))) ||
        FAILED(graph->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(&audio))) ||
        FAILED(control->Run())) {
        ReleaseAll();
    }
}

MediaStream::~MediaStream() {
    if (control != nullptr) {
        control->Stop();
    }
    ReleaseAll();
}

void MediaStream::ReleaseAll() {
    ReleaseInterface(audio);
    ReleaseInterface(seeking);
    ReleaseInterface(events);
    ReleaseInterface(control);
    ReleaseInterface(graph);
}

std::int32_t MediaStream::Read(void*, std::int32_t bytes) {
    if (events != nullptr && seeking != nullptr) {
        dshow::LONG code = 0;
        // A timeout of 0 only asks and does not wait. loopCount plays no part: the music starts
        // over at each end.
        if (events->WaitForCompletion(0, &code) == dshow::S_OK && code == dshow::EC_COMPLETE) {
            dshow::LONGLONG start = 0;
            seeking->SetPositions(&start, dshow::AM_SEEKING_AbsolutePositioning, nullptr,
                                  dshow::AM_SEEKING_NoPositioning);
        }
    }
    return bytes > 0 ? bytes : 0;
}

void MediaStream::SetVolume(float volume) {
    const float v = volume > 0.0f ? (volume < 1.0f ? volume : 1.0f) : 0.0f;
    if (audio != nullptr) {
        // Volume 1 gives 0 and volume 0 gives -10000, the ends of DirectShow's range; 0.5 gives
        // -669, about -6.7 dB.
        audio->put_Volume(static_cast<dshow::LONG>((1.0f - std::pow(v, 0.1f)) * -10000.0f));
    }
}

MediaDecoder::MediaDecoder() {
    extensions = {u".WMA", u".MP3", u".M4A"};
}

DecoderStream* MediaDecoder::Open(const WString& path) {
    return new MediaStream(path);
}
