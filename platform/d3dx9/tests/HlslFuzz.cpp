// Fuzz target: short HLSL sources compiled with D3DXCompileShader. The first byte picks the profile,
// the rest is the source of "main"; sources over 4 KB are skipped to keep each input short.
#include "platform/d3dx9/D3DX9Shader.h"
#include "tools/fuzzing/FuzzTarget.h"

#include <cstdlib>

using namespace d3dx;

void FuzzOne(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 4096) {
        return;
    }
    static const char* const profiles[] = {"vs_2_0", "ps_2_0", "vs_3_0", "ps_3_0"};
    LPD3DXBUFFER shader = nullptr;
    LPD3DXBUFFER errors = nullptr;
    LPD3DXCONSTANTTABLE table = nullptr;
    D3DXCompileShader(reinterpret_cast<const char*>(data + 1), UINT(size - 1), nullptr, nullptr, "main",
                      profiles[data[0] % 4], 0, &shader, &errors, &table);
    for (IUnknown* object :
         {static_cast<IUnknown*>(shader), static_cast<IUnknown*>(errors), static_cast<IUnknown*>(table)}) {
        if (object != nullptr) {
            object->Release();
        }
    }
}

void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    seeds.push_back({"vs.hlsl", std::string(1, '\0') + "float4x4 World;\n"
                                                       "float4 main(float4 p : POSITION) : POSITION { "
                                                       "return mul(p, World); }\n"});
    seeds.push_back({"ps.hlsl",
                     "\x01sampler2D Tex;\nfloat4 Tint;\nfloat4 main(float2 uv : TEXCOORD0) : COLOR { "
                     "return tex2D(Tex, uv) * Tint; }\n"});
    // The fixed run (KX_FUZZ_FIXED) leaves out the data folder's shaders, so a new shader does not
    // change its mutations: they reach the front end of the shader compiler library, whose crashes can
    // only be refused one by one as they are found.
    if (std::getenv("KX_FUZZ_FIXED") != nullptr) {
        return;
    }
    std::vector<FuzzSeed> data;
    AddDataSeeds(data, "Shaders", ".hlsl");
    for (FuzzSeed& seed : data) {
        seeds.push_back({seed.name, std::string(1, '\x02') + seed.bytes});
    }
}
