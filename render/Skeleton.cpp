/*
 * Reads a skeleton file into a tree of bones and computes bone geometry from it. The constructor
 * registers the owner's matrix variables, checks the header, reads the tree recursively with one
 * shared BoneReading, and then checks the bone indices across the whole tree. The root bone and
 * the matrices are set up only after those checks, because a bone's index is also its slot in the
 * matrices. A rejected file leaves the bone list empty.
 */
#include "render/Skeleton.h"

#include "core/Format.h"
#include "core/Logger.h"
#include "core/files/FileProvider.h"
#include "render/Geometry.h"
#include "render/Model.h"
#include "render/ModelRecords.h"

#include <cmath>
#include <memory>
#include <mutex>
#include <set>

namespace {

constexpr std::uint32_t SKELETON_VERSION = 4;
constexpr std::uint32_t BONE_MATRIX_TYPE = 3;
// A bone record holds at least its name's length and its child count.
constexpr std::uint64_t BONE_BYTES = 8;

// The state one file's recursion shares: the stream position, the running bone count and what the
// box report needs.
struct BoneReading {
    ModelReader& in;
    std::uint32_t revision = 0;
    std::uint32_t counter = 0; // the index of bones of revisions 0 and 1
    std::uint32_t total = 0;
    // Boxes that are no size (a number not finite, an extent below 0), taken out; the first one's bone.
    std::uint32_t unusableBoxes = 0;
    WString firstUnusable;
    Vec3 firstCentre;
    Vec3 firstExtents;
};

bool Finite(const Vec3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// The physics makes nothing of such a box: the bone has none, as a bone whose extents are 0.
void TakeOutUnusableBox(BoneReading& reading, Bone& bone) {
    const Vec3& h = bone.BoxExtents;
    if (Finite(bone.BoxCentre) && Finite(h) && h.x >= 0.0f && h.y >= 0.0f && h.z >= 0.0f) {
        return;
    }
    if (reading.unusableBoxes++ == 0) {
        reading.firstUnusable = bone.Name;
        reading.firstCentre = bone.BoxCentre;
        reading.firstExtents = h;
    }
    // Cleared last, because h refers to bone.BoxExtents and the report above needs the original
    // numbers.
    bone.BoxCentre = {};
    bone.BoxExtents = {};
}

// True the first time a file is named: a figure kind's skeleton is read once for its kind and once for
// each figure.
bool FirstReport(const WString& fileName) {
    static std::mutex lock;
    static std::set<WString> reported;
    std::lock_guard<std::mutex> hold(lock);
    return reported.insert(fileName).second;
}

// False once the file is cut or the tree grows past MAX_BONES.
bool ReadBone(BoneReading& reading, Bone& bone, const Bone* parent) {
    ModelReader& in = reading.in;
    // Counted before the bone's fields are read, across all levels: bone 100 passes and bone 101
    // ends the reading.
    if (++reading.total > MAX_BONES) {
        return false;
    }
    bone.Name = in.String();
    if (reading.revision < 2) {
        // Numbered before the children are read, so the order is depth first: a bone 0 has first
        // child 1, whose own first child is 2.
        bone.Index = reading.counter++;
        LogInfo("Update your AM exporter");
    } else {
        bone.Head = in.ReadVec3();
        bone.Tail = in.ReadVec3();
        if (reading.revision >= 3) {
            bone.Spare = in.ReadVec3();
        } else {
            LogInfo("Update your AM exporter");
        }
        bone.Index = in.U32();
        if (reading.revision >= 4) {
            bone.BoxCentre = in.ReadVec3();
            bone.BoxExtents = in.ReadVec3();
            TakeOutUnusableBox(reading, bone);
        } else {
            LogInfo("Update your AM exporter");
        }
    }
    if (parent != nullptr) {
        bone.ParentOffset = Vec3Sub(bone.Head, parent->Tail);
    }
    const std::uint32_t childCount = in.U32();
    // Checked before the resize, so a damaged count cannot ask for a huge allocation.
    if (in.Failed() || childCount > MAX_BONES || !in.Fits(childCount, BONE_BYTES)) {
        return false;
    }
    // Sized once before the children are read, so the addresses of the bones do not change as the
    // tree fills.
    bone.Children.resize(childCount);
    for (Bone& child : bone.Children) {
        if (!ReadBone(reading, child, &bone)) {
            return false;
        }
    }
    return !in.Failed();
}

// Every index below the count and none used twice.
bool IndicesFit(const Bone& bone, std::uint32_t count, std::vector<bool>& used) {
    // The bound comes first, as it keeps the lookup in used within its size.
    if (bone.Index >= count || used[bone.Index]) {
        return false;
    }
    used[bone.Index] = true;
    for (const Bone& child : bone.Children) {
        if (!IndicesFit(child, count, used)) {
            return false;
        }
    }
    return true;
}

// A bone is tested before its children, so with duplicate names the first one in depth-first order
// is found.
Bone* FindInSubtree(Bone& bone, const WString& name) {
    if (EqualsNoCase(bone.Name, name)) {
        return &bone;
    }
    for (Bone& child : bone.Children) {
        if (Bone* found = FindInSubtree(child, name)) {
            return found;
        }
    }
    return nullptr;
}

} // namespace

Matrix44 BoneFrame(const Bone& bone) {
    Vec3 direction = Vec3Sub(bone.Tail, bone.Head);
    Vec3Normalize(direction);
    Matrix44 frame = MATRIX44_IDENTITY;
    LookRotationWorldUp(direction, frame);
    return frame;
}

Vec3 BonePivot(const Bone& bone) {
    // Without a box, head (0, 0, 0) and tail (0, 2, 0) give (0, 1, 0).
    if (bone.BoxExtents.x == 0.0f && bone.BoxExtents.y == 0.0f && bone.BoxExtents.z == 0.0f) {
        return Vec3Scale(Vec3Add(bone.Head, bone.Tail), 0.5f);
    }
    // Only a rotation is applied; the head is not added to the result.
    return Matrix44TransformNormal(BoneFrame(bone), bone.BoxCentre);
}

std::uint32_t CountBones(const Bone& bone) {
    std::uint32_t count = 1;
    for (const Bone& child : bone.Children) {
        count += CountBones(child);
    }
    return count;
}

Skeleton::Skeleton(const WString& fileName, ModelInstance* owner) : Owner(owner) {
    if (owner != nullptr) {
        // Done before the file is opened, so the owner has all the variables even when the file is
        // then rejected.
        for (std::uint32_t i = 0; i < MAX_BONES; ++i) {
            const WString name = i == 0 ? WString(u"WorldArray") : Format("WorldArray[%d]", i);
            // Copying is on, so a written matrix need not outlive the call that writes it.
            BoneVariables[i] = owner->AddVariable(name, BONE_MATRIX_TYPE, false, true);
        }
    }
    const std::unique_ptr<ReadStream> stream(OpenFile(fileName));
    ModelReader in(*stream);
    char tag[3] = {};
    if (in.Remaining() < 10 || !in.Bytes(tag, 3) || tag[0] != 'K' || tag[1] != 'X' || tag[2] != '2') {
        LogError("%s is not a valid skeleton", fileName);
        return;
    }
    // Read only to move the stream past it.
    in.U32();
    const std::uint32_t version = in.U32();
    // The revision follows the version in the file. It decides which fields each bone record has,
    // while the version only accepts or rejects the file.
    BoneReading reading{in, in.U32()};
    if (version != SKELETON_VERSION) {
        LogError("%s is not a skeleton", fileName);
        return;
    }
    if (reading.revision >= 2) {
        // From revision 2 on, one more value stands before the bone count.
        in.U32();
    }
    const std::uint32_t count = in.U32();
    bool read = !in.Failed() && count <= MAX_BONES && in.Fits(count, BONE_BYTES);
    if (read) {
        Bones.resize(count);
        for (std::uint32_t i = 0; i < count && read; ++i) {
            read = ReadBone(reading, Bones[i], nullptr);
        }
    }
    // Sized by the bones actually read, nested ones included. Distinct indices below that number
    // fill every slot: three bones must use 0, 1 and 2, in whatever order.
    std::vector<bool> used(reading.total, false);
    for (const Bone& bone : Bones) {
        read = read && IndicesFit(bone, reading.total, used);
    }
    if (!read) {
        LogError("%s is not a valid skeleton", fileName);
        Bones.clear();
        return;
    }
    if (reading.unusableBoxes != 0 && FirstReport(fileName)) {
        const Vec3& c = reading.firstCentre;
        const Vec3& h = reading.firstExtents;
        LogError("%s: %u bone boxes are no size, those bones get none (the first: bone %s, centre %f %f %f, "
                 "half extents %f %f %f)",
                 fileName, reading.unusableBoxes, reading.firstUnusable, c.x, c.y, c.z, h.x, h.y, h.z);
    }
    for (Bone& bone : Bones) {
        // The last top-level bone decides: its first child becomes the root, or null if it has
        // none. The pointer leads into Bones, so that tree must not be resized afterwards.
        RootBone = bone.Children.empty() ? nullptr : &bone.Children[0];
    }
    if (reading.total > 0) {
        BoneMatrices.SetCount(reading.total, &MATRIX44_IDENTITY, 0);
    }
    // Reached only by a skeleton that loaded; a rejected one returned earlier with 0.
    RootMotionEnabled = 1;
}

Skeleton::~Skeleton() {
    // Tracks holds plain pointers, so destroying the vector alone would not free the tracks the
    // skeleton made.
    StopAllAnimations();
}

Bone* Skeleton::FindBone(const WString& name) {
    return RootBone != nullptr ? FindInSubtree(*RootBone, name) : nullptr;
}

void Skeleton::TransformByBone(const Bone* bone, Vec3& point, Vec3& direction) const {
    // The index test also covers a skeleton that stayed empty: it has no matrices, so point and
    // direction keep their values.
    if (bone == nullptr || bone->Index >= BoneMatrices.count) {
        return;
    }
    const Matrix44& m = BoneMatrices.data[bone->Index];
    point = Matrix44TransformCoord(m, point);
    direction = Matrix44TransformNormal(m, direction);
}
