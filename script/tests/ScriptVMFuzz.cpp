// Fuzz target: bytes make a class (fields, Shared fields, constants and two methods of any
// instructions and operands), which an instance links and runs, with the scheduler resuming what
// sleeps. Linking must refuse what could run off the VM's words, and a run must end.
#include "core/VarTree.h"
#include "script/ScriptInstance.h"
#include "script/ScriptSystem.h"
#include "script/ScriptVM.h"
#include "script/VMScheduler.h"
#include "tools/fuzzing/FuzzTarget.h"

namespace {

struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    std::uint8_t Byte() { return at < size ? data[at++] : 0; }
    bool More() const { return at < size; }
};

const WString NAMES[] = {u"A", u"B", u"sin", u"ScriptSin"};
const std::uint32_t KINDS[] = {0,
                               VMSelf,
                               ProgramCounter,
                               TempWord,
                               ConstantWord,
                               InstanceField,
                               SharedField,
                               LocalSlot,
                               FunctionRef,
                               TempWord | CompilerTemp,
                               LocalSlot | CompilerTemp,
                               128};

ScriptOperand ReadOperand(Reader& in) {
    const std::uint8_t kind = in.Byte();
    const std::uint8_t value = in.Byte();
    ScriptOperand op;
    op.kind = KINDS[kind % (sizeof(KINDS) / sizeof(KINDS[0]))];
    op.value = (op.kind & FunctionRef) != 0 ? ScriptNameHash(NAMES[value % 4]) : value % 72;
    return op;
}

} // namespace

void FuzzInit() {
    ConsoleVariables.Set(u"ScriptStepLimit", u"20000");
}

void FuzzOne(const std::uint8_t* data, std::size_t size) {
    RunFuzzInit();
    Reader in{data, size};
    ScriptClass cls;
    cls.name = u"Fuzz";
    cls.fieldCount = in.Byte() % 20;
    const std::uint32_t shared = in.Byte() % 3;
    for (std::uint32_t i = 0; i < shared; ++i) {
        cls.sharedNames[NAMES[i]] = i;
    }
    const std::uint32_t constants = in.Byte() % 12;
    for (std::uint32_t i = 0; i < constants; ++i) {
        const std::int8_t small = static_cast<std::int8_t>(in.Byte());
        cls.constants.push_back(static_cast<std::uint32_t>(static_cast<std::int32_t>(small)));
    }
    for (int m = 0; m < 4 && in.More(); ++m) {
        ScriptMethod method;
        method.name = NAMES[m];
        method.hash = ScriptNameHash(method.name);
        method.parameterSizes.assign(in.Byte() % 3, 1);
        method.locals = in.Byte() % 24;
        const std::uint32_t count = in.Byte() % 24;
        for (std::uint32_t i = 0; i < count; ++i) {
            CodeInstruction ins;
            ins.opcode = in.Byte() % 67;
            ins.op0 = ReadOperand(in);
            ins.op1 = ReadOperand(in);
            ins.op2 = ReadOperand(in);
            method.code.push_back(ins);
        }
        cls.methods.push_back(std::move(method));
    }
    ScriptSystem system;
    system.vm = new ScriptVM;
    system.vm->fuse = (size & 1) != 0;
    system.scheduler = new kxVMScheduler(system.vm);
    system.classes[cls.name] = &cls;
    ScriptInstance* instance = CreateInstance(system, u"fuzz");
    std::uint32_t bound = 0;
    instance->BindShared(u"B", &bound);
    instance->LinkInstance();
    std::uint32_t a = 3, b = 0xFFFFFFFFu;
    std::uint32_t* args[] = {&a, &b};
    instance->CallMethodByName(u"A", args, 2);
    instance->CallMethodByName(u"B", &a);
    for (int i = 0; i < 3; ++i) {
        system.scheduler->Update(0.25f);
    }
    if ((size & 2) != 0) {
        delete instance; // while contexts may sleep
        system.scheduler->Update(1.0f);
    } else {
        system.scheduler->Update(1.0f);
        delete instance;
    }
}

void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    // A: while (local 0 < 10) local 0 += 1 (opcode, then kind and value bytes of three operands).
    const std::uint8_t loop[] = {2,  0,  3, 1,  10, 255,    // 2 fields, no Shared, constants 1, 10, -1
                                 1,  2,  5,                 // A: one parameter, two locals, five instructions
                                 26, 10, 1, 7,  0,  4,   1, // LESS t, L0, K1
                                 43, 2,  0, 10, 1,  4,   2, // JMP_0 pc, t, K2 (-1 is past: refused)
                                 4,  7,  0, 0,  0,  0,   0, // INC L0
                                 55, 1,  0, 4,  0,  0,   0, // SLP vm, K0
                                 54, 1,  0, 7,  0,  0,   0}; // RET vm, L0
    seeds.push_back({"loop", std::string(reinterpret_cast<const char*>(loop), sizeof(loop))});
    const std::uint8_t call[] = {1,  2, 2, 5, 0,        // 1 field, 2 Shared, constants 5, 0
                                 0,  1, 3,              // A: no parameter, one local
                                 51, 1, 0, 4, 0, 0, 0,  // ARG vm, K0
                                 53, 7, 0, 1, 0, 8, 1,  // CALL L0, vm, B
                                 54, 1, 0, 7, 0, 0, 0,  // RET vm, L0
                                 1,  2, 2,              // B: one parameter, two locals
                                 9,  7, 1, 7, 0, 4, 1,  // DIV L1, L0, K1 (by zero)
                                 54, 1, 0, 7, 1, 0, 0}; // RET vm, L1
    seeds.push_back({"call", std::string(reinterpret_cast<const char*>(call), sizeof(call))});
    seeds.push_back({"empty", std::string()});
}
