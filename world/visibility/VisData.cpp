/*
 * Converts visibility lists between pointers in memory and ids or indices in a stream, for single
 * records, vis nodes and the complete vis file. Entities travel as scene ids that loading shifts
 * by a delta, while vis nodes and traffic nodes travel as positions in their lists and are not
 * shifted. Loading therefore needs a node table that already has its full size, because a record
 * may name a node that is read later. A reference that its table does not hold becomes null and
 * keeps its place in the list.
 */
#include "world/visibility/VisData.h"

#include "core/Engine.h"
#include "core/Logger.h"
#include "core/files/BoundedReader.h"
#include "core/files/FileWriteStream.h"
#include "core/objects/Scene.h"
#include "world/WorldGame.h"
#include "world/visibility/RacingScene.h"

namespace {

constexpr std::uint64_t ID_BYTES = 4;
// Smallest record: RefID and the counts it carries.
constexpr std::uint64_t LINKED_RECORD_BYTES = 12;
constexpr std::uint64_t SHORT_RECORD_BYTES = 8;
// Compared with squared distances, so a node must be closer than about 316,000 units to be picked
// at all.
constexpr float NEAREST_START = 1e11f;

// The entity a stored id names after the shift, or null (logged). A stored empty entry stays empty
// whatever the shift: shifted, it could name another entity.
MessageHandler* ResolveObject(const VisLinks& links, std::uint32_t stored, std::uint32_t delta) {
    const std::uint32_t id = stored == VIS_NO_ENTRY ? stored : stored + delta;
    MessageHandler* object = nullptr;
    if (stored != VIS_NO_ENTRY && links.scene != nullptr) {
        object = links.scene->Find(id);
    }
    if (object == nullptr) {
        LogPrintf("Node %d can not be matched", id);
    }
    return object;
}

// Reads count + indices into the node table; entries outside it stay null and clear `ok`. Without a
// table the indices are read and dropped.
void ReadNodeIndices(const VisLinks& links, BoundedReader& in, std::vector<VisNode*>& out, bool& ok) {
    const std::uint32_t count = in.U32();
    out.clear();
    // The count is checked before the list grows to it. `ok` stays as it was here, so callers must
    // also ask in.Failed().
    if (!in.Fits(count, ID_BYTES)) {
        return;
    }
    if (links.nodes == nullptr) {
        in.Skip(count * ID_BYTES);
        return;
    }
    out.assign(count, nullptr);
    for (VisNode*& entry : out) {
        const std::uint32_t index = in.U32();
        if (index < links.nodes->size()) {
            entry = (*links.nodes)[index];
        } else {
            // A saved empty entry ends here too, since VIS_NO_ENTRY lies beyond the table.
            ok = false;
        }
    }
}

void WriteNodeIndices(WriteStream& out, const std::vector<VisNode*>& list) {
    out.WriteU32(static_cast<std::uint32_t>(list.size()));
    for (const VisNode* node : list) {
        // ReadNodeIndices uses this number as a subscript, so node->index must equal the node's
        // position in the racing scene's list.
        out.WriteU32(node != nullptr ? node->index : VIS_NO_ENTRY);
    }
}

} // namespace

VisLinks VisLinks::Of(WorldGame& game) {
    VisLinks links;
    links.scene = game.scene != nullptr ? game.scene : game.ContextScene();
    // The address of the live list, not a copy, so the links must not outlive the racing scene.
    links.nodes = game.racingScene != nullptr ? &game.racingScene->nodes : nullptr;
    links.traffic = game.carNets.traffic;
    return links;
}

