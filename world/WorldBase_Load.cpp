// The base world's load steps: the world file's header, collision and road-net sections, and the
// sections it skips. Every count is checked against the bytes left and every index against its table;
// a failed check rejects the file from there on.

#include "core/Logger.h"
#include "core/files/BoundedReader.h"
#include "core/files/FileProvider.h"
#include "core/files/ReadStream.h"
#include "world/WorldBase.h"
#include "world/WorldGame.h"
#include "world/WorldGeometry.h"
#include "world/WorldLocal.h"
#include "world/game/WorldPathNode.h"
#include "world/physics/PhysicsSpace.h"
#include "world/roads/CarNet.h"

#include <algorithm>
#include <atomic>

namespace {

constexpr std::uint32_t WORLD_VERSION = 5;
constexpr std::int64_t HEADER_MIN_BYTES = 10;
constexpr std::size_t RACE_NET_LINK_LIMIT = 5;
// The first sub-step of LoadCollision that needs nothing from the file.
constexpr std::int32_t NO_STREAM_SUB_STEP = 3;

// Smallest bytes of the skipped records in the file.
constexpr std::uint64_t CONNECTION_NODE_BYTES = 12 + 4 + 4;
constexpr std::uint64_t DECOROUTE_BYTES = 4 + 4;
// Four u32 values, with both lists empty: the count of 8-byte records, the vertex size, the buffer
// count and the count of 4-byte records.
constexpr std::uint64_t CHUNK_BYTES = 4 + 4 + 4 + 4;
constexpr std::uint64_t VERTEX_BUFFER_BYTES = 1 + 4;
constexpr std::uint64_t MATERIAL_BYTES = 4 + 4 + 4;
constexpr std::uint64_t PARAMETER_BYTES = 4 + 4;
constexpr std::uint64_t GROUP_BYTES = 24 + 4 + 4;
constexpr std::uint64_t INSTANCE_BYTES = 48;
constexpr std::uint32_t TEXTURE_PARAMETER = 1;

// Moves past `count` records of `bytes` each after checking they can be there.
bool SkipRecords(BoundedReader& in, std::uint32_t count, std::uint64_t bytes) {
    // The check comes before the move, so a corrupt count is refused first. The product is 64 bits
    // wide and cannot wrap for any count with a record size that came from a u32.
    return in.Fits(count, bytes) && in.Skip(static_cast<std::uint64_t>(count) * bytes);
}

// A u32 count, then that many u32 values.
bool SkipIndexList(BoundedReader& in) {
    return SkipRecords(in, in.U32(), 4);
}

bool SkipConnectionNet(BoundedReader& in) {
    const std::uint32_t count = in.U32();
    // A count that could not fit even with empty lists is refused here, before it can drive the
    // loop.
    if (!in.Fits(count, CONNECTION_NODE_BYTES)) {
        return false;
    }
    for (std::uint32_t i = 0; i < count && !in.Failed(); ++i) {
        // The fixed part, 12 + 4 bytes; the remaining 4 of CONNECTION_NODE_BYTES are the list's
        // own count.
        in.Skip(16);
        SkipIndexList(in);
    }
    return !in.Failed();
}

} // namespace

void WorldBase::CloseWorldFile() {
    // The reader was built on the stream, so it goes first. A null reader is also what the later
    // steps test to see that there is no file.
    reader.reset();
    worldStream.reset();
}

// Destroys the reader: callers have to return or stop reading after this, and a reference taken
// from it is no longer valid.
void WorldBase::RejectWorldFile(const char* section) {
    LogPrintf("%s is not a valid world", game.WorldFileName() + u" (" + WidenString(section) + u")");
    CloseWorldFile();
}

float WorldBase::OpenWorldFile(std::int32_t&) {
    // Drops a file still open from an earlier load, so a failure below cannot leave the old reader
    // in place.
    CloseWorldFile();
    const WString& path = game.WorldFileName();
    worldStream.reset(OpenFile(path));
    if (worldStream->size < HEADER_MIN_BYTES) {
        LogPrintf("%s is not a valid world", path);
        CloseWorldFile();
        return 1.0f;
    }
    reader = std::make_unique<BoundedReader>(*worldStream);
    for (char expected : {'K', 'X', '2'}) {
        if (reader->U8() != static_cast<std::uint8_t>(expected)) {
            LogPrintf("%s is not a valid world", path);
            CloseWorldFile();
            return 1.0f;
        }
    }
    // The values before and after the version are read only to move past them.
    reader->U32();
    const std::uint32_t version = reader->U32();
    reader->U32();
    // The header takes 3 + 4 + 4 + 4 = 15 bytes, so a file of 10 to 14 bytes passes the size test
    // and ends here.
    if (reader->Failed()) {
        LogPrintf("%s is not a valid world", path);
        CloseWorldFile();
    } else if (version != WORLD_VERSION) {
        LogPrintf("%s is not a world", path);
        CloseWorldFile();
    }
    // The step is done whether or not the file was accepted; the outcome shows only in whether
    // reader is null.
    return 1.0f;
}

