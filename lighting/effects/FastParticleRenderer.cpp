/*
 * Keeps particles in a ring on the CPU and writes each one to the vertex buffer once, when it is
 * emitted. AddParticle stamps the particle with the renderer's clock and fills the ring entry and
 * the vertices of the same slot. Update moves the clock and retires expired slots; Render tests
 * the live ones against the camera and draws the resulting span. Several particles can share one
 * lock by calling LockParticles, AddParticle for each and then Unlock.
 */
#include "lighting/effects/FastParticleRenderer.h"

#include "core/VarTree.h"
#include "lighting/effects/EffectsLocal.h"
#include "platform/win32/Random.h"
#include "render/Camera.h"
#include "render/VertexBuffer.h"
#include "render/shaders/ShaderInstance.h"

#include <cmath>
#include <numbers>

const RegistryName kxFastParticleRendererName("kxFastParticleRenderer");

kxFastParticleRenderer* CurrentFastParticleRenderer = nullptr;

namespace {

constexpr float TWO_PI = 2.0f * std::numbers::pi_v<float>;

float RandomFraction() {
    // Both operands are converted before dividing; an integer division would drop the fraction.
    return static_cast<float>(win32::rand()) / static_cast<float>(win32::RAND_LIMIT);
}

} // namespace

FastParticle FastParticle::MakeSmoke() {
    FastParticle particle;
    // The remainder 0, 1 or 2 gives a lifetime of 1.5, 1 or 0.75. The spin below is a whole number
    // from -10 to 9. Position, velocity, sizes and colours keep their defaults for the caller to
    // set.
    particle.lifetime = 3.0f / static_cast<float>(win32::rand() % 3 + 2);
    particle.spin = static_cast<float>(win32::rand() % 20 - 10);
    particle.angle = RandomFraction() * TWO_PI;
    return particle;
}

// The CPU needs this position only for culling, while the vertex program computes the drawn one. A
// change to the motion here must be matched there, or particles are culled at the wrong place.
Vec3 FastParticle::PositionAt(float age) const {
    return Vec3Add(Vec3Add(position, Vec3Scale(velocity, age)), Vec3Scale(acceleration, age * age * 0.5f));
}

kxFastParticleRenderer::kxFastParticleRenderer(std::uint32_t capacity) {
    AddUpdateAndRender<kxFastParticleRenderer>();
    Init(capacity);
}

kxFastParticleRenderer::~kxFastParticleRenderer() {
    // An open lock has to be closed while the vertex buffer still exists; the members are
    // destroyed after this body.
    Unlock();
    if (CurrentFastParticleRenderer == this) {
        CurrentFastParticleRenderer = nullptr;
    }
    // The texture member is destroyed before the shader and the variable set, so the variable must
    // let go of it first.
    SetPointer(tex0Id, nullptr);
}

void kxFastParticleRenderer::Init(std::uint32_t capacity) {
    clock = 0.0f;
    slots.Init(capacity, SLOT_VERTICES);
    // Sized from slots.capacity, not from the argument, so that the ring and the slot indices
    // agree.
    ring.assign(slots.capacity, FastParticle());
    VideoDevice* device = EffectDevice();
    // Registered before the device check, so tex0Id is valid for the destructor even when Init
    // stops early.
    tex0Id = AddVariable(u"Tex0", SHADER_VAR_TEXTURE, false, true);
    if (device == nullptr) {
        return;
    }
    format.reset(device->CreateVertexFormat(FastParticleElements()));
    slots.CreateBuffers(*device, sizeof(FastParticleVertex), SLOT_INDICES, u"FastParticleRenderer", vertices,
                        indices);
    FillQuadIndices(indices.get(), slots.capacity);
    shader.reset(device->LoadShader(u"kxFastParticle.KXS", VarTree()));
    if (shader != nullptr) {
        shader->SetParent(this);
    }
}

void kxFastParticleRenderer::SetTexture(const WString& name) {
    VideoDevice* device = EffectDevice();
    if (device == nullptr) {
        return;
    }
    texture.reset(device->LoadTexture(name));
    SetPointer(tex0Id, texture.get());
}

