/*
 * Runs linked script code: an instruction holds the address of its handler and of its operand
 * words, and Run jumps from handler to handler. The executing method's frame lies at the start of
 * stack.data: code address, result address, program counter, then the parameters. A script call
 * pushes the words the callee is about to overwrite onto the current VMContext, followed by their
 * number, and a return pops them. CallHost and ResumeContext are the ways in from C++. A sleep
 * pushes the frame as well and hands the context to the scheduler; a fault drops the saved frames
 * and sets a flag that makes the entries give up.
 */
#include "script/ScriptVM.h"

#include "core/Logger.h"
#include "core/Math.h"
#include "core/VarTree.h"
#include "script/ScriptInstance.h"
#include "script/VMScheduler.h"

#include <bit>
#include <climits>
#include <cstring>

namespace {

// Script words are untyped 32-bit values. F and W only reinterpret the bits, so a float passes
// through a word unchanged.
float F(const std::uint32_t* p) {
    return std::bit_cast<float>(*p);
}
std::uint32_t W(float f) {
    return std::bit_cast<std::uint32_t>(f);
}
std::int32_t I(const std::uint32_t* p) {
    return static_cast<std::int32_t>(*p);
}
std::uint32_t Flag(bool b) {
    return b ? 1u : 0u;
}
// Float comparisons answer 1.0 or 0.0 as float bits. The bits of 0.0f are all zero and those of
// 1.0f are not, so the conditional jumps can test this result as they test an integer flag.
std::uint32_t FloatFlag(bool b) {
    return b ? W(1.0f) : W(0.0f);
}

// Copies bytes instead of casting the pointer, because a frame word has only 32-bit alignment
// while pointers and matrices may need more.
template <typename T>
T Load(const std::uint32_t* p) {
    T value;
    std::memcpy(static_cast<void*>(&value), p, sizeof(T));
    return value;
}
template <typename T>
void Store(std::uint32_t* p, const T& value) {
    std::memcpy(p, &value, sizeof(T));
}

// The opcodes with a handler, in table order.
const char* const OPCODE_NAMES[ScriptVM::OPCODE_COUNT] = {
    "OC_NOP",      "OC_DBG",       "OC_MOV",   "OC_MOVX",       "OC_INC",    "OC_DEC",
    "OC_ADD",      "OC_SUB",       "OC_MUL",   "OC_DIV",        "OC_MOD",    "OC_FADD",
    "OC_FSUB",     "OC_FMUL",      "OC_FDIV",  "OC_F2ADD",      "OC_F2SUB",  "OC_F2MUL",
    "OC_F2DIV",    "OC_F3ADD",     "OC_F3SUB", "OC_F3MUL",      "OC_F3DIV",  "OC_AND",
    "OC_OR",       nullptr,        "OC_LESS",  "OC_LESSEQUAL",  "OC_EQUAL",  "OC_GREATEREQUAL",
    "OC_GREATER",  "OC_NOTEQUAL",  "OC_FLESS", "OC_FLESSEQUAL", "OC_FEQUAL", "OC_FGREATEREQUAL",
    "OC_FGREATER", "OC_FNOTEQUAL", nullptr,    nullptr,         nullptr,     nullptr,
    "OC_JMP",      "OC_JMP_0",     "OC_JMP_1", nullptr,         nullptr,     nullptr,
    nullptr,       nullptr,        nullptr,    "OC_ARG",        "OC_ARG2",   "OC_CALL",
    "OC_RET",      "OC_SLP",       "OC_QMUL",  "OC_M34MUL",     "OC_M44MUL", nullptr,
    nullptr,       "OC_F_F2",      "OC_F_F3",  "OC_F2_F3"};

// Opcodes 6 to 37 that compute one word from two: the ones that fuse.
constexpr std::uint32_t FUSE_FIRST = 6;
constexpr std::uint32_t FUSE_LAST = 37;
// Leaves out 15 to 22, which work on two or three floats at once, and 25, which has no handler.
bool IsWordOperation(std::uint32_t opcode) {
    return opcode >= FUSE_FIRST && opcode <= FUSE_LAST && !(opcode >= 15 && opcode <= 22) && opcode != 25;
}

// An unset, zero or negative ScriptStepLimit selects the default, so the limit cannot be switched
// off this way.
std::uint64_t ReadStepLimit() {
    const WString text = ConsoleVariables.GetString(u"ScriptStepLimit", WString());
    const int value = text.empty() ? 0 : ToInt(text);
    return value > 0 ? static_cast<std::uint64_t>(value) : ScriptVM::DEFAULT_STEP_LIMIT;
}

} // namespace

const char* ScriptOpcodeName(std::uint32_t opcode) {
    return opcode < ScriptVM::OPCODE_COUNT ? OPCODE_NAMES[opcode] : nullptr;
}

VMContext::VMContext(std::uint32_t initialCapacity)
    : data(new std::uint32_t[initialCapacity]()), capacity(initialCapacity) {}

// Copies only the words in use, so the capacity equals the count and the next Reserve of one or
// more words grows the copy. With nothing in use one word is still allocated while the capacity
// stays 0.
VMContext::VMContext(const VMContext& other)
    : data(new std::uint32_t[other.count == 0 ? 1 : other.count]), capacity(other.count), count(other.count),
      earlier(other.earlier), later(other.later), wakeTime(other.wakeTime), instance(other.instance),
      depth(other.depth) {
    if (count != 0) {
        std::memcpy(data.get(), other.data.get(), count * sizeof(std::uint32_t));
    }
}

