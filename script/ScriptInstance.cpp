/*
 * Links a compiled script class into code the VM can run, and calls its methods by name. The
 * constructor indexes the methods by name and hash, BindShared may then supply host words, and
 * LinkInstance turns each symbolic instruction into a handler with direct operand pointers, fusing
 * some pairs on the way. Those pointers reach into the instance's fields, the class's constants
 * and Shared words and the VM's own memory, so none of these may move or be resized after linking.
 * A method that cannot be linked is replaced by a bare return, so lookups still find it.
 */
#include "script/ScriptInstance.h"

#include "core/Logger.h"
#include "core/NameId.h"
#include "script/ScriptSystem.h"
#include "script/VMScheduler.h"

#include <cstring>

namespace {

// How an instruction uses an operand: the words it reads or writes there, and flags.
enum : std::uint8_t {
    UNUSED = 0,
    USED = 1,
    WRITTEN = 2,
    OPTIONAL = 4,
    CONSTANT = 8,
    FUNCTION = 16
};
// The operand must have this many words from its index on; an operand at index 2 with words 3 uses
// 2, 3 and 4.
struct Role {
    std::uint8_t flags = UNUSED;
    std::uint8_t words = 0;
};
struct OpcodeRoles {
    Role op[3];
};

constexpr Role R(std::uint8_t words) {
    return Role{USED, words};
}
constexpr Role D(std::uint8_t words) {
    return Role{USED | WRITTEN, words};
}
constexpr Role N{};
// When the operand is absent, an optional one links to null, while a plain one links to the VM's
// scratch words.
constexpr Role OPT{USED | OPTIONAL, 1};
constexpr Role OFFSET{USED | CONSTANT, 1};

// The link checks rest on this table: a width too small here would let a handler reach past the
// words that were checked. A new opcode that is not a one-word, three-operand operation needs its
// own case.
OpcodeRoles RolesOf(std::uint32_t opcode) {
    switch (opcode) {
        case 0:
            return {N, N, N};
        case 1:
            return {OPT, OPT, OPT};
        case 2:
            return {D(1), R(1), N};
        case 3:
            return {D(1), R(1), OFFSET}; // the byte count; widths checked against it
        case 4:
        case 5:
            return {D(1), N, N};
        case 15:
        case 16:
        case 17:
        case 18:
            return {D(2), R(2), R(2)};
        case 19:
        case 20:
        case 21:
        case 22:
            return {D(3), R(3), R(3)};
        case 42:
            return {N, OFFSET, N};
        case 43:
        case 44:
            return {N, R(1), OFFSET};
        case 51:
            return {N, R(1), N};
        case 52:
            return {N, R(1), R(1)};
        case 53:
            return {D(1), N, Role{USED | FUNCTION, 0}};
        case 54:
            return {N, OPT, N};
        case 55:
            return {N, R(1), N};
        case 56:
            return {D(4), R(4), R(4)};
        case 57:
            return {D(12), R(12), R(12)};
        case 58:
            return {D(16), R(16), R(16)};
        case 61:
            return {D(2), N, N};
        case 62:
        case 63:
            return {D(3), N, N};
        default:
            return {D(1), R(1), R(1)}; // the one-word operations and comparisons
    }
}

// The type is left out, but the kind is compared whole, so a CompilerTemp mark must be on both
// operands or on neither.
bool SameOperand(const ScriptOperand& a, const ScriptOperand& b) {
    return a.kind == b.kind && a.value == b.value;
}
bool IsJump(std::uint32_t opcode) {
    return opcode >= 42 && opcode <= 44;
}

// The zero answer of a call that linked to nothing.
void UnresolvedNative(ScriptInstance*, std::uint32_t* result) {
    *result = 0;
}

} // namespace

