// The garage scene and its display slots, on a garage model written here (a mirror floor, a back wall,
// the tracks "Front" (records Front0, Front1) and "Side" (Side2, Side3), lights of record types 0 to 3)
// and a test car (a red box with a side decal projector in its first model and a roof one only in its
// last, three skins, a part with two variations, two decal entries). The pictures are drawn on the
// Direct3D 9 device over OpenGL (llvmpipe when headless) with the demo shaders; the pass order and the
// slots on the null backend, watched through the recording wrapper.

#include "frontend/pages/garage/GarageScene.h"

#include "cars/definitions/CarDefinition.h"
#include "core/Engine.h"
#include "core/ResourceFactory.h"
#include "core/files/FileProvider.h"
#include "core/files/FolderProvider.h"
#include "core/tests/LogCapture.h"
#include "core/tests/TempFolder.h"
#include "lighting/lights/FastLight.h"
#include "lighting/renderer/FastLighting.h"
#include "render/BoxModelMaker.h"
#include "render/BufferPools.h"
#include "render/MeshBuildResult.h"
#include "render/Model.h"
#include "render/SpriteRenderer.h"
#include "render/d3d9/D3D9Video.h"
#include "render/shaders/ShaderInstance.h"
#include "render/tests/DeviceTestSupport.h"
#include "triggers/SineEase.h"
#include "ui/GameMenuItem.h"
#include "ui/MenuFuncRegistry.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <string>

namespace {

constexpr float PI = 3.1415927f;
constexpr int SIZE = 256;
constexpr const char16_t* CAR_MODEL = u"Vehicles\\GarageTest\\Chassis.KXM";
constexpr const char16_t* CAR_LAST_MODEL = u"Vehicles\\GarageTest\\Damaged.KXM";

// ---- Content written for the tests ------------------------------------------------------------------

// Boxes, lights and cameras.
class ModelWriter : public BoxModelMaker {
public:
    using BoxModelMaker::BoxModelMaker;

    void Camera(const WString& name, const Vec3& position, const Quat& rotation, float degrees,
                bool ortho = false, float nearPlane = 1.0f, float farPlane = 1000.0f) {
        MeshCamera camera;
        camera.name = name;
        camera.flag = ortho;
        camera.position = position;
        camera.rotation = rotation;
        camera.thirdVector = {nearPlane, farPlane, 0.0f};
        camera.fov = degrees;
        result.cameras.push_back(camera);
    }

