/*
 * Implements the sound device and its buffers as a software mixer over one AudioOutput. A program
 * writes samples through Lock and Unlock; the output's thread calls Fill, which sums the playing
 * secondary buffers, clamps the result, writes it out and offers it to the capture used by tests.
 * Buffers share the device's mutex with Fill, so positions and contents change under one lock.
 * Opening and closing the output is serialised by outputMutex, taken before that lock, because
 * closing waits for Fill to finish. Each buffer holds a reference to its device, while the
 * device's own pointers to buffers hold none.
 */
#include "platform/dsound8/DSound8.h"

#include "platform/dsound8/AudioOutput.h"
#include "platform/dsound8/DSound8Testing.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace dsound {

namespace {

constexpr DWORD MIN_RATE = 100;
constexpr DWORD MAX_RATE = 200000;

// One capture serves all devices of the process, so what several outputs take ends up in the same
// byte sequence.
OutputCapture& TheCapture() {
    static OutputCapture capture;
    return capture;
}

std::atomic<bool> createFailure{false};
// Describes the output opened most recently by any device; it also reads true when opening gave no
// output.
std::atomic<bool> lastOutputIsClock{false};

// Stricter than what AudioOutput asks: the derived fields must agree too. 44100 Hz, 16 bits,
// stereo needs a block of 4 bytes and 176400 bytes a second. cbSize is not looked at.
bool ValidPcm(const WAVEFORMATEX& f) {
    return f.wFormatTag == WAVE_FORMAT_PCM && (f.nChannels == 1 || f.nChannels == 2) &&
           (f.wBitsPerSample == 8 || f.wBitsPerSample == 16) && f.nSamplesPerSec >= MIN_RATE &&
           f.nSamplesPerSec <= MAX_RATE && f.nBlockAlign == f.nChannels * f.wBitsPerSample / 8 &&
           f.nAvgBytesPerSec == f.nSamplesPerSec * f.nBlockAlign;
}

// The block size and byte rate follow from these fields once ValidPcm has passed, and cbSize is
// left out so that a caller's value there cannot cause a mismatch.
bool SameFormat(const WAVEFORMATEX& a, const WAVEFORMATEX& b) {
    return a.wFormatTag == b.wFormatTag && a.nChannels == b.nChannels &&
           a.nSamplesPerSec == b.nSamplesPerSec && a.wBitsPerSample == b.wBitsPerSample;
}

WAVEFORMATEX MakePcm(DWORD rate, WORD bits, WORD channels) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    f.cbSize = 0;
    return f;
}

class SoundBuffer;

class DirectSound final : public IDirectSound8 {
public:
    DirectSound() : primaryFormat(MakePcm(22050, 8, 2)) {}

    ULONG AddRef() override { return ++references; }
    ULONG Release() override {
        // The count is kept in a local because the object may be gone by the time it is returned.
        const ULONG left = --references;
        if (left == 0) {
            // Waits for a running Fill, so the output's thread has stopped using this object
            // before it is deleted. The device mutex must not be held here.
            CloseOutput();
            delete this;
        }
        return left;
    }

    HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** buffer,
                              IUnknown* outer) override;
    HRESULT GetCaps(DSCAPS* caps) override;
    HRESULT SetCooperativeLevel(HWND, DWORD newLevel) override {
        if (newLevel < DSSCL_NORMAL || newLevel > DSSCL_EXCLUSIVE) {
            return DSERR_INVALIDPARAM;
        }
        std::lock_guard<std::mutex> guard(mutex);
        level = newLevel;
        return DS_OK;
    }

    // Closes the current output and opens one at the primary format.
    void ReopenOutput() {
        std::lock_guard<std::mutex> outputGuard(outputMutex);
        output.reset();
        WAVEFORMATEX format;
        {
            // Released again before Open, because the new output may call Fill at once and Fill
            // takes this mutex.
            std::lock_guard<std::mutex> guard(mutex);
            format = primaryFormat;
            outputFormat = format;
            outputBytes = 0;
        }
        output =
            AudioOutput::Open(format, [this](std::uint8_t* out, std::uint32_t bytes) { Fill(out, bytes); });
        lastOutputIsClock = output == nullptr || output->IsClock();
        std::lock_guard<std::mutex> guard(mutex);
        periodBytes = output != nullptr ? output->PeriodBytes() : 0;
    }
    // Opens the output at the primary format unless it is open.
    void EnsureOutput() {
        {
            std::lock_guard<std::mutex> outputGuard(outputMutex);
            if (output != nullptr) {
                return;
            }
        }
        // The guard above has to be gone by now: ReopenOutput takes outputMutex itself, and a
        // std::mutex cannot be taken twice by one thread.
        ReopenOutput();
    }
    void CloseOutput() {
        std::lock_guard<std::mutex> outputGuard(outputMutex);
        output.reset();
    }

    void Fill(std::uint8_t* out, std::uint32_t bytes);

    // Guards the format, the level and every buffer's state; the output's thread takes it in Fill.
    // Taken after outputMutex, never before it.
    std::mutex mutex;
    DWORD level = 0;
    // Zero until an output has been opened.
    DWORD periodBytes = 0;
    WAVEFORMATEX primaryFormat;
    // The format the running output was opened with. SetFormat changes primaryFormat while the old
    // output may still be calling Fill, so mixing goes by this copy until ReopenOutput updates it.
    WAVEFORMATEX outputFormat{};
    std::uint64_t outputBytes = 0;
    // A counted reference here would form a cycle with the buffer's reference to the device, and
    // neither would be freed. A buffer clears its own entry in Release.
    SoundBuffer* primary = nullptr;        // holds no reference
    std::vector<SoundBuffer*> secondaries; // hold no reference
    // A member rather than a local in Fill so that its storage is reused from one period to the
    // next.
    std::vector<std::int32_t> mixScratch;

private:
    ~DirectSound() override = default;

    std::atomic<ULONG> references{1};
    // Serialises opening and closing the output; never held by Fill, so closing can wait for it.
    std::mutex outputMutex;
    std::unique_ptr<AudioOutput> output;
};

class SoundBuffer final : public IDirectSoundBuffer {
public:
    SoundBuffer(DirectSound* owner, bool isPrimary, const WAVEFORMATEX& bufferFormat, DWORD size)
        : device(owner), primaryBuffer(isPrimary), format(bufferFormat) {
        // Keeps the device alive for as long as the buffer exists, even if the program releases
        // the device first.
        device->AddRef();
        // Unsigned 8-bit samples are centred on 0x80 and 16-bit ones on 0, so a buffer played
        // before anything is written is silent.
        data.assign(size, format.wBitsPerSample == 8 ? 0x80 : 0);
        staging.assign(size, 0);
    }

    ULONG AddRef() override { return ++references; }
    ULONG Release() override {
        const ULONG left = --references;
        if (left == 0) {
            {
                // A secondary buffer leaves the list under the lock Fill holds while it walks it,
                // so the mixer cannot reach the buffer once it is deleted.
                std::lock_guard<std::mutex> guard(device->mutex);
                if (primaryBuffer) {
                    device->primary = nullptr;
                } else {
                    auto& list = device->secondaries;
                    list.erase(std::remove(list.begin(), list.end(), this), list.end());
                }
            }
            // The device is copied out first because the member dies with the buffer. Its release
            // comes last and outside the lock: it may delete the device along with its mutex, and
            // closing the output waits for a Fill that needs that mutex.
            DirectSound* owner = device;
            delete this;
            owner->Release();
        }
        return left;
    }

