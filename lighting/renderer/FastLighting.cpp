/*
 * Sets up the deferred frame renderer, turns console settings into its base configuration and
 * routes each render pass to the step that handles it. Construction registers the shader
 * variables, loads shaders, derives the configuration and builds the light proxy meshes, and only
 * then starts listening for setting changes. Settings write the bottom configuration record, while
 * frame work reads the top one, so a pushed record overrides them until it is popped. Pass 1 has
 * to come first in a frame: it clears leftovers, decides whether to draw off screen and fills the
 * first buffer slots that later passes use. Full-size targets are borrowed from the device's pools
 * and must be given back.
 */
#include "lighting/renderer/FastLighting.h"

#include "core/Engine.h"
#include "core/EngineString.h"
#include "core/Logger.h"
#include "lighting/lights/FastLight.h"
#include "render/BufferPools.h"
#include "render/Geometry.h"
#include "render/VertexBuffer.h"
#include "render/VideoMode.h"
#include "render/shaders/ShaderInstance.h"
#include "world/WorldGame.h"
#include "world/game/GameWorld.h"

#include <algorithm>
#include <cmath>
#include <map>

const RegistryName kxFastLightingName("kxFastLighting");

namespace {

// The settings the bottom record follows, in the order the listener is added.
constexpr const char16_t* SETTINGS[9] = {
    u"VideoMode",         u"PixelDoubling", u"LightingQuality", u"ShadowQuality", u"LocalShadowQuality",
    u"ReflectionQuality", u"FSAA",          u"PostFX",          u"MotionBlur"};

// Indexed by the Technique enum, so the order here must match it exactly. Where low and high
// quality share one technique the name is repeated: slots 4 and 5 both hold GenLighting0, so
// callers can pick a slot by quality without a special case.
constexpr const char16_t* TECHNIQUE_NAMES[kxFastLighting::KEY_COUNT] = {u"GenLighting3MRT_LQ",
                                                                        u"GenLighting3MRT_HQ",
                                                                        u"GenLighting2MRT_LQ",
                                                                        u"GenLighting2MRT_HQ",
                                                                        u"GenLighting0",
                                                                        u"GenLighting0",
                                                                        u"GenLighting1_LQ",
                                                                        u"GenLighting1_HQ",
                                                                        u"GenLighting2",
                                                                        u"GenLighting2",
                                                                        u"Default",
                                                                        u"Compatible_Diffuse",
                                                                        u"Single",
                                                                        u"Instanced"};

// Exact-equality lookup of a corner, appended when new.
std::uint16_t CornerIndex(std::vector<Vec3>& vertices, const Vec3& corner) {
    // Exact comparison is enough because two triangles sharing an edge compute its midpoint from
    // the same two corners, and the sum is the same in either order. The linear search costs time
    // quadratic in the vertex count, acceptable for the small sphere built here.
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        const Vec3& v = vertices[i];
        if (v.x == corner.x && v.y == corner.y && v.z == corner.z) {
            return static_cast<std::uint16_t>(i);
        }
    }
    vertices.push_back(corner);
    return static_cast<std::uint16_t>(vertices.size() - 1);
}

// Normalising pushes the midpoint of a chord out onto the unit sphere, which is what rounds the
// mesh. The two corners must not be opposite each other, as their sum would then be zero and have
// no direction.
Vec3 UnitMidpoint(const Vec3& a, const Vec3& b) {
    Vec3 m = Vec3Scale(Vec3Add(a, b), 0.5f);
    Vec3Normalize(m);
    return m;
}

// Splits a triangle into four by its edge midpoints until the depth reaches 0, then emits it.
// Depth 2 turns one face into 16 triangles. The corner order of the four calls keeps the winding
// of the parent, so the faces stay consistently oriented for culling.
void Subdivide(std::vector<Vec3>& vertices, std::vector<std::uint16_t>& indices, const Vec3& a, const Vec3& b,
               const Vec3& c, int depth) {
    if (depth == 0) {
        for (const Vec3* corner : {&a, &b, &c}) {
            indices.push_back(CornerIndex(vertices, *corner));
        }
        return;
    }
    const Vec3 ab = UnitMidpoint(a, b);
    const Vec3 bc = UnitMidpoint(b, c);
    const Vec3 ac = UnitMidpoint(a, c);
    Subdivide(vertices, indices, a, ab, ac, depth - 1);
    Subdivide(vertices, indices, ab, b, bc, depth - 1);
    Subdivide(vertices, indices, ab, bc, ac, depth - 1);
    Subdivide(vertices, indices, ac, bc, c, depth - 1);
}

} // namespace

