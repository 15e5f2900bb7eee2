#include "data/builder/DemoWorld.h"

#include "core/EngineString.h"
#include "core/files/FileWriteStream.h"
#include "core/tests/SoundFiles.h"
#include "data/builder/TextureFile.h"
#include "render/Geometry.h"
#include "render/tests/KxmTestFile.h"
#include "world/WorldFileWriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr float HALF_SIZE = 1000.0f;
constexpr float STREET_HALF_WIDTH = 40.0f;
constexpr float WALL_X = 600.0f;
constexpr float LAMP_HEIGHT = 24.0f;
// The ice patch across the east-west street east of the crossing, where only the traffic drives
// (the races keep west of it): a car on it slides.
constexpr float ICE_X = 250.0f;
constexpr float ICE_Z = 0.0f;
constexpr float ICE_HALF_X = 60.0f;
constexpr float ICE_HALF_Z = STREET_HALF_WIDTH;
constexpr Vec3 TREE_HALF{5, 25, 5};
constexpr Vec3 POST_HALF{1.5f, 12, 1.5f};
constexpr Vec3 BONUS_HALF{3, 3, 3};
// The bonus is picked up by a car touching the box of 6 x 8 x 6 about its centre.
constexpr Vec3 BONUS_PICKUP_HALF{3, 4, 3};

// The four kinds of house: half extents, resting on the ground.
const Vec3 HOUSE_HALF[4] = {{30, 40, 30}, {20, 70, 20}, {45, 25, 35}, {25, 55, 40}};

struct House {
    Vec3 position;
    float yaw;
    std::size_t kind;
};

// Four blocks of houses, one in each corner the streets leave.
std::vector<House> Houses() {
    std::vector<House> town;
    for (int qx : {-1, 1}) {
        for (int qz : {-1, 1}) {
            for (int row = 0; row < 3; ++row) {
                for (int column = 0; column < 3; ++column) {
                    const float x = static_cast<float>(qx) * (150.0f + 130.0f * static_cast<float>(column));
                    const float z = static_cast<float>(qz) * (150.0f + 130.0f * static_cast<float>(row));
                    const std::size_t number = town.size();
                    town.push_back({{x, 0, z}, 0.3f * static_cast<float>(number % 4), number % 4});
                }
            }
        }
    }
    return town;
}

bool WriteFile(const WString& name, const std::string& bytes) {
    FileWriteStream file(name);
    if (!file.IsOpen()) {
        return false;
    }
    file.WriteBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return file.Close();
}

std::string Colour(float r, float g, float b) {
    const float values[4] = {r, g, b, 1.0f};
    std::string bytes(sizeof values, '\0');
    std::memcpy(bytes.data(), values, sizeof values);
    return bytes;
}

// The meshes, their vertices and indices in one stream set of float3 positions.
class MeshBuilder {
public:
    // A box about the origin resting on y = 0 (or centred when `resting` is false).
    std::uint32_t Box(Vec3 half, std::uint32_t material, bool resting = true) {
        return Boxes({{{0.0f, resting ? half.y : 0.0f, 0.0f}, half}}, material);
    }
    // Boxes given by centre and half size in one mesh, bounded by the box around them all.
    std::uint32_t Boxes(const std::vector<::Box>& parts, std::uint32_t material) {
        Vec3 low = Vec3Sub(parts.front().centre, parts.front().halfExtents);
        Vec3 high = Vec3Add(parts.front().centre, parts.front().halfExtents);
        std::vector<Vec3> points;
        std::vector<std::uint16_t> order;
        for (const ::Box& part : parts) {
            Vec3 corners[8];
            BoxCorners(part, corners);
            std::uint16_t faces[36];
            BoxTriangleIndices(faces);
            for (std::uint16_t index : faces) {
                order.push_back(static_cast<std::uint16_t>(points.size() + index));
            }
            for (const Vec3& corner : corners) {
                low = {std::min(low.x, corner.x), std::min(low.y, corner.y), std::min(low.z, corner.z)};
                high = {std::max(high.x, corner.x), std::max(high.y, corner.y), std::max(high.z, corner.z)};
                points.push_back(corner);
            }
        }
        const ::Box bounds{Vec3Scale(Vec3Add(low, high), 0.5f), Vec3Scale(Vec3Sub(high, low), 0.5f)};
        return Add(bounds, points, order, material);
    }
    // A flat quad at height y.
    std::uint32_t Quad(float halfX, float halfZ, float y, std::uint32_t material) {
        const ::Box box{{0.0f, y, 0.0f}, {halfX, 0.0f, halfZ}};
        return Add(box, {{-halfX, y, -halfZ}, {halfX, y, -halfZ}, {halfX, y, halfZ}, {-halfX, y, halfZ}},
                   {0, 2, 1, 0, 3, 2}, material);
    }
    // A mesh that draws nothing.
    std::uint32_t Empty(Vec3 half) {
        meshes.push_back({{{0.0f, half.y, 0.0f}, half}, 0, {}});
        return static_cast<std::uint32_t>(meshes.size() - 1);
    }

