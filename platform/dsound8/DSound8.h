#pragma once
// The DirectSound 8 stand-in: the sound device, its cooperative level and caps, the primary buffer and
// looping secondary buffers with Lock/Unlock/Play/Stop/GetCurrentPosition/Restore, with the platform's
// names, argument orders, constants and error codes. Output goes to the system's sound device through
// SDL audio; when none can be opened the buffers are consumed by a clock of their own, so the play
// position advances with real time either way.
//
// Objects are reference counted: what Create* returns holds one reference that the caller releases.
// Secondary buffers play at the primary buffer's format (set with SetFormat) and are mixed by summing.
// Any thread may call any method.

#include <cstdint>

namespace dsound {

using HRESULT = std::int32_t;
using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using HWND = void*;

constexpr bool FAILED(HRESULT result) {
    return result < 0;
}
constexpr bool SUCCEEDED(HRESULT result) {
    return result >= 0;
}

constexpr HRESULT DS_OK = 0;
constexpr HRESULT DSERR_INVALIDPARAM = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT DSERR_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT DSERR_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT DSERR_ALLOCATED = static_cast<HRESULT>(0x8878000Au);
constexpr HRESULT DSERR_INVALIDCALL = static_cast<HRESULT>(0x88780032u);
constexpr HRESULT DSERR_PRIOLEVELNEEDED = static_cast<HRESULT>(0x88780046u);
constexpr HRESULT DSERR_BADFORMAT = static_cast<HRESULT>(0x88780064u);
constexpr HRESULT DSERR_NODRIVER = static_cast<HRESULT>(0x88780078u);

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
// The default 3D algorithm: all zeros (GUID_NULL).
inline constexpr GUID DS3DALG_DEFAULT = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

constexpr WORD WAVE_FORMAT_PCM = 1;

// The sample format of a buffer or a sound file. Packed as the platform lays it out (18 bytes).
#pragma pack(push, 1)
struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);

// Cooperative levels; EXCLUSIVE counts as PRIORITY. There is no write-primary level: the primary buffer
// is never locked.
constexpr DWORD DSSCL_NORMAL = 1;
constexpr DWORD DSSCL_PRIORITY = 2;
constexpr DWORD DSSCL_EXCLUSIVE = 3;

constexpr DWORD DSBCAPS_PRIMARYBUFFER = 0x00000001;
constexpr DWORD DSBCAPS_STATIC = 0x00000002;
constexpr DWORD DSBCAPS_LOCSOFTWARE = 0x00000008;
constexpr DWORD DSBCAPS_GETCURRENTPOSITION2 = 0x00010000;

constexpr DWORD DSBSIZE_MIN = 4;
constexpr DWORD DSBSIZE_MAX = 0x0FFFFFFF;

constexpr DWORD DSBLOCK_FROMWRITECURSOR = 0x00000001;
constexpr DWORD DSBLOCK_ENTIREBUFFER = 0x00000002;

constexpr DWORD DSBPLAY_LOOPING = 0x00000001;

constexpr DWORD DSBSTATUS_PLAYING = 0x00000001;
constexpr DWORD DSBSTATUS_BUFFERLOST = 0x00000002;
constexpr DWORD DSBSTATUS_LOOPING = 0x00000004;

constexpr DWORD DSCAPS_PRIMARYMONO = 0x00000001;
constexpr DWORD DSCAPS_PRIMARYSTEREO = 0x00000002;
constexpr DWORD DSCAPS_PRIMARY8BIT = 0x00000004;
constexpr DWORD DSCAPS_PRIMARY16BIT = 0x00000008;
constexpr DWORD DSCAPS_CONTINUOUSRATE = 0x00000010;
constexpr DWORD DSCAPS_EMULDRIVER = 0x00000020;

// Device caps; dwSize must be set to sizeof(DSCAPS).
struct DSCAPS {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwMinSecondarySampleRate;
    DWORD dwMaxSecondarySampleRate;
    DWORD dwPrimaryBuffers;
};

// Buffer caps; dwSize must be set to sizeof(DSBCAPS). A primary buffer reports the bytes the output
// device takes at a time.
struct DSBCAPS {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwBufferBytes;
    DWORD dwUnlockTransferRate;
    DWORD dwPlayCpuOverhead;
};

// What to create. The primary buffer takes no size and no format; a secondary one both.
struct DSBUFFERDESC {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwBufferBytes;
    DWORD dwReserved;
    WAVEFORMATEX* lpwfxFormat;
    GUID guid3DAlgorithm;
};

class IUnknown {
public:
    virtual ULONG AddRef() = 0;
    // Drops one reference; the object goes when none is left. Returns the references left.
    virtual ULONG Release() = 0;

protected:
    virtual ~IUnknown() = default;
};

class IDirectSoundBuffer : public IUnknown {
public:
    virtual HRESULT GetCaps(DSBCAPS* caps) = 0;
    // The next byte the output takes (play) and the first byte that may be written (write; the same).
    // Either pointer may be null.
    virtual HRESULT GetCurrentPosition(DWORD* play, DWORD* write) = 0;
    virtual HRESULT GetFormat(WAVEFORMATEX* format, DWORD sizeAllocated, DWORD* sizeWritten) = 0;
    virtual HRESULT GetStatus(DWORD* status) = 0;
    // Hands out the region [offset, offset + bytes), split in two where it wraps (the second part null
    // when it does not). The bytes are the buffer's current contents; what is written there reaches the
    // buffer at Unlock. DSERR_INVALIDPARAM for a region outside the buffer; DSERR_PRIOLEVELNEEDED for a
    // primary buffer below DSSCL_WRITEPRIMARY.
    virtual HRESULT Lock(DWORD offset, DWORD bytes, void** audio1, DWORD* bytes1, void** audio2,
                         DWORD* bytes2, DWORD flags) = 0;
    // Starts playing at the play position; DSBPLAY_LOOPING wraps at the end, else the buffer stops there.
    virtual HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) = 0;
    virtual HRESULT SetCurrentPosition(DWORD position) = 0;
    // Primary buffer only, at DSSCL_PRIORITY or above: PCM, 1 or 2 channels, 8 or 16 bits.
    virtual HRESULT SetFormat(const WAVEFORMATEX* format) = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT Unlock(void* audio1, DWORD bytes1, void* audio2, DWORD bytes2) = 0;
    // Buffers are never lost here: DS_OK.
    virtual HRESULT Restore() = 0;
};

class IDirectSound8 : public IUnknown {
public:
    // DSERR_BADFORMAT for a secondary format other than the primary buffer's; DSERR_INVALIDPARAM for a
    // size outside DSBSIZE_MIN..DSBSIZE_MAX or a primary buffer with a size or format. The primary
    // buffer is one object: creating it again hands out the same one.
    virtual HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** buffer,
                                      IUnknown* outer) = 0;
    virtual HRESULT GetCaps(DSCAPS* caps) = 0;
    // Any window, also none: there is no focus to follow. DSERR_INVALIDPARAM for an unknown level.
    virtual HRESULT SetCooperativeLevel(HWND window, DWORD level) = 0;
};

// The sound device: `device` null (or DS3DALG_DEFAULT's zeros) is the default device. The primary
// buffer starts as 22050 Hz, 8 bits, stereo; the output opens at the primary format when it is set or
// when a buffer first plays. DSERR_NOAGGREGATION when `outer` is not null.
HRESULT DirectSoundCreate8(const GUID* device, IDirectSound8** out, IUnknown* outer);

} // namespace dsound
