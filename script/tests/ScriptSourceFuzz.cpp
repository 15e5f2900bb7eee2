// Fuzz target: bytes as one script source through the built grammar "Misc\kx.cgt", the tokenizer,
// the parser and the compiler; every class compiled is linked and each of its methods run without
// arguments, the scheduler resuming what sleeps. Nothing may crash or run without end.
#include "core/VarTree.h"
#include "script/Compiler.h"
#include "script/Grammar.h"
#include "script/LalrParser.h"
#include "script/ScriptInstance.h"
#include "script/ScriptSystem.h"
#include "script/ScriptVM.h"
#include "script/Tokenizer.h"
#include "script/VMScheduler.h"
#include "tools/fuzzing/FuzzTarget.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace {

Grammar* grammar = nullptr;

} // namespace

void FuzzInit() {
    ConsoleVariables.Set(u"ScriptStepLimit", u"100000");
    std::ifstream in(std::filesystem::path(KX_DATA_DIR) / "Misc" / "kx.cgt", std::ios::binary);
    grammar = new Grammar;
    if (!in || !grammar->ReadTables(in) || !grammar->Validate()) {
        delete grammar;
        grammar = nullptr;
    }
}

void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    AddDataSeeds(seeds, "Scripting", ".kx");
    seeds.push_back({"loops.kx",
                     "class L { shared int s; int f; int A(int n) { for (int i = 0; i < 9; i++) {\n"
                     "  if (i == 3) { continue; } while (1) { break; } s += A(i) * f; } return s; }\n"
                     "  void B() { Sleep(); Sleep(1, 2); Debug(1, 2, 3, 4); return; } }\n"});
}

void FuzzOne(const std::uint8_t* data, std::size_t size) {
    RunFuzzInit();
    if (grammar == nullptr) {
        return;
    }
    // The source ends at its first zero byte, as the script system reads it.
    const std::string source(reinterpret_cast<const char*>(data), size);
    Tokenizer* tokenizer = grammar->CreateTokenizer();
    if (!tokenizer->TokenizeText(source.c_str())) {
        return;
    }
    LalrParser* parser = grammar->CreateParser();
    std::unique_ptr<ReductionNode> root(parser->Parse(tokenizer->GetTokens(), true, true));
    if (root == nullptr) {
        return;
    }
    std::vector<ScriptClass*> compiled;
    CompileTree(u"Scripting\\Fuzz.kx", compiled, root.get());
    root.reset();
    ScriptSystem system;
    for (ScriptClass* cls : compiled) {
        system.compiled.emplace_back(cls);
        system.classes.emplace(cls->name, cls);
    }
    system.vm = new ScriptVM;
    system.scheduler = new kxVMScheduler(system.vm);
    std::vector<std::unique_ptr<ScriptInstance>> instances;
    for (const auto& [name, cls] : system.classes) {
        instances.emplace_back(CreateInstance(system, name));
        ScriptInstance& instance = *instances.back();
        instance.LinkInstance();
        for (const ScriptMethod& method : cls->methods) {
            instance.CallMethodByName(method.name);
        }
    }
    for (int i = 0; i < 4; ++i) {
        system.scheduler->Update(1.0f);
    }
    instances.clear();
}
