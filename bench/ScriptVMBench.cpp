// The script VM beside the lua5.4 interpreter on the same work: 10^7 iterations of
// s = s + i * 7 % 13 in a while loop, and Fib(27) recursive, both compiled from
// data/Scripting/Bench.kx; and text into code: a generated source of 2,000 methods through
// CompileScriptFile beside lua5.4's load of the same functions. Last line: the VM's time over Lua's.

#include "core/VarTree.h"
#include "core/files/FileProvider.h"
#include "core/files/FolderProvider.h"
#include "platform/win32/CodePage.h"
#include "script/ScriptInstance.h"
#include "script/ScriptSystem.h"
#include "script/ScriptVM.h"
#include "script/VMScheduler.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// Processor time of one call, including the lookup of the method by name. The method must take one
// 32-bit argument and return a value, because the returned pointer is read without a check.
double VmSeconds(ScriptInstance& instance, const WString& method, std::uint32_t argument,
                 std::uint32_t& result) {
    const std::clock_t start = std::clock();
    result = *instance.CallMethodByName(method, &argument);
    return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

// The generated source's method i, in the script language and in Lua.
std::string ScriptMethodText(int i) {
    // Each method calls the next, so most calls refer to a method further down the text. The last,
    // M1999, names an M2000 that isn't generated; the text is only compiled, never run, but the
    // compiler has to accept that name.
    const std::string n = std::to_string(i);
    return "    int M" + n +
           "(int a, int b) {\n        int s = 0;\n        int i = 0;\n"
           "        while (i < a) {\n            s = s + i * b % 7;\n            i++;\n        }\n"
           "        if (s > 100 && b != 0) {\n            return s - " +
           n +
           ";\n        }\n"
           "        return M" +
           std::to_string(i + 1) + "(a, b - 1) + s;\n    }\n";
}
// Must stay the same function as ScriptMethodText writes, statement for statement, or the compile
// ratio compares different work.
std::string LuaFunctionText(int i) {
    const std::string n = std::to_string(i);
    return "function M" + n +
           "(a, b)\n    local s = 0\n    local i = 0\n"
           "    while i < a do\n        s = s + i * b % 7\n        i = i + 1\n    end\n"
           "    if s > 100 and b ~= 0 then\n        return s - " +
           n +
           "\n    end\n"
           "    return M" +
           std::to_string(i + 1) + "(a, b - 1) + s\nend\n";
}

} // namespace

