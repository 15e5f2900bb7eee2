// The drawn world's last two load steps: the placed objects, then the markers, the trams, the points
// and the world lights, and the end of the load. Counts are checked against the bytes left, mesh
// indices and triangle ranges against their tables; a failed check rejects the file from there on.

#include "core/Format.h"
#include "core/Logger.h"
#include "core/files/BoundedReader.h"
#include "core/files/FileProvider.h"
#include "world/WorldGame.h"
#include "world/WorldGeometry.h"
#include "world/WorldHooks.h"
#include "world/game/GameWorld.h"
#include "world/objects/AmbientSound.h"
#include "world/objects/WorldEntity.h"
#include "world/objects/WorldObject.h"
#include "world/physics/PhysicsSpace.h"
#include "world/render/WorldRender.h"
#include "world/visibility/RacingScene.h"

#include <cmath>

namespace {

// The smallest records of the sections.
constexpr std::uint64_t PLACED_OBJECT_BYTES = 4 + 4 + 12 + 16 + 12 + 4 + 8;
// As in the other loader, these are lower bounds in which a string counts as 4 bytes: here a name
// and two points, 28 bytes.
constexpr std::uint64_t MARKER_BYTES = 4 + 12 + 12;
constexpr std::uint64_t POINT_BYTES = 4 + 12 + 16;
// Name, type, position, rotation, 12 skipped bytes, two colours, four floats, the shadow mode byte
// and the shadow size: 105 bytes. A change to the fields read in ReadWorldLights has to be matched
// here.
constexpr std::uint64_t LIGHT_BYTES = 4 + 4 + 12 + 16 + 12 + 16 + 16 + 16 + 1 + 8;
// The five letters of SOUND and one separator, whatever character that is: SOUND_Birds gives
// Birds.
constexpr std::size_t SOUND_NAME_START = 6;
constexpr float DEGREES_TO_RADIANS = 3.14159265358979f / 180.0f;

Quat ReadQuat(BoundedReader& in) {
    Quat q;
    q.x = in.F32();
    q.y = in.F32();
    q.z = in.F32();
    q.w = in.F32();
    return q;
}

Vec4 ReadVec4(BoundedReader& in) {
    Vec4 v;
    v.x = in.F32();
    v.y = in.F32();
    v.z = in.F32();
    v.w = in.F32();
    return v;
}

// Left squared to save the root; compare it with squared ranges.
float DistanceSquared(const Vec3& a, const Vec3& b) {
    const Vec3 d = Vec3Sub(a, b);
    return d.x * d.x + d.y * d.y + d.z * d.z;
}

// The file's light types as the fast light's: 0 omni, 2 directional, 3 spot; others keep omni.
std::int32_t LightType(std::uint32_t fileType) {
    // The two numberings differ: 0 becomes 1, 2 becomes 0, 3 becomes 2, and anything else gives
    // -1.
    switch (fileType) {
        case 0:
            return 1;
        case 2:
            return 0;
        case 3:
            return 2;
        default:
            return -1;
    }
}

} // namespace

WString VisFileName(const WString& worldFile) {
    // City.KXW keeps 4 characters and becomes City.KXV. A name shorter than the extension keeps
    // nothing, which avoids an unsigned wrap in the subtraction.
    const std::size_t keep = worldFile.size() >= 4 ? worldFile.size() - 4 : 0;
    return Format("%s.KXV", worldFile.substr(0, keep));
}

Quat ConvertWorldLightRotation(const Quat& fileRotation) {
    // A quaternion holds the sine and cosine of half the angle, so a quarter turn uses 45 degrees
    // and both values are about 0.7071.
    const float s = std::sin(0.25f * 3.14159265358979f);
    const float c = std::cos(0.25f * 3.14159265358979f);
    Quat q = fileRotation;
    // Rotations do not commute, so these three products must stay in this order, with the
    // conjugate last.
    q = QuatMultiply(Quat{0.0f, 0.0f, s, c}, q);
    q = QuatMultiply(Quat{s, 0.0f, 0.0f, c}, q);
    q = QuatMultiply(Quat{0.0f, s, 0.0f, c}, q);
    return QuatConjugate(q);
}

