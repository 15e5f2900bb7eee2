#include "platform/d3dx9/ShaderCompilerLocal.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>

namespace {

using d3dx::detail::PrepareShaderSource;

// What the front end gets of one file: effect syntax blanked with its lines kept, const dropped from
// non-static globals, flat lists grouped; everything else exactly as written.
TEST(ShaderSourceTest, RewritesOnlyWhatTheRulesName) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"texture T;\nfloat4 A;", "          \nfloat4 A;"},
        {"technique X {\n pass P { VertexShader = compile vs_2_0 main(); }\n}\nfloat4 A;",
         "             \n                                                 \n \nfloat4 A;"},
        {"sampler2D S = sampler_state { Texture = <T>; };",
         "sampler2D S                                   ;"},
        {"const float4 A; uniform const float4 B;", "      float4 A; uniform       float4 B;"},
        {"static const float2 O[2] = {1, 2, 3, -4};", "static const float2 O[2] = {{1, 2}, {3, -4}};"},
        {"float2 V[2] = {float2(1, 2), float2(3, 4)};", "float2 V[2] = {float2(1, 2), float2(3, 4)};"},
        {"float2 U[] = {X, 2};", "float2 U[] = {X, 2};"},
        {"sampler S; float4 f(float2 t) { return tex2D(S, t); }",
         "sampler2D        S; float4 f(float2 t) { return tex2D(S, t); }"},
        // Comments, strings, annotations, preprocessor lines and function bodies are left alone.
        {"// technique T { }\nfloat4 A;", "// technique T { }\nfloat4 A;"},
        {"float4 X < string s = \"technique { ;\"; > = {1, 2, 3, 4};",
         "float4 X < string s = \"technique { ;\"; > = {1, 2, 3, 4};"},
        {"#define T texture\nfloat4 f(const float4 a) { const float4 b = a; return b; }",
         "#define T texture\nfloat4 f(const float4 a) { const float4 b = a; return b; }"},
        {"static const float4 B = 1;", "static const float4 B = 1;"},
        // Local arrays in function bodies too.
        {"float4 f() { const float2 o[2] = {1, 2, 3, 4}, p[1] = {5, 6}; return o[0].xyxy; }",
         "float4 f() { const float2 o[2] = {{1, 2}, {3, 4}}, p[1] = {{5, 6}}; return o[0].xyxy; }"},
        {"inline float f() { if (true) { float2x2 m[1] = {1, 0, 0, 1}; } return 0; }",
         "inline float f() { if (true) { float2x2 m[1] = {{1, 0, 0, 1}}; } return 0; }"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PrepareShaderSource(c.in), c.out) << c.in;
    }
    // Cut-off and unbalanced text is handed on, lines kept, for the front end to report.
    for (std::string broken :
         {"technique\n", "technique T {\n", "sampler S = sampler_state\n", "float2 O[2] = {1,\n", "}}}; {\n",
          "texture\n", "\"\n", "/*\n", "float2 O[2] = {1, 2, 3, 4\n", "const\n", "sampler S\n"}) {
        std::string out = PrepareShaderSource(broken);
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << broken;
    }
}

} // namespace
