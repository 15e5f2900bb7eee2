/*
 * Lays a tube of vertex rings along a moving path, ages it and draws it. AddPoint appends a ring,
 * joins it to the ring before and records both in the newest segment; Update trims expired bands
 * from the front of each segment; Render issues one draw for each segment that has triangles. All
 * segments share one vertex and one index buffer, with nextVertex and nextIndex marking where the
 * next ring and band go. Acquire takes a trail from the thread's pool and OnSceneDel puts it back.
 * A new trail needs a point before its first Update, because an update that finds no segments
 * takes it out of its scene.
 */
#include "lighting/effects/SpeedTrail.h"

#include "core/Logger.h"
#include "core/VarTree.h"
#include "core/objects/Scene.h"
#include "lighting/effects/EffectsLocal.h"
#include "lighting/effects/ParticleVertex.h"
#include "render/VertexBuffer.h"
#include "render/shaders/ShaderInstance.h"
#include "world/WorldMessages.h"

#include <algorithm>

const RegistryName kxSpeedTrailName("kxSpeedTrail");

namespace {

constexpr std::uint8_t SPEED_TRAIL_DECLUSAGE_NORMAL = 3;
constexpr float TWO_PI = 6.2831855f;

// One pool per thread. A trail joins the pool while its scene is still removing it (kxSceneDel comes
// first, and a destroyed scene deletes it only afterwards): only a game on the same thread may take it
// again, after that has finished. A thread's end deletes what its pool still holds.
struct TrailPoolList {
    TrailPoolList() = default;
    // The list owns its trails through raw pointers, so a copy would delete them a second time.
    TrailPoolList(const TrailPoolList&) = delete;
    TrailPoolList& operator=(const TrailPoolList&) = delete;
    ~TrailPoolList() {
        while (!trails.empty()) {
            delete trails.front(); // its destructor takes it out of the pool
        }
    }
    std::deque<kxSpeedTrail*> trails;
};

std::deque<kxSpeedTrail*>& TrailPool() {
    static thread_local TrailPoolList pool;
    return pool.trails;
}

void SpeedTrailLeavePool(kxSpeedTrail* trail) {
    auto& pool = TrailPool();
    pool.erase(std::remove(pool.begin(), pool.end(), trail), pool.end());
}

// The offsets follow TrailVertex: centre 0, radial 12, axis 24, then three 4-byte values at 36, 40
// and 44. Reordering the struct means changing this table too, since the static_assert checks only
// the total of 48 bytes. The two direction vectors share one usage and differ in its index.
std::vector<VertexElement> TrailElements() {
    return {{0, 0, DECLTYPE_FLOAT3, 0, DECLUSAGE_POSITION, 0},
            {0, 12, DECLTYPE_FLOAT3, 0, SPEED_TRAIL_DECLUSAGE_NORMAL, 0},
            {0, 24, DECLTYPE_FLOAT3, 0, SPEED_TRAIL_DECLUSAGE_NORMAL, 1},
            {0, 36, 0, 0, DECLUSAGE_TEXCOORD, 0},
            {0, 40, 0, 0, DECLUSAGE_TEXCOORD, 1},
            {0, 44, 0, 0, DECLUSAGE_TEXCOORD, 2}};
}

} // namespace

kxSpeedTrail::kxSpeedTrail() {
    using Table = HandlerTable<kxSpeedTrail>;
    Table::Get().FillOnce([](Table& table) {
        table.Add(kxUpdateName.id, [](kxSpeedTrail& self, void* p, std::uint32_t size, std::uint32_t) {
            self.Update(FrameStepOf(p, size));
        });
        table.Add(kxRenderName.id, [](kxSpeedTrail& self, void* p, std::uint32_t size, std::uint32_t) {
            if (const RenderPassContext* payload = RenderPayloadOf(p, size)) {
                self.Render(*payload);
            }
        });
        table.Add(kxSceneAddName.id, [](kxSpeedTrail&, void*, std::uint32_t, std::uint32_t) {});
        table.Add(kxSceneDelName.id,
                  [](kxSpeedTrail& self, void*, std::uint32_t, std::uint32_t) { self.OnSceneDel(); });
        table.Add(kxGameResetName.id,
                  [](kxSpeedTrail& self, void*, std::uint32_t, std::uint32_t) { self.Reset(); });
    });
    tex0Id = AddVariable(u"Tex0", SHADER_VAR_TEXTURE, false, true);
    timerId = AddVariable(u"Timer", SHADER_VAR_INLINE, false, false);
    VideoDevice* device = EffectDevice();
    // Without a device the trail has no buffers and no shader. It can still be pooled and put in a
    // scene, but AddPoint and Render return at once.
    if (device == nullptr) {
        return;
    }
    format.reset(device->CreateVertexFormat(TrailElements()));
    vertices.reset(device->CreateVertexBuffer(sizeof(TrailVertex), VERTEX_COUNT, true, true));
    indices.reset(device->CreateIndexBuffer(INDEX_COUNT, VERTEX_COUNT, true, true));
    if (vertices != nullptr) {
        vertices->name = u"SpeedTrail";
    }
    if (indices != nullptr) {
        indices->name = u"SpeedTrail";
    }
    texture.reset(device->LoadTexture(u"Trail.KXT"));
    SetPointer(tex0Id, texture.get());
    shader.reset(device->LoadShader(u"kxSpeedTrail.KXS", VarTree()));
    if (shader != nullptr) {
        shader->SetParent(this);
    }
}

