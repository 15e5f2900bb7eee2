// Chopper types from their folders: presets, the box from the CHOPPER nodes, the lookup by name id,
// missing folders, models and presets; the camera-preset answers every vehicle type gives.

#include "vehicles/definitions/ChopperDefinition.h"

#include "core/files/FolderProvider.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"
#include "core/tests/TempFolder.h"
#include "render/Model.h"
#include "vehicles/tests/ChopperFixtures.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace {

// Gives each test an empty list and a temporary folder to build chopper types in, so that the
// first lookup reads exactly what the test wrote.
class ChopperDefinitionTest : public FolderFixture {
public:
    // Public because the case functions reach the fixture through a reference to this class, and a
    // test class derived from it may not use protected members that way.
    void WriteFile(const std::string& relative, const std::string& bytes) const {
        folder.Write(relative, bytes);
    }

protected:
    void SetUp() override {
        FolderFixture::SetUp();
        // Loading does nothing while the list holds records, so leftovers would keep this test's
        // folders from being read.
        ReleaseChopperDefinitions();
    }
    void TearDown() override {
        ReleaseChopperDefinitions();
        FolderFixture::TearDown();
    }
    // An empty folder is already a type: it gets a record even without a model or presets.
    void MakeType(const std::string& type) const {
        std::filesystem::create_directories(std::filesystem::path(NarrowPath()) / "Choppers" / type);
    }
    std::string NarrowPath() const { return folder.path; }
    std::string ReadBytes(const std::string& relative) const { return folder.Read(relative); }
};

