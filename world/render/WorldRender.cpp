/*
 * Puts the visible set's groups on the device pass by pass and feeds the shaders their constants.
 * In a view, ClearVisibleGroups empties the groups, the world objects refill them, and
 * AcquireInstances copies their matrices into a lent buffer and notes in each part's node where
 * its run begins. Render then reads those starts for instanced draws and falls back to DrawObject
 * wherever instancing does not apply; ReleaseInstances must follow every AcquireInstances so that
 * the buffer returns to the free list. The variable ids made by the constructor link
 * SetFrameConstants and DrawObject to the same shader variables.
 */
#include "world/render/WorldRender.h"

#include "core/Application.h"
#include "core/Engine.h"
#include "core/Logger.h"
#include "core/UpdatePayload.h"
#include "core/input/InputSystem.h"
#include "render/Camera.h"
#include "render/RenderPassContext.h"
#include "render/ShaderVarSet.h"
#include "render/VertexBuffer.h"
#include "render/VideoDevice.h"
#include "render/VideoResource.h"
#include "render/shaders/ShaderInstance.h"
#include "world/VisibleSet.h"
#include "world/WorldBase.h"
#include "world/WorldGame.h"
#include "world/WorldGeometry.h"
#include "world/WorldHooks.h"
#include "world/objects/WorldObject.h"

#include <algorithm>
#include <cstring>

const RegistryName kxWorldRenderName("kxWorldRender");

std::uint32_t kxWorldRender::DefaultTechnique = 0;
std::uint32_t kxWorldRender::AlphaFadeTechnique = 0;

// Each thread gets its own list, so prefixes added on another thread are not seen by Render.
std::vector<WString>& FindTextureList() {
    static thread_local std::vector<WString> list;
    return list;
}

WorldStreamSet::WorldStreamSet() = default;
WorldStreamSet::~WorldStreamSet() = default;
WorldStreamSet::WorldStreamSet(WorldStreamSet&&) noexcept = default;
WorldStreamSet& WorldStreamSet::operator=(WorldStreamSet&&) noexcept = default;
WorldMaterial::WorldMaterial() = default;
WorldMaterial::~WorldMaterial() = default;
WorldMaterial::WorldMaterial(WorldMaterial&&) noexcept = default;
WorldMaterial& WorldMaterial::operator=(WorldMaterial&&) noexcept = default;

namespace {

constexpr std::uint32_t KEY_EQUALS = 0x0D;
constexpr std::uint32_t KEY_MINUS = 0x0C;
constexpr std::uint32_t MATRIX_BYTES = 64;
// Modes for VertexBuffer::SetFrequency: plain draws use normal with 1, an instanced draw gives the
// mesh streams indexed with the instance count, and the matrix stream uses instance with 1 to
// advance one matrix per instance.
constexpr std::uint32_t FREQUENCY_NORMAL = 0;
constexpr std::uint32_t FREQUENCY_INDEXED = 1;
constexpr std::uint32_t FREQUENCY_INSTANCE = 2;

VideoDevice* Device() {
    return static_cast<VideoDevice*>(Engine.video);
}

// A missing or too short payload gives 0, so the handlers still run but nothing moves in time.
float DtOf(const void* payload, std::uint32_t size) {
    return payload != nullptr && size >= sizeof(kxUpdatePayload)
               ? static_cast<const kxUpdatePayload*>(payload)->dt
               : 0.0f;
}

// A technique key of 0 in the context means that the shader's own style hash decides; without a
// shader the result stays 0.
std::uint32_t KeyOf(const RenderPassContext& context, ShaderInstance* shader) {
    if (context.techniqueKey != 0 || shader == nullptr) {
        return context.techniqueKey;
    }
    return shader->GetStyleHash();
}

} // namespace

