/*
 * Moves sparks and draws each one's recent path as a ribbon that faces the camera. Emit adds a
 * spark with one trail point; Update moves it, appends points and drops faded ones; Render builds
 * the geometry through WriteTrails. Only pass 1 with technique key 0 and a camera rebuilds the
 * buffers and stores vertexRange and indexRange. Other passes draw with the stored ranges, so the
 * rebuilding pass has to run before them. Sparks and trail points are both kept oldest first, and
 * trimming from the front relies on that.
 */
#include "lighting/effects/Sparks.h"

#include "core/VarTree.h"
#include "lighting/effects/EffectsLocal.h"
#include "lighting/effects/ParticleVertex.h"
#include "render/Camera.h"
#include "render/VertexBuffer.h"
#include "render/shaders/ShaderInstance.h"

#include <algorithm>
#include <cmath>
#include <numbers>

const RegistryName kxSparksName("kxSparks");

namespace {

// Pair k owns vertices 2k and 2k + 1, so segment 1 becomes the triangles 2, 4, 3 and 3, 4, 5.
constexpr std::uint32_t SEGMENT[6] = {0, 2, 1, 1, 2, 3};

// normalise(e x normalise(p - eye)) x half width, written out: the rebuild runs it for every point.
// A zero vector normalises to VEC3_FALLBACK_DIRECTION, as Vec3Normalize does.
Vec3 SideOffset(const SparkPoint& point, const Vec3& eye, float halfWidth) {
    auto normalised = [](float x, float y, float z) {
        const float length = std::sqrt(x * x + y * y + z * z);
        return length == 0.0f ? VEC3_FALLBACK_DIRECTION : Vec3{x / length, y / length, z / length};
    };
    // w is the line of sight to the point. The cross product is at right angles to it and to the
    // direction of travel, which turns the ribbon's full width to the eye. Travel straight along
    // the line of sight gives a zero vector and so the fallback.
    const Vec3 w = normalised(point.position.x - eye.x, point.position.y - eye.y, point.position.z - eye.z);
    const Vec3& e = point.direction;
    const Vec3 side = normalised(e.y * w.z - e.z * w.y, e.z * w.x - e.x * w.z, e.x * w.y - e.y * w.x);
    return {side.x * halfWidth, side.y * halfWidth, side.z * halfWidth};
}

} // namespace

void Spark::TrailBounds() {
    // An empty trail has no point to start from and keeps its old box. Otherwise, limits of 2 and
    // 6 on an axis give centre 4 and half extent 2.
    if (trail.empty()) {
        return;
    }
    Vec3 low = trail.front().position;
    Vec3 high = low;
    for (const SparkPoint& point : trail) {
        const Vec3& p = point.position;
        low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
        high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
    }
    boxCentre = Vec3Scale(Vec3Add(low, high), 0.5f);
    boxHalfExtents = Vec3Sub(high, boxCentre);
}

kxSparks::kxSparks(ShaderVarSet* parentSet) {
    AddUpdateAndRender<kxSparks>();
    SetParent(parentSet);
    tex0Id = AddVariable(u"Tex0", SHADER_VAR_TEXTURE, false, true);
    VideoDevice* device = EffectDevice();
    if (device == nullptr) {
        return;
    }
    // Stride, vertex format and the writes in WriteTrails must all follow this one flag, or the
    // vertices would be read with the wrong layout.
    floatColour = UsesFloatColour(device);
    const std::uint32_t stride = floatColour ? sizeof(FloatParticleVertex) : sizeof(PackedParticleVertex);
    format.reset(device->CreateVertexFormat(ParticleElements(floatColour)));
    vertices = CreateVertexBufferRef(device, stride, BUFFER_ELEMENTS, true);
    indices = CreateIndexBufferRef(device, BUFFER_ELEMENTS, BUFFER_ELEMENTS, true);
    texture.reset(device->LoadTexture(u"Spark.KXT"));
    shader.reset(device->LoadShader(u"kxSpark.KXS", VarTree()));
    if (shader != nullptr) {
        shader->SetParent(this);
    }
    SetPointer(tex0Id, texture.get());
}

kxSparks::~kxSparks() {
    sparks.clear();
    // The set lets go of the texture before it is freed, and the shader is destroyed while its
    // parent, this object, still exists.
    SetPointer(tex0Id, nullptr);
    shader.reset();
    texture.reset();
    indices.buffer.reset();
    vertices.buffer.reset();
    format.reset();
}