void kxFastParticleRenderer::LockParticles(std::uint32_t n) {
    slots.Lock(vertices.get(), n);
}

void kxFastParticleRenderer::Unlock() {
    slots.Unlock(vertices.get());
}

void kxFastParticleRenderer::AddParticle(const FastParticle& particle) {
    FastParticle& stored = ring[slots.writeIndex];
    stored = particle;
    // The caller's emit time and cull radius are replaced. The radius is half the quad's diagonal,
    // so it covers the sprite at any angle: half sizes 3 and 4 give 5.
    stored.emitTime = clock;
    stored.cullRadius =
        std::sqrt(stored.halfSize[0] * stored.halfSize[0] + stored.halfSize[1] * stored.halfSize[1]);

    bool ownLock = false;
    if (std::uint8_t* slot = slots.TakeSlot(vertices.get(), ownLock)) {
        // Corners: (-w, -h, 0, 0), (-w, +h, 0, v), (+w, -h, u, 0), (+w, +h, u, v).
        auto* out = reinterpret_cast<FastParticleVertex*>(slot);
        for (std::uint32_t corner = 0; corner < SLOT_VERTICES; ++corner) {
            // Copies only the vertex part of the particle; the cull radius is cut off. Bit 1 of
            // the corner selects right and bit 0 top, so corner 2 is (+w, -h) with texture
            // coordinate (u, 0).
            FastParticleVertex vertex = stored;
            const bool right = corner >= 2;
            const bool top = (corner & 1) != 0;
            vertex.halfSize[0] = right ? stored.halfSize[0] : -stored.halfSize[0];
            vertex.halfSize[1] = top ? stored.halfSize[1] : -stored.halfSize[1];
            vertex.uv[0] = right ? stored.uv[0] : 0.0f;
            vertex.uv[1] = top ? stored.uv[1] : 0.0f;
            out[corner] = vertex;
        }
        // Only a lock opened for this one particle is closed here; the caller's lock stays open
        // for the particles that follow.
        if (ownLock) {
            Unlock();
        }
    }
    // Advances last, because the ring entry and the vertices must use the same write index, and
    // also when no vertices could be written.
    slots.Advance();
}

void kxFastParticleRenderer::Update(float step) {
    clock += step;
    // The comparison is strict: a particle emitted at 10 with lifetime 1.5 is still live at 11.5
    // and expires after it.
    slots.Retire([this](std::uint32_t slot) { return clock > ring[slot].emitTime + ring[slot].lifetime; });
}

bool kxFastParticleRenderer::IsVisible(const kxCamera& camera, std::uint32_t slot) const {
    const FastParticle& particle = ring[slot];
    const Vec3 p = particle.PositionAt(clock - particle.emitTime);
    for (const FrustumPlane& plane : camera.Planes) {
        const float distance = plane.normal.x * p.x + plane.normal.y * p.y + plane.normal.z * p.z - plane.d;
        // The particle is rejected only when its whole circle lies behind one plane. With radius
        // 5, a distance of -4 is kept and -6 is culled.
        if (distance < -particle.cullRadius) {
            return false;
        }
    }
    return true;
}

void kxFastParticleRenderer::Render(const RenderPassContext& payload) {
    VideoDevice* device = EffectDevice();
    if (device == nullptr || shader == nullptr || payload.camera == nullptr || vertices == nullptr ||
        (shader->GetPassMask(payload.techniqueKey) & payload.passBit) == 0) {
        return;
    }
    const kxCamera& camera = *payload.camera;
    std::uint32_t first = 0;
    std::uint32_t end = 0;
    // With no visible slot the method leaves before it changes any device state.
    if (!slots.VisibleSpan([&](std::uint32_t slot) { return IsVisible(camera, slot); }, first, end)) {
        return;
    }
    device->SetStreamSource(0, vertices.get());
    device->SetIndexBuffer(indices.get());
    device->SetVertexFormat(format.get());
    device->SetShader(shader.get(), static_cast<std::uint32_t>(payload.pass), payload.techniqueKey);
    slots.DrawSpan(*device, first, end, SLOT_INDICES);
}