// The function-local static is one value shared by every renderer in the process. Constructing a
// renderer with a video device sets it back to 0.
float& MotionBlurAmount() {
    static float amount = 0.0f;
    return amount;
}

// With specular and high quality on, FSAA 0 and four targets available, this gives three 16-bit
// float formats and multipleTargets 1. With two targets available, or with FSAA on, the targets
// are drawn one at a time: entry 1 stays float and the others become A8R8G8B8.
void UpdateTargetFormats(RenderConfig& config, std::uint32_t maxRenderTargets) {
    // The size must be settled first, since the comparison with maxRenderTargets below counts the
    // entries.
    config.formats.resize(config.specular != 0 ? 3 : 2, 0);
    config.formats[1] = config.highQuality != 0 ? PIXEL_A16B16G16R16F : PIXEL_A8R8G8B8;
    if (config.FSAA == 0 && maxRenderTargets >= config.formats.size()) {
        config.multipleTargets = 1;
        config.formats[0] = config.formats[1];
        if (config.formats.size() > 2) {
            config.formats[2] = config.formats[1];
        }
    } else {
        config.multipleTargets = 0;
        config.formats[0] = PIXEL_A8R8G8B8;
        if (config.formats.size() > 2) {
            config.formats[2] = PIXEL_A8R8G8B8;
        }
    }
}

// Without a video device this stops after the first configuration record, leaving the renderer
// outside the scene and not listening. The flags inScene and listening record how far construction
// got, so the destructor undoes just that much.
kxFastLighting::kxFastLighting(WorldGame* owningGame, ShaderVarSet* parentSet) {
    using Table = HandlerTable<kxFastLighting>;
    // The handler table is shared by the class and filled once. The size check keeps a payload
    // shorter than a RenderPassContext from being read as one.
    Table::Get().FillOnce([](Table& table) {
        table.Add(kxRenderName.id, [](kxFastLighting& self, void* p, std::uint32_t size, std::uint32_t) {
            if (p != nullptr && size >= sizeof(RenderPassContext)) {
                self.Render(*static_cast<RenderPassContext*>(p));
            }
        });
    });
    // Added before the early return because Top and Bottom take the back and front of this vector,
    // which must never be empty.
    configs.emplace_back();
    VideoDevice* device = Device();
    if (device == nullptr) {
        return;
    }
    // The screenshot command comes with the screenshot capture.
    game = owningGame;
    if (game != nullptr && game->scene != nullptr) {
        game->scene->AddGroup(this);
        inScene = true;
    }
    // The parent has to be set before RegisterVariables, because Scope chooses the set from it and
    // the ids are valid only in the set that issued them.
    variables.SetParent(parentSet);
    RegisterVariables();
    for (std::uint32_t i = 0; i < KEY_COUNT; ++i) {
        techniqueKeys[i] = CrcOfWideString(TECHNIQUE_NAMES[i]);
    }
    reflectionShader.reset(device->LoadShader(u"kxRenderReflection.KXS", VarTree()));
    if (reflectionShader != nullptr) {
        reflectionShader->SetParent(&variables);
    }
    brightPassShader.reset(device->LoadShader(u"kxDownScale4x.KXS", VarTree()));
    if (brightPassShader != nullptr) {
        brightPassShader->SetParent(TheSpriteRenderer);
        brightPassShader->AddVariable(u"BloomStart", 0, true, false);
        brightPassShader->AddVariable(u"InvBloomRange", 0, true, false);
    }
    LoadPostShaders({u"kxGaussianBlur_V.KXS", u"kxGaussianBlur_H.KXS"}, u"kxSprite_Add.KXS");
    // The name passed here matches none of the settings, so all nine values are read from the
    // console variables and the bottom record is filled before any frame is drawn.
    OnSettingChanged(u"", u"");
    BuildProxyGeometry();
    MotionBlurAmount() = 0.0f;
    // Listening starts last, so a setting change reaches a renderer whose configuration and
    // geometry already exist.
    if (game != nullptr) {
        for (const char16_t* name : SETTINGS) {
            ConsoleVariables.AddListener(name, this);
        }
        listening = true;
    }
}

