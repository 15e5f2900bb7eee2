/*
 * Turns particle sets into camera-facing quads and draws them in runs of equal texture and blend
 * mode. BuildBatches picks the sets that fit, writes their corners in world space into one dynamic
 * vertex buffer and records the runs; DrawBatches walks those runs for the payload's pass. The two
 * share the batch list and the buffer, so BuildBatches has to come first, and its next call
 * replaces what DrawBatches would draw. The index buffer is filled once, in Init, because each
 * quad is four consecutive vertices.
 */
#include "lighting/effects/ParticleRenderer.h"

#include "core/VarTree.h"
#include "lighting/effects/EffectsLocal.h"
#include "lighting/effects/ParticleVertex.h"
#include "render/Camera.h"
#include "render/VertexBuffer.h"
#include "render/shaders/ShaderInstance.h"

#include <algorithm>
#include <cmath>
#include <numbers>

const RegistryName kxParticleRendererName("kxParticleRenderer");

kxParticleRenderer* CurrentParticleRenderer = nullptr;

namespace {

// Both counts must agree with FillQuadIndices, which writes the same 4 and 6 as plain numbers.
constexpr std::uint32_t QUAD_VERTICES = 4;
constexpr std::uint32_t QUAD_INDICES = 6;

// The camera's rotation turned by a half turn about Y and inverted: view-plane offsets to world.
Matrix34 ParticleRendererViewRotation(const kxCamera& camera) {
    // The conjugate equals the inverse only for a unit quaternion, so the camera's rotation has to
    // be normalised, or the quads come out scaled.
    Quat turned = camera.Rotation;
    QuatRotateAboutY(turned, std::numbers::pi_v<float>);
    return QuatToMatrix34(QuatConjugate(turned));
}

// Row vector (x, y, 0) times the rotation: x times row 0 plus y times row 1. The offset has no
// depth, so row 2 is not needed.
Vec3 Turned(const Matrix34& r, float x, float y) {
    return {x * r.At(0, 0) + y * r.At(1, 0), x * r.At(0, 1) + y * r.At(1, 1),
            x * r.At(0, 2) + y * r.At(1, 2)};
}

} // namespace

kxParticleRenderer::kxParticleRenderer(std::uint32_t quadCapacity) {
    Init(quadCapacity);
}

kxParticleRenderer::~kxParticleRenderer() {
    // Another instance may be the current one; destroying this one must not clear that.
    if (CurrentParticleRenderer == this) {
        CurrentParticleRenderer = nullptr;
    }
    SetPointer(tex0Id, nullptr);
}

void kxParticleRenderer::Init(std::uint32_t quadCapacity) {
    // At least one quad, so that the buffers are not asked for with size zero.
    capacity = std::max(quadCapacity, 1u);
    tex0Id = AddVariable(u"Tex0", SHADER_VAR_TEXTURE, false, true);
    worldId = AddVariable(u"World", 3, false, true);
    VideoDevice* device = EffectDevice();
    if (device == nullptr) {
        return;
    }
    floatColour = UsesFloatColour(device);
    // The stride, the element list and the form that WriteParticleVertex writes all follow
    // floatColour; changing it after Init would make them disagree.
    const std::uint32_t stride = floatColour ? sizeof(FloatParticleVertex) : sizeof(PackedParticleVertex);
    format.reset(device->CreateVertexFormat(ParticleElements(floatColour)));
    vertices = CreateVertexBufferRef(device, stride, capacity * QUAD_VERTICES, true);
    // Room for 6 indices and 4 vertices a quad: 16384 quads take 98304 indices, the highest of
    // which is 65535.
    indices.reset(device->CreateIndexBuffer(capacity * QUAD_INDICES, capacity * QUAD_VERTICES, false, true));
    if (vertices.buffer != nullptr) {
        vertices.buffer->name = u"ParticleRenderer";
    }
    if (indices != nullptr) {
        indices->name = u"ParticleRenderer";
    }
    FillQuadIndices(indices.get(), capacity);
    // The position in this array is the blend mode that ShaderFor looks up, so the order matters.
    const char16_t* names[2] = {u"kxParticle_Mod.KXS", u"kxParticle_Add.KXS"};
    for (std::size_t i = 0; i < shaders.size(); ++i) {
        shaders[i].reset(device->LoadShader(names[i], VarTree()));
        if (shaders[i] != nullptr) {
            shaders[i]->SetParent(this);
        }
    }
}

ShaderInstance* kxParticleRenderer::ShaderFor(std::int16_t blendMode) const {
    // A shader that failed to load also gives null here, and DrawBatches passes over its batches.
    return blendMode >= 0 && static_cast<std::size_t>(blendMode) < shaders.size() ? shaders[blendMode].get()
                                                                                  : nullptr;
}

