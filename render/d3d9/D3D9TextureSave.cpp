// Saving textures to image files: at once on the main thread, or queued for the save workers, which
// encode and write copies of the textures taken into a pool of system-memory surfaces.

#include "core/CriticalSection.h"
#include "core/Logger.h"
#include "core/Thread.h"
#include "core/files/FileWriteStream.h"
#include "platform/d3dx9/D3DX9.h"
#include "render/d3d9/D3D9Texture.h"
#include "render/d3d9/D3D9Video.h"

#include <algorithm>

using namespace d3d9;

namespace {

// Pool surfaces of one device, size and format; they serve only textures of exactly that kind.
struct PoolKind {
    std::uint64_t id = 0;
    std::uint64_t deviceSerial = 0;
    UINT width = 0;
    UINT height = 0;
    D3DFORMAT format = D3DFMT_UNKNOWN;
    std::uint32_t surfaces = 0; // free and busy
};

struct PoolSurface {
    IDirect3DSurface9* surface = nullptr;
    std::uint64_t kind = 0;
};

struct SaveQueueRecord {
    IDirect3DSurface9* surface = nullptr;
    std::uint64_t kind = 0;
    WString path; // the whole name, write folder included
    RECT rect{};
    d3dx::D3DXIMAGE_FILEFORMAT fileFormat = d3dx::D3DXIFF_BMP;
};

// Process-wide and never destroyed: the workers use it until the process ends.
struct SaveState {
    SaveState() { lock.Init(); }

    CriticalSection lock; // guards everything below but the events
    std::vector<PoolKind> kinds;
    std::vector<PoolSurface> pool; // the free surfaces
    std::vector<SaveQueueRecord> queue;
    Event surfaceReturned{true};
    Event recordQueued{true};
    bool started = false;
    std::uint32_t runningWorkers = 0;
    std::int32_t lowWater = 10000000;
    std::uint64_t nextKind = 1;
};

SaveState& State() {
    static auto* state = new SaveState();
    return *state;
}

int SurfaceSaveWorker(Thread**, void*) {
    SaveState& state = State();
    for (;;) {
        SaveQueueRecord record;
        state.lock.Enter();
        if (state.queue.empty()) {
            state.lock.Leave();
            state.recordQueued.Wait();
            continue;
        }
        record = state.queue.front();
        state.queue.erase(state.queue.begin());
        const bool more = !state.queue.empty();
        state.lock.Leave();
        if (more) {
            state.recordQueued.Set();
        }

        SaveSurfaceToFile(record.path, record.fileFormat, record.surface, &record.rect, true);

        // The kind stays until its device has all its surfaces back (ForgetSavePool).
        state.lock.Enter();
        state.pool.push_back({record.surface, record.kind});
        state.lock.Leave();
        state.surfaceReturned.Set();
    }
}

void StartWorkers(SaveState& state, std::uint32_t workers) {
    for (std::uint32_t i = 0; i < workers; ++i) {
        Thread* thread = nullptr;
        if (StartThread(thread, SurfaceSaveWorker, nullptr, 0.5f)) {
            Thread::Release(thread);
            CriticalSectionLock hold(state.lock);
            ++state.runningWorkers;
        }
    }
}

// The id of the kind for this device, size and format, made with its surfaces when it is new; 0 when
// none of its surfaces could be made.
std::uint64_t KindFor(SaveState& state, D3D9Video& device, const D3DSURFACE_DESC& desc,
                      std::uint32_t surfaces) {
    {
        CriticalSectionLock hold(state.lock);
        for (const PoolKind& kind : state.kinds) {
            if (kind.deviceSerial == device.serial && kind.width == desc.Width &&
                kind.height == desc.Height && kind.format == desc.Format) {
                return kind.id;
            }
        }
    }
    std::vector<IDirect3DSurface9*> made;
    for (std::uint32_t i = 0; i < surfaces; ++i) {
        IDirect3DSurface9* surface = nullptr;
        if (SUCCEEDED(device.device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format,
                                                                 D3DPOOL_SYSTEMMEM, &surface, nullptr))) {
            made.push_back(surface);
        }
    }
    if (made.empty()) {
        return 0;
    }
    CriticalSectionLock hold(state.lock);
    const PoolKind kind{state.nextKind++, device.serial, desc.Width,
                        desc.Height,      desc.Format,   static_cast<std::uint32_t>(made.size())};
    state.kinds.push_back(kind);
    for (IDirect3DSurface9* surface : made) {
        state.pool.push_back({surface, kind.id});
    }
    return kind.id;
}

// A free surface of the kind, waiting for a worker to hand one back while all are busy. Null when no
// worker runs to hand one back.
IDirect3DSurface9* TakeSurface(SaveState& state, std::uint64_t kind, bool logPoolCount) {
    for (;;) {
        {
            CriticalSectionLock hold(state.lock);
            auto found = std::find_if(state.pool.begin(), state.pool.end(),
                                      [kind](const PoolSurface& entry) { return entry.kind == kind; });
            if (found != state.pool.end()) {
                IDirect3DSurface9* surface = found->surface;
                state.pool.erase(found);
                const auto freeCount = static_cast<std::int32_t>(state.pool.size());
                if (logPoolCount && freeCount < state.lowWater) {
                    state.lowWater = freeCount;
                    LogPrintf("SurfacePoolCount = %d", freeCount);
                }
                return surface;
            }
            if (state.runningWorkers == 0) {
                return nullptr;
            }
        }
        state.surfaceReturned.Wait();
    }
}

} // namespace