kxFastLighting::~kxFastLighting() {
    if (listening) {
        for (const char16_t* name : SETTINGS) {
            ConsoleVariables.RemoveListener(name, this);
        }
    }
    if (inScene && EntityGroup::owner != nullptr) {
        EntityGroup::owner->RemoveGroup(this);
    }
    for (VideoResource* buffer : buffers) {
        if (buffer != nullptr) {
            ReleasePooledBuffer(buffer);
        }
    }
    // The held colour surface and the colour surface are pooled too but live outside the slot
    // array, so each needs its own release.
    if (heldColour != nullptr) {
        ReleasePooledBuffer(heldColour);
    }
    if (colourSurface != nullptr) {
        ReleasePooledBuffer(colourSurface);
    }
    DisarmLayerSetUp();
    if (depthPushed && Device() != nullptr) {
        Device()->PopDepthStencil();
    }
    // The variables stay in the parent set, which outlives the renderer: none keeps pointing at
    // what the renderer owned.
    if (Device() != nullptr) {
        // The list names variables that may hold an address. Plain numbers written with SetFloat,
        // such as ZNear and ZRange, hold no pointer and are left out. A new variable that points
        // at renderer memory must be added here.
        for (const std::uint32_t id :
             {ids.ambient,     ids.texScale,       ids.fogColour, ids.lerpFogColour, ids.reflectionColour,
              ids.colourMult,  ids.lightTransform, ids.world,     ids.renderTex,     ids.diffuseTex,
              ids.normalTex,   ids.materialTex,    ids.lightTex,  ids.lights,        ids.lightDir,
              ids.lightColour, ids.ffLightDir,     ids.shadow,    ids.invViewProj,   ids.ffNormalMatrix,
              ids.ffFogMatrix}) {
            Scope().SetPointer(id, nullptr);
        }
    }
    // These two are raw owning pointers, unlike the buffers around them. Both start null, so
    // deleting them is harmless when construction stopped early.
    delete plainFormat;
    delete instancedFormat;
}

// Every id in ids belongs to the set returned here, so values must be written through this method.
// The parent therefore must not change after registration.
ShaderVarSet& kxFastLighting::Scope() {
    return variables.parent != nullptr ? *variables.parent : variables;
}

// The device is looked up on each call instead of being cached, and it can be null, which is why
// the public entry points test it before use.
VideoDevice* kxFastLighting::Device() const {
    return static_cast<VideoDevice*>(Engine.video);
}

void kxFastLighting::RegisterVariables() {
    ShaderVarSet& set = Scope();
    ids.ambient = set.AddVariable(u"Ambient", 2, true, true);
    ids.texScale = set.AddVariable(u"TexScale", 5, true, true);
    ids.fogNear = set.AddVariable(u"FogNear", 0, false, false);
    ids.invFogRange = set.AddVariable(u"InvFogRange", 0, false, false);
    ids.fogColour = set.AddVariable(u"FogColor", 2, false, false);
    ids.lerpFogColour = set.AddVariable(u"LerpFogColor", 2, false, false);
    ids.reflectionColour = set.AddVariable(u"ReflectionColor", 2, false, false);
    ids.colourMult = set.AddVariable(u"ColorMult", 2, false, false);
    ids.zNear = set.AddVariable(u"ZNear", 0, false, false);
    ids.zRange = set.AddVariable(u"ZRange", 0, false, false);
    ids.invZRange = set.AddVariable(u"InvZRange", 0, false, false);
    ids.lightTransform = set.AddVariable(u"LightTransform", 2, true, false);
    ids.world = set.AddVariable(u"World", 3, true, false);
    ids.renderTex = set.AddVariable(u"RenderTex", 4, true, true);
    ids.diffuseTex = set.AddVariable(u"DiffuseTex", 4, true, true);
    ids.normalTex = set.AddVariable(u"NormalTex", 4, true, true);
    ids.materialTex = set.AddVariable(u"MaterialTex", 4, true, true);
    ids.lightTex = set.AddVariable(u"LightTex", 4, true, true);
    ids.lights = set.AddVariable(u"Lights", 5, true, false);
    ids.lightDir = set.AddVariable(u"LightDir", 1, true, false);
    ids.lightColour = set.AddVariable(u"LightColor", 1, true, false);
    ids.ffLightDir = set.AddVariable(u"FFLightDir", 1, true, false);
    ids.shadow = set.AddVariable(u"Shadow", 4, true, true);
    ids.shadowPos = set.AddVariable(u"ShadowPos", 1, true, false);
    ids.invViewProj = set.AddVariable(u"InvViewProj", 3, true, false);
    ids.ffNormalMatrix = set.AddVariable(u"FFNormalMatrix", 3, true, false);
    ids.ffFogMatrix = set.AddVariable(u"FFFogMatrix", 3, true, false);
    // The variable refers to the two floats of the texScale member, 8 bytes in all. It is among
    // the pointers the destructor clears.
    Scope().SetData(ids.texScale, texScale.data(), sizeof texScale);
}