bool VisData::ReadRecords(const VisLinks& links, BoundedReader& in, std::uint32_t delta, bool withNodes) {
    const std::uint32_t count = in.U32();
    if (!in.Fits(count, withNodes ? LINKED_RECORD_BYTES : SHORT_RECORD_BYTES)) {
        return false;
    }
    if (withNodes) {
        records.assign(count, VisRecord());
    } else {
        // Records that already exist keep their visNodes, which the short layout does not carry.
        // With three records in memory and a count of two, the first two keep theirs and the third
        // is dropped.
        records.resize(count);
    }
    bool ok = true;
    bool allObjects = true;
    for (VisRecord& record : records) {
        const std::uint32_t refId = in.U32();
        // Shifting 0 would turn the node's own view into the record of some entity.
        record.RefID = refId != 0 ? refId + delta : 0;
        const std::uint32_t objectCount = in.U32();
        if (!in.Fits(objectCount, ID_BYTES)) {
            return false;
        }
        record.objects.assign(objectCount, nullptr);
        for (MessageHandler*& object : record.objects) {
            object = ResolveObject(links, in.U32(), delta);
            allObjects = allObjects && object != nullptr;
        }
        if (withNodes) {
            ReadNodeIndices(links, in, record.visNodes, ok);
        }
        if (in.Failed()) {
            return false;
        }
    }
    // In the linked layout an unresolved entity is only logged and does not affect the result; in
    // the short one it makes the result false.
    return withNodes ? ok : allObjects;
}

bool VisData::LoadLinked(const VisLinks& links, BoundedReader& in, std::uint32_t delta) {
    bool ok = ReadRecords(links, in, delta, true);
    const std::uint32_t count = in.U32();
    trafficNodes.clear();
    // A false from ReadRecords does not stop the reading: after a mere bad index the reader still
    // stands at the traffic count. Only a failed reader ends it here.
    if (in.Failed() || !in.Fits(count, ID_BYTES)) {
        return false;
    }
    if (links.traffic == nullptr) {
        in.Skip(count * ID_BYTES);
        return false;
    }
    const std::size_t max = links.traffic->nodes.size();
    trafficNodes.assign(count, nullptr);
    for (kxCarNet::Node*& node : trafficNodes) {
        const std::uint32_t index = in.U32();
        if (index < max) {
            // A pointer into the net's own nodes, so the net must outlive this data.
            node = &links.traffic->nodes[index];
        } else {
            LogPrintf("Node %d can not be matched -> max = %d", index, static_cast<std::uint32_t>(max));
            ok = false;
        }
    }
    return ok && !in.Failed();
}

bool VisData::Load(const VisLinks& links, BoundedReader& in, std::uint32_t delta) {
    return ReadRecords(links, in, delta, false) && !in.Failed();
}

void VisData::Save(WriteStream& out, const kxCarNet* traffic) const {
    out.WriteU32(static_cast<std::uint32_t>(records.size()));
    for (const VisRecord& record : records) {
        out.WriteU32(record.RefID);
        out.WriteU32(static_cast<std::uint32_t>(record.objects.size()));
        for (const MessageHandler* object : record.objects) {
            // An entity with id 0 is written as empty like a null one, so the number of entries
            // still matches the count before them.
            out.WriteU32(object != nullptr && object->id != 0 ? object->id : VIS_NO_ENTRY);
        }
        WriteNodeIndices(out, record.visNodes);
    }
    out.WriteU32(static_cast<std::uint32_t>(trafficNodes.size()));
    for (const kxCarNet::Node* node : trafficNodes) {
        const std::int32_t index = traffic != nullptr && node != nullptr ? traffic->NodeIndex(node) : -1;
        out.WriteU32(index >= 0 ? static_cast<std::uint32_t>(index) : VIS_NO_ENTRY);
    }
}

std::int32_t VisData::FindRecordIndex(std::uint32_t refId) const {
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (records[i].RefID == refId) {
            return static_cast<std::int32_t>(i);
        }
    }
    return -1;
}

const VisRecord& VisData::FindRecord(std::uint32_t refId) const {
    static const VisRecord EMPTY;
    const std::int32_t index = FindRecordIndex(refId);
    return index >= 0 ? records[static_cast<std::size_t>(index)] : EMPTY;
}

