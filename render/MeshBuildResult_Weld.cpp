// MeshBuildResult: welding, which gathers every part's triangles into one buffer and shares equivalent
// vertices within each sub-part, and leaf splitting.

#include "core/VarTree.h"
#include "render/MeshBuildResult.h"

#include <cmath>
#include <cstdio>
#include <unordered_map>

namespace {

// Applies to all eight floats, so vertices at the same position with different other values stay
// apart.
constexpr float WELD_TOLERANCE = 0.01f;
// Must not be smaller than the tolerance, or an equivalent vertex could lie more than one cell
// away, where Find does not look.
constexpr double CELL_SIZE = 0.01;

// No float differs by more than the tolerance.
bool Equivalent(const MeshVertex& a, const MeshVertex& b) {
    for (int i = 0; i < 8; ++i) {
        if (std::fabs(a.values[i] - b.values[i]) > WELD_TOLERANCE) {
            return false;
        }
    }
    return true;
}

// The vertices of one sub-part on a grid over their positions: an equivalent vertex lies in one of the
// 27 cells around a vertex's own.
class WeldGrid {
public:
    // Keeps a reference to the vector itself, not to its data, so the vector may grow while the
    // grid is in use.
    explicit WeldGrid(const std::vector<MeshVertex>& target) : vertices(target) {}

    // The first vertex entered that is equivalent to v; -1 when none.
    std::int64_t Find(const MeshVertex& v) const {
        const Cell centre = CellOf(v);
        std::int64_t first = -1;
        for (std::int64_t dx = -1; dx <= 1; ++dx) {
            for (std::int64_t dy = -1; dy <= 1; ++dy) {
                for (std::int64_t dz = -1; dz <= 1; ++dz) {
                    const auto found = cells.find({centre.x + dx, centre.y + dy, centre.z + dz});
                    if (found == cells.end()) {
                        continue;
                    }
                    for (std::uint32_t index : found->second) {
                        // Cells are visited in grid order, not order of entry, so the lowest index
                        // is kept. The cheap comparison of indices comes first and saves needless
                        // vertex comparisons.
                        if ((first < 0 || index < first) && Equivalent(vertices[index], v)) {
                            first = index;
                        }
                    }
                }
            }
        }
        return first;
    }
    // The vertex must already be in the vector, since its cell is worked out from there.
    void Add(std::uint32_t index) { cells[CellOf(vertices[index])].push_back(index); }

private:
    struct Cell {
        std::int64_t x = 0;
        std::int64_t y = 0;
        std::int64_t z = 0;
        bool operator==(const Cell&) const = default;
    };
    struct CellHash {
        std::size_t operator()(const Cell& c) const {
            // Unsigned: cells far out (up to 1e15) wrap instead of overflowing.
            const auto x = static_cast<std::uint64_t>(c.x);
            const auto y = static_cast<std::uint64_t>(c.y);
            const auto z = static_cast<std::uint64_t>(c.z);
            // Different cells may share a hash; the comparison of Cell tells them apart.
            return std::hash<std::uint64_t>()(x * 73856093u ^ y * 19349663u ^ z * 83492791u);
        }
    };

    static std::int64_t Coordinate(float value) {
        // Floor, not truncation, keeps cells equally wide across zero: 0.025 falls in cell 2 and
        // -0.005 in cell -1.
        const double cell = std::floor(static_cast<double>(value) / CELL_SIZE);
        // Values that are not finite go to cell 0, and the others are limited to 1e15, so the
        // conversion and the steps of one cell in Find stay within 64 bits.
        return std::isfinite(cell) ? static_cast<std::int64_t>(std::fmax(std::fmin(cell, 1e15), -1e15)) : 0;
    }
    static Cell CellOf(const MeshVertex& v) {
        return {Coordinate(v.values[0]), Coordinate(v.values[1]), Coordinate(v.values[2])};
    }

    const std::vector<MeshVertex>& vertices;
    std::unordered_map<Cell, std::vector<std::uint32_t>, CellHash> cells;
};

bool IsLeafPart(const MeshBuildResult::Part& part) {
    // The part's name is used as the name of the variable file. When no table comes back the part
    // counts as an ordinary one.
    const std::unique_ptr<VarTree> table = LoadVarFile(part.name, WString());
    return table != nullptr && table->Has(u"LEAFS");
}

} // namespace

