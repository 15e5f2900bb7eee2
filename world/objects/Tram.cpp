/*
 * Drives a tram along a graph of straight track records by moving two points, one for each end of
 * the car. Both start with the same seed and advance by the same distance, so they take the same
 * branches and stay one car length apart along the route. The world matrix is rebuilt from the two
 * points after each move, and the collision box, sound, visibility test and drawing all take their
 * place from it. The records are held by plain pointers and must outlive the tram.
 */
#include "world/objects/Tram.h"

#include "core/Engine.h"
#include "core/UpdatePayload.h"
#include "core/audio/AudioDevice.h"
#include "core/audio/SoundChannel.h"
#include "core/audio/SoundRequest.h"
#include "core/audio/VolumeGroup.h"
#include "core/objects/PayloadAs.h"
#include "render/Camera.h"
#include "render/Geometry.h"
#include "render/Model.h"
#include "render/RenderPassContext.h"
#include "world/WorldGame.h"
#include "world/WorldMessages.h"
#include "world/physics/PhysicsGeom.h"
#include "world/physics/PhysicsSpace.h"
#include "world/visibility/RacingScene.h"
#include "world/visibility/VisData.h"
#include "world/visibility/VisTest.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

const RegistryName kxTramName("kxTram");

namespace {

constexpr float END_TOLERANCE = 0.1f;
constexpr std::uint32_t SEED_MULTIPLIER = 1664525u;
constexpr std::uint32_t SEED_INCREMENT = 1013904223u;

float LengthSquared(const Vec3& v) {
    return v.x * v.x + v.y * v.y + v.z * v.z;
}

} // namespace

// Walks the graph with an explicit stack. A record is marked when it is pushed, so loops and
// shared successors are counted once and the walk ends. Null gives 0.
std::size_t CountReachableRecords(const TramTrackRecord* first) {
    std::unordered_set<const TramTrackRecord*> seen;
    std::vector<const TramTrackRecord*> open;
    if (first != nullptr) {
        open.push_back(first);
        seen.insert(first);
    }
    while (!open.empty()) {
        const TramTrackRecord* record = open.back();
        open.pop_back();
        for (const TramTrackRecord* next : record->successors) {
            if (seen.insert(next).second) {
                open.push_back(next);
            }
        }
    }
    return seen.size();
}

// Spends the distance record by record, carrying the rest over each joint. Each record's direction
// must be a unit vector from its start to its end, because the point moves along it by plain
// lengths. A point without a record stays where it is.
void AdvanceTramPoint(TramPoint& point, float distance, const TramTrackRecord* first,
                      std::size_t recordLimit) {
    for (std::size_t visited = 0; point.record != nullptr; ++visited) {
        const TramTrackRecord& record = *point.record;
        const float restSquared = LengthSquared(Vec3Sub(record.end, point.position));
        // The tolerance applies to squared lengths. With 10 left and a distance of 9.996, 99.9 is
        // not above 99.92, so the point goes to the end and carries -0.004 into the next record;
        // the total travelled stays right.
        if (restSquared - END_TOLERANCE > distance * distance) {
            point.position = Vec3Add(point.position, Vec3Scale(record.direction, distance));
            return;
        }
        const float rest = std::sqrt(restSquared);
        point.position = Vec3Add(point.position, Vec3Scale(record.direction, rest));
        distance -= rest;
        // Ends the walk when the records are too short to use up the distance, such as a loop of
        // zero-length ones. The point then rests at this record's end and the remaining distance
        // is dropped.
        if (visited >= recordLimit) {
            return;
        }
        const TramTrackRecord* next = first;
        if (!record.successors.empty()) {
            // The seed steps once at each record with successors, even a single one, so the choice
            // depends only on how many were passed. That lets the trailing point repeat the
            // leading one's route. From seed 0 the first value is 1013904223, which picks index 1
            // of two successors.
            point.seed = point.seed * SEED_MULTIPLIER + SEED_INCREMENT;
            const auto signedSeed = static_cast<std::int32_t>(point.seed);
            // Negating in unsigned arithmetic avoids the overflow that the most negative 32-bit
            // value would cause as a signed number.
            const std::uint32_t magnitude = signedSeed < 0 ? 0u - static_cast<std::uint32_t>(signedSeed)
                                                           : static_cast<std::uint32_t>(signedSeed);
            next = record.successors[magnitude % record.successors.size()];
        } else {
            // A dead end sends the point back to the first record. Until the other point follows,
            // the lap counts differ, and OnVisTest uses that to hide the car.
            ++point.laps;
        }
        if (next == nullptr) {
            return;
        }
        point.record = next;
        point.position = next->start;
    }
}