int main() {
    // Arith alone loops 10,000,000 times, so this limit leaves 100 steps for each iteration.
    ConsoleVariables.Set(u"ScriptStepLimit", u"1000000000");
    // The random suffix keeps runs at the same time out of each other's folder.
    const std::filesystem::path temp = std::filesystem::temp_directory_path() /
                                       ("script_vm_bench_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(temp / "Scripting");
    constexpr int METHODS = 2000;
    std::string scriptSource = "class Generated {\n";
    std::string luaSource;
    for (int i = 0; i < METHODS; ++i) {
        scriptSource += ScriptMethodText(i);
        luaSource += LuaFunctionText(i);
    }
    scriptSource += "}\n";
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before anything reads it.
    std::ofstream(temp / "Scripting" / "Generated.kx", std::ios::binary) << scriptSource;
    std::ofstream(temp / "generated.lua", std::ios::binary) << luaSource;

    // The grammar from the built data folder, the sources through the file providers.
    std::error_code cd;
    // With the error_code overload a missing folder ends in the message below instead of an
    // exception.
    std::filesystem::current_path(KX_DATA_DIR, cd);
    if (cd) {
        std::printf("script_vm_bench: the data folder %s is missing\n", KX_DATA_DIR);
        return 1;
    }
    FolderProvider data(u"");
    FolderProvider generated(win32::FromUtf8(temp.string()) + u"\\");
    // The list holds plain pointers to these two locals, so they must outlive every file read
    // through it.
    FileProviders.push_back(&generated);
    FileProviders.push_back(&data);
    ScriptLoader loader;
    LoadGrammar(loader, u"Misc\\kx.cgt");
    std::vector<ScriptClass*> compiled;
    if (!loader.grammarLoaded || CompileScriptFile(loader, compiled, u"Scripting\\Bench.kx") != 0 ||
        compiled.empty()) {
        std::printf("script_vm_bench: Scripting\\Bench.kx did not compile\n");
        return 1;
    }
    // Takes over the class, which clear() alone would not free. The vector must also be empty for
    // the loop below, which expects exactly one class after each compile.
    std::unique_ptr<ScriptClass> cls(compiled[0]);
    compiled.clear();
    double vmCompile = 1e9;
    std::size_t generatedMethods = 0;
    for (int run = 0; run < 5; ++run) { // best of five
        // The call is given a file name, so fetching the text counts here, whereas the Lua script
        // reads its text before starting its clock.
        const std::clock_t start = std::clock();
        const int errors = CompileScriptFile(loader, compiled, u"Scripting\\Generated.kx");
        vmCompile = std::min(vmCompile, static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC);
        if (errors != 0 || compiled.size() != 1) {
            std::printf("script_vm_bench: the generated source did not compile\n");
            return 1;
        }
        generatedMethods = compiled[0]->methods.size();
        // Frees this run's class so that the next run starts from an empty vector again.
        delete compiled[0];
        compiled.clear();
    }

    ScriptSystem system;
    system.vm = new ScriptVM;
    system.scheduler = new kxVMScheduler(system.vm);
    // The class must be registered before CreateInstance asks for it by name. cls keeps ownership
    // and, declared before system, is destroyed after it.
    system.classes[cls->name] = cls.get();
    ScriptInstance* instance = CreateInstance(system, u"Bench");
    if (instance == nullptr || !instance->LinkInstance()) {
        std::printf("script_vm_bench: the bench class did not link\n");
        return 1;
    }
    std::uint32_t arith = 0, fib = 0;
    double vmArith = 1e9, vmFib = 1e9;
    // The minimum drops runs slowed by other load on the machine.
    for (int run = 0; run < 5; ++run) { // best of five
        vmArith = std::min(vmArith, VmSeconds(*instance, u"Arith", 10000000, arith));
        vmFib = std::min(vmFib, VmSeconds(*instance, u"Fib", 27, fib));
    }
    delete instance;
    // Fib(27) makes 635,621 calls.
    std::printf("VM: arith %.3f s (s = %u; %.1f ns an iteration), Fib(27) %.3f s (= %u; %.1f ns a call), "
                "compile %.3f s (%zu methods, %zu bytes)\n",
                vmArith, arith, vmArith * 100.0, vmFib, fib, vmFib * 1e9 / 635621.0, vmCompile,
                generatedMethods, scriptSource.size());

    const std::filesystem::path path = temp / "bench.lua";
    // Runs the same loop and recursion, also best of five. The order of the five printed values
    // must match the fscanf below.
    const char* lua =
        "local best_a, best_b, s, f = 1e9, 1e9, 0, 0\n"
        "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end\n"
        "for run = 1, 5 do\n"
        "  local t = os.clock()\n"
        "  s = 0; local i = 0\n"
        "  while i < 10000000 do s = s + i * 7 % 13; i = i + 1 end\n"
        "  best_a = math.min(best_a, os.clock() - t)\n"
        "  t = os.clock(); f = fib(27); best_b = math.min(best_b, os.clock() - t)\n"
        "end\n"
        "local f_in = io.open(arg[1], 'rb'); local text = f_in:read('a'); f_in:close()\n"
        "local best_c = 1e9\n"
        "for run = 1, 5 do\n"
        "  local t = os.clock(); local chunk = load(text); best_c = math.min(best_c, os.clock() - t)\n"
        "  assert(chunk)\n"
        "end\n"
        "print(string.format('%d %.6f %d %.6f %.6f', s, best_a, f, best_b, best_c))\n";
    bool luaRan = false;
    double luaArith = 0, luaFib = 0, luaCompile = 0;
    std::ofstream(path) << lua;
    if (std::filesystem::exists(path)) {
        const std::string command =
            "lua5.4 '" + path.string() + "' '" + (temp / "generated.lua").string() + "' 2>/dev/null";
        // popen starts a shell, so it can succeed without lua5.4 installed. The pipe is then
        // empty, fscanf doesn't return 5 and luaRan stays false.
        if (FILE* pipe = popen(command.c_str(), "r")) {
            long long luaS = 0, luaF = 0;
            luaRan = std::fscanf(pipe, "%lld %lf %lld %lf %lf", &luaS, &luaArith, &luaF, &luaFib,
                                 &luaCompile) == 5;
            pclose(pipe);
            if (luaRan) {
                std::printf("lua5.4: arith %.3f s (s = %lld), Fib(27) %.3f s (= %lld), load %.3f s\n",
                            luaArith, luaS, luaFib, luaF, luaCompile);
                // Equal results show that both did the same work. Each Arith term is at most 12,
                // so the sum stays below 120,000,000 and fits 32 bits; Fib(27) is 196,418.
                if (luaS != static_cast<long long>(arith) || luaF != static_cast<long long>(fib)) {
                    std::printf("script_vm_bench: the results differ\n");
                    std::filesystem::remove_all(temp);
                    return 1;
                }
            }
        }
    }
    std::filesystem::remove_all(temp);
    // The zero checks protect the divisions below, as a very short time printed with six decimals
    // can read as 0. Having no Lua to compare with still counts as success.
    if (!luaRan || luaArith <= 0 || luaFib <= 0 || luaCompile <= 0) {
        std::printf(
            "script_vm_bench: lua5.4 did not run; VM only: arith %.3f s, calls %.3f s, compile %.3f s\n",
            vmArith, vmFib, vmCompile);
        return 0;
    }
    // Above 1 the VM is slower: 0.6 s against 0.4 s prints 1.50.
    std::printf("script_vm_bench: arith %.2f, calls %.2f, compile %.2f (VM time / Lua time)\n",
                vmArith / luaArith, vmFib / luaFib, vmCompile / luaCompile);
    return 0;
}
