/*
 * Lets sprite tests inspect a batch without a graphics card. A batch locks a range of each buffer,
 * writes through the returned pointer, unlocks, binds buffers, offsets and shader, and draws; the
 * draw copies what those bindings select at that moment, so later writes to the rings leave
 * earlier records intact. A test has to set the scope pointer before textures and transforms are
 * recorded. Buffers and formats are created with new and handed to the caller, and the device
 * keeps plain pointers to the latest buffers that are good for as long as the caller keeps them.
 */
#pragma once
// Test support: a fake device for the sprite renderer that keeps its vertex and index buffers in memory
// and records every draw with the vertex and index data it would read, and every viewport set.

#include "render/ShaderVarSet.h"
#include "render/SpriteRenderer.h"
#include "render/VertexBuffer.h"
#include "render/tests/FakeVideoDevice.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace fake {

// A lock as it was asked for. It is stored before the checks, so refused locks are in the list
// too.
struct LockCall {
    BufferRange range;
    std::uint32_t flags = 0;
};

// The storage has its full size from construction and is not resized by the methods here, so a
// locked pointer stays good for the life of the buffer.
class MemoryVertexBuffer : public VertexBuffer {
public:
    MemoryVertexBuffer(std::uint32_t vertexStride, std::uint32_t count) : bytes(vertexStride * count) {
        stride = vertexStride;
        elementCount = count;
    }
    bool IsLocked() const override { return locked; }
    void* Lock(const BufferRange& range, std::uint32_t flags) override {
        locks.push_back({range, flags});
        // A second lock without an unlock, or a range past the end, yields null. Ending exactly at
        // the end is allowed: 65532 + 4 = 65536 passes in a buffer of 65536.
        if (locked || range.first + range.count > elementCount) {
            return nullptr;
        }
        locked = true;
        return bytes.data() + range.first * stride;
    }
    // Neither the index nor the lock state is checked here, unlike in Lock.
    void* GetElement(std::uint32_t index) override { return bytes.data() + index * stride; }
    void Unlock() override { locked = false; }
    void SetVertexOffset(std::uint32_t offset) override { vertexOffset = offset; }
    void SetFrequency(std::uint32_t, std::uint32_t) override {}

    std::vector<std::uint8_t> bytes;
    std::vector<LockCall> locks;
    // Counted in vertices, not bytes: DrawIndexed adds it to the first vertex before multiplying
    // by the vertex size.
    std::uint32_t vertexOffset = 0;
    bool locked = false;
};

class MemoryIndexBuffer : public IndexBuffer {
public:
    explicit MemoryIndexBuffer(std::uint32_t count) : values(count) { indexCount = count; }
    bool IsLocked() const override { return locked; }
    void* Lock(const BufferRange& range, std::uint32_t flags) override {
        locks.push_back({range, flags});
        // The same refusals as for vertices, measured against the index count.
        if (locked || range.first + range.count > indexCount) {
            return nullptr;
        }
        locked = true;
        // The pointer steps in 16-bit elements, so no stride is needed here.
        return values.data() + range.first;
    }
    // There is no access to single indices; they have to be written through Lock.
    std::uint32_t* GetIndex(std::uint32_t) override { return nullptr; }
    void Unlock() override { locked = false; }
    void SetIndexOffset(std::uint32_t offset) override { indexOffset = offset; }
    bool Is16Bit() const override { return true; }
    void ReleaseNative() override {}
    void CreateNative() override {}
    void Clone() override {}

    std::vector<std::uint16_t> values;
    std::vector<LockCall> locks;
    std::uint32_t indexOffset = 0;
    bool locked = false;
};

class MemoryVertexFormat : public VertexFormat {};

// One indexed draw as the device saw it: the shader, the renderer's Tex0 and World, and the vertices
// and indices of the ranges.
struct DrawCall {
    ShaderInstance* shader = nullptr;
    const void* texture = nullptr;
    // Left as constructed when the device has no scope or the scope has no World value.
    Matrix44 world;
    std::vector<SpriteVertex> vertices;
    std::vector<std::uint16_t> indices;
    // Both ranges are a first element and a count, without the buffer's offset added.
    IntPair indexRange{};
    IntPair vertexRange{};
    PrimitiveType type = PRIMITIVE_POINT_LIST;
};

struct ViewportCall {
    ShaderVarSet* scope;
    FloatRect rect;
    float minDepth;
    float maxDepth;
};

