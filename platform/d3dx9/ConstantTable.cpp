// The constant table: register allocation the Direct3D 9 way, the table's binary form and the
// ID3DXConstantTable object read from it.

#include "platform/d3d9/RefCounted.h"
#include "platform/d3dx9/D3DX9Local.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_set>

namespace d3dx::detail {

namespace {

// Byte sizes of the records in the binary form. BuildConstantTableBytes lays records out by them
// and Load and LoadType step through by them, so a change must suit both sides.
constexpr std::size_t HEADER_SIZE = 28;
constexpr std::size_t INFO_SIZE = 20;
constexpr std::size_t TYPE_SIZE = 16;
constexpr std::size_t MEMBER_SIZE = 8;
// A constant's own type is at depth 0 and depth 8 is still accepted. The limit also ends the walk
// when a damaged table has a structure that contains itself.
constexpr int MAX_STRUCT_DEPTH = 8;
constexpr std::size_t MAX_NODES = 1u << 16;       // constants, elements and members of one table
constexpr std::size_t MAX_TYPE_VISITS = 1u << 20; // type records read for one table

char RegisterLetter(D3DXREGISTER_SET set) {
    switch (set) {
        case D3DXRS_BOOL:
            return 'b';
        case D3DXRS_INT4:
            return 'i';
        case D3DXRS_SAMPLER:
            return 's';
        default:
            return 'c';
    }
}

UINT LimitOf(const RegisterLimits& limits, D3DXREGISTER_SET set) {
    switch (set) {
        case D3DXRS_BOOL:
            return limits.boolean;
        case D3DXRS_SAMPLER:
            return limits.sampler;
        case D3DXRS_INT4:
            return 16;
        default:
            return limits.float4;
    }
}

// Stores the low 16 bits, low byte first: 0x1234 becomes 34 12. The bytes at `at` must already
// exist, since the vector is not grown here.
void ConstantTablePutU16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    out[at] = static_cast<std::uint8_t>(v);
    out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void ConstantTablePutU32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// Returns the offset where the string starts, taken before the append. Offsets stay valid when the
// vector reallocates, which pointers into it would not.
std::uint32_t AppendString(std::vector<std::uint8_t>& out, const std::string& s) {
    auto at = static_cast<std::uint32_t>(out.size());
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
    return at;
}

std::uint32_t GetU16(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8);
}

std::uint32_t GetU32(const std::uint8_t* p) {
    return GetU16(p) | (GetU16(p + 2) << 16);
}

// The zero-terminated string at `offset`, or false when it runs past the end.
bool GetString(const std::vector<std::uint8_t>& bytes, std::uint32_t offset, std::string& out) {
    if (offset >= bytes.size()) {
        return false;
    }
    const auto* begin = bytes.data() + offset;
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(begin, 0, bytes.size() - offset));
    if (end == nullptr) {
        return false;
    }
    out.assign(reinterpret_cast<const char*>(begin), reinterpret_cast<const char*>(end));
    return true;
}

// One constant, array element or structure member. Nodes live behind unique_ptr, so their
// addresses, which serve as handles, and the name that desc.Name points to stay put while the
// vectors holding them grow.
struct Node {
    std::string name;
    D3DXCONSTANT_DESC desc{};
    // Filled only when desc.Elements is above 1. For an array of structures each element node
    // carries its own members, and the array node's member list stays empty.
    std::vector<std::unique_ptr<Node>> elements;
    std::vector<std::unique_ptr<Node>> members; // of a structure that is not an array
};

// Load builds the node tree once on a fresh object, and the getters only read it. Handles and the
// Creator and Name strings point into the table, so they must not be used after it is destroyed.
class ConstantTable final : public d3d9::RefCounted<ID3DXConstantTable> {
public:
    bool Load(const void* data, std::size_t size);

    void* GetBufferPointer() override { return bytes_.data(); }
    DWORD GetBufferSize() override { return static_cast<DWORD>(bytes_.size()); }