// The low byte goes first whatever the machine's byte order: "Ab" is hashed as 41 00 62 00. Case
// counts, so calls match by exact spelling.
std::uint32_t ScriptNameHash(const WString& name) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(name.size() * 2);
    for (char16_t c : name) {
        bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return HashBytes(0, bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

// Both maps keep pointers to the elements of functions, which therefore must keep its size for the
// instance's life. An emplace does not replace an entry, so the first of two methods with equal
// names or hashes is the one found.
ScriptInstance::ScriptInstance(ScriptVM* machine, ScriptClass* cls)
    : scriptClass(cls), vm(machine), fields(cls->fieldCount, 0),
      sharedAddresses(cls->sharedNames.size(), nullptr), functions(cls->methods.size()) {
    for (std::size_t i = 0; i < cls->methods.size(); ++i) {
        byName.emplace(cls->methods[i].name, &functions[i]);
        byHash.emplace(cls->methods[i].hash, &functions[i]);
    }
    natives.resize(1);
    ScriptFunction& sin = natives[0];
    sin.name = u"sin";
    sin.context = this;
    sin.frameSize = 0;
    sin.native = reinterpret_cast<NativeFunction>(&NativeSin);
    sin.parameterSizes = {0};
    // Added after the script's methods, so a class that defines its own sin keeps it.
    byName.emplace(sin.name, &sin);
    byHash.emplace(ScriptNameHash(sin.name), &sin);
    unresolvedStub.context = this;
    unresolvedStub.name = u"<unresolved>";
    unresolvedStub.native = reinterpret_cast<NativeFunction>(&UnresolvedNative);
}

// The VM and its owner must outlive the instance. Both are told to forget it here, while the
// functions they may refer to still exist.
ScriptInstance::~ScriptInstance() {
    if (vm->owner != nullptr) {
        vm->owner->DropInstance(this);
    }
    for (const ScriptFunction& function : functions) {
        vm->UnregisterCode(&function);
    }
}

// Works only before linking, since linked code holds the address itself and would not see a later
// change. The word stays the host's and has to live as long as the instance can run.
bool ScriptInstance::BindShared(const WString& name, std::uint32_t* address) {
    auto found = scriptClass->sharedNames.find(name);
    if (found == scriptClass->sharedNames.end() || linked || found->second >= sharedAddresses.size()) {
        return false;
    }
    sharedAddresses[found->second] = address;
    return true;
}

// Logs a missing callee once per hash and instance, however many calls name it. Without a recorded
// name the hash stands in, 0x1A2B as "#00001A2B". The call then links to a stub that answers zero,
// so the method itself is not refused.
ScriptFunction* ScriptInstance::Unresolved(const ScriptMethod& method, std::uint32_t hash) {
    if (unresolvedLogged.insert(hash).second) {
        auto name = method.calleeNames.find(hash);
        const WString callee = name != method.calleeNames.end() ? name->second : Format("#%08X", hash);
        LogPrintf("Unresolved call %s in %s::%s", callee, scriptClass->name, method.name);
    }
    return &unresolvedStub;
}

bool ScriptInstance::LinkInstance() {
    if (linked) {
        LogPrintf("Script instance of %s is already linked", scriptClass->name);
        return false;
    }
    // Set before the work, so a second attempt is refused even when some methods failed.
    linked = true;
    // Only the first instance of a class sizes these words. Resizing later would leave the code of
    // earlier instances with dangling pointers, and keeping them lets the values pass from one
    // instance to the next.
    if (scriptClass->sharedWords.size() < scriptClass->sharedNames.size()) {
        scriptClass->sharedWords.resize(scriptClass->sharedNames.size(), 0);
    }
    bool all = true;
    for (std::size_t i = 0; i < functions.size(); ++i) {
        ScriptFunction& function = functions[i];
        const ScriptMethod& method = scriptClass->methods[i];
        function.context = this;
        function.name = method.name;
        function.frameSize = method.locals + ScriptVM::HEADER_WORDS;
        function.native = nullptr;
        function.parameterSizes = method.parameterSizes;
        if (!LinkMethod(i)) {
            all = false;
            // A refused method returns nothing.
            function.code.clear();
            // A call by name or hash still finds the function, which does nothing but return. Its
            // frame shrinks to the header and its parameters go, so a caller that checks the count
            // must now pass none.
            function.code.push_back(VMInstruction{vm->handlers[54], nullptr, nullptr, nullptr});
            function.frameSize = ScriptVM::HEADER_WORDS;
            function.parameterSizes.clear();
        }
        vm->RegisterCode(&function);
    }
    return all;
}

// Works in passes: check the frame and parameters, find jump targets, choose pairs to fuse, number
// the fused code, then emit it. The function's code is assigned only at the very end, so a refusal
// leaves no half-linked code behind.
bool ScriptInstance::LinkMethod(std::size_t index) {
    ScriptFunction& function = functions[index];
    const ScriptMethod& method = scriptClass->methods[index];
    const std::vector<CodeInstruction>& code = method.code;
    auto refuse = [&](const char* why, std::size_t at) {
        LogPrintf("Script method %s::%s refused: %s at instruction %d", scriptClass->name, method.name,
                  WidenString(why), static_cast<int>(at));
        return false;
    };
    if (function.frameSize > ScriptVM::STACK_WORDS) {
        return refuse("a frame over the stack", 0);
    }
    std::uint32_t parameterWords = 0;
    for (std::uint32_t size : method.parameterSizes) {
        if (size != 1) {
            return refuse("a parameter that is not one word", 0);
        }
        parameterWords += size;
    }
    if (parameterWords > method.locals || method.parameterSizes.size() > ScriptVM::MAX_ARGUMENTS) {
        return refuse("more parameter words than locals", 0);
    }
    // The last instruction must be a return (54) or the jump without a condition (42). Together
    // with the jump range check below, this keeps execution from passing the end.
    if (code.empty() || (code.back().opcode != 54 && code.back().opcode != 42)) {
        return refuse("code that runs off its end", code.size());
    }

    // Resolves one operand for a use of `words` words; null with `why` set when it cannot.
    const char* why = nullptr;
    // Null alone is no error, because unused and optional operands give it too; callers must test
    // why.
    auto resolve = [&](const ScriptOperand& op, Role role) -> std::uint32_t* {
        const std::uint32_t kind = op.kind;
        const std::uint32_t words = role.words;
        const bool data = (role.flags & USED) != 0 && (role.flags & FUNCTION) == 0;
        // Comparing against count - value avoids a wrapping sum. With 5 locals, index 3 and 3
        // words, 3 <= 5 holds but 3 <= 2 does not, so the operand is refused.
        auto within = [&](std::uint32_t count) { return op.value <= count && words <= count - op.value; };
        // An operand the opcode does not use may still carry the VM or the program counter word;
        // other kinds are dropped without an error.
        if (role.flags == UNUSED) {
            if ((kind & VMSelf) != 0) {
                return reinterpret_cast<std::uint32_t*>(vm);
            }
            if ((kind & ProgramCounter) != 0) {
                return vm->Frame() + ScriptVM::PC_WORD;
            }
            return nullptr;
        }
        if ((role.flags & FUNCTION) != 0) {
            // The mask 255 covers the kinds below FunctionRef, so a reference mixed with a data
            // kind is refused, while a CompilerTemp mark is let through.
            if ((kind & FunctionRef) == 0 || (kind & (FunctionRef - 1)) != 0) {
                why = "a call of something that is not a function";
                return nullptr;
            }
            auto found = byHash.find(op.value);
            return reinterpret_cast<std::uint32_t*>(found != byHash.end() ? found->second
                                                                          : Unresolved(method, op.value));
        }
        // The mask 511 strips only CompilerTemp; what remains must be ConstantWord and nothing
        // else.
        if ((role.flags & CONSTANT) != 0 && (kind & (FunctionRef * 2 - 1)) != ConstantWord) {
            why = "a jump offset or size that is not a constant";
            return nullptr;
        }
        if ((kind & (FunctionRef * 2 - 1)) == 0) {
            return (role.flags & OPTIONAL) != 0 ? nullptr : vm->scratch;
        }
        if (data && (kind & (VMSelf | ProgramCounter)) != 0) {
            why = "the VM or the program counter as a value";
            return nullptr;
        }
        // The order of these tests must follow the bit order of ScriptOperandKind, since the first
        // set bit decides.
        if ((kind & TempWord) != 0) {
            if (within(ScriptVM::TEMP_WORDS)) {
                return vm->temps + op.value;
            }
        } else if ((kind & ConstantWord) != 0) {
            // Constants belong to the class, so a write would change them for its other instances
            // too.
            if ((role.flags & WRITTEN) != 0) {
                why = "a write to a constant";
                return nullptr;
            }
            if (within(static_cast<std::uint32_t>(scriptClass->constants.size()))) {
                return scriptClass->constants.data() + op.value;
            }
        } else if ((kind & InstanceField) != 0) {
            if (within(static_cast<std::uint32_t>(fields.size()))) {
                return fields.data() + op.value;
            }
        } else if ((kind & SharedField) != 0) {
            if (op.value < sharedAddresses.size() && sharedAddresses[op.value] != nullptr) {
                return sharedAddresses[op.value]; // the host's word: its extent is the host's to give
            }
            if (within(static_cast<std::uint32_t>(scriptClass->sharedWords.size()))) {
                return scriptClass->sharedWords.data() + op.value;
            }
        } else if ((kind & LocalSlot) != 0) {
            if (within(method.locals)) {
                // The address is fixed at link time, so the code depends on its frame lying where
                // Frame() points now.
                return vm->Frame() + ScriptVM::HEADER_WORDS + op.value;
            }
        } else {
            why = "a function as a value";
            return nullptr;
        }
        why = "an operand outside its words";
        return nullptr;
    };

    // Where jumps land, for the fusion.
    const std::size_t n = code.size();
    std::vector<bool> target(n + 1, false);
    for (std::size_t i = 0; i < n; ++i) {
        const CodeInstruction& ins = code[i];
        // The range test comes first, as the opcode indexes the handler table.
        if (ins.opcode >= ScriptVM::OPCODE_COUNT || vm->handlers[ins.opcode] == nullptr) {
            return refuse("an opcode with no handler", i);
        }
        if (IsJump(ins.opcode)) {
            const ScriptOperand& offsetOperand = ins.opcode == 42 ? ins.op1 : ins.op2;
            if (offsetOperand.kind != ConstantWord || offsetOperand.value >= scriptClass->constants.size()) {
                return refuse("a jump offset that is not a constant", i);
            }
            // Offsets are signed and count from the next instruction: at 4, an offset of -3 lands
            // on 2. The sum is made in 64 bits so that an extreme offset cannot wrap into range.
            const std::int64_t to = static_cast<std::int64_t>(i) + 1 +
                                    static_cast<std::int32_t>(scriptClass->constants[offsetOperand.value]);
            if (to < 0 || to >= static_cast<std::int64_t>(n)) {
                return refuse("a jump leaving the code", i);
            }
            target[static_cast<std::size_t>(to)] = true;
        }
        // Only the presence of the constant is settled here; its value is checked when the
        // instruction is emitted.
        if (ins.opcode == 3) {
            const ScriptOperand& size = ins.op2;
            if (size.kind != ConstantWord || size.value >= scriptClass->constants.size()) {
                return refuse("OC_MOVX without a constant size", i);
            }
        }
    }

    // Pairs that fuse: a one-word operation into a compiler temporary that the next instruction
    // (no jump target) only moves or tests.
    std::vector<int> follower(n, -1);
    if (vm->fuse) {
        for (std::size_t i = 0; i + 1 < n; ++i) {
            const CodeInstruction& ins = code[i];
            const CodeInstruction& next = code[i + 1];
            // A jump to the second instruction would skip the first half of the pair, so targets
            // are not fused. The second must also read exactly the temporary just written, because
            // fusing means that word is no longer stored.
            if ((ins.op0.kind & CompilerTemp) == 0 || target[i + 1] ||
                vm->FusedHandler(ins.opcode, 0) == nullptr || !SameOperand(ins.op0, next.op1)) {
                continue;
            }
            const int kind = next.opcode == 2 ? 0 : next.opcode == 43 ? 1 : next.opcode == 44 ? 2 : -1;
            if (kind >= 0) {
                follower[i] = kind;
                // The second half is used up and cannot start a pair of its own.
                ++i;
            }
        }
    }
    // Maps old positions to fused ones, both halves of a pair to the same place. Four instructions
    // with a pair at 1 give 0, 1, 1, 2 and the end at 3.
    std::vector<std::int64_t> newIndex(n + 1, 0);
    std::int64_t next = 0;
    for (std::size_t i = 0; i < n; ++i) {
        newIndex[i] = next;
        if (follower[i] >= 0) {
            newIndex[i + 1] = next;
            ++i;
        }
        ++next;
    }
    newIndex[n] = next;

    // Offsets recounted for the fused code live in the instance's own constant words.
    offsets.emplace_back();
    std::vector<std::uint32_t>& recounted = offsets.back();
    // Linked instructions keep pointers into this vector, so it must not reallocate. No source
    // instruction adds more than one offset, which makes n enough.
    recounted.reserve(n);

    std::vector<VMInstruction> linkedCode;
    linkedCode.reserve(static_cast<std::size_t>(next));
    for (std::size_t i = 0; i < n; ++i) {
        const CodeInstruction& ins = code[i];
        const OpcodeRoles roles = RolesOf(ins.opcode);
        VMInstruction out;
        out.handler = vm->handlers[ins.opcode];
        out.op0 = resolve(ins.op0, roles.op[0]);
        // Stops at the first failure, so the message names the operand that caused it.
        if (why == nullptr) {
            out.op1 = resolve(ins.op1, roles.op[1]);
        }
        if (why == nullptr) {
            out.op2 = resolve(ins.op2, roles.op[2]);
        }
        // The table checked a single word; now the byte count is known, both operands are checked
        // again at full width. Ten bytes need (10 + 3) / 4 = 3 words. Counts above 64 are refused,
        // and the 255 keeps the width from being cut down to a small number in eight bits.
        if (why == nullptr && ins.opcode == 3) {
            const std::uint32_t bytes = *out.op2;
            const Role a{USED, static_cast<std::uint8_t>(bytes > 64 ? 255 : (bytes + 3) / 4)};
            const Role d{USED | WRITTEN, a.words};
            if (bytes > 64 || resolve(ins.op0, d) == nullptr || resolve(ins.op1, a) == nullptr) {
                why = why != nullptr ? why : "an OC_MOVX size past its operands' words";
            }
        }
        if (why != nullptr) {
            return refuse(why, i);
        }
        // Takes the old position of the jump and gives the distance in fused code. With the pair
        // at 1 from the example above, a jump at 3 with offset -4 goes to 0 and becomes 0 - (2 +
        // 1) = -3. Targets are never second halves, so the mapped position is where the target
        // itself begins.
        auto recount = [&](std::size_t at, std::uint32_t offsetWord) {
            const std::int64_t to = static_cast<std::int64_t>(at) + 1 + static_cast<std::int32_t>(offsetWord);
            const std::int64_t offset = newIndex[static_cast<std::size_t>(to)] - (newIndex[at] + 1);
            recounted.push_back(static_cast<std::uint32_t>(static_cast<std::int32_t>(offset)));
            return &recounted.back();
        };
        if (IsJump(ins.opcode)) {
            std::uint32_t*& offsetSlot = ins.opcode == 42 ? out.op1 : out.op2;
            // The pointer moves off the class constant, which other code may share and which still
            // holds the unfused distance.
            offsetSlot = recount(i, *offsetSlot);
        }
        if (follower[i] >= 0) {
            const CodeInstruction& second = code[i + 1];
            const OpcodeRoles secondRoles = RolesOf(second.opcode);
            if (follower[i] == 0) {
                // For a move the handler stays and only the destination changes: t = a + b, x = t
                // becomes x = a + b.
                out.op0 = resolve(second.op0, secondRoles.op[0]);
            } else {
                // For a test and jump the fused handler takes the two inputs in op0 and op1 and
                // the offset in op2. The inputs are saved first because op1 and op2 are
                // overwritten.
                out.handler = vm->FusedHandler(ins.opcode, follower[i]);
                std::uint32_t* a = out.op1;
                std::uint32_t* b = out.op2;
                std::uint32_t* offset = resolve(second.op2, secondRoles.op[2]);
                out.op0 = a;
                out.op1 = b;
                // The distance is counted from the second instruction, the one that held the jump.
                out.op2 = offset != nullptr ? recount(i + 1, *offset) : nullptr;
            }
            if (why != nullptr || out.op0 == nullptr || out.op2 == nullptr) {
                return refuse(why != nullptr ? why : "a fused pair without operands", i + 1);
            }
            ++i;
        }
        linkedCode.push_back(out);
    }
    function.code = std::move(linkedCode);
    return true;
}

std::uint32_t* ScriptInstance::CallMethodByName(const WString& name) {
    return CallMethodByName(name, nullptr, 0);
}

std::uint32_t* ScriptInstance::CallMethodByName(const WString& name, std::uint32_t* argument) {
    std::uint32_t* const args[1] = {argument};
    return CallMethodByName(name, args, 1);
}

std::uint32_t* ScriptInstance::CallMethodByName(const WString& name, std::uint32_t* const* args,
                                                std::uint32_t count) {
    auto found = byName.find(name);
    if (found == byName.end()) {
        LogPrintf("Script method %s not found in %s", name, scriptClass->name);
        // Callers judge a call by lastStatus, so it must not keep the previous call's value. The
        // returned word lets them read a result without a null test.
        vm->lastStatus = ScriptCallStatus::Failed;
        return vm->ZeroWord();
    }
    return vm->CallHost(*found->second, args, count);
}

// Hands the work back to the script: the instance's own ScriptSin method computes the value. A
// class without it gets the "not found" message and the VM's zero word.
void NativeSin(ScriptInstance* instance, std::uint32_t* result, std::uint32_t* argument) {
    *result = *instance->CallMethodByName(u"ScriptSin", argument);
}

// The caller owns the result and must call LinkInstance before using its methods; the time between
// is the chance for BindShared. Null means an unknown class or a system without a VM.
ScriptInstance* CreateInstance(ScriptSystem& system, const WString& className) {
    auto found = system.classes.find(className);
    if (found == system.classes.end() || found->second == nullptr || system.vm == nullptr) {
        return nullptr;
    }
    return new ScriptInstance(system.vm, found->second);
}