    HRESULT GetCaps(DSBCAPS* caps) override {
        if (caps == nullptr || caps->dwSize != sizeof(DSBCAPS)) {
            return DSERR_INVALIDPARAM;
        }
        std::lock_guard<std::mutex> guard(device->mutex);
        caps->dwFlags = primaryBuffer ? DSBCAPS_PRIMARYBUFFER : DSBCAPS_LOCSOFTWARE;
        // A primary buffer has no data of its own, so it reports the output's period, which is 0
        // before an output opens.
        caps->dwBufferBytes = primaryBuffer ? device->periodBytes : static_cast<DWORD>(data.size());
        caps->dwUnlockTransferRate = 0;
        caps->dwPlayCpuOverhead = 0;
        return DS_OK;
    }

    HRESULT GetCurrentPosition(DWORD* play, DWORD* write) override {
        std::lock_guard<std::mutex> guard(device->mutex);
        DWORD at = position;
        if (primaryBuffer) {
            // The max avoids a division by zero while no output has been opened and periodBytes is
            // 0.
            at = static_cast<DWORD>(device->outputBytes % std::max<DWORD>(device->periodBytes, 1));
        }
        if (play != nullptr) {
            *play = at;
        }
        if (write != nullptr) {
            *write = at;
        }
        return DS_OK;
    }

    HRESULT GetFormat(WAVEFORMATEX* out, DWORD sizeAllocated, DWORD* sizeWritten) override {
        std::lock_guard<std::mutex> guard(device->mutex);
        // A primary buffer's own format is the one it was created with; SetFormat changes the
        // device's, so that is the current one.
        const WAVEFORMATEX current = primaryBuffer ? device->primaryFormat : format;
        // A null destination asks for the size alone, which then needs somewhere to go.
        if (out == nullptr) {
            if (sizeWritten == nullptr) {
                return DSERR_INVALIDPARAM;
            }
            *sizeWritten = sizeof(WAVEFORMATEX);
            return DS_OK;
        }
        // A smaller destination gets the leading bytes that fit, and sizeWritten reports that
        // count.
        const DWORD count = std::min<DWORD>(sizeAllocated, sizeof(WAVEFORMATEX));
        std::memcpy(out, &current, count);
        if (sizeWritten != nullptr) {
            *sizeWritten = count;
        }
        return DS_OK;
    }

    HRESULT GetStatus(DWORD* status) override {
        if (status == nullptr) {
            return DSERR_INVALIDPARAM;
        }
        std::lock_guard<std::mutex> guard(device->mutex);
        *status = (playing ? DSBSTATUS_PLAYING : 0u) | (playing && looping ? DSBSTATUS_LOOPING : 0u);
        return DS_OK;
    }

    // Hands out pointers into staging, not into the data being mixed, so the output keeps playing
    // the old contents until Unlock copies the new ones over.
    HRESULT Lock(DWORD offset, DWORD bytes, void** audio1, DWORD* bytes1, void** audio2, DWORD* bytes2,
                 DWORD flags) override {
        if (primaryBuffer) {
            return DSERR_PRIOLEVELNEEDED;
        }
        if (audio1 == nullptr || bytes1 == nullptr) {
            return DSERR_INVALIDPARAM;
        }
        std::lock_guard<std::mutex> guard(device->mutex);
        const auto size = static_cast<DWORD>(data.size());
        // The write cursor equals the play position here, and it replaces the offset before the
        // range checks below.
        if ((flags & DSBLOCK_FROMWRITECURSOR) != 0) {
            offset = position;
        }
        if ((flags & DSBLOCK_ENTIREBUFFER) != 0) {
            bytes = size;
        }
        if (offset >= size || bytes == 0 || bytes > size) {
            return DSERR_INVALIDPARAM;
        }
        // In a buffer of 1000 bytes, offset 900 and length 300 give a first part of 100 bytes at
        // 900 and a second of 200 bytes at 0.
        const DWORD first = std::min(bytes, size - offset);
        const DWORD second = bytes - first;
        // A region that wraps cannot be handed out without somewhere to report its second part;
        // one that does not wrap may leave both pointers null.
        if (second > 0 && (audio2 == nullptr || bytes2 == nullptr)) {
            return DSERR_INVALIDPARAM;
        }
        // Staging is refreshed from the data so that bytes the caller leaves alone are written
        // back unchanged at Unlock.
        std::memcpy(staging.data() + offset, data.data() + offset, first);
        std::memcpy(staging.data(), data.data(), second);
        *audio1 = staging.data() + offset;
        *bytes1 = first;
        if (audio2 != nullptr) {
            *audio2 = second > 0 ? staging.data() : nullptr;
        }
        if (bytes2 != nullptr) {
            *bytes2 = second;
        }
        return DS_OK;
    }

