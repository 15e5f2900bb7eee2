// The drawn world's placement steps on the null device: the placed objects with their fractions,
// matrices, owners and bounds; the markers, the tram track and its trams, the world lights through
// the hook; the end of the load with the visibility file; bad indices and ranges rejecting the file.

#include "core/NameId.h"
#include "core/files/FolderProvider.h"
#include "core/tests/LogCapture.h"
#include "world/WorldGeometry.h"
#include "world/WorldHooks.h"
#include "world/objects/AmbientSound.h"
#include "world/objects/DamageObject.h"
#include "world/objects/PostAndArrow.h"
#include "world/objects/StreetFurniture.h"
#include "world/objects/Tram.h"
#include "world/objects/TreeBuilding.h"
#include "world/objects/WallSurface.h"
#include "world/render/Ocean.h"
#include "world/tests/GameWorldFile.h"
#include "world/tests/GameWorldFixture.h"
#include "world/tests/VisTestSupport.h"
#include "world/tests/WorldFixtures.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <map>

namespace {

// A placed object of that name and properties file at the origin.
WorldPlacedRecord Named(const char* name, const char* properties) {
    // The remaining fields keep the record's defaults, so tests that care about pose, mesh or
    // triangles fill in a whole record.
    WorldPlacedRecord record;
    record.name = name;
    record.properties = properties;
    return record;
}

using Step = float (WorldBase::*)(std::int32_t&);

// The last four sections of a world file, in file order. An empty list becomes an empty section.
struct Placement {
    std::vector<WorldPlacedRecord> objects;
    std::vector<WorldMarkerRecord> markers;
    std::vector<WorldPointRecord> points;
    std::vector<WorldLightRecord> lights;
};

// Places objects, markers and lights in the fixture world and loads them. The base fixture
// supplies the game, the scene and the null device, while this one adds properties files and a
// light hook that records the settings it is given.
class GameWorldPlaceTest : public GameWorldFixture {
protected:
    void SetUp() override {
        GameWorldFixture::SetUp();
        // An ENTITY line names the class to create. House.txt has none, and its HP line is enough
        // to make the object a building.
        folder.Write("Maps/Properties/Tree.txt", "ENTITY kxTree\r\n");
        folder.Write("Maps/Properties/Arrow.txt", "ENTITY kxTrackArrow\r\n");
        folder.Write("Maps/Properties/House.txt", "HP 50\r\n");
        folder.Write("Maps/Properties/Plain.txt", "VIS 100\r\n");
        // The hook is global and stands in for the creation of real lights. It keeps a copy of the
        // settings and returns null, so no light object joins the scene.
        WorldLightCreator() = [this](GameWorld&, const WorldLightSettings& light) -> MessageHandler* {
            lights.push_back(light);
            return nullptr;
        };
    }
    void TearDown() override {
        // The hook holds a pointer to this fixture, so it must be cleared before the fixture goes,
        // or a later load would call into a dead object.
        WorldLightCreator() = nullptr;
        GameWorldFixture::TearDown();
    }
    // The fixture world with one mesh and these last sections.
    std::string Bytes(const Placement& placement) {
        std::string bytes = WorldBytes(fixture, WorldSections{});
        // Removes the four empty counts of four bytes each that WorldBytes ends with, to make room
        // for the real sections.
        bytes.resize(bytes.size() - 16);
        WorldFileWriter w;
        // The file carries no names for these sections, so they must be written in the order in
        // which the steps read them.
        w.PlacedObjects(placement.objects);
        w.Markers(placement.markers);
        w.Points(placement.points);
        w.Lights(placement.lights);
        return bytes + std::string(w.bytes.begin(), w.bytes.end());
    }
    // The steps up to the placed objects; then the placed objects' fractions.
    std::vector<float> Load(const Placement& placement) {
        folder.Write("Maps/World.KXW", Bytes(placement));
        // The placement needs what these six steps leave behind: the collision triangles to own,
        // the meshes to point at, and the reader standing at the placed objects.
        const Step before[] = {&WorldBase::OpenWorldFile, &WorldBase::LoadCollision,
                               &WorldBase::LoadRoadGraph, &WorldBase::LoadStreamSets,
                               &WorldBase::LoadMaterials, &WorldBase::LoadWorldMeshes};
        for (Step step : before) {
            std::int32_t subStep = 0;
            // The step runs in the loop's condition, so the body stays empty. The loop ends at
            // fraction 1 or after 200 calls.
            for (int call = 0; call < 200 && (world->*step)(subStep) < 1.0f; ++call) {
            }
        }
        std::vector<float> fractions;
        std::int32_t subStep = 0;
        // The largest placement here takes four calls, so 20 is ample and still ends a step that
        // makes no progress.
        for (int call = 0; call < 20; ++call) {
            fractions.push_back(world->LoadPlacedEntities(subStep));
            if (fractions.back() >= 1.0f) {
                break;
            }
        }
        subStep = 0;
        // One call handles markers, points and lights together, so its fraction is not looked at.
        world->LoadMarkersAndLights(subStep);
        return fractions;
    }
    template <typename T>
    std::vector<T*> Found() const {
        std::vector<T*> found;
        for (const auto& [id, object] : game->scene->idMap) {
            // The cast also accepts derived classes, so asking for kxWorldObject counts trees and
            // buildings too.
            if (auto* typed = dynamic_cast<T*>(object)) {
                found.push_back(typed);
            }
        }
        return found;
    }
    static WorldMarkerRecord Tram(Vec3 a, Vec3 b) { return {"TRAMWAY", a, b}; }

