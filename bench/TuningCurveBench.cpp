// Benchmark of the tuning page's speed curves: the demo car's launch and its next engine level's, 6,750
// samples, drawn 100 times over an 800 x 600 frame on the Direct3D 9 device over OpenGL (llvmpipe when
// headless), once as one sprite batch a curve and once as one DrawRect a sample; the two pictures are
// compared pixel for pixel. Not run by CTest.
// Last line: tuning_curve_bench: batched_ms=B unbatched_ms=U ratio=R same_pixels=0|1 clear_ms=C, C the
// frame alone (cleared and presented) for scale.
// Usage: tuning_curve_bench [frames]

#include "bench/BenchDevice.h"
#include "cars/definitions/CarDefinition.h"
#include "core/ResourceFactory.h"
#include "core/files/FileProvider.h"
#include "core/files/FolderProvider.h"
#include "core/game/PlayerSlot.h"
#include "frontend/career/Tuning.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr int WIDTH = 800;
constexpr int HEIGHT = 600;

} // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    auto data = std::make_unique<FolderProvider>(WidenString(KX_DATA_DIR) + u"\\");
    FileProviders.insert(FileProviders.begin(), data.get());
    ShaderFactory().folders = {u"Shaders",        u"Shaders\\Legacy",   u"Shaders\\Sprite",
                               u"Shaders\\Utils", u"Shaders\\Lighting", u"Shaders\\Effects"};
    BenchDevice device(WIDTH, HEIGHT);
    if (!device.Ready()) {
        std::printf("tuning_curve_bench: no OpenGL device\n");
        return 1;
    }
    LoadCarDefinitions();
    const std::int32_t demo = FindCarIndexByName(u"Demo", false);
    if (demo < 0) {
        std::printf("tuning_curve_bench: no demo car in %s: build the content first\n", KX_DATA_DIR);
        return 1;
    }
    const CarDefinition& car = *CarDefinitions().data[demo];
    ControlBlock setup(false);
    setup.SetPowerScales1(1, 1.1f);
    auto current = std::make_unique<LaunchPerformance>();
    auto upgrade = std::make_unique<LaunchPerformance>();
    SimulateCarPerformance(car, setup, *current);
    setup.SetPowerLevel1(1);
    SimulateCarPerformance(car, setup, *upgrade);
    const FloatRect area = {100.0f, 100.0f, 700.0f, 500.0f};
    const auto curves = [&](bool batched) {
        return [&, batched] {
            device.video->Clear(0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0);
            DrawSpeedCurve(*device.sprites, area, current->Speeds, {0.0f, 1.0f, 0.0f, 1.0f}, batched);
            DrawSpeedCurve(*device.sprites, area, upgrade->Speeds, {1.0f, 0.0f, 0.0f, 1.0f}, batched);
        };
    };
    const auto picture = [&] {
        std::vector<std::uint32_t> pixels;
        int width = 0;
        int height = 0;
        device.video->GrabScreen(pixels, width, height);
        return pixels;
    };
    const double empty =
        device.MeasureFrames(frames, [&] { device.video->Clear(0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0); });
    const double batched = device.MeasureFrames(frames, curves(true));
    const std::vector<std::uint32_t> batchedPixels = picture();
    const double unbatched = device.MeasureFrames(frames, curves(false));
    const std::vector<std::uint32_t> unbatchedPixels = picture();
    const bool same = batchedPixels == unbatchedPixels && !batchedPixels.empty();
    std::printf(
        "tuning_curve_bench: batched_ms=%.3f unbatched_ms=%.3f ratio=%.3f same_pixels=%d clear_ms=%.3f\n",
        batched, unbatched, unbatched > 0.0 ? batched / unbatched : 0.0, same ? 1 : 0, empty);
    ReleaseCarDefinitions();
    FileProviders.erase(std::find(FileProviders.begin(), FileProviders.end(), data.get()));
    return same ? 0 : 1;
}
