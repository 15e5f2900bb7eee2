// D3D9Video: the state caches, the shader-constant shadow and the draw calls.

#include "render/Camera.h"
#include "render/DeferredDrawSetup.h"
#include "render/PluginTextureLink.h"
#include "render/ShaderVarSet.h"
#include "render/d3d9/D3D9Buffers.h"
#include "render/d3d9/D3D9Video.h"
#include "render/shaders/ShaderInstance.h"

#include <algorithm>
#include <cstring>

using namespace d3d9;

namespace {

// The vertex of the user draws: a position and one colour.
struct LineVertex {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    D3DCOLOR colour = 0;
};
// Three floats and a 32-bit colour make 12 + 4 bytes without padding. The user draws pass this
// size as the stride, so a changed field also needs a matching lineFormat.
static_assert(sizeof(LineVertex) == 16);

// The fraction is cut off, not rounded: 0.5 gives 127 and 1.0 gives 255. Values outside 0 to 1 are
// limited before scaling.
DWORD ChannelByte(float channel) {
    return static_cast<DWORD>(
        std::clamp(static_cast<std::int32_t>(std::clamp(channel, 0.0f, 1.0f) * 255.0f), 0, 255));
}

// A side of a projected rectangle limited to [0, limit]; not a number gives 0.
float ScreenSide(float side, std::int32_t limit) {
    return side > 0.0f ? std::min(side, static_cast<float>(limit)) : 0.0f;
}

// A negative count or start becomes 0 instead of a huge unsigned number; for a count, the draw
// then ends early because no primitives result.
std::uint32_t Count(std::int32_t value) {
    return value > 0 ? static_cast<std::uint32_t>(value) : 0;
}

// Keeps the value in a cache entry; false when the entry held it already (the device call is skipped).
template <class T>
bool Changes(T& cached, T value) {
    if (cached == value) {
        return false;
    }
    cached = value;
    return true;
}

} // namespace

// The count is of vertices, or of indices in an indexed draw, and leftovers are dropped: 7 give 2
// triangles in a list, 5 in a strip or fan, and 6 lines in a line strip. The comparisons keep
// short strips from wrapping below zero.
std::uint32_t PrimitiveCount(PrimitiveType type, std::uint32_t count) {
    switch (type) {
        case PRIMITIVE_POINT_LIST:
            return count;
        case PRIMITIVE_LINE_LIST:
            return count / 2;
        case PRIMITIVE_LINE_STRIP:
            return count > 0 ? count - 1 : 0;
        case PRIMITIVE_TRIANGLE_LIST:
            return count / 3;
        case PRIMITIVE_TRIANGLE_STRIP:
        case PRIMITIVE_TRIANGLE_FAN:
            return count > 2 ? count - 2 : 0;
        default:
            return 0;
    }
}

// The colour is stored as red, green, blue, alpha and packed with alpha in the top byte: {1, 0.5,
// 0, 1} becomes 0xFFFF7F00.
D3DCOLOR ToD3DColour(const Colour4& colour) {
    return (ChannelByte(colour[3]) << 24) | (ChannelByte(colour[0]) << 16) | (ChannelByte(colour[1]) << 8) |
           ChannelByte(colour[2]);
}

// ---- State caches --------------------------------------------------------------------------------

void D3D9Video::SetRenderStateCached(DWORD state, DWORD value) {
    // A state outside the cached range skips the comparison and goes to the device on every call.
    // The range test must stay first because it guards the array index.
    if (state < RENDER_STATE_COUNT && !Changes(renderStateCache[state], value)) {
        return;
    }
    if (device != nullptr) {
        device->SetRenderState(static_cast<D3DRENDERSTATETYPE>(state), value);
    }
}