// Runs one sub-step per call and returns less than 1.0 until the last, so the caller comes back.
// After a rejected section the next call finds no reader and jumps to the sub-steps that set up
// the space, so a world without a file still gets its collision space and an empty or partly
// filled geometry.
float WorldBase::LoadCollision(std::int32_t& subStep) {
    if (geometry == nullptr) {
        geometry = new kxWorldGeometry(nullptr, game);
        game.collisionMesh = geometry;
    }
    if (reader == nullptr) {
        // The maximum matters: once sub-step 3 has run, subStep is 4 and has to stay there.
        // Setting it to 3 would repeat that sub-step on each call and the load would never end.
        subStep = std::max(subStep, NO_STREAM_SUB_STEP);
    }
    switch (subStep) {
        case 0: {
            ++subStep;
            const std::uint32_t count = reader->U32();
            std::vector<Vec3>& vertices = geometry->Vertices();
            // Checked before the vector is sized, so a corrupt count cannot ask for more memory
            // than the bytes left in the file.
            if (!reader->Fits(count, sizeof(Vec3))) {
                RejectWorldFile("collision vertices");
                return 0.1f;
            }
            vertices.assign(count, VEC3_ZERO);
            for (Vec3& v : vertices) {
                v = reader->Vec3();
            }
            if (reader->Failed()) {
                vertices.clear();
                RejectWorldFile("collision vertices");
            }
            return 0.1f;
        }
        case 1: {
            ++subStep;
            const std::uint32_t count = reader->U32();
            std::vector<std::uint32_t>& corners = geometry->Triangles();
            // A triangle is three u32 corners: 100 triangles need 1200 bytes and give 300 entries.
            if (!reader->Fits(count, 12)) {
                RejectWorldFile("collision triangles");
                return 0.3f;
            }
            corners.assign(static_cast<std::size_t>(count) * 3, 0);
            const std::size_t vertexCount = geometry->Vertices().size();
            for (std::uint32_t& corner : corners) {
                corner = reader->U32();
                // A corner has to name a vertex already read. Marking the reader as failed sends a
                // bad index down the same path as a file that ends early; without vertices any
                // triangle fails.
                if (corner >= vertexCount) {
                    reader->Fail();
                }
                if (reader->Failed()) {
                    break;
                }
            }
            if (reader->Failed()) {
                corners.clear();
                RejectWorldFile("collision triangles");
                return 0.3f;
            }
            // One entry per triangle, in the same order, null while no object owns it.
            // ForgetPlacedObject relies on this indexing.
            geometry->triangleOwners.assign(count, nullptr);
            if (count > 0) {
                geometry->Build();
            }
            return 0.3f;
        }
        case 2: {
            ++subStep;
            // Read into a local first, so a file that ends within the box leaves worldBox
            // unchanged.
            float box[6];
            for (float& value : box) {
                value = reader->F32();
            }
            if (reader->Failed()) {
                RejectWorldFile("world box");
            } else {
                std::copy(box, box + 6, worldBox);
            }
            return 0.5f;
        }
        case 3:
            ++subStep;
            // The space has to exist before the next sub-step adds the geometry to it.
            physics->CreateCollisionSpace();
            return 0.9f;
        default:
            geometry->AddGeomsToSpace(physics.get());
            // The flag prevents a second add and tells the destructor that the geometry is no
            // longer its to delete. Without a scene it stays false and the world keeps the
            // geometry.
            if (!geometryInScene && game.scene != nullptr) {
                game.scene->Add(geometry);
                geometryInScene = true;
            }
            return 1.0f;
    }
}

// Needs the world box, so it has to follow LoadCollision. After a rejection in one sub-step the
// next call finds no reader and ends the step at once.
float WorldBase::LoadRoadGraph(std::int32_t& subStep) {
    if (reader == nullptr || game.scene == nullptr) {
        return 1.0f;
    }
    switch (subStep) {
        case 0: {
            ++subStep;
            game.carNets = CarNetPair();
            auto* race = new kxCarNet(worldBox, &game.CommandMap());
            race->colour[0] = 1.0f;
            race->colour[1] = 0.0f;
            race->colour[2] = 0.0f;
            race->colour[3] = 1.0f;
            // Handed to the scene and the game before it is read, so a failed read leaves the net
            // in place with what it got so far.
            game.scene->Add(race);
            game.carNets.race = race;
            if (!race->Read(*reader, kxCarNet::ReadForm::Game, RACE_NET_LINK_LIMIT)) {
                // The partly read net stays in use, so its null links are taken out before
                // anything can follow them.
                DropNullLinks(race->nodes);
                RejectWorldFile("first road network");
                // The second net is not made in this case, and game.carNets.traffic keeps the
                // value the reset above gave it.
                return 0.4f;
            }
            auto* traffic = new kxCarNet(worldBox, &game.CommandMap());
            game.scene->Add(traffic);
            game.carNets.traffic = traffic;
            if (!traffic->Read(*reader, kxCarNet::ReadForm::Game, 0)) {
                DropNullLinks(traffic->nodes);
                RejectWorldFile("second road network");
            }
            return 0.4f;
        }
        case 1: {
            ++subStep;
            game.pathNodes = std::make_unique<WorldPathNodeList>();
            if (!game.pathNodes->Read(*reader)) {
                DropNullLinks(game.pathNodes->nodes);
                RejectWorldFile("path nodes");
            }
            return 0.5f;
        }
        default: {
            ++subStep;
            if (!SkipConnectionNet(*reader)) {
                RejectWorldFile("connection network");
                return 1.0f;
            }
            const std::uint32_t routes = reader->U32();
            if (!reader->Fits(routes, DECOROUTE_BYTES)) {
                RejectWorldFile("decoroutes");
                return 1.0f;
            }
            for (std::uint32_t i = 0; i < routes; ++i) {
                reader->U32();
                if (!SkipIndexList(*reader)) {
                    RejectWorldFile("decoroutes");
                    return 1.0f;
                }
                // A drawn world makes each decoroute an entity: later ids agree with it.
                ++game.scene->nextId;
            }
            return 1.0f;
        }
    }
}