kxSpeedTrail::~kxSpeedTrail() {
    SpeedTrailLeavePool(this);
    // Members are destroyed in reverse order, the texture before the shader and both before the
    // base classes, so the texture pointer and the shader's link to this set are cut while all of
    // them still exist.
    SetPointer(tex0Id, nullptr);
    if (shader != nullptr) {
        shader->SetParent(nullptr);
    }
}

kxSpeedTrail* kxSpeedTrail::Acquire(Scene* scene, ShaderVarSet* sceneSet) {
    auto& pool = TrailPool();
    kxSpeedTrail* trail = nullptr;
    if (!pool.empty()) {
        // A pooled trail keeps its buffers and its write positions, so new rings continue where
        // its earlier ones stopped.
        trail = pool.front();
        pool.pop_front();
    } else {
        trail = new kxSpeedTrail();
    }
    if (scene != nullptr) {
        scene->Add(trail);
    }
    trail->SetParent(sceneSet);
    return trail;
}

const std::deque<kxSpeedTrail*>& kxSpeedTrail::Pool() {
    return TrailPool();
}

void kxSpeedTrail::DestroyPool() {
    auto& pool = TrailPool();
    while (!pool.empty()) {
        delete pool.front(); // its destructor takes it out of the pool
    }
}

// Bands already laid stay in their segment and age out as usual; the next AddPoint opens a new
// segment and adds no triangles.
void kxSpeedTrail::BreakStrip() {
    continueStrip = 0;
}

void kxSpeedTrail::BreakStrip(kxSpeedTrail* trail) {
    if (trail != nullptr) {
        trail->BreakStrip();
    }
}

// Writes one ring at nextVertex and, unless it starts a strip, one band at nextIndex. With no
// shader pass for key 0 or a failed vertex lock it returns with nothing changed.
void kxSpeedTrail::AddPoint(const Vec3& centre, const Vec3& axis, float value1, float value2) {
    // At most two passes: a wrap at the buffers' end writes the same point again as a first ring.
    for (int pass = 0; pass < 2; ++pass) {
        if (shader == nullptr || vertices == nullptr || indices == nullptr || shader->GetPassMask(0) == 0) {
            return;
        }
        if (nextIndex > INDEX_WRAP || nextVertex > VERTEX_WRAP) {
            LogPrintf("Couldnt happen!");
            nextVertex = 0;
            nextIndex = 0;
            continueStrip = 0;
            return;
        }
        auto* ring =
            static_cast<TrailVertex*>(vertices->Lock({nextVertex, RING_VERTICES}, LOCK_NO_OVERWRITE));
        if (ring == nullptr) {
            return;
        }
        // A new segment starts exactly where the next ring and band will be written, so its ranges
        // cover only its own data.
        if (continueStrip == 0 || segments.empty()) {
            TrailSegment segment;
            segment.firstVertex = nextVertex;
            segment.firstIndex = nextIndex;
            segments.push_back(std::move(segment));
        }
        // Taken only after the push_back above, which may move the segments in memory.
        TrailSegment& segment = segments.back();
        // Only the rotation uses the unit axis; the vertex stores the axis as passed in, so its
        // length reaches the shader.
        Vec3 unitAxis = axis;
        Vec3Normalize(unitAxis);
        for (std::uint32_t i = 0; i < RING_VERTICES; ++i) {
            // Vertex i is turned by i x 24 degrees about the axis, and row 1 of that rotation
            // becomes its radial direction. The position is the same centre for all 15 vertices.
            Matrix44 rotation = MATRIX44_IDENTITY;
            Matrix::PostRotateAxis(rotation, unitAxis, static_cast<float>(i) * TWO_PI / 15.0f);
            ring[i] = {centre, {rotation.At(1, 0), rotation.At(1, 1), rotation.At(1, 2)},
                       axis,   segment.timer + 0.1f,
                       value1, value2};
            ++nextVertex;
        }
        vertices->Unlock();
        // The first ring of a strip has nothing to join, so it writes no indices and leaves the
        // segment's counts at 0.
        if (continueStrip == 0) {
            continueStrip = 1;
        } else if (indices->Lock({nextIndex, BAND_INDICES}, LOCK_NO_OVERWRITE) != nullptr) {
            // p is the first vertex of the previous ring and q that of the new one; nextVertex is
            // already past the new ring. For the second ring in the buffer nextVertex is 30, so p
            // = 0 and q = 15.
            const std::uint32_t p = nextVertex - 2 * RING_VERTICES;
            const std::uint32_t q = nextVertex - RING_VERTICES;
            std::uint32_t at = 0;
            for (std::uint32_t k = 0; k < RING_VERTICES; ++k) {
                // The modulo closes the tube: with p = 0 and q = 15, k = 14 gives k1 = 0 and the
                // triangles 0, 14, 29 and 29, 15, 0.
                const std::uint32_t k1 = (k + 1) % RING_VERTICES;
                for (std::uint32_t index : {p + k1, p + k, q + k, q + k, q + k1, p + k1}) {
                    *indices->GetIndex(at++) = index;
                }
                nextIndex += 6;
            }
            indices->Unlock();
            // Counted from the segment's current start, which Update may have moved forward, so
            // expired bands stay out. One band spans two rings: 30 vertices and 90 indices.
            segment.vertexCount = nextVertex - segment.firstVertex;
            segment.indexCount = nextIndex - segment.firstIndex;
            segment.bandExpiry.push_back(segment.timer + BAND_LIFE);
        }
        // One long strip runs out of indices first: 80 bands make 7200, past INDEX_WRAP, after
        // only 81 rings. Many short strips run out of vertices first, at 160 rings or 2400. After
        // 79 bands nextIndex is 7110, so the last band still fits.
        if (nextIndex < INDEX_WRAP && nextVertex < VERTEX_WRAP) {
            return;
        }
        nextVertex = 0;
        nextIndex = 0;
        continueStrip = 0;
    }
}

