/*
 * Computes small lookup tables on the processor, writes them into textures and publishes them as
 * shader variables, all in the constructor. The pixel-shader level decides which tables are made;
 * without a video device only the shader define and the matrix variable are set up. The textures
 * stay owned by this object while the variables merely point at them, except for the fog ramp,
 * which its variable owns. After construction only the dirt-map matrix changes, recomputed by
 * OnRender from the main camera.
 */
#include "world/render/RenderUtils.h"

#include "core/Engine.h"
#include "render/Camera.h"
#include "render/RenderPassContext.h"
#include "render/ShaderDefine.h"
#include "render/ShaderVarSet.h"
#include "render/VertexBuffer.h"
#include "render/VideoDevice.h"
#include "render/VideoResource.h"
#include "world/WorldGame.h"

#include <cmath>
#include <vector>

const RegistryName kxRenderUtilsName("kxRenderUtils");

kxRenderUtils* CurrentRenderUtils = nullptr;

namespace {

constexpr std::uint32_t RENDER_UTILS_ADDRESS_CLAMP = 3;
constexpr float PI = 3.14159265358979f;
constexpr std::uint32_t FOG_TEXELS = 256;
constexpr std::uint32_t SQRT_TEXELS = 2048;
constexpr std::uint32_t PROJ_EDGE = 256;
constexpr std::uint32_t ACOS_TEXELS = 256;
constexpr float DIRT_SCALE = 0.001f;

// Clamping keeps coordinates beyond either end on the outermost texel. With wrapping, filtering
// near an end would blend the first and last entries of a table. The third axis matters for the
// cube map.
void Clamp(VideoResource& texture) {
    texture.SetAddressU(RENDER_UTILS_ADDRESS_CLAMP);
    texture.SetAddressV(RENDER_UTILS_ADDRESS_CLAMP);
    texture.SetAddressW(RENDER_UTILS_ADDRESS_CLAMP);
}

TextureDesc Describe(PixelFormat format, std::uint32_t type, std::uint32_t width, std::uint32_t height,
                     std::uint32_t levels) {
    TextureDesc desc;
    desc.format = format;
    desc.type = type;
    desc.width = desc.textureWidth = width;
    desc.height = desc.textureHeight = height;
    desc.mipLevels = levels;
    return desc;
}

// A one-row ramp of `count` bytes per texel written by `value`, or null when it cannot be made.
template <typename F>
VideoResource* MakeRamp(VideoDevice& device, PixelFormat format, std::uint32_t count,
                        std::uint32_t bytesPerTexel, F value) {
    // The caller takes ownership of the texture. The value is computed once per texel and repeated
    // in each of its bytes, so entry 7 of a four-byte ramp is 7, 7, 7, 7. With a single row the
    // pitch plays no part. If the lock fails, the texture is still returned, with its contents
    // unwritten.
    VideoResource* texture = device.CreateTexture(Describe(format, TEXTURE_FLAT, count, 1, 1));
    if (texture == nullptr) {
        return nullptr;
    }
    const LockedRect locked = texture->Lock({0, 0, static_cast<std::int32_t>(count), 1}, 0);
    if (locked.bits != nullptr) {
        auto* out = static_cast<std::uint8_t*>(locked.bits);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t v = value(i);
            for (std::uint32_t b = 0; b < bytesPerTexel; ++b) {
                out[i * bytesPerTexel + b] = v;
            }
        }
        texture->Unlock(0);
    }
    Clamp(*texture);
    return texture;
}

} // namespace

// The output must hold size x size x components floats. The face plane lies half the size away
// from the centre, so s and t are measured in texels. For size 2 the first texel of face 0 has h =
// 1 and s = t = -0.5, giving (1, 0.5, 0.5), normalised to about (0.816, 0.408, 0.408) and, with
// unsigned encoding, stored as about (0.908, 0.704, 0.704).
void FillCubeFace(std::uint32_t face, float* output, std::uint32_t size, std::uint32_t components,
                  bool unsignedEncoding, bool twoComponentZ) {
    const float h = static_cast<float>(size) / 2.0f;
    float* texel = output;
    for (std::uint32_t y = 0; y < size; ++y) {
        for (std::uint32_t x = 0; x < size; ++x, texel += components) {
            const float s = static_cast<float>(x) + 0.5f - h;
            const float t = static_cast<float>(y) + 0.5f - h;
            Vec3 d;
            switch (face) {
                case 0:
                    d = {h, -t, -s};
                    break;
                case 1:
                    d = {-h, -t, s};
                    break;
                case 2:
                    d = {s, h, t};
                    break;
                case 3:
                    d = {s, -h, -t};
                    break;
                case 4:
                    d = {s, -t, h};
                    break;
                // Face 5, and any higher number, looks along negative z.
                default:
                    d = {-s, -t, -h};
                    break;
            }
            const float length = Vec3::Length(d);
            if (length >= 1e-6f) {
                d = Vec3Scale(d, 1.0f / length);
            }
            auto encode = [&](float c) { return unsignedEncoding ? c * 0.5f + 0.5f : c; };
            // A fourth component is stepped over and not written, so it keeps what the caller put
            // there.
            if (components >= 3) {
                texel[0] = encode(d.x);
                texel[1] = encode(d.y);
                texel[2] = encode(d.z);
            } else if (components == 2) {
                texel[0] = encode(twoComponentZ ? d.z : d.x);
                // The 0 beside z is a filler and bypasses the encoding; it stays 0 even when a
                // real component of 0 would be stored as 0.5.
                texel[1] = twoComponentZ ? 0.0f : encode(d.y);
            }
        }
    }
}

