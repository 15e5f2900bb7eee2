/*
 * Turns sound requests into mixer voices and writes the mixed result into a looping DirectSound
 * buffer. A direct request gets a listed channel that the caller must release; an asynchronous one
 * passes through a loader slot and then the notification list, from which Update deletes it once
 * its voice has stopped. Cached sample data is counted by the voices attached to it and may be
 * deleted as soon as the count is zero, so storing and attaching happen under one hold of the
 * device lock. Init has to succeed before anything is heard. Shutdown first ends the threads and
 * only then frees what they use.
 */
#include "core/audio/DS8Audio.h"

#include "core/Logger.h"
#include "core/audio/SoundRequest.h"
#include "platform/win32/Threads.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace {

// A format the mixer can play: PCM-like samples of 1 or 2 channels, 8 or 16 bits, at a sane rate.
bool MixableFormat(const dsound::WAVEFORMATEX& format) {
    return (format.nChannels == 1 || format.nChannels == 2) &&
           (format.wBitsPerSample == 8 || format.wBitsPerSample == 16) && format.nSamplesPerSec > 0 &&
           format.nSamplesPerSec <= MAX_SAMPLE_RATE;
}

// Waits without a time limit, so the caller must not hold the device lock: loader and stream
// threads take that lock before they end. A null thread is passed over.
void Join(Thread*& thread) {
    if (thread != nullptr) {
        win32::WaitForSingleObject(thread->handle, win32::INFINITE);
        Thread::Release(thread);
    }
}

// The first piece of a decoded sound; each further one doubles the array.
constexpr std::uint32_t FIRST_READ_BYTES = 1u << 20;

} // namespace

DS8Audio::DS8Audio() {
    lock.Init();
    for (LoaderSlot& slot : loaders) {
        slot.device = this;
        // Idle from the start, so that a request made before the thread runs is not lost.
        slot.idle = true;
        // A slot whose thread did not start is never idle, so Dispatch passes over it and no
        // request waits in it for ever.
        if (!StartThread(slot.thread, &DS8Audio::LoaderThread, &slot, 0.5f)) {
            slot.idle = false;
        }
    }
}

DS8Audio::~DS8Audio() {
    // The flag is cleared before the wait, since RunMixer tests it once per round. The buffers are
    // released much later, when no thread can be inside a Lock and Unlock pair.
    mixerRunning = 0;
    if (mixingBuffer != nullptr) {
        mixingBuffer->Stop();
    }
    Join(mixerThread);

    {
        // The quit flag is set under the lock because a loader reads it under the same lock after
        // waking. A loader in the middle of decoding finishes that job first and sees the flag on
        // its next round.
        CriticalSectionLock guard(lock);
        for (LoaderSlot& slot : loaders) {
            slot.quit = true;
            slot.wakeUp.Set();
        }
    }
    for (LoaderSlot& slot : loaders) {
        Join(slot.thread);
    }

    // Streamed channels still listed end with their threads, which delete them.
    std::vector<Thread*> streaming;
    {
        CriticalSectionLock guard(lock);
        for (auto it = channels.begin(); it != channels.end();) {
            if ((*it)->streamer != nullptr) {
                (*it)->Stop();
                (*it)->streamer->running = false;
                // Taken out of the list here, so that the loop over the remaining channels below
                // does not delete it a second time.
                it = channels.erase(it);
            } else {
                ++it;
            }
        }
        // The handles are moved out so that the waiting happens without the device lock, which
        // RunStream needs to delete its channel.
        streaming.swap(streamThreads);
    }
    for (Thread*& thread : streaming) {
        Join(thread);
    }

    CriticalSectionLock guard(lock);
    // Channels go before the cache, because deleting a channel gives back its sound data and that
    // data must still exist. Channels of asynchronous sounds are never in this list; they are in
    // the notifications or still in a loader slot.
    for (DS8Channel* channel : channels) {
        delete channel;
    }
    channels.clear();
    for (Notification& notification : notifications) {
        delete notification.channel;
    }
    notifications.clear();
    // A job that was queued when quit was set is still in its slot and is freed here. A finished
    // job has cleared its slot, so both pointers are then null.
    for (LoaderSlot& slot : loaders) {
        delete slot.channel;
        delete slot.stream;
        slot.channel = nullptr;
        slot.stream = nullptr;
    }
    for (CacheEntry& entry : cache) {
        delete entry.data;
    }
    cache.clear();
    // Init may have made the mixing buffer the same object as the primary one, which must be
    // released only once.
    if (mixingBuffer != nullptr && mixingBuffer != primaryBuffer) {
        mixingBuffer->Release();
    }
    mixingBuffer = nullptr;
    if (primaryBuffer != nullptr) {
        primaryBuffer->Release();
        primaryBuffer = nullptr;
    }
    if (directSound != nullptr) {
        directSound->Release();
        directSound = nullptr;
    }
}