    HRESULT Play(DWORD, DWORD, DWORD flags) override {
        // Done before taking the device mutex, because opening the output takes outputMutex first
        // and then this one.
        device->EnsureOutput();
        std::lock_guard<std::mutex> guard(device->mutex);
        // The position is left alone, so play resumes where Stop left it. On the primary buffer
        // this opens the output and sets the flags, but Fill mixes only secondary buffers.
        playing = true;
        looping = (flags & DSBPLAY_LOOPING) != 0;
        return DS_OK;
    }

    HRESULT SetCurrentPosition(DWORD newPosition) override {
        std::lock_guard<std::mutex> guard(device->mutex);
        if (primaryBuffer || newPosition >= data.size()) {
            return DSERR_INVALIDPARAM;
        }
        position = newPosition;
        return DS_OK;
    }

    HRESULT SetFormat(const WAVEFORMATEX* newFormat) override {
        if (!primaryBuffer) {
            return DSERR_INVALIDCALL;
        }
        if (newFormat == nullptr || !ValidPcm(*newFormat)) {
            return DSERR_INVALIDPARAM;
        }
        {
            std::lock_guard<std::mutex> guard(device->mutex);
            // The level starts at 0, so this also fails until SetCooperativeLevel has been called
            // with a high enough level.
            if (device->level < DSSCL_PRIORITY) {
                return DSERR_PRIOLEVELNEEDED;
            }
            device->primaryFormat = *newFormat;
            device->primaryFormat.cbSize = 0;
        }
        // Outside the lock, as ReopenOutput takes outputMutex and then the device mutex. Secondary
        // buffers made at another format stay listed, but Fill skips them and their positions
        // stand still.
        device->ReopenOutput();
        return DS_OK;
    }

    HRESULT Stop() override {
        std::lock_guard<std::mutex> guard(device->mutex);
        playing = false;
        return DS_OK;
    }

    HRESULT Unlock(void* audio1, DWORD bytes1, void* audio2, DWORD bytes2) override {
        if (primaryBuffer) {
            return DSERR_PRIOLEVELNEEDED;
        }
        std::lock_guard<std::mutex> guard(device->mutex);
        if (!CommitRegion(audio1, bytes1) || !CommitRegion(audio2, bytes2)) {
            return DSERR_INVALIDPARAM;
        }
        return DS_OK;
    }

    HRESULT Restore() override { return DS_OK; }

    // Adds the buffer's next `bytes` bytes (at the output format) to `mix`, advancing the play position.
    // Called by Fill with the device lock held.
    void MixInto(std::int32_t* mix, std::uint32_t samples) {
        const std::uint32_t sampleBytes = format.wBitsPerSample / 8u;
        const auto size = static_cast<std::uint32_t>(data.size());
        for (std::uint32_t i = 0; i < samples && playing; ++i) {
            // A tail shorter than one sample is not read: 5 bytes of 16-bit data give two samples,
            // and the check then fails at position 4 because 4 + 2 exceeds 5.
            if (position + sampleBytes > size) {
                EndReached();
                continue;
            }
            const std::uint8_t* at = data.data() + position;
            // Both widths become signed values around 0 so that they can be summed. The bytes 0xFF
            // 0xFF go through int16 to -1, and an 8-bit 0x80 becomes 0.
            mix[i] += sampleBytes == 2 ? std::int32_t(std::int16_t(at[0] | (at[1] << 8)))
                                       : std::int32_t(at[0]) - 128;
            position += sampleBytes;
            // Wrapping right after the last sample keeps the reported position below the buffer
            // size and ends a buffer that does not loop without waiting for another sample.
            if (position >= size) {
                EndReached();
            }
        }
    }