kxRenderUtils::kxRenderUtils(WorldGame& owner, ShaderVarSet& scope) : game(owner), variables(scope) {
    using Table = HandlerTable<kxRenderUtils>;
    Table::Get().FillOnce([](Table& table) {
        table.Add(kxRenderName.id, [](kxRenderUtils& self, void* p, std::uint32_t size, std::uint32_t) {
            if (p != nullptr && size >= sizeof(RenderPassContext)) {
                self.OnRender(*static_cast<const RenderPassContext*>(p));
            }
        });
    });
    CurrentRenderUtils = this;
    auto* device = static_cast<VideoDevice*>(Engine.video);

    // The texture variables here do not copy: the record owns the texture only where it says so.
    if (device != nullptr) {
        normalizeMap.reset(device->CreateTexture(
            Describe(PIXEL_R8G8B8, TEXTURE_CUBE, NORMALIZE_EDGE, NORMALIZE_EDGE, NORMALIZE_LEVELS)));
    }
    if (normalizeMap != nullptr) {
        normalizeMap->SetName(u"NormalizeMap");
        auto* cube = dynamic_cast<CubeTexture*>(normalizeMap.get());
        std::uint32_t edge = NORMALIZE_EDGE;
        // Each mip level is computed afresh from the directions, at edges of 256, 128 and 64.
        // Averaging a larger level down would shorten the vectors.
        for (std::uint32_t level = 0; level < NORMALIZE_LEVELS && cube != nullptr; ++level, edge /= 2) {
            std::vector<float> texels(static_cast<std::size_t>(edge) * edge * 4, 0.0f);
            for (std::uint32_t face = 0; face < 6; ++face) {
                FillCubeFace(face, texels.data(), edge, 4, true, false);
                if (VideoResource* target = cube->GetFace(face)) {
                    const IntRect rect{0, 0, static_cast<std::int32_t>(edge),
                                       static_cast<std::int32_t>(edge)};
                    // The source rows are tightly packed: four floats of 4 bytes make 16 bytes a
                    // texel, or 4096 bytes for the 256-texel level. The format describes this
                    // source and not the texture, which is R8G8B8.
                    target->WritePixels(rect, level, {texels.data(), static_cast<std::int32_t>(edge * 16)},
                                        PIXEL_A32B32G32R32F);
                }
            }
        }
        Clamp(*normalizeMap);
        variables.SetPointer(variables.AddVariable(u"NormalizeMapSigned", SHADER_VAR_TEXTURE, false, true),
                             normalizeMap.get());
    }
    // Belongs with the unsigned encoding asked of FillCubeFace above, where a component of 0 is
    // stored as 0.5. If one changes, the other has to follow.
    SetGlobalShaderDefine(u"UNSIGNED_CUBEMAP", u"1");

    // Without a device the level counts as 0, below both thresholds that follow.
    const std::int32_t ps = device != nullptr ? device->pixelShaderLevel : 0;
    if (device != nullptr) {
        // The fog ramp goes to its variable, which owns it.
        VideoResource* fog = MakeRamp(*device, PIXEL_A8R8G8B8, FOG_TEXELS, 4,
                                      [](std::uint32_t i) { return static_cast<std::uint8_t>(i); });
        if (fog != nullptr) {
            fog->SetName(u"Fog");
        }
        // The last argument is false here and true for the textures kept in members. Passing false
        // for one of those would give it two owners.
        variables.SetPointer(variables.AddVariable(u"FFFogTex", SHADER_VAR_TEXTURE, false, false), fog);
    }
    if (device != nullptr && ps >= 14) {
        // The divisor is the texel count less one, so the last entry is exactly 255. Entry 512
        // gives sqrt(0.2501) x 255 = 127.5, stored as 127. The root climbs steeply near zero,
        // where entry 1 is already 5, which is why this ramp is longer than the others.
        sqrtTexture.reset(MakeRamp(*device, PIXEL_A8, SQRT_TEXELS, 1, [](std::uint32_t i) {
            return static_cast<std::uint8_t>(std::sqrt(static_cast<float>(i) / 2047.0f) * 255.0f);
        }));
        if (sqrtTexture != nullptr) {
            sqrtTexture->SetName(u"Sqrt");
        }
        variables.SetPointer(variables.AddVariable(u"SqrtTex", SHADER_VAR_TEXTURE, false, true),
                             sqrtTexture.get());

        projTexture.reset(
            device->CreateTexture(Describe(PIXEL_A8R8G8B8, TEXTURE_FLAT, PROJ_EDGE, PROJ_EDGE, 1)));
        if (projTexture != nullptr) {
            projTexture->SetName(u"Proj");
            const LockedRect locked = projTexture->Lock(
                {0, 0, static_cast<std::int32_t>(PROJ_EDGE), static_cast<std::int32_t>(PROJ_EDGE)}, 0);
            if (locked.bits != nullptr) {
                for (std::uint32_t y = 0; y < PROJ_EDGE; ++y) {
                    // Rows are found through the pitch, because a locked row may be wider than its
                    // 1024 bytes of texels.
                    auto* row = static_cast<std::uint8_t*>(locked.bits) +
                                static_cast<std::ptrdiff_t>(y) * locked.pitch;
                    // With 256 texels on an edge each coordinate fits a byte exactly. Blue and
                    // alpha are not written.
                    for (std::uint32_t x = 0; x < PROJ_EDGE; ++x) {
                        // A8R8G8B8 in memory: blue, green, red, alpha.
                        row[x * 4 + 2] = static_cast<std::uint8_t>(x);
                        row[x * 4 + 1] = static_cast<std::uint8_t>(y);
                    }
                }
                projTexture->Unlock(0);
            }
            Clamp(*projTexture);
        }
        variables.SetPointer(variables.AddVariable(u"ProjTex", SHADER_VAR_TEXTURE, false, true),
                             projTexture.get());
    }
    if (device != nullptr && ps >= 20) {
        // The angle is stored as a fraction of a quarter turn: entry 0 gives 255, entry 128 gives
        // 169 and entry 255 gives 0. Only cosines from 0 to 1 are covered.
        acosTexture.reset(MakeRamp(*device, PIXEL_A8, ACOS_TEXELS, 1, [](std::uint32_t i) {
            return static_cast<std::uint8_t>(std::acos(static_cast<float>(i) / 255.0f) / (PI / 2.0f) *
                                             255.0f);
        }));
        if (acosTexture != nullptr) {
            acosTexture->SetName(u"ACosTex");
        }
        variables.SetPointer(variables.AddVariable(u"ACosTex", SHADER_VAR_TEXTURE, false, true),
                             acosTexture.get());
    }

    // Made before the return for a missing device, because OnRender uses this id with or without
    // one.
    dirtMapId = variables.AddVariable(u"DirtMapMatrix", 3, false, true);
    variables.SetMatrix(dirtMapId, &dirtMap);

    if (device == nullptr) {
        return;
    }
    boxVertices.reset(device->CreateVertexBuffer(12, 8, false, true));
    if (boxVertices != nullptr) {
        if (auto* out = static_cast<float*>(boxVertices->Lock({0, 8}, 0))) {
            for (int corner = 0; corner < 8; ++corner) {
                // The bits of the corner number are its coordinates: corner 5, binary 101, lies at
                // (1, 0, 1). The index list below relies on this numbering.
                out[corner * 3 + 0] = static_cast<float>(corner & 1);
                out[corner * 3 + 1] = static_cast<float>((corner >> 1) & 1);
                out[corner * 3 + 2] = static_cast<float>((corner >> 2) & 1);
            }
            boxVertices->Unlock();
        }
    }
    boxIndices.reset(device->CreateIndexBuffer(36, 8, false, true));
    if (boxIndices != nullptr && boxIndices->Lock({0, 36}, 0) != nullptr) {
        // Two triangles per face, corners numbered by their x, y and z bits.
        static constexpr std::uint32_t INDICES[36] = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                                      2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
        for (std::uint32_t i = 0; i < 36; ++i) {
            *boxIndices->GetIndex(i) = INDICES[i];
        }
        boxIndices->Unlock();
    }
    boxFormat.reset(device->CreateVertexFormat({{0, 0, 2, 0, 0, 0}}));
}