// Timers advance 7 units per second, so a BAND_LIFE of 3.1 is about 0.44 s.
void kxSpeedTrail::Update(float step) {
    for (auto segment = segments.begin(); segment != segments.end();) {
        segment->timer += AGEING_RATE * step;
        auto& expiry = segment->bandExpiry;
        std::size_t gone = 0;
        // Expiry times are appended as the timer grows, so the first one still alive ends the
        // search. Each expired band moves the start by one ring and 90 indices; the ring it shares
        // with the next band stays in the range.
        while (gone < expiry.size() && expiry[gone] < segment->timer) {
            ++gone;
            segment->firstVertex += RING_VERTICES;
            segment->vertexCount -= std::min(segment->vertexCount, RING_VERTICES);
            segment->firstIndex += BAND_INDICES;
            segment->indexCount -= std::min(segment->indexCount, BAND_INDICES);
        }
        expiry.erase(expiry.begin(), expiry.begin() + static_cast<std::ptrdiff_t>(gone));
        // A segment with only its first ring has no expiry yet. It is kept until its timer passes
        // 1, about 0.14 s, so that a second ring can still join it.
        if (expiry.empty() && segment->timer > 1.0f) {
            segment = segments.erase(segment);
        } else {
            ++segment;
        }
    }
    // Kept as the last step, because the removal hands the trail to the pool.
    if (segments.empty() && owner != nullptr) {
        owner->Remove(this);
    }
}

void kxSpeedTrail::Render(const RenderPassContext& payload) {
    VideoDevice* device = EffectDevice();
    if (device == nullptr || shader == nullptr || vertices == nullptr ||
        (shader->GetPassMask(payload.techniqueKey) & payload.passBit) == 0) {
        return;
    }
    // Segments need separate draws: their index ranges may lie apart after a wrap, and each has
    // its own timer.
    for (const TrailSegment& segment : segments) {
        if (segment.indexCount == 0) {
            continue; // a first ring alone has no triangles
        }
        device->SetStreamSource(0, vertices.get());
        device->SetIndexBuffer(indices.get());
        device->SetVertexFormat(format.get());
        // In the same units as the laidAt value of this segment's vertices, so the two can be
        // compared.
        SetFloat(timerId, segment.timer);
        device->SetShader(shader.get(), static_cast<std::uint32_t>(payload.pass), 0);
        device->DrawIndexed(
            {static_cast<std::int32_t>(segment.firstIndex), static_cast<std::int32_t>(segment.indexCount)},
            {static_cast<std::int32_t>(segment.firstVertex), static_cast<std::int32_t>(segment.vertexCount)},
            PRIMITIVE_TRIANGLE_LIST);
    }
}

// Drops the segments first, so the trail enters the pool without old bands. With no owner it is
// only emptied.
void kxSpeedTrail::Reset() {
    continueStrip = 0;
    segments.clear();
    if (owner != nullptr) {
        owner->Remove(this);
    }
}

void kxSpeedTrail::OnSceneDel() {
    auto& pool = TrailPool();
    // A second entry would let Acquire hand the same trail to two holders.
    if (std::find(pool.begin(), pool.end(), this) == pool.end()) {
        pool.push_back(this);
    }
}
