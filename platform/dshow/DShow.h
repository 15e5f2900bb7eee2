#pragma once
// The DirectShow stand-in: a filter graph that renders a media file's sound (WMA, MP3, M4A and whatever
// else FFmpeg decodes) and plays it through an output of its own, outside the engine's mixer, and its
// picture, decoded a few frames ahead on a worker thread into X8R8G8B8 frames that the caller copies
// out (there is no window of its own). Names, argument orders and error codes are the platform's. The
// graph is one object that answers QueryInterface for each of its interfaces.
//
// Objects are reference counted: CoCreateInstance and QueryInterface hand out one reference that the
// caller releases. Any thread may call any method.

#include <cstddef>
#include <cstdint>

namespace dshow {

using HRESULT = std::int32_t;
using LONG = std::int32_t;
using LONGLONG = std::int64_t;
using DWORD = std::uint32_t;
using ULONG = std::uint32_t;
using WCHAR = char16_t;

constexpr bool FAILED(HRESULT result) {
    return result < 0;
}
constexpr bool SUCCEEDED(HRESULT result) {
    return result >= 0;
}

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT VFW_E_NOT_FOUND = static_cast<HRESULT>(0x80040216u);
constexpr HRESULT VFW_E_CANNOT_RENDER = static_cast<HRESULT>(0x80040218u);
constexpr HRESULT VFW_E_WRONG_STATE = static_cast<HRESULT>(0x80040227u);
constexpr HRESULT VFW_E_UNKNOWN_FILE_TYPE = static_cast<HRESULT>(0x80040240u);

// WaitForCompletion's event code when the file has played to its end.
constexpr LONG EC_COMPLETE = 0x01;
// A time-out that never ends.
constexpr LONG INFINITE = -1;

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;

constexpr DWORD AM_SEEKING_NoPositioning = 0x0;
constexpr DWORD AM_SEEKING_AbsolutePositioning = 0x1;

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
using REFIID = const GUID&;
using REFCLSID = const GUID&;

bool operator==(const GUID& a, const GUID& b);

// The identifiers of this layer's class and interfaces.
extern const GUID CLSID_FilterGraph;
extern const GUID IID_IUnknown;
extern const GUID IID_IGraphBuilder;
extern const GUID IID_IMediaControl;
extern const GUID IID_IMediaEventEx;
extern const GUID IID_IMediaSeeking;
extern const GUID IID_IBasicAudio;
extern const GUID IID_IVideoWindow;
extern const GUID IID_IBasicVideo;
extern const GUID IID_IMovieFrames;

// A window handle as the video window keeps it.
using OAHWND = std::intptr_t;

class IUnknown {
public:
    // S_OK and one reference when the object has the interface, else E_NOINTERFACE and null.
    virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
    virtual ULONG AddRef() = 0;
    // Drops one reference; the object goes when none is left. Returns the references left.
    virtual ULONG Release() = 0;

protected:
    virtual ~IUnknown() = default;
};

class IGraphBuilder : public IUnknown {
public:
    // Opens the file (an engine path: '\' or '/', components found ignoring case) and builds its sound
    // path and its picture path (the best picture stream that is not an attached cover and has sides of
    // 1 to 4096; another counts as none); the graph is then stopped at position 0. `playList` must be
    // null. VFW_E_NOT_FOUND for a file that does not open, VFW_E_UNKNOWN_FILE_TYPE for one that is not
    // a media file, VFW_E_CANNOT_RENDER for one with neither sound nor picture; VFW_E_WRONG_STATE when a
    // file was rendered already. A file never makes the graph open anything else (no other file, no
    // address). Pictures are decoded only once the graph was asked for IVideoWindow, IBasicVideo or
    // IMovieFrames, which a graph without a picture refuses with E_NOINTERFACE.
    virtual HRESULT RenderFile(const WCHAR* file, const WCHAR* playList) = 0;
};

// The graph's clock is the sound the output has taken; without sound, or once it has played out, a
// steady clock that runs from Run and is held by Pause and Stop.
class IMediaControl : public IUnknown {
public:
    // Plays from the current position. VFW_E_WRONG_STATE when nothing is rendered. A graph that decodes
    // pictures first waits (at most 2 s) for its first one.
    virtual HRESULT Run() = 0;
    // Holds the position and the clock; the output stops.
    virtual HRESULT Pause() = 0;
    virtual HRESULT Stop() = 0;
};

class IMediaEvent : public IUnknown {
public:
    // Waits up to `timeout` ms (INFINITE: without end) for the file to play to its end (the sound played
    // out and the clock past the last frame's end; the last frame stays due): S_OK with EC_COMPLETE, or
    // E_ABORT with 0 when it has not. VFW_E_WRONG_STATE while the graph is not running.
    virtual HRESULT WaitForCompletion(LONG timeout, LONG* eventCode) = 0;
};

class IMediaEventEx : public IMediaEvent {};

class IMediaSeeking : public IUnknown {
public:
    // Positions in 100-ns units. The current position takes AM_SEEKING_AbsolutePositioning (or
    // AM_SEEKING_NoPositioning to keep it); the stop position only AM_SEEKING_NoPositioning
    // (E_NOTIMPL else). Sound, picture and clock move together; pictures are decoded from the key frame
    // before and the first frame due is the one at the position. A seek clears the completion.
    virtual HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) = 0;
};

