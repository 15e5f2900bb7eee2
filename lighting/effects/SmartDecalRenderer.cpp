/*
 * Stores projected decals in a ring of box-shaped slots and draws the live ones together. The
 * constructor makes the buffers and fills the index buffer once; SetTexture then hands over
 * texture and shader, and AddDecal writes eight corners, each with the matrix from TextureMatrix,
 * into the slot at writeIndex. Render draws from readIndex up to writeIndex. SetTexture has to
 * come before AddDecal, because the texture's size goes into the stored matrix.
 * AddStreetLightDecal makes its renderer on demand and enters it into the game's scene.
 */
#include "lighting/effects/SmartDecalRenderer.h"

#include "core/VarTree.h"
#include "core/objects/Scene.h"
#include "lighting/effects/EffectsLocal.h"
#include "lighting/effects/ParticleVertex.h"
#include "render/Camera.h"
#include "render/Geometry.h"
#include "render/VertexBuffer.h"
#include "render/shaders/ShaderInstance.h"
#include "world/WorldGame.h"
#include "world/WorldHooks.h"

const RegistryName kxSmartDecalRendererName("kxSmartDecalRenderer");

kxSmartDecalRenderer* BulletDecals = nullptr;
kxSmartDecalRenderer* RocketDecals = nullptr;
kxSmartDecalRenderer* StreetLightDecals = nullptr;

namespace {

constexpr std::uint8_t DECLUSAGE_NORMAL = 3;
constexpr std::uint32_t ADDRESS_CLAMP = 3;

// The offsets mirror DecalVertex: position at 0, normal at 12, the four matrix rows from 24 in
// steps of 16, and the centre at 88. A change to the struct has to be made here too.
std::vector<VertexElement> DecalElements() {
    return {
        {0, 0, DECLTYPE_FLOAT3, 0, DECLUSAGE_POSITION, 0},
        {0, 12, DECLTYPE_FLOAT3, 0, DECLUSAGE_NORMAL, 0},
        {0, 24, DECLTYPE_FLOAT4, 0, DECLUSAGE_TEXCOORD, 0},
        {0, 40, DECLTYPE_FLOAT4, 0, DECLUSAGE_TEXCOORD, 1},
        {0, 56, DECLTYPE_FLOAT4, 0, DECLUSAGE_TEXCOORD, 2},
        {0, 72, DECLTYPE_FLOAT4, 0, DECLUSAGE_TEXCOORD, 3},
        {0, 88, DECLTYPE_FLOAT3, 0, DECLUSAGE_TEXCOORD, 4},
    };
}

// The near face and the four sides of each box; the far face stays open.
void FillDecalIndices(IndexBuffer* buffer) {
    // Corners 0 to 3 are the near face and 4 to 7 the same corners moved back, in the order
    // AddDecal writes them. Ten triangles make the five faces. Slot 2 adds 16, so its first
    // triangle is 16, 18, 17; the last slot ends at vertex 65535, the highest a 16-bit index can
    // hold.
    constexpr std::uint32_t BOX[kxSmartDecalRenderer::SLOT_INDICES] = {
        0, 2, 1, 0, 3, 2, 0, 5, 4, 0, 1, 5, 1, 6, 5, 1, 2, 6, 2, 7, 6, 2, 3, 7, 3, 4, 7, 3, 0, 4};
    constexpr std::uint32_t count = kxSmartDecalRenderer::SLOTS * kxSmartDecalRenderer::SLOT_INDICES;
    if (buffer == nullptr || buffer->Lock({0, count}, 0) == nullptr) {
        return;
    }
    for (std::uint32_t slot = 0; slot < kxSmartDecalRenderer::SLOTS; ++slot) {
        for (std::uint32_t i = 0; i < kxSmartDecalRenderer::SLOT_INDICES; ++i) {
            *buffer->GetIndex(slot * kxSmartDecalRenderer::SLOT_INDICES + i) =
                slot * kxSmartDecalRenderer::SLOT_VERTICES + BOX[i];
        }
    }
    buffer->Unlock();
}

// The orientation of a direction with the world's up axis, as a unit quaternion.
Matrix44 DecalOrientation(const Vec3& direction) {
    Matrix44 orientation = MATRIX44_IDENTITY;
    LookRotationWorldUp(direction, orientation);
    return orientation;
}

Vec3 Row(const Matrix44& m, int r) {
    return {m.At(r, 0), m.At(r, 1), m.At(r, 2)};
}

} // namespace

