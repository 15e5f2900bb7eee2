// The script VM beside the lua5.4 interpreter on the same work: 10^7 iterations of
// s = s + i * 7 % 13 in a while loop, and Fib(27) recursive. The VM's code is what the compiler emits
// for these sources, written here by a small assembler. Last line: the VM's time over Lua's.

#include "core/VarTree.h"
#include "script/ScriptInstance.h"
#include "script/ScriptSystem.h"
#include "script/ScriptVM.h"
#include "script/VMScheduler.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

enum : std::uint32_t {
    OC_MOV = 2,
    OC_ADD = 6,
    OC_SUB = 7,
    OC_MUL = 8,
    OC_MOD = 10,
    OC_LESS = 26,
    OC_JMP = 42,
    OC_JMP_0 = 43,
    OC_ARG = 51,
    OC_CALL = 53,
    OC_RET = 54,
};

// Builds one class's constants and method code.
struct Assembler {
    ScriptClass& cls;
    ScriptOperand K(std::int32_t value) {
        cls.constants.push_back(static_cast<std::uint32_t>(value));
        return {static_cast<std::uint32_t>(cls.constants.size() - 1), ConstantWord, 0};
    }
    static ScriptOperand Local(std::uint32_t n) { return {n, LocalSlot, 0}; }
    static ScriptOperand Temp(std::uint32_t n) { return {n, TempWord | CompilerTemp, 0}; }
    static ScriptOperand Vm() { return {0, VMSelf, 0}; }
    static ScriptOperand Pc() { return {0, ProgramCounter, 0}; }
    static ScriptOperand Function(const WString& name) { return {ScriptNameHash(name), FunctionRef, 0}; }
    static CodeInstruction I(std::uint32_t op, ScriptOperand a = {}, ScriptOperand b = {},
                             ScriptOperand c = {}) {
        return {op, a, b, c};
    }
    void Method(const WString& name, std::uint32_t parameters, std::uint32_t locals,
                std::vector<CodeInstruction> code) {
        ScriptMethod method;
        method.name = name;
        method.hash = ScriptNameHash(name);
        method.parameterSizes.assign(parameters, 1);
        method.locals = locals;
        method.code = std::move(code);
        cls.methods.push_back(std::move(method));
    }
};

double VmSeconds(ScriptInstance& instance, const WString& method, std::uint32_t argument,
                 std::uint32_t& result) {
    const std::clock_t start = std::clock();
    result = *instance.CallMethodByName(method, &argument);
    return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

} // namespace

