/*
 * Builds a jointed figure out of 15 boxes and writes it as a skinned mesh, a skeleton, animations
 * and sounds. The PARTS table feeds the first three: MakeBone turns it into the bone tree, AddBox
 * into vertices bound to one bone, and MakeFigureAnimation takes the joints from it. An animation
 * starts as a few poses chosen by name in Frames, is split into finer keys by Subdivided and ends
 * as a rotation and a position per part. WriteFigureFolder hands the same FigureFrame to each
 * step, since bones, vertices and keys must share one model space. The sounds are computed apart,
 * sample by sample, in Synthesise.
 */
#include "data/builder/FigureBuilder.h"

#include "core/Format.h"
#include "core/Math.h"
#include "core/files/FileWriteStream.h"
#include "core/tests/SoundFiles.h"
#include "render/Animation.h"
#include "render/Skeleton.h"
#include "render/SkeletonFileWriter.h"
#include "render/VertexElement.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>

namespace {

constexpr float PI = 3.14159265358979f;

// The order is a contract: it indexes PARTS and Pose, sets the order of the animation channels
// and, plus one, gives the bone indices. Parents must come before their children, as MakeBone
// looks for children only at higher numbers.
enum Part {
    PELVIS,
    SPINE,
    HEAD,
    UPPER_ARM_L,
    FORE_ARM_L,
    HAND_L,
    UPPER_ARM_R,
    FORE_ARM_R,
    HAND_R,
    THIGH_L,
    SHIN_L,
    FOOT_L,
    THIGH_R,
    SHIN_R,
    FOOT_R,
    PART_COUNT
};

// Indexes MATERIAL_COLOURS and FigureMesh::ranges and goes into the mesh file as the material's
// number, so the colour table must keep this order.
enum Material {
    MATERIAL_SKIN,
    MATERIAL_SHIRT,
    MATERIAL_TROUSERS,
    MATERIAL_SHOES,
    MATERIAL_COUNT
};

struct BodyPart {
    const char16_t* name;
    int parent; // -1: the top-level bone
    // The joint: an animation turns the part about this point, except the pelvis, which turns
    // about the soles.
    Vec3 head;
    Vec3 tail;
    Vec3 boxCentre; // model space, axis aligned
    Vec3 boxHalf;
    Material material;
};

// Depth first: every part follows its parent, children in order. The bone index is the part's + 1.
const BodyPart PARTS[PART_COUNT] = {
    {u"Pelvis",
     -1,
     {0.0f, 4.8f, 0.0f},
     {0.0f, 5.6f, 0.0f},
     {0.0f, 5.2f, 0.0f},
     {1.0f, 0.45f, 0.55f},
     MATERIAL_TROUSERS},
    {u"Spine",
     PELVIS,
     {0.0f, 5.6f, 0.0f},
     {0.0f, 7.9f, 0.0f},
     {0.0f, 6.8f, 0.0f},
     {1.05f, 1.15f, 0.6f},
     MATERIAL_SHIRT},
    {u"Head",
     SPINE,
     {0.0f, 8.0f, 0.0f},
     {0.0f, 9.6f, 0.0f},
     {0.0f, 8.8f, 0.0f},
     {0.6f, 0.75f, 0.65f},
     MATERIAL_SKIN},
    {u"UpperArmL",
     SPINE,
     {-1.5f, 7.7f, 0.0f},
     {-1.5f, 5.9f, 0.0f},
     {-1.5f, 6.8f, 0.0f},
     {0.35f, 0.9f, 0.35f},
     MATERIAL_SHIRT},
    {u"ForeArmL",
     UPPER_ARM_L,
     {-1.5f, 5.9f, 0.0f},
     {-1.5f, 4.4f, 0.0f},
     {-1.5f, 5.15f, 0.0f},
     {0.3f, 0.75f, 0.3f},
     MATERIAL_SHIRT},
    {u"HandL",
     FORE_ARM_L,
     {-1.5f, 4.4f, 0.0f},
     {-1.5f, 3.7f, 0.0f},
     {-1.5f, 4.05f, 0.0f},
     {0.25f, 0.35f, 0.3f},
     MATERIAL_SKIN},
    {u"UpperArmR",
     SPINE,
     {1.5f, 7.7f, 0.0f},
     {1.5f, 5.9f, 0.0f},
     {1.5f, 6.8f, 0.0f},
     {0.35f, 0.9f, 0.35f},
     MATERIAL_SHIRT},
    {u"ForeArmR",
     UPPER_ARM_R,
     {1.5f, 5.9f, 0.0f},
     {1.5f, 4.4f, 0.0f},
     {1.5f, 5.15f, 0.0f},
     {0.3f, 0.75f, 0.3f},
     MATERIAL_SHIRT},
    {u"HandR",
     FORE_ARM_R,
     {1.5f, 4.4f, 0.0f},
     {1.5f, 3.7f, 0.0f},
     {1.5f, 4.05f, 0.0f},
     {0.25f, 0.35f, 0.3f},
     MATERIAL_SKIN},
    {u"ThighL",
     PELVIS,
     {-0.55f, 4.8f, 0.0f},
     {-0.55f, 2.6f, 0.0f},
     {-0.55f, 3.7f, 0.0f},
     {0.45f, 1.1f, 0.45f},
     MATERIAL_TROUSERS},
    {u"ShinL",
     THIGH_L,
     {-0.55f, 2.6f, 0.0f},
     {-0.55f, 0.5f, 0.0f},
     {-0.55f, 1.55f, 0.0f},
     {0.38f, 1.05f, 0.38f},
     MATERIAL_TROUSERS},
    {u"FootL",
     SHIN_L,
     {-0.55f, 0.3f, -0.1f},
     {-0.55f, 0.3f, 0.9f},
     {-0.55f, 0.25f, 0.3f},
     {0.35f, 0.25f, 0.65f},
     MATERIAL_SHOES},
    {u"ThighR",
     PELVIS,
     {0.55f, 4.8f, 0.0f},
     {0.55f, 2.6f, 0.0f},
     {0.55f, 3.7f, 0.0f},
     {0.45f, 1.1f, 0.45f},
     MATERIAL_TROUSERS},
    {u"ShinR",
     THIGH_R,
     {0.55f, 2.6f, 0.0f},
     {0.55f, 0.5f, 0.0f},
     {0.55f, 1.55f, 0.0f},
     {0.38f, 1.05f, 0.38f},
     MATERIAL_TROUSERS},
    {u"FootR",
     SHIN_R,
     {0.55f, 0.3f, -0.1f},
     {0.55f, 0.3f, 0.9f},
     {0.55f, 0.25f, 0.3f},
     {0.35f, 0.25f, 0.65f},
     MATERIAL_SHOES},
};

const float MATERIAL_COLOURS[MATERIAL_COUNT][4] = {
    {0.85f, 0.66f, 0.52f, 1.0f}, // skin
    {0.25f, 0.42f, 0.72f, 1.0f}, // shirt
    {0.22f, 0.22f, 0.27f, 1.0f}, // trousers
    {0.32f, 0.2f, 0.12f, 1.0f},  // shoes
};

// A point or direction of the figure, which stands on y = 0 facing +z, in the model of that frame.
Vec3 Placed(const Vec3& v, const FigureFrame& frame, bool point = true) {
    // Only points shift by the origin's height; a direction has no place. Negating x and z is a
    // half turn about y, not a mirror image, so triangles keep their winding. With origin 5 and
    // turned set, the point (-1.5, 7.7, 0) becomes (1.5, 2.7, 0).
    const float y = point ? v.y - frame.origin : v.y;
    return frame.turned ? Vec3{-v.x, y, -v.z} : Vec3{v.x, y, v.z};
}

// ---- Skeleton

Bone MakeBone(int part, const FigureFrame& figure) {
    const BodyPart& p = PARTS[part];
    Bone bone;
    bone.Name = p.name;
    // Index 0 belongs to the top bone made by FigureBones, so the pelvis gets 1 and the right foot
    // 15. The vertices carry the same number.
    bone.Index = static_cast<std::uint32_t>(part + 1);
    bone.Head = Placed(p.head, figure);
    bone.Tail = Placed(p.tail, figure);
    // The box in the bone's frame: the frame turns it back into model space.
    const Matrix44 frame = BoneFrame(bone);
    // The transpose of a pure rotation is its inverse, so this takes the centre from the model's
    // axes to the bone's.
    bone.BoxCentre = Matrix44TransformNormal(Matrix44Transpose(frame), Placed(p.boxCentre, figure));
    const float half[3] = {p.boxHalf.x, p.boxHalf.y, p.boxHalf.z};
    float extents[3] = {};
    // Summing the absolute shares of the three half sizes gives a box along the bone's axes that
    // encloses the original; where the axes line up it merely reorders them. A half turn about y
    // leaves half sizes unchanged, so they don't pass through Placed.
    for (int axis = 0; axis < 3; ++axis) {
        for (int j = 0; j < 3; ++j) {
            extents[axis] += std::fabs(frame.At(axis, j)) * half[j];
        }
    }
    bone.BoxExtents = {extents[0], extents[1], extents[2]};
    // Collects the direct children, each with its own subtree. A part without any, such as a hand,
    // ends the recursion.
    for (int child = part + 1; child < PART_COUNT; ++child) {
        if (PARTS[child].parent == part) {
            bone.Children.push_back(MakeBone(child, figure));
        }
    }
    return bone;
}

// ---- Mesh

// The figure vertex of the skinned mesh file, as the processor-skinned mesh reads it too.
struct FigureVertex {
    Vec3 position;
    // The skeleton's bone index held as a float; the vertex follows this one bone.
    float bone = 0.0f;
    Vec3 normal;
    float uv[2] = {};
};
// The vertices go to disk byte for byte, so padding or a new field would break the offsets 0, 12,
// 16 and 28 declared in WriteFigureMesh.
static_assert(sizeof(FigureVertex) == 36);

struct FigureMesh {
    std::vector<FigureVertex> vertices;
    std::vector<std::uint32_t> indices;
    // Indices inside a range count from the start of the whole vertex list, not from vertexStart.
    struct Range {
        std::uint32_t vertexStart = 0;
        std::uint32_t vertexCount = 0;
        std::uint32_t indexStart = 0;
        std::uint32_t indexCount = 0;
    };
    Range ranges[MATERIAL_COUNT];
};

// Four vertices of one face (counter-clockwise seen from outside) and its two triangles.
void AddBox(FigureMesh& mesh, const BodyPart& part, float bone, const FigureFrame& figure) {
    const Vec3 c = part.boxCentre;
    const Vec3 h = part.boxHalf;
    // u and v span the face, and u cross v equals the normal; this makes the corner order below
    // counter-clockwise from outside.
    struct Face {
        Vec3 normal;
        Vec3 u;
        Vec3 v;
    };
    const Face faces[6] = {
        {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
        {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
        {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},
    };
    for (const Face& face : faces) {
        const auto base = static_cast<std::uint32_t>(mesh.vertices.size());
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (const auto& corner : corners) {
            FigureVertex vertex;
            // Steps from the centre along normal, u and v by the half sizes. The first corner of
            // the head's +x face is (0 + 0.6, 8.8 - 0.75, 0 + 0.65) = (0.6, 8.05, 0.65) before
            // Placed.
            vertex.position =
                Placed({c.x + h.x * (face.normal.x + corner[0] * face.u.x + corner[1] * face.v.x),
                        c.y + h.y * (face.normal.y + corner[0] * face.u.y + corner[1] * face.v.y),
                        c.z + h.z * (face.normal.z + corner[0] * face.u.z + corner[1] * face.v.z)},
                       figure);
            vertex.bone = bone;
            vertex.normal = Placed(face.normal, figure, false);
            vertex.uv[0] = (corner[0] + 1.0f) * 0.5f;
            vertex.uv[1] = (1.0f - corner[1]) * 0.5f;
            mesh.vertices.push_back(vertex);
        }
        // Faces share no vertices, as their normals differ, so a box adds 24 vertices and 36
        // indices. base makes the indices absolute.
        for (std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) {
            mesh.indices.push_back(base + i);
        }
    }
}

FigureMesh MakeFigureMesh(const FigureFrame& figure) {
    FigureMesh mesh;
    // Going through the parts once per material keeps its boxes together, so one start and count
    // describe them. The skin has 3 boxes, 72 vertices and 108 indices; the shirt's range then
    // starts at vertex 72 and index 108.
    for (int m = 0; m < MATERIAL_COUNT; ++m) {
        FigureMesh::Range& range = mesh.ranges[m];
        range.vertexStart = static_cast<std::uint32_t>(mesh.vertices.size());
        range.indexStart = static_cast<std::uint32_t>(mesh.indices.size());
        for (int part = 0; part < PART_COUNT; ++part) {
            if (PARTS[part].material == m) {
                AddBox(mesh, PARTS[part], static_cast<float>(part + 1), figure);
            }
        }
        range.vertexCount = static_cast<std::uint32_t>(mesh.vertices.size()) - range.vertexStart;
        range.indexCount = static_cast<std::uint32_t>(mesh.indices.size()) - range.indexStart;
    }
    return mesh;
}

void WriteVec3(WriteStream& out, const Vec3& v) {
    out.WriteF32(v.x);
    out.WriteF32(v.y);
    out.WriteF32(v.z);
}

// A mesh file of revision 4: one buffer set of figure vertices, a material per colour, one mesh of a
// sub-part per material and one node. The mesh tools' writer keeps 32-byte vertices only, which the
// processor-skinned mesh does not read, so the figure writes its own.
bool WriteFigureMesh(const WString& path, const FigureFrame& figure) {
    const FigureMesh mesh = MakeFigureMesh(figure);
    // The results of the writes below aren't looked at; Commit at the end decides success.
    ReplacingFileWriteStream out(path);
    out.WriteBytes("KX2", 3);
    out.WriteU32(0);
    out.WriteU32(3);
    out.WriteU32(4);
    out.WriteU32(0);
    out.WriteString(WString());

    // FLOAT3 position, FLOAT1 blend index, FLOAT3 normal, FLOAT2 texture coordinate 0.
    const VertexElement elements[] = {{0, 0, 2, 0, 0, 0},
                                      {0, 12, 0, 0, 2, 0},
                                      {0, 16, 2, 0, 3, 0},
                                      {0, 28, 1, 0, 5, 0},
                                      VERTEX_ELEMENT_END};
    out.WriteU32(1);
    out.WriteU32(static_cast<std::uint32_t>(std::size(elements)));
    out.WriteBytes(elements, sizeof elements);
    out.WriteU32(static_cast<std::uint32_t>(mesh.vertices.size()));
    out.WriteU32(1);
    out.WriteU8(0);
    out.WriteU32(sizeof(FigureVertex));
    out.WriteBytes(mesh.vertices.data(),
                   static_cast<std::uint32_t>(mesh.vertices.size() * sizeof(FigureVertex)));
    out.WriteU32(static_cast<std::uint32_t>(mesh.indices.size()));
    out.WriteBytes(mesh.indices.data(), static_cast<std::uint32_t>(mesh.indices.size() * 4));

    out.WriteU32(MATERIAL_COUNT);
    // The colours go out in Material order, so a sub-part can name its material by the enum's
    // value. colour is a reference to a row, so sizeof gives its 16 bytes and not a pointer's
    // size.
    for (const auto& colour : MATERIAL_COLOURS) {
        out.WriteString(u"Characters\\kxSkinned.KXS");
        out.WriteU32(1);
        out.WriteString(u"WorldColour");
        out.WriteU32(0);
        out.WriteU32(sizeof colour);
        out.WriteBytes(colour, sizeof colour);
    }

    // The bounds start inside out, so the first vertex sets both. They are stored as centre and
    // half size: unturned and with origin 0 the figure spans -1.85 to 1.85, 0 to 9.55 and -0.65 to
    // 0.95, giving the centre (0, 4.775, 0.15) and the half size (1.85, 4.775, 0.8).
    float low[3] = {1e8f, 1e8f, 1e8f};
    float high[3] = {-1e8f, -1e8f, -1e8f};
    for (const FigureVertex& vertex : mesh.vertices) {
        const float p[3] = {vertex.position.x, vertex.position.y, vertex.position.z};
        for (int axis = 0; axis < 3; ++axis) {
            low[axis] = std::min(low[axis], p[axis]);
            high[axis] = std::max(high[axis], p[axis]);
        }
    }
    out.WriteU32(1);
    WriteVec3(out, {(low[0] + high[0]) / 2, (low[1] + high[1]) / 2, (low[2] + high[2]) / 2});
    WriteVec3(out, {(high[0] - low[0]) / 2, (high[1] - low[1]) / 2, (high[2] - low[2]) / 2});
    out.WriteString(u"Body");
    out.WriteU32(MATERIAL_COUNT);
    for (std::uint32_t m = 0; m < MATERIAL_COUNT; ++m) {
        const FigureMesh::Range& range = mesh.ranges[m];
        // For the shirt this writes 0, 1, 72, 120, 108, 180: material 1, whose 5 boxes of 24
        // vertices and 36 indices follow the skin's.
        for (std::uint32_t value :
             {0u, m, range.vertexStart, range.vertexCount, range.indexStart, range.indexCount}) {
            out.WriteU32(value);
        }
    }

    out.WriteU32(1);
    out.WriteString(u"Body");
    WriteVec3(out, VEC3_ZERO);
    for (float value : {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f}) {
        out.WriteF32(value);
    }
    out.WriteU32(0);
    out.WriteString(WString());
    out.WriteU32(0); // the mesh
    out.WriteU32(0);

    out.WriteU32(0); // helpers
    out.WriteU32(0); // helper groups
    return out.Commit();
}

// ---- Animations

// A joint's turn in radians: about y (a twist), then x (positive swings a hanging limb forward, to +z,
// and tips an upright one back), then z (positive moves a hanging limb to +x, the figure's right).
struct Angles {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};
using Pose = std::array<Angles, PART_COUNT>;

// A pose and the time until the next one. The last frame of a list has duration 0 and merely gives
// the pose to arrive at.
struct KeyFrame {
    float duration;
    Pose pose;
};

// The base that other poses alter: upright, the arms slightly away from the body and the elbows a
// little bent.
Pose Stand() {
    Pose pose{};
    pose[UPPER_ARM_L].z = -0.08f;
    pose[UPPER_ARM_R].z = 0.08f;
    pose[FORE_ARM_L].x = 0.1f;
    pose[FORE_ARM_R].x = 0.1f;
    return pose;
}

// Swings of a gait in radians. lean is a forward tilt, which Gait negates because a positive x
// tips the spine back.
struct GaitShape {
    float thigh;
    float knee;
    float arm;
    float elbow;
    float lean;
};

// s: 1 the left leg forward, -1 the right; lift bends the knee of the leg swinging through.
Pose Gait(const GaitShape& g, float s, float liftLeft, float liftRight) {
    Pose pose = Stand();
    // At s = 0 both thighs pass the vertical. Below, the arms swing against the leg of their own
    // side.
    pose[THIGH_L].x = s * g.thigh;
    pose[THIGH_R].x = -s * g.thigh;
    // A knee bends backwards, hence the minus, and keeps a small bend on the ground: for WALK 0.6
    // * 0.15 = 0.09, against 0.6 * 1.15 = 0.69 when lifted.
    pose[SHIN_L].x = -g.knee * (0.15f + liftLeft);
    pose[SHIN_R].x = -g.knee * (0.15f + liftRight);
    pose[UPPER_ARM_L].x = -s * g.arm;
    pose[UPPER_ARM_R].x = s * g.arm;
    pose[FORE_ARM_L].x = g.elbow;
    pose[FORE_ARM_R].x = g.elbow;
    pose[SPINE].x = -g.lean;
    return pose;
}

const GaitShape WALK = {0.45f, 0.6f, 0.35f, 0.25f, 0.03f};
const GaitShape RUN = {0.8f, 1.1f, 0.7f, 1.3f, 0.2f};
// The root's way forward in one cycle of each: two steps.
constexpr float WALK_STRIDE = 8.0f;
constexpr float RUN_STRIDE = 16.0f;

std::vector<KeyFrame> GaitCycle(const GaitShape& g, float step) {
    return {{step, Gait(g, 1, 0, 0)},
            {step, Gait(g, 0, 0, 1)},
            {step, Gait(g, -1, 0, 0)},
            {step, Gait(g, 0, 1, 0)},
            {0.0f, Gait(g, 1, 0, 0)}};
}

// Both arms held forward at a weapon.
Pose Aim(Pose pose) {
    // Replaces the arm angles whole, Stand's sideways tilt included, and leaves legs, spine and
    // head alone, so it can be laid over a gait.
    pose[UPPER_ARM_R] = {1.5f, 0.0f, 0.0f};
    pose[FORE_ARM_R] = {0.05f, 0.0f, 0.0f};
    pose[UPPER_ARM_L] = {1.3f, 0.0f, 0.0f};
    pose[FORE_ARM_L] = {0.35f, 0.0f, 0.0f};
    return pose;
}

std::vector<KeyFrame> Aimed(std::vector<KeyFrame> frames) {
    for (KeyFrame& frame : frames) {
        frame.pose = Aim(frame.pose);
    }
    return frames;
}

// Side steps: the legs open and close; side -1 steps to the figure's left, 1 to its right.
std::vector<KeyFrame> SideSteps(float side) {
    Pose open = Stand();
    open[THIGH_L].z = -0.3f;
    open[THIGH_R].z = 0.3f;
    open[SPINE].y = 0.3f * side;
    // The trailing leg bends as the legs close: the right one for a step to the left.
    Pose closed = Stand();
    closed[SPINE].y = 0.3f * side;
    (side < 0 ? closed[SHIN_R] : closed[SHIN_L]).x = -0.5f;
    return {{0.3f, open}, {0.3f, closed}, {0.0f, open}};
}

Pose Crouch() {
    Pose pose = Stand();
    pose[THIGH_L].x = pose[THIGH_R].x = 0.7f;
    pose[SHIN_L].x = pose[SHIN_R].x = -1.2f;
    pose[SPINE].x = -0.35f;
    pose[UPPER_ARM_L].x = pose[UPPER_ARM_R].x = -0.5f;
    return pose;
}

Pose Stretch() {
    Pose pose = Stand();
    pose[UPPER_ARM_L].x = pose[UPPER_ARM_R].x = 2.4f;
    pose[SPINE].x = 0.05f;
    return pose;
}

Pose Tuck(float spread) {
    Pose pose = Stand();
    pose[THIGH_L].x = pose[THIGH_R].x = 0.9f;
    pose[SHIN_L].x = pose[SHIN_R].x = -1.2f;
    pose[UPPER_ARM_L] = {0.9f, 0.0f, -spread};
    pose[UPPER_ARM_R] = {0.9f, 0.0f, spread};
    pose[FORE_ARM_L].x = pose[FORE_ARM_R].x = 0.6f;
    return pose;
}

// Seated on a vehicle, hands forward on the bars; lean 1 towards the figure's left, -1 its right.
Pose Seated(float lean, float strength) {
    // Starts from zero angles, not from Stand. strength scales just the leaning part: with lean 1
    // and strength 0.5 the spine rolls 0.125, the head rolls 0.075 against it, and the arms reach
    // 1.1 on the left and 0.9 on the right.
    Pose pose{};
    pose[THIGH_L].x = pose[THIGH_R].x = 1.45f;
    pose[SHIN_L].x = pose[SHIN_R].x = -1.45f;
    pose[SPINE] = {-0.15f, 0.0f, 0.25f * lean * strength};
    pose[HEAD].z = -0.15f * lean * strength;
    pose[UPPER_ARM_L] = {1.0f + 0.2f * lean * strength, 0.0f, 0.1f};
    pose[UPPER_ARM_R] = {1.0f - 0.2f * lean * strength, 0.0f, -0.1f};
    pose[FORE_ARM_L].x = pose[FORE_ARM_R].x = 0.4f;
    return pose;
}

Pose Riding(float lean) {
    // Keeps the legs of Crouch and replaces its spine and arms.
    Pose pose = Crouch();
    pose[SPINE] = {-0.5f, 0.0f, 0.2f * lean};
    pose[UPPER_ARM_L] = {1.2f + 0.2f * lean, 0.0f, 0.1f};
    pose[UPPER_ARM_R] = {1.2f - 0.2f * lean, 0.0f, -0.1f};
    pose[FORE_ARM_L].x = pose[FORE_ARM_R].x = 0.4f;
    return pose;
}

// A steering pose: full lock one way at the start, straight ahead halfway, the other way at the end.
template <typename MakePose>
std::vector<KeyFrame> SteeringPoses(MakePose make) {
    // The poses lie 0.5 apart, so at time t the lean is about 1 - 2t; at 0.25 it is half.
    return {{0.5f, make(1.0f)}, {0.5f, make(0.0f)}, {0.0f, make(-1.0f)}};
}

// Falls over about the feet; forward -1 or back 1.
std::vector<KeyFrame> Fall(float direction) {
    Pose buckle = Stand();
    buckle[PELVIS].x = 0.5f * direction;
    buckle[THIGH_L].x = buckle[THIGH_R].x = 0.3f;
    buckle[SHIN_L].x = buckle[SHIN_R].x = -0.4f;
    buckle[UPPER_ARM_L].z = -0.6f;
    buckle[UPPER_ARM_R].z = 0.6f;
    Pose down = Stand();
    // The pelvis carries the whole figure and turns about the soles, so 1.5 radians, nearly a
    // right angle, lays it down. The clip ends in this pose.
    down[PELVIS].x = 1.5f * direction;
    down[UPPER_ARM_L] = {0.4f * direction, 0.0f, -1.3f};
    down[UPPER_ARM_R] = {0.4f * direction, 0.0f, 1.3f};
    down[HEAD].x = 0.3f * direction;
    return {{0.25f, Stand()}, {0.35f, buckle}, {0.0f, down}};
}

// Maps a name to its few key poses. Where the first and last pose agree, as in Walk or Idle, the
// clip can repeat without a jump; Jump1, Launch and the falls end in another pose. An unknown name
// is no error and gives a figure standing still.
std::vector<KeyFrame> Frames(const WString& name) {
    if (name == u"Walk") {
        return GaitCycle(WALK, 0.25f);
    }
    if (name == u"Run") {
        return GaitCycle(RUN, 0.15f);
    }
    if (name == u"Stand0" || name == u"Idle") {
        Pose breathe = Stand();
        breathe[SPINE].x = -0.03f;
        breathe[HEAD].x = 0.05f;
        if (name == u"Idle") {
            breathe[SPINE].z = 0.05f;
            breathe[HEAD].y = 0.2f;
        }
        return {{1.0f, Stand()}, {1.0f, breathe}, {0.0f, Stand()}};
    }
    if (name == u"Stand1") {
        Pose left = Stand();
        left[HEAD].y = 0.5f;
        Pose right = Stand();
        right[HEAD].y = -0.5f;
        return {{0.8f, Stand()}, {1.0f, left}, {0.8f, Stand()}, {1.0f, right}, {0.0f, Stand()}};
    }
    if (name == u"Jump1") {
        return {{0.2f, Stand()}, {0.15f, Crouch()}, {0.0f, Stretch()}};
    }
    // Ends in the same tuck that Jump3 starts from, so the two join without a jump.
    if (name == u"Jump2") {
        return {{0.3f, Tuck(0.2f)}, {0.3f, Tuck(0.4f)}, {0.0f, Tuck(0.2f)}};
    }
    if (name == u"Jump3") {
        return {{0.15f, Tuck(0.2f)}, {0.25f, Crouch()}, {0.0f, Stand()}};
    }
    if (name == u"Jump") {
        return {{0.15f, Stand()}, {0.15f, Crouch()}, {0.3f, Stretch()}, {0.2f, Tuck(0.3f)}, {0.0f, Stand()}};
    }
    if (name == u"SlowSteer") {
        return SteeringPoses([](float lean) { return Seated(lean, 0.5f); });
    }
    if (name == u"Steer") {
        return SteeringPoses([](float lean) { return Seated(lean, 1.0f); });
    }
    if (name == u"JumpSteer") {
        return SteeringPoses(Riding);
    }
    if (name == u"die_front") {
        return Fall(-1.0f);
    }
    if (name == u"die_back") {
        return Fall(1.0f);
    }
    if (name == u"Hit") {
        Pose hit = Stand();
        hit[SPINE].x = 0.35f;
        hit[HEAD].x = 0.3f;
        hit[UPPER_ARM_L].z = -0.5f;
        hit[UPPER_ARM_R].z = 0.5f;
        return {{0.15f, Stand()}, {0.25f, hit}, {0.0f, Stand()}};
    }
    if (name == u"Launch") {
        Pose thrown = Stand();
        thrown[UPPER_ARM_L] = {2.8f, 0.0f, -0.3f};
        thrown[UPPER_ARM_R] = {2.8f, 0.0f, 0.3f};
        thrown[SPINE].x = 0.2f;
        thrown[THIGH_L].z = -0.3f;
        thrown[THIGH_R].z = 0.3f;
        // Two equal poses in a row hold it: thrown is reached after 0.2 and kept for 0.6. Show1
        // and Show2 hold their gesture in the same way.
        return {{0.2f, Stand()}, {0.6f, thrown}, {0.0f, thrown}};
    }
    if (name == u"Show1") {
        Pose point = Stand();
        point[UPPER_ARM_R] = {1.5f, 0.0f, 0.2f};
        point[FORE_ARM_R].x = 0.0f;
        point[HEAD].y = -0.2f;
        return {{0.4f, Stand()}, {0.8f, point}, {0.4f, point}, {0.0f, Stand()}};
    }
    if (name == u"Show2") {
        Pose open = Stand();
        open[UPPER_ARM_L] = {0.3f, 0.0f, -1.4f};
        open[UPPER_ARM_R] = {0.3f, 0.0f, 1.4f};
        open[FORE_ARM_L].x = open[FORE_ARM_R].x = 0.3f;
        return {{0.4f, Stand()}, {0.8f, open}, {0.4f, open}, {0.0f, Stand()}};
    }
    if (name == u"StandShoot") {
        return {{0.5f, Aim(Stand())}, {0.5f, Aim(Stand())}, {0.0f, Aim(Stand())}};
    }
    if (name == u"WalkFShoot") {
        return Aimed(GaitCycle(WALK, 0.25f));
    }
    if (name == u"RunFShoot") {
        return Aimed(GaitCycle(RUN, 0.15f));
    }
    if (name == u"WalkLShoot") {
        // Aimed changes the arms alone, so the spine's twist from SideSteps stays.
        return Aimed(SideSteps(-1.0f));
    }
    if (name == u"WalkRShoot") {
        return Aimed(SideSteps(1.0f));
    }
    if (name == u"Wave") {
        Pose up = Stand();
        up[UPPER_ARM_R] = {0.0f, 0.0f, 2.6f};
        up[FORE_ARM_R] = {0.0f, 0.0f, 0.5f};
        Pose across = up;
        across[FORE_ARM_R].z = -0.5f;
        return {{0.3f, up}, {0.3f, across}, {0.0f, up}};
    }
    if (name == u"Pray") {
        Pose pray = Stand();
        pray[HEAD].x = -0.45f;
        pray[UPPER_ARM_L] = {0.5f, 0.0f, 0.25f};
        pray[UPPER_ARM_R] = {0.5f, 0.0f, -0.25f};
        pray[FORE_ARM_L].x = pray[FORE_ARM_R].x = 1.9f;
        Pose bow = pray;
        bow[HEAD].x = -0.6f;
        bow[SPINE].x = -0.1f;
        return {{1.2f, pray}, {1.2f, bow}, {0.0f, pray}};
    }
    if (name == u"AttackH1") {
        Pose windUp = Stand();
        windUp[UPPER_ARM_R] = {-0.4f, 0.0f, 0.2f};
        windUp[FORE_ARM_R].x = 1.4f;
        windUp[SPINE].y = 0.3f;
        Pose punch = Stand();
        punch[UPPER_ARM_R] = {1.55f, 0.0f, -0.1f};
        punch[FORE_ARM_R].x = 0.0f;
        punch[UPPER_ARM_L] = {0.6f, 0.0f, 0.0f};
        punch[FORE_ARM_L].x = 1.0f;
        punch[SPINE].y = -0.3f;
        // Starts wound up, strikes within 0.15, holds the punch for 0.12 and takes 0.25 to return
        // to Stand.
        return {{0.15f, windUp}, {0.12f, punch}, {0.25f, punch}, {0.0f, Stand()}};
    }
    return {{1.0f, Stand()}, {0.0f, Stand()}};
}

// A key turns each bone about the model's origin and moves it back to its joint; between keys the
// skeleton blends the move and the turn apart, which opens the joints a little. Keys no further apart
// than MAX_KEY_TURN radians at any joint keep that gap to millimetres.
constexpr float MAX_KEY_TURN = 0.1f;
// This limit wins over MAX_KEY_TURN: the arms' 2.9 radians from Crouch to Stretch would need 29
// steps but get 16 of about 0.18.
constexpr int MAX_SUBKEYS = 16;

std::vector<KeyFrame> Subdivided(const std::vector<KeyFrame>& frames) {
    std::vector<KeyFrame> keys;
    for (std::size_t f = 0; f + 1 < frames.size(); ++f) {
        const Pose& a = frames[f].pose;
        const Pose& b = frames[f + 1].pose;
        float turn = 0.0f;
        for (int part = 0; part < PART_COUNT; ++part) {
            // The sum over the axes is never smaller than the joint's real turn, so the estimate
            // errs towards more keys. The joint that turns furthest decides for the whole pose.
            turn = std::max(turn, std::fabs(b[part].x - a[part].x) + std::fabs(b[part].y - a[part].y) +
                                      std::fabs(b[part].z - a[part].z));
        }
        // At least one step, so two equal poses still keep their time. In Hit the upper arms go
        // from 0.08 to 0.5 sideways, a turn of 0.42, which gives 5 steps of 0.15 / 5 = 0.03.
        const int steps = std::clamp(static_cast<int>(std::ceil(turn / MAX_KEY_TURN)), 1, MAX_SUBKEYS);
        for (int step = 0; step < steps; ++step) {
            const float u = static_cast<float>(step) / static_cast<float>(steps);
            KeyFrame key{frames[f].duration / static_cast<float>(steps), a};
            for (int part = 0; part < PART_COUNT; ++part) {
                key.pose[part] = {a[part].x + (b[part].x - a[part].x) * u,
                                  a[part].y + (b[part].y - a[part].y) * u,
                                  a[part].z + (b[part].z - a[part].z) * u};
            }
            keys.push_back(key);
        }
    }
    // The loop writes the start of each stretch and stops short of its end, so the final pose is
    // added here.
    if (!frames.empty()) {
        keys.push_back(frames.back());
    }
    return keys;
}

Quat JointRotation(const Angles& a) {
    // A turn about +x carries -y towards -z: forward is its negative, and so is the twist's sense.
    const Quat x = Quat::FromAxisAngle({1.0f, 0.0f, 0.0f}, -a.x);
    const Quat z = Quat::FromAxisAngle({0.0f, 0.0f, 1.0f}, a.z);
    const Quat y = Quat::FromAxisAngle({0.0f, 1.0f, 0.0f}, -a.y);
    // The factors must keep the order described at Angles; turns about different axes can't be
    // swapped without changing the pose.
    return QuatMultiply(QuatMultiply(y, x), z);
}

// ---- Sounds

std::vector<std::int16_t> Synthesise(FigureSound sound) {
    constexpr double RATE = 22050.0;
    const double seconds = sound == FIGURE_SOUND_STEPS ? 0.6 : sound == FIGURE_SOUND_JUMP ? 0.4 : 1.2;
    const auto count = static_cast<std::size_t>(seconds * RATE);
    std::vector<std::int16_t> samples(count);
    std::uint32_t noise = 0x2545F491u;
    // Sums up the advance per sample, because the frequency changes: for a linear sweep, sin(2 pi
    // f(t) t) would move the pitch twice as fast as f does.
    double phase = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / RATE;
        noise = noise * 1664525u + 1013904223u;
        const double white = static_cast<double>((noise >> 16) & 0x7FFF) / 16383.5 - 1.0;
        double value = 0.0;
        switch (sound) {
            case FIGURE_SOUND_STEPS: {
                // Restarts the decay at 0 and 0.3, giving two steps in 0.6 seconds, the length of
                // one Run cycle.
                const double sinceStep = std::fmod(t, 0.3);
                value = white * std::exp(-40.0 * sinceStep) * 0.8;
                break;
            }
            case FIGURE_SOUND_JUMP:
                // Rises from 200 to 560 Hz over the 0.4 seconds; the half sine brings the volume
                // to 0 at both ends.
                phase += 2.0 * PI * (200.0 + 900.0 * t) / RATE;
                value = (0.6 * white + 0.4 * std::sin(phase)) * std::sin(PI * t / seconds) * 0.5;
                break;
            case FIGURE_SOUND_FALL:
                // The tone sinks from 600 to 240 Hz while the volume grows, up to 0.9 seconds;
                // then a 60 Hz thud takes over and dies away.
                phase += 2.0 * PI * (600.0 - 400.0 * t) / RATE;
                value = t < 0.9 ? (0.5 * white + 0.3 * std::sin(phase)) * (t / 0.9) * 0.5
                                : std::sin(2.0 * PI * 60.0 * t) * std::exp(-12.0 * (t - 0.9));
                break;
            case FIGURE_SOUND_SCREAM:
                // Climbs from 900 to 1140 Hz with a wobble of 120 Hz seven times a second. The min
                // below fades the sound in over 0.125 seconds.
                phase += 2.0 * PI * (900.0 + 120.0 * std::sin(2.0 * PI * 7.0 * t) + 200.0 * t) / RATE;
                value = (std::sin(phase) + 0.3 * std::sin(2.0 * phase)) * std::min(1.0, 8.0 * t) *
                        std::exp(-1.2 * t) * 0.55;
                break;
            case FIGURE_SOUND_DIE:
                phase += 2.0 * PI * (320.0 - 180.0 * t) / RATE;
                value = (std::sin(phase) + 0.2 * white) * std::exp(-2.0 * t) * 0.6;
                break;
            case FIGURE_SOUND_PRAY:
                // Steady tones need no running phase. Their weights add up to 2, so the factor 0.3
                // keeps the sum within 0.6.
                value = (std::sin(2.0 * PI * 130.8 * t) + 0.6 * std::sin(2.0 * PI * 196.0 * t) +
                         0.4 * std::sin(2.0 * PI * 261.6 * t)) *
                        std::sin(PI * t / seconds) * 0.3;
                break;
        }
        // Clamps first, as converting a double outside the 16-bit range is undefined; the peak is
        // 20000.
        samples[i] = static_cast<std::int16_t>(std::clamp(value, -1.0, 1.0) * 20000.0);
    }
    return samples;
}

} // namespace

std::vector<Bone> FigureBones(const FigureFrame& figure) {
    Bone top;
    top.Name = u"Figure";
    top.Index = 0;
    top.Head = VEC3_ZERO;
    top.Tail = {0.0f, 1.0f, 0.0f};
    top.Children.push_back(MakeBone(PELVIS, figure));
    return {top};
}

// Leaves out the top bone, so entry i names bone i + 1, in the order of the animation channels.
std::vector<WString> FigureBoneNames() {
    std::vector<WString> names;
    for (const BodyPart& part : PARTS) {
        names.emplace_back(part.name);
    }
    return names;
}

Animation MakeFigureAnimation(const WString& name, FigureMotion motion, const FigureFrame& figure) {
    const std::vector<KeyFrame> frames = Subdivided(Frames(name));
    float stride = 0.0f;
    if (motion == FIGURE_ROOT_MOTION) {
        // Clips other than Walk and Run stay on the spot even with root motion.
        stride = name == u"Walk" ? WALK_STRIDE : name == u"Run" ? RUN_STRIDE : 0.0f;
    }
    // Needed before the main loop, which places the root by the share of the whole length already
    // passed.
    float length = 0.0f;
    for (const KeyFrame& frame : frames) {
        length += frame.duration;
    }
    float time = 0.0f;
    Animation animation;
    animation.ChannelNames.SetCount(PART_COUNT);
    for (int part = 0; part < PART_COUNT; ++part) {
        animation.ChannelNames.data[part] = PARTS[part].name;
    }
    animation.Frames.SetCount(static_cast<std::uint32_t>(frames.size()));
    animation.Length = 0.0f;
    for (std::size_t f = 0; f < frames.size(); ++f) {
        AnimationFrame& frame = animation.Frames.data[f];
        frame.duration = frames[f].duration;
        animation.Length += frames[f].duration;
        // time is still this key's start. A walk of length 1.0 puts the root at 8 * 0.25 = 2 for
        // the key at 0.25 and at the full 8 for the last key. The guard avoids dividing by zero.
        const float rootZ = length > 0.0f ? stride * time / length : 0.0f;
        time += frames[f].duration;
        frame.keys.SetCount(PART_COUNT);
        for (int part = 0; part < PART_COUNT; ++part) {
            AnimationKey& key = frame.keys.data[part];
            // A turned figure turns each joint the other way about x and z.
            Angles angles = frames[f].pose[part];
            if (figure.turned) {
                angles.x = -angles.x;
                angles.z = -angles.z;
            }
            key.rotation = JointRotation(angles);
            // The turn is about the joint (the bone's head); the root bone turns about the soles and
            // moves by the stride besides, which a skeleton with root motion takes out.
            const Vec3 pivot = Placed(part == PELVIS ? VEC3_ZERO : PARTS[part].head, figure);
            // A key takes a point p to R * p + position, so pivot - R * pivot leaves the pivot
            // where it is.
            key.position = Vec3Sub(pivot, Matrix44TransformNormal(QuatToMatrix44(key.rotation), pivot));
            if (part == PELVIS) {
                // Passed as a direction, so the origin isn't subtracted; a turned figure travels
                // towards -z.
                key.position = Vec3Add(key.position, Placed({0.0f, 0.0f, rootZ}, figure, false));
            }
        }
    }
    return animation;
}

// These names serve twice, as a case in Frames and as the file's name; a spelling that Frames
// doesn't know gives a still figure instead of an error.
std::vector<WString> CharacterAnimationNames() {
    return {u"Stand0", u"Stand1", u"Walk", u"Run", u"Jump1", u"Jump2", u"Jump3"};
}

std::vector<WString> RiderAnimationNames() {
    std::vector<WString> names = CharacterAnimationNames();
    for (const char16_t* name : {u"SlowSteer", u"Steer", u"JumpSteer"}) {
        names.emplace_back(name);
    }
    return names;
}

std::vector<WString> PedestrianAnimationNames() {
    return {u"Walk",       u"Jump",       u"Run",   u"die_front",  u"die_back",   u"Hit",
            u"Launch",     u"Show1",      u"Show2", u"StandShoot", u"WalkFShoot", u"RunFShoot",
            u"WalkLShoot", u"WalkRShoot", u"Wave",  u"Idle",       u"Pray",       u"AttackH1"};
}

// Writes the mesh, the skeleton and then one file per name. The first failure ends it, and files
// already written stay.
bool WriteFigureFolder(const WString& folder, const std::vector<WString>& animations, FigureMotion motion,
                       const FigureFrame& figure) {
    if (!WriteFigureMesh(folder + u"\\Body.KXM", figure) ||
        !WriteSkeletonFile(folder + u"\\Body.KXSK", FigureBones(figure))) {
        return false;
    }
    for (const WString& name : animations) {
        if (!WriteAnimationFile(Format("%s\\%s.KXA", folder, name),
                                MakeFigureAnimation(name, motion, figure))) {
            return false;
        }
    }
    return true;
}

bool WriteFigureSound(const WString& path, FigureSound sound) {
    // The rate must equal RATE in Synthesise, or pitch and length change.
    const std::string bytes = soundfiles::Wav16(1, 22050, Synthesise(sound));
    ReplacingFileWriteStream out(path);
    out.WriteBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return out.Commit();
}

// Writes the pedestrian clips in place, so Walk and Run carry no stride, then three sounds; the
// first failure skips the rest.
bool WriteWalkerFolder() {
    const WString folder = u"Pedestrians\\Walker";
    return WriteFigureFolder(folder, PedestrianAnimationNames(), FIGURE_IN_PLACE,
                             {FIGURE_ORIGIN_PEDESTRIAN}) &&
           WriteFigureSound(folder + u"\\Scream1.WAV", FIGURE_SOUND_SCREAM) &&
           WriteFigureSound(folder + u"\\Die1.WAV", FIGURE_SOUND_DIE) &&
           WriteFigureSound(folder + u"\\Pray1.WAV", FIGURE_SOUND_PRAY);
}
