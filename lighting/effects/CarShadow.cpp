/*
 * Cars queue shadow requests through AddShadow, which groups them by shader and texture. When the
 * main camera reaches the shadow pass, Render turns each request into eight vertices of one shared
 * dynamic buffer, draws one call per group and empties the queue. A second path renders a single
 * car from the light into a map shared through a use count, then draws a quad that reads it. Decal
 * quads go from a ring of records into a per-frame list, which the queued-shadow Render empties,
 * so both follow the same frame rhythm. Requests hold bare shader and texture pointers, which must
 * stay valid until that pass.
 */
#include "lighting/effects/CarShadow.h"

#include "core/Engine.h"
#include "core/Logger.h"
#include "core/VarTree.h"
#include "render/Geometry.h"
#include "render/RenderPassContext.h"
#include "render/VertexBuffer.h"
#include "render/VideoDevice.h"
#include "render/shaders/ShaderInstance.h"
#include "world/WorldCar.h"
#include "world/WorldGame.h"
#include "world/WorldMessages.h"
#include "world/game/GameWorld.h"

#include <cstring>

const RegistryName kxCarShadowName("kxCarShadow");
const RegistryName kxRealCarShadowName("kxRealCarShadow");

namespace {

constexpr std::int32_t SHADOW_PASS = 9;

kxCarShadow* carShadowInstance = nullptr;

VideoDevice* CarShadowDevice() {
    return static_cast<VideoDevice*>(Engine.video);
}

// Two instances made from one definition count as equal, so their shadows share a batch. The batch
// draws with the instance that came first, so values set on a later instance have no effect on its
// shadows. Instances without a definition match only themselves.
bool SameShader(ShaderInstance* a, ShaderInstance* b) {
    return a == b ||
           (a != nullptr && b != nullptr && a->definition != nullptr && a->definition == b->definition);
}

// Pass 9, the default technique, the game's main camera.
bool IsShadowPass(const RenderPassContext& payload, WorldGame* game) {
    // The game is tested before MainCamera is called on it, and the null test on the camera keeps
    // a payload without one from matching a game without one.
    return payload.pass == SHADOW_PASS && payload.techniqueKey == 0 && game != nullptr &&
           payload.camera != nullptr && payload.camera == game->MainCamera();
}

Vec3 CarShadowRow(const Matrix34& m, int r) {
    return {m.At(r, 0), m.At(r, 1), m.At(r, 2)};
}

// The conjugate of the look rotation along `forward` with `up`.
Quat ViewRotation(const Vec3& forward, const Vec3& up) {
    Matrix44 basis = MATRIX44_IDENTITY;
    LookRotation(forward, up, basis);
    // For a unit quaternion the conjugate is the inverse, so the result turns world directions
    // into view directions. Code that needs the camera's placement in the world has to conjugate
    // it again, as kxRealCarShadow::Render does.
    return QuatConjugate(MatrixToQuat(basis));
}

// Made by the first real car shadow and freed with the last one: held to the end of the process they
// would outlive the video device.
struct SharedMaps {
    std::unique_ptr<VideoResource> map;
    std::unique_ptr<VideoResource> depth;
    std::uint32_t users = 0;
};

SharedMaps& Shared() {
    static SharedMaps maps;
    return maps;
}

} // namespace

