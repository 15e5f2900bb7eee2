/*
 * Pulls PCM samples from a caller's fill function at a steady rate, and separately keeps a bounded
 * copy of samples on request. Open tries SDL first, whose audio thread reaches fill through
 * Callback; if no device opens, a thread in RunClock calls fill at the same pace and drops the
 * result. Fill can run before Open has returned. The destructor waits for a call in progress, so a
 * caller must not hold a lock that fill needs while destroying the output.
 */
#include "platform/dsound8/AudioOutput.h"

#include <SDL.h>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace dsound {

namespace {

// SDL's audio subsystem is counted per init; these calls are kept on one thread at a time.
std::mutex& SdlAudioMutex() {
    static std::mutex mutex;
    return mutex;
}

bool PlayableFormat(const WAVEFORMATEX& format) {
    return format.wFormatTag == WAVE_FORMAT_PCM && (format.nChannels == 1 || format.nChannels == 2) &&
           (format.wBitsPerSample == 8 || format.wBitsPerSample == 16) && format.nSamplesPerSec >= 100 &&
           format.nSamplesPerSec <= 200000;
}

} // namespace

struct AudioOutput::Impl {
    FillFunction fill;
    std::uint32_t periodBytes = 0;
    // The SDL device, or 0 for the clock.
    SDL_AudioDeviceID device = 0;
    bool sdlInitialised = false;
    // The clock.
    std::thread clock;
    std::mutex clockMutex;
    std::condition_variable clockWake;
    bool clockQuit = false;

    static void SDLCALL Callback(void* user, Uint8* stream, int length) {
        auto* self = static_cast<Impl*>(user);
        self->fill(stream, static_cast<std::uint32_t>(length));
    }

    // Takes one period every `period`, on absolute deadlines so that no drift builds up; after a stall
    // of more than a few periods it starts counting afresh instead of catching up in a burst.
    void RunClock(std::chrono::nanoseconds period) {
        std::vector<std::uint8_t> scratch(periodBytes);
        auto next = std::chrono::steady_clock::now() + period;
        // The lock guards clockQuit and is dropped around fill, so the destructor can set the flag
        // while a fill is running.
        std::unique_lock<std::mutex> lock(clockMutex);
        while (!clockQuit) {
            if (clockWake.wait_until(lock, next, [this] { return clockQuit; })) {
                break;
            }
            lock.unlock();
            fill(scratch.data(), periodBytes);
            lock.lock();
            next += period;
            const auto now = std::chrono::steady_clock::now();
            // With a 10 ms period, a next deadline of 110 ms and the time at 165 ms, the thread is
            // 55 ms late, so the deadline moves to 175 ms. Smaller delays are made up by waits
            // that end at once.
            if (now - next > 5 * period) {
                next = now + period;
            }
        }
    }
};

AudioOutput::AudioOutput(std::unique_ptr<Impl> implementation) : impl(std::move(implementation)) {}

std::unique_ptr<AudioOutput> AudioOutput::Open(const WAVEFORMATEX& format, FillFunction fill) {
    if (!PlayableFormat(format) || !fill) {
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->fill = std::move(fill);
    // Worked out from channels and bits because PlayableFormat does not check nBlockAlign. 22050
    // Hz, 8 bits, stereo gives 220 frames of 2 bytes, so 440 bytes a period.
    const std::uint32_t frameBytes = format.nChannels * (format.wBitsPerSample / 8u);
    // Ten milliseconds a period.
    const std::uint32_t periodFrames = std::max<std::uint32_t>(format.nSamplesPerSec / 100u, 1u);
    impl->periodBytes = periodFrames * frameBytes;

    {
        std::lock_guard<std::mutex> guard(SdlAudioMutex());
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
            impl->sdlInitialised = true;
            SDL_AudioSpec wanted{};
            wanted.freq = static_cast<int>(format.nSamplesPerSec);
            wanted.format = format.wBitsPerSample == 16 ? AUDIO_S16LSB : AUDIO_U8;
            wanted.channels = static_cast<Uint8>(format.nChannels);
            wanted.samples = static_cast<Uint16>(std::min<std::uint32_t>(periodFrames, 0xFFFFu));
            wanted.callback = &Impl::Callback;
            wanted.userdata = impl.get();
            SDL_AudioSpec obtained{};
            // The final 0 allows no format changes: SDL converts where the hardware differs, and
            // fill still writes the requested format.
            impl->device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
            if (impl->device == 0) {
                // Balances the init here, since the destructor quits the subsystem only when a
                // device is open.
                SDL_QuitSubSystem(SDL_INIT_AUDIO);
                impl->sdlInitialised = false;
            } else {
                impl->periodBytes = obtained.size;
            }
        }
    }

    // Stays valid after impl is moved below, because the move passes on the pointer and leaves the
    // Impl where it is.
    Impl* raw = impl.get();
    if (raw->device != 0) {
        SDL_PauseAudioDevice(raw->device, 0);
    } else {
        // Taken from the whole frames rather than a flat 10 ms, so rounding the frames down does
        // not slow the rate: 220 frames at 22050 Hz last 9977324 ns.
        const auto period = std::chrono::nanoseconds(std::int64_t(periodFrames) * 1000000000 /
                                                     std::int64_t(format.nSamplesPerSec));
        raw->clock = std::thread([raw, period] { raw->RunClock(period); });
    }
    return std::unique_ptr<AudioOutput>(new AudioOutput(std::move(impl)));
}

AudioOutput::~AudioOutput() {
    if (impl->device != 0) {
        std::lock_guard<std::mutex> guard(SdlAudioMutex());
        // Waits for a running callback to return.
        SDL_CloseAudioDevice(impl->device);
        if (impl->sdlInitialised) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        }
    }
    if (impl->clock.joinable()) {
        {
            // Setting the flag under the lock keeps the notification from falling between the
            // clock's check and its wait.
            std::lock_guard<std::mutex> lock(impl->clockMutex);
            impl->clockQuit = true;
        }
        impl->clockWake.notify_all();
        impl->clock.join();
    }
}

std::uint32_t AudioOutput::PeriodBytes() const {
    return impl->periodBytes;
}

bool AudioOutput::IsClock() const {
    return impl->device == 0;
}

// ---- OutputCapture -----------------------------------------------------------------------------

void OutputCapture::Start(std::size_t max) {
    std::lock_guard<std::mutex> guard(mutex);
    on = true;
    maxBytes = max;
    bytes.clear();
    // Reserving ahead spares the output's thread reallocations; the 16 MiB cap keeps a huge limit
    // from claiming its memory at once.
    bytes.reserve(std::min<std::size_t>(max, 1u << 24));
}

void OutputCapture::Append(const std::uint8_t* data, std::size_t count) {
    std::lock_guard<std::mutex> guard(mutex);
    if (on) {
        // With a limit of 1000 and 900 bytes kept, 440 new bytes add 100. The inner min keeps the
        // unsigned subtraction from wrapping.
        const std::size_t room = maxBytes - std::min(maxBytes, bytes.size());
        bytes.insert(bytes.end(), data, data + std::min(room, count));
    }
}

std::vector<std::uint8_t> OutputCapture::Bytes() {
    std::lock_guard<std::mutex> guard(mutex);
    return bytes;
}

void OutputCapture::Stop() {
    std::lock_guard<std::mutex> guard(mutex);
    on = false;
    bytes.clear();
    bytes.shrink_to_fit();
}

} // namespace dsound