class IBasicAudio : public IUnknown {
public:
    // Hundredths of a decibel: 0 full volume, -10000 silence; E_INVALIDARG outside that range.
    virtual HRESULT put_Volume(LONG volume) = 0;
    virtual HRESULT get_Volume(LONG* volume) = 0;
};

// Where the picture would go. Everything is kept as given; nothing is drawn.
class IVideoWindow : public IUnknown {
public:
    virtual HRESULT put_Owner(OAHWND owner) = 0;
    virtual HRESULT get_Owner(OAHWND* owner) = 0;
    virtual HRESULT put_WindowStyle(LONG style) = 0;
    virtual HRESULT get_WindowStyle(LONG* style) = 0;
    // The window's rectangle in its owner; at first (0, 0) and the source size.
    virtual HRESULT SetWindowPosition(LONG left, LONG top, LONG width, LONG height) = 0;
    virtual HRESULT GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) = 0;
    virtual HRESULT put_Width(LONG width) = 0;
    virtual HRESULT get_Width(LONG* width) = 0;
    virtual HRESULT put_Height(LONG height) = 0;
    virtual HRESULT get_Height(LONG* height) = 0;
};

class IBasicVideo : public IUnknown {
public:
    // The picture's size as the file declares it.
    virtual HRESULT GetVideoSize(LONG* width, LONG* height) = 0;
    virtual HRESULT get_SourceWidth(LONG* width) = 0;
    virtual HRESULT get_SourceHeight(LONG* height) = 0;
    // The rectangle in the video window the picture is meant for; by default the whole window.
    // E_INVALIDARG for a width or height below 1.
    virtual HRESULT SetDestinationPosition(LONG left, LONG top, LONG width, LONG height) = 0;
    virtual HRESULT GetDestinationPosition(LONG* left, LONG* top, LONG* width, LONG* height) = 0;
    virtual HRESULT SetDefaultDestinationPosition() = 0;
};

// The decoded picture, this layer's own interface: the frame the clock has reached.
struct MovieFrameInfo {
    LONG number = 0; // the frame's time times the frame rate, rounded
    LONG width = 0;
    LONG height = 0;
    LONGLONG time = 0;       // 100-ns units from the start
    LONGLONG timeToNext = 0; // until the next frame is due (0 when it is already)
};

class IMovieFrames : public IUnknown {
public:
    // The newest frame the clock has reached: S_OK, or S_FALSE (info zeroed) while none has been
    // decoded yet. Frames are X8R8G8B8.
    virtual HRESULT GetDueFrame(MovieFrameInfo* info) = 0;
    // Copies the due frame into a locked rectangle of width x height pixels, rows `pitch` bytes apart,
    // never past either side: S_OK with the frame's info, S_FALSE (nothing written) when none is due.
    virtual HRESULT CopyDueFrame(void* bits, LONG pitch, LONG width, LONG height, MovieFrameInfo* info) = 0;
};

// Only CLSID_FilterGraph, in process, without an outer object.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out);

} // namespace dshow