// Defined here because the header only declares the types held by the unique pointers, and
// deleting them needs their full definitions.
kxRenderUtils::~kxRenderUtils() = default;

void kxRenderUtils::OnRender(const RenderPassContext& context) {
    if (context.pass != 0 || context.techniqueKey != 0) {
        return;
    }
    kxCamera* camera = game.MainCamera();
    if (camera == nullptr) {
        return;
    }
    Matrix44 s = MATRIX44_IDENTITY;
    s.At(0, 0) = s.At(1, 1) = s.At(2, 2) = DIRT_SCALE;
    // Columns (old third, old first, old second).
    Matrix44 permuted = s;
    // The columns are read from s and not moved in place, since the first assignment would
    // overwrite the column the second one reads. With points as row vectors, (1000, 2000, 3000)
    // becomes (3, 1, 2).
    for (int r = 0; r < 4; ++r) {
        permuted.At(r, 0) = s.At(r, 2);
        permuted.At(r, 1) = s.At(r, 0);
        permuted.At(r, 2) = s.At(r, 1);
    }
    // The inverted view leads from camera space back to the world, and the scaled axis swap
    // follows. The rigid inverse holds only while the view consists of rotation and translation.
    const Matrix44 m = Matrix44Multiply(InvertRigidTransform(camera->View), permuted);
    dirtMap = Matrix44Transpose(m);
    variables.SetMatrix(dirtMapId, &dirtMap);
}