bool SaveSurfaceToFile(const WString& fileName, std::uint32_t fileFormat, IDirect3DSurface9* surface,
                       const RECT* rect, bool raw) {
    if (surface == nullptr) {
        return false;
    }
    d3dx::ID3DXBuffer* encoded = nullptr;
    if (FAILED(d3dx::D3DXSaveSurfaceToFileInMemory(
            &encoded, static_cast<d3dx::D3DXIMAGE_FILEFORMAT>(fileFormat), surface, nullptr, rect)) ||
        encoded == nullptr) {
        return false;
    }
    FileWriteStream file(fileName, raw);
    bool written = false;
    if (file.IsOpen()) {
        file.WriteBytes(encoded->GetBufferPointer(), encoded->GetBufferSize());
        written = file.Close();
    }
    encoded->Release();
    return written;
}

std::uint32_t ImageFileFormatOf(const WString& text) {
    if (StartsWithNoCase(text, u"JPG")) {
        return d3dx::D3DXIFF_JPG;
    }
    if (StartsWithNoCase(text, u"PNG")) {
        return d3dx::D3DXIFF_PNG;
    }
    return d3dx::D3DXIFF_BMP;
}

void QueueTextureSave(D3D9FlatTexture& texture, const WString& fileName, std::uint32_t fileFormat,
                      std::uint32_t poolSurfaces, std::uint32_t workers, bool logPoolCount) {
    D3D9FlatTextureData& data = *texture.data;
    if (data.device == nullptr || data.device->device == nullptr) {
        return;
    }
    SaveState& state = State();
    if (!state.started) {
        state.started = true;
        StartWorkers(state, workers);
    }
    IDirect3DSurface9* level0 = data.GetLevel0();
    if (level0 == nullptr) {
        return;
    }
    D3DSURFACE_DESC desc{};
    level0->GetDesc(&desc);
    const RECT rect = {0, 0, std::min(data.imageWidth, static_cast<std::int32_t>(desc.Width)),
                       std::min(data.imageHeight, static_cast<std::int32_t>(desc.Height))};

    // Only a render target is read back into a pool surface; any other texture, and any save that finds
    // no surface, is written at once.
    IDirect3DSurface9* surface = nullptr;
    std::uint64_t kind = 0;
    if ((desc.Usage & D3DUSAGE_RENDERTARGET) != 0) {
        kind = KindFor(state, *data.device, desc, poolSurfaces);
        surface = kind != 0 ? TakeSurface(state, kind, logPoolCount) : nullptr;
    }
    if (surface != nullptr && FAILED(data.device->device->GetRenderTargetData(level0, surface))) {
        {
            CriticalSectionLock hold(state.lock);
            state.pool.push_back({surface, kind});
        }
        state.surfaceReturned.Set();
        surface = nullptr;
    }
    if (surface == nullptr) {
        SaveSurfaceToFile(fileName, fileFormat, level0, &rect, false);
        level0->Release();
        return;
    }
    level0->Release();
    {
        CriticalSectionLock hold(state.lock);
        state.queue.push_back({surface, kind, WritePathFor(fileName), rect,
                               static_cast<d3dx::D3DXIMAGE_FILEFORMAT>(fileFormat)});
    }
    state.recordQueued.Set();
}

void ForgetSavePool(std::uint64_t deviceSerial) {
    SaveState& state = State();
    std::vector<IDirect3DSurface9*> released;
    for (;;) {
        {
            CriticalSectionLock hold(state.lock);
            std::vector<std::uint64_t> gone;
            std::size_t busy = 0;
            for (const PoolKind& kind : state.kinds) {
                if (kind.deviceSerial == deviceSerial) {
                    gone.push_back(kind.id);
                    busy += kind.surfaces;
                }
            }
            auto isGone = [&gone](std::uint64_t id) {
                return std::find(gone.begin(), gone.end(), id) != gone.end();
            };
            busy -= static_cast<std::size_t>(
                std::count_if(state.pool.begin(), state.pool.end(),
                              [&](const PoolSurface& entry) { return isGone(entry.kind); }));
            // The device's saves still queued or being written finish first: their surfaces are its own.
            if (busy == 0 || state.runningWorkers == 0) {
                std::erase_if(state.kinds, [&](const PoolKind& kind) { return isGone(kind.id); });
                std::erase_if(state.pool, [&](const PoolSurface& entry) {
                    if (isGone(entry.kind)) {
                        released.push_back(entry.surface);
                        return true;
                    }
                    return false;
                });
                break;
            }
        }
        state.surfaceReturned.Wait();
    }
    for (IDirect3DSurface9* surface : released) {
        surface->Release();
    }
}