kxCarShadow::kxCarShadow(WorldGame* owningGame) : game(owningGame) {
    RegisterHandlers();
    if (game != nullptr) {
        variables.SetParent(game->worldShaderScope);
    }
    // AddShadow makes this variable set the parent of each queued shader, so setting this one
    // variable before a draw hands the batch's texture to whichever shader draws it.
    shadowVarId = variables.AddVariable(u"Shadow", SHADER_VAR_TEXTURE, false, true);
    carShadowInstance = this;
    VideoDevice* device = CarShadowDevice();
    if (device == nullptr) {
        return;
    }
    // The second number of each element is its byte offset in ShadowVertex: position at 0, colour
    // at 12 after three floats, matrix rows at 28, 44, 60 and 76, ending at 92, the size of the
    // struct. A change to the struct must be made here too.
    std::vector<VertexElement> elements = {{0, 0, 2, 0, 0, 0}, {0, 12, 3, 0, 10, 0}};
    for (std::uint8_t i = 0; i < 4; ++i) {
        elements.push_back({0, static_cast<std::uint16_t>(28 + 16 * i), 3, 0, 5, i});
    }
    format = device->CreateVertexFormat(elements);
    vertices = CreateVertexBufferRef(device, sizeof(ShadowVertex), VERTEX_COUNT, true);
    indices.reset(device->CreateIndexBuffer(INDEX_COUNT, VERTEX_COUNT, false, true));
    // The indices are the same for each frame, so they are written once here. They count from the
    // start of the vertex buffer, and the highest is 8 * 768 - 1 = 6143, which fits in 16 bits.
    if (indices != nullptr && indices->Lock({0, INDEX_COUNT}, 0) != nullptr) {
        std::uint16_t box[30];
        for (std::uint32_t b = 0; b < MAX_BOXES; ++b) {
            BoxIndices(b, box);
            for (std::uint32_t i = 0; i < 30; ++i) {
                *indices->GetIndex(30 * b + i) = box[i];
            }
        }
        indices->Unlock();
    }
}

kxCarShadow::~kxCarShadow() {
    delete format;
    // A later construction takes over the instance pointer, so an older object must not clear it
    // when it goes.
    if (carShadowInstance == this) {
        carShadowInstance = nullptr;
    }
}

kxCarShadow* kxCarShadow::Instance() {
    return carShadowInstance;
}

void kxCarShadow::RegisterHandlers() {
    using Table = HandlerTable<kxCarShadow>;
    // The table belongs to the class and is filled once, which is why the handlers take the object
    // as an argument and capture nothing.
    Table::Get().FillOnce([](Table& table) {
        // The instance pointer is cleared before Release, because self may be gone afterwards and
        // Instance must not hand it out.
        table.Add(kxGameResetName.id, [](kxCarShadow& self, void*, std::uint32_t, std::uint32_t) {
            if (carShadowInstance == &self) {
                carShadowInstance = nullptr;
            }
            self.Release();
        });
        table.Add(kxRenderName.id, [](kxCarShadow& self, void* payload, std::uint32_t, std::uint32_t) {
            self.Render(*static_cast<RenderPassContext*>(payload));
        });
        table.Add(kxUpdateName.id, [](kxCarShadow&, void*, std::uint32_t, std::uint32_t) {});
    });
}

void kxCarShadow::BoxIndices(std::uint32_t box, std::uint16_t out[30]) {
    // Ten triangles make five faces: the top from corners 0 to 3, then four sides joining it to
    // corners 4 to 7. The bottom has no face. Box 2 adds 16 to each entry and so begins 16, 18,
    // 17. The numbering must agree with the corner order in Render.
    static constexpr std::uint16_t PATTERN[30] = {0, 2, 1, 0, 3, 2, 0, 5, 4, 0, 1, 5, 1, 6, 5,
                                                  1, 2, 6, 2, 7, 6, 2, 3, 7, 3, 4, 7, 3, 0, 4};
    for (int i = 0; i < 30; ++i) {
        out[i] = static_cast<std::uint16_t>(PATTERN[i] + 8 * box);
    }
}