    // A looping buffer starts over; another stops and goes back to its start.
    void EndReached() {
        position = 0;
        playing = looping;
    }

    DirectSound* device;
    const bool primaryBuffer;
    const WAVEFORMATEX format;
    bool playing = false;
    bool looping = false;
    // A byte offset into data, kept below its size for secondary buffers by SetCurrentPosition and
    // MixInto.
    DWORD position = 0;
    std::vector<std::uint8_t> data;

private:
    ~SoundBuffer() override = default;

    // Copies one locked part from staging into the data; the caller holds the device mutex. A null
    // or empty part counts as success, which covers the second part of a region that did not wrap.
    bool CommitRegion(void* audio, DWORD bytes) {
        if (audio == nullptr || bytes == 0) {
            return true;
        }
        auto* at = static_cast<std::uint8_t*>(audio);
        if (at < staging.data() || at + bytes > staging.data() + staging.size()) {
            return false;
        }
        // Staging and data have the same size, so an offset into one is the same place in the
        // other.
        const auto offset = static_cast<std::size_t>(at - staging.data());
        std::memcpy(data.data() + offset, at, bytes);
        return true;
    }

    std::atomic<ULONG> references{1};
    // What Lock hands out and Unlock reads back. Its size is fixed at construction, so the
    // pointers given to a program stay valid until the buffer is destroyed.
    std::vector<std::uint8_t> staging;
};

HRESULT DirectSound::CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** buffer,
                                       IUnknown* outer) {
    if (outer != nullptr) {
        return DSERR_NOAGGREGATION;
    }
    if (desc == nullptr || buffer == nullptr || desc->dwSize != sizeof(DSBUFFERDESC)) {
        return DSERR_INVALIDPARAM;
    }
    *buffer = nullptr;
    // Held while a buffer is constructed, which works because the constructor adds its device
    // reference through an atomic and does not take this mutex.
    std::lock_guard<std::mutex> guard(mutex);
    if ((desc->dwFlags & DSBCAPS_PRIMARYBUFFER) != 0) {
        if (desc->dwBufferBytes != 0 || desc->lpwfxFormat != nullptr) {
            return DSERR_INVALIDPARAM;
        }
        if (primary != nullptr) {
            primary->AddRef();
        } else {
            primary = new SoundBuffer(this, true, primaryFormat, 0);
        }
        *buffer = primary;
        return DS_OK;
    }
    if (desc->lpwfxFormat == nullptr || desc->dwBufferBytes < DSBSIZE_MIN ||
        desc->dwBufferBytes > DSBSIZE_MAX) {
        return DSERR_INVALIDPARAM;
    }
    if (!ValidPcm(*desc->lpwfxFormat)) {
        return DSERR_INVALIDPARAM;
    }
    // Compared with the format at this moment, so a program sets the primary format before it
    // creates its secondary buffers.
    if (!SameFormat(*desc->lpwfxFormat, primaryFormat)) {
        return DSERR_BADFORMAT;
    }
    try {
        auto* made = new SoundBuffer(this, false, primaryFormat, desc->dwBufferBytes);
        secondaries.push_back(made);
        *buffer = made;
    } catch (const std::bad_alloc&) {
        return DSERR_OUTOFMEMORY;
    }
    return DS_OK;
}