kxTram::kxTram(WorldGame& owningGame, const WString& modelFile, const TramTrackRecord* first, float distance,
               bool engineSound)
    : game(owningGame), firstRecord(first), trackRecords(CountReachableRecords(first)),
      startDistance(distance) {
    using Table = HandlerTable<kxTram>;
    Table::Get().FillOnce([](Table& table) {
        table.Add(kxGameResetName.id,
                  [](kxTram& self, void*, std::uint32_t, std::uint32_t) { self.OnGameReset(); });
        table.Add(kxUpdateName.id, [](kxTram& self, void* p, std::uint32_t size, std::uint32_t) {
            if (auto* update = PayloadAs<kxUpdatePayload>(p, size)) {
                self.OnUpdate(update->dt);
            }
        });
        table.Add(kxVisTestName.id, [](kxTram& self, void* p, std::uint32_t size, std::uint32_t) {
            if (auto* test = PayloadAs<kxVisTest>(p, size)) {
                self.OnVisTest(*test);
            }
        });
        table.Add(kxRenderName.id, [](kxTram& self, void* p, std::uint32_t size, std::uint32_t) {
            if (auto* context = PayloadAs<RenderPassContext>(p, size)) {
                self.OnRender(*context);
            }
        });
    });
    if (Engine.video != nullptr) {
        model = std::make_unique<Model>(modelFile);
        model->SetParent(game.worldShaderScope);
        // A model without nodes has no box (its half extents are -1e8).
        boxCentre = model->centre;
        halfExtents = {std::max(model->halfExtents.x, 0.0f), std::max(model->halfExtents.y, 0.0f),
                       std::max(model->halfExtents.z, 0.0f)};
        if (model->halfExtents.x < 0.0f) {
            boxCentre = VEC3_ZERO;
        }
    }
    box = std::make_unique<BoxGeom>(halfExtents);
    box->MakeTransformed();
    box->SetOffsetPosition(boxCentre);
    box->owner = this;
    box->SetCategoryBits(CATEGORY);
    box->SetCollideBits(COLLIDES);
    box->flags |= GeomActive;
    if (game.physics != nullptr) {
        box->AddToSpace(game.physics);
    }
    // Must come after the model's extents are known, since the reset places the leading point by
    // Length(), and before the sound, which starts at the trailing point.
    HandleMessage(kxGameResetName.id, nullptr, 0, 0);
    if (engineSound && Engine.audio != nullptr) {
        sound = Play(Engine.audio, u"TramEngine.WAV", true, false, false);
        if (sound != nullptr) {
            EntityVolumeGroup.AddChild(sound);
            sound->SetDistances(SOUND_MIN_DISTANCE, SOUND_MAX_DISTANCE);
            sound->SetEmitterPosition(trailing.position);
            // A random place in the clip keeps several trams from humming in step.
            sound->SetTime(RandomRange(0.0f, 1.0f) * sound->GetLength());
            sound->Play(true);
        }
    }
}

kxTram::~kxTram() {
    if (sound != nullptr && Engine.audio != nullptr) {
        sound->Stop();
        Engine.audio->ReleaseChannel(sound);
    }
    if (box != nullptr && box->space != nullptr) {
        box->RemoveFromSpace(box->space);
    }
    box.reset();
    model.reset();
}