void D3D9Video::SetSamplerStateCached(DWORD sampler, DWORD state, DWORD value) {
    // The cache is one flat array with a row of SAMPLER_STATE_COUNT entries per sampler. Both
    // limits matter: a state past the row's end would land in the next sampler's row.
    if (sampler < CACHED_SAMPLERS && state < SAMPLER_STATE_COUNT &&
        !Changes(samplerStateCache[sampler * SAMPLER_STATE_COUNT + state], value)) {
        return;
    }
    if (device != nullptr) {
        device->SetSamplerState(sampler, static_cast<D3DSAMPLERSTATETYPE>(state), value);
    }
}

void D3D9Video::SetTextureStageStateCached(DWORD stage, DWORD state, DWORD value) {
    // The layout is the same as for samplers, with one row per stage.
    if (stage < CACHED_STAGES && state < STAGE_STATE_COUNT &&
        !Changes(stageStateCache[stage * STAGE_STATE_COUNT + state], value)) {
        return;
    }
    if (device != nullptr) {
        device->SetTextureStageState(stage, static_cast<D3DTEXTURESTAGESTATETYPE>(state), value);
    }
}

void D3D9Video::SetSoftwareVertexProcessingCached(bool software) {
    // The flag is compared as the number 0 or 1, so a cache holding any other number lets the next
    // call through to the device.
    if (!Changes(softwareProcessingCache, std::uint32_t(software ? 1 : 0))) {
        return;
    }
    if (device != nullptr) {
        device->SetSoftwareVertexProcessing(software ? TRUE : FALSE);
    }
}

void D3D9Video::SetVertexShaderCached(IDirect3DVertexShader9* shader) {
    if (!Changes(boundVertexShader, shader)) {
        return;
    }
    if (device != nullptr) {
        device->SetVertexShader(shader);
    }
}

void D3D9Video::SetPixelShaderCached(IDirect3DPixelShader9* shader) {
    if (!Changes(boundPixelShader, shader)) {
        return;
    }
    if (device != nullptr) {
        device->SetPixelShader(shader);
    }
}

// ---- Shader constants ----------------------------------------------------------------------------

void D3D9Video::SetVertexConstants(const IntPair& range, ShaderVariable* variable) {
    SetConstants(vertexConstants, range, variable);
}

void D3D9Video::SetPixelConstants(const IntPair& range, ShaderVariable* variable) {
    SetConstants(pixelConstants, range, variable);
}

// Copies a variable into the shadow registers and widens the dirty range; nothing reaches the
// device until FlushConstants. Records mark who last wrote a range, at its first and last
// register, and the first also keeps the data's checksum, so an unchanged variable can be skipped.
void D3D9Video::SetConstants(ConstantShadow& shadow, const IntPair& range, ShaderVariable* variable) {
    const std::int32_t first = range[0];
    const std::int32_t count = range[1];
    // The signs are tested before the casts, since a negative start would turn into a huge index.
    // A range that ends exactly at the last record is accepted.
    if (variable == nullptr || first < 0 || count <= 0 ||
        static_cast<std::size_t>(first) + static_cast<std::size_t>(count) > shadow.records.size()) {
        return;
    }
    const std::size_t last = static_cast<std::size_t>(first) + static_cast<std::size_t>(count) - 1;
    const void* value = variable->Value();
    const bool hasData = value != nullptr && variable->size > 0;
    // The checksum is computed only after a change and then kept in the variable, so binding the
    // same variable to several ranges does not compute it again.
    if (hasData && variable->changed != 0) {
        variable->dataCrc = ComputeTextureCrc(value, static_cast<std::int32_t>(variable->size));
        variable->changed = 0;
    }
    ConstantRecord& head = shadow.records[static_cast<std::size_t>(first)];
    // When the variable owns both ends of the range, the checksum decides: an equal one ends the
    // call, a different one is stored and the data are copied.
    if (head.owner == variable && shadow.records[last].owner == variable) {
        if (!hasData || variable->dataCrc == head.crc) {
            return;
        }
        head.crc = variable->dataCrc;
    } else {
        head = {variable, variable->dataCrc};
        // Clearing the inner records makes earlier owners whose range began or ended there fail
        // the ownership test, so they write their data again. For first 4 and count 4, records 4
        // and 7 name the variable while 5 and 6 are cleared.
        for (std::size_t i = static_cast<std::size_t>(first) + 1; i < last; ++i) {
            shadow.records[i].owner = nullptr;
        }
        shadow.records[last].owner = variable;
        if (!hasData) {
            return;
        }
    }
    // A register holds four floats, 16 bytes, and the smaller size wins: 64 bytes for 3 registers
    // copy 48. A 12-byte value in one register leaves that register's last 4 bytes as they were.
    const std::size_t bytes = std::min<std::size_t>(static_cast<std::size_t>(count) * 16, variable->size);
    std::memcpy(shadow.data.data() + static_cast<std::size_t>(first) * 16, value, bytes);
    // There is a single dirty range, with an exclusive end. Writes to registers 4-5 and 20-21 give
    // 4 to 22, so 18 registers go out in one call, the ones between with their shadowed values.
    shadow.first = std::min(shadow.first, first);
    shadow.end = std::max(shadow.end, first + count);
}