    HRESULT GetDesc(D3DXCONSTANTTABLE_DESC* desc) override {
        if (desc == nullptr) {
            return d3d9::D3DERR_INVALIDCALL;
        }
        desc->Creator = creator_.c_str();
        desc->Version = version_;
        desc->Constants = static_cast<UINT>(constants_.size());
        return d3d9::D3D_OK;
    }

    HRESULT GetConstantDesc(D3DXHANDLE constant, D3DXCONSTANT_DESC* desc, UINT* count) override {
        const Node* node = Find(constant);
        if (node == nullptr || count == nullptr) {
            return d3d9::D3DERR_INVALIDCALL;
        }
        // The capacity in *count is read only when desc is given. A null desc therefore just asks
        // for the number of descriptions, which is 1 for a valid handle.
        if (desc != nullptr && *count >= 1) {
            *desc = node->desc;
        }
        *count = 1;
        return d3d9::D3D_OK;
    }

    D3DXHANDLE GetConstant(D3DXHANDLE parent, UINT index) override {
        // A null parent selects the top-level constants; otherwise the index runs over the members
        // of a structure. An array of structures has to be entered through GetConstantElement
        // first.
        if (parent == nullptr) {
            return index < constants_.size() ? ToHandle(constants_[index].get()) : nullptr;
        }
        const Node* node = Find(parent);
        if (node == nullptr || index >= node->members.size()) {
            return nullptr;
        }
        return ToHandle(node->members[index].get());
    }

    D3DXHANDLE GetConstantElement(D3DXHANDLE constant, UINT index) override {
        const Node* node = Find(constant);
        if (node == nullptr || index >= node->elements.size()) {
            return nullptr;
        }
        return ToHandle(node->elements[index].get());
    }

private:
    static D3DXHANDLE ToHandle(const Node* node) { return reinterpret_cast<D3DXHANDLE>(node); }
    // The type record at typeAt into node->desc (register set and first register already set), with
    // the elements and members below it; false for a record out of bounds or nested too deep.
    bool LoadType(Node& node, std::uint32_t typeAt, int depth);

    // The handle is looked up by address before anything is read through it, so a handle this
    // table did not give out yields null instead of being dereferenced.
    const Node* Find(D3DXHANDLE handle) const {
        auto it = handles_.find(handle);
        return it == handles_.end() ? nullptr : reinterpret_cast<const Node*>(*it);
    }

    std::vector<std::uint8_t> bytes_;
    std::string creator_;
    DWORD version_ = 0;
    std::vector<std::unique_ptr<Node>> constants_;
    // Addresses of the nodes at every level, not just the constants. A node missing here could not
    // be used as a handle, and LoadType also uses the size to limit the tree.
    std::unordered_set<const void*> handles_;
    // Runs on across the whole load instead of restarting per constant. Members may share type
    // records, so a small table can demand many visits: two members per level pointing at one
    // record double the work with each level.
    std::size_t typeVisits_ = 0;
};

// Offsets in the table count from its first byte. On false the object may hold part of a tree, so
// the caller has to discard it, as CreateConstantTable does.
bool ConstantTable::Load(const void* data, std::size_t size) {
    if (data == nullptr || size < HEADER_SIZE || size > 0xFFFFFFFFu) {
        return false;
    }
    const auto* p = static_cast<const std::uint8_t*>(data);
    bytes_.assign(p, p + size);
    std::uint32_t headerSize = GetU32(p);
    std::uint32_t creatorAt = GetU32(p + 4);
    version_ = GetU32(p + 8);
    std::uint32_t count = GetU32(p + 12);
    std::uint32_t infoAt = GetU32(p + 16);
    // infoAt is compared with size before the subtraction, which would otherwise wrap. Dividing
    // the remaining space avoids overflow in count * INFO_SIZE: with size 100 and infoAt 28, 72 /
    // 20 allows three records and a count of 4 is refused.
    if (headerSize < HEADER_SIZE || !GetString(bytes_, creatorAt, creator_) || infoAt > size ||
        count > (size - infoAt) / INFO_SIZE) {
        return false;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* info = p + infoAt + i * INFO_SIZE;
        auto node = std::make_unique<Node>();
        std::uint32_t typeAt = GetU32(info + 12);
        if (!GetString(bytes_, GetU32(info), node->name) || typeAt > size || size - typeAt < TYPE_SIZE) {
            return false;
        }
        D3DXCONSTANT_DESC& d = node->desc;
        d.RegisterSet = static_cast<D3DXREGISTER_SET>(GetU16(info + 4));
        d.RegisterIndex = GetU16(info + 6);
        d.RegisterCount = GetU16(info + 8);
        // The register set comes straight from the data, so it is range-checked before LoadType
        // uses it. The node is registered and stored only after its whole type tree has loaded.
        if (d.RegisterSet > D3DXRS_SAMPLER || !LoadType(*node, typeAt, 0)) {
            return false;
        }
        handles_.insert(node.get());
        constants_.push_back(std::move(node));
    }
    return true;
}