float WorldBase::LoadStreamSets(std::int32_t&) {
    if (reader == nullptr) {
        return 1.0f;
    }
    BoundedReader& in = *reader;
    const std::uint32_t chunks = in.U32();
    bool ok = in.Fits(chunks, CHUNK_BYTES);
    for (std::uint32_t c = 0; ok && c < chunks; ++c) {
        // A refused list does not leave the loop at once: the two reads below still run, and ok
        // then blocks the buffers and the last list.
        ok = SkipRecords(in, in.U32(), 8);
        const std::uint32_t vertexSize = in.U32();
        const std::uint32_t buffers = in.U32();
        ok = ok && in.Fits(buffers, VERTEX_BUFFER_BYTES);
        for (std::uint32_t b = 0; ok && b < buffers; ++b) {
            in.U8();
            // The chunk's vertex size applies to each of its buffers: 1000 vertices of 32 bytes
            // move the reader on by 32000.
            ok = SkipRecords(in, in.U32(), vertexSize);
        }
        ok = ok && SkipRecords(in, in.U32(), 4);
    }
    // Both are tested: ok is false after a refused count, and Failed covers plain reads that ran
    // past the end.
    if (!ok || in.Failed()) {
        RejectWorldFile("world models");
    }
    return 1.0f;
}

float WorldBase::LoadMaterials(std::int32_t&) {
    if (reader != nullptr) {
        BoundedReader& in = *reader;
        const std::uint32_t count = in.U32();
        bool ok = in.Fits(count, MATERIAL_BYTES);
        for (std::uint32_t m = 0; ok && m < count; ++m) {
            in.String();
            in.String();
            const std::uint32_t parameters = in.U32();
            ok = in.Fits(parameters, PARAMETER_BYTES);
            for (std::uint32_t p = 0; ok && p < parameters; ++p) {
                in.String();
                // The value after the name chooses the form: a texture parameter carries a string,
                // any other a length and that many bytes.
                if (in.U32() == TEXTURE_PARAMETER) {
                    in.String();
                } else {
                    const std::uint32_t length = in.U32();
                    in.Skip(length);
                }
                // Tested for each parameter, so a length that runs past the end stops the loop
                // there.
                ok = !in.Failed();
            }
            ok = ok && !in.Failed();
        }
        if (!ok || in.Failed()) {
            RejectWorldFile("materials");
        }
    }
    // Runs without a file too, and before the set is made current, so whoever takes the pointer
    // finds the groups prepared. The world that loads last wins; the destructor takes back only
    // its own set.
    PrepareVisGroups(visibleSet);
    // Atomic: server worlds load and go on several threads.
    std::atomic_ref(CurrentVisibleSet).store(&visibleSet);
    return 1.0f;
}

float WorldBase::LoadWorldMeshes(std::int32_t&) {
    if (reader == nullptr) {
        return 1.0f;
    }
    BoundedReader& in = *reader;
    const std::uint32_t count = in.U32();
    bool ok = in.Fits(count, GROUP_BYTES);
    for (std::uint32_t g = 0; ok && g < count; ++g) {
        // These 28 bytes and the instance count after them make up the 32 of GROUP_BYTES.
        in.Skip(28);
        ok = SkipRecords(in, in.U32(), INSTANCE_BYTES);
    }
    if (!ok || in.Failed()) {
        RejectWorldFile("instance groups");
    }
    return 1.0f;
}

float WorldBase::LoadPlacedEntities(std::int32_t&) {
    return 1.0f;
}

float WorldBase::LoadMarkersAndLights(std::int32_t&) {
    // Whatever the file still holds is left unread. After an earlier rejection both pointers are
    // already null and this does nothing.
    CloseWorldFile();
    physics->FinishLoading();
    return 1.0f;
}