kxWorldRender::kxWorldRender(WorldGame& owner) : game(owner) {
    using Table = HandlerTable<kxWorldRender>;
    // The handlers receive the renderer as `self` and capture nothing, so one filled table can
    // serve any instance.
    Table::Get().FillOnce([](Table& table) {
        table.Add(kxUserInputName.id, [](kxWorldRender& self, void* p, std::uint32_t size, std::uint32_t) {
            self.OnUserInput(DtOf(p, size));
        });
        table.Add(kxUpdateName.id, [](kxWorldRender& self, void* p, std::uint32_t size, std::uint32_t) {
            self.OnUpdate(DtOf(p, size));
        });
    });
    DefaultTechnique = CrcOfWideString(u"Default");
    AlphaFadeTechnique = CrcOfWideString(u"AlphaFade");
    worldId = ShaderVarSet::GetVariableId(u"World");
    if (ShaderVarSet* scope = game.worldShaderScope) {
        alphaNearId = scope->AddVariable(u"AlphaNear", SHADER_VAR_INLINE, false, false);
        invAlphaRangeId = scope->AddVariable(u"InvAlphaRange", SHADER_VAR_INLINE, false, false);
        halfId = scope->AddVariable(u"Half", SHADER_VAR_BLOCK, false, true);
        timerId = scope->AddVariable(u"Timer", SHADER_VAR_INLINE, false, false);
        camPosId = scope->AddVariable(u"CamPos", SHADER_VAR_BLOCK, false, true);
        camDirId = scope->AddVariable(u"CamDir", SHADER_VAR_BLOCK, false, true);
        invViewRotationId = scope->AddVariable(u"InvViewRotation", 3, false, true);
    }
    VideoDevice* device = Device();
    // Without instancing freeBuffers stays empty, so AcquireInstances never lends a buffer and
    // Render draws object by object.
    if (device != nullptr && (device->deviceFlags & VideoDevice::DEVICE_INSTANCING) != 0) {
        for (std::uint32_t i = 0; i < INSTANCE_BUFFERS; ++i) {
            auto ring = std::make_unique<DynamicBuffer<VertexBuffer>>(
                CreateVertexBufferRef(device, MATRIX_BYTES, INSTANCE_CAPACITY, true));
            // A buffer that could not be created is left out; the renderer works with fewer, down
            // to none.
            if (ring->buffer == nullptr) {
                continue;
            }
            ring->buffer->SetFrequency(FREQUENCY_INSTANCE, 1);
            // The raw pointer has to be taken before the move below empties `ring`;
            // instanceBuffers keeps the ownership.
            freeBuffers.push_back(ring.get());
            instanceBuffers.push_back(std::move(ring));
        }
    }
}

kxWorldRender::~kxWorldRender() {
    // A visible set still holding a buffer loses it with the renderer.
    if (CurrentVisibleSet != nullptr && CurrentVisibleSet->instanceBuffer != nullptr) {
        CurrentVisibleSet->instanceBuffer = nullptr;
        CurrentVisibleSet->instanceUses = 0;
    }
    // The world's own set need not be the current one. Its parts and shader pointers are dropped
    // as well, while the group array keeps its size.
    if (game.currentWorld != nullptr) {
        kxVisibleSet& own = game.currentWorld->visibleSet;
        own.instanceBuffer = nullptr;
        own.instanceUses = 0;
        for (std::uint32_t i = 0; i < own.groups.count; ++i) {
            own.groups.data[i].parts.clear();
            own.groups.data[i].shader = nullptr;
            own.groups.data[i].instancedShader = nullptr;
        }
    }
}

void kxWorldRender::OnUpdate(float dt) {
    timer += dt;
}

void kxWorldRender::OnUserInput(float dt) {
    if (!Application.debugMode || Engine.input == nullptr) {
        return;
    }
    bool held = false;
    if (Engine.input->KeyState(KEY_EQUALS) != 0) {
        // The change is proportional to the value: with dt 0.1 a start of 1000 becomes 1100, and
        // the minus key takes it to 900. With both keys held the steps run in turn, 1000 to 1100
        // to 990.
        alphaNear = alphaNear + dt * alphaNear;
        LogPrintf("AlphaNear = %.2f", alphaNear);
        held = true;
    }
    if (Engine.input->KeyState(KEY_MINUS) != 0) {
        alphaNear = alphaNear - dt * alphaNear;
        LogPrintf("AlphaNear = %.2f", alphaNear);
        held = true;
    }
    if (!held) {
        return;
    }
    alphaRange = alphaNear;
    // Reached only in frames where a key was held, so the values of the objects are otherwise left
    // alone.
    for (kxWorldObject* object : objects) {
        if (object != nullptr && object->ownAlphaSettings == 0) {
            object->alphaNear = alphaNear;
            object->alphaRange = alphaRange;
        }
    }
}