Matrix44 kxCarShadow::TextureMatrix(const Vec3& position, const Quat& rotation, const float size[2],
                                    float textureWidth, float textureHeight) {
    // The texture is projected straight down from the car by an orthographic camera turned to the
    // car's heading. The heading is the car's third axis flattened to the ground, so the tilt left
    // after removing it holds only pitch and roll.
    const Matrix34 r = QuatToMatrix34(rotation);
    Vec3 heading = CarShadowRow(r, 2);
    heading.y = 0.0f;
    Vec3Normalize(heading);
    Matrix44 headingBasis = MATRIX44_IDENTITY;
    LookRotationWorldUp(heading, headingBasis);
    Matrix44 rotation44 = MATRIX44_IDENTITY;
    for (int i = 0; i < 12; ++i) {
        rotation44.m[i] = r.m[i];
    }
    // The transpose of a pure rotation is its inverse, so this takes the heading out of the car's
    // rotation.
    const Matrix44 tilt = Matrix44Multiply(rotation44, Matrix44Transpose(headingBasis));

    kxCamera camera;
    camera.flags |= kxCamera::Ortho;
    camera.Position = position;
    camera.SetAspect(1.0f);
    camera.SetFov(3.14159265f / 2.0f);
    camera.SetNear(0.0f);
    camera.SetFar(DROP);
    // The camera looks against the first argument, as in SetLightDirection, so passing the up
    // vector makes it look down.
    camera.Rotation = ViewRotation(VEC3_UP, Vec3Negate(CarShadowRow(r, 2)));
    camera.OrthoWidth = size[0];
    // Tilt shortens the footprint seen from above. A level car 5 long keeps a height of 5, while
    // one pitched by 60 degrees gets 5 * 0.5 = 2.5.
    camera.OrthoHeight = Matrix44TransformNormal(tilt, {size[0], size[1], 0.0f}).y;
    camera.Update();

    // Maps clip space from -1..1 to texture space 0..1, turns y over because texture rows run
    // downwards, and adds half a texel. With a width of 128, clip x -1 becomes 0.5 / 128 = 0.0039
    // and clip x 1 becomes 1.0039.
    const Matrix44 bias = {{0.5f, 0.0f, 0.0f, 0.0f, 0.0f, -0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f,
                            0.5f + 0.5f / textureWidth, 0.5f + 0.5f / textureHeight, 0.0f, 1.0f}};
    // After the transpose each row holds the factors of one output coordinate, so a shader can get
    // it as a dot product with the position.
    return Matrix44Transpose(Matrix44Multiply(camera.ViewProjection, bias));
}

void kxCarShadow::AddShadow(const Vec3& position, const Quat& rotation, const float size[2],
                            ShaderInstance* shader, VideoResource* texture, const Colour4& colour) {
    if (shader == nullptr) {
        return;
    }
    shader->SetParent(&variables);
    ShadowBatch* batch = nullptr;
    // The batch pointer found or made here stays good for the rest of the call, because the vector
    // grows only in the branch that sets it.
    for (ShadowBatch& existing : batches) {
        if (SameShader(existing.shader, shader) && existing.texture == texture) {
            batch = &existing;
            break;
        }
    }
    if (batch == nullptr) {
        batch = &batches.emplace_back();
        batch->shader = shader;
        batch->texture = texture;
    }
    ShadowItem item;
    item.position = position;
    item.rotation = rotation;
    item.size[0] = size[0];
    item.size[1] = size[1];
    item.colour = colour;
    const float tw = texture != nullptr ? texture->GetWidth() : 1.0f;
    const float th = texture != nullptr ? texture->GetHeight() : 1.0f;
    // A missing texture or a size of zero counts as 1, which keeps the half-texel division in
    // TextureMatrix finite.
    item.textureMatrix =
        TextureMatrix(position, rotation, size, tw > 0.0f ? tw : 1.0f, th > 0.0f ? th : 1.0f);
    batch->items.push_back(item);
}