// Registers of all elements of the type record at typeAt; false for a record out of bounds, nested
// too deep or past the table's budget of records read (visits).
bool TypeRegisters(const std::vector<std::uint8_t>& bytes, std::uint32_t typeAt, D3DXREGISTER_SET set,
                   int depth, std::size_t& visits, UINT& out) {
    if (depth > MAX_STRUCT_DEPTH || ++visits > MAX_TYPE_VISITS || typeAt > bytes.size() ||
        bytes.size() - typeAt < TYPE_SIZE) {
        return false;
    }
    const std::uint8_t* type = bytes.data() + typeAt;
    UINT elements = std::max<UINT>(1, GetU16(type + 8));
    UINT members = GetU16(type + 10);
    std::uint32_t membersAt = GetU32(type + 12);
    UINT per = 0;
    // A record without members is measured by the same RegistersPerElement the allocator uses, so
    // both agree on sizes. A structure class with no members counts as zero registers here and is
    // refused later by LoadType.
    if (members == 0) {
        ConstantDecl shape;
        shape.registerSet = set;
        shape.parameterClass = static_cast<D3DXPARAMETER_CLASS>(GetU16(type));
        shape.rows = GetU16(type + 4);
        shape.columns = GetU16(type + 6);
        per = RegistersPerElement(shape);
    } else {
        if (membersAt > bytes.size() || members > (bytes.size() - membersAt) / MEMBER_SIZE) {
            return false;
        }
        for (UINT m = 0; m < members; ++m) {
            UINT count = 0;
            if (!TypeRegisters(bytes, GetU32(bytes.data() + membersAt + m * MEMBER_SIZE + 4), set, depth + 1,
                               visits, count)) {
                return false;
            }
            per += count;
            // Keeping per within 16 bits keeps the 32-bit arithmetic from wrapping. Elements is at
            // most 0xFFFF, so a member's count is at most 0xFFFE0001, and adding it to a per of
            // 0xFFFF still fits.
            if (per > 0xFFFFu) {
                return false; // more than any register file
            }
        }
    }
    out = per * elements;
    return true;
}