bool DS8Audio::Init(void* window) {
    // A second call opens nothing and only reports whether there is a buffer to mix into. After a
    // failed creation the pointer is null again, so a later call makes a new attempt.
    if (directSound != nullptr) {
        return mixingBuffer != nullptr;
    }
    // COM needs no initialising here.
    if (dsound::FAILED(dsound::DirectSoundCreate8(nullptr, &directSound, nullptr))) {
        directSound = nullptr;
        LogPrintf("DS8Audio: Failed initing DirectSound");
        return false;
    }
    LogDebug("DS8Audio: DirectSound inited");

    // DirectSound lets only the priority level and above set the primary buffer's format, so that
    // level is tried when exclusive is refused. Failing both is logged and the set-up goes on.
    if (dsound::FAILED(directSound->SetCooperativeLevel(window, dsound::DSSCL_EXCLUSIVE))) {
        LogDebug("DS8Audio: Failed setting exclusive cooperative level");
        if (dsound::FAILED(directSound->SetCooperativeLevel(window, dsound::DSSCL_PRIORITY))) {
            LogDebug("DS8Audio: Failed setting priority cooperative level");
        }
    }

    dsound::DSBUFFERDESC primaryDesc{};
    primaryDesc.dwSize = sizeof(primaryDesc);
    primaryDesc.dwFlags = dsound::DSBCAPS_PRIMARYBUFFER;
    primaryDesc.guid3DAlgorithm = dsound::DS3DALG_DEFAULT;
    if (dsound::FAILED(directSound->CreateSoundBuffer(&primaryDesc, &primaryBuffer, nullptr))) {
        primaryBuffer = nullptr;
        LogPrintf("DS8Audio: Failed creating primary buffer");
    } else {
        LogDebug("DS8Audio: Primary buffer created");
    }

    dsound::WAVEFORMATEX format{};
    format.wFormatTag = dsound::WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = static_cast<dsound::DWORD>(mixer.rate);
    // One frame is 2 channels of 2 bytes, so 4 bytes; at a rate of 44100 this would be 176400
    // bytes per second.
    format.nAvgBytesPerSec = format.nSamplesPerSec * 4;
    format.nBlockAlign = 4;
    format.wBitsPerSample = 16;
    dsound::DSCAPS caps{};
    caps.dwSize = sizeof(caps);
    directSound->GetCaps(&caps);
    // Not fatal: DirectSound converts the mixing buffer to whatever format the primary one has.
    if (primaryBuffer == nullptr || dsound::FAILED(primaryBuffer->SetFormat(&format))) {
        LogPrintf("DS8Audio: Failed configuring primary buffer");
    } else {
        LogDebug("DS8Audio: Primary buffer configured");
    }
    if (primaryBuffer != nullptr) {
        dsound::DSBCAPS bufferCaps{};
        bufferCaps.dwSize = sizeof(bufferCaps);
        primaryBuffer->GetCaps(&bufferCaps);
        LogDebug("DS8Audio: BufferSize = %d", static_cast<int>(bufferCaps.dwBufferBytes));
    }

    dsound::DSBUFFERDESC desc{};
    desc.dwSize = sizeof(desc);
    desc.dwBufferBytes = bufferBytes;
    desc.lpwfxFormat = &format;
    desc.guid3DAlgorithm = dsound::DS3DALG_DEFAULT;
    // Without a buffer of its own the device mixes into the primary one. Only when that is missing
    // too does Init give up.
    if (dsound::FAILED(directSound->CreateSoundBuffer(&desc, &mixingBuffer, nullptr))) {
        mixingBuffer = primaryBuffer;
    }
    if (mixingBuffer == nullptr) {
        return false;
    }

    void* audio1 = nullptr;
    void* audio2 = nullptr;
    dsound::DWORD bytes1 = 0;
    dsound::DWORD bytes2 = 0;
    // The buffer is silenced before it plays, since the mixer writes its first piece some way in
    // and what lies before that is heard as it stands.
    if (dsound::SUCCEEDED(
            mixingBuffer->Lock(0, 0, &audio1, &bytes1, &audio2, &bytes2, dsound::DSBLOCK_ENTIREBUFFER))) {
        std::memset(audio1, 0, bytes1);
        if (audio2 != nullptr) {
            std::memset(audio2, 0, bytes2);
        }
        mixingBuffer->Unlock(audio1, bytes1, audio2, bytes2);
    }

    // Set before the thread starts, because RunMixer leaves at once when it finds 0.
    mixerRunning = 1;
    // The handle is kept so that the destructor can wait for the thread to end.
    if (!StartThread(mixerThread, &DS8Audio::MixerThread, this, 1.0f)) {
        mixerRunning = 0;
    }
    mixingBuffer->Play(0, 0, dsound::DSBPLAY_LOOPING);
    return true;
}

