// Benchmark of the movie layer's picture decoding: a clip in the demo's codec (MPEG-4 Part 2) at 800 x
// 600 and 25 fps, decoded on one core through the frame hook and copied into a 32-bit buffer as the
// movie module copies into its texture. The last line gives the frames per second and their multiple
// of the film's 25 (target: 4 or more). Not run by CTest.
// Usage: movie_decode_bench [seconds of film, default 8]

#include "platform/dshow/DShow.h"
#include "platform/dshow/DShowTesting.h"
#include "platform/dshow/tests/ClipFile.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 8.0;
    char pattern[] = "/tmp/kx-movie-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr || seconds <= 0.0) {
        std::fprintf(stderr, "movie_decode_bench: no temp folder or a bad length\n");
        return 1;
    }
    const std::string path = std::string(pattern) + "/Bench.mp4";
    dshow::testing::ClipSpec spec;
    spec.width = 800;
    spec.height = 600;
    spec.seconds = seconds;
    spec.container = "mp4";
    spec.videoEncoder = "mpeg4";
    spec.videoBitRate = 4000000;
    if (!dshow::testing::WriteClip(path, spec)) {
        std::fprintf(stderr, "movie_decode_bench: the clip was not written\n");
        return 1;
    }
    std::vector<std::uint32_t> target(800 * 600);
    int frames = 0;
    std::chrono::steady_clock::time_point first;
    std::chrono::steady_clock::time_point last;
    dshow::testing::SetFrameHook([&](const dshow::testing::FrameView& frame) {
        if (frames == 0) {
            first = std::chrono::steady_clock::now();
        }
        for (int y = 0; y < frame.height; ++y) {
            std::memcpy(&target[std::size_t(y) * 800], frame.pixels + std::size_t(y) * frame.pitch,
                        std::size_t(frame.width) * 4);
        }
        ++frames;
        last = std::chrono::steady_clock::now();
    });
    dshow::IGraphBuilder* graph = nullptr;
    dshow::IMovieFrames* movieFrames = nullptr;
    dshow::IMediaEventEx* events = nullptr;
    dshow::IMediaControl* control = nullptr;
    const std::u16string name(path.begin(), path.end());
    const auto start = std::chrono::steady_clock::now();
    if (dshow::CoCreateInstance(dshow::CLSID_FilterGraph, nullptr, dshow::CLSCTX_INPROC_SERVER,
                                dshow::IID_IGraphBuilder, reinterpret_cast<void**>(&graph)) != dshow::S_OK ||
        graph->RenderFile(name.c_str(), nullptr) != dshow::S_OK ||
        graph->QueryInterface(dshow::IID_IMediaControl, reinterpret_cast<void**>(&control)) != dshow::S_OK ||
        graph->QueryInterface(dshow::IID_IMediaEventEx, reinterpret_cast<void**>(&events)) != dshow::S_OK ||
        graph->QueryInterface(dshow::IID_IMovieFrames, reinterpret_cast<void**>(&movieFrames)) !=
            dshow::S_OK) {
        std::fprintf(stderr, "movie_decode_bench: the clip does not play\n");
        return 1;
    }
    control->Run();
    // The end waits for the film's clock; the decoding is done long before.
    const int expected = static_cast<int>(seconds * 25 + 0.5);
    while (frames < expected && std::chrono::steady_clock::now() - start < std::chrono::seconds(120)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    control->Stop();
    movieFrames->Release();
    events->Release();
    control->Release();
    graph->Release();
    dshow::testing::SetFrameHook({});
    std::filesystem::remove_all(pattern);
    const double took = std::chrono::duration<double>(last - first).count();
    const double perSecond = frames > 1 && took > 0.0 ? (frames - 1) / took : 0.0;
    std::printf("frames: %d of %d in %.3f s\n", frames, expected, took);
    std::printf("800x600 MPEG-4 decode and copy: %.1f frames per second, %.2f x 25\n", perSecond,
                perSecond / 25.0);
    return 0;
}