// Hands the dirty registers of a shadow to the device through `set` and empties the range.
static void FlushShadow(D3D9Video::ConstantShadow& shadow, IDirect3DDevice9* device,
                        HRESULT (IDirect3DDevice9::*set)(UINT, const float*, UINT)) {
    // An empty range has its first register at or past its end, so a flush without new writes
    // costs no device call.
    if (shadow.first >= shadow.end) {
        return;
    }
    if (device != nullptr) {
        (device->*set)(
            static_cast<UINT>(shadow.first),
            reinterpret_cast<const float*>(shadow.data.data() + static_cast<std::size_t>(shadow.first) * 16),
            static_cast<UINT>(shadow.end - shadow.first));
    }
    // Only the range is reset. The data and ownership records stay, which lets SetConstants go on
    // skipping unchanged variables after a flush.
    shadow.first = D3D9Video::EMPTY_RANGE_FIRST;
    shadow.end = D3D9Video::EMPTY_RANGE_END;
}

// Has to run after the constants are set and before the device draw that uses them.
void D3D9Video::FlushConstants() {
    FlushShadow(vertexConstants, device, &IDirect3DDevice9::SetVertexShaderConstantF);
    FlushShadow(pixelConstants, device, &IDirect3DDevice9::SetPixelShaderConstantF);
}

// ---- Draws ---------------------------------------------------------------------------------------

std::uint32_t D3D9Video::BeginShaderPass() {
    // A result of 0 covers both a missing shader and a style that fails validation; the draw loops
    // then simply do not run.
    if (currentShader == nullptr || !currentShader->ValidateStyle(currentPass, currentStyle)) {
        return 0;
    }
    return currentShader->GetFragmentCount(currentPass, currentStyle);
}

void D3D9Video::ApplyFragment(std::uint32_t fragment) {
    if (currentShader != nullptr) {
        currentShader->ApplyFragment(currentPass, fragment, currentStyle);
    }
}

void D3D9Video::ReportToLinkedTextures() {
    std::vector<PluginTextureLink*>& linked = LinkedTextures();
    // The list is not emptied after reporting, so several draws under one shader report to the
    // same links, each overwriting the previous area.
    if (linked.empty()) {
        return;
    }
    // The pixels the object being drawn covers: its box on screen, each side at most the viewport's.
    std::int32_t area = 0;
    if (CurrentCamera != nullptr) {
        const FloatRect rect = CurrentCamera->ProjectBox(CurrentBounds);
        const float width = ScreenSide(rect.right - rect.left, viewportWidth);
        const float height = ScreenSide(rect.bottom - rect.top, viewportHeight);
        // A box 2000 by 300 pixels on a 1280 by 720 viewport counts as 1280 * 300 = 384000.
        // Without a camera the area stays 0, yet the links are still marked dirty.
        area = static_cast<std::int32_t>(width * height);
    }
    for (PluginTextureLink* link : linked) {
        link->area = area;
        link->dirty = 1;
    }
}