// Adds n words at the top and returns their address; the caller has to fill them, as grown storage
// is not cleared. Growing takes four times the need: with 10 words used, 6 wanted and room for 12,
// the new capacity is 64. Growing also moves the data, so an address from an earlier Reserve must
// not be kept.
std::uint32_t* VMContext::Reserve(std::uint32_t n) {
    if (count + n > capacity) {
        const std::uint32_t newCapacity = (count + n) * 4;
        std::unique_ptr<std::uint32_t[]> grown(new std::uint32_t[newCapacity]);
        if (count != 0) {
            std::memcpy(grown.get(), data.get(), count * sizeof(std::uint32_t));
        }
        data = std::move(grown);
        capacity = newCapacity;
    }
    std::uint32_t* reserved = data.get() + count;
    count += n;
    return reserved;
}

ScriptVM::ScriptVM() : ownContext(STACK_WORDS) {
    std::uint32_t zero = 0;
    stack.SetCount(STACK_WORDS, &zero, 0);
    currentContext = &ownContext;
    BuildOpcodeTable();
    for (std::uint32_t i = 0; i < TEMP_WORDS; ++i) {
        temps[i] = 1000 + i;
    }
}

ScriptVM::~ScriptVM() = default;

// Label addresses exist only inside Run, so Run(true) returns its table without executing
// anything. Slots without a name hold the no-op label there but become null here, which lets
// others tell that the opcode has no handler. The entries after the first OPCODE_COUNT are the
// fused forms.
void ScriptVM::BuildOpcodeTable() {
    const void* const* table = Run(true);
    for (std::uint32_t i = 0; i < OPCODE_COUNT; ++i) {
        handlers[i] = OPCODE_NAMES[i] != nullptr ? table[i] : nullptr;
        names[i] = OPCODE_NAMES[i] != nullptr ? WidenString(OPCODE_NAMES[i]) : WString();
    }
    fusedTable = table + OPCODE_COUNT;
}

