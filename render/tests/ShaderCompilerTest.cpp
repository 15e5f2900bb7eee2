// The shader compiler: the caches shared by (file, defines), the COMPILE_TARGET rule, the pixel profiles
// a device can run, the include handler and the messages of failed compiles.

#include "render/shaders/ShaderCompiler.h"

#include "core/ResourceFactory.h"
#include "core/VarTree.h"
#include "core/tests/LogCapture.h"
#include "render/shaders/ShaderDefinition.h"
#include "render/tests/ShaderTestSupport.h"

#include <algorithm>

namespace {

using namespace d3d9;

const char* const PLAIN_VS = "float4 main(float4 position : POSITION) : POSITION { return position; }\n";
const char* const PLAIN_PS = "float4 main() : COLOR0 { return float4(1, 0, 0, 1); }\n";

// Gives each test a definition to send compile requests through. What comes back is counted by
// reference and held in caches that outlive the definition's single call, so a test releases every
// shader it was given.
class ShaderCompilerTest : public ShaderFixture {
protected:
    void SetUp() override {
        ShaderFixture::SetUp();
        MakeDefinition();
    }
    void TearDown() override {
        // The definition was built on the fixture's device, so it goes before the fixture's own
        // teardown.
        definition.reset();
        ShaderFixture::TearDown();
    }

    // A definition on the current device to compile through.
    void MakeDefinition() {
        definition.reset();
        // An empty root is enough: the tests call the compile methods directly and need no styles.
        folder.Write("Empty.KXS", "<Root/>");
        definition = std::make_unique<ShaderDefinition>(video.get(), u"Empty.KXS", VarTree());
    }