void kxCarShadow::Render(RenderPassContext& payload) {
    if (!IsShadowPass(payload, game)) {
        return;
    }
    // Comes before the tests on the shadow queue, so the decal quads are dropped even in a frame
    // without shadows.
    kxDecalRenderer::EndFrame();
    std::uint32_t total = 0;
    for (ShadowBatch& batch : batches) {
        // Running totals give each batch its place in the shared buffers: batches of 3 and 5 items
        // start at 0 and 3, with a total of 8.
        batch.firstItem = total;
        batch.itemCount = static_cast<std::uint32_t>(batch.items.size());
        total += batch.itemCount;
    }
    if (total > MAX_BOXES) {
        LogPrintf("kxCarShadow: %d shadows in one frame, only the first %d are drawn", total, MAX_BOXES);
        for (ShadowBatch& batch : batches) {
            // The limit cuts from the end of the queue. With batches of 700, 100 and 20 items, the
            // second has room for 768 - 700 = 68, and the third starts at 800 and gets none.
            const std::uint32_t room = batch.firstItem < MAX_BOXES ? MAX_BOXES - batch.firstItem : 0;
            batch.itemCount = std::min(batch.itemCount, room);
        }
        total = MAX_BOXES;
    }
    VideoDevice* device = CarShadowDevice();
    auto* locked =
        total != 0 && device != nullptr ? static_cast<ShadowVertex*>(vertices.Lock(8 * total)) : nullptr;
    if (locked != nullptr) {
        ShadowVertex* out = locked;
        // Vertices are written in batch order without gaps, since the draws below find them by
        // firstItem. The loop runs to the limited itemCount, so it stays within the 8 * total
        // vertices locked.
        for (const ShadowBatch& batch : batches) {
            for (std::uint32_t i = 0; i < batch.itemCount; ++i) {
                const ShadowItem& item = batch.items[i];
                const Matrix34 r = QuatToMatrix34(item.rotation);
                const Vec3 a = Vec3Scale(CarShadowRow(r, 0), item.size[0] * 0.5f);
                const Vec3 c = Vec3Scale(CarShadowRow(r, 2), item.size[1] * 0.5f);
                // The corners go round the rectangle, half a size from the centre on each axis.
                // BoxIndices relies on this order for its faces.
                const Vec3 corners[4] = {
                    Vec3Sub(Vec3Sub(item.position, a), c), Vec3Sub(Vec3Add(item.position, a), c),
                    Vec3Add(Vec3Add(item.position, a), c), Vec3Add(Vec3Sub(item.position, a), c)};
                for (int k = 0; k < 8; ++k) {
                    ShadowVertex& v = out[k];
                    v.position = corners[k % 4];
                    if (k >= 4) {
                        // The lower corners drop along world y whatever the car's tilt, so the
                        // sides of the box stay vertical.
                        v.position.y -= DROP;
                    }
                    // Colour and matrix are repeated in all eight vertices, which lets one draw
                    // call cover cars with different placements and colours.
                    std::memcpy(v.colour, item.colour.data(), sizeof v.colour);
                    std::memcpy(v.textureMatrix, item.textureMatrix.m, sizeof v.textureMatrix);
                }
                out += 8;
            }
        }
        vertices.Commit(8 * total);
        for (const ShadowBatch& batch : batches) {
            if (batch.itemCount == 0) {
                continue;
            }
            variables.SetPointer(shadowVarId, batch.texture);
            device->SetVertexFormat(format);
            device->SetStreamSource(0, vertices.buffer.get());
            device->SetIndexBuffer(indices.get());
            device->SetShader(batch.shader, 0, 0);
            // A batch of 5 items starting at item 3 draws 150 indices from 90, over 40 vertices
            // from 24.
            device->DrawIndexed({static_cast<std::int32_t>(30 * batch.firstItem),
                                 static_cast<std::int32_t>(30 * batch.itemCount)},
                                {static_cast<std::int32_t>(8 * batch.firstItem),
                                 static_cast<std::int32_t>(8 * batch.itemCount)},
                                PRIMITIVE_TRIANGLE_LIST);
        }
    }
    // Runs even when the device or the lock is missing, so requests do not pile up from frame to
    // frame. The early return for other passes leaves the queue alone until the right one comes.
    batches.clear();
}