    void Light(std::uint32_t type, const Vec3& position, const Quat& rotation, float intensity, float range) {
        MeshLight light;
        light.name = WidenString(("Lamp" + std::to_string(result.lights.size())).c_str());
        light.type = type;
        light.position = position;
        light.rotation = rotation;
        light.firstColour = {intensity, intensity, intensity, 1.0f};
        light.secondColour = {0.0f, 0.0f, 0.0f, 0.0f};
        light.further[0] = 30.0f;
        light.further[1] = 50.0f;
        light.further[2] = 1.0f;
        light.further[3] = range;
        result.lights.push_back(light);
    }
};

// The record rotation that the scene turns into the engine rotation `engine` (the quarter turns and
// the conjugate undone).
Quat RecordFor(const Quat& engine) {
    Quat turn{0.0f, 0.0f, 0.0f, 1.0f};
    Quat::Roll(turn, PI / 2.0f);
    Quat::Pitch(turn, -PI / 2.0f);
    Quat::Yaw(turn, PI / 2.0f);
    return QuatMultiply(QuatConjugate(turn), QuatConjugate(engine));
}

// Turned down about x by the angle (the engine camera looks along -z).
Quat LookingDown(float radians) {
    return {std::sin(radians / 2.0f), 0.0f, 0.0f, std::cos(radians / 2.0f)};
}

const Vec3 FRONT_EYE{0.0f, 15.0f, 60.0f};
const float FRONT_PITCH = std::atan2(10.0f, 60.0f); // at the car's middle, 5 up

// The floor's top at y = 0 and a thin floor, so the bottom of the bounds is the mirror plane.
void WriteGarage() {
    ModelWriter garage(u"Models\\Garage.KXM");
    const std::uint32_t floor = garage.ColourMaterial(u"kxGarageFloor.KXS", 0.3f, 0.3f, 0.32f);
    const std::uint32_t wall = garage.ColourMaterial(u"kxGarage.KXS", 0.25f, 0.3f, 0.45f);
    garage.Box(u"Floor", floor, {0.0f, -0.01f, 0.0f}, {150.0f, 0.01f, 150.0f});
    garage.Box(u"BackWall", wall, {0.0f, 40.0f, -80.0f}, {150.0f, 40.0f, 1.0f});
    const Quat front = RecordFor(LookingDown(FRONT_PITCH));
    const float fov = 40.0f * 1.3333333f;
    garage.Camera(u"Front0", FRONT_EYE, front, fov);
    garage.Camera(u"Side2", {70.0f, 20.0f, 10.0f}, front, 30.0f);
    garage.Camera(u"Front1", {0.0f, 25.0f, 70.0f}, front, 2.0f * fov);
    garage.Camera(u"Side3", {80.0f, 30.0f, 20.0f}, front, 60.0f);
    const Quat ahead = RecordFor({0.0f, 0.0f, 0.0f, 1.0f});
    garage.Light(0, {0.0f, 60.0f, 30.0f}, ahead, 0.6f, 300.0f);
    garage.Light(1, {-60.0f, 30.0f, 40.0f}, ahead, 0.2f, 200.0f);
    // Shining towards -z and down.
    garage.Light(2, {0.0f, 0.0f, 0.0f}, RecordFor(QuatMultiply(LookingDown(0.7f), {0.0f, 1.0f, 0.0f, 0.0f})),
                 0.7f, 1000.0f);
    garage.Light(3, {0.0f, 40.0f, 60.0f}, RecordFor(LookingDown(0.6f)), 0.3f, 300.0f);
    ASSERT_TRUE(garage.result.Save());
}

// A red body of the test car's bounds (centre y 2, half height 5), a spoiler in two variations, and
// the projector records: DECAL_SIDE in both models, DECAL_ROOF only in the last.
void WriteCarModels() {
    for (const WString& name : {WString(CAR_MODEL), WString(CAR_LAST_MODEL)}) {
        ModelWriter car(name);
        const std::uint32_t paint = car.ColourMaterial(u"kxGarage.KXS", 0.9f, 0.1f, 0.08f);
        car.Box(u"CAR_BODY", paint, {0.0f, 2.0f, 0.0f}, {8.0f, 5.0f, 20.0f});
        car.Box(u"SPOILER_LOW", paint, {0.0f, 7.5f, 18.0f}, {7.0f, 0.5f, 1.0f});
        car.Box(u"SPOILER_HIGH", paint, {0.0f, 9.0f, 18.0f}, {7.0f, 0.5f, 1.0f});
        car.Camera(u"DECAL_SIDE_L", {-12.0f, 2.0f, 0.0f}, RecordFor({0.0f, 0.0f, 0.0f, 1.0f}), 20.0f, true,
                   0.5f, 30.0f);
        if (name == CAR_LAST_MODEL) {
            car.Camera(u"DECAL_ROOF", {0.0f, 12.0f, 0.0f}, RecordFor(LookingDown(PI / 2.0f)), 12.0f, true);
        }
        ASSERT_TRUE(car.result.Save());
    }
}

// Three skins, one part with two variations, a side decal with two entries and a roof decal.
std::unique_ptr<CarDefinition> MakeTestCar(VideoDevice* device) {
    auto car = std::make_unique<CarDefinition>();
    car->Name = u"GarageTest";
    car->ChassisFiles = {CAR_MODEL, CAR_LAST_MODEL};
    for (const char16_t* skin : {u"_Red", u"_Green", u"_Blue"}) {
        car->Skins.emplace_back();
        car->Skins.back().Name = skin;
    }
    car->Parts.emplace_back();
    car->Parts[0].Variations = {{0, u"SPOILER_LOW"}, {1, u"SPOILER_HIGH"}};
    car->BoxCentre = {0.0f, 2.0f, 0.0f};
    car->BoxHalfSize = {8.0f, 5.0f, 20.0f};
    CarDecal side;
    side.Reference = u"DECAL_SIDE";
    side.Aspect = 2.0f;
    CarDecal roof;
    roof.Reference = u"DECAL_ROOF";
    roof.Aspect = 1.0f;
    for (int entry = 0; entry < 2; ++entry) {
        CarDecalVariation variation;
        variation.Id = entry;
        if (device != nullptr) {
            variation.Shader.reset(device->LoadShader(u"Cars\\kxCarDecal.KXS", VarTree()));
        }
        side.Variations.push_back(variation);
        roof.Variations.push_back(variation);
    }
    car->Decals = {side, roof};
    return car;
}

// The content folder (WritePath) and the source data's shaders at the front of the file providers.
class GarageFiles {
public:
    GarageFiles() {
        // The shaders are looked up most: their folder first.
        FileProviders.insert(FileProviders.begin(), written);
        FileProviders.insert(FileProviders.begin(), data);
        ConsoleVariables.Set(u"WritePath", folder.Prefix());
        ShaderFactory().folders = {u"Shaders",        u"Shaders\\Legacy",   u"Shaders\\Sprite",
                                   u"Shaders\\Utils", u"Shaders\\Lighting", u"Shaders\\Effects"};
    }
    ~GarageFiles() {
        ShaderFactory().folders = savedFolders;
        ConsoleVariables.Set(u"WritePath", u"");
        for (FileProvider* provider :
             {static_cast<FileProvider*>(written), static_cast<FileProvider*>(data)}) {
            FileProviders.erase(std::find(FileProviders.begin(), FileProviders.end(), provider));
            delete provider;
        }
    }
    GarageFiles(const GarageFiles&) = delete;
    GarageFiles& operator=(const GarageFiles&) = delete;