    std::vector<Vec3> vertices;
    std::vector<std::uint32_t> indices;
    std::vector<WorldMeshRecord> meshes;

private:
    std::uint32_t Add(const ::Box& box, const std::vector<Vec3>& points,
                      const std::vector<std::uint16_t>& order, std::uint32_t material) {
        const auto first = static_cast<std::uint32_t>(vertices.size());
        const auto start = static_cast<std::uint32_t>(indices.size());
        vertices.insert(vertices.end(), points.begin(), points.end());
        for (std::uint16_t index : order) {
            indices.push_back(first + index);
        }
        meshes.push_back({box,
                          0,
                          {{0, material, first, static_cast<std::uint32_t>(points.size()), start,
                            static_cast<std::uint32_t>(order.size())}}});
        return static_cast<std::uint32_t>(meshes.size() - 1);
    }
};

// The collision mesh in world space, each solid placed object owning a run of its triangles (their
// corners wound counter-clockwise seen from outside).
class CollisionBuilder {
public:
    // A quad of four corners in order; returns its first triangle.
    std::uint32_t Quad(const Vec3 (&points)[4]) {
        const std::uint32_t first = Triangles();
        const auto base = static_cast<std::uint32_t>(vertices.size());
        vertices.insert(vertices.end(), std::begin(points), std::end(points));
        for (std::uint32_t index : {0u, 1u, 2u, 0u, 2u, 3u}) {
            corners.push_back(base + index);
        }
        return first;
    }
    // The twelve faces of each box (in the object's frame) under the object's pose; the placed object
    // owns them.
    void Solid(WorldPlacedRecord& object, const std::vector<::Box>& parts) {
        const Matrix44 pose = Matrix::FromRotationPosition(QuatToMatrix34(object.rotation), object.position);
        object.firstTriangle = Triangles();
        for (const ::Box& part : parts) {
            Vec3 local[8];
            BoxCorners(part, local);
            std::uint16_t faces[36];
            BoxTriangleIndices(faces);
            const auto base = static_cast<std::uint32_t>(vertices.size());
            for (const Vec3& corner : local) {
                vertices.push_back(Matrix44TransformCoord(pose, corner));
            }
            for (std::uint16_t index : faces) {
                corners.push_back(base + index);
            }
        }
        object.triangleCount = Triangles() - object.firstTriangle;
    }
    std::uint32_t Triangles() const { return static_cast<std::uint32_t>(corners.size() / 3); }

    std::vector<Vec3> vertices;
    std::vector<std::uint32_t> corners;
};

// A box resting on y = 0 of the object's frame.
::Box Resting(Vec3 half) {
    return {{0.0f, half.y, 0.0f}, half};
}

