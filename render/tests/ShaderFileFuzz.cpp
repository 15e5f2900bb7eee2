// Fuzz target: a ".KXS" shader definition read on the null video device, with the "KXLS" stage files it
// names answered from memory. The input splits at its first two NUL bytes into "Fuzz.KXS",
// "Plain.VKXLS" and "Plain.PKXLS".
#include "core/VarTree.h"
#include "render/shaders/ShaderDefinition.h"
#include "render/tests/DeviceTestSupport.h"
#include "tools/fuzzing/FuzzFiles.h"
#include "tools/fuzzing/FuzzTarget.h"

void FuzzOne(const std::uint8_t* data, std::size_t size) {
    static std::unique_ptr<D3D9Video> video = MakeNullDevice(nullptr);
    std::string parts[3];
    int part = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && part < 2) {
            ++part;
        } else {
            parts[part].push_back(static_cast<char>(data[i]));
        }
    }
    FuzzFiles files;
    files.Add(u"Fuzz.KXS", parts[0]);
    files.Add(u"Plain.VKXLS", parts[1]);
    files.Add(u"Plain.PKXLS", parts[2]);
    ShaderDefinition definition(video.get(), u"Fuzz.KXS", VarTree());
}

void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    using namespace std::string_literals;
    const std::string stages = "\0<Root><Stage/></Root>\0<Root><Stage ColorOp=\"SelectArg2\"/></Root>"s;
    seeds.push_back({"plain.KXS", R"(<Root><Style Name="Default"><Technique><Pass Index="3">)"
                                  R"(<Fragment VShader="Plain.VKXLS" PShader="Plain.PKXLS"/>)"
                                  "</Pass></Technique></Style></Root>" +
                                      stages});
    AddDataSeeds(seeds, "Shaders", ".KXS");
}
