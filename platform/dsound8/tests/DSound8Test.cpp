#include "platform/dsound8/DSound8.h"

#include "platform/dsound8/DSound8Testing.h"

#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace dsound;

namespace {

// The last two fields follow from the others: 44100 Hz, 16 bits and 2 channels give a block of 2 *
// 16 / 8 = 4 bytes and 176400 bytes per second.
WAVEFORMATEX Pcm(DWORD rate, WORD bits, WORD channels) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    return f;
}

// Keeps only the pointer to the format, so the caller's format must outlive the CreateSoundBuffer
// call. A null format is for the primary buffer, whose format is set later with SetFormat.
DSBUFFERDESC Desc(DWORD flags, DWORD bytes, WAVEFORMATEX* format) {
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof(DSBUFFERDESC);
    desc.dwFlags = flags;
    desc.dwBufferBytes = bytes;
    desc.lpwfxFormat = format;
    desc.guid3DAlgorithm = DS3DALG_DEFAULT;
    return desc;
}

// A device at 44100 Hz, 16 bits, stereo, with its primary buffer.
class DSound8DeviceTest : public ::testing::Test {
protected:
    // The order matters: SetFormat on the primary needs at least the priority level, and secondary
    // buffers are checked against the primary's format when they are created.
    void SetUp() override {
        ASSERT_EQ(DirectSoundCreate8(nullptr, &device, nullptr), DS_OK);
        ASSERT_EQ(device->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DS_OK);
        DSBUFFERDESC desc = Desc(DSBCAPS_PRIMARYBUFFER, 0, nullptr);
        ASSERT_EQ(device->CreateSoundBuffer(&desc, &primary, nullptr), DS_OK);
        ASSERT_EQ(primary->SetFormat(&format), DS_OK);
    }
    // The capture is shared by the whole process, so it is stopped here, even after a failed
    // assertion, and cannot run on into the next test.
    void TearDown() override {
        dsound::testing::StopCapture();
        primary->Release();
        device->Release();
    }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. The caller
    // owns the buffer and must release it.
    IDirectSoundBuffer* Secondary(DWORD bytes) {
        DSBUFFERDESC desc = Desc(0, bytes, &format);
        IDirectSoundBuffer* buffer = nullptr;
        EXPECT_EQ(device->CreateSoundBuffer(&desc, &buffer, nullptr), DS_OK);
        return buffer;
    }

    // Writes `bytes` into the buffer from offset 0.
    static void Fill(IDirectSoundBuffer* buffer, const std::vector<std::uint8_t>& bytes) {
        void* a = nullptr;
        void* b = nullptr;
        DWORD na = 0;
        DWORD nb = 0;
        // With DSBLOCK_ENTIREBUFFER the byte count of 0 is not used, and from offset 0 the region
        // does not wrap, so the first pointer must cover all of `bytes`.
        ASSERT_EQ(buffer->Lock(0, 0, &a, &na, &b, &nb, DSBLOCK_ENTIREBUFFER), DS_OK);
        ASSERT_EQ(na, bytes.size());
        std::memcpy(a, bytes.data(), na);
        ASSERT_EQ(buffer->Unlock(a, na, b, nb), DS_OK);
    }

    // Waits (at most 10 s) until the capture holds `bytes` bytes.
    static std::vector<std::uint8_t> CaptureAtLeast(std::size_t bytes) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::vector<std::uint8_t> captured = dsound::testing::CapturedBytes();
        while (captured.size() < bytes && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            captured = dsound::testing::CapturedBytes();
        }
        // May be shorter than asked for when the deadline passes, so callers check the size before
        // they index into it.
        return captured;
    }

    WAVEFORMATEX format = Pcm(44100, 16, 2);
    IDirectSound8* device = nullptr;
    IDirectSoundBuffer* primary = nullptr;
};

} // namespace