TEST_F(ChopperDefinitionTest, FolderCases) {
    struct Case {
        const char* name;
        std::vector<std::string> types;
        // Plain function pointers, so the case lambdas cannot capture anything and receive the
        // fixture and the log as arguments. A null prepare means that the folders alone are
        // enough.
        void (*prepare)(ChopperDefinitionTest&);
        void (*check)(ChopperDefinitionTest&, const LogCapture&);
    } cases[] = {
        {"presets 1 and 3 only",
         {"A"},
         [](ChopperDefinitionTest&) {
             kxCamMode first = Preset({0.0f, 30.0f, 80.0f}, {0.0f, 5.0f, 0.0f});
             kxCamMode third = Preset({0.0f, 60.0f, 120.0f}, {0.0f, 9.0f, 0.0f});
             ASSERT_TRUE(SaveCameraPreset(u"Choppers\\A\\1.CAM", first));
             ASSERT_TRUE(SaveCameraPreset(u"Choppers\\A\\3.CAM", third));
         },
         [](ChopperDefinitionTest&, const LogCapture& log) {
             ChopperDefinition* a = FindChopperDefinition(u"A");
             ASSERT_NE(a, nullptr);
             EXPECT_EQ(a->folder, u"Choppers\\A");
             EXPECT_EQ(a->name, u"A");
             EXPECT_EQ(a->engineSound, u"Choppers\\A\\EngineBase.WAV");
             EXPECT_EQ(a->health, 250.0f);
             EXPECT_EQ(a->forwardResponse, 0.0025f);
             EXPECT_EQ(a->sideSpeed, 500.0f);
             EXPECT_EQ(a->cameraPresets[0].offset.y, 30.0f);
             EXPECT_EQ(a->cameraPresets[2].offset.z, 120.0f);
             EXPECT_EQ(a->cameraPresets[2].lookAt.y, 9.0f);
             // Presets 2 and 4 have no file and keep zero offsets, yet they are still numbered
             // below like the loaded ones.
             EXPECT_EQ(a->cameraPresets[1].offset.y, 0.0f);
             EXPECT_EQ(a->cameraPresets[3].offset.z, 0.0f);
             for (std::uint32_t i = 0; i < 4; ++i) {
                 EXPECT_EQ(a->cameraPresets[i].mode, i);
             }
             // The array is longer than the four presets with files, and the entries after those
             // are not numbered.
             EXPECT_EQ(a->cameraPresets[7].mode, 0u);
             EXPECT_TRUE(log.Contains("Choppers\\A\\2.CAM is missing!"));
             EXPECT_TRUE(log.Contains("Choppers\\A\\4.CAM is missing!"));
             EXPECT_FALSE(log.Contains("1.CAM is missing!"));
             EXPECT_FALSE(log.Contains("3.CAM is missing!"));
         }},
        {"CHOPPER nodes in mixed case give the box",
         {"Box"},
         [](ChopperDefinitionTest&) {
             // On x the body spans -1 to 1 and the tail 9 to 11, together -1 to 11, so the centre
             // is 5 and the half extent 6. On y and z the body is the larger. The rotor's name
             // does not begin with the prefix; if it counted, the box would be at least 40 wide
             // each way.
             ASSERT_TRUE(WriteChopperModel(u"Box", {{u"Chopper_Body", {0, 0, 0}, {1, 2, 3}},
                                                    {u"cHOPPERtail", {10, 0, 0}, {1, 1, 1}},
                                                    {u"Rotor", {0, 50, 0}, {40, 1, 40}}}));
         },
         [](ChopperDefinitionTest&, const LogCapture&) {
             ChopperDefinition* d = FindChopperDefinition(u"Box");
             ASSERT_NE(d, nullptr);
             ASSERT_NE(d->model, nullptr);
             EXPECT_EQ(d->model->nodes.count, 3u);
             EXPECT_NEAR(d->boxCentre.x, 5.0f, 1e-4f);
             EXPECT_NEAR(d->boxCentre.y, 0.0f, 1e-4f);
             EXPECT_NEAR(d->boxCentre.z, 0.0f, 1e-4f);
             EXPECT_NEAR(d->boxHalfExtents.x, 6.0f, 1e-4f);
             EXPECT_NEAR(d->boxHalfExtents.y, 2.0f, 1e-4f);
             EXPECT_NEAR(d->boxHalfExtents.z, 3.0f, 1e-4f);
         }},
        {"lookups: exact case, unknown, first listed",
         {"Alpha", "Beta"},
         nullptr,
         [](ChopperDefinitionTest&, const LogCapture&) {
             // Asking for the list does not load it. The reference is to the list itself, so it
             // shows both records once the next line has looked one up.
             const auto& list = ChopperDefinitions();
             ASSERT_TRUE(list.empty()) << "filled at the first lookup";
             ChopperDefinition* beta = FindChopperDefinition(u"Beta");
             ASSERT_EQ(list.size(), 2u);
             ASSERT_NE(beta, nullptr);
             EXPECT_EQ(beta->name, u"Beta");
             EXPECT_EQ(beta->nameId, ChopperNameId(u"Beta"));
             // The lower-case name hashes to another id, finds no match and falls back to the
             // first record, as the unknown and the empty name do.
             EXPECT_EQ(FindChopperDefinition(u"beta"), list.front().get()) << "the hash is case-sensitive";
             EXPECT_EQ(FindChopperDefinition(u"Nobody"), list.front().get());
             EXPECT_EQ(FindChopperDefinition(u""), list.front().get());
             EXPECT_EQ(FindChopperDefinition(u"Beta"), beta) << "the records stay where they are";
         }},
        {"no chopper folder",
         {},
         nullptr,
         [](ChopperDefinitionTest&, const LogCapture&) {
             // With no record there is nothing to fall back on, so this is the one case where a
             // lookup gives null.
             EXPECT_EQ(FindChopperDefinition(u"A"), nullptr);
             EXPECT_TRUE(ChopperDefinitions().empty());
         }},
        {"a model without CHOPPER nodes, and none at all",
         {"Plain", "Empty"},
         [](ChopperDefinitionTest&) {
             // "Body" lacks the prefix, so the box comes from the model's own bounds.
             ASSERT_TRUE(WriteChopperModel(u"Plain", {{u"Body", {0, 4, 0}, {3, 2, 5}}}));
         },
         [](ChopperDefinitionTest&, const LogCapture&) {
             ChopperDefinition* plain = FindChopperDefinition(u"Plain");
             ASSERT_NE(plain, nullptr);
             EXPECT_EQ(plain->name, u"Plain");
             EXPECT_NEAR(plain->boxCentre.y, plain->model->centre.y, 1e-4f);
             EXPECT_NEAR(plain->boxHalfExtents.z, plain->model->halfExtents.z, 1e-4f);
             // The node reaches 5 along z, so a value above 4 shows that the unit box, with its 1,
             // was not used.
             EXPECT_GT(plain->boxHalfExtents.z, 4.0f);
             // This type has a folder but no model file. Its record still exists, and the box
             // falls through to the unit box.
             ChopperDefinition* empty = FindChopperDefinition(u"Empty");
             ASSERT_NE(empty, nullptr);
             EXPECT_EQ(empty->name, u"Empty");
             EXPECT_EQ(empty->boxCentre.x, 0.0f);
             EXPECT_EQ(empty->boxHalfExtents.x, 1.0f);
             EXPECT_EQ(empty->boxHalfExtents.y, 1.0f);
             EXPECT_EQ(empty->boxHalfExtents.z, 1.0f);
         }},
        {"a 9-byte preset",
         {"Short"},
         [](ChopperDefinitionTest& test) {
             // The length is given because the text contains zero bytes, at the first of which a
             // plain literal would end. Nine bytes cover the tag, the version and only two bytes
             // of the values.
             test.WriteFile("Choppers/Short/1.CAM", std::string("KX2\x03\x00\x00\x00\x01\x02", 9));
         },
         [](ChopperDefinitionTest&, const LogCapture& log) {
             ChopperDefinition* d = FindChopperDefinition(u"Short");
             ASSERT_NE(d, nullptr);
             // A file that is too short counts as missing: the preset keeps its defaults,
             // including the identity rotation, and takes nothing from the partial data.
             EXPECT_EQ(d->cameraPresets[0].offset.x, 0.0f);
             EXPECT_EQ(d->cameraPresets[0].rotation.w, 1.0f);
             EXPECT_EQ(d->cameraPresets[0].mode, 0u);
             EXPECT_TRUE(log.Contains("Choppers\\Short\\1.CAM is missing!"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs both steps: the release makes the next lookup read again, and the
        // removal keeps the previous case's types out of it.
        ReleaseChopperDefinitions();
        std::filesystem::remove_all(std::filesystem::path(NarrowPath()) / "Choppers");
        for (const std::string& type : c.types) {
            MakeType(type);
        }
        if (c.prepare != nullptr) {
            c.prepare(*this);
        }
        // Starts after prepare has run, so the log holds only what the lookups in check write.
        LogCapture log;
        c.check(*this, log);
    }
}

// Two providers that both hold a type of the same name: the one listed first answers.
TEST_F(ChopperDefinitionTest, EqualNameIdsGiveTheFirstListed) {
    TempFolder second;
    std::filesystem::create_directories(std::filesystem::path(NarrowPath()) / "Choppers" / "Twin");
    kxCamMode near = Preset({0.0f, 10.0f, 20.0f}, {});
    ASSERT_TRUE(SaveCameraPreset(u"Choppers\\Twin\\1.CAM", near));
    // The file matters only because writing it creates the type's folder in the second provider.
    second.Write("Choppers/Twin/readme.txt", "x");
    auto* later = new FolderProvider(second.Prefix());
    // Added at the back, so this provider's folder is listed after the fixture's.
    FileProviders.push_back(later);
    ChopperDefinition* twin = FindChopperDefinition(u"Twin");
    const std::size_t count = ChopperDefinitions().size();
    // The provider is removed and deleted before the first assertion that can end the test, so a
    // failure cannot leave it in the global list for later tests.
    FileProviders.pop_back();
    delete later;
    ASSERT_NE(twin, nullptr);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(twin, ChopperDefinitions().front().get());
    EXPECT_EQ(twin->cameraPresets[0].offset.y, 10.0f);
}

// The camera answers of every vehicle type: the mode modulo ten, the record handed out for editing,
// and the save centring the first four presets.
TEST_F(ChopperDefinitionTest, CameraPresetAnswers) {
    MakeType("Cam");
    ChopperDefinition* d = FindChopperDefinition(u"Cam");
    ASSERT_NE(d, nullptr);
    d->cameraPresets[2].offset = {7.0f, 30.0f, 90.0f};
    kxCamMode asked;
    asked.camera = 55;
    // 12 modulo 10 selects preset 2. The camera value of 55 is there to show that the answer
    // overwrites the whole message record.
    asked.mode = 12;
    AnswerVehicleCamMode(d->cameraPresets, asked);
    EXPECT_EQ(asked.mode, 2u);
    EXPECT_EQ(asked.camera, 0u) << "the whole record is copied";
    EXPECT_EQ(asked.offset.z, 90.0f);

    kxCamEdit edit;
    // 21 modulo 10 selects preset 1. The answer is a pointer into the definition's own array, so
    // the edit below changes the preset without a further message.
    edit.mode = 21;
    AnswerVehicleCamEdit(d->cameraPresets, edit);
    ASSERT_EQ(edit.record, &d->cameraPresets[1]);
    edit.record->lookAt = {3.0f, 4.0f, 5.0f};
    EXPECT_EQ(d->cameraPresets[1].lookAt.y, 4.0f);

    // Centring sets x to 0 in both the offset and the look-at point and leaves y and z alone: the
    // offset 7, 30, 90 becomes 0, 30, 90.
    ASSERT_TRUE(d->SaveCameraPresets());
    EXPECT_EQ(d->cameraPresets[2].offset.x, 0.0f) << "centred in memory too";
    EXPECT_EQ(d->cameraPresets[1].lookAt.x, 0.0f);
    std::string expected = "KX2";
    const auto word = [&expected](const void* p) { expected.append(static_cast<const char*>(p), 4); };
    const std::uint32_t version = 3;
    word(&version);
    // The order in the file is offset, rotation with w last, then look-at point.
    const float values[10] = {0.0f, 30.0f, 90.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f};
    for (const float& value : values) {
        word(&value);
    }
    EXPECT_EQ(ReadBytes("Choppers/Cam/3.CAM"), expected);
    for (const char* file : {"Choppers/Cam/1.CAM", "Choppers/Cam/2.CAM", "Choppers/Cam/4.CAM"}) {
        // Presets that were never edited are written as well. The size is 3 bytes of tag, 4 of
        // version and 10 floats of 4 bytes: 3 + 4 + 40 = 47.
        EXPECT_EQ(ReadBytes(file).size(), 47u) << file;
    }
}

} // namespace