    TempFolder folder;

private:
    FolderProvider* written = new FolderProvider(folder.Prefix());
    FolderProvider* data = new FolderProvider(WidenString(KX_SOURCE_DATA_DIR) + u"\\");
    std::vector<WString> savedFolders = ShaderFactory().folders;
};

kxMenuImage Request(GarageScene& scene, kxGameMenuItem* item, const VarTree& params = {}) {
    kxMenuImage image;
    image.Params = params;
    image.Item = item;
    scene.HandleMessage(kxMenuImageName.id, &image, sizeof image, 0);
    return image;
}

VarTree Params(std::initializer_list<std::pair<const char16_t*, const char16_t*>> values) {
    VarTree params;
    for (const auto& [name, value] : values) {
        params.Set(name, value);
    }
    return params;
}

void Frame(GarageScene& scene, std::uint32_t counter, float dt) {
    kxGameMenuUpdate update;
    update.Frame = counter;
    update.DeltaTime = dt;
    scene.HandleMessage(kxGameMenuUpdateName.id, &update, sizeof update, 0);
}

bool Taken(const VideoResource* texture) {
    return std::any_of(TexturePool().begin(), TexturePool().end(), [&](const TexturePoolRecord& record) {
        return record.texture == texture && record.free == 0;
    });
}

// ---- Pictures on llvmpipe ---------------------------------------------------------------------------

// One device, garage and car for the suite: the scene loads its model and shaders once.
class GarageScenePictureTest : public ::testing::Test {
protected:
    struct Shared {
        GarageFiles files;
        std::unique_ptr<D3D9Video> video;
        std::unique_ptr<EngineVideoScope> engineVideo;
        std::unique_ptr<SpriteRenderer> sprites;
        SpriteRenderer* savedSprites = nullptr;
        std::unique_ptr<CarDefinition> car;
        std::unique_ptr<GarageScene> scene;
    };

    static void SetUpTestSuite() {
        shared = new Shared();
        WriteGarage();
        WriteCarModels();
        shared->video = MakeGLDevice({64, 64});
        if (shared->video->device == nullptr) {
            return;
        }
        shared->engineVideo = std::make_unique<EngineVideoScope>(shared->video.get());
        shared->savedSprites = TheSpriteRenderer;
        shared->sprites = std::make_unique<SpriteRenderer>(shared->video.get());
        TheSpriteRenderer = shared->sprites.get();
        shared->car = MakeTestCar(shared->video.get());
        shared->scene = std::make_unique<GarageScene>();
        // Decal 5 has no entry: the pictures show the paint alone.
        shared->scene->SetCar(shared->car.get(), 0, 5, 0, false, {0});
    }
    static void TearDownTestSuite() {
        shared->scene.reset();
        shared->car.reset();
        if (shared->video != nullptr) {
            shared->video->ReleaseBufferPools(true);
        }
        if (shared->sprites != nullptr) {
            TheSpriteRenderer = shared->savedSprites;
        }
        shared->sprites.reset();
        shared->engineVideo.reset();
        shared->video.reset();
        delete shared;
        shared = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(shared->video->device, nullptr);
        ASSERT_NE(shared->scene, nullptr);
        scene().clock = 0.0f;
    }

    static GarageScene& scene() { return *shared->scene; }

    // The image of the request, 0xRRGGBB, rows top to bottom.
    std::vector<std::uint32_t> Picture(kxGameMenuItem* item, const VarTree& params = {}) {
        D3D9Video& video = *shared->video;
        video.BeginScene();
        const kxMenuImage image = Request(scene(), item, params);
        video.EndScene();
        std::vector<std::uint32_t> pixels;
        EXPECT_NE(image.Texture, nullptr);
        if (image.Texture == nullptr) {
            return pixels;
        }
        const int width = static_cast<int>(image.Texture->GetWidth());
        const int height = static_cast<int>(image.Texture->GetHeight());
        pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        EXPECT_TRUE(
            video.ReadPixels(image.Texture, pixels.data(), static_cast<std::uint32_t>(pixels.size() * 4)));
        for (std::uint32_t& pixel : pixels) {
            pixel &= 0xFFFFFFu;
        }
        return pixels;
    }

    static std::uint32_t At(const std::vector<std::uint32_t>& pixels, int x, int y) {
        return pixels[static_cast<std::size_t>(y) * SIZE + static_cast<std::size_t>(x)];
    }
    static int Red(std::uint32_t pixel) { return static_cast<int>((pixel >> 16) & 0xFF); }
    static int Green(std::uint32_t pixel) { return static_cast<int>((pixel >> 8) & 0xFF); }
    static int Blue(std::uint32_t pixel) { return static_cast<int>(pixel & 0xFF); }
    static bool Reddish(std::uint32_t pixel) { return Red(pixel) > 40 && Red(pixel) > 2 * Green(pixel) + 10; }
    static int RedExcess(std::uint32_t pixel) { return Red(pixel) - (Green(pixel) + Blue(pixel)) / 2; }

    // The pixel of a world point in the last picture's view.
    static Vec2 PixelOf(const Vec3& point) { return scene().camera.ProjectPoint(point); }