// The camera members are updated even without a shader scope; only the publishing is skipped then.
void kxWorldRender::SetFrameConstants(const kxCamera& camera) {
    std::fill(std::begin(half), std::end(half), -0.5f);
    cameraPosition = camera.Position;
    const Matrix34 rotation = QuatToMatrix34(camera.Rotation);
    // The third column of the rotation is the camera's local z axis in world space; an unturned
    // camera gives (0, 0, 1).
    cameraDirection = {rotation.At(0, 2), rotation.At(1, 2), rotation.At(2, 2)};
    // For a unit quaternion the conjugate inverts the rotation and the transpose inverts it back,
    // so this is the camera's own rotation, which undoes the rotation part of the view.
    invViewRotation = Matrix44Transpose(QuatToMatrix44(QuatConjugate(camera.Rotation)));
    ShaderVarSet* scope = game.worldShaderScope;
    if (scope == nullptr) {
        return;
    }
    scope->SetFloat(alphaNearId, alphaNear);
    // Shaders get the reciprocal, so alphaRange must not be 0; the initial 100000 is published as
    // 0.00001.
    scope->SetFloat(invAlphaRangeId, 1.0f / alphaRange);
    scope->SetData(halfId, half, sizeof half);
    scope->SetFloat(timerId, timer);
    scope->SetData(camDirId, &cameraDirection, sizeof cameraDirection);
    scope->SetMatrix(invViewRotationId, &invViewRotation);
}

// The group array and its shaders stay, so PreparePass does not have to size it again. With
// instanceTotal at 0, AcquireInstances lends nothing until the set is refilled.
void kxWorldRender::ClearVisibleGroups() {
    kxVisibleSet* set = CurrentVisibleSet;
    if (set == nullptr) {
        return;
    }
    for (std::uint32_t i = 0; i < set->groups.count; ++i) {
        set->groups.data[i].list.clear();
        set->groups.data[i].parts.clear();
    }
    set->instanceTotal = 0;
}