// Hands out an index, which stays valid when a later push_back moves the records; a reference from
// FindRecord or GetOrAddRecord may not.
std::uint32_t VisData::FindOrAddRecord(std::uint32_t refId) {
    const std::int32_t index = FindRecordIndex(refId);
    if (index >= 0) {
        return static_cast<std::uint32_t>(index);
    }
    records.push_back(VisRecord());
    records.back().RefID = refId;
    return static_cast<std::uint32_t>(records.size() - 1);
}

VisRecord& VisData::GetOrAddRecord(std::uint32_t refId) {
    return records[FindOrAddRecord(refId)];
}

// The order and widths must match what Load reads for version 10.
void VisNode::Save(WriteStream& out, const kxCarNet* traffic) const {
    out.WriteF32(position.x);
    out.WriteF32(position.y);
    out.WriteF32(position.z);
    out.WriteU8(usable);
    out.WriteF32(radius);
    VisData::Save(out, traffic);
    WriteNodeIndices(out, nearestNodes);
}

bool VisNode::Load(const VisLinks& links, BoundedReader& in, std::uint32_t version, std::uint32_t delta) {
    position = in.Vec3();
    usable = in.U8() != 0 ? 1 : 0;
    radius = version >= 9 ? in.F32() : -1.0f;
    bool ok = LoadLinked(links, in, delta);
    nearestNodes.clear();
    if (version >= 10) {
        ReadNodeIndices(links, in, nearestNodes, ok);
        // ReadNodeIndices does not touch `ok` when there is no node table, so a dropped nearest
        // list is caught here.
        ok = ok && links.nodes != nullptr;
    }
    return ok && !in.Failed();
}

bool VisNode::LoadOld(const VisLinks& links, BoundedReader& in, std::uint32_t delta) {
    position = in.Vec3();
    radius = -1.0f;
    usable = 1;
    // Unlike the short Load, this replaces all records, so vis-node lists held before are gone.
    records.assign(1, VisRecord());
    trafficNodes.clear();
    nearestNodes.clear();
    const std::uint32_t count = in.U32();
    if (!in.Fits(count, ID_BYTES)) {
        return false;
    }
    bool ok = true;
    records[0].objects.assign(count, nullptr);
    for (MessageHandler*& object : records[0].objects) {
        object = ResolveObject(links, in.U32(), delta);
        ok = ok && object != nullptr;
    }
    return ok && !in.Failed();
}

void VisNode::RebuildNearest(const std::vector<VisNode*>& nodes) {
    nearestNodes.clear();
    for (const kxCarNet::Node* road : trafficNodes) {
        VisNode* nearest = nullptr;
        float best = NEAREST_START;
        for (VisNode* node : nodes) {
            // A null road node still gets a null entry, which keeps nearestNodes parallel to
            // trafficNodes.
            if (road == nullptr) {
                break;
            }
            const Vec3 d = Vec3Sub(node->position, road->position);
            const float s = d.x * d.x + d.y * d.y + d.z * d.z;
            if (s < best) {
                best = s;
                nearest = node;
            }
        }
        nearestNodes.push_back(nearest);
    }
}

bool WriteVisFile(kxRacingScene& scene, const WString& path) {
    ReplacingFileWriteStream out(path);
    out.WriteBytes("KX2", 3);
    // Must change together with the layout that VisNode::Save writes, as VisNode::Load picks its
    // fields by version.
    out.WriteU32(10);
    out.WriteU8(scene.visEnabled);
    out.WriteU32(scene.splitBegin);
    out.WriteU32(scene.splitEnd);
    out.WriteU32(scene.computeIndex);
    out.WriteU32(scene.FirstEntityId);
    out.WriteU32(static_cast<std::uint32_t>(scene.nodes.size()));
    for (const VisNode* node : scene.nodes) {
        node->Save(out, scene.game.carNets.traffic);
    }
    const bool written = out.Commit();
    Engine.frameTimer.Start();
    return written;
}