// Searches the plain handlers only; a handler that does an operation and a jump in one gives -1.
int ScriptVM::OpcodeOf(OpcodeHandler handler) const {
    for (std::uint32_t i = 0; i < OPCODE_COUNT; ++i) {
        if (handlers[i] != nullptr && handlers[i] == handler) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The follower is the instruction merged into the operation: 0 a move, 1 OC_JMP_0, 2 OC_JMP_1.
// Each opcode has two neighbouring slots in the fused table, so OC_MUL (8) with follower 2 is at
// (8 - 6) * 2 + 1 = 5. Null means the pair cannot be fused.
OpcodeHandler ScriptVM::FusedHandler(std::uint32_t opcode, int follower) const {
    if (!IsWordOperation(opcode) || follower < 0 || follower > 2) {
        return nullptr;
    }
    if (follower == 0) {
        return handlers[opcode]; // the operation writes straight to the move's destination
    }
    return fusedTable[(opcode - FUSE_FIRST) * 2 + (follower - 1)];
}

// The code address starts at word 0 and the result address at word 2, which leaves two words for
// each pointer. Run reads and writes the same places directly, so the layout must change in both.
const VMInstruction* ScriptVM::FrameCode() const {
    return Load<const VMInstruction*>(stack.data);
}
std::uint32_t* ScriptVM::FrameResult() const {
    return Load<std::uint32_t*>(stack.data + 2);
}
void ScriptVM::SetFrameCode(const VMInstruction* code) {
    Store(stack.data, code);
}
void ScriptVM::SetFrameResult(std::uint32_t* address) {
    Store(stack.data + 2, address);
}

// Set to zero at each request, since an earlier caller got the same address and may have written
// through it.
std::uint32_t* ScriptVM::ZeroWord() {
    zeroWord = 0;
    return &zeroWord;
}

// The key is the address of the first instruction, so the code vector must not reallocate while
// registered: UnregisterCode would then look for another key and leave the old entry behind. Empty
// code has no usable address and is not entered.
void ScriptVM::RegisterCode(const ScriptFunction* function) {
    if (!function->code.empty()) {
        functionsByCode[function->code.data()] = function;
    }
}

void ScriptVM::UnregisterCode(const ScriptFunction* function) {
    if (!function->code.empty()) {
        functionsByCode.erase(function->code.data());
    }
}

const ScriptFunction* ScriptVM::FunctionOf(const VMInstruction* code) const {
    auto found = functionsByCode.find(code);
    return found == functionsByCode.end() ? nullptr : found->second;
}

// Makes the function the current frame with its counter at 0. If something is running, the words
// the new frame may overwrite are saved first, with their number on top: a frameSize of 12 pushes
// 13 words. That size must cover the header, or the interrupted method would not get its code
// address and counter back. Returns whether a frame was saved.
bool ScriptVM::EnterFunction(const ScriptFunction& function, std::uint32_t* resultAddress) {
    const bool wasRunning = running != 0;
    if (wasRunning) {
        std::uint32_t* block = currentContext->Reserve(function.frameSize + 1);
        std::memcpy(block, stack.data, function.frameSize * sizeof(std::uint32_t));
        block[function.frameSize] = function.frameSize;
    }
    SetFrameCode(function.code.data());
    stack.data[PC_WORD] = 0;
    SetFrameResult(resultAddress);
    return wasRunning;
}

// Undoes one push: the top word n gives the size, and the n words below it go back to the start of
// the stack. With 13 words held and 12 on top, the context ends empty. An empty context, or a size
// that fits neither the context nor the stack, returns false and changes nothing.
bool ScriptVM::PopFrameFrom(VMContext& context) {
    if (context.count == 0) {
        return false;
    }
    const std::uint32_t n = context.data[context.count - 1];
    // The second test also catches the largest n, for which n + 1 wraps to 0 and passes the first.
    if (n + 1 > context.count || n > STACK_WORDS) {
        return false;
    }
    context.count -= n + 1;
    std::memcpy(stack.data, context.data.get() + context.count, n * sizeof(std::uint32_t));
    return true;
}

void ScriptVM::PopFrame() {
    PopFrameFrom(*currentContext);
}

// Lays the parameters out one after another, each with its own number of words; a missing or null
// argument becomes zeros. Sizes 1 and 3 with only the first argument given make one copied word
// and three zeros.
void ScriptVM::EnterWithArguments(const ScriptFunction& function, std::uint32_t* resultAddress,
                                  std::uint32_t* const* args, std::uint32_t count) {
    // The values are collected before the frame changes, because an argument may be the address of
    // a word in the very frame that is being replaced.
    std::uint32_t staging[STACK_WORDS];
    std::uint32_t words = 0;
    for (std::size_t i = 0; i < function.parameterSizes.size(); ++i) {
        for (std::uint32_t w = 0; w < function.parameterSizes[i]; ++w) {
            staging[words++] = i < count && args[i] != nullptr ? args[i][w] : 0;
        }
    }
    EnterFunction(function, resultAddress);
    std::memcpy(stack.data + HEADER_WORDS, staging, words * sizeof(std::uint32_t));
}

// Calls the C++ function through the type that fits the number of declared parameters, so the
// registered function must have that signature. The result comes back through the result member
// and is then copied to the caller's address if there is one.
void ScriptVM::CallNative(std::uint32_t* resultAddress, const ScriptFunction& f) {
    const std::size_t n = f.parameterSizes.size();
    std::uint32_t* a[4];
    zeroArgument = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        a[i] = i < argumentCount && arguments[i] != nullptr ? arguments[i] : &zeroArgument;
    }
    switch (n) {
        case 0:
            reinterpret_cast<NativeFunction0>(f.native)(f.context, &result);
            break;
        case 1:
            reinterpret_cast<NativeFunction1>(f.native)(f.context, &result, a[0]);
            break;
        case 2:
            reinterpret_cast<NativeFunction2>(f.native)(f.context, &result, a[0], a[1]);
            break;
        case 3:
            reinterpret_cast<NativeFunction3>(f.native)(f.context, &result, a[0], a[1], a[2]);
            break;
        case 4:
            reinterpret_cast<NativeFunction4>(f.native)(f.context, &result, a[0], a[1], a[2], a[3]);
            break;
        default:
            break; // more than four parameters: not called
    }
    if (resultAddress != nullptr) {
        *resultAddress = result;
    }
}

// Used by Run for natives. The collected arguments are used up here, whichever kind of function it
// was, so the next call starts collecting from none.
void ScriptVM::CallFunction(std::uint32_t* resultAddress, const ScriptFunction& function) {
    if (function.native != nullptr) {
        CallNative(resultAddress, function);
        if (!faulted) {
            running = 1;
        }
    } else {
        EnterWithArguments(function, resultAddress, arguments, argumentCount);
    }
    argumentCount = 0;
}

// Logs the error with the class and method found from the code address, or "?" where the address
// is not registered. Nothing is unwound here: saved frames are dropped and faulted is set, and
// Run, CallHost and ResumeContext check it and leave. Run must store its registers before calling
// this, since storing them later would bring the cleared argument count back.
void ScriptVM::Fault(const char* text, const VMInstruction* code) {
    const ScriptFunction* function = FunctionOf(code);
    const WString className = function != nullptr && function->context != nullptr
                                  ? function->context->scriptClass->name
                                  : WString(u"?");
    const WString methodName = function != nullptr ? function->name : WString(u"?");
    LogPrintf("Script error: %s in %s::%s", WidenString(text), className, methodName);
    running = 0;
    faulted = true;
    currentContext->count = 0;
    argumentCount = 0;
}

// Saves the current frame in the layout PopFrameFrom expects and hands the context to the
// scheduler. The counter in the frame must already point past the sleeping instruction, or waking
// would repeat it.
void ScriptVM::SleepVM(double seconds) {
    const VMInstruction* code = FrameCode();
    const ScriptFunction* function = FunctionOf(code);
    // With more than one host entry active, C++ frames of a native lie between the script methods,
    // and a context cannot save those. The function is needed for its frame size.
    if (owner == nullptr || hostDepth > 1 || function == nullptr) {
        Fault(owner == nullptr ? "sleep without a scheduler" : "sleep inside a native call", code);
        return;
    }
    running = 0;
    std::uint32_t* block = currentContext->Reserve(function->frameSize + 1);
    std::memcpy(block, stack.data, function->frameSize * sizeof(std::uint32_t));
    block[function->frameSize] = function->frameSize;
    VMContext* sleeping = currentContext;
    // The VM's own context is needed for the next host call, so its words move to a heap copy that
    // sleeps instead. A context that was woken and sleeps again is already separate and is
    // scheduled as it is.
    if (currentContext == &ownContext) {
        sleeping = new VMContext(ownContext);
        ownContext.count = 0;
    }
    // The depth goes with the context, so ResumeContext goes on counting nested calls where the
    // script left off.
    sleeping->instance = runInstance;
    sleeping->depth = depth;
    slept = true;
    lastSlept = sleeping;
    // A negative time sleeps until the next update: a context that woke would otherwise be due again
    // in the same update, and a script sleeping in a loop would never let the update end.
    owner->Schedule(sleeping, seconds < 0.0 ? 0.0 : seconds);
}

// A slice is one stretch of execution from an outermost entry to its return, sleep or fault. The
// step limit is read anew for each, so a changed console variable counts from the next slice.
void ScriptVM::StartSlice(ScriptInstance* instance) {
    steps = 0;
    depth = 0;
    stepLimit = ReadStepLimit();
    faulted = false;
    slept = false;
    argumentCount = 0;
    runInstance = instance;
}

// Puts the saved top frame back and runs on from its counter. Calls and returns then use the woken
// context, where the frames of its callers still lie. A context without a valid frame is not run.
void ScriptVM::ResumeContext(VMContext* context) {
    StartSlice(context->instance);
    // StartSlice has just set the depth to 0, so this has to follow it.
    depth = context->depth;
    lastSlept = nullptr;
    if (!PopFrameFrom(*context)) {
        return;
    }
    currentContext = context;
    ++hostDepth;
    RunVM();
    --hostDepth;
    currentContext = &ownContext;
    // Emptying the context leaves nothing of the failed script to resume, and clearing the flag
    // ends the fault here.
    if (faulted) {
        context->count = 0;
        faulted = false;
    }
}

// Runs one function for C++ code and returns the address of its result word. When called from a
// native inside a running script it shares that slice's step count and depth; otherwise it starts
// a slice. A nested call and a native's own call both answer in the shared result word, so read it
// before the next call.
std::uint32_t* ScriptVM::CallHost(const ScriptFunction& function, std::uint32_t* const* args,
                                  std::uint32_t count) {
    // Set first, so that each early return reports a failure without naming it.
    lastStatus = ScriptCallStatus::Failed;
    if (function.native != nullptr) {
        // The arguments array may hold those of an outer call still in progress, so it is saved
        // around this one.
        std::uint32_t* saved[MAX_ARGUMENTS];
        const std::uint32_t savedCount = argumentCount;
        std::memcpy(saved, arguments, sizeof(arguments));
        argumentCount = count < MAX_ARGUMENTS ? count : MAX_ARGUMENTS;
        for (std::uint32_t i = 0; i < argumentCount; ++i) {
            arguments[i] = args[i];
        }
        CallNative(nullptr, function);
        std::memcpy(arguments, saved, sizeof(arguments));
        argumentCount = savedCount;
        lastStatus = ScriptCallStatus::Returned;
        return &result;
    }
    if (function.code.empty()) {
        LogPrintf("Script method %s is not linked", function.name);
        return ZeroWord();
    }
    const bool wasRunning = running != 0;
    if (!wasRunning) {
        StartSlice(function.context);
    } else if (depth >= MAX_DEPTH) {
        Fault("calls nested deeper than 10000", FrameCode());
        return ZeroWord();
    }
    // Host calls save frames on the VM's own context even if a woken one is running; that one is
    // remembered here and set again after the nested return.
    VMContext* previousContext = currentContext;
    std::uint32_t* savedArguments[MAX_ARGUMENTS];
    const std::uint32_t savedCount = argumentCount;
    std::memcpy(savedArguments, arguments, sizeof(arguments));
    currentContext = &ownContext;
    // The null result address marks this as the entry frame: OC_RET meets it and leaves Run
    // instead of returning to a script caller.
    EnterWithArguments(function, nullptr, args, count);
    argumentCount = 0;
    ++hostDepth;
    depth += wasRunning ? 1 : 0;
    RunVM();
    depth -= wasRunning ? 1 : 0;
    --hostDepth;
    std::memcpy(arguments, savedArguments, sizeof(arguments));
    argumentCount = savedCount;
    // Only the outermost call clears the flag. A nested one leaves it set, so that the Run below
    // the native stops as well.
    if (faulted) {
        ownContext.count = 0;
        currentContext = &ownContext;
        if (!wasRunning) {
            faulted = false;
        }
        return ZeroWord();
    }
    if (slept) {
        currentContext = &ownContext;
        lastStatus = ScriptCallStatus::Sleeping;
        return ZeroWord();
    }
    lastStatus = ScriptCallStatus::Returned;
    // OC_RET left the address of the returned value in the frame; it is null when the method
    // returned nothing.
    std::uint32_t* value = FrameResult();
    if (!wasRunning) {
        currentContext = &ownContext;
        return value != nullptr ? value : ZeroWord();
    }
    // The word is copied before PopFrame, which rewrites the frame that the address may point
    // into. PopFrame in turn comes before the context is switched back, because the interrupted
    // frame was saved on the own context.
    result = value != nullptr ? *value : 0;
    PopFrame();
    currentContext = previousContext;
    return &result;
}

void ScriptVM::RunVM() {
    Run(false);
}

// Null operands are left out: operands holding 3 and 7 with no third one print "Debug (3, 7)".
void PrintDebug(const VMInstruction& instruction) {
    WString text = u"Debug (";
    std::uint32_t* const ops[3] = {instruction.op0, instruction.op1, instruction.op2};
    for (int i = 0; i < 3; ++i) {
        if (ops[i] != nullptr) {
            if (i > 0) {
                text += u", ";
            }
            text += Format("%d", static_cast<std::int32_t>(*ops[i]));
        }
    }
    LogPrintf("%s)", text);
}

// A fused handler has no opcode of its own and is shown under the name of opcode 0. A null operand
// prints as -99, which looks the same as a word that holds -99.
void ScriptVM::TraceInstruction(const VMInstruction& instruction) {
    int opcode = OpcodeOf(instruction.handler);
    if (opcode < 0) {
        opcode = 0;
    }
    auto word = [](const std::uint32_t* p) { return p != nullptr ? static_cast<std::int32_t>(*p) : -99; };
    LogPrintf("%s %d %d %d", names[opcode], word(instruction.op0), word(instruction.op1),
              word(instruction.op2));
}

// The run loop. The code address and the program counter live in registers; the counter is stored
// into frame word 4 at calls, sleeps and faults. Jump offsets count from the next instruction.
const void* const* ScriptVM::Run(bool table) {
// One entry per fusable operation: name, opcode and a body that computes v from the words at a and
// b. Integer add, subtract and multiply work on unsigned words, so overflow wraps. Dividing by -1
// is done apart, because the smallest integer divided by -1 overflows in C++: 0u - 0x80000000
// gives 0x80000000 again, and the remainder is 0. Float division has no zero check and follows the
// floating-point rules.
#define KX_BINARY_OPS(X)                                                                                     \
    X(ADD, 6, std::uint32_t v = *a + *b;)                                                                    \
    X(SUB, 7, std::uint32_t v = *a - *b;)                                                                    \
    X(MUL, 8, std::uint32_t v = *a * *b;)                                                                    \
    X(                                                                                                       \
        DIV, 9, if (*b == 0) {                                                                               \
            goto division_fault;                                                                             \
        } std::uint32_t v = I(b) == -1 ? 0u - *a : static_cast<std::uint32_t>(I(a) / I(b));)                 \
    X(                                                                                                       \
        MOD, 10, if (*b == 0) {                                                                              \
            goto division_fault;                                                                             \
        } std::uint32_t v = I(b) == -1 ? 0u : static_cast<std::uint32_t>(I(a) % I(b));)                      \
    X(FADD, 11, std::uint32_t v = W(F(a) + F(b));)                                                           \
    X(FSUB, 12, std::uint32_t v = W(F(a) - F(b));)                                                           \
    X(FMUL, 13, std::uint32_t v = W(F(a) * F(b));)                                                           \
    X(FDIV, 14, std::uint32_t v = W(F(a) / F(b));)                                                           \
    X(AND, 23, std::uint32_t v = Flag(*a != 0 && *b != 0);)                                                  \
    X(OR, 24, std::uint32_t v = Flag(*a != 0 || *b != 0);)                                                   \
    X(LESS, 26, std::uint32_t v = Flag(I(a) < I(b));)                                                        \
    X(LESSEQUAL, 27, std::uint32_t v = Flag(I(a) <= I(b));)                                                  \
    X(EQUAL, 28, std::uint32_t v = Flag(*a == *b);)                                                          \
    X(GREATEREQUAL, 29, std::uint32_t v = Flag(I(a) >= I(b));)                                               \
    X(GREATER, 30, std::uint32_t v = Flag(I(a) > I(b));)                                                     \
    X(NOTEQUAL, 31, std::uint32_t v = Flag(*a != *b);)                                                       \
    X(FLESS, 32, std::uint32_t v = FloatFlag(F(a) < F(b));)                                                  \
    X(FLESSEQUAL, 33, std::uint32_t v = FloatFlag(F(a) <= F(b));)                                            \
    X(FEQUAL, 34, std::uint32_t v = FloatFlag(F(a) == F(b));)                                                \
    X(FGREATEREQUAL, 35, std::uint32_t v = FloatFlag(F(a) >= F(b));)                                         \
    X(FGREATER, 36, std::uint32_t v = FloatFlag(F(a) > F(b));)                                               \
    X(FNOTEQUAL, 37, std::uint32_t v = FloatFlag(F(a) != F(b));)

    // The position is the opcode, so the first part must keep the order of OPCODE_NAMES. Opcodes
    // without a handler take the no-op label to hold their place.
    static const void* const labels[] = {
        &&op_nop, &&op_dbg, &&op_mov, &&op_movx, &&op_inc, &&op_dec, &&op_ADD, &&op_SUB, &&op_MUL, &&op_DIV,
        &&op_MOD, &&op_FADD, &&op_FSUB, &&op_FMUL, &&op_FDIV, &&op_f2add, &&op_f2sub, &&op_f2mul, &&op_f2div,
        &&op_f3add, &&op_f3sub, &&op_f3mul, &&op_f3div, &&op_AND, &&op_OR, &&op_nop, &&op_LESS,
        &&op_LESSEQUAL, &&op_EQUAL, &&op_GREATEREQUAL, &&op_GREATER, &&op_NOTEQUAL, &&op_FLESS,
        &&op_FLESSEQUAL, &&op_FEQUAL, &&op_FGREATEREQUAL, &&op_FGREATER, &&op_FNOTEQUAL, &&op_nop, &&op_nop,
        &&op_nop, &&op_nop, &&op_jmp, &&op_jmp0, &&op_jmp1, &&op_nop, &&op_nop, &&op_nop, &&op_nop, &&op_nop,
        &&op_nop, &&op_arg, &&op_arg2, &&op_call, &&op_ret, &&op_slp, &&op_qmul, &&op_m34mul, &&op_m44mul,
        &&op_nop, &&op_nop, &&op_f_f2, &&op_f_f3, &&op_f2_f3,
        // Fused: for each opcode 6 to 37 an operation then OC_JMP_0, then OC_JMP_1 (slots of opcodes that
        // do not fuse are never used).
        &&fz_ADD, &&fo_ADD, &&fz_SUB, &&fo_SUB, &&fz_MUL, &&fo_MUL, &&fz_DIV, &&fo_DIV, &&fz_MOD, &&fo_MOD,
        &&fz_FADD, &&fo_FADD, &&fz_FSUB, &&fo_FSUB, &&fz_FMUL, &&fo_FMUL, &&fz_FDIV, &&fo_FDIV, &&op_nop,
        &&op_nop, &&op_nop, &&op_nop, &&op_nop, &&op_nop, &&op_nop,
        &&op_nop,                                                                       // 15-18
        &&op_nop, &&op_nop, &&op_nop, &&op_nop, &&op_nop, &&op_nop, &&op_nop, &&op_nop, // 19-22
        &&fz_AND, &&fo_AND, &&fz_OR, &&fo_OR, &&op_nop, &&op_nop, &&fz_LESS, &&fo_LESS, &&fz_LESSEQUAL,
        &&fo_LESSEQUAL, &&fz_EQUAL, &&fo_EQUAL, &&fz_GREATEREQUAL, &&fo_GREATEREQUAL, &&fz_GREATER,
        &&fo_GREATER, &&fz_NOTEQUAL, &&fo_NOTEQUAL, &&fz_FLESS, &&fo_FLESS, &&fz_FLESSEQUAL, &&fo_FLESSEQUAL,
        &&fz_FEQUAL, &&fo_FEQUAL, &&fz_FGREATEREQUAL, &&fo_FGREATEREQUAL, &&fz_FGREATER, &&fo_FGREATER,
        &&fz_FNOTEQUAL, &&fo_FNOTEQUAL};
    // Checks the number of entries only; two labels in the wrong order would still compile.
    static_assert(sizeof(labels) / sizeof(labels[0]) == OPCODE_COUNT + (FUSE_LAST - FUSE_FIRST + 1) * 2);
    if (table) {
        return labels;
    }

    running = 1;
    // The call state in registers; stored back before anything that reads the members.
    std::uint32_t argc = argumentCount;
    std::uint32_t callDepth = depth;
    std::uint64_t stepCount = steps;
    const std::uint64_t limit = stepLimit;
// Needed before natives, sleeps, faults and the final return: a native may enter Run again, and
// that run starts from the members.
#define KX_STORE_STATE()                                                                                     \
    do {                                                                                                     \
        argumentCount = argc;                                                                                \
        depth = callDepth;                                                                                   \
        steps = stepCount;                                                                                   \
    } while (0)
#define KX_LOAD_STATE()                                                                                      \
    do {                                                                                                     \
        argc = argumentCount;                                                                                \
        callDepth = depth;                                                                                   \
        stepCount = steps;                                                                                   \
    } while (0)
    const VMInstruction* code = FrameCode();
    std::uint32_t pc = stack.data[PC_WORD];
    const VMInstruction* ins = nullptr;
    std::uint32_t* const frame = stack.data;

// The counter already points at the following instruction when a handler runs. A jump at index 5
// with offset -3 therefore goes to 6 - 3 = 3.
#define KX_NEXT()                                                                                            \
    do {                                                                                                     \
        ins = code + pc++;                                                                                   \
        goto * ins->handler;                                                                                 \
    } while (0)
// Counts calls and backward jumps only. Code without either comes to its end by itself, so every
// endless loop or recursion passes here. With a limit of 1000 the 1001st step faults.
#define KX_STEP()                                                                                            \
    do {                                                                                                     \
        if (++stepCount > limit) {                                                                           \
            goto step_fault;                                                                                 \
        }                                                                                                    \
    } while (0)
// A negative offset is added as an unsigned word and wraps round to a subtraction: -3 adds
// 0xFFFFFFFD. Forward jumps cost no step.
#define KX_JUMP(offset)                                                                                      \
    do {                                                                                                     \
        const std::int32_t jump = static_cast<std::int32_t>(offset);                                         \
        if (jump < 0) {                                                                                      \
            KX_STEP();                                                                                       \
        }                                                                                                    \
        pc += static_cast<std::uint32_t>(jump);                                                              \
    } while (0)

    KX_NEXT();

// Makes three handlers from one body. The plain form reads op1 and op2 and writes op0. The fused
// forms read op0 and op1, take the jump offset from op2 and jump when v is zero (fz) or not zero
// (fo). They never store v, so a pair may be fused only if no later instruction reads that result.
#define KX_PLAIN(name, number, body)                                                                         \
    op_##name : {                                                                                            \
        const std::uint32_t* a = ins->op1;                                                                   \
        const std::uint32_t* b = ins->op2;                                                                   \
        body* ins->op0 = v;                                                                                  \
        KX_NEXT();                                                                                           \
    }                                                                                                        \
    fz_##name : {                                                                                            \
        const std::uint32_t* a = ins->op0;                                                                   \
        const std::uint32_t* b = ins->op1;                                                                   \
        body if (v == 0) {                                                                                   \
            KX_JUMP(*ins->op2);                                                                              \
        }                                                                                                    \
        KX_NEXT();                                                                                           \
    }                                                                                                        \
    fo_##name : {                                                                                            \
        const std::uint32_t* a = ins->op0;                                                                   \
        const std::uint32_t* b = ins->op1;                                                                   \
        body if (v != 0) {                                                                                   \
            KX_JUMP(*ins->op2);                                                                              \
        }                                                                                                    \
        KX_NEXT();                                                                                           \
    }
    KX_BINARY_OPS(KX_PLAIN)