void D3D9Video::DrawIndexed(const IntPair& indexRange, const IntPair& vertexRange, PrimitiveType type) {
    const std::uint32_t primitives = PrimitiveCount(type, Count(indexRange[1]));
    if (primitives == 0) {
        return;
    }
    INT baseVertex = 0;
    // With STATE_STREAM_OFFSETS the vertex offset is already part of the stream's byte offset, and
    // adding it here would apply it twice. Otherwise stream 0 supplies the base vertex for all
    // streams.
    if ((stateBits & STATE_STREAM_OFFSETS) == 0 && !streams.empty() && streams[0].buffer != nullptr) {
        baseVertex = static_cast<INT>(streams[0].buffer->vertexOffset);
    }
    const std::uint32_t indexOffset =
        boundIndexBuffer != nullptr ? static_cast<D3D9IndexBuffer*>(boundIndexBuffer)->indexOffset : 0;
    const std::uint32_t fragments = BeginShaderPass();
    // The deferred setup runs once per draw, before the first fragment, and not at all when the
    // shader has nothing to draw.
    if (fragments > 0) {
        RunDeferredDrawSetup();
    }
    for (std::uint32_t i = 0; i < fragments; ++i) {
        // Statistics count submitted work: 100 triangles drawn with 2 fragments add 200 polygons
        // and 2 render calls.
        renderStats.vertices += vertexRange[1];
        renderStats.polygons += static_cast<std::int32_t>(primitives);
        renderStats.renderCalls += 1;
        ApplyFragment(i);
        if (device != nullptr) {
            // The vertex range is relative to the base vertex, while the start index is absolute
            // in the native index buffer. An indexOffset of 300 with index range {30, 60} starts
            // at 330 and draws 20 triangles from a list.
            device->DrawIndexedPrimitive(static_cast<D3DPRIMITIVETYPE>(type), baseVertex,
                                         Count(vertexRange[0]), Count(vertexRange[1]),
                                         indexOffset + Count(indexRange[0]), primitives);
        }
    }
    ReportToLinkedTextures();
}

void D3D9Video::Draw(const IntPair& vertexRange, PrimitiveType type) {
    const std::uint32_t primitives = PrimitiveCount(type, Count(vertexRange[1]));
    if (primitives == 0) {
        return;
    }
    std::uint32_t baseVertex = 0;
    if ((stateBits & STATE_STREAM_OFFSETS) == 0 && !streams.empty() && streams[0].buffer != nullptr) {
        baseVertex = streams[0].buffer->vertexOffset;
    }
    const std::uint32_t fragments = BeginShaderPass();
    if (fragments > 0) {
        RunDeferredDrawSetup();
    }
    for (std::uint32_t i = 0; i < fragments; ++i) {
        renderStats.vertices += vertexRange[1];
        renderStats.polygons += static_cast<std::int32_t>(primitives);
        renderStats.renderCalls += 1;
        ApplyFragment(i);
        if (device != nullptr) {
            // DrawPrimitive has no base-vertex argument, so the offset is added to the start:
            // vertexOffset 200 with range {10, 6} starts at vertex 210.
            device->DrawPrimitive(static_cast<D3DPRIMITIVETYPE>(type), Count(vertexRange[0]) + baseVertex,
                                  primitives);
        }
    }
    ReportToLinkedTextures();
}