void kxSparks::Emit(const Vec3& position, float size, float alpha, const Vec3& velocity,
                    const float plane[4]) {
    // Adding at the back keeps the sparks in order of age. A size of 2 gives a half width of 5, so
    // a ribbon 10 wide. One point alone draws nothing; the ribbon appears once Update has added a
    // second.
    Spark& spark = sparks.emplace_back();
    std::copy(plane, plane + 4, spark.plane);
    spark.halfWidth = size * 2.5f;
    spark.alpha = alpha;
    spark.position = position;
    spark.velocity = velocity;
    Vec3 direction = velocity;
    Vec3Normalize(direction);
    spark.trail.push_back({position, direction, POINT_FADE});
}

void kxSparks::Update(float step) {
    for (Spark& spark : sparks) {
        spark.life -= DECAY * step;
        for (SparkPoint& point : spark.trail) {
            point.fade -= DECAY * step;
        }
        // Points start with the same fade and lose it at the same rate, so the spent ones are all
        // at the front and the search can stop at the first live one. If none is live, the whole
        // trail goes.
        const auto faded = std::find_if(spark.trail.begin(), spark.trail.end(),
                                        [](const SparkPoint& point) { return point.fade > 0.0f; });
        spark.trail.erase(spark.trail.begin(), faded);
        // A spent spark no longer moves or gains points, but the trail it has left goes on fading.
        if (spark.life <= 0.0f) {
            continue;
        }
        // Time is saved up until it reaches MIN_STEP and then used in one move, so short frames do
        // not fill the trail with closely spaced points.
        spark.stepTimer += step;
        if (spark.stepTimer < MIN_STEP) {
            continue;
        }
        const float t = spark.stepTimer;
        // Gravity is applied before the move, so the move already uses the new velocity.
        spark.velocity.y -= t * GRAVITY;
        spark.position = Vec3Add(spark.position, Vec3Scale(spark.velocity, t));
        // This is plane[0..2] dot position, minus plane[3]; a positive result reverses the
        // vertical speed. With plane (0, -1, 0, -2) and y = 1.5 it is -1.5 + 2 = 0.5, so a
        // vertical speed of -3 becomes 3. The new trail point takes its direction after that
        // change.
        const float side = spark.plane[0] * spark.position.x + spark.plane[1] * spark.position.y +
                           spark.plane[2] * spark.position.z - spark.plane[3];
        if (side > 0.0f) {
            spark.velocity.y = -spark.velocity.y;
        }
        Vec3 direction = spark.velocity;
        Vec3Normalize(direction);
        spark.trail.push_back({spark.position, direction, POINT_FADE});
        spark.stepTimer = 0.0f;
    }
    // Only the front is trimmed: a spent spark behind a living one waits, and can still be drawn
    // while its trail has two points.
    while (!sparks.empty() && (sparks.front().life <= 0.0f || sparks.front().trail.empty())) {
        sparks.pop_front();
    }
}

float kxSparks::PointU(std::size_t j, std::size_t n) {
    // Goes from 0 at the oldest point to 1 at the newest, eased by a cosine. For n = 4 the values
    // are 0, 0.146, 0.5 and 1; the last is set outright because the formula, dividing by n, would
    // give only 0.854.
    if (j == 0) {
        return 0.0f;
    }
    if (j + 1 >= n) {
        return 1.0f;
    }
    return 0.5f - 0.5f * std::cos(std::numbers::pi_v<float> * static_cast<float>(j) / static_cast<float>(n));
}

float kxSparks::FadeFactor(float fade) {
    // Stays at 1 until fade drops below 0.125 and then falls linearly: 0.05 gives 0.4.
    return std::min(8.0f * fade, 1.0f);
}