op_nop:
    KX_NEXT();
op_dbg:
    PrintDebug(*ins);
    KX_NEXT();
op_mov:
    *ins->op0 = *ins->op1;
    KX_NEXT();
op_movx:
    // The third operand holds a size in bytes, not words. Source and destination may overlap.
    std::memmove(ins->op0, ins->op1, *ins->op2);
    KX_NEXT();
op_inc:
    *ins->op0 += 1;
    KX_NEXT();
op_dec:
    *ins->op0 -= 1;
    KX_NEXT();
// Both components are computed before either is written, so the destination may be one of the
// operands.
#define KX_F2(label, op)                                                                                     \
    label : {                                                                                                \
        const float x = F(ins->op1) op F(ins->op2);                                                          \
        const float y = F(ins->op1 + 1) op F(ins->op2 + 1);                                                  \
        ins->op0[0] = W(x);                                                                                  \
        ins->op0[1] = W(y);                                                                                  \
        KX_NEXT();                                                                                           \
    }
    KX_F2(op_f2add, +)
    KX_F2(op_f2sub, -)
    KX_F2(op_f2mul, *)
    KX_F2(op_f2div, /)
op_f3add:
    // The operands are loaded as whole values before the store, so here too the destination may be
    // an operand.
    Store(ins->op0, Vec3Add(Load<Vec3>(ins->op1), Load<Vec3>(ins->op2)));
    KX_NEXT();