float kxTram::Length() const {
    return 2.0f * halfExtents.z;
}

// Equal seeds and laps are what keep both ends on one route. With a start distance of 50 and a
// half length of 10, the trailing point goes to 50 and the leading one to 70.
void kxTram::OnGameReset() {
    for (TramPoint* point : {&leading, &trailing}) {
        point->record = firstRecord;
        point->position = firstRecord != nullptr ? firstRecord->start : VEC3_ZERO;
        point->seed = 0;
        point->laps = 0;
    }
    AdvanceTramPoint(trailing, startDistance, firstRecord, trackRecords);
    AdvanceTramPoint(leading, startDistance + Length(), firstRecord, trackRecords);
    worldMatrix = BuildMatrix();
}

// The look direction runs from the leading point to the trailing one, and the fourth row holds the
// midpoint. In a bend the ends are closer than Length() in a straight line, since that gap is
// measured along the track.
Matrix44 kxTram::BuildMatrix() const {
    Matrix44 matrix = MATRIX44_IDENTITY;
    Vec3 direction = Vec3Sub(trailing.position, leading.position);
    Vec3Normalize(direction);
    LookRotationWorldUp(direction, matrix);
    const Vec3 middle = Vec3Scale(Vec3Add(leading.position, trailing.position), 0.5f);
    matrix.At(3, 0) = middle.x;
    matrix.At(3, 1) = middle.y;
    matrix.At(3, 2) = middle.z;
    matrix.At(3, 3) = 1.0f;
    return matrix;
}

void kxTram::OnUpdate(float dt) {
    AdvanceTramPoint(leading, dt * SPEED, firstRecord, trackRecords);
    AdvanceTramPoint(trailing, dt * SPEED, firstRecord, trackRecords);
    worldMatrix = BuildMatrix();
    box->SetTransform(worldMatrix);
    if (sound != nullptr) {
        sound->SetEmitterPosition({worldMatrix.At(3, 0), worldMatrix.At(3, 1), worldMatrix.At(3, 2)});
    }
}

void kxTram::OnVisTest(kxVisTest& test) {
    // With one end back at the first record and the other still at the dead end, the matrix would
    // put the car somewhere between them, so it is hidden.
    if (leading.laps != trailing.laps || test.camera == nullptr) {
        test.visible = 0;
        return;
    }
    const Vec3 centre = Matrix44TransformCoord(worldMatrix, boxCentre);
    // The whole box's reach: a long car stays while any of it may be on screen.
    const float radius = std::sqrt(LengthSquared(halfExtents));
    if (!test.camera->SphereVisible(centre, radius)) {
        test.visible = 0;
        return;
    }
    const Vec3 position{worldMatrix.At(3, 0), worldMatrix.At(3, 1), worldMatrix.At(3, 2)};
    // The nearest node is kept between tests and searched again only once the tram is too far from
    // it, which spares a search per camera and frame.
    if (game.racingScene != nullptr &&
        (visNode == nullptr || LengthSquared(Vec3Sub(position, visNode->position)) > NODE_RANGE_SQUARED)) {
        visNode = FindNearestVisNode(*game.racingScene, position, true);
    }
    test.visible = kxVisTest::IsVisibleFrom(test, kxVisTest::GetOcclusionData(test), visNode) ? 1 : 0;
}

void kxTram::OnRender(RenderPassContext& context) {
    if (model == nullptr) {
        return;
    }
    // Both conditions are needed to skip: with an empty mask, a pass whose lowest bit is clear
    // still reaches DrawPass.
    if (model->GetPassMask(context.techniqueKey) == 0 && (context.passBit & 1u) != 0) {
        return;
    }
    model->DrawPass(worldMatrix, static_cast<std::uint32_t>(context.pass), context.techniqueKey, nullptr);
}
