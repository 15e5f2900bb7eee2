/*
 * Wraps native Direct3D 9 buffers, vertex declarations and depth-stencil surfaces for the video
 * device. Buffers and surfaces keep their own description, so ReleaseNative followed by
 * CreateNative rebuilds the native object, though not its contents. Buffer access runs Lock, then
 * GetElement or GetIndex, then Unlock; these share the pointer in locked, which is null while
 * nothing is locked. A failed creation is logged and leaves the native pointer null. Vertex
 * formats share a declaration by reference count, and the last one deletes it.
 */
#include "render/d3d9/D3D9Buffers.h"

#include "core/Logger.h"
#include "render/d3d9/D3D9Video.h"

#include <cstring>
#include <limits>

using namespace d3d9;

namespace {

// Null when there is no owner or the owner has no native device; the creation helpers turn that
// into an ordinary failure.
IDirect3DDevice9* NativeDevice(const D3D9Video* device) {
    return device != nullptr ? device->device : nullptr;
}

// count x size in bytes; 0 when it does not fit a u32 (the creation then fails).
UINT ByteSize(std::uint32_t count, std::uint32_t size) {
    // Multiplied in 64 bits so that an overflow is seen, not wrapped: 0x40000000 elements of 4
    // bytes make 2^32, one more than a UINT holds, and give 0.
    const std::uint64_t bytes = static_cast<std::uint64_t>(count) * size;
    return bytes <= std::numeric_limits<UINT>::max() ? static_cast<UINT>(bytes) : 0;
}

template <class Buffer>
HRESULT MakeVertexBuffer(IDirect3DDevice9* native, UINT bytes, DWORD usage, D3DPOOL pool, Buffer** out) {
    *out = nullptr;
    // Zero bytes means an empty buffer or a size that overflowed; both fail here without a call to
    // the device. The output is already null by then, so callers can rely on it after a failure.
    if (native == nullptr || bytes == 0) {
        return D3DERR_INVALIDCALL;
    }
    return native->CreateVertexBuffer(bytes, usage, 0, pool, out, nullptr);
}

HRESULT MakeIndexBuffer(IDirect3DDevice9* native, UINT bytes, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                        IDirect3DIndexBuffer9** out) {
    *out = nullptr;
    if (native == nullptr || bytes == 0) {
        return D3DERR_INVALIDCALL;
    }
    return native->CreateIndexBuffer(bytes, usage, format, pool, out, nullptr);
}

// Copies the whole of one locked buffer into another of the same size.
template <class Buffer>
bool CopyBuffer(Buffer* from, Buffer* to, UINT bytes) {
    void* source = nullptr;
    void* target = nullptr;
    if (FAILED(from->Lock(0, bytes, &source, 0))) {
        return false;
    }
    if (FAILED(to->Lock(0, bytes, &target, 0))) {
        // The first lock is undone when the second fails, so the source is not left locked.
        from->Unlock();
        return false;
    }
    std::memcpy(target, source, bytes);
    to->Unlock();
    from->Unlock();
    return true;
}

} // namespace

// Discard wins when both flags are set. Other flags, such as LOCK_READ_INDICES, have no native
// counterpart here and are dropped.
DWORD ToD3DLockFlags(std::uint32_t flags) {
    if ((flags & LOCK_DISCARD) != 0) {
        return D3DLOCK_DISCARD;
    }
    if ((flags & LOCK_NO_OVERWRITE) != 0) {
        return D3DLOCK_NOOVERWRITE;
    }
    return 0;
}

// ---- Vertex buffers --------------------------------------------------------------------------------

D3D9VertexBuffer::D3D9VertexBuffer(D3D9Video* owner, std::uint32_t vertexStride, std::uint32_t count,
                                   DWORD bufferUsage, D3DPOOL bufferPool)
    : device(owner), usage(bufferUsage), pool(bufferPool) {
    // Count and stride must be set before CreateNative, which works out the byte size from them.
    elementCount = count;
    stride = vertexStride;
    CreateNative();
}

D3D9VertexBuffer::~D3D9VertexBuffer() {
    // The owner drops its record of this buffer before the native part goes.
    if (device != nullptr) {
        device->RemoveVertexBuffer(this);
    }
    ReleaseNative();
}

