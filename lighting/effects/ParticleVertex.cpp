/*
 * Describes the particle vertex structs to the device and supplies the colour packing and index
 * pattern that go with them. An element list has to match its struct byte for byte, so a changed
 * field means changing both. For the camera-facing vertex, the answer of UsesFloatColour has to be
 * used alike for the element list, the stride and the writer.
 */
#include "lighting/effects/ParticleVertex.h"

#include "render/VertexBuffer.h"
#include "render/VideoDevice.h"

#include <algorithm>

// The FLOAT4 elements from offset 52 on each cover several fields: acceleration with angle,
// velocity with spin, the four floats from emitTime to lifetime, and halfSize with the last two
// values. The last ends at 100 + 16 = 116, the struct's size.
std::vector<VertexElement> FastParticleElements() {
    return {
        {0, 0, DECLTYPE_FLOAT3, 0, DECLUSAGE_POSITION, 0},
        {0, 12, DECLTYPE_FLOAT4, 0, DECLUSAGE_COLOR, 0},
        {0, 28, DECLTYPE_FLOAT4, 0, DECLUSAGE_COLOR, 1},
        {0, 44, DECLTYPE_FLOAT2, 0, DECLUSAGE_TEXCOORD, 0},
        {0, 52, DECLTYPE_FLOAT4, 0, DECLUSAGE_TEXCOORD, 1},
        {0, 68, DECLTYPE_FLOAT4, 0, DECLUSAGE_TEXCOORD, 2},
        {0, 84, DECLTYPE_FLOAT4, 0, DECLUSAGE_TEXCOORD, 3},
        {0, 100, DECLTYPE_FLOAT4, 0, DECLUSAGE_TEXCOORD, 4},
    };
}

// Acceleration and velocity are three floats here, with nothing packed behind them, so the offsets
// part from the fast particle's after 52.
std::vector<VertexElement> FastSparkElements() {
    return {
        {0, 0, DECLTYPE_FLOAT3, 0, DECLUSAGE_POSITION, 0},
        {0, 12, DECLTYPE_FLOAT4, 0, DECLUSAGE_COLOR, 0},
        {0, 28, DECLTYPE_FLOAT4, 0, DECLUSAGE_COLOR, 1},
        {0, 44, DECLTYPE_FLOAT2, 0, DECLUSAGE_TEXCOORD, 0},
        {0, 52, DECLTYPE_FLOAT3, 0, DECLUSAGE_TEXCOORD, 1},
        {0, 64, DECLTYPE_FLOAT3, 0, DECLUSAGE_TEXCOORD, 2},
        {0, 76, DECLTYPE_FLOAT4, 0, DECLUSAGE_TEXCOORD, 3},
        {0, 92, DECLTYPE_FLOAT3, 0, DECLUSAGE_TEXCOORD, 4},
    };
}

std::vector<VertexElement> ParticleElements(bool floatColour) {
    if (floatColour) {
        return {{0, 0, DECLTYPE_FLOAT3, 0, DECLUSAGE_POSITION, 0},
                {0, 12, DECLTYPE_FLOAT4, 0, DECLUSAGE_COLOR, 0},
                {0, 28, DECLTYPE_FLOAT2, 0, DECLUSAGE_TEXCOORD, 0}};
    }
    return {{0, 0, DECLTYPE_FLOAT3, 0, DECLUSAGE_POSITION, 0},
            {0, 12, DECLTYPE_D3DCOLOR, 0, DECLUSAGE_COLOR, 0},
            {0, 16, DECLTYPE_FLOAT2, 0, DECLUSAGE_TEXCOORD, 0}};
}

std::uint32_t PackColour(const Colour4& colour) {
    auto byte = [](float channel) {
        return static_cast<std::uint32_t>(std::clamp(channel, 0.0f, 1.0f) * 255.0f);
    };
    // The clamp keeps each channel within 8 bits, so the shifted parts cannot overlap. Colour (1,
    // 0.5, 0, 1) gives bytes 255, 127, 0, 255 and packs to 0xFFFF7F00.
    return byte(colour[2]) | (byte(colour[1]) << 8) | (byte(colour[0]) << 16) | (byte(colour[3]) << 24);
}

bool UsesFloatColour(const VideoDevice* device) {
    return device != nullptr && (device->deviceFlags & VideoDevice::DEVICE_HARDWARE_VERTEX_SHADERS) != 0;
}

void FillQuadIndices(IndexBuffer* buffer, std::uint32_t quads) {
    if (buffer == nullptr || buffer->Lock({0, quads * 6}, 0) == nullptr) {
        return;
    }
    // Two triangles share the diagonal from corner 1 to corner 2 and wind the same way. Quad 2
    // gets 8, 9, 10, 9, 11, 10.
    constexpr std::uint32_t CORNERS[6] = {0, 1, 2, 1, 3, 2};
    for (std::uint32_t quad = 0; quad < quads; ++quad) {
        for (std::uint32_t i = 0; i < 6; ++i) {
            *buffer->GetIndex(quad * 6 + i) = quad * 4 + CORNERS[i];
        }
    }
    buffer->Unlock();
}
