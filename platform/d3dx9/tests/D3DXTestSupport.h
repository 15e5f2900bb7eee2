#pragma once
// Test support for the D3DX tests: a device on the Direct3D 9 stand-in's null backend, and a fixture
// with a fresh folder below /tmp whose files are written with one case and read back through engine
// paths with another.

#include "platform/d3d9/D3D9Testing.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace d3dxtest {

// A windowed device of size x size on the null backend (the backend choice goes back to OpenGL at
// once); null, with the test failed, when it cannot be made.
inline d3d9::IDirect3DDevice9* MakeNullDevice(d3d9::UINT size = 64) {
    d3d9::SetBackend(d3d9::BACKEND_NULL);
    d3d9::IDirect3D9* d3d = d3d9::Direct3DCreate9(d3d9::D3D_SDK_VERSION);
    d3d9::SetBackend(d3d9::BACKEND_OPENGL);
    EXPECT_NE(d3d, nullptr);
    if (d3d == nullptr) {
        return nullptr;
    }
    d3d9::D3DPRESENT_PARAMETERS params{};
    params.BackBufferWidth = size;
    params.BackBufferHeight = size;
    params.BackBufferFormat = d3d9::D3DFMT_X8R8G8B8;
    params.Windowed = d3d9::TRUE;
    params.SwapEffect = d3d9::D3DSWAPEFFECT_DISCARD;
    d3d9::IDirect3DDevice9* device = nullptr;
    EXPECT_EQ(d3d->CreateDevice(0, d3d9::D3DDEVTYPE_HAL, nullptr, d3d9::D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                &params, &device),
              d3d9::D3D_OK);
    d3d->Release();
    return device;
}

// A fresh folder below /tmp for the files of a test, removed with them afterwards.
class FileFixture : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/kxD3DXFilesXXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root = name;
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    void WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        std::ofstream(root + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // The engine path of a file below the folder, with '\' and the name in upper case.
    std::u16string EnginePath(const std::string& name) {
        std::u16string path(root.begin(), root.end());
        path += u'\\';
        for (char c : name) {
            path += static_cast<char16_t>(std::toupper(static_cast<unsigned char>(c)));
        }
        return path;
    }

    std::string root;
};

} // namespace d3dxtest