// The traffic net: one lane each way on both streets (driving on the right, 20 off the middle),
// a node every 100 units, turning at the ends (short of the wall in the east) and at the crossing,
// where every lane goes straight on or turns into both lanes of the other street.
std::vector<WorldRoadNodeRecord> TrafficNet() {
    constexpr float LANE = 20.0f;
    constexpr float STEP = 100.0f;
    struct Lane {
        std::uint32_t first = 0;
        std::uint32_t last = 0;
        std::uint32_t beforeCrossing = 0;
        std::uint32_t afterCrossing = 0;
    };
    std::vector<WorldRoadNodeRecord> nodes;
    // `count` points from `from` along `step`, each linked to the next, the one on the crossing left out
    // (the nodes either side of it are linked straight on).
    const auto lane = [&nodes](Vec3 from, Vec3 step, int count) {
        Lane made;
        made.first = static_cast<std::uint32_t>(nodes.size());
        for (int i = 0; i < count; ++i) {
            const Vec3 position = Vec3Add(from, Vec3Scale(step, static_cast<float>(i)));
            const auto index = static_cast<std::uint32_t>(nodes.size());
            if (std::fabs(position.x * step.x + position.z * step.z) < 1.0f) {
                made.beforeCrossing = index - 1;
                made.afterCrossing = index;
                continue;
            }
            nodes.push_back({index, position, true, {}});
            if (index > made.first) {
                nodes[index - 1].links.push_back(index);
            }
        }
        made.last = static_cast<std::uint32_t>(nodes.size() - 1);
        return made;
    };
    const Lane east = lane({-900, 0, LANE}, {STEP, 0, 0}, 15);   // x -900 to 500, short of the wall
    const Lane west = lane({500, 0, -LANE}, {-STEP, 0, 0}, 15);  // x 500 to -900
    const Lane south = lane({-LANE, 0, -900}, {0, 0, STEP}, 19); // z -900 to 900
    const Lane north = lane({LANE, 0, 900}, {0, 0, -STEP}, 19);  // z 900 to -900
    // Right and left into the other street at the crossing.
    const std::pair<const Lane*, std::pair<const Lane*, const Lane*>> turns[] = {
        {&east, {&south, &north}},
        {&west, {&north, &south}},
        {&south, {&west, &east}},
        {&north, {&east, &west}},
    };
    for (const auto& [from, into] : turns) {
        nodes[from->beforeCrossing].links.push_back(into.first->afterCrossing);
        nodes[from->beforeCrossing].links.push_back(into.second->afterCrossing);
    }
    // Turning round at the ends.
    nodes[east.last].links.push_back(west.first);
    nodes[west.last].links.push_back(east.first);
    nodes[south.last].links.push_back(north.first);
    nodes[north.last].links.push_back(south.first);
    return nodes;
}

Quat Yaw(float radians) {
    return Quat::FromAxisAngle({0.0f, 1.0f, 0.0f}, radians);
}

bool WriteProperties() {
    const std::pair<const char16_t*, const char*> files[] = {
        {u"Ground.txt", "; the ground and the streets\r\n"},
        // Without hit points a house is a plain solid object: it stops a car and stands.
        {u"House.txt", "; a house\r\n"},
        {u"Tree.txt", "ENTITY kxTree\r\n"},
        {u"SpeedCamera.txt", "ENTITY kxFlitsPaal\r\nHP 50\r\n"},
        {u"Arrow.txt", "ENTITY kxTrackArrow\r\n"},
        {u"Ocean.txt", "ENTITY kxOcean\r\n"},
        {u"Wall.txt", "ENTITY kxCollisionWall\r\n"},
        {u"Ice.txt", "ENTITY kxContactSurface\r\nSurfSticky 0.1\r\nSurfSlip 1.0\r\nSurfSlippery 3.0\r\n"},
        {u"Lamp.txt", "ENTITY kxStreetLight\r\nHP 20\r\n"},
        {u"Bonus.txt", "ENTITY kxQuillBonus\r\nVIS 2000\r\n"},
    };
    for (const auto& [name, text] : files) {
        if (!WriteFile(WString(u"Maps\\Properties\\") + name, text)) {
            return false;
        }
    }
    return true;
}

