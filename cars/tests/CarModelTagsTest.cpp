// What a car takes from its body model: tag points, the recomputed box and wheels, the boost nodes
// and the part variations.

#include "cars/definitions/CarDefinition.h"
#include "core/Engine.h"
#include "core/VarTree.h"
#include "core/game/PlayerSlot.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"
#include "render/Model.h"
#include "render/tests/KxmTestFile.h"
#include "render/tests/ShaderTestSupport.h"

#include <bit>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Writes small models to a test folder and checks what the model functions make of them: tag
// points, bounds, part choices and boost nodes. The fixture's definition names the chassis path,
// so WriteChassis has to run before a Model or RecomputeCarBounds opens that file. The definition
// also carries ModelTagsDone and BoundsDone, which keep a second pass from redoing the work. The
// boost node tests use their own fixture with a video device, because they count draw calls.
constexpr Quat IDENTITY{0.0f, 0.0f, 0.0f, 1.0f};

// The box is centred on the mesh's own origin, so a node's position is the centre of its box:
// CAR_Body at y 6 with half height 4 spans 2 to 10.
kxm::Mesh BoxMesh(const Vec3& half) {
    return {{{}, half}, {{0, 0, 0, 8, 0, 36}}};
}

// Chassis nodes "CAR_Body" (y 2 to 10) and "carRoof" (y 9 to 13), x from -10 to 10, z from -20 to 20,
// and the four wheels of half height 3.5 at the height given.
kxm::File Chassis(float wheelY, bool withCar = true) {
    kxm::File file = kxm::BoxFile("Plain.KXS");
    file.nodes.clear();
    // The order matters, since the last field of a node below is an index into this list: 0 the
    // body, 1 the roof, 2 the wheels.
    file.meshes = {BoxMesh({10.0f, 4.0f, 20.0f}), BoxMesh({8.0f, 2.0f, 10.0f}), BoxMesh({3.0f, 3.5f, 3.0f})};
    if (withCar) {
        // The two names write the prefix in different case, and the expected box top of 13 comes
        // from the roof, so both spellings have to match.
        file.nodes.push_back({"CAR_Body", {0.0f, 6.0f, 0.0f}, IDENTITY, "", 0});
        file.nodes.push_back({"carRoof", {0.0f, 11.0f, 0.0f}, IDENTITY, "", 1});
    }
    // The left and right x values differ in size on purpose: their mean is -0.5, so a pair centre
    // with x 0 can't come from averaging.
    const Vec3 wheels[4] = {
        {-9.0f, wheelY, -15.0f}, {8.0f, wheelY, -15.0f}, {-9.0f, wheelY, 15.0f}, {8.0f, wheelY, 15.0f}};
    for (int w = 0; w < 4; ++w) {
        file.nodes.push_back({"Wheel_" + std::to_string(w + 1), wheels[w], IDENTITY, "", 2});
    }
    // A node with neither prefix and no mesh, which must not disturb the box or the wheels.
    file.nodes.push_back({"Door", {}, IDENTITY, "", NO_MESH});
    return file;
}

class CarModelTagsTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        // Engine.video is global. It is put aside so that the models load without a device, and
        // TearDown gives it back for the tests that follow.
        savedVideo = Engine.video;
        Engine.video = nullptr;
        definition.Name = u"Sport";
        definition.ChassisFiles = {u"Vehicles\\Sport\\Chassis.KXM"};
        definition.Skins.emplace_back();
    }
    void TearDown() override {
        Engine.video = savedVideo;
        FolderFixture::TearDown();
    }
    void WriteChassis(const kxm::File& file) { folder.Write("Vehicles/Sport/Chassis.KXM", file.Write()); }

    CarDefinition definition;
    EngineVideo* savedVideo = nullptr;
};

// The checks are non-fatal, so one failure still reports the other components. EXPECT_FLOAT_EQ
// allows for rounding in the last places.
void CarModelTagsTestExpectVec(const Vec3& actual, const Vec3& expected) {
    EXPECT_FLOAT_EQ(actual.x, expected.x);
    EXPECT_FLOAT_EQ(actual.y, expected.y);
    EXPECT_FLOAT_EQ(actual.z, expected.z);
}