// The first call reads the count and fills the list with nulls, and each later call replaces up to
// a batch of them. The meshes must be loaded before, as each object refers to one.
float GameWorld::LoadPlacedEntities(std::int32_t& subStep) {
    if (reader == nullptr || worldRender == nullptr || game.scene == nullptr) {
        return 1.0f;
    }
    const std::uint32_t k = subStep > 0 ? static_cast<std::uint32_t>(subStep) : 0u;
    std::vector<kxWorldObject*>& placed = worldRender->objects;
    if (k == 0) {
        subStep = 1;
        const std::uint32_t count = reader->U32();
        if (!reader->Fits(count, PLACED_OBJECT_BYTES)) {
            RejectWorldFile("placed objects");
            return 1.0f;
        }
        placed.assign(count, nullptr);
        return 0.0f;
    }
    const auto count = static_cast<std::uint32_t>(placed.size());
    std::uint32_t position = k;
    std::uint32_t created = 0;
    while (position - 1 < count && created < PLACED_PER_CALL) {
        if (!PlaceObject(position - 1)) {
            // The objects not made leave no empty entries behind.
            placed.resize(position - 1);
            RejectWorldFile("placed objects");
            return 1.0f;
        }
        ++position;
        ++created;
    }
    subStep = static_cast<std::int32_t>(position);
    // A full batch returns less than 1 unless the list is exhausted by a later call: 2500 objects
    // give about 0.36, 0.72 and then 1.
    if (created == PLACED_PER_CALL) {
        return static_cast<float>(position) / static_cast<float>(count) * 0.9f;
    }
    return 1.0f;
}

// The whole record is read and checked before the object is created, so a bad record leaves
// neither an object nor changed triangle owners behind.
bool GameWorld::PlaceObject(std::uint32_t index) {
    BoundedReader& in = *reader;
    const WString name = in.String();
    const WString propertiesName = in.String();
    const Vec3 position = in.Vec3();
    const Quat rotation = ReadQuat(in);
    in.Skip(12);
    const std::uint32_t meshIndex = in.U32();
    const std::uint32_t first = in.U32();
    const std::uint32_t count = in.U32();
    // With no collision geometry the table counts as empty, and only an empty range starting at 0
    // is accepted.
    const std::size_t triangles = geometry != nullptr ? geometry->triangleOwners.size() : 0;
    if (in.Failed() || meshIndex >= worldRender->meshes.size() ||
        static_cast<std::uint64_t>(first) + count > triangles) {
        return false;
    }
    kxWorldObject* object = CreatePlacedEntity(game, name, propertiesName);
    object->name = name;
    object->SetPosition(position);
    object->SetRotation(rotation);
    // The row form (translation in the last row) that the world renderer and its shaders draw with.
    const Matrix44 pose = Matrix::FromRotationPosition(QuatToMatrix34(rotation), position);
    object->SetWorldMatrix(pose);
    WorldMesh& mesh = worldRender->meshes[meshIndex];
    // Points into the renderer's mesh list, which therefore must not be resized while objects use
    // it.
    object->mesh = &mesh;
    object->collisionFirst = first;
    object->collisionCount = count;
    // Lets a hit on a collision triangle be traced back to its object. The range was checked
    // above, so no index leaves the table.
    for (std::uint64_t t = first; t < static_cast<std::uint64_t>(first) + count; ++t) {
        geometry->triangleOwners[t] = object;
    }
    object->bounds = TransformBox(mesh.box, pose);
    object->partWords.assign(mesh.parts.size(), 0);
    // Runs once pose, mesh, bounds and part words are set, and before the scene sees the object.
    object->AfterPlacement();
    game.scene->Add(object);
    worldRender->objects[index] = object;
    if (index == 0 && racingGroup != nullptr) {
        racingGroup->FirstEntityId = object->id;
    }
    return true;
}

float GameWorld::LoadMarkersAndLights(std::int32_t&) {
    // The statics join the racing scene first: a world light's cached shadow is drawn as it enters.
    if (racingGroup != nullptr && worldRender != nullptr) {
        for (kxWorldObject* object : worldRender->objects) {
            if (object != nullptr) {
                racingGroup->AddStaticObject(object);
            }
        }
    }
    if (reader != nullptr && game.scene != nullptr) {
        // The sections follow each other without offsets, so after a failed one the start of the
        // next is unknown and the rest are not read. What was made before the failure stays.
        if (!ReadMarkers()) {
            RejectWorldFile("markers");
        } else {
            MakeTrams();
            if (!ReadPoints()) {
                RejectWorldFile("points");
            } else if (!ReadWorldLights()) {
                RejectWorldFile("world lights");
            }
        }
    }
    // From here on the steps run after a failed section too, so the file is closed and the physics
    // space finished on every path.
    CloseWorldFile();
    physics->FinishLoading();
    if (racingGroup != nullptr) {
        racingGroup->RegisterCommands();
        const WString visFile = VisFileName(game.WorldFileName());
        // The visibility file is optional; a world without one loads the same way up to here.
        if (FileExists(visFile)) {
            racingGroup->LoadVisFile(visFile);
        }
    }
    return 1.0f;
}