// Packs three meshes into one vertex and one index buffer: the quad at vertices 0 to 3 and indices
// 0 to 5, a box at vertices 4 to 11 and indices 6 to 41, and the sphere from vertex 12 and index
// 42 on. Indices are stored already offset, so a draw needs no base vertex. Requires a device.
void kxFastLighting::BuildProxyGeometry() {
    proxyVertices = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
    proxyIndices = {0, 2, 1, 0, 3, 2};
    quad = {{0, 4}, {0, 6}, PRIMITIVE_TRIANGLE_LIST};
    for (const Vec3& v : {Vec3{-1, -1, 0}, Vec3{1, -1, 0}, Vec3{1, 1, 0}, Vec3{-1, 1, 0}, Vec3{-1, -1, 1},
                          Vec3{1, -1, 1}, Vec3{1, 1, 1}, Vec3{-1, 1, 1}}) {
        proxyVertices.push_back(v);
    }
    std::uint16_t box[36];
    BoxTriangleIndices(box);
    // The box indices count from its own first corner, so 4 is added to step over the quad: local
    // corner 0 becomes vertex 4 and local corner 7 becomes vertex 11.
    for (std::uint16_t index : box) {
        proxyIndices.push_back(static_cast<std::uint16_t>(index + 4));
    }
    // The range called cone is really a box spanning -1 to 1 in x and y and 0 to 1 in z.
    cone = {{4, 8}, {6, 36}, PRIMITIVE_TRIANGLE_LIST};

    // The squares of these two numbers add up to 1, so the twelve corners of the icosahedron
    // already lie on the unit sphere and need no normalising.
    constexpr float X = 0.5257311f;
    constexpr float Z = 0.8506508f;
    const Vec3 corners[12] = {{-X, 0, Z}, {X, 0, Z},   {-X, 0, -Z}, {X, 0, -Z}, {0, Z, X},  {0, Z, -X},
                              {0, -Z, X}, {0, -Z, -X}, {Z, X, 0},   {-Z, X, 0}, {Z, -X, 0}, {-Z, -X, 0}};
    constexpr std::uint16_t faces[20][3] = {{0, 4, 1},  {0, 9, 4},  {9, 5, 4},  {4, 5, 8},  {4, 8, 1},
                                            {8, 10, 1}, {8, 3, 10}, {5, 3, 8},  {5, 2, 3},  {2, 7, 3},
                                            {7, 10, 3}, {7, 6, 10}, {7, 11, 6}, {11, 0, 6}, {0, 1, 6},
                                            {6, 1, 10}, {9, 0, 11}, {9, 11, 2}, {9, 2, 5},  {7, 2, 11}};
    std::vector<Vec3> sphereVertices;
    std::vector<std::uint16_t> sphereIndices;
    // Twenty faces at depth 2 give 20 x 16 = 320 triangles, or 960 indices. With shared corners
    // merged that is 162 vertices, well within 16-bit indices.
    for (const auto& face : faces) {
        Subdivide(sphereVertices, sphereIndices, corners[face[0]], corners[face[1]], corners[face[2]], 2);
    }
    // The counts are known only after subdivision. The starts 12 and 42 are the totals of quad and
    // box, so adding a mesh before the sphere means changing them and the offset below.
    sphere = {{12, static_cast<std::int32_t>(sphereVertices.size())},
              {42, static_cast<std::int32_t>(sphereIndices.size())},
              PRIMITIVE_TRIANGLE_LIST};
    proxyVertices.insert(proxyVertices.end(), sphereVertices.begin(), sphereVertices.end());
    for (std::uint16_t index : sphereIndices) {
        proxyIndices.push_back(static_cast<std::uint16_t>(index + 12));
    }

    VideoDevice* device = Device();
    const auto vertexCount = static_cast<std::uint32_t>(proxyVertices.size());
    const auto indexCount = static_cast<std::uint32_t>(proxyIndices.size());
    // The stride of 12 bytes is one Vec3 of three floats. If creation fails the pointer stays
    // null, which DrawFullScreenQuad checks before drawing.
    vertexBuffer.reset(device->CreateVertexBuffer(12, vertexCount, false, true));
    if (vertexBuffer != nullptr) {
        if (void* bytes = vertexBuffer->Lock({0, vertexCount}, 0)) {
            std::copy(proxyVertices.begin(), proxyVertices.end(), static_cast<Vec3*>(bytes));
        }
        vertexBuffer->Unlock();
    }
    indexBuffer.reset(device->CreateIndexBuffer(indexCount, vertexCount, false, true));
    if (indexBuffer != nullptr) {
        if (indexBuffer->Lock({0, indexCount}, 0) != nullptr) {
            for (std::uint32_t i = 0; i < indexCount; ++i) {
                *indexBuffer->GetIndex(i) = proxyIndices[i];
            }
        }
        indexBuffer->Unlock();
    }
    std::vector<VertexElement> elements = {{0, 0, 2, 0, 0, 0}};
    plainFormat = device->CreateVertexFormat(elements);
    // Ten further elements come from stream 1, each 16 bytes after the last. They cover one
    // InstanceRecord: 80 bytes of constants take five, the 64-byte matrix four and the 16-byte
    // transform one, 160 bytes together. A change to that record has to be matched here.
    for (std::uint8_t i = 0; i < 10; ++i) {
        elements.push_back({1, static_cast<std::uint16_t>(16 * i), 3, 0, 5, i});
    }
    instancedFormat = device->CreateVertexFormat(elements);
    instanceBuffer.reset(device->CreateVertexBuffer(sizeof(InstanceRecord), INSTANCE_CAPACITY, true, true));
}