TEST_F(CarModelTagsTest, TagsAreMatchedByPrefixAndCollectedOnce) {
    kxm::File file = Chassis(4.0f);
    file.helpers = {{"headlightX", {1, 2, 3}, {}},       {"HEADLIGHT_R", {-1, 2, 3}, {}},
                    {"BrakeLight_L", {1, 2, -3}, {}},    {"3RDBRAKELIGHT", {0, 4, -3}, {}},
                    {"REARLIGHT", {2, 2, -3}, {}},       {"COP_RED1", {1, 2, 3}, {1, 2, 7}},
                    {"cop_blue", {-1, 6, 0}, {2, 2, 0}}, {"TRAIL_L", {5, 1, -4}, {}},
                    {"Driver", {1, 1, 1}, {}},           {"DRIVER2", {-2, 5, 1}, {}},
                    {"Antenna", {0, 9, 0}, {}}};
    WriteChassis(file);
    Model model(definition.ChassisFiles[0]);
    CollectCarModelTags(definition, model);
    EXPECT_EQ(definition.ModelTagsDone, 1);
    ASSERT_EQ(definition.HeadLights.size(), 2u);
    CarModelTagsTestExpectVec(definition.HeadLights[0].Position, {1, 2, 3});
    EXPECT_EQ(definition.HeadLights[1].Colour.w, 1.0f);
    ASSERT_EQ(definition.BrakeLights.size(), 1u); // not the third brake light
    CarModelTagsTestExpectVec(definition.BrakeLights[0].Position, {1, 2, -3});
    ASSERT_EQ(definition.ThirdBrakeLights.size(), 1u);
    CarModelTagsTestExpectVec(definition.ThirdBrakeLights[0].Position, {0, 4, -3});
    EXPECT_EQ(definition.RearLights.size(), 1u);
    ASSERT_EQ(definition.CopLights.size(), 2u);
    // The radius is the distance between the tag's two points: (1, 2, 3) to (1, 2, 7) is 4.
    EXPECT_EQ(definition.CopLights[0].Radius, 4.0f);
    EXPECT_EQ(definition.CopLights[0].ColourIndex, CopLightPoint::COLOUR_RED);
    // From (-1, 6, 0) to (2, 2, 0) the steps are 3 and -4, which gives 5. The lower case name also
    // shows that case doesn't matter.
    EXPECT_FLOAT_EQ(definition.CopLights[1].Radius, 5.0f);
    EXPECT_EQ(definition.CopLights[1].ColourIndex, CopLightPoint::COLOUR_BLUE);
    ASSERT_EQ(definition.TrailPoints.size(), 1u);
    CarModelTagsTestExpectVec(definition.DriverPosition, {-2, 5, 1}); // the later tag
    EXPECT_EQ(definition.BoundsDone, 0);                              // AUTOCOMPUTE_CARS is not set

    // The lists live in the definition, which the cars of a model share. Without the ModelTagsDone
    // check this second pass would append again and leave four head lights.
    Model second(definition.ChassisFiles[0]); // a second car of the model
    CollectCarModelTags(definition, second);
    EXPECT_EQ(definition.HeadLights.size(), 2u);
    EXPECT_EQ(definition.CopLights.size(), 2u);
}