int main() {
    ConsoleVariables.Set(u"ScriptStepLimit", u"1000000000");
    ScriptClass cls;
    cls.name = u"Bench";
    Assembler a{cls};
    using A = Assembler;
    // Arith(n): int s = 0, i = 0; while (i < n) { s = s + i * 7 % 13; i = i + 1; } return s;
    a.Method(u"Arith", 1, 3,
             {A::I(OC_MOV, A::Local(1), a.K(0)), A::I(OC_MOV, A::Local(2), a.K(0)),
              A::I(OC_LESS, A::Temp(0), A::Local(2), A::Local(0)),
              A::I(OC_JMP_0, A::Pc(), A::Temp(0), a.K(7)), A::I(OC_MUL, A::Temp(1), A::Local(2), a.K(7)),
              A::I(OC_MOD, A::Temp(2), A::Temp(1), a.K(13)),
              A::I(OC_ADD, A::Temp(3), A::Local(1), A::Temp(2)), A::I(OC_MOV, A::Local(1), A::Temp(3)),
              A::I(OC_ADD, A::Temp(4), A::Local(2), a.K(1)), A::I(OC_MOV, A::Local(2), A::Temp(4)),
              A::I(OC_JMP, A::Pc(), a.K(-9)), A::I(OC_RET, A::Vm(), A::Local(1))});
    // Fib(n): if (n < 2) return n; return Fib(n - 1) + Fib(n - 2);
    a.Method(u"Fib", 1, 3,
             {A::I(OC_LESS, A::Temp(0), A::Local(0), a.K(2)), A::I(OC_JMP_0, A::Pc(), A::Temp(0), a.K(1)),
              A::I(OC_RET, A::Vm(), A::Local(0)), A::I(OC_SUB, A::Temp(1), A::Local(0), a.K(1)),
              A::I(OC_ARG, A::Vm(), A::Temp(1)), A::I(OC_CALL, A::Local(1), A::Vm(), A::Function(u"Fib")),
              A::I(OC_SUB, A::Temp(2), A::Local(0), a.K(2)), A::I(OC_ARG, A::Vm(), A::Temp(2)),
              A::I(OC_CALL, A::Local(2), A::Vm(), A::Function(u"Fib")),
              A::I(OC_ADD, A::Temp(3), A::Local(1), A::Local(2)), A::I(OC_RET, A::Vm(), A::Temp(3))});

    ScriptSystem system;
    system.vm = new ScriptVM;
    system.scheduler = new kxVMScheduler(system.vm);
    system.classes[cls.name] = &cls;
    ScriptInstance* instance = CreateInstance(system, u"Bench");
    if (instance == nullptr || !instance->LinkInstance()) {
        std::printf("script_vm_bench: the bench class did not link\n");
        return 1;
    }
    std::uint32_t arith = 0, fib = 0;
    double vmArith = 1e9, vmFib = 1e9;
    for (int run = 0; run < 5; ++run) { // best of five
        vmArith = std::min(vmArith, VmSeconds(*instance, u"Arith", 10000000, arith));
        vmFib = std::min(vmFib, VmSeconds(*instance, u"Fib", 27, fib));
    }
    delete instance;
    // Fib(27) makes 635,621 calls.
    std::printf("VM: arith %.3f s (s = %u; %.1f ns an iteration), Fib(27) %.3f s (= %u; %.1f ns a call)\n",
                vmArith, arith, vmArith * 100.0, vmFib, fib, vmFib * 1e9 / 635621.0);

    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("script_vm_bench_" + std::to_string(std::random_device{}()) + ".lua");
    const char* lua = "local best_a, best_b, s, f = 1e9, 1e9, 0, 0\n"
                      "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end\n"
                      "for run = 1, 5 do\n"
                      "  local t = os.clock()\n"
                      "  s = 0; local i = 0\n"
                      "  while i < 10000000 do s = s + i * 7 % 13; i = i + 1 end\n"
                      "  best_a = math.min(best_a, os.clock() - t)\n"
                      "  t = os.clock(); f = fib(27); best_b = math.min(best_b, os.clock() - t)\n"
                      "end\n"
                      "print(string.format('%d %.6f %d %.6f', s, best_a, f, best_b))\n";
    bool luaRan = false;
    double luaArith = 0, luaFib = 0;
    std::ofstream(path) << lua;
    if (std::filesystem::exists(path)) {
        const std::string command = "lua5.4 '" + path.string() + "' 2>/dev/null";
        if (FILE* pipe = popen(command.c_str(), "r")) {
            long long luaS = 0, luaF = 0;
            luaRan = std::fscanf(pipe, "%lld %lf %lld %lf", &luaS, &luaArith, &luaF, &luaFib) == 4;
            pclose(pipe);
            if (luaRan) {
                std::printf("lua5.4: arith %.3f s (s = %lld), Fib(27) %.3f s (= %lld)\n", luaArith, luaS,
                            luaFib, luaF);
                if (luaS != static_cast<long long>(arith) || luaF != static_cast<long long>(fib)) {
                    std::printf("script_vm_bench: the results differ\n");
                    std::filesystem::remove(path);
                    return 1;
                }
            }
        }
        std::filesystem::remove(path);
    }
    if (!luaRan || luaArith <= 0 || luaFib <= 0) {
        std::printf("script_vm_bench: lua5.4 did not run; VM only: arith %.3f s, calls %.3f s\n", vmArith,
                    vmFib);
        return 0;
    }
    std::printf("script_vm_bench: arith %.2f, calls %.2f\n", vmArith / luaArith, vmFib / luaFib);
    return 0;
}
