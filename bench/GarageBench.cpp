// Benchmark of the garage scene: six 256 x 256 garage images a frame, each of its own image item and
// display slot holding the demo car, on the Direct3D 9 device over OpenGL (llvmpipe when headless) with
// the build's data folder ("Models\Garage.KXM", the demo car and the shaders), for 300 frames; side by
// side, in the same run, the same car drawn once into the same targets without the mirror and the pass
// walk. Each half is timed until every image has been drawn. Not run by CTest. With KX_BENCH_PICTURE
// set, the first image of the last frame is dumped.
// Last line: garage_bench: ms_per_image=M bare_ms=B ratio=R.
// Usage: garage_bench [frames]

#include "bench/BenchDevice.h"
#include "cars/definitions/CarDefinition.h"
#include "core/Engine.h"
#include "core/ResourceFactory.h"
#include "core/files/FileProvider.h"
#include "core/files/FolderProvider.h"
#include "frontend/pages/garage/GarageScene.h"
#include "render/Model.h"
#include "render/TextureDecoders.h"
#include "ui/GameMenuItem.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::int32_t SIZE = 256;
constexpr int IMAGES = GarageScene::SLOT_COUNT;

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The image requests of one frame: the clock's step, then one request per item.
void GarageFrame(GarageScene& scene, kxGameMenuItem* items, std::uint32_t frame) {
    kxGameMenuUpdate update;
    update.Frame = frame;
    update.DeltaTime = 1.0f / 60.0f;
    scene.HandleMessage(kxGameMenuUpdateName.id, &update, sizeof update, 0);
    for (int i = 0; i < IMAGES; ++i) {
        kxMenuImage image;
        image.Item = &items[i];
        image.Params.Set(u"Index", std::u16string(1, static_cast<char16_t>(u'0' + i)));
        scene.HandleMessage(kxMenuImageName.id, &image, sizeof image, 0);
    }
}

// Each item's car drawn once, plainly, into the targets the item holds.
void BareFrame(GarageScene& scene, VideoDevice& device, kxGameMenuItem* items) {
    const Matrix44 viewProjection =
        Matrix44Transpose(Matrix44Multiply(scene.camera.View, scene.camera.Projection));
    for (int i = 0; i < IMAGES; ++i) {
        const GarageScene::HeldTargets& held = scene.held[&items[i]];
        const CarDisplaySlot& slot = scene.Slot(i);
        if (held.colour == nullptr || held.depth == nullptr || slot.instance == nullptr) {
            continue;
        }
        device.PushRenderTarget(held.colour, 0);
        device.PushDepthStencil(held.depth, 0);
        device.Clear(CLEAR_COLOUR | CLEAR_DEPTH, {0.0f, 0.0f, 0.0f, 1.0f}, 1.0f, 0);
        scene.variables.PushMatrix(scene.viewProjId, &viewProjection);
        MarkBoostNodes(MATRIX44_IDENTITY, 1, 0, slot.instance.get());
        scene.variables.PopValue(scene.viewProjId);
        device.PopRenderTarget();
        device.PopDepthStencil();
    }
}

// Reads every item's picture back: the device has then drawn all of them. Reading the screen would
// not wait, as nothing of the images lands there.
void WaitForImages(GarageScene& scene, VideoDevice& device, kxGameMenuItem* items,
                   std::vector<std::uint32_t>& pixels) {
    for (int i = 0; i < IMAGES; ++i) {
        if (VideoResource* colour = scene.held[&items[i]].colour) {
            device.ReadPixels(colour, pixels.data(), static_cast<std::uint32_t>(pixels.size() * 4));
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    FolderProvider* data = new FolderProvider(WidenString(KX_DATA_DIR) + u"\\");
    FileProviders.insert(FileProviders.begin(), data);
    KxtTextureDecoder kxtDecoder;
    ImageTextureDecoder imageDecoder;
    TextureFactory().decoders = {&kxtDecoder, &imageDecoder};
    TextureFactory().folders = {u"Textures"};
    ModelFactory().folders = {u"Models"};
    ShaderFactory().folders = {u"Shaders",        u"Shaders\\Legacy",   u"Shaders\\Sprite",
                               u"Shaders\\Utils", u"Shaders\\Lighting", u"Shaders\\Effects"};
    int result = 0;
    {
        BenchDevice device(SIZE, SIZE);
        if (!device.Ready()) {
            std::printf("garage_bench: no OpenGL device\n");
            return 1;
        }
        // With the device, so that the decal textures and shaders load.
        LoadCarDefinitions();
        const std::int32_t demo = FindCarIndexByName(u"Demo", false);
        if (demo < 0) {
            std::printf("garage_bench: no demo car in %s: build the content first\n", KX_DATA_DIR);
            return 1;
        }
        CarDefinition* car = CarDefinitions().data[demo];
        auto scene = std::make_unique<GarageScene>();
        if (scene->garage == nullptr) {
            std::printf("garage_bench: Models\\Garage.KXM did not load from %s\n", KX_DATA_DIR);
            result = 1;
        } else {
            for (int i = 0; i < IMAGES; ++i) {
                scene->SetCar(car, i, 0, i, false, {static_cast<std::uint32_t>(i % 2)});
            }
            kxGameMenuItem items[IMAGES];
            std::uint32_t frame = 1;
            // Untimed: the targets are made and the shaders compiled.
            device.Frame([&] { GarageFrame(*scene, items, frame++); });
            // Each half of a frame ends when the device has drawn every image into its targets.
            std::vector<std::uint32_t> read(static_cast<std::size_t>(SIZE) * SIZE);
            double garageMs = 0.0;
            double bareMs = 0.0;
            for (int f = 0; f < frames; ++f) {
                const auto start = Clock::now();
                device.Frame([&] { GarageFrame(*scene, items, frame++); });
                WaitForImages(*scene, *device.video, items, read);
                const auto middle = Clock::now();
                device.Frame([&] { BareFrame(*scene, *device.video, items); });
                WaitForImages(*scene, *device.video, items, read);
                garageMs += Milliseconds(middle - start);
                bareMs += Milliseconds(Clock::now() - middle);
            }
            // The last garage picture of the first item.
            device.Frame([&] { GarageFrame(*scene, items, frame++); });
            std::vector<std::uint32_t> pixels(static_cast<std::size_t>(SIZE) * SIZE);
            if (device.video->ReadPixels(scene->held[&items[0]].colour, pixels.data(),
                                         static_cast<std::uint32_t>(pixels.size() * 4))) {
                DumpBenchPicture(pixels, SIZE, SIZE, "garage");
            }
            const double perImage = garageMs / (static_cast<double>(frames) * IMAGES);
            const double barePerImage = bareMs / (static_cast<double>(frames) * IMAGES);
            std::printf("garage_bench: ms_per_image=%.3f bare_ms=%.3f ratio=%.2f\n", perImage, barePerImage,
                        barePerImage > 0.0 ? perImage / barePerImage : 0.0);
        }
        scene.reset();
        ReleaseCarDefinitions();
    }
    FileProviders.erase(std::find(FileProviders.begin(), FileProviders.end(), data));
    delete data;
    TextureFactory().decoders.clear();
    return result;
}
