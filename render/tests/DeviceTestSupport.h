#pragma once
// Test support for the Direct3D 9 device: one on the stand-in's null backend (watched through the
// recording wrapper when given a log), one on OpenGL (llvmpipe when headless), the engine's device set
// for a scope, the recorded calls of one kind, and the presented frame.

#include "core/Engine.h"
#include "platform/d3d9/D3D9Testing.h"
#include "platform/d3d9/tests/MesaLibraries.h"
#include "render/d3d9/D3D9Video.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

// A device of that shader model on the null backend, its calls recorded into `log` when not null.
inline std::unique_ptr<D3D9Video> MakeNullDevice(d3d9::CallLog* log,
                                                 d3d9::ShaderModel model = d3d9::SHADER_MODEL_3_0,
                                                 IntPair size = {64, 48}) {
    d3d9::SetPresentedShaderModel(model);
    d3d9::SetBackend(d3d9::BACKEND_NULL);
    d3d9::IDirect3D9* inner = d3d9::Direct3DCreate9(d3d9::D3D_SDK_VERSION);
    d3d9::SetBackend(d3d9::BACKEND_OPENGL);
    d3d9::SetPresentedShaderModel(d3d9::SHADER_MODEL_3_0);
    auto video =
        std::make_unique<D3D9Video>(log != nullptr ? d3d9::CreateRecordingDirect3D(inner, log) : inner);
    std::vector<VideoResource*> none;
    video->CreateRenderer(nullptr, size, PIXEL_X8R8G8B8, none);
    return video;
}

// A device on OpenGL presenting that shader model, its back buffer of that size; its `device` is null
// when no context could be made. Mesa's libraries stay loaded from the first one on.
inline std::unique_ptr<D3D9Video> MakeGLDevice(IntPair size,
                                               d3d9::ShaderModel model = d3d9::SHADER_MODEL_3_0) {
    static const bool mesaKept = KeepMesaLibrariesLoaded();
    (void)mesaKept;
    d3d9::SetPresentedShaderModel(model);
    auto video = std::make_unique<D3D9Video>();
    d3d9::SetPresentedShaderModel(d3d9::SHADER_MODEL_3_0);
    std::vector<VideoResource*> none;
    video->CreateRenderer(nullptr, size, PIXEL_X8R8G8B8, none);
    return video;
}

// Engine.video is the given device while the scope lives, and what it was before afterwards.
class EngineVideoScope {
public:
    explicit EngineVideoScope(EngineVideo* video) : saved(Engine.video) { Engine.video = video; }
    ~EngineVideoScope() { Engine.video = saved; }
    EngineVideoScope(const EngineVideoScope&) = delete;
    EngineVideoScope& operator=(const EngineVideoScope&) = delete;

private:
    EngineVideo* saved;
};

// The recorded calls whose line starts with `prefix`, in order.
inline std::vector<std::string> CallsStartingWith(const d3d9::CallLog& log, const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& line : log) {
        if (line.rfind(prefix, 0) == 0) {
            found.push_back(line);
        }
    }
    return found;
}

// The presented frame of a width x height back buffer as 0xRRGGBB, rows top to bottom.
inline std::vector<std::uint32_t> GrabFrame(D3D9Video& video, int width, int height) {
    std::vector<std::uint32_t> pixels;
    int grabbedWidth = 0;
    int grabbedHeight = 0;
    EXPECT_TRUE(video.GrabScreen(pixels, grabbedWidth, grabbedHeight));
    EXPECT_EQ(grabbedWidth, width);
    EXPECT_EQ(grabbedHeight, height);
    for (std::uint32_t& pixel : pixels) {
        pixel &= 0xFFFFFFu;
    }
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    EXPECT_EQ(pixels.size(), count);
    pixels.resize(count);
    return pixels;
}