void* D3D9VertexBuffer::Lock(const BufferRange& range, std::uint32_t flags) {
    void* bits = nullptr;
    const UINT offset = ByteSize(range.first, stride);
    const UINT size = ByteSize(range.count, stride);
    // ByteSize returns 0 on overflow, so a 0 from a nonzero first or count means the range is too
    // large and is refused. A range of {0, 0} passes and locks the whole buffer, as Direct3D reads
    // size 0. A second Lock before Unlock is refused too.
    if (buffer == nullptr || locked != nullptr || (range.first != 0 && offset == 0) ||
        (range.count != 0 && size == 0) || FAILED(buffer->Lock(offset, size, &bits, ToD3DLockFlags(flags)))) {
        return nullptr;
    }
    locked = static_cast<std::uint8_t*>(bits);
    return bits;
}

void* D3D9VertexBuffer::GetElement(std::uint32_t index) {
    // The index counts from the start of the locked range, not of the buffer: after locking {10,
    // 4}, element 0 is vertex 10. Valid only while locked, as there is no null check.
    return locked + static_cast<std::size_t>(stride) * index;
}

void D3D9VertexBuffer::Unlock() {
    if (locked != nullptr && buffer != nullptr) {
        buffer->Unlock();
    }
    locked = nullptr;
}

void D3D9VertexBuffer::SetFrequency(std::uint32_t mode, std::uint32_t divider) {
    // Mode 0 is ordinary drawing. Mode 1 marks the stream as geometry repeated divider times, mode
    // 2 as instance data that advances every divider instances: mode 1 with 100 gives 100 plus the
    // indexed-data bit. Other modes leave the frequency as it was.
    if (mode == 0) {
        frequency = 1;
    } else if (mode == 1) {
        frequency = divider | D3DSTREAMSOURCE_INDEXEDDATA;
    } else if (mode == 2) {
        frequency = divider | D3DSTREAMSOURCE_INSTANCEDATA;
    }
}

// Overwrites the buffer pointer without releasing it, so an existing buffer must go through
// ReleaseNative first.
void D3D9VertexBuffer::CreateNative() {
    IDirect3DDevice9* native = NativeDevice(device);
    const UINT bytes = ByteSize(elementCount, stride);
    if (FAILED(MakeVertexBuffer(native, bytes, usage, pool, &buffer))) {
        if (native != nullptr) {
            // Evicting managed resources frees video memory, and Direct3D reloads them when they
            // are next used; the creation is then tried once more before giving up.
            native->EvictManagedResources();
        }
        if (FAILED(MakeVertexBuffer(native, bytes, usage, pool, &buffer))) {
            LogPrintf("Failed creating VertexBuffer");
        }
    }
    locked = nullptr;
    vertexOffset = 0;
}

void D3D9VertexBuffer::ReleaseNative() {
    if (buffer != nullptr) {
        buffer->Release();
        buffer = nullptr;
    }
    locked = nullptr;
}

// Swaps in a new native buffer of the same size, usage and pool; the wrapper object stays the
// same. If the new one cannot be made, the old buffer is kept.
void D3D9VertexBuffer::Clone() {
    const UINT bytes = ByteSize(elementCount, stride);
    IDirect3DVertexBuffer9* copy = nullptr;
    if (buffer == nullptr || FAILED(MakeVertexBuffer(NativeDevice(device), bytes, usage, pool, &copy))) {
        LogPrintf("Failed cloning VertexBuffer");
        return;
    }
    CopyBuffer(buffer, copy, bytes);
    buffer->Release();
    buffer = copy;
}

// ---- Index buffers ---------------------------------------------------------------------------------

D3D9IndexBuffer::D3D9IndexBuffer(D3D9Video* owner, std::uint32_t count, DWORD bufferUsage, D3DPOOL bufferPool)
    : device(owner), usage(bufferUsage), pool(bufferPool) {
    // Only the description is stored here. The 16-bit and 32-bit constructors call CreateNative
    // themselves, since byte size and format depend on the index width.
    indexCount = count;
}

D3D9IndexBuffer::~D3D9IndexBuffer() {
    if (device != nullptr) {
        device->RemoveIndexBuffer(this);
    }
    ReleaseNative();
}

void D3D9IndexBuffer::ReleaseNative() {
    if (buffer != nullptr) {
        buffer->Release();
        buffer = nullptr;
    }
    locked = nullptr;
}

