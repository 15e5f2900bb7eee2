#pragma once
// Test support for the shader code: a Direct3D 9 device on the stand-in's null backend (watched through
// the recording wrapper) over a fresh folder that the shader factory finds files in.

#include "core/tests/FolderFixture.h"
#include "render/ShaderDefine.h"
#include "render/d3d9/D3D9Video.h"
#include "render/shaders/ShaderInstance.h"
#include "render/tests/DeviceTestSupport.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

// Fixed-function files that every fragment can name: they make shaders on any device.
inline const char* const PLAIN_VERTEX_KXLS = "<Root><Stage/></Root>";
inline const char* const PLAIN_PIXEL_KXLS = "<Root><Stage ColorOp=\"SelectArg2\"/></Root>";

class ShaderFixture : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        GlobalShaderDefines().clear();
        SetShaderDetail(0);
        MakeDevice(d3d9::SHADER_MODEL_3_0);
    }
    void TearDown() override {
        video.reset();
        GlobalShaderDefines().clear();
        SetShaderDetail(0);
        FolderFixture::TearDown();
    }

    // A device of that shader model in place of the current one; the log is emptied.
    void MakeDevice(d3d9::ShaderModel model) {
        video.reset();
        GlobalShaderDefines().clear();
        video = MakeNullDevice(&log, model);
        ASSERT_NE(video->device, nullptr);
        log.clear();
    }

    // The recorded calls whose line starts with `prefix`, in order.
    std::vector<std::string> Calls(const std::string& prefix) const { return CallsStartingWith(log, prefix); }

    // A shader file of that name whose default style draws the fixed-function files in pass 3.
    void WritePlainShader(const char* name) {
        folder.Write("Plain.VKXLS", PLAIN_VERTEX_KXLS);
        folder.Write("Plain.PKXLS", PLAIN_PIXEL_KXLS);
        folder.Write(name, R"(<Root><Style Name="Default"><Technique><Pass Index="3">)"
                           R"(<Fragment VShader="Plain.VKXLS" PShader="Plain.PKXLS"/>)"
                           "</Pass></Technique></Style></Root>");
    }

    std::unique_ptr<ShaderInstance> Load(const char16_t* name, const VarTree& defines = VarTree()) {
        return std::unique_ptr<ShaderInstance>(video->LoadShader(name, defines));
    }

    d3d9::CallLog log; // outlives the device
    std::unique_ptr<D3D9Video> video;
};