TEST_F(CarModelTagsTest, TheBoxBottomRisesToTheHighestWheelCentre) {
    struct Case {
        const char* what;
        float wheelY;
        float bottom;
    };
    // The body's own bottom is y 2. Wheel centres at 4 lift it to 4, while centres at 1 lie below
    // it and leave it at 2.
    for (const Case& c : {Case{"above", 4.0f, 4.0f}, Case{"below", 1.0f, 2.0f}}) {
        SCOPED_TRACE(c.what);
        WriteChassis(Chassis(c.wheelY));
        // Cleared because the bounds are computed once per definition; otherwise the second case
        // would still see the first one's values.
        definition.BoundsDone = 0;
        LogCapture log;
        RecomputeCarBounds(definition);
        EXPECT_TRUE(log.Contains("Recomputing bounds for Sport"));
        EXPECT_EQ(definition.BoundsDone, 1);
        // With the bottom at 4 and the roof at 13 the centre is 8.5 and the half height 4.5; with
        // the bottom at 2 they are 7.5 and 5.5.
        CarModelTagsTestExpectVec(definition.BoxCentre, {0.0f, (c.bottom + 13.0f) / 2, 0.0f});
        CarModelTagsTestExpectVec(definition.BoxHalfSize, {10.0f, (13.0f - c.bottom) / 2, 20.0f});
        CarModelTagsTestExpectVec(definition.WheelPositions[1], {8.0f, c.wheelY, -15.0f});
        // The radius matches the wheel mesh's half height of 3.5, not its half width of 3.
        EXPECT_EQ(definition.WheelRadii[3], 3.5f);
        CarModelTagsTestExpectVec(definition.WheelPairCentre12, {0.0f, c.wheelY, -15.0f}); // x set to 0
        CarModelTagsTestExpectVec(definition.WheelPairCentre34, {0.0f, c.wheelY, 15.0f});
        CarModelTagsTestExpectVec(definition.WheelBaseCentre, {0.0f, c.wheelY, 0.0f});
    }
    // BoundsDone is still 1 from the last case, so the new wheel height of 7 is not read and the
    // 1.0 of that case stays.
    WriteChassis(Chassis(7.0f));
    RecomputeCarBounds(definition); // once per definition
    EXPECT_EQ(definition.WheelPositions[0].y, 1.0f);
}

TEST_F(CarModelTagsTest, WithoutACarNodeTheBoxStaysAndTheWheelsStillCount) {
    WriteChassis(Chassis(4.0f, false));
    // Values that differ from the chassis box, so a box that was overwritten or cleared would
    // show.
    definition.BoxCentre = {1.0f, 2.0f, 3.0f};
    definition.BoxHalfSize = {4.0f, 5.0f, 6.0f};
    LogCapture log;
    RecomputeCarBounds(definition);
    EXPECT_TRUE(log.Contains("has no CAR node"));
    CarModelTagsTestExpectVec(definition.BoxCentre, {1.0f, 2.0f, 3.0f});
    CarModelTagsTestExpectVec(definition.BoxHalfSize, {4.0f, 5.0f, 6.0f});
    CarModelTagsTestExpectVec(definition.WheelPositions[2], {-9.0f, 4.0f, 15.0f});
    CarModelTagsTestExpectVec(definition.WheelBaseCentre, {0.0f, 4.0f, 0.0f});
}

TEST_F(CarModelTagsTest, OnlyANonZeroAutocomputeSettingRecomputesTheBounds) {
    WriteChassis(Chassis(4.0f));
    struct Case {
        const char16_t* value; // null: unset
        bool recomputed;
    };
    // The unset case has to come first, because the variable is global and the later cases leave
    // it set.
    for (const Case& c : {Case{nullptr, false}, Case{u"0", false}, Case{u"1", true}}) {
        SCOPED_TRACE(c.value != nullptr ? ToNarrow(c.value) : "unset");
        if (c.value != nullptr) {
            ConsoleVariables.Set(u"AUTOCOMPUTE_CARS", c.value);
        }
        // A fresh copy for each case, so the done flags start at 0 and one case can't satisfy the
        // next.
        CarDefinition d = definition;
        d.BoxHalfSize = {1.0f, 1.0f, 1.0f};
        Model model(d.ChassisFiles[0]);
        CollectCarModelTags(d, model);
        EXPECT_EQ(d.BoundsDone, c.recomputed ? 1 : 0);
        EXPECT_EQ(d.BoxHalfSize.x, c.recomputed ? 10.0f : 1.0f);
    }
    // Switched off again so that tests run later in the same process don't recompute bounds.
    ConsoleVariables.Set(u"AUTOCOMPUTE_CARS", u"0");
}