// Rebuilds the whole bottom record on each change, because its fields depend on several settings
// at once. The stored values are read first and the value passed in then replaces its own entry,
// so the result does not depend on whether the store already holds it.
bool kxFastLighting::OnSettingChanged(const WString& name, const WString& value) {
    VideoDevice* device = Device();
    if (device == nullptr) {
        return true;
    }
    WString videoMode = ConsoleVariables.GetString(u"VideoMode", u"");
    std::int32_t values[9] = {};
    // Starts at 1 because entry 0 is the video mode, which is text and is parsed separately below.
    // Empty text counts as 0.
    for (int i = 1; i < 9; ++i) {
        const WString text = ConsoleVariables.GetString(SETTINGS[i], u"");
        values[i] = text.empty() ? 0 : static_cast<std::int32_t>(ToInt(text));
    }
    for (int i = 0; i < 9; ++i) {
        if (!EqualsNoCase(name, SETTINGS[i])) {
            continue;
        }
        if (i == 0) {
            videoMode = value;
        } else {
            values[i] = static_cast<std::int32_t>(ToInt(value));
        }
        // High-quality lighting and shadows need pixel shaders 2.0 and float targets.
        if (i >= 2 && i <= 4 && values[i] == 1 &&
            (device->pixelShaderLevel < 20 ||
             (device->deviceFlags & VideoDevice::DEVICE_FLOAT16_TARGETS) == 0)) {
            // The refused setting is put back to 0 and the method leaves before touching the
            // bottom record, so the previous configuration stays whole.
            ConsoleVariables.Set(SETTINGS[i], u"0");
            return true;
        }
    }
    const std::int32_t lightingQuality = values[2];
    RenderConfig& config = Bottom();
    config.specular = values[5] != 0;
    config.highQuality = lightingQuality != 0;
    config.FSAA = static_cast<std::uint32_t>(values[6]);
    // Must follow the three assignments above, since the formats are derived from specular,
    // highQuality and FSAA.
    UpdateTargetFormats(config, device->maxRenderTargets);
    // An unset mode is the device's default; one that parses to no size takes the back buffer's.
    if (videoMode.empty()) {
        videoMode = u"800x600@32";
    }
    int width = 0;
    int height = 0;
    int bits = 0;
    if (!ParseVideoMode(videoMode, width, height, bits) || width <= 0 || height <= 0) {
        width = device->backBufferWidth;
        height = device->backBufferHeight;
    }
    // Halves both sides, so 800x600 becomes 400x300. BeginFrame then sees a size different from an
    // 800x600 back buffer and draws off screen.
    if (values[1] != 0) {
        width /= 2;
        height /= 2;
    }
    config.width = width;
    config.height = height;
    // Both kinds of shadow need high-quality lighting as well: with ShadowQuality 1 and
    // LightingQuality 0 the shadows flag ends up 0.
    config.localShadows = values[4] != 0 && lightingQuality != 0;
    config.shadows = values[3] != 0 && lightingQuality != 0;
    config.materialTarget = config.specular;
    config.postEffects = values[7] != 0;
    config.motionBlur = values[8] != 0;
    config.secondLayer = 1;
    // Runs after the new width and height are stored, because the blur target is created at that
    // size.
    RecreateFinalTarget();
    // Frame buffers are requested by format and size, so ones pooled for the previous
    // configuration may no longer match any request.
    device->ReleaseBufferPools(true);
    return true;
}

