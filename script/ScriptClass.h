#pragma once
// The compiled form of a script class: symbolic operands and instructions, methods with their hashes,
// the constant pool and the Shared field names. The compiler fills these records; an instance links
// them into VM code (script/ScriptInstance.h).

#include "core/EngineString.h"

#include <cstdint>
#include <map>
#include <vector>

// Operand kind bits, tested in this order when an operand is linked; the first set bit decides.
enum ScriptOperandKind : std::uint32_t {
    VMSelf = 1,
    ProgramCounter = 2,
    TempWord = 4,
    ConstantWord = 8,
    InstanceField = 16,
    SharedField = 32,
    LocalSlot = 64,
    FunctionRef = 256,
    // Set beside another kind by the compiler on its temporaries: nothing reads the word after the
    // next instruction, so an operation into it may fuse with that instruction.
    CompilerTemp = 512,
};

// Operand types.
enum ScriptOperandType : std::uint32_t {
    ScriptInt = 0,
    ScriptFloat = 1,
    ScriptFloat2 = 2,
    ScriptFloat3 = 3
};

struct ScriptOperand {
    std::uint32_t value = 0;
    std::uint32_t kind = 0; // 0: no operand
    std::uint32_t type = ScriptInt;
};

struct CodeInstruction {
    std::uint32_t opcode = 0;
    ScriptOperand op0;
    ScriptOperand op1;
    ScriptOperand op2;
};

struct ScriptMethod {
    WString name;
    std::uint32_t hash = 0;
    std::vector<std::uint32_t> parameterSizes; // words per parameter
    std::vector<CodeInstruction> code;
    std::uint32_t locals = 0; // local words, parameters included
    // Callee names by hash, for the messages of calls that link to nothing.
    std::map<std::uint32_t, WString> calleeNames;
};

struct ScriptClass {
    WString name;
    std::vector<std::uint32_t> constants;
    std::uint32_t fieldCount = 0;
    std::map<WString, std::uint32_t, NoCaseLess> sharedNames;
    std::vector<ScriptMethod> methods;
    // The words of Shared fields that no host bound, one per name, shared by every instance; sized
    // by the first link.
    std::vector<std::uint32_t> sharedWords;
};

// The hash of a method or native name: the name CRC (HashBytes, seed 0) over its UTF-16 code units as
// little-endian bytes.
std::uint32_t ScriptNameHash(const WString& name);