    kxGameMenuItem item;
    static Shared* shared;
};

GarageScenePictureTest::Shared* GarageScenePictureTest::shared = nullptr;

TEST_F(GarageScenePictureTest, TheCarStandsInTheMiddleWithItsMirrorImageOnTheFloorBelow) {
    const std::vector<std::uint32_t> pixels = Picture(&item);
    ASSERT_EQ(pixels.size(), static_cast<std::size_t>(SIZE * SIZE));
    // The car's nose in the middle.
    const std::uint32_t middle = At(pixels, SIZE / 2, SIZE / 2);
    EXPECT_TRUE(Reddish(middle)) << std::hex << middle;

    // Below the nose's bottom edge the floor shows the nose mirrored: redder than the empty slot's floor
    // there, which is the garage lit by its lights, as is the wall behind.
    const Vec2 below = PixelOf({0.0f, -3.0f, 20.0f});
    ASSERT_GT(below.y, SIZE / 2.0f);
    ASSERT_LT(below.y, SIZE - 1.0f);
    const std::uint32_t mirrored = At(pixels, SIZE / 2, static_cast<int>(below.y));
    const std::vector<std::uint32_t> empty = Picture(&item, Params({{u"Index", u"3"}}));
    const std::uint32_t floor = At(empty, SIZE / 2, static_cast<int>(below.y));
    const std::uint32_t back = At(empty, SIZE / 2, SIZE / 2);
    EXPECT_GT(RedExcess(mirrored), RedExcess(floor) + 15) << std::hex << mirrored << " " << floor;
    EXPECT_FALSE(Reddish(floor)) << std::hex << floor;
    EXPECT_FALSE(Reddish(back)) << std::hex << back;
    EXPECT_GT(Red(floor) + Green(floor) + Blue(floor), 20) << std::hex << floor;
    EXPECT_GT(Red(back) + Green(back) + Blue(back), 20) << std::hex << back;
    // Without a car the floor under the nose is the same as beside it.
    const std::uint32_t beside = At(empty, SIZE / 8, static_cast<int>(below.y));
    EXPECT_NEAR(RedExcess(floor), RedExcess(beside), 6) << std::hex << floor << " " << beside;
}

TEST_F(GarageScenePictureTest, ImageParametersChooseTrackTimeAndSlot) {
    const CameraTrack& front = scene().tracks[0];
    const CameraTrack& side = scene().tracks[1];
    ASSERT_EQ(scene().tracks.size(), 2u);
    EXPECT_EQ(front.name, u"Front");
    EXPECT_EQ(side.name, u"Side");

    struct Case {
        const char* name;
        VarTree params;
        float clock;
        const CameraTrack* track;
        float towardsOther; // the share of the way from key 0 to key 1
        std::int32_t slot;
    };
    const Case cases[] = {
        {"defaults", {}, 0.0f, &front, 0.0f, 0},
        {"unknown track", Params({{u"Camera", u"Nowhere"}}), 0.0f, &front, 0.0f, 0},
        {"side track, quarter way", Params({{u"Camera", u"side"}}), 0.25f, &side, SineEase(0.25f, true, true),
         0},
        {"standing halfway back", Params({{u"TimeScale", u"0"}, {u"TimeOffset", u"1.5"}}), 7.0f, &front,
         1.0f - SineEase(0.5f, true, true), 0},
        {"empty slot", Params({{u"Index", u"4"}}), 0.0f, &front, 0.0f, 4},
        {"slot out of range", Params({{u"Index", u"9"}}), 0.0f, &front, 0.0f, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scene().clock = c.clock;
        Picture(&item, c.params);
        const Vec3 expected = Vec3Lerp(c.track->position[0], c.track->position[1], c.towardsOther);
        EXPECT_NEAR(scene().camera.Position.x, expected.x, 1e-3f);
        EXPECT_NEAR(scene().camera.Position.y, expected.y, 1e-3f);
        EXPECT_NEAR(scene().camera.Position.z, expected.z, 1e-3f);
        const float fov = c.track->fov[0] + (c.track->fov[1] - c.track->fov[0]) * c.towardsOther;
        EXPECT_NEAR(scene().camera.Fov, fov, 1e-4f);
        EXPECT_EQ(scene().shownSlot, c.slot);
        EXPECT_FLOAT_EQ(scene().camera.Aspect, 1.0f);
    }
}

TEST_F(GarageScenePictureTest, TwoItemsInOneFrameStepTheClockOnce) {
    scene().clock = 0.0f;
    const std::uint32_t frame = scene().lastFrame + 1;
    Frame(scene(), frame, 0.5f);
    Frame(scene(), frame, 0.5f);
    EXPECT_FLOAT_EQ(scene().clock, 0.5f);
    Frame(scene(), frame + 1, 0.25f);
    EXPECT_FLOAT_EQ(scene().clock, 0.75f);
}

// Each item keeps its own target until it asks again, so six pictures of one frame stay apart: the
// empty slots show no car, the filled ones do.
TEST_F(GarageScenePictureTest, SixItemsOfOneFrameKeepTheirOwnPictures) {
    for (std::int32_t slot = 1; slot < GarageScene::SLOT_COUNT; slot += 2) {
        scene().SetCar(shared->car.get(), slot, 0, slot, false, {1});
    }
    kxGameMenuItem items[GarageScene::SLOT_COUNT];
    D3D9Video& video = *shared->video;
    video.BeginScene();
    VideoResource* textures[GarageScene::SLOT_COUNT] = {};
    for (std::int32_t slot = 0; slot < GarageScene::SLOT_COUNT; ++slot) {
        const std::u16string index(1, static_cast<char16_t>(u'0' + slot));
        textures[slot] = Request(scene(), &items[slot], Params({{u"Index", index.c_str()}})).Texture;
    }
    video.EndScene();
    for (std::int32_t slot = 0; slot < GarageScene::SLOT_COUNT; ++slot) {
        SCOPED_TRACE(slot);
        ASSERT_NE(textures[slot], nullptr);
        EXPECT_TRUE(Taken(textures[slot]));
        for (std::int32_t other = 0; other < slot; ++other) {
            EXPECT_NE(textures[slot], textures[other]);
        }
        std::vector<std::uint32_t> pixels(SIZE * SIZE);
        ASSERT_TRUE(video.ReadPixels(textures[slot], pixels.data(), SIZE * SIZE * 4));
        const bool filled = slot == 0 || slot % 2 == 1;
        EXPECT_EQ(Reddish(pixels[SIZE / 2 * SIZE + SIZE / 2] & 0xFFFFFFu), filled);
    }
    // The next request of an item gives its own back first: the pool hands the same target out again.
    const std::size_t pooled = TexturePool().size();
    const VideoResource* again = Request(scene(), &items[2], Params({{u"Index", u"2"}})).Texture;
    EXPECT_EQ(TexturePool().size(), pooled);
    EXPECT_TRUE(Taken(textures[3]));
    (void)again;
}

TEST_F(GarageScenePictureTest, TracksAndLightsComeFromTheModelRecords) {
    const CameraTrack& front = scene().tracks[0];
    EXPECT_NEAR(front.position[0].z, 60.0f, 1e-5f);
    EXPECT_NEAR(front.position[1].z, 70.0f, 1e-5f);
    // The record turned back into the engine rotation it was written for.
    const Quat down = LookingDown(FRONT_PITCH);
    const float dot = front.rotation[0].x * down.x + front.rotation[0].y * down.y +
                      front.rotation[0].z * down.z + front.rotation[0].w * down.w;
    EXPECT_NEAR(std::fabs(dot), 1.0f, 1e-5f);
    EXPECT_NEAR(front.fov[0], 40.0f * 1.3333333f * PI / 180.0f / 1.3333332538604736f, 1e-5f);
    // Records ending in 2 and 3 give keys 0 and 1.
    EXPECT_NEAR(scene().tracks[1].position[0].x, 70.0f, 1e-5f);
    EXPECT_NEAR(scene().tracks[1].position[1].x, 80.0f, 1e-5f);

    ASSERT_EQ(scene().lights.size(), 4u);
    const std::int32_t types[4] = {kxFastLight::TYPE_OMNI, kxFastLight::TYPE_OMNI,
                                   kxFastLight::TYPE_DIRECTIONAL, kxFastLight::TYPE_SPOT};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const kxFastLight& light = *scene().lights[i];
        EXPECT_EQ(light.type, types[i]);
        EXPECT_EQ(light.on, 1);
        EXPECT_NEAR(light.innerAngle, 30.0f * PI / 180.0f, 1e-6f);
        EXPECT_NEAR(light.outerAngle, 50.0f * PI / 180.0f, 1e-6f);
        EXPECT_EQ(std::find(scene().lighting->lights.begin(), scene().lighting->lights.end(), &light) !=
                      scene().lighting->lights.end(),
                  true);
    }
    EXPECT_FLOAT_EQ(scene().lights[0]->zFar, 300.0f);
    EXPECT_FLOAT_EQ(scene().lights[0]->diffuse[0], 0.6f);
}

// ---- The passes and the slots on the recording device ---------------------------------------------------

// Notes each pass of the scene's own kxRender in the device's call log, and the cull inversion around it.
class RecordingGarage : public GarageScene {
public:
    explicit RecordingGarage(d3d9::CallLog& log) : log(log) {}
    void OnRender(RenderPassContext& payload) override {
        if (payload.techniqueKey == 0) {
            passes.push_back({payload.pass, payload.excludedEntity});
            log.push_back("pass " + std::to_string(payload.pass) + " mode " +
                          std::to_string(payload.excludedEntity));
        }
        inversionAround = inversionAround || D3D9Video::CullInversion();
        GarageScene::OnRender(payload);
        inversionAround = inversionAround || D3D9Video::CullInversion();
    }
    d3d9::CallLog& log;
    std::vector<std::pair<std::int32_t, std::uint32_t>> passes;
    bool inversionAround = false;
};

// One null-backend device and the written files for the suite (the shader definitions load once); each
// case makes its own scene and car.
class GarageSceneDeviceTest : public ::testing::Test {
protected:
    struct Shared {
        GarageFiles files;
        d3d9::CallLog log;
        std::unique_ptr<D3D9Video> video;
        std::unique_ptr<EngineVideoScope> engineVideo;
        std::unique_ptr<RecordingGarage> scene;
    };