bool WriteModelsAndSounds() {
    // The tram cars: boxes 20 units long, drawn by the unit model shader.
    const std::pair<const char16_t*, std::uint32_t> trams[] = {
        {u"Models\\Tram_Rear.KXM", 0xFFC03030u},
        {u"Models\\Tram_Center.KXM", 0xFFE0E0E0u},
        {u"Models\\Tram_Front.KXM", 0xFFC03030u},
    };
    for (const auto& [name, colour] : trams) {
        if (!WriteFile(name, kxm::BoxFile("kxUnitModel.KXS", 10.0f, colour).Write())) {
            return false;
        }
    }
    std::vector<std::int16_t> hum(22050);
    for (std::size_t i = 0; i < hum.size(); ++i) {
        hum[i] = static_cast<std::int16_t>(800.0 * std::sin(static_cast<double>(i) * 0.05));
    }
    const std::string wav = soundfiles::Wav16(1, 22050, hum);
    return WriteFile(u"Audio\\TramEngine.WAV", wav) && WriteFile(u"Audio\\Bling.wav", wav) &&
           WriteFile(u"Audio\\Ambient\\Wind.WAV", wav);
}

std::string WorldBytes() {
    std::vector<WorldMaterialRecord> materials = {
        {"kxWorld.KXS", "Default", {{"WorldColour", 0, Colour(0.35f, 0.55f, 0.3f)}}},  // grass
        {"kxWorld.KXS", "Default", {{"WorldColour", 0, Colour(0.25f, 0.25f, 0.28f)}}}, // street
        {"kxWorld.KXS", "Default", {{"WorldColour", 0, Colour(0.7f, 0.45f, 0.35f)}}},  // brick
        {"kxWorld.KXS", "Default", {{"WorldColour", 0, Colour(0.85f, 0.8f, 0.6f)}}},   // sandstone
        {"kxWorld.KXS", "Default", {{"WorldColour", 0, Colour(0.15f, 0.4f, 0.15f)}}},  // leaves
        {"kxWorld.KXS", "Default", {{"WorldColour", 0, Colour(0.6f, 0.6f, 0.6f)}}},    // metal
        {"kxWorld.KXS", "Default", {{"WorldColour", 0, Colour(0.95f, 0.8f, 0.1f)}}},   // signs
        {"kxWorld.KXS", "Default", {{"WorldColour", 0, Colour(0.2f, 0.35f, 0.7f)}}},   // water
        {"kxWorld.KXS", "Default", {{"WorldColour", 0, Colour(0.75f, 0.9f, 1.0f)}}},   // ice
    };
    MeshBuilder m;
    const std::uint32_t ground = m.Quad(HALF_SIZE, HALF_SIZE, 0.0f, 0);
    const std::uint32_t streetX = m.Quad(HALF_SIZE, STREET_HALF_WIDTH, 0.2f, 1);
    const std::uint32_t streetZ = m.Quad(STREET_HALF_WIDTH, HALF_SIZE, 0.2f, 1);
    const std::uint32_t houses[] = {m.Box(HOUSE_HALF[0], 2), m.Box(HOUSE_HALF[1], 3), m.Box(HOUSE_HALF[2], 2),
                                    m.Box(HOUSE_HALF[3], 3)};
    const std::uint32_t tree = m.Box(TREE_HALF, 4);
    const std::uint32_t post = m.Box(POST_HALF, 5);
    const std::uint32_t arrow = m.Box({6, 1, 6}, 6);
    const std::uint32_t ocean = m.Quad(300, HALF_SIZE, -2.0f, 7);
    const std::uint32_t wall = m.Empty({1, 20, 100});
    const std::uint32_t ice = m.Quad(ICE_HALF_X, ICE_HALF_Z, 0.4f, 8);
    // The street lamp, its origin at the top of the post as the street light expects: the post down
    // to the ground, an arm reaching out along -z and the lamp hanging 8 below its end.
    const std::uint32_t lamp = m.Boxes({{{0, -LAMP_HEIGHT / 2, 0}, {0.6f, LAMP_HEIGHT / 2, 0.6f}},
                                        {{0, -0.4f, -2.2f}, {0.4f, 0.4f, 2.2f}},
                                        {{0, -3.5f, -4}, {0.2f, 3.5f, 0.2f}},
                                        {{0, -7.5f, -4}, {1.2f, 0.6f, 1.2f}}},
                                       5);
    const std::uint32_t bonus = m.Box(BONUS_HALF, 6, false);

    std::string positions(m.vertices.size() * sizeof(Vec3), '\0');
    std::memcpy(positions.data(), m.vertices.data(), positions.size());
    const std::vector<WorldStreamSetRecord> sets = {
        {{WorldVertexElementRecord{}}, 12, {positions}, m.indices}};

    // Collision: the ground (triangles 0, 1), the wall's face toward the town (2, 3) and the ice (4, 5),
    // then every solid object's boxes as it is placed: the houses and trees stop a car (a tree falls),
    // the lamps and the speed camera break, the bonus is picked up. The arrow on the street and the
    // ocean beyond the ground have none.
    CollisionBuilder solid;
    const std::uint32_t groundTriangles = solid.Quad({{-HALF_SIZE, 0, -HALF_SIZE},
                                                      {-HALF_SIZE, 0, HALF_SIZE},
                                                      {HALF_SIZE, 0, HALF_SIZE},
                                                      {HALF_SIZE, 0, -HALF_SIZE}});
    const std::uint32_t wallTriangles =
        solid.Quad({{WALL_X, 0, -100}, {WALL_X, 0, 100}, {WALL_X, 40, 100}, {WALL_X, 40, -100}});
    const std::uint32_t iceTriangles = solid.Quad({{ICE_X - ICE_HALF_X, 0.4f, ICE_Z - ICE_HALF_Z},
                                                   {ICE_X - ICE_HALF_X, 0.4f, ICE_Z + ICE_HALF_Z},
                                                   {ICE_X + ICE_HALF_X, 0.4f, ICE_Z + ICE_HALF_Z},
                                                   {ICE_X + ICE_HALF_X, 0.4f, ICE_Z - ICE_HALF_Z}});
    const float box[6] = {0, 50, 0, HALF_SIZE, 100, HALF_SIZE};

    std::vector<WorldPlacedRecord> placed = {
        {"Ground", "Ground.txt", {0, 0, 0}, {0, 0, 0, 1}, ground, groundTriangles, 2},
        {"StreetEastWest", "Ground.txt", {0, 0, 0}, {0, 0, 0, 1}, streetX},
        {"StreetNorthSouth", "Ground.txt", {0, 0, 0}, {0, 0, 0, 1}, streetZ},
    };
    const std::vector<House> town = Houses();
    for (std::size_t number = 0; number < town.size(); ++number) {
        placed.push_back({"House" + std::to_string(number), "House.txt", town[number].position,
                          Yaw(town[number].yaw), houses[town[number].kind]});
        solid.Solid(placed.back(), {Resting(HOUSE_HALF[town[number].kind])});
    }
    for (int i = 0; i < 8; ++i) {
        const float x = -700.0f + 200.0f * static_cast<float>(i);
        placed.push_back({"Tree" + std::to_string(i), "Tree.txt", {x, 0, 70}, {0, 0, 0, 1}, tree});
        solid.Solid(placed.back(), {Resting(TREE_HALF)});
    }
    placed.push_back({"SpeedCamera", "SpeedCamera.txt", {100, 0, -60}, {0, 0, 0, 1}, post});
    solid.Solid(placed.back(), {Resting(POST_HALF)});
    placed.push_back({"Arrow", "Arrow.txt", {-60, 0.5f, 0}, {0, 0, 0, 1}, arrow});
    placed.push_back({"Ocean", "Ocean.txt", {HALF_SIZE + 300, 0, 0}, {0, 0, 0, 1}, ocean});
    placed.push_back({"Wall", "Wall.txt", {WALL_X, 0, 0}, {0, 0, 0, 1}, wall, wallTriangles, 2});
    placed.push_back({"Ice", "Ice.txt", {ICE_X, 0, ICE_Z}, {0, 0, 0, 1}, ice, iceTriangles, 2});
    for (int i = 0; i < 4; ++i) {
        const float z = i < 2 ? -55.0f : 55.0f;
        placed.push_back({"Lamp" + std::to_string(i),
                          "Lamp.txt",
                          {-400.0f + 260.0f * static_cast<float>(i), LAMP_HEIGHT, z},
                          Yaw(z < 0 ? 3.14159265f : 0.0f),
                          lamp});
        // The post; the arm and the lamp reach out over the verge, not the street.
        solid.Solid(placed.back(), {{{0, -LAMP_HEIGHT / 2, 0}, {0.6f, LAMP_HEIGHT / 2, 0.6f}}});
    }
    placed.push_back({"Bonus", "Bonus.txt", {0, 10, -200}, {0, 0, 0, 1}, bonus});
    solid.Solid(placed.back(), {{{0, 0, 0}, BONUS_PICKUP_HALF}});

    const std::vector<WorldRoadNodeRecord> race = DemoRaceNet();
    const std::vector<WorldPathNodeRecord> paths = {
        {{-100, 0, 60}, {1}}, {{100, 0, 60}, {0, 2}}, {{100, 0, -60}, {1, 3}}, {{-100, 0, -60}, {2}}};
    const std::vector<WorldConnectionNodeRecord> connections = {{{-500, 0, 0}, 1.0f, {1}},
                                                                {{500, 0, 0}, 1.0f, {0}}};

    const std::vector<WorldMarkerRecord> markers = {
        {"SOUND_Wind", {0, 20, 0}, {0, 20, 400}},        {"TRAM01", {-900, 0.5f, -20}, {-300, 0.5f, -20}},
        {"TRAM02", {-300, 0.5f, -20}, {300, 0.5f, -20}}, {"TRAM03", {300, 0.5f, -20}, {900, 0.5f, -20}},
        {"CameraStart", {0, 60, 500}, {0, 20, 0}},
    };
    WorldLightRecord omni;
    omni.name = "SquareLight";
    omni.type = 0;
    omni.position = {0, 80, 0};
    omni.diffuse = {1.0f, 0.9f, 0.7f, 2.0f};
    omni.zFar = 400.0f;
    WorldLightRecord spot;
    spot.name = "HarbourSpot";
    spot.type = 3;
    spot.position = {900, 60, 0};
    spot.innerAngle = 25.0f;
    spot.outerAngle = 40.0f;
    spot.zFar = 600.0f;
    spot.shadowMode = 1;
    spot.shadowWidth = 512;
    spot.shadowHeight = 512;
    // The sun shines down along -(0.76, 0.6, 0.25) (the file's rotation as the world's load turns it):
    // onto the roofs, the streets and the house sides facing east, the houses' shadows falling west
    // beside them in the start camera's view. Its camera stands that way 1500 units off and looks back
    // over the town. Its shadow is cached; without specular light it builds half the shader variants.
    WorldLightRecord sun;
    sun.name = "Sun";
    sun.type = 2;
    sun.position = {1134, 907, 378};
    sun.rotation = {0.2893f, 0.3377f, -0.3377f, 0.8296f};
    sun.diffuse = {1.0f, 0.95f, 0.85f, 0.8f};
    sun.specular = {1.0f, 1.0f, 1.0f, 0.0f};
    sun.zNear = 0.0f;
    sun.zFar = 3000.0f;
    sun.shadowMode = 1;
    sun.shadowWidth = 2048;
    sun.shadowHeight = 2048;

    WorldFileWriter w;
    w.Header();
    w.Collision(solid.vertices, solid.corners, box);
    w.RoadNet(race);
    w.RoadNet(TrafficNet());
    w.PathNodes(paths);
    w.ConnectionNet(connections);
    w.Decoroutes({});
    w.StreamSets(sets);
    w.Materials(materials);
    w.Meshes(m.meshes);
    w.PlacedObjects(placed);
    w.Markers(markers);
    w.Points({{"Spawn", {0, 1, 300}, {0, 0, 0, 1}}});
    w.Lights({omni, spot, sun});
    return std::string(w.bytes.begin(), w.bytes.end());
}