HRESULT DirectSound::GetCaps(DSCAPS* caps) {
    if (caps == nullptr || caps->dwSize != sizeof(DSCAPS)) {
        return DSERR_INVALIDPARAM;
    }
    caps->dwFlags = DSCAPS_PRIMARYMONO | DSCAPS_PRIMARYSTEREO | DSCAPS_PRIMARY8BIT | DSCAPS_PRIMARY16BIT |
                    DSCAPS_CONTINUOUSRATE | DSCAPS_EMULDRIVER;
    caps->dwMinSecondarySampleRate = MIN_RATE;
    caps->dwMaxSecondarySampleRate = MAX_RATE;
    caps->dwPrimaryBuffers = 1;
    return DS_OK;
}

// Runs on the output's thread once a period and holds the device mutex throughout, so each call of
// a buffer method falls wholly before or after a mix.
void DirectSound::Fill(std::uint8_t* out, std::uint32_t bytes) {
    std::lock_guard<std::mutex> guard(mutex);
    const bool sixteen = outputFormat.wBitsPerSample == 16;
    const std::uint32_t samples = sixteen ? bytes / 2 : bytes;
    mixScratch.assign(samples, 0);
    for (SoundBuffer* buffer : secondaries) {
        // A buffer of another format could not be added value by value, so it is left out and does
        // not advance.
        if (buffer->playing && SameFormat(buffer->format, outputFormat)) {
            buffer->MixInto(mixScratch.data(), samples);
        }
    }
    for (std::uint32_t i = 0; i < samples; ++i) {
        if (sixteen) {
            // Sums are held in 32 bits and limited only here: 30000 + 10000 gives 40000, which is
            // written as 32767 instead of wrapping to a negative value.
            const auto value = static_cast<std::int16_t>(std::clamp(mixScratch[i], -32768, 32767));
            out[2 * i] = static_cast<std::uint8_t>(value & 0xFF);
            out[2 * i + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
        } else {
            // The centre moves back to 128 after limiting: 100 + 50 is cut to 127 and written as
            // 255.
            out[i] = static_cast<std::uint8_t>(std::clamp(mixScratch[i], -128, 127) + 128);
        }
    }
    // Covers a byte left over when a 16-bit output asks for an odd count; otherwise the length is
    // 0.
    std::memset(out + (sixteen ? samples * 2 : samples), sixteen ? 0 : 0x80,
                bytes - (sixteen ? samples * 2 : samples));
    outputBytes += bytes;

    // Takes the capture's own mutex inside the device mutex, so code holding the capture's mutex
    // must not go on to take the device's.
    TheCapture().Append(out, bytes);
}

} // namespace

HRESULT DirectSoundCreate8(const GUID* device, IDirectSound8** out, IUnknown* outer) {
    if (out == nullptr) {
        return DSERR_INVALIDPARAM;
    }
    *out = nullptr;
    if (outer != nullptr) {
        return DSERR_NOAGGREGATION;
    }
    static constexpr std::uint8_t ZEROS[sizeof(GUID)] = {};
    // The test switch reports a missing driver even for the default device, but bad pointers and
    // aggregation are answered first.
    if (createFailure || (device != nullptr && std::memcmp(device, ZEROS, sizeof(GUID)) != 0)) {
        return DSERR_NODRIVER;
    }
    // The output opens when the primary format is set or a buffer first plays.
    *out = new DirectSound();
    return DS_OK;
}

namespace testing {

void StartCapture(std::size_t maxBytes) {
    TheCapture().Start(maxBytes);
}

std::vector<std::uint8_t> CapturedBytes() {
    return TheCapture().Bytes();
}

void StopCapture() {
    TheCapture().Stop();
}

// Stays in force for later DirectSoundCreate8 calls until it is set to false; existing devices are
// not affected.
void SetCreateFailure(bool fail) {
    createFailure = fail;
}

bool OutputIsClock() {
    return lastOutputIsClock;
}

} // namespace testing

} // namespace dsound
