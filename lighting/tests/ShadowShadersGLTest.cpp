// The shadow, car-shadow and flare styles of the demo content compile on the GL device and draw in
// their passes, the world's with and without instancing.

#include "core/VarTree.h"
#include "core/tests/LogCapture.h"
#include "platform/win32/CodePage.h"
#include "render/d3d9/D3D9Video.h"
#include "render/shaders/ShaderInstance.h"
#include "render/tests/DemoContent.h"
#include "render/tests/DeviceTestSupport.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

// Loads shader files of the demo content on a real device, one style at a time, some with the
// INSTANCED define. For each style it compares the mask of passes, selects the style and asks
// whether all its shaders are there. The log is read once at the end, so a complaint from any of
// the loads fails the test.
const bool mesaKept = [] {
    for (const char* library :
         {"libEGL_mesa.so.0", "libglapi.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"}) {
        // RTLD_NODELETE keeps the library mapped even after its last user closes it. The result is
        // ignored, so a machine without one of these files runs on.
        dlopen(library, RTLD_NOW | RTLD_NODELETE);
    }
    return true;
}();

TEST(ShadowShadersGLTest, StylesCompileAndDrawInTheirPasses) {
    LogCapture log;
    DemoContent content;
    auto video = MakeGLDevice({32, 24});
    ASSERT_NE(video->device, nullptr);
    struct Case {
        const char16_t* file;
        const char16_t* style;
        bool instanced;
        // Bit n stands for pass n: 1u << 9 is pass 9 alone, and 1u | 1u << 28 is passes 0 and 28.
        std::uint32_t passMask;
    };
    const Case cases[] = {
        {u"kxWorld.KXS", u"GenShadow", false, 1u},
        {u"kxWorld.KXS", u"GenShadow_Diff", false, 1u},
        {u"kxWorld.KXS", u"RenderPos", false, 1u},
        {u"kxWorld.KXS", u"GenShadow", true, 1u},
        {u"kxWorld.KXS", u"RenderPos", true, 1u},
        {u"kxMinMax2x.KXS", u"Default", false, 1u},
        {u"kxCarShadow.KXS", u"Default", false, 1u << 9},
        {u"kxUnitModel.KXS", u"Occlusion_Test", false, 1u | 1u << 28},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(win32::ToUtf8(WString(c.file) + u" " + c.style));
        VarTree defines;
        if (c.instanced) {
            defines.Set(u"INSTANCED", u"1");
        }
        std::unique_ptr<ShaderInstance> shader(video->LoadShader(c.file, defines));
        ASSERT_NE(shader, nullptr);
        // Compared for equality, so an extra pass fails just as a missing one does.
        EXPECT_EQ(shader->GetPassMask(CrcOfWideString(c.style)), c.passMask);
        ASSERT_TRUE(shader->SelectStyleByName(c.style));
        EXPECT_TRUE(shader->HasAllShaders());
    }
    EXPECT_FALSE(log.Contains("not found"));
    EXPECT_FALSE(log.Contains("failed"));
}

} // namespace
