#pragma once
// Test support for the effects: a null-backend device watched through the recording wrapper, the
// effect shaders made of fixed-function fragments drawing in pass 20 in the fixture's folder, a camera
// looking down -Z from the origin, and helpers that read back vertex memory and the draws.

#include "core/Engine.h"
#include "core/VarTree.h"
#include "render/Camera.h"
#include "render/RenderPassContext.h"
#include "render/VertexBuffer.h"
#include "render/tests/ShaderTestSupport.h"

#include <cstring>
#include <string>
#include <vector>

// An effect shader whose default style draws in the given pass.
inline std::string EffectKxs(int pass) {
    return "<Root><Style Name=\"Default\"><Technique><Pass Index=\"" + std::to_string(pass) +
           "\"><Fragment VShader=\"Plain.VKXLS\" PShader=\"Plain.PKXLS\"/></Pass></Technique></Style></Root>";
}

class EffectsFixture : public ShaderFixture {
protected:
    void SetUp() override {
        ShaderFixture::SetUp();
        folder.Write("Plain.VKXLS", PLAIN_VERTEX_KXLS);
        folder.Write("Plain.PKXLS", PLAIN_PIXEL_KXLS);
        for (const char* name : {"kxFastParticle.KXS", "kxParticle_Mod.KXS", "kxParticle_Add.KXS",
                                 "kxFastSpark.KXS", "kxSpark.KXS"}) {
            folder.Write(name, EffectKxs(20));
        }
        video->deviceFlags |= VideoDevice::DEVICE_HARDWARE_VERTEX_SHADERS;
        savedVideo = Engine.video;
        Engine.video = video.get();
        camera.SetDefaults();
        camera.SetViewport(0, 0, 64, 48);
        camera.Update();
        log.clear();
    }
    void TearDown() override {
        ConsoleVariables.Set(u"SpecialFX", u"");
        Engine.video = savedVideo;
        ShaderFixture::TearDown();
    }

    RenderPassContext Pass(std::int32_t pass, std::uint32_t technique = 0) {
        RenderPassContext context = RenderPassContext::ForPass(&camera, pass);
        context.techniqueKey = technique;
        return context;
    }
    std::vector<std::string> Draws() const { return Calls("DrawIndexedPrimitive("); }
    // "DrawIndexedPrimitive(4, 0, minIndex, vertices, startIndex, primitives) = 0".
    static std::string Draw(std::uint32_t minIndex, std::uint32_t vertexCount, std::uint32_t startIndex,
                            std::uint32_t primitives, std::uint32_t base = 0) {
        return "DrawIndexedPrimitive(4, " + std::to_string(base) + ", " + std::to_string(minIndex) + ", " +
               std::to_string(vertexCount) + ", " + std::to_string(startIndex) + ", " +
               std::to_string(primitives) + ") = 0";
    }
    // `count` elements of type T from element `first` of the buffer (it must not be locked).
    template <class T>
    static std::vector<T> ReadVertices(VertexBuffer& buffer, std::uint32_t first, std::uint32_t count) {
        std::vector<T> out(count);
        const void* bits = buffer.Lock({first, count}, 0);
        if (bits != nullptr) {
            std::memcpy(static_cast<void*>(out.data()), bits, sizeof(T) * count);
            buffer.Unlock();
        }
        return out;
    }

    EngineVideo* savedVideo = nullptr;
    kxCamera camera;
};