// The environment texture every drawn world sets as "Tex1": a sky-to-ground gradient.
std::uint32_t ShinyTexel(int, int y) {
    const auto level = static_cast<std::uint32_t>(255 - y * 3);
    return 0xFF000000u | (level / 2 << 16) | (level * 3 / 4 << 8) | level;
}

} // namespace

std::vector<WorldRoadNodeRecord> DemoRaceNet() {
    // The circuit is one loop round the town that turns only over open ground, well clear of the
    // houses: east along the east-west street west of the town, south beside its western edge, east
    // along its southern side, north along the north-south street straight over the crossing, west
    // along its northern side and south past its western edge back onto the street. A stuck driver
    // restarts from the nearest node, so no node of one leg lies near another leg. The spur from the
    // street's turn east along the street is the sprint's, ending short of the wall.
    return {
        {0, {-850, 0, 0}, true, {1}},     {1, {-750, 0, 0}, true, {2}},     {2, {-650, 0, 0}, true, {3, 15}},
        {3, {-650, 0, -400}, true, {4}},  {4, {-650, 0, -800}, true, {5}},  {5, {-325, 0, -800}, true, {6}},
        {6, {0, 0, -800}, true, {7}},     {7, {0, 0, -400}, true, {8}},     {8, {0, 0, 0}, true, {9}},
        {9, {0, 0, 350}, true, {10}},     {10, {0, 0, 600}, true, {11}},    {11, {0, 0, 800}, true, {12}},
        {12, {-425, 0, 800}, true, {13}}, {13, {-850, 0, 800}, true, {14}}, {14, {-850, 0, 400}, true, {0}},
        {15, {-150, 0, 0}, true, {16}},   {16, {550, 0, 0}, true, {}}};
}

