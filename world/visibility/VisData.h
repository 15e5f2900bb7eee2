#pragma once
// Precomputed visibility: the records of one view point (which entities and which vis nodes each view
// sees), the traffic nodes seen from it, and the vis node with its place in the racing scene's list.
// The readers take a BoundedReader over any stream, so data embedded in another file reads the same.
// Main thread.

#include "core/Math.h"
#include "world/roads/CarNet.h"

#include <cstdint>
#include <vector>

class BoundedReader;
class MessageHandler;
class OcclusionView;
class Scene;
class VisNode;
class WorldGame;
class WriteStream;
class kxCamera;
class kxRacingScene;
class kxVisibleSet;

// Written for an empty entry of any list.
inline constexpr std::uint32_t VIS_NO_ENTRY = 0xFFFFFFFFu;

struct VisRecord {
    // 0 for the node's own view, else the scene id of the entity that owns a derived view.
    std::uint32_t RefID = 0;
    // Null where a stored id did not resolve.
    std::vector<MessageHandler*> objects;
    std::vector<VisNode*> visNodes;
};

// What the readers resolve stored ids and indices against.
struct VisLinks {
    // Entity ids; null resolves none.
    Scene* scene = nullptr;
    // Vis-node indices; null: read and dropped.
    const std::vector<VisNode*>* nodes = nullptr;
    // Traffic indices (the game's traffic net, carNets.traffic); null: read and dropped, the result false.
    kxCarNet* traffic = nullptr;

    // The game's scene, its racing scene's nodes and its traffic net.
    static VisLinks Of(WorldGame& game);
};

class VisData {
public:
    VisData() = default;
    virtual ~VisData() = default;

    // Reads what Save writes, resolving every reference. False when a vis-node or traffic index was out
    // of range or the net is missing; the reader fails on a count that cannot be in what is left.
    virtual bool LoadLinked(const VisLinks& links, BoundedReader& in, std::uint32_t delta);
    // The short layout: record count, then per record its RefID and object ids. False when an object
    // id does not resolve. Vis-node, traffic and nearest lists are left alone.
    virtual bool Load(const VisLinks& links, BoundedReader& in, std::uint32_t delta);
    // The records, then the traffic list (indices into `traffic`).
    virtual void Save(WriteStream& out, const kxCarNet* traffic) const;

    // -1 when there is none.
    std::int32_t FindRecordIndex(std::uint32_t refId) const;
    // A shared empty record when there is none.
    const VisRecord& FindRecord(std::uint32_t refId) const;
    // Appends an empty record with that RefID when there is none.
    std::uint32_t FindOrAddRecord(std::uint32_t refId);
    VisRecord& GetOrAddRecord(std::uint32_t refId);
    VisRecord& RecordAt(std::uint32_t index) { return records[index]; }

    // The computation (inside BeginOcclusionPass and EndOcclusionPass). One view from the eye into the
    // record of `refId`, then, for RefID 0, the water records from the same view.
    void ComputeView(kxRacingScene& scene, bool testObjects, const Vec3& eye, const Quat& rotation, float fov,
                     float aspect, const std::vector<MessageHandler*>& candidates, OcclusionView& provider,
                     std::uint32_t refId);
    // One view into the record at `recordIndex`: the occluders drawn into the depth buffer, then each
    // item not yet listed tested under an occlusion query.
    void TestView(kxRacingScene& scene, bool testObjects, const Vec3& eye, const Quat& rotation, float fov,
                  float aspect, const std::vector<MessageHandler*>& candidates, OcclusionView& provider,
                  std::uint32_t recordIndex);
    // The queries of one view; returns once every result arrived or the wait's bound passed.
    void QueryView(kxRacingScene& scene, bool testObjects, kxCamera& camera, kxVisibleSet& set,
                   const std::vector<MessageHandler*>& renderList,
                   const std::vector<MessageHandler*>& extraList, OcclusionView& provider,
                   std::uint32_t recordIndex);

    std::vector<VisRecord> records;
    std::vector<kxCarNet::Node*> trafficNodes;
    // One per traffic node: the vis node closest to it.
    std::vector<VisNode*> nearestNodes;

protected:
    bool ReadRecords(const VisLinks& links, BoundedReader& in, std::uint32_t delta, bool withNodes);
};

class VisNode : public VisData {
public:
    // Position, usable, radius, the VisData part, then the nearest list.
    void Save(WriteStream& out, const kxCarNet* traffic) const override;
    // One node of a file of that version (6 and later). Files before version 10 carry no nearest list:
    // the caller rebuilds it once every node has its position.
    bool Load(const VisLinks& links, BoundedReader& in, std::uint32_t version, std::uint32_t delta);
    using VisData::Load;
    // The layout before version 6: position and the object ids of one record with RefID 0.
    bool LoadOld(const VisLinks& links, BoundedReader& in, std::uint32_t delta);
    // For each traffic node, the node of `nodes` nearest to it in 3D (the first on ties).
    void RebuildNearest(const std::vector<VisNode*>& nodes);

    // ComputeAround from the node's position with the default provider and RefID 0.
    void Compute(kxRacingScene& scene, bool testObjects, const std::vector<MessageHandler*>& candidates);
    // The six axis views into the record of `refId`; for RefID 0 also the traffic lists, the nearest
    // list and the water records.
    void ComputeAround(kxRacingScene& scene, bool testObjects, const Vec3& eye,
                       const std::vector<MessageHandler*>& candidates, OcclusionView& provider,
                       std::uint32_t refId);
    // Every object and vis node of each of the source's records that the target's record of the same
    // RefID (added when missing) lacks. Traffic and nearest lists stay.
    static void MergeFrom(const VisNode& source, VisNode& target);

    std::uint32_t index = 0;
    Vec3 position;
    // -1 for nodes of files before version 9.
    float radius = -1.0f;
    std::uint8_t usable = 1;
};

// Writes the racing scene's vis data as a version-10 file (through a temporary file that replaces the
// old one), then restarts the engine's frame timer. False (logged) when it could not be written.
bool WriteVisFile(kxRacingScene& scene, const WString& path);