// Works in two passes: the first marks the sets that fit and adds up their quads, so that the
// second can lock exactly that much and write. The list is cleared first, so each early return
// leaves nothing to draw.
void kxParticleRenderer::BuildBatches(const kxCamera* camera, const ParticleSetList& sets) {
    batches.clear();
    std::uint32_t total = 0;
    bool full = false;
    for (const std::unique_ptr<ParticleSet>& set : sets) {
        const bool visible = (set->flags & ParticleSet::SET_VISIBLE) != 0;
        // 64 bits keep total + count from wrapping around before it is compared with the capacity.
        const auto count = static_cast<std::uint64_t>(set->quads.size());
        if (!visible || full || total + count > capacity) {
            // Past the capacity the remaining sets wait for the next draw.
            full = full || visible;
            set->flags = static_cast<std::uint16_t>(set->flags & ~ParticleSet::SET_GATHERED);
            continue;
        }
        // The second pass goes by this mark and not by the visible flag, which a show-once set
        // loses just below.
        set->flags |= ParticleSet::SET_GATHERED;
        total += static_cast<std::uint32_t>(count);
        if ((set->flags & ParticleSet::SET_SHOW_ONCE) != 0) {
            set->flags = static_cast<std::uint16_t>(set->flags & ~ParticleSet::SET_VISIBLE);
        }
    }
    if (total == 0 || camera == nullptr) {
        return;
    }
    void* out = vertices.Lock(total * QUAD_VERTICES);
    if (out == nullptr) {
        return;
    }
    const Matrix34 r = ParticleRendererViewRotation(*camera);
    ParticleBatch batch;
    bool started = false;
    std::uint32_t written = 0;
    for (const std::unique_ptr<ParticleSet>& set : sets) {
        if ((set->flags & ParticleSet::SET_GATHERED) == 0) {
            continue;
        }
        // Only neighbours in the list are joined, which keeps the sets' order: textures A, A, B, A
        // give three batches.
        if (!started || set->texture != batch.texture || set->blendMode != batch.blendMode) {
            // A visible set without quads opens a batch that stays at zero; it is dropped here.
            if (batch.quadCount > 0) {
                batches.push_back(batch);
            }
            batch = {set->texture, set->blendMode, 0};
            started = true;
        }
        const float c = std::cos(set->angle);
        const float s = std::sin(set->angle);
        for (const ParticleQuad& quad : set->quads) {
            // Extents are doubled: x = -0.5 with w = 1 runs from -1 to 1.
            const float xs[2] = {2.0f * quad.x, 2.0f * (quad.x + quad.w)};
            const float ys[2] = {2.0f * quad.y, 2.0f * (quad.y + quad.h)};
            const float us[2] = {quad.left, quad.right};
            const float vs[2] = {quad.bottom, quad.top};
            for (std::uint32_t corner = 0; corner < QUAD_VERTICES; ++corner) {
                // The high bit of the corner picks x and u, the low bit y and v: corners 0 to 3
                // are (x0, y0), (x0, y1), (x1, y0), (x1, y1). The index pattern relies on this
                // order.
                const std::uint32_t i = corner >> 1;
                const std::uint32_t j = corner & 1;
                float x = xs[i];
                float y = ys[j];
                // The turn is about the set's position, not each quad's own centre, since the
                // quad's x and y are part of the offset. turnedX is kept apart because y still
                // needs the old x.
                if (set->angle != 0.0f) {
                    const float turnedX = x * c - y * s;
                    y = x * s + y * c;
                    x = turnedX;
                }
                WriteParticleVertex(out, written * QUAD_VERTICES + corner, floatColour,
                                    Vec3Add(set->position, Turned(r, x, y)), set->colour, us[i], vs[j]);
            }
            ++batch.quadCount;
            ++written;
        }
    }
    vertices.Commit(written * QUAD_VERTICES);
    // The loop stores a batch only when the next one starts, so the last is stored here.
    if (batch.quadCount > 0) {
        batches.push_back(batch);
    }
}

void kxParticleRenderer::DrawBatches(const RenderPassContext& payload) {
    VideoDevice* device = EffectDevice();
    if (batches.empty() || device == nullptr) {
        return;
    }
    device->SetStreamSource(0, vertices.buffer.get());
    device->SetIndexBuffer(indices.get());
    device->SetVertexFormat(format.get());
    // The vertices are in world space already.
    const Matrix44 identity = MATRIX44_IDENTITY;
    std::uint32_t start = 0;
    for (const ParticleBatch& batch : batches) {
        ShaderInstance* shader = ShaderFor(batch.blendMode);
        if (shader != nullptr && (shader->GetPassMask(payload.techniqueKey) & payload.passBit) != 0) {
            SetPointer(tex0Id, batch.texture);
            SetMatrix(worldId, &identity);
            device->SetShader(shader, static_cast<std::uint32_t>(payload.pass), payload.techniqueKey);
            // Index and vertex ranges advance together: after a batch of 10 quads, one of 5 starts
            // at index 60 and vertex 40 and takes 30 indices and 20 vertices.
            device->DrawIndexed({static_cast<std::int32_t>(start * QUAD_INDICES),
                                 static_cast<std::int32_t>(batch.quadCount * QUAD_INDICES)},
                                {static_cast<std::int32_t>(start * QUAD_VERTICES),
                                 static_cast<std::int32_t>(batch.quadCount * QUAD_VERTICES)},
                                PRIMITIVE_TRIANGLE_LIST);
        }
        // Skipped batches count too, since their quads still take up room in the buffer.
        start += batch.quadCount;
    }
}