// Same retry as for vertex buffers, and likewise any existing buffer must be released first.
void D3D9IndexBuffer::CreateNative() {
    IDirect3DDevice9* native = NativeDevice(device);
    const UINT bytes = ByteSize(indexCount, IndexSize());
    const D3DFORMAT format = Is16Bit() ? D3DFMT_INDEX16 : D3DFMT_INDEX32;
    indexOffset = 0;
    if (FAILED(MakeIndexBuffer(native, bytes, usage, format, pool, &buffer))) {
        if (native != nullptr) {
            native->EvictManagedResources();
        }
        if (FAILED(MakeIndexBuffer(native, bytes, usage, format, pool, &buffer))) {
            LogPrintf("Failed creating IndexBuffer");
        }
    }
    locked = nullptr;
}

void D3D9IndexBuffer::Clone() {
    const UINT bytes = ByteSize(indexCount, IndexSize());
    IDirect3DIndexBuffer9* copy = nullptr;
    if (buffer == nullptr ||
        FAILED(MakeIndexBuffer(NativeDevice(device), bytes, usage,
                               Is16Bit() ? D3DFMT_INDEX16 : D3DFMT_INDEX32, pool, &copy))) {
        LogPrintf("Failed cloning IndexBuffer");
        return;
    }
    CopyBuffer(buffer, copy, bytes);
    buffer->Release();
    buffer = copy;
}

// Shared by both index widths; indexSize turns the range into bytes, so {6, 3} is offset 12 and
// size 6 with 2-byte indices. Refuses the same cases as the vertex buffer's Lock.
void* D3D9IndexBuffer::LockIndices(const BufferRange& range, std::uint32_t flags, std::uint32_t indexSize) {
    void* bits = nullptr;
    const UINT offset = ByteSize(range.first, indexSize);
    const UINT size = ByteSize(range.count, indexSize);
    if (buffer == nullptr || locked != nullptr || (range.first != 0 && offset == 0) ||
        (range.count != 0 && size == 0) || FAILED(buffer->Lock(offset, size, &bits, ToD3DLockFlags(flags)))) {
        return nullptr;
    }
    locked = static_cast<std::uint8_t*>(bits);
    return bits;
}

D3D9IndexBuffer16::D3D9IndexBuffer16(D3D9Video* owner, std::uint32_t count, DWORD bufferUsage,
                                     D3DPOOL bufferPool)
    : D3D9IndexBuffer(owner, count, bufferUsage, bufferPool) {
    CreateNative();
}

void* D3D9IndexBuffer16::Lock(const BufferRange& range, std::uint32_t flags) {
    // Kept for GetIndex, which must know whether the caller wants to read the existing indices.
    lockFlags = flags;
    return LockIndices(range, flags, 2);
}

// Stores the pending value in the locked memory and marks the slot empty with -1. Only the low 16
// bits survive: 70000 would be stored as 4464.
void D3D9IndexBuffer16::WriteBackStaging() {
    if (stagingIndex >= 0 && locked != nullptr) {
        const auto value = static_cast<std::uint16_t>(staging);
        std::memcpy(locked + static_cast<std::size_t>(stagingIndex) * 2, &value, 2);
    }
    stagingIndex = -1;
}

// Callers work with 32-bit indices, so they get a pointer to the one staging slot, not into the
// buffer. What they write there reaches the buffer at the next GetIndex or Unlock, and an earlier
// pointer then stands for the new index. Without LOCK_READ_INDICES the slot still holds its
// previous value, so the caller must write it.
std::uint32_t* D3D9IndexBuffer16::GetIndex(std::uint32_t index) {
    WriteBackStaging();
    if ((lockFlags & LOCK_READ_INDICES) != 0 && locked != nullptr) {
        std::uint16_t value = 0;
        std::memcpy(&value, locked + static_cast<std::size_t>(index) * 2, 2);
        staging = value;
    }
    stagingIndex = static_cast<std::int32_t>(index);
    return &staging;
}

void D3D9IndexBuffer16::Unlock() {
    // Must come before the native Unlock, after which the locked memory may no longer be written;
    // otherwise the last index would be lost.
    WriteBackStaging();
    if (locked != nullptr && buffer != nullptr) {
        buffer->Unlock();
    }
    locked = nullptr;
}

void D3D9IndexBuffer16::CreateNative() {
    // A pending index belongs to the old buffer and must not be written into the new one.
    stagingIndex = -1;
    D3D9IndexBuffer::CreateNative();
}

D3D9IndexBuffer32::D3D9IndexBuffer32(D3D9Video* owner, std::uint32_t count, DWORD bufferUsage,
                                     D3DPOOL bufferPool)
    : D3D9IndexBuffer(owner, count, bufferUsage, bufferPool) {
    CreateNative();
}