kxRealCarShadow::kxRealCarShadow(WorldGame* owningGame, std::uint32_t car) : game(owningGame), carId(car) {
    HandlerTable<kxRealCarShadow>::Get().FillOnce([](auto& table) {
        table.Add(kxRenderName.id, [](kxRealCarShadow& self, void* payload, std::uint32_t, std::uint32_t) {
            self.Render(*static_cast<RenderPassContext*>(payload));
        });
    });
    VideoDevice* device = CarShadowDevice();
    // Counted before the device test, because the destructor takes one off whether or not a device
    // was there.
    ++Shared().users;
    if (device != nullptr) {
        SharedMaps& maps = Shared();
        // The first object with a device makes the maps and later ones reuse them. If the map
        // could not be made, the next construction tries again.
        if (maps.map == nullptr) {
            TextureDesc description;
            description.format = PIXEL_A16B16G16R16F;
            description.width = description.textureWidth = MAP_SIZE;
            description.height = description.textureHeight = MAP_SIZE;
            description.mipLevels = 1;
            description.renderTarget = 1;
            maps.map.reset(device->CreateTexture(description));
            if (maps.map != nullptr) {
                maps.map->SetAddressU(4);
                maps.map->SetAddressV(4);
                maps.map->SetAddressW(4);
            }
            maps.depth.reset(
                device->CreateDepthStencil({MAP_SIZE, MAP_SIZE}, PIXEL_D32, false, nullptr, 0, 0));
        }
        // Vertices 0 to 3 are the receiver quad and 4 to 11 a box with depth from 0 to 1. The
        // index buffer follows the same split, 6 indices for the quad and 36 for the box.
        const Vec3 positions[12] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0},
                                    {-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0},
                                    {-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}};
        vertexBuffer.reset(device->CreateVertexBuffer(sizeof(Vec3), 12, false, true));
        if (vertexBuffer != nullptr && vertexBuffer->Lock({0, 12}, 0) != nullptr) {
            for (std::uint32_t i = 0; i < 12; ++i) {
                *static_cast<Vec3*>(vertexBuffer->GetElement(i)) = positions[i];
            }
            vertexBuffer->Unlock();
        }
        std::uint16_t box[36];
        BoxTriangleIndices(box);
        indexBuffer.reset(device->CreateIndexBuffer(42, 12, false, true));
        if (indexBuffer != nullptr && indexBuffer->Lock({0, 42}, 0) != nullptr) {
            const std::uint16_t quad[6] = {0, 2, 1, 0, 3, 2};
            for (std::uint32_t i = 0; i < 6; ++i) {
                *indexBuffer->GetIndex(i) = quad[i];
            }
            // Box indices count from 0, so 4 is added to step over the quad's vertices: 7 becomes
            // 11, the last vertex.
            for (std::uint32_t i = 0; i < 36; ++i) {
                *indexBuffer->GetIndex(6 + i) = static_cast<std::uint32_t>(box[i] + 4);
            }
            indexBuffer->Unlock();
        }
        format = device->CreateVertexFormat({{0, 0, 2, 0, 0, 0}});
        shader.reset(device->LoadShader(u"kxRealCarShadow.KXS", VarTree()));
    }
    if (shader != nullptr) {
        if (game != nullptr) {
            shader->SetParent(game->worldShaderScope);
        }
        // Points at the shared map without owning it.
        shadowId = shader->AddVariable(u"Shadow", SHADER_VAR_TEXTURE, false, true);
        shader->SetPointer(shadowId, Shared().map.get());
        shadowMatrixId = shader->AddVariable(u"ShadowMatrix", 3, false, false);
        shadowPosId = shader->AddVariable(u"ShadowPos", 1, false, false);
        shadowTransformId = shader->AddVariable(u"ShadowTransform", 3, false, false);
        worldId = shader->AddVariable(u"World", 3, false, false);
    }
    // Normalised because Render multiplies the direction by a distance: the length is about 0.671,
    // which gives roughly (0.745, -0.596, 0.298).
    Vec3 direction = {0.5f, -0.4f, 0.2f};
    Vec3Normalize(direction);
    SetLightDirection(direction);
}