    WorldFixture fixture;
    std::vector<WorldLightSettings> lights;
};

TEST_F(GameWorldPlaceTest, ManyObjectsComeAThousandACall) {
    Placement placement;
    // 2500 objects need batches of 1000, 1000 and 500 after a first call that reports 0, hence
    // four fractions.
    placement.objects.assign(2500, Named("Block", "Plain.txt"));
    const auto fractions = Load(placement);
    ASSERT_EQ(fractions.size(), 4u);
    EXPECT_FLOAT_EQ(fractions[0], 0.0f);
    // The same rule as for materials: 0.9 * 1001 / 2500 = 0.36036, then 0.9 * 2001 / 2500 =
    // 0.72036.
    EXPECT_NEAR(fractions[1], 0.3604f, 1e-4f);
    EXPECT_NEAR(fractions[2], 0.7204f, 1e-4f);
    EXPECT_FLOAT_EQ(fractions[3], 1.0f);
    EXPECT_EQ(render->objects.size(), 2500u);
    EXPECT_EQ(Found<kxWorldObject>().size(), 2500u);
    // The racing group remembers the id of the first placed object, so the order of creation
    // matters here.
    EXPECT_EQ(world->racingGroup->FirstEntityId, render->objects[0]->id);
    EXPECT_EQ(world->racingScene->StaticOccludees.size(), 2500u + 2u); // and the two decoroutes
}

TEST_F(GameWorldPlaceTest, ObjectsTakeTheirPoseMeshTrianglesAndBounds) {
    // The quaternion (0, half, 0, half) is a turn of 90 degrees about y, since the cosine of half
    // the angle is 0.7071.
    const float half = std::sqrt(0.5f);
    Placement placement;
    // The last three numbers of a record are the mesh, the first triangle and the triangle count.
    // The arrow takes triangle 1 and the house triangle 0, so a mix-up between record order and
    // triangle order would show in the owners below.
    placement.objects = {{"Arrow01", "Arrow.txt", {10, 2, 30}, {0, half, 0, half}, 0, 1, 1},
                         {"House", "House.txt", {-5, 0, 0}, {0, 0, 0, 1}, 0, 0, 1}};
    Load(placement);
    ASSERT_EQ(render->objects.size(), 2u);
    auto* arrow = dynamic_cast<kxTrackArrow*>(render->objects[0]);
    ASSERT_NE(arrow, nullptr);
    EXPECT_EQ(arrow->name, u"Arrow01");
    EXPECT_EQ(arrow->mesh, &render->meshes[0]);
    EXPECT_FLOAT_EQ(arrow->position.z, 30.0f);
    // The row form: the translation is the last row.
    EXPECT_FLOAT_EQ(arrow->worldMatrix.At(3, 0), 10.0f);
    EXPECT_FLOAT_EQ(arrow->worldMatrix.At(3, 2), 30.0f);
    // The turn sends the x axis to -z and the z axis to x. The box centre (1, 1, 1) becomes (1, 1,
    // -1), and the position (10, 2, 30) moves it to (11, 3, 29).
    EXPECT_NEAR(arrow->worldMatrix.At(0, 2), -1.0f, 1e-6f);
    EXPECT_FLOAT_EQ(arrow->worldMatrix.At(3, 3), 1.0f);
    // The tag is a hash of the 64 bytes of the matrix, so it has to be taken after the matrix is
    // final.
    EXPECT_EQ(arrow->matrixTag, HashBytes(0, &arrow->worldMatrix, 64));
    // The quarter turn about y swaps the mesh box's x and z reach (1, 1, 1 around 1, 1, 1).
    EXPECT_NEAR(arrow->bounds.centre.x, 11.0f, 1e-5f);
    EXPECT_NEAR(arrow->bounds.centre.z, 29.0f, 1e-5f);
    EXPECT_NEAR(arrow->bounds.halfExtents.x, 1.0f, 1e-5f);
    // One zero word for each part of the mesh, and the default mesh has one part.
    EXPECT_EQ(arrow->partWords, std::vector<std::uint32_t>(1, 0u));
    EXPECT_NE(arrow->offsetId, 0u); // its after-placement hook saw the mesh
    auto& owners = world->geometry->triangleOwners;
    EXPECT_EQ(owners[1], arrow);
    EXPECT_EQ(owners[0], render->objects[1]);
    EXPECT_NE(dynamic_cast<kxBuilding*>(render->objects[1]), nullptr);
    EXPECT_EQ(world->reader, nullptr);
}

TEST_F(GameWorldPlaceTest, OutOfBoundsIndicesRejectTheFile) {
    // The file has a single mesh, so mesh 1 is out of range, and two triangles from number 1 on
    // run past the collision mesh. In the last case 0xFFFFFFFF + 2 would wrap to 1 in 32 bits and
    // look valid, so the sum must be checked without wrapping.
    const struct {
        const char* what;
        WorldPlacedRecord bad;
    } cases[] = {
        {"mesh index", {"X", "Tree.txt", {}, {0, 0, 0, 1}, 1, 0, 0}},
        {"triangle range", {"X", "Tree.txt", {}, {0, 0, 0, 1}, 0, 1, 2}},
        {"triangle range past 32 bits", {"X", "Tree.txt", {}, {0, 0, 0, 1}, 0, 0xFFFFFFFFu, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Placement placement;
        // The good object comes before the bad one and another after it. A count of one then shows
        // that the first stays placed and that reading stops at the bad record.
        placement.objects = {Named("Good", "Tree.txt"), c.bad, Named("Never", "Tree.txt")};
        LogCapture log;
        Load(placement);
        EXPECT_TRUE(log.Contains("is not a valid world"));
        EXPECT_TRUE(log.Contains("placed objects"));
        EXPECT_EQ(render->objects.size(), 1u);
        EXPECT_EQ(world->reader, nullptr);
    }
}

TEST_F(GameWorldPlaceTest, MarkersBecomeSoundsTrackOrNamedMarkers) {
    const std::string wav(64, '\0');
    for (const char* name : {"Audio/Ambient/_Birds1.WAV", "Audio/Ambient/wind.WAV"}) {
        folder.Write(name, wav);
    }
    Placement placement;
    // The first marker's ends are 5 apart, as in a 3-4-5 triangle, which gives inner radius 5 and
    // outer radius 10. Names that begin with SOUND in either case become sounds, so SOUNDTRAM is a
    // sound and no track, and a name that begins otherwise and is not TRAMWAY stays a marker.
    placement.markers = {{"SOUNDX_Birds", {0, 0, 0}, {3, 4, 0}}, {"sound_wind", {1, 1, 1}, {1, 1, 2}},
                         {"SOUNDTRAM", {0, 0, 0}, {0, 0, 0}},    {"SOUND", {0, 0, 0}, {0, 0, 0}},
                         {"TRAMWAY", {0, 0, 0}, {0, 0, 0}},      {"Start", {5, 0, 0}, {6, 0, 0}}};
    Load(placement);
    const auto sounds = Found<kxAmbientSound>();
    ASSERT_EQ(sounds.size(), 4u);
    std::vector<WString> files;
    for (kxAmbientSound* sound : sounds) {
        files.insert(files.end(), sound->files.begin(), sound->files.end());
        if (sound->innerRadius == 5.0f) {
            EXPECT_FLOAT_EQ(sound->outerRadius, 10.0f);
        }
    }
    // Four sounds share two files: the markers whose names match no file still make a sound, with
    // an empty list.
    ASSERT_EQ(files.size(), 2u);
    ASSERT_EQ(world->tramTrack.size(), 1u);
    // A track segment of length zero has no direction of its own and falls back to the z axis,
    // which avoids a division by zero.
    EXPECT_FLOAT_EQ(world->tramTrack[0].direction.z, 1.0f);
    ASSERT_EQ(world->markers.size(), 1u);
    EXPECT_EQ(world->markers[0].name, u"Start");
    EXPECT_FLOAT_EQ(world->markers[0].b.x, 6.0f);
}

TEST_F(GameWorldPlaceTest, LinkedSegmentsGetOneTramOfFiveCarsAndALoopNone) {
    struct Case {
        const char* what;
        std::vector<WorldMarkerRecord> markers;
        std::size_t cars;
    };
    // Segments link when the squared gap between one end and the next start is below 10. The gaps
    // in the first case are 1 + 1 = 2 and 9, so three segments form one track with one tram of
    // five cars. In the loop every segment has a predecessor, so there is no start to put a tram
    // on. In the last case 1 + 9 = 10 does not link, and two tracks give two trams, ten cars.
    const Case cases[] = {
        {"three linked segments",
         {Tram({0, 0, 0}, {100, 0, 0}), Tram({101, 0, 1}, {200, 0, 0}), Tram({200, 3, 0}, {300, 0, 0})},
         5},
        {"a closed loop",
         {Tram({0, 0, 0}, {100, 0, 0}), Tram({100, 0, 0}, {100, 0, 100}), Tram({100, 0, 100}, {0, 0, 0})},
         0},
        {"ends at a squared distance of 10",
         {Tram({0, 0, 0}, {100, 0, 0}), Tram({101, 0, 3}, {200, 0, 0})},
         10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Placement placement;
        placement.markers = c.markers;
        Load(placement);
        const auto trams = Found<kxTram>();
        EXPECT_EQ(trams.size(), c.cars);
        if (c.cars == 5) {
            // All five cars start from the first segment, the one without a predecessor.
            for (kxTram* tram : trams) {
                EXPECT_EQ(tram->firstRecord, &world->tramTrack[0]);
            }
            EXPECT_TRUE(world->tramTrack[1].hasPredecessor);
            EXPECT_EQ(world->tramTrack[0].successors.size(), 1u);
        }
        for (kxTram* tram : trams) {
            // The cases share one scene and count all its trams, so the cars of this case must go
            // before the next load. They are also tied to the track records by pointer. Each is
            // taken out of the scene first and then deleted, so that the scene holds no dead
            // pointer.
            game->scene->Remove(tram);
            delete tram;
        }
    }
}

TEST_F(GameWorldPlaceTest, LightsReachTheHookConverted) {
    // A light draws its cached shadow as it enters: the statics are in the racing scene by then.
    std::size_t staticsAtLight = 0;
    // Replaces the hook from SetUp with one that also notes how many static objects exist when a
    // light arrives.
    WorldLightCreator() = [this, &staticsAtLight](GameWorld&,
                                                  const WorldLightSettings& light) -> MessageHandler* {
        staticsAtLight = world->racingScene->StaticOccludees.size();
        lights.push_back(light);
        return nullptr;
    };
    Placement placement;
    placement.objects.assign(3, Named("Block", "Plain.txt"));
    for (std::uint32_t type : {0u, 1u, 2u, 3u}) {
        WorldLightRecord light;
        light.type = type;
        // The type doubles as the z position, so a later check on z tells which record a light
        // came from.
        light.position = {1, 2, static_cast<float>(type)};
        light.innerAngle = 35.0f;
        light.outerAngle = 45.0f;
        light.zFar = 500.0f;
        light.shadowMode = -1;
        light.shadowWidth = 256;
        light.shadowHeight = 128;
        placement.lights.push_back(light);
    }
    // The points lie between the markers and the lights in the file. A point read with the wrong
    // size would shift all the lights after it.
    placement.points = {{"Spawn", {1, 2, 3}}};
    Load(placement);
    ASSERT_EQ(lights.size(), 4u);
    EXPECT_EQ(staticsAtLight, 3u + 2u); // and the two decoroutes
    // File types 0, 1, 2 and 3 must arrive as 1, -1, 0 and 2, so the number cannot be passed
    // through unchanged.
    const std::int32_t types[] = {1, -1, 0, 2};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(lights[i].type, types[i]) << i;
    }
    const WorldLightSettings& light = lights[3];
    EXPECT_FLOAT_EQ(light.position.z, 3.0f);
    // The record's rotation was left at its default, so these four numbers are what the loader
    // makes of that default. They have length 1, as 0.5 + 0.5 = 1.
    EXPECT_NEAR(light.rotation.x, 0.0f, 1e-5f);
    EXPECT_NEAR(light.rotation.y, -0.70710678f, 1e-5f);
    EXPECT_NEAR(light.rotation.z, -0.70710678f, 1e-5f);
    EXPECT_NEAR(light.rotation.w, 0.0f, 1e-5f);
    // The file holds degrees and the settings hold radians: 35 becomes about 0.611 and 45 about
    // 0.785.
    EXPECT_FLOAT_EQ(light.innerAngle, 35.0f * 3.14159265f / 180.0f);
    EXPECT_FLOAT_EQ(light.outerAngle, 45.0f * 3.14159265f / 180.0f);
    EXPECT_FLOAT_EQ(light.zFar, 500.0f);
    EXPECT_EQ(light.shadowMode, -1);
    EXPECT_EQ(light.shadowWidth, 256u);
    EXPECT_EQ(light.shadowHeight, 128u);

    // With no hook set, the lights must still be read and counted in the log, and the load must
    // still end with the reader closed.
    WorldLightCreator() = nullptr;
    LogCapture log;
    Load(placement);
    EXPECT_TRUE(log.Contains("4 world lights read"));
    EXPECT_EQ(world->reader, nullptr);
}

TEST_F(GameWorldPlaceTest, VisibilityFileBesideTheWorld) {
    EXPECT_EQ(VisFileName(u"Maps\\Town.KXW"), u"Maps\\Town.KXV");
    // A name of three characters without a dot leaves nothing in front of the new extension.
    EXPECT_EQ(VisFileName(u"KXW"), u".KXV");
    Load(Placement{});
    // A missing visibility file is no error: the load ends with an empty list of nodes.
    EXPECT_TRUE(world->racingScene->nodes.empty());
    VisFileNode node;
    node.records = {{0, {}, {0}}};
    folder.Write("Maps/World.KXV", VisFileBytes(VisFileHeader{}, {node}));
    Load(Placement{});
    EXPECT_EQ(world->racingScene->nodes.size(), 1u);
}

// The content builder's demo world, read from the build's data folder behind the test's own folder.
class DemoWorldLoadTest : public GameWorldPlaceTest {
protected:
    void SetUp() override {
        // The base SetUp must come first, as it makes the game whose file name is changed below.
        GameWorldPlaceTest::SetUp();
        data = new FolderProvider(WidenString(KX_DATA_DIR) + u"\\");
        FileProviders.push_back(data);
        game->worldFileName = u"Maps\\Demo.KXW";
    }
    void TearDown() override {
        GameWorldPlaceTest::TearDown();
        // The game is gone by now, so nothing of it reads through the provider any more. The
        // provider leaves the global list before it is deleted, or the list would keep a dead
        // pointer for the next test.
        FileProviders.erase(std::find(FileProviders.begin(), FileProviders.end(), data));
        delete data;
    }
    void LoadAll() {
        const Step steps[] = {&WorldBase::OpenWorldFile,      &WorldBase::LoadCollision,
                              &WorldBase::LoadRoadGraph,      &WorldBase::LoadStreamSets,
                              &WorldBase::LoadMaterials,      &WorldBase::LoadWorldMeshes,
                              &WorldBase::LoadPlacedEntities, &WorldBase::LoadMarkersAndLights};
        for (Step step : steps) {
            std::int32_t subStep = 0;
            for (int call = 0; call < 200 && (world->*step)(subStep) < 1.0f; ++call) {
            }
        }
    }

    FolderProvider* data = nullptr;
};

TEST_F(DemoWorldLoadTest, EveryClassLightsAndTheVisibilityFile) {
    VisFileNode node;
    node.records = {{0, {}, {0}}};
    // The visibility file goes to the test's own folder while the world comes from the data
    // folder, so the two are found by name across the providers.
    folder.Write("Maps/Demo.KXV", VisFileBytes(VisFileHeader{}, {node}));
    LogCapture log;
    LoadAll();
    EXPECT_FALSE(log.Contains("is not a valid world"));
    EXPECT_EQ(world->reader, nullptr);
    const std::pair<const RegistryName*, std::size_t> expected[] = {
        {&kxWorldObjectName, 3},   {&kxBuildingName, 36},      {&kxTreeName, 8},
        {&kxFlitsPaalName, 1},     {&kxTrackArrowName, 1},     {&kxOceanName, 1},
        {&kxCollisionWallName, 1}, {&kxContactSurfaceName, 1}, {&kxStreetLightName, 4},
        {&kxQuillBonusName, 1},    {&kxAmbientSoundName, 1},   {&kxTramName, 5},
    };
    for (const auto& [name, count] : expected) {
        std::size_t found = 0;
        for (const auto& [id, object] : game->scene->idMap) {
            // Compares the exact class, unlike Found: a building does not count as a plain
            // kxWorldObject, which is why that row can say 3.
            found += object->GetClassID() == name->id ? 1 : 0;
        }
        EXPECT_EQ(found, count) << NarrowString(name->name);
    }
    ASSERT_EQ(lights.size(), 3u);
    EXPECT_EQ(lights[0].type, 1);
    EXPECT_EQ(lights[1].type, 2);
    EXPECT_EQ(lights[2].type, 0);
    EXPECT_EQ(world->tramTrack.size(), 3u);
    ASSERT_EQ(world->markers.size(), 1u);
    EXPECT_EQ(world->markers[0].name, u"CameraStart");
    EXPECT_EQ(world->racingScene->nodes.size(), 1u);
    // The ground, the wall and the ice own their triangles of the collision mesh, the wall's face
    // toward the town in the west; then every house, tree, lamp, the speed camera and the bonus the
    // twelve of its box.
    auto& owners = world->geometry->triangleOwners;
    // Six triangles for ground, wall and ice, and twelve for each of 50 solid objects, 606 in all.
    ASSERT_EQ(owners.size(), 6u + 12u * (36 + 8 + 4 + 1 + 1));
    EXPECT_NE(dynamic_cast<kxCollisionWall*>(owners[2]), nullptr);
    EXPECT_NE(dynamic_cast<kxContactSurface*>(owners[5]), nullptr);
    const std::vector<Vec3>& points = world->geometry->Vertices();
    const std::vector<std::uint32_t>& corners = world->geometry->Triangles();
    ASSERT_EQ(corners.size(), 3 * owners.size());
    // The cross product of two edges. Its direction follows from the order of the corners, and its
    // length is twice the triangle's area, so zero means a collapsed triangle.
    const auto normal = [&](std::size_t t) {
        const Vec3& a = points[corners[3 * t]];
        return Vec3Cross(Vec3Sub(points[corners[3 * t + 1]], a), Vec3Sub(points[corners[3 * t + 2]], a));
    };
    EXPECT_LT(normal(2).x, 0.0f);
    EXPECT_GT(normal(0).y, 0.0f);
    std::map<const MessageHandler*, std::size_t> owned;
    for (std::size_t t = 0; t < owners.size(); ++t) {
        // No triangle of the demo world may be left without an owner. The tally then gives the
        // number each object holds.
        ASSERT_NE(owners[t], nullptr) << t;
        ++owned[owners[t]];
    }
    std::size_t solid = 0;
    for (kxWorldObject* object : render->objects) {
        const NameId kind = object->GetClassID();
        // Just these five classes own a box of collision triangles in the demo world; the others
        // have no twelve triangles to check.
        if (kind != kxBuildingName.id && kind != kxTreeName.id && kind != kxStreetLightName.id &&
            kind != kxFlitsPaalName.id && kind != kxQuillBonusName.id) {
            continue;
        }
        SCOPED_TRACE(NarrowString(object->name));
        ++solid;
        EXPECT_EQ(owned[object], 12u);
        // Its box stands where it is drawn: every corner inside the drawn bounds (the bonus's pick-up
        // box reaches a little above and below them).
        const Box& box = object->bounds;
        // The bonus gets a whole unit more on all three axes, and the rest just enough for
        // rounding.
        const float slack = kind == kxQuillBonusName.id ? 1.01f : 0.01f;
        for (std::size_t t = object->collisionFirst; t < object->collisionFirst + object->collisionCount;
             ++t) {
            for (std::size_t k = 0; k < 3; ++k) {
                const Vec3& p = points[corners[3 * t + k]];
                for (float Vec3::*axis : {&Vec3::x, &Vec3::y, &Vec3::z}) {
                    EXPECT_LE(std::fabs(p.*axis - box.centre.*axis), box.halfExtents.*axis + slack);
                }
            }
            EXPECT_GT(Vec3::Length(normal(t)), 0.0f);
        }
        // Wound outward: each face's normal points away from the centre of the object's corners.
        Vec3 centre;
        const std::size_t end = object->collisionFirst + object->collisionCount;
        // The mean of all corners, each weighted 1/36 for twelve triangles. Corners shared by
        // several faces count more than once, which does no harm, as any point inside the box
        // serves the check below.
        for (std::size_t c = 3 * object->collisionFirst; c < 3 * end; ++c) {
            centre =
                Vec3Add(centre, Vec3Scale(points[corners[c]],
                                          1.0f / static_cast<float>(3 * (end - object->collisionFirst))));
        }
        for (std::size_t t = object->collisionFirst; t < end; ++t) {
            const Vec3 n = normal(t);
            // A positive dot product means that the centre lies behind the face. Any corner of the
            // triangle will do, since the normal is perpendicular to all of it.
            const Vec3 out = Vec3Sub(points[corners[3 * t]], centre);
            EXPECT_GT(n.x * out.x + n.y * out.y + n.z * out.z, 0.0f) << t;
        }
    }
    // 36 + 8 + 4 + 1 + 1 objects, so the class filter above cannot have passed over one unnoticed.
    EXPECT_EQ(solid, 50u);
}

// A destroy command on a building-trigger target destroys a placed building through the scene; the
// next frames (visibility from the node's saved view, every pass drawn, the physics step) run on.
TEST_F(DemoWorldLoadTest, ADestroyedBuildingLeavesEveryListAndTheNextFramesRun) {
    VisFileNode node;
    node.records = {{0, {}, {0}}};
    folder.Write("Maps/Demo.KXV", VisFileBytes(VisFileHeader{}, {node}));
    LoadAll();
    ASSERT_EQ(world->racingScene->nodes.size(), 1u);
    std::vector<kxWorldObject*> buildings;
    for (const auto& [id, object] : game->scene->idMap) {
        if (object->GetClassID() == kxBuildingName.id) {
            buildings.push_back(static_cast<kxWorldObject*>(object));
        }
    }
    ASSERT_GE(buildings.size(), 2u);
    MessageHandler* const doomed = buildings[0];
    MessageHandler* const kept = buildings[1];
    // The node's view sees both; the building owns the first triangle of the collision mesh.
    std::vector<MessageHandler*>& seen = world->racingScene->nodes[0]->records[0].objects;
    // Written straight into the loaded node's list through the reference, so that the frames take
    // their visible objects from it.
    seen = {doomed, kept};
    // The building's own triangle range is moved along with the owner table, so that its removal
    // finds the entry for triangle 0.
    buildings[0]->collisionFirst = 0;
    buildings[0]->collisionCount = 1;
    world->geometry->triangleOwners[0] = doomed;
    // One full frame: the world's update first, then all 32 passes between the device's begin and
    // end.
    const auto frame = [this] {
        world->Update(1.0f / 30.0f);
        video->BeginScene();
        world->RenderFrame(&camera, {0, 32}, world->visibleSet);
        video->EndScene();
    };
    // A frame with both buildings alive comes first, so whatever the frame keeps about the doomed
    // one exists before it goes.
    frame();

    // From here on the doomed pointer is compared as an address and no longer followed.
    game->scene->DestroyById(doomed->id);
    // The node's list keeps its length and gets a null in place of the building, so the other
    // entries stay where they are. The lists checked next lose the entry altogether.
    EXPECT_EQ(seen, (std::vector<MessageHandler*>{nullptr, kept}));
    const auto& statics = world->racingScene->StaticOccludees;
    EXPECT_EQ(std::count(statics.begin(), statics.end(), doomed), 0);
    EXPECT_EQ(std::count(statics.begin(), statics.end(), kept), 1);
    const auto& drawn = world->worldRender->objects;
    EXPECT_EQ(std::count(drawn.begin(), drawn.end(), doomed), 0);
    EXPECT_EQ(std::count(drawn.begin(), drawn.end(), kept), 1);
    EXPECT_EQ(world->geometry->triangleOwners[0], nullptr);
    // A triangle without an owner answers with the geometry itself, so a hit on it still has a
    // receiver.
    EXPECT_EQ(world->geometry->GetOwner(0), static_cast<MessageHandler*>(world->geometry));
    // Several frames, since a stale pointer might only be used after the one that follows the
    // removal.
    for (int i = 0; i < 3; ++i) {
        frame();
    }
}

// The demo lamps' model has its origin at the top of the post, as the street light expects: each halo
// sits above the ground inside the lamp's drawn box.
TEST_F(DemoWorldLoadTest, StreetLampHalosSitAtTheLampHeads) {
    const auto savedHalo = StreetHaloHook();
    std::vector<Vec3> heads;
    // Set before the load, because the lamps report their halos while it runs.
    StreetHaloHook() = [&heads](const Vec3& head) { heads.push_back(head); };
    LoadAll();
    // Restored right after the load and ahead of the asserts: a failed assert leaves the test at
    // once, and the hook refers to a local list.
    StreetHaloHook() = savedHalo;
    std::vector<const kxStreetLight*> lamps;
    for (const auto& [id, object] : game->scene->idMap) {
        if (object->GetClassID() == kxStreetLightName.id) {
            lamps.push_back(static_cast<const kxStreetLight*>(object));
        }
    }
    ASSERT_EQ(lamps.size(), 4u);
    ASSERT_EQ(heads.size(), 4u);
    for (const kxStreetLight* lamp : lamps) {
        const Vec3 head = lamp->HeadPosition();
        SCOPED_TRACE(testing::Message() << head.x << ", " << head.y << ", " << head.z);
        // Matched by distance, as the order of the hook's calls need not be the order of the
        // scene's map.
        EXPECT_NE(std::find_if(heads.begin(), heads.end(),
                               [&](const Vec3& h) { return Vec3::Length(Vec3Sub(h, head)) < 1e-3f; }),
                  heads.end());
        // More than ten units up, which a model with its origin at the foot of the post would fail
        // if the head were taken near the origin.
        EXPECT_GT(head.y, 10.0f);
        const Box& box = lamp->bounds;
        for (float Vec3::*axis : {&Vec3::x, &Vec3::y, &Vec3::z}) {
            // Tested axis by axis against the half extents, with a small allowance for rounding.
            EXPECT_LE(std::fabs(head.*axis - box.centre.*axis), box.halfExtents.*axis + 1e-3f);
        }
    }
}

} // namespace