int DS8Audio::MixerThread(Thread**, void* argument) {
    static_cast<DS8Audio*>(argument)->RunMixer();
    return 0;
}

// Writes one step each time the play cursor passes writeCursor, then moves writeCursor on by that
// step. A chunk is 10 ms of sound and a step 20 ms, so each piece lands 40 to 60 ms beyond
// writeCursor. That lead is what hides a late wake-up of this thread, and it is also the delay
// before a new sound is heard.
void DS8Audio::RunMixer() {
    const std::uint32_t chunk = static_cast<std::uint32_t>(mixer.bytesPerSecond) / 100;
    const std::uint32_t step = 2 * chunk;
    const std::uint32_t half = bufferBytes / 2;
    writeCursor = 0;
    while (mixerRunning != 0) {
        dsound::DWORD play = 0;
        mixingBuffer->GetCurrentPosition(&play, nullptr);
        // The play cursor has gone round the end while writeCursor is still near it. With 32768
        // bytes, play at 100 and writeCursor at 32000 count as passed, although 100 is the smaller
        // number.
        const bool wrapped = play < half && writeCursor >= half;
        if (!wrapped && play <= writeCursor) {
            SleepSeconds(0.0025f);
            continue;
        }
        void* audio1 = nullptr;
        void* audio2 = nullptr;
        dsound::DWORD bytes1 = 0;
        dsound::DWORD bytes2 = 0;
        const dsound::DWORD offset = (writeCursor + 4 * chunk) % bufferBytes;
        if (dsound::FAILED(mixingBuffer->Lock(offset, step, &audio1, &bytes1, &audio2, &bytes2, 0))) {
            if (primaryBuffer != nullptr) {
                primaryBuffer->Restore();
            }
            if (dsound::FAILED(mixingBuffer->Lock(offset, step, &audio1, &bytes1, &audio2, &bytes2, 0))) {
                // writeCursor is left alone, so the same piece is tried again on the next round.
                SleepSeconds(0.01f);
                continue;
            }
        }
        // A piece that crosses the end of the buffer comes back as two regions. They are mixed in
        // order, so the sound runs on from the first into the second.
        for (auto [region, bytes] : {std::pair{audio1, bytes1}, std::pair{audio2, bytes2}}) {
            if (region != nullptr && bytes > 0) {
                mixer.Mix(static_cast<std::int32_t>(bytes));
                mixer.ToPcm16(static_cast<std::int16_t*>(region));
            }
        }
        mixingBuffer->Unlock(audio1, bytes1, audio2, bytes2);
        writeCursor = (writeCursor + step) % bufferBytes;
        SleepSeconds(0.01f);
    }
}