kxRealCarShadow::~kxRealCarShadow() {
    delete format;
    SharedMaps& maps = Shared();
    // The shaders hold bare pointers to the map, so it may go only when no real car shadow is
    // left.
    if (--maps.users == 0) {
        maps.map.reset();
        maps.depth.reset();
    }
}

VideoResource* kxRealCarShadow::SharedMap() {
    return Shared().map.get();
}

VideoResource* kxRealCarShadow::SharedDepth() {
    return Shared().depth.get();
}

// The direction is stored as given, so it must have unit length for Render to place the camera at
// the intended distance. The camera's position is not touched here and follows the car in Render.
void kxRealCarShadow::SetLightDirection(const Vec3& direction) {
    lightDirection = direction;
    camera.flags |= kxCamera::Ortho;
    camera.OrthoWidth = 50.0f;
    camera.OrthoHeight = 50.0f;
    camera.Rotation = ViewRotation(Vec3Negate(direction), VEC3_UP);
    camera.SetNear(0.0f);
    camera.SetFar(200.0f);
}

void kxRealCarShadow::Render(RenderPassContext& payload) {
    VideoDevice* device = CarShadowDevice();
    if (!IsShadowPass(payload, game) || device == nullptr || game->scene == nullptr || shader == nullptr) {
        return;
    }
    // The car is looked up by its number each time instead of being held by pointer, so a car that
    // has left the scene just yields no shadow.
    auto* car = dynamic_cast<WorldCar*>(game->scene->Find(carId));
    auto* carObject = game->scene->Find(carId);
    if (car == nullptr || carObject == nullptr) {
        return;
    }
    SetLightDirection(lightDirection);
    // The camera stands 50 units back against the light. With a far plane of 200 the view reaches
    // 150 units past the car, and its 50 units of width over 256 texels make about 0.2 units a
    // texel.
    camera.Position = Vec3Sub(car->CarPosition(), Vec3Scale(lightDirection, 50.0f));
    camera.Update();

    SharedMaps& maps = Shared();
    device->PushRenderTarget(maps.map.get(), 0);
    device->PushDepthStencil(maps.depth.get(), 0);
    // Only depth and stencil are reset by this call. The colour of the map is written by the
    // rectangle drawn over its full size.
    device->Clear(CLEAR_DEPTH | CLEAR_STENCIL, {1.0f, 1.0f, 1.0f, 1.0f}, 1.0f, 0);
    if (TheSpriteRenderer != nullptr) {
        TheSpriteRenderer->DrawRect({0.0f, 0.0f, static_cast<float>(MAP_SIZE), static_cast<float>(MAP_SIZE)},
                                    {1.0f, 1.0f, 1.0f, 1.0f / 255.0f}, nullptr);
    }
    static const std::uint32_t genShadowDiff = CrcOfWideString(u"GenShadow_Diff");
    ShaderVarSet* scope = game->worldShaderScope;
    const Matrix44 view = Matrix44Transpose(camera.View);
    const Matrix44 projection = Matrix44Transpose(camera.Projection);
    const Matrix44 viewProjection = Matrix44Transpose(Matrix44Multiply(camera.View, camera.Projection));
    if (scope != nullptr) {
        // These pushes put the light's camera over the values in the world scope while the car
        // draws. They must be popped again, or whatever draws later in the frame would still use
        // the light's view.
        scope->PushMatrix(ViewVarId, &view);
        scope->PushMatrix(ProjVarId, &projection);
        scope->PushMatrix(ViewProjVarId, &viewProjection);
        scope->PushData(CamPosVarId, &camera.Position, sizeof(Vec3));
    }
    // The car is sent its ordinary render message with pass 0 and then 1. Neither is the shadow
    // pass, so these messages cannot satisfy IsShadowPass and start another shadow.
    for (std::int32_t pass = 0; pass < 2; ++pass) {
        RenderPassContext context = RenderPassContext::ForPass(&camera, pass);
        context.techniqueKey = genShadowDiff;
        carObject->HandleMessage(kxRenderName.id, &context, sizeof context, 0);
    }
    if (scope != nullptr) {
        scope->PopValue(ViewVarId);
        scope->PopValue(ProjVarId);
        scope->PopValue(ViewProjVarId);
        scope->PopValue(CamPosVarId);
    }
    // The targets come off before the receiver quad is drawn, since the quad reads the map as a
    // texture and has to land in the main target.
    device->PopDepthStencil();
    device->PopRenderTarget();

    camera.GetShadowTextureMatrix(shadowMatrix, MAP_SIZE, MAP_SIZE, 1.0f, 0.0f);
    shader->SetMatrix(shadowMatrixId, &shadowMatrix);
    // The receiver's placement over the shadow camera's view. The demo shader takes the quad's corners
    // as they stand (they are the full-screen quad's) and leaves World unread.
    Matrix44 scale = MATRIX44_IDENTITY;
    scale.At(0, 0) = camera.OrthoWidth;
    scale.At(1, 1) = camera.OrthoHeight;
    scale.At(2, 2) = camera.Far;
    // Conjugating the rotation turns world to view back into view to world, which together with
    // the position places the receiver where the shadow camera stands.
    world = Matrix44Transpose(
        Matrix44Multiply(scale, Matrix::FromRotationPosition(QuatToMatrix34(QuatConjugate(camera.Rotation)),
                                                             camera.Position)));
    shader->SetMatrix(worldId, &world);
    shadowPos = camera.Position;
    shader->SetData(shadowPosId, &shadowPos, sizeof shadowPos);
    device->SetVertexFormat(format);
    device->SetStreamSource(0, vertexBuffer.get());
    device->SetIndexBuffer(indexBuffer.get());
    device->SetShader(shader.get(), 0, CrcOfWideString(u"Default"));
    device->DrawIndexed({0, 6}, {0, 4}, PRIMITIVE_TRIANGLE_LIST);
    camera.GetFrustumCorners(camera.FrustumCorners);
}