bool ConstantTable::LoadType(Node& node, std::uint32_t typeAt, int depth) {
    UINT total = 0;
    // TypeRegisters walks the entire tree below typeAt first. Its success proves that this record
    // and its member list are within bytes_, which the unchecked reads below depend on.
    if (handles_.size() > MAX_NODES ||
        !TypeRegisters(bytes_, typeAt, node.desc.RegisterSet, depth, typeVisits_, total)) {
        return false;
    }
    const std::uint8_t* type = bytes_.data() + typeAt;
    D3DXCONSTANT_DESC& d = node.desc;
    d.Class = static_cast<D3DXPARAMETER_CLASS>(GetU16(type));
    d.Type = static_cast<D3DXPARAMETER_TYPE>(GetU16(type + 2));
    d.Rows = GetU16(type + 4);
    d.Columns = GetU16(type + 6);
    d.Elements = std::max<UINT>(1, GetU16(type + 8));
    d.StructMembers = GetU16(type + 10);
    const std::uint32_t membersAt = GetU32(type + 12);
    // Having members and being a structure must go together; otherwise the register count, which
    // follows the member count, would disagree with the class reported to callers.
    if (d.Class > D3DXPC_STRUCT || (d.StructMembers != 0) != (d.Class == D3DXPC_STRUCT)) {
        return false;
    }
    // Four bytes per component, or per sampler. A 4 x 4 matrix array of 3 gives 4 * 4 * 4 * 3 =
    // 192, and each element node below gets 64.
    d.Bytes = d.RegisterSet == D3DXRS_SAMPLER ? 4 * d.Elements : 4 * d.Rows * d.Columns * d.Elements;
    d.DefaultValue = nullptr;
    d.Name = node.name.c_str();
    // The members of one element, at their registers from the element's first one.
    auto loadMembers = [&](Node& owner) {
        UINT offset = 0;
        for (UINT m = 0; m < d.StructMembers; ++m) {
            const std::uint8_t* member = bytes_.data() + membersAt + m * MEMBER_SIZE;
            auto child = std::make_unique<Node>();
            UINT count = 0;
            if (!GetString(bytes_, GetU32(member), child->name) ||
                !TypeRegisters(bytes_, GetU32(member + 4), d.RegisterSet, depth + 1, typeVisits_, count)) {
                return false;
            }
            child->desc.RegisterSet = d.RegisterSet;
            child->desc.RegisterIndex = owner.desc.RegisterIndex + offset;
            UINT available = owner.desc.RegisterCount;
            // The register count stored with a constant may be smaller than its type needs, so
            // members past it get 0 and the one crossing it gets the rest. The test comes first
            // because available - offset would wrap.
            child->desc.RegisterCount = offset >= available ? 0 : std::min(count, available - offset);
            if (!LoadType(*child, GetU32(member + 4), depth + 1)) {
                return false;
            }
            // Advances by the full size of the member, not by its clipped RegisterCount, so later
            // members keep the positions the type gives them.
            offset += count;
            handles_.insert(child.get());
            owner.members.push_back(std::move(child));
        }
        return true;
    };
    if (d.Elements > 1) {
        // Exact, since total was computed as registers per element times the number of elements.
        UINT per = total / d.Elements;
        for (UINT k = 0; k < d.Elements; ++k) {
            auto element = std::make_unique<Node>();
            element->name = node.name;
            element->desc = d;
            // The copied description still points at the array node's name, so it is redirected to
            // the element's own string. The copy keeps StructMembers, which loadMembers relies on
            // through d.
            element->desc.Name = element->name.c_str();
            element->desc.Elements = 1;
            element->desc.Bytes = d.Bytes / d.Elements;
            UINT first = k * per;
            element->desc.RegisterIndex = d.RegisterIndex + first;
            // The same clipping as for members: with 4 registers per element and 10 in all,
            // element 2 starts at 8 and gets min(4, 2) = 2, while element 3 starts at 12 and gets
            // 0.
            element->desc.RegisterCount =
                first >= d.RegisterCount ? 0 : std::min(per, d.RegisterCount - first);
            if (!loadMembers(*element)) {
                return false;
            }
            handles_.insert(element.get());
            node.elements.push_back(std::move(element));
        }
    } else if (!loadMembers(node)) {
        return false;
    }
    return true;
}

} // namespace

UINT RegistersPerElement(const ConstantDecl& decl) {
    // A structure is summed over its members, each multiplied by its array length, with 0 counting
    // as 1. The sum is 64 bits wide and capped at the end, so an oversized structure stays large
    // instead of wrapping to a small count.
    if (decl.parameterClass == D3DXPC_STRUCT) {
        std::uint64_t sum = 0;
        for (const ConstantDecl& member : decl.members) {
            sum += std::uint64_t(RegistersPerElement(member)) * std::max<UINT>(1, member.elements);
        }
        return static_cast<UINT>(std::min<std::uint64_t>(sum, 0xFFFFFFFFu));
    }
    if (decl.registerSet != D3DXRS_FLOAT4) {
        return 1;
    }
    // The count follows the storage order: a matrix of 3 rows and 4 columns takes 4 registers by
    // columns but 3 by rows.
    switch (decl.parameterClass) {
        case D3DXPC_MATRIX_COLUMNS:
            return decl.columns;
        case D3DXPC_MATRIX_ROWS:
            return decl.rows;
        default:
            return 1;
    }
}

