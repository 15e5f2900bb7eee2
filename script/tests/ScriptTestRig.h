/*
 * Builds a script system by hand, so that tests can run instructions without a grammar or a
 * compiler. Small helpers make operands, Op and Ret make instructions, and ScriptRig stores them
 * as methods and constants of its one class. The tests fill the class first, then create an
 * instance with Make, or with Link when nothing has to happen between creating and linking.
 */
#pragma once
// Test support: a script system with one hand-built class, its operands and a linked instance.

#include "script/ScriptInstance.h"
#include "script/ScriptSystem.h"
#include "script/ScriptVM.h"
#include "script/VMScheduler.h"

#include <bit>
#include <deque>
#include <memory>

// Op passes these numbers on unchanged, so they must equal the opcodes the VM runs. The numbering
// has gaps, such as 25 and 38 to 41.
enum : std::uint32_t {
    OC_NOP = 0,
    OC_DBG = 1,
    OC_MOV = 2,
    OC_MOVX = 3,
    OC_INC = 4,
    OC_DEC = 5,
    OC_ADD = 6,
    OC_SUB = 7,
    OC_MUL = 8,
    OC_DIV = 9,
    OC_MOD = 10,
    OC_FADD = 11,
    OC_FSUB = 12,
    OC_FMUL = 13,
    OC_FDIV = 14,
    OC_F2ADD = 15,
    OC_F2SUB = 16,
    OC_F2MUL = 17,
    OC_F2DIV = 18,
    OC_F3ADD = 19,
    OC_F3SUB = 20,
    OC_F3MUL = 21,
    OC_F3DIV = 22,
    OC_AND = 23,
    OC_OR = 24,
    OC_LESS = 26,
    OC_LESSEQUAL = 27,
    OC_EQUAL = 28,
    OC_GREATEREQUAL = 29,
    OC_GREATER = 30,
    OC_NOTEQUAL = 31,
    OC_FLESS = 32,
    OC_FLESSEQUAL = 33,
    OC_FEQUAL = 34,
    OC_FGREATEREQUAL = 35,
    OC_FGREATER = 36,
    OC_FNOTEQUAL = 37,
    OC_JMP = 42,
    OC_JMP_0 = 43,
    OC_JMP_1 = 44,
    OC_ARG = 51,
    OC_ARG2 = 52,
    OC_CALL = 53,
    OC_RET = 54,
    OC_SLP = 55,
    OC_QMUL = 56,
    OC_M34MUL = 57,
    OC_M44MUL = 58,
    OC_F_F2 = 61,
    OC_F_F3 = 62,
    OC_F2_F3 = 63,
};

// Parameters take the first local slots: with two parameters, L(0) and L(1) are the arguments and
// L(2) is the first free local.
inline ScriptOperand L(std::uint32_t n) {
    return {n, LocalSlot, 0};
}
inline ScriptOperand LT(std::uint32_t n) {
    return {n, LocalSlot | CompilerTemp, 0};
}
inline ScriptOperand T(std::uint32_t n) {
    return {n, TempWord, 0};
}
inline ScriptOperand Fld(std::uint32_t n) {
    return {n, InstanceField, 0};
}
inline ScriptOperand Sh(std::uint32_t n) {
    return {n, SharedField, 0};
}
inline ScriptOperand VM() {
    return {0, VMSelf, 0};
}
inline ScriptOperand PC() {
    return {0, ProgramCounter, 0};
}
// Carries only the hash of the name, made by the same function that fills the hash in Method.
inline ScriptOperand Fn(const WString& name) {
    return {ScriptNameHash(name), FunctionRef, 0};
}
inline ScriptOperand None() {
    return {};
}
// Keeps the bits and does not convert: 1.0f becomes 0x3F800000, not 1.
inline std::uint32_t FW(float f) {
    return std::bit_cast<std::uint32_t>(f);
}
inline float WF(std::uint32_t w) {
    return std::bit_cast<float>(w);
}

struct ScriptRig {
    ScriptRig() {
        system.vm = new ScriptVM;
        system.scheduler = new kxVMScheduler(system.vm);
        cls.name = u"Test";
        system.classes[cls.name] = &cls;
    }
    // Instances go while the scheduler and cls still live, since deleting an instance also drops
    // its sleeping contexts.
    ~ScriptRig() { instances.clear(); }

    // A constant operand holding the word.
    ScriptOperand K(std::uint32_t word) {
        // Appends without looking for an equal word; the operand holds the index, 0 for the first
        // constant.
        cls.constants.push_back(word);
        return {static_cast<std::uint32_t>(cls.constants.size() - 1), ConstantWord, 0};
    }
    ScriptOperand KI(std::int32_t v) { return K(static_cast<std::uint32_t>(v)); }
    ScriptOperand KF(float f) { return K(FW(f)); }

    ScriptMethod& Method(const WString& name, std::uint32_t parameters, std::uint32_t locals,
                         std::vector<CodeInstruction> code) {
        ScriptMethod method;
        method.name = name;
        method.hash = ScriptNameHash(name);
        method.parameterSizes.assign(parameters, 1);
        method.locals = locals;
        method.code = std::move(code);
        cls.methods.push_back(std::move(method));
        return cls.methods.back();
    }

    // Leaves the instance unlinked, so shared words can still be bound. The reference stays valid
    // as the vector grows, because the vector holds pointers.
    ScriptInstance& Make() {
        instances.emplace_back(CreateInstance(system, u"test"));
        return *instances.back();
    }
    // A new instance, linked; linkedOk tells how the link went.
    ScriptInstance& Link() {
        ScriptInstance& instance = Make();
        linkedOk = instance.LinkInstance();
        return instance;
    }
    ScriptVM& vm() { return *system.vm; }

    ScriptSystem system;
    ScriptClass cls;
    std::vector<std::unique_ptr<ScriptInstance>> instances;
    bool linkedOk = false;
};

inline CodeInstruction Op(std::uint32_t opcode, ScriptOperand a = {}, ScriptOperand b = {},
                          ScriptOperand c = {}) {
    return CodeInstruction{opcode, a, b, c};
}
inline CodeInstruction Ret(ScriptOperand value = {}) {
    return Op(OC_RET, VM(), value);
}