op_f3sub:
    Store(ins->op0, Vec3Sub(Load<Vec3>(ins->op1), Load<Vec3>(ins->op2)));
    KX_NEXT();
op_f3mul:
    Store(ins->op0, Vec3MulComponents(Load<Vec3>(ins->op1), Load<Vec3>(ins->op2)));
    KX_NEXT();
op_f3div : {
    const Vec3 a = Load<Vec3>(ins->op1);
    const Vec3 b = Load<Vec3>(ins->op2);
    Store(ins->op0, Vec3{a.x / b.x, a.y / b.y, a.z / b.z});
    KX_NEXT();
}
op_jmp:
    KX_JUMP(*ins->op1);
    KX_NEXT();
op_jmp0:
    if (*ins->op1 == 0) {
        KX_JUMP(*ins->op2);
    }
    KX_NEXT();
op_jmp1:
    if (*ins->op1 != 0) {
        KX_JUMP(*ins->op2);
    }
    KX_NEXT();
// Collects the address, not the value: the word is read at the call, so a change in between is
// seen by the callee. Arguments past MAX_ARGUMENTS are dropped.
op_arg:
    if (argc < MAX_ARGUMENTS) {
        arguments[argc++] = ins->op1;
    }
    KX_NEXT();
op_arg2:
    // Both or none: with a single slot left neither address is added.
    if (argc + 1 < MAX_ARGUMENTS) {
        arguments[argc++] = ins->op1;
        arguments[argc++] = ins->op2;
    }
    KX_NEXT();