SoundData* DS8Audio::LoadSoundData(DecoderStream* stream, bool streamed) {
    auto* data = new SoundData();
    const dsound::WAVEFORMATEX& format = stream->format;
    // Limited so that the cast to a signed number cannot turn negative.
    data->rate = static_cast<std::int32_t>(std::min<std::uint32_t>(format.nSamplesPerSec, INT32_MAX));
    data->stereo = format.nChannels == 2;
    data->is16Bit = format.wBitsPerSample == 16;
    // A format the mixer cannot play gives data with no frames, not a null result, so callers can
    // attach it like any other.
    if (MixableFormat(format)) {
        try {
            if (!streamed) {
                // The size is what the file claims: the array grows with what the stream really gives.
                const std::uint32_t total = std::min<std::uint32_t>(stream->dataBytes, INT32_MAX);
                std::uint32_t done = 0;
                while (done < total) {
                    if (done == data->bytes.count) {
                        // For 5 MiB of samples the array grows to 1, 2, 4 and then 5 MiB; a sound
                        // below 1 MiB gets its claimed size at once. Doubling cannot overflow, as
                        // the total is at most INT32_MAX.
                        data->bytes.SetSize(std::min(total, std::max(2 * done, FIRST_READ_BYTES)));
                    }
                    const std::uint32_t room = data->bytes.count - done;
                    const std::int32_t got =
                        stream->Read(data->bytes.data + done, static_cast<std::int32_t>(room));
                    // An early end or an error keeps the samples read so far, and the array is
                    // then cut to that length.
                    if (got <= 0) {
                        break;
                    }
                    done += std::min(static_cast<std::uint32_t>(got), room);
                }
                data->bytes.SetSize(done);
            } else {
                // One second, from the rate (the header's bytes per second need not agree with it).
                data->bytes.SetSize(format.nSamplesPerSec * static_cast<std::uint32_t>(data->FrameSize()));
            }
        } catch (const std::bad_alloc&) {
            // Samples already read are dropped too, so the frame count below becomes 0.
            data->bytes.Free();
            LogPrintf("DS8Audio: Not enough memory for %s", stream->name);
        }
    }
    // An incomplete frame at the end is not counted: 1003 bytes of 4-byte frames make 250 frames.
    data->frameCount =
        static_cast<std::int32_t>(data->bytes.count / static_cast<std::uint32_t>(data->FrameSize()));
    data->refCount = 0;
    return data;
}

// Names are compared without regard to case. The result stays valid only while the device lock is
// held or a voice is attached, as DropUnusedEntry may delete it otherwise.
SoundData* DS8Audio::FindCached(const WString& soundName) {
    for (const CacheEntry& entry : cache) {
        if (!entry.streamed && EqualsNoCase(entry.name, soundName)) {
            return entry.data;
        }
    }
    return nullptr;
}

// Removes at most one entry per call; other unused ones stay, and can be found by name again,
// until a later call.
void DS8Audio::DropUnusedEntry() {
    for (auto it = cache.begin(); it != cache.end(); ++it) {
        if (it->data->refCount == 0) {
            delete it->data;
            cache.erase(it);
            return;
        }
    }
}

// Decodes on the calling thread, unless the name is cached. A request whose stream was handed over
// is played as a stream: the stream thread then owns that stream and deletes it. Otherwise the
// stream remains the caller's.
SoundChannel* DS8Audio::PlayRequest(SoundRequest* request) {
    if (request == nullptr || request->stream == nullptr) {
        return nullptr;
    }
    const bool streamed = request->streamHandedOver;
    DS8Channel* channel = nullptr;
    {
        // Held through the decoding as well, so no loader can cache the same name between the
        // search and the insertion. Loaders that need the lock wait that long.
        CriticalSectionLock guard(lock);
        SoundData* data = streamed ? nullptr : FindCached(request->name);
        if (data == nullptr) {
            data = LoadSoundData(request->stream, streamed);
            cache.push_back({request->name, data, streamed});
        }
        channel = new DS8Channel(this, request->name);
        SoundMixer::AttachData(channel->voice, data);
        channels.push_back(channel);
    }
    if (streamed) {
        auto* streamer = new SoundStreamer();
        streamer->lock.Init();
        streamer->channel = channel;
        streamer->stream = request->stream;
        // Everything the thread uses is set before it starts, as it reads the channel and its
        // voice data at once.
        channel->streamer = streamer;
        Thread* thread = nullptr;
        if (StartThread(thread, &DS8Audio::StreamThread, streamer, 0.5f)) {
            CriticalSectionLock guard(lock);
            KeepStreamThread(thread);
        } else {
            // Without its thread the channel plays its silent ring as an ordinary sound.
            channel->streamer = nullptr;
            delete streamer->stream;
            delete streamer;
        }
    }
    if (request->positioned) {
        channel->Enable3D();
    }
    return channel;
}

// Ended threads are cleared out only here, when another stream starts, so the list does not grow
// with every stream ever played.
void DS8Audio::KeepStreamThread(Thread* thread) {
    for (auto it = streamThreads.begin(); it != streamThreads.end();) {
        win32::DWORD code = 0;
        if (win32::GetExitCodeThread((*it)->handle, &code) && code != win32::STILL_ACTIVE) {
            Thread::Release(*it);
            it = streamThreads.erase(it);
        } else {
            ++it;
        }
    }
    streamThreads.push_back(thread);
}

