#pragma once
// The dedicated server's map cache: for each world file, what its games need of it (collision mesh,
// world box, car nets, path nodes), read once and shared by every game on that world. Lookups and
// inserts take the cache's lock, so games on several threads may load worlds at once; the cached
// data itself is only read after loading.

#include "core/CriticalSection.h"
#include "core/EngineString.h"
#include "world/game/WorldPathNode.h"

#include <map>
#include <memory>

class TriMeshData;
class kxCarNet;

class MapData {
public:
    // Empty: an empty mesh, a zero box, no nets, no path nodes.
    MapData();
    ~MapData();
    MapData(const MapData&) = delete;
    MapData& operator=(const MapData&) = delete;

    // Reads the file's header, collision section, car nets and path nodes, and reads past the
    // connection net and the decoroutes. A missing or bad file logs and gives what was read before
    // the fault (an empty MapData for a bad header); never null.
    static std::unique_ptr<MapData> Load(const WString& fileName);

    // Built when the file held triangles; shared by reference count with the games' geometries.
    TriMeshData* mesh;
    float worldBox[6] = {};
    // The file's first net.
    std::unique_ptr<kxCarNet> race;
    // The file's second net.
    std::unique_ptr<kxCarNet> traffic;
    WorldPathNodeList pathNodes;
};

class MapCache {
public:
    MapCache();

    // The entry of the name (compared without case), or null.
    MapData* Find(const WString& name);
    // Caches every file the providers list for the pattern (with its folder), logging "Caching %s"
    // for each when `log`; a name already cached keeps its entry.
    void CacheMatching(const WString& pattern, bool log);

private:
    CriticalSection lock;
    std::map<WString, std::unique_ptr<MapData>, NoCaseLess> entries;
};

// The game context's map cache, made empty on first use (under a lock of its own).
class MapCacheHolder {
public:
    MapCacheHolder();
    MapCache& Get();

private:
    CriticalSection lock;
    std::unique_ptr<MapCache> cache;
};