// The old texture is dropped first, so when blur is off or creation fails the pointer is null and
// never a target of an outdated size. The size comes from the bottom record, so a pushed
// configuration does not affect it.
void kxFastLighting::RecreateFinalTarget() {
    finalTarget.reset();
    VideoDevice* device = Device();
    const RenderConfig& config = Bottom();
    if (device == nullptr || config.motionBlur == 0) {
        return;
    }
    const TextureDesc description = RenderTargetDescription(PIXEL_A8R8G8B8, config.width, config.height);
    finalTarget.reset(device->CreateTexture(description));
    if (finalTarget == nullptr) {
        LogError("kxFastLighting: the motion-blur target FinalRT could not be made");
        return;
    }
    finalTarget->SetName(u"FinalRT");
    finalTarget->SetFilter(false, 0);
    finalTarget->SetAddressU(3);
    finalTarget->SetAddressV(3);
}

// The two tests are independent, so a light that also handles kxComputeShadow goes into both
// lists. Its shaders are built before it is listed. Nothing checks for duplicates: an object added
// twice is listed twice. The lists do not own their objects.
void kxFastLighting::Add(MessageHandler* object) {
    if (object == nullptr) {
        return;
    }
    if (object->GetClassID() == kxFastLightName.id) {
        auto* light = static_cast<kxFastLight*>(object);
        light->BuildShaders(game, &variables);
        lights.push_back(light);
    }
    if (object->HasHandler(kxComputeShadowName.id)) {
        shadowCasters.push_back(object);
    }
}

namespace {

// Removes the first entry with the same address and keeps the order of the rest; an absent object
// changes nothing. Comparing through void pointers relies on a light and its MessageHandler base
// having the same address.
template <class T>
void EraseFirst(std::vector<T*>& list, const void* object) {
    const auto found = std::find(list.begin(), list.end(), object);
    if (found != list.end()) {
        list.erase(found);
    }
}

} // namespace

void kxFastLighting::Remove(MessageHandler* object) {
    if (object == nullptr) {
        return;
    }
    if (object->GetClassID() == kxFastLightName.id) {
        EraseFirst(lights, object);
    }
    if (object->HasHandler(kxComputeShadowName.id)) {
        EraseFirst(shadowCasters, object);
    }
}

// Unlike Remove, this calls nothing on the object and compares addresses only, so it does not
// depend on the object still being able to answer for its class or handlers.
void kxFastLighting::Forget(MessageHandler* object) {
    EraseFirst(lights, object);
    EraseFirst(shadowCasters, object);
}

void kxFastLighting::Clear() {
    lights.clear();
    shadowCasters.clear();
}

// The new record starts from the defaults, not from a copy of the current top. The returned
// reference, like one from Top, may dangle after the next push because the vector can reallocate.
RenderConfig& kxFastLighting::PushRenderConfig() {
    configs.emplace_back();
    return configs.back();
}

// The bottom record is never popped, so an unmatched call is ignored and the settings always have
// a record to write to.
void kxFastLighting::PopRenderConfig() {
    if (configs.size() > 1) {
        configs.pop_back();
    }
}

void kxFastLighting::PushFaceTarget(VideoResource* target) {
    if (VideoDevice* device = Device()) {
        device->PushRenderTarget(target, 0);
    }
}

void kxFastLighting::PopFaceTarget() {
    if (VideoDevice* device = Device()) {
        device->PopRenderTarget();
    }
}