bool GameWorld::ReadMarkers() {
    BoundedReader& in = *reader;
    const std::uint32_t count = in.U32();
    if (!in.Fits(count, MARKER_BYTES)) {
        return false;
    }
    // Trams and successor links hold pointers to these records, so the list may only be cleared
    // when none of them is in use. Being a deque, it keeps existing records in place as new ones
    // are appended.
    tramTrack.clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        const WString name = in.String();
        const Vec3 a = in.Vec3();
        const Vec3 b = in.Vec3();
        if (in.Failed()) {
            return false;
        }
        if (StartsWithNoCase(name, u"SOUND")) {
            auto* sound = new kxAmbientSound(game);
            // The distance between the marker's two points sets the range: points 5 apart give an
            // inner radius of 5 and an outer one of 10.
            const float reach = std::sqrt(DistanceSquared(a, b));
            sound->position = a;
            sound->innerRadius = reach;
            sound->outerRadius = 2.0f * reach;
            // A name of six characters or fewer names no sound.
            if (name.size() > SOUND_NAME_START) {
                sound->SetSound(name.substr(SOUND_NAME_START));
            }
            game.scene->Add(sound);
        } else if (StartsWithNoCase(name, u"TRAM")) {
            TramTrackRecord& record = tramTrack.emplace_back();
            record.start = a;
            record.end = b;
            record.direction = Vec3Sub(b, a);
            Vec3Normalize(record.direction);
        } else {
            markers.push_back({name, a, b});
        }
    }
    return true;
}

// Links the track first and makes the trams second, because only the finished links show which
// records start a line.
void GameWorld::MakeTrams() {
    for (TramTrackRecord& from : tramTrack) {
        for (TramTrackRecord& to : tramTrack) {
            // An end and a start are joined when less than the root of 10, about 3.16 units,
            // apart: 3 units give 9 and link, 4 give 16 and do not. A record is never its own
            // successor, but it may have several others.
            if (&to != &from && DistanceSquared(to.start, from.end) < TRAM_LINK_RANGE_SQUARED) {
                to.hasPredecessor = true;
                from.successors.push_back(&to);
            }
        }
    }
    for (const TramTrackRecord& record : tramTrack) {
        // One tram for each record that nothing leads into. A closed ring of records has no such
        // start and gets none.
        if (record.hasPredecessor) {
            continue;
        }
        float offset = 0.0f;
        // Cars are placed from the rear to the front, each offset by the summed lengths of those
        // before it: with cars 10 long, at 0, 10, 20, 30 and 40. The literal 2 picks the middle of
        // five and has to follow a change of TRAM_CARS.
        for (std::int32_t k = 0; k < TRAM_CARS; ++k) {
            const char16_t* model = k == 0               ? u"Models\\Tram_Rear.KXM"
                                    : k == TRAM_CARS - 1 ? u"Models\\Tram_Front.KXM"
                                                         : u"Models\\Tram_Center.KXM";
            auto* tram = new kxTram(game, model, &record, offset, k == 2);
            game.scene->Add(tram);
            offset += tram->Length();
        }
    }
}

// Nothing is kept from the points; they are read only to bring the reader to the world lights
// behind them.
bool GameWorld::ReadPoints() {
    BoundedReader& in = *reader;
    const std::uint32_t count = in.U32();
    if (!in.Fits(count, POINT_BYTES)) {
        return false;
    }
    for (std::uint32_t i = 0; i < count && !in.Failed(); ++i) {
        in.String();
        in.Skip(12 + 16);
    }
    return !in.Failed();
}

bool GameWorld::ReadWorldLights() {
    BoundedReader& in = *reader;
    const std::uint32_t count = in.U32();
    if (!in.Fits(count, LIGHT_BYTES)) {
        return false;
    }
    std::uint32_t dropped = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        WorldLightSettings light;
        in.String();
        light.type = LightType(in.U32());
        light.position = in.Vec3();
        light.rotation = ConvertWorldLightRotation(ReadQuat(in));
        in.Skip(12);
        light.diffuse = ReadVec4(in);
        light.specular = ReadVec4(in);
        light.innerAngle = in.F32() * DEGREES_TO_RADIANS;
        light.outerAngle = in.F32() * DEGREES_TO_RADIANS;
        light.zNear = in.F32();
        light.zFar = in.F32();
        // The byte is taken as signed, so 255 becomes -1.
        light.shadowMode = static_cast<std::int8_t>(in.U8());
        light.shadowWidth = in.U32();
        light.shadowHeight = in.U32();
        // One test covers all the reads above, and comes before the light is made, so no light is
        // built from a partial record.
        if (in.Failed()) {
            return false;
        }
        // The creator may be unset. The lights are then still read and checked, and counted as
        // dropped, which is not an error.
        MessageHandler* made = WorldLightCreator() ? WorldLightCreator()(*this, light) : nullptr;
        if (made != nullptr) {
            game.scene->Add(made);
        } else {
            ++dropped;
        }
    }
    // One line for the total, so a world with many lights does not flood the log.
    if (dropped > 0) {
        LogPrintf("%d world lights read and not made: no light renderer", static_cast<std::int32_t>(dropped));
    }
    return true;
}