// Shared body of the user draws. The positions are copied into coloured vertices and drawn
// straight from memory with the line shader. When indices are given, indexRange must not be null.
// The shader, vertex format and streams bound before are replaced and not restored, so the caller
// has to bind its own again.
void D3D9Video::DrawUserVertices(const Vec3* positions, const IntPair& vertexRange, const Colour4& colour,
                                 PrimitiveType type, const std::uint32_t* indices,
                                 const IntPair* indexRange) {
    const std::uint32_t count = Count(vertexRange[1]);
    const std::uint32_t primitives =
        PrimitiveCount(type, indices != nullptr ? Count((*indexRange)[1]) : count);
    if (positions == nullptr || primitives == 0) {
        return;
    }
    const D3DCOLOR packed = ToD3DColour(colour);
    std::vector<LineVertex> vertices(count);
    // The copy starts at the range's first position, so indices count from there: with vertex
    // range {10, 4}, index 0 means positions[10].
    const Vec3* source = positions + Count(vertexRange[0]);
    for (std::uint32_t i = 0; i < count; ++i) {
        vertices[i] = {source[i].x, source[i].y, source[i].z, packed};
    }
    if (indices != nullptr) {
        // Direct3D clears the index buffer itself during an indexed draw from user memory.
        // Unbinding it first keeps the cached binding in step with the device.
        SetIndexBuffer(nullptr);
    }
    // Draws from user memory also clear stream 0 on the device. A null buffer here releases the
    // higher streams too.
    SetStreamSource(0, nullptr);
    SetVertexFormat(lineFormat);
    SetShader(lineShader, 0, 0);
    const std::uint32_t fragments = BeginShaderPass();
    if (fragments > 0) {
        RunDeferredDrawSetup();
    }
    for (std::uint32_t i = 0; i < fragments; ++i) {
        renderStats.vertices += static_cast<std::int32_t>(count);
        renderStats.polygons += static_cast<std::int32_t>(primitives);
        renderStats.renderCalls += 1;
        ApplyFragment(i);
        // Without a device the fragment is still applied and counted; only the submission is left
        // out.
        if (device == nullptr) {
            continue;
        }
        if (indices != nullptr) {
            // The index data start at the range's first index.
            device->DrawIndexedPrimitiveUP(static_cast<D3DPRIMITIVETYPE>(type), 0, count, primitives,
                                           indices + Count((*indexRange)[0]), D3DFMT_INDEX32, vertices.data(),
                                           sizeof(LineVertex));
        } else {
            device->DrawPrimitiveUP(static_cast<D3DPRIMITIVETYPE>(type), primitives, vertices.data(),
                                    sizeof(LineVertex));
        }
    }
}

void D3D9Video::DrawUserIndexed(const std::uint32_t* indices, const IntPair& indexRange,
                                const Vec3* positions, const IntPair& vertexRange, const Colour4& colour,
                                PrimitiveType type) {
    // Null indices would select the non-indexed path in DrawUserVertices and draw the vertices in
    // plain order, so they are refused here.
    if (indices == nullptr) {
        return;
    }
    DrawUserVertices(positions, vertexRange, colour, type, indices, &indexRange);
}

void D3D9Video::DrawUser(const Vec3* positions, const IntPair& vertexRange, const Colour4& colour,
                         PrimitiveType type) {
    // The null index pointer selects the non-indexed path, where the index range is not read.
    DrawUserVertices(positions, vertexRange, colour, type, nullptr, nullptr);
}

void D3D9Video::DrawPoint(const Vec3& position, const Colour4& colour) {
    // The address of a single position serves as an array of one. It is needed only during the
    // call, since the vertices are copied and drawn before it returns.
    DrawUser(&position, {0, 1}, colour, PRIMITIVE_POINT_LIST);
}

void D3D9Video::DrawLine(const Vec3& from, const Vec3& to, const Colour4& colour) {
    // The two points are gathered into one array because the draw reads consecutive positions; 2
    // vertices make one line.
    const Vec3 points[2] = {from, to};
    DrawUser(points, {0, 2}, colour, PRIMITIVE_LINE_LIST);
}

void D3D9Video::DrawTriangle(const Vec3& a, const Vec3& b, const Vec3& c, const Colour4& colour) {
    const Vec3 points[3] = {a, b, c};
    DrawUser(points, {0, 3}, colour, PRIMITIVE_TRIANGLE_LIST);
}