void kxFastLighting::Render(RenderPassContext& payload) {
    // A nonzero technique key marks a sub-pass this renderer sent through the scene itself.
    // Without this test, a sub-pass 1 coming back here would begin the frame a second time from
    // inside its own geometry pass.
    if (payload.techniqueKey != 0 || Device() == nullptr) {
        return;
    }
    const RenderConfig& cfg = Top();
    switch (payload.pass) {
        case 1:
            BeginFrame(payload);
            GeometryPass(payload, false);
            break;
        case 3:
            LightPass(payload, false);
            break;
        case 5:
            CompositePass(payload, false);
            break;
        case 10:
            if (cfg.secondLayer != 0) {
                GeometryPass(payload, true);
            }
            break;
        case 13:
            if (cfg.secondLayer != 0) {
                LightPass(payload, true);
            }
            break;
        case 15:
            if (cfg.secondLayer != 0) {
                CompositePass(payload, true);
            }
            break;
        case 20:
            FinalPass(payload);
            break;
        default:
            break;
    }
}

// First disposes of what an unfinished frame left behind, then fixes the choices that hold for
// this frame: on or off screen, the target to return to and the depth-stencil surface.
void kxFastLighting::BeginFrame(RenderPassContext&) {
    VideoDevice* device = Device();
    const RenderConfig& cfg = Top();
    if (std::any_of(buffers.begin(), buffers.end(), [](VideoResource* b) { return b != nullptr; })) {
        LogPrintf("Buffer leak");
    }
    buffers.fill(nullptr);
    // A frame that ended inside the second layer.
    DisarmLayerSetUp();
    layerState = Layer::DRAWN;
    if (colourSurface != nullptr) {
        ReleasePooledBuffer(colourSurface);
        colourSurface = nullptr;
    }
    if (heldColour != nullptr) {
        ReleasePooledBuffer(heldColour);
        heldColour = nullptr;
    }
    // A frame that ended early leaves its depth-stencil surface on the device's stack.
    if (depthPushed) {
        // Has to happen before DepthSmallerThanFrame runs below, because that reads the top of the
        // device's stack and would otherwise measure the leftover surface.
        device->PopDepthStencil();
        depthPushed = false;
    }
    offScreen = cfg.forceOffScreen != 0 || cfg.postEffects != 0 || cfg.motionBlur != 0 || cfg.FSAA != 0 ||
                cfg.width != device->backBufferWidth || cfg.height != device->backBufferHeight;
    // Kept so that the final pass knows where an off-screen picture has to end up.
    buffers[BUFFER_REMEMBERED] = device->GetRenderTarget();
    // Frame buffers larger than the bound depth-stencil surface (the back buffer's, when the frame is
    // bigger than the window) would be drawn only where the two overlap: they get one of their size.
    if (cfg.FSAA != 0 || DepthSmallerThanFrame()) {
        buffers[BUFFER_DEPTH_STENCIL] =
            AcquireDepthStencilBuffer(device, {cfg.width, cfg.height}, PIXEL_D24S8, false, cfg.FSAA, 0);
        // Failure is logged and the frame goes on with the depth surface already bound.
        // depthPushed stays false, so nothing is popped that was never pushed.
        if (buffers[BUFFER_DEPTH_STENCIL] == nullptr) {
            if (cfg.FSAA != 0) {
                LogError("kxFastLighting: no multisampled depth-stencil buffer");
            } else {
                LogError("kxFastLighting: no %dx%d depth-stencil buffer", cfg.width, cfg.height);
            }
        } else {
            device->PushDepthStencil(buffers[BUFFER_DEPTH_STENCIL], 0);
            depthPushed = true;
        }
    }
}

// An empty stack, or a null top entry, stands for the back buffer's size. One larger side is
// enough: a 1024x768 frame over an 800x600 surface gives true, while equal sizes give false.
bool kxFastLighting::DepthSmallerThanFrame() const {
    const VideoDevice* device = Device();
    const RenderConfig& cfg = Top();
    const VideoResource* bound =
        device->depthStencilStack.empty() ? nullptr : device->depthStencilStack.back().resource;
    const float width = bound != nullptr ? bound->GetWidth() : static_cast<float>(device->backBufferWidth);
    const float height = bound != nullptr ? bound->GetHeight() : static_cast<float>(device->backBufferHeight);
    return static_cast<float>(cfg.width) > width || static_cast<float>(cfg.height) > height;
}

// The copy must come before the release, since a released surface may be handed to someone else.
// Without a RenderTex buffer the surface is given back uncopied, and a second call does nothing.
void kxFastLighting::ResolveHeldColour() {
    if (heldColour == nullptr) {
        return;
    }
    if (buffers[BUFFER_RENDER] != nullptr) {
        Device()->CopySurface(buffers[BUFFER_RENDER], heldColour);
    }
    ReleasePooledBuffer(heldColour);
    heldColour = nullptr;
}