std::uint32_t DemoGroundColour(float worldX, float worldZ) {
    for (const House& house : Houses()) {
        // The point in the house's own frame.
        const float dx = worldX - house.position.x;
        const float dz = worldZ - house.position.z;
        const float c = std::cos(house.yaw);
        const float s = std::sin(house.yaw);
        const float localX = c * dx - s * dz;
        const float localZ = s * dx + c * dz;
        const Vec3& half = HOUSE_HALF[house.kind];
        if (std::fabs(localX) <= half.x && std::fabs(localZ) <= half.z) {
            return house.kind % 2 == 0 ? 0xFFB37359u : 0xFFD9CC99u;
        }
    }
    if (std::fabs(worldX - ICE_X) <= ICE_HALF_X && std::fabs(worldZ - ICE_Z) <= ICE_HALF_Z) {
        return 0xFFBFE6FFu;
    }
    if (std::fabs(worldX) <= STREET_HALF_WIDTH || std::fabs(worldZ) <= STREET_HALF_WIDTH) {
        return 0xFF40404Au;
    }
    return 0xFF598C4Du;
}

bool WriteDemoWorld() {
    return WriteProperties() && WriteModelsAndSounds() &&
           WriteTexture(u"Textures\\Shiny.KXT", 64, 64, ShinyTexel) &&
           WriteFile(u"Maps\\Demo.KXW", WorldBytes());
}
