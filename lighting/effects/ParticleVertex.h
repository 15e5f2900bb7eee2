#pragma once
// The vertex forms of the particle effects: the fast particle's 116-byte vertex, the fast spark's
// 104-byte vertex, and the camera-facing particle vertex in its packed (D3DCOLOR) and float-colour forms,
// with their element lists and one writer for the latter two. Shared by every effect that draws
// particles, trails or ribbons.

#include "core/Math.h"
#include "render/VertexElement.h"
#include "render/VideoResource.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class IndexBuffer;
class VideoDevice;

// Direct3D 9 declaration types and usages the effects use.
inline constexpr std::uint8_t DECLTYPE_FLOAT2 = 1;
inline constexpr std::uint8_t DECLTYPE_FLOAT3 = 2;
inline constexpr std::uint8_t DECLTYPE_FLOAT4 = 3;
inline constexpr std::uint8_t DECLTYPE_D3DCOLOR = 4;
inline constexpr std::uint8_t DECLUSAGE_POSITION = 0;
inline constexpr std::uint8_t DECLUSAGE_TEXCOORD = 5;
inline constexpr std::uint8_t DECLUSAGE_COLOR = 10;

// Fields 0 to 28 of a fast particle, as the vertex program of "kxFastParticle.KXS" reads them.
struct FastParticleVertex {
    Vec3 position;
    float colour0[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float colour1[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float uv[2] = {1.0f, 1.0f}; // the corner's u and v: 0 or the particle's largest u and v
    Vec3 acceleration;
    float angle = 0.0f;
    Vec3 velocity;
    float spin = 0.0f;
    float emitTime = 0.0f;
    float value22 = 0.0f;
    float value23 = 1.0f;
    float lifetime = 1.0f;
    float halfSize[2] = {0.0f, 0.0f}; // the corner's offsets: plus or minus the half width and height
    float value27 = 0.0f;
    float value28 = 0.0f;
};
static_assert(sizeof(FastParticleVertex) == 116);
static_assert(offsetof(FastParticleVertex, colour0) == 12 && offsetof(FastParticleVertex, colour1) == 28);
static_assert(offsetof(FastParticleVertex, uv) == 44 && offsetof(FastParticleVertex, acceleration) == 52);
static_assert(offsetof(FastParticleVertex, velocity) == 68 && offsetof(FastParticleVertex, emitTime) == 84);
static_assert(offsetof(FastParticleVertex, halfSize) == 100);

// One point and side of a fast spark's ribbon.
struct FastSparkVertex {
    Vec3 position; // at emission
    float colour0[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float colour1[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float uv[2] = {1.0f, 1.0f};
    Vec3 acceleration;
    Vec3 velocity;
    float timing[4] = {0.0f, 0.0f, 1.0f, 1.0f}; // point emission time, 0.5, 2.0, point lifetime
    float side[3] = {0.0f, 0.0f, 0.0f};         // side offset, 0, 0
};
static_assert(sizeof(FastSparkVertex) == 104);
static_assert(offsetof(FastSparkVertex, uv) == 44 && offsetof(FastSparkVertex, acceleration) == 52);
static_assert(offsetof(FastSparkVertex, velocity) == 64 && offsetof(FastSparkVertex, timing) == 76);
static_assert(offsetof(FastSparkVertex, side) == 92);

// The camera-facing particle vertex without hardware vertex shaders: colour as D3DCOLOR.
struct PackedParticleVertex {
    Vec3 position;
    std::uint32_t colour = 0;
    float u = 0.0f;
    float v = 0.0f;
};
static_assert(sizeof(PackedParticleVertex) == 24);

// With hardware vertex shaders: colour as four floats.
struct FloatParticleVertex {
    Vec3 position;
    float colour[4] = {};
    float u = 0.0f;
    float v = 0.0f;
};
static_assert(sizeof(FloatParticleVertex) == 36);

std::vector<VertexElement> FastParticleElements();
std::vector<VertexElement> FastSparkElements();
// Position, colour and texture coordinate in the packed or the float-colour form.
std::vector<VertexElement> ParticleElements(bool floatColour);

// Blue, green, red and alpha bytes in that order (D3DCOLOR), each the channel x 255 truncated; channels
// outside 0..1 are clamped first.
std::uint32_t PackColour(const Colour4& colour);

// True when the device draws the float-colour form (capability flag 0: hardware vertex shaders).
bool UsesFloatColour(const VideoDevice* device);

// Writes vertex `index` of locked memory in the form of `floatColour`.
inline void WriteParticleVertex(void* vertices, std::uint32_t index, bool floatColour, const Vec3& position,
                                const Colour4& colour, float u, float v) {
    if (floatColour) {
        FloatParticleVertex& out = static_cast<FloatParticleVertex*>(vertices)[index];
        out.position = position;
        out.colour[0] = colour[0];
        out.colour[1] = colour[1];
        out.colour[2] = colour[2];
        out.colour[3] = colour[3];
        out.u = u;
        out.v = v;
        return;
    }
    PackedParticleVertex& out = static_cast<PackedParticleVertex*>(vertices)[index];
    out.position = position;
    out.colour = PackColour(colour);
    out.u = u;
    out.v = v;
}

// Fills the static index buffer of `quads` quads: quad i gets 4i + (0, 1, 2, 1, 3, 2).
void FillQuadIndices(IndexBuffer* buffer, std::uint32_t quads);