void* D3D9IndexBuffer32::Lock(const BufferRange& range, std::uint32_t flags) {
    return LockIndices(range, flags, 4);
}

// The buffer already holds 32-bit indices, so this points straight into it, counted from the start
// of the locked range, and needs no staging.
std::uint32_t* D3D9IndexBuffer32::GetIndex(std::uint32_t index) {
    return reinterpret_cast<std::uint32_t*>(locked + static_cast<std::size_t>(index) * 4);
}

void D3D9IndexBuffer32::Unlock() {
    if (locked != nullptr && buffer != nullptr) {
        buffer->Unlock();
    }
    locked = nullptr;
}

// ---- Vertex declarations and formats -----------------------------------------------------------------

D3D9VertexDeclaration::D3D9VertexDeclaration(D3D9Video* owner, const std::vector<VertexElement>& elementList)
    : device(owner), elements(elementList) {
    std::vector<D3DVERTEXELEMENT9> native;
    native.reserve(elements.size() + 1);
    for (const VertexElement& e : elements) {
        native.push_back({e.stream, e.offset, e.type, e.method, e.usage, e.usageIndex});
    }
    // Direct3D finds the end of the array by this marker, hence the one extra element reserved
    // above.
    native.push_back(D3DDECL_END());
    IDirect3DDevice9* d3d = NativeDevice(device);
    if (d3d != nullptr && SUCCEEDED(d3d->CreateVertexDeclaration(native.data(), &declaration))) {
        LogDebug("D3D9Video: VertexFormat created");
    } else {
        declaration = nullptr;
        LogDebug("D3D9Video: Failed creating vertexformat");
    }
}

D3D9VertexDeclaration::~D3D9VertexDeclaration() {
    if (device != nullptr) {
        device->RemoveDeclaration(this);
    }
    if (declaration != nullptr) {
        declaration->Release();
    }
}

// The declaration must not be null; each format counts as one reference to it.
D3D9VertexFormat::D3D9VertexFormat(D3D9VertexDeclaration* shared) : declaration(shared) {
    ++declaration->referenceCount;
}

D3D9VertexFormat::~D3D9VertexFormat() {
    // Bindings are dropped first, since the device is reached through the declaration, which may
    // be deleted just below.
    if (declaration->device != nullptr) {
        declaration->device->ForgetBindings(static_cast<VertexFormat*>(this));
    }
    if (--declaration->referenceCount == 0) {
        delete declaration;
    }
}

// ---- Depth-stencil surfaces ------------------------------------------------------------------------

D3D9DepthStencilSurface::D3D9DepthStencilSurface(D3D9Video* owner, std::int32_t surfaceWidth,
                                                 std::int32_t surfaceHeight, D3DFORMAT depthFormat,
                                                 bool discardContents, D3DMULTISAMPLE_TYPE samples,
                                                 std::uint32_t quality)
    : width(surfaceWidth), height(surfaceHeight), format(depthFormat), discard(discardContents ? 1 : 0),
      multisampleType(samples), multisampleQuality(quality), device(owner) {
    CreateNative();
}

D3D9DepthStencilSurface::~D3D9DepthStencilSurface() {
    if (device != nullptr) {
        device->RemoveDepthStencil(this);
    }
    ReleaseNative();
}

void D3D9DepthStencilSurface::CreateNative() {
    IDirect3DDevice9* native = NativeDevice(device);
    surface = nullptr;
    // Sizes are signed, so they are tested before the casts: -1 would turn into 4294967295. Unlike
    // the buffers, a failure here is not retried.
    if (native != nullptr && width > 0 && height > 0 &&
        SUCCEEDED(native->CreateDepthStencilSurface(static_cast<UINT>(width), static_cast<UINT>(height),
                                                    format, multisampleType, multisampleQuality, discard,
                                                    &surface, nullptr))) {
        LogDebug("D3D9Video: DepthStencil surface created");
        return;
    }
    surface = nullptr;
    LogError("D3D9Video: Failed creating DepthStencil surface");
    LogError("D3D9Video: Size = %d, %d", width, height);
    LogError("D3D9Video: Format = %d", static_cast<std::uint32_t>(format));
    LogError("D3D9Video: AutoDiscard = %d", discard);
}

void D3D9DepthStencilSurface::ReleaseNative() {
    if (surface != nullptr) {
        surface->Release();
        surface = nullptr;
    }
}
