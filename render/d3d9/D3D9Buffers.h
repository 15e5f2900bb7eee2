#pragma once
// The Direct3D 9 objects behind the device's geometry and depth resources: vertex buffers, index buffers
// with 16- and 32-bit indices, the vertex declaration shared by every equal element list (handed out
// through vertex-format handles) and depth-stencil surfaces. Each makes its native object at once and
// sits in the device's list of its kind from creation to destruction. Main thread only.

#include "platform/d3d9/D3D9.h"
#include "render/VertexBuffer.h"
#include "render/VertexElement.h"
#include "render/VideoResource.h"

#include <cstdint>
#include <vector>

class D3D9Video;

// The engine's lock flags as Direct3D lock flags: DISCARD, else NOOVERWRITE, else none.
d3d9::DWORD ToD3DLockFlags(std::uint32_t flags);

class D3D9VertexBuffer : public VertexBuffer {
public:
    D3D9VertexBuffer(D3D9Video* owner, std::uint32_t vertexStride, std::uint32_t count,
                     d3d9::DWORD bufferUsage, d3d9::D3DPOOL bufferPool);
    // Leaves the device's list, releases the native buffer.
    ~D3D9VertexBuffer() override;

    bool IsLocked() const override { return locked != nullptr; }
    void* Lock(const BufferRange& range, std::uint32_t flags) override;
    void* GetElement(std::uint32_t index) override;
    void Unlock() override;
    void SetVertexOffset(std::uint32_t offset) override { vertexOffset = offset; }
    void SetFrequency(std::uint32_t mode, std::uint32_t divider) override;

    // Makes the native buffer, once more after evicting managed resources when the first try fails
    // ("Failed creating VertexBuffer" when both fail).
    void CreateNative();
    void ReleaseNative();
    // Copies the contents into a new native buffer of the current usage and pool; keeps the old one
    // when that cannot be made ("Failed cloning VertexBuffer").
    void Clone();

    std::uint8_t* locked = nullptr;
    d3d9::IDirect3DVertexBuffer9* buffer = nullptr;
    std::uint32_t vertexOffset = 0;
    std::uint32_t frequency = 1;
    D3D9Video* device; // null once the device is gone
    d3d9::DWORD usage;
    d3d9::D3DPOOL pool;
};

class D3D9IndexBuffer : public IndexBuffer {
public:
    D3D9IndexBuffer(D3D9Video* owner, std::uint32_t count, d3d9::DWORD bufferUsage, d3d9::D3DPOOL bufferPool);
    // Leaves the device's list, releases the native buffer.
    ~D3D9IndexBuffer() override;

    bool IsLocked() const override { return locked != nullptr; }
    void SetIndexOffset(std::uint32_t offset) override { indexOffset = offset; }
    void ReleaseNative() override;
    void CreateNative() override;
    void Clone() override;

    d3d9::IDirect3DIndexBuffer9* buffer = nullptr;
    std::uint32_t indexOffset = 0;
    D3D9Video* device; // null once the device is gone
    d3d9::DWORD usage;
    d3d9::D3DPOOL pool;
    std::uint8_t* locked = nullptr;

protected:
    // Locks indices [first, first + count) of `indexSize` bytes each.
    void* LockIndices(const BufferRange& range, std::uint32_t flags, std::uint32_t indexSize);
    std::uint32_t IndexSize() const { return Is16Bit() ? 2 : 4; }
};

// 16-bit indices written and read through a 32-bit staging value (see GetIndex).
class D3D9IndexBuffer16 : public D3D9IndexBuffer {
public:
    // Makes the native buffer at once.
    D3D9IndexBuffer16(D3D9Video* owner, std::uint32_t count, d3d9::DWORD bufferUsage,
                      d3d9::D3DPOOL bufferPool);

    void* Lock(const BufferRange& range, std::uint32_t flags) override;
    std::uint32_t* GetIndex(std::uint32_t index) override;
    void Unlock() override;
    bool Is16Bit() const override { return true; }
    void CreateNative() override;

    std::uint32_t staging = 0;
    std::int32_t stagingIndex = -1;
    std::uint32_t lockFlags = 0;

private:
    void WriteBackStaging();
};

class D3D9IndexBuffer32 : public D3D9IndexBuffer {
public:
    // Makes the native buffer at once.
    D3D9IndexBuffer32(D3D9Video* owner, std::uint32_t count, d3d9::DWORD bufferUsage,
                      d3d9::D3DPOOL bufferPool);

    void* Lock(const BufferRange& range, std::uint32_t flags) override;
    std::uint32_t* GetIndex(std::uint32_t index) override;
    void Unlock() override;
    bool Is16Bit() const override { return false; }
};

// The one declaration of an element list, shared by its handles; the last handle deletes it.
class D3D9VertexDeclaration {
public:
    // Makes the native declaration at once ("D3D9Video: VertexFormat created" or "D3D9Video: Failed
    // creating vertexformat", debug level).
    D3D9VertexDeclaration(D3D9Video* owner, const std::vector<VertexElement>& elementList);
    // Leaves the device's list, releases the native declaration.
    ~D3D9VertexDeclaration();
    D3D9VertexDeclaration(const D3D9VertexDeclaration&) = delete;
    D3D9VertexDeclaration& operator=(const D3D9VertexDeclaration&) = delete;

    std::uint32_t referenceCount = 0;
    D3D9Video* device; // null once the device is gone
    d3d9::IDirect3DVertexDeclaration9* declaration = nullptr;
    std::vector<VertexElement> elements;
};

class D3D9VertexFormat : public VertexFormat {
public:
    explicit D3D9VertexFormat(D3D9VertexDeclaration* shared);
    // Drops its reference of the declaration.
    ~D3D9VertexFormat() override;

    D3D9VertexDeclaration* declaration;
    std::vector<std::uint32_t> list; // empty; nothing fills it
};

// A depth-stencil surface of its own (kind 6).
class D3D9DepthStencilSurface : public DepthStencilSurface {
public:
    // Makes the native surface at once.
    D3D9DepthStencilSurface(D3D9Video* owner, std::int32_t surfaceWidth, std::int32_t surfaceHeight,
                            d3d9::D3DFORMAT depthFormat, bool discardContents,
                            d3d9::D3DMULTISAMPLE_TYPE samples, std::uint32_t quality);
    // Leaves the device's list, releases the native surface.
    ~D3D9DepthStencilSurface() override;

    float GetWidth() const override { return static_cast<float>(width); }
    float GetHeight() const override { return static_cast<float>(height); }

    // On failure logs four errors and leaves the surface null.
    void CreateNative();
    void ReleaseNative();

    d3d9::IDirect3DSurface9* surface = nullptr;
    std::int32_t width;
    std::int32_t height;
    d3d9::D3DFORMAT format;
    std::uint8_t discard;
    d3d9::D3DMULTISAMPLE_TYPE multisampleType;
    std::uint32_t multisampleQuality;
    D3D9Video* device; // null once the device is gone
};