TEST(DSound8Test, CreationChecksItsArguments) {
    IDirectSound8* device = nullptr;
    // A GUID that names no known device, so creation must fail and leave the pointer null.
    GUID other = {1, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
    EXPECT_EQ(DirectSoundCreate8(&other, &device, nullptr), DSERR_NODRIVER);
    EXPECT_EQ(device, nullptr);
    dsound::testing::SetCreateFailure(true);
    EXPECT_EQ(DirectSoundCreate8(nullptr, &device, nullptr), DSERR_NODRIVER);
    // The failure switch is global and would break every later creation if it stayed on.
    dsound::testing::SetCreateFailure(false);
    ASSERT_EQ(DirectSoundCreate8(&DS3DALG_DEFAULT, &device, nullptr), DS_OK);
    DSCAPS caps{};
    // dwSize is still 0 here. The caller must fill it in before GetCaps accepts the structure.
    EXPECT_EQ(device->GetCaps(&caps), DSERR_INVALIDPARAM);
    caps.dwSize = sizeof(DSCAPS);
    EXPECT_EQ(device->GetCaps(&caps), DS_OK);
    EXPECT_NE(caps.dwFlags & DSCAPS_PRIMARY16BIT, 0u);
    EXPECT_EQ(device->SetCooperativeLevel(nullptr, 9), DSERR_INVALIDPARAM);

    // The primary format needs the priority level.
    EXPECT_EQ(device->SetCooperativeLevel(nullptr, DSSCL_NORMAL), DS_OK);
    DSBUFFERDESC desc = Desc(DSBCAPS_PRIMARYBUFFER, 0, nullptr);
    IDirectSoundBuffer* primary = nullptr;
    ASSERT_EQ(device->CreateSoundBuffer(&desc, &primary, nullptr), DS_OK);
    WAVEFORMATEX format = Pcm(44100, 16, 2);
    EXPECT_EQ(primary->SetFormat(&format), DSERR_PRIOLEVELNEEDED);
    EXPECT_EQ(device->SetCooperativeLevel(nullptr, DSSCL_EXCLUSIVE), DS_OK);
    EXPECT_EQ(primary->SetFormat(&format), DS_OK);
    WAVEFORMATEX read{};
    EXPECT_EQ(primary->GetFormat(&read, sizeof(read), nullptr), DS_OK);
    EXPECT_EQ(read.nSamplesPerSec, 44100u);
    EXPECT_EQ(read.wBitsPerSample, 16);
    DSBCAPS bufferCaps{};
    bufferCaps.dwSize = sizeof(DSBCAPS);
    EXPECT_EQ(primary->GetCaps(&bufferCaps), DS_OK);
    EXPECT_GT(bufferCaps.dwBufferBytes, 0u);

    // One primary buffer, handed out again.
    IDirectSoundBuffer* again = nullptr;
    ASSERT_EQ(device->CreateSoundBuffer(&desc, &again, nullptr), DS_OK);
    EXPECT_EQ(again, primary);
    // Drops only the second reference; `primary` is used again below and released at the end.
    again->Release();
    void* a = nullptr;
    DWORD n = 0;
    // The level is DSSCL_EXCLUSIVE by now, and locking the primary is still refused.
    EXPECT_EQ(primary->Lock(0, 4, &a, &n, nullptr, nullptr, 0), DSERR_PRIOLEVELNEEDED);

    struct Case {
        DWORD flags;
        DWORD bytes;
        WAVEFORMATEX format;
        bool withFormat;
        HRESULT expected;
    };
    const Case cases[] = {
        {DSBCAPS_PRIMARYBUFFER, 16, {}, false, DSERR_INVALIDPARAM}, // the primary takes no size
        {0, 32768, {}, false, DSERR_INVALIDPARAM},                  // a secondary needs a format
        {0, 2, Pcm(44100, 16, 2), true, DSERR_INVALIDPARAM},        // below DSBSIZE_MIN
        {0, 32768, Pcm(22050, 16, 2), true, DSERR_BADFORMAT},       // not the primary format
        {0, 32768, Pcm(44100, 24, 2), true, DSERR_INVALIDPARAM},    // not 8 or 16 bits
        {0, 32768, Pcm(44100, 16, 2), true, DS_OK},
    };
    for (const Case& c : cases) {
        // A copy, since the description takes a non-const pointer and the case is const.
        WAVEFORMATEX f = c.format;
        DSBUFFERDESC d = Desc(c.flags, c.bytes, c.withFormat ? &f : nullptr);
        IDirectSoundBuffer* buffer = nullptr;
        EXPECT_EQ(device->CreateSoundBuffer(&d, &buffer, nullptr), c.expected) << c.bytes;
        if (buffer != nullptr) {
            buffer->Release();
        }
    }
    primary->Release();
    device->Release();
}

TEST_F(DSound8DeviceTest, LockHandsOutTheRegionSplitWhereItWraps) {
    // With 1000 bytes, a lock of 200 at 900 gets 100 up to the end and 100 from the start, while 4
    // at 996 ends exactly at the end and does not wrap. Offset 1000 is already outside.
    IDirectSoundBuffer* buffer = Secondary(1000);
    struct Case {
        DWORD offset;
        DWORD bytes;
        DWORD flags;
        HRESULT expected;
        DWORD first;
        DWORD second;
    };
    const Case cases[] = {
        {0, 1000, 0, DS_OK, 1000, 0},
        {900, 200, 0, DS_OK, 100, 100},
        {996, 4, 0, DS_OK, 4, 0},
        {500, 0, DSBLOCK_ENTIREBUFFER, DS_OK, 500, 500},
        {1000, 4, 0, DSERR_INVALIDPARAM, 0, 0},
        {0, 1001, 0, DSERR_INVALIDPARAM, 0, 0},
        {0, 0, 0, DSERR_INVALIDPARAM, 0, 0},
    };
    for (const Case& c : cases) {
        void* a = nullptr;
        void* b = nullptr;
        DWORD na = 0;
        DWORD nb = 0;
        EXPECT_EQ(buffer->Lock(c.offset, c.bytes, &a, &na, &b, &nb, c.flags), c.expected) << c.offset;
        if (c.expected == DS_OK) {
            EXPECT_EQ(na, c.first);
            EXPECT_EQ(nb, c.second);
            EXPECT_EQ(b == nullptr, c.second == 0);
            EXPECT_EQ(buffer->Unlock(a, na, b, nb), DS_OK);
        }
    }
    // A wrapping region needs the second pointer.
    void* a = nullptr;
    DWORD na = 0;
    EXPECT_EQ(buffer->Lock(900, 200, &a, &na, nullptr, nullptr, 0), DSERR_INVALIDPARAM);

    // Written bytes reach the buffer at Unlock, and only the unlocked ones.
    ASSERT_EQ(buffer->Lock(10, 4, &a, &na, nullptr, nullptr, 0), DS_OK);
    std::memset(a, 0x5A, na);
    // Four bytes were set but two are handed back, so the next lock must show 0x5A twice and then
    // the old 0.
    ASSERT_EQ(buffer->Unlock(a, 2, nullptr, 0), DS_OK);
    ASSERT_EQ(buffer->Lock(10, 4, &a, &na, nullptr, nullptr, 0), DS_OK);
    const auto* bytes = static_cast<const std::uint8_t*>(a);
    EXPECT_EQ(bytes[0], 0x5A);
    EXPECT_EQ(bytes[1], 0x5A);
    EXPECT_EQ(bytes[2], 0);
    int outside = 0;
    // Unlock accepts only a pointer that lies in the region it handed out.
    EXPECT_EQ(buffer->Unlock(&outside, 4, nullptr, 0), DSERR_INVALIDPARAM);
    buffer->Release();
}

TEST_F(DSound8DeviceTest, TheOutputPlaysALoopingBufferInOrderAndStopsAOneShotAtItsEnd) {
    IDirectSoundBuffer* looping = Secondary(4000);
    std::vector<std::uint8_t> pattern(4000);
    // The 2000 samples run from 1 to 1 + 1999 * 7 = 13994, which fits 16 bits. All differ, so a
    // skipped, repeated or swapped sample shows up.
    for (std::size_t i = 0; i < pattern.size(); i += 2) {
        const auto value = static_cast<std::int16_t>(1 + (i / 2) * 7); // never 0
        pattern[i] = static_cast<std::uint8_t>(value & 0xFF);
        pattern[i + 1] = static_cast<std::uint8_t>(value >> 8);
    }
    Fill(looping, pattern);
    // Starts at 1 so that the 0 expected below must have been written by the call.
    DWORD play = 1;
    ASSERT_EQ(looping->GetCurrentPosition(&play, nullptr), DS_OK);
    EXPECT_EQ(play, 0u);

    // Started before Play, otherwise the first bytes of the buffer could be missed.
    dsound::testing::StartCapture(1 << 20);
    ASSERT_EQ(looping->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    std::vector<std::uint8_t> captured = CaptureAtLeast(20000);
    ASSERT_GE(captured.size(), 20000u);
    ASSERT_EQ(looping->Stop(), DS_OK);
    DWORD status = 0;
    EXPECT_EQ(looping->GetStatus(&status), DS_OK);
    EXPECT_EQ(status & DSBSTATUS_PLAYING, 0u);

    // Silence until the buffer started, then the buffer's bytes from its start, over and over.
    std::size_t start = 0;
    // Leading zero samples can be skipped safely because the pattern holds no zero sample.
    while (start + 1 < captured.size() && captured[start] == 0 && captured[start + 1] == 0) {
        start += 2;
    }
    // 12000 bytes are three full passes of the 4000-byte buffer, so the wrap is crossed twice.
    ASSERT_LT(start + 12000, captured.size());
    for (std::size_t i = 0; i < 12000; ++i) {
        ASSERT_EQ(captured[start + i], pattern[i % pattern.size()]) << i;
    }

    // A one-shot buffer plays to its end once, then stops and goes back to its start.
    IDirectSoundBuffer* once = Secondary(400);
    Fill(once, std::vector<std::uint8_t>(400, 0x11));
    ASSERT_EQ(once->Play(0, 0, 0), DS_OK);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // 400 bytes last about 2 ms, but the stop is only seen once the output has taken them, hence
    // the polling.
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        once->GetStatus(&status);
    } while ((status & DSBSTATUS_PLAYING) != 0 && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(status & DSBSTATUS_PLAYING, 0u);
    once->GetCurrentPosition(&play, nullptr);
    EXPECT_EQ(play, 0u);
    once->Release();
    looping->Release();
}

TEST_F(DSound8DeviceTest, PlayingBuffersAreSummedAndClipped) {
    // Each buffer holds a single frame, so looping gives a constant level and the sum does not
    // depend on which buffer started first.
    IDirectSoundBuffer* a = Secondary(4);
    IDirectSoundBuffer* b = Secondary(4);
    // Left 30000 + 30000 clips at 32767; right -100 + 50 gives -50.
    const std::vector<std::uint8_t> first = {0x30, 0x75, 0x9C, 0xFF};
    // Samples are little-endian: 30 75 is 0x7530 = 30000, 9C FF is -100 and 32 00 is 50.
    const std::vector<std::uint8_t> second = {0x30, 0x75, 0x32, 0x00};
    Fill(a, first);
    Fill(b, second);
    dsound::testing::StartCapture(1 << 16);
    a->Play(0, 0, DSBPLAY_LOOPING);
    b->Play(0, 0, DSBPLAY_LOOPING);
    std::vector<std::uint8_t> captured = CaptureAtLeast(20000);
    a->Stop();
    b->Stop();
    ASSERT_GE(captured.size(), 20000u);
    // The last frames were taken while both played.
    const std::size_t last = (captured.size() / 4 - 1) * 4;
    // The bytes are joined as int, low byte first, and the cast to 16 bits brings the sign back.
    EXPECT_EQ(std::int16_t(captured[last] | captured[last + 1] << 8), 32767);
    EXPECT_EQ(std::int16_t(captured[last + 2] | captured[last + 3] << 8), -50);
    a->Release();
    b->Release();
}
