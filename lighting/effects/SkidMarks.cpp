/*
 * Lays a textured band behind a skidding wheel and fades it out. A caller gets an object from
 * Acquire, feeds it through AddPoint, cuts the band with BreakStrip and returns the object with
 * Release. AddPoint writes at nextVertex and nextIndex and records the range in the newest
 * segment; Update ages the segments and Render draws them. Segments are kept oldest first, and a
 * full index buffer sends both positions back to zero. The pool's pointers own nothing, so an
 * object must leave it before it is destroyed.
 */
#include "lighting/effects/SkidMarks.h"

#include "core/VarTree.h"
#include "core/objects/Scene.h"
#include "lighting/effects/EffectsLocal.h"
#include "lighting/effects/ParticleVertex.h"
#include "render/Geometry.h"
#include "render/VertexBuffer.h"
#include "render/shaders/ShaderInstance.h"
#include "world/WorldMessages.h"

#include <algorithm>
#include <cmath>

const RegistryName kxSkidMarksName("kxSkidMarks");

namespace {

std::deque<kxSkidMarks*>& SkidPool() {
    static std::deque<kxSkidMarks*> pool;
    return pool;
}

// Does nothing for an object that is not pooled, so Reset and the destructor can both call it.
void LeavePool(kxSkidMarks* marks) {
    auto& pool = SkidPool();
    pool.erase(std::remove(pool.begin(), pool.end(), marks), pool.end());
}

// The end counts as inside: with first 0 and count 8, the value 8 also matches.
bool Within(std::uint32_t value, std::uint32_t first, std::uint32_t count) {
    return value >= first && value <= first + count;
}

} // namespace

kxSkidMarks::kxSkidMarks() {
    using Table = HandlerTable<kxSkidMarks>;
    Table::Get().FillOnce([](Table& table) {
        table.Add(kxUpdateName.id, [](kxSkidMarks& self, void* p, std::uint32_t size, std::uint32_t) {
            self.Update(FrameStepOf(p, size));
        });
        table.Add(kxRenderName.id, [](kxSkidMarks& self, void* p, std::uint32_t size, std::uint32_t) {
            if (const RenderPassContext* payload = RenderPayloadOf(p, size)) {
                self.Render(*payload);
            }
        });
        table.Add(kxGameResetName.id,
                  [](kxSkidMarks& self, void*, std::uint32_t, std::uint32_t) { self.Reset(); });
    });
    tex0Id = AddVariable(u"Tex0", SHADER_VAR_TEXTURE, false, true);
    alphaId = AddVariable(u"Alpha", SHADER_VAR_INLINE, false, false);
    SetFloat(alphaId, 1.0f);
    static const Matrix44 identity = MATRIX44_IDENTITY;
    static const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    SetMatrix(AddVariable(u"World", 3, false, true), &identity);
    SetData(AddVariable(u"MatDiffuse", 2, false, true), white, sizeof white);
    // Without a device the buffers, shader and texture stay null; AddPoint and Render test for
    // that and do nothing.
    VideoDevice* device = EffectDevice();
    if (device == nullptr) {
        return;
    }
    format.reset(device->CreateVertexFormat({{0, 0, DECLTYPE_FLOAT3, 0, DECLUSAGE_POSITION, 0},
                                             {0, 12, DECLTYPE_FLOAT2, 0, DECLUSAGE_TEXCOORD, 0}}));
    vertices.reset(device->CreateVertexBuffer(sizeof(SkidVertex), VERTEX_COUNT, true, true));
    indices.reset(device->CreateIndexBuffer(INDEX_COUNT, VERTEX_COUNT, true, true));
    if (vertices != nullptr) {
        vertices->name = u"SkidMarks";
    }
    if (indices != nullptr) {
        indices->name = u"SkidMarks";
    }
    texture.reset(device->LoadTexture(u"Skid.KXT"));
    SetPointer(tex0Id, texture.get());
    shader.reset(device->LoadShader(u"kxSkidMarks.KXS", VarTree()));
    if (shader != nullptr) {
        shader->SetParent(this);
    }
}

kxSkidMarks::~kxSkidMarks() {
    LeavePool(this);
    // Drops the set's pointer while the texture still exists; the members are freed only after
    // this body has run.
    SetPointer(tex0Id, nullptr);
    if (shader != nullptr) {
        shader->SetParent(nullptr);
    }
}

kxSkidMarks* kxSkidMarks::Acquire(MessageHandler& owner, ShaderVarSet* ownerSet) {
    // A pooled object keeps its fading segments and the strip state of its last user, so without
    // BreakStrip the next point could be joined to the old band. Both arguments matter only for a
    // new object.
    auto& pool = SkidPool();
    if (!pool.empty()) {
        kxSkidMarks* marks = pool.front();
        pool.pop_front();
        return marks;
    }
    auto* marks = new kxSkidMarks();
    marks->SetParent(ownerSet);
    if (owner.owner != nullptr) {
        owner.owner->Add(marks);
    }
    return marks;
}

void kxSkidMarks::Release(kxSkidMarks* marks) {
    if (marks != nullptr) {
        // Each Acquire allows one Release: the queue is not searched for duplicates, and an object
        // entered twice would be handed out twice.
        SkidPool().push_back(marks);
    }
}

const std::deque<kxSkidMarks*>& kxSkidMarks::Pool() {
    return SkidPool();
}

void kxSkidMarks::BreakStrip() {
    continueStrip = 0;
    textureDistance = 0.0f;
}

void kxSkidMarks::WritePair(SkidVertex* out, const Vec3& centre, const Vec3& side) {
    // The corners lie HALF_WIDTH to either side of the centre and share one v. As nextVertex moves
    // on here, the index of the previous pair has to be worked out before the call.
    out[0] = {Vec3Sub(centre, Vec3Scale(side, HALF_WIDTH)), 0.0f, textureDistance};
    out[1] = {Vec3Add(centre, Vec3Scale(side, HALF_WIDTH)), 1.0f, textureDistance};
    nextVertex += 2;
}