    static void SetUpTestSuite() {
        shared = new Shared();
        WriteGarage();
        WriteCarModels();
        shared->video = MakeNullDevice(&shared->log, d3d9::SHADER_MODEL_3_0, {SIZE, SIZE});
        shared->video->pixelShaderLevel = 20;
        shared->engineVideo = std::make_unique<EngineVideoScope>(shared->video.get());
        shared->scene = std::make_unique<RecordingGarage>(shared->log);
    }
    static void TearDownTestSuite() {
        shared->scene.reset();
        if (shared->video != nullptr) {
            shared->video->ReleaseBufferPools(true);
        }
        shared->engineVideo.reset();
        shared->video.reset();
        delete shared;
        shared = nullptr;
    }
    // The shared scene's slots emptied, a fresh car (no projectors yet).
    void SetUp() override {
        ASSERT_NE(shared->video->device, nullptr);
        car = MakeTestCar(shared->video.get());
        for (CarDisplaySlot& slot : scene->slots) {
            slot = CarDisplaySlot();
        }
        scene->passes.clear();
        shared->log.clear();
    }
    void TearDown() override {
        for (CarDisplaySlot& slot : scene->slots) {
            slot = CarDisplaySlot();
        }
        car.reset();
        shared->log.clear();
    }

    static Shared* shared;
    d3d9::CallLog& log = shared->log;
    D3D9Video* video = shared->video.get();
    RecordingGarage* scene = shared->scene.get();
    std::unique_ptr<CarDefinition> car;
};

GarageSceneDeviceTest::Shared* GarageSceneDeviceTest::shared = nullptr;

// 32 mirror passes (mode 333), the car drawn with the cull modes swapped, then 32 main passes; the
// garage only in the main ones. The colour, mirror and depth targets stay taken until the item asks
// again, and the stacks are as they were.
TEST_F(GarageSceneDeviceTest, MirrorPassesThenMainPassesWithCullInversionAroundTheCarOnly) {
    RecordingGarage* recording = scene;
    // Decal 5 has no entry: no decal draws among the car's.
    scene->SetCar(car.get(), 0, 5, 0, false, {0});
    const std::size_t targets = video->renderTargetStack.size();
    const std::size_t depths = video->depthStencilStack.size();
    kxGameMenuItem item;
    log.clear();
    const kxMenuImage image = Request(*scene, &item);
    ASSERT_NE(image.Texture, nullptr);

    std::vector<std::pair<std::int32_t, std::uint32_t>> expected;
    for (std::uint32_t mode : {GarageScene::MIRROR_MODE, 0u}) {
        for (std::int32_t pass = 0; pass < 32; ++pass) {
            expected.emplace_back(pass, mode);
        }
    }
    EXPECT_EQ(recording->passes, expected);
    EXPECT_FALSE(D3D9Video::CullInversion());

    // The car body and the garage floor are drawn with one call each; in the mirror passes (the car
    // alone) with the cull mode swapped to clockwise, in the main passes as the shaders give it.
    bool mirror = false;
    std::string cull;
    std::set<std::string> mirrorCulls;
    std::set<std::string> mainCulls;
    for (const std::string& line : log) {
        if (line.rfind("pass ", 0) == 0) {
            mirror = line.find("mode 333") != std::string::npos;
        } else if (line.rfind("SetRenderState(22, ", 0) == 0) {
            cull = line.substr(19, 1);
        } else if (line.rfind("DrawIndexedPrimitive(4, 0, 0, 24, 0, 12)", 0) == 0) {
            (mirror ? mirrorCulls : mainCulls).insert(cull);
        }
    }
    EXPECT_EQ(mirrorCulls, std::set<std::string>{"2"});
    EXPECT_EQ(mainCulls, std::set<std::string>{"3"});

    // With a decal entry the car is drawn once more in pass 2 of each view for its one side projector.
    const auto bodyDrawsInPass2 = [&] {
        std::size_t count = 0;
        bool inPass2 = false;
        for (const std::string& line : log) {
            if (line.rfind("pass ", 0) == 0) {
                inPass2 = line.rfind("pass 2 ", 0) == 0;
            } else if (inPass2 && line.rfind("DrawIndexedPrimitive(4, 0, 0, 24, 0, 12)", 0) == 0) {
                ++count;
            }
        }
        return count;
    };
    const std::size_t withoutDecal = bodyDrawsInPass2();
    scene->SetCar(car.get(), 0, 0, 0, false, {0});
    ASSERT_EQ(car->Decals[0].Projectors.size(), 1u);
    log.clear();
    kxGameMenuItem decalItem;
    Request(*scene, &decalItem);
    EXPECT_EQ(bodyDrawsInPass2(), withoutDecal + 2);

    EXPECT_EQ(video->renderTargetStack.size(), targets);
    EXPECT_EQ(video->depthStencilStack.size(), depths);
    const GarageScene::HeldTargets held = scene->held.at(&item);
    EXPECT_EQ(held.colour, image.Texture);
    for (VideoResource* texture : {held.colour, held.mirror}) {
        EXPECT_TRUE(Taken(texture));
    }
    const std::size_t pooled = TexturePool().size();
    const kxMenuImage again = Request(*scene, &item);
    EXPECT_EQ(TexturePool().size(), pooled);
    EXPECT_EQ(again.Texture, image.Texture);
}

// Each row changes one argument of the call before it on slot 0 and says whether the instance is
// rebuilt (with the frame timer restarted) and which skin the slot then holds.
TEST_F(GarageSceneDeviceTest, SetCarRebuildsOnlyWhatChanged) {
    struct Row {
        const char* name;
        std::int32_t skin;
        std::int32_t decal;
        bool lastModel;
        std::vector<std::uint32_t> parts;
        bool rebuilt;
        std::int32_t shownSkin;
    };
    const Row rows[] = {
        {"first call", 0, 0, false, {0}, true, 0},
        {"same call again", 0, 0, false, {0}, false, 0},
        {"skin 5 of 3", 5, 0, false, {0}, true, 2},
        {"skin 2 after 5", 2, 0, false, {0}, false, 2},
        {"skin 5 again", 5, 0, false, {0}, true, 2},
        {"skin -1 of 3", -1, 0, false, {0}, true, 2},
        {"another decal", -1, 1, false, {0}, true, 2},
        {"another part choice", -1, 1, false, {1}, true, 2},
        {"one more part value", -1, 1, false, {1, 0}, true, 2},
        {"the last model", -1, 1, true, {1, 0}, true, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Model* before = scene->Slot(0).instance.get();
        Engine.frameTimer.last = 12345;
        scene->SetCar(car.get(), row.skin, row.decal, 0, row.lastModel, row.parts);
        const CarDisplaySlot& slot = scene->Slot(0);
        ASSERT_NE(slot.instance, nullptr);
        EXPECT_EQ(slot.instance.get() != before, row.rebuilt);
        EXPECT_EQ(Engine.frameTimer.last != 12345, row.rebuilt);
        EXPECT_EQ(slot.skin, row.shownSkin);
        EXPECT_EQ(slot.decal, row.decal);
        EXPECT_EQ(slot.lastModel, row.lastModel);
        EXPECT_EQ(slot.parts, row.parts);
        EXPECT_EQ(slot.definition, car.get());
        EXPECT_EQ(slot.instance->parent, &scene->variables);
        EXPECT_EQ(slot.instance->data->keyName.find(row.lastModel ? u"Damaged" : u"Chassis") != WString::npos,
                  true);
        // The side projector once for the definition; the roof one only once the last model showed it.
        EXPECT_EQ(car->Decals[0].Projectors.size(), 1u);
        EXPECT_EQ(car->Decals[1].Projectors.size(), row.lastModel ? 1u : 0u);
    }
    // The chosen variation shows, the other is hidden.
    ModelNode* high = static_cast<Model*>(scene->Slot(0).instance.get())->FindNode(u"SPOILER_HIGH");
    ModelNode* low = static_cast<Model*>(scene->Slot(0).instance.get())->FindNode(u"SPOILER_LOW");
    ASSERT_NE(high, nullptr);
    ASSERT_NE(low, nullptr);
    EXPECT_FALSE(high->hidden);
    EXPECT_TRUE(low->hidden);

    // The projector as the record gives it: orthographic, its size from the angle and the aspect.
    const kxCamera& side = *car->Decals[0].Projectors[0];
    EXPECT_TRUE(side.IsOrtho());
    EXPECT_FLOAT_EQ(side.OrthoWidth, 20.0f);
    EXPECT_FLOAT_EQ(side.OrthoHeight, 40.0f);
    EXPECT_FLOAT_EQ(side.Near, 0.5f);
    EXPECT_FLOAT_EQ(side.Far, 30.0f);
    EXPECT_FLOAT_EQ(side.Position.x, -12.0f);

    // Another slot shares the definition's projectors.
    scene->SetCar(car.get(), 1, 0, 1, false, {});
    EXPECT_EQ(scene->Slot(1).skin, 1);
    EXPECT_EQ(car->Decals[0].Projectors.size(), 1u);
    EXPECT_NE(scene->Slot(1).instance, nullptr);
}

TEST_F(GarageSceneDeviceTest, CallsThatCannotShowACarChangeNothing) {
    scene->SetCar(car.get(), 0, 0, 2, false, {});
    const Model* shown = scene->Slot(2).instance.get();
    CarDefinition bare;
    bare.Name = u"Bare";
    bare.ChassisFiles = {CAR_MODEL};
    CarDefinition unmodelled;
    unmodelled.Name = u"Unmodelled";
    unmodelled.Skins.emplace_back();

    LogCapture capture;
    for (CarDefinition* definition : {&bare, &bare, &unmodelled}) {
        scene->SetCar(definition, 0, 0, 2, false, {});
        EXPECT_EQ(scene->Slot(2).instance.get(), shown);
        EXPECT_EQ(scene->Slot(2).definition, car.get());
    }
    const auto logged = [&](const char* text) {
        return std::count_if(capture.lines.begin(), capture.lines.end(), [&](const WString& line) {
            return line.find(WidenString(text)) != WString::npos;
        });
    };
    EXPECT_EQ(logged("car Bare has no model or no skin"), 1);
    EXPECT_EQ(logged("car Unmodelled has no model or no skin"), 1);

    for (std::int32_t slot : {6, -1}) {
        scene->SetCar(car.get(), 0, 0, slot, false, {});
    }
    EXPECT_EQ(logged("display slot 6 is not 0 to 5"), 1);
    EXPECT_EQ(logged("display slot -1 is not 0 to 5"), 1);
    for (std::int32_t slot = 0; slot < GarageScene::SLOT_COUNT; ++slot) {
        EXPECT_EQ(scene->Slot(slot).instance != nullptr, slot == 2);
    }
}

// A garage model without camera records leaves the camera where it was; a missing garage model is
// logged and the picture is the lit empty target.
TEST_F(GarageSceneDeviceTest, WithoutAGarageModelThePictureIsTheEmptyTarget) {
    ASSERT_TRUE(
        std::filesystem::remove(std::filesystem::path(shared->files.folder.path) / "Models" / "Garage.KXM"));
    LogCapture capture;
    auto bare = std::make_unique<GarageScene>();
    GarageScene* scene = bare.get();
    EXPECT_TRUE(capture.Contains("Models\\Garage.KXM"));
    EXPECT_EQ(scene->garage, nullptr);
    EXPECT_TRUE(scene->tracks.empty());
    EXPECT_TRUE(scene->lights.empty());
    scene->camera.Position = {1.0f, 2.0f, 3.0f};
    scene->SetCar(car.get(), 0, 0, 0, false, {});
    kxGameMenuItem item;
    const kxMenuImage image = Request(*scene, &item, Params({{u"x", u"128"}, {u"y", u"64"}}));
    ASSERT_NE(image.Texture, nullptr);
    EXPECT_FLOAT_EQ(image.Texture->GetWidth(), 128.0f);
    EXPECT_FLOAT_EQ(image.Texture->GetHeight(), 64.0f);
    EXPECT_FLOAT_EQ(scene->camera.Position.z, 3.0f);
    EXPECT_FLOAT_EQ(scene->camera.Aspect, 2.0f);
    WriteGarage();
}

// The pages' device step makes the one scene and registers it as kxVOXGarageRender; the release step
// unregisters and destroys it (before the device goes).
TEST_F(GarageSceneDeviceTest, TheDeviceStepRegistersTheOneSceneAndTheReleaseStepDestroysIt) {
    RegisterGarageScene();
    GarageScene* one = TheGarageScene();
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(TheGarageScene(), one);
    EXPECT_EQ(LookupMenuFunc(u"kxVOXGarageRender"), one);
    EXPECT_NE(one->lighting, nullptr);
    ReleaseGarageScene();
    EXPECT_EQ(LookupMenuFunc(u"kxVOXGarageRender"), nullptr);
    ReleaseGarageScene();
}

TEST(GarageSceneTest, WithoutAVideoDeviceTheSceneIsEmptyAndSetCarDoesNothing) {
    EngineVideoScope none(nullptr);
    GarageScene scene;
    EXPECT_EQ(scene.lighting, nullptr);
    EXPECT_EQ(scene.garage, nullptr);
    EXPECT_EQ(scene.worldId, NO_VARIABLE_ID);
    CarDefinition car;
    car.ChassisFiles = {CAR_MODEL};
    car.Skins.emplace_back();
    scene.SetCar(&car, 0, 0, 0, false, {});
    EXPECT_EQ(scene.Slot(0).definition, nullptr);
    EXPECT_EQ(scene.Slot(0).skin, -1);
    kxMenuImage image;
    scene.HandleMessage(kxMenuImageName.id, &image, sizeof image, 0);
    EXPECT_EQ(image.Texture, nullptr);
    EXPECT_EQ(scene.GetClassName(), u"kxVOXGarageRender");
    EXPECT_TRUE(scene.IsA(kxVOXGarageRenderName.id));
}

TEST(GarageSceneTest, EqualUIntVectorsComparesLengthAndOrder) {
    EXPECT_TRUE(EqualUIntVectors({}, {}));
    EXPECT_TRUE(EqualUIntVectors({1, 2}, {1, 2}));
    EXPECT_FALSE(EqualUIntVectors({1, 2}, {2, 1}));
    EXPECT_FALSE(EqualUIntVectors({1}, {1, 0}));
}

// Eased ends follow (1 - cos(pi t)) / 2, plain ends t, blended from the start's form to the end's by t.
TEST(GarageSceneTest, SineEaseWithEachFlagPair) {
    struct Case {
        bool in;
        bool out;
        float expected[4]; // at t = 0, 0.25, 0.5, 1
    };
    const Case cases[] = {
        {false, false, {0.0f, 0.25f, 0.5f, 1.0f}},
        {true, false, {0.0f, 0.172335f, 0.5f, 1.0f}},
        {false, true, {0.0f, 0.224112f, 0.5f, 1.0f}},
        {true, true, {0.0f, 0.146447f, 0.5f, 1.0f}},
    };
    const float times[4] = {0.0f, 0.25f, 0.5f, 1.0f};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "in " << c.in << ", out " << c.out);
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(SineEase(times[i], c.in, c.out), c.expected[i], 1e-5f) << times[i];
        }
        EXPECT_FLOAT_EQ(SineEase(1.5f, c.in, c.out), 1.0f);
    }
}

} // namespace