void MeshBuildResult::WeldVertices() {
    Rebuild(false);
}

void MeshBuildResult::WeldAndSplitLeafs() {
    Rebuild(true);
}

// Builds the new buffer beside the old ones, which remain the source until the last sub-part is
// done, and only then replaces them.
void MeshBuildResult::Rebuild(bool splitLeafs) {
    std::uint64_t oldVertices = 0;
    std::uint64_t oldIndices = 0;
    for (const MeshBuffer& buffer : buffers) {
        oldVertices += buffer.streams.empty() ? 0 : buffer.streams[0].vertices.size();
        oldIndices += buffer.indices.size();
    }
    MeshBuffer fresh;
    if (!buffers.empty()) {
        // The single buffer takes its elements and stream strides from the first old buffer.
        // Vertices are gathered for stream 0 only.
        fresh.elements = buffers[0].elements;
        for (const MeshStream& stream : buffers[0].streams) {
            fresh.streams.push_back({stream.stride, {}});
        }
    }
    if (fresh.streams.empty()) {
        fresh.streams.emplace_back();
    }
    std::vector<MeshVertex>& target = fresh.streams[0].vertices;

    for (Part& part : parts) {
        // The variable file is looked up only when splitting was asked for.
        const bool leaf = splitLeafs && IsLeafPart(part);
        if (leaf) {
            std::printf("Splitting...\n");
        }
        for (MeshSubPart& sub : part.subParts) {
            const auto vertexStart = static_cast<std::uint32_t>(target.size());
            const auto indexStart = static_cast<std::uint32_t>(fresh.indices.size());
            if (sub.bufferIndex < buffers.size() && !buffers[sub.bufferIndex].streams.empty()) {
                const MeshBuffer& source = buffers[sub.bufferIndex];
                const std::vector<MeshVertex>& vertices = source.streams[0].vertices;
                // A new grid for each sub-part keeps sharing inside it, so its vertices form one
                // unbroken range.
                WeldGrid grid(target);
                // Whole triangles only: a count of 8 is taken as 6.
                const std::uint64_t end = std::min<std::uint64_t>(
                    std::uint64_t{sub.indexStart} + sub.indexCount / 3 * 3, source.indices.size());
                for (std::uint64_t i = sub.indexStart; i < end; ++i) {
                    const std::uint32_t index = source.indices[i];
                    if (index >= vertices.size()) {
                        continue;
                    }
                    // Vertices are compared with those kept, not with those merged away. With x at
                    // 0, 0.008 and 0.016 the second joins the first, but the third is 0.016 from
                    // it and becomes a new vertex.
                    const std::int64_t found = leaf ? -1 : grid.Find(vertices[index]);
                    if (found >= 0) {
                        fresh.indices.push_back(static_cast<std::uint32_t>(found));
                        continue;
                    }
                    target.push_back(vertices[index]);
                    const auto added = static_cast<std::uint32_t>(target.size() - 1);
                    grid.Add(added);
                    // Indices are positions in the whole new buffer, not relative to vertexStart.
                    // Two triangles forming a square give 6 indices and 4 vertices, or 6 vertices
                    // in a leaf part.
                    fresh.indices.push_back(added);
                }
            }
            // Set only after the loop, which still needs the old ranges. A sub-part whose buffer
            // was missing ends up with empty ranges.
            sub.bufferIndex = 0;
            sub.vertexStart = vertexStart;
            sub.vertexCount = static_cast<std::uint32_t>(target.size()) - vertexStart;
            sub.indexStart = indexStart;
            sub.indexCount = static_cast<std::uint32_t>(fresh.indices.size()) - indexStart;
        }
    }
    // Taken before the move below, which hands over the contents of fresh.
    const std::size_t newVertices = target.size();
    const std::size_t newIndices = fresh.indices.size();
    buffers.clear();
    buffers.push_back(std::move(fresh));
    if (!splitLeafs) {
        std::printf("%d vertices reduced to %d vertices\n", static_cast<int>(oldVertices),
                    static_cast<int>(newVertices));
        std::printf("%d triangles reduced to %d triangles\n", static_cast<int>(oldIndices / 3),
                    static_cast<int>(newIndices / 3));
    }
}