// The caller must not use the channel afterwards. An ordinary one is deleted at once; a streamed
// one is only told to end, and its thread deletes it when it next looks at the flag.
void DS8Audio::ReleaseChannel(SoundChannel* released) {
    auto* channel = static_cast<DS8Channel*>(released);
    if (channel == nullptr) {
        return;
    }
    // A streamed channel is deleted by its stream thread: it leaves its group here, on the main thread.
    if (channel->parent != nullptr) {
        channel->parent->RemoveChild(channel);
        channel->parent = nullptr;
    }
    CriticalSectionLock guard(lock);
    channels.erase(std::remove(channels.begin(), channels.end(), channel), channels.end());
    channel->Stop();
    if (channel->streamer != nullptr) {
        channel->streamer->running = false;
    } else {
        delete channel;
    }
    // A streamed channel still holds its ring at this point, because its thread cannot delete it
    // before the lock is given up. That ring's entry therefore goes in a later call.
    DropUnusedEntry();
}

void DS8Audio::PlayRequest3D(SoundRequest* request, const Vec3& position, float minDistance,
                             float maxDistance, float volume, SoundListener* listener) {
    Dispatch(request, true, position, minDistance, maxDistance, volume, listener);
}

void DS8Audio::PlayRequestAsync(SoundRequest* request, float volume, SoundListener* listener) {
    Dispatch(request, false, Vec3{}, 0.0f, 1.0f, volume, listener);
}

void DS8Audio::Dispatch(SoundRequest* request, bool positioned, const Vec3& position, float minDistance,
                        float maxDistance, float volume, SoundListener* listener) {
    if (request == nullptr || request->stream == nullptr) {
        return;
    }
    // The device takes the stream: the loader deletes it, or this does when no loader is free.
    request->streamHandedOver = true;
    CriticalSectionLock guard(lock);
    LoaderSlot* slot = nullptr;
    for (LoaderSlot& candidate : loaders) {
        if (candidate.idle) {
            slot = &candidate;
            break;
        }
    }
    // With every loader taken the sound is dropped silently: the listener gets no channel and is
    // not told of an end.
    if (slot == nullptr) {
        delete request->stream;
        request->stream = nullptr;
        return;
    }
    auto* channel = new DS8Channel(this, request->name);
    if (positioned) {
        channel->Enable3D();
        channel->SetEmitterPosition(position);
        channel->SetDistances(minDistance, maxDistance);
    }
    // Only stored here; RunLoader gives the gain to the voice just before it plays.
    channel->value = volume;
    channel->volume = volume;
    slot->channel = channel;
    slot->stream = request->stream;
    slot->listener = listener;
    // Filled in before the sound is decoded, so the listener has its channel as soon as the
    // request returns.
    if (listener != nullptr) {
        listener->channel = channel;
    }
    slot->idle = false;
    slot->wakeUp.Set();
}

int DS8Audio::LoaderThread(Thread**, void* argument) {
    auto* slot = static_cast<LoaderSlot*>(argument);
    slot->device->RunLoader(*slot);
    return 0;
}

// Takes one job per wake-up. The slot keeps its pointers and stays busy until the sound plays,
// which keeps Dispatch from overwriting a job in progress.
void DS8Audio::RunLoader(LoaderSlot& slot) {
    for (;;) {
        slot.wakeUp.Wait();
        DS8Channel* channel = nullptr;
        DecoderStream* stream = nullptr;
        {
            CriticalSectionLock guard(lock);
            if (slot.quit) {
                return;
            }
            channel = slot.channel;
            stream = slot.stream;
        }
        // A wake-up that brought no job just makes the slot available again.
        if (channel == nullptr || stream == nullptr) {
            CriticalSectionLock guard(lock);
            slot.idle = true;
            continue;
        }
        // Decoding happens without the device lock; another loader may have cached the same sound
        // meanwhile, in which case its data is taken and this one dropped.
        SoundData* data = nullptr;
        {
            CriticalSectionLock guard(lock);
            data = FindCached(stream->name);
            if (data != nullptr) {
                SoundMixer::AttachData(channel->voice, data);
            }
        }
        if (data == nullptr) {
            SoundData* decoded = LoadSoundData(stream, false);
            CriticalSectionLock guard(lock);
            data = FindCached(stream->name);
            if (data != nullptr) {
                delete decoded;
            } else {
                // Stored and attached under the same lock; with a count of 0 in between,
                // DropUnusedEntry on another thread could delete the data.
                cache.push_back({stream->name, decoded, false});
                data = decoded;
            }
            SoundMixer::AttachData(channel->voice, data);
        }
        // Deleted only now because its name is needed for the cache, and on both paths, whether
        // the samples were decoded or found.
        delete stream;

        CriticalSectionLock guard(lock);
        {
            CriticalSectionLock mixing(mixer.lock);
            // The volume is read now and not when the job was taken, so a change made during
            // decoding counts.
            SoundMixer::SetGainPan(channel->voice, channel->volume, channel->voice.pan);
        }
        channel->Play(false);
        // The listener is read from the slot at this late point, so one that ForgetListener
        // cleared during decoding is not told.
        notifications.push_back({channel, slot.listener});
        slot.channel = nullptr;
        slot.stream = nullptr;
        slot.listener = nullptr;
        slot.idle = true;
    }
}

