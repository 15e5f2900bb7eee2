#pragma once
// ScriptVM: the three-address virtual machine that runs linked script code. Every operand of a
// VMInstruction is an address fixed at link time (the frame at the base of the stack never moves), so
// the run loop only dispatches. Calls save the callee's frame words on the current VMContext; a sleep
// hands a context to the scheduler (script/VMScheduler.h). Main thread only.

#include "core/DynArray.h"
#include "core/EngineString.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

class ScriptInstance;
class kxVMScheduler;

// The address of an opcode's code in the run loop.
using OpcodeHandler = const void*;

struct VMInstruction {
    OpcodeHandler handler = nullptr;
    std::uint32_t* op0 = nullptr;
    std::uint32_t* op1 = nullptr;
    std::uint32_t* op2 = nullptr;
};

// A native takes the instance, the result word's address and one address per parameter (at most
// four); NativeFunction holds any of those forms.
using NativeFunction = void (*)();
using NativeFunction0 = void (*)(ScriptInstance*, std::uint32_t*);
using NativeFunction1 = void (*)(ScriptInstance*, std::uint32_t*, std::uint32_t*);
using NativeFunction2 = void (*)(ScriptInstance*, std::uint32_t*, std::uint32_t*, std::uint32_t*);
using NativeFunction3 = void (*)(ScriptInstance*, std::uint32_t*, std::uint32_t*, std::uint32_t*,
                                 std::uint32_t*);
using NativeFunction4 = void (*)(ScriptInstance*, std::uint32_t*, std::uint32_t*, std::uint32_t*,
                                 std::uint32_t*, std::uint32_t*);

struct ScriptFunction {
    ScriptInstance* context = nullptr;
    std::vector<std::uint32_t> parameterSizes;
    std::vector<VMInstruction> code;
    std::uint32_t frameSize = 0; // header words + local words
    WString name;
    NativeFunction native = nullptr;
};

// Saved frames as blocks (the words, then their count); a sleeping context is also a node of the
// scheduler's list.
struct VMContext {
    VMContext() = default;
    explicit VMContext(std::uint32_t initialCapacity);
    // A buffer of exactly count words, with the links, wake time, instance and depth.
    VMContext(const VMContext& other);
    VMContext& operator=(const VMContext&) = delete;

    // The address of n new words at the end; grows to four times the new count when needed.
    std::uint32_t* Reserve(std::uint32_t n);

    std::unique_ptr<std::uint32_t[]> data;
    std::uint32_t capacity = 0;
    std::uint32_t count = 0;
    VMContext* earlier = nullptr;
    VMContext* later = nullptr;
    double wakeTime = 0.0;
    ScriptInstance* instance = nullptr; // whose method slept
    std::uint32_t depth = 0;            // calls in progress when it slept
};

// What the last host call came to.
enum class ScriptCallStatus {
    Returned,
    Sleeping,
    Failed
};

class ScriptVM {
public:
    static constexpr std::uint32_t STACK_WORDS = 1024;
    // Frame header: code address (words 0-1), result address (words 2-3), program counter (word 4).
    static constexpr std::uint32_t HEADER_WORDS = 5;
    static constexpr std::uint32_t PC_WORD = 4;
    static constexpr std::uint32_t MAX_ARGUMENTS = 32;
    static constexpr std::uint32_t TEMP_WORDS = 64;
    static constexpr std::uint32_t OPCODE_COUNT = 64;
    static constexpr std::uint32_t SCRATCH_WORDS = 16;
    static constexpr std::uint32_t MAX_DEPTH = 10000;
    static constexpr std::uint32_t DEFAULT_STEP_LIMIT = 10000000;

    ScriptVM();
    ~ScriptVM();
    ScriptVM(const ScriptVM&) = delete;
    ScriptVM& operator=(const ScriptVM&) = delete;