template <class Index>
void kxSparks::WriteTrails(const Vec3& cameraPosition, void* vertexMemory, Index* indexMemory,
                           std::uint32_t& outVertices, std::uint32_t& outIndices) const {
    // b is the first vertex of the current spark and at the next index to write. A trail of 3
    // points takes 6 vertices and 12 indices, so the next spark starts at b = 6 with the triangle
    // 6, 8, 7. The totals match Render's count of 2n and 6(n - 1) for each visible spark.
    std::uint32_t b = 0;
    std::uint32_t at = 0;
    for (const Spark& spark : sparks) {
        if (spark.visible == 0) {
            continue;
        }
        const std::size_t n = spark.trail.size();
        for (std::size_t k = 0; k + 1 < n; ++k) {
            for (std::uint32_t i : SEGMENT) {
                indexMemory[at++] = static_cast<Index>(b + 2 * static_cast<std::uint32_t>(k) + i);
            }
        }
        for (std::size_t j = 0; j < n; ++j) {
            const SparkPoint& point = spark.trail[j];
            const Vec3 offset = SideOffset(point, cameraPosition, spark.halfWidth);
            const Colour4 colour = {1.0f, 1.0f, 1.0f, spark.alpha * FadeFactor(point.fade)};
            const float u = PointU(j, n);
            const auto first = b + 2 * static_cast<std::uint32_t>(j);
            WriteParticleVertex(vertexMemory, first, floatColour, Vec3Sub(point.position, offset), colour, u,
                                0.0f);
            WriteParticleVertex(vertexMemory, first + 1, floatColour, Vec3Add(point.position, offset), colour,
                                u, 1.0f);
        }
        b += 2 * static_cast<std::uint32_t>(n);
    }
    outVertices = b;
    outIndices = at;
}

void kxSparks::Render(const RenderPassContext& payload) {
    if (sparks.empty()) {
        return;
    }
    VideoDevice* device = EffectDevice();
    if (payload.pass == 1 && payload.techniqueKey == 0 && payload.camera != nullptr) {
        std::uint32_t vertexCount = 0;
        std::uint32_t indexCount = 0;
        // Counts from the newest spark backwards, so that the newest get the buffer space first.
        for (std::size_t i = sparks.size(); i-- > 0;) {
            Spark& spark = sparks[i];
            // Cleared before the tests, so a spark that fails one of them is also passed over by
            // WriteTrails.
            spark.visible = 0;
            const auto n = static_cast<std::uint32_t>(spark.trail.size());
            if (n <= 1) {
                continue;
            }
            spark.TrailBounds();
            if (!payload.camera->BoxVisible({spark.boxCentre, spark.boxHalfExtents})) {
                continue;
            }
            if (vertexCount + 2 * n >= BUFFER_ELEMENTS || indexCount + 6 * (n - 1) >= BUFFER_ELEMENTS) {
                // Erases the spark that no longer fits and all older ones. The newer ones are
                // already counted and keep their flags. The loop has to end here, because the
                // erase shifts positions and invalidates the reference.
                sparks.erase(sparks.begin(), sparks.begin() + static_cast<std::ptrdiff_t>(i) + 1);
                break;
            }
            spark.visible = 1;
            vertexCount += 2 * n;
            indexCount += 6 * (n - 1);
        }
        // These stay zero unless both locks succeed, so a failed lock or a view without sparks
        // stores empty ranges, and the test before the draw then skips it in later passes as well.
        std::uint32_t written[2] = {0, 0};
        if (vertexCount > 0 && indexCount > 0) {
            void* vertexMemory = vertices.Lock(vertexCount);
            void* indexMemory =
                indices.buffer != nullptr && vertexMemory != nullptr ? indices.Lock(indexCount) : nullptr;
            if (vertexMemory != nullptr && indexMemory != nullptr) {
                // The locked memory holds the buffer's own index size.
                if (indices.buffer->Is16Bit()) {
                    WriteTrails(payload.camera->Position, vertexMemory,
                                static_cast<std::uint16_t*>(indexMemory), written[0], written[1]);
                } else {
                    WriteTrails(payload.camera->Position, vertexMemory,
                                static_cast<std::uint32_t*>(indexMemory), written[0], written[1]);
                }
                vertices.Commit(written[0]);
                indices.Commit(written[1]);
            } else {
                vertices.Commit(0);
                indices.Commit(0);
            }
        }
        vertexRange = {0, static_cast<std::int32_t>(written[0])};
        indexRange = {0, static_cast<std::int32_t>(written[1])};
    }
    // A pass that did not rebuild arrives with the ranges of the last rebuild, and the shader's
    // pass mask decides whether it draws them.
    if (device == nullptr || shader == nullptr || vertexRange[1] == 0 ||
        (shader->GetPassMask(payload.techniqueKey) & payload.passBit) == 0) {
        return;
    }
    device->SetStreamSource(0, vertices.buffer.get());
    device->SetIndexBuffer(indices.buffer.get());
    device->SetVertexFormat(format.get());
    device->SetShader(shader.get(), static_cast<std::uint32_t>(payload.pass), payload.techniqueKey);
    device->DrawIndexed(indexRange, vertexRange, PRIMITIVE_TRIANGLE_LIST);
}
