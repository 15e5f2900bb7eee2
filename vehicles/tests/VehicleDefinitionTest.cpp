// Airplane and ship types from their folders: listing order and the lookup fallback, the box from the
// HULL nodes, the presets, and the two lists kept apart.

#include "vehicles/definitions/VehicleDefinition.h"

#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"
#include "render/Model.h"
#include "vehicles/tests/ChopperFixtures.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace {

// Makes folders of plane and ship types and checks what the lookups read from them: names, paths,
// collision box and camera presets. A list that has been read stays in memory until
// ReleaseVehicleDefinitions, so files must be written before the first lookup of their kind. Both
// SetUp and TearDown release the lists, because they would otherwise carry over into a test with
// another folder.
class VehicleDefinitionTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        ReleaseVehicleDefinitions();
    }
    void TearDown() override {
        ReleaseVehicleDefinitions();
        FolderFixture::TearDown();
    }
    void MakeType(const std::string& kind, const std::string& type) const {
        std::filesystem::create_directories(std::filesystem::path(folder.path) / kind / type);
    }
};

TEST_F(VehicleDefinitionTest, LookupsByExactNameFallBackToTheFirst) {
    MakeType("Planes", "A");
    MakeType("Planes", "B");
    const auto& list = AirplaneDefinitions();
    VehicleDefinition* b = FindAirplaneDefinition(u"B");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->name, u"A");
    EXPECT_EQ(list[1]->name, u"B");
    EXPECT_EQ(b, list[1].get());
    EXPECT_EQ(b->path, u"Planes\\B");
    EXPECT_EQ(b->engineSound, u"Planes\\B\\Engine.WAV");
    // No type is named C, so the lookup gives the first of the list, which is A. A null result is
    // left for the case of an empty list.
    EXPECT_EQ(FindAirplaneDefinition(u"C"), list[0].get());
    EXPECT_EQ(FindAirplaneDefinition(u"a"), list[0].get()) << "the name id is case-sensitive";
    EXPECT_EQ(FindShipDefinition(u"A"), nullptr) << "no ship folder";
    EXPECT_TRUE(ShipDefinitions().empty());

    // The ship lookup above found nothing, and that empty result is not kept: the folder made now
    // is still picked up. B then falls back to Boat as the first entry.
    MakeType("Ships", "Boat");
    VehicleDefinition* boat = FindShipDefinition(u"B");
    ASSERT_NE(boat, nullptr);
    EXPECT_EQ(boat->name, u"Boat");
    EXPECT_EQ(ShipDefinitions().size(), 1u);
    EXPECT_EQ(AirplaneDefinitions().size(), 2u);
}

TEST_F(VehicleDefinitionTest, HullNodesGiveTheBox) {
    MakeType("Ships", "Hull");
    MakeType("Ships", "Plain");
    ASSERT_TRUE(BoxModel(u"Ships\\Hull\\Body.KXM", {{u"HULL_front", {0, 0, 0}, {2, 1, 1}},
                                                    {u"hull02", {3, 0, 0}, {2, 1, 3}},
                                                    {u"Mast", {0, 50, 0}, {1, 40, 1}}})
                    .Save());
    ASSERT_TRUE(BoxModel(u"Ships\\Plain\\Body.KXM", {{u"Deck", {0, 4, 0}, {3, 2, 5}}}).Save());
    VehicleDefinition* hull = FindShipDefinition(u"Hull");
    ASSERT_NE(hull, nullptr);
    // The first hull node spans x from -2 to 2 and the second from 1 to 5. Together that is -2 to
    // 5: centre 1.5, half extent 3.5. The mast is left out, or y would be far above 1.
    EXPECT_NEAR(hull->boxCentre.x, 1.5f, 1e-4f);
    EXPECT_NEAR(hull->boxHalfExtents.x, 3.5f, 1e-4f);
    EXPECT_NEAR(hull->boxHalfExtents.y, 1.0f, 1e-4f);
    EXPECT_NEAR(hull->boxHalfExtents.z, 3.0f, 1e-4f);
    VehicleDefinition* plain = FindShipDefinition(u"Plain");
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(plain->model, nullptr);
    EXPECT_NEAR(plain->boxCentre.y, plain->model->centre.y, 1e-4f) << "no HULL node: the model's box";
    EXPECT_NEAR(plain->boxHalfExtents.z, plain->model->halfExtents.z, 1e-4f);
}

TEST_F(VehicleDefinitionTest, PresetsOneAndThreeOnly) {
    MakeType("Planes", "P");
    kxCamMode first = Preset({0.0f, 30.0f, 80.0f}, {});
    kxCamMode third = Preset({0.0f, 60.0f, 120.0f}, {});
    ASSERT_TRUE(SaveCameraPreset(u"Planes\\P\\1.CAM", first));
    ASSERT_TRUE(SaveCameraPreset(u"Planes\\P\\3.CAM", third));
    LogCapture log;
    VehicleDefinition* p = FindAirplaneDefinition(u"P");
    ASSERT_NE(p, nullptr);
    // File numbers start at 1 and the array at 0, so 1.CAM and 3.CAM fill entries 0 and 2. The
    // missing ones keep a zero offset but still get their mode.
    EXPECT_EQ(p->cameras[0].offset.y, 30.0f);
    EXPECT_EQ(p->cameras[2].offset.z, 120.0f);
    EXPECT_EQ(p->cameras[1].offset.y, 0.0f);
    EXPECT_EQ(p->cameras[3].offset.z, 0.0f);
    for (std::uint32_t i = 0; i < VEHICLE_CAMERA_PRESETS; ++i) {
        EXPECT_EQ(p->cameras[i].mode, i < 4 ? i : 0u) << i;
    }
    EXPECT_TRUE(log.Contains("Planes\\P\\2.CAM is missing!"));
    EXPECT_TRUE(log.Contains("Planes\\P\\4.CAM is missing!"));
    p->cameras[1].offset = {0.0f, 11.0f, 22.0f};
    ASSERT_TRUE(SaveDefinitionCameras(*p));
    // Without the release the lookup would return the object just changed in memory and prove
    // nothing about the saved file. The pointer p must not be used after it.
    ReleaseVehicleDefinitions();
    EXPECT_EQ(FindAirplaneDefinition(u"P")->cameras[1].offset.z, 22.0f);
}

} // namespace
