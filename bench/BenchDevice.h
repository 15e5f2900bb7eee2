#pragma once
// The benchmarks' video device: the Direct3D 9 stand-in at a given size, over OpenGL (llvmpipe when
// headless through SDL's offscreen driver) or on the null backend, made the engine's device with a
// sprite renderer for as long as the object lives; and frames timed on it.

#include "bench/BenchPicture.h"
#include "core/Engine.h"
#include "platform/d3d9/D3D9Testing.h"
#include "platform/d3d9/tests/MesaLibraries.h"
#include "render/SpriteRenderer.h"
#include "render/d3d9/D3D9Video.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class BenchDevice {
public:
    enum class Backend {
        OPENGL,
        NULL_DEVICE
    };

    BenchDevice(std::int32_t width, std::int32_t height, Backend backend = Backend::OPENGL) {
        if (backend == Backend::NULL_DEVICE) {
            d3d9::SetBackend(d3d9::BACKEND_NULL);
            video = std::make_unique<D3D9Video>(d3d9::Direct3DCreate9(d3d9::D3D_SDK_VERSION));
            d3d9::SetBackend(d3d9::BACKEND_OPENGL);
        } else {
            KeepMesaLibrariesLoaded();
            video = std::make_unique<D3D9Video>();
        }
        std::vector<VideoResource*> none;
        video->CreateRenderer(nullptr, {width, height}, PIXEL_X8R8G8B8, none);
        if (!Ready()) {
            return;
        }
        Engine.video = video.get();
        sprites = std::make_unique<SpriteRenderer>(video.get());
        TheSpriteRenderer = sprites.get();
    }
    // The pooled buffers go back first, then the sprite renderer; the engine is left without a device.
    ~BenchDevice() {
        if (!Ready()) {
            return;
        }
        video->ReleaseBufferPools(true);
        TheSpriteRenderer = nullptr;
        sprites.reset();
        Engine.video = nullptr;
    }
    BenchDevice(const BenchDevice&) = delete;
    BenchDevice& operator=(const BenchDevice&) = delete;

    bool Ready() const { return video->device != nullptr; }

    // One frame: `work` inside a scene, then presented.
    void Frame(const std::function<void()>& work) {
        video->BeginScene();
        work();
        video->EndScene();
        video->Present();
    }
    // Waits until the device has drawn everything it was given; the picture is dumped when asked.
    void Drain() {
        std::vector<std::uint32_t> pixels;
        int width = 0;
        int height = 0;
        video->GrabScreen(pixels, width, height);
        DumpBenchPicture(pixels, width, height, std::to_string(drains++));
    }
    // Milliseconds per frame of `work` over `frames` frames after one untimed frame, the device
    // drained at the end.
    double MeasureFrames(int frames, const std::function<void()>& work) {
        Frame(work);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < frames; ++i) {
            Frame(work);
        }
        Drain();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
               frames;
    }

    std::unique_ptr<D3D9Video> video;
    std::unique_ptr<SpriteRenderer> sprites;
    int drains = 0;
};