kxSmartDecalRenderer::kxSmartDecalRenderer(ShaderVarSet* parentSet, std::uint8_t staticFlag) {
    AddUpdateAndRender<kxSmartDecalRenderer>();
    SetParent(parentSet);
    // Comes before the device test, so the ring is set up even for a renderer that gets no
    // buffers.
    slots.Init(SLOTS, SLOT_VERTICES);
    VideoDevice* device = EffectDevice();
    if (device == nullptr) {
        return;
    }
    format.reset(device->CreateVertexFormat(DecalElements()));
    vertices.reset(
        device->CreateVertexBuffer(sizeof(DecalVertex), SLOTS * SLOT_VERTICES, staticFlag == 0, true));
    indices.reset(device->CreateIndexBuffer(SLOTS * SLOT_INDICES, SLOTS * SLOT_VERTICES, false, true));
    FillDecalIndices(indices.get());
}

kxSmartDecalRenderer::~kxSmartDecalRenderer() {
    // Only a global that still names this renderer is cleared; a newer renderer that has taken its
    // place stays registered.
    for (kxSmartDecalRenderer** global : {&BulletDecals, &RocketDecals, &StreetLightDecals}) {
        if (*global == this) {
            *global = nullptr;
        }
    }
    if (shader != nullptr) {
        shader->SetParent(nullptr);
    }
}

void kxSmartDecalRenderer::SetTexture(VideoResource* decalTexture, ShaderInstance* decalShader) {
    // The old shader goes before the old texture, because its DecalTexture variable points at that
    // texture. Both arguments belong to this object from here on, and either may be null.
    shader.reset(decalShader);
    texture.reset(decalTexture);
    if (texture != nullptr) {
        texture->SetAddressU(ADDRESS_CLAMP);
        texture->SetAddressV(ADDRESS_CLAMP);
    }
    if (shader != nullptr) {
        shader->SetParent(this);
        shader->SetPointer(shader->AddVariable(u"DecalTexture", SHADER_VAR_TEXTURE, false, true),
                           texture.get());
    }
}

Matrix44 kxSmartDecalRenderer::TextureMatrix(const Vec3& position, const Vec3& direction, const Vec3& size,
                                             float textureWidth, float textureHeight) {
    // The view and projection of an orthographic camera at the position looking along the direction, as
    // kxCamera::Update makes them (its frustum, which a decal does not need, is left out: every shot
    // that leaves a hole makes one of these).
    const Quat rotation = QuatConjugate(MatrixToQuat(DecalOrientation(direction)));
    const Matrix44 viewProjection = Matrix44Multiply(BuildViewMatrix(position, rotation, {1.0f, 1.0f, 1.0f}),
                                                     MakeOrthoMatrix(size.x, size.y, 0.0f, size.z));
    // Maps x and y from -1..1 to 0..1, turning y over because texture rows run downwards, and adds
    // half a texel. For a texture 256 wide, x = 0 becomes 0.5 + 0.5 / 256, about 0.502. Neither
    // texture size may be 0.
    const Matrix44 bias = {{0.5f, 0.0f, 0.0f, 0.0f, 0.0f, -0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f,
                            0.5f + 0.5f / textureWidth, 0.5f + 0.5f / textureHeight, 0.0f, 1.0f}};
    // After the transpose each row yields one coordinate as a dot product with (x, y, z, 1), so a
    // vertex can carry the matrix as four separate rows.
    return Matrix44Transpose(Matrix44Multiply(viewProjection, bias));
}