TEST_F(CarModelTagsTest, EachPartShowsTheNodeOfItsChoice) {
    kxm::File file = Chassis(4.0f);
    for (const char* name : {"Door_A", "Door_B", "Door_C", "Hood_A", "Hood_B"}) {
        file.nodes.push_back({name, {}, IDENTITY, "", NO_MESH});
    }
    WriteChassis(file);
    // Parts[0]: three doors; Parts[1]: a node the model lacks; Parts[32], past the block's choices: two
    // hoods.
    definition.Parts.resize(33);
    // A choice is a position in this list, not an Id: choice 1 picks Door_B, whose Id is 2.
    definition.Parts[0].Variations = {{1, u"Door_A"}, {2, u"Door_B"}, {3, u"Door_C"}};
    // The choice has no node to show, and the call must pass over it and still handle the parts
    // that follow.
    definition.Parts[1].Variations = {{1, u"Missing"}};
    definition.Parts[32].Variations = {{1, u"Hood_A"}, {2, u"Hood_B"}};
    Model model(definition.ChassisFiles[0]);
    // The result of FindNode is used unchecked, so this may be called just for names the chassis
    // holds.
    const auto hidden = [&](const char16_t* name) { return model.FindNode(name)->hidden; };

    ControlBlock controls; // word 34 holds 1.0
    // Parameters are floats, but a part's choice is kept as integer bits, hence the cast. This
    // word belongs to Parts[0]; counting on from it, Parts[32] would land on word 34, whose 1.0 is
    // no choice, so that part takes choice 0.
    controls.parameters[2] = std::bit_cast<float>(std::int32_t{1});
    ApplyCarPartChoices(definition, model, controls);
    EXPECT_TRUE(hidden(u"Door_A"));
    EXPECT_FALSE(hidden(u"Door_B"));
    EXPECT_TRUE(hidden(u"Door_C"));
    EXPECT_FALSE(hidden(u"Hood_A"));
    EXPECT_TRUE(hidden(u"Hood_B"));

    // The list has one entry, for Parts[0], and picks the third door. The doors shown before must
    // be hidden again.
    ApplyCarPartChoiceList(definition, model, {2});
    EXPECT_TRUE(hidden(u"Door_B"));
    EXPECT_FALSE(hidden(u"Door_C"));
    EXPECT_FALSE(hidden(u"Hood_A")); // past the list's end: choice 0
}

// A body and two boost nodes of one shader that draws in pass 3.
class BoostNodesTest : public ShaderFixture {
protected:
    void SetUp() override {
        ShaderFixture::SetUp();
        savedVideo = Engine.video;
        Engine.video = video.get();
        WritePlainShader("Body.KXS");
        kxm::File file = kxm::BoxFile("Body.KXS");
        // Both boost nodes use mesh 0 like the body, so drawing them would add draw calls to the
        // log.
        file.nodes.push_back({"BOOST_Flame", {0.0f, 0.0f, 2.0f}, IDENTITY, "", 0});
        file.nodes.push_back({"boostGlow", {0.0f, 0.0f, 3.0f}, IDENTITY, "", 0});
        folder.Write("Boost.KXM", file.Write());
        model = std::make_unique<Model>(u"Boost.KXM");
        // Drops the device calls made while loading, so the test counts just those of
        // MarkBoostNodes.
        log.clear();
    }
    void TearDown() override {
        // The model is released while the device it was loaded with still exists.
        model.reset();
        Engine.video = savedVideo;
        ShaderFixture::TearDown();
    }

    std::unique_ptr<Model> model;
    EngineVideo* savedVideo = nullptr;
};

TEST_F(BoostNodesTest, BoostNodesAreHiddenAndOnlyTheBodyIsDrawn) {
    MarkBoostNodes(MATRIX44_IDENTITY, 3, 0, model.get());
    // Three nodes could draw in this pass; a single call means the boost nodes were hidden before
    // the drawing, not after it.
    EXPECT_EQ(Calls("DrawIndexedPrimitive(").size(), 1u);
    EXPECT_FALSE(model->FindNode(u"Box")->hidden);
    EXPECT_TRUE(model->FindNode(u"BOOST_Flame")->hidden);
    EXPECT_TRUE(model->FindNode(u"boostGlow")->hidden);
    log.clear();
    // A null model is accepted and draws nothing.
    MarkBoostNodes(MATRIX44_IDENTITY, 3, 0, nullptr);
    EXPECT_TRUE(Calls("DrawIndexedPrimitive(").empty());
}

} // namespace