// Works in three passes: count registers, place explicit bindings, then fit the rest around them.
// Explicit ones go first so that an automatic constant declared earlier cannot take their
// registers. out is assigned only on success.
bool AllocateRegisters(const std::vector<ConstantDecl>& decls, const RegisterLimits& limits,
                       std::vector<ConstantEntry>& out, std::string& error) {
    std::vector<ConstantEntry> entries(decls.size());
    // Owner of each register of each set, -1 when free.
    std::vector<int> owners[4];
    for (int set = 0; set < 4; ++set) {
        owners[set].assign(LimitOf(limits, static_cast<D3DXREGISTER_SET>(set)), -1);
    }
    // Checks nothing itself: callers must have shown that the run is free and inside the file, and
    // registerCount must already be set.
    auto claim = [&](std::size_t i, UINT first) {
        std::vector<int>& own = owners[decls[i].registerSet];
        for (UINT r = first; r < first + entries[i].registerCount; ++r) {
            own[r] = static_cast<int>(i);
        }
        entries[i].registerIndex = first;
    };
    auto outOfRegisters = [&](const ConstantDecl& d) {
        error = "'" + d.name + "': out of " + RegisterLetter(d.registerSet) + " registers (the profile has " +
                std::to_string(owners[d.registerSet].size()) + ")";
        return false;
    };
    for (std::size_t i = 0; i < decls.size(); ++i) {
        const ConstantDecl& d = decls[i];
        // Counted wide: a huge array must not wrap round to a count that fits.
        std::uint64_t count = std::uint64_t(RegistersPerElement(d)) * std::max<UINT>(1, d.elements);
        // Passing this test also makes the cast to UINT below lossless. As an example, 0x40000000
        // elements of 4 registers make 2^32, which 32-bit arithmetic would have turned into 0.
        if (count > owners[d.registerSet].size()) {
            return outOfRegisters(d);
        }
        entries[i].decl = d;
        entries[i].registerCount = static_cast<UINT>(count);
    }
    for (std::size_t i = 0; i < decls.size(); ++i) {
        const ConstantDecl& d = decls[i];
        if (d.explicitRegister < 0) {
            continue;
        }
        std::vector<int>& own = owners[d.registerSet];
        UINT first = static_cast<UINT>(d.explicitRegister);
        // first is tested before the subtraction so it cannot wrap. With 256 registers, a
        // 4-register matrix at c254 fails because only 2 remain.
        if (first > own.size() || entries[i].registerCount > own.size() - first) {
            error = "'" + d.name + "': register(" + RegisterLetter(d.registerSet) + std::to_string(first) +
                    ") runs past the " + std::to_string(own.size()) + " registers of the profile";
            return false;
        }
        for (UINT r = first; r < first + entries[i].registerCount; ++r) {
            if (own[r] >= 0) {
                error = "'" + d.name + "' overlaps the registers of '" + decls[own[r]].name + "'";
                return false;
            }
        }
        claim(i, first);
    }
    for (std::size_t i = 0; i < decls.size(); ++i) {
        const ConstantDecl& d = decls[i];
        if (d.explicitRegister >= 0) {
            continue;
        }
        const std::vector<int>& own = owners[d.registerSet];
        UINT need = entries[i].registerCount;
        UINT run = 0;
        UINT found = 0;
        bool placed = false;
        // Counts consecutive free registers and stops at the first run that is long enough. With
        // c0, c1 and c3 taken and 2 needed, the run reaches 1 at c2, resets at c3 and reaches 2 at
        // c5, so found is 5 + 1 - 2 = 4. A later single-register constant can still take c2.
        for (UINT r = 0; r < own.size() && !placed; ++r) {
            run = own[r] < 0 ? run + 1 : 0;
            if (run == need) {
                found = r + 1 - need;
                placed = true;
            }
        }
        if (!placed) {
            return outOfRegisters(d);
        }
        claim(i, found);
    }
    out = std::move(entries);
    return true;
}