void kxSmartDecalRenderer::AddDecal(const Vec3& position, const Vec3& direction, const Vec3& size) {
    if (vertices == nullptr) {
        return;
    }
    const Matrix44 orientation = DecalOrientation(direction);
    const Vec3 right = Row(orientation, 0);
    const Vec3 up = Row(orientation, 1);
    // With no texture, or a reported size of 0, the size 1 is used, which keeps the half-texel
    // term from dividing by zero.
    const float width = texture != nullptr ? texture->GetWidth() : 1.0f;
    const float height = texture != nullptr ? texture->GetHeight() : 1.0f;
    const Matrix44 matrix =
        TextureMatrix(position, direction, size, width > 0.0f ? width : 1.0f, height > 0.0f ? height : 1.0f);

    const std::uint32_t first = slots.writeIndex * SLOT_VERTICES;
    auto* out = static_cast<DecalVertex*>(vertices->Lock({first, SLOT_VERTICES}, 0));
    if (out != nullptr) {
        // The minus sign makes a point down, so subtracting it goes up: the corners run top left,
        // top right, bottom right, bottom left. With size (2, 4, 1) the first is position + 2 up -
        // 1 right, and corners 4 to 7 lie 1 unit back against the direction.
        const Vec3 a = Vec3Scale(up, -size.y * 0.5f);
        const Vec3 b = Vec3Scale(right, size.x * 0.5f);
        const Vec3 back = Vec3Scale(direction, -size.z);
        const Vec3 near[4] = {Vec3Sub(Vec3Sub(position, a), b), Vec3Add(Vec3Sub(position, a), b),
                              Vec3Add(Vec3Add(position, a), b), Vec3Sub(Vec3Add(position, a), b)};
        for (std::uint32_t i = 0; i < SLOT_VERTICES; ++i) {
            DecalVertex& vertex = out[i];
            vertex.position = i < 4 ? near[i] : Vec3Add(near[i - 4], back);
            vertex.normal = direction;
            // Matrix, normal and centre are equal at all eight corners, so interpolating across a
            // triangle does not change them.
            for (int r = 0; r < 4; ++r) {
                for (int c = 0; c < 4; ++c) {
                    vertex.row[r][c] = matrix.At(r, c);
                }
            }
            vertex.decalCentre = position;
        }
        vertices->Unlock();
    }
    slots.Advance();
}

// Decals do not age; one lasts until the ring drops it or the renderer is destroyed.
void kxSmartDecalRenderer::Update(float) {}

void kxSmartDecalRenderer::Render(const RenderPassContext& payload) {
    VideoDevice* device = EffectDevice();
    if (slots.LiveCount() == 0 || device == nullptr || shader == nullptr || vertices == nullptr ||
        (shader->GetPassMask(payload.techniqueKey) & payload.passBit) == 0) {
        return;
    }
    device->SetVertexFormat(format.get());
    device->SetStreamSource(0, vertices.get());
    device->SetIndexBuffer(indices.get());
    device->SetShader(shader.get(), static_cast<std::uint32_t>(payload.pass), payload.techniqueKey);
    // The span may pass the end of the ring: read 8190 and write 3 stand for slots 8190, 8191, 0,
    // 1 and 2.
    slots.DrawSpan(*device, slots.readIndex, slots.writeIndex, SLOT_INDICES);
}

void AddStreetLightDecal(WorldGame& game, const Vec3& position, const Vec3& normal, const Vec3& size) {
    VideoDevice* device = EffectDevice();
    if (device == nullptr || game.scene == nullptr) {
        return;
    }
    // A renderer that belongs to another scene is not reused, since its decals would be drawn
    // there. It is not deleted here either; its destructor will leave the new pointer alone.
    if (StreetLightDecals == nullptr || StreetLightDecals->owner != game.scene) {
        auto* renderer = new kxSmartDecalRenderer(game.worldShaderScope, 1);
        renderer->SetTexture(device->LoadTexture(u"Lightmap.KXT"),
                             device->LoadShader(u"kxSmartDecal_Add.KXS", VarTree()));
        StreetLightDecals = renderer;
        game.scene->Add(renderer);
    }
    StreetLightDecals->AddDecal(position, normal, size);
}

void RegisterDecalHooks() {
    // The hook is returned by reference, so this replaces any function set before.
    StreetLightDecal() = AddStreetLightDecal;
}