// The second operand is the address of the ScriptFunction itself, not of a data word. Natives go
// through CallFunction; script code is entered right here without leaving Run.
op_call : {
    const ScriptFunction* f = reinterpret_cast<const ScriptFunction*>(ins->op2);
    // Stored before anything else, since the frame saved for the return, or by a native that
    // sleeps, must hold the place to go on from.
    frame[PC_WORD] = pc;
    KX_STEP();
    if (f->native != nullptr) {
        KX_STORE_STATE();
        CallFunction(ins->op0, *f);
        // The members already hold the state, and the frame is either saved in a sleeping context
        // or given up, so Run leaves without touching it.
        if (faulted || slept) {
            return nullptr;
        }
        // Script code called by the native may have used up steps; keeping the old registers would
        // lose that count.
        KX_LOAD_STATE();
        KX_NEXT();
    }
    if (callDepth >= MAX_DEPTH) {
        goto depth_fault;
    }
    ++callDepth;
    // EnterWithArguments for linked script code, whose parameters are one word each.
    const std::uint32_t parameters = static_cast<std::uint32_t>(f->parameterSizes.size());
    // Read before the frame is overwritten, because collected addresses may point at the caller's
    // own frame words.
    std::uint32_t staging[MAX_ARGUMENTS];
    for (std::uint32_t i = 0; i < parameters; ++i) {
        staging[i] = i < argc ? *arguments[i] : 0;
    }
    const std::uint32_t saved = f->frameSize;
    VMContext& context = *currentContext;
    // The usual case has room and takes the words directly; Reserve is called only when the
    // context must grow. Both leave the count raised by the frame size plus one.
    std::uint32_t* block =
        context.count + saved + 1 <= context.capacity ? context.data.get() + context.count : nullptr;
    if (block != nullptr) {
        context.count += saved + 1;
    } else {
        block = context.Reserve(saved + 1);
    }
    for (std::uint32_t i = 0; i < saved; ++i) {
        block[i] = frame[i];
    }
    block[saved] = saved;
    code = f->code.data();
    Store(frame, code);
    // This address must not be null, as OC_RET takes null for the host's entry frame and would end
    // the run.
    Store(frame + 2, ins->op0);
    for (std::uint32_t i = 0; i < parameters; ++i) {
        frame[HEADER_WORDS + i] = staging[i];
    }
    argc = 0;
    pc = 0;
    KX_NEXT();
}
op_ret : {
    std::uint32_t* value = ins->op1;
    std::uint32_t* target = Load<std::uint32_t*>(frame + 2);
    // Entry frame: the value's address is left in the frame for CallHost, and nothing is popped
    // here.
    if (target == nullptr) {
        SetFrameResult(value);
        frame[PC_WORD] = pc;
        running = 0;
        KX_STORE_STATE();
        return nullptr;
    }
    // The word is read before the caller's frame is copied back, since the value may lie in the
    // frame that copy overwrites.
    const std::uint32_t word = value != nullptr ? *value : 0;
    VMContext& context = *currentContext;
    // An empty context gives a size one too large on purpose, so the next check turns it into a
    // fault rather than reading below the first word.
    const std::uint32_t n = context.count != 0 ? context.data[context.count - 1] : STACK_WORDS + 1;
    if (n > STACK_WORDS || n + 1 > context.count) {
        goto frame_fault;
    }
    context.count -= n + 1;
    for (std::uint32_t i = 0; i < n; ++i) {
        frame[i] = context.data[context.count + i];
    }
    --callDepth;
    // Written after the frame is restored: the target may be a word of the caller's frame, and an
    // earlier write would be lost under the copy. A return without a value leaves the target as it
    // was.
    if (value != nullptr) {
        result = word;
        *target = word;
    }
    // The restored header now belongs to the caller, and its counter is the one stored at the
    // call.
    code = Load<const VMInstruction*>(frame);
    pc = frame[PC_WORD];
    KX_NEXT();
}
// The operand is in milliseconds and SleepVM takes seconds, so 1500 sleeps 1.5. The stored counter
// makes the script wake at the following instruction.
op_slp:
    frame[PC_WORD] = pc;
    KX_STORE_STATE();
    SleepVM(I(ins->op1) / 1000.0);
    return nullptr;
