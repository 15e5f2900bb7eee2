// Fuzz target: variables text with FILE includes answered from memory. The input splits at the first
// two NUL bytes into the text and two include files, "A.cfg" and "Sub\B.cfg".
#include "core/VarTree.h"
#include "tools/fuzzing/FuzzFiles.h"
#include "tools/fuzzing/FuzzTarget.h"

namespace {

WString Bytes(const std::string& text) {
    return WString(text.begin(), text.end());
}

} // namespace

void FuzzOne(const std::uint8_t* data, std::size_t size) {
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
    files.Add(u"Cfg\\A.cfg", parts[1]);
    files.Add(u"Cfg\\Sub\\B.cfg", parts[2]);
    VarTree tree;
    LoadVarText(Bytes(parts[0]), u"Cfg\\", tree);
}

void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    using namespace std::string_literals;
    seeds.push_back({"plain.cfg", "Name Value\rWidth 640 ; comment\r\rHeight\t480\r"});
    seeds.push_back({"include.cfg", "FILE A.cfg\rAfter 1\r"s + '\0' + "Inner 2\rFILE Sub\\B.cfg\r" + '\0' +
                                        "Deep 3\rFILE ..\\A.cfg\r"});
    seeds.push_back({"self.cfg", "FILE A.cfg\r"s + '\0' + "FILE A.cfg\r"});
}