int DS8Audio::StreamThread(Thread**, void* argument) {
    auto* streamer = static_cast<SoundStreamer*>(argument);
    streamer->channel->device->RunStream(*streamer);
    return 0;
}

// Keeps the ring filled behind the voice: whatever has been played is overwritten with the next
// samples. When writePosition equals the voice's position, a whole ring lies ahead. The thread
// goes on after the sound has ended and leaves only when running is cleared, so the channel stays
// valid until it is released.
void DS8Audio::RunStream(SoundStreamer& streamer) {
    DS8Channel* channel = streamer.channel;
    const SoundData* data = channel->voice.data;
    const std::int32_t ring = data != nullptr ? data->frameCount : 0;
    const std::int32_t frameSize = data != nullptr ? data->FrameSize() : 1;
    {
        CriticalSectionLock guard(streamer.lock);
        // The stream's first samples go a quarter ring ahead, so that the voice does not reach
        // them before they are read. With 44100 frames that is frame 11025, and a voice starting
        // at 0 plays silence up to there.
        streamer.writePosition = ring / 4;
    }
    // Frames still to play after the stream ended, counted down as the voice moves on.
    std::int32_t remaining = 0;
    std::int32_t lastPosition = 0;
    while (streamer.running) {
        bool playing = false;
        // An empty ring, from an unplayable format or lack of memory, is never touched: the clamp
        // and the remainders below need at least one frame. The thread then only waits for its
        // end.
        if (ring > 0) {
            CriticalSectionLock guard(streamer.lock);
            // Several passes, because one read stops at the end of the ring and the stream may
            // give less than asked. With the voice at 3000 and writing at 40000, the first pass
            // can fill 40000 to 44100 and the next 0 to 3000.
            for (int pass = 0; pass < 4; ++pass) {
                std::int32_t position = 0;
                {
                    CriticalSectionLock mixing(mixer.lock);
                    position = std::clamp(channel->voice.position, 0, ring - 1);
                    playing = channel->voice.playing;
                }
                if (streamer.ended) {
                    // The distance played since the last look, taken round the ring: from 44000 to
                    // 200 in 44100 frames is 300. This holds only if the thread looks more than
                    // once per trip round the ring, which the short sleep while playing provides.
                    remaining -= (position - lastPosition + ring) % ring;
                    if (remaining <= 0 && playing) {
                        channel->Stop();
                        playing = false;
                    }
                }
                lastPosition = position;
                const std::int32_t write = streamer.writePosition;
                // The free part is either the stretch up to the ring's end, when writing is ahead
                // of the voice, or the stretch up to the voice.
                std::int32_t count = position < write ? ring - write : position - write;
                // Small gaps are left to grow beyond 2048 frames, so that the stream is read in
                // larger pieces.
                if (position >= write && count <= 2048 && !streamer.ended) {
                    break;
                }
                if (count <= 0) {
                    break;
                }
                std::uint8_t* at = data->bytes.data + std::size_t(write) * frameSize;
                const std::int32_t asked = count * frameSize;
                std::int32_t got = 0;
                if (!streamer.ended) {
                    // An error given as a negative number becomes 0 and so counts as the end of
                    // the stream.
                    got = std::clamp(streamer.stream->Read(at, asked), 0, asked);
                    if (got == 0) {
                        // Everything the stream had is in the ring: what lies ahead of the voice
                        // plays out, the rest is silence.
                        streamer.ended = true;
                        // With writing at 1000, the voice at 40000 and a ring of 44100, there are
                        // 5100 frames left to play.
                        remaining = (write - position + ring) % ring;
                    }
                }
                if (streamer.ended) {
                    // Old samples are overwritten with silence, or the voice would play them again
                    // on its next trip round.
                    std::memset(at, 0, static_cast<std::size_t>(asked));
                    got = asked;
                }
                CriticalSectionLock mixing(mixer.lock);
                // Only whole frames move the position on. The remainder brings it back to 0 at the
                // ring's end: 11025 plus 33075 is 44100, so 0.
                streamer.writePosition = (write + got / frameSize) % ring;
            }
        }
        SleepSeconds(playing ? 0.001f : 0.1f);
    }
    {
        // Deleting the channel changes the count of its sound data, which the device lock
        // protects. Whoever cleared running has taken the channel off the list under that lock.
        CriticalSectionLock guard(lock);
        delete channel;
    }
    delete streamer.stream;
    delete &streamer;
}

