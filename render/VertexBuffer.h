#pragma once
// The device-independent geometry resources the video device hands out: vertex buffers, index buffers
// (16- or 32-bit indices behind one interface) and vertex formats. The code that asks for one owns it
// and deletes it; the Direct3D 9 device's classes derive from these. Main thread only.

#include "core/EngineString.h"

#include <cstdint>

// A run of elements: the first one and how many.
struct BufferRange {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};

// Lock flags of vertex and index buffers.
enum BufferLockFlag : std::uint32_t {
    LOCK_DISCARD = 1,      // the old contents may go
    LOCK_NO_OVERWRITE = 2, // only data no draw uses is written
    LOCK_READ_INDICES = 4  // GetIndex shows the index already stored (16-bit index buffers)
};

class VertexBuffer {
public:
    VertexBuffer() = default;
    virtual ~VertexBuffer() = default;
    VertexBuffer(const VertexBuffer&) = delete;
    VertexBuffer& operator=(const VertexBuffer&) = delete;

    virtual bool IsLocked() const = 0;
    // The first element of the locked range; null when the buffer cannot be locked.
    virtual void* Lock(const BufferRange& range, std::uint32_t flags) = 0;
    // The element at `index` of the locked range; no checks: the buffer must be locked and the index
    // inside the range.
    virtual void* GetElement(std::uint32_t index) = 0;
    virtual void Unlock() = 0;
    // The first vertex that draws use.
    virtual void SetVertexOffset(std::uint32_t offset) = 0;
    // mode 0: plain geometry; 1: indexed geometry drawn `divider` times; 2: instance data, one element
    // per `divider` instances. Other modes change nothing.
    virtual void SetFrequency(std::uint32_t mode, std::uint32_t divider) = 0;

    std::uint32_t elementCount = 0;
    std::uint32_t stride = 0; // bytes per element
    WString name;
};

class IndexBuffer {
public:
    IndexBuffer() = default;
    virtual ~IndexBuffer() = default;
    IndexBuffer(const IndexBuffer&) = delete;
    IndexBuffer& operator=(const IndexBuffer&) = delete;

    virtual bool IsLocked() const = 0;
    // The first index of the locked range; null when the buffer cannot be locked.
    virtual void* Lock(const BufferRange& range, std::uint32_t flags) = 0;
    // Index `index` of the locked range as a u32 to read or write, whatever the index size; no checks.
    // On 16-bit buffers the value reaches the buffer at the next GetIndex or Unlock.
    virtual std::uint32_t* GetIndex(std::uint32_t index) = 0;
    virtual void Unlock() = 0;
    // Added to the first index of every indexed draw.
    virtual void SetIndexOffset(std::uint32_t offset) = 0;
    virtual bool Is16Bit() const = 0;
    virtual void ReleaseNative() = 0;
    virtual void CreateNative() = 0;
    // Moves the contents to a new native buffer of the current usage and pool; the old one stays when
    // that fails.
    virtual void Clone() = 0;

    std::uint32_t indexCount = 0;
    WString name;
};

// A vertex layout; the handles the device gives for equal element lists share one declaration.
class VertexFormat {
public:
    VertexFormat() = default;
    virtual ~VertexFormat() = default;
    VertexFormat(const VertexFormat&) = delete;
    VertexFormat& operator=(const VertexFormat&) = delete;
};