class SpriteDevice : public fake::Device {
public:
    SpriteDevice(std::int32_t width, std::int32_t height) {
        backBufferWidth = width;
        backBufferHeight = height;
        // Until SetViewport is called the viewport is the whole back buffer.
        viewport = {0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height)};
    }
    VertexBuffer* CreateVertexBuffer(std::uint32_t stride, std::uint32_t count, bool, bool) override {
        vertexBuffer = new MemoryVertexBuffer(stride, count);
        return vertexBuffer;
    }
    IndexBuffer* CreateIndexBuffer(std::uint32_t count, std::uint32_t, bool, bool) override {
        indexBuffer = new MemoryIndexBuffer(count);
        return indexBuffer;
    }
    VertexFormat* CreateVertexFormat(const std::vector<VertexElement>& list) override {
        elements = list;
        return new MemoryVertexFormat;
    }
    // The rectangle is recorded and also becomes the current viewport, so code that measures the
    // viewport afterwards sees the new size.
    void SetViewport(ShaderVarSet* scope, const FloatRect& rect, float minDepth, float maxDepth) override {
        viewports.push_back({scope, rect, minDepth, maxDepth});
        viewport = rect;
    }
    void SetStreamSource(std::uint32_t, VertexBuffer* buffer) override { boundVertices = buffer; }
    void SetIndexBuffer(IndexBuffer* buffer) override { boundIndices = buffer; }
    void SetVertexFormat(VertexFormat* format) override { boundFormat = format; }
    // Pass and technique are dropped; a recorded draw knows just its shader.
    void SetShader(ShaderInstance* shader, std::uint32_t, std::uint32_t) override { currentShader = shader; }
    void DrawIndexed(const IntPair& indexRange, const IntPair& vertexRange, PrimitiveType type) override {
        DrawCall call;
        call.shader = currentShader;
        call.indexRange = indexRange;
        call.vertexRange = vertexRange;
        call.type = type;
        // The variables are looked up anew at each draw. The texture is kept as a bare pointer for
        // comparison, while the matrix is copied, since its owner may rewrite it for the next
        // batch.
        if (scope != nullptr) {
            const ShaderVariable* tex0 = scope->FindVariable(ShaderVarSet::GetVariableId(u"Tex0"));
            const ShaderVariable* world = scope->FindVariable(ShaderVarSet::GetVariableId(u"World"));
            call.texture = tex0 != nullptr ? tex0->pointer : nullptr;
            if (world != nullptr && world->Value() != nullptr) {
                std::memcpy(&call.world, world->Value(), sizeof(Matrix44));
            }
        }
        // The casts hold for buffers made by this device. Both have to be bound before an indexed
        // draw.
        auto* stream = static_cast<MemoryVertexBuffer*>(boundVertices);
        auto* index = static_cast<MemoryIndexBuffer*>(boundIndices);
        // With an offset of 4 and a range of {0, 4} this reads vertices 4 to 7.
        for (std::int32_t i = 0; i < vertexRange[1]; ++i) {
            SpriteVertex v;
            std::memcpy(&v, stream->bytes.data() + (stream->vertexOffset + vertexRange[0] + i) * sizeof(v),
                        sizeof(v));
            call.vertices.push_back(v);
        }
        for (std::int32_t i = 0; i < indexRange[1]; ++i) {
            call.indices.push_back(index->values[index->indexOffset + indexRange[0] + i]);
        }
        draws.push_back(call);
        // A draw with the silent shader is recorded like the others but leaves the vertex
        // statistic unchanged, which is how a caller can notice that nothing was drawn.
        if (currentShader != silentShader) {
            renderStats.vertices += vertexRange[1];
        }
    }
    void Draw(const IntPair& vertexRange, PrimitiveType type) override {
        plainDraws.push_back({vertexRange[0], vertexRange[1]});
        (void)type;
    }

    ShaderVarSet* scope = nullptr;          // where Tex0 and World are read at each draw
    ShaderInstance* silentShader = nullptr; // a shader that draws nothing
    MemoryVertexBuffer* vertexBuffer = nullptr;
    MemoryIndexBuffer* indexBuffer = nullptr;
    std::vector<VertexElement> elements;
    VertexBuffer* boundVertices = nullptr;
    IndexBuffer* boundIndices = nullptr;
    VertexFormat* boundFormat = nullptr;
    ShaderInstance* currentShader = nullptr;
    std::vector<DrawCall> draws;
    std::vector<IntPair> plainDraws;
    std::vector<ViewportCall> viewports;
};

} // namespace fake