namespace {

// The type record of decl at `at`; a structure's member records follow at the end of out.
void WriteType(std::vector<std::uint8_t>& out, std::size_t at, const ConstantDecl& decl) {
    ConstantTablePutU16(out, at, decl.parameterClass);
    ConstantTablePutU16(out, at + 2, decl.type);
    ConstantTablePutU16(out, at + 4, decl.rows);
    ConstantTablePutU16(out, at + 6, decl.columns);
    ConstantTablePutU16(out, at + 8, std::max<UINT>(1, decl.elements));
    ConstantTablePutU16(out, at + 10, static_cast<std::uint32_t>(decl.members.size()));
    ConstantTablePutU32(out, at + 12, 0);
    if (decl.members.empty()) {
        return;
    }
    // Member records must be contiguous, because readers step through them by MEMBER_SIZE. All of
    // them are therefore reserved before any name or nested type is appended.
    std::size_t infos = out.size();
    out.resize(infos + MEMBER_SIZE * decl.members.size());
    ConstantTablePutU32(out, at + 12, static_cast<std::uint32_t>(infos));
    for (std::size_t m = 0; m < decl.members.size(); ++m) {
        std::size_t type = out.size();
        out.resize(type + TYPE_SIZE);
        // AppendString may reallocate out, but it finishes before ConstantTablePutU32 starts to
        // write, and the target is an index rather than a pointer.
        ConstantTablePutU32(out, infos + MEMBER_SIZE * m, AppendString(out, decl.members[m].name));
        ConstantTablePutU32(out, infos + MEMBER_SIZE * m + 4, static_cast<std::uint32_t>(type));
        // The record was reserved above, so the recursive call fills it in place and adds only
        // deeper members at the end.
        WriteType(out, type, decl.members[m]);
    }
}

} // namespace

std::vector<std::uint8_t> BuildConstantTableBytes(const std::vector<ConstantEntry>& entries, DWORD version,
                                                  const std::string& target) {
    std::size_t n = entries.size();
    // The fixed-size part is laid out first: header, info records, then top-level type records.
    // For two constants the infos are at 28 and 48, the types at 68 and 84, and strings and member
    // records start at 100.
    std::vector<std::uint8_t> out(HEADER_SIZE + n * (INFO_SIZE + TYPE_SIZE), 0);
    std::uint32_t creator = AppendString(out, "HLSL compiler of the d3dx9 layer");
    std::uint32_t targetAt = AppendString(out, target);
    ConstantTablePutU32(out, 0, HEADER_SIZE);
    ConstantTablePutU32(out, 4, creator);
    ConstantTablePutU32(out, 8, version);
    ConstantTablePutU32(out, 12, static_cast<std::uint32_t>(n));
    ConstantTablePutU32(out, 16, HEADER_SIZE);
    ConstantTablePutU32(out, 20, 0);
    // Load does not read the target string, nor the zero word before it, so neither shows up in
    // the table object.
    ConstantTablePutU32(out, 24, targetAt);
    for (std::size_t i = 0; i < n; ++i) {
        const ConstantEntry& e = entries[i];
        std::size_t info = HEADER_SIZE + i * INFO_SIZE;
        std::size_t type = HEADER_SIZE + n * INFO_SIZE + i * TYPE_SIZE;
        ConstantTablePutU32(out, info, AppendString(out, e.decl.name));
        ConstantTablePutU16(out, info + 4, e.decl.registerSet);
        ConstantTablePutU16(out, info + 6, e.registerIndex);
        ConstantTablePutU16(out, info + 8, e.registerCount);
        ConstantTablePutU16(out, info + 10, 0);
        ConstantTablePutU32(out, info + 12, static_cast<std::uint32_t>(type));
        ConstantTablePutU32(out, info + 16, 0);
        WriteType(out, type, e.decl);
    }
    return out;
}

// Malformed bytes and lack of memory both give null, so callers cannot tell them apart. Until
// release passes the object to the caller, unique_ptr destroys a table that failed halfway.
ID3DXConstantTable* CreateConstantTable(const void* data, std::size_t size) {
    try {
        auto table = std::make_unique<ConstantTable>();
        if (!table->Load(data, size)) {
            return nullptr;
        }
        return table.release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

} // namespace d3dx::detail