    std::unique_ptr<ShaderDefinition> definition;
};

// ShaderSource starts from the profile passed to it and replaces it when the text holds a
// COMPILE_TARGET line. The marker is matched without regard to case and up to six characters after
// it are taken, so "ps_1_4" is read whole. In "ps_2_a" the letter in the minor version's place
// becomes 0, which gives ps_2_0.
TEST_F(ShaderCompilerTest, CompileTargetLineNamesTheProfile) {
    struct Case {
        const char* what;
        std::string text;
        const char16_t* profile;
    };
    const Case cases[] = {
        {"no line", "float4 main() : COLOR0 { return 0; }", u"ps_2_0"},
        {"a lower profile", "// x\n#define COMPILE_TARGET ps_1_4\nfloat4 main();", u"ps_1_4"},
        {"letters for the minor version", "#DEFINE compile_target ps_2_a\n", u"ps_2_0"},
        // Fewer than six characters after the marker: the profile is short and is never written past.
        {"cut at the end", "#define COMPILE_TARGET ps_3", u"ps_3"},
        {"nothing after it", "#define COMPILE_TARGET", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        folder.Write("Source.PSH", c.text);
        ShaderSource source(u"Source.PSH", u"ps_2_0");
        EXPECT_EQ(source.profile, c.profile);
        // The text carries a closing NUL, hence one character more than the file.
        ASSERT_EQ(source.text.size(), c.text.size() + 1);
        EXPECT_EQ(source.text.back(), '\0');
    }
    ShaderSource missing(u"Nowhere.PSH", u"ps_2_0");
    // A file that is not found leaves the text without even the closing NUL.
    EXPECT_TRUE(missing.text.empty());
}

TEST_F(ShaderCompilerTest, EqualRequestsShareOneShaderByReferenceCount) {
    folder.Write("Plain.VSH", PLAIN_VS);
    folder.Write("Fixed.KXLS", PLAIN_VERTEX_KXLS);
    const std::vector<ShaderDefine> ab = {{u"A", u"1"}, {u"B", u"abc"}};
    // Names and values both differ from the first list in case only, which still counts as equal.
    // The list after this one holds equal pairs in another order, and that makes a different
    // request.
    const std::vector<ShaderDefine> abOtherCase = {{u"a", u"1"}, {u"b", u"ABC"}};
    const std::vector<ShaderDefine> ba = {{u"B", u"abc"}, {u"A", u"1"}};

    VertexShader* first = definition->CompileVertexShader(u"Plain.VSH", ab);
    VertexShader* second = definition->CompileVertexShader(u"plain.vsh", abOtherCase);
    VertexShader* reordered = definition->CompileVertexShader(u"Plain.VSH", ba);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(second, first);
    EXPECT_EQ(first->referenceCount, 2u);
    EXPECT_NE(reordered, first);
    EXPECT_NE(dynamic_cast<CompiledVertexShader*>(first), nullptr);
    // Fixed-function shaders keep no defines: a request with defines makes its own every time.
    VertexShader* fixedA = definition->CompileVertexShader(u"Fixed.KXLS", ab);
    VertexShader* fixedB = definition->CompileVertexShader(u"Fixed.KXLS", ab);
    EXPECT_NE(fixedA, fixedB);
    // The shared shader counts once: one for first and second, one reordered and two
    // fixed-function ones make 4.
    EXPECT_EQ(VertexShaderCache().size(), 4u);

    // first and second are the same pointer, so it is released twice, matching its count of 2. The
    // last release of a shader takes it out of the cache.
    for (VertexShader* shader : {first, second, reordered, fixedA, fixedB}) {
        ReleaseVertexShader(shader);
    }
    EXPECT_TRUE(VertexShaderCache().empty());
}

TEST_F(ShaderCompilerTest, PixelShadersNeedAProfileTheDeviceRuns) {
    folder.Write("Plain.PSH", PLAIN_PS);
    folder.Write("Target14.PSH", std::string("#define COMPILE_TARGET ps_1_4\n") + PLAIN_PS);
    struct Case {
        ShaderModel model;
        const char16_t* file;
        std::vector<ShaderDefine> defines;
        bool made;
    };
    // A request succeeds only when its profile is within the device's model. The profile comes
    // from a define such as PS20 or from the file's own COMPILE_TARGET line: ps_1_4 fails on a 1.1
    // device and compiles on a 1.4 one. A device without pixel shaders refuses even PS11.
    const Case cases[] = {
        {SHADER_MODEL_1_4, u"Plain.PSH", {{u"PS20", u""}}, false},
        {SHADER_MODEL_1_4, u"Plain.PSH", {{u"PS11", u""}}, true},
        {SHADER_MODEL_2_0, u"Plain.PSH", {{u"PS20", u""}}, true},
        {SHADER_MODEL_1_1, u"Target14.PSH", {}, false},
        {SHADER_MODEL_1_4, u"Target14.PSH", {}, true},
        {SHADER_MODEL_NONE, u"Plain.PSH", {{u"PS11", u""}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.model));
        // The old definition refers to the device that is about to be replaced, so it is dropped
        // first and a new one is made on the new device.
        definition.reset();
        MakeDevice(c.model);
        MakeDefinition();
        PixelShader* shader = definition->CompilePixelShader(c.file, c.defines);
        EXPECT_EQ(shader != nullptr, c.made);
        ReleasePixelShader(shader);
    }
}

TEST_F(ShaderCompilerTest, IncludesAreFoundThroughTheShaderFactory) {
    folder.Write("Include/Common.h", "float4 Colour() { return float4(0, 1, 0, 1); }\n");
    folder.Write("WithInclude.PSH", "#include \"Common.h\"\nfloat4 main() : COLOR0 { return Colour(); }\n");
    folder.Write("MissingInclude.PSH", "#include \"Gone.h\"\nfloat4 main() : COLOR0 { return 0; }\n");
    // The include names only "Common.h"; this folder lets the factory find it under Include. The
    // factory is shared by the whole program, so the folder is taken off again before the checks.
    ShaderFactory().folders.push_back(u"Include");
    LogCapture capture;
    PixelShader* found = definition->CompilePixelShader(u"WithInclude.PSH", {});
    PixelShader* missing = definition->CompilePixelShader(u"MissingInclude.PSH", {});
    ShaderFactory().folders.pop_back();
    EXPECT_NE(found, nullptr);
    EXPECT_EQ(missing, nullptr);
    EXPECT_TRUE(capture.Contains("kxShaderCompiler: Gone.h is not found while compiling MissingInclude.PSH"));
    ReleasePixelShader(found);
}

TEST_F(ShaderCompilerTest, FailedPixelCompileLogsTheMessagesAndEveryDefine) {
    SetGlobalShaderDefine(u"G", u"0");
    folder.Write("Broken.PSH", "float4 main() : COLOR0 { return undefinedThing; }\n");
    LogCapture capture;
    EXPECT_EQ(definition->CompilePixelShader(u"Broken.PSH", {{u"A", u"1"}, {u"B", u"2"}}), nullptr);
    const auto first = std::find(capture.lines.begin(), capture.lines.end(),
                                 u"ShaderFactory: Error compiling pixel shader ^1Broken.PSH: ");
    // The messages, then the global defines before the request's.
    ASSERT_NE(first, capture.lines.end());
    // The heading, one message line and three defines make five lines. Without this check the
    // reads of first[1] and of the range up to first + 5 could run past the end of the log.
    ASSERT_GE(capture.lines.end() - first, 5);
    EXPECT_NE(first[1].find(u"undefinedThing"), WString::npos);
    EXPECT_EQ(std::vector<WString>(first + 2, first + 5),
              (std::vector<WString>{u"#define G 0", u"#define A 1", u"#define B 2"}));
}

} // namespace