    void BuildOpcodeTable();
    void RunVM();
    bool EnterFunction(const ScriptFunction& function, std::uint32_t* resultAddress);
    // The call of OC_CALL with the collected arguments.
    void CallFunction(std::uint32_t* resultAddress, const ScriptFunction& function);
    void SleepVM(double seconds);
    void ResumeContext(VMContext* context);
    void PopFrame();
    void TraceInstruction(const VMInstruction& instruction);

    // The host call: runs function of instance with count argument addresses and returns the address
    // of its result word (the zero word when it slept, failed or returned nothing).
    std::uint32_t* CallHost(const ScriptFunction& function, std::uint32_t* const* args, std::uint32_t count);
    // The zero word, set to 0.
    std::uint32_t* ZeroWord();

    // The opcode of a handler, or -1.
    int OpcodeOf(OpcodeHandler handler) const;
    // Handlers of the fused pairs: an operation (opcode) into a temporary, then OC_MOV, OC_JMP_0 or
    // OC_JMP_1 (follower 0, 1, 2). Null for an operation that does not fuse.
    OpcodeHandler FusedHandler(std::uint32_t opcode, int follower) const;

    // Linked code, so a fault or a sleep can name the function running.
    void RegisterCode(const ScriptFunction* function);
    void UnregisterCode(const ScriptFunction* function);

    std::uint32_t* Frame() { return stack.data; }
    const VMInstruction* FrameCode() const;
    std::uint32_t* FrameResult() const;
    void SetFrameCode(const VMInstruction* code);
    void SetFrameResult(std::uint32_t* result);

    kxVMScheduler* owner = nullptr;
    std::uint8_t running = 0;
    std::uint32_t* arguments[MAX_ARGUMENTS] = {};
    std::uint32_t argumentCount = 0;
    DynArray<std::uint32_t> stack;
    VMContext ownContext;
    VMContext* currentContext = nullptr;
    OpcodeHandler handlers[OPCODE_COUNT] = {};
    WString names[OPCODE_COUNT];
    std::uint32_t temps[TEMP_WORDS] = {};
    std::uint32_t result = 0;

    // Where empty operands point.
    std::uint32_t scratch[SCRATCH_WORDS] = {};
    ScriptCallStatus lastStatus = ScriptCallStatus::Returned;
    // LinkInstance fuses operation pairs while set.
    bool fuse = true;

private:
    friend class kxVMScheduler;
    // With table set, gives the run loop's handler addresses instead of running.
    const void* const* Run(bool table);
    void CallNative(std::uint32_t* resultAddress, const ScriptFunction& function);
    // Stages the argument addresses' words, enters the function and fills its parameters (0 where an
    // argument is missing).
    void EnterWithArguments(const ScriptFunction& function, std::uint32_t* resultAddress,
                            std::uint32_t* const* args, std::uint32_t count);
    // Logs the fault, ends the run and drops the frames it saved.
    void Fault(const char* text, const VMInstruction* code);
    const ScriptFunction* FunctionOf(const VMInstruction* code) const;
    void StartSlice(ScriptInstance* instance);
    bool PopFrameFrom(VMContext& context);

    std::uint32_t zeroWord = 0;
    std::uint32_t zeroArgument = 0;
    bool faulted = false;
    bool slept = false;
    std::uint32_t hostDepth = 0; // host calls in progress
    std::uint32_t depth = 0;     // script calls in progress in this run
    std::uint64_t steps = 0;     // backward jumps and calls in this run slice
    std::uint64_t stepLimit = DEFAULT_STEP_LIMIT;
    ScriptInstance* runInstance = nullptr;
    VMContext* lastSlept = nullptr;
    std::unordered_map<const VMInstruction*, const ScriptFunction*> functionsByCode;
    const void* const* fusedTable = nullptr;
};

// The name of an opcode of the table ("OC_ADD"); null for a slot without a handler or past the table.
const char* ScriptOpcodeName(std::uint32_t opcode);

// "Debug (a, b, c)" of OC_DBG: each operand that is not null, as "%d".
void PrintDebug(const VMInstruction& instruction);