// The result can be null and callers have to check it. A texture obtained here is borrowed and
// goes back with ReleasePooledBuffer or, once stored in a slot, ReleaseBuffer.
VideoResource* kxFastLighting::TakeTarget(std::int32_t format, bool setup) {
    const RenderConfig& cfg = Top();
    const TextureDesc description =
        RenderTargetDescription(static_cast<PixelFormat>(format), cfg.width, cfg.height);
    VideoResource* texture = AcquireTextureBuffer(Device(), description);
    if (texture == nullptr) {
        LogError("kxFastLighting: the device gave no %dx%d frame buffer", cfg.width, cfg.height);
        return nullptr;
    }
    if (setup) {
        texture->SetFilter(false, 0);
        texture->SetAddressU(3);
        texture->SetAddressV(3);
    }
    return texture;
}

// Clearing the slot after the release keeps the destructor from giving the buffer back twice and
// the next BeginFrame from reporting a leak. An empty slot is accepted.
void kxFastLighting::ReleaseBuffer(FrameBuffer slot) {
    if (buffers[slot] != nullptr) {
        ReleasePooledBuffer(buffers[slot]);
        buffers[slot] = nullptr;
    }
}

// Builds a fresh context and carries over just the camera and the excluded entity. With a game,
// nothing is drawn unless its current world is a GameWorld with a visible set; targetObject is
// tried only when there is no game. The context lives on the stack, so receivers must not keep its
// address.
void kxFastLighting::SendSubPass(const RenderPassContext& incoming, std::int32_t pass, std::uint32_t key) {
    RenderPassContext sub = RenderPassContext::ForPass(incoming.camera, pass);
    sub.techniqueKey = key;
    sub.excludedEntity = incoming.excludedEntity;
    if (game != nullptr) {
        auto* world = dynamic_cast<GameWorld*>(game->currentWorld);
        if (world != nullptr && world->currentVisibleSet != nullptr) {
            world->RenderScene(sub, *world->currentVisibleSet);
        }
    } else if (targetObject != nullptr) {
        targetObject->HandleMessage(kxRenderName.id, &sub, sizeof sub, 0);
    }
}

// For Near 1 and Far 1000 this writes 1, 999 and about 0.001. Far must differ from Near, or the
// last division has a zero divisor. Without a camera the earlier values stay in place.
void kxFastLighting::SetCameraDepthVariables(const kxCamera* camera) {
    if (camera == nullptr) {
        return;
    }
    Scope().SetFloat(ids.zNear, camera->Near);
    Scope().SetFloat(ids.zRange, camera->Far - camera->Near);
    Scope().SetFloat(ids.invZRange, 1.0f / (camera->Far - camera->Near));
}

// All three meshes share these buffers, so switching shape needs only another DrawRangeOf. The
// instanced format also reads stream 1, which is not bound here and has to be set by the caller.
void kxFastLighting::BindProxy(bool instanced) {
    VideoDevice* device = Device();
    device->SetVertexFormat(instanced ? instancedFormat : plainFormat);
    device->SetStreamSource(0, vertexBuffer.get());
    device->SetIndexBuffer(indexBuffer.get());
}

// The index range goes first and the vertex range second, the reverse of their order in DrawRange.
// Both are IntPair, so swapping them would still compile.
void kxFastLighting::DrawRangeOf(const DrawRange& range) {
    Device()->DrawIndexed(range.indices, range.vertices, range.type);
}

// The quad's corners already run from -1 to 1 in x and y, the full extent of clip space, so it can
// cover the bound target without a world or camera matrix.
void kxFastLighting::DrawFullScreenQuad(ShaderInstance* shader, std::uint32_t technique) {
    if (Device() == nullptr || vertexBuffer == nullptr) {
        return;
    }
    BindProxy(false);
    Device()->SetShader(shader, 0, technique);
    DrawRangeOf(quad);
}

// Null means there is no proxy mesh for this value, and callers must test for it. The pointers
// refer to members and stay valid as long as the renderer does.
const kxFastLighting::DrawRange* kxFastLighting::RangeForVisibility(std::int32_t visibility) const {
    switch (visibility) {
        case 1:
            return &quad;
        case 2:
            return &sphere;
        case 3:
            return &cone;
        default:
            return nullptr;
    }
}