// Moves the 3D sounds along, then finishes at most one asynchronous sound per call; a second one
// that ended in the same frame is dealt with in the next.
void DS8Audio::Update(float dt) {
    CriticalSectionLock guard(lock);
    {
        CriticalSectionLock mixing(mixer.lock);
        for (DS8Channel* channel : channels) {
            if (channel->voice.playing) {
                channel->Update3D(dt);
            }
        }
    }
    for (auto it = notifications.begin(); it != notifications.end(); ++it) {
        bool playing = false;
        {
            CriticalSectionLock mixing(mixer.lock);
            playing = it->channel->voice.playing;
        }
        // A voice that was stopped early counts as finished just like one that played to its end.
        if (!playing) {
            const Notification done = *it;
            // Erased before the listener is told, since the call may come back into the device.
            // The listener must still exist when its call returns, because its channel is cleared
            // afterwards; the channel itself is deleted last and can be used during the call.
            notifications.erase(it);
            if (done.listener != nullptr) {
                done.listener->OnSoundFinished();
                done.listener->channel = nullptr;
            }
            delete done.channel;
            DropUnusedEntry();
            return;
        }
    }
}

// The sound itself plays on, and Update deletes its channel at the end without telling anyone.
void DS8Audio::ForgetListener(SoundListener* listener) {
    CriticalSectionLock guard(lock);
    for (Notification& notification : notifications) {
        if (notification.listener == listener) {
            notification.listener = nullptr;
        }
    }
    // A job still being decoded would name the listener when it starts playing.
    for (LoaderSlot& slot : loaders) {
        if (slot.listener == listener) {
            slot.listener = nullptr;
        }
    }
}

void DS8Audio::SetMaxVoices(std::int32_t count) {
    CriticalSectionLock guard(mixer.lock);
    mixer.voiceLimit = count;
}

void DS8Audio::SetMixing(float value) {
    CriticalSectionLock guard(mixer.lock);
    mixer.paused = value == 0.0f;
}

void DS8Audio::SetTimeScale(float scale) {
    CriticalSectionLock guard(mixer.lock);
    mixer.timeScale = scale;
}

// The listener's values share the mixer lock with Update3D, so a channel never works with a
// half-written position.
void DS8Audio::SetListenerPosition(const Vec3& position) {
    CriticalSectionLock guard(mixer.lock);
    listenerPosition = position;
}

void DS8Audio::SetListenerOrientation(const Quat& orientation) {
    CriticalSectionLock guard(mixer.lock);
    listenerOrientation = QuatToMatrix34(orientation);
}

void DS8Audio::SetListenerVelocity(const Vec3& velocity) {
    CriticalSectionLock guard(mixer.lock);
    listenerVelocity = velocity;
}

Vec3 DS8Audio::GetListenerPosition() {
    CriticalSectionLock guard(mixer.lock);
    return listenerPosition;
}

Vec3 DS8Audio::GetListenerVelocity() {
    CriticalSectionLock guard(mixer.lock);
    return listenerVelocity;
}

// Worked out from the stored matrix, so the sign may differ from what was set: a quaternion and
// its negative are the same rotation.
Quat DS8Audio::GetListenerOrientation() {
    CriticalSectionLock guard(mixer.lock);
    return MatrixToQuat(listenerOrientation);
}