void kxWorldRender::PreparePass() {
    kxVisibleSet* set = CurrentVisibleSet;
    WorldBase* world = game.currentWorld;
    if (set != nullptr && set->groups.count == 0 && world != nullptr) {
        world->PrepareVisGroups(*set);
    }
    const auto& queue = CarBlobShadowQueue();
    if (world == nullptr || world->geometry == nullptr || !queue) {
        return;
    }
    std::vector<std::uint32_t>& records = world->geometry->blobShadowRecords;
    // The index advances only past a record that is kept. If the middle one of 5, 7, 9 is refused,
    // 9 moves into its place and is tested next; the order of the rest is preserved.
    for (std::size_t i = 0; i < records.size();) {
        if (queue(static_cast<std::int32_t>(records[i]))) {
            ++i;
        } else {
            records.erase(records.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

void kxWorldRender::AcquireInstances(kxVisibleSet& set) {
    // The set already has its matrices, so a nested user only adds to the count and nothing is
    // written again.
    if (set.instanceBuffer != nullptr) {
        ++set.instanceUses;
        return;
    }
    // The entries themselves, so that the writes stay inside the lock whatever the count says.
    std::uint64_t entries = 0;
    for (std::uint32_t g = 0; g < set.groups.count; ++g) {
        for (const auto& [part, node] : set.groups.data[g].parts) {
            entries += node.entries.size();
        }
    }
    // Leaving here keeps instanceBuffer null, which Render takes as the sign to draw each object
    // by itself.
    if (freeBuffers.empty() || set.instanceTotal == 0 || entries == 0 || entries > INSTANCE_CAPACITY) {
        return;
    }
    // The buffer is only looked at here and leaves the free list after the lock has succeeded, so
    // a failed lock loses nothing.
    DynamicBuffer<VertexBuffer>* ring = freeBuffers.back();
    auto* out = static_cast<std::uint8_t*>(ring->Lock(static_cast<std::uint32_t>(entries)));
    if (out == nullptr) {
        return;
    }
    freeBuffers.pop_back();
    const std::uint32_t cursor = ring->cursor;
    std::uint32_t r = 0;
    for (std::uint32_t g = 0; g < set.groups.count; ++g) {
        for (auto& [part, node] : set.groups.data[g].parts) {
            // Starts are counted in matrices from the beginning of the buffer. With the cursor at
            // 100 and parts of three and two objects, the starts are 100 and 103 and the cursor
            // ends at 105, behind this set's data.
            node.instanceStart = cursor + r;
            for (const VisGroup::Entry& entry : node.entries) {
                auto* object = static_cast<kxWorldObject*>(entry.object);
                std::memcpy(out + static_cast<std::size_t>(r) * MATRIX_BYTES, &object->worldMatrix,
                            MATRIX_BYTES);
                ++r;
            }
        }
    }
    ring->buffer->Unlock();
    ring->buffer->SetVertexOffset(cursor);
    ring->cursor = cursor + r;
    set.instanceBuffer = ring;
    set.instanceUses = 1;
}

void kxWorldRender::ReleaseInstances(kxVisibleSet& set) {
    if (set.instanceBuffer == nullptr) {
        return;
    }
    // The test keeps the unsigned count from wrapping below zero.
    if (set.instanceUses > 0) {
        --set.instanceUses;
    }
    if (set.instanceUses == 0) {
        // The last user gives the buffer back. The list works as a stack, so the buffer returned
        // last is the next one lent.
        freeBuffers.push_back(set.instanceBuffer);
        set.instanceBuffer = nullptr;
    }
}

void kxWorldRender::Render(const RenderPassContext& context, kxVisibleSet& set) {
    VideoDevice* device = Device();
    if (device == nullptr) {
        return;
    }
    if (context.camera != nullptr) {
        // A context without a camera leaves the last position in place.
        cameraPosition = context.camera->Position;
    }
    device->CurrentCamera = context.camera;
    for (std::uint32_t g = 0; g < set.groups.count; ++g) {
        VisGroup& group = set.groups.data[g];
        if (group.parts.empty() || group.shader == nullptr) {
            continue;
        }
        const std::uint32_t key = KeyOf(context, group.shader);
        // The pass mask belongs to the technique key, so the same group can draw in a pass under
        // one technique and be skipped under another.
        if ((group.shader->GetPassMask(key) & context.passBit) == 0) {
            continue;
        }
        for (auto& [part, node] : group.parts) {
            if (node.entries.empty() || part == nullptr) {
                continue;
            }
            auto* first = static_cast<kxWorldObject*>(node.entries.front().object);
            // The first object's customDraw decides for the whole part. Custom objects need
            // BeforeDraw and SetupShader, which only DrawObject calls, and a null instancedShader
            // also leads there.
            const bool instanced = set.instanceBuffer != nullptr && first->customDraw == 0 &&
                                   group.instancedShader != nullptr && part->streamSet < streamSets.size();
            if (!instanced) {
                for (const VisGroup::Entry& entry : node.entries) {
                    DrawObject(*static_cast<kxWorldObject*>(entry.object), *part, context);
                }
                continue;
            }
            WorldStreamSet& streams = streamSets[part->streamSet];
            const auto n = static_cast<std::uint32_t>(node.entries.size());
            // Declared outside the loop because its final value is the slot for the matrices: with
            // one vertex buffer they go to stream 1, where instancedFormat expects them.
            std::uint32_t stream = 0;
            for (; stream < streams.vertexBuffers.size(); ++stream) {
                // This frequency carries the instance count; DrawIndexed below is told only the
                // ranges of a single mesh part.
                streams.vertexBuffers[stream]->SetFrequency(FREQUENCY_INDEXED, n);
                device->SetStreamSource(stream, streams.vertexBuffers[stream].get());
            }
            // Moves the shared matrix buffer to this part's run, as recorded by AcquireInstances.
            set.instanceBuffer->buffer->SetVertexOffset(node.instanceStart);
            device->SetStreamSource(stream, set.instanceBuffer->buffer.get());
            device->SetIndexBuffer(streams.indexBuffer.get());
            device->SetVertexFormat(streams.instancedFormat.get());
            // The key was worked out from the group's plain shader and is used for the instanced
            // one too.
            device->SetShader(group.instancedShader, static_cast<std::uint32_t>(context.pass), key);
            device->DrawIndexed(
                {static_cast<std::int32_t>(part->indexStart), static_cast<std::int32_t>(part->indexCount)},
                {static_cast<std::int32_t>(part->minVertex), static_cast<std::int32_t>(part->vertexCount)},
                PRIMITIVE_TRIANGLE_LIST);
        }
    }
    if (context.pass == SEARCH_PASS && !FindTextureList().empty()) {
        SearchTextures();
    }
}

// Called only from Render, which has already checked the device. It goes through all world
// objects, not just the visible ones.
void kxWorldRender::SearchTextures() {
    std::vector<std::uint32_t> found;
    for (const WString& prefix : FindTextureList()) {
        for (std::uint32_t m = 0; m < materials.size(); ++m) {
            const auto& names = materials[m].textureNames;
            if (std::any_of(names.begin(), names.end(),
                            [&](const WString& name) { return StartsWithNoCase(name, prefix); })) {
                found.push_back(m);
            }
        }
    }
    LogPrintf("Found %d materials", static_cast<int>(found.size()));
    int count = 0;
    VideoDevice* device = Device();
    for (kxWorldObject* object : objects) {
        if (object == nullptr || object->mesh == nullptr) {
            continue;
        }
        const auto& parts = object->mesh->parts;
        const bool uses = std::any_of(parts.begin(), parts.end(), [&](const WorldMeshPart& part) {
            // A part with NO_MATERIAL cannot match, since `found` holds only indices into
            // `materials`.
            return std::find(found.begin(), found.end(), part.material) != found.end();
        });
        if (uses) {
            // The mark is a white line from the centre of the object's bounds to the world origin.
            device->DrawLine(object->bounds.centre, VEC3_ZERO, {1.0f, 1.0f, 1.0f, 1.0f});
            ++count;
        }
    }
    LogPrintf("Found %d objects", count);
}

void kxWorldRender::DrawObject(kxWorldObject& object, WorldMeshPart& part, const RenderPassContext& context) {
    VideoDevice* device = Device();
    if (part.streamSet == NO_STREAM_SET || part.streamSet >= streamSets.size() || device == nullptr) {
        return;
    }
    device->CurrentBounds = object.bounds;
    // Custom objects get two calls: BeforeDraw before their matrix is published, and SetupShader
    // after the fade values and buffers are set, so what it sets on the shader stands for the
    // draw.
    if (object.customDraw != 0) {
        object.BeforeDraw();
    }
    if (ShaderVarSet* scope = game.worldShaderScope) {
        scope->SetMatrixTagged(worldId, &object.worldMatrix, object.matrixTag);
    }
    const float scale = context.camera != nullptr ? context.camera->ViewDistanceScale : 1.0f;
    if (part.shader != nullptr) {
        // The view distance scale stretches both fade values: at scale 2, a start of 100 and a
        // range of 50 become 200 and 1/100. They are set on the shader itself, per object, under
        // the ids the scope uses for the frame's values.
        part.shader->SetFloat(alphaNearId, scale * object.alphaNear);
        part.shader->SetFloat(invAlphaRangeId, 1.0f / (scale * object.alphaRange));
    }
    WorldStreamSet& streams = streamSets[part.streamSet];
    for (std::uint32_t stream = 0; stream < streams.vertexBuffers.size(); ++stream) {
        // An instanced draw leaves its instance count on these same buffers, so the frequency has
        // to be put back before a plain draw.
        streams.vertexBuffers[stream]->SetFrequency(FREQUENCY_NORMAL, 1);
        device->SetStreamSource(stream, streams.vertexBuffers[stream].get());
    }
    device->SetIndexBuffer(streams.indexBuffer.get());
    device->SetVertexFormat(streams.vertexFormat.get());
    if (object.customDraw != 0) {
        object.SetupShader(part.shader);
    }
    device->SetShader(part.shader, static_cast<std::uint32_t>(context.pass), KeyOf(context, part.shader));
    device->DrawIndexed(
        {static_cast<std::int32_t>(part.indexStart), static_cast<std::int32_t>(part.indexCount)},
        {static_cast<std::int32_t>(part.minVertex), static_cast<std::int32_t>(part.vertexCount)},
        PRIMITIVE_TRIANGLE_LIST);
}