op_qmul:
    Store(ins->op0, QuatMultiply(Load<Quat>(ins->op1), Load<Quat>(ins->op2)));
    KX_NEXT();
op_m34mul:
    Store(ins->op0, Matrix::MulRotation3x4(Load<Matrix34>(ins->op1), Load<Matrix34>(ins->op2)));
    KX_NEXT();
op_m44mul:
    Store(ins->op0, Matrix44Multiply(Load<Matrix44>(ins->op1), Load<Matrix44>(ins->op2)));
    KX_NEXT();
// The three widening opcodes only fill the added components with 0.0; the components already there
// must have been put at op0 before.
op_f_f2:
    ins->op0[1] = W(0.0f);
    KX_NEXT();
op_f_f3:
    ins->op0[1] = W(0.0f);
    ins->op0[2] = W(0.0f);
    KX_NEXT();
op_f2_f3:
    ins->op0[2] = W(0.0f);
    KX_NEXT();

// Faults leave Run here, outside the handlers. The state is stored first and Fault is given the
// code address, from which it finds the method to name.
division_fault:
    frame[PC_WORD] = pc;
    KX_STORE_STATE();
    Fault("division by zero", code);
    return nullptr;
step_fault:
    frame[PC_WORD] = pc;
    KX_STORE_STATE();
    Fault("more steps than ScriptStepLimit", code);
    return nullptr;
// The counter is not stored here because the call handler did so before it checked the depth.
depth_fault:
    KX_STORE_STATE();
    Fault("calls nested deeper than 10000", code);
    return nullptr;
frame_fault:
    KX_STORE_STATE();
    Fault("no saved frame to return to", code);
    return nullptr;

#undef KX_NEXT
#undef KX_STORE_STATE
#undef KX_LOAD_STATE
#undef KX_STEP
#undef KX_JUMP
#undef KX_PLAIN
#undef KX_F2
#undef KX_BINARY_OPS
}
