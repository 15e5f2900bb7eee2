/*
 * Turns world files into MapData objects and keeps one per file name for the server's games.
 * MapCacheHolder makes the cache on first use; CacheMatching finds files and loads them through
 * MapData::Load, which checks the header and passes the rest to ReadSections. Sections follow each
 * other without a table of offsets, so they must be read in file order, and a fault ends the
 * reading with the earlier sections kept.
 */
#include "world/game/MapCache.h"

#include "core/Logger.h"
#include "core/files/BoundedReader.h"
#include "core/files/FileProvider.h"
#include "world/WorldLocal.h"
#include "world/physics/PhysicsGeom.h"
#include "world/roads/CarNet.h"

#include <vector>

namespace {

constexpr std::int64_t HEADER_MIN_BYTES = 10;
constexpr std::uint32_t WORLD_VERSION = 5;

// Reads from the collision section on; false after the first fault (logged with its section).
bool ReadSections(BoundedReader& in, MapData& data, const WString& name) {
    auto reject = [&](const char* section) {
        LogPrintf("%s is not a valid world", name + u" (" + WidenString(section) + u")");
        return false;
    };
    const std::uint32_t vertexCount = in.U32();
    // The count is checked against the file before the vector is sized by it, so a corrupt count
    // cannot ask for a huge allocation.
    if (!in.Fits(vertexCount, sizeof(Vec3))) {
        return reject("collision vertices");
    }
    std::vector<Vec3> vertices(vertexCount);
    for (Vec3& v : vertices) {
        v = in.Vec3();
    }
    const std::uint32_t triangleCount = in.U32();
    if (in.Failed() || !in.Fits(triangleCount, 12)) {
        return reject("collision triangles");
    }
    // Three 4-byte corners make the 12 bytes checked above: 2 triangles give 6 corners. Each must
    // be below vertexCount, so without vertices any triangle is refused.
    std::vector<std::uint32_t> corners(static_cast<std::size_t>(triangleCount) * 3);
    for (std::uint32_t& corner : corners) {
        corner = in.U32();
        if (in.Failed() || corner >= vertexCount) {
            return reject("collision triangles");
        }
    }
    // Both arrays move in only after every corner has passed, so a collision fault leaves the mesh
    // empty, not half filled.
    data.mesh->vertices = std::move(vertices);
    data.mesh->triangles = std::move(corners);
    if (triangleCount > 0) {
        data.mesh->Build();
    }
    float box[6];
    for (float& value : box) {
        value = in.F32();
    }
    if (in.Failed()) {
        return reject("world box");
    }
    std::copy(box, box + 6, data.worldBox);

    data.race = std::make_unique<kxCarNet>(data.worldBox);
    data.race->colour[0] = 1.0f;
    data.race->colour[1] = 0.0f;
    data.race->colour[2] = 0.0f;
    data.race->colour[3] = 1.0f;
    if (!data.race->Read(in, kxCarNet::ReadForm::Server, 0)) {
        // The net stays in the MapData after a failed read, so links not yet filled in must go
        // before a game walks them.
        DropNullLinks(data.race->nodes);
        return reject("first road network");
    }
    data.traffic = std::make_unique<kxCarNet>(data.worldBox);
    if (!data.traffic->Read(in, kxCarNet::ReadForm::Server, 0)) {
        DropNullLinks(data.traffic->nodes);
        return reject("second road network");
    }
    if (!data.pathNodes.Read(in)) {
        DropNullLinks(data.pathNodes.nodes);
        return reject("path nodes");
    }
    // A local object: the section is read mainly to bring the reader to the decoroutes behind it.
    ConnectionNet connections;
    if (!connections.Read(in)) {
        return reject("connection network");
    }
    connections.CollectPrimeSteps();
    const std::uint32_t routes = in.U32();
    if (!in.Fits(routes, 8)) {
        return reject("decoroutes");
    }
    for (std::uint32_t i = 0; i < routes; ++i) {
        in.U32();
        const std::uint32_t points = in.U32();
        // The product is taken in 64 bits: 0x40000000 points times 4 would wrap to 0 in 32 bits
        // and skip nothing.
        if (!in.Fits(points, 4) || !in.Skip(static_cast<std::uint64_t>(points) * 4)) {
            return reject("decoroutes");
        }
    }
    return true;
}

} // namespace

MapData::MapData() : mesh(new TriMeshData()) {}

MapData::~MapData() {
    mesh->Release();
}

std::unique_ptr<MapData> MapData::Load(const WString& fileName) {
    auto data = std::make_unique<MapData>();
    std::unique_ptr<ReadStream> stream(OpenFile(fileName));
    if (stream->size < HEADER_MIN_BYTES) {
        LogPrintf("%s is not a valid world", fileName);
        return data;
    }
    BoundedReader in(*stream);
    for (char expected : {'K', 'X', '2'}) {
        if (in.U8() != static_cast<std::uint8_t>(expected)) {
            LogPrintf("%s is not a valid world", fileName);
            return data;
        }
    }
    // The words on both sides of the version are unused but must be read to keep the position
    // right.
    in.U32();
    const std::uint32_t version = in.U32();
    in.U32();
    if (in.Failed()) {
        LogPrintf("%s is not a valid world", fileName);
        return data;
    }
    if (version != WORLD_VERSION) {
        LogPrintf("%s is not a world", fileName);
        return data;
    }
    // The result is ignored on purpose: the fault is logged, and the partial map is returned and
    // cached, so a bad file is not read again.
    ReadSections(in, *data, fileName);
    return data;
}

MapCache::MapCache() {
    lock.Init();
}

// The pointer is used after the lock is released. That works because entries are only added, and
// the map holds each MapData by pointer, so later inserts do not move it.
MapData* MapCache::Find(const WString& name) {
    CriticalSectionLock hold(lock);
    auto entry = entries.find(name);
    return entry != entries.end() ? entry->second.get() : nullptr;
}

void MapCache::CacheMatching(const WString& pattern, bool log) {
    std::vector<WString> names;
    FindFiles(names, pattern, true, true);
    for (const WString& name : names) {
        if (log) {
            LogPrintf("Caching %s", name);
        }
        // Read outside the lock, so other games go on; the first insert of a name wins.
        std::unique_ptr<MapData> data = MapData::Load(name);
        CriticalSectionLock hold(lock);
        entries.emplace(name, std::move(data));
    }
}

MapCacheHolder::MapCacheHolder() {
    lock.Init();
}

MapCache& MapCacheHolder::Get() {
    CriticalSectionLock hold(lock);
    if (cache == nullptr) {
        cache = std::make_unique<MapCache>();
    }
    return *cache;
}