void kxSkidMarks::AddPoint(const Vec3& position, const Vec3& direction, const Vec3& up, float offset) {
    // At most two passes: a full index buffer wraps the positions once and the point goes in again.
    for (int pass = 0; pass < 2; ++pass) {
        if (shader == nullptr || vertices == nullptr || indices == nullptr || shader->GetPassMask(0) == 0 ||
            !SpecialEffectsOn()) {
            return;
        }
        if (segments.size() > 1) {
            const SkidSegment& oldest = segments.front();
            if (Within(nextVertex, oldest.firstVertex, oldest.vertexCount) ||
                Within(nextIndex, oldest.firstIndex, oldest.indexCount)) {
                // The oldest segment goes as a whole, not just the quads at the write position,
                // because its remaining triangles could otherwise stretch to the new points.
                segments.erase(segments.begin());
            }
        }
        if (nextVertex + 2 >= VERTEX_COUNT) {
            return;
        }
        auto* pair = static_cast<SkidVertex*>(vertices->Lock({nextVertex, 2}, LOCK_NO_OVERWRITE));
        if (pair == nullptr) {
            return;
        }
        Matrix34 rotation;
        LookRotation3(direction, up, rotation);
        const Vec3 side = {rotation.At(0, 0), rotation.At(0, 1), rotation.At(0, 2)};
        const Vec3 centre = Vec3Add(position, Vec3Scale(direction, offset));
        // A strip whose segments all faded away starts again, as a new one.
        if (continueStrip == 0 || segments.empty()) {
            segments.push_back({nextVertex, 0, nextIndex, 0, LIFE});
            WritePair(pair, centre, side);
            lastPoint = centre;
            continueStrip = 1;
            vertices->Unlock();
            return;
        }
        // Neither position has moved yet, so after a failed lock the next call writes to the same
        // place.
        if (indices->Lock({nextIndex, 6}, LOCK_NO_OVERWRITE) == nullptr) {
            vertices->Unlock();
            return;
        }
        const Vec3 step = Vec3Sub(centre, lastPoint);
        // A step of 5 units adds 5 / 10 = 0.5, so v follows the distance travelled, whatever the
        // spacing of the points.
        textureDistance += std::sqrt(step.x * step.x + step.y * step.y + step.z * step.z) / TEXTURE_LENGTH;
        lastPoint = centre;
        // For the second pair in a fresh buffer nextVertex is 2 and s is 0, which gives the
        // triangles 0, 2, 1 and 1, 2, 3 between the old pair and the new one.
        const std::uint32_t s = nextVertex - 2;
        WritePair(pair, centre, side);
        const std::uint32_t quad[6] = {s, s + 2, s + 1, s + 1, s + 2, s + 3};
        for (std::uint32_t i = 0; i < 6; ++i) {
            *indices->GetIndex(i) = quad[i];
        }
        nextIndex += 6;
        indices->Unlock();
        vertices->Unlock();
        SkidSegment& last = segments.back();
        // Each added pair renews the whole segment, so a strip ages as one piece, counted from its
        // last point.
        last.life = LIFE;
        last.vertexCount = nextVertex - last.firstVertex;
        last.indexCount = nextIndex - last.firstIndex;
        if (nextIndex < INDEX_COUNT) {
            return;
        }
        // 256 quads of 6 indices fill the 1536 entries. The second pass writes the same point as
        // the first pair of a new segment at vertex 0; textureDistance is kept, so the band and
        // its texture carry on without a gap.
        nextVertex = 0;
        nextIndex = 0;
        continueStrip = 0;
    }
}

void kxSkidMarks::Update(float step) {
    for (SkidSegment& segment : segments) {
        segment.life -= step;
    }
    // The negated comparison also removes a segment whose life is not a number.
    std::erase_if(segments, [](const SkidSegment& segment) { return !(segment.life > 0.0f); });
}

void kxSkidMarks::Render(const RenderPassContext& payload) {
    VideoDevice* device = EffectDevice();
    if (device == nullptr || shader == nullptr || vertices == nullptr ||
        (shader->GetPassMask(payload.techniqueKey) & payload.passBit) == 0) {
        return;
    }
    for (const SkidSegment& segment : segments) {
        if (segment.indexCount == 0) {
            continue; // a strip's first pair has no triangles yet
        }
        device->SetStreamSource(0, vertices.get());
        device->SetIndexBuffer(indices.get());
        device->SetVertexFormat(format.get());
        // Full strength while 20 seconds or more remain, then linear: a life of 10 gives 10 / 20 =
        // 0.5. The alpha differs by segment, which is why each needs its own draw.
        SetFloat(alphaId, segment.life >= FULL_ALPHA_LIFE ? 1.0f : segment.life / FULL_ALPHA_LIFE);
        device->SetShader(shader.get(), static_cast<std::uint32_t>(payload.pass), 0);
        device->DrawIndexed(
            {static_cast<std::int32_t>(segment.firstIndex), static_cast<std::int32_t>(segment.indexCount)},
            {static_cast<std::int32_t>(segment.firstVertex), static_cast<std::int32_t>(segment.vertexCount)},
            PRIMITIVE_TRIANGLE_LIST);
    }
}

void kxSkidMarks::Reset() {
    // Leaves the pool first, so that Acquire cannot return an object that is on its way out. The
    // last call names the base class because this class's static Release hides the inherited one.
    LeavePool(this);
    segments.clear();
    continueStrip = 0;
    textureDistance = 0.0f;
    MessageHandler::Release();
}