bool kxDecalRenderer::QueueRecord(std::int32_t n) {
    // Worked out in 64 bits so that a counter below 4096 gives a negative limit instead of
    // wrapping. With a counter of 5000 the limit is 904: record 903 is refused and record 4100 is
    // read from slot 4.
    const auto oldest = static_cast<std::int64_t>(Counter()) - static_cast<std::int64_t>(RING_SIZE);
    if (static_cast<std::int64_t>(n) < oldest) {
        return false;
    }
    // Needed as well as the first test: with a counter of 10 the limit is -4086, and record -1
    // would pass it.
    if (n < 0) {
        return false;
    }
    QueueQuad(Ring()[static_cast<std::uint32_t>(n) % RING_SIZE]);
    return true;
}

void kxDecalRenderer::QueueQuad(const DecalQuadRecord& record) {
    std::vector<DecalQuad>& quads = Quads();
    if (record.owner != nullptr) {
        // The size before the append is the new quad's index, so with 7 quads queued the owner
        // gets 7. The number holds only until EndFrame empties the list.
        record.owner->push_back(static_cast<std::uint32_t>(quads.size()));
    }
    DecalQuad& quad = quads.emplace_back();
    std::memcpy(quad.corners, record.corners, sizeof quad.corners);
    std::memcpy(quad.uv, record.uv, sizeof quad.uv);
    quad.colour = record.colour;
}

void kxDecalRenderer::EndFrame() {
    // Clearing a vector keeps its memory, so later frames can refill the list without allocating
    // again.
    Quads().clear();
}

std::array<DecalQuadRecord, kxDecalRenderer::RING_SIZE>& kxDecalRenderer::Ring() {
    static std::array<DecalQuadRecord, RING_SIZE> ring;
    return ring;
}

std::uint32_t& kxDecalRenderer::Counter() {
    static std::uint32_t counter = 0;
    return counter;
}

std::vector<DecalQuad>& kxDecalRenderer::Quads() {
    static std::vector<DecalQuad> quads;
    return quads;
}
